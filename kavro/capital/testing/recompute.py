#!/usr/bin/env python3
"""Independent recomputation of the view analyses.

  recompute.py gen SEED             writes a seed file: 200 spot trades of three
                                    accounts (personal, two prop) in USDT, EUR
                                    and GBP (no GBP rate), over the DST changes
                                    of Europe/Rome and America/New_York, some
                                    closed in two parts, fees 0
  recompute.py check SEED KAVRO_DEV seeds a fresh data folder and compares
                                    calendar_view, calendar, calendar_day,
                                    day_detail, account_curves, the dashboard's
                                    account rows and the capital base with
                                    this model, text for text

The model follows the rules of the product directly: a trade's result is
(exit - entry) x qty per exit fill, converted with the EUR/USD rate of its
close day (USDT at par), days in the view's zone by close time or by each
realisation, ISO weeks through date.isocalendar, exact decimals throughout.
"""
import datetime as dt
import decimal
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from zoneinfo import ZoneInfo

D = decimal.Decimal
decimal.getcontext().prec = 60
NOW = 1735689600000  # 2025-01-01T00:00:00Z

ACCOUNTS = [
    ("11111111-1111-4111-8111-111111111111", "Personale", "personal", "USDT", None),
    ("22222222-2222-4222-8222-222222222222", "Prop uno", "prop_funded", "USD", "10000"),
    ("33333333-3333-4333-8333-333333333333", "Prop due", "prop_challenge", "EUR", "5000"),
]
SYMBOLS = [("BTCUSDT", "BTC", "USDT"), ("BTCEUR", "BTC", "EUR"), ("BTCGBP", "BTC", "GBP")]


def ms(t):
    return int(t.timestamp() * 1000)


def gen(path):
    rnd = random.Random(7)
    utc = dt.timezone.utc
    # Around 2024-03-10 (New York), 2024-03-31 (Rome), 2024-10-27 (Rome), 2024-11-03 (New York).
    anchors = [dt.datetime(2024, 3, 8, tzinfo=utc), dt.datetime(2024, 3, 29, tzinfo=utc),
               dt.datetime(2024, 10, 25, tzinfo=utc), dt.datetime(2024, 11, 1, tzinfo=utc)]
    executions, instruments = [], []
    for acc, *_ in ACCOUNTS:
        for sym, base, quote in SYMBOLS:
            instruments.append({"accountId": acc, "symbol": sym, "market": "spot", "assetClass": "crypto",
                                "base": base, "quote": quote, "contractSize": "1", "inverse": False,
                                "display": sym})
    n = 0
    while n < 200:
        acc = ACCOUNTS[n % 3][0]
        sym = SYMBOLS[rnd.randrange(3)][0]
        start = anchors[rnd.randrange(4)] + dt.timedelta(minutes=rnd.randrange(0, 5 * 24 * 60))
        hold = dt.timedelta(minutes=rnd.randrange(5, 36 * 60))
        qty = D(rnd.randrange(1, 40)) / 10
        entry = D(rnd.randrange(50000, 70000)) / 10
        tag = f"t{n}"

        def fill(k, side, q, price, t):
            return {"accountId": acc, "externalId": f"{tag}-{k}", "stream": "spot",
                    "instrument": {"symbol": sym, "market": "spot"}, "side": side, "positionSide": "both",
                    "qty": str(q), "price": str(price), "fee": "0", "feeAsset": "USDT", "time": ms(t),
                    "source": "file_import", "quality": "complete"}

        executions.append(fill(0, "buy", qty, entry, start))
        exit1 = entry + D(rnd.randrange(-3000, 3000)) / 10
        if rnd.random() < 0.3:
            half = qty / 2
            exit2 = entry + D(rnd.randrange(-3000, 3000)) / 10
            executions.append(fill(1, "sell", half, exit1, start + hold / 2))
            executions.append(fill(2, "sell", qty - half, exit2, start + hold))
        else:
            executions.append(fill(1, "sell", qty, exit1, start + hold))
        n += 1
    # Keep each instrument's fills in time order without overlapping trades:
    # spread trades of one (account, symbol) apart by shifting them a week each.
    by_key = {}
    for e in executions:
        by_key.setdefault((e["accountId"], e["instrument"]["symbol"], e["externalId"].split("-")[0]), []).append(e)
    per_inst = {}
    for (acc, sym, tag), fills in by_key.items():
        per_inst.setdefault((acc, sym), []).append(fills)
    for trades in per_inst.values():
        trades.sort(key=lambda f: f[0]["time"])
        last_end = 0
        for fills in trades:
            if fills[0]["time"] <= last_end:
                shift = last_end - fills[0]["time"] + 60000
                for f in fills:
                    f["time"] += shift
            last_end = fills[-1]["time"]
    rates = []
    day = dt.date(2024, 2, 1)
    while day <= dt.date(2025, 1, 31):
        rates.append({"date": day.isoformat(), "base": "EUR", "quote": "USD",
                      "rate": str(D("1.05") + D(day.toordinal() % 97) / 1000), "source": "ecb"})
        day += dt.timedelta(days=1)
    accounts = [{"id": a, "name": name, "provider": "binance", "connection": "file_import", "kind": kind,
                 "baseCurrency": cur, "markets": ["spot"], "tags": [], "nominalCapital": nominal,
                 "status": "idle", "archived": False, "hasCredentials": False, "createdAt": i + 1, "settings": {}}
                for i, (a, name, kind, cur, nominal) in enumerate(ACCOUNTS)]
    for a in accounts:
        if a["nominalCapital"] is None:
            del a["nominalCapital"]
    seed = {"accounts": accounts, "groups": [], "instruments": instruments, "executions": executions,
            "ledger": [], "snapshots": [], "positions": [], "fxRates": rates}
    with open(path, "w") as f:
        json.dump(seed, f)


# ---- the model

def norm(x):
    """Decimal text without trailing fractional zeros ("-0" never)."""
    if x == 0:
        return "0"
    t = format(x, "f")
    if "." in t:
        t = t.rstrip("0").rstrip(".")
    return t


def rate_of(seed, currency, day):
    if currency in ("USD", "USDT"):
        return D(1)
    if currency == "EUR":
        best = None
        for r in seed["fxRates"]:
            if r["base"] == "EUR" and r["quote"] == "USD" and r["date"] <= day.isoformat():
                if best is None or r["date"] > best["date"]:
                    best = r
        if best and (day - dt.date.fromisoformat(best["date"])).days <= 10:
            return D(best["rate"])
    return None


def model_trades(seed):
    quote = {s: q for s, _, q in SYMBOLS}
    trades = {}
    for e in seed["executions"]:
        tag = e["externalId"].split("-")[0]
        trades.setdefault((e["accountId"], tag), []).append(e)
    out = []
    for (acc, tag), fills in trades.items():
        fills.sort(key=lambda f: f["time"])
        buy, sells = fills[0], fills[1:]
        entry = D(buy["price"])
        parts = [((D(s["price"]) - entry) * D(s["qty"]), s["time"]) for s in sells]
        native = sum(p for p, _ in parts)
        close = sells[-1]["time"]
        day = dt.datetime.fromtimestamp(close / 1000, dt.timezone.utc).date()
        r = rate_of(seed, quote[buy["instrument"]["symbol"]], day)
        net = native * r if r is not None else None
        reals = [(t, p * r if r is not None else None) for p, t in parts]
        out.append({"acc": acc, "open": buy["time"], "close": close, "net": net, "reals": reals})
    return out


def local_day(t, zone):
    return dt.datetime.fromtimestamp(t / 1000, ZoneInfo(zone)).date()


def events(trades, basis):
    ev = []
    for i, t in enumerate(trades):
        if t["net"] is None:
            continue
        if basis == "realization" and len(t["reals"]) > 0 and sum(n for _, n in t["reals"]) == t["net"]:
            for time, n in t["reals"]:
                ev.append((time, i, n))
        else:
            ev.append((t["open"] if basis == "open_time" else t["close"], i, t["net"]))
    ev.sort(key=lambda e: (e[0], e[1]))
    return ev


def by_day(trades, zone, basis):
    days = {}
    for time, i, n in events(trades, basis):
        d = days.setdefault(local_day(time, zone), {"net": D(0), "parts": {}})
        d["net"] += n
        d["parts"][i] = d["parts"].get(i, D(0)) + n
    return dict(sorted(days.items()))


def win_loss(net):
    return (1, 0) if net > 0 else (0, 1) if net < 0 else (0, 0)


def period_key(kind, d):
    if kind == "week":
        y, w, _ = d.isocalendar()
        return f"{y:04d}-W{w:02d}"
    if kind == "month":
        return f"{d.year:04d}-{d.month:02d}"
    if kind == "year":
        return f"{d.year:04d}"
    return d.isoformat()


def ret(net, base):
    if base <= 0:
        return None
    return norm((net * 100 / base).quantize(D("1e-10"), rounding=decimal.ROUND_HALF_EVEN))


def left_out(trades, zone, basis):
    """Closed trades without a result in the reference currency, by the day
    they traded: such a day counts them apart, its figures missing when no
    trade of it has a result."""
    out = {}
    for i, t in enumerate(trades):
        if t["net"] is None:
            d = local_day(t["open"] if basis == "open_time" else t["close"], zone)
            out.setdefault(d, []).append(i)
    return out


def model_calendar_view(trades, zone, basis, first, last, capital):
    days = by_day(trades, zone, basis)
    missing = left_out(trades, zone, basis)
    cells, before = [], D(0)
    running = {}
    acc = D(0)
    for d, a in days.items():
        running[d] = acc
        acc += a["net"]
    d = first
    while d <= last:
        a = days.get(d)
        left = len(missing.get(d, []))
        if a is None and d in missing:
            cells.append({"date": d.isoformat(), "trades": 0, "excludedTrades": left, "net": None})
        elif a is None:
            cells.append({"date": d.isoformat(), "trades": 0, "excludedTrades": 0, "net": "0"})
        else:
            ids = list(a["parts"])
            w = sum(win_loss(trades[i]["net"])[0] for i in ids)
            lo = sum(win_loss(trades[i]["net"])[1] for i in ids)
            best = max(a["parts"].values())
            worst = min(a["parts"].values())
            cells.append({"date": d.isoformat(), "trades": len(ids), "excludedTrades": left, "net": norm(a["net"]),
                          "wins": w, "losses": lo,
                          "best": norm(best), "worst": norm(worst),
                          "returnPct": ret(a["net"], capital + running[d]) if capital is not None else None})
        d += dt.timedelta(days=1)
    periods = {}
    for kind in ("week", "month", "year", "range"):
        rows = {}
        for d, a in days.items():
            if not first <= d <= last:
                continue
            key = "range" if kind == "range" else period_key(kind, d)
            r = rows.setdefault(key, {"net": D(0), "ids": set(), "left": set(), "days": 0, "before": running[d],
                                      "best": None})
            r["net"] += a["net"]
            r["ids"] |= set(a["parts"])
            r["days"] += 1
            if r["best"] is None or a["net"] > r["best"][1]:
                r["best"] = (d, a["net"])
        # A period whose traded days all lack their results is missing, not absent.
        for d, ids in missing.items():
            if not first <= d <= last:
                continue
            key = "range" if kind == "range" else period_key(kind, d)
            if key not in rows:
                rows[key] = {"net": None, "ids": set(), "left": set(), "days": 0, "before": None, "best": None}
            rows[key]["left"] |= set(ids)
        periods[kind] = [{"key": k, "net": norm(r["net"]), "trades": len(r["ids"]), "excludedTrades": len(r["left"]),
                          "tradingDays": r["days"], "bestDay": r["best"][0].isoformat(),
                          "returnPct": ret(r["net"], capital + r["before"]) if capital is not None else None}
                         if r["net"] is not None else
                         {"key": k, "net": None, "trades": 0, "excludedTrades": len(r["left"]), "tradingDays": 0,
                          "bestDay": None, "returnPct": None}
                         for k, r in sorted(rows.items())]
    return cells, periods


ANSWERS = []


def run(kavro, env, command, args):
    p = subprocess.run([kavro, "run", command, json.dumps(args), "--now", str(NOW)], env=env,
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise SystemExit(f"{command}: {p.stdout}{p.stderr}")
    ANSWERS.append(command + "\t" + p.stdout.strip())
    return json.loads(p.stdout)


def check(seed_path, kavro):
    seed = json.load(open(seed_path))
    failures = []

    def same(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, KAVRO_DATA_DIR=os.path.join(tmp, "data"))
        p = subprocess.run([kavro, "seed", seed_path], env=env, capture_output=True, text=True)
        if p.returncode != 0:
            raise SystemExit("seed: " + p.stdout + p.stderr)
        seeded = json.loads(p.stdout)
        trades = model_trades(seed)
        same("seeded trades", seeded["trades"], len(trades))
        props = [a for a in ACCOUNTS if a[2] != "personal"]
        for zone in ("Europe/Rome", "America/New_York"):
            for basis in ("close_time", "realization"):
                for accounts, label in ((None, "all"), (props, "props")):
                    flt = {} if accounts is None else {"accountIds": [a[0] for a in accounts]}
                    view = {"filter": flt, "currency": "USD", "timezone": zone, "dayBasis": basis}
                    subset = [t for t in trades if accounts is None or t["acc"] in {a[0] for a in accounts}]
                    capital = None
                    if accounts is not None:
                        eur = rate_of(seed, "EUR", dt.date(2025, 1, 1))
                        capital = sum(D(a[4]) * (eur if a[3] == "EUR" else 1) for a in accounts)
                    tag = f"{zone} {basis} {label}"
                    got = run(kavro, env, "calendar_view", {"view": view, "from": "2024-03-01", "to": "2024-11-30"})
                    cells, periods = model_calendar_view(subset, zone, basis, dt.date(2024, 3, 1),
                                                         dt.date(2024, 11, 30), capital)
                    same(tag + " capitalBase", got["capitalBase"], None if capital is None else norm(capital))
                    for c, m in zip(got["days"], cells):
                        g = {k: c[k] for k in m}
                        same(f"{tag} day {m['date']}", g, m)
                    for kind, key in (("week", "weeks"), ("month", "months"), ("year", "years")):
                        g = [{k: r[k] for k in ("key", "net", "trades", "excludedTrades", "tradingDays", "bestDay",
                                                "returnPct")}
                             for r in got[key]]
                        same(f"{tag} {key}", g, periods[kind])
                    g = {k: got["total"][k]
                         for k in ("key", "net", "trades", "excludedTrades", "tradingDays", "bestDay", "returnPct")}
                    same(tag + " total", g, periods["range"][0])
                    # What was left out is told for the range shown.
                    in_range = [d for d, ids in left_out(subset, zone, basis).items()
                                for _ in ids if dt.date(2024, 3, 1) <= d <= dt.date(2024, 11, 30)]
                    same(tag + " excluded", got["excludedTrades"], len(in_range))
                    same(tag + " missing", sorted({r["from"] for r in got["missingRates"]}), ["GBP"] if in_range else [])
                    for r in got["missingRates"]:
                        if not "2024-02-28" <= r["date"] <= "2024-12-02":
                            failures.append(f"{tag} missing rate of {r['date']} outside the range")

                    cal = run(kavro, env, "calendar", {"view": view})
                    days = by_day(subset, zone, basis)
                    same(tag + " calendar days", [(b["key"], b["net"]) for b in cal["days"]],
                         [(d.isoformat(), norm(a["net"])) for d, a in days.items()])
                    weeks = {}
                    for d, a in days.items():
                        weeks[period_key("week", d)] = weeks.get(period_key("week", d), D(0)) + a["net"]
                    same(tag + " calendar weeks", [(b["key"], b["net"]) for b in cal["weeks"]],
                         [(k, norm(v)) for k, v in sorted(weeks.items())])
                    ext = {}
                    for t in subset:
                        if t["net"] is None:
                            continue
                        d = local_day(t["close"], zone).isoformat()
                        lo, hi = ext.get(d, (t["net"], t["net"]))
                        ext[d] = (min(lo, t["net"]), max(hi, t["net"]))
                    same(tag + " extremes", [(e["date"], e["best"], e["worst"]) for e in cal["extremes"]],
                         [(d, norm(hi), norm(lo)) for d, (lo, hi) in sorted(ext.items())])

                    curves = run(kavro, env, "account_curves", {"view": view})
                    want = []
                    for a in ACCOUNTS:
                        mine = [t for t in subset if t["acc"] == a[0]]
                        pts, run_sum = [], D(0)
                        for d, x in by_day(mine, zone, basis).items():
                            run_sum += x["net"]
                            pts.append({"date": d.isoformat(), "net": norm(x["net"]), "cumulative": norm(run_sum)})
                        if pts:
                            want.append({"accountId": a[0], "points": pts})
                    same(tag + " curves", [{"accountId": c["accountId"], "points": c["points"]}
                                           for c in curves["accounts"]], want)

                    dash = run(kavro, env, "dashboard", {"view": view})
                    counted = [t for t in subset if t["net"] is not None]
                    total = sum(t["net"] for t in counted)
                    rows = []
                    for a in ACCOUNTS if accounts is None else accounts:
                        net = sum((t["net"] for t in counted if t["acc"] == a[0]), D(0))
                        share = None if total == 0 else norm((net * 100 / total).quantize(
                            D("0.01"), rounding=decimal.ROUND_HALF_EVEN))
                        rows.append((net, {"accountId": a[0], "net": norm(net),
                                           "trades": sum(1 for t in counted if t["acc"] == a[0]),
                                           "contributionPct": share}))
                    rows.sort(key=lambda r: -r[0])
                    same(tag + " dashboard rows", [{"accountId": r["accountId"], "net": r["stats"]["net"],
                                                    "trades": r["stats"]["trades"],
                                                    "contributionPct": r["contributionPct"]}
                                                   for r in dash["accounts"]], [r for _, r in rows])
                    same(tag + " dashboard days", [(b["key"], b["net"]) for b in dash["daily"]],
                         [(d.isoformat(), norm(a["net"])) for d, a in days.items()])

                    if basis == "close_time":
                        some = next(iter(days))
                        dd = run(kavro, env, "day_detail", {"view": view, "date": some.isoformat()})
                        want_n = sum(1 for t in subset if local_day(t["close"], zone) == some)
                        same(tag + " day_detail", len(dd["converted"]), want_n)
                        cd = run(kavro, env, "calendar_day", {"view": view, "date": some.isoformat()})
                        same(tag + " calendar_day", (cd["cell"]["net"], len(cd["converted"])),
                             (norm(days[some]["net"]),
                              len(days[some]["parts"]) + len(left_out(subset, zone, basis).get(some, []))))

                    if basis == "close_time" and zone == "Europe/Rome":
                        run(kavro, env, "drawdown_curve", {"view": view, "capital": "1000"})
                    base = run(kavro, env, "capital_base", {"view": view})
                    if accounts is None:
                        same(tag + " capital base", base["capitalBase"], None)
                    else:
                        same(tag + " capital base", base["capitalBase"], norm(capital))
        node = shutil.which("node")
        if node:
            answers = os.path.join(tmp, "answers.txt")
            with open(answers, "w") as f:
                f.write("\n".join(ANSWERS) + "\n")
            k = subprocess.run([node, os.path.join(os.path.dirname(os.path.abspath(__file__)), "key_order.mjs"), answers],
                               capture_output=True, text=True)
            print(k.stdout.strip().splitlines()[-2] if k.stdout.strip() else k.stderr)
            if k.returncode != 0:
                failures.append("key order: " + k.stdout)
    for f in failures[:40]:
        print(f)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "gen":
        gen(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    else:
        raise SystemExit(__doc__)
