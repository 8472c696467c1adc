"""Tests of the demo store's faults for one file by name (/control?file=) and
of a dead first download address, against a real server process."""

import os
import socket
import sys
import unittest
import urllib.parse
import urllib.request
import xmlrpc.client

sys.path.insert(0, os.path.dirname(__file__))
from test_store import StoreTestCase  # noqa: E402

DATA = bytes(range(256)) * 8  # 2048 bytes


class FileRuleTest(StoreTestCase):

    @classmethod
    def prepare_root(cls, root):
        os.makedirs(os.path.join(root, "G1"))
        for name in ("a.bin", "setup.exe"):
            with open(os.path.join(root, "G1", name), "wb") as f:
                f.write(DATA)

    def setUp(self):
        self.control("reset=1")

    def control(self, query):
        with urllib.request.urlopen(self.base + "/control?" + query, timeout=10) as reply:
            self.assertEqual(reply.status, 200)

    def get(self, path):
        response, body = self.fetch(path)
        return response.status, body

    def test_a_rule_faults_only_its_file_at_every_address(self):
        self.control("file=a.bin&status=503")
        self.assertEqual(self.get("/files/G1/a.bin")[0], 503)
        self.assertEqual(self.get("/files/G1//a.bin")[0], 503)
        self.assertEqual(self.get("/files/G1/setup.exe"), (200, DATA))

    def test_times_counts_the_file_over_all_its_addresses(self):
        self.control("file=a.bin&cut=100&times=2")
        self.assertEqual(len(self.get("/files/G1/a.bin")[1]), 100)
        self.assertEqual(len(self.get("/files/G1//a.bin")[1]), 100)
        self.assertEqual(self.get("/files/G1/a.bin"), (200, DATA))

    def test_a_new_rule_replaces_the_old_one_and_reset_clears_it(self):
        self.control("file=a.bin&status=404")
        self.control("file=a.bin&corrupt=1")
        status, body = self.get("/files/G1/a.bin")
        self.assertEqual((status, body), (200, bytes(b ^ 0xFF for b in DATA)))
        self.control("reset=1")
        self.assertEqual(self.get("/files/G1/a.bin"), (200, DATA))

    def test_then_adds_a_rule_taken_after_the_earlier_ones(self):
        self.control("file=a.bin&cut=100&times=1")
        self.control("file=a.bin&then=1&status=500&times=1")
        self.assertEqual(len(self.get("/files/G1/a.bin")[1]), 100)
        self.assertEqual(self.get("/files/G1/a.bin")[0], 500)
        self.assertEqual(self.get("/files/G1/a.bin"), (200, DATA))

    def test_the_address_own_switches_win(self):
        self.control("file=a.bin&status=503")
        self.assertEqual(self.get("/files/~status=404/G1/a.bin")[0], 404)

    def test_dead_first_names_a_refusing_port_first(self):
        with xmlrpc.client.ServerProxy(self.base + "/xmlrpc?dead_first=1") as proxy:
            reply = proxy.qxs.getGameInfo({"gameWID": "G1", "siteID": "1", "downloadID": "0"})
        first, second = reply["downloadInfo"]["downloadURL"]
        self.assertEqual(second, self.base + "/files/G1/")
        dead = urllib.parse.urlsplit(first)
        self.assertNotEqual(dead.port, self.store.port)
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((dead.hostname, dead.port), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
