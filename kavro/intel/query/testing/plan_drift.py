#!/usr/bin/env python3
"""The plan as the ask_question result writes it and as its stored tree hold
the same keys and values; the tree prints its keys in byte order."""
import json
import subprocess
import sys

DEV = sys.argv[1]
QUESTIONS = [
    "Quanto ho guadagnato negli ultimi 30 giorni?",
    "Qual è il conto con il profit factor più alto?",
    "Su quale asset pago più commissioni?",
    "Mostrami i trade più redditizi della settimana",
    "Qual è la mia performance media durante la sessione di New York?",
    "Quanto avrei risparmiato in commissioni riducendo il 35 % delle operazioni?",
    "Quali strategie stanno mostrando un peggioramento statistico?",
    "Qual è il mio win rate sugli short di questo mese?",
    "Qual è il massimo drawdown dell'anno su binance main e btcusdt?",
    "Long or short: which is better oggi a Londra e ny",
]
NAMES = ["--accounts", '["Binance Main","IB"]', "--symbols", '["BTCUSDT","ETHUSDT"]']
KEYS = ["intent", "metric", "groupBy", "order", "limit", "period", "accounts", "symbols", "sessions",
        "direction", "reductionPct"]


def run(*args):
    out = subprocess.run([DEV, "intel", "parse", *args], check=True, capture_output=True, text=True).stdout
    return out.rstrip("\n")


failed = 0
for q in QUESTIONS:
    record = run(q, *NAMES)
    tree = run(q, *NAMES, "--tree")
    r, t = json.loads(record), json.loads(tree)
    problems = []
    if list(r.keys()) != KEYS:
        problems.append(f"record keys {list(r.keys())}")
    if r != t:
        problems.append(f"record {record} != tree {tree}")
    if tree != json.dumps(t, sort_keys=True, separators=(",", ":"), ensure_ascii=False):
        problems.append(f"tree not in key order: {tree}")
    if problems:
        failed += 1
        print(q, *problems, sep="\n  ")
print(f"{len(QUESTIONS) - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
