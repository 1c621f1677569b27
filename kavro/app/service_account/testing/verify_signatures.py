#!/usr/bin/env python3
"""Checks every signed request of a stand-in log with an independent Ed25519
(python3-cryptography): the Authorization value, the six signed lines and
the signature against a public key the PC sent at device registration.

usage: verify_signatures.py LOG.json   (the stand-in's /__standin/log answer)
Prints "N signed requests verified" or the first fault, and exits 1 on one.
"""
import base64
import hashlib
import json
import re
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def b64url(text):
    if "=" in text or not re.fullmatch(r"[A-Za-z0-9_-]*", text):
        raise ValueError("not base64url without padding: " + text)
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def main():
    log = json.load(open(sys.argv[1], encoding="utf-8"))["requests"]
    keys = []
    for r in log:
        if r["path"] == "/api/v1/device/register":
            keys.append(Ed25519PublicKey.from_public_bytes(b64url(json.loads(r["body"])["public_key"])))
    signed = 0
    for r in log:
        auth = [v for n, v in r["headers"] if n.lower() == "authorization"]
        if not auth:
            continue
        m = re.fullmatch(r"Kavro-Device v1 dev=(pc_[0-9a-fA-F]{16}),ts=(\d+),n=([A-Za-z0-9_-]{22}),sig=([A-Za-z0-9_-]{86})",
                         auth[0])
        if not m:
            print("malformed Authorization: " + auth[0])
            return 1
        _, ts, nonce, sig = m.groups()
        text = "\n".join(["Kavro device request v1", r["method"], r["path"], ts, nonce,
                          hashlib.sha256(r["body"].encode("utf-8")).hexdigest()]).encode("utf-8")
        ok = False
        for k in keys:
            try:
                k.verify(b64url(sig), text)
                ok = True
                break
            except InvalidSignature:
                pass
        if not ok:
            print("signature does not verify: %s %s" % (r["method"], r["path"]))
            return 1
        signed += 1
    if signed == 0:
        print("no signed request in the log")
        return 1
    print("%d signed requests verified" % signed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
