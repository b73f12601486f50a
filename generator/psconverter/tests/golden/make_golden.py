#!/usr/bin/env python3
"""Writes the golden job payload beside this script from the layout in driver/JobPayloads.h.

Usage: make_golden.py [FOLDER]

Standard library only, no project code; little-endian, a string as u32 length and bytes, a bool
as one byte.

  job.payload  the sample job of test_jobpayloads.cpp: uniqueid "u1", cache key "u1",
               "/jobs/a.obj", "/tmp/run", "/cache", copy before load 1, u64 7, u64 2^40,
               "/jobs/j.log", "/jobs/out/r.json", u32 geometry level 0x14, u64 4096, u64 600, u64 3,
               computeaabb 1, extractfeatures 0, extractannot 1, capture 0, extractmetadata 1,
               u32 fix 3 (always), u32 input unit 6 (auto), u32 output unit 3 (m), link metadata 0,
               hidden objects 1, u64 result buffer 2^20, forceconversion 1, "#ff0000", the
               settings {"name":"x","tessellation":{"maxsag":0.5}}
"""
import os
import struct
import sys


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<I", len(data)) + data


def job():
    out = b"".join(text(t) for t in ("u1", "u1", "/jobs/a.obj", "/tmp/run", "/cache"))
    out += struct.pack("<BQQ", 1, 7, 1 << 40)
    out += text("/jobs/j.log") + text("/jobs/out/r.json")
    out += struct.pack("<IQQQ", 0x14, 4096, 600, 3)
    out += bytes([1, 0, 1, 0, 1]) + struct.pack("<III", 3, 6, 3) + bytes([0, 1])
    out += struct.pack("<QB", 1 << 20, 1) + text("#ff0000")
    return out + text('{"name":"x","tessellation":{"maxsag":0.5}}')


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "job.payload"), "wb") as f:
        f.write(job())


if __name__ == "__main__":
    main()
