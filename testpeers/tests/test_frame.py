"""The frame shared by every double: start and stop, state folder, request log, fault rules, bodies."""
import hashlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error

from peertest import ROOT, Double, DoubleTest, multipart


def split_answer(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body


class StartAndStop(unittest.TestCase):
    def test_prints_its_port_creates_its_state_folder_and_stops_cleanly(self):
        double = Double("directory/directory_double.py")
        os.rmdir(double.state)  # the double made it already; a missing one is made again
        double.stop()
        again = Double("directory/directory_double.py")
        self.assertTrue(os.path.isdir(again.state))
        status, _, _ = again.request("GET", "/_double/echo")
        self.assertEqual(status, 200)
        self.assertEqual(again.stop(), 0)

    def test_stops_when_the_process_that_started_it_ends(self):
        # A shell starts the double in the background, prints its pid, waits for its port line and exits.
        state = tempfile.mkdtemp()
        script = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                              "directory", "directory_double.py")
        out = os.path.join(state, "out.txt")
        shell = subprocess.run(["sh", "-c", '"$0" "$1" --state "$2" --port 0 > "$3" 2>&1 & echo $!; '
                                'while ! grep -q PORT "$3"; do sleep 0.1; done',
                                sys.executable, script, state, out], capture_output=True, text=True, check=True,
                               timeout=30)
        pid = int(shell.stdout.strip())
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            os.kill(pid, 9)
            self.fail("the double outlived the process that started it")
        shutil.rmtree(state, ignore_errors=True)


class Frame(DoubleTest):
    SCRIPT = "directory/directory_double.py"

    def test_the_log_records_each_request(self):
        body = b'{"k": "v"}'
        self.double.request("PUT", "/_double/echo?status=201&x=1", body,
                            {"Content-Type": "application/json", "X-Test": "one"})
        big = os.urandom(70000)
        self.double.request("POST", "/_double/echo", big, {"Content-Type": "application/octet-stream"})
        first, second = self.double.log()
        self.assertEqual(first["seq"] + 1, second["seq"])
        self.assertEqual(first["method"], "PUT")
        self.assertEqual(first["path"], "/_double/echo?status=201&x=1")
        self.assertEqual(first["content_type"], "application/json")
        self.assertEqual(first["body"], '{"k": "v"}')
        self.assertEqual(first["body_size"], len(body))
        self.assertEqual(first["body_sha256"], hashlib.sha256(body).hexdigest())
        self.assertEqual(first["status"], 201)
        self.assertEqual(first["headers"]["x-test"], ["one"])
        self.assertRegex(first["client"], r"^127\.0\.0\.1:\d+$")
        self.assertNotIn("fault", first)
        self.assertNotIn("body", second)
        self.assertEqual(second["body_sha256"], hashlib.sha256(big).hexdigest())

    def test_connections_held_open_do_not_hold_up_the_next_ones(self):
        # Rounds of connections, each round held open (silent, or mid-request) while the next requests
        # come: every request is answered whatever the number of connections already served or held.
        for held_count in (1, 5, 12):
            held = [socket.create_connection(("127.0.0.1", self.double.port), timeout=10)
                    for _ in range(held_count)]
            try:
                held[0].sendall(b"POST /_double/echo HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nhalf")
                for n in range(3):
                    started = time.monotonic()
                    status, _, _ = self.double.request("GET", "/_double/echo?n=%d" % n, timeout=5)
                    self.assertEqual(status, 200)
                    self.assertLess(time.monotonic() - started, 5)
            finally:
                for conn in held:
                    conn.close()

    def test_unknown_paths_and_methods(self):
        self.assertEqual(self.double.request("GET", "/nowhere")[0], 404)
        self.assertEqual(self.double.request("DELETE", "/_double/echo")[0], 405)

    def test_fault_rules_match_by_method_path_and_count(self):
        self.double.faults([{"method": "POST", "path": "echo\\?a", "status": 503, "times": 2},
                            {"path": "bytes", "status": 409, "body": "conflict"}])
        results = [self.double.request("POST", "/_double/echo?a")[0] for _ in range(3)]
        self.assertEqual(results, [503, 503, 200])
        self.assertEqual(self.double.request("GET", "/_double/echo?a")[0], 200)
        status, _, text = self.double.request("GET", "/_double/bytes?size=3")
        self.assertEqual((status, text), (409, b"conflict"))
        faults = [entry.get("fault") for entry in self.double.log()]
        self.assertEqual(faults, [0, 0, None, None, 1])
        # A new file starts the counts again.
        self.double.faults([{"method": "POST", "path": "echo\\?a", "status": 503, "times": 1}])
        self.assertEqual(self.double.request("POST", "/_double/echo?a")[0], 503)

    def test_truncate_announces_the_whole_body_and_closes(self):
        self.double.faults([{"path": "bytes", "truncate": 10}])
        raw = self.double.raw(b"GET /_double/bytes?size=1000 HTTP/1.1\r\nHost: x\r\n\r\n")
        status, headers, body = split_answer(raw)
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-length"], "1000")
        self.assertEqual(body, bytes(range(10)))

    def test_length_announces_a_false_content_length_and_closes(self):
        self.double.faults([{"path": "bytes", "length": 4294967296}])
        raw = self.double.raw(b"GET /_double/bytes?size=5 HTTP/1.1\r\nHost: x\r\n\r\n")
        status, headers, body = split_answer(raw)
        self.assertEqual(headers["content-length"], "4294967296")
        self.assertEqual(body, bytes(range(5)))

    def test_rate_sends_a_slow_stream(self):
        self.double.faults([{"path": "bytes", "rate": 100}])
        started = time.monotonic()
        raw = self.double.raw(b"GET /_double/bytes?size=50 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        elapsed = time.monotonic() - started
        self.assertEqual(split_answer(raw)[2], bytes(range(50)))
        self.assertGreaterEqual(elapsed, 0.4)

    def test_drop_closes_without_an_answer(self):
        self.double.faults([{"path": "echo", "drop": True}])
        self.assertEqual(self.double.raw(b"GET /_double/echo HTTP/1.1\r\nHost: x\r\n\r\n"), b"")
        self.assertEqual(self.double.log()[-1]["status"], 0)

    def test_delay_holds_the_answer(self):
        self.double.faults([{"path": "echo", "delay": 30}])
        with self.assertRaises((socket.timeout, urllib.error.URLError)):
            self.double.request("GET", "/_double/echo", timeout=0.5)

    def test_chunk_sends_pieces_of_the_given_size(self):
        self.double.faults([{"path": "bytes", "chunk": 4}])
        raw = self.double.raw(b"GET /_double/bytes?size=10 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        status, headers, body = split_answer(raw)
        self.assertEqual(headers["transfer-encoding"], "chunked")
        self.assertEqual(body, b"4\r\n\x00\x01\x02\x03\r\n4\r\n\x04\x05\x06\x07\r\n2\r\n\x08\x09\r\n0\r\n\r\n")

    def test_a_chunked_request_body_is_read_whole(self):
        raw = self.double.raw(b"POST /_double/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                              b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n")
        status, _, body = split_answer(raw)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["body"], "abcde")

    def test_multipart_bodies_are_read_part_by_part(self):
        big = os.urandom(3 << 20)
        body, content_type = multipart([("a", None, [("X-One", "1")], b"small"),
                                        ("b", "big.bin", [("Digest", "md5=x")], big),
                                        ("c", "", [], b"")])
        status, _, answer = self.double.request("PUT", "/_double/multipart", body, {"Content-Type": content_type})
        self.assertEqual(status, 200)
        parts = json.loads(answer)["parts"]
        self.assertEqual([(p["name"], p["filename"], p["size"]) for p in parts],
                         [("a", None, 5), ("b", "big.bin", len(big)), ("c", "", 0)])
        self.assertEqual(parts[1]["sha256"], hashlib.sha256(big).hexdigest())
        self.assertEqual(parts[0]["headers"]["x-one"], ["1"])
        self.assertEqual(self.double.log()[-1]["parts"], parts)
        self.assertEqual(os.listdir(os.path.join(self.double.state, "spill")), [])

    def test_malformed_multipart_bodies_are_refused(self):
        body, content_type = multipart([("a", None, [], b"data")])
        cases = [("no boundary", body, "multipart/form-data"),
                 ("cut before the end", body[:-10], content_type),
                 ("header without colon", b"--testboundary\r\nbroken\r\n\r\nx\r\n--testboundary--\r\n", content_type)]
        for name, data, kind in cases:
            status, _, answer = self.double.request("PUT", "/_double/multipart", data, {"Content-Type": kind})
            self.assertEqual(status, 400, name)
            self.assertIn("malformed multipart body", json.loads(answer)["error"], name)

    def test_multipart_answers(self):
        status, headers, body = self.double.request("GET", "/_double/multipart?count=2&size=3&boundary=bb")
        self.assertEqual(headers["Content-Type"], "multipart/form-data; boundary=bb")
        self.assertEqual(body, b'--bb\r\nContent-Disposition: form-data; name="part0"; filename="f0.bin"\r\n'
                               b"Content-Type: application/octet-stream\r\nx-perlanth-data-length: 3\r\n\r\n"
                               b"\x00\x01\x02\r\n"
                               b'--bb\r\nContent-Disposition: form-data; name="part1"; filename="f1.bin"\r\n'
                               b"Content-Type: application/octet-stream\r\nx-perlanth-data-length: 3\r\n\r\n"
                               b"\x01\x02\x03\r\n--bb--\r\n")


class FrameHelpers(unittest.TestCase):
    """The frame's own readers of files and header blocks, against the library's."""

    @classmethod
    def setUpClass(cls):
        sys.path.insert(0, ROOT)
        import peerframe
        cls.peerframe = peerframe

    def test_file_signature_reads_what_os_stat_reads(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        paths = {name: os.path.join(folder, name) for name in ("file", "folder", "link", "dangling", "missing",
                                                               "d\u00e9j\u00e0 vu")}
        with open(paths["file"], "wb") as f:
            f.write(b"x" * 12345)
        os.mkdir(paths["folder"])
        os.symlink(paths["file"], paths["link"])
        os.symlink(os.path.join(folder, "nowhere"), paths["dangling"])
        with open(paths["d\u00e9j\u00e0 vu"], "w") as f:
            f.write("y")
        os.utime(paths["file"], ns=(1, 1_234_567_891_234_567_891))

        def expected(path):
            try:
                st = os.stat(path)
            except OSError:
                return None
            return (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)

        self.assertIsNotNone(self.peerframe.HELD_STATX, "statx is there on this system")
        held = self.peerframe.HELD_STATX
        for mode in ("held", "os.stat"):
            self.peerframe.HELD_STATX = held if mode == "held" else None
            try:
                for name, path in paths.items():
                    with self.subTest(mode=mode, name=name):
                        self.assertEqual(self.peerframe.file_signature(path), expected(path))
            finally:
                self.peerframe.HELD_STATX = held
        self.assertEqual(self.peerframe.file_signature(paths["file"])[1:3], (12345, 1_234_567_891_234_567_891))

    def test_replace_file_swaps_in_the_new_file_whole(self):
        import threading
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder, True)
        path, temp = os.path.join(folder, "state.json"), os.path.join(folder, "state.json.tmp")
        contents = [b"a" * 100, b"b" * 70000]
        self.assertIsNotNone(self.peerframe.RENAMEAT2, "renameat2 is there on this system")
        renameat2 = self.peerframe.RENAMEAT2
        for mode in ("exchange", "os.replace"):
            self.peerframe.RENAMEAT2 = renameat2 if mode == "exchange" else None
            try:
                for content in (b"first", b""):  # onto a missing file, then over one
                    if content:
                        self.assertFalse(os.path.exists(path))
                    self.peerframe.write_file(temp, content)
                    self.peerframe.replace_file(temp, path)
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), content)
                    self.assertFalse(os.path.exists(temp))
                # A reader beside the writer finds one whole version or the other, never no file.
                self.peerframe.write_file(temp, contents[1])
                self.peerframe.replace_file(temp, path)
                seen, stop = [], threading.Event()

                def read():
                    while not stop.is_set():
                        try:
                            with open(path, "rb") as f:
                                seen.append(f.read())
                        except OSError as error:
                            seen.append(error)

                reader = threading.Thread(target=read)
                reader.start()
                for n in range(300):
                    self.peerframe.write_file(temp, contents[n % 2])
                    self.peerframe.replace_file(temp, path)
                stop.set()
                reader.join()
                self.assertGreater(len(seen), 0)
                self.assertEqual([s for s in seen if s not in contents], [], mode)
                os.unlink(path)
            finally:
                self.peerframe.RENAMEAT2 = renameat2

    def test_a_header_block_reads_as_the_full_parser_reads_it(self):
        import email.parser
        import http.client
        import io
        blocks = [
            b"Content-Type: multipart/form-data; boundary=kx0123456789\r\nContent-Length: 10\r\n\r\n",
            b'Content-Type: multipart/mixed; boundary="a b"\r\nX-A: 1\r\nx-a: 2\r\n\r\n',
            b"Host: h\r\nX-Folded: one\r\n  two\r\n\tthree\r\n\r\n",
            b"X-Latin: caf\xe9\r\nEmpty:\r\n\r\n",
            b"\r\n",
        ]
        for block in blocks:
            with self.subTest(block=block):
                read = self.peerframe.parse_headers_only(io.BytesIO(block + b"body that is not read"))
                full = email.parser.Parser(_class=http.client.HTTPMessage).parsestr(block.decode("iso-8859-1"))
                self.assertEqual(read.items(), full.items())
                self.assertEqual(read.get_all("x-a"), full.get_all("x-a"))
                self.assertEqual(read.get_param("boundary"), full.get_param("boundary"))


if __name__ == "__main__":
    unittest.main()
