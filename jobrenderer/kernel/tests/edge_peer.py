#!/usr/bin/env python3
"""The edges of a build's scene reckoned on the CPU, against a renderer's edge buffer.

Usage: edge_peer.py <scene peer> <job cache folder> <pool source-model folder> <scene.json> <edges.rgba>

Reads the shown geometries' triangles as the scene peer does (its reader), rasterises them at the
pixel centres with a depth test, and reckons per edge kind the pixels that must carry it:
  crease     mesh edges (vertices welded by position) whose two triangles' planes are more than
             5 degrees apart, sampled every fifth of a pixel, where no nearer surface hides them
  outline    covered pixels beside an uncovered one (the projected silhouette)
  normal     the visible creases of more than 45 degrees, away from the outline (within a pixel of an
             uncovered pixel there is no second normal to compare with)
  depth      covered pixels whose right or top neighbour is covered and more than 10 mm nearer or
             farther
  id         pixels whose id differs from their right or top neighbour's
The edge buffer is one RGBA word per pixel, top row first. For each kind and its bit, prints
"<kind> <truth pixels> <bit pixels> <recall> <precision>": the share of the truth pixels with a
bit pixel within 2 pixels, and of the bit pixels within 2 pixels of the truth (for silhouettes, of
the outline or a visible crease).
"""
import importlib.util
import json
import math
import sys


def load_scene_peer(path):
    spec = importlib.util.spec_from_file_location("scene_peer", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def sub(a, b):
    return [a[0] - b[0], a[1] - b[1], a[2] - b[2]]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def unit(v):
    n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    return [c / n for c in v] if n > 0 else None


class Scene:
    def __init__(self, peer, cache, pool, scene):
        self.peer = peer
        self.width, self.height = scene["width"], scene["height"]
        cam = scene["camera"]
        self.eye, self.d, self.u, self.r = cam["location"], cam["d"], cam["u"], cam["r"]
        self.near = cam["near"]
        self.window = (cam["rmin"], cam["rmax"], cam["umin"], cam["umax"])
        keys, geometries = peer.read_database(cache)
        self.meshes = []  # (geometry id, world positions, triangles)
        models = {}
        for g in scene["geometries"]:
            geometry = geometries[g]
            key = keys[geometry["model"]]
            if key not in models:
                models[key] = peer.read_source_model(peer.source_model_path(pool, key))
            positions, triangles, _ = models[key]
            world = [[a + b for a, b in zip(peer.mat_vec(geometry["m"], p), geometry["t"])] for p in positions]
            self.meshes.append((g, world, triangles))

    def project(self, p):
        """(x, y, 1 / view depth) in pixels, y downwards from the top row; None behind the eye."""
        w = sub(p, self.eye)
        z = sum(a * b for a, b in zip(w, self.d))
        if z <= 1e-6:
            return None
        x = sum(a * b for a, b in zip(w, self.r))
        y = sum(a * b for a, b in zip(w, self.u))
        rmin, rmax, umin, umax = self.window
        sx = (x / z * self.near - rmin) / (rmax - rmin) * self.width
        sy = (umax - y / z * self.near) / (umax - umin) * self.height
        return sx, sy, 1.0 / z

    def rasterise(self):
        """Per pixel (top row first) the inverse view depth (0: nothing) and the geometry id."""
        W, H = self.width, self.height
        depth, ids = [0.0] * (W * H), [0] * (W * H)
        for g, world, triangles in self.meshes:
            screen = [self.project(p) for p in world]
            for a, b, c in triangles:
                pa, pb, pc = screen[a], screen[b], screen[c]
                if pa is None or pb is None or pc is None:
                    continue
                area = self.peer.signed_area(pa, pb, pc)
                if area == 0.0:
                    continue
                for px, py, _, _, _, inverse in self.peer.covered(pa, pb, pc, area, W, H):
                    at = py * W + px
                    if inverse > depth[at]:
                        depth[at], ids[at] = inverse, g
        return depth, ids

    def creases(self, angle):
        """World segments of the mesh edges whose triangles' planes are more than angle degrees apart."""
        limit = math.cos(math.radians(angle))
        out = []
        for _, world, triangles in self.meshes:
            scale = max(max(abs(c) for c in p) for p in world) * 1e-6 + 1e-9
            weld = {}
            index = [weld.setdefault(tuple(round(c / scale) for c in p), len(weld)) for p in world]
            point = {index[i]: world[i] for i in range(len(world))}
            faces = {}
            for a, b, c in triangles:
                n = unit(cross(sub(world[b], world[a]), sub(world[c], world[a])))
                if n is None:
                    continue
                for e in ((a, b), (b, c), (c, a)):
                    key = tuple(sorted((index[e[0]], index[e[1]])))
                    if key[0] != key[1]:
                        faces.setdefault(key, []).append(n)
            for (i, j), normals in faces.items():
                if len(normals) == 2 and abs(sum(x * y for x, y in zip(*normals))) >= limit:
                    continue
                out.append((point[i], point[j]))
        return out


def sample(scene, segments, depth, visible_only):
    W, H = scene.width, scene.height
    pixels = set()
    for a, b in segments:
        pa, pb = scene.project(a), scene.project(b)
        if pa is None or pb is None:
            continue
        steps = max(1, int(math.hypot(pb[0] - pa[0], pb[1] - pa[1]) * 5))
        for k in range(steps + 1):
            t = k / steps
            x, y = pa[0] + (pb[0] - pa[0]) * t, pa[1] + (pb[1] - pa[1]) * t
            inverse = 1.0 / ((1 - t) / pa[2] + t / pb[2])
            px, py = int(x), int(y)
            if not (0 <= px < W and 0 <= py < H):
                continue
            if visible_only:
                nearest = min(depth[yy * W + xx] for yy in range(max(0, py - 1), min(H, py + 2))
                              for xx in range(max(0, px - 1), min(W, px + 2)))
                if nearest > inverse * 1.005:
                    continue
            pixels.add((px, py))
    return pixels


def near(pixels, others, reach=2):
    if not pixels:
        return 1.0
    hit = sum(1 for x, y in pixels
              if any((x + dx, y + dy) in others for dx in range(-reach, reach + 1) for dy in range(-reach, reach + 1)))
    return hit / len(pixels)


def main():
    peer = load_scene_peer(sys.argv[1])
    with open(sys.argv[4], encoding="utf-8") as f:
        description = json.load(f)
    scene = Scene(peer, sys.argv[2], sys.argv[3], description)
    W, H = scene.width, scene.height
    with open(sys.argv[5], "rb") as f:
        data = f.read()
    words = [int.from_bytes(data[4 * i:4 * i + 4], "little") for i in range(W * H)]
    depth, ids = scene.rasterise()

    def at(x, y):
        return min(x, W - 1), min(y, H - 1)

    def upper(x, y):  # the row above (the top neighbour), the pixel itself on the first row
        return x, max(y - 1, 0)

    id_change, depth_step, outline = set(), set(), set()
    for y in range(H):
        for x in range(W):
            i = ids[y * W + x]
            right, top = at(x + 1, y), upper(x, y)
            if i != ids[right[1] * W + right[0]] or i != ids[top[1] * W + top[0]]:
                id_change.add((x, y))
            if i == 0:
                continue
            if any(ids[yy * W + xx] == 0 for xx, yy in ((x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1))
                   if 0 <= xx < W and 0 <= yy < H):
                outline.add((x, y))
            d0, dr, dt = depth[y * W + x], depth[right[1] * W + right[0]], depth[top[1] * W + top[0]]
            if dr > 0 and dt > 0 and max(abs(1 / dr - 1 / d0), abs(1 / dt - 1 / d0)) > 10.0:
                depth_step.add((x, y))
    creases = scene.creases(5.0)
    steep = sample(scene, scene.creases(45.0), depth, True)
    inner = {(x, y) for x, y in steep
             if all(ids[yy * W + xx] != 0 for yy in range(max(0, y - 1), min(H, y + 2))
                    for xx in range(max(0, x - 1), min(W, x + 2)))}
    visible = sample(scene, creases, depth, True)
    kinds = [
        ("crease", 0x8000, visible, visible),
        ("outline", 0x800000, outline, outline | visible),
        ("normal", 0x4000, inner, steep | outline),
        ("depth", 0x400000, depth_step, depth_step),
        ("id", 0x200000, id_change, id_change),
    ]
    for name, bit, truth, allowed in kinds:
        marked = {(i % W, i // W) for i, w in enumerate(words) if w & bit}
        print(name, len(truth), len(marked), "%.4f" % near(truth, marked), "%.4f" % near(marked, allowed))


if __name__ == "__main__":
    main()
