#!/usr/bin/env python3
"""Writes the uncompressed visibility files of a small 3.3 build folder and what its migration must
give: visiblers_3.vis (version 3, oriented boxes) and visiblers.bin (version 4, axis-aligned boxes,
spelled out by hand below, not computed from the version-3 boxes)."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

# Per box the position of its id list; the lists as [n, ids...].
PER_BOX = [0, 3, 0]
VALUES = [2, 10, 11, 1, 0xFFFFFFFF]
# centre, three axes (ignored by the conversion), extents
OLD_BOXES = [
    ((1.0, 2.0, 3.0), (0.0, 0.0, 1.0, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0), (0.5, 1.0, 2.0)),
    ((-4.0, 0.0, 8.0), (1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0), (0.25, 0.0, 16.0)),
    ((100.0, -100.0, 0.5), (0.6, 0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.0, 1.0), (1.5, 2.5, 0.5)),
]
# minimum, maximum
NEW_BOXES = [
    (0.5, 1.0, 1.0, 1.5, 3.0, 5.0),
    (-4.25, 0.0, -8.0, -3.75, 0.0, 24.0),
    (98.5, -102.5, 0.0, 101.5, -97.5, 1.0),
]


def tables(version):
    out = struct.pack("<II", version, len(PER_BOX)) + struct.pack("<%dI" % len(PER_BOX), *PER_BOX)
    return out + struct.pack("<I", len(VALUES)) + struct.pack("<%dI" % len(VALUES), *VALUES)


old = tables(3)
for centre, axes, extents in OLD_BOXES:
    old += struct.pack("<15f", *centre, *axes, *extents)
new = tables(4)
for box in NEW_BOXES:
    new += struct.pack("<6f", *box)

(here / "visiblers_3.vis").write_bytes(old)
(here / "visiblers.bin").write_bytes(new)
