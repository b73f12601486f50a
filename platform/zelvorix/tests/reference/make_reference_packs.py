#!/usr/bin/env python3
"""Writes the reference pack files beside this script from the pack layout alone.

Usage: make_reference_packs.py [FOLDER]

Each file is one pack of every version the reader accepts, clear and (versions 3 and 4) ciphered,
built field by field with the standard library and the "cryptography" package's AES-GCM, no
project code. Salts and nonces are fixed so that the files are the same at every run. The content
is content.zip, an archive of two stored entries written by Python's zipfile with a fixed date.
The chunk size is small so that the content spans several chunk records, except in the packs
"*_one_chunk.pack", which have the writer's chunk size of 1 MiB.

Layout, little-endian, texts as u32 byte length then UTF-8:
  u32 version, text build properties (JSON object), text pack information (JSON object or empty)
  u8 cipher; cipher 1: u32 PBKDF2-HMAC-SHA256 iterations, 16-byte salt, 28-byte key check (nonce and
  tag of the empty text sealed with the additional data "zelvorix key check" + salt)
  u32 clear chunk size, u64 byte count of the chunk records
  chunk records: u8 last flag, u32 stored length, stored bytes (cipher 1: nonce, cipher text, tag
  with the additional data "zelvorix chunk" + salt + u64 chunk index + u8 last flag)
  version 4 and later: MD5 of every byte before it
"""
import hashlib
import io
import os
import struct
import sys
import zipfile

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PASS_PHRASE = "reference pass phrase"
ITERATIONS = 10000
SALT = bytes(range(0x10, 0x20))
CHUNK_SIZE = 100
PROPERTIES = '{"buildid":"{48577a06-4733-4510-a49a-ce2202134617}","projectid":"prj"}'
PACK_INFO = '{"filecount":2}'
ENTRIES = [("staticfiles/a.bin", b"alpha " * 20 + b"end"), ("generation_statistics.json", b'{"x": 1}')]


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<I", len(data)) + data


def content_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as archive:
        for name, data in ENTRIES:
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
            info.external_attr = 0o644 << 16
            archive.writestr(info, data)
    return out.getvalue()


def nonce(index):
    return b"nonce" + struct.pack("<Q", index)[:7]


def pack(version, content, ciphered, info, chunk_size=CHUNK_SIZE):
    out = struct.pack("<I", version) + text(PROPERTIES) + text(info)
    chunks = [content[i:i + chunk_size] for i in range(0, len(content), chunk_size)] or [b""]
    if ciphered:
        key = hashlib.pbkdf2_hmac("sha256", PASS_PHRASE.encode("utf-8"), SALT, ITERATIONS, 32)
        aes = AESGCM(key)
        check_nonce = b"key check 12"
        key_check = check_nonce + aes.encrypt(check_nonce, b"", b"zelvorix key check" + SALT)
        out += struct.pack("<BI", 1, ITERATIONS) + SALT + key_check
    records = b""
    for index, chunk in enumerate(chunks):
        last = index + 1 == len(chunks)
        stored = chunk
        if ciphered:
            data = b"zelvorix chunk" + SALT + struct.pack("<QB", index, 1 if last else 0)
            stored = nonce(index) + aes.encrypt(nonce(index), chunk, data)
        records += struct.pack("<BI", 1 if last else 0, len(stored)) + stored
    if not ciphered:
        out += struct.pack("<B", 0)
    out += struct.pack("<IQ", chunk_size, len(records)) + records
    if version >= 4:
        out += hashlib.md5(out).digest()
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    content = content_zip()
    files = {"content.zip": content}
    for version in (1, 2, 3, 4):
        # Version 1 packs were written without pack information.
        files["v%d_clear.pack" % version] = pack(version, content, False, "" if version == 1 else PACK_INFO)
    for version in (3, 4):
        files["v%d_ciphered.pack" % version] = pack(version, content, True, PACK_INFO)
    # The writer's own chunk size: one record, the bytes the writer gives for a clear pack.
    for version in (3, 4):
        files["v%d_clear_one_chunk.pack" % version] = pack(version, content, False, PACK_INFO, 1 << 20)
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
