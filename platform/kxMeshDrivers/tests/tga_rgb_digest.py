#!/usr/bin/env python3
"""Reads a true-colour TGA file (types 2 and 10, 24 or 32 bits) on its own and prints
"<width> <height> <SHA-256 of the RGB rows, top row first>".

    tga_rgb_digest.py <file.tga>
"""
import hashlib
import sys


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    id_length, colour_map, kind = data[0], data[1], data[2]
    width = data[12] | data[13] << 8
    height = data[14] | data[15] << 8
    bits, descriptor = data[16], data[17]
    if colour_map != 0 or kind not in (2, 10) or bits not in (24, 32):
        sys.exit("%s: not a true-colour TGA file" % path)
    channels, count = bits // 8, width * height
    at = 18 + id_length
    if kind == 2:
        pixels = data[at:at + count * channels]
    else:
        out = bytearray()
        while len(out) < count * channels:
            packet = data[at]
            at += 1
            run = (packet & 0x7F) + 1
            if packet & 0x80:
                out += data[at:at + channels] * run
                at += channels
            else:
                out += data[at:at + run * channels]
                at += run * channels
        pixels = bytes(out[:count * channels])
    if len(pixels) != count * channels:
        sys.exit("%s: truncated" % path)
    stride = width * channels
    rows = [pixels[r * stride:(r + 1) * stride] for r in range(height)]
    if not descriptor & 0x20:
        rows.reverse()
    digest = hashlib.sha256()
    for row in rows:
        if descriptor & 0x10:
            row = b"".join(row[x * channels:(x + 1) * channels] for x in reversed(range(width)))
        rgb = bytearray()
        for x in range(width):
            b, g, r = row[x * channels:x * channels + 3]
            rgb += bytes((r, g, b))
        digest.update(rgb)
    print("%d %d %s" % (width, height, digest.hexdigest()))


if __name__ == "__main__":
    main(sys.argv[1])
