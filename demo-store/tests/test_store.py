"""Tests of the demo store's file service, against a real server process."""

import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

STORE = os.path.join(os.path.dirname(__file__), "..", "store.py")
CONTENT = bytes(range(256)) * 40  # 10240 bytes


class StoreProcess:
    def __init__(self, root, log):
        self.process = subprocess.Popen(
            [sys.executable, STORE, "--port", "0", "--root", root, "--log", log],
            stdout=subprocess.PIPE, text=True)
        address = self.process.stdout.readline().strip()
        parsed = urllib.parse.urlsplit(address)
        self.host, self.port = parsed.hostname, parsed.port

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=10)
        self.process.stdout.close()
        return code


class StoreTestCase(unittest.TestCase):
    """A store started once for the class, serving a root folder inside a
    temporary folder (cls.dir) and logging its requests to cls.log."""

    @classmethod
    def prepare_root(cls, root):
        """Fills the served folder before the store starts."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.root = os.path.join(cls.dir.name, "root")
        os.makedirs(cls.root)
        cls.prepare_root(cls.root)
        cls.log = os.path.join(cls.dir.name, "requests.log")
        cls.store = StoreProcess(cls.root, cls.log)
        cls.base = f"http://{cls.store.host}:{cls.store.port}"

    @classmethod
    def tearDownClass(cls):
        cls.store.stop()
        cls.dir.cleanup()

    def fetch(self, path, headers=None, method="GET", body=None):
        """The store's response to one request, and as much of its body as
        came (a cut answer is part of what the store is asked to do)."""
        connection = http.client.HTTPConnection(self.store.host, self.store.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            try:
                data = response.read()
            except http.client.IncompleteRead as cut:
                data = cut.partial
        finally:
            connection.close()
        return response, data


class FileServiceTest(StoreTestCase):
    @classmethod
    def prepare_root(cls, root):
        os.makedirs(os.path.join(root, "games"))
        with open(os.path.join(root, "games", "a.bin"), "wb") as f:
            f.write(CONTENT)
        # Beside the served folder, never inside it.
        with open(os.path.join(os.path.dirname(root), "secret.txt"), "w") as f:
            f.write("outside the root")

    def test_ranges(self):
        cases = [
            # Range header, status, first byte, last byte + 1
            (None, 200, 0, len(CONTENT)),
            ("bytes=0-", 206, 0, len(CONTENT)),
            ("bytes=100-", 206, 100, len(CONTENT)),
            ("bytes=100-199", 206, 100, 200),
            ("bytes=10000-99999", 206, 10000, len(CONTENT)),
            ("bytes=10239-", 206, 10239, len(CONTENT)),
        ]
        for range_header, status, first, end in cases:
            with self.subTest(range=range_header):
                headers = {"Range": range_header} if range_header else {}
                response, body = self.fetch("/files/games/a.bin", headers)
                self.assertEqual(response.status, status)
                self.assertEqual(body, CONTENT[first:end])
                if status == 206:
                    self.assertEqual(response.getheader("Content-Range"),
                                     f"bytes {first}-{end - 1}/{len(CONTENT)}")

    def test_range_past_the_end_is_416(self):
        for start in (len(CONTENT), len(CONTENT) + 5):
            response, body = self.fetch("/files/games/a.bin", {"Range": f"bytes={start}-"})
            self.assertEqual(response.status, 416)
            self.assertEqual(response.getheader("Content-Range"), f"bytes */{len(CONTENT)}")

    def test_missing_and_escaping_paths_are_404(self):
        for path in ("/files/games/none.bin", "/files/../secret.txt", "/files/%2e%2e/secret.txt",
                     "/files/games/..%2f..%2fsecret.txt", "/nothing"):
            with self.subTest(path=path):
                response, body = self.fetch(path)
                self.assertEqual(response.status, 404)
                self.assertNotIn(b"outside", body)

    def test_faults(self):
        response, body = self.fetch("/files/games/a.bin?status=503")
        self.assertEqual(response.status, 503)

        response, body = self.fetch("/files/games/a.bin?ignore_range=1", {"Range": "bytes=100-"})
        self.assertEqual((response.status, body), (200, CONTENT))

        response, body = self.fetch("/files/games/a.bin?cut=1000")
        self.assertEqual(response.getheader("Content-Length"), str(len(CONTENT)))
        self.assertEqual(body, CONTENT[:1000])

        response, body = self.fetch("/files/games/a.bin?corrupt=1", {"Range": "bytes=0-3"})
        self.assertEqual(body, bytes(b ^ 0xFF for b in CONTENT[:4]))

        started = time.monotonic()
        response, body = self.fetch("/files/games/a.bin?stall=0.5&stall_after=10")
        self.assertGreaterEqual(time.monotonic() - started, 0.45)
        self.assertEqual(body, CONTENT)

    def test_delay_answers_nothing_until_it_has_passed(self):
        connection = http.client.HTTPConnection(self.store.host, self.store.port, timeout=0.3)
        connection.request("GET", "/files/games/a.bin?delay=3")
        with self.assertRaises(TimeoutError):
            connection.getresponse()
        connection.close()

        response, body = self.fetch("/files/games/a.bin?delay=0.1")
        self.assertEqual((response.status, body), (200, CONTENT))

    def raw_get_until_close(self, path):
        """The raw reply to one HTTP/1.1 GET, read until the store closes."""
        with socket.create_connection((self.store.host, self.store.port), timeout=10) as s:
            s.sendall(f"GET {path} HTTP/1.1\r\nHost: store\r\n\r\n".encode())
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        return reply.split(b"\r\n\r\n", 1)

    def test_cut_at_the_end_sends_everything_then_closes(self):
        head, body = self.raw_get_until_close(f"/files/games/a.bin?cut={len(CONTENT)}")
        self.assertIn(f"Content-Length: {len(CONTENT)}".encode(), head)
        self.assertEqual(body, CONTENT)

    def test_chunked_bodies_end_with_the_closing_chunk_unless_cut(self):
        response, body = self.fetch("/files/games/a.bin?chunked=1")
        self.assertEqual(response.getheader("Transfer-Encoding"), "chunked")
        self.assertIsNone(response.getheader("Content-Length"))
        self.assertEqual(body, CONTENT)

        head, body = self.raw_get_until_close("/files/games/a.bin?chunked=1&cut=100")
        self.assertIn(b"Transfer-Encoding: chunked", head)
        self.assertEqual(body, b"64\r\n" + CONTENT[:100] + b"\r\n")

    def test_redirects(self):
        response, _ = self.fetch("/files/games/a.bin?redirect=2&cut=5")
        self.assertEqual(response.status, 302)
        self.assertEqual(response.getheader("Location"), "/files/games/a.bin?cut=5&redirect=1")
        response, _ = self.fetch("/files/games/a.bin?redirect=1")
        self.assertEqual(response.getheader("Location"), "/files/games/a.bin")
        response, _ = self.fetch("/files/games/a.bin?redirect_to=file:///etc/passwd")
        self.assertEqual(response.getheader("Location"), "file:///etc/passwd")

    def test_log_records_the_range_asked(self):
        self.fetch("/files/games/a.bin?mark=log-test", {"Range": "bytes=77-"})
        with open(self.log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        entry = [e for e in entries if e["query"].get("mark") == "log-test"][-1]
        self.assertEqual(entry["range"], "bytes=77-")
        self.assertEqual(entry["path"], "/files/games/a.bin")

    def test_head_sends_no_body(self):
        response, body = self.fetch("/files/games/a.bin", method="HEAD")
        self.assertEqual((response.status, body), (200, b""))
        self.assertEqual(response.getheader("Content-Length"), str(len(CONTENT)))


class LifecycleTest(unittest.TestCase):
    def test_stops_cleanly_on_sigterm_and_port_zero_picks_free_ports(self):
        with tempfile.TemporaryDirectory() as root:
            first = StoreProcess(root, os.path.join(root, "log"))
            second = StoreProcess(root, os.path.join(root, "log"))
            self.assertNotEqual(first.port, second.port)
            self.assertEqual(first.stop(), 0)
            self.assertEqual(second.stop(), 0)


if __name__ == "__main__":
    unittest.main()
