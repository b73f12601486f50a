"""The proxy double's working sets (decoded as their reader does) and the search double on the frame."""
import base64
import json
import struct
import unittest

from peertest import DoubleTest


def decode_working_set(data):
    """(kind, decoded range array) or ("error", text), read as the job solver reads the reply."""
    assert data[0] == 2
    pos, kind, values = 1, None, []
    while True:
        tag = data[pos]
        pos += 1
        if tag == 0x41:
            continue
        if tag == 0x4E:
            _, kind, flag = struct.unpack_from("<qIB", data, pos)
            pos += 13
            if flag == 1:
                pos += 8
                count = struct.unpack_from("<I", data, pos)[0]
                values = list(struct.unpack_from("<%di" % count, data, pos + 4))
                pos += 4 + 4 * count
                for i in range(2, len(values)):
                    previous = values[i - 1] & 0x7FFFFFFF
                    x = values[i]
                    values[i] = ((previous + (x >> 1)) & 0xFFFFFFFF) | ((x & 1) << 31)
                values = [v & 0xFFFFFFFF for v in values]
            continue
        if tag == 0x40:
            length = struct.unpack_from("<I", data, pos)[0]
            return "error", data[pos + 4:pos + 4 + length].decode()
        assert tag == 0 and pos == len(data), "bytes after the end tag"
        return kind, values


class Proxy(DoubleTest):
    SCRIPT = "proxy/proxy_double.py"
    ARGS = ("--api-key", "pk")
    AUTH = {"Authorization": "Basic " + base64.b64encode(b"perlanth:pk").decode()}

    def frozen(self, working_set, session="ds1", headers=None):
        body = json.dumps([{"workingsetid": working_set, "returnpiid": True}]).encode()
        return self.double.request("POST", "/proxy/api/datasession/%s/workingsets/frozen" % session, body,
                                   headers if headers is not None else self.AUTH)

    def test_working_sets_decode_to_their_ids_and_ranges(self):
        cases = [("ids", {"kind": 3, "ids": [5, 9, 2, 100000]}, (3, [4, 5, 9, 2, 100000])),
                 ("ranges", {"kind": 1, "ranges": [[10, 19], [25, 25], [7, 8]]},
                  (1, [13, 10 | 0x80000000, 19, 25, 7 | 0x80000000, 8])),
                 ("empty", {"kind": 2, "ids": []}, (2, [])),
                 ("error", {"error": "no such working set"}, ("error", "no such working set"))]
        for number, (name, spec, expected) in enumerate(cases):
            self.double.write("datasessions/ds1/workingsets/%d.json" % number, spec)
            status, headers, body = self.frozen(number)
            self.assertEqual(status, 200, name)
            self.assertEqual(headers["Content-Type"], "application/octet-stream")
            self.assertEqual(decode_working_set(body), expected, name)
        self.assertEqual(decode_working_set(self.frozen(99)[2]), (0, []))

    def test_bad_requests_and_credentials(self):
        self.assertEqual(self.frozen(1, headers={})[0], 401)
        status, _, _ = self.double.request("POST", "/proxy/api/datasession/ds1/workingsets/frozen", b'{"a":1}',
                                           self.AUTH)
        self.assertEqual(status, 400)


class Search(DoubleTest):
    SCRIPT = "search/search_double.py"

    @classmethod
    def setUpClass(cls):
        import os
        import tempfile
        cls.config = os.path.join(tempfile.mkdtemp(prefix="kxsearch"), "config.json")
        with open(cls.config, "w") as f:
            json.dump({"indexes": {"docs": {"generate": 5}, "broken": {"behaviour": {"status": 500}},
                       "renamed": {"generate": 5, "behaviour": {"new_scroll_id": True}}}}, f)
        cls.ARGS = ("--config", cls.config)
        super().setUpClass()

    def test_search_and_scroll(self):
        status, answer = self.double.json("POST", "/docs/_search/?scroll=1m", {"size": 2})
        self.assertEqual(status, 200)
        self.assertEqual([hit["_id"] for hit in answer["hits"]["hits"]], ["doc0", "doc1"])
        status, page = self.double.json("GET", "/_search/scroll?scroll=1m&scroll_id=" +
                                        answer["_scroll_id"].replace("+", "%2B").replace("/", "%2F").replace("=", "%3D"))
        self.assertEqual([hit["_id"] for hit in page["hits"]["hits"]], ["doc2", "doc3"])
        self.assertEqual(self.double.json("POST", "/broken/_search", {})[0], 500)
        self.assertEqual(self.double.json("POST", "/missing/_search", {})[0], 404)
        self.assertEqual(self.double.json("POST", "/elsewhere", {})[1]["error"]["type"], "unknown_route")
        entry = self.double.log()[0]
        self.assertEqual((entry["method"], entry["path"], entry["body"]), ("POST", "/docs/_search/?scroll=1m",
                                                                           '{"size": 2}'))

    def test_scroll_with_a_json_body_and_new_identifiers(self):
        for index, renamed in (("docs", False), ("renamed", True)):
            status, answer = self.double.json("POST", "/%s/_search?scroll=10m" % index, {"size": 2})
            self.assertEqual(status, 200)
            ids, first = [], answer["_scroll_id"]
            sid = first
            for path in ("/_search/scroll", "/%s/_search/scroll" % index, "/_search/scroll"):
                status, page = self.double.json("POST", path, {"scroll": "10m", "scroll_id": sid})
                self.assertEqual(status, 200, path)
                ids += [hit["_id"] for hit in page["hits"]["hits"]]
                self.assertEqual(page["_scroll_id"] != sid, renamed)
                sid = page["_scroll_id"]
            self.assertEqual(ids, ["doc2", "doc3", "doc4"])
            status, _ = self.double.json("POST", "/_search/scroll", {"scroll": "10m", "scroll_id": first})
            self.assertEqual(status, 404 if renamed else 200)
        self.assertEqual(self.double.json("POST", "/_search/scroll", {"scroll": "10m"})[0], 400)


if __name__ == "__main__":
    unittest.main()
