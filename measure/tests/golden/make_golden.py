#!/usr/bin/env python3
"""Writes the golden feature records beside this script from the layout in kxSingleFeature.h.

Usage: make_golden.py [FOLDER]

Standard library only, no project code; little-endian, every value exact in single precision and
distinct, so that a field written in the wrong place or order shows. Current layout: u32 type,
matrix 9 f32 row by row, translation 3 f32, scale 3 f32, u8 isIdentity, u8 isRSMatrix,
u8 isUniformScale, then the typed part:

  point.feature     position, normal, startDirection, sideDirection, radius, positionError,
                    u32 pointKind
  line.feature      start, end, length, positionError
  arc.feature       center, normal, startDirection, sideDirection, radius, angle,
                    radiusTolerance, angleTolerance
  geometry.feature  boxMax, boxMin, axisX, axisY, axisZ

  measurement.bin   kxMeasurementObject.h: u32 id 42, u8 1 (second feature), point.feature,
                    line.feature, i32 label length and bytes, first point, second point, f32
                    precision, f32 distance, u32 mode 3 (centres)

The transformation of every feature record: rotation a quarter turn about z, translation (1, 2, 3),
scale (2, 2, 3); neither the identity nor a uniform scale.
"""
import os
import struct
import sys


def floats(*values):
    return struct.pack("<%df" % len(values), *values)


def head(feature_type):
    return (struct.pack("<I", feature_type) + floats(0, -1, 0, 1, 0, 0, 0, 0, 1) + floats(1, 2, 3) +
            floats(2, 2, 3) + struct.pack("<BBB", 0, 1, 0))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    files = {
        "point.feature": head(0) + floats(1, 2, 3, 0, 0, 1, 1, 0, 0, 0, 1, 0, 4, 0.125) + struct.pack("<I", 2),
        "line.feature": head(1) + floats(1, 0.5, -2, 2, 0.25, 8, 1.5, 0.0625),
        "arc.feature": head(2) + floats(5, 6, 7, 0, 0, -1, 0, 1, 0, -1, 0, 0, 2.5, 90, 0.25, 0.5),
        "geometry.feature": head(3) + floats(1, 1.5, 2, -1, -0.5, -4, 1, 0, 0, 0, 1, 0, 0, 0, 1),
    }
    files["measurement.bin"] = (struct.pack("<IB", 42, 1) + files["point.feature"] + files["line.feature"] +
                                struct.pack("<i", 5) + b"width" + floats(0, 0, 0, 3, 4, 0, 0.25, 5) +
                                struct.pack("<I", 3))
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
