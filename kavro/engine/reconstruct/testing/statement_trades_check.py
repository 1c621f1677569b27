#!/usr/bin/python3
"""Statements in their brokers' own layouts through `kavro-dev analyze`.

Checks the trade count and the net result against the totals each statement
prints (or, for a Flex statement, the sum of its realised P&L, which IBKR
gives net of commissions), and that a trade closed exactly at its initial
stop is -1 R less its costs: R = -1 - costs / risk.

Usage: statement_trades_check.py KAVRO_DEV SOURCE_DIR
"""
import json
import re
import subprocess
import sys
from decimal import Decimal

dev, src = sys.argv[1], sys.argv[2]
failures = []


def analyze(path, importer, *extra):
    out = subprocess.run([dev, "analyze", path, "--importer", importer, *extra], capture_output=True, text=True)
    if out.returncode != 0:
        failures.append(f"{path}: kavro-dev exited {out.returncode}: {out.stderr.strip()}")
        return [], {}
    lines = [json.loads(l) for l in out.stdout.splitlines() if l.startswith("{")]
    trades = [l for l in lines if l.get("kind") == "trade"]
    totals = [l for l in lines if l.get("kind") == "totals"]
    return trades, (totals[-1] if totals else {})


def check(name, cond, detail):
    if not cond:
        failures.append(f"{name}: {detail}")


def dec(v):
    return None if v is None else Decimal(v)


def stop_outs(name, trades, want_at_least):
    """Trades closed at their initial stop: R = -1 - costs / risk."""
    n = 0
    for t in trades:
        if t["status"] != "closed" or t["initialSl"] is None or dec(t["avgExit"]) != dec(t["initialSl"]):
            continue
        n += 1
        risk = dec(t["riskAmount"])
        r = dec(t["rMultiple"])
        if risk is None or r is None:
            check(name, False, f"{t['symbol']} closed at its stop has no risk or R")
            continue
        costs = dec(t["commission"]) + dec(t["swap"]) + dec(t["otherFees"])
        want = Decimal(-1) - costs / risk
        check(name, abs(r - want) < Decimal("0.0000001"), f"{t['symbol']} R {r}, want {want:.10f} (risk {risk})")
        check(name, Decimal("-1.2") < r < Decimal("-0.99"), f"{t['symbol']} R {r} is not about -1")
    check(name, n >= want_at_least, f"{n} trades closed at their stop, want at least {want_at_least}")


def mt5_totals(path):
    html = open(path, "rb").read().decode("utf-16")
    trades = re.search(r"Total Trades:</td><td colspan=\"2\"><b>([0-9]+)<", html).group(1)
    net = re.search(r"Total Net Profit:</td><td colspan=\"2\"><b>([-0-9. ]+)<", html).group(1)
    return int(trades), Decimal(net.replace(" ", ""))


# MetaTrader 5, netting: an in/out deal reverses the position.
path = f"{src}/testdata/engine/mt5_netting_report.html"
trades, totals = analyze(path, "mt5-report", "--timezone", "NY+7")
want_trades, want_net = mt5_totals(path)
check("mt5 netting", totals.get("closedTrades") == want_trades, f"trades {totals.get('closedTrades')}, want {want_trades}")
check("mt5 netting", dec(totals.get("netPnl")) == want_net, f"net {totals.get('netPnl')}, want {want_net}")
stop_outs("mt5 netting", trades, 1)

# MetaTrader 5, hedging: a forex loss at its stop and a forex win.
path = f"{src}/testdata/importers/mt5_report.html"
trades, totals = analyze(path, "mt5-report", "--timezone", "NY+7")
want_trades, want_net = mt5_totals(path)
check("mt5 hedging", totals.get("closedTrades") == want_trades, f"trades {totals.get('closedTrades')}, want {want_trades}")
check("mt5 hedging", dec(totals.get("netPnl")) == want_net, f"net {totals.get('netPnl')}, want {want_net}")
stop_outs("mt5 hedging", trades, 1)
for t in trades:
    if t["status"] == "closed" and t["returnPct"] is not None:
        # 1 lot of EURUSD is about 108,000 USD: a few hundred USD is well under 1 %.
        check("mt5 hedging", abs(dec(t["returnPct"])) < 1, f"{t['symbol']} return {t['returnPct']} %")

# Interactive Brokers Flex: fifoPnlRealized is net of commissions.
path = f"{src}/testdata/engine/flex_trades_statement.xml"
trades, totals = analyze(path, "ibkr-flex-xml")
xml = open(path, encoding="utf-8").read()
realised = [Decimal(m) for m in re.findall(r'openCloseIndicator="C" fifoPnlRealized="([-0-9.]+)"', xml)]
closed = [t for t in trades if t["status"] == "closed"]
check("flex", len(closed) == 3, f"{len(closed)} closed trades, want 3")
check("flex", totals.get("closedTrades") == len(closed), f"totals {totals.get('closedTrades')}")
check("flex", dec(totals.get("netPnl")) == sum(realised), f"net {totals.get('netPnl')}, want {sum(realised)}")
for t in closed:
    check("flex", dec(t["grossPnl"]) - dec(t["commission"]) == dec(t["reportedPnl"]),
          f"{t['symbol']} gross {t['grossPnl']} - commission {t['commission']} != reported {t['reportedPnl']}")
    check("flex", not any("diverso" in n for n in t["notes"]), f"{t['symbol']} notes {t['notes']}")

for f in failures:
    print(f)
if not failures:
    print("statement trades match (mt5 netting, mt5 hedging, flex)")
sys.exit(1 if failures else 0)
