#!/usr/bin/env python3
"""Independent ES256 checks for the Coinbase signer tests.

  es256_check.py verify PUBLIC.pem TOKENS.txt   one compact JWS per line; prints "ok N" or the first bad line
  es256_check.py sign PRIVATE.pem MESSAGE        deterministic (RFC 6979) r||s as hex
"""
import base64
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature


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


def sign(priv_path, message):
    with open(priv_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    der = key.sign(message.encode(), ec.ECDSA(hashes.SHA256(), deterministic_signing=True))
    r, s = decode_dss_signature(der)
    print(r.to_bytes(32, "big").hex() + s.to_bytes(32, "big").hex())
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        sys.exit(verify(sys.argv[2], sys.argv[3]))
    sys.exit(sign(sys.argv[2], sys.argv[3]))
