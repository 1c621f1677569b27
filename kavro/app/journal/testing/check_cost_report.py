#!/usr/bin/env python3
"""The cost report through `kavro-dev run cost_report` against an independent
recomputation with Python's decimal from the seed file: every group's sums
and cost drag, the maker/taker split and the other charges; a demo account
named in accountIds adds nothing while demoMode is off.

usage: check_cost_report.py KAVRO_DEV SEED_FILE"""
import json
import os
import subprocess
import sys
import tempfile
from collections import defaultdict
from decimal import Decimal, ROUND_HALF_EVEN

dev, seed_path = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
env = dict(os.environ, KAVRO_DATA_DIR=os.path.join(work, "data"), KAVRO_SECRETS_DIR=os.path.join(work, "secrets"),
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
seed = json.load(open(seed_path))


def run(*argv, stdin=None):
    p = subprocess.run([dev, *argv], env=env, input=stdin, capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stdout + p.stderr
    return p


run("seed", seed_path)
run("app", "sql", env["KAVRO_DATA_DIR"], "UPDATE accounts SET is_demo = 1 WHERE provider = 'demo'", "--write")
accounts = {a["id"]: a for a in seed["accounts"]}
demo = {a["id"] for a in seed["accounts"] if a["provider"] == "demo"}
view = {"filter": {"accountIds": sorted(accounts)}, "currency": "usdt", "timezone": "UTC", "dayBasis": "close_time"}
p = run("run", "cost_report", "-", stdin=json.dumps({"view": view}))
report = json.loads(p.stdout.strip().splitlines()[-1])

# Round trips of the seed: each externalId "<trade>-in" / "<trade>-out" on
# spot, long, no demo account.
fills = defaultdict(dict)
for e in seed["executions"]:
    if e["accountId"] in demo:
        continue
    trade, leg = e["externalId"].rsplit("-", 1)
    fills[trade][leg] = e
trades = []
for legs in fills.values():
    if "out" not in legs:
        continue  # still open: not in the report
    i, o = legs["in"], legs["out"]
    qty = Decimal(i["qty"])
    gross = (Decimal(o["price"]) - Decimal(i["price"])) * qty
    fees = Decimal(i.get("fee", "0")) + Decimal(o.get("fee", "0"))
    trades.append({"account": i["accountId"], "symbol": i["instrument"]["symbol"], "market": i["instrument"]["market"],
                   "gross": gross, "fees": fees, "net": gross - fees, "legs": [i, o]})


def norm(d):
    d = d.normalize()
    return "0" if d == 0 else format(d, "f")


failures = []


def check(name, got, wanted):
    if got != wanted:
        failures.append(f"{name}: got {got!r}, wanted {wanted!r}")


def check_group(name, group, rows):
    check(name + " trades", group["trades"], len(rows))
    for k in ["gross", "fees", "net"]:
        check(f"{name} {k}", group[k], norm(sum((r[k] for r in rows), Decimal(0))))
    gross = sum((r["gross"] for r in rows), Decimal(0))
    fees = sum((r["fees"] for r in rows), Decimal(0))
    drag = norm((fees * 100 / gross).quantize(Decimal("0.0001"), ROUND_HALF_EVEN)) if gross > 0 else None
    check(name + " costDragPct", group["costDragPct"], drag)


check("currency", report["currency"], "USDT")
check_group("total", report["total"], trades)
for list_key, field in [("byAccount", "account"), ("bySymbol", "symbol"), ("byMarket", "market")]:
    wanted = defaultdict(list)
    for t in trades:
        wanted[t[field]].append(t)
    check(list_key + " keys", sorted(g["key"] for g in report[list_key]), sorted(wanted))
    for g in report[list_key]:
        check_group(f"{list_key} {g['key']}", g, wanted.get(g["key"], []))
    fees = [Decimal(g["fees"]) for g in report[list_key]]
    check(list_key + " order", fees, sorted(fees, reverse=True))
for g in report["byAccount"]:
    check("account label", g["label"], accounts[g["key"]]["name"])

split = defaultdict(Decimal)
counts = defaultdict(int)
for t in trades:
    for leg in t["legs"]:
        role = {True: "maker", False: "taker"}.get(leg.get("isMaker"), "unknown")
        counts[role] += 1
        split[role] += Decimal(leg.get("fee", "0"))
mt = report["makerTaker"]
for role in ["maker", "taker", "unknown"]:
    check(role + " fills", mt[role + "Fills"], counts[role])
    check(role + " fees", mt[role + "Fees"], norm(split[role].quantize(Decimal("0.00000001"), ROUND_HALF_EVEN)))
check("unconverted fills", mt["unconvertedFills"], 0)

kinds = ["commission", "funding", "swap", "interest", "rebate", "fee", "tax"]
charges = defaultdict(lambda: {"count": 0, "amount": Decimal(0), "unconverted": 0})
for row in seed.get("ledger", []):
    if row["accountId"] in demo or row["kind"] not in kinds:
        continue
    c = charges[row["kind"]]
    c["count"] += 1
    if row["asset"] == "USDT":
        c["amount"] += Decimal(row["amount"])
    else:
        c["unconverted"] += 1
wanted_charges = [{"kind": k, "count": charges[k]["count"], "amount": norm(charges[k]["amount"]),
                   "unconverted": charges[k]["unconverted"]} for k in kinds if k in charges]
check("otherCharges", report["otherCharges"], wanted_charges)
if any(c["unconverted"] for c in charges.values()):
    check("quality", report["quality"], "partial")
    check("charge note", "Alcuni addebiti del conto non sono convertibili in USDT: esclusi dai totali." in report["notesIt"],
          True)

if failures:
    for f in failures:
        print("FAIL", f)
    sys.exit(1)
print(f"cost report: {len(trades)} trades, {len(wanted_charges)} charge kinds recomputed, all checks passed")
