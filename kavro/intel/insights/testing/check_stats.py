#!/usr/bin/env python3
"""The statistics on the insight cards against scipy and statsmodels.

Builds a seeded history with moderate effects, runs `kavro-dev intel
insights` on it, recomputes every test a card reports from the same trades
(Welch p, BH q with statsmodels' fdr_bh, Mann-Whitney p asymptotic with
continuity, Wilson bounds, the pooled two-proportion z-test) and compares to
1e-12 relative (plus 4e-16 absolute, the precision of 1 - F). Every kind checked here must appear at least once.

    check_stats.py KAVRO_DEV
"""
import json
import math
import random
import subprocess
import sys
import tempfile
from datetime import datetime, timezone
from zoneinfo import ZoneInfo

from scipy import stats
from statsmodels.stats.multitest import multipletests
from statsmodels.stats.proportion import proportion_confint

ROME = ZoneInfo("Europe/Rome")
ACCOUNT = "0f8e3c52-1b7a-4d2e-9c61-5a0b7e4d3f21"
REL = 1e-12
# p-values are 2 (1 - F(x)): a difference of F's last bit is ~1e-16 absolute,
# so a p-value below ~1e-4 cannot agree to 1e-12 relative between two
# libraries; this much absolute slack is allowed on top.
ABS = 4e-16
failures = []


def close(name, got, want):
    if got is None or want is None or not math.isfinite(want):
        failures.append(f"{name}: got {got}, want {want}")
        return
    if abs(got - want) > REL * abs(want) + ABS:
        failures.append(f"{name}: got {got!r}, want {want!r}")


def history(seed=11, n=480):
    rng = random.Random(seed)
    trades = []
    at = int(datetime(2024, 4, 1, tzinfo=timezone.utc).timestamp() * 1000)
    for i in range(n):
        recent = i >= n - n // 4
        at += rng.randint(30, 300) * 60_000
        local = datetime.fromtimestamp(at / 1000, ROME)
        is_long = rng.random() < 0.5
        symbol = rng.choice(["BTCUSDT", "ETHUSDT", "SOLUSDT"])
        net = rng.gauss(0, 30) + (6 if is_long else -6) + (25 if local.hour in (9, 10) else 0)
        net += -14 if recent else 0
        net = round(net, 2)
        loss = net < 0
        hold = rng.uniform(150, 400) if (recent and loss) else rng.uniform(20, 300)
        fees = round(abs(net) * 0.05 + 0.5, 2)
        t = {"tradeId": i + 1, "key": f"t{i + 1}", "accountId": ACCOUNT, "symbol": symbol,
             "direction": "long" if is_long else "short", "status": "closed", "openTime": at,
             "closeTime": at + int(hold * 60_000), "net": f"{net:.2f}", "gross": f"{net + fees:.2f}",
             "fees": f"{fees:.2f}", "outcome": "loss" if loss else ("win" if net > 0 else "breakeven")}
        if rng.random() < 0.5:
            t["rMultiple"] = "-2.1" if rng.random() < 0.2 else f"{net / 30:.2f}"
        trades.append(t)
    return trades


def ordered(trades):
    return sorted(trades, key=lambda t: (t["closeTime"], t["tradeId"]))


def nets(ts):
    return [float(t["net"]) for t in ts]


def welch_p(a, b):
    # The two-sided p-value as 2 (1 - F(|t|)), the form the cards use.
    r = stats.ttest_ind(a, b, equal_var=False)
    va, vb = stats.tvar(a) / len(a), stats.tvar(b) / len(b)
    df = (va + vb) ** 2 / (va ** 2 / (len(a) - 1) + vb ** 2 / (len(b) - 1))
    return min(max(2 * (1 - stats.t.cdf(abs(r.statistic), df)), 0.0), 1.0)


def mw_p(a, b):
    return stats.mannwhitneyu(a, b, use_continuity=True, alternative="two-sided", method="asymptotic").pvalue


def windows(ev):
    n = len(ev)
    w = max(30, n // 4)
    if n < 2 * w:
        return None
    return ev[n - 2 * w:n - w], ev[n - w:]


def group_cards(ev, key_of, kind_best, kind_worst, cards):
    groups = {}
    for t in ev:
        groups.setdefault(key_of(t), []).append(t)
    tested = []
    for key in sorted(groups):
        g = groups[key]
        if len(g) < 20:
            continue
        keys = {t["key"] for t in g}
        rest = [t for t in ev if t["key"] not in keys]
        if len(rest) < 20:
            continue
        tested.append((key, welch_p(nets(g), nets(rest))))
    if not tested:
        return 0
    q = multipletests([p for _, p in tested], alpha=0.10, method="fdr_bh")[1]
    by_key = {k: (p, qq) for (k, p), qq in zip(tested, q)}
    seen = 0
    for c in cards:
        if c["kind"] not in (kind_best, kind_worst):
            continue
        key = c["filter"]["symbols"][0] if c["filter"]["symbols"] else f"h{c['filter']['hourFrom']}"
        p, qq = by_key[key]
        close(f"{c['id']} p", c["evidence"]["pValue"], p)
        close(f"{c['id']} q", c["evidence"]["qValue"], qq)
        seen += 1
    return seen


def main(dev):
    trades = history()
    doc = {"trades": trades, "currency": "EUR", "timezone": "Europe/Rome",
           "accountLabels": {ACCOUNT: "Binance"}, "strategies": {}}
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(doc, f)
    out = subprocess.run([dev, "intel", "insights", f.name], capture_output=True, text=True, check=True).stdout
    cards = json.loads(out)
    ev = ordered(trades)
    seen = {}

    def count(kind, n=1):
        seen[kind] = seen.get(kind, 0) + n

    hour_of = lambda t: f"h{datetime.fromtimestamp(t['openTime'] / 1000, ROME).hour}"
    count("hours", group_cards(ev, hour_of, "best_hours", "worst_hours", cards))
    count("symbols", group_cards(ev, lambda t: t["symbol"], "best_assets", "worst_assets", cards))
    prev, rec = windows(ev)
    for c in cards:
        e = c["evidence"]
        if c["kind"] == "long_short_difference":
            longs = [t for t in ev if t["direction"] == "long"]
            shorts = [t for t in ev if t["direction"] == "short"]
            close("long/short p", e["pValue"], welch_p(nets(longs), nets(shorts)))
            count(c["kind"])
        elif c["kind"] == "performance_change":
            close("performance p", e["pValue"], welch_p(nets(rec), nets(prev)))
            count(c["kind"])
        elif c["kind"] in ("losers_held_longer", "winners_cut_shorter"):
            outcome = "loss" if c["kind"] == "losers_held_longer" else "win"
            mins = lambda w: [(t["closeTime"] - t["openTime"]) / 60000 for t in w if t["outcome"] == outcome]
            close(f"{c['kind']} p", e["pValue"], mw_p(mins(rec), mins(prev)))
            count(c["kind"])
        elif c["kind"] == "win_rate_change":
            xr = sum(t["outcome"] == "win" for t in rec)
            xp = sum(t["outcome"] == "win" for t in prev)
            nr, np_ = len(rec), len(prev)
            pooled = (xr + xp) / (nr + np_)
            z = abs(xr / nr - xp / np_) / math.sqrt(pooled * (1 - pooled) * (1 / np_ + 1 / nr))
            close("win rate p", e["pValue"], 2 * (1 - stats.norm.cdf(z)))
            count(c["kind"])
        elif c["kind"] == "unfavourable_risk_reward":
            with_r = [t for t in ev if "rMultiple" in t]
            k = sum(float(t["rMultiple"]) < -1.5 for t in with_r)
            lo, hi = proportion_confint(k, len(with_r), alpha=0.05, method="wilson")
            close("wilson low", e["ciLow"], lo)
            close("wilson high", e["ciHigh"], hi)
            count(c["kind"])
    for kind in ("hours", "symbols", "long_short_difference", "performance_change", "losers_held_longer",
                 "win_rate_change", "unfavourable_risk_reward"):
        if not seen.get(kind):
            failures.append(f"no card of {kind} to check")

    # The losing-streak test on a history made for it.
    streaks = []
    at = int(datetime(2024, 4, 1, tzinfo=timezone.utc).timestamp() * 1000)
    rng = random.Random(5)
    for s in range(8):
        for _ in range(6):
            at += rng.randint(60, 240) * 60_000
            streaks.append(("win", at))
        for _ in range(5):
            at += rng.randint(1, 6) * 60_000
            streaks.append(("win", at))
        for _ in range(3 + s % 2):
            at += rng.randint(60, 240) * 60_000
            streaks.append(("loss", at))
    trades = [{"tradeId": i + 1, "key": f"s{i + 1}", "accountId": ACCOUNT, "symbol": "BTCUSDT",
               "direction": "long", "status": "closed", "openTime": at, "closeTime": at + 30_000,
               "net": "10" if o == "win" else "-10", "outcome": o} for i, (o, at) in enumerate(streaks)]
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"trades": trades, "currency": "EUR", "timezone": "UTC"}, f)
    cards = json.loads(subprocess.run([dev, "intel", "insights", f.name], capture_output=True, text=True,
                                      check=True).stdout)
    card = [c for c in cards if c["kind"] == "before_losing_streaks"]
    if len(card) != 1:
        failures.append(f"streak history: {len(card)} streak cards")
    else:
        opens = [t["openTime"] for t in trades]
        gap = lambda i: 0.0 if opens[i] - opens[i - 1] < 1 else (opens[i] - opens[i - 1]) / 60000
        starts = [i for i in range(len(trades)) if trades[i]["outcome"] == "loss"
                  and (i == 0 or trades[i - 1]["outcome"] != "loss") and i >= 5]
        before = [gap(i) for s in starts for i in range(s - 4, s)]
        allg = [gap(i) for i in range(1, len(trades))]
        close("streak p", card[0]["evidence"]["pValue"], mw_p(before, allg))

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print(f"ok: {sum(seen.values())} cards of the main history and the streak card match scipy and statsmodels")


if __name__ == "__main__":
    main(sys.argv[1])
