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
  times=K         the URL's switches apply to its first K requests only; later
                  requests of the same URL (path and query) are served plainly

The same switches may also stand in the file's path, as a segment that begins
with "~" and holds them in query form ("/files/~status=503/game/s2.bin"), so
one base address of a game fails while another serves; the segment is not
part of the file's path, and a query switch wins over a path switch of the
same name.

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
                      5, listed a second time as the installer entry of the
                      full version, type 3, local name "<stem>_Full.<ext>";
                      of several, the last is the installer entry, type 3,
                      the others data, type 1), with its size and MD5 (a
                      "<file>.sig" is that file's signature, not a segment);
                      the pictures (resourceUrls) are <address>/covers/<gameWID>.png;
                      the name is the catalogue's (below); the two download
                      addresses are <address>/files/<gameWID> and
                      the same with a trailing "/", or, when the
                      catalogue's game has a "filesAddress" (a server
                      that serves the same files, such as nginx for the
                      benchmarks), that address and the same with a
                      trailing "/". The folder's files are still what the
                      segments describe. A file's MD5 is computed once for
                      its size and time. An unknown game answers the fault
                      404.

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
second segment the first one's file name; file_switches=TEXT puts the file
switches TEXT ("cut=10") as a "~" segment into both download addresses.
wid=ID limits the faults (fault, status, empty_id, malformed, delay) to
the calls for the game ID, and times=K to the first K calls for each game.

GET <any path>/server_time.php answers the server's time as JSON,
{"now": <seconds since 1970>}. Path segments before it may carry switches:
now=N answers that time, status=N answers HTTP status N, body=TEXT (URL-encoded)
answers TEXT as the body.

More XML-RPC services, answered from the catalogue <root>/store.json when it
is there (make_games.py writes it), else from a small built-in one:

  qxs.getGameUpdateList(array, site, language)  {"updateList": [...]} of the
                      newer builds of the asked games whose publishDate is
                      later than the one sent, then the catalogue's
                      "raw_updates" as they are; the catalogue's
                      "update_errors" as the reply's "errors"
                      (publish=ID[,ID...], usually set by /control, puts
                      a game's later build into the list and has
                      qxs.getGameInfo serve that build: see
                      published_build)
  qxs.getUpsellList(last, site, language, 2, email)  {"algorithmID", "games"}
                      (a catalogue game's "upsell" object replaces members
                      of its entry: "upsell_rank", "isCollectorsEdition", ...)
  actv.getGameList(email, purchaseID, site, "2")  the array of {"gameWID",
                      "extData"} of a purchase made at the purchase service
                      (or of the catalogue's "purchases"); unknown: fault 404
  au.checkVersion(struct)  {"latestClientVersion", "downloadUrl"} naming
                      <address>/files/Stub_s1_l1_v<version>.zip

Their switches (URL, or set by /control): fault=N a fault of code N (559,
203, 250, 251, ...); omit=NAME[,...] leaves members out; empty=1 empties
every array; no_array=1 (actv.getGameList) answers {"games": [...]}; wrong_types=1 turns strings into integers and integers into
strings; version=V the client version; plus status, malformed and delay.

JSON services (GET; switches as key=value path segments before the last
segment, as for server_time.php, or set by /control):
  /json?json=TEXT     ecm.getPriceList -> {"prices": [...]}, ecm.getDealList
                      -> {"deals": [...]}; TEXT raw or percent-encoded
  .../ads.json or .../ad_manifest.xml        {"ads": [...]} (JSON whatever the
                      name: the configuration's addresses end in .xml)
  .../assets.json or .../asset_manifest.xml  the page-resource manifest
  ads and asset manifests carry Last-Modified and answer 304 when
  If-Modified-Since is not older.
  JSON switches: status=N, delay=S, error=TEXT ({"error": TEXT}),
  error_int=N ({"error": N}), shape=array|text (a JSON array, or a body that
  is not JSON), empty=1, omit=..., wrong_types=1, no_last_modified=1,
  last_modified=N (seconds since 1970), asset_bundle=NAME, asset_version=V
  and asset_cut=N (the asset manifest's bundle), lower_header=1 (the Last-Modified
  header's name in lower case), cut=N (a 200 that closes after N bytes of
  its promised body), depth=N (the reply's first member
  holds N nested arrays), size=N (the reply's list grown to at least N bytes).
  /covers/<file>, /appdata/<file>: files under <root>/covers, <root>/appdata.

For the page (CORS, the page is file://): POST /susi[/...] (form email,
password: tokens; or refresh_token: new tokens) and POST /store[/...] (wrappingID, email,
access_token: {"purchaseID"}); errors as {"error": 203|250|251}; switch
error=N answers that error. The demo account's password is the --password
setting (default "demo"). A sign-in's tokens come with "purchases": the
purchases the address owns, each {"purchaseID", "games": [wrapping ids]}:
those the catalogue's "owned" names for it (by default demo@example.com
owns "P1"), then those it made at /store.

/control (from the loopback address only): GET or POST /control?k=v&...
stores switches for every later request; method=NAME limits them to that
XML-RPC method or JSON service (ecm.getPriceList, ads, assets, susi, store);
reset=1 clears them all.

A file's gate, for tests that must stop a download at a known byte (set by
/control with method=file:<file name>, so only that file is gated):
  hold_after=N    send N bytes of the file's body, then wait while the
                  file's hold_after switch is still set (at most 300 s);
                  /control?method=file:<name>&hold_after= (empty) opens it

Every request is appended to the log file (--log) as one JSON line with its
method, path, query, Range header and the request target exactly as sent (and for a POST its body as text; for an
XML-RPC call that parses, also "call": its method name and parameters), so
tests can check what a client sent.

Faults of one file and of one address (for tests that cannot put switches
into the addresses a client builds itself):
  /control?file=NAME&SWITCHES  the file switches (cut, stall, corrupt, status,
                      ignore_range, ...) for every later request of the file
                      whose last path component is NAME, at any of its
                      addresses; times=K here counts that file's requests over
                      all its addresses; a later file=NAME replaces the
                      file's rules, with then=1 it is added after them (taken
                      once the earlier ones' times are used up); reset=1
                      clears every rule
  dead_first=1        (qxs.getGameInfo) the first download address names a
                      loopback port that refuses every connection, so a client
                      must take the second one

Usage: store.py [--host 127.0.0.1] [--port 0] [--root DIR] [--log FILE]
The first line on standard output is the server's address, "http://HOST:PORT".
SIGTERM or SIGINT stop it cleanly.
"""

import argparse
import ctypes
import email.utils
import hashlib
import hmac
import json
import os
import posixpath
import re
import secrets
import signal
import socket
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
SIGNATURE_SUFFIX = ".sig"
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


# The digests of large files already computed, by file and the size and time
# it had then: a game of a gigabyte would otherwise be read again for every
# manifest asked. Small files are read again each time, since a test may
# rewrite one within the clock's granularity.
_digests = {}
_digests_lock = threading.Lock()
KEPT_DIGEST_SIZE = 16 << 20


def file_md5(path):
    status = os.stat(path)
    key = (os.path.realpath(path), status.st_size, status.st_mtime_ns, status.st_ino)
    with _digests_lock:
        known = _digests.get(key) if status.st_size >= KEPT_DIGEST_SIZE else None
    if known is not None:
        return known
    digest = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    if status.st_size >= KEPT_DIGEST_SIZE:
        with _digests_lock:
            _digests[key] = digest.hexdigest()
    return digest.hexdigest()


def game_segments(folder):
    """The segment structs of the files in a game folder, in name order."""
    names = sorted(n for n in os.listdir(folder)
                   if os.path.isfile(os.path.join(folder, n)) and not n.endswith(SIGNATURE_SUFFIX))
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


def with_full_version(segments):
    """The segment list as a store lists a game it also sells: a bought game
    downloads the installer entry (type 3) and its data, any other game the
    single-file installer (type 5). A single-file game offers the same file
    as its installer entry too, under a local name of its own."""
    if len(segments) != 1 or segments[0]["segmentTypeID"] != "5":
        return segments
    single = segments[0]
    stem, dot, extension = single["fileSegmentName"].rpartition(".")
    name = f"{stem}_Full.{extension}" if dot else single["fileSegmentName"] + "_Full"
    return segments + [dict(single, segmentTypeID="3", fileSegmentName=name)]


def without_members(value, omitted):
    """The value with every struct member named in `omitted` left out."""
    if isinstance(value, dict):
        return {k: without_members(v, omitted) for k, v in value.items() if k not in omitted}
    if isinstance(value, list):
        return [without_members(v, omitted) for v in value]
    return value


def game_info_reply(root, address, params, query, dead_address=None):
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
    files_path = game_id
    later = published_build(root, game_id, query)
    if later is not None:
        folder, files_path = later
    segments = game_segments(folder)
    installer_size = sum(int(s["fileSegmentSize"]) for s in segments)
    segments = with_full_version(segments)
    if segments and "segment_name" in query:
        segments[0]["fileSegmentName"] = query["segment_name"]
    if len(segments) > 1 and query.get("dup_name") == "1":
        segments[1]["fileSegmentName"] = segments[0]["fileSegmentName"]
    files = f"{address}/files/{files_path}"
    elsewhere = files_address(load_catalogue(root), game_id)
    if later is None and elsewhere:
        files = elsewhere
    if query.get("file_switches"):
        files = f"{address}/files/~{urllib.parse.quote(query['file_switches'], safe='=&')}/{files_path}"
    first = files
    if query.get("dead_first") == "1" and dead_address:
        first = f"{dead_address}/files/{files_path}"
    try:
        download_id = int(request.get("downloadID") or 0)
    except ValueError:
        download_id = 0
    reply = {
        "gameInfo": {
            "id": "" if query.get("empty_id") == "1" else game_id,
            "name": catalogue_name(load_catalogue(root), game_id),
            "installerSize": str(installer_size),
            "tracking": "demo",
            # The game's pictures are its cover, as the promotions show it.
            "resourceUrls": {name: f"{address}/covers/{game_id}.png"
                             for name in ("thumbnail1", "icon", "feature", "flash_feature")},
        },
        "downloadInfo": {
            "downloadID": download_id or 1000,
            "downloadURL": [first, files + "/"],
            "segmentList": segments,
        },
    }
    omitted = set(filter(None, query.get("omit", "").split(",")))
    reply = without_members(reply, omitted)
    return xmlrpc.client.dumps((reply,), methodresponse=True, encoding="utf-8")


# The game service's switches that wid= and times=K limit.
GAME_INFO_FAULTS = ("fault", "status", "empty_id", "malformed", "delay")
GET_GAME_UPDATE_LIST = "qxs.getGameUpdateList"
GET_UPSELL_LIST = "qxs.getUpsellList"
GET_GAME_LIST = "actv.getGameList"
CHECK_VERSION = "au.checkVersion"
CATALOGUE_FILE = "store.json"
# The last path segment of each JSON service -> its name for /control.
JSON_SERVICES = {"json": "json", "ads.json": "ads", "ad_manifest.xml": "ads",
                 "assets.json": "assets", "asset_manifest.xml": "assets"}
PAGE_SERVICES = ("susi", "store")
DEFAULT_CLIENT_VERSION = "2.0.0.0"
# Fixed, so that conditional requests are repeatable: 2026-01-01 00:00 UTC.
MANIFEST_TIME = 1767225600
DEFAULT_CATALOGUE = {
    "games": [
        {"wrappingID": "F1001T1L1", "name": "Demo Puzzle", "build": "1"},
        {"wrappingID": "F1002T1L1", "name": "Caf\u00e9 & <b>Bistro</b>", "build": "1"},
    ],
    "updates": [
        {"wrappingID": "F1001T1L1", "buildNumber": "2", "publishDate": 1767225600,
         "description": "Newer build", "gameType": "FULL", "dataLossFlag": "0"},
    ],
    "purchases": {"P1": ["F1001T1L1"]},
}


# --- What an account owns: named with every sign-in, so that the page can
# bring the account's games into a new computer's library.
DEMO_ACCOUNT = "demo@example.com"
DEFAULT_OWNED = {DEMO_ACCOUNT: ["P1"]}


def owned_purchases(catalogue, accounts, email):
    """The purchases of an address: the catalogue's "owned" ones for it, then
    those it made at /store in this run."""
    owned = catalogue.get("owned", DEFAULT_OWNED)
    ids = list(owned.get(email, [])) if isinstance(owned, dict) else []
    ids += accounts.made_by(email)
    listed = catalogue.get("purchases", {})
    purchases = []
    for purchase_id in ids:
        games = accounts.purchased(purchase_id) or listed.get(purchase_id)
        if games:
            purchases.append({"purchaseID": purchase_id, "games": list(games)})
    return purchases


def files_address(catalogue, game_id):
    """The address the catalogue has the game's files served from by another
    server ("filesAddress", without a trailing "/"), or "" for the store's own."""
    for game in catalogue.get("games", []):
        if game.get("wrappingID") == game_id and isinstance(game.get("filesAddress"), str):
            return game["filesAddress"].rstrip("/")
    return ""


def catalogue_name(catalogue, game_id):
    for game in catalogue.get("games", []):
        if game.get("wrappingID") == game_id and "name" in game:
            return game["name"]
    return f"Demo game {game_id}"


def load_catalogue(root):
    """The catalogue in <root>/store.json, or the built-in one."""
    try:
        with open(os.path.join(root, CATALOGUE_FILE), encoding="utf-8") as f:
            catalogue = json.load(f)
    except (OSError, ValueError):
        return DEFAULT_CATALOGUE
    return catalogue if isinstance(catalogue, dict) else DEFAULT_CATALOGUE


def fault_reply(code, text):
    return xmlrpc.client.dumps(xmlrpc.client.Fault(int(code), text), methodresponse=True,
                               encoding="utf-8")


def with_wrong_types(value):
    """Strings become integers (their digits, else 0) and integers strings."""
    if isinstance(value, dict):
        return {k: with_wrong_types(v) for k, v in value.items()}
    if isinstance(value, list):
        return [with_wrong_types(v) for v in value]
    if isinstance(value, bool):
        return value
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return int(value) if value.isdigit() else 0
    return value


def without_arrays(value):
    """The value with every array emptied."""
    if isinstance(value, dict):
        return {k: without_arrays(v) for k, v in value.items()}
    if isinstance(value, list):
        return []
    return value


def shaped(reply, switches):
    """The reply under the omit, empty and wrong_types switches."""
    omitted = set(filter(None, switches.get("omit", "").split(",")))
    reply = without_members(reply, omitted)
    if switches.get("empty") == "1":
        reply = without_arrays(reply)
    if switches.get("wrong_types") == "1":
        reply = with_wrong_types(reply)
    return reply


def game_update_list(catalogue, params):
    asked = {}
    entries = params[0] if params and isinstance(params[0], list) else []
    for entry in entries:
        if isinstance(entry, dict) and isinstance(entry.get("wrappingID"), str):
            try:
                asked[entry["wrappingID"]] = int(entry.get("publishDate") or 0)
            except (TypeError, ValueError):
                asked[entry["wrappingID"]] = 0
    updates = [dict(u) for u in catalogue.get("updates", [])
               if u.get("wrappingID") in asked
               and int(u.get("publishDate", 0)) > asked[u["wrappingID"]]]
    return {"updateList": updates}


# Update-list content a test writes into store.json beside "updates":
# "raw_updates" go into every reply as they are (entries a client must
# refuse), "update_errors" become the reply's "errors" array.
def with_update_list_extras(reply, catalogue):
    reply["updateList"] = reply["updateList"] + list(catalogue.get("raw_updates", []))
    if "update_errors" in catalogue:
        reply["errors"] = list(catalogue["update_errors"])
    return reply


# Later builds (the catalogue's "later_builds", which make_games.py writes):
# {wrap id: {"folder": path under the root, "update": update-list entry}}.
# A later build is published by the switch publish=ID[,ID...] (usually set
# by /control): from then on the game service serves the game from the later
# build's folder and the update list offers the later build's entry.
def published_ids(switches):
    return set(filter(None, switches.get("publish", "").split(",")))


def published_build(root, game_id, switches):
    """(folder, path under /files/) of the game's published later build, or None."""
    if game_id not in published_ids(switches):
        return None
    later = load_catalogue(root).get("later_builds", {}).get(game_id)
    if not isinstance(later, dict) or not isinstance(later.get("folder"), str):
        return None
    folder = resolve_under(os.path.realpath(root), later["folder"])
    if folder is None or not os.path.isdir(folder):
        return None
    return folder, later["folder"].strip("/")


def with_published_updates(catalogue, switches):
    """The catalogue with the published later builds' entries among its updates."""
    published = published_ids(switches)
    later = catalogue.get("later_builds", {})
    extra = [dict(later[wid]["update"]) for wid in sorted(published)
             if isinstance(later.get(wid), dict) and isinstance(later[wid].get("update"), dict)]
    if not extra:
        return catalogue
    return dict(catalogue, updates=list(catalogue.get("updates", [])) + extra)


def upsell_list(catalogue, address):
    games = []
    for rank, game in enumerate(catalogue.get("games", []), start=1):
        wid = game["wrappingID"]
        games.append({
            "wrappingID": wid,
            "image_8080": f"{address}/covers/{wid}.png",
            "title": game.get("name", wid),
            "shortDesc": game.get("description", "A demo game"),
            "genreName": game.get("genre", "Puzzle"),
            "image_feature": f"{address}/covers/{wid}.png",
            "extData": f"upsell-{wid}",
            "isCollectorsEdition": "no",
            "upsell_rank": rank,
        })
        # A catalogue game's "upsell" object replaces members of its entry.
        if isinstance(game.get("upsell"), dict):
            games[-1].update(game["upsell"])
    return {"algorithmID": "demo-1", "games": games}


def client_version(catalogue, switches):
    return switches.get("version") or catalogue.get("client_version", DEFAULT_CLIENT_VERSION)


class Accounts:
    """The demo sign-in and purchase services' state: issued tokens and
    purchases, shared by the handler threads."""

    TOKEN_LIFE = 3600

    def __init__(self, password):
        self._password = password
        self._lock = threading.Lock()
        self._access = {}   # token -> e-mail
        self._refresh = {}  # token -> e-mail
        self._purchases = {}  # purchase id -> [wrapping ids]
        self._buyers = {}  # purchase id -> the e-mail that made it

    def _issue(self, email):
        access, refresh = secrets.token_hex(16), secrets.token_hex(16)
        self._access[access] = email
        self._refresh[refresh] = email
        now = int(time.time())
        return {"email": email, "access_token": access,
                "access_token_expires_at": now + self.TOKEN_LIFE,
                "refresh_token": refresh, "refresh_token_expires_at": now + 30 * self.TOKEN_LIFE}

    def sign_in(self, form):
        with self._lock:
            if "refresh_token" in form:
                email = self._refresh.pop(form["refresh_token"], None)
                return self._issue(email) if email else {"error": 251}
            email = form.get("email", "")
            if not email or not hmac.compare_digest(form.get("password", "").encode(),
                                                    self._password.encode()):
                return {"error": 203}
            return self._issue(email)

    def purchase(self, form):
        with self._lock:
            email = self._access.get(form.get("access_token", ""))
            if email is None or email != form.get("email"):
                return {"error": 250}
            if not form.get("wrappingID"):
                return {"error": 251}
            purchase_id = f"P{len(self._purchases) + 100}"
            self._purchases[purchase_id] = [form["wrappingID"]]
            self._buyers[purchase_id] = email
            return {"purchaseID": purchase_id}

    def purchased(self, purchase_id):
        with self._lock:
            return self._purchases.get(purchase_id)

    def made_by(self, email):
        with self._lock:
            return [pid for pid, buyer in self._buyers.items() if buyer == email]


class Switches:
    """Switches set by /control: global ones and ones for a named service."""

    def __init__(self):
        self._lock = threading.Lock()
        self._all = {}
        self._by_method = {}
        self._by_file = {}

    def set(self, query):
        with self._lock:
            if query.get("reset") == "1":
                self._all, self._by_method = {}, {}
                self._by_file = {}
            if "file" in query:
                rule = [{k: v for k, v in query.items() if k not in ("reset", "file", "then")}, 0]
                if query.get("then") == "1":
                    self._by_file.setdefault(query["file"], []).append(rule)
                else:
                    self._by_file[query["file"]] = [rule]
                return
            values = {k: v for k, v in query.items() if k not in ("reset", "method")}
            if "method" in query:
                self._by_method.setdefault(query["method"], {}).update(values)
            else:
                self._all.update(values)

    def take_for_file(self, name):
        """The switches of the file named `name` for its next request: those
        of its first rule (file=NAME) whose times=K are not used up."""
        with self._lock:
            for rule in self._by_file.get(name, []):
                switches, used = rule
                if "times" not in switches:
                    return dict(switches)
                if used < int(switches["times"]):
                    rule[1] = used + 1
                    return {k: v for k, v in switches.items() if k != "times"}
            return {}

    def effective(self, method, query):
        """The stored switches for the method, under the request's own ones."""
        with self._lock:
            merged = dict(self._all)
            merged.update(self._by_method.get(method, {}))
        merged.update(query)
        return merged


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


def parse_http_date(text):
    try:
        parsed = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError):
        return None
    return int(parsed.timestamp()) if parsed is not None else None


def json_request_text(raw_query):
    """The JSON text of a ?json= query, raw or percent-encoded, or None."""
    if not raw_query.startswith("json="):
        return None
    raw = raw_query[len("json="):]
    for text in (raw, urllib.parse.unquote_plus(raw)):
        try:
            value = json.loads(text)
        except ValueError:
            continue
        return value
    return None


def price_list(catalogue):
    return {"prices": [{"wrappingID": g["wrappingID"], "name": g.get("name", ""),
                        "price": g.get("price", "9.99"), "currency": "USD"}
                       for g in catalogue.get("games", [])]}


def deal_list(catalogue, address):
    return {"deals": [{"wrappingID": g["wrappingID"], "name": g.get("name", ""),
                       "price": "4.99", "url": f"{address}/deals/{g['wrappingID']}"}
                      for g in catalogue.get("games", [])[:2]]}


def ad_manifest(catalogue, address):
    return {"ads": [{"id": f"ad{i}", "title": g.get("name", ""),
                     "image": f"{address}/covers/{g['wrappingID']}.png",
                     "url": f"{address}/deals/{g['wrappingID']}"}
                    for i, g in enumerate(catalogue.get("games", []), start=1)]}


# The lists' size and depth switches (price, deal and ad lists).
def deep_reply_text(reply, depth):
    """The reply's first member holding `depth` nested arrays."""
    name = next(iter(reply), "list") if isinstance(reply, dict) else "list"
    return json.dumps({name: None})[:-5] + "[" * depth + "]" * depth + "}"


def padded_list(reply, size):
    """The reply with its first list grown by copies of its first entry until
    the reply's JSON text is at least `size` bytes."""
    if size <= 0 or not isinstance(reply, dict):
        return reply
    name = next((k for k, v in reply.items() if isinstance(v, list) and v), None)
    if name is None:
        return reply
    entries = list(reply[name])
    total = len(json.dumps(reply))
    while total < size:
        entry = dict(entries[0], wrappingID=f"P{len(entries)}")
        total += len(json.dumps(entry)) + 2
        entries.append(entry)
    return dict(reply, **{name: entries})


def asset_manifest(root, catalogue, address, switches=None):
    """The page-resource manifest. Switches: asset_bundle=NAME (the bundle
    under assets/ it offers), asset_version=V, asset_cut=N (the bundle's
    address cuts its body after N bytes)."""
    switches = switches or {}
    name = os.path.basename(switches.get("asset_bundle", "cross_platform.zip"))
    cut = f"~cut={int(switches['asset_cut'])}/" if "asset_cut" in switches else ""
    download = {"url": f"{address}/files/{cut}assets/{name}", "md5": "", "size": 0,
                "unpacked_size": 0}
    bundle = os.path.join(root, "assets", name)
    if os.path.isfile(bundle):
        download["md5"] = file_md5(bundle)
        download["size"] = os.path.getsize(bundle)
        download["unpacked_size"] = catalogue.get("asset_unpacked_size", download["size"])
    version = switches.get("asset_version", catalogue.get("asset_version", "12.5"))
    return {"qx_version": client_version(catalogue, {}),
            "default": {"en_US": {"version": version,
                                  "downloads": {"cross_platform": download}}}}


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

    def close(self):
        with self._lock:
            if self._file is not None:
                self._file.close()
                self._file = None


class StoreServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, root, log, password="demo"):
        super().__init__(address, StoreHandler)
        self.root = os.path.realpath(root)
        self.log = log
        self.rpc = make_dispatcher()
        self.accounts = Accounts(password)
        self.switches = Switches()
        self.requests = RequestCounter()
        # A loopback port bound but never listened on: connections to it are
        # refused for as long as the store runs (dead_first=1).
        self.dead_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.dead_socket.bind((address[0], 0))
        self.dead_address = f"http://{address[0]}:{self.dead_socket.getsockname()[1]}"

    @property
    def address(self):
        return f"http://{self.server_address[0]}:{self.server_address[1]}"

    def server_close(self):
        super().server_close()
        self.dead_socket.close()
        self.log.close()

    def handle_error(self, request, client_address):
        # A client that hangs up mid-answer is part of the faults under test.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


PATH_SWITCH_PREFIX = "~"


def split_path_switches(url_path):
    """The URL path without its "~" switch segments, and those switches."""
    kept, switches = [], {}
    for segment in url_path.split("/"):
        if segment.startswith(PATH_SWITCH_PREFIX):
            switches.update(urllib.parse.parse_qsl(urllib.parse.unquote(segment[1:]),
                                                   keep_blank_values=True))
        else:
            kept.append(segment)
    return "/".join(kept), switches


class RequestCounter:
    """How often each URL has been asked for; safe across handler threads."""

    def __init__(self):
        self._lock = threading.Lock()
        self._counts = {}

    def next(self, url):
        with self._lock:
            self._counts[url] = self._counts.get(url, 0) + 1
            return self._counts[url]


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

    def do_OPTIONS(self):
        self.send_response(HTTPStatus.NO_CONTENT)
        self.send_cors_headers()
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "Content-Type")
        self.send_header("Access-Control-Max-Age", "600")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_cors_headers(self):
        self.send_header("Access-Control-Allow-Origin", "*")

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
            "target": self.path,
        }
        if body is not None:
            entry["body"] = body.decode("utf-8", errors="replace")
            entry["content_type"] = self.headers.get("Content-Type")
            call = parse_call(body) if url.path == XMLRPC_PATH else None
            if call is not None:
                entry["call"] = call
        self.server.log.write(entry)
        last = url.path.rsplit("/", 1)[-1]
        page_service = url.path.split("/")[1]
        if url.path == "/control":
            self.serve_control(query, body)
        elif url.path == XMLRPC_PATH and self.command == "POST":
            self.serve_xmlrpc(query, body)
        elif page_service in PAGE_SERVICES and self.command == "POST":
            self.serve_page_service(page_service, body)
        elif last in JSON_SERVICES and self.command != "POST":
            self.serve_json(url, JSON_SERVICES[last], send_body)
        elif url.path.startswith(("/covers/", "/appdata/")) and self.command != "POST":
            folder = url.path.split("/")[1]
            self.serve_file(url, query, send_body, "/" + folder + "/",
                            os.path.join(self.server.root, folder))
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

    def serve_control(self, query, body):
        if self.client_address[0] != "127.0.0.1":
            self.send_text(HTTPStatus.FORBIDDEN, "loopback only\n", True)
            return
        if body:
            query = dict(query)
            query.update(urllib.parse.parse_qsl(body.decode("utf-8", "replace"),
                                                keep_blank_values=True))
        self.server.switches.set(query)
        self.send_text(HTTPStatus.OK, "ok\n", True)

    def send_json(self, status, value, send_body=True, headers=(), text=None):
        body = (json.dumps(value) if text is None else text).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, header in headers:
            self.send_header(name, header)
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def serve_page_service(self, name, body):
        form = dict(urllib.parse.parse_qsl((body or b"").decode("utf-8", "replace"),
                                           keep_blank_values=True))
        switches = self.server.switches.effective(name, {})
        if "delay" in switches:
            time.sleep(float(switches["delay"]))
        if "status" in switches:
            code = int(switches["status"])
            self.send_response(code)
            self.send_cors_headers()
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "error" in switches:
            reply = {"error": int(switches["error"])}
        elif name == "susi":
            reply = self.server.accounts.sign_in(form)
            if "access_token" in reply:
                reply["purchases"] = owned_purchases(load_catalogue(self.server.root),
                                                     self.server.accounts, reply["email"])
        else:
            reply = self.server.accounts.purchase(form)
        self.send_json(HTTPStatus.OK, reply, headers=[("Access-Control-Allow-Origin", "*")])

    def serve_json(self, url, service, send_body):
        catalogue = load_catalogue(self.server.root)
        address = self.server.address
        if service == "json":
            request = json_request_text(url.query)
            method = request.get("method") if isinstance(request, dict) else None
            if method == "ecm.getPriceList":
                reply = price_list(catalogue)
            elif method == "ecm.getDealList":
                reply = deal_list(catalogue, address)
            else:
                self.send_json(HTTPStatus.BAD_REQUEST, {"error": "unknown method"}, send_body)
                return
        else:
            method = service
            reply = (ad_manifest(catalogue, address) if method == "ads"
                     else asset_manifest(self.server.root, catalogue, address))
        switches = self.server.switches.effective(method, server_time_switches(url.path))
        if method == "assets":
            reply = asset_manifest(self.server.root, catalogue, address, switches)
        if "delay" in switches:
            time.sleep(float(switches["delay"]))
        if "status" in switches:
            code = int(switches["status"])
            self.send_text(code, f"status {code}\n", send_body)
            return
        headers = []
        if method in ("ads", "assets") and switches.get("no_last_modified") != "1":
            modified = int(switches.get("last_modified", MANIFEST_TIME))
            name = "last-modified" if switches.get("lower_header") == "1" else "Last-Modified"
            headers.append((name, http_date(modified)))
            since = parse_http_date(self.headers.get("If-Modified-Since") or "")
            if since is not None and since >= modified:
                self.send_response(HTTPStatus.NOT_MODIFIED)
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                return
        text = None
        if "error" in switches:
            reply = {"error": switches["error"]}
        elif "error_int" in switches:
            reply = {"error": int(switches["error_int"])}
        elif switches.get("shape") == "array":
            reply = [reply]
        elif switches.get("shape") == "text":
            text = "this is not JSON"
        elif "depth" in switches:
            text = deep_reply_text(reply, int(switches["depth"]))
        else:
            reply = padded_list(shaped(reply, switches), int(switches.get("size", 0)))
        if "cut" in switches:
            # Promise the whole reply, send only its first bytes, then close.
            body = (json.dumps(reply) if text is None else text).encode("utf-8")
            self.close_connection = True
            self.send_response(HTTPStatus.OK)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body[:int(switches["cut"])])
            return
        self.send_json(HTTPStatus.OK, reply, send_body, headers, text)

    def xmlrpc_reply(self, call, query):
        """The reply of the catalogue's XML-RPC services, or None for others."""
        method = call["method"] if call else None
        if method not in (GET_GAME_UPDATE_LIST, GET_UPSELL_LIST, GET_GAME_LIST, CHECK_VERSION):
            return None
        switches = self.server.switches.effective(method, query)
        if "fault" in switches:
            return fault_reply(switches["fault"], f"{method} fault")
        catalogue = load_catalogue(self.server.root)
        params = call["params"]
        if method == GET_GAME_UPDATE_LIST:
            offered = with_published_updates(catalogue, switches)
            reply = with_update_list_extras(game_update_list(offered, params), catalogue)
        elif method == GET_UPSELL_LIST:
            reply = upsell_list(catalogue, self.server.address)
        elif method == CHECK_VERSION:
            version = client_version(catalogue, switches)
            # The catalogue's "package_switches" ("delay=2") go into the
            # package's address as a "~" segment.
            package_switches = catalogue.get("package_switches")
            folder = f"/~{package_switches}" if package_switches else ""
            reply = {"latestClientVersion": version,
                     "downloadUrl":
                         f"{self.server.address}/files{folder}/Stub_s1_l1_v{version}.zip"}
        else:
            purchase_id = str(params[1]) if len(params) > 1 else ""
            games = (self.server.accounts.purchased(purchase_id)
                     or catalogue.get("purchases", {}).get(purchase_id))
            if not games:
                return fault_reply(404, "unknown purchase")
            reply = [{"gameWID": wid, "extData": f"purchase-{purchase_id}"} for wid in games]
            # The purchase list's own switch: no_array=1 answers a struct
            # holding the array instead of the array itself.
            if switches.get("no_array") == "1":
                reply = {"games": reply}
        return xmlrpc.client.dumps((shaped(reply, switches),), methodresponse=True,
                                   encoding="utf-8")

    def serve_xmlrpc(self, query, body):
        call = parse_call(body)
        query = self.server.switches.effective(call["method"] if call else "", query)
        if call is not None and call["method"] == GET_GAME_INFO:
            query = self.game_info_switches(call, query)
        if "status" in query:
            code = int(query["status"])
            self.send_text(code, f"status {code}\n", True)
            return
        if "delay" in query:
            time.sleep(float(query["delay"]))
        catalogue_reply = self.xmlrpc_reply(call, query)
        if query.get("malformed") == "1":
            reply = MALFORMED_REPLY
        elif catalogue_reply is not None:
            reply = catalogue_reply.encode("utf-8")
        elif call is not None and call["method"] == SEND_EVENTS:
            reply = send_events_reply(query).encode("utf-8")
        elif call is not None and call["method"] == GET_GAME_INFO:
            address = f"http://{self.server.server_address[0]}:{self.server.server_address[1]}"
            reply = game_info_reply(self.server.root, address, call["params"], query,
                                    self.server.dead_address).encode("utf-8")
        else:
            reply = self.server.rpc._marshaled_dispatch(body)
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def game_info_switches(self, call, query):
        """The game service's switches for this call: its faults (fault, status,
        empty_id) apply only to the game named by wid= (when given) and only to
        its first K calls with times=K."""
        params = call["params"]
        request = params[0] if params and isinstance(params[0], dict) else {}
        game_id = str(request.get("gameWID", ""))
        applies = query.get("wid", game_id) == game_id
        if applies and "times" in query:
            key = "getGameInfo " + self.path + " " + game_id
            applies = self.server.requests.next(key) <= int(query["times"])
        if applies:
            return query
        return {k: v for k, v in query.items() if k not in GAME_INFO_FAULTS}

    def redirect(self, location, send_body):
        self.send_text(HTTPStatus.FOUND, "moved\n", send_body, [("Location", location)])

    def file_switches(self, url, query):
        """The file's path without switch segments, and the switches that
        apply to this request of the URL."""
        path, switches = split_path_switches(url.path)
        switches.update(query)
        if "times" in switches:
            if self.server.requests.next(self.path) > int(switches["times"]):
                switches = {}
        rule = self.server.switches.take_for_file(posixpath.basename(path))
        return url._replace(path=path), dict(rule, **switches)

    def serve_file(self, url, query, send_body, prefix="/files/", base=None):
        url, query = self.file_switches(url, query)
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

        path = resolve_under(base or self.server.root, url.path[len(prefix):])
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
        gate = FileGate(self.server.switches, os.path.basename(path), start)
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
                want = gate.wait(sent, want)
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


class FileGate:
    """A file's hold_after switch (/control, method=file:<name>): the body
    stops at that byte of the file until the switch is cleared."""

    LONGEST = 300

    def __init__(self, switches, name, start):
        self._switches = switches
        self._method = "file:" + name
        self._start = start

    def _hold(self):
        value = self._switches.effective(self._method, {}).get("hold_after", "")
        return int(value) if value.isdigit() else None

    def wait(self, sent, want):
        """How much of `want` bytes may go now; waits at the gate first."""
        hold = self._hold()
        if hold is None:
            return want
        at = self._start + sent
        if at < hold:
            return min(want, hold - at)
        end = time.monotonic() + self.LONGEST
        while hold is not None and at >= hold and time.monotonic() < end:
            time.sleep(0.02)
            hold = self._hold()
        return want


PR_SET_PDEATHSIG = 1


def stop_with_parent():
    """Asks Linux for SIGTERM when the starting process ends, so a test run
    that dies leaves no store behind holding its output open."""
    parent = os.getppid()
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        return
    if os.getppid() != parent:
        os.kill(os.getpid(), signal.SIGTERM)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Loopback demo store")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0, help="0 chooses a free port")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "files"))
    parser.add_argument("--log", default=None, help="append one JSON line per request here")
    parser.add_argument("--password", default="demo", help="the demo account's password")
    parser.add_argument("--stop-with-parent", action="store_true",
                        help="end when the process that started the store ends")
    args = parser.parse_args(argv)

    server = StoreServer((args.host, args.port), args.root, RequestLog(args.log), args.password)

    def stop(signum, frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if args.stop_with_parent:
        stop_with_parent()
    host, port = server.server_address[:2]
    print(f"http://{host}:{port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
