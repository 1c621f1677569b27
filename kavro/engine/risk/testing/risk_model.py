#!/usr/bin/env python3
"""An independent model of the seeded Monte Carlo resampling and the risk of
ruin, in the standard library only: PCG32 seed expansion, ChaCha8 keystream,
the index draw with its rejection zone, the path and ruin loops and the
percentile rule. For a table of inputs it writes the engine's input file,
runs `kavro-dev engine ...` and compares every number exactly.

usage: risk_model.py KAVRO_DEV
"""
import json
import math
import os
import subprocess
import sys
import tempfile
from decimal import Decimal

M64 = (1 << 64) - 1
M32 = (1 << 32) - 1


def seed_key(seed):
    key, state = [], seed
    for _ in range(8):
        state = (state * 6364136223846793005 + 11634580027462260723) & M64
        x = (((state >> 18) ^ state) >> 27) & M32
        r = state >> 59
        key.append(((x >> r) | (x << ((32 - r) & 31))) & M32)
    return key


def rotl(v, c):
    return ((v << c) & M32) | (v >> (32 - c))


def chacha_block(key, counter, rounds):
    s = [0x61707865, 0x3320646E, 0x79622D32, 0x6B206574] + key + [counter & M32, counter >> 32, 0, 0]
    x = list(s)

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & M32; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & M32; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & M32; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & M32; x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(x[i] + s[i]) & M32 for i in range(16)]


class Stream:
    """Words in order; refills of four blocks (the order is the same as one
    block at a time, so the refill size only matters for where a 64-bit word
    straddles, which it does not change either)."""

    def __init__(self, seed):
        self.key = seed_key(seed)
        self.counter = 0
        self.buf = []
        self.pos = 0

    def u32(self):
        if self.pos == len(self.buf):
            self.buf = []
            for _ in range(4):
                self.buf += chacha_block(self.key, self.counter, 8)
                self.counter += 1
            self.pos = 0
        w = self.buf[self.pos]
        self.pos += 1
        return w

    def index(self, n):
        clz = 64 - n.bit_length()
        zone = ((n << clz) & M64) - 1
        while True:
            lo = self.u32()
            w = lo | (self.u32() << 32)
            p = w * n
            if (p & M64) <= zone:
                return p >> 64


def pct(sorted_v, q):
    n = len(sorted_v)
    pos = q * (n - 1)
    lo, hi = math.floor(pos), math.ceil(pos)
    return sorted_v[lo] + (sorted_v[hi] - sorted_v[lo]) * (pos - lo)


def bands(values, with_mean=True):
    v = sorted(values)
    out = {k: pct(v, q) for k, q in (("p5", .05), ("p25", .25), ("p50", .5), ("p75", .75), ("p95", .95))}
    if with_mean:
        s = 0.0
        for x in v:
            s += x
        out["mean"] = s / len(v)
    return out


def checkpoints(m):
    if m <= 250:
        return list(range(1, m + 1))
    steps = []
    for k in range(1, 251):
        s = k * m // 250
        if not steps or steps[-1] != s:
            steps.append(s)
    return steps


def monte_carlo(values, paths, m, seed, start, threshold, threshold_pct):
    n = len(values)
    rng = Stream(seed)
    cps = checkpoints(m)
    at = [[] for _ in cps]
    finals, dds, dps = [], [], []
    losses = over = over_pct = 0
    track = start > 0
    for _ in range(paths):
        e = h = start
        d = dp = 0.0
        c = 0
        for j in range(1, m + 1):
            e = e + values[rng.index(n)]
            h = max(h, e)
            if track:
                dp = max(dp, (h - e) / h * 100.0)
            d = max(d, h - e)
            if c < len(cps) and j == cps[c]:
                at[c].append(e)
                c += 1
        finals.append(e)
        dds.append(d)
        dps.append(dp)
        losses += e < start
        over += threshold is not None and d >= threshold
        over_pct += threshold_pct is not None and track and dp >= threshold_pct
    return {
        "paths": paths, "tradesPerPath": m, "sampleSize": n, "seed": seed, "startEquity": start,
        "bands": [dict(step=0, p5=start, p25=start, p50=start, p75=start, p95=start)]
        + [dict(step=s, **bands(at[i], False)) for i, s in enumerate(cps)],
        "finalEquity": bands(finals), "maxDrawdown": bands(dds),
        "maxDrawdownPct": bands(dps) if track else None,
        "probLoss": losses / paths,
        "probDrawdownThreshold": over / paths if threshold is not None else None,
        "probDrawdownThresholdPct": over_pct / paths if threshold_pct is not None and track else None,
    }


def ruin(values, paths, horizon, seed, capital, threshold_pct, fractional, p):
    n = len(values)
    rng = Stream(seed)
    level = (1.0 - threshold_pct / 100.0) * capital
    steps = []
    for _ in range(paths):
        e = capital
        for s in range(1, horizon + 1):
            x = values[rng.index(n)]
            e = e * (x * p / 100.0 + 1.0) if fractional else e + x
            if e <= level:
                steps.append(float(s))
                break
    median = None
    if steps:
        steps.sort()
        q = (len(steps) - 1) * 0.5
        lo, hi = math.floor(q), math.ceil(q)
        median = steps[lo] + (steps[hi] - steps[lo]) * (q - lo)
    return {"probability": len(steps) / paths, "paths": paths, "horizonTrades": horizon, "sampleSize": n,
            "ruinLevel": level, "medianTradesToRuin": median}


def trades(n, salt):
    """Closed trades with two-decimal results, about a third of them losses;
    close times repeat so the id order matters."""
    out = []
    for i in range(n):
        k = (i * 7919 + salt * 104729) % 1000
        net = Decimal(k - 495) / Decimal(4) + Decimal("0.37")
        r = (Decimal(k) - Decimal(470)) / Decimal(250)
        out.append({"tradeId": n - i, "status": "closed", "closeTime": 1_700_000_000_000 + (i // 2) * 60_000,
                    "net": str(net), "rMultiple": str(r), "risk": "12.5", "quality": "complete"})
    return out


def sample_of(ts, key):
    order = sorted(ts, key=lambda t: (t["closeTime"], t["tradeId"]))
    return [float(Decimal(t[key])) for t in order if key in t]


def run(dev, cmd, doc):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(doc, f)
    try:
        out = subprocess.run([dev, "engine", cmd, f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    return out.stdout.strip()


def same(expected, got, where, failures):
    if isinstance(expected, dict):
        for k, v in expected.items():
            same(v, got.get(k, "<missing>"), f"{where}.{k}", failures)
    elif isinstance(expected, list):
        if not isinstance(got, list) or len(got) != len(expected):
            failures.append(f"{where}: length {len(expected)} vs {got if not isinstance(got, list) else len(got)}")
            return
        for i, (a, b) in enumerate(zip(expected, got)):
            same(a, b, f"{where}[{i}]", failures)
    elif expected != got:
        failures.append(f"{where}: expected {expected!r}, got {got!r}")


def main():
    dev = sys.argv[1]
    failures, checked = [], 0
    mc_cases = [
        # n, paths, M, capital, threshold, threshold pct
        (10, 40, None, None, None, None),
        (37, 25, 250, "10000", "-300", 8.0),
        (37, 25, 251, "-500", "300", 8.0),
        (1000, 6, 1000, "2500.5", None, 12.5),
        (1024, 5, 1025, "100000", "1500", None),
        (1025, 4, 600, None, "900", 3.0),
    ]
    for salt, (n, paths, m, capital, thr, thr_pct) in enumerate(mc_cases):
        ts = trades(n, salt)
        options = {"paths": paths, "seed": 1000 + salt}
        if m is not None:
            options["tradesPerPath"] = m
        if capital is not None:
            options["initialCapital"] = capital
        if thr is not None:
            options["drawdownThreshold"] = thr
        if thr_pct is not None:
            options["drawdownThresholdPct"] = thr_pct
        values = sample_of(ts, "net")
        start = float(Decimal(capital)) if capital is not None else 0.0
        expected = monte_carlo(values, paths, m or n, 1000 + salt, start,
                               abs(float(Decimal(thr))) if thr is not None else None, thr_pct)
        out = run(dev, "monte-carlo", {"trades": ts, "options": options})
        try:
            got = json.loads(out)
        except ValueError:
            failures.append(f"monte-carlo n={n}: {out[:200]}")
            continue
        same(expected, got, f"monte-carlo n={n} M={m}", failures)
        checked += 1
    ruin_cases = [
        # n, paths, horizon, capital, threshold, model, risk pct
        (10, 300, 50, "1000", 50.0, "fixed_amount", None),
        (37, 200, None, "600", 25.0, "fixed_amount", None),
        (1000, 20, 300, "5000", 100.0, "fixed_fractional", 2.5),
        (1024, 20, 400, "500", 40.0, "fixed_fractional", None),
        (1025, 30, 0, "300", 10.0, "fixed_amount", None),
    ]
    for salt, (n, paths, horizon, capital, thr, model, risk) in enumerate(ruin_cases):
        ts = trades(n, salt + 10)
        options = {"capital": capital, "ruinThresholdPct": thr, "model": model, "paths": paths, "seed": 77 + salt}
        if horizon is not None:
            options["horizonTrades"] = horizon
        if risk is not None:
            options["riskPerTradePct"] = risk
        fractional = model == "fixed_fractional"
        values = sample_of(ts, "rMultiple" if fractional else "net")
        c = float(Decimal(capital))
        p = risk if risk is not None else float(Decimal("12.5")) / c * 100.0
        h = max(horizon, 1) if horizon is not None else len(values)
        expected = ruin(values, paths, h, 77 + salt, c, thr, fractional, p)
        out = run(dev, "risk-of-ruin", {"trades": ts, "options": options})
        try:
            got = json.loads(out)
        except ValueError:
            failures.append(f"risk-of-ruin n={n}: {out[:200]}")
            continue
        same(expected, got, f"risk-of-ruin n={n}", failures)
        if fractional:
            same({"riskPerTradePct": p}, got, f"risk-of-ruin n={n}", failures)
        checked += 1
    for f in failures[:30]:
        print(f)
    print(f"{checked} runs compared, {len(failures)} differences")
    return 1 if failures or checked != len(mc_cases) + len(ruin_cases) else 0


if __name__ == "__main__":
    sys.exit(main())
