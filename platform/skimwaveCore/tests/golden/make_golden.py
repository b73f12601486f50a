#!/usr/bin/env python3
"""Writes the golden files beside this script from the byte layouts in the skimwaveCore headers.

Usage: make_golden.py [FOLDER]

Standard library only, no project code. Every value is exact in single precision and differs
from its neighbours, so that a field written in the wrong place or order shows.

  voxel_group.bin       zqVoxelGroup.h: u32 version 1, 9 f32 axes, 3 f32 extents, u32 n, n × 3 f32
  connexity_record.bin  zqDynamicLowDef.h: u32 version 1, 3 f32 centre, 9 f32 axes, 3 f32 extents,
                        f32 fill ratio, u16 material id
  ld_dynamic.bin        zqDynamicLowDef.h, before brotli: u32 version 1, u32 N, per record 3 f32
                        centre, 9 f32 axes, 3 f32 extents, i32 source model, i32 material, u8 flag
  geometry_settings.bin zqGeometrySettings.h: f32 f32 f32, u64, f32, i32, u8, bool true, bool, bool,
                        f32 ×4, u32 normal format, u32 unit, f32 ×4
  material.bin          zqMirror.h: u8 1, emissive, diffuse, specular (3 f32 each), f32 specular
                        level, f32 alpha, f32 shininess, u8 glow
  blob.bin              zqPsConverterBlob.h: u32 version 4, identifier bytes, statistics JSON text,
                        7 u32 counts, the weights file, materials, voxel groups and connexity
                        records (the files above), convex hull, box, oriented box, settings
  geometricdb/          zqGeometricDbCache.h: materials.bin, sourcemodels.bin, geometryinstances.bin of
                        two materials, source models 1 and 3 (2 has no row), geometries 1, 2, 4, 5
  ps_metadata.bin       SourceModelPsMetadata.h, after the kxObject record (u32 stream identifier 9,
                        empty name): i32 level mask, JSON text, oriented box (15 f32), f32 sag,
                        f32 angle, u8 cull mode, u32 entry count, per entry name, u32 child
                        position, u32 range count, ranges (u32 first, u32 count); texts as i32
                        length and bytes
"""
import os
import struct
import sys

AXES = [0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0]


def floats(values):
    return struct.pack("<%df" % len(values), *values)


def voxel_group():
    centres = [[1.5, -2.25, 3.0], [-4.0, 5.5, 6.125], [0.0, 0.0, -0.5]]
    out = struct.pack("<I", 1) + floats(AXES) + floats([0.5, 0.75, 2.0]) + struct.pack("<I", len(centres))
    for centre in centres:
        out += floats(centre)
    return out


def connexity_record():
    return (struct.pack("<I", 1) + floats([10.0, -20.5, 30.25]) + floats(AXES) + floats([1.0, 2.5, 0.125]) +
            floats([0.625]) + struct.pack("<H", 0x0201))


def dynamic_low_def():
    records = [
        ([1.0, 2.0, 3.0], [0.5, 0.25, 4.0], 4, 7, 1),
        ([-8.5, 0.0, 16.0], [3.0, 1.5, 0.75], -1, 65535, 0),
    ]
    out = struct.pack("<II", 1, len(records))
    for centre, extents, model, material, flag in records:
        out += floats(centre) + floats(AXES) + floats(extents) + struct.pack("<iiB", model, material, flag)
    return out


def geometry_settings():
    return (floats([0.5, 2.0, 4.0]) + struct.pack("<Q", 0x123456789) + floats([1000.0]) +
            struct.pack("<iBBBB", 20, 2, 1, 1, 0) + floats([0.25, 0.75, 8.0, 16.0]) + struct.pack("<II", 3, 5) +
            floats([0.125, 1.5, 10.0, 15.0]))


def material():
    return (struct.pack("<B", 1) + floats([0.125, 0.25, 0.375]) + floats([0.5, 0.625, 0.75]) +
            floats([0.875, 1.0, 0.0625]) + floats([2.0, 0.5, 64.0]) + struct.pack("<B", 1))


def sized(data):
    return struct.pack("<I", len(data)) + data


def sized_list(items):
    return struct.pack("<I", len(items)) + b"".join(sized(item) for item in items)


def weights():
    # 40 triangles, 70 vertices (0 and 69 used), records (0.5, 3) and (0.25, 7).
    records = struct.pack("<fIfI", 0.5, 3, 0.25, 7)
    return (struct.pack("<QIII", 20 + len(records), 40, 70, 2) + records + struct.pack("<I", 2) +
            struct.pack("<QQ", 1, 1 << 5))


def blob():
    hull = [[1.0, 2.0, 3.0], [-1.0, 0.0, 0.5]]
    out = struct.pack("<I", 4) + sized(bytes([0x01, 0xA1])) + sized(b'{"total (ms)":12}')
    out += struct.pack("<7I", 36, 24, 6, 5, 2, 1000, 4000)
    out += sized(weights())
    out += sized_list([material(), b""]) + sized_list([voxel_group()]) + sized_list([connexity_record()])
    out += struct.pack("<I", len(hull)) + b"".join(floats(p) for p in hull)
    out += floats([-1.0, -2.0, -3.0]) + floats([1.0, 2.0, 3.0])
    out += floats([0.5, 1.5, 2.5]) + floats(AXES) + floats([0.25, 0.75, 4.0])
    return out + geometry_settings()


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def ps_metadata():
    out = struct.pack("<I", 9) + text("") + struct.pack("<i", 96) + text('{"a":1}')
    out += floats([0.5, 1.5, 2.5]) + floats(AXES) + floats([0.25, 0.75, 4.0]) + floats([0.5, 15.0])
    out += struct.pack("<BI", 2, 2)
    out += text("bolt") + struct.pack("<II", 1, 2) + struct.pack("<4I", 0, 36, 72, 12)
    out += text("nut") + struct.pack("<II", 0, 0)
    return out


def geometric_db():
    """The three files of a small build: {name: bytes}."""
    record = material()
    materials = b"ZQMA" + struct.pack("<II", 1, 2)
    materials += struct.pack("<II", 1, len(record)) + record + struct.pack("<II", 2, 1) + b"\x00"
    table = [2, 1, 1]  # source model 1: 2, 1; source model 3: 1
    materials += struct.pack("<I%dI" % len(table), len(table), *table)
    models = {1: (24, 36, 2, 0, b"\x0a\xff"), 3: (8, 12, 1, 2, b"key3")}
    sourcemodels = b"ZQSM" + struct.pack("<II", 1, 4)
    for i in range(4):
        v, n, count, offset, key = models.get(i, (0, 0, 0, 0, b""))
        sourcemodels += struct.pack("<IIIIB", v, n, count, offset, len(key)) + key
    uses = {1: 1, 2: 3, 4: 1, 5: 1}
    geometries = b"ZQGI" + struct.pack("<II", 1, len(uses))
    for g in sorted(uses):
        xform = [10.0 * g + k + 0.5 for k in range(12)]
        box = [-g - 0.25, -g - 0.5, -g - 0.75, g + 0.25, g + 0.5, g + 0.75]
        geometries += struct.pack("<II", g, uses[g]) + floats(xform) + floats(box)
    return {"materials.bin": materials, "sourcemodels.bin": sourcemodels, "geometryinstances.bin": geometries}


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    files = {
        "voxel_group.bin": voxel_group(),
        "connexity_record.bin": connexity_record(),
        "ld_dynamic.bin": dynamic_low_def(),
        "geometry_settings.bin": geometry_settings(),
        "material.bin": material(),
        "blob.bin": blob(),
        "ps_metadata.bin": ps_metadata(),
    }
    for name, data in geometric_db().items():
        files[os.path.join("geometricdb", name)] = data
    os.makedirs(os.path.join(folder, "geometricdb"), exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
