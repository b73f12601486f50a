#!/usr/bin/env python3
"""Writes the golden annotation record beside this script from the layout in kxCadAnnotation.h.

Usage: make_golden.py [FOLDER]

Standard library only, no project code; little-endian, every value exact in single precision.

  annotation.bin  the kxObject record (u32 stream identifier 7, name "note" as i32 length and
                  bytes), colour 10 20 30, flags 5, u32 segment count 2, per segment start and end
                  (3 f32 each), presence byte 0 (no content)
  view.bin        the kxObject record (identifier 11, name "view"), origin, normal, X direction
                  (3 f32 each), u32 annotation count 1, the annotation as a nested object: its
                  type name "kx.kxCadAnnotation" (i32 length and bytes), then annotation.bin
  annotation_v1.bin  record version 1: the kxObject record (identifier 9, name "lead"), colour
                  1 2 3, flags 128, u32 segment count 1 and its 6 f32, header byte 2 (version 1, no
                  content), anchor 0.5 1 -2, angle 1.5, scale 2, u32 leader count 1 (origin 1 2 3,
                  presence byte 0), u32 arc count 2 (6 f32 each), u32 dynamic point count 2 (5 f32
                  each)
  capture.bin     the kxObject record (identifier 13, name "c0"), u32 capture version 2, target,
                  camera location, camera up, cut-plane origin, cut-plane normal (3 f32 each),
                  hasTarget 1, hasCamera 0, hasCutPlane 1, u32 visibility count 0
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


def annotation_v1():
    out = struct.pack("<Ii", 9, 4) + b"lead" + bytes([1, 2, 3, 128]) + struct.pack("<I6f", 1, 0, 0, 0, 1, 1, 0)
    out += bytes([2]) + struct.pack("<3f2f", 0.5, 1, -2, 1.5, 2)
    out += struct.pack("<I3f", 1, 1, 2, 3) + bytes([0])
    arcs = [(0, 0, 1, 2, 4.5, 1.5), (-1, 0.25, 0, 0.5, 0, 0)]
    out += struct.pack("<I", len(arcs)) + b"".join(struct.pack("<6f", *arc) for arc in arcs)
    points = [(1, 1, 1, 0.5, -0.5), (0, -3, 2, 0, 8)]
    out += struct.pack("<I", len(points)) + b"".join(struct.pack("<5f", *point) for point in points)
    return out


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def view():
    return (struct.pack("<I", 11) + text("view") + struct.pack("<9f", 1, 2, 3, 0, 1, 0, 1, 0, 0) +
            struct.pack("<I", 1) + text("kx.kxCadAnnotation") + annotation())


def capture():
    vectors = struct.pack("<15f", 4, 5, 6, 0, 0, 10, 0, 1, 0, 0.5, 0.25, 0, 0, 0, -1)
    return struct.pack("<I", 13) + text("c0") + struct.pack("<I", 2) + vectors + bytes([1, 0, 1]) + struct.pack("<I", 0)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in {"annotation.bin": annotation(), "annotation_v1.bin": annotation_v1(), "view.bin": view(), "capture.bin": capture()}.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
