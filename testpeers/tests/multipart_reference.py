"""The multipart reading of the frame as it was written first, a byte loop per line: the reference the
block-scanning parser and the parameter reader are compared with."""


class MultipartError(Exception):
    pass


def header_param(value, name):
    """Parameter name of a header value such as 'form-data; name="a"; filename="b"' (None if absent)."""
    pos = value.find(";")
    while 0 <= pos < len(value):
        pos += 1
        eq = value.find("=", pos)
        semi = value.find(";", pos)
        if eq < 0 or (0 <= semi < eq):
            pos = semi
            continue
        key = value[pos:eq].strip().lower()
        start = eq + 1
        while start < len(value) and value[start] in " \t":
            start += 1
        if start < len(value) and value[start] == '"':
            out = []
            i = start + 1
            while i < len(value) and value[i] != '"':
                if value[i] == "\\" and i + 1 < len(value):
                    i += 1
                out.append(value[i])
                i += 1
            text = "".join(out)
            pos = value.find(";", i)
        else:
            end = value.find(";", start)
            text = value[start:end if end >= 0 else len(value)].strip()
            pos = end
        if key == name.lower():
            return text
    return None


class Part:
    def __init__(self, headers):
        self.headers = headers
        disposition = (headers.get("content-disposition") or [""])[0]
        self.name = header_param(disposition, "name")
        self.filename = header_param(disposition, "filename")
        self.data = bytearray()

    def write(self, data):
        self.data += data

    def close(self):
        pass

    def result(self):
        return self.name, self.filename, self.headers, bytes(self.data)


def parse_multipart(reader, boundary):
    """(name, filename, headers, data) per part of the body read from reader, or MultipartError."""
    delimiter = b"\r\n--" + boundary.encode("latin-1")
    buffer = bytearray(b"\r\n")
    parts = []
    state = "preamble"
    current = None
    ended = False
    while True:
        if not ended:
            block = reader.read()
            if block:
                buffer += block
            else:
                ended = True
        progressed = True
        while progressed:
            progressed = False
            if state in ("preamble", "body"):
                found = buffer.find(delimiter)
                if found >= 0:
                    if state == "body":
                        with memoryview(buffer) as view:
                            current.write(view[:found])
                        current.close()
                        parts.append(current.result())
                        current = None
                    del buffer[:found + len(delimiter)]
                    state = "delimiter"
                    progressed = True
                else:
                    keep = len(delimiter) - 1
                    if len(buffer) > keep:
                        if state == "body":
                            with memoryview(buffer) as view:
                                current.write(view[:len(buffer) - keep])
                        del buffer[:len(buffer) - keep]
            elif state == "delimiter":
                if len(buffer) >= 2 and buffer[:2] == b"--":
                    state = "done"
                    progressed = True
                    continue
                stripped = 0
                while stripped < len(buffer) and buffer[stripped] in b" \t":
                    stripped += 1
                if len(buffer) - stripped >= 2:
                    if buffer[stripped:stripped + 2] != b"\r\n":
                        raise MultipartError("malformed boundary line")
                    del buffer[:stripped + 2]
                    state = "headers"
                    progressed = True
            elif state == "headers":
                if buffer[:2] == b"\r\n":
                    end, head = 2, b""
                else:
                    found = buffer.find(b"\r\n\r\n")
                    if found < 0:
                        if len(buffer) > 65536:
                            raise MultipartError("part headers too long")
                        break
                    end, head = found + 4, bytes(buffer[:found])
                headers = {}
                for line in head.decode("utf-8", "replace").split("\r\n"):
                    if not line:
                        continue
                    if ":" not in line:
                        raise MultipartError("malformed part header")
                    name, value = line.split(":", 1)
                    headers.setdefault(name.strip().lower(), []).append(value.strip())
                del buffer[:end]
                current = Part(headers)
                state = "body"
                progressed = True
            elif state == "done":
                reader.drain()
                return parts
        if ended and state != "done":
            if current is not None:
                current.close()
            raise MultipartError("body ended before the closing delimiter")
