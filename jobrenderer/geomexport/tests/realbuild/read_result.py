#!/usr/bin/env python3
"""The files of an unpacked geometric export, read with Python's own modules; one JSON object out.

Usage: read_result.py <folder>

Per file (path relative to the folder):
  .csv   {"delimiter", "header", "rows", "instances"}: csv module (delimiter "," or ";", UTF-8 with
         BOM); instances sums the two count columns of every row
  .json  {"roots", "instances", "parts", "geometries", "valid"}: json module; geometries lists the
         distinct "geometry" files of the instances; valid: every root and child names an instance
  .glb   {"nodes", "names", "meshes", "placedtriangles"}: the JSON chunk of the binary glTF container;
         placedtriangles sums the triangles of the mesh of every node that has one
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


def read_json(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    instances = doc.get("instances", {})
    named = set(instances)
    valid = all(r in named for r in doc.get("roots", [])) and all(
        c in named for i in instances.values() for c in i.get("children", []))
    geometries = sorted({i["geometry"] for i in instances.values() if "geometry" in i})
    return {"roots": len(doc.get("roots", [])), "instances": len(instances),
            "parts": len(doc.get("partmetadata", {})), "geometries": geometries, "valid": valid,
            "buildid": doc.get("buildid", "")}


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
    return {"nodes": len(names), "names": names, "meshes": len(meshes), "placedtriangles": placed}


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
