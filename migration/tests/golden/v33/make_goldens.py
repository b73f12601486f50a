#!/usr/bin/env python3
"""Writes the uncompressed files of a small 3.3 build folder and what their migration must give:
visiblers_3.vis (version 3, oriented boxes) and visiblers.bin (version 4, axis-aligned boxes, spelled
out by hand below, not computed from the version-3 boxes); ld.zqgeom (the old streaming-geometry
format) and ld_tree.txt (the tree a load must give); DynamicLowDef.bin (the dynamic model's records,
which the migration keeps byte for byte)."""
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

# ---- low-definition models

# (source-model id, cull mode, meshes: (mesh id, vertices (x, y, z, nx, ny, nz), indices))
SOURCE_MODELS = [
    (7, 1, [(12, [(0, 0, 0, 0, 0, 1), (1, 0, 0, 0, 0, 1), (0, 1, 0, 0, 0, 1)], [0, 1, 2])]),
    (4294967295, 3, []),
    (20, 0, [(0, [(0, 0, 0, 0.6, 0.8, 0), (2, 0, 0, 0, 1, 0), (2, 2, 0, -1, 0, 0), (0, 2, 0, 0, 0, -1)],
              [0, 1, 2, 0, 2, 3])]),
    (21, 2, []),
    (22, 1, [(5, [(5, 5, 5, 0.5, 0.5, 0.70710677), (6, 5, 5, 1, 0, 0), (5, 6, 5, 0, -1, 0)], [2, 1, 0])]),
]


def zqgeom():
    out = struct.pack("<II", 3, len(SOURCE_MODELS))
    modes = bytearray((len(SOURCE_MODELS) + 3) // 4)
    for k, (_, mode, _) in enumerate(SOURCE_MODELS):
        modes[k // 4] |= mode << (2 * (k % 4))
    out += bytes(modes)
    for model_id, _, meshes in SOURCE_MODELS:
        out += struct.pack("<II", model_id, len(meshes))
        for mesh_id, vertices, indices in meshes:
            out += struct.pack("<II", mesh_id, len(vertices))
            for vertex in vertices:
                out += struct.pack("<6f", *vertex)
            out += struct.pack("<I", len(indices)) + struct.pack("<%dI" % len(indices), *indices)
    return out


def expected_tree():
    """One line per node and mesh as the load must name them, with the float values."""
    lines = []
    for model_id, mode, meshes in SOURCE_MODELS:
        signed = model_id - (1 << 32) if model_id >= 1 << 31 else model_id
        lines.append("node %d cull %d meshes %d" % (signed, mode, len(meshes)))
        for mesh_id, vertices, indices in meshes:
            lines.append("mesh %d_ indices %s" % (mesh_id, " ".join(str(i) for i in indices)))
            for vertex in vertices:
                lines.append("vertex " + " ".join("%.6g" % struct.unpack("<f", struct.pack("<f", v))[0]
                                                  for v in vertex))
    return "\n".join(lines) + "\n"


# Dynamic model records in the streaming core's layout: version 1, count, 69-byte records.
DYNAMIC = [
    ((1, 2, 3), (1, 0, 0, 0, 1, 0, 0, 0, 1), (0.5, 0.5, 0.5), 7, 3, 1),
    ((-1, 0, 4), (0, 1, 0, -1, 0, 0, 0, 0, 1), (2, 1, 0.25), 4294967295 - (1 << 32), 0, 0),
]


def dynamic():
    out = struct.pack("<II", 1, len(DYNAMIC))
    for centre, axes, extents, model, material, flag in DYNAMIC:
        out += struct.pack("<15fiiB", *centre, *axes, *extents, model, material, flag)
    return out


(here / "ld.zqgeom").write_bytes(zqgeom())
(here / "ld_tree.txt").write_text(expected_tree())
(here / "DynamicLowDef.bin").write_bytes(dynamic())
