#!/usr/bin/env python3
"""The files of an unpacked geometric export, read with Python's own modules; one JSON object out.

Usage: read_result.py <folder>

Per file (path relative to the folder):
  .csv   {"delimiter", "header", "rows", "instances"}: csv module (delimiter "," or ";", UTF-8 with
         BOM); instances sums the two count columns of every row
  .json  {"roots", "instances", "parts", "geometries", "valid", "worldboxes"}: json module;
         geometries lists the distinct "geometry" files of the instances; valid: every root and child
         names an instance; worldboxes: per instance with a geometry file, the box of the file's
         vertices (<json folder>/<json name>/<file>, binary STL) placed by the instance's
         "worldxform" (minimum x, y, z, then maximum)
  .stl   {"triangles"}: the facet count of a binary STL file
  .glb   {"nodes", "names", "meshes", "placedtriangles", "colours"}: the JSON chunk of the binary glTF
         container; placedtriangles sums the triangles of the mesh of every node that has one;
         colours: per node name, the baseColorFactor of the material of each primitive of the meshes
         of the node and of the nodes under it (glTF's default white when the material has none,
         null without a material); worlds: per node name, "world"
         and "parent", the node's and its parent's world matrices (16 numbers, column after column,
         from "matrix" or "translation", "rotation" and "scale" along the node's ancestors; the
         identity above a root)
"""
import csv
import io
import json
import os
import struct
import sys


def read_csv(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        text = f.read()
    delimiter = ";" if text.split("\r\n", 1)[0].count(";") > text.split("\r\n", 1)[0].count(",") else ","
    rows = list(csv.reader(io.StringIO(text), delimiter=delimiter))
    header, body = rows[0], [r for r in rows[1:] if r]
    counts = [header.index(c) for c in ("nb_node_instances", "nb_leaf_instances") if c in header]
    return {"delimiter": delimiter, "header": header, "rows": len(body),
            "instances": sum(int(r[i]) for r in body for i in counts),
            "ids": [r[0] for r in body]}


def stl_vertices(path):
    with open(path, "rb") as f:
        data = f.read()
    (count,) = struct.unpack_from("<I", data, 80)
    if len(data) != 84 + 50 * count:
        raise ValueError("not a binary STL file of %d facets" % count)
    return [struct.unpack_from("<3f", data, 84 + 50 * t + 12 + 12 * c) for t in range(count) for c in range(3)]


def placed_box(xform, points):
    r, t = xform["rotation"], xform["translation"]  # rotation column after column
    low, high = [float("inf")] * 3, [float("-inf")] * 3
    for p in points:
        for a in range(3):
            q = r[a] * p[0] + r[3 + a] * p[1] + r[6 + a] * p[2] + t[a]
            low[a], high[a] = min(low[a], q), max(high[a], q)
    return low + high


def read_json(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    instances = doc.get("instances", {})
    named = set(instances)
    valid = all(r in named for r in doc.get("roots", [])) and all(
        c in named for i in instances.values() for c in i.get("children", []))
    geometries = sorted({i["geometry"] for i in instances.values() if "geometry" in i})
    files = os.path.join(os.path.dirname(path), os.path.splitext(os.path.basename(path))[0])
    points = {g: stl_vertices(os.path.join(files, g)) for g in geometries
              if g.lower().endswith(".stl") and os.path.exists(os.path.join(files, g))}
    boxes = {k: placed_box(i["worldxform"], points[i["geometry"]]) for k, i in instances.items()
             if i.get("geometry") in points}
    return {"roots": len(doc.get("roots", [])), "instances": len(instances),
            "parts": len(doc.get("partmetadata", {})), "geometries": geometries, "valid": valid,
            "buildid": doc.get("buildid", ""), "worldboxes": boxes}


def read_glb(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, _, _ = struct.unpack_from("<4sII", data, 0)
    if magic != b"glTF":
        return {"error": "not a binary glTF file"}
    length, kind = struct.unpack_from("<II", data, 12)
    doc = json.loads(data[20:20 + length].decode("utf-8"))
    names = [n.get("name", "") for n in doc.get("nodes", [])]
    accessors = doc.get("accessors", [])

    def triangles(mesh):
        count = 0
        for primitive in mesh.get("primitives", []):
            if "indices" in primitive:
                count += accessors[primitive["indices"]]["count"] // 3
            else:
                count += accessors[primitive["attributes"]["POSITION"]]["count"] // 3
        return count

    meshes = doc.get("meshes", [])
    placed = sum(triangles(meshes[n["mesh"]]) for n in doc.get("nodes", []) if "mesh" in n)
    materials = doc.get("materials", [])

    def factor(primitive):
        if "material" not in primitive:
            return None
        pbr = materials[primitive["material"]].get("pbrMetallicRoughness", {})
        return pbr.get("baseColorFactor", [1.0, 1.0, 1.0, 1.0])

    nodes = doc.get("nodes", [])
    parents = {c: i for i, n in enumerate(nodes) for c in n.get("children", [])}
    colours = {}
    for i, n in enumerate(nodes):
        if "mesh" not in n:
            continue
        found = [factor(p) for p in meshes[n["mesh"]].get("primitives", [])]
        at, seen = i, set()
        while at is not None and at not in seen:
            seen.add(at)
            colours.setdefault(nodes[at].get("name", ""), []).extend(found)
            at = parents.get(at)
    def local(n):
        if "matrix" in n:
            return [float(v) for v in n["matrix"]]
        x, y, z, w = n.get("rotation", [0, 0, 0, 1])
        sx, sy, sz = n.get("scale", [1, 1, 1])
        tx, ty, tz = n.get("translation", [0, 0, 0])
        r = [1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y),
             2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x),
             2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)]
        return [r[0] * sx, r[1] * sx, r[2] * sx, 0, r[3] * sy, r[4] * sy, r[5] * sy, 0,
                r[6] * sz, r[7] * sz, r[8] * sz, 0, tx, ty, tz, 1]

    def product(a, b):  # column after column
        return [sum(a[k * 4 + row] * b[col * 4 + k] for k in range(4)) for col in range(4) for row in range(4)]

    identity = [1.0 if i % 5 == 0 else 0.0 for i in range(16)]
    world = {}

    def world_of(i, seen=()):
        if i not in world:
            above = parents.get(i)
            base = world_of(above, seen + (i,)) if above is not None and above not in seen else identity
            world[i] = product(base, local(nodes[i]))
        return world[i]

    worlds = {}
    for i, n in enumerate(nodes):
        above = parents.get(i)
        worlds[n.get("name", "")] = {"world": world_of(i),
                                     "parent": world_of(above) if above is not None else identity}
    return {"nodes": len(names), "names": names, "meshes": len(meshes), "placedtriangles": placed,
            "colours": colours, "worlds": worlds}


def main():
    folder = sys.argv[1]
    out = {}
    for base, _, files in os.walk(folder):
        for name in sorted(files):
            path = os.path.join(base, name)
            rel = os.path.relpath(path, folder)
            ext = os.path.splitext(name)[1].lower()
            try:
                if ext == ".csv":
                    out[rel] = read_csv(path)
                elif ext == ".json":
                    out[rel] = read_json(path)
                elif ext == ".glb":
                    out[rel] = read_glb(path)
                else:
                    out[rel] = {"bytes": os.path.getsize(path)}
            except (ValueError, KeyError, IndexError, struct.error) as e:
                out[rel] = {"error": str(e)}
    json.dump(out, sys.stdout, sort_keys=True)


if __name__ == "__main__":
    main()
