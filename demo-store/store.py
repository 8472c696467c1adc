#!/usr/bin/env python3
"""The demo store: a loopback stand-in for the game store's servers.

It serves files under a root folder at /files/<path> with byte ranges, and can
inject the faults a download must survive. Switches are query parameters of the
file's URL, so one server serves every case side by side:

  status=N        answer with HTTP status N and a short body
  cut=N           promise the whole body, send N bytes of it, then close (also
                  when N is the whole body)
  stall=S         after stall_after=N bytes (default 0) wait S seconds, then go on
  ignore_range=1  answer 200 with the whole file even when a range was asked
  redirect=N      answer 302 to the same URL with redirect=N-1 (the last hop
                  drops the switch)
  redirect_to=U   answer 302 to the address U
  corrupt=1       flip the bits of every byte sent
  chunked=1       send the body in chunked transfer coding, without a length;
                  with cut=N the closing chunk never comes
  delay=S         wait S seconds before answering at all

XML-RPC calls are POSTed to /xmlrpc and answered by xmlrpc.server's
dispatcher. Its methods are there for tests:

  echo(value)         returns the value it was given (no value: "")
  fault(code, text)   answers with an XML-RPC fault of that code and text
  slow(seconds)       waits that long, then returns "done"

  qxs.sendEvents(struct)  the event service: answers a struct of the string
                      members "event_log" ("success"), "event_frequency"
                      ("86400") and "event_collection" ("enable")

  qxs.getGameInfo(struct)  the game service: answers the manifest of the game
                      folder <root>/<gameWID>/ (an id of letters and digits
                      only): every regular file in it, in name order, is one
                      segment (a single file is a single-file installer, type
                      5; of several, the last is the installer entry, type 3,
                      the others data, type 1), with its size and MD5; the two
                      download addresses are <address>/files/<gameWID> and
                      the same with a trailing "/". An unknown game answers
                      the fault 404.

Switches on the /xmlrpc URL: status=N answers HTTP status N without calling
anything; malformed=1 answers 200 with a body that is not well-formed XML;
delay=S waits S seconds before answering. For qxs.sendEvents:
event_log=T, event_frequency=T and event_collection=T replace a member's text,
omit=NAME[,NAME...] leaves members out, fault=N answers with an XML-RPC fault
of code N instead.
For qxs.getGameInfo: fault=N answers with an XML-RPC fault of code N;
empty_id=1 sends gameInfo/id empty; omit=NAME[,NAME...] leaves out every
member of those names wherever it stands (id, downloadURL, urlName, ...);
segment_name=TEXT names the first segment's file TEXT; dup_name=1 gives the
second segment the first one's file name.

GET <any path>/server_time.php answers the server's time as JSON,
{"now": <seconds since 1970>}. Path segments before it may carry switches:
now=N answers that time, status=N answers HTTP status N, body=TEXT (URL-encoded)
answers TEXT as the body.

Every request is appended to the log file (--log) as one JSON line with its
method, path, query and Range header (and for a POST its body as text; for an
XML-RPC call that parses, also "call": its method name and parameters), so
tests can check what a client sent.

Usage: store.py [--host 127.0.0.1] [--port 0] [--root DIR] [--log FILE]
The first line on standard output is the server's address, "http://HOST:PORT".
SIGTERM or SIGINT stop it cleanly.
"""

import argparse
import hashlib
import json
import os
import posixpath
import re
import signal
import sys
import threading
import time
import urllib.parse
import xmlrpc.client
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xmlrpc.server import SimpleXMLRPCDispatcher

CHUNK = 64 * 1024
RANGE_RE = re.compile(r"^bytes=(\d+)-(\d*)$")
XMLRPC_PATH = "/xmlrpc"
MALFORMED_REPLY = b"<?xml version='1.0'?><methodResponse><params><param><value>"
MAX_POST_BODY = 1024 * 1024
SEND_EVENTS = "qxs.sendEvents"
GET_GAME_INFO = "qxs.getGameInfo"
GAME_ID_RE = re.compile(r"^[A-Za-z0-9]+$")
SERVER_TIME_FILE = "server_time.php"
SEND_EVENTS_REPLY = (("event_log", "success"), ("event_frequency", "86400"),
                     ("event_collection", "enable"))


def rpc_echo(*values):
    return values[0] if values else ""


def rpc_fault(code, text):
    raise xmlrpc.client.Fault(int(code), str(text))


def rpc_slow(seconds):
    time.sleep(float(seconds))
    return "done"


def rpc_get_game_info(*params):
    # Answered in StoreHandler.serve_xmlrpc, where the root and the URL's
    # switches are known; registered so the method is listed.
    return {}


def rpc_send_events(*params):
    # Answered in StoreHandler.serve_send_events, where the URL's switches
    # are known; registered so the method is listed.
    return dict(SEND_EVENTS_REPLY)


def send_events_reply(query):
    """The reply of qxs.sendEvents under the switches of the call's URL."""
    if "fault" in query:
        return xmlrpc.client.dumps(xmlrpc.client.Fault(int(query["fault"]), "event service fault"),
                                   methodresponse=True, encoding="utf-8")
    omitted = set(query.get("omit", "").split(","))
    reply = {name: query.get(name, default) for name, default in SEND_EVENTS_REPLY
             if name not in omitted}
    return xmlrpc.client.dumps((reply,), methodresponse=True, encoding="utf-8")


def file_md5(path):
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(CHUNK), b""):
            digest.update(block)
    return digest.hexdigest()


def game_segments(folder):
    """The segment structs of the files in a game folder, in name order."""
    names = sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))
    segments = []
    for index, name in enumerate(names):
        path = os.path.join(folder, name)
        if len(names) == 1:
            kind = 5
        else:
            kind = 3 if index == len(names) - 1 else 1
        segments.append({
            "segmentTypeID": str(kind),
            "fileSegmentMd5Hash": file_md5(path),
            "fileSegmentName": name,
            "urlName": urllib.parse.quote(name),
            "fileSegmentSize": str(os.path.getsize(path)),
        })
    return segments


def without_members(value, omitted):
    """The value with every struct member named in `omitted` left out."""
    if isinstance(value, dict):
        return {k: without_members(v, omitted) for k, v in value.items() if k not in omitted}
    if isinstance(value, list):
        return [without_members(v, omitted) for v in value]
    return value


def game_info_reply(root, address, params, query):
    """The reply of qxs.getGameInfo for the call's struct under the URL's switches."""
    if "fault" in query:
        fault = xmlrpc.client.Fault(int(query["fault"]), "game service fault")
        return xmlrpc.client.dumps(fault, methodresponse=True, encoding="utf-8")
    request = params[0] if params and isinstance(params[0], dict) else {}
    game_id = str(request.get("gameWID", ""))
    folder = os.path.join(root, game_id)
    if not GAME_ID_RE.match(game_id) or not os.path.isdir(folder):
        fault = xmlrpc.client.Fault(404, "unknown game")
        return xmlrpc.client.dumps(fault, methodresponse=True, encoding="utf-8")
    segments = game_segments(folder)
    if segments and "segment_name" in query:
        segments[0]["fileSegmentName"] = query["segment_name"]
    if len(segments) > 1 and query.get("dup_name") == "1":
        segments[1]["fileSegmentName"] = segments[0]["fileSegmentName"]
    files = f"{address}/files/{game_id}"
    try:
        download_id = int(request.get("downloadID") or 0)
    except ValueError:
        download_id = 0
    reply = {
        "gameInfo": {
            "id": "" if query.get("empty_id") == "1" else game_id,
            "name": f"Demo game {game_id}",
            "installerSize": str(sum(int(s["fileSegmentSize"]) for s in segments)),
            "tracking": "demo",
            "resourceUrls": {name: f"{files}/{name}.png"
                             for name in ("thumbnail1", "icon", "feature", "flash_feature")},
        },
        "downloadInfo": {
            "downloadID": download_id or 1000,
            "downloadURL": [files, files + "/"],
            "segmentList": segments,
        },
    }
    omitted = set(filter(None, query.get("omit", "").split(",")))
    reply = without_members(reply, omitted)
    return xmlrpc.client.dumps((reply,), methodresponse=True, encoding="utf-8")


def parse_call(body):
    """The method name and parameters of an XML-RPC call, or None."""
    try:
        params, method = xmlrpc.client.loads(body)
    except Exception:  # anything that does not parse is logged as a body only
        return None
    return {"method": method, "params": list(params)}


def server_time_switches(path):
    """The key=value segments before "server_time.php" in the path."""
    switches = {}
    for segment in path.split("/")[:-1]:
        key, sep, value = segment.partition("=")
        if sep:
            switches[key] = urllib.parse.unquote(value)
    return switches


def make_dispatcher():
    dispatcher = SimpleXMLRPCDispatcher(allow_none=False, encoding="utf-8")
    dispatcher.register_function(rpc_echo, "echo")
    dispatcher.register_function(rpc_fault, "fault")
    dispatcher.register_function(rpc_slow, "slow")
    dispatcher.register_function(rpc_send_events, SEND_EVENTS)
    dispatcher.register_function(rpc_get_game_info, GET_GAME_INFO)
    return dispatcher


class RequestLog:
    """Appends one JSON line per request; safe across handler threads."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, entry):
        if self._file is None:
            return
        with self._lock:
            self._file.write(json.dumps(entry, sort_keys=True, default=str) + "\n")
            self._file.flush()


class StoreServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, root, log):
        super().__init__(address, StoreHandler)
        self.root = os.path.realpath(root)
        self.log = log
        self.rpc = make_dispatcher()

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is part of the faults under test.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


def resolve_under(root, url_path):
    """The file a URL path names under root, or None when it would leave root."""
    relative = urllib.parse.unquote(url_path)
    if "\0" in relative:
        return None
    parts = [p for p in relative.split("/") if p not in ("", ".")]
    if any(p == ".." for p in parts):
        return None
    candidate = os.path.realpath(os.path.join(root, *parts))
    if candidate != root and not candidate.startswith(root + os.sep):
        return None
    return candidate


class StoreHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "DemoStore/1"

    def log_message(self, format, *args):  # the JSON log replaces stderr lines
        pass

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def do_GET(self):
        self.handle_request(send_body=True)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length < 0 or length > MAX_POST_BODY:
            self.close_connection = True
            self.send_text(HTTPStatus.REQUEST_ENTITY_TOO_LARGE, "too large\n", True)
            return
        self.handle_request(send_body=True, body=self.rfile.read(length))

    # Later services (JSON) register their paths here.
    def handle_request(self, send_body, body=None):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        entry = {
            "method": self.command,
            "path": url.path,
            "query": query,
            "range": self.headers.get("Range"),
        }
        if body is not None:
            entry["body"] = body.decode("utf-8", errors="replace")
            entry["content_type"] = self.headers.get("Content-Type")
            call = parse_call(body) if url.path == XMLRPC_PATH else None
            if call is not None:
                entry["call"] = call
        self.server.log.write(entry)
        if url.path == XMLRPC_PATH and self.command == "POST":
            self.serve_xmlrpc(query, body)
        elif url.path.endswith("/" + SERVER_TIME_FILE) and self.command == "GET":
            self.serve_server_time(url.path)
        elif url.path.startswith("/files/") and self.command != "POST":
            self.serve_file(url, query, send_body)
        else:
            self.send_text(HTTPStatus.NOT_FOUND, "not found\n", send_body)

    def send_text(self, status, text, send_body, headers=()):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def serve_server_time(self, path):
        switches = server_time_switches(path)
        if "status" in switches:
            code = int(switches["status"])
            self.send_text(code, f"status {code}\n", True)
            return
        if "body" in switches:
            text = switches["body"]
        else:
            text = json.dumps({"now": int(switches.get("now", int(time.time())))})
        body = text.encode("utf-8")
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_xmlrpc(self, query, body):
        if "status" in query:
            code = int(query["status"])
            self.send_text(code, f"status {code}\n", True)
            return
        if "delay" in query:
            time.sleep(float(query["delay"]))
        call = parse_call(body)
        if query.get("malformed") == "1":
            reply = MALFORMED_REPLY
        elif call is not None and call["method"] == SEND_EVENTS:
            reply = send_events_reply(query).encode("utf-8")
        elif call is not None and call["method"] == GET_GAME_INFO:
            address = f"http://{self.server.server_address[0]}:{self.server.server_address[1]}"
            reply = game_info_reply(self.server.root, address, call["params"],
                                    query).encode("utf-8")
        else:
            reply = self.server.rpc._marshaled_dispatch(body)
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def redirect(self, location, send_body):
        self.send_text(HTTPStatus.FOUND, "moved\n", send_body, [("Location", location)])

    def serve_file(self, url, query, send_body):
        if "delay" in query:
            time.sleep(float(query["delay"]))
        if "status" in query:
            code = int(query["status"])
            self.send_text(code, f"status {code}\n", send_body)
            return
        if "redirect_to" in query:
            self.redirect(query["redirect_to"], send_body)
            return
        if "redirect" in query:
            hops = int(query["redirect"]) - 1
            rest = {k: v for k, v in query.items() if k != "redirect"}
            if hops > 0:
                rest["redirect"] = str(hops)
            target = url.path + ("?" + urllib.parse.urlencode(rest) if rest else "")
            self.redirect(target, send_body)
            return

        path = resolve_under(self.server.root, url.path[len("/files/"):])
        if path is None or not os.path.isfile(path):
            self.send_text(HTTPStatus.NOT_FOUND, "no such file\n", send_body)
            return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        status = HTTPStatus.OK
        requested = self.headers.get("Range")
        if requested and query.get("ignore_range") != "1":
            match = RANGE_RE.match(requested.strip())
            if match:
                start = int(match.group(1))
                if match.group(2):
                    end = min(int(match.group(2)), size - 1)
                if start >= size or start > end:
                    self.send_text(HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE, "", send_body,
                                   [("Content-Range", f"bytes */{size}")])
                    return
                status = HTTPStatus.PARTIAL_CONTENT
        length = end - start + 1 if size else 0

        chunked = query.get("chunked") == "1"
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(length))
        self.send_header("Accept-Ranges", "bytes")
        if status == HTTPStatus.PARTIAL_CONTENT:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.end_headers()
        if send_body:
            self.send_body(path, start, length, query)

    def send_body(self, path, start, length, query):
        cut = int(query["cut"]) if "cut" in query else None
        stall = float(query.get("stall", 0))
        stall_after = int(query.get("stall_after", 0))
        corrupt = query.get("corrupt") == "1"
        chunked = query.get("chunked") == "1"
        sent = 0
        with open(path, "rb") as f:
            f.seek(start)
            while sent < length:
                want = min(CHUNK, length - sent)
                if cut is not None:
                    want = min(want, cut - sent)
                if stall and sent <= stall_after < sent + want:
                    want = stall_after - sent
                if stall and sent == stall_after:
                    self.wfile.flush()
                    time.sleep(stall)
                    stall = 0
                    continue
                if want <= 0:
                    break
                data = f.read(want)
                if not data:
                    break
                if corrupt:
                    data = bytes(b ^ 0xFF for b in data)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data) if chunked else data)
                sent += len(data)
        if chunked and sent == length and cut is None:
            self.wfile.write(b"0\r\n\r\n")
        if sent < length or cut is not None:
            # Promised more than was sent, or told to cut: the connection ends
            # here, so the client sees a cut transfer (or a close right after
            # the last byte when the cut is at the end).
            self.wfile.flush()
            self.close_connection = True


def main(argv=None):
    parser = argparse.ArgumentParser(description="Loopback demo store")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 chooses a free port")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "files"))
    parser.add_argument("--log", default=None, help="append one JSON line per request here")
    args = parser.parse_args(argv)

    server = StoreServer((args.host, args.port), args.root, RequestLog(args.log))

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    host, port = server.server_address[:2]
    print(f"http://{host}:{port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
