#!/usr/bin/env python3
"""Triangles stored per converted file of the demo's chain, beside the file's own count.

Usage: demo_triangles.py <chain folder> <geometry pool id>

Stored: the source models of the file's conversion result in the directory double's pool, each read
from its ".brreb" scene object file (the index quantities of the meshes' index buffers, over 3).
The file's own: Open CASCADE's reading of the CAD files (the lines psconverterCadSample printed in
cad.log), the accessors of glTF files, the polygons of OBJ, STL and Collada files (triangles of zero
area counted apart: the conversion drops them). One line per file, then the totals; "differs" marks
a file whose stored count is not its own less its zero-area triangles.
"""
import json
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
import zlib


def stored_triangles(data):
    if data[:4] == b"ZQSZ":
        (size,) = struct.unpack_from("<I", data, 8)
        data = zlib.decompress(data[12:])
        if len(data) != size:
            raise ValueError("inflated size %d, not %d" % (len(data), size))
    if data[:4] != b"ZQSO":
        raise ValueError("not a scene object file")
    # A mesh's own index buffer follows its vertex buffer; others (outlines) do not.
    triangles, previous = 0, None
    for m in re.finditer(rb"kx\.", data):
        (length,) = struct.unpack_from("<i", data, m.start() - 4) if m.start() >= 4 else (0,)
        end = m.start() + length
        if not 4 < length <= 64 or not re.fullmatch(rb"[A-Za-z0-9_.]+", data[m.start():end]):
            continue  # not a type name behind its length
        kind = data[m.start():end].decode()
        if kind == "kx.kxIndexBuffer" and previous == "kx.kxVertexBuffer":
            (name,) = struct.unpack_from("<i", data, end + 4)  # after the stream identifier
            index_type, quantity = struct.unpack_from("<ii", data, end + 8 + name)
            if index_type not in (0, 1) or quantity < 0:
                raise ValueError("unexpected index buffer record")
            triangles += quantity // 3
        previous = kind
    return triangles


def zero_area(a, b, c):
    u = [b[i] - a[i] for i in range(3)]
    v = [c[i] - a[i] for i in range(3)]
    n = (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])
    return sum(x * x for x in n) == 0.0


def gltf_count(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)

    def mesh_triangles(mesh):
        total = 0
        for primitive in mesh.get("primitives", []):
            if primitive.get("mode", 4) == 4:
                accessor = primitive.get("indices", primitive["attributes"]["POSITION"])
                total += doc["accessors"][accessor]["count"] // 3
        return total

    used, pending = [], list(doc["scenes"][doc.get("scene", 0)]["nodes"])
    while pending:
        node = doc["nodes"][pending.pop()]
        if "mesh" in node:
            used.append(node["mesh"])
        pending += node.get("children", [])
    return sum(mesh_triangles(doc["meshes"][m]) for m in set(used)), 0, len(used)


def obj_count(path):
    positions, triangles, flat = [], 0, 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.split()
            if fields[:1] == ["v"]:
                positions.append(tuple(float(x) for x in fields[1:4]))
            elif fields[:1] == ["f"]:
                corners = [int(x.split("/")[0]) for x in fields[1:]]
                corners = [positions[i - 1] if i > 0 else positions[i] for i in corners]
                for k in range(1, len(corners) - 1):
                    triangles += 1
                    flat += zero_area(corners[0], corners[k], corners[k + 1])
    return triangles, flat, 1


def stl_count(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.lstrip().startswith(b"solid") or b"facet" not in data[:1024]:
        return struct.unpack_from("<I", data, 80)[0], 0, 1
    triangles, flat, corners = 0, 0, []
    for line in data.decode("utf-8", errors="replace").splitlines():
        fields = line.split()
        if fields[:1] == ["vertex"]:
            corners.append(tuple(float(x) for x in fields[1:4]))
        elif fields[:1] == ["endfacet"]:
            triangles += 1
            flat += len(corners) == 3 and zero_area(*corners)
            corners = []
    return triangles, flat, 1


def collada_count(path):
    ns = "{http://www.collada.org/2005/11/COLLADASchema}"
    root = ET.parse(path).getroot()
    triangles = 0
    for element in root.iter():
        if element.tag == ns + "triangles":
            triangles += int(element.get("count", "0"))
        elif element.tag == ns + "polylist":
            triangles += sum(int(n) - 2 for n in (element.findtext(ns + "vcount") or "").split())
    uses = sum(1 for _ in root.iter(ns + "instance_geometry"))
    return triangles, 0, uses


READERS = {".gltf": gltf_count, ".obj": obj_count, ".stl": stl_count, ".dae": collada_count}


def main(chain, pool):
    pool_dir = os.path.join(chain, "directory", "geometrypool", pool)
    cad = {}
    with open(os.path.join(chain, "cad.log"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"(.*): (\d+) triangles in (\d+) distinct parts, (\d+) part uses$", line.rstrip("\n"))
            if m:
                cad[m.group(1)] = (int(m.group(2)), 0, int(m.group(4)))
    with open(os.path.join(chain, "jobs.ndjson"), encoding="utf-8") as f:
        jobs = [json.loads(line) for line in f][1:]
    total_stored = total_own = total_flat = 0
    differing = []
    for job in jobs:
        with open(os.path.join(chain, job["convresult"]), encoding="utf-8") as f:
            key = json.load(f)["infos"]["convresultdescriptor"]
        with open(os.path.join(pool_dir, "convresults", str(key), "sourcemodellist.json"), encoding="utf-8") as f:
            ids = [record["id"] for record in json.load(f)]
        stored = 0
        for source_model in ids:
            with open(os.path.join(pool_dir, "sourcemodels", source_model, "sourcemodeldata.bin"), "rb") as f:
                stored += stored_triangles(f.read())
        path = job["file"]
        reader = READERS.get(os.path.splitext(path)[1].lower())
        own, flat, uses = cad[path] if path in cad else reader(path)
        total_stored += stored
        total_own += own
        total_flat += flat
        differs = stored != own - flat
        if differs:
            differing.append(os.path.basename(path))
        print("  %-18s %6d stored in %2d source models, the file's own %6d%s, %d uses%s"
              % (os.path.basename(path), stored, len(ids), own, " (%d of zero area)" % flat if flat else "",
                 uses, "  differs" if differs else ""))
    print("  total: %d stored; the files' own %d (%d of zero area); files that differ: %s"
          % (total_stored, total_own, total_flat, ", ".join(differing) or "none"))
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(main(sys.argv[1], sys.argv[2]))
