"""The proxy double's part-instance hierarchy and documents replies, decoded here as a reader would."""
import base64
import json
import struct
import unittest

from peertest import DoubleTest


def read_text(data, pos):
    length = struct.unpack_from("<I", data, pos)[0]
    return data[pos + 4:pos + 4 + length].decode(), pos + 4 + length


def read_texts(data, pos):
    count = struct.unpack_from("<I", data, pos)[0]
    pos += 4
    texts = []
    for _ in range(count):
        text, pos = read_text(data, pos)
        texts.append(text)
    return texts, pos


def decode(data):
    """(version, items, error, ended, trailing): items are ('G', record) or ('E', document text)."""
    version, pos, items = data[0], 1, []
    while pos < len(data):
        tag = data[pos]
        pos += 1
        if tag == 0x41:
            continue
        if tag == 0x47:
            fields = struct.unpack_from("<iiiiihB", data, pos)
            pos += 23
            size = struct.unpack_from("<I", data, pos)[0]
            block = data[pos + 4:pos + 4 + size]
            pos += 4 + size
            lists = []
            for _ in range(3):
                texts, pos = read_texts(data, pos)
                lists.append(texts)
            items.append(("G", fields, block, lists))
        elif tag == 0x45:
            text, pos = read_text(data, pos)
            items.append(("E", text))
        elif tag == 0x40:
            text, pos = read_text(data, pos)
            return version, items, text, False, data[pos:]
        else:
            assert tag == 0, tag
            return version, items, None, True, data[pos:]
    return version, items, None, False, b""


class ProxyExport(DoubleTest):
    SCRIPT = "proxy/proxy_double.py"
    ARGS = ("--api-key", "pk")
    AUTH = {"Authorization": "Basic " + base64.b64encode(b"perlanth:pk").decode()}

    def post(self, route, payload, session="ds1", headers=None):
        body = payload if isinstance(payload, bytes) else json.dumps(payload).encode()
        return self.double.request("POST", "/proxy/api/datasession/%s/%s" % (session, route), body,
                                   headers if headers is not None else self.AUTH)

    def test_hierarchy_records_and_faults(self):
        records = [{"parent": 0, "instance": 1, "part": 10, "link": 0, "geometry": -1, "short": -3, "leaf": False,
                    "partmetadata": ["p1"]},
                   {"parent": 1, "instance": 2, "part": 11, "link": 5, "geometry": 7, "placementflags": 1,
                    "placement": [1.0, 2.0, 3.0], "linkmetadata": ["l"], "instancemetadata": ["i", "j"]}]
        self.double.write("datasessions/ds1/hierarchy.json", {"records": records})
        status, headers, body = self.post("partinstanceleaveshierarchy", {"workingsetids": [3, 7]})
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/octet-stream")
        version, items, error, ended, trailing = decode(body)
        self.assertEqual((version, error, ended, trailing), (2, None, True, b""))
        self.assertEqual(items[0], ("G", (0, 1, 10, 0, -1, -3, 0), b"", [["p1"], [], []]))
        self.assertEqual(items[1], ("G", (1, 2, 11, 5, 7, 0, 1), b"\x01" + struct.pack("<3f", 1, 2, 3),
                                    [[], ["l"], ["i", "j"]]))
        cases = [({"error": "gone"}, (2, "gone", False, b"\x00")), ({"truncate": True}, (2, None, False, b"")),
                 ({"extra": True}, (2, None, True, b"\x00")), ({"version": 3}, (3, None, True, b""))]
        for fault, expected in cases:
            self.double.write("datasessions/ds2/hierarchy.json", {"records": records[:1], "fault": fault})
            version, items, error, ended, trailing = decode(self.post("partinstanceleaveshierarchy",
                                                                      {"workingsetids": []}, "ds2")[2])
            self.assertEqual((version, error, ended, trailing), expected, fault)
            self.assertEqual(len(items), 1, fault)
        reply = self.post("partinstanceleaveshierarchy", {"workingsetids": [1]}, "ds9")[2]
        version, items, _, ended, _ = decode(reply)
        self.assertEqual((version, items, ended), (2, [], True))

    def test_documents_once_each_in_request_order(self):
        held = {"p1": {"id": "p1", "type": "partmetadata", "metadata": {"Name": "a"}},
                "l1": {"id": "l1", "type": "linkmetadata"}, "raw": "[1,2]"}
        self.double.write("datasessions/ds1/documents.json", {"documents": held})
        status, _, body = self.post("documents", {"partmetadata": ["p1", "missing"], "linkmetadata": ["l1", "p1"],
                                                  "instancemetadata": ["raw", "l1"]})
        self.assertEqual(status, 200)
        version, items, error, ended, trailing = decode(body)
        self.assertEqual((version, error, ended, trailing), (2, None, True, b""))
        self.assertEqual([json.loads(text) for _, text in items], [held["p1"], held["l1"], [1, 2]])
        self.double.write("datasessions/ds2/documents.json", {"documents": held, "fault": {"error": "no session"}})
        self.assertEqual(decode(self.post("documents", {"partmetadata": ["p1"]}, "ds2")[2])[2], "no session")
        self.assertEqual(decode(self.post("documents", {}, "ds3")[2])[1], [])

    def test_bad_requests_and_credentials(self):
        for route, payload in [("partinstanceleaveshierarchy", {"workingsetids": [1]}),
                               ("documents", {"partmetadata": []})]:
            self.assertEqual(self.post(route, payload, headers={})[0], 401, route)
        for route, payload in [("partinstanceleaveshierarchy", {"workingsetids": ["1"]}),
                               ("partinstanceleaveshierarchy", [1]), ("partinstanceleaveshierarchy", b"{x"),
                               ("documents", {"other": []}), ("documents", {"partmetadata": [1]}),
                               ("documents", b"not json")]:
            self.assertEqual(self.post(route, payload)[0], 400, (route, payload))
        self.assertEqual(self.post("documents", {}, session="..")[0], 400)


if __name__ == "__main__":
    unittest.main()
