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
Routes: POST /<index>/_search, POST /<index>/_search/?scroll=T, GET /_search/scroll?scroll=T&scroll_id=I,
DELETE /_search/scroll?&scroll_id=I. Every request is appended to DIR/requests.log as one JSON line
{"method", "path", "content_type", "body_sha256", "body"}. The chosen port is printed as "PORT <n>" on start.
"""
import argparse
import hashlib
import json
import os
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STOP = threading.Event()
LOG_LOCK = threading.Lock()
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
            if sub is not None and not matches(sub, doc):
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


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this a kept-alive connection waits for
    # delayed acknowledgements.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def record(self, body):
        entry = {"method": self.command, "path": self.path,
                 "content_type": self.headers.get("Content-Type", ""),
                 "body_sha256": hashlib.sha256(body.encode("utf-8")).hexdigest(), "body": body}
        with LOG_LOCK:
            with open(os.path.join(self.server.state_dir, "requests.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def answer(self, status, payload, behaviour):
        data = json.dumps(payload, separators=(",", ":")).encode("utf-8")
        stall = float(behaviour.get("stall", 0))
        if stall > 0:
            STOP.wait(stall)
        chunk = int(behaviour.get("chunk", 0))
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        try:
            if chunk > 0:
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for i in range(0, len(data), chunk):
                    piece = data[i:i + chunk]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if "truncate" in behaviour:
                    self.wfile.write(data[:int(behaviour["truncate"])])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                self.wfile.write(data)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def read_body(self):
        length = int(self.headers.get("Content-Length", 0) or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length else ""

    def failure(self, behaviour):
        if "status" in behaviour:
            status = int(behaviour["status"])
            return status, {"error": {"root_cause": [], "type": "double_failure", "reason": "told to fail"},
                            "status": status}
        if "error" in behaviour:
            return 200, {"error": behaviour["error"]}
        return None

    def search(self, index_name, body_text, scroll):
        index = self.server.indexes.get(index_name)
        if index is None:
            return self.answer(404, {"error": {"type": "index_not_found_exception"}, "status": 404}, {})
        behaviour = index["behaviour"]
        failed = self.failure(behaviour)
        if failed:
            return self.answer(failed[0], failed[1], behaviour)
        try:
            body = json.loads(body_text) if body_text else {}
        except ValueError:
            return self.answer(400, {"error": {"type": "parse_exception"}, "status": 400}, behaviour)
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
        if scroll:
            with SCROLL_LOCK:
                SCROLL_COUNTER[0] += 1
                sid = "%s%d" % (behaviour.get("scroll_id", "scroll+id/="), SCROLL_COUNTER[0])
                SCROLLS[sid] = {"index": index_name, "hits": hits, "pos": len(page), "size": size,
                                "source": source_spec}
            payload = {"_scroll_id": sid, **payload}
        return self.answer(200, payload, behaviour)

    def continue_scroll(self, sid):
        with SCROLL_LOCK:
            ctx = SCROLLS.get(sid)
            if ctx is None:
                return self.answer(404, {"error": {"type": "search_context_missing_exception"}, "status": 404}, {})
            page = ctx["hits"][ctx["pos"]:ctx["pos"] + ctx["size"]]
            ctx["pos"] += len(page)
            index_name = ctx["index"]
            source_spec = ctx["source"]
            total = len(ctx["hits"])
        behaviour = self.server.indexes[index_name]["behaviour"]
        payload = {"_scroll_id": sid, "took": 1, "hits": {"total": {"value": total, "relation": "eq"},
                                                           "hits": [hit_of(d, source_spec, index_name) for d in page]}}
        return self.answer(200, payload, behaviour)

    def do_POST(self):
        body = self.read_body()
        self.record(body)
        url = urllib.parse.urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        if len(parts) == 2 and parts[1] == "_search":
            return self.search(parts[0], body, "scroll" in urllib.parse.parse_qs(url.query))
        return self.answer(400, {"error": {"type": "unknown_route"}, "status": 400}, {})

    def do_GET(self):
        self.record("")
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/_search/scroll":
            query = urllib.parse.parse_qs(url.query)
            return self.continue_scroll(query.get("scroll_id", [""])[0])
        return self.answer(400, {"error": {"type": "unknown_route"}, "status": 400}, {})

    def do_DELETE(self):
        self.record("")
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        sid = query.get("scroll_id", [""])[0]
        with SCROLL_LOCK:
            found = SCROLLS.pop(sid, None) is not None
        return self.answer(200 if found else 404, {"succeeded": found, "num_freed": int(found)}, {})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", required=True)
    parser.add_argument("--config", required=True)
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.state_dir = args.state
    server.indexes = load_indexes(args.config)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        STOP.set()
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
