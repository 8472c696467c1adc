"""Tests of the demo store's event service and server time, against a real
server process."""

import json
import os
import sys
import time
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.dirname(__file__))
from test_store import StoreTestCase  # noqa: E402


class EventServiceTest(StoreTestCase):

    def send(self, switches=""):
        with xmlrpc.client.ServerProxy(self.base + "/xmlrpc" + switches) as proxy:
            return proxy.qxs.sendEvents({"siteID": 1, "eventList": [{"eventTypeID": 19}]})

    def get(self, path):
        response, body = self.fetch(path)
        return response.status, body.decode()

    def entries(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_send_events_replies_under_its_switches(self):
        cases = [
            ("", {"event_log": "success", "event_frequency": "86400",
                  "event_collection": "enable"}),
            ("?event_frequency=12a&event_collection=bogus",
             {"event_log": "success", "event_frequency": "12a", "event_collection": "bogus"}),
            ("?event_log=failed&omit=event_frequency,event_collection", {"event_log": "failed"}),
        ]
        for switches, expected in cases:
            with self.subTest(switches=switches):
                self.assertEqual(self.send(switches), expected)

    def test_send_events_fault_and_delay(self):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.send("?fault=7")
        self.assertEqual(caught.exception.faultCode, 7)
        start = time.monotonic()
        self.send("?delay=0.2")
        self.assertGreaterEqual(time.monotonic() - start, 0.2)

    def test_each_call_is_logged_with_its_method_and_parameters(self):
        self.send("?event_log=x")
        calls = [e["call"] for e in self.entries() if "call" in e]
        self.assertEqual(calls[-1], {"method": "qxs.sendEvents",
                                     "params": [{"siteID": 1, "eventList": [{"eventTypeID": 19}]}]})

    def test_server_time_under_its_switches(self):
        status, body = self.get("/server_time.php")
        self.assertEqual(status, 200)
        self.assertLessEqual(abs(json.loads(body)["now"] - time.time()), 60)
        self.assertEqual(self.get("/a/now=1234/server_time.php"), (200, '{"now": 1234}'))
        self.assertEqual(self.get("/status=500/server_time.php")[0], 500)
        self.assertEqual(self.get("/body=%5B1%5D/server_time.php"), (200, "[1]"))
        self.assertIn("/now=1234/server_time.php", [e["path"][2:] for e in self.entries()])


if __name__ == "__main__":
    unittest.main()
