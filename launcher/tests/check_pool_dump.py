#!/usr/bin/env python3
"""Checks a geometry-pool dump file against the pool folder of the directory double it came from.

Usage: check_pool_dump.py DUMP POOL_FOLDER [ID ...]

Reads the dump with its own parser (little-endian; a text is u32 length + bytes, a text list u32
count + texts), checks the MD5 trailer, that the conversion results are the pool's convresult.bin files
in key order, and that the source models are its sourcemodeldata.bin / generationdata.bin in the order
of the given ids (default: sorted folder names), each with an md5/sha256 Digest of its bytes. Prints
"OK <convresults> <sourcemodels>" or the first difference.
"""
import base64
import hashlib
import os
import struct
import sys


def main():
    dump, pool = sys.argv[1], sys.argv[2]
    with open(dump, "rb") as f:
        data = f.read()
    if len(data) < 36:
        return "too short: %d bytes" % len(data)
    if hashlib.md5(data[:-16]).digest() != data[-16:]:
        return "digest mismatch"
    m, n = struct.unpack_from("<QQ", data, len(data) - 32)
    at = 0

    def take(size):
        nonlocal at
        if at + size > len(data) - 32:
            raise ValueError("record past the trailer at %d" % at)
        chunk = data[at:at + size]
        at += size
        return chunk

    def u32():
        return struct.unpack("<I", take(4))[0]

    def u64():
        return struct.unpack("<Q", take(8))[0]

    def text():
        return take(u32()).decode("utf-8")

    if struct.unpack("<i", take(4))[0] != 1:
        return "bad version"
    folder = os.path.join(pool, "convresults")
    keys = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    if m != len(keys):
        return "%d convresults, pool has %d" % (m, len(keys))
    for key in keys:
        with open(os.path.join(folder, key, "convresult.bin"), "rb") as f:
            if take(u64()) != f.read():
                return "convresult %s differs" % key
    folder = os.path.join(pool, "sourcemodels")
    ids = sys.argv[3:] or (sorted(os.listdir(folder)) if os.path.isdir(folder) else [])
    if n != len(ids):
        return "%d sourcemodels, pool has %d" % (n, len(ids))
    for source_id in ids:
        if text() != source_id:
            return "source model %s out of place" % source_id
        for name in ("sourcemodeldata", "generationdata"):
            length, _raw = u64(), u64()
            digests = [text() for _ in range(u32())]
            block = take(length)
            with open(os.path.join(folder, source_id, name + ".bin"), "rb") as f:
                if block != f.read():
                    return "%s of %s differs" % (name, source_id)
            expected = "md5=%s,sha256=%s" % (base64.b64encode(hashlib.md5(block).digest()).decode(),
                                            base64.b64encode(hashlib.sha256(block).digest()).decode())
            if digests != [expected]:
                return "%s of %s has digests %r" % (name, source_id, digests)
    if at != len(data) - 32:
        return "%d bytes before the trailer are not records" % (len(data) - 32 - at)
    return "OK %d %d" % (m, n)


if __name__ == "__main__":
    try:
        print(main())
    except (ValueError, UnicodeDecodeError, struct.error) as e:
        print("unreadable: %s" % e)
