"""The file double: files of its state folder behind optional Basic credentials."""
import base64
import os
import unittest

from peertest import DoubleTest


class Files(DoubleTest):
    SCRIPT = "files/file_double.py"
    ARGS = ("--user", "alice", "--password", "s3cret")

    def setUp(self):
        super().setUp()
        with open(os.path.join(self.double.state, "files", "model.obj"), "wb") as f:
            f.write(b"v 0 0 0\n")

    def auth(self, user, password):
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        return {"Authorization": "Basic " + token}

    def test_credentials_decide(self):
        cases = [
            ({}, 401),
            (self.auth("alice", "wrong"), 401),
            (self.auth("alice", "s3cret"), 200),
        ]
        for headers, status in cases:
            code, answer_headers, body = self.double.request("GET", "/files/model.obj", headers=headers)
            self.assertEqual(code, status, headers)
            if status == 401:
                self.assertIn("Basic", answer_headers.get("WWW-Authenticate", ""))
            else:
                self.assertEqual(body, b"v 0 0 0\n")

    def test_missing_and_escaping_names(self):
        for path in ("/files/none.obj", "/files/..%2Frequests.log", "/files/%2E%2E"):
            code, _, _ = self.double.request("GET", path, headers=self.auth("alice", "s3cret"))
            self.assertEqual(code, 404, path)


if __name__ == "__main__":
    unittest.main()
