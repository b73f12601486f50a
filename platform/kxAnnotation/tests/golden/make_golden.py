#!/usr/bin/env python3
"""Writes the golden annotation record beside this script from the layout in kxCadAnnotation.h.

Usage: make_golden.py [FOLDER]

Standard library only, no project code; little-endian, every value exact in single precision.

  annotation.bin  the kxObject record (u32 stream identifier 7, name "note" as i32 length and
                  bytes), colour 10 20 30, flags 5, u32 segment count 2, per segment start and end
                  (3 f32 each), presence byte 0 (no content)
"""
import os
import struct
import sys


def annotation():
    segments = [(0, 0, 0, 1, 0.5, 0), (-2, 3, 0, 4, -0.25, 0)]
    out = struct.pack("<Ii", 7, 4) + b"note" + bytes([10, 20, 30, 5]) + struct.pack("<I", len(segments))
    for segment in segments:
        out += struct.pack("<6f", *segment)
    return out + bytes([0])


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "annotation.bin"), "wb") as f:
        f.write(annotation())


if __name__ == "__main__":
    main()
