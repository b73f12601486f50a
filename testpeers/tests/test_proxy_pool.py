"""The proxy double's pool route: a source model's stored bytes from the directory double's pool folder,
and the pool faults, checked byte by byte against the file written here."""
import base64
import os
import shutil
import struct
import tempfile
import unittest

from peertest import Double


class ProxyPool(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pool_state = tempfile.mkdtemp(prefix="kxpoolstate")
        cls.double = Double("proxy/proxy_double.py", "--api-key", "pk", "--pool-state", cls.pool_state)
        cls.auth = {"Authorization": "Basic " + base64.b64encode(b"perlanth:pk").decode()}
        cls.key = base64.urlsafe_b64encode(bytes(range(200, 220))).decode().rstrip("=")
        cls.data = b"ZQSO" + struct.pack("<I", 1) + bytes(i % 251 for i in range(3000))
        folder = os.path.join(cls.pool_state, "geometrypool", "gp1", "sourcemodels", cls.key)
        os.makedirs(folder)
        with open(os.path.join(folder, "sourcemodeldata.bin"), "wb") as f:
            f.write(cls.data)

    @classmethod
    def tearDownClass(cls):
        cls.double.stop()
        shutil.rmtree(cls.pool_state, ignore_errors=True)

    def get(self, pool="gp1", key=None, headers=None):
        return self.double.request("GET", "/proxy/api/geometrypool/%s/sourcemodel/%s" % (pool, key or self.key),
                                   headers=self.auth if headers is None else headers)

    def test_bytes_as_stored(self):
        status, headers, body = self.get()
        self.assertEqual((status, headers["Content-Type"], body), (200, "application/octet-stream", self.data))
        self.assertEqual(self.get(key="AAAA")[0], 404)
        self.assertEqual(self.get(pool="gp2")[0], 404)
        self.assertEqual(self.get(key="..")[0], 400)
        self.assertEqual(self.get(headers={})[0], 401)

    def test_faults(self):
        cases = [({"error": "pool gone"}, 500, None),
                 ({"truncate": True}, 200, self.data[:len(self.data) // 2]),
                 ({"extra": True}, 200, self.data + b"\x00"),
                 ({"version": 9}, 200, self.data[:4] + struct.pack("<I", 9) + self.data[8:])]
        try:
            for fault, status, body in cases:
                for selector in (self.key, "*"):
                    self.double.write("geometrypool/gp1/faults.json", {selector: fault})
                    got_status, _, got = self.get()
                    self.assertEqual(got_status, status, fault)
                    if body is not None:
                        self.assertEqual(got, body, fault)
                    else:
                        self.assertIn(b"pool gone", got)
            self.double.write("geometrypool/gp1/faults.json", {"other": {"extra": True}})
            self.assertEqual(self.get()[2], self.data)
        finally:
            os.remove(os.path.join(self.double.state, "geometrypool", "gp1", "faults.json"))


if __name__ == "__main__":
    unittest.main()
