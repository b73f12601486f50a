#!/usr/bin/env python3
"""Test double of the proxy server's data-session interface (working sets, hierarchy, documents, pool geometry), under /proxy.

Usage: proxy_double.py --state DIR [--port 0] [--api-key KEY] [--pool-state DIR]

--pool-state names the directory double's state folder, whose geometry pool the pool route serves
(default: this double's own state folder).

The frame (testpeers/peerframe.py) gives the request log, the fault rules and the frame routes. With
--api-key every /proxy route requires HTTP Basic "perlanth:KEY" and answers 401 otherwise.

State folder:
  datasessions/<ds>/workingsets/<n>.json   one working set: {"kind": k, "ids": [part-instance ids]}
                                           or {"kind": k, "ranges": [[first, last], ...]} (ids and
                                           inclusive ranges, in order), or {"error": text}; a working
                                           set without a file is empty
  datasessions/<ds>/hierarchy.json         {"records": [record, ...], "fault": fault}; a record:
                                           {"parent", "instance", "part", "link", "geometry", "short"
                                           (integers), "leaf" (boolean), "placement" (list of floats),
                                           "placementflags" (a flag byte put before them),
                                           "partmetadata", "linkmetadata", "instancemetadata" (lists
                                           of document ids)}; no file: no record
  datasessions/<ds>/documents.json         {"documents": {id: document object or raw JSON text},
                                           "fault": fault}
  fault (optional): {"error": text} an error item after the items, {"truncate": true} no end tag,
                    {"extra": true} a byte after the end tag, {"version": n} another version byte
  geometrypool/<gp>/faults.json            {"<id>" or "*": pool fault} for the pool route: {"error": text}
                                           answers 500 {"error": text}, {"truncate": true} the first
                                           half of the file, {"extra": true} a byte after it,
                                           {"version": n} the u32 at offset 4 replaced by n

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
  POST /api/datasession/<ds>/partinstanceleaveshierarchy
      body: {"workingsetids": [n, ...]}
      answer 200, application/octet-stream, little-endian: u8 version 2; u8 'A'; per record u8 'G',
        i32 parent, i32 instance, i32 part, i32 link, i32 geometry, i16 short, u8 leaf, u32 n and n
        placement bytes (the flag byte, then binary32 values), then three text lists (u32 count, texts);
        u8 0x00 (end).
  POST /api/datasession/<ds>/documents
      body: {"partmetadata": [ids], "linkmetadata": [ids], "instancemetadata": [ids]} (each optional)
      answer 200, application/octet-stream: u8 version 2; u8 'A'; u8 'E' and a text (the document's
        JSON) per requested id the state holds, once each, in request order; u8 0x00 (end).
  GET /api/geometrypool/<gp>/sourcemodel/<id>
      answer 200, application/octet-stream: the pool state's
        geometrypool/<gp>/sourcemodels/<id>/sourcemodeldata.bin (<id>: the source-model key in URL-safe
        unpadded Base64), with the pool fault of <id> (else of "*") applied; 404 when missing, 400 for
        a pool or id that is no safe folder name.
  Texts are a u32 length and UTF-8 bytes.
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
SETTINGS = {"api_key": None, "pool_state": None}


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


def load_state(req, name):
    """The session's state file as JSON, None when the session name is unsafe, {} when absent."""
    session = req.params["ds"]
    if session in ("", ".", ".."):
        return None
    try:
        with open(os.path.join(req.state, "datasessions", session, name), encoding="utf-8") as f:
            return json.load(f)
    except OSError:
        return {}


def tagged_reply(items, fault):
    """Version byte, filler, the items, the end tag, with the state's fault applied."""
    fault = fault or {}
    data = bytearray(struct.pack("<B", int(fault.get("version", 2)) & 0xFF))
    data += b"A" + b"".join(items)
    if "error" in fault:
        data += b"\x40" + text_bytes(str(fault["error"]))
    if not fault.get("truncate"):
        data += b"\x00"
    if fault.get("extra"):
        data += b"\x00"
    return bytes(data)


def text_list(texts):
    return struct.pack("<I", len(texts)) + b"".join(text_bytes(str(t)) for t in texts)


def hierarchy_record(record):
    block = b""
    if "placementflags" in record:
        block += struct.pack("<B", int(record["placementflags"]))
    values = record.get("placement", [])
    block += struct.pack("<%df" % len(values), *values)
    return (b"G" + struct.pack("<iiiiihB", record.get("parent", 0), record.get("instance", 0),
                               record.get("part", 0), record.get("link", 0), record.get("geometry", 0),
                               record.get("short", 0), 1 if record.get("leaf", True) else 0)
            + struct.pack("<I", len(block)) + block + text_list(record.get("partmetadata", []))
            + text_list(record.get("linkmetadata", [])) + text_list(record.get("instancemetadata", [])))


def leaves_hierarchy(req):
    if not authorized(req):
        req.reader.drain()
        return error_answer(401, "unauthorized")
    body = req.json()
    ids = body.get("workingsetids") if isinstance(body, dict) else None
    if not isinstance(ids, list) or not all(isinstance(i, int) and not isinstance(i, bool) for i in ids):
        return error_answer(400, "the body must be {\"workingsetids\": [n, ...]}")
    state = load_state(req, "hierarchy.json")
    if state is None:
        return error_answer(400, "bad data session")
    items = [hierarchy_record(r) for r in state.get("records", [])]
    return Answer(200, tagged_reply(items, state.get("fault")), "application/octet-stream")


def documents(req):
    if not authorized(req):
        req.reader.drain()
        return error_answer(401, "unauthorized")
    body = req.json()
    kinds = ("partmetadata", "linkmetadata", "instancemetadata")
    if (not isinstance(body, dict) or set(body) - set(kinds)
            or not all(isinstance(v, list) and all(isinstance(i, str) for i in v) for v in body.values())):
        return error_answer(400, "the body must map partmetadata, linkmetadata, instancemetadata to id lists")
    state = load_state(req, "documents.json")
    if state is None:
        return error_answer(400, "bad data session")
    held = state.get("documents", {})
    items, sent = [], set()
    for kind in kinds:
        for doc_id in body.get(kind, []):
            if doc_id in sent or doc_id not in held:
                continue
            sent.add(doc_id)
            document = held[doc_id]
            text = document if isinstance(document, str) else json.dumps(document, separators=(",", ":"))
            items.append(b"E" + text_bytes(text))
    return Answer(200, tagged_reply(items, state.get("fault")), "application/octet-stream")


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


def safe_name(text):
    return text not in ("", ".", "..") and "/" not in text and "\\" not in text and "\0" not in text


def pool_fault(req, pool, source_id):
    try:
        with open(os.path.join(req.state, "geometrypool", pool, "faults.json"), encoding="utf-8") as f:
            faults = json.load(f)
    except (OSError, ValueError):
        return None
    return faults.get(source_id, faults.get("*")) if isinstance(faults, dict) else None


def sourcemodel_geometry(req):
    if not authorized(req):
        return error_answer(401, "unauthorized")
    pool, source_id = req.params["gp"], req.params["id"]
    if not safe_name(pool) or not safe_name(source_id):
        return error_answer(400, "bad geometry pool or source model")
    root = SETTINGS["pool_state"] or req.state
    path = os.path.join(root, "geometrypool", pool, "sourcemodels", source_id, "sourcemodeldata.bin")
    if not os.path.isfile(path):
        return error_answer(404, "unknown source model")
    fault = pool_fault(req, pool, source_id)
    if not fault:
        return peerframe.file_answer(path)
    if "error" in fault:
        return error_answer(500, str(fault["error"]))
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if "version" in fault and len(data) >= 8:
        data[4:8] = struct.pack("<I", int(fault["version"]) & 0xFFFFFFFF)
    if fault.get("truncate"):
        data = data[:len(data) // 2]
    if fault.get("extra"):
        data += b"\x00"
    return Answer(200, bytes(data), "application/octet-stream")


ROUTES = [
    Route("POST", PREFIX + r"/api/datasession/(?P<ds>[^/]+)/workingsets/frozen", frozen_working_set),
    Route("POST", PREFIX + r"/api/datasession/(?P<ds>[^/]+)/partinstanceleaveshierarchy", leaves_hierarchy),
    Route("POST", PREFIX + r"/api/datasession/(?P<ds>[^/]+)/documents", documents),
    Route("GET", PREFIX + r"/api/geometrypool/(?P<gp>[^/]+)/sourcemodel/(?P<id>[^/]+)", sourcemodel_geometry),
]


def add_arguments(parser):
    parser.add_argument("--api-key", default=None)
    parser.add_argument("--pool-state", default=None)


def setup(server, args):
    SETTINGS["api_key"] = args.api_key
    SETTINGS["pool_state"] = args.pool_state


if __name__ == "__main__":
    sys.exit(peerframe.run_double(__doc__.splitlines()[0], ROUTES, add_arguments, setup))
