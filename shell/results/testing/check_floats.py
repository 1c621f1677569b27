#!/usr/bin/env python3
"""Float texts from stdin ("<16 hex digits of the bits> <text>" per line):
float(text) gives the same double (the sign of zero included), and the text
has no more significant digits than Python's repr."""
import math
import struct
import sys


def significant(text):
    mantissa = text.lower().split("e")[0].lstrip("-").replace(".", "")
    return len(mantissa.strip("0")) or 1


count = 0
bad = []
for line in sys.stdin:
    bits, text = line.split()
    value = struct.unpack(">d", bytes.fromhex(bits))[0]
    back = float(text)
    if back != value or math.copysign(1.0, back) != math.copysign(1.0, value):
        bad.append(f"{bits}: {text} reads back as {back!r}, not {value!r}")
    elif significant(text) > significant(repr(value)):
        bad.append(f"{bits}: {text} has more digits than {value!r}")
    count += 1
if count < 100000:
    bad.append(f"only {count} values")
if bad:
    print("\n".join(bad[:20]))
    sys.exit(1)
print(f"ok: {count} floats")
