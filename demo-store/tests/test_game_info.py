"""Tests of the demo store's game service qxs.getGameInfo, against a real
server process."""

import hashlib
import json
import os
import sys
import unittest
import urllib.error
import urllib.request
import xmlrpc.client

sys.path.insert(0, os.path.dirname(__file__))
from test_store import StoreTestCase  # noqa: E402

FILES = {"G1": {"a.bin": b"alpha" * 10, "b.bin": b"beta", "setup.exe": b"installer"},
         "G2": {"only.exe": b"single"}}


class GameInfoTest(StoreTestCase):

    @classmethod
    def prepare_root(cls, root):
        for game, files in FILES.items():
            os.makedirs(os.path.join(root, game))
            for name, data in files.items():
                with open(os.path.join(root, game, name), "wb") as f:
                    f.write(data)

    def info(self, game="G1", switches=""):
        with xmlrpc.client.ServerProxy(self.base + "/xmlrpc" + switches) as proxy:
            return proxy.qxs.getGameInfo({"gameWID": game, "siteID": "1", "downloadID": "0"})

    def test_reply_describes_the_game_folder(self):
        reply = self.info()
        self.assertEqual(reply["gameInfo"]["id"], "G1")
        self.assertEqual(reply["gameInfo"]["installerSize"], str(50 + 4 + 9))
        urls = reply["downloadInfo"]["downloadURL"]
        self.assertEqual(urls, [self.base + "/files/G1", self.base + "/files/G1/"])
        segments = reply["downloadInfo"]["segmentList"]
        self.assertEqual([s["fileSegmentName"] for s in segments], ["a.bin", "b.bin", "setup.exe"])
        self.assertEqual([s["segmentTypeID"] for s in segments], ["1", "1", "3"])
        for segment in segments:
            data = FILES["G1"][segment["fileSegmentName"]]
            self.assertEqual(segment["fileSegmentSize"], str(len(data)))
            self.assertEqual(segment["fileSegmentMd5Hash"], hashlib.md5(data).hexdigest())
            with urllib.request.urlopen(urls[0] + "/" + segment["urlName"]) as response:
                self.assertEqual(response.read(), data)
        self.assertEqual(reply["gameInfo"]["resourceUrls"]["thumbnail1"],
                         self.base + "/covers/G1.png")

    def test_a_single_file_game_offers_its_installer_for_the_full_version_too(self):
        reply = self.info("G2")
        self.assertEqual(reply["gameInfo"]["installerSize"], str(len(b"single")))
        segments = reply["downloadInfo"]["segmentList"]
        self.assertEqual([(s["segmentTypeID"], s["fileSegmentName"], s["urlName"])
                          for s in segments],
                         [("5", "only.exe", "only.exe"), ("3", "only_Full.exe", "only.exe")])
        self.assertEqual(segments[0]["fileSegmentMd5Hash"], segments[1]["fileSegmentMd5Hash"])

    def test_switches_change_the_reply(self):
        self.assertEqual(self.info(switches="?empty_id=1")["gameInfo"]["id"], "")
        reply = self.info(switches="?omit=id,urlName")
        self.assertNotIn("id", reply["gameInfo"])
        self.assertTrue(all("urlName" not in s for s in reply["downloadInfo"]["segmentList"]))
        names = [s["fileSegmentName"] for s in
                 self.info(switches="?segment_name=../x")["downloadInfo"]["segmentList"]]
        self.assertEqual(names, ["../x", "b.bin", "setup.exe"])
        names = [s["fileSegmentName"] for s in
                 self.info(switches="?dup_name=1")["downloadInfo"]["segmentList"]]
        self.assertEqual(names, ["a.bin", "a.bin", "setup.exe"])

    def test_faults_and_status(self):
        for game, switches, code in [("G1", "?fault=559", 559), ("nope", "", 404),
                                     ("../G1", "", 404)]:
            with self.subTest(game=game, switches=switches):
                with self.assertRaises(xmlrpc.client.Fault) as caught:
                    self.info(game, switches)
                self.assertEqual(caught.exception.faultCode, code)
        with self.assertRaises(xmlrpc.client.ProtocolError) as caught:
            self.info(switches="?status=404")
        self.assertEqual(caught.exception.errcode, 404)

    def test_faults_follow_the_game_filter_and_the_call_count(self):
        with self.assertRaises(xmlrpc.client.Fault):
            self.info("G1", "?fault=559&wid=G1&times=1")
        # The second call for G1 and any call for G2 are served.
        self.assertEqual(self.info("G1", "?fault=559&wid=G1&times=1")["gameInfo"]["id"], "G1")
        self.assertEqual(self.info("G2", "?fault=559&wid=G1")["gameInfo"]["id"], "G2")
        self.assertEqual(self.info("G2", "?empty_id=1&wid=G1")["gameInfo"]["id"], "G2")
        with self.assertRaises(xmlrpc.client.ProtocolError):
            self.info("G2", "?status=503&times=2")
        with self.assertRaises(xmlrpc.client.ProtocolError):
            self.info("G2", "?status=503&times=2")
        self.assertEqual(self.info("G2", "?status=503&times=2")["gameInfo"]["id"], "G2")

    def test_file_switches_reach_both_download_addresses(self):
        urls = self.info(switches="?file_switches=status%3D404")["downloadInfo"]["downloadURL"]
        self.assertEqual(urls, [self.base + "/files/~status=404/G1",
                                self.base + "/files/~status=404/G1/"])
        with self.assertRaises(urllib.error.HTTPError) as caught:
            urllib.request.urlopen(urls[0] + "/a.bin")
        caught.exception.close()
        self.assertEqual(caught.exception.code, 404)


class FilesElsewhereTest(StoreTestCase):
    """A catalogue game whose files another server serves."""

    ELSEWHERE = "http://127.0.0.1:9/served/G3"

    @classmethod
    def prepare_root(cls, root):
        for game, files in {"G1": FILES["G1"], "G3": FILES["G1"]}.items():
            os.makedirs(os.path.join(root, game))
            for name, data in files.items():
                with open(os.path.join(root, game, name), "wb") as f:
                    f.write(data)
        with open(os.path.join(root, "store.json"), "w", encoding="utf-8") as f:
            json.dump({"games": [{"wrappingID": "G3", "name": "Elsewhere",
                                  "filesAddress": cls.ELSEWHERE + "/"},
                                 {"wrappingID": "G1", "name": "Here"}]}, f)

    def info(self, game):
        with xmlrpc.client.ServerProxy(self.base + "/xmlrpc") as proxy:
            return proxy.qxs.getGameInfo({"gameWID": game, "siteID": "1", "downloadID": "0"})

    def test_download_addresses_follow_the_catalogue(self):
        for game, addresses in [
                ("G3", [self.ELSEWHERE, self.ELSEWHERE + "/"]),
                ("G1", [self.base + "/files/G1", self.base + "/files/G1/"])]:
            with self.subTest(game=game):
                reply = self.info(game)
                self.assertEqual(reply["downloadInfo"]["downloadURL"], addresses)
                # The segments still describe the files in the store's folder.
                segments = reply["downloadInfo"]["segmentList"]
                self.assertEqual([s["fileSegmentName"] for s in segments],
                                 ["a.bin", "b.bin", "setup.exe"])
                self.assertEqual([s["fileSegmentMd5Hash"] for s in segments],
                                 [hashlib.md5(FILES["G1"][s["fileSegmentName"]]).hexdigest()
                                  for s in segments])

    def test_a_large_file_changed_gets_its_new_digest(self):
        path = os.path.join(self.root, "G3", "big.bin")
        self.addCleanup(os.remove, path)
        for data in (b"\0" * (16 << 20), b"\1" * (16 << 20) + b"more"):
            with open(path, "wb") as f:
                f.write(data)
            with self.subTest(size=len(data)):
                segments = {s["fileSegmentName"]: s
                            for s in self.info("G3")["downloadInfo"]["segmentList"]}
                self.assertEqual(segments["big.bin"]["fileSegmentMd5Hash"],
                                 hashlib.md5(data).hexdigest())


if __name__ == "__main__":
    unittest.main()
