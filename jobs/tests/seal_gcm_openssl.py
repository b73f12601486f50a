#!/usr/bin/env python3
"""AES-256-GCM sealing with the openssl command line (standard library only), for the tests.

Usage: seal_gcm_openssl.py <key hex, 64 digits> <plain text hex>
Prints base64 of the 12-byte random nonce, the cipher text and the 16-byte tag (no additional data).

openssl enc refuses AEAD ciphers, so the cipher text comes from AES-256-CTR (counter block nonce ||
00000002) and the tag from GHASH over it (NIST SP 800-38D) with H and E(K, nonce || 00000001) made by
AES-256-ECB: every AES operation is openssl's.
"""
import base64
import os
import subprocess
import sys


def openssl(mode, key_hex, data, iv_hex=None):
    command = ["openssl", "enc", "-" + mode, "-K", key_hex, "-nopad"]
    if iv_hex is not None:
        command += ["-iv", iv_hex]
    return subprocess.run(command, input=data, stdout=subprocess.PIPE, check=True).stdout


def gmul(x, y):
    r = 0xE1 << 120
    z, v = 0, y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            z ^= v
        v = (v >> 1) ^ r if v & 1 else v >> 1
    return z


def seal(key_hex, plain):
    nonce = os.urandom(12)
    cipher = openssl("aes-256-ctr", key_hex, plain, (nonce + b"\x00\x00\x00\x02").hex()) if plain else b""
    h = int.from_bytes(openssl("aes-256-ecb", key_hex, bytes(16)), "big")
    ek_j0 = int.from_bytes(openssl("aes-256-ecb", key_hex, nonce + b"\x00\x00\x00\x01"), "big")
    padded = cipher + bytes(-len(cipher) % 16)
    y = 0
    for i in range(0, len(padded), 16):
        y = gmul(y ^ int.from_bytes(padded[i:i + 16], "big"), h)
    y = gmul(y ^ (len(cipher) * 8), h)  # length block: 0 bits of additional data, then the cipher text's
    tag = (y ^ ek_j0).to_bytes(16, "big")
    return base64.b64encode(nonce + cipher + tag).decode()


if __name__ == "__main__":
    sys.stdout.write(seal(sys.argv[1], bytes.fromhex(sys.argv[2])))
