#!/usr/bin/env python3
"""kavro-dev report tables on the demo data, as the file exports build the
report: every kind in Italian and English gives tables of the same number,
order, row counts and cell kinds; the trade list carries every trade (no
preview cut); --limit cuts the printed rows only. Prints "N passed, N failed"."""
import json
import os
import subprocess
import sys
import tempfile

dev = sys.argv[1]
work = tempfile.mkdtemp(prefix="kavro-report-tables-")
env = dict(os.environ, KAVRO_DATA_DIR=os.path.join(work, "data"), KAVRO_SECRETS_DIR=os.path.join(work, "secrets"),
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
passed = failed = 0


def check(name, cond, detail=""):
    global passed, failed
    if cond:
        passed += 1
    else:
        failed += 1
        print(f"FAIL {name} {detail}")


def tables(spec, *extra):
    out = subprocess.run([dev, "report", "tables", json.dumps(spec), *extra], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"report tables failed: {out.stdout} {out.stderr}")
    return [json.loads(line) for line in out.stdout.splitlines()]


subprocess.run([dev, "demo", "enable", "--now", "1733000000000"], env=env, check=True, capture_output=True)
kinds = ["daily_summary", "weekly_summary", "monthly_summary", "annual_summary", "multi_account", "strategy", "fees",
         "drawdown", "prop", "trade_history"]
view = {"filter": {}, "currency": "usd", "timezone": "Europe/Rome", "dayBasis": "close_time"}
for kind in kinds:
    it = tables({"kind": kind, "view": view, "options": {"lang": "it"}})
    en = tables({"kind": kind, "view": view, "options": {"lang": "en"}})
    check(f"{kind}: header first, notes last", it[0]["sheet"] == "Intestazione" and it[-1]["sheet"] == "Note e formule"
          and en[0]["sheet"] == "Header" and en[-1]["sheet"] == "Notes and formulas")
    shape = lambda ts: [(t["layout"], len(t["columns"]), [[c["kind"] for c in r] for r in t["rows"]],
                         t["total"] is None, len(t["notes"])) for t in ts]
    check(f"{kind}: the same shape in both languages", shape(it) == shape(en))
    check(f"{kind}: sheet names unique", len({t["sheet"].lower() for t in it}) == len(it))
    check(f"{kind}: every row has one cell per column",
          all(len(r) == len(t["columns"]) for t in it for r in t["rows"]))
    if kind == "trade_history":
        trades = [t for t in it if t["sheet"] == "Operazioni"][0]
        summary = [t for t in it if t["sheet"] == "Sintesi"][0]
        total = [r for r in summary["rows"] if r[6]["value"] == "total_trades"][0][1]["value"]
        check("trade history: every trade, no preview cut", len(trades["rows"]) == total,
              f"{len(trades['rows'])} rows, {total} trades")
        cut = tables({"kind": kind, "view": view, "options": {}}, "--limit", "3")
        check("--limit cuts printed rows", all(len(t["rows"]) <= 3 for t in cut)
              and [t["sheet"] for t in cut] == [t["sheet"] for t in it])

bad = subprocess.run([dev, "report", "tables", json.dumps({"kind": "fees", "view": dict(view, currency="EURO-X"),
                                                            "options": {}})], env=env, capture_output=True, text=True)
check("a bad currency fails with the body's error", bad.returncode == 1 and "valuta di riferimento non valida" in bad.stdout,
      bad.stdout)
print(f"{passed} passed, {failed} failed")
sys.exit(0 if failed == 0 else 1)
