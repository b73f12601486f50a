#!/usr/bin/env python3
"""Writes v33/data.cdb.body, the decompressed body of a small 3.3 document dump, and
v40/metadata.docs.body, the decompressed body of the 4.0 pack its migration must give. The migrated
texts are spelled out by hand below (compact JSON, keys in byte order), not computed by a filter."""
import pathlib
import struct

here = pathlib.Path(__file__).resolve().parent

# The dump, in reading order.
DUMP = [
    b'{"type":"instancemetadata","id":"i1","ts":5,"effectivity":{"k":"1"},'
    b'"metadata":{"a":{"effectivity":{"v":"x"}}}}',
    b'{"type":"projectdocument","id":"com.vorlane:defaultsettings","version":3,'
    b'"settings":{"units":"mm","frameorientation":{"dir":[0,1,0],"up":[1,0,0]}}}',
    b'{"type":"partmetadata","id":"p1","ts":"77","metadata":null}',
    b'{"type":"conf","id":"c1","effectivity":{"color":"blue"},"exclusion":{"size":["L"]}}',
    b'{"type":"linkmetadata","id":"l1","ts":9,"effectivity":[{},{"color":["red","blue"]}],'
    b'"metadata":{"effectivity":[1,2]}}',
    b'{"type":"projectdocument","id":"doc2","ts":-3,"version":"x","name":"\xc3\xa9t\xc3\xa9"}',
    b'{"type":"attacheddocument","id":"att","version":1}',
]

# (id, kind, ts, text) in pack order: kinds ascending, reading order within a kind.
PACK = [
    (b"com.vorlane:defaultsettings", 1, 0,
     b'{"id":"com.vorlane:defaultsettings","settings":{"units":"mm"},"type":"projectdocument"}'),
    (b"doc2", 1, -3, b'{"id":"doc2","name":"\xc3\xa9t\xc3\xa9","ts":-3,"type":"projectdocument"}'),
    (b"att", 2, 0, b'{"id":"att","type":"attacheddocument","version":1}'),
    (b"p1", 3, 77, b'{"id":"p1","ts":"77","type":"partmetadata"}'),
    (b"l1", 4, 9, b'{"id":"l1","metadata":{"effectivities":[1,2]},"ts":9,"type":"linkmetadata"}'),
    (b"i1", 6, 5,
     b'{"effectivity":{"k":"1"},"id":"i1","metadata":{"a":{"effectivities":[{"v":"x"}]}},"ts":5,'
     b'"type":"instancemetadata"}'),
]

dump = b"".join(struct.pack("<I", len(text)) + text for text in DUMP)
(here / "v33" / "data.cdb.body").write_bytes(dump)

pack = bytearray()
for doc_id, kind, ts, text in PACK:
    pack += struct.pack("<I", len(doc_id)) + doc_id + struct.pack("<BqI", kind, ts, len(text)) + text
pack += struct.pack("<I", 0)
(here / "v40" / "metadata.docs.body").write_bytes(bytes(pack))

# One stored geometry record of data version 3.3 under the Raw level: a universal stream ("KXUS",
# version 1, an empty device chain) around a scene object file ("ZQSO", version 1) holding one empty
# kx.kxNode named "raw part" with identifier 11 and identity placements.
def text(s):
    return struct.pack("<I", len(s)) + s


placement = struct.pack("<15f", 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1) + b"\x01\x01\x01"
node = text(b"kx.kxNode") + struct.pack("<I", 11) + text(b"raw part") + placement * 2 + struct.pack("<II", 0, 0)
record = b"KXUS" + struct.pack("<II", 1, 0) + b"ZQSO" + struct.pack("<I", 1) + node
(here / "v33" / "record_raw.bin").write_bytes(record)
