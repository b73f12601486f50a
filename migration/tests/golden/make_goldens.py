#!/usr/bin/env python3
"""Writes v40/records.bin and v41/records.bin: the decompressed record streams of a metadata
document pack before and after the 4.0-to-4.1 rewrite. The expected output is spelled out by hand
below, document by document, not computed by a filter."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

# (id, type, time stamp, data before, data after)
DOCS = [
    (b"doc-plain", 1, 0x0102030405060708, b'{"name":"plain"}', b'{"name":"plain"}'),
    (b"raw", 3, 42,
     b'{"a":"x\x07y\x01z\tw\nq\rv\x00\x1f\x7f\xc3\xa9"}',
     b'{"a":"xyz\tw\nq\rv\x7f\xc3\xa9"}'),
    (b"escapes", 4, 0xFFFFFFFFFFFFFFFF,
     b'{"e":"\\u0001A\\u000aB\\u0009C\\u001FD\\u001fE\\u0020F\\u007fG\\u00zzH\\u0000I\\u000D"}',
     b'{"e":"A\\u000aB\\u0009CDE\\u0020F\\u007fGHI\\u000D"}'),
    (b"backslashes", 2, 7,
     b'{"p":"C:\\\\u0001dir","q":"\\\\\\u0001x"}',
     b'{"p":"C:\\\\u0001dir","q":"\\\\x"}'),
    (b"empty", 5, 0, b"", b""),
    (b"tail6", 1, 1, b'ab\\u0002', b'ab'),
    (b"tail5", 1, 2, b'ab\\u00\x02', b'ab\\u00'),
]


def stream(which):
    out = bytearray()
    for doc_id, kind, stamp, before, after in DOCS:
        data = before if which == 0 else after
        out += struct.pack("<I", len(doc_id)) + doc_id + struct.pack("<BQI", kind, stamp, len(data)) + data
    out += struct.pack("<I", 0)
    return bytes(out)


(here / "v40" / "records.bin").write_bytes(stream(0))
(here / "v41" / "records.bin").write_bytes(stream(1))
