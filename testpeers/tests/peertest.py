"""Helpers of the doubles' own tests: start a double on a free port with a fresh state folder, send
requests with urllib or a raw socket, read the request log."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Double:
    def __init__(self, script, *args):
        self.state = tempfile.mkdtemp(prefix="kxpeertest")
        self.process = subprocess.Popen([sys.executable, os.path.join(ROOT, script), "--state", self.state,
                                         "--port", "0"] + list(args), stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the double did not print its port: %r" % line)
        self.port = int(line.split()[1])
        self.base = "http://127.0.0.1:%d" % self.port

    def stop(self):
        self.process.terminate()
        code = self.process.wait(10)
        self.process.stdout.close()
        shutil.rmtree(self.state, ignore_errors=True)
        return code

    def request(self, method, path, body=None, headers=None, timeout=10):
        """(status, headers, body bytes) of one request."""
        request = urllib.request.Request(self.base + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def json(self, method, path, payload=None, headers=None):
        body = json.dumps(payload).encode("utf-8") if payload is not None else None
        all_headers = {"Content-Type": "application/json"}
        all_headers.update(headers or {})
        status, _, data = self.request(method, path, body, all_headers)
        return status, json.loads(data.decode("utf-8")) if data else None

    def raw(self, data, timeout=10):
        """Sends data on a fresh connection and returns everything received until the peer closes."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=timeout) as conn:
            conn.sendall(data)
            chunks = []
            while True:
                try:
                    chunk = conn.recv(65536)
                except (ConnectionResetError, socket.timeout):
                    break
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)

    def log(self):
        try:
            with open(os.path.join(self.state, "requests.log"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def faults(self, rules):
        path = os.path.join(self.state, "faults.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(rules, f)
        os.replace(path + ".tmp", path)

    def write(self, relative, content):
        path = os.path.join(self.state, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content if isinstance(content, (bytes, str)) else json.dumps(content))
        return path

    def read(self, relative):
        with open(os.path.join(self.state, relative), "rb") as f:
            return f.read()


def multipart(parts, boundary="testboundary"):
    """Encodes parts [(name, filename or None, headers list, data bytes)] as a multipart body."""
    out = bytearray()
    for name, filename, headers, data in parts:
        out += b"--" + boundary.encode() + b"\r\n"
        disposition = 'Content-Disposition: form-data; name="%s"' % name
        if filename is not None:
            disposition += '; filename="%s"' % filename
        out += disposition.encode() + b"\r\n"
        for key, value in headers:
            out += ("%s: %s\r\n" % (key, value)).encode()
        out += b"\r\n" + data + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return bytes(out), "multipart/form-data; boundary=" + boundary


def parse_multipart_answer(content_type, body):
    """[(name, filename, headers {lower: [values]}, data)] of a multipart answer."""
    sys.path.insert(0, ROOT)
    import peerframe

    class Reader:
        def __init__(self, data):
            self.data = data

        def read(self, size=1 << 20):
            block, self.data = self.data[:size], self.data[size:]
            return block

        def drain(self):
            self.data = b""

    boundary = peerframe.header_param(content_type, "boundary")
    parts = peerframe.parse_multipart(Reader(body), boundary, tempfile.gettempdir())
    return [(p.name, p.filename, p.headers, p.data()) for p in parts]


class DoubleTest(unittest.TestCase):
    SCRIPT = None
    ARGS = ()

    @classmethod
    def setUpClass(cls):
        cls.double = Double(cls.SCRIPT, *cls.ARGS)

    @classmethod
    def tearDownClass(cls):
        cls.double.stop()

    def setUp(self):
        self.double.faults([])
        open(os.path.join(self.double.state, "requests.log"), "w").close()
