"""Reads a build's visiblers file on its own ("visiblers.bin" of a job cache, brotli-compressed; the
brotli command decompresses it) and prints one line per visibler:

    v <index> <min x> <min y> <min z> <max x> <max y> <max z> <geometry ids, comma-separated>

Layout: u32 version 4, u32 count N, N u32 offsets into the id lists, u32 length M, M u32 of lists
(each its length n then n ids), N boxes of six f32 (minimum, then maximum), little-endian."""
import struct
import subprocess
import sys


def main():
    data = subprocess.run(["brotli", "-d", "-c", sys.argv[1]], check=True, capture_output=True).stdout
    version, count = struct.unpack_from("<II", data, 0)
    assert version == 4, version
    offsets = struct.unpack_from("<%dI" % count, data, 8)
    at = 8 + 4 * count
    (length,) = struct.unpack_from("<I", data, at)
    lists = struct.unpack_from("<%dI" % length, data, at + 4)
    at += 4 + 4 * length
    assert len(data) == at + 24 * count, (len(data), at, count)
    for v in range(count):
        box = struct.unpack_from("<6f", data, at + 24 * v)
        start = offsets[v]
        ids = lists[start + 1:start + 1 + lists[start]]
        print("v", v, " ".join(repr(c) for c in box), ",".join(str(i) for i in ids))


if __name__ == "__main__":
    main()
