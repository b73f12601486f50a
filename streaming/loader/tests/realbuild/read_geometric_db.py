"""Reads a build's geometric database files ("sourcemodels.bin", "geometryinstances.bin") on its
own and prints, per source model with instances, what the loader's tables must hold for geometry
format 2 without features:

    max <largest source-model id> <largest geometry id>
    sm <id> <gpu bytes> <triangles> <size> <instance ids, comma-separated>

size is the box diagonal of the source model's first instance in geometry-id order."""
import math
import struct
import sys


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def main():
    folder = sys.argv[1]
    with open(folder + "/sourcemodels.bin", "rb") as f:
        models = f.read()
    assert models[:4] == b"ZQSM" and u32(models, 4) == 1
    slots = u32(models, 8)
    offset = 12
    counts = []
    for _ in range(slots):
        vertices, indices, _materials, _offset = struct.unpack_from("<IIII", models, offset)
        offset += 16
        key_length = models[offset]
        offset += 1 + key_length
        counts.append((vertices, indices))
    with open(folder + "/geometryinstances.bin", "rb") as f:
        geometries = f.read()
    assert geometries[:4] == b"ZQGI" and u32(geometries, 4) == 1
    records = u32(geometries, 8)
    instances = {}
    sizes = {}
    largest_geometry = 0
    for r in range(records):
        base = 12 + 80 * r
        geometry, model = struct.unpack_from("<II", geometries, base)
        box = struct.unpack_from("<6f", geometries, base + 56)
        largest_geometry = max(largest_geometry, geometry)
        instances.setdefault(model, []).append(geometry)
        if model not in sizes:
            sizes[model] = math.sqrt(sum((box[3 + a] - box[a]) ** 2 for a in range(3)))
    print("max", slots - 1, largest_geometry)
    for model in sorted(instances):
        vertices, indices = counts[model]
        index_bytes = 2 if vertices <= 65535 else 4
        print("sm", model, 20 * vertices + index_bytes * indices, indices // 3, repr(sizes[model]),
              ",".join(str(g) for g in sorted(instances[model])))


if __name__ == "__main__":
    main()
