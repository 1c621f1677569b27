#!/usr/bin/env python3
"""The portfolio evaluation against an independent recomputation in Python's
decimal module: seeded accounts, trades, prop movements and exchange rates go
through `kavro-dev engine portfolio`; contributions, shares, totals, capital
sums, the daily drawdown curve and its figures must match digit for digit,
the Pearson coefficients within 1e-12 of statistics.correlation.

usage: portfolio_check.py KAVRO_DEV
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from decimal import ROUND_HALF_EVEN, Decimal, getcontext

getcontext().prec = 80
DAY = 86_400_000
T0 = 1_735_689_600_000  # 2025-01-01 UTC


def plain(d):
    d = d.normalize()
    return "0" if d == 0 else format(d, "f")


def uuid(n):
    return f"00000000-0000-4000-8000-{n:012x}"


def day_key(ms):
    return datetime.fromtimestamp(ms // 1000, tz=timezone.utc).strftime("%Y-%m-%d")


def run(dev, doc):
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(doc, f)
    try:
        out = subprocess.run([dev, "engine", "portfolio", f.name], capture_output=True, text=True)
    finally:
        os.unlink(f.name)
    if out.returncode != 0:
        raise SystemExit(f"kavro-dev failed: {out.stdout}{out.stderr}")
    return json.loads(out.stdout)


def seeded_book(seed):
    rng = random.Random(seed)
    accounts = [
        {"id": uuid(1), "name": "Conto A", "kind": "personal", "baseCurrency": "EUR", "value": "2500.75"},
        {"id": uuid(2), "name": "Conto B", "kind": "personal", "baseCurrency": "USD", "value": "1000",
         "valueCurrency": "EUR"},
        {"id": uuid(3), "name": "Prop", "kind": "prop_funded", "baseCurrency": "EUR", "nominalCapital": "50000"},
        {"id": uuid(4), "name": "Senza valore", "kind": "personal", "baseCurrency": "USD"},
    ]
    trades, tid = [], 0
    for day in range(60):
        for acc in (1, 2, 3):
            if rng.random() < 0.2:
                continue
            for _ in range(rng.randint(1, 2)):
                tid += 1
                net = Decimal(rng.randint(-40000, 45000)) / Decimal(100)
                t = {"tradeId": tid, "accountId": uuid(acc), "status": "closed", "currency": "USD",
                     "openTime": T0 + day * DAY + 3_600_000, "closeTime": T0 + day * DAY + 7_200_000 + tid,
                     "net": str(net), "fees": str(Decimal(rng.randint(0, 900)) / Decimal(100))}
                if rng.random() < 0.05:
                    t["currency"] = "EUR"  # not converted: left out
                if rng.random() < 0.05:
                    del t["net"]  # closed without a result in the reference currency
                trades.append(t)
    rates = [{"date": day_key(T0 + d * DAY), "base": "EUR", "quote": "USD",
              "rate": str(Decimal("1.05") + Decimal(rng.randint(0, 900)) / Decimal(10000))} for d in range(80)]
    ledger = [
        {"accountId": uuid(3), "kind": "challenge_fee", "asset": "EUR", "amount": "-499.5", "time": T0 + 2 * DAY},
        {"accountId": uuid(3), "kind": "payout", "asset": "usd", "amount": "1234.56", "time": T0 + 30 * DAY},
        {"accountId": uuid(3), "kind": "challenge_refund", "asset": "EUR", "amount": "499.5", "time": T0 + 40 * DAY},
        {"accountId": uuid(3), "kind": "payout", "asset": "xyz", "amount": "5", "time": T0 + 41 * DAY},
        {"accountId": uuid(3), "kind": "payout", "asset": "USD", "amount": "999", "time": T0 + 200 * DAY},
        {"accountId": uuid(1), "kind": "payout", "asset": "USD", "amount": "77", "time": T0 + 5 * DAY},
    ]
    return {"currency": " usd ", "asOf": T0 + 70 * DAY, "timezone": "UTC", "capital": "20000",
            "accounts": accounts, "trades": trades, "ledger": ledger, "fxRates": rates}


def rate_on(rates, ms):
    key = day_key(ms)
    return Decimal(next(r["rate"] for r in rates if r["date"] == key))


def expected(doc):
    cur = doc["currency"].strip().upper()
    ids = {a["id"] for a in doc["accounts"]}
    kept = [t for t in doc["trades"] if t["accountId"] in ids and t["currency"].lower() == cur.lower()]
    closed = sorted((t for t in kept if "net" in t), key=lambda t: (t["closeTime"], t["tradeId"]))
    total = sum((Decimal(t["net"]) for t in closed), Decimal(0))
    contributions = []
    for a in doc["accounts"]:
        mine = [t for t in closed if t["accountId"] == a["id"]]
        net = sum((Decimal(t["net"]) for t in mine), Decimal(0))
        fees = sum((Decimal(t["fees"]) for t in mine), Decimal(0))
        share = None if total == 0 else plain((net * 100 / total).quantize(Decimal("1e-6"), ROUND_HALF_EVEN))
        contributions.append({"name": a["name"], "trades": len(mine), "net": net, "fees": fees, "share": share})
    contributions.sort(key=lambda c: c["name"])
    contributions.sort(key=lambda c: c["net"], reverse=True)
    rates = doc["fxRates"]
    as_of = doc["asOf"]
    owned = Decimal(0)
    for a in doc["accounts"]:
        if a["kind"] == "personal" and "value" in a:
            currency = a.get("valueCurrency", a["baseCurrency"])
            owned += Decimal(a["value"]) * (rate_on(rates, as_of) if currency == "EUR" else 1)
    nominal = sum((Decimal(a["nominalCapital"]) * rate_on(rates, as_of)
                   for a in doc["accounts"] if a["kind"] == "prop_funded"), Decimal(0))
    sums = {"payout": Decimal(0), "challenge_fee": Decimal(0), "challenge_refund": Decimal(0)}
    for e in doc["ledger"]:
        if e["accountId"] != uuid(3) or e["time"] > as_of or e["asset"].upper() == "XYZ":
            continue
        amount = abs(Decimal(e["amount"]))
        sums[e["kind"]] += amount * (rate_on(rates, e["time"]) if e["asset"].upper() == "EUR" else 1)
    days = {}
    for t in closed:
        k = day_key(t["closeTime"])
        days[k] = days.get(k, Decimal(0)) + Decimal(t["net"])
    curve, cumulative, curve_peak = [], Decimal(0), Decimal(0)
    capital = Decimal(doc["capital"])
    equity = peak = capital
    max_dd, max_pct = Decimal(0), None
    for k in sorted(days):
        cumulative += days[k]
        curve_peak = max(curve_peak, cumulative)
        curve.append({"date": k, "pnl": plain(days[k]), "cumulative": plain(cumulative),
                      "drawdown": plain(curve_peak - cumulative)})
        equity += days[k]
        peak = max(peak, equity)
        max_dd = max(max_dd, peak - equity)
        if peak > 0:
            pct = (peak - equity) * 100 / peak
            max_pct = pct if max_pct is None else max(max_pct, pct)
    per_account = []
    for a in doc["accounts"]:
        s = {}
        for t in closed:
            if t["accountId"] == a["id"]:
                k = day_key(t["closeTime"])
                s[k] = s.get(k, Decimal(0)) + Decimal(t["net"])
        per_account.append({k: float(v) for k, v in s.items()})
    return {
        "currency": cur, "contributions": contributions, "total": total,
        "fees": sum((c["fees"] for c in contributions), Decimal(0)),
        "owned": plain(owned), "nominal": plain(nominal),
        "payouts": plain(sums["payout"]), "fees_prop": plain(sums["challenge_fee"]),
        "refunds": plain(sums["challenge_refund"]),
        "net_cash": plain(sums["payout"] + sums["challenge_refund"] - sums["challenge_fee"]),
        "curve": curve, "max_dd": plain(max_dd), "current": plain(peak - equity),
        "max_pct": None if max_pct is None else plain(max_pct.quantize(Decimal("1e-10"), ROUND_HALF_EVEN)),
        "series": per_account,
        "unconverted": sum(1 for t in doc["trades"] if t["accountId"] in ids and t["currency"].lower() != cur.lower()),
        "without_net": sum(1 for t in kept if "net" not in t),
    }


class Tally:
    def __init__(self):
        self.passed = self.failed = 0

    def check(self, what, got, want):
        if got == want:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {what}: got {got!r}, want {want!r}")


def check_book(tally, dev, seed):
    doc = seeded_book(seed)
    got = run(dev, doc)
    want = expected(doc)
    tag = f"seed {seed}"
    tally.check(f"{tag} currency", got["currency"], want["currency"])
    tally.check(f"{tag} contributions",
                [(c["name"], c["trades"], c["net"], c["fees"], c["sharePct"]) for c in got["contributions"]],
                [(c["name"], c["trades"], plain(c["net"]), plain(c["fees"]), c["share"]) for c in want["contributions"]])
    tally.check(f"{tag} totals", (got["totalNet"], got["totalFees"]), (plain(want["total"]), plain(want["fees"])))
    cap = got["capital"]
    tally.check(f"{tag} capital",
                (cap["ownedCapital"], cap["ownedAccounts"], cap["ownedMissing"], cap["propNominalCapital"],
                 cap["propPayouts"], cap["propChallengeFees"], cap["propRefunds"], cap["propNetCash"], cap["quality"]),
                (want["owned"], 2, ["Senza valore"], want["nominal"], want["payouts"], want["fees_prop"],
                 want["refunds"], want["net_cash"], "partial"))
    tally.check(f"{tag} capital notes", cap["notesIt"],
                ["Capitale non disponibile per 1 conti personali", "Movimenti prop in XYZ non convertibili: esclusi"])
    notes = []
    if want["unconverted"]:
        notes.append(f"{want['unconverted']} operazioni non convertite in USD escluse")
    if want["without_net"]:
        notes.append(f"{want['without_net']} operazioni chiuse senza P&L nella valuta di riferimento escluse")
    tally.check(f"{tag} notes", got["notesIt"], notes)
    dd = got["drawdown"]
    tally.check(f"{tag} curve", dd["curve"], want["curve"])
    tally.check(f"{tag} drawdown figures", (dd["maxDrawdown"], dd["currentDrawdown"], dd["maxDrawdownPct"]),
                (want["max_dd"], want["current"], want["max_pct"]))
    corr = got["correlation"]
    series = want["series"]
    worst = 0.0
    for i in range(len(series)):
        for j in range(len(series)):
            shared = sorted(set(series[i]) & set(series[j]))
            tally.check(f"{tag} commonDays {i},{j}", corr["commonDays"][i][j], len(shared))
            if i == j:
                tally.check(f"{tag} r {i},{i}", corr["r"][i][i], 1 if len(series[i]) >= 20 else None)
                continue
            xs = [series[i][k] for k in shared]
            ys = [series[j][k] for k in shared]
            if len(shared) < 20 or len(set(xs)) < 2 or len(set(ys)) < 2:
                tally.check(f"{tag} r {i},{j} null", corr["r"][i][j], None)
                continue
            ref = statistics.correlation(xs, ys)
            got_r = corr["r"][i][j]
            if got_r is None or abs(got_r - ref) > 1e-12:
                tally.check(f"{tag} r {i},{j}", got_r, ref)
            else:
                worst = max(worst, abs(got_r - ref))
                tally.passed += 1
    print(f"{tag}: largest Pearson difference {worst:.3g}")


def check_fixed_series(tally, dev):
    # Daily results 100, -300, 50 on a personal account.
    trades = [{"tradeId": i + 1, "accountId": uuid(1), "status": "closed", "currency": "USD",
               "openTime": T0 + d * DAY, "closeTime": T0 + d * DAY + 1, "net": n}
              for i, (d, n) in enumerate([(0, "100"), (1, "-300"), (3, "50")])]
    base = {"currency": "USD", "asOf": T0 + 10 * DAY, "timezone": "UTC", "trades": trades,
            "accounts": [{"id": uuid(1), "name": "A", "kind": "personal", "baseCurrency": "USD", "value": "1"}]}
    for capital, pct in ((None, None), ("1000", "27.2727272727")):
        doc = dict(base, capital=capital)
        dd = run(dev, doc)["drawdown"]
        tally.check(f"series capital {capital}", (dd["maxDrawdown"], dd["currentDrawdown"], dd["maxDrawdownPct"]),
                    ("300", "250", pct))
        tally.check(f"series capital {capital} curve", [(p["cumulative"], p["drawdown"]) for p in dd["curve"]],
                    [("100", "0"), ("-200", "300"), ("-150", "250")])


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    dev = sys.argv[1]
    tally = Tally()
    check_fixed_series(tally, dev)
    for seed in (1, 7, 20260301):
        check_book(tally, dev, seed)
    print(f"{tally.passed} passed, {tally.failed} failed")
    sys.exit(1 if tally.failed else 0)


if __name__ == "__main__":
    main()
