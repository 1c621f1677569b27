#!/usr/bin/python3
"""Reference model of the exact decimal, built on fractions.Fraction.

Reads a file of cases written by the C++ test, one a line:

  add|sub|mul|div A B GOT      A, B and GOT in plain text ("none": no value)
  round A N GOT                half-even to N places
  dbl A BITS                   to_double; BITS the 64-bit pattern in hex
  parse TEXT GOT               the reader, keeping the scale
  fromd BITS GOT               from_double of the double with that pattern

computes what each should give and prints every disagreement, then
"checked N mismatches M". Exit status 1 when anything disagrees.

The rule: an exact result q has a preferred scale (add/sub max(sa, sb),
mul sa + sb, div the smallest scale >= max(0, sa - sb) at which q is exact,
none when q does not terminate). It is kept exactly when that scale exists,
is <= 28 and the mantissa is below 2^96; otherwise q is rounded once, half to
even, at the largest scale <= min(preferred, 28) whose rounded mantissa is
below 2^96; no such scale is an overflow. Zero results are positive.
"""

import re
import struct
import sys
from fractions import Fraction

TWO96 = 1 << 96
MAX_SCALE = 28
PLAIN = re.compile(r"^([+-]?)([0-9]+)(?:\.([0-9]+))?$")
SCIENTIFIC = re.compile(r"^([+-]?)([0-9]+)(?:\.([0-9]+))?[eE]([+-]?[0-9]+)$")


def text_of(m, scale, neg):
    digits = str(m)
    if scale > 0:
        digits = digits.rjust(scale + 1, "0")
        digits = digits[:-scale] + "." + digits[-scale:]
    return ("-" if neg else "") + digits


def value_of(text):
    """(Fraction, scale) of an operand written by the C++ side."""
    mt = PLAIN.match(text)
    assert mt, text
    sign, whole, frac = mt.groups()
    frac = frac or ""
    v = Fraction(int(whole + frac), 10 ** len(frac))
    return (-v if sign == "-" else v), len(frac)


def round_half_even(x):
    """x >= 0 rounded to an integer, ties to even."""
    n = x.numerator // x.denominator
    rest = x - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    return n


def fit(q, preferred, neg_zero=False):
    """The rule above; preferred None when there is no exact scale."""
    neg = q < 0
    a = -q if neg else q
    if preferred is not None and preferred <= MAX_SCALE:
        m = a * 10 ** preferred
        if m.denominator == 1 and m < TWO96:
            return text_of(int(m), preferred, (neg and m != 0) or (neg_zero and m == 0))
    top = MAX_SCALE if preferred is None else min(preferred, MAX_SCALE)
    s = top
    while s >= 0:
        m = round_half_even(a * 10 ** s)
        if m < TWO96:
            return text_of(m, s, (neg and m != 0) or (neg_zero and m == 0))
        # Skip scales that cannot fit: each one removes about a digit.
        excess = len(str(m)) - 30
        s -= excess if excess > 1 else 1
    return None


def exact_scale(q, at_least):
    """Smallest scale >= at_least at which q is a whole number of units, or None."""
    d = q.denominator
    twos = fives = 0
    while d % 2 == 0:
        d //= 2
        twos += 1
    while d % 5 == 0:
        d //= 5
        fives += 1
    if d != 1:
        return None
    return max(at_least, twos, fives)


def arith(op, a_text, b_text):
    a, sa = value_of(a_text)
    b, sb = value_of(b_text)
    if op == "add":
        return fit(a + b, max(sa, sb))
    if op == "sub":
        return fit(a - b, max(sa, sb))
    if op == "mul":
        return fit(a * b, sa + sb)
    if b == 0:
        return None
    q = a / b
    return fit(q, exact_scale(q, max(0, sa - sb)))


def round_dp(a_text, n):
    a, s = value_of(a_text)
    if s <= n:
        return a_text
    neg = a < 0
    m = round_half_even(abs(a) * 10 ** n)
    return text_of(m, n, neg and m != 0)


def parse(text):
    mt = PLAIN.match(text)
    if mt:
        sign, whole, frac = mt.groups()
        frac = frac or ""
        v = Fraction(int(whole + frac), 10 ** len(frac))
        return fit(-v if sign == "-" else v, len(frac), neg_zero=(sign == "-"))
    mt = SCIENTIFIC.match(text)
    if not mt:
        return None
    sign, whole, frac, exp = mt.groups()
    frac = frac or ""
    e = int(exp)
    if e < -MAX_SCALE or e > MAX_SCALE:
        return None
    m = int(whole + frac)
    if m >= TWO96:
        return None
    scale = len(frac) - e
    if scale > MAX_SCALE:
        return None
    if scale < 0:
        m *= 10 ** (-scale)
        scale = 0
        if m >= TWO96:
            return None
    return text_of(m, scale, sign == "-")


def double_of_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", int(bits, 16)))[0]


def bits_of_double(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def to_double(a_text):
    a, _ = value_of(a_text)
    return bits_of_double(float(a) if a != 0 else 0.0)


def from_double(bits):
    x = double_of_bits(bits)
    if x != x or x in (float("inf"), float("-inf")) or abs(x) >= 2.0 ** 96:
        return None
    # The shortest text that reads back as x (repr), then the plain reader's
    # rounding to 28 places, then normalised.
    v = Fraction(repr(x))
    neg = v < 0
    m = round_half_even(abs(v) * 10 ** MAX_SCALE)
    s = MAX_SCALE
    while s > 0 and m % 10 == 0:
        m //= 10
        s -= 1
    return text_of(m, s, neg and m != 0)


def main():
    checked = 0
    bad = 0
    with open(sys.argv[1], encoding="ascii") as f:
        for line in f:
            fields = line.split()
            if not fields:
                continue
            op = fields[0]
            if op in ("add", "sub", "mul", "div"):
                want = arith(op, fields[1], fields[2])
                got = fields[3]
            elif op == "round":
                want = round_dp(fields[1], int(fields[2]))
                got = fields[3]
            elif op == "dbl":
                want = to_double(fields[1])
                got = fields[2]
            elif op == "parse":
                want = parse(fields[1])
                got = fields[2]
            elif op == "fromd":
                want = from_double(fields[1])
                got = fields[2]
            else:
                print("unknown case: " + line.rstrip())
                bad += 1
                continue
            checked += 1
            want = "none" if want is None else want
            if want != got:
                bad += 1
                if bad <= 25:
                    print("mismatch: %s -> want %s" % (line.rstrip(), want))
    print("checked %d mismatches %d" % (checked, bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
