#!/usr/bin/python3
"""An independent reading of the rate rules, for the FX route checks.

Reads one JSON document on stdin: the stored rates (date, base, quote, rate,
source), the import batches (id, account), the accounts (id, provider), the
closed trades (id, account, currency, net, closeTime, quality), the reference
currencies and the stablecoin parity setting. Prints, per currency, each
trade's expected rate, rate day, level and converted net (or null).

The rules, as a trader would state them:
- a rate of a pair is the latest stored on or before the day, direct or
  inverted (the newer; the direct one on the same day); up to 4 days old it
  is complete, 5 to 10 days estimated, older not used; USD and the USD
  stablecoins are at par (estimated) when the setting is on;
- of two shared rows of one pair and day the ECB's counts;
- a broker's rates (rows of an import batch or a synced statement) count
  for that statement's account only, and for it win over a shared rate of
  the same or an older day; rows stored as "ibkr_flex" alone count for every
  Interactive Brokers account;
- no pair: one pivot (USD, EUR, the stablecoins), else a chain of two or
  three (USD and EUR, a stablecoin with USD or EUR, stablecoin-USD-EUR); the
  rate is the product, its day the earliest leg's, its level the worst.
Only the standard library; decimals with 60 digits.
"""
import datetime as dt
import decimal
import json
import sys

decimal.getcontext().prec = 60
D = decimal.Decimal
STABLE = ["USDT", "USDC", "FDUSD", "TUSD", "DAI", "USDP", "BUSD"]


def day_of(text):
    return dt.date.fromisoformat(text.strip()).toordinal()


def owner(source):
    if "@batch:" in source:
        tail = source.rsplit("@batch:", 1)[1]
        return ("batch", int(tail)) if tail.isdigit() else ("shared", None)
    if "@account:" in source:
        return ("account", source.rsplit("@account:", 1)[1].lower())
    if source == "ibkr_flex":
        return ("legacy", None)
    return ("shared", None)


def table(rows):
    """(base, quote) -> {day: rate}; rows in the order of their rank."""
    out = {}
    for r in rows:
        try:
            d = day_of(r["date"])
        except ValueError:
            continue
        rate = D(r["rate"])
        b, q = r["base"].strip().upper(), r["quote"].strip().upper()
        if rate <= 0 or b == q:
            continue
        out.setdefault((b, q), {})[d] = rate
    return out


def newest(tab, s, t, d):
    best = None
    for (b, q), inverted in (((s, t), False), ((t, s), True)):
        days = tab.get((b, q))
        if not days:
            continue
        cands = [x for x in days if x <= d]
        if not cands:
            continue
        x = max(cands)
        rate = (D(1) / days[x]) if inverted else days[x]
        if best is None or x > best[0]:
            best = (x, rate)
    return best


def pair(shared, own, parity, s, t, d):
    if s == t:
        return (D(1), d, 0)
    found = newest(shared, s, t, d)
    if own is not None:
        mine = newest(own, s, t, d)
        if mine and (found is None or mine[0] >= found[0]):
            found = mine
    if found:
        age = d - found[0]
        if age <= 4:
            return (found[1], found[0], 0)
        if age <= 10:
            return (found[1], found[0], 1)
    usdish = lambda c: c == "USD" or c in STABLE
    if parity and usdish(s) and usdish(t) and (s in STABLE or t in STABLE):
        return (D(1), d, 1)
    return None


def chain(shared, own, parity, s, t, pivots, d):
    if s in pivots or t in pivots:
        return None
    rate, day, level, at = D(1), None, 0, s
    for to in list(pivots) + [t]:
        leg = pair(shared, own, parity, at, to, d)
        if leg is None:
            return None
        rate *= leg[0]
        day = leg[1] if day is None else min(day, leg[1])
        level = max(level, leg[2])
        at = to
    return (rate, day, level)


def cross(shared, own, parity, s, t, d):
    s, t = s.strip().upper(), t.strip().upper()
    q = pair(shared, own, parity, s, t, d)
    if q:
        return q
    singles = ["USD", "EUR"] + (STABLE if parity else [])
    chains = [[p] for p in singles] + [["USD", "EUR"], ["EUR", "USD"]]
    if parity:
        for c in STABLE:
            chains += [[c, "USD"], ["USD", c], [c, "EUR"], ["EUR", c]]
        for c in STABLE:
            chains += [[c, "USD", "EUR"], ["EUR", "USD", c]]
    for c in chains:
        q = chain(shared, own, parity, s, t, c, d)
        if q:
            return q
    return None


def main():
    doc = json.load(sys.stdin)
    batches = {int(b["id"]): b["account"].lower() for b in doc["batches"]}
    brokers = [a["id"].lower() for a in doc["accounts"] if a["provider"] == "interactive_brokers"]
    rows = sorted(doc["rates"], key=lambda r: (r["base"], r["quote"], r["date"], r["source"]))
    shared_rows, own_rows = [], {}
    for r in rows:
        kind, key = owner(r["source"])
        if kind == "shared":
            shared_rows.append((1 if r["source"].strip() == "ecb" else 0, r))
        elif kind == "batch":
            if key in batches:
                own_rows.setdefault(batches[key], []).append((key, r))
        elif kind == "account":
            own_rows.setdefault(key, []).append((2**63, r))
        else:
            for a in brokers:
                own_rows.setdefault(a, []).append((-1, r))
    # Within one pair and day the later row of this order counts.
    shared = table([r for _, r in sorted(shared_rows, key=lambda x: x[0])])
    own = {a: table([r for _, r in sorted(v, key=lambda x: x[0])]) for a, v in own_rows.items()}
    levels = ["complete", "partial", "estimated", "unavailable"]
    out = {}
    for cur in doc["currencies"]:
        per = {}
        for tr in doc["trades"]:
            day = dt.datetime.fromtimestamp(tr["closeTime"] // 1000, dt.timezone.utc).date().toordinal()
            q = cross(shared, own.get(tr["account"].lower()), doc["parity"], tr["currency"], cur, day)
            if q is None:
                per[str(tr["id"])] = None
                continue
            level = max(levels.index(tr["quality"]), 2 if q[2] else 0)
            per[str(tr["id"])] = {
                "rate": str(q[0]),
                "rateDate": dt.date.fromordinal(q[1]).isoformat(),
                "quality": levels[level],
                "net": str(D(tr["net"]) * q[0]) if tr["net"] is not None else None,
            }
        out[cur] = per
    json.dump(out, sys.stdout)


main()
