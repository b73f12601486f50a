#!/usr/bin/env python3
"""Independent readers for the vector export tests: PNG pixels through png_to_pam's decoder (zlib),
drawings through ElementTree (gzip for svgz).

  vector_peer.py ids PNG MIN [SIDE]   ids (r + 256 g + 65536 b, 0 left out) covering MIN pixels or
                                      more, ascending, one line; with SIDE only those whose pixels
                                      hold a solid SIDE x SIDE square
  vector_peer.py areas SVG            ids of the paths in the group of class "areas", ascending
  vector_peer.py layers SVG           ids of the paths directly in the placed group, in document order
  vector_peer.py place SVG X Y        X, Y (buffer pixels) through the placed group's transformations
  vector_peer.py viewbox SVG          the root's viewBox
  vector_peer.py size SVG             the root's width and height in millimetres (CSS units; none: px)
  vector_peer.py pngsize PNG          a PNG's width and height in pixels
  vector_peer.py compare PNG PNG      share of pixels whose channels differ by more than 64
"""
import gzip
import os
import re
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import png_to_pam  # noqa: E402

SVG = '{http://www.w3.org/2000/svg}'


def png(path):
    with open(path, 'rb') as f:
        width, height, channels, pixels = png_to_pam.decode(f.read())
    stride = width * channels
    return width, height, channels, [pixels[y * stride:(y + 1) * stride] for y in range(height)]


def solid_squares(width, rows, bpp, side):
    """Ids holding a side x side square of their own pixels."""
    found = set()
    height = len(rows)
    ids = [[r[x * bpp] | (r[x * bpp + 1] << 8) | (r[x * bpp + 2] << 16) for x in range(width)] for r in rows]
    # run[x]: pixels from x rightwards of x's id; tall[x]: rows down to this one whose run at x holds
    # side pixels of the same id.
    tall = [0] * width
    previous = None
    for y in range(height):
        row = ids[y]
        run = [0] * width
        for x in range(width - 1, -1, -1):
            run[x] = run[x + 1] + 1 if x + 1 < width and row[x + 1] == row[x] else 1
        for x in range(width):
            if run[x] >= side:
                same = previous is not None and previous[x] == row[x] and tall[x] > 0
                tall[x] = tall[x] + 1 if same else 1
                if tall[x] >= side:
                    found.add(row[x])
            else:
                tall[x] = 0
        previous = row
    return found


def drawing(path):
    data = open(path, 'rb').read()
    if data[:2] == b'\x1f\x8b':
        data = gzip.decompress(data)
    return ET.fromstring(data)


def placed_group(root):
    groups = [child for child in root if child.tag == SVG + 'g']
    if not groups:
        sys.exit('no group')
    return groups[0]


def matrix(element):
    text = element.get('transform')
    if text is None:
        return (1.0, 0.0, 0.0, 1.0, 0.0, 0.0)
    found = re.fullmatch(r'\s*matrix\(([^)]*)\)\s*', text)
    if not found:
        sys.exit('transform ' + text)
    values = [float(v) for v in re.split(r'[\s,]+', found.group(1).strip())]
    return tuple(values)


# Millimetres per CSS unit; a length without a unit is in user pixels of 1/96 inch.
UNITS = {'mm': 1.0, 'cm': 10.0, 'in': 25.4, 'pt': 25.4 / 72, 'pc': 25.4 / 6, 'px': 25.4 / 96, '': 25.4 / 96}


def millimetres(text):
    found = re.fullmatch(r'\s*([0-9.eE+-]+)\s*([a-z]*)\s*', text or '')
    if not found or found.group(2) not in UNITS:
        sys.exit('length %r' % text)
    return float(found.group(1)) * UNITS[found.group(2)]


def apply(m, x, y):
    a, b, c, d, e, f = m
    return a * x + c * y + e, b * x + d * y + f


def main():
    command = sys.argv[1]
    if command == 'ids':
        width, height, bpp, rows = png(sys.argv[2])
        if bpp < 3:
            sys.exit('not an RGB image')
        counts = {}
        for row in rows:
            for x in range(width):
                p = x * bpp
                key = row[p] | (row[p + 1] << 8) | (row[p + 2] << 16)
                counts[key] = counts.get(key, 0) + 1
        minimum = int(sys.argv[3])
        kept = [k for k in sorted(counts) if k != 0 and counts[k] >= minimum]
        if len(sys.argv) > 4:
            squares = solid_squares(width, rows, bpp, int(sys.argv[4]))
            kept = [k for k in kept if k in squares]
        print(' '.join(str(k) for k in kept))
    elif command == 'areas':
        root = drawing(sys.argv[2])
        ids = []
        for group in root.iter(SVG + 'g'):
            if 'areas' in (group.get('class') or '').split():
                ids += [int(p.get('id')) for p in group if p.tag == SVG + 'path']
        print(' '.join(str(i) for i in sorted(ids)))
    elif command == 'layers':
        group = placed_group(drawing(sys.argv[2]))
        print(' '.join(p.get('id') for p in group if p.tag == SVG + 'path'))
    elif command == 'place':
        group = placed_group(drawing(sys.argv[2]))
        x, y = apply(matrix(group), float(sys.argv[3]), float(sys.argv[4]))
        print('%.3f %.3f' % (x, y))
    elif command == 'viewbox':
        print(drawing(sys.argv[2]).get('viewBox'))
    elif command == 'size':
        root = drawing(sys.argv[2])
        print('%.3f %.3f' % (millimetres(root.get('width')), millimetres(root.get('height'))))
    elif command == 'pngsize':
        # The header chunk alone: signature, length, "IHDR", width and height big-endian.
        with open(sys.argv[2], 'rb') as f:
            head = f.read(24)
        if head[:8] != b'\x89PNG\r\n\x1a\n' or head[12:16] != b'IHDR':
            sys.exit('not a PNG')
        print(int.from_bytes(head[16:20], 'big'), int.from_bytes(head[20:24], 'big'))
    elif command == 'compare':
        w1, h1, b1, r1 = png(sys.argv[2])
        w2, h2, b2, r2 = png(sys.argv[3])
        if (w1, h1) != (w2, h2):
            print('size', w1, h1, w2, h2)
            return
        bad = 0
        for y in range(h1):
            for x in range(w1):
                p = r1[y][x * b1:x * b1 + 3]
                q = r2[y][x * b2:x * b2 + 3]
                if max(abs(p[i] - q[i]) for i in range(3)) > 64:
                    bad += 1
        print('%.4f' % (bad / float(w1 * h1)))
    else:
        sys.exit('unknown command ' + command)


if __name__ == '__main__':
    main()
