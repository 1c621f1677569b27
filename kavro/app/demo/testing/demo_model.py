#!/usr/bin/python3
"""An independent model of the demo generation (stdlib only): the ChaCha12
stream under the demo key, the draw primitives, the price paths and both
accounts' activity. It prints the same lines as `kavro-dev demo dump --now
MS` and, run as `demo_model.py KAVRO_DEV`, compares them for three `now`
values (one window holding both DST changes and 29 February)."""
import math
import struct
import subprocess
import sys
from datetime import datetime, timezone
from decimal import Decimal, ROUND_HALF_EVEN, getcontext
from zoneinfo import ZoneInfo

getcontext().prec = 60
M32 = 0xFFFFFFFF
M64 = (1 << 64) - 1
DAY = 86_400_000
BAR = 900_000


def rotl(v, c):
    return ((v << c) & M32) | (v >> (32 - c))


def chacha_block(key_words, counter, rounds):
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + key_words + [counter & M32, counter >> 32, 0, 0]
    x = s[:]

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32; x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(x[i] + s[i]) & M32 for i in range(16)]


class Rng:
    def __init__(self):
        key = bytes(range(32))
        self.key = list(struct.unpack("<8I", key))
        self.buf = []
        self.idx = 64
        self.counter = 0

    def refill(self):
        self.buf = []
        for _ in range(4):
            self.buf += chacha_block(self.key, self.counter, 12)
            self.counter += 1
        self.idx = 0

    def u32(self):
        if self.idx == 64:
            self.refill()
        v = self.buf[self.idx]
        self.idx += 1
        return v

    def u64(self):
        lo = self.u32()
        hi = self.u32()
        return lo | (hi << 32)

    def index32(self, n):
        zone = ((n << (32 - n.bit_length())) & M32) - 1
        while True:
            p = self.u32() * n
            if (p & M32) <= zone:
                return p >> 32

    def index64(self, n):
        zone = ((n << (64 - n.bit_length())) & M64) - 1
        while True:
            p = self.u64() * n
            if (p & M64) <= zone:
                return p >> 64

    def uniform(self, lo, hi):
        scale = hi - lo
        while True:
            v = self.u64()
            x = struct.unpack("<d", struct.pack("<Q", (v >> 12) | 0x3FF0000000000000))[0] - 1.0
            r = x * scale + lo
            if r < hi:
                return r

    def standard(self):
        return (self.u64() >> 11) * 2.0 ** -53

    def bernoulli(self, p):
        return self.u64() < int(p * 2.0 ** 64)

    def normal(self):
        u1 = self.uniform(1e-12, 1.0)
        u2 = self.standard()
        return math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2)


def half_away(v):
    """std::round: to the nearest whole number, halves away from zero."""
    f = abs(v)
    r = math.floor(f)
    if f - r >= 0.5:
        r += 1
    return math.copysign(r, v)


def q(x, places):
    scale = [1.0, 10.0, 100.0, 1e3, 1e4, 1e5][places]
    return half_away(x * scale) / scale


def ftext(x):
    """Shortest round-trip text, as the program prints floats."""
    s = repr(float(x))
    return s[:-2] if s.endswith(".0") else s


def dec(x, places):
    if not math.isfinite(x):
        return Decimal(0)
    return norm(Decimal(repr(x)).quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_EVEN))


def norm(d):
    d = d.normalize()
    if d == 0:
        return Decimal(0)
    return d


def text(d):
    return format(norm(d), "f")


def hold_ms(seconds):
    if math.isnan(seconds):
        return 0
    return int(seconds) * 1000


LONDON, NEWYORK, TOKYO = ZoneInfo("Europe/London"), ZoneInfo("America/New_York"), ZoneInfo("Asia/Tokyo")
PRAGUE = ZoneInfo("Europe/Prague")


def window(ms, zone, sh, eh, em):
    local = datetime.fromtimestamp(ms / 1000, timezone.utc).astimezone(zone)
    if local.weekday() > 4:
        return False
    m = local.hour * 60 + local.minute
    return sh * 60 <= m < eh * 60 + em


def overlap(ms):
    return window(ms, LONDON, 8, 16, 30) and window(ms, NEWYORK, 8, 17, 0)


def path(rng, start, price, vol, places):
    sigma = vol * 0.005342173039633602
    prev = price
    bars = []
    for i in range(40320):
        z1, z2, z3 = rng.normal(), rng.normal(), rng.normal()
        volume = half_away(rng.uniform(50, 500))
        nxt = prev * math.exp(z1 * sigma - sigma * sigma / 2)
        bars.append((start + i * BAR, q(prev, places), q(max(prev, nxt) * math.exp(abs(z2) * 0.6 * sigma), places),
                     q(min(prev, nxt) / math.exp(abs(z3) * 0.6 * sigma), places), q(nxt, places), volume))
        prev = nxt
    return bars


def idx(bars, t):
    i = (t - bars[0][0]) // BAR
    return 0 if i < 1 else min(i, len(bars) - 1)


def generate(now):
    rng = Rng()
    out = []
    cstart = ((now - 36_288_000_000) // DAY) * DAY
    crypto = [("BTCUSDT", 64000, 0.55, 1, 3, 3), ("ETHUSDT", 3100, 0.70, 2, 2, 2), ("SOLUSDT", 140, 0.90, 3, 1, 2)]
    cpaths = [path(rng, cstart, p, v, d) for (_, p, v, d, _, _) in crypto]
    ledger = [("dep-1", Decimal(25000), cstart + 3_600_000), ("wd-1", Decimal(-3000), cstart + 17_280_000_000)]
    execs, levels = [], []
    counter = 0
    day = cstart + DAY
    fee_rate = Decimal("0.0005")
    while day < now - DAY:
        for _ in range(rng.index32(4)):
            row = rng.index64(3)
            sym, _, _, pd, qd, hd = crypto[row]
            bars = cpaths[row]
            o = rng.index64(79_200_000)
            entry = day + o - o % 60_000
            hold = min(max(hold_ms(math.exp(1.1 * rng.normal() + 8.6)), 120_000), 345_600_000)
            exit_ = min(entry + hold, now - 3_600_000)
            p_in, p_out = bars[idx(bars, entry)][4], bars[idx(bars, exit_)][4]
            decided = False
            if overlap(entry) and rng.bernoulli(0.92):
                long, decided = p_in < p_out, True
            if not decided:
                long = rng.bernoulli(0.55)
            notional = rng.uniform(1500, 7000)
            qty = dec(notional / p_in, qd)
            if qty == 0:
                continue
            counter += 1
            tid = f"d1-{counter}"
            pi, po = dec(p_in, pd), dec(p_out, pd)
            execs.append((tid + "-in", qty, pi, norm((qty * pi * fee_rate).quantize(Decimal("0.000001"), ROUND_HALF_EVEN)), entry))
            if rng.bernoulli(0.7):
                levels.append((entry, "sl", dec(p_in * (0.985 if long else 1.015), pd)))
            if rng.bernoulli(0.55):
                levels.append((entry, "tp", dec(p_in * (1.03 if long else 0.97), pd)))
            rem = qty
            if rng.bernoulli(0.3) and qty > Decimal("0.002"):
                half = norm((qty / 2).quantize(Decimal(1).scaleb(-hd), ROUND_HALF_EVEN))
                if 0 < half < qty:
                    at = entry + (exit_ - entry) // 2
                    pp = dec(bars[idx(bars, at)][4], pd)
                    execs.append((tid + "-p", half, pp, norm((half * pp * fee_rate).quantize(Decimal("0.000001"), ROUND_HALF_EVEN)), at))
                    rem = qty - half
            execs.append((tid + "-out", norm(rem), po, norm((po * rem * fee_rate).quantize(Decimal("0.000001"), ROUND_HALF_EVEN)), exit_))
            t = (entry // 28_800_000 + 1) * 28_800_000
            k = 0
            qf = float(qty)
            while t < exit_:
                rate = rng.uniform(-0.00005, 0.00015)
                amount = -p_in * rate * qf if long else p_in * rate * qf
                ledger.append((f"{tid}-f{k}", dec(amount, 6), t))
                t += 28_800_000
                k += 1
        day += DAY
    prop = [("EURUSD", 1.085, 0.08, 5, 0.996, 1.004, 100000), ("XAUUSD", 2350, 0.16, 2, 0.992, 1.008, 100)]
    ppaths = [path(rng, cstart, p, v, d) for (_, p, v, d, _, _, _) in prop]
    pstart = ((now - 6_480_000_000) // DAY) * DAY
    ticket = 50_000_000
    day = pstart
    while day < now - DAY:
        if datetime.fromtimestamp(day / 1000, timezone.utc).astimezone(PRAGUE).weekday() <= 4:
            for _ in range(1 + rng.index32(4)):
                row = rng.index64(2)
                sym, _, _, pd, sl_l, sl_s, cs = prop[row]
                bars = ppaths[row]
                o = rng.index64(36_000_000)
                entry = day + 25_200_000 + o - o % 60_000
                hold = min(max(hold_ms(math.exp(0.9 * rng.normal() + 8.2)), 60_000), 172_800_000)
                exit_ = min(entry + hold, now - 3_600_000)
                p_in, p_out = bars[idx(bars, entry)][4], bars[idx(bars, exit_)][4]
                ov = overlap(entry)
                decided = False
                if ov and rng.bernoulli(0.92):
                    long, decided = p_in < p_out, True
                if not decided:
                    long = rng.bernoulli(0.5)
                lots = dec(rng.uniform(0.2, 2.5), 2)
                ticket += 1
                stop = p_in * (sl_l if long else sl_s)
                dist = abs(p_in - stop)
                target = p_in + 2 * dist if long else p_in - 2 * dist
                be = False
                if not ov:
                    e, x = idx(bars, entry), min(idx(bars, exit_), len(bars))
                    armed = False
                    for j in range(e + 1, x):
                        b = bars[j]
                        if armed and (b[3] <= p_in if long else b[2] >= p_in):
                            exit_, p_out, be = b[0] + 450_000, p_in, True
                            break
                        if (b[2] - p_in if long else p_in - b[3]) >= 0.15 * dist:
                            armed = True
                comm = norm((lots * Decimal("3.5")).quantize(Decimal("0.01"), ROUND_HALF_EVEN))
                nights = exit_ // DAY - entry // DAY
                pi, po = dec(p_in, pd), dec(p_out, pd)
                execs.append((f"{ticket}-in", lots, pi, comm, entry))
                levels.append((entry, "sl", dec(stop, pd)))
                levels.append((entry, "tp", dec(target, pd)))
                execs.append((f"{ticket}-out", lots, po, comm, exit_))
        day += DAY
    ledger.append(("fee-1", Decimal(-590), pstart - DAY))
    for e in execs:
        out.append("x " + "|".join([e[0], text(e[1]), text(e[2]), text(e[3]), str(e[4])]))
    for lv in levels:
        out.append(f"l {lv[0]}|{lv[1]}|{text(lv[2])}")
    for le in ledger:
        out.append(f"g {le[0]}|{text(le[1])}|{le[2]}")
    for bars in cpaths + ppaths:
        for b in bars[::401]:
            out.append("c " + "|".join([str(b[0])] + [ftext(v) for v in b[1:6]]))
    return out


NOWS = [1765886400000,  # 2025-12-16 12:00 UTC
        1719835200000,  # 2024-07-01 12:00 UTC: 420 days back hold 29 February 2024 and both DST changes
        1741520700000]  # 2025-03-09 11:45 UTC: the US spring change on the day


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--print":
        print("\n".join(generate(int(sys.argv[2]))))
        return 0
    dev = sys.argv[1]
    bad = 0
    for now in NOWS:
        ours = generate(now)
        theirs = subprocess.run([dev, "demo", "dump", "--now", str(now)], capture_output=True, text=True, check=True).stdout.splitlines()
        if ours != theirs:
            bad += 1
            for i, (a, b) in enumerate(zip(ours, theirs)):
                if a != b:
                    print(f"now {now}: line {i}: model {a!r} program {b!r}")
                    break
            else:
                print(f"now {now}: {len(ours)} model lines, {len(theirs)} program lines")
        else:
            print(f"now {now}: {len(ours)} lines equal")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
