#!/usr/bin/env python3
"""kavro-dev report tables on the demo data, as the file exports build the
report: every kind in Italian and English gives tables of the same number,
order, row counts and cell kinds; the trade list carries every trade (no
preview cut); --limit cuts the printed rows only. Prints "N passed, N failed"."""
import json
import os
import re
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

# An English report is English. The Italian vocabulary: the words of the
# Italian titles, headers and sheet names that the English ones do not use
# (those labels come from the bilingual tables), with the common Italian words
# of notes and formulas. No text of an English report may hold one.

word = re.compile(r"[A-Za-zÀ-ÿ]+")
COMMON_ITALIAN = {"il", "lo", "gli", "della", "delle", "dello", "degli", "dei", "del", "nel", "nella", "nelle",
                  "sul", "sulla", "sulle", "con", "non", "sono", "che", "una", "uno", "dal", "dalla",
                  "fino", "operazioni", "operazione", "conto", "conti", "periodo", "perdita", "perdite",
                  "capitale", "mancanti", "mancante", "escluse", "esclusa", "esclusi", "disponibile", "regola",
                  "limite", "giorni", "giorno", "costi", "netto", "lordo", "medio", "media", "massima",
                  "massimo", "valuta", "cambio", "cambi", "nessun", "nessuna", "più", "solo", "calcolato",
                  "chiuse", "aperte", "vincenti", "perdenti", "pareggi", "pareggio", "stimato", "stimata",
                  "superato", "rispettato", "obiettivo", "giornaliera", "quota", "durata", "rischio"}


# Words the labels of both languages may hold.
BOTH_LANGUAGES = {"per"}


def texts(ts, labels_only=False):
    for t in ts:
        yield t["sheet"]
        yield t["title"] or ""
        for c in t["columns"]:
            yield c["header"]
        if labels_only:
            continue
        for r in t["rows"] + ([t["total"]] if t["total"] else []):
            for c in r:
                if c["kind"] == "text" and isinstance(c["value"], str):
                    yield c["value"]
        yield from t["notes"]


def words(strings):
    return {w.lower() for s in strings for w in word.findall(s)}


english_views = [view, dict(view, currency="EUR"), dict(view, currency="CHF", dayBasis="open_time")]
it_labels, en_labels, english = set(), set(), {}
for v in english_views:
    for kind in kinds:
        it_labels |= words(texts(tables({"kind": kind, "view": v, "options": {"lang": "it"}}), labels_only=True))
        en = tables({"kind": kind, "view": v, "options": {"lang": "en"}})
        en_labels |= words(texts(en, labels_only=True))
        english[(kind, v["currency"])] = en
italian = {w for w in it_labels - en_labels if len(w) >= 3} - BOTH_LANGUAGES | COMMON_ITALIAN
check("the Italian vocabulary is drawn from the labels", len(italian - COMMON_ITALIAN) >= 20, sorted(italian))
for (kind, ccy), en in english.items():
    found = sorted({(w, s[:90]) for s in texts(en) for w in word.findall(s) if w.lower() in italian})
    check(f"{kind} in {ccy}: English report without Italian words", not found, found[:6])

bad = subprocess.run([dev, "report", "tables", json.dumps({"kind": "fees", "view": dict(view, currency="EURO-X"),
                                                            "options": {}})], env=env, capture_output=True, text=True)
check("a bad currency fails with the body's error", bad.returncode == 1 and "valuta di riferimento non valida" in bad.stdout,
      bad.stdout)
print(f"{passed} passed, {failed} failed")
sys.exit(0 if failed == 0 else 1)
