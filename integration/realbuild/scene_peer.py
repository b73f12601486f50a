#!/usr/bin/env python3
"""The identifier image of a build's scene reckoned on the CPU, as the renderer's must come out.

Usage: scene_peer.py <job cache folder> <pool source-model folder> <scene.json> <out.ids>

Reads the build's geometric database ("sourcemodels.bin", "geometryinstances.bin") and each shown
geometry's source model ("<pool folder>/<base64url of its key>/sourcemodeldata.bin": the compressed
scene object file, "ZQSZ" then zlib of "ZQSO", or the plain "ZQSO" file of a fixture pool), moves the geometries as the scene's operations say,
and rasterises their triangles at the pixel centres with a depth test, cut by the scene's cut planes
and culled by the source models' cull modes. Writes one little-endian u32 geometry id per pixel, top
row first (0: nothing).

scene.json:
  width, height
  camera: location, d, u, r (unit vectors; r = d x u), rmin, rmax, umin, umax, near: the view window
      on the near plane of a perspective camera; column x spans r from rmin to rmax, rows go from
      umax (top) down to umin
  geometries: the geometry ids shown
  operations (in order), each {"ids": [...], "matrix": 9 numbers row by row, "translation": 3} (the
      geometry moved after its placement) or {"ids": [...], "explode": {"centre": 3, "matrix": 9}}
      (moved by matrix x (centre of its box - centre), the box as moved so far)
  cutplanes: groups, each a list of {"location": 3, "normal": 3}; a point is cut when, for some group,
      every plane of the group has it on the side its normal points away from

A placement is the database's twelve floats: translation, then the 3 x 3 matrix row by row; world =
M x + t. A box moved by a transformation becomes the bounds of its moved corners.
"""
import base64
import json
import struct
import sys
import zlib


def u32(data, offset):
    return struct.unpack_from("<I", data, offset)[0]


def read_database(folder):
    with open(folder + "/sourcemodels.bin", "rb") as f:
        data = f.read()
    assert data[:4] == b"ZQSM" and u32(data, 4) == 1
    keys, offset = [], 12
    for _ in range(u32(data, 8)):
        offset += 16
        length = data[offset]
        keys.append(data[offset + 1:offset + 1 + length])
        offset += 1 + length
    with open(folder + "/geometryinstances.bin", "rb") as f:
        data = f.read()
    assert data[:4] == b"ZQGI" and u32(data, 4) == 1
    geometries = {}
    for r in range(u32(data, 8)):
        base = 12 + 80 * r
        geometry, model = struct.unpack_from("<II", data, base)
        placement = list(struct.unpack_from("<12f", data, base + 8))
        box = list(struct.unpack_from("<6f", data, base + 56))
        geometries[geometry] = {"model": model, "t": placement[:3], "m": placement[3:], "box": box}
    return keys, geometries


def mat_vec(m, v):
    return [m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2] for r in range(3)]


def mat_mat(a, b):
    return [sum(a[3 * r + k] * b[3 * k + c] for k in range(3)) for r in range(3) for c in range(3)]


def move(geometry, m, t):
    geometry["t"] = [x + y for x, y in zip(mat_vec(m, geometry["t"]), t)]
    geometry["m"] = mat_mat(m, geometry["m"])
    b = geometry["box"]
    corners = [[b[3 * ((k >> a) & 1) + a] for a in range(3)] for k in range(8)]
    moved = [[x + y for x, y in zip(mat_vec(m, c), t)] for c in corners]
    geometry["box"] = [min(c[a] for c in moved) for a in range(3)] + [max(c[a] for c in moved) for a in range(3)]


IDENTITY = [1, 0, 0, 0, 1, 0, 0, 0, 1]


def apply_operations(geometries, operations):
    for op in operations:
        for g in op["ids"]:
            geometry = geometries[g]
            if "explode" in op:
                b = geometry["box"]
                centre = [(b[a] + b[3 + a]) * 0.5 - op["explode"]["centre"][a] for a in range(3)]
                move(geometry, IDENTITY, mat_vec(op["explode"]["matrix"], centre))
            else:
                move(geometry, op["matrix"], op["translation"])


class Reader:
    def __init__(self, data, offset=0):
        self.data, self.offset = data, offset

    def i32(self):
        value = struct.unpack_from("<i", self.data, self.offset)[0]
        self.offset += 4
        return value

    def text(self):
        length = self.i32()
        value = self.data[self.offset:self.offset + length]
        self.offset += length
        return value


IDENTITY_TRANSFORM = (1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1)


def read_source_model(path, normals=None):
    """(positions, triangles, cull mode) of the file's one mesh; the vertex normals (three floats each,
    the build's normal format "float") appended to normals when it is a list."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"ZQSZ":  # compressed, as the conversion stores it; plain in fixture pools
        data = zlib.decompress(data[12:])
    assert data[:4] == b"ZQSO", path
    positions, triangles = [], []
    offset = 0
    while True:
        offset = data.find(b"kx.", offset + 1)
        if offset < 0:
            break
        name_length = struct.unpack_from("<i", data, offset - 4)[0]
        kind = data[offset:offset + name_length]
        if kind in (b"kx.kxNode", b"kx.kxTriMesh"):
            r = Reader(data, offset + name_length + 4)
            r.text()
            local = struct.unpack_from("<15f", data, r.offset)
            world = struct.unpack_from("<15f", data, r.offset + 63)
            for transform in (local, world):
                if any(abs(a - b) > 1e-6 for a, b in zip(transform, IDENTITY_TRANSFORM)):
                    sys.exit("unsupported: a placed node in " + path)
        elif kind == b"kx.kxVertexBuffer":
            r = Reader(data, offset + name_length + 4)
            r.text()
            layout = [r.i32() for _ in range(17)]
            for _ in range(16):
                items = r.i32()
                r.offset += 4 * items
            count = r.i32()
            stride, at = layout[0], layout[1]
            start = r.offset
            r.offset += stride * count
            # A mesh's own buffer: its index buffer follows, behind its presence byte (the buffers of
            # its metadata have none).
            if data[r.offset] != 1 or data[r.offset + 5:r.offset + 5 + 16] != b"kx.kxIndexBuffer":
                continue
            assert layout[2] == 3, path
            first = len(positions)
            positions += [struct.unpack_from("<3f", data, start + stride * v + at) for v in range(count)]
            if normals is not None:
                if layout[6] != 3:
                    sys.exit("unsupported: normals not stored as three floats in " + path)
                normals += [struct.unpack_from("<3f", data, start + stride * v + layout[5]) for v in range(count)]
            r.offset += 1
            r.text()
            r.offset += 4
            r.text()
            index_type, quantity = r.i32(), r.i32()
            code = "<%d%s" % (quantity, "H" if index_type == 0 else "I")
            indices = struct.unpack_from(code, data, r.offset)
            triangles += [tuple(first + i for i in indices[3 * k:3 * k + 3]) for k in range(quantity // 3)]
    # The cull mode of the top node's product-structure metadata: type name, stream id, name, level
    # mask, product-structure text, oriented box, sag and angle, then the mode.
    cull = 0
    at = data.find(b"zq.SourceModelPsMetadata")
    if at >= 4 and struct.unpack_from("<i", data, at - 4)[0] == 24:
        r = Reader(data, at + 24 + 4)
        r.text()
        r.offset += 4
        r.text()
        r.offset += 60 + 8
        cull = data[r.offset]
    assert positions, path
    return positions, triangles, cull if cull < 3 else 0


def source_model_path(pool, key):
    return pool + "/" + base64.urlsafe_b64encode(key).decode().rstrip("=") + "/sourcemodeldata.bin"


def determinant(m):
    return (m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
            m[2] * (m[3] * m[7] - m[4] * m[6]))


def culled(cull, det, counter_clockwise):
    """Whether a source model's cull mode drops a triangle of the given winding in GL's window (0:
    nothing dropped; else the back faces, the front ones counter-clockwise for 2 and clockwise for 1
    under a placement of positive determinant det)."""
    if cull == 0:
        return False
    front_ccw = (cull == 2) != (det < 0)
    return counter_clockwise != front_ccw


def signed_area(pa, pb, pc):
    return (pb[0] - pa[0]) * (pc[1] - pa[1]) - (pc[0] - pa[0]) * (pb[1] - pa[1])


def covered(pa, pb, pc, area, width, height):
    """The pixels whose centres the screen triangle (x, y, 1 / view depth per corner; area its
    signed_area, not 0) covers: (px, py, wa, wb, wc, inverse), the corners' barycentric weights at
    the centre and the interpolated 1 / view depth."""
    x0 = max(0, int(min(pa[0], pb[0], pc[0]) - 0.5))
    x1 = min(width - 1, int(max(pa[0], pb[0], pc[0]) + 0.5))
    y0 = max(0, int(min(pa[1], pb[1], pc[1]) - 0.5))
    y1 = min(height - 1, int(max(pa[1], pb[1], pc[1]) + 0.5))
    for py in range(y0, y1 + 1):
        cy = py + 0.5
        for px in range(x0, x1 + 1):
            cx = px + 0.5
            wa = ((pb[0] - cx) * (pc[1] - cy) - (pc[0] - cx) * (pb[1] - cy)) / area
            wb = ((pc[0] - cx) * (pa[1] - cy) - (pa[0] - cx) * (pc[1] - cy)) / area
            wc = 1.0 - wa - wb
            if wa < 0 or wb < 0 or wc < 0:
                continue
            yield px, py, wa, wb, wc, wa * pa[2] + wb * pb[2] + wc * pc[2]


def render(scene, keys, geometries, pool):
    width, height = scene["width"], scene["height"]
    cam = scene["camera"]
    eye, d, u, rv = cam["location"], cam["d"], cam["u"], cam["r"]
    near, rmin, rmax, umin, umax = cam["near"], cam["rmin"], cam["rmax"], cam["umin"], cam["umax"]
    planes = [[(p["location"], p["normal"]) for p in group] for group in scene.get("cutplanes", [])]
    depth = [0.0] * (width * height)  # 1 / view depth, 0: nothing
    ids = [0] * (width * height)
    models = {}
    for g in scene["geometries"]:
        geometry = geometries[g]
        key = keys[geometry["model"]]
        if key not in models:
            models[key] = read_source_model(source_model_path(pool, key))
        positions, triangles, cull = models[key]
        m, t = geometry["m"], geometry["t"]
        det = determinant(m)
        screen = []
        for p in positions:
            w = [a + b - e for a, b, e in zip(mat_vec(m, p), t, eye)]
            z = w[0] * d[0] + w[1] * d[1] + w[2] * d[2]
            x = w[0] * rv[0] + w[1] * rv[1] + w[2] * rv[2]
            y = w[0] * u[0] + w[1] * u[1] + w[2] * u[2]
            if z <= 1e-6:
                screen.append(None)
                continue
            sx = (x / z * near - rmin) / (rmax - rmin) * width
            sy = (y / z * near - umin) / (umax - umin) * height  # upwards, as GL's window
            screen.append((sx, sy, 1.0 / z, [a + e for a, e in zip(w, eye)]))
        for a, b, c in triangles:
            pa, pb, pc = screen[a], screen[b], screen[c]
            if pa is None or pb is None or pc is None:
                continue
            area = signed_area(pa, pb, pc)
            if area == 0.0 or culled(cull, det, area > 0):
                continue
            for px, py, wa, wb, wc, inverse in covered(pa, pb, pc, area, width, height):
                at = (height - 1 - py) * width + px
                if inverse <= depth[at]:
                    continue
                if planes:
                    k = [wa * pa[2] / inverse, wb * pb[2] / inverse, wc * pc[2] / inverse]
                    point = [k[0] * pa[3][i] + k[1] * pb[3][i] + k[2] * pc[3][i] for i in range(3)]
                    if any(all(sum(n[i] * (point[i] - l[i]) for i in range(3)) < 0 for l, n in group)
                           for group in planes):
                        continue
                depth[at] = inverse
                ids[at] = g
    return ids


def main():
    cache, pool, scene_path, out = sys.argv[1:5]
    with open(scene_path, encoding="utf-8") as f:
        scene = json.load(f)
    keys, geometries = read_database(cache)
    apply_operations(geometries, scene.get("operations", []))
    ids = render(scene, keys, geometries, pool)
    with open(out, "wb") as f:
        f.write(struct.pack("<%dI" % len(ids), *ids))


if __name__ == "__main__":
    main()
