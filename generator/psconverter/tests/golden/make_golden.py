#!/usr/bin/env python3
"""Writes the golden job and result payloads beside this script from the layout in records/JobPayloads.h.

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
  result.payload  the sample result of test_jobpayloads.cpp: id "u1", success 1, the convinfo text,
               empty path, i64 size 2, MD5 and SHA-256 texts, u64 2 source models, the timings,
               has bytes 1, the 2 bytes "{}", then a source model with its hd data in memory and a
               failed one (error text, blob id, empty paths and digests, zero sizes, "{}")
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


def model(error, blob_id, hd_path, hd_md5, hd_sha, hd_written, hd_raw, blob_path, blob_md5, blob_sha,
          blob_written, blob_raw, statistics, hd_data, blob_data):
    out = text(error) + text(blob_id) + text(hd_path) + text(hd_md5) + text(hd_sha)
    out += struct.pack("<QQ", hd_written, hd_raw) + text(blob_path) + text(blob_md5) + text(blob_sha)
    out += struct.pack("<QQ", blob_written, blob_raw) + text(statistics)
    return out + bytes([1 if hd_data else 0, 1 if blob_data else 0]) + hd_data + blob_data


def result():
    out = text("u1") + bytes([1]) + text('{"infos":{}}') + text("") + struct.pack("<q", 2)
    out += text("bWQ1") + text("c2hh") + struct.pack("<Q", 2) + text('{"3- update ps":4,"total":12}')
    out += bytes([1]) + b"{}"
    out += model("", "AAE", "", "", "", 3, 30, "/tmp/run/0001.zorvoblob", "Yg==", "", 99, 300,
                 '{"0- contour extraction (ms)":3}', b"hd\0", b"")
    out += model("ME_ProcessingError : boom", "AAI", "", "", "", 0, 0, "", "", "", 0, 0, "{}", b"", b"")
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, data in {"job.payload": job(), "result.payload": result()}.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
