#!/usr/bin/env python3
"""Golden answers: every case through `kavro-dev intel answer --trades`, in
both printed forms, compared byte for byte with golden/NAME.json (record
order, as the ask_question result writes it) and golden/NAME.tree.json (the
stored tree). Besides the bytes: the two forms hold the same values, the
tree's objects list their keys in byte order, the record form keeps the
record order, every filter has its 33 keys, and every "Chiusura" cell is
the close time as Python's zoneinfo shows it in the fixture's zone.

  answers_golden.py KAVRO_DEV [--update]"""
import concurrent.futures
import datetime
import json
import os
import subprocess
import sys
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "golden")
DEV = sys.argv[1]
UPDATE = "--update" in sys.argv[2:]
VIEW = {"filter": {}, "currency": "EUR", "timezone": "Europe/Rome", "dayBasis": "close_time"}
WINDOW = dict(VIEW, filter={"from": 1699830000000, "to": 1702508400000})

F40, T60, D12 = "answers-40.json", "trend-60.json", "dst-12.json"
NEW_YORK = dict(VIEW, currency="USD", timezone="America/New_York")
CASES = [
    # name, fixture, plan, view, label
    ("empty", F40, {"intent": "metric", "symbols": ["XRPUSDT"]}, VIEW, None),
    ("metric-default", F40, {"intent": "metric"}, WINDOW, "ultimi 30 giorni"),
    ("metric-win-rate-accounts", F40, {"intent": "metric", "metric": "win_rate", "accounts": ["binance main", "Kraken"]}, VIEW, None),
    ("metric-unmatched-account", F40, {"intent": "metric", "metric": "trade_count", "accounts": ["Kraken"]}, VIEW, None),
    ("metric-duration-sessions", F40, {"intent": "metric", "metric": "avg_duration", "sessions": ["london"]}, VIEW, None),
    ("metric-profit-factor-none", F40, {"intent": "metric", "metric": "profit_factor", "symbols": ["aapl"], "direction": "long"}, VIEW, None),
    ("metric-avg-win-none", F40, {"intent": "metric", "metric": "avg_win", "symbols": ["AAPL"], "direction": "short"}, VIEW, None),
    ("metric-avg-loss-none", F40, {"intent": "metric", "metric": "avg_loss", "symbols": ["AAPL"], "direction": "long"}, VIEW, None),
    ("metric-drawdown", F40, {"intent": "metric", "metric": "max_drawdown"}, VIEW, None),
    ("metric-fees", F40, {"intent": "metric", "metric": "fees", "symbols": ["BTCUSDT", "ethusdt"]}, VIEW, None),
    ("top-desc-ties", F40, {"intent": "top_trades", "order": "desc"}, VIEW, None),
    ("top-asc-ties", F40, {"intent": "top_trades", "order": "asc", "limit": 8}, VIEW, None),
    ("top-limit-above-n", F40, {"intent": "top_trades", "order": "desc", "limit": 10, "symbols": ["AAPL"]}, VIEW, None),
    ("ranking-symbol-limit-3", F40, {"intent": "ranking", "limit": 3}, VIEW, None),
    ("ranking-hour-no-limit", F40, {"intent": "ranking", "groupBy": "hour", "metric": "win_rate"}, VIEW, None),
    ("ranking-fees", F40, {"intent": "ranking", "groupBy": "symbol", "metric": "fees", "order": "desc"}, VIEW, None),
    ("ranking-strategy-none", F40, {"intent": "ranking", "groupBy": "strategy", "symbols": ["EURUSD"]}, VIEW, None),
    ("ranking-direction-19", F40, {"intent": "ranking", "groupBy": "direction", "order": "asc"}, VIEW, None),
    ("ranking-direction-20", F40, {"intent": "ranking", "groupBy": "direction", "order": "desc"}, VIEW, None),
    ("ranking-account-unlabelled", F40, {"intent": "ranking", "groupBy": "account", "metric": "profit_factor"}, VIEW, None),
    ("ranking-weekday", F40, {"intent": "ranking", "groupBy": "weekday", "limit": 6}, VIEW, None),
    ("ranking-session-market", F40, {"intent": "ranking", "groupBy": "market", "metric": "expectancy", "sessions": ["new_york", "asia"]}, VIEW, None),
    ("fees-7", F40, {"intent": "fee_savings", "symbols": ["SOLUSDT"]}, VIEW, None),
    ("fees-10", F40, {"intent": "fee_savings", "symbols": ["EURUSD"], "reductionPct": 100}, VIEW, None),
    ("fees-none", F40, {"intent": "fee_savings", "symbols": ["AAPL"], "reductionPct": 0}, VIEW, None),
    ("trend-none-20", F40, {"intent": "strategy_trend"}, VIEW, None),
    ("trend-listed", T60, {"intent": "strategy_trend"}, VIEW, None),
    ("trend-19-improved", T60, {"intent": "strategy_trend", "symbols": ["BTCUSDT"]}, VIEW, None),
    ("top-dst-rome", D12, {"intent": "top_trades", "limit": 12}, dict(VIEW, currency="USD"), None),
    ("top-dst-new-york", D12, {"intent": "top_trades", "limit": 12, "order": "asc"}, NEW_YORK, None),
    ("insights-empty", F40, {"intent": "insights", "symbols": ["XRPUSDT"]}, VIEW, None),
    ("insights", F40, {"intent": "insights"}, VIEW, None),
]

ORDERS = {
    "answer": ["plan", "textIt", "table", "evidence", "hypothetical", "notesIt", "insights"],
    "plan": ["intent", "metric", "groupBy", "order", "limit", "period", "accounts", "symbols", "sessions",
             "direction", "reductionPct"],
    "evidence": ["sampleSize", "tradeKeys", "filter", "metricId", "methodIt"],
    "table": ["columns", "rows"],
    "row": ["cells", "tradeKey", "filter"],
    "card": ["id", "kind", "titleIt", "descriptionIt", "accounts", "periodFrom", "periodTo", "sampleSize",
             "evidence", "reliability", "limitationsIt", "relatedTradeKeys", "filter", "score"],
    "cardEvidence": ["evidenceType", "metricIt", "value", "baseline", "unit", "test", "pValue", "qValue", "ciLow",
                     "ciHigh", "sampleSize", "baselineSize"],
    "filter": ["accountIds", "groupIds", "providers", "accountKinds", "markets", "assetClasses", "symbols",
               "strategies", "tags", "mistakes", "hasJournal", "minRating", "direction", "outcome", "outcomeManual",
               "beStop", "status", "from", "to", "timeBasis", "minDurationMs", "maxDurationMs", "minPnl", "maxPnl",
               "minFees", "maxFees", "hourFrom", "hourTo", "weekdays", "sessions", "text", "includeArchived",
               "includeDemo"],
}


def pairs_keep(pairs):
    return pairs


def key_orders(obj, kind, sink):
    """(kind, keys) of every object of the answer, in document order."""
    keys = [k for k, _ in obj]
    sink.append((kind, keys))
    d = dict(obj)
    sub = {
        "answer": {"plan": "plan", "table": "table", "evidence": "evidence"},
        "evidence": {"filter": "filter"},
        "row": {"filter": "filter"},
        "card": {"evidence": "cardEvidence", "filter": "filter"},
    }.get(kind, {})
    for k, child_kind in sub.items():
        if isinstance(d.get(k), list) and d[k] and isinstance(d[k][0], tuple):
            key_orders(d[k], child_kind, sink)
    if kind == "table":
        for row in d["rows"]:
            key_orders(row, "row", sink)
    if kind == "answer":
        for card in d["insights"]:
            key_orders(card, "card", sink)


def run(fixture, plan, view, label, tree):
    args = [DEV, "intel", "answer", json.dumps(plan), json.dumps(view), "--trades", os.path.join(HERE, fixture)]
    if label:
        args += ["--label", label]
    if tree:
        args.append("--tree")
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def chiusura_problems(answer, fixture, view):
    doc = json.load(open(os.path.join(HERE, fixture)))
    zone = zoneinfo.ZoneInfo(view["timezone"])
    close = {t["key"]: t.get("closeTime") for t in doc["trades"]}
    out = []
    table = answer["table"]
    if table and table["columns"][:1] == ["Chiusura"]:
        for row in table["rows"]:
            ms = close[row["tradeKey"]]
            want = datetime.datetime.fromtimestamp(ms / 1000, zone).strftime("%d/%m/%Y %H:%M") if ms else ""
            if row["cells"][0] != want:
                out.append(f"Chiusura {row['cells'][0]} != zoneinfo {want}")
    return out


passed = failed = 0
os.makedirs(GOLDEN, exist_ok=True)
with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
    outputs = [(pool.submit(run, f, p, v, lbl, False), pool.submit(run, f, p, v, lbl, True))
               for _, f, p, v, lbl in CASES]
for (name, fixture, plan, view, label), (record_job, tree_job) in zip(CASES, outputs):
    record, tree = record_job.result(), tree_job.result()
    problems = []
    for text, suffix in ((record, ".json"), (tree, ".tree.json")):
        path = os.path.join(GOLDEN, name + suffix)
        if UPDATE:
            with open(path, "w") as f:
                f.write(text)
        elif not os.path.exists(path) or open(path).read() != text:
            problems.append(f"{name}{suffix} differs from its golden")
    r, t = json.loads(record), json.loads(tree)
    if r != t:
        problems.append("record and tree hold different values")
    rec_orders, tree_orders = [], []
    key_orders(json.loads(record, object_pairs_hook=pairs_keep), "answer", rec_orders)
    key_orders(json.loads(tree, object_pairs_hook=pairs_keep), "answer", tree_orders)
    for kind, keys in rec_orders:
        if keys != ORDERS[kind]:
            problems.append(f"record {kind} keys {keys}")
    for kind, keys in tree_orders:
        want = sorted(ORDERS[kind], key=lambda k: k.encode())
        if keys != want:
            problems.append(f"tree {kind} keys {keys}")
    if not any(kind == "filter" for kind, _ in rec_orders):
        problems.append("no filter object")
    problems += chiusura_problems(r, fixture, view)
    if problems:
        failed += 1
        print(name, *problems, sep="\n  ")
    else:
        passed += 1
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
