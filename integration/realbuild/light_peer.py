#!/usr/bin/env python3
"""The lit picture of a build's scene reckoned on the CPU, as the renderer's Blinn-Phong pass must give it.

Usage: light_peer.py <scene peer> <job cache folder> <pool source-model folder> <scene.json> <out.bin>

Reads the shown geometries' triangles and vertex normals from their source models as the scene peer
does (its reader and its scene.json, cut planes aside), rasterises them at the pixel centres with a
depth test and the source models' cull modes, interpolates the normals perspective-correctly (as the
G-buffer's varying) and shades each covered pixel with one white head light along the view axis:

  colour = (0.6 + 0.4 lambert) C + 0.4 x 0.15 s,  lambert = max(n.z, 0),
  s = min(max(h.n, 0)^4, 1) where lambert > 0, h = normalise(light + to the viewer)

n the unit view-space normal, light (0, 0, 1), C the scene's "colour" (three floats, the one material
of every geometry). Writes per pixel, top row first: the geometry id (u32, 0 where nothing is) and
the colour's three components (f32, 0 where nothing is).
"""
import importlib.util
import json
import math
import struct
import sys

AMBIENT, LIGHTING, SPECULAR, SHININESS = 0.6, 0.4, 0.15, 4.0


def load_scene_peer(path):
    spec = importlib.util.spec_from_file_location("scene_peer", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def unit(v):
    n = math.sqrt(dot(v, v))
    return [c / n for c in v] if n > 0 else [0.0, 0.0, 0.0]


def shade(normal, to_viewer, colour):
    lambert = max(normal[2], 0.0)
    s = 0.0
    if lambert > 0.0:
        h = unit([to_viewer[0], to_viewer[1], to_viewer[2] + 1.0])
        s = min(max(dot(h, normal), 0.0) ** SHININESS, 1.0)
    return [(AMBIENT + LIGHTING * lambert) * c + LIGHTING * s * SPECULAR for c in colour]


def main():
    peer = load_scene_peer(sys.argv[1])
    cache, pool, scene_path, out = sys.argv[2:6]
    with open(scene_path, encoding="utf-8") as f:
        scene = json.load(f)
    keys, geometries = peer.read_database(cache)
    peer.apply_operations(geometries, scene.get("operations", []))
    width, height = scene["width"], scene["height"]
    cam = scene["camera"]
    eye, d, u, r = cam["location"], cam["d"], cam["u"], cam["r"]
    near, rmin, rmax, umin, umax = cam["near"], cam["rmin"], cam["rmax"], cam["umin"], cam["umax"]
    colour = scene["colour"]

    depth = [0.0] * (width * height)  # 1 / view depth, 0: nothing
    ids = [0] * (width * height)
    # Per pixel: the view-space point and normal (unnormalised) of the nearest surface.
    points = [None] * (width * height)
    normals = [None] * (width * height)
    models = {}
    for g in scene["geometries"]:
        geometry = geometries[g]
        key = keys[geometry["model"]]
        if key not in models:
            vertex_normals = []
            model = peer.read_source_model(peer.source_model_path(pool, key), vertex_normals)
            models[key] = model + (vertex_normals,)
        positions, triangles, cull, vertex_normals = models[key]
        m, t = geometry["m"], geometry["t"]
        det = peer.determinant(m)
        screen = []
        for p, n in zip(positions, vertex_normals):
            w = [a + b - e for a, b, e in zip(peer.mat_vec(m, p), t, eye)]
            z = dot(w, d)
            if z <= 1e-6:
                screen.append(None)
                continue
            sx = (dot(w, r) / z * near - rmin) / (rmax - rmin) * width
            sy = (umax - dot(w, u) / z * near) / (umax - umin) * height  # downwards from the top row
            wn = peer.mat_vec(m, n)
            # View space: x along r, y along u, z towards the eye.
            screen.append((sx, sy, 1.0 / z, [dot(w, r), dot(w, u), -z], [dot(wn, r), dot(wn, u), -dot(wn, d)]))
        for a, b, c in triangles:
            pa, pb, pc = screen[a], screen[b], screen[c]
            if pa is None or pb is None or pc is None:
                continue
            area = peer.signed_area(pa, pb, pc)
            # Rows run downwards here: a counter-clockwise triangle of GL's window has area < 0.
            if area == 0.0 or peer.culled(cull, det, area < 0):
                continue
            for px, py, wa, wb, wc, inverse in peer.covered(pa, pb, pc, area, width, height):
                at = py * width + px
                if inverse <= depth[at]:
                    continue
                k = (wa * pa[2] / inverse, wb * pb[2] / inverse, wc * pc[2] / inverse)
                depth[at] = inverse
                ids[at] = g
                points[at] = [k[0] * pa[3][i] + k[1] * pb[3][i] + k[2] * pc[3][i] for i in range(3)]
                normals[at] = [k[0] * pa[4][i] + k[1] * pb[4][i] + k[2] * pc[4][i] for i in range(3)]

    with open(out, "wb") as f:
        for at in range(width * height):
            rgb = [0.0, 0.0, 0.0]
            if ids[at] != 0:
                rgb = shade(unit(normals[at]), unit([-c for c in points[at]]), colour)
            f.write(struct.pack("<I3f", ids[at], *rgb))


if __name__ == "__main__":
    main()
