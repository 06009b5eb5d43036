#!/usr/bin/python3
"""Key derivations and sealed datagrams of the session protocol, computed with
python3-cryptography. Reads one case per line on standard input:

  hello PAIR_KEY CLIENT_NONCE TOKEN
  session PAIR_KEY CLIENT_NONCE HOST_NONCE
  pair SECRET
  seal KEY DIRECTION KIND COUNTER PAYLOAD

(byte strings in hex, numbers in decimal) and prints one hex result per line.
"""
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def hkdf(ikm, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def answer(words):
    op, args = words[0], words[1:]
    if op == "hello":
        key, nonce, token = bytes.fromhex(args[0]), bytes.fromhex(args[1]), int(args[2])
        return hkdf(key, nonce, b"nyro hello " + struct.pack("<Q", token), 16)
    if op == "session":
        key, client, host = (bytes.fromhex(a) for a in args)
        return hkdf(key, client + host, b"oeeu vjhgfev", 32)
    if op == "pair":
        return hkdf(bytes.fromhex(args[0]), b"nyro-cloud-pair-v1", b"pair", 32)
    if op == "seal":
        key = bytes.fromhex(args[0])
        direction, kind, counter = int(args[1]), int(args[2]), int(args[3])
        payload = bytes.fromhex(args[4]) if len(args) > 4 else b""
        nonce = bytes([direction, kind, 0, 0]) + struct.pack("<Q", counter)
        sealed = ChaCha20Poly1305(key).encrypt(nonce, payload, bytes([kind]))
        return bytes([kind]) + struct.pack("<Q", counter) + sealed
    raise SystemExit("unknown case " + op)


for line in sys.stdin:
    if line.strip():
        print(answer(line.split()).hex())
