#!/usr/bin/env python3
"""Test double of an Elasticsearch-compatible search engine (standard search and scroll).

Usage: search_double.py --state DIR --config FILE [--port 0]

FILE is JSON: {"indexes": {"<name>": {"docs": [{"_id": ..., "_source": {...}, "_score": 1.0}, ...],
                                       "generate": N, "behaviour": {...}}}}
"generate" adds N documents "doc<i>" with a small source (type "t<i % 3>"). "behaviour" of an index:
  "chunk": n        send answers with chunked transfer in pieces of n bytes
  "status": s       answer every search with HTTP status s and an error body
  "error": text     answer 200 with {"error": text}
  "stall": seconds  wait that long before answering (released when the double stops)
  "truncate": n     announce the whole body but send only its first n bytes, then close
  "scroll_id": t    prefix of the scroll identifiers (default "scroll+id/=")
  "new_scroll_id": true   every scroll page names a new identifier and forgets the one it was asked
                   with (asking with it again gives 404 search_context_missing_exception)
Routes: POST /<index>/_search, POST /<index>/_search/?scroll=T, GET /_search/scroll?scroll=T&scroll_id=I,
POST /_search/scroll and POST /<index>/_search/scroll with a JSON body {"scroll": T, "scroll_id": I},
DELETE /_search/scroll?&scroll_id=I; other paths answer 400 {"error": {"type": "unknown_route"}}.
The frame (testpeers/peerframe.py) gives the rest: "PORT <n>" on start, the request log DIR/requests.log
(one JSON line per request with "method", "path", "content_type", "body_sha256", "body", ...) and the
fault rules of DIR/faults.json.
"""
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import peerframe  # noqa: E402
from peerframe import Route, json_answer  # noqa: E402

SCROLLS = {}
SCROLL_LOCK = threading.Lock()
SCROLL_COUNTER = [0]


def load_indexes(path):
    with open(path, encoding="utf-8") as f:
        config = json.load(f)
    indexes = {}
    for name, spec in config.get("indexes", {}).items():
        docs = list(spec.get("docs", []))
        for i in range(int(spec.get("generate", 0))):
            docs.append({"_id": "doc%d" % i, "_score": 1.0,
                         "_source": {"type": "t%d" % (i % 3), "title": "document %d" % i, "n": i}})
        indexes[name] = {"docs": docs, "behaviour": spec.get("behaviour", {})}
    return indexes


def matches(query, doc):
    if not isinstance(query, dict) or not query:
        return True
    kind, arg = next(iter(query.items()))
    if kind == "match_all":
        return True
    if kind == "ids":
        return doc["_id"] in arg.get("values", [])
    if kind == "term":
        field, value = next(iter(arg.items()))
        return doc.get("_source", {}).get(field) == value
    if kind == "bool":
        for clause in ("filter", "must"):
            sub = arg.get(clause)
            if isinstance(sub, list):
                if not all(matches(item, doc) for item in sub):
                    return False
            elif sub is not None and not matches(sub, doc):
                return False
        should = arg.get("should")
        if isinstance(should, list) and should and not any(matches(item, doc) for item in should):
            return False
        return True
    if kind == "terms":
        field, values = next(iter(arg.items()))
        return doc.get("_source", {}).get(field) in values
    return True


def shape_source(source_spec, source):
    if source_spec is None or source_spec is True:
        return source
    if source_spec is False:
        return None
    if isinstance(source_spec, str):
        return {k: v for k, v in source.items() if k == source_spec}
    includes = source_spec.get("includes")
    excludes = source_spec.get("excludes", [])
    out = {k: v for k, v in source.items() if includes is None or k in includes}
    return {k: v for k, v in out.items() if k not in excludes}


def hit_of(doc, source_spec, index):
    hit = {"_index": index, "_id": doc["_id"], "_score": doc.get("_score", 1.0)}
    source = shape_source(source_spec, doc.get("_source", {}))
    if source is not None:
        hit["_source"] = source
    return hit


def answer(status, payload, behaviour):
    reply = json_answer(status, payload)
    reply.delay = float(behaviour.get("stall", 0))
    reply.chunk = int(behaviour.get("chunk", 0))
    if "truncate" in behaviour:
        reply.truncate = int(behaviour["truncate"])
    return reply


def failure(behaviour):
    if "status" in behaviour:
        status = int(behaviour["status"])
        return status, {"error": {"root_cause": [], "type": "double_failure", "reason": "told to fail"},
                        "status": status}
    if "error" in behaviour:
        return 200, {"error": behaviour["error"]}
    return None


def search(req):
    body_text = req.body().decode("utf-8", "replace")
    index_name = req.params["index"]
    index = req.server.indexes.get(index_name)
    if index is None:
        return answer(404, {"error": {"type": "index_not_found_exception"}, "status": 404}, {})
    behaviour = index["behaviour"]
    failed = failure(behaviour)
    if failed:
        return answer(failed[0], failed[1], behaviour)
    try:
        body = json.loads(body_text) if body_text else {}
    except ValueError:
        return answer(400, {"error": {"type": "parse_exception"}, "status": 400}, behaviour)
    hits = [d for d in index["docs"] if matches(body.get("query", {}), d)]
    size = int(body.get("size", 10))
    source_spec = body.get("_source")
    page = [hit_of(d, source_spec, index_name) for d in hits[:size]]
    tracked = body.get("track_total_hits")
    if isinstance(tracked, int) and not isinstance(tracked, bool) and len(hits) > tracked:
        total = {"value": tracked, "relation": "gte"}
    else:
        total = {"value": len(hits), "relation": "eq"}
    payload = {"took": 1, "timed_out": False, "hits": {"total": total, "max_score": 1.0, "hits": page}}
    if "scroll" in req.query:
        with SCROLL_LOCK:
            SCROLL_COUNTER[0] += 1
            sid = "%s%d" % (behaviour.get("scroll_id", "scroll+id/="), SCROLL_COUNTER[0])
            SCROLLS[sid] = {"index": index_name, "hits": hits, "pos": len(page), "size": size,
                            "source": source_spec}
        payload = {"_scroll_id": sid, **payload}
    return answer(200, payload, behaviour)


def continue_scroll(req, sid=None):
    if sid is None:
        sid = req.arg("scroll_id", "")
    with SCROLL_LOCK:
        ctx = SCROLLS.get(sid)
        if ctx is None:
            return answer(404, {"error": {"type": "search_context_missing_exception"}, "status": 404}, {})
        page = ctx["hits"][ctx["pos"]:ctx["pos"] + ctx["size"]]
        ctx["pos"] += len(page)
        index_name = ctx["index"]
        source_spec = ctx["source"]
        total = len(ctx["hits"])
        behaviour = req.server.indexes[index_name]["behaviour"]
        if behaviour.get("new_scroll_id"):
            SCROLL_COUNTER[0] += 1
            del SCROLLS[sid]
            sid = "%s%d" % (behaviour.get("scroll_id", "scroll+id/="), SCROLL_COUNTER[0])
            SCROLLS[sid] = ctx
    payload = {"_scroll_id": sid, "took": 1, "hits": {"total": {"value": total, "relation": "eq"},
                                                       "hits": [hit_of(d, source_spec, index_name) for d in page]}}
    return answer(200, payload, behaviour)


def continue_scroll_body(req):
    try:
        body = json.loads(req.body().decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        body = None
    if not isinstance(body, dict) or not isinstance(body.get("scroll_id"), str):
        return answer(400, {"error": {"type": "parse_exception"}, "status": 400}, {})
    return continue_scroll(req, body["scroll_id"])


def clear_scroll(req):
    sid = req.arg("scroll_id", "")
    with SCROLL_LOCK:
        found = SCROLLS.pop(sid, None) is not None
    return answer(200 if found else 404, {"succeeded": found, "num_freed": int(found)}, {})


def unknown_route(req):
    return answer(400, {"error": {"type": "unknown_route"}, "status": 400}, {})


ROUTES = [
    Route("POST", r"(/[^/_][^/]*)?/_search/scroll", continue_scroll_body),
    Route("POST", r"/(?P<index>[^/_][^/]*)/_search/?", search),
    Route("GET", r"/_search/scroll", continue_scroll),
    Route("DELETE", r"/_search/scroll", clear_scroll),
    Route("POST", r"/(?!_double/).*", unknown_route),
    Route("GET", r"/(?!_double/).*", unknown_route),
    Route("DELETE", r"/(?!_double/).*", unknown_route),
]


def add_arguments(parser):
    parser.add_argument("--config", required=True)


def setup(server, args):
    server.indexes = load_indexes(args.config)


if __name__ == "__main__":
    sys.exit(peerframe.run_double(__doc__.splitlines()[0], ROUTES, add_arguments, setup))
