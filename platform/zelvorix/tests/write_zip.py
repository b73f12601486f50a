#!/usr/bin/env python3
"""Writes a zip archive with Python's zipfile, an archive writer independent of the project's.

Usage: write_zip.py ZIP NAME TEXT [NAME TEXT ...]

The entries are written in the given order, stored (no compression); a name given twice is written
twice (zipfile warns and does it), a name ending in "/" is a folder entry.
"""
import sys
import warnings
import zipfile


def main():
    path, pairs = sys.argv[1], sys.argv[2:]
    if len(pairs) % 2 != 0:
        sys.exit("NAME TEXT pairs expected")
    warnings.simplefilter("ignore")
    with zipfile.ZipFile(path, "w") as archive:
        for name, text in zip(pairs[0::2], pairs[1::2]):
            archive.writestr(name, text.encode("utf-8"))


if __name__ == "__main__":
    main()
