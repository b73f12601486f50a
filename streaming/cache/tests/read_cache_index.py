#!/usr/bin/env python3
"""Reads a geometric cache index file ("cache.dat") with struct alone and prints one line per item:

    header <magic> <version>
    folder <index> <name>
    record <size> <last access> <key hex> <folder index> <end offset>
    end <offset> <file length>

Little-endian; a string is a u32 byte count, then the bytes. Stops at the first item that does not
fit the file, printing "truncated <offset>".
"""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    offset = 0

    def take(fmt):
        nonlocal offset
        size = struct.calcsize(fmt)
        if offset + size > len(data):
            raise EOFError
        values = struct.unpack_from(fmt, data, offset)
        offset += size
        return values

    def string():
        nonlocal offset
        (length,) = take("<I")
        if offset + length > len(data):
            raise EOFError
        text = data[offset:offset + length]
        offset += length
        return text

    try:
        magic = take("<4s")[0].decode("latin-1")
        (version,) = take("<I")
        print("header", magic, version)
        (folders,) = take("<I")
        for index in range(folders):
            print("folder", index, string().decode("utf-8"))
        (records,) = take("<I")
        for _ in range(records):
            size, last_access = take("<IQ")
            key = string()
            (folder,) = take("<I")
            print("record", size, last_access, key.hex() or "-", folder, offset)
    except EOFError:
        print("truncated", offset)
        return
    print("end", offset, len(data))


if __name__ == "__main__":
    main(sys.argv[1])
