#!/usr/bin/env python3
"""Writes the golden files beside this script from the byte layouts in the headers.

Usage: make_golden.py [FOLDER]

Standard library only, no project code. Every value is exact in single precision and differs
from its neighbours, so that a field written in the wrong place or order shows.

  two_boxes.bin        BoxList.h: u32 box count n, then per box centre, axis A0, axis A1, axis A2,
                       extents (3 f32 each)
  three_steps.weights  skimwaveCore/zqSimplificationWeights.h: u64 length 20 + 8·N, u32 triangle
                       count, u32 vertex count, u32 N, N records (f32 weight, u32 triangle
                       reduction), u32 W, W u64 words of the vertex bit mask
"""
import os
import struct
import sys


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def box_list():
    boxes = [
        ([1.0, 2.0, 3.0], [0.0, 1.0, 0.0], [-1.0, 0.0, 0.0], [0.0, 0.0, 1.0], [0.5, 1.0, 1.5]),
        ([-4.5, 0.25, 8.0], [0.0, 0.0, -1.0], [0.0, 1.0, 0.0], [1.0, 0.0, 0.0], [2.0, 0.125, 3.5]),
    ]
    out = struct.pack("<I", len(boxes))
    for box in boxes:
        for vector in box:
            out += floats(vector)
    return out


def weights():
    triangles, vertices = 40, 70
    records = [(0.5, 3), (0.25, 7), (0.125, 11)]
    used = [0, 5, 63, 64, 69]
    mask = [0] * ((vertices + 63) // 64)
    for v in used:
        mask[v // 64] |= 1 << (v % 64)
    out = struct.pack("<QIII", 20 + 8 * len(records), triangles, vertices, len(records))
    for weight, reduction in records:
        out += struct.pack("<fI", weight, reduction)
    return out + struct.pack("<I", len(mask)) + struct.pack("<%dQ" % len(mask), *mask)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in {"two_boxes.bin": box_list(), "three_steps.weights": weights()}.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
