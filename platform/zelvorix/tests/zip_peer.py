#!/usr/bin/env python3
"""Python's zipfile as a peer of the pack-file layer's zip archives.

Usage:
  zip_peer.py list ZIP
      Prints one line per entry: name, method (stored or deflated) and size; then "ok" when every
      entry's checksum is right.
  zip_peer.py declared ZIP NAME SIZE DECLARED
      Writes ZIP holding NAME, SIZE bytes "a" deflated, whose headers declare DECLARED bytes.
"""
import struct
import sys
import zipfile


def list_entries(path):
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            method = {zipfile.ZIP_STORED: "stored", zipfile.ZIP_DEFLATED: "deflated"}.get(
                info.compress_type, str(info.compress_type))
            print("%s %s %d" % (info.filename, method, info.file_size))
        print("ok" if archive.testzip() is None else "bad")


def write_declared(path, name, size, declared):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(name, b"a" * size)
    data = bytearray(open(path, "rb").read())
    # Uncompressed size: offset 22 of the local header, 24 of the central directory record.
    local = data.find(b"PK\x03\x04")
    central = data.find(b"PK\x01\x02")
    struct.pack_into("<I", data, local + 22, declared)
    struct.pack_into("<I", data, central + 24, declared)
    open(path, "wb").write(bytes(data))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "list":
        list_entries(sys.argv[2])
    elif len(sys.argv) == 6 and sys.argv[1] == "declared":
        write_declared(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
