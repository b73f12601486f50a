"""Frame shared by the peer doubles of testpeers/ (Python 3 standard library only).

A double is a route table and its handlers; the frame gives every double the same outside:

Command line: --port N (0 = any free port), --state DIR, optionally --tls-cert FILE --tls-key FILE
(PEM; the double then speaks HTTPS), then the double's own options. On start the double prints
"PORT <n>" on its own line; SIGTERM or SIGINT stop it cleanly (waiting answers are released, the
state folder stays), and so does the end of the process that started it (a test that crashed leaves
no double behind holding its output pipe).

State folder: DIR, created when missing. Handlers keep what they store below it; tests read it.

Request log: DIR/requests.log, one JSON object per line and request, written just before the answer
goes out (a client holding its answer finds its entry):
  {"seq": n, "method": m, "path": p (with query), "content_type": t, "body_sha256": hex, "body_size": n,
   "body": text (the body as UTF-8 text when it is at most 64 KiB and valid UTF-8, else absent),
   "client": "host:port" of the TCP connection, "status": the status answered (0: no answer),
   "fault": index of the fault rule applied (absent when none), "headers": {lower-case name: [values]},
   "parts": [{"name", "filename", "headers", "size", "sha256"}] (multipart bodies that a handler read)}

Fault injection: DIR/faults.json, a JSON array of rules, read again whenever the file changes (write
it whole, e.g. through a rename). The first rule that matches a request applies to it:
  "method": m        only this method (default: any)
  "path": regex      searched in the path with its query (default: any)
  "times": n         the rule applies to its first n matching requests (default: all)
  "status": s        answer s without running the route; "body": text is the answer's body
                     (default {"error": "fault injected", "status": s})
  "delay": seconds   wait before answering (cut short when the double stops)
  "truncate": n      announce the whole answer but send only its first n body bytes, then close
  "drop": true       read the request, then close the connection without an answer
  "chunk": n         send the answer with chunked transfer in pieces of n bytes
  "rate": b          send the body at about b bytes per second (a slow stream; cut short when the
                     double stops)
  "length": n        announce n as the Content-Length, send the body as it is, then close
A rule's counter starts again when the file changes.

Routes: Route(method, pattern, handler) with pattern a regular expression that must match the whole
path (without query); named groups are handed to the handler as req.params. A handler takes a Request
and returns an Answer. Requests that match no route get 404 {"error": "no route"}; a route whose
method differs gets 405. Helpers build JSON, NDJSON, multipart and file answers, and read streamed
request bodies (Content-Length or chunked) and multipart bodies without holding them whole.

Frame routes of every double (test plumbing, not part of any peer's interface):
  GET|POST|PUT /_double/echo[?status=s]   answers s (default 200) with {"method", "path", "query",
                                          "headers", "body_size", "body_sha256", "body" (as in the log)}
  GET /_double/bytes?size=n[&chunked=1]   answers n deterministic bytes (byte i is i % 251)
  POST|PUT /_double/multipart[?status=s]  reads a multipart body, answers {"parts": [summaries]}
  GET /_double/multipart?count=n&size=m[&boundary=b]
                                          answers n parts "part<i>" (filename "f<i>.bin", headers
                                          Content-Type and x-perlanth-data-length), byte j of part i
                                          being (i + j) % 251
"""
import argparse
import base64
import concurrent.futures
import ctypes
import email.parser
import hashlib
import http.client
import json
import os
import queue
import re
import signal
import ssl
import struct
import sys
import tempfile
import threading
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def parse_headers_only(fp, _class=http.client.HTTPMessage):
    """http.client.parse_headers without the parse of a body: for a multipart content type the full
    parser compiles a regular expression from each new boundary (a miss in the re cache every request),
    though a request's header block has no body to split. The fields read are the same."""
    lines = http.client._read_headers(fp)
    return email.parser.HeaderParser(_class=_class).parsestr(b"".join(lines).decode("iso-8859-1"))


# http.server reads a request's header block through this name.
http.client.parse_headers = parse_headers_only

STOP = threading.Event()
LOG_TEXT_LIMIT = 65536
MEMORY_PART_LIMIT = 1 << 20
BLOCK = 1 << 20
# Digests of large buffers run on these threads (hashlib leaves the interpreter lock meanwhile), beside
# the request's own work; smaller body blocks are digested in place, the hand-over costing more than the
# digest. The parts of a multipart body go in batches of about DIGEST_BATCH bytes, one wait per batch;
# parts under DIGEST_PART_MIN bytes are digested in place (hashlib keeps the lock for them anyway).
DIGESTS = concurrent.futures.ThreadPoolExecutor(4, thread_name_prefix="digest")
DIGEST_HANDOVER = 8192
DIGEST_BATCH = 256 << 10
DIGEST_PART_MIN = 2048


class Route:
    def __init__(self, method, pattern, handler):
        self.method = method
        self.regex = re.compile(pattern)
        self.handler = handler


class Answer:
    """What a handler sends back. body: bytes; or chunks: an iterable of bytes with size (the total,
    or None to send chunked); or path: a file sent with sendfile."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None, chunks=None, size=None, path=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])
        self.chunks = chunks
        self.size = size
        self.path = path
        # Behaviours a double may set itself (the search double's per-index behaviours).
        self.delay = 0.0
        self.truncate = None
        self.chunk = 0
        self.rate = 0.0
        self.announced = None


def json_answer(status, payload, headers=None):
    data = json.dumps(payload, separators=(",", ":")).encode("utf-8")
    return Answer(status, data, "application/json", headers)


def error_answer(status, message):
    return json_answer(status, {"error": message, "status": status})


def ndjson_answer(status, rows):
    data = b"".join(json.dumps(row, separators=(",", ":")).encode("utf-8") + b"\n" for row in rows)
    return Answer(status, data, "application/x-ndjson")


def file_answer(path, content_type="application/octet-stream", headers=None):
    return Answer(200, content_type=content_type, headers=headers, path=path)


def quote_param(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def multipart_answer(parts, boundary=None, status=200, subtype="form-data"):
    """parts: dicts with "name", optional "filename", "headers" (list of (name, value)) and "data"
    (bytes) or "path" (a file streamed from disk). The answer's part_offsets gives, per part, where
    its body starts in the answer and its size."""
    boundary = boundary or "kxDouble" + os.urandom(12).hex()
    heads = []
    offsets = []  # (start of the body in the answer, its size) per part
    total = 0
    for index, part in enumerate(parts):
        head = ("\r\n" if index else "") + "--" + boundary + "\r\n"
        disposition = "Content-Disposition: form-data; name=" + quote_param(part["name"])
        if part.get("filename") is not None:
            disposition += "; filename=" + quote_param(part["filename"])
        head += disposition + "\r\n"
        for name, value in part.get("headers", []):
            head += "%s: %s\r\n" % (name, value)
        head = (head + "\r\n").encode("utf-8")
        size = len(part["data"]) if "data" in part else os.path.getsize(part["path"])
        heads.append(head)
        offsets.append((total + len(head), size))
        total += len(head) + size
    closing = (("\r\n" if parts else "") + "--" + boundary + "--\r\n").encode("ascii")
    total += len(closing)

    def chunks():
        for head, part in zip(heads, parts):
            yield head
            if "data" in part:
                yield part["data"]
            else:
                with open(part["path"], "rb") as f:
                    while True:
                        block = f.read(BLOCK)
                        if not block:
                            break
                        yield block
        yield closing

    answer = Answer(status, content_type="multipart/%s; boundary=%s" % (subtype, boundary), chunks=chunks(),
                    size=total)
    answer.part_offsets = offsets
    return answer


def _held_statx():
    """statx(2) called without giving up the interpreter lock, or None where libc has none. A stat of a
    cached entry takes a microsecond; giving the lock up around it and taking it back from the other
    request threads costs each stat a wait and a wake-up, many times the stat itself."""
    try:
        call = ctypes.PyDLL(None).statx
    except (AttributeError, OSError):
        return None
    call.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p]
    call.restype = ctypes.c_int
    # A kernel or a sandbox without the call answers ENOSYS for every path.
    return call if call(AT_FDCWD, b"/", 0, STATX_BASIC_STATS, ctypes.create_string_buffer(256)) == 0 else None


AT_FDCWD = -100
STATX_BASIC_STATS = 0x7FF
HELD_STATX = _held_statx()
STATX_BUFFERS = threading.local()


def file_signature(path):
    """(inode, size, mtime ns, ctime ns) of path (following links), None when it cannot be read."""
    if HELD_STATX is not None:
        buffer = getattr(STATX_BUFFERS, "buffer", None)
        if buffer is None:
            buffer = STATX_BUFFERS.buffer = ctypes.create_string_buffer(256)
        if HELD_STATX(AT_FDCWD, os.fsencode(path), 0, STATX_BASIC_STATS, buffer) != 0:
            return None
        # struct statx: stx_ino and stx_size at 32, stx_ctime at 96 and stx_mtime at 112 (s, ns).
        ino, size = struct.unpack_from("=QQ", buffer, 32)
        ctime_s, ctime_ns = struct.unpack_from("=qI", buffer, 96)
        mtime_s, mtime_ns = struct.unpack_from("=qI", buffer, 112)
        return (ino, size, mtime_s * 1_000_000_000 + mtime_ns, ctime_s * 1_000_000_000 + ctime_ns)
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)


def _renameat2():
    """renameat2(2), or None where libc has none."""
    try:
        call = ctypes.CDLL(None, use_errno=True).renameat2
    except (AttributeError, OSError):
        return None
    call.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
    call.restype = ctypes.c_int
    return call


RENAMEAT2 = _renameat2()
RENAME_EXCHANGE = 2


def replace_file(temp, path):
    """os.replace(temp, path) for a path that usually exists: the two files are exchanged, then the old
    one is removed. A rename over an existing file makes ext4 allocate the new file's blocks and start
    their write-back at once, several times the rename's own time; an exchange does not. Readers see
    the old file or the new one, as with os.replace."""
    if RENAMEAT2 is not None and RENAMEAT2(AT_FDCWD, os.fsencode(temp), AT_FDCWD, os.fsencode(path),
                                          RENAME_EXCHANGE) == 0:
        os.unlink(temp)
        return
    os.replace(temp, path)


def write_file(path, data):
    """Writes data (bytes-like) to path, creating its folder when missing. Straight on the descriptor:
    a file object costs more than the write itself for the small files of the state folder."""
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    except FileNotFoundError:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    write_and_close(fd, data)


def write_and_close(fd, data):
    """Writes data (bytes-like) whole to the descriptor fd, then closes it."""
    try:
        with memoryview(data) as view:
            done = 0
            while done < len(view):
                done += os.write(fd, view[done:])
    finally:
        os.close(fd)


def header_params(value):
    """Parameters of a header value such as 'form-data; name="a"; filename="b"': lower-case name -> text,
    the first one of each name."""
    params = {}
    pos = value.find(";")
    size = len(value)
    while 0 <= pos < size:
        pos += 1
        eq = value.find("=", pos)
        semi = value.find(";", pos)
        if eq < 0 or (0 <= semi < eq):
            pos = semi
            continue
        key = value[pos:eq].strip().lower()
        start = eq + 1
        while start < size and value[start] in " \t":
            start += 1
        if start < size and value[start] == '"':
            # A quoted string up to the next unescaped quote (or the end); a backslash escapes the next
            # character, a last backslash stays.
            pieces = []
            i = start + 1
            while True:
                quote = value.find('"', i)
                if quote < 0:
                    quote = size
                slash = value.find("\\", i, quote)
                if slash < 0:
                    pieces.append(value[i:quote])
                    i = quote
                    break
                if slash + 1 == size:
                    pieces.append(value[i:])
                    i = size
                    break
                pieces.append(value[i:slash])
                pieces.append(value[slash + 1])
                i = slash + 2
            text = "".join(pieces)
            pos = value.find(";", i)
        else:
            end = value.find(";", start)
            text = value[start:end if end >= 0 else size].strip()
            pos = end
        params.setdefault(key, text)
    return params


def header_param(value, name):
    """Parameter name of a header value such as 'form-data; name="a"; filename="b"' (None if absent)."""
    return header_params(value).get(name.lower())


class DigestBatch:
    """Digest updates of several buffers run as one task of the digest threads."""

    def __init__(self):
        self.updates = []  # (digest, buffer not changed until the task is done)
        self.size = 0  # bytes of the updates
        self.future = None  # the task once submitted

    def add(self, digest, data):
        self.updates.append((digest, data))
        self.size += len(data)

    def submit(self):
        if self.updates and self.future is None:
            self.future = DIGESTS.submit(run_updates, self.updates)

    def wait(self):
        self.submit()
        self.future.result()


def run_updates(updates):
    for digest, data in updates:
        digest.update(data)


def ordered_update(previous, digest, data):
    """digest.update(data) once the update of the future previous (submitted before, or None) is done."""
    if previous is not None:
        previous.result()
    digest.update(data)


class BodyReader:
    """The request body (Content-Length or chunked), read in blocks, with its digest and size."""

    def __init__(self, rfile, headers):
        self.rfile = rfile
        self._sha = hashlib.sha256()
        self._digest = None  # future of the last block handed over; the digest is whole once it is done
        self.size = 0
        self.head = bytearray()
        self.chunked = "chunked" in headers.get("Transfer-Encoding", "").lower()
        self.left = int(headers.get("Content-Length", 0) or 0) if not self.chunked else 0
        self.done = not self.chunked and self.left == 0
        self.broken = False

    @property
    def sha(self):
        """The SHA-256 digest of the bytes read so far."""
        if self._digest is not None:
            self._digest.result()
            self._digest = None
        return self._sha

    def _count(self, data):
        if len(data) >= DIGEST_HANDOVER:
            self._digest = DIGESTS.submit(ordered_update, self._digest, self._sha, data)
        else:
            self.sha.update(data)
        self.size += len(data)
        if len(self.head) <= LOG_TEXT_LIMIT:
            self.head += data[:LOG_TEXT_LIMIT + 1 - len(self.head)]
        return data

    def read(self, size=BLOCK):
        """Up to size bytes; b"" at the end."""
        if self.done:
            return b""
        try:
            if not self.chunked:
                data = self.rfile.read(min(size, self.left))
                if not data:
                    self.broken = True
                    self.done = True
                    return b""
                self.left -= len(data)
                self.done = self.left == 0
                return self._count(data)
            if self.left == 0:
                line = self.rfile.readline(65537)
                length = int(line.split(b";")[0].strip() or b"0", 16)
                if length == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    self.done = True
                    return b""
                self.left = length
            data = self.rfile.read(min(size, self.left))
            if not data:
                self.broken = True
                self.done = True
                return b""
            self.left -= len(data)
            if self.left == 0:
                self.rfile.readline(3)
            return self._count(data)
        except (ValueError, OSError):
            self.broken = True
            self.done = True
            return b""

    def read_all(self):
        blocks = []
        while True:
            block = self.read()
            if not block:
                return b"".join(blocks)
            blocks.append(block)

    def drain(self):
        while self.read():
            pass

    def text_for_log(self):
        if len(self.head) > LOG_TEXT_LIMIT:
            return None
        try:
            return bytes(self.head).decode("utf-8")
        except UnicodeDecodeError:
            return None


class Part:
    """One part of a multipart request body: its bytes in memory up to 1 MiB, then in a file. The
    SHA-256 digest is always taken, the MD5 one when the part has a Digest header."""

    def __init__(self, headers, spill_dir):
        self.headers = headers  # lower-case name -> [values]
        disposition = (headers.get("content-disposition") or [""])[0]
        params = header_params(disposition)
        self.name = params.get("name")
        self.filename = params.get("filename")
        self.size = 0
        self._sha = hashlib.sha256()
        self._md5 = hashlib.md5() if "digest" in headers else None
        self._batch = None  # the DigestBatch the bytes in memory were handed to
        self._hashed = 0  # bytes of the content in the digests or handed over
        self.memory = bytearray()
        self.path = None
        self._file = None
        self._spill_dir = spill_dir

    def _digests(self):
        """Brings both digests up to the whole content."""
        if self._batch is not None:
            self._batch.wait()
            self._batch = None
        if self._hashed < self.size:
            self._update(self.memory)

    def _update(self, data):
        self._sha.update(data)
        if self._md5 is not None:
            self._md5.update(data)
        self._hashed += len(data)

    @property
    def sha(self):
        self._digests()
        return self._sha

    @property
    def md5(self):
        self._digests()
        return self._md5

    def header(self, name):
        values = self.headers.get(name.lower())
        return values[0] if values else None

    def write(self, data):
        self.size += len(data)
        if self._file is None and len(self.memory) + len(data) <= MEMORY_PART_LIMIT:
            # Digested whole at close.
            self.memory += data
            return
        if self._file is None:
            fd, self.path = tempfile.mkstemp(prefix="part-", dir=self._spill_dir)
            self._file = os.fdopen(fd, "wb")
            self._update(self.memory)
            self._file.write(self.memory)
            self.memory = bytearray()
        self._update(data)
        self._file.write(data)

    def close(self):
        if self._file is not None:
            self._file.close()
            self._file = None

    def hand_over_digests(self, batch):
        """Once the part is whole: its digests of a large content in memory go to batch (DigestBatch)."""
        if self._file is None and self._batch is None and self._hashed == 0 and len(self.memory) >= DIGEST_PART_MIN:
            for digest in (self._sha, self._md5):
                if digest is not None:
                    batch.add(digest, self.memory)
            self._hashed = len(self.memory)
            self._batch = batch

    def data(self):
        """The whole content (read back from the file when it spilled)."""
        if self.path is None:
            return bytes(self.memory)
        with open(self.path, "rb") as f:
            return f.read()

    def save_to(self, path):
        """Moves or writes the content to path."""
        if self.path is not None:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.replace(self.path, path)
            self.path = path
        else:
            write_file(path, self.memory)

    def digests_base64(self):
        """(md5, sha256) in standard base64, md5 None when it was not taken."""
        md5 = base64.b64encode(self.md5.digest()).decode("ascii") if self.md5 is not None else None
        return md5, base64.b64encode(self.sha.digest()).decode("ascii")

    def summary(self):
        return {"name": self.name, "filename": self.filename, "headers": self.headers, "size": self.size,
                "sha256": self.sha.hexdigest()}


class MultipartError(Exception):
    pass


def parse_multipart(reader, boundary, spill_dir):
    """Reads a multipart body from reader (BodyReader) into a list of Part; MultipartError when the
    body is malformed or ends before its closing delimiter."""
    delimiter = b"\r\n--" + boundary.encode("latin-1")
    keep = len(delimiter) - 1  # bytes a delimiter cut by the end of a block may have started in
    data = b"\r\n"  # the bytes not yet consumed are data[pos:]
    view = memoryview(data)
    pos = 0
    parts = []
    state = "preamble"
    current = None
    ended = False
    batch = DigestBatch()  # digests of the parts read since the last batch went
    while True:
        if not ended:
            block = reader.read()
            if block:
                # Only the unconsumed tail is copied: a block is scanned in place, part by part.
                data = bytes(block) if pos == len(data) else data[pos:] + block
                view = memoryview(data)
                pos = 0
            else:
                ended = True
        while True:
            if state == "preamble" or state == "body":
                found = data.find(delimiter, pos)
                if found >= 0:
                    if state == "body":
                        current.write(view[pos:found])
                        current.close()
                        current.hand_over_digests(batch)
                        if batch.size >= DIGEST_BATCH:
                            batch.submit()
                            batch = DigestBatch()
                        parts.append(current)
                        current = None
                    pos = found + len(delimiter)
                    state = "delimiter"
                    continue
                cut = len(data) - keep
                if cut > pos:
                    if state == "body":
                        current.write(view[pos:cut])
                    pos = cut
                break
            if state == "delimiter":
                if data.startswith(b"--", pos):
                    state = "done"
                    continue
                stripped = pos
                while stripped < len(data) and data[stripped] in b" \t":
                    stripped += 1
                if len(data) - stripped < 2:
                    break
                if not data.startswith(b"\r\n", stripped):
                    raise MultipartError("malformed boundary line")
                pos = stripped + 2
                state = "headers"
                continue
            if state == "headers":
                if data.startswith(b"\r\n", pos):
                    end, head = pos + 2, b""
                else:
                    found = data.find(b"\r\n\r\n", pos)
                    if found < 0:
                        if len(data) - pos > 65536:
                            raise MultipartError("part headers too long")
                        break
                    end, head = found + 4, data[pos:found]
                headers = {}
                for line in head.decode("utf-8", "replace").split("\r\n"):
                    if not line:
                        continue
                    if ":" not in line:
                        raise MultipartError("malformed part header")
                    name, value = line.split(":", 1)
                    headers.setdefault(name.strip().lower(), []).append(value.strip())
                pos = end
                current = Part(headers, spill_dir)
                state = "body"
                continue
            batch.submit()
            reader.drain()
            return parts
        if ended:
            if current is not None:
                current.close()
            raise MultipartError("body ended before the closing delimiter")


class Request:
    def __init__(self, handler, params):
        self._handler = handler
        self.server = handler.server
        self.state = handler.server.state_dir
        self.method = handler.command
        self.target = handler.path
        split = urllib.parse.urlsplit(handler.path)
        self.path = urllib.parse.unquote(split.path)
        self.raw_path = split.path
        self.query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
        self.headers = handler.headers
        self.params = params
        self.client = "%s:%d" % handler.client_address[:2]
        self.reader = handler.body_reader
        self.parts = None

    def arg(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    def body(self):
        return self.reader.read_all()

    def json(self):
        """The body parsed as JSON; ValueError when it is not JSON."""
        return json.loads(self.body().decode("utf-8"))

    def multipart(self):
        """The multipart body as a list of Part; MultipartError when malformed."""
        boundary = header_param(self.headers.get("Content-Type", ""), "boundary")
        if not boundary:
            self.reader.drain()
            raise MultipartError("no boundary in the Content-Type")
        spill = os.path.join(self.state, "spill")
        os.makedirs(spill, exist_ok=True)
        self.parts = parse_multipart(self.reader, boundary, spill)
        return self.parts


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this a kept-alive connection waits for
    # delayed acknowledgements.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (ConnectionResetError, BrokenPipeError, ssl.SSLError):
            pass

    def handle_one(self):
        self.body_reader = BodyReader(self.rfile, self.headers)
        self.answered_status = 0
        self.fault_index = None
        request = None
        logged = False
        try:
            rule_index, rule = self.server.faults.match(self.command, self.path)
            self.fault_index = rule_index
            route, params, route_error = self.server.find_route(self.command, self.path)
            request = Request(self, params)
            if rule is not None and rule.get("drop"):
                self.body_reader.drain()
                self.close_connection = True
                return
            if rule is not None and "status" in rule:
                self.body_reader.drain()
                status = int(rule["status"])
                if "body" in rule:
                    answer = Answer(status, str(rule["body"]).encode("utf-8"), "text/plain; charset=utf-8")
                else:
                    answer = json_answer(status, {"error": "fault injected", "status": status})
            elif route is None:
                self.body_reader.drain()
                answer = error_answer(route_error, "no route" if route_error == 404 else "method not allowed")
            else:
                try:
                    answer = route.handler(request)
                except MultipartError as error:
                    answer = error_answer(400, "malformed multipart body: %s" % error)
                except ValueError as error:
                    answer = error_answer(400, "bad request: %s" % error)
                except Exception as error:  # a fault of the double itself: answer it, keep serving
                    traceback.print_exc()
                    answer = error_answer(500, "double failure: %r" % error)
                self.body_reader.drain()
            if rule is not None:
                answer.delay = max(answer.delay, float(rule.get("delay", 0)))
                if "truncate" in rule:
                    answer.truncate = int(rule["truncate"])
                if "chunk" in rule:
                    answer.chunk = int(rule["chunk"])
                if "rate" in rule:
                    answer.rate = float(rule["rate"])
                if "length" in rule:
                    answer.announced = int(rule["length"])
            # Logged and spilled parts removed before the answer goes out: a client that has its
            # answer finds its entry and no spill file left.
            self.answered_status = answer.status
            self.server.log_request_entry(self, request)
            logged = True
            self.remove_spilled_parts(request)
            self.send_answer(answer)
        finally:
            if not logged:
                self.server.log_request_entry(self, request)
            self.remove_spilled_parts(request)

    def remove_spilled_parts(self, request):
        if request is None or not request.parts:
            return
        spill = os.path.join(self.server.state_dir, "spill")
        for part in request.parts:
            if part.path and os.path.dirname(part.path) == spill:
                try:
                    os.unlink(part.path)
                except OSError:
                    pass

    def send_answer(self, answer):
        if answer.delay > 0:
            STOP.wait(answer.delay)
        if answer.path is not None:
            size = os.path.getsize(answer.path)
        elif answer.chunks is not None:
            size = answer.size
        else:
            size = len(answer.body)
        chunked = answer.chunk > 0 or size is None
        self.send_response(answer.status)
        if answer.content_type:
            self.send_header("Content-Type", answer.content_type)
        for name, value in answer.headers:
            self.send_header(name, value)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size if answer.announced is None else answer.announced))
        self.end_headers()
        limit = answer.truncate
        if answer.announced is not None and limit is None:
            limit = size if size is not None else 0
        sent = 0
        try:
            if answer.path is not None and not chunked and limit is None and not answer.rate:
                self.wfile.flush()
                with open(answer.path, "rb") as f:
                    if size:
                        self.connection.sendfile(f)
                return
            for block in self.answer_blocks(answer):
                if limit is not None:
                    block = block[:max(0, limit - sent)]
                if chunked:
                    step = answer.chunk or len(block) or 1
                    for i in range(0, len(block), step):
                        piece = block[i:i + step]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                        self.wfile.flush()
                elif block and answer.rate > 0:
                    if not self.write_slowly(block, answer.rate):
                        self.close_connection = True
                        return
                elif block:
                    self.wfile.write(block)
                sent += len(block)
                if limit is not None and sent >= limit:
                    break
            if limit is not None:
                self.wfile.flush()
                self.close_connection = True
                return
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def write_slowly(self, block, rate):
        """Writes block in pieces of a tenth of a second at rate bytes per second; False when the
        double stops first."""
        step = max(1, int(rate / 10))
        for i in range(0, len(block), step):
            piece = block[i:i + step]
            self.wfile.write(piece)
            self.wfile.flush()
            if STOP.wait(len(piece) / rate):
                return False
        return True

    @staticmethod
    def answer_blocks(answer):
        if answer.path is not None:
            with open(answer.path, "rb") as f:
                while True:
                    block = f.read(BLOCK)
                    if not block:
                        return
                    yield block
        elif answer.chunks is not None:
            yield from answer.chunks
        else:
            yield answer.body

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_one


class Faults:
    """Fault rules of DIR/faults.json, reloaded when the file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.stamp = None
        self.rules = []
        self.counts = []

    def match(self, method, target):
        with self.lock:
            stamp = file_signature(self.path)
            if stamp != self.stamp:
                self.stamp = stamp
                try:
                    with open(self.path, encoding="utf-8") as f:
                        rules = json.load(f) if stamp else []
                except (OSError, ValueError):
                    rules = []
                self.rules = rules if isinstance(rules, list) else []
                self.counts = [0] * len(self.rules)
            for index, rule in enumerate(self.rules):
                if "method" in rule and rule["method"].upper() != method:
                    continue
                if "path" in rule and not re.search(rule["path"], target):
                    continue
                if "times" in rule and self.counts[index] >= int(rule["times"]):
                    continue
                self.counts[index] += 1
                return index, rule
        return None, None


def echo(req):
    body = req.body()
    status = int(req.arg("status", "200"))
    return json_answer(status, {"method": req.method, "path": req.raw_path, "query": req.query,
                                "headers": {k.lower(): req.headers.get_all(k) for k in set(req.headers.keys())},
                                "body_size": len(body), "body_sha256": hashlib.sha256(body).hexdigest(),
                                "body": body.decode("utf-8", "replace") if len(body) <= LOG_TEXT_LIMIT else None})


PATTERN = bytes(range(251)) * 4096  # byte i is i % 251


def deterministic_bytes(req):
    size = int(req.arg("size", "0"))
    pattern = PATTERN

    def chunks():
        left = size
        while left > 0:
            block = pattern[:min(left, len(pattern))]
            left -= len(block)
            yield block

    return Answer(200, content_type="application/octet-stream", chunks=chunks(),
                  size=None if req.arg("chunked") == "1" else size)


def multipart_echo(req):
    parts = req.multipart()
    return json_answer(int(req.arg("status", "200")), {"parts": [part.summary() for part in parts]})


def multipart_parts(req):
    count = int(req.arg("count", "1"))
    size = int(req.arg("size", "16"))
    parts = []
    for i in range(count):
        data = bytes((i + j) % 251 for j in range(size))
        parts.append({"name": "part%d" % i, "filename": "f%d.bin" % i, "data": data,
                      "headers": [("Content-Type", "application/octet-stream"),
                                  ("x-perlanth-data-length", str(size))]})
    return multipart_answer(parts, boundary=req.arg("boundary"))


FRAME_ROUTES = [
    Route("GET", r"/_double/echo", echo),
    Route("POST", r"/_double/echo", echo),
    Route("PUT", r"/_double/echo", echo),
    Route("GET", r"/_double/bytes", deterministic_bytes),
    Route("POST", r"/_double/multipart", multipart_echo),
    Route("PUT", r"/_double/multipart", multipart_echo),
    Route("GET", r"/_double/multipart", multipart_parts),
]


class PeerServer(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, routes, state_dir):
        super().__init__(address, Handler)
        self.routes = list(routes) + FRAME_ROUTES
        self.state_dir = state_dir
        self.faults = Faults(os.path.join(state_dir, "faults.json"))
        self.log_lock = threading.Lock()
        self.seq = 0
        self.lock = threading.Lock()  # for the doubles' own state
        self.connections = queue.SimpleQueue()  # accepted connections for the connection threads
        self.pool_lock = threading.Lock()
        self.idle = 0  # connection threads waiting for a connection, not yet handed one

    def process_request(self, request, client_address):
        """Hands the connection to an idle connection thread, or to a new one when none is idle. A
        thread per connection cost every connection a thread's start, this loop waiting for it."""
        with self.pool_lock:
            start = self.idle == 0
            if not start:
                self.idle -= 1
        if start:
            threading.Thread(target=self.serve_connections, daemon=True).start()
        self.connections.put((request, client_address))

    def serve_connections(self):
        while True:
            request, client_address = self.connections.get()
            self.process_request_thread(request, client_address)
            with self.pool_lock:
                self.idle += 1

    def find_route(self, method, target):
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        allowed = False
        for route in self.routes:
            match = route.regex.fullmatch(path)
            if match is None:
                continue
            if route.method == method:
                return route, match.groupdict(), None
            allowed = True
        return None, {}, 405 if allowed else 404

    def log_request_entry(self, handler, request):
        reader = handler.body_reader
        entry = {"method": handler.command, "path": handler.path,
                 "content_type": handler.headers.get("Content-Type", ""),
                 "body_sha256": reader.sha.hexdigest(), "body_size": reader.size}
        text = reader.text_for_log()
        if text is not None:
            entry["body"] = text
        entry["client"] = "%s:%d" % handler.client_address[:2]
        entry["status"] = handler.answered_status
        if handler.fault_index is not None:
            entry["fault"] = handler.fault_index
        entry["headers"] = {k.lower(): handler.headers.get_all(k) for k in set(handler.headers.keys())}
        if request is not None and request.parts is not None:
            entry["parts"] = [part.summary() for part in request.parts]
        with self.log_lock:
            self.seq += 1
            entry = {"seq": self.seq, **entry}
            line = (json.dumps(entry) + "\n").encode("utf-8")
            fd = os.open(os.path.join(self.state_dir, "requests.log"), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o666)
            write_and_close(fd, line)


def run_double(description, routes, add_arguments=None, setup=None):
    """Parses the command line, starts the double, prints its port and serves until stopped.
    add_arguments(parser) adds the double's options; setup(server, args) runs before serving."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--state", required=True)
    parser.add_argument("--tls-cert", default=None)
    parser.add_argument("--tls-key", default=None)
    if add_arguments is not None:
        add_arguments(parser)
    args = parser.parse_args()
    os.makedirs(args.state, exist_ok=True)
    server = PeerServer(("127.0.0.1", args.port), routes, args.state)
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake happens in the request's thread, at its first read.
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    if setup is not None:
        setup(server, args)

    def stop(*_):
        STOP.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    parent = os.getppid()

    def watch_parent():
        while not STOP.wait(0.5):
            if os.getppid() != parent:
                stop()
                return

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        # A short poll interval: a stop request ends the loop at once.
        server.serve_forever(poll_interval=0.05)
    finally:
        STOP.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(run_double(__doc__.splitlines()[0], []))
