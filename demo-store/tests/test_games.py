"""Tests of the demo games that make_games.py builds, served by a real store."""

import hashlib
import io
import json
import os
import re
import plistlib
import stat
import struct
import subprocess
import sys
import time
import unittest
import urllib.request
import xmlrpc.client
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from test_store import StoreTestCase  # noqa: E402

MAKE_GAMES = os.path.join(os.path.dirname(__file__), "..", "make_games.py")
GAMES = {"F1001T1L1": ["5", "3"], "F1002T1L1": ["1", "1", "3"], "F1003T1L1": ["5", "3"],
         "F51002T1L1": ["5", "3"]}


def wait_for(predicate, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


class GamesTest(StoreTestCase):

    @classmethod
    def prepare_root(cls, root):
        subprocess.run([sys.executable, MAKE_GAMES, root, "--version", "2.1.0.0"], check=True)

    def call(self, method, *params):
        with xmlrpc.client.ServerProxy(self.base + "/xmlrpc") as proxy:
            return getattr(proxy, method)(*params)

    def installers(self):
        paths = [os.path.join(self.root, "Stub_s1_l1_v2.1.0.0.zip"),
                 os.path.join(self.root, "builds", "F1003T1L1_b1.zip")]
        for game in GAMES:
            folder = os.path.join(self.root, game)
            paths += [os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".zip")]
        return paths

    def test_segments_match_their_md5s(self):
        for game, types in GAMES.items():
            with self.subTest(game=game):
                reply = self.call("qxs.getGameInfo", {"gameWID": game, "siteID": "1"})
                segments = reply["downloadInfo"]["segmentList"]
                self.assertEqual([s["segmentTypeID"] for s in segments], types)
                base = reply["downloadInfo"]["downloadURL"][0]
                for segment in segments:
                    with urllib.request.urlopen(base + "/" + segment["urlName"]) as response:
                        data = response.read()
                    self.assertEqual(hashlib.md5(data).hexdigest(),
                                     segment["fileSegmentMd5Hash"])
                    self.assertEqual(len(data), int(segment["fileSegmentSize"]))
        # The demo shows ordinary names; markup in names stays in the tests' own worlds.
        name = self.call("qxs.getGameInfo", {"gameWID": "F1002T1L1"})["gameInfo"]["name"]
        self.assertNotIn("<", name)
        self.assertIn("\u00e9", name)
        self.assertTrue(any(51000 <= int(g[1:g.index("T")]) <= 51999 for g in GAMES))

    def test_signatures_verify_with_the_public_key_file(self):
        keys = os.path.join(self.root, "keys")
        public = os.path.join(keys, "installer-signers.pem")
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(keys, "demo-signing.pem")).st_mode),
                         0o600)
        signed = self.installers() + [os.path.join(self.root, "appdata", "DemoAddon.zip")]
        for path in signed:
            with self.subTest(path=os.path.basename(path)):
                verified = subprocess.run(
                    ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-rawin",
                     "-in", path, "-sigfile", path + ".sig"], capture_output=True)
                self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        tampered = os.path.join(self.dir.name, "tampered.zip")
        with open(signed[0], "rb") as f, open(tampered, "wb") as out:
            out.write(f.read() + b"x")
        verified = subprocess.run(
            ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-rawin",
             "-in", tampered, "-sigfile", signed[0] + ".sig"], capture_output=True)
        self.assertNotEqual(verified.returncode, 0)

    def test_app_data_packages(self):
        folder = os.path.join(self.root, "appdata")
        public = os.path.join(self.root, "keys", "installer-signers.pem")
        with zipfile.ZipFile(os.path.join(folder, "DemoAddonApp.zip")) as archive:
            contents = "DemoAddonApp.app/Contents/"
            plist = plistlib.loads(archive.read(contents + "Info.plist"))
            program = contents + "MacOS/" + plist["CFBundleExecutable"]
            self.assertEqual(archive.getinfo(program).external_attr >> 16 & 0o777, 0o755)
            with open(os.path.join(self.dir.name, "program"), "wb") as f:
                f.write(archive.read(program))
            with open(os.path.join(self.dir.name, "program.sig"), "wb") as f:
                f.write(archive.read(program + ".sig"))
        verified = subprocess.run(
            ["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", public, "-rawin",
             "-in", os.path.join(self.dir.name, "program"),
             "-sigfile", os.path.join(self.dir.name, "program.sig")], capture_output=True)
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        with zipfile.ZipFile(os.path.join(folder, "DemoPlugins.zip")) as archive:
            self.assertEqual({n.split("/")[0] for n in archive.namelist()}, {"DemoPlugin.bundle"})
        with zipfile.ZipFile(os.path.join(folder, "Hostile.zip")) as archive:
            self.assertIn("../escaped.txt", archive.namelist())
        for name in ("Corrupt.zip", "NotAZip.zip", "readme.txt"):
            with self.subTest(name=name):
                self.assertFalse(zipfile.is_zipfile(os.path.join(folder, name)))
        with urllib.request.urlopen(self.base + "/files/appdata/DemoAddonApp.zip") as response:
            self.assertEqual(response.read()[:2], b"PK")

    def test_zips_hold_one_app_with_an_executable(self):
        for path in self.installers():
            with self.subTest(path=os.path.basename(path)), zipfile.ZipFile(path) as archive:
                names = archive.namelist()
                tops = {n.split("/")[0] for n in names}
                self.assertEqual(len(tops), 1)
                app = tops.pop()
                self.assertTrue(app.endswith(".app"))
                plist = plistlib.loads(archive.read(app + "/Contents/Info.plist"))
                self.assertTrue(plist["CFBundleIdentifier"])
                exe = archive.getinfo(app + "/Contents/MacOS/" + plist["CFBundleExecutable"])
                self.assertEqual(stat.S_IMODE(exe.external_attr >> 16), 0o755)
                if app == "Stub.app":  # the self-update package: no game
                    self.assertIn("Stub.app/Contents/Resources/RenameMe.txt", names)
                else:
                    resources = app + "/Contents/Resources/MonitorResources.bundle/Contents/Resources/"
                    self.assertIn(app + "/Contents/Resources/MonitorResources.bundle/", names)
                    # Quaxel finds the cover by the name its strings give and
                    # the type it asks for.
                    strings = archive.read(resources + "Localizable.strings").decode("utf-16")
                    cover = re.search(r'"80x80" = "([^"]+)";', strings).group(1)
                    self.assertIn(resources + cover + ".jpg", names)

    def test_update_stub_records_its_arguments_and_resources(self):
        path = os.path.join(self.root, "Stub_s1_l1_v2.1.0.0.zip")
        target = os.path.join(self.dir.name, "upgrade")
        with zipfile.ZipFile(path) as archive:
            archive.extractall(target)
            for info in archive.infolist():
                os.chmod(os.path.join(target, info.filename), (info.external_attr >> 16) & 0o777)
        log = os.path.join(self.dir.name, "stub.log")
        exe = os.path.join(target, "Stub.app", "Contents", "MacOS", "Stub")
        env = dict(os.environ, QUAXEL_DEMO_STUB_LOG=log)
        self.assertEqual(subprocess.run([exe, "/UPDATE"], env=env, timeout=30).returncode, 0)
        with open(log, encoding="utf-8") as f:
            self.assertEqual(f.read(), "args: /UPDATE\nRenameMe.txt\n")

    def test_game_logs_its_arguments_and_stays_while_held(self):
        path = os.path.join(self.root, "F1001T1L1", "DemoPuzzle_Setup.zip")
        target = os.path.join(self.dir.name, "installed")
        with zipfile.ZipFile(path) as archive:
            archive.extractall(target)
            for info in archive.infolist():
                os.chmod(os.path.join(target, info.filename), (info.external_attr >> 16) & 0o777)
        exe = os.path.join(target, "DemoPuzzle.app", "Contents", "MacOS", "DemoPuzzle")
        log = os.path.join(self.dir.name, "game.log")
        hold = os.path.join(self.dir.name, "hold")
        open(hold, "w").close()
        env = dict(os.environ, QUAXEL_DEMO_GAME_LOG=log, QUAXEL_DEMO_GAME_HOLD=hold)
        game = subprocess.Popen([exe, "-play", "na\u00efve arg"], env=env)
        try:
            self.assertTrue(wait_for(lambda: os.path.exists(log) and os.path.getsize(log) > 0))
            with open(log, encoding="utf-8") as f:
                self.assertEqual(json.loads(f.readline()),
                                 {"game": "F1001T1L1", "args": ["-play", "na\u00efve arg"]})
            self.assertIsNone(game.poll())
            os.remove(hold)
            self.assertEqual(game.wait(timeout=30), 0)
        finally:
            if game.poll() is None:
                game.kill()
                game.wait()

    def test_covers_are_png(self):
        for game in GAMES:
            with self.subTest(game=game), urllib.request.urlopen(
                    f"{self.base}/covers/{game}.png") as response:
                data = response.read()
            self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
            length, kind = struct.unpack(">I4s", data[8:16])
            self.assertEqual(kind, b"IHDR")
            crc = struct.unpack(">I", data[16 + length:20 + length])[0]
            self.assertEqual(zlib.crc32(data[12:16 + length]), crc)

    def test_catalogue_offers_the_newer_build_and_the_update_package(self):
        updates = self.call("qxs.getGameUpdateList",
                            [{"wrappingID": g, "publishDate": 0} for g in GAMES], 1, 1)
        self.assertEqual([(u["wrappingID"], u["buildNumber"]) for u in updates["updateList"]],
                         [("F1003T1L1", "2")])
        version = self.call("au.checkVersion", {"latestVersion": "1", "typeID": 2})
        with urllib.request.urlopen(version["downloadUrl"]) as response:
            self.assertEqual(response.status, 200)
        with urllib.request.urlopen(self.base + "/appdata/DemoAddon.zip") as response:
            self.assertEqual(response.read()[:2], b"PK")

    def test_a_later_build_is_served_and_offered_once_published(self):
        asked = [{"wrappingID": "F1001T1L1", "publishDate": 0}]

        def info():
            reply = self.call("qxs.getGameInfo", {"gameWID": "F1001T1L1"})
            base = reply["downloadInfo"]["downloadURL"][0]
            segment = reply["downloadInfo"]["segmentList"][0]
            with urllib.request.urlopen(base + "/" + segment["urlName"]) as response:
                data = response.read()
            self.assertEqual(hashlib.md5(data).hexdigest(), segment["fileSegmentMd5Hash"])
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                name = next(n for n in archive.namelist() if n.endswith("Localizable.strings"))
                return base, archive.read(name).decode("utf-16")

        def offered():
            updates = self.call("qxs.getGameUpdateList", asked, 1, 1)["updateList"]
            return [(u["wrappingID"], u["buildNumber"]) for u in updates]

        base, strings = info()
        self.assertIn('"build" = "1";', strings)
        self.assertEqual(offered(), [])
        with urllib.request.urlopen(self.base + "/control?publish=F1001T1L1") as response:
            self.assertEqual(response.status, 200)
        try:
            later_base, strings = info()
            self.assertIn('"build" = "2";', strings)
            self.assertNotEqual(later_base, base)
            self.assertEqual(offered(), [("F1001T1L1", "2")])
            signature = os.path.join(self.root, "builds", "F1001T1L1_b2", "DemoPuzzle_Setup.zip.sig")
            self.assertTrue(os.path.isfile(signature))
            # Asked with the later build's date, it is offered no more.
            with open(os.path.join(self.root, "store.json"), encoding="utf-8") as f:
                date = json.load(f)["later_builds"]["F1001T1L1"]["update"]["publishDate"]
            asked[0]["publishDate"] = date
            self.assertEqual(offered(), [])
        finally:
            urllib.request.urlopen(self.base + "/control?reset=1").close()


if __name__ == "__main__":
    unittest.main()
