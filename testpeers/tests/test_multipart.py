"""The frame's multipart reader and header parameters, against hand-written parts and against the byte
loop of multipart_reference.py, for every block size and every cut of the body."""
import base64
import hashlib
import os
import random
import shutil
import sys
import tempfile
import unittest

import multipart_reference as reference
from peertest import ROOT

sys.path.insert(0, ROOT)
import peerframe  # noqa: E402


class Reader:
    """A body handed out in blocks of a fixed size, as BodyReader does with its socket reads."""

    def __init__(self, data, block):
        self.data = data
        self.block = block
        self.drained = False

    def read(self, size=1 << 20):
        block, self.data = self.data[:min(size, self.block)], self.data[min(size, self.block):]
        return block

    def drain(self):
        self.drained = True
        self.data = b""


def parse(parse_function, body, boundary, block, *args):
    """The parts as (name, filename, headers, data), or the error text."""
    try:
        parts = parse_function(Reader(body, block), boundary, *args)
    except (peerframe.MultipartError, reference.MultipartError) as error:
        return "error: %s" % error
    return [part if isinstance(part, tuple) else (part.name, part.filename, part.headers, part.data())
            for part in parts]


def disposition(name, filename=None):
    text = {"content-disposition": ['form-data; name="%s"' % name + ('; filename="%s"' % filename
                                                                      if filename is not None else "")]}
    return text


D = b"Content-Disposition: form-data; name="
CASES = [
    ("two parts", b"--bb\r\n" + D + b'"a"\r\nX-One: 1\r\n\r\nabc\r\n--bb\r\n' + D + b'"b"; filename="f.bin"\r\n\r\n'
     b"\x00\x01\r\n--bb--\r\n",
     [("a", None, {"content-disposition": ['form-data; name="a"'], "x-one": ["1"]}, b"abc"),
      ("b", "f.bin", disposition("b", "f.bin"), b"\x00\x01")]),
    ("preamble and epilogue", b"preamble text\r\n--bb\r\n" + D + b'"a"\r\n\r\nx\r\n--bb--\r\nepilogue --bb\r\n',
     [("a", None, disposition("a"), b"x")]),
    ("preamble ending in a line break only", b"\r\n--bb\r\n" + D + b'"a"\r\n\r\nx\r\n--bb--',
     [("a", None, disposition("a"), b"x")]),
    ("line breaks in the data", b"--bb\r\n" + D + b'"a"\r\n\r\n\r\nline\r\n\r\n\r\n\r\n--bb--\r\n',
     [("a", None, disposition("a"), b"\r\nline\r\n\r\n\r\n")]),
    ("delimiter-like bytes in the data", b"--bb\r\n" + D + b'"a"\r\n\r\n--bb\r\n-bb\r\n--b\n--bb\r\r\n--bb--',
     [("a", None, disposition("a"), b"--bb\r\n-bb\r\n--b\n--bb\r")]),
    ("empty parts", b"--bb\r\n\r\n\r\n--bb\r\n" + D + b'"e"\r\n\r\n\r\n--bb--\r\n',
     [(None, None, {}, b""), ("e", None, disposition("e"), b"")]),
    ("padding after the delimiters", b"--bb \t \r\n" + D + b'"a"\r\n\r\nx\r\n--bb--  garbage',
     [("a", None, disposition("a"), b"x")]),
    ("header values trimmed, repeated names kept", b"--bb\r\n" + D + b'"a"\r\n X-Two :  2 \r\nx-two:3\r\n\r\n'
     b"y\r\n--bb--\r\n",
     [("a", None, {"content-disposition": ['form-data; name="a"'], "x-two": ["2", "3"]}, b"y")]),
    ("escaped parameters", b"--bb\r\nContent-Disposition: form-data; NAME = \"q\\\"x\\\\\"; filename=plain ; x\r\n"
     b"\r\nz\r\n--bb--\r\n",
     [('q"x\\', "plain", {"content-disposition": ['form-data; NAME = "q\\"x\\\\"; filename=plain ; x']}, b"z")]),
    ("no parts", b"--bb--\r\n", []),
    ("missing final delimiter", b"--bb\r\n" + D + b'"a"\r\n\r\nabc\r\n',
     "error: body ended before the closing delimiter"),
    ("cut in the final delimiter", b"--bb\r\n" + D + b'"a"\r\n\r\nabc\r\n--bb-',
     "error: body ended before the closing delimiter"),
    ("no delimiter at all", b"just text", "error: body ended before the closing delimiter"),
    ("empty body", b"", "error: body ended before the closing delimiter"),
    ("text after a delimiter", b"--bb\r\n" + D + b'"a"\r\n\r\nabc\r\n--bbx\r\n--bb--\r\n',
     "error: malformed boundary line"),
    ("header without a colon", b"--bb\r\nbroken\r\n\r\nx\r\n--bb--\r\n", "error: malformed part header"),
    ("headers without their end", b"--bb\r\n" + b"X-Long: " + b"h" * 70000, "error: part headers too long"),
    ("headers one byte over the limit", b"--bb\r\n" + b"h" * 65537, "error: part headers too long"),
    ("headers at the limit", b"--bb\r\n" + b"h" * 65536, "error: body ended before the closing delimiter"),
]
BLOCKS = (1, 2, 3, 5, 7, 64, 1 << 20)


class Multipart(unittest.TestCase):
    def setUp(self):
        self.spill = tempfile.mkdtemp(prefix="kxmultipart")

    def tearDown(self):
        shutil.rmtree(self.spill, ignore_errors=True)

    def test_bodies_give_their_parts_at_every_block_size(self):
        for name, body, expected in CASES:
            for block in BLOCKS:
                if block < 64 and len(body) > 10000:
                    continue
                with self.subTest(case=name, block=block):
                    self.assertEqual(parse(peerframe.parse_multipart, body, "bb", block, self.spill), expected)
                    self.assertEqual(parse(reference.parse_multipart, body, "bb", block), expected)

    def test_every_cut_of_a_body_reads_as_the_reference_reads_it(self):
        body = (b"pre\r\n--kxB\r\n" + D + b'"convinfo"\r\nx-perlanth-data-length: 4\r\n\r\n{}\r\n\r\n--kxB \r\n' + D
                + b'"data"; filename="id1"\r\nDigest: md5=x\r\n\r\n\r\n--kx\r\n--kxB\r\n\r\n\r\n--kxB--\r\nend')
        for cut in range(len(body) + 1):
            for block in (1, 4, 1 << 20):
                with self.subTest(cut=cut, block=block):
                    self.assertEqual(parse(peerframe.parse_multipart, body[:cut], "kxB", block, self.spill),
                                     parse(reference.parse_multipart, body[:cut], "kxB", block))

    def test_a_large_part_spills_to_a_file_with_its_digests(self):
        big = bytes(random.Random(7).getrandbits(8) for _ in range(1000)) * 1100
        body = (b"--bb\r\n" + D + b'"big"\r\nDigest: md5=x\r\n\r\n' + big + b"\r\n--bb\r\n" + D + b'"small"\r\n\r\n'
                b"s\r\n--bb--\r\n")
        for block in (4096, 65537, 1 << 20):
            with self.subTest(block=block):
                reader = Reader(body, block)
                parts = peerframe.parse_multipart(reader, "bb", self.spill)
                self.assertTrue(reader.drained)
                self.assertEqual([(p.name, p.size) for p in parts], [("big", len(big)), ("small", 1)])
                self.assertIsNotNone(parts[0].path)
                self.assertIsNone(parts[1].path)
                self.assertEqual(parts[0].data(), big)
                self.assertEqual(parts[0].sha.hexdigest(), hashlib.sha256(big).hexdigest())
                self.assertEqual(parts[0].md5.hexdigest(), hashlib.md5(big).hexdigest())
                self.assertIsNone(parts[1].md5)
                os.unlink(parts[0].path)

    def test_digests_of_parts_of_every_size(self):
        # In place, handed over in batches (one part fills several), spilled; with and without MD5.
        generator = random.Random(5)
        sizes = [0, 1, 2047, 2048, 8191, 70000, 300000, 5, 260000, 1 << 20, (1 << 20) + 1, 3000]
        datas = [bytes(generator.getrandbits(8) for _ in range(min(size, 4096))) * (size // 4096 + 1) for size in sizes]
        datas = [data[:size] for data, size in zip(datas, sizes)]
        body = b"".join(b"--bb\r\n" + D + b'"p%d"\r\n%s\r\n' % (i, b"Digest: md5=x\r\n" if i % 2 else b"") + data +
                        b"\r\n" for i, data in enumerate(datas)) + b"--bb--"
        for block in (1000, 1 << 20):
            with self.subTest(block=block):
                parts = peerframe.parse_multipart(Reader(body, block), "bb", self.spill)
                self.assertEqual([p.size for p in parts], sizes)
                for i, (part, data) in enumerate(zip(parts, datas)):
                    self.assertEqual(part.data(), data)
                    self.assertEqual(part.summary()["sha256"], hashlib.sha256(data).hexdigest())
                    md5 = base64.b64encode(hashlib.md5(data).digest()).decode() if i % 2 else None
                    sha = base64.b64encode(hashlib.sha256(data).digest()).decode()
                    self.assertEqual(part.digests_base64(), (md5, sha))
                    if part.path:
                        os.unlink(part.path)

    def test_header_parameters_read_as_the_reference_reads_them(self):
        table = [
            ('form-data; name="a"; filename="b"', {"name": "a", "filename": "b"}),
            ("multipart/form-data; boundary=kxDouble01", {"boundary": "kxDouble01"}),
            ('x; Name = "q\\"x"; name="second"', {"name": 'q"x'}),
            ('x; name="unterminated', {"name": "unterminated"}),
            ('x; name="ends in a backslash\\', {"name": "ends in a backslash\\"}),
            ("x; novalue; k=v;", {"k": "v"}),
            ('x; a="1" trailing; b=\t2 ', {"a": "1", "b": "2"}),
            ("no parameters", {}),
        ]
        for value, expected in table:
            with self.subTest(value=value):
                self.assertEqual(peerframe.header_params(value), expected)
                for key in ("name", "filename", "boundary", "k", "a", "b"):
                    self.assertEqual(peerframe.header_param(value, key), reference.header_param(value, key))
        generator = random.Random(11)
        alphabet = ['"', "\\", ";", "=", " ", "\t", "a", "name", "filename", "b"]
        for _ in range(3000):
            value = "".join(generator.choice(alphabet) for _ in range(generator.randrange(1, 16)))
            for key in ("name", "filename", "a", "b"):
                self.assertEqual(peerframe.header_param(value, key), reference.header_param(value, key), value)


if __name__ == "__main__":
    unittest.main()
