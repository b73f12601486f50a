#!/usr/bin/env python3
"""Test double of the proxy server's data-session interface (working sets), mounted under /proxy.

Usage: proxy_double.py --state DIR [--port 0] [--api-key KEY]

The frame (testpeers/peerframe.py) gives the request log, the fault rules and the frame routes. With
--api-key every /proxy route requires HTTP Basic "perlanth:KEY" and answers 401 otherwise.

State folder:
  datasessions/<ds>/workingsets/<n>.json   one working set: {"kind": k, "ids": [part-instance ids]}
                                           or {"kind": k, "ranges": [[first, last], ...]} (ids and
                                           inclusive ranges, in order), or {"error": text}; a working
                                           set without a file is empty

Routes (paths after /proxy):
  POST /api/datasession/<ds>/workingsets/frozen
      body: a JSON array holding one object {"workingsetid": n, "returnpiid": true}
      answer 200, application/octet-stream, the working set's content, little-endian:
        u8 version 2;
        u8 'A';
        u8 'N', i64 0, u32 kind, u8 1, i64 0, u32 count, count x i32: the range array (element 0 the
          number of part instances, then ids, or range starts with bit 31 set followed by the range's
          last id), delta-coded from element 2 on: stored = ((value - (previous & 0x7FFFFFFF)) << 1)
          | (bit 31 of value), 32-bit wrapping, previous being the decoded element before;
          an empty working set has u8 flag 0 instead of the array;
        u8 0x40 and a text (u32 length + UTF-8) instead of the 'N' record for a working set with "error";
        u8 0x00 (end).
      400 {"error"} for a body of another form.
"""
import base64
import json
import os
import secrets
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import peerframe  # noqa: E402
from peerframe import Answer, Route, error_answer  # noqa: E402

PREFIX = "/proxy"
SETTINGS = {"api_key": None}


def authorized(req):
    if SETTINGS["api_key"] is None:
        return True
    header = req.headers.get("Authorization", "")
    if not header.startswith("Basic "):
        return False
    try:
        user, _, password = base64.b64decode(header[6:]).decode("utf-8").partition(":")
    except (ValueError, UnicodeDecodeError):
        return False
    return user == "perlanth" and secrets.compare_digest(password, SETTINGS["api_key"])


def range_array(spec):
    """The decoded range array of a working-set description."""
    if "ranges" in spec:
        items = []
        count = 0
        for first, last in spec["ranges"]:
            if first == last:
                items.append(first)
            else:
                items += [first | 0x80000000, last]
            count += last - first + 1
        return [count] + items
    ids = list(spec.get("ids", []))
    return [len(ids)] + ids if ids else []


def delta_encode(values):
    out = list(values[:2])
    for index in range(2, len(values)):
        value = values[index] & 0xFFFFFFFF
        previous = values[index - 1] & 0x7FFFFFFF
        step = ((value & 0x7FFFFFFF) - previous) & 0xFFFFFFFF
        out.append(((step << 1) | (value >> 31)) & 0xFFFFFFFF)
    return out


def text_bytes(text):
    data = text.encode("utf-8")
    return struct.pack("<I", len(data)) + data


def working_set_content(spec):
    data = bytearray(struct.pack("<B", 2))
    data += b"A"
    if "error" in spec:
        data += b"\x40" + text_bytes(str(spec["error"]))
    else:
        values = range_array(spec)
        data += b"N" + struct.pack("<qI", 0, int(spec.get("kind", 0)))
        if values:
            encoded = delta_encode(values)
            data += struct.pack("<Bq", 1, 0) + struct.pack("<I", len(encoded))
            data += b"".join(struct.pack("<I", v & 0xFFFFFFFF) for v in encoded)
        else:
            data += struct.pack("<B", 0)
    data += b"\x00"
    return bytes(data)


def frozen_working_set(req):
    if not authorized(req):
        req.reader.drain()
        return error_answer(401, "unauthorized")
    body = req.json()
    if (not isinstance(body, list) or len(body) != 1 or not isinstance(body[0], dict)
            or not isinstance(body[0].get("workingsetid"), int)):
        return error_answer(400, "the body must be [{\"workingsetid\": n, \"returnpiid\": true}]")
    session = req.params["ds"]
    if session in ("", ".", ".."):
        return error_answer(400, "bad data session")
    path = os.path.join(req.state, "datasessions", session, "workingsets", "%d.json" % body[0]["workingsetid"])
    try:
        with open(path, encoding="utf-8") as f:
            spec = json.load(f)
    except OSError:
        spec = {}
    return Answer(200, working_set_content(spec), "application/octet-stream")


ROUTES = [
    Route("POST", PREFIX + r"/api/datasession/(?P<ds>[^/]+)/workingsets/frozen", frozen_working_set),
]


def add_arguments(parser):
    parser.add_argument("--api-key", default=None)


def setup(server, args):
    SETTINGS["api_key"] = args.api_key


if __name__ == "__main__":
    sys.exit(peerframe.run_double(__doc__.splitlines()[0], ROUTES, add_arguments, setup))
