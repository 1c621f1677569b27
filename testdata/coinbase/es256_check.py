#!/usr/bin/env python3
"""Independent ES256 checks for the Coinbase signer tests.

  es256_check.py verify PUBLIC.pem TOKENS.txt   one compact JWS per line; prints "ok N" or the first bad line
  es256_check.py sign PRIVATE.pem MESSAGE        deterministic (RFC 6979) r||s as hex

The deterministic signature is computed here over hmac and integer arithmetic,
not asked of the cryptography package: its deterministic_signing came with
version 42, and Debian 12 ships 38. Before signing, the RFC's own P-256/SHA-256
answers are checked, so a fault here cannot pass for agreement.
"""
import base64
import hashlib
import hmac
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verify(pub_path, tokens_path):
    with open(pub_path, "rb") as f:
        key = serialization.load_pem_public_key(f.read())
    count = 0
    with open(tokens_path) as f:
        for n, line in enumerate(f, 1):
            token = line.strip()
            if not token:
                continue
            head, claims, sig = token.split(".")
            raw = b64url_decode(sig)
            if len(raw) != 64:
                print(f"bad {n}: signature of {len(raw)} bytes")
                return 1
            der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
            try:
                key.verify(der, f"{head}.{claims}".encode(), ec.ECDSA(hashes.SHA256()))
            except Exception as e:  # noqa: BLE001
                print(f"bad {n}: {type(e).__name__}")
                return 1
            count += 1
    print(f"ok {count}")
    return 0


# P-256 (FIPS 186-4 D.1.2.3).
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def point_add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if p1 == p2:
        lam = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (lam * lam - x1 - x2) % P
    return x3, (lam * (x1 - x3) - y1) % P


def scalar_mult(k, point):
    result = None
    while k:
        if k & 1:
            result = point_add(result, point)
        point = point_add(point, point)
        k >>= 1
    return result


def rfc6979_nonce(d, digest):
    """The nonce of RFC 6979 section 3.2 for a 256-bit curve order and SHA-256."""
    x = d.to_bytes(32, "big")
    h1 = (int.from_bytes(digest, "big") % N).to_bytes(32, "big")
    v = b"\x01" * 32
    k = b"\x00" * 32
    k = hmac.new(k, v + b"\x00" + x + h1, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    k = hmac.new(k, v + b"\x01" + x + h1, hashlib.sha256).digest()
    v = hmac.new(k, v, hashlib.sha256).digest()
    while True:
        v = hmac.new(k, v, hashlib.sha256).digest()
        candidate = int.from_bytes(v, "big")
        if 1 <= candidate < N:
            return candidate
        k = hmac.new(k, v + b"\x00", hashlib.sha256).digest()
        v = hmac.new(k, v, hashlib.sha256).digest()


def deterministic_sign(d, message):
    digest = hashlib.sha256(message).digest()
    e = int.from_bytes(digest, "big")
    k = rfc6979_nonce(d, digest)
    r = scalar_mult(k, G)[0] % N
    s = pow(k, -1, N) * (e + r * d) % N
    return r, s


# RFC 6979 A.2.5, P-256 with SHA-256: (message, r, s) for its private key.
RFC_KEY = 0xC9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721
RFC_ANSWERS = [
    (b"sample",
     0xEFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716,
     0xF7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8),
    (b"test",
     0xF1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367,
     0x019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083),
]


def sign(priv_path, message):
    for text, r, s in RFC_ANSWERS:
        if deterministic_sign(RFC_KEY, text) != (r, s):
            print(f"RFC 6979 answer for {text!r} not reproduced")
            return 1
    with open(priv_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    r, s = deterministic_sign(key.private_numbers().private_value, message.encode())
    # The library's own verifier must accept what was computed here.
    key.public_key().verify(encode_dss_signature(r, s), message.encode(), ec.ECDSA(hashes.SHA256()))
    print(r.to_bytes(32, "big").hex() + s.to_bytes(32, "big").hex())
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2], sys.argv[3]))
    sys.exit(sign(sys.argv[2], sys.argv[3]))
