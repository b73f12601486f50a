#!/usr/bin/env python3
"""Reads a geometry pack from its byte table alone and cuts each record's data out.

    pack_records.py <pack> <out folder>

Writes <out folder>/<n>.data for record n (from 0) and prints one line per record:
"<n> <key hex> <data size> <raw size> <md5 hex> <sha256 hex>", then "end" when the end record was
found. Exits 1 on a pack cut short.
"""
import os
import struct
import sys


def main():
    data = open(sys.argv[1], "rb").read()
    out = sys.argv[2]
    version, key_size = struct.unpack_from("<II", data, 0)
    if version != 4:
        sys.exit("version %d" % version)
    at, n = 8, 0
    while True:
        key = data[at:at + key_size]
        if len(key) < key_size:
            sys.exit("cut in a key")
        at += key_size
        if key.count(0) == key_size:
            print("end")
            return
        if at + 56 > len(data):
            sys.exit("cut in a header")
        size, raw = struct.unpack_from("<II", data, at)
        md5, sha = data[at + 8:at + 24], data[at + 24:at + 56]
        at += 56
        if at + size > len(data):
            sys.exit("cut in data")
        with open(os.path.join(out, "%d.data" % n), "wb") as f:
            f.write(data[at:at + size])
        at += size
        print(n, key.hex(), size, raw, md5.hex(), sha.hex())
        n += 1


main()
