#!/usr/bin/env python3
"""Writes the golden stored document frames beside this script with Python's zlib.

Usage: make_golden.py [FOLDER]

A frame is the u32 little-endian length of the document, then the document deflated in one of the
three forms the store inflates: frame_zlib.bin (mode 0, a zlib stream at level 5), frame_gzip.bin
(mode 1, a gzip member without name and with time 0), frame_raw.bin (mode 2, raw deflate). The
document is document.json.
"""
import gzip
import os
import struct
import sys
import zlib

DOCUMENT = b'{"id":"a","n":12345,"text":"' + b"w" * 300 + b'"}'


def raw_deflate(data):
    compressor = zlib.compressobj(5, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    length = struct.pack("<I", len(DOCUMENT))
    files = {
        "document.json": DOCUMENT,
        "frame_zlib.bin": length + zlib.compress(DOCUMENT, 5),
        "frame_gzip.bin": length + gzip.compress(DOCUMENT, 5, mtime=0),
        "frame_raw.bin": length + raw_deflate(DOCUMENT),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
