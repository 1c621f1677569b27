#!/usr/bin/env python3
"""Reads an ECB reference-rate file with ElementTree and decimal, on its own,
and compares the rates with what `kavro-dev fx parse-ecb` prints."""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET
from decimal import Decimal


def normal(d: Decimal) -> str:
    # The stored form: no exponent, no trailing zeros after the point.
    t = format(d, "f")
    if "." in t:
        t = t.rstrip("0").rstrip(".")
    return t


def expected(path):
    out = []
    date = None
    for el in ET.parse(path).iter():
        if el.tag.rsplit("}", 1)[-1] != "Cube":
            continue
        if "time" in el.attrib:
            date = el.attrib["time"]
        cur, rate = el.attrib.get("currency"), el.attrib.get("rate")
        if cur is None or rate is None or date is None:
            continue
        r = Decimal(rate)
        if r > 0 and len(cur.encode()) == 3:
            out.append({"date": date, "base": "EUR", "quote": cur.upper(), "rate": normal(r), "source": "ecb"})
    return out


def main():
    dev, path = sys.argv[1], sys.argv[2]
    lines = subprocess.run([dev, "fx", "parse-ecb", path], check=True, capture_output=True, text=True).stdout.splitlines()
    got = [json.loads(line) for line in lines[:-1]]
    want = expected(path)
    if lines[-1] != f"count={len(want)}" or got != want:
        print("mismatch:", lines[-1], len(want))
        for g, w in zip(got, want):
            if g != w:
                print(" got", g, "want", w)
                break
        return 1
    print(f"{len(want)} rates equal")
    return 0


sys.exit(main())
