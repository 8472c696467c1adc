"""Tests of the demo store's catalogue, JSON, page and control services,
against a real server process."""

import email.utils
import json
import os
import sys
import unittest
import urllib.parse
import xmlrpc.client

sys.path.insert(0, os.path.dirname(__file__))
from test_store import StoreTestCase  # noqa: E402

CATALOGUE = {
    "games": [{"wrappingID": "F1T1L1", "name": "One"}, {"wrappingID": "F2T1L1", "name": "Two"}],
    "updates": [
        {"wrappingID": "F1T1L1", "buildNumber": "7", "publishDate": 500,
         "description": "Seven", "gameType": "FULL", "dataLossFlag": "1"},
        {"wrappingID": "F9T1L1", "buildNumber": "3", "publishDate": 500,
         "description": "Other", "gameType": "DEMO", "dataLossFlag": "0"},
    ],
    "purchases": {"P7": ["F2T1L1"]},
    "owned": {"o@w.n": ["P7", "P8"]},
    "client_version": "3.1.0.0",
}
MANIFEST_TIME = 1767225600


class ServicesTest(StoreTestCase):

    @classmethod
    def prepare_root(cls, root):
        with open(os.path.join(root, "store.json"), "w", encoding="utf-8") as f:
            json.dump(CATALOGUE, f)
        os.makedirs(os.path.join(root, "covers"))
        with open(os.path.join(root, "covers", "F1T1L1.png"), "wb") as f:
            f.write(b"\x89PNG cover")
        os.makedirs(os.path.join(root, "appdata"))
        with open(os.path.join(root, "appdata", "addon one.zip"), "wb") as f:
            f.write(b"PK addon")

    def setUp(self):
        self.proxies = []

    def tearDown(self):
        for proxy in self.proxies:
            proxy("close")()
        self.control("reset=1")

    def proxy(self, switches=""):
        """The method getter of a proxy to /xmlrpc with the switches."""
        proxy = xmlrpc.client.ServerProxy(self.base + "/xmlrpc" + switches)
        self.proxies.append(proxy)
        return proxy.__getattr__

    def request(self, path, method="GET", body=None, headers=None):
        return self.fetch(path, headers, method, body)

    def control(self, query):
        response, _ = self.request("/control?" + query)
        self.assertEqual(response.status, 200)

    def post_form(self, path, fields):
        return self.request(path, "POST", urllib.parse.urlencode(fields),
                            {"Content-Type": "application/x-www-form-urlencoded"})

    # XML-RPC services

    def update_list(self, switches=""):
        call = self.proxy(switches)("qxs.getGameUpdateList")
        return call([{"wrappingID": "F1T1L1", "publishDate": 100},
                     {"wrappingID": "F2T1L1", "publishDate": 0}], 1, 1)

    def test_update_list_offers_newer_builds_of_asked_games(self):
        entries = self.update_list()["updateList"]
        self.assertEqual(entries, [CATALOGUE["updates"][0]])
        later = self.proxy()("qxs.getGameUpdateList")([{"wrappingID": "F1T1L1",
                                                        "publishDate": 500}], 1, 1)
        self.assertEqual(later, {"updateList": []})

    def test_upsells_and_version_and_purchases(self):
        upsells = self.proxy()("qxs.getUpsellList")("NULL", 1, 1, 2, "a%40b.c")
        self.assertEqual(upsells["algorithmID"], "demo-1")
        self.assertEqual([g["wrappingID"] for g in upsells["games"]], ["F1T1L1", "F2T1L1"])
        for game in upsells["games"]:
            self.assertIsInstance(game["upsell_rank"], int)
            for name in ("image_8080", "title", "shortDesc", "genreName", "image_feature",
                         "extData", "isCollectorsEdition"):
                self.assertIsInstance(game[name], str, name)
        version = self.proxy()("au.checkVersion")({"latestVersion": "1", "languageID": "1",
                                                   "siteID": "1", "typeID": 2})
        self.assertEqual(version, {"latestClientVersion": "3.1.0.0", "downloadUrl":
                                   self.base + "/files/Stub_s1_l1_v3.1.0.0.zip"})
        games = self.proxy()("actv.getGameList")("a%40b.c", "P7", "1", "2")
        self.assertEqual(games, [{"gameWID": "F2T1L1", "extData": "purchase-P7"}])
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.proxy()("actv.getGameList")("a%40b.c", "nope", "1", "2")
        self.assertEqual(caught.exception.faultCode, 404)

    def test_xmlrpc_switches(self):
        for code in (559, 203, 250, 251, 500):
            with self.subTest(fault=code), self.assertRaises(xmlrpc.client.Fault) as caught:
                self.proxy(f"?fault={code}")("actv.getGameList")("e", "P7", "1", "2")
            self.assertEqual(caught.exception.faultCode, code)
        self.assertEqual(self.update_list("?empty=1"), {"updateList": []})
        entry = self.update_list("?omit=buildNumber,description")["updateList"][0]
        self.assertNotIn("buildNumber", entry)
        self.assertNotIn("description", entry)
        wrong = self.update_list("?wrong_types=1")["updateList"][0]
        self.assertEqual((wrong["buildNumber"], wrong["publishDate"]), (7, "500"))
        self.assertEqual(self.proxy("?version=9.0.0.1")("au.checkVersion")({})
                         ["latestClientVersion"], "9.0.0.1")
        with self.assertRaises(xmlrpc.client.ProtocolError) as caught:
            self.update_list("?status=503")
        self.assertEqual(caught.exception.errcode, 503)
        with self.assertRaises(Exception):
            self.update_list("?malformed=1")

    def test_control_switches_last_and_can_name_a_method(self):
        self.control("method=actv.getGameList&fault=250")
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.proxy()("actv.getGameList")("e", "P7", "1", "2")
        self.assertEqual(caught.exception.faultCode, 250)
        self.assertIn("updateList", self.update_list())  # another method is untouched
        self.control("reset=1")
        self.assertEqual(len(self.proxy()("actv.getGameList")("e", "P7", "1", "2")), 1)
        response, _ = self.request("/control", "POST", "empty=1",
                                   {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(response.status, 200)
        self.assertEqual(self.update_list(), {"updateList": []})

    # JSON services

    def list_json(self, method, prefix="", quote=False):
        text = json.dumps({"method": method, "params": {"siteIds": [1, 2], "typeId": 2}},
                          separators=(",", ":"), sort_keys=True)
        return self.request(prefix + "/json?json=" + (urllib.parse.quote(text) if quote
                                                       else text))

    def test_price_and_deal_lists(self):
        for quote in (False, True):
            with self.subTest(quote=quote):
                response, body = self.list_json("ecm.getPriceList", quote=quote)
                self.assertEqual(response.status, 200)
                prices = json.loads(body)["prices"]
                self.assertEqual([p["wrappingID"] for p in prices], ["F1T1L1", "F2T1L1"])
                self.assertEqual(set(prices[0]), {"wrappingID", "name", "price", "currency"})
        response, body = self.list_json("ecm.getDealList")
        deals = json.loads(body)["deals"]
        self.assertEqual(set(deals[0]), {"wrappingID", "name", "price", "url"})
        response, _ = self.list_json("ecm.nothing")
        self.assertEqual(response.status, 400)

    def test_json_faults(self):
        cases = [
            # path prefix, status, body check
            ("/error=busy", 200, lambda b: json.loads(b) == {"error": "busy"}),
            ("/error_int=5", 200, lambda b: json.loads(b) == {"error": 5}),
            ("/shape=array", 200, lambda b: isinstance(json.loads(b), list)),
            ("/shape=text", 200, lambda b: self.assertRaises(ValueError, json.loads, b)),
            ("/empty=1", 200, lambda b: json.loads(b) == {"prices": []}),
            ("/omit=currency", 200, lambda b: "currency" not in json.loads(b)["prices"][0]),
            ("/wrong_types=1", 200, lambda b: json.loads(b)["prices"][0]["price"] == 0),
            ("/status=502", 502, lambda b: True),
            ("/delay=0.05", 200, lambda b: "prices" in json.loads(b)),
        ]
        for prefix, status, check in cases:
            with self.subTest(prefix=prefix):
                response, body = self.list_json("ecm.getPriceList", prefix)
                self.assertEqual(response.status, status)
                self.assertIsNot(check(body), False)
        self.control("method=ecm.getDealList&error=down")
        self.assertEqual(json.loads(self.list_json("ecm.getDealList")[1]), {"error": "down"})
        self.assertIn("prices", json.loads(self.list_json("ecm.getPriceList")[1]))

    # The lists' depth and size switches, and the request target in the log.

    def test_json_depth_and_size(self):
        _, body = self.list_json("ecm.getPriceList", "/depth=300")
        text = body.decode()
        self.assertTrue(text.startswith('{"prices": ' + "[" * 300 + "]" * 300))
        _, body = self.list_json("ecm.getPriceList", "/size=20000")
        self.assertGreaterEqual(len(body), 20000)
        prices = json.loads(body)["prices"]
        self.assertEqual(len({p["wrappingID"] for p in prices}), len(prices))

    def test_log_keeps_the_request_target_as_sent(self):
        target = '/json?json={"method":"ecm.getPriceList","params":{"siteIds":[1,2]}}'
        self.request(target)
        with open(self.log, encoding="utf-8") as f:
            targets = [json.loads(line).get("target") for line in f]
        self.assertIn(target, targets)

    def test_manifests_are_conditional(self):
        stamp = email.utils.formatdate(MANIFEST_TIME, usegmt=True)
        older = email.utils.formatdate(MANIFEST_TIME - 1, usegmt=True)
        for path in ("/ads.json", "/assets.json", "/files/ads/en-us/ad_manifest.xml",
                     "/files/assets/en-us/asset_manifest.xml"):
            with self.subTest(path=path):
                response, body = self.request(path)
                self.assertEqual(response.status, 200)
                self.assertEqual(response.getheader("Last-Modified"), stamp)
                self.assertIsInstance(json.loads(body), dict)
                for since, status in [(stamp, 304), (older, 200), ("not a date", 200),
                                      (email.utils.formatdate(MANIFEST_TIME + 60, usegmt=True),
                                       304)]:
                    response, body = self.request(path, headers={"If-Modified-Since": since})
                    self.assertEqual(response.status, status, since)
                    self.assertEqual(body == b"", status == 304)
                response, _ = self.request("/no_last_modified=1" + path,
                                           headers={"If-Modified-Since": stamp})
                self.assertEqual(response.status, 200)
                self.assertIsNone(response.getheader("Last-Modified"))
        ads = json.loads(self.request("/ads.json")[1])["ads"]
        self.assertEqual(set(ads[0]), {"id", "title", "image", "url"})
        assets = json.loads(self.request("/assets.json")[1])
        download = assets["default"]["en_US"]["downloads"]["cross_platform"]
        self.assertEqual(set(download), {"url", "md5", "size", "unpacked_size"})
        self.assertIsInstance(assets["default"]["en_US"]["version"], str)

    def test_covers_and_app_data(self):
        response, body = self.request("/covers/F1T1L1.png")
        self.assertEqual((response.status, body), (200, b"\x89PNG cover"))
        response, body = self.request("/appdata/addon%20one.zip", headers={"Range": "bytes=3-"})
        self.assertEqual((response.status, body), (206, b"addon"))
        response, _ = self.request("/covers/../store.json")
        self.assertEqual(response.status, 404)

    # The page's sign-in and purchase services

    def test_sign_in_refresh_and_purchase(self):
        response, _ = self.request("/susi", "OPTIONS")
        self.assertEqual(response.status, 204)
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "*")
        response, body = self.post_form("/susi/en-us/", {"email": "a@b.c", "password": "demo"})
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "*")
        tokens = json.loads(body)
        self.assertEqual(tokens["email"], "a@b.c")
        for name in ("access_token", "access_token_expires_at", "refresh_token",
                     "refresh_token_expires_at"):
            self.assertIn(name, tokens)
        self.assertEqual(json.loads(self.post_form("/susi", {"email": "a@b.c",
                                                             "password": "x"})[1]),
                         {"error": 203})
        renewed = json.loads(self.post_form("/susi",
                                            {"refresh_token": tokens["refresh_token"]})[1])
        self.assertIn("access_token", renewed)
        self.assertEqual(json.loads(self.post_form(
            "/susi", {"refresh_token": tokens["refresh_token"]})[1]), {"error": 251})

        response, body = self.post_form("/store/de-de/", {"wrappingID": "F1T1L1",
                                                         "email": "a@b.c",
                                                   "access_token": renewed["access_token"]})
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "*")
        purchase = json.loads(body)["purchaseID"]
        games = self.proxy()("actv.getGameList")("a%40b.c", purchase, "1", "2")
        self.assertEqual([g["gameWID"] for g in games], ["F1T1L1"])
        self.assertEqual(json.loads(self.post_form("/store", {
            "wrappingID": "F1T1L1", "email": "a@b.c", "access_token": "forged"})[1]),
            {"error": 250})

    def test_a_sign_in_names_the_purchases_the_address_owns(self):
        def sign_in(email):
            return json.loads(self.post_form("/susi", {"email": email, "password": "demo"})[1])

        # The catalogue names none for this address; a purchase made here counts.
        tokens = sign_in("c@d.e")
        self.assertEqual(tokens["purchases"], [])
        purchase = json.loads(self.post_form("/store", {
            "wrappingID": "F1T1L1", "email": "c@d.e",
            "access_token": tokens["access_token"]})[1])["purchaseID"]
        self.assertEqual(sign_in("c@d.e")["purchases"],
                         [{"purchaseID": purchase, "games": ["F1T1L1"]}])
        self.assertEqual(sign_in("other@d.e")["purchases"], [])
        # The catalogue's own; a purchase it does not list is left out.
        self.assertEqual(sign_in("o@w.n")["purchases"],
                         [{"purchaseID": "P7", "games": ["F2T1L1"]}])
        # A failed sign-in names nothing.
        self.assertEqual(json.loads(self.post_form("/susi", {"email": "c@d.e",
                                                             "password": "x"})[1]),
                         {"error": 203})

    def test_page_service_switches(self):
        for code in (203, 250, 251):
            with self.subTest(code=code):
                self.control(f"method=susi&error={code}")
                body = self.post_form("/susi", {"email": "a@b.c", "password": "demo"})[1]
                self.assertEqual(json.loads(body), {"error": code})
        self.control("method=store&status=500")
        response, _ = self.post_form("/store", {})
        self.assertEqual(response.status, 500)
        self.assertEqual(response.getheader("Access-Control-Allow-Origin"), "*")



class FileSwitchesTest(StoreTestCase):
    """Switches in a file's path and switches limited to a URL's first
    requests."""

    CONTENT = bytes(range(256)) * 8

    @classmethod
    def prepare_root(cls, root):
        os.makedirs(os.path.join(root, "game"))
        with open(os.path.join(root, "game", "s2.bin"), "wb") as f:
            f.write(cls.CONTENT)

    def get(self, path, headers=None):
        response, body = self.fetch(path, headers)
        return response.status, body

    def test_path_switches_fail_one_address_while_another_serves(self):
        self.assertEqual(self.get("/files/~status=503/game/s2.bin")[0], 503)
        self.assertEqual(self.get("/files/game/s2.bin"), (200, self.CONTENT))
        self.assertEqual(self.get("/files/game/~cut=10&corrupt=1/s2.bin")[1],
                         bytes(b ^ 0xFF for b in self.CONTENT[:10]))
        # A query switch wins over the same switch in the path.
        self.assertEqual(self.get("/files/~status=503/game/s2.bin?status=404")[0], 404)
        with open(self.log, encoding="utf-8") as f:
            paths = [json.loads(line)["path"] for line in f]
        self.assertIn("/files/~status=503/game/s2.bin", paths)

    def test_times_limits_switches_to_the_first_requests_of_a_url(self):
        statuses = [self.get("/files/game/s2.bin?status=503&times=2")[0] for _ in range(4)]
        self.assertEqual(statuses, [503, 503, 200, 200])
        # Counted per URL: another query or path starts its own count.
        self.assertEqual(self.get("/files/game/s2.bin?status=503&times=1&n=2")[0], 503)
        self.assertEqual(self.get("/files/~times=1&status=404/game/s2.bin")[0], 404)
        self.assertEqual(self.get("/files/~times=1&status=404/game/s2.bin"),
                         (200, self.CONTENT))
        # A range request after the limit is answered as a range.
        self.assertEqual(self.get("/files/game/s2.bin?cut=5&times=1")[1], self.CONTENT[:5])
        self.assertEqual(self.get("/files/game/s2.bin?cut=5&times=1", {"Range": "bytes=5-"}),
                         (206, self.CONTENT[5:]))


if __name__ == "__main__":
    unittest.main()
