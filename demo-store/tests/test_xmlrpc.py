"""Tests of the demo store's XML-RPC service, against a real server process."""

import json
import os
import sys
import unittest
import xmlrpc.client

sys.path.insert(0, os.path.dirname(__file__))
from test_store import StoreTestCase  # noqa: E402


class XmlRpcServiceTest(StoreTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.url = cls.base + "/xmlrpc"

    def proxy(self, switches=""):
        proxy = xmlrpc.client.ServerProxy(self.url + switches)
        self.addCleanup(proxy("close"))  # its connection stays open otherwise
        return proxy

    def post(self, path, body):
        return self.fetch(path, {"Content-Type": "text/xml"}, "POST", body)

    def test_echo_returns_what_it_was_given(self):
        cases = ["", "a&b <c>", 42, {"name": "x", "list": [1, "two"]}, [1, 2, 3]]
        for value in cases:
            with self.subTest(value=value):
                self.assertEqual(self.proxy().echo(value), value)
        self.assertEqual(self.proxy().echo(), "")

    def test_fault_answers_with_the_code_and_text(self):
        with self.assertRaises(xmlrpc.client.Fault) as caught:
            self.proxy().fault(98, "x")
        self.assertEqual(caught.exception.faultCode, 98)
        self.assertEqual(caught.exception.faultString, "x")

    def test_slow_answers_after_waiting(self):
        self.assertEqual(self.proxy().slow(0.1), "done")

    def test_unknown_method_is_a_fault(self):
        with self.assertRaises(xmlrpc.client.Fault):
            self.proxy().nosuchmethod()

    def test_status_switch_answers_that_status(self):
        body = xmlrpc.client.dumps(("a",), "echo").encode()
        response, _ = self.post("/xmlrpc?status=500", body)
        self.assertEqual(response.status, 500)

    def test_malformed_switch_answers_text_that_does_not_parse(self):
        body = xmlrpc.client.dumps(("a",), "echo").encode()
        response, data = self.post("/xmlrpc?malformed=1", body)
        self.assertEqual(response.status, 200)
        with self.assertRaises(Exception):
            xmlrpc.client.loads(data)

    def test_get_is_not_served_as_xmlrpc(self):
        self.assertEqual(self.fetch("/xmlrpc")[0].status, 404)

    def test_log_records_the_body_as_sent(self):
        body = b"<?xml version=\"1.0\"?><methodCall><methodName>echo</methodName>" \
               b"<params><param><value><string>log-mark</string></value></param></params>" \
               b"</methodCall>"
        response, _ = self.post("/xmlrpc", body)
        self.assertEqual(response.status, 200)
        with open(self.log, encoding="utf-8") as f:
            entries = [json.loads(line) for line in f]
        posted = [e for e in entries if e["method"] == "POST" and "log-mark" in e["body"]]
        self.assertEqual(posted[-1]["body"], body.decode())
        self.assertEqual(posted[-1]["content_type"], "text/xml")


if __name__ == "__main__":
    unittest.main()
