#!/usr/bin/env python3
"""Test double of the directory server's REST interface, mounted under /directory.

Usage: directory_double.py --state DIR [--port 0] [--api-key KEY] [--oidc-client ID:SECRET]
                           [--token-lifetime SECONDS] [--native-token-key-file FILE]

The frame (testpeers/peerframe.py) gives the request log, the fault rules and the frame routes. Without
--api-key and --oidc-client every request is accepted; with either, every /directory route requires
HTTP Basic "perlanth:KEY" or a bearer token issued by /_oidc/token, and answers 401 otherwise.

Native token: with --native-token-key-file (a file whose first line is the shared key, at least 32
bytes), every /directory route also requires the header "x-perlanth-private": a JWT signed with HS256
under the key ({"alg": "HS256", "typ": "JWT"}) whose claims are exactly "endpoint" (the request's
encoded path, from "/directory" on, without query), "perlanth-version" "4.1", "tokentype"
"TT_Internal", "iat", "nbf" (not after now + 5 s) and "exp" (iat + 120, after now); otherwise 401
{"error": "invalid native token: <reason>"}.

State folder (tests put inputs there and read what was uploaded; <gp>, <build>, <prj>, <job> are the
identifiers as they appear in the path, <id> a source-model id text):
  projects/<prj>.json                            project document ({"properties": {...}, ...})
  builds/<build>/status.json                     registration, progress and end of processing
  builds/<build>/cancel                          present: the directory asks the build to stop
  builds/<build>/reusestats.json                 answer of reusestats (default: all counts 0)
  builds/<build>/staticfiles/<name>              uploaded static files
  builds/<build>/generationreport.zip            uploaded log archive
  builds/<build>/generationstats/<part name>     uploaded statistics files
  docstore/<prj>.json                            {"<doc id>": {"ts": n, "type": t, "content": text}}
  docstore/<prj>.river.json                      optional faults of the ordered listing: {"shortpage": k}
                                                 cuts the last entry of page k (1 = the first) while its
                                                 count stays, {"version": v} answers protocol version v
  geometrypool/<gp>/created                      present once the pool was created
  geometrypool/<gp>/sourcemodels/<id>/           generationdata.bin (brotli blob, as served),
                                                 sourcemodeldata.bin, info.json, meta.json
  geometrypool/<gp>/convresults/<key>/           convinfo.json ("infos" of the conversion information),
                                                 convresult.bin, meta.json ({"md5", "sha256"} base64;
                                                 a test may add "error": text, answered by the fetch as an
                                                 "error" part for the key), sourcemodellist.bin (as sent)
                                                 and sourcemodellist.json (its decoded records)
  geometrypool/<gp>/convresulterror              present: every convresult upload stores nothing and
                                                 answers an {"error": <the file's text>} row
  geometrypool/<gp>/builds/<build>/static/<rights>/<name>   static files served to job solvers
  taskwell/solvers/<solver>.json                 registration and last heartbeat
  taskwell/jobs/<job>/job.json                   a job to hand out (see below)
  taskwell/jobs/<job>/jobdata.bin                its payload (optional)
  taskwell/jobs/<job>/progress.json              last update; result/ holds the finalisation parts

Routes (paths after /directory):
  GET  /api/manage/projects/<prj>                 200 the project document; 404 when missing
  PUT  /api/manage/projects/<prj>                 201; a JSON object body is stored as the properties of the
                                                  project document ({"properties": <body>}); else 400
  POST /api/backend/registersuperadmin            200; stores the body (a token text) in superadmin.jwt; with a
                                                  native-token key the body must be a token signed as the
                                                  native token whose claims are exactly "registrationcode"
                                                  (non-empty), "tokentype" "TT_Internal", "iat", "nbf" and
                                                  "exp" (iat + 120), else 400 {"error"}
  GET  /api/backend/build/<build>/reusestats      200 {"sourcemodel", "instancemetadata", "linkmetadata",
                                                  "partmetadata", "attacheddocument"}
  PUT  /api/backend/build/<build>/generationreport  201; body a zip; "Digest: md5=..,sha256=.." and the
                                                  length must match the body (else 400 {"error"})
  PUT  /api/backend/build/<build>/generationstats 201; multipart, each part's "x-perlanth-data-length" and
                                                  "Digest" must match (else 400 {"error"})

  Build status (the directory client's build-status interface; a plain JSON form chosen here):
  POST /api/backend/build/<build>/register        body {"buildproperties": {...}, "restart": bool}
                                                  200 {"buildid": build, "state": "processing"}
  POST /api/backend/build/<build>/progress        body {"message": text, "progress": 0..1, "step": n}
                                                  200 {"cancelrequested": bool}; 404 when not registered
  GET  /api/backend/build/<build>/status          200 {"state": s, "cancelrequested": bool, "message": m,
                                                  "progress": p}; 404 when not registered
  PUT  /api/backend/build/<build>/staticfiles     multipart: part "buildproperties" (JSON) first, then one
                                                  part "staticfile" per file (filename = name relative to
                                                  the build's files, "x-perlanth-data-length", "Digest");
                                                  201 {"stored": n}; 400 {"error"} on a digest or length
                                                  mismatch
  POST /api/backend/build/<build>/endprocessing   body {"success": bool, "buildproperties": {...},
                                                  "message": text}; 200 {"state": "succeeded"|"failed"}

  A build's files (the pack dump; a restore goes through the upload routes above):
  GET  /api/backend/build/<build>/files           200 {"buildproperties": (buildproperties.json, else the
                                                  registration's), "files": [{"name", "size", "md5",
                                                  "sha256"}]} in name order: "staticfiles/<name>",
                                                  "generationreport.zip" and, for each statistics part
                                                  <a>_<b>, "<a>.<b>"; 404 for an unknown build
  GET  /api/backend/build/<build>/file?name=<name>  200 the file's bytes; 404 for an unknown name

  Document store:
  POST /api/docstore/<prj>/docs?returncontent=false&doctype=<kind>   body a JSON array of ids;
                                                  answer NDJSON, one {"id": id, "ts": ts} per id (ts 0
                                                  for an unknown id), in request order
  PUT  /api/docstore/<prj>/docs                   body NDJSON documents; each is stored under its "id" (or
                                                  "_id"), with its "ts" (default 1) and its "type" (a kind
                                                  name); answer NDJSON {"updated": n}, or {"error": e}
                                                  for a line that is not a JSON object with an id
  GET  /api/backend/docstore/<prj>/river/getordereddocidfromid?limit=L&returntype=true&fromexcluded=X
                                                  binary page, little-endian: u8 version 1, u32 count,
                                                  count x (u32 length + UTF-8 id, u8 kind number), the ids
                                                  after X in byte order; count 0 ends the listing
  store_conversion_documents(state, prj, docs) puts the "structure" and "annotation" documents of an
  uploaded conversion result into docstore/<prj>.json, as the directory does; the conversion-result
  upload route calls it for every stored "convresult" part: a pool "geom_<32 hex>" belongs to the
  project "prj_<same hex>" (other pools belong to no project and keep no documents)

  Geometry pool:
  PUT  /api/geometrypool/<gp>                     201; creates the pool
  POST /api/backend/geometrypool/<gp>/sourcemodel?sourcemodeldata=none|data&generationdata=none|data|info
                                                  body a JSON array of source-model ids; multipart answer,
                                                  per id and kind asked, in request order:
                                                  "generationdata" (application/octet-stream,
                                                  x-perlanth-uncompressed-data-length from meta.json
                                                  "uncompressedsize"), "sourcemodeldata"
                                                  (application/octet-stream, x-perlanth-data-length and,
                                                  when meta.json has it, x-perlanth-uncompressed-data-
                                                  length from "datauncompressedsize", else from
                                                  "uncompressedsize"), "info" (application/json; charset=utf-8,
                                                  x-perlanth-data-length), or "error" ({"error", "uuid"})
                                                  for a missing id; file name = the id. meta.json may
                                                  override "contenttype" and "lengthheader" of its parts,
                                                  name an "error" to answer instead, rename its parts
                                                  ("partname": {kind: name}) or, with "truncate": true,
                                                  cut the answer in the middle of its first part
  GET  /api/geometrypool/<gp>/sourcemodel/<id>    200 the stored "sourcemodeldata.bin" of the source model
                                                  (<id>: its key in URL-safe unpadded Base64, as the
                                                  conversion stores it), sent with sendfile; 404 when
                                                  missing
  PUT  /api/backend/geometrypool/<gp>/convresult  multipart upload (convinfo, convresult, sourcemodellist,
                                                  then sourcemodeldata + generationdata per source model);
                                                  every "Digest" and "x-perlanth-data-length" is checked
                                                  first, each "sourcemodellist" decoded (a zlib stream:
                                                  u32 version 1, u32 count, the blob-information records
                                                  of skimwaveCore's zqSourceModelBlobInfo.h, little-
                                                  endian) and each source-model part checked against its
                                                  entry (digests, written size): a mismatch stores nothing
                                                  and answers its {"error"} rows; else stores the
                                                  conversion results and source models (meta.json
                                                  "uncompressedsize" and "datauncompressedsize" from the
                                                  entry's blob and hd raw sizes); 201 with NDJSON rows {"convresultdescriptor": key,
                                                  "stored": n} (or {"error": e} for a part out of place)
  POST /api/geometrypool/<gp>/convresults/fetch?data=convinfo|convresult   body {"ids": [keys]}; multipart
                                                  answer: per cached key a "convinfo" part (the stored
                                                  "infos", header "x-perlanth-convresult-digest:
                                                  md5=..,sha256=..") or a "convresult" part (the stored
                                                  bytes, "x-perlanth-data-length"); the file name is the
                                                  key; unknown keys give no part; a key whose meta.json
                                                  has "error" gives an "error" part {"error", "uuid"}
  GET  /api/backend/geometrypool/<gp>/dump        multipart: "startofstream" {"sourcemodelcount",
                                                  "convresultcount"}, "convresult" per stored result
                                                  (x-perlanth-data-length), then "sourcemodeldata" and
                                                  "generationdata" per source model (file name = id,
                                                  length, uncompressed length and Digest headers, the
                                                  Digest as uploaded), then "endofstream"; the pool's
                                                  dumpoptions.json may fix the source-model order and
                                                  add faults (see dump_faults)
  GET  /api/geometrypool/<gp>/build/<build>/filteredstaticfile/<rights>/<name>   the stored static file

  Job service:
  POST /api/backend/taskwellsolver/<solver>/register   registration (a body with "displayname") or
                                                  heartbeat (only "activejobs"/"failedjobs"); 200 {} or,
                                                  for a heartbeat, {"jobstocancel": [ids]} (jobs whose
                                                  job.json has "cancel": true); a registration without
                                                  "displayname", "maxcpu" or "maxmemorymb" gets 400; each
                                                  "failedjobs" entry of a job this solver picked is kept
                                                  in its job.json as "failed" (the report)
  POST /api/backend/taskwellsolver/<solver>/unregister 200 {}; the body is kept as "unregistration"; each
                                                  job of "jobstoreschedule" that this solver picked is
                                                  queued again: its job.json loses "picked",
                                                  "workermarker" and "failed" and counts "rescheduled"
  POST /api/backend/taskwellsolver/<solver>/pickjobs   body the pick request; 200 a JSON array of
                                                  {"jobid", "type", "maxtimesec", "cpucount", "maxmemorymb"}
                                                  for jobs not yet picked whose type is supported and that
                                                  fit the available CPU and memory, in job id order (or,
                                                  once, the reply set through /_control/taskwell/pickreply)
  The solver file keeps "registration", "registered", "heartbeats" (count), "heartbeat" (last body),
  "heartbeathistory" (every body), "picks" (every pick body) and "unregistration".

  Event feed:
  GET  /api/backend/eventfeed?types=<t>[,<t>]     200 application/x-ndjson, chunked and kept open: one line
                                                  {"type": t, "payload": {...}} per event emitted for a
                                                  type asked for, a blank line every 10 s as keep-alive;
                                                  ends when the double stops
  POST /api/backend/taskwell/<job>/start          body {"workermarker"}; multipart answer: "jobinfo" (the
                                                  job.json "jobinfo" object), "jobdata" (jobdata.bin, with
                                                  x-perlanth-data-length: its size, or job.json
                                                  "jobdatalength" when set, none when that is null) when
                                                  present, "error" (job.json "error") when set; 404 for an
                                                  unknown job
  POST /api/backend/taskwell/<job>/update         body {"msg", "progress", "workermarker",
                                                  "renewdatasessiontokenbeforets"}; 200 {} or, when job.json
                                                  has "renewedtoken" {"datasessiontoken", "renewdatasession
                                                  tokenbeforets"}; 404 when the job is cancelled or unknown
  POST /api/backend/taskwell/<job>/finalize       multipart "jobresultinfo" (+ "jobresultdata" with length
                                                  and Digest checked); 200 {}; 404 when cancelled; the parts
                                                  go to result/<part name> (the last accepted finalisation)
                                                  and each accepted "jobresultinfo" also to
                                                  result/finalize-<n>.json (n from 1); a 500 on demand is a
                                                  fault rule on the path

  Test control (test plumbing, outside /directory, no credentials):
  POST /_control/events                           body {"type": t, "payload": {...}}; sends the event to
                                                  every open feed of that type; 200 {"delivered": n}
  GET  /_control/events                           200 {"subscribers": {type: open feeds}}
  POST /_control/events/close                     ends every open feed (their answers complete); 200
                                                  {"closed": n}
  POST /_control/taskwell/queue                   body a job.json object with "jobid" (and optionally
                                                  "jobdata": text stored as jobdata.bin); stores the job
                                                  and emits the "taskwell" event {"new": true}; 200 {}
  POST /_control/taskwell/cancel                  body {"jobid"}; sets "cancel": true in its job.json and
                                                  emits {"canceled": true}; 404 for an unknown job
  POST /_control/taskwell/pickreply               body a JSON value answered, as it is, to the next pick
                                                  request (once); 200 {}

  Credentials (test plumbing, outside /directory): POST /_oidc/token (form grant_type=client_credentials,
  HTTP Basic client id and secret) 200 {"access_token", "token_type": "Bearer", "expires_in"} or 401
  {"error": "invalid_client"}; GET /_oidc/.well-known/openid-configuration 200 {"issuer": <base>/_oidc,
  "token_endpoint": <base>/_oidc/token, "grant_types_supported": ["client_credentials"]}, <base> being
  the scheme and the Host header of the request.

A job.json: {"jobid", "type", "maxtimesec", "cpucount", "maxmemorymb", "jobinfo": {...}, "error": text
(optional), "cancel": bool (optional), "renewedtoken": {"datasessiontoken", "renewdatasessiontokenbeforets"}
(optional)}; the double adds "picked": solver and "workermarker" as the job moves on, "failed" when a
heartbeat reports it and "rescheduled" (a count) when an unregistration hands it back.
"""
import base64
import hashlib
import hmac
import json
import os
import re
import secrets
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import peerframe  # noqa: E402
from peerframe import Answer, Route, error_answer, json_answer, multipart_answer, ndjson_answer  # noqa: E402

PREFIX = "/directory"
KIND_NUMBERS = {"projectdocument": 1, "attacheddocument": 2, "partmetadata": 3, "linkmetadata": 4, "conf": 5,
                "instancemetadata": 6, "raster": 7, "annotation": 8, "structure": 9}
LOCK = threading.RLock()
SOLVER_LOCK = threading.Lock()  # the solver files: their writes do not hold up the job requests
TOKENS = {}  # issued bearer token -> expiry (time.monotonic)
SETTINGS = {"api_key": None, "oidc": None, "token_lifetime": 300, "native_key": None}


# ---- state helpers ----

def state_path(req, *parts):
    for part in parts:
        if part in ("", ".", "..") or "/" in part or "\x00" in part:
            raise ValueError("bad path segment %r" % part)
    return os.path.join(req.state, *parts)


def read_json(path, default=None):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return default


def state_text(value):
    """What write_json writes for value. One line: the C encoder writes it; an indented dump runs in
    Python under the interpreter lock."""
    return json.dumps(value, sort_keys=True).encode("utf-8")


def write_state_text(path, text):
    """Replaces path with text (bytes, e.g. from state_text) whole."""
    temp = path + ".tmp"
    peerframe.write_file(temp, text)
    peerframe.replace_file(temp, path)


def write_json(path, value):
    write_state_text(path, state_text(value))


file_signature = peerframe.file_signature


def encode_at(value, level):
    """What json.dump(indent=1, sort_keys=True) writes for value nested at this level."""
    return json.dumps(value, indent=1, sort_keys=True).replace("\n", "\n" + " " * level)


class SolverFile:
    """A solver's file kept in memory. A write joins the encoded lists kept so far, so a pick or a heartbeat
    encodes only its own body; the bytes are the ones write_json writes."""

    LISTS = ("heartbeathistory", "picks")

    def __init__(self, value):
        self.value = value if isinstance(value, dict) else {}
        # lists: the entries of the growing lists encoded with their indent, joined as the file has them
        # (grown in place: a pick late in a long run does not copy the picks before it).
        self.lists = {key: bytearray(",\n".join("  " + encode_at(item, 2) for item in self.value[key]).encode("utf-8"))
                      for key in self.LISTS if isinstance(self.value.get(key), list)}
        self.signature = None

    def append(self, key, item):
        self.value.setdefault(key, []).append(item)
        encoded = ("  " + encode_at(item, 2)).encode("utf-8")
        joined = self.lists.setdefault(key, bytearray())
        if joined:
            joined += b",\n"
        joined += encoded

    def data(self):
        """The file's bytes."""
        pieces = []
        for key in sorted(self.value):
            pieces.append(b",\n " if pieces else b"{\n ")
            pieces.append((json.dumps(key) + ": ").encode("utf-8"))
            joined = self.lists.get(key)
            if joined is None:
                pieces.append(encode_at(self.value[key], 1).encode("utf-8"))
            elif joined:
                pieces += [b"[\n", joined, b"\n ]"]
            else:
                pieces.append(b"[]")
        pieces.append(b"\n}" if pieces else b"{}")
        return b"".join(pieces)

    def write(self, path):
        write_state_text(path, self.data())
        self.signature = file_signature(path)


SOLVERS = {}  # solver file path -> SolverFile, used while the file holds what it last wrote


def load_solver(path):
    """The solver's file; read again when it is not the one last written here."""
    signature = file_signature(path)
    solver = SOLVERS.get(path)
    if solver is None or signature is None or signature != solver.signature:
        solver = SOLVERS[path] = SolverFile(read_json(path, {}) if signature is not None else {})
    return solver


JOBS = {}  # job file path -> (stat signature, job), the job not to be changed in place
STEADY_NS = 50_000_000  # a file this much older than its stat is not rewritten unseen under the same signature


def load_job_cached(path):
    """The job as read_json reads it; a file last changed well before its stat, or last written by
    write_job, is read once. The job is shared: change a copy."""
    now = time.time_ns()
    signature = file_signature(path)
    if signature is None:
        JOBS.pop(path, None)
        return None
    cached = JOBS.get(path)
    if cached is not None and cached[0] == signature:
        return cached[1]
    job = read_json(path)
    if max(signature[2], signature[3]) < now - STEADY_NS:
        JOBS[path] = (signature, job)
    else:
        JOBS.pop(path, None)
    return job


def write_job(path, job):
    """write_json of a job file, keeping the job for load_job_cached: the double's own rewrites are not
    read back by the next request."""
    text = state_text(job)
    write_state_text(path, text)
    signature = file_signature(path)
    if signature is not None and signature[1] == len(text):
        JOBS[path] = (signature, job)
    else:
        JOBS.pop(path, None)


def write_bytes(path, data):
    peerframe.write_file(path, data)


def digest_pairs(value):
    pairs = {}
    for item in (value or "").split(","):
        if "=" in item:
            key, text = item.split("=", 1)
            pairs[key.strip().lower()] = text.strip()
    return pairs


def check_part(part):
    """None when the part's declared length and digests match its bytes, else the reason."""
    length = part.header("x-perlanth-data-length")
    if length is not None and length.strip() != str(part.size):
        return "part %s: x-perlanth-data-length %s but %d bytes" % (part.name, length, part.size)
    digest = part.header("digest")
    if digest is not None:
        md5, sha = part.digests_base64()
        pairs = digest_pairs(digest)
        if "sha256" in pairs and pairs["sha256"] != sha:
            return "part %s: sha256 digest mismatch" % part.name
        if "md5" in pairs and pairs["md5"] != md5:
            return "part %s: md5 digest mismatch" % part.name
    return None


# ---- authentication ----

def authorized(req):
    if SETTINGS["api_key"] is None and SETTINGS["oidc"] is None:
        return True
    header = req.headers.get("Authorization", "")
    if header.startswith("Basic ") and SETTINGS["api_key"] is not None:
        try:
            user, _, password = base64.b64decode(header[6:]).decode("utf-8").partition(":")
        except (ValueError, UnicodeDecodeError):
            return False
        return user == "perlanth" and secrets.compare_digest(password, SETTINGS["api_key"])
    if header.startswith("Bearer "):
        with LOCK:
            expiry = TOKENS.get(header[7:])
        return expiry is not None and expiry > time.monotonic()
    return False


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verify_jwt(token, names):
    """The claims of a token signed with the native-token key, or raises ValueError with the reason.
    names: the claim names the token must hold, exactly."""
    parts = token.split(".")
    if len(parts) != 3:
        raise ValueError("not a JWT")
    header = json.loads(b64url_decode(parts[0]))
    if header != {"alg": "HS256", "typ": "JWT"}:
        raise ValueError("unexpected header %s" % json.dumps(header))
    expected = hmac.new(SETTINGS["native_key"], (parts[0] + "." + parts[1]).encode("ascii"), hashlib.sha256).digest()
    if not hmac.compare_digest(expected, b64url_decode(parts[2])):
        raise ValueError("bad signature")
    claims = json.loads(b64url_decode(parts[1]))
    if sorted(claims) != sorted(names):
        raise ValueError("claims %s" % ",".join(sorted(claims)))
    now = time.time()
    if claims["tokentype"] != "TT_Internal":
        raise ValueError("tokentype")
    if claims["exp"] != claims["iat"] + 120 or claims["exp"] <= now:
        raise ValueError("expired or bad exp")
    if claims["nbf"] > now + 5:
        raise ValueError("not yet valid")
    return claims


def native_token_problem(req):
    """None when the request's native token is valid (or none is required), else the reason."""
    if SETTINGS["native_key"] is None:
        return None
    try:
        claims = verify_jwt(req.headers.get("x-perlanth-private", ""),
                            ["endpoint", "perlanth-version", "tokentype", "iat", "nbf", "exp"])
    except (ValueError, KeyError, TypeError) as e:
        return str(e)
    if claims["endpoint"] != req.raw_path:
        return "endpoint %s for %s" % (claims["endpoint"], req.raw_path)
    if claims["perlanth-version"] != "4.1":
        return "perlanth-version"
    return None


def guarded(handler):
    def run(req):
        if not authorized(req):
            req.reader.drain()
            return error_answer(401, "unauthorized")
        problem = native_token_problem(req)
        if problem is not None:
            req.reader.drain()
            return error_answer(401, "invalid native token: " + problem)
        return handler(req)
    return run


def oidc_configuration(req):
    scheme = "https" if isinstance(req.server.socket, ssl.SSLSocket) else "http"
    base = "%s://%s/_oidc" % (scheme, req.headers.get("Host", "127.0.0.1"))
    return json_answer(200, {"issuer": base, "token_endpoint": base + "/token",
                             "grant_types_supported": ["client_credentials"]})


def oidc_token(req):
    body = urllib.parse.parse_qs(req.body().decode("utf-8", "replace"))
    if SETTINGS["oidc"] is None or body.get("grant_type") != ["client_credentials"]:
        return json_answer(400, {"error": "unsupported_grant_type"})
    header = req.headers.get("Authorization", "")
    try:
        user, _, password = base64.b64decode(header[6:]).decode("utf-8").partition(":")
    except (ValueError, UnicodeDecodeError):
        user, password = "", ""
    client = (urllib.parse.unquote(user), urllib.parse.unquote(password))
    if not header.startswith("Basic ") or client != SETTINGS["oidc"]:
        return json_answer(401, {"error": "invalid_client"})
    token = secrets.token_urlsafe(24)
    with LOCK:
        TOKENS[token] = time.monotonic() + SETTINGS["token_lifetime"]
    return json_answer(200, {"access_token": token, "token_type": "Bearer",
                             "expires_in": SETTINGS["token_lifetime"], "scope": body.get("scope", [""])[0]})


# ---- projects, builds and their uploads ----

def get_project(req):
    project = read_json(state_path(req, "projects", req.params["prj"] + ".json"))
    if project is None:
        return error_answer(404, "no such project")
    return json_answer(200, project)


def put_project(req):
    properties = req.json()
    if not isinstance(properties, dict):
        return error_answer(400, "the project properties must be a JSON object")
    write_json(state_path(req, "projects", req.params["prj"] + ".json"), {"properties": properties})
    return json_answer(201, {})


def register_super_admin(req):
    body = req.body()
    if SETTINGS["native_key"] is not None:
        try:
            claims = verify_jwt(body.decode("ascii"), ["registrationcode", "tokentype", "iat", "nbf", "exp"])
            if not isinstance(claims["registrationcode"], str) or not claims["registrationcode"]:
                raise ValueError("empty registrationcode")
        except (ValueError, KeyError, TypeError, UnicodeDecodeError) as e:
            return error_answer(400, "invalid registration token: %s" % e)
    write_bytes(state_path(req, "superadmin.jwt"), body)
    return json_answer(200, {})


def reuse_stats(req):
    default = {"sourcemodel": 0, "instancemetadata": 0, "linkmetadata": 0, "partmetadata": 0, "attacheddocument": 0}
    return json_answer(200, read_json(state_path(req, "builds", req.params["build"], "reusestats.json"), default))


def generation_report(req):
    body = req.body()
    pairs = digest_pairs(req.headers.get("Digest"))
    expected = {"md5": base64.b64encode(hashlib.md5(body).digest()).decode(),
                "sha256": base64.b64encode(hashlib.sha256(body).digest()).decode()}
    for key, value in expected.items():
        if key in pairs and pairs[key] != value:
            return error_answer(400, "%s digest mismatch" % key)
    write_bytes(state_path(req, "builds", req.params["build"], "generationreport.zip"), body)
    return json_answer(201, {})


def generation_stats(req):
    parts = req.multipart()
    for part in parts:
        problem = check_part(part)
        if problem:
            return error_answer(400, problem)
    for part in parts:
        part.save_to(state_path(req, "builds", req.params["build"], "generationstats", part.name))
    return json_answer(201, {})


def build_status_path(req):
    return state_path(req, "builds", req.params["build"], "status.json")


def cancel_requested(req):
    return os.path.exists(state_path(req, "builds", req.params["build"], "cancel"))


def build_register(req):
    body = req.json()
    with LOCK:
        write_json(build_status_path(req), {"state": "processing", "buildproperties": body.get("buildproperties", {}),
                                            "restart": bool(body.get("restart", False)), "progress": 0.0,
                                            "message": "", "history": []})
    return json_answer(200, {"buildid": req.params["build"], "state": "processing"})


def build_progress(req):
    body = req.json()
    with LOCK:
        status = read_json(build_status_path(req))
        if status is None:
            return error_answer(404, "build not registered")
        status["message"] = body.get("message", status["message"])
        status["progress"] = body.get("progress", status["progress"])
        status["history"].append({"message": status["message"], "progress": status["progress"],
                                  "step": body.get("step")})
        write_json(build_status_path(req), status)
    return json_answer(200, {"cancelrequested": cancel_requested(req)})


def build_status(req):
    status = read_json(build_status_path(req))
    if status is None:
        return error_answer(404, "build not registered")
    return json_answer(200, {"state": status["state"], "cancelrequested": cancel_requested(req),
                             "message": status["message"], "progress": status["progress"]})


def build_static_files(req):
    parts = req.multipart()
    if not parts or parts[0].name != "buildproperties":
        return error_answer(400, "the first part must be buildproperties")
    for part in parts[1:]:
        if part.name != "staticfile" or not part.filename:
            return error_answer(400, "unexpected part %s" % part.name)
        problem = check_part(part)
        if problem:
            return error_answer(400, problem)
    folder = state_path(req, "builds", req.params["build"], "staticfiles")
    for part in parts[1:]:
        target = os.path.normpath(os.path.join(folder, part.filename))
        if not target.startswith(folder + os.sep):
            return error_answer(400, "bad static file name %s" % part.filename)
        part.save_to(target)
    write_json(os.path.join(folder, "..", "buildproperties.json"), json.loads(parts[0].data().decode("utf-8")))
    return json_answer(201, {"stored": len(parts) - 1})


def build_end_processing(req):
    body = req.json()
    with LOCK:
        status = read_json(build_status_path(req))
        if status is None:
            return error_answer(404, "build not registered")
        if status["state"] != "processing":
            return error_answer(409, "end of processing already received")
        status["state"] = "succeeded" if body.get("success") else "failed"
        status["message"] = body.get("message", "")
        status["buildproperties"] = body.get("buildproperties", status["buildproperties"])
        write_json(build_status_path(req), status)
    return json_answer(200, {"state": status["state"]})


# ---- a build's files, for the pack dump ----

def build_files(req):
    """The files of a build as a pack holds them: name -> path in the state folder."""
    folder = state_path(req, "builds", req.params["build"])
    files = {}
    static = os.path.join(folder, "staticfiles")
    for root, _, names in os.walk(static):
        for name in names:
            path = os.path.join(root, name)
            files["staticfiles/" + os.path.relpath(path, static).replace(os.sep, "/")] = path
    report = os.path.join(folder, "generationreport.zip")
    if os.path.isfile(report):
        files["generationreport.zip"] = report
    stats = os.path.join(folder, "generationstats")
    if os.path.isdir(stats):
        for name in os.listdir(stats):
            head, _, ext = name.rpartition("_")
            files[head + "." + ext if head else name] = os.path.join(stats, name)
    return folder, files


def build_properties_of(folder):
    properties = read_json(os.path.join(folder, "buildproperties.json"))
    if properties is None:
        properties = (read_json(os.path.join(folder, "status.json")) or {}).get("buildproperties")
    return properties


def list_build_files(req):
    folder, files = build_files(req)
    properties = build_properties_of(folder)
    if properties is None:
        return error_answer(404, "unknown build")
    listing = []
    for name in sorted(files):
        with open(files[name], "rb") as f:
            data = f.read()
        listing.append({"name": name, "size": len(data), "md5": base64.b64encode(hashlib.md5(data).digest()).decode(),
                        "sha256": base64.b64encode(hashlib.sha256(data).digest()).decode()})
    return json_answer(200, {"buildproperties": properties, "files": listing})


def get_build_file(req):
    _, files = build_files(req)
    path = files.get(req.arg("name", ""))
    if path is None:
        return error_answer(404, "unknown build file")
    return peerframe.file_answer(path)


# ---- document store ----

def docstore_path(req):
    return state_path(req, "docstore", req.params["prj"] + ".json")


def docstore_ask(req):
    ids = req.json()
    if not isinstance(ids, list):
        return ndjson_answer(200, [{"error": "the body must be a JSON array of ids"}])
    store = read_json(docstore_path(req), {})
    return ndjson_answer(200, [{"id": i, "ts": store.get(str(i), {}).get("ts", 0)} for i in ids])


def docstore_send(req):
    rows = []
    updated = 0
    with LOCK:
        store = read_json(docstore_path(req), {})
        for line in req.body().split(b"\n"):
            if not line.strip():
                continue
            try:
                document = json.loads(line.decode("utf-8"))
            except ValueError:
                document = None
            doc_id = document.get("id", document.get("_id")) if isinstance(document, dict) else None
            if doc_id is None:
                rows.append({"error": "a line is not a JSON object with an id"})
                continue
            store[str(doc_id)] = {"ts": document.get("ts", 1), "type": document.get("type", ""),
                                  "content": line.decode("utf-8")}
            updated += 1
        write_json(docstore_path(req), store)
    rows.insert(0, {"updated": updated})
    return ndjson_answer(200, rows)


def docstore_river(req):
    store = read_json(docstore_path(req), {})
    faults = read_json(state_path(req, "docstore", req.params["prj"] + ".river.json"), {})
    after = req.arg("fromexcluded", "")
    limit = int(req.arg("limit", "10000"))
    ordered = sorted(store, key=lambda i: i.encode("utf-8"))
    ids = [i for i in ordered if i.encode("utf-8") > after.encode("utf-8")]
    page = ids[:limit]
    data = bytearray(struct.pack("<BI", int(faults.get("version", 1)), len(page)))
    for doc_id in page:
        encoded = doc_id.encode("utf-8")
        data += struct.pack("<I", len(encoded)) + encoded
        data += struct.pack("<B", KIND_NUMBERS.get(store[doc_id].get("type", ""), 0))
    page_number = (len(ordered) - len(ids)) // max(limit, 1) + 1
    if page and faults.get("shortpage") == page_number:
        last = page[-1].encode("utf-8")
        del data[len(data) - len(last) - 5:]
    return Answer(200, bytes(data), "application/octet-stream")


class DocStoreFile:
    """A project's document store kept in memory with each entry's encoding, as write_json writes it: a
    write encodes only the entries that changed and joins the others."""

    def __init__(self, value):
        self.value = value  # the store: doc id -> entry
        # encoded: doc id -> '"<id>": <entry>' as the sorted dump of the whole store has it.
        self.encoded = {key: self.encode(key, entry) for key, entry in value.items()}
        self.text = None  # the bytes this last wrote; the file is read again once it holds others

    @staticmethod
    def encode(key, entry):
        return json.dumps(key) + ": " + json.dumps(entry, sort_keys=True)

    def put(self, key, entry):
        self.value[key] = entry
        self.encoded[key] = self.encode(key, entry)

    def write(self, path):
        self.text = ("{" + ", ".join(self.encoded[key] for key in sorted(self.value)) + "}").encode("utf-8")
        write_state_text(path, self.text)


DOCSTORES = {}  # docstore file path -> DocStoreFile, used while the file holds the bytes it last wrote


def store_conversion_documents(state, project, docs):
    """Stores the "structure" and "annotation" documents of docs (a conversion result's "docs" list)
    in the project's document store under their "id" (or "_id"), with their "ts" (default 1); other
    entries are skipped. Returns how many were stored."""
    if not project or project in (".", "..") or "/" in project or "\x00" in project:
        raise ValueError("bad project %r" % project)
    path = os.path.join(state, "docstore", project + ".json")
    stored = 0
    with LOCK:
        store = DOCSTORES.get(path)
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            data = None
        # Comparing the bytes costs far less than decoding them, and no rewrite goes unseen.
        if store is None or data != store.text:
            value = read_json(path, {}) if data is not None else {}
            # Anything but an object fails below as it always did, and is not kept.
            store = DocStoreFile(value) if isinstance(value, dict) else None
            DOCSTORES.pop(path, None)
        for document in docs if isinstance(docs, list) else []:
            if not isinstance(document, dict) or document.get("type") not in ("structure", "annotation"):
                continue
            doc_id = document.get("id", document.get("_id"))
            if doc_id is None:
                continue
            entry = {"ts": document.get("ts", 1), "type": document["type"],
                     "content": json.dumps(document, separators=(",", ":"))}
            if store is None:
                value[str(doc_id)] = entry
            else:
                store.put(str(doc_id), entry)
            stored += 1
        if store is None:
            write_json(path, value)
        else:
            store.write(path)
            DOCSTORES[path] = store
    return stored


def project_of_pool(pool):
    """The project a geometry pool belongs to: "geom_<32 hex>" is the pool of "prj_<same hex>"; None for
    any other pool."""
    match = re.fullmatch(r"geom_([a-f0-9]{32})", pool)
    return "prj_" + match.group(1) if match else None


def conversion_documents(data):
    """The "docs" list of a conversion-result document; empty when the bytes are not such a document."""
    try:
        document = json.loads(data.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return []
    docs = document.get("docs") if isinstance(document, dict) else None
    return docs if isinstance(docs, list) else []


# ---- geometry pool ----

def create_pool(req):
    write_bytes(state_path(req, "geometrypool", req.params["gp"], "created"), b"")
    return Answer(201)


def sourcemodel_folder(req, source_id):
    return state_path(req, "geometrypool", req.params["gp"], "sourcemodels", source_id)


def sourcemodel_parts(req):
    data_kind = req.arg("sourcemodeldata", "none")
    generation_kind = req.arg("generationdata", "none")
    if data_kind not in ("none", "data") or generation_kind not in ("none", "data", "info"):
        return error_answer(400, "bad sourcemodeldata or generationdata")
    ids = req.json()
    if not isinstance(ids, list):
        return error_answer(400, "the body must be a JSON array of ids")
    parts = []
    cut_part = None  # index of the part the answer stops in
    for source_id in ids:
        folder = sourcemodel_folder(req, str(source_id))
        meta = read_json(os.path.join(folder, "meta.json"), {})
        kinds = []
        if generation_kind == "data":
            kinds.append(("generationdata", "generationdata.bin"))
        if generation_kind == "info":
            kinds.append(("info", "info.json"))
        if data_kind == "data":
            kinds.append(("sourcemodeldata", "sourcemodeldata.bin"))
        for name, file_name in kinds:
            path = os.path.join(folder, file_name)
            if meta.get("error") or not os.path.exists(path):
                text = json.dumps({"error": meta.get("error", "unknown source model"), "uuid": str(source_id)})
                data = text.encode("utf-8")
                parts.append({"name": "error", "filename": str(source_id), "data": data,
                              "headers": [("Content-Type", "application/json; charset=utf-8"),
                                          ("x-perlanth-data-length", str(len(data)))]})
                continue
            content_type = "application/json; charset=utf-8" if name == "info" else "application/octet-stream"
            content_type = meta.get("contenttype", {}).get(name, content_type)
            size = os.path.getsize(path)
            if name == "generationdata":
                headers = [("x-perlanth-uncompressed-data-length", str(meta.get("uncompressedsize", size)))]
            else:
                headers = [("x-perlanth-data-length", str(size))]
                raw_size = meta.get("datauncompressedsize", meta.get("uncompressedsize"))
                if name == "sourcemodeldata" and raw_size is not None:
                    headers.append(("x-perlanth-uncompressed-data-length", str(raw_size)))
            if name in meta.get("lengthheader", {}):
                headers = [(headers[0][0], str(meta["lengthheader"][name]))]
            if meta.get("truncate") and cut_part is None:
                cut_part = len(parts)
            served_name = meta.get("partname", {}).get(name, name)
            if served_name != name:  # a renamed part carries the length header of its new name
                length_name = ("x-perlanth-uncompressed-data-length" if served_name == "generationdata"
                               else "x-perlanth-data-length")
                headers = [(length_name, str(size))]
            parts.append({"name": served_name, "filename": str(source_id),
                          "path": path, "headers": [("Content-Type", content_type)] + headers})
    answer = multipart_answer(parts)
    if cut_part is not None:
        start, size = answer.part_offsets[cut_part]
        answer.truncate = start + size // 2
    return answer


def sourcemodel_bytes(req):
    path = os.path.join(sourcemodel_folder(req, req.params["id"]), "sourcemodeldata.bin")
    if not os.path.exists(path):
        return error_answer(404, "unknown source model")
    return peerframe.file_answer(path)


def read_blob_infos(data):
    """The source-model list of a convresult upload: a zlib stream of u32 version (1), u32 count and
    count records (little-endian; strings u32 length + UTF-8): id, hd md5, hd sha256, u64 hd written,
    u64 hd raw, blob md5, blob sha256, u64 blob written, u64 blob raw. Raises ValueError."""
    try:
        raw = zlib.decompress(data)
    except zlib.error as e:
        raise ValueError("sourcemodellist is not a zlib stream: %s" % e)
    offset = 0

    def take(size):
        nonlocal offset
        if offset + size > len(raw):
            raise ValueError("sourcemodellist truncated at byte %d" % offset)
        chunk = raw[offset:offset + size]
        offset += size
        return chunk

    def text():
        (length,) = struct.unpack("<I", take(4))
        return take(length).decode("utf-8")

    version, count = struct.unpack("<II", take(8))
    if version != 1:
        raise ValueError("sourcemodellist version %d" % version)
    infos = []
    for _ in range(count):
        info = {"id": text(), "hdmd5": text(), "hdsha256": text()}
        info["hdwritten"], info["hdraw"] = struct.unpack("<QQ", take(16))
        info["blobmd5"], info["blobsha256"] = text(), text()
        info["blobwritten"], info["blobraw"] = struct.unpack("<QQ", take(16))
        infos.append(info)
    if offset != len(raw):
        raise ValueError("sourcemodellist has %d bytes after its records" % (len(raw) - offset))
    return infos


def check_convresult_upload(parts, lists=None):
    """The error rows of an upload: lengths and digests of every part, the source-model lists, and the
    digests of each source model's parts against its list entry. lists, when given, receives the decoded
    records of each "sourcemodellist" part that decodes: part index -> records."""
    # The lists are decoded before the digests are asked for: the digests are still running meanwhile.
    decoded = {}  # part index -> records, or the reason they do not decode
    for index, part in enumerate(parts):
        if part.name == "sourcemodellist":
            try:
                decoded[index] = read_blob_infos(part.data())
            except (ValueError, UnicodeDecodeError) as e:
                decoded[index] = str(e)
    problems = [problem for problem in map(check_part, parts) if problem]
    listed = {}
    for index, part in enumerate(parts):
        if part.name == "sourcemodellist":
            infos = decoded[index]
            if isinstance(infos, str):
                problems.append(infos)
                continue
            for info in infos:
                listed[info["id"]] = info
            if lists is not None:
                lists[index] = infos
        elif part.name in ("sourcemodeldata", "generationdata"):
            info = listed.get(part.filename)
            if info is None:
                problems.append("part %s: source model %r not in the sourcemodellist before it" %
                                (part.name, part.filename))
                continue
            kind = "hd" if part.name == "sourcemodeldata" else "blob"
            md5, sha = part.digests_base64()
            if info[kind + "md5"] != md5 or info[kind + "sha256"] != sha:
                problems.append("part %s of %s: digests differ from the sourcemodellist" % (part.name, part.filename))
            if info[kind + "written"] != part.size:
                problems.append("part %s of %s: %d bytes, the sourcemodellist says %d" %
                                (part.name, part.filename, part.size, info[kind + "written"]))
    return [{"error": problem} for problem in problems]


def convinfo_entry(part):
    """(key, text of convinfo.json) of a "convinfo" part; (None, None) when it names no result."""
    try:
        info = json.loads(part.data().decode("utf-8"))
        infos = info.get("infos", info) if isinstance(info, dict) else None
        key = infos.get("convresultdescriptor") if isinstance(infos, dict) else None
    except (ValueError, UnicodeDecodeError):
        key = None
    return (str(key), state_text(infos)) if key else (None, None)


def put_convresult(req):
    parts = req.multipart()
    # The convinfo texts are made while the digests of the parts run; one that fails to decode this way
    # fails again in its place below.
    entries = {}  # part index -> convinfo_entry
    for index, part in enumerate(parts):
        if part.name == "convinfo":
            try:
                entries[index] = convinfo_entry(part)
            except RecursionError:
                pass
    # Nothing is stored from a request with a bad part, nor while an error is asked for.
    lists = {}  # part index -> records of its source-model list
    problems = check_convresult_upload(parts, lists)
    wanted = state_path(req, "geometrypool", req.params["gp"], "convresulterror")
    if os.path.exists(wanted):
        with open(wanted, encoding="utf-8") as f:
            problems.append({"error": f.read().strip() or "error asked for"})
    if problems:
        return ndjson_answer(201, problems)
    rows = []
    pool = state_path(req, "geometrypool", req.params["gp"])
    project = project_of_pool(req.params["gp"])
    current = None
    listed = {}  # id -> its source-model list entry
    metas = {}  # source-model folder -> its meta.json, written once its parts of the request are stored
    try:
        for index, part in enumerate(parts):
            if part.name == "convinfo":
                key, text = entries[index] if index in entries else convinfo_entry(part)
                if key is None:
                    rows.append({"error": "convinfo without convresultdescriptor"})
                    current = None
                    continue
                current = {"key": key, "sourcemodels": 0}
                write_state_text(state_path(req, "geometrypool", req.params["gp"], "convresults", key, "convinfo.json"),
                                 text)
                rows.append(current)
            elif part.name == "convresult" and current is not None:
                md5, sha = part.digests_base64()
                part.save_to(os.path.join(pool, "convresults", current["key"], "convresult.bin"))
                if project:
                    store_conversion_documents(req.state, project, conversion_documents(part.data()))
                write_json(os.path.join(pool, "convresults", current["key"], "meta.json"),
                           {"md5": md5 or base64.b64encode(hashlib.md5(part.data()).digest()).decode(), "sha256": sha})
            elif part.name == "sourcemodellist" and current is not None:
                part.save_to(os.path.join(pool, "convresults", current["key"], "sourcemodellist.bin"))
                infos = lists[index]
                write_json(os.path.join(pool, "convresults", current["key"], "sourcemodellist.json"), infos)
                listed.update((info["id"], info) for info in infos)
            elif part.name in ("sourcemodeldata", "generationdata") and part.filename:
                folder = state_path(req, "geometrypool", req.params["gp"], "sourcemodels", part.filename)
                part.save_to(os.path.join(folder, part.name + ".bin"))
                meta = metas.get(folder)
                if meta is None:
                    meta = read_json(os.path.join(folder, "meta.json"), {})
                meta.setdefault("digest", {})[part.name] = part.header("digest") or ""
                entry = listed.get(part.filename)
                if entry is not None:
                    meta["uncompressedsize"] = entry["blobraw"]
                    meta["datauncompressedsize"] = entry["hdraw"]
                metas[folder] = meta
                if current is not None and part.name == "generationdata":
                    current["sourcemodels"] += 1
            else:
                rows.append({"error": "unexpected part %s" % part.name})
    finally:
        for folder, meta in metas.items():
            write_json(os.path.join(folder, "meta.json"), meta)
    answer_rows = [{"convresultdescriptor": r["key"], "stored": r["sourcemodels"]} if "key" in r else r for r in rows]
    return ndjson_answer(201, answer_rows)


def fetch_convresults(req):
    kind = req.arg("data")
    body = req.json()
    ids = body.get("ids") if isinstance(body, dict) else None
    if kind not in ("convinfo", "convresult") or not isinstance(ids, list):
        return error_answer(400, "bad fetch request")
    parts = []
    for key in ids:
        folder = state_path(req, "geometrypool", req.params["gp"], "convresults", str(key))
        if not os.path.isdir(folder):
            continue
        meta = read_json(os.path.join(folder, "meta.json"), {})
        if meta.get("error"):
            data = json.dumps({"error": meta["error"], "uuid": str(key)}).encode("utf-8")
            parts.append({"name": "error", "filename": str(key), "data": data,
                          "headers": [("Content-Type", "application/json; charset=utf-8"),
                                      ("x-perlanth-data-length", str(len(data)))]})
            continue
        if kind == "convinfo":
            data = json.dumps(read_json(os.path.join(folder, "convinfo.json"), {}), separators=(",", ":")).encode()
            parts.append({"name": "convinfo", "filename": str(key), "data": data,
                          "headers": [("Content-Type", "application/json; charset=utf-8"),
                                      ("x-perlanth-convresult-digest",
                                       "md5=%s,sha256=%s" % (meta.get("md5", ""), meta.get("sha256", "")))]})
        else:
            path = os.path.join(folder, "convresult.bin")
            if os.path.exists(path):
                parts.append({"name": "convresult", "filename": str(key), "path": path,
                              "headers": [("Content-Type", "application/json; charset=utf-8"),
                                          ("x-perlanth-data-length", str(os.path.getsize(path)))]})
    return multipart_answer(parts)


def dump_pool(req):
    pool = state_path(req, "geometrypool", req.params["gp"])
    if not os.path.isdir(pool):
        return error_answer(404, "unknown geometry pool")
    options = read_json(os.path.join(pool, "dumpoptions.json"), {})
    convresults = sorted(os.listdir(os.path.join(pool, "convresults"))) if os.path.isdir(
        os.path.join(pool, "convresults")) else []
    sourcemodels = sorted(os.listdir(os.path.join(pool, "sourcemodels"))) if os.path.isdir(
        os.path.join(pool, "sourcemodels")) else []
    sourcemodels = options.get("order", sourcemodels)
    head = json.dumps({"sourcemodelcount": len(sourcemodels), "convresultcount": len(convresults)}).encode()
    parts = [{"name": "startofstream", "data": head, "headers": [("Content-Type", "application/json; charset=utf-8"),
                                                                  ("x-perlanth-data-length", str(len(head)))]}]
    for key in convresults:
        path = os.path.join(pool, "convresults", key, "convresult.bin")
        if os.path.exists(path):
            parts.append({"name": "convresult", "filename": key, "path": path,
                          "headers": [("Content-Type", "application/json; charset=utf-8"),
                                      ("x-perlanth-data-length", str(os.path.getsize(path)))]})
    for source_id in sourcemodels:
        folder = os.path.join(pool, "sourcemodels", source_id)
        meta = read_json(os.path.join(folder, "meta.json"), {})
        for name in ("sourcemodeldata", "generationdata"):
            path = os.path.join(folder, name + ".bin")
            if not os.path.exists(path):
                continue
            parts.append({"name": name, "filename": source_id, "path": path,
                          "headers": [("Content-Type", "application/octet-stream"),
                                      ("x-perlanth-data-length", str(os.path.getsize(path))),
                                      ("x-perlanth-uncompressed-data-length", str(meta.get("uncompressedsize",
                                                                                           os.path.getsize(path)))),
                                      ("Digest", stored_digest(meta, name, path))]})
    end = b"{}"
    parts.append({"name": "endofstream", "data": end, "headers": [("Content-Type", "application/json; charset=utf-8"),
                                                                   ("x-perlanth-data-length", "2")]})
    return multipart_answer(dump_faults(options, parts))


def stored_digest(meta, name, path):
    """The Digest header of a stored source-model file: the one it was uploaded with, else computed."""
    stored = meta.get("digest", {}).get(name)
    if stored:
        return stored
    md5, sha = hashlib.md5(), hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            md5.update(block)
            sha.update(block)
    return "md5=%s,sha256=%s" % (base64.b64encode(md5.digest()).decode(), base64.b64encode(sha.digest()).decode())


def dump_faults(options, parts):
    """Faults of the dump stream, from geometrypool/<gp>/dumpoptions.json (besides "order", the list of
    source-model ids served in that order):
      "lengthdelta": n     the first "sourcemodeldata" announces n bytes more than it sends
      "nodigest": true     the first "sourcemodeldata" has no Digest header
      "halfrecord": true   an "error" {"ok": true} and "endofstream" follow the first "sourcemodeldata"
      "othername": true    the first "generationdata" carries another file name
      "error": {...}       an "error" part with this body comes before "endofstream"
      "extrapart": name    a part of that name follows "startofstream"
      "noend": true        no "endofstream" part
    """
    def first(name):
        return next((p for p in parts if p["name"] == name), None)

    data = first("sourcemodeldata")
    if data is not None and "lengthdelta" in options:
        data["headers"] = [(k, str(int(v) + int(options["lengthdelta"])) if k == "x-perlanth-data-length" else v)
                           for k, v in data["headers"]]
    if data is not None and options.get("nodigest"):
        data["headers"] = [(k, v) for k, v in data["headers"] if k != "Digest"]
    generation = first("generationdata")
    if generation is not None and options.get("othername"):
        generation["filename"] = generation["filename"] + "-other"
    if "extrapart" in options:
        parts.insert(1, {"name": options["extrapart"], "data": b"{}", "headers": []})
    if "error" in options:
        parts.insert(len(parts) - 1, {"name": "error", "data": json.dumps(options["error"]).encode(),
                                      "headers": [("Content-Type", "application/json; charset=utf-8")]})
    if data is not None and options.get("halfrecord"):
        cut = parts.index(data) + 1
        parts[cut:] = [{"name": "error", "data": b'{"ok": true}', "headers": []}, parts[-1]]
    if options.get("noend"):
        parts = parts[:-1]
    return parts


def static_file(req):
    path = state_path(req, "geometrypool", req.params["gp"], "builds", req.params["build"], "static",
                      req.params["rights"], req.params["name"])
    if not os.path.exists(path):
        return error_answer(404, "unknown static file")
    return peerframe.file_answer(path)


# ---- job service ----

def job_folder(req, job_id):
    return state_path(req, "taskwell", "jobs", job_id)


def load_job(req, job_id):
    """The job (shared, see load_job_cached), None when it is missing or unreadable."""
    return load_job_cached(os.path.join(job_folder(req, job_id), "job.json"))


def solver_register(req):
    body = req.json()
    if not isinstance(body, dict):
        return error_answer(400, "the body must be a JSON object")
    path = state_path(req, "taskwell", "solvers", req.params["solver"] + ".json")
    with SOLVER_LOCK:
        solver = load_solver(path)
        if "displayname" in body:
            if not isinstance(body.get("maxcpu"), int) or not isinstance(body.get("maxmemorymb"), int):
                return error_answer(400, "registration without maxcpu or maxmemorymb")
            solver.value["registration"] = body
            solver.value["registered"] = True
            solver.write(path)
            return json_answer(200, {})
        if not solver.value.get("registered"):
            return error_answer(403, "solver not registered")
        solver.value["heartbeat"] = body
        solver.value["heartbeats"] = solver.value.get("heartbeats", 0) + 1
        solver.append("heartbeathistory", body)
        solver.write(path)
    failed = body.get("failedjobs")
    if isinstance(failed, dict):
        update_picked_jobs(req, failed.keys(), lambda job_id, job: dict(job, failed=failed[job_id]))
    to_cancel = []
    for job_id in body.get("activejobs", []):
        job = load_job(req, str(job_id)) if isinstance(job_id, str) else None
        if job is not None and job.get("cancel"):
            to_cancel.append(job_id)
    return json_answer(200, {"jobstocancel": to_cancel})


def solver_unregister(req):
    body = req.json()
    path = state_path(req, "taskwell", "solvers", req.params["solver"] + ".json")
    with SOLVER_LOCK:
        solver = load_solver(path)
        solver.value["registered"] = False
        solver.value["unregistration"] = body
        solver.write(path)
    handed_back = body.get("jobstoreschedule") if isinstance(body, dict) else None
    if isinstance(handed_back, list):
        def queued_again(_, job):
            job = {key: value for key, value in job.items() if key not in ("picked", "workermarker", "failed")}
            job["rescheduled"] = job.get("rescheduled", 0) + 1
            return job
        update_picked_jobs(req, handed_back, queued_again)
    return json_answer(200, {})


def update_picked_jobs(req, job_ids, change):
    """Rewrites the job.json of each id that the request's solver picked with change(id, job), job being
    the stored one (not to be changed in place)."""
    with LOCK:
        for job_id in job_ids:
            try:
                job = load_job(req, job_id) if isinstance(job_id, str) else None
            except ValueError:  # not a job folder name
                continue
            if job is None or job.get("picked") != req.params["solver"]:
                continue
            write_job(os.path.join(job_folder(req, job_id), "job.json"), change(job_id, job))


def solver_pick(req):
    body = req.json()
    available_cpu = int(body.get("availablecpu", 0))
    available_memory = int(body.get("availablememorymb", 0))
    supported = set(body.get("supportedjobtypes", []))
    picked = []
    jobs_root = state_path(req, "taskwell", "jobs")
    path = state_path(req, "taskwell", "solvers", req.params["solver"] + ".json")
    with SOLVER_LOCK:
        solver = load_solver(path)
        solver.append("picks", body)
        solver.write(path)
    with LOCK:
        if CONTROL["pickreply"] is not None:
            reply, CONTROL["pickreply"] = CONTROL["pickreply"], None
            return json_answer(200, reply)
        for job_id in sorted(os.listdir(jobs_root)) if os.path.isdir(jobs_root) else []:
            path = os.path.join(jobs_root, job_id, "job.json")
            job = load_job_cached(path)
            if job is None or job.get("picked") or job.get("cancel"):
                continue
            cpu = int(job.get("cpucount", 1))
            memory = int(job.get("maxmemorymb", 0))
            if job.get("type") not in supported or cpu > available_cpu or memory > available_memory:
                continue
            available_cpu -= cpu
            available_memory -= memory
            write_job(path, dict(job, picked=req.params["solver"]))
            picked.append({"jobid": job_id, "type": job.get("type", ""), "maxtimesec": int(job.get("maxtimesec", 0)),
                           "cpucount": cpu, "maxmemorymb": memory})
    return json_answer(200, picked)


def job_start(req):
    body = req.json()
    job_id = req.params["job"]
    with LOCK:
        job = load_job(req, job_id)
        if job is None:
            return error_answer(404, "unknown job")
        job = dict(job, workermarker=body.get("workermarker", "") if isinstance(body, dict) else "")
        write_job(os.path.join(job_folder(req, job_id), "job.json"), job)
    info = json.dumps(job.get("jobinfo", {}), separators=(",", ":")).encode("utf-8")
    parts = [{"name": "jobinfo", "data": info, "headers": [("Content-Type", "application/json; charset=utf-8")]}]
    data_path = os.path.join(job_folder(req, job_id), "jobdata.bin")
    data_signature = file_signature(data_path)
    if data_signature is not None:
        length = job.get("jobdatalength", str(data_signature[1]))
        headers = [("Content-Type", "application/octet-stream")]
        if length is not None:
            headers.append(("x-perlanth-data-length", str(length)))
        parts.append({"name": "jobdata", "path": data_path, "headers": headers})
    if job.get("error"):
        parts.append({"name": "error", "data": str(job["error"]).encode("utf-8"),
                      "headers": [("Content-Type", "text/plain; charset=utf-8")]})
    return multipart_answer(parts)


def job_update(req):
    body = req.json()
    job_id = req.params["job"]
    job = load_job(req, job_id)
    if job is None or job.get("cancel"):
        return error_answer(404, "job cancelled or unknown")
    write_json(os.path.join(job_folder(req, job_id), "progress.json"), body)
    return json_answer(200, job.get("renewedtoken", {}))


def job_finalize(req):
    job_id = req.params["job"]
    job = load_job(req, job_id)
    parts = req.multipart()
    if job is None or job.get("cancel"):
        return error_answer(404, "job cancelled or unknown")
    if not parts or parts[0].name != "jobresultinfo":
        return error_answer(400, "the first part must be jobresultinfo")
    for part in parts:
        if part.name not in ("jobresultinfo", "jobresultdata"):
            return error_answer(400, "unexpected part %s" % part.name)
        problem = check_part(part)
        if problem:
            return error_answer(400, problem)
    result = os.path.join(job_folder(req, job_id), "result")
    with LOCK:
        count = len([n for n in os.listdir(result) if n.startswith("finalize-")]) if os.path.isdir(result) else 0
        for part in parts:
            part.save_to(os.path.join(result, part.name))
        # Whole or not at all: a reader waiting for the finalisation never sees a part of it.
        final = os.path.join(result, "finalize-%d.json" % (count + 1))
        write_state_text(final, parts[0].data())
    return json_answer(200, {})


# ---- event feed and test control ----

class EventHub:
    """Open feeds by event type; each feed is a queue of lines."""

    def __init__(self):
        self.condition = threading.Condition()
        self.feeds = []  # (types, list of pending lines)

    def subscribe(self, types):
        feed = (set(types), [], [False])  # types, pending lines, closed
        with self.condition:
            self.feeds.append(feed)
        return feed

    def unsubscribe(self, feed):
        with self.condition:
            if feed in self.feeds:
                self.feeds.remove(feed)

    def emit(self, event_type, payload):
        line = json.dumps({"type": event_type, "payload": payload}, separators=(",", ":")).encode() + b"\n"
        delivered = 0
        with self.condition:
            for types, pending, _ in self.feeds:
                if event_type in types:
                    pending.append(line)
                    delivered += 1
            self.condition.notify_all()
        return delivered

    def counts(self):
        with self.condition:
            counts = {}
            for types, _, _ in self.feeds:
                for event_type in types:
                    counts[event_type] = counts.get(event_type, 0) + 1
            return counts

    def close_all(self):
        with self.condition:
            for feed in self.feeds:
                feed[2][0] = True
            closed = len(self.feeds)
            self.condition.notify_all()
        return closed

    def lines(self, feed):
        try:
            yield b"\n"  # the answer's first byte: the feed is open
            while not peerframe.STOP.is_set():
                with self.condition:
                    if not feed[1] and not feed[2][0]:
                        self.condition.wait(KEEPALIVE_SECONDS)
                    if feed[2][0]:
                        return
                    pending = list(feed[1])
                    del feed[1][:]
                yield b"".join(pending) if pending else b"\n"
        finally:
            self.unsubscribe(feed)


HUB = EventHub()
KEEPALIVE_SECONDS = 10
CONTROL = {"pickreply": None}


def event_feed(req):
    types = [t for t in (req.arg("types") or "").split(",") if t]
    if not types:
        return error_answer(400, "no event type asked for")
    feed = HUB.subscribe(types)
    return Answer(200, content_type="application/x-ndjson", chunks=HUB.lines(feed), size=None)


def control_emit(req):
    body = req.json()
    if not isinstance(body, dict) or not isinstance(body.get("type"), str):
        return error_answer(400, "the body must be {\"type\", \"payload\"}")
    return json_answer(200, {"delivered": HUB.emit(body["type"], body.get("payload", {}))})


def control_subscribers(req):
    return json_answer(200, {"subscribers": HUB.counts()})


def control_close_feeds(req):
    req.body()
    return json_answer(200, {"closed": HUB.close_all()})


def control_queue(req):
    body = req.json()
    if not isinstance(body, dict) or not isinstance(body.get("jobid"), str):
        return error_answer(400, "the body must be a job with a \"jobid\"")
    job_id = body["jobid"]
    data = body.pop("jobdata", None)
    with LOCK:
        write_job(os.path.join(job_folder(req, job_id), "job.json"), body)
        if data is not None:
            write_bytes(os.path.join(job_folder(req, job_id), "jobdata.bin"), str(data).encode("utf-8"))
    HUB.emit("taskwell", {"new": True})
    return json_answer(200, {})


def control_cancel(req):
    body = req.json()
    job_id = body.get("jobid") if isinstance(body, dict) else None
    if not isinstance(job_id, str):
        return error_answer(400, "the body must be {\"jobid\"}")
    with LOCK:
        job = load_job(req, job_id)
        if job is None:
            return error_answer(404, "unknown job")
        write_job(os.path.join(job_folder(req, job_id), "job.json"), dict(job, cancel=True))
    HUB.emit("taskwell", {"canceled": True})
    return json_answer(200, {})


def control_pick_reply(req):
    CONTROL["pickreply"] = req.json()
    return json_answer(200, {})


def route(method, path, handler):
    return Route(method, PREFIX + path, guarded(handler))


NAME = r"[^/]+"
ROUTES = [
    route("GET", r"/api/manage/projects/(?P<prj>%s)" % NAME, get_project),
    route("PUT", r"/api/manage/projects/(?P<prj>%s)" % NAME, put_project),
    route("POST", r"/api/backend/registersuperadmin", register_super_admin),
    route("GET", r"/api/backend/build/(?P<build>%s)/reusestats" % NAME, reuse_stats),
    route("PUT", r"/api/backend/build/(?P<build>%s)/generationreport" % NAME, generation_report),
    route("PUT", r"/api/backend/build/(?P<build>%s)/generationstats" % NAME, generation_stats),
    route("POST", r"/api/backend/build/(?P<build>%s)/register" % NAME, build_register),
    route("POST", r"/api/backend/build/(?P<build>%s)/progress" % NAME, build_progress),
    route("GET", r"/api/backend/build/(?P<build>%s)/status" % NAME, build_status),
    route("PUT", r"/api/backend/build/(?P<build>%s)/staticfiles" % NAME, build_static_files),
    route("POST", r"/api/backend/build/(?P<build>%s)/endprocessing" % NAME, build_end_processing),
    route("GET", r"/api/backend/build/(?P<build>%s)/files" % NAME, list_build_files),
    route("GET", r"/api/backend/build/(?P<build>%s)/file" % NAME, get_build_file),
    route("POST", r"/api/docstore/(?P<prj>%s)/docs" % NAME, docstore_ask),
    route("PUT", r"/api/docstore/(?P<prj>%s)/docs" % NAME, docstore_send),
    route("GET", r"/api/backend/docstore/(?P<prj>%s)/river/getordereddocidfromid" % NAME, docstore_river),
    route("PUT", r"/api/geometrypool/(?P<gp>%s)" % NAME, create_pool),
    route("POST", r"/api/backend/geometrypool/(?P<gp>%s)/sourcemodel" % NAME, sourcemodel_parts),
    route("GET", r"/api/geometrypool/(?P<gp>%s)/sourcemodel/(?P<id>%s)" % (NAME, NAME), sourcemodel_bytes),
    route("PUT", r"/api/backend/geometrypool/(?P<gp>%s)/convresult" % NAME, put_convresult),
    route("POST", r"/api/geometrypool/(?P<gp>%s)/convresults/fetch" % NAME, fetch_convresults),
    route("GET", r"/api/backend/geometrypool/(?P<gp>%s)/dump" % NAME, dump_pool),
    route("GET", r"/api/geometrypool/(?P<gp>%s)/build/(?P<build>%s)/filteredstaticfile/(?P<rights>%s)/(?P<name>%s)"
          % (NAME, NAME, NAME, NAME), static_file),
    route("POST", r"/api/backend/taskwellsolver/(?P<solver>%s)/register" % NAME, solver_register),
    route("POST", r"/api/backend/taskwellsolver/(?P<solver>%s)/unregister" % NAME, solver_unregister),
    route("POST", r"/api/backend/taskwellsolver/(?P<solver>%s)/pickjobs" % NAME, solver_pick),
    route("GET", r"/api/backend/eventfeed", event_feed),
    route("POST", r"/api/backend/taskwell/(?P<job>%s)/start" % NAME, job_start),
    route("POST", r"/api/backend/taskwell/(?P<job>%s)/update" % NAME, job_update),
    route("POST", r"/api/backend/taskwell/(?P<job>%s)/finalize" % NAME, job_finalize),
    Route("POST", r"/_control/events", control_emit),
    Route("GET", r"/_control/events", control_subscribers),
    Route("POST", r"/_control/events/close", control_close_feeds),
    Route("POST", r"/_control/taskwell/queue", control_queue),
    Route("POST", r"/_control/taskwell/cancel", control_cancel),
    Route("POST", r"/_control/taskwell/pickreply", control_pick_reply),
    Route("POST", r"/_oidc/token", oidc_token),
    Route("GET", r"/_oidc/\.well-known/openid-configuration", oidc_configuration),
]


def add_arguments(parser):
    parser.add_argument("--api-key", default=None)
    parser.add_argument("--oidc-client", default=None, help="ID:SECRET accepted by /_oidc/token")
    parser.add_argument("--token-lifetime", type=int, default=300)
    parser.add_argument("--native-token-key-file", default=None)


def setup(server, args):
    SETTINGS["api_key"] = args.api_key
    SETTINGS["oidc"] = tuple(args.oidc_client.split(":", 1)) if args.oidc_client else None
    SETTINGS["token_lifetime"] = args.token_lifetime
    if args.native_token_key_file:
        with open(args.native_token_key_file, "rb") as f:
            SETTINGS["native_key"] = f.read().split(b"\n")[0].rstrip(b"\r")


if __name__ == "__main__":
    sys.exit(peerframe.run_double(__doc__.splitlines()[0], ROUTES, add_arguments, setup))
