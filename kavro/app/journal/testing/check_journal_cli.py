#!/usr/bin/env python3
"""The journal, screenshot and explorer commands through `kavro-dev run`, as
scripts drive them: the validation table (exact code and message, no event,
the stored note unchanged), screenshot files (extensions, the size limit at
the byte, a FIFO and a device link, a text file named like an image, the
data URL decoded with Python's base64), explorer pages and the demo setting.

usage: check_journal_cli.py KAVRO_DEV SEED_FILE"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

dev, seed = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
env = dict(os.environ, KAVRO_DATA_DIR=os.path.join(work, "data"), KAVRO_SECRETS_DIR=os.path.join(work, "secrets"),
           DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"))
failures = []


def check(name, cond, detail=""):
    if not cond:
        failures.append(f"{name}: {detail}")


def run(*argv, stdin=None, timeout=20):
    p = subprocess.run([dev, *argv], env=env, input=stdin, capture_output=True, text=True, timeout=timeout)
    lines = (p.stderr + "\n" + p.stdout).splitlines()
    events = [line for line in lines if line.startswith("event ")]
    out = [line for line in p.stdout.splitlines() if not line.startswith("event ")][-1]
    if p.returncode == 0:
        return True, json.loads(out), events
    assert out.startswith("err: "), out
    body = out[5:]
    try:
        return False, json.loads(body), events
    except json.JSONDecodeError:
        return False, body, events


def cmd(command, args):
    return run("run", command, "-", stdin=json.dumps(args))


ok, seeded, _ = run("seed", seed)
assert ok, seeded
p = subprocess.run([dev, "app", "sql", env["KAVRO_DATA_DIR"], "UPDATE accounts SET is_demo = 1 WHERE provider = 'demo'",
                    "--write"], env=env, capture_output=True, text=True)
assert p.returncode == 0, p.stdout + p.stderr
view = {"filter": {}, "currency": "USDT", "timezone": "Europe/Rome", "dayBasis": "close_time"}
ok, page, _ = cmd("query_trades", {"view": view, "page": {"offset": 0, "limit": 100, "sort": "openTime", "desc": False}})
assert ok, page
by_symbol = {row["symbol"]: row for row in page["rows"]}
key = by_symbol["BTCUSDT"]["key"]
open_key = by_symbol["SOLUSDT"]["key"]

# ---- validation table

base = {"tradeKey": key, "notes": "prima", "strategy": None, "setup": None, "rating": 3, "entryReason": None,
        "exitReason": None, "mistakes": [], "lessons": None, "tags": [], "emotions": [], "manualSl": None,
        "manualTp": None, "attachments": [], "createdAt": 0, "updatedAt": 0}
ok, saved, events = cmd("journal_save", {"entry": base})
check("first save", ok and len(events) == 1 and '"reason":"journal"' in events[0], (saved, events))
_, stored, _ = cmd("journal_get", {"key": key})
day_base = {"day": "2024-03-01", "plan": "piano", "review": None, "lessons": None, "mood": 3, "rulesFollowed": None,
            "tags": [], "attachments": [], "createdAt": 0, "updatedAt": 0}
ok, _, _ = cmd("day_note_save", {"note": day_base})
check("first day save", ok)
_, stored_day, _ = cmd("day_note_get", {"day": "2024-03-01"})

over, exact = "x" * 20001, "y" * 20000
rows = [("rating 0", {"rating": 0}, "invalid_input", "vincolo violato: la valutazione deve essere tra 1 e 5"),
        ("rating 6", {"rating": 6}, "invalid_input", "vincolo violato: la valutazione deve essere tra 1 e 5"),
        ("no trade", {"tradeKey": "nessuno"}, "not_found", "non trovato: trade nessuno")]
for field, label in [("notes", "note"), ("lessons", "lezioni"), ("entryReason", "motivazione ingresso"),
                     ("exitReason", "motivazione uscita")]:
    rows.append((field, {field: over}, "invalid_input",
                 f"vincolo violato: {label}: testo troppo lungo (max 20.000 byte)"))
for name, change, code, message in rows:
    ok, err, events = cmd("journal_save", {"entry": dict(base, **change)})
    check(name, not ok and err["code"] == code and err["message"] == message and not events, (err, events))
    check(name + " unchanged", cmd("journal_get", {"key": key})[1] == stored)
day_rows = [("day", {"day": "2024-02-30"}, "vincolo violato: data non valida: 2024-02-30"),
            ("mood 0", {"mood": 0}, "vincolo violato: l'umore deve essere tra 1 e 5"),
            ("mood 6", {"mood": 6}, "vincolo violato: l'umore deve essere tra 1 e 5")]
for field, label in [("plan", "piano"), ("review", "revisione"), ("lessons", "lezioni")]:
    day_rows.append((field, {field: over}, f"vincolo violato: {label}: testo troppo lungo (max 20.000 byte)"))
for name, change, message in day_rows:
    ok, err, events = cmd("day_note_save", {"note": dict(day_base, **change)})
    check("day " + name, not ok and err["code"] == "invalid_input" and err["message"] == message and not events,
          (err, events))
    check("day " + name + " unchanged", cmd("day_note_get", {"day": "2024-03-01"})[1] == stored_day)
ok, saved, events = cmd("journal_save", {"entry": dict(base, notes=exact, lessons=exact, entryReason=exact,
                                                       exitReason=exact)})
check("20,000 bytes", ok and saved["notes"] == exact and len(events) == 1, events)
ok, saved, _ = cmd("day_note_save", {"note": dict(day_base, plan=exact, review=exact, lessons=exact)})
check("day 20,000 bytes", ok and saved["review"] == exact)
ok, _, events = cmd("journal_delete", {"key": "mai-esistita"})
check("delete missing", ok and len(events) == 1 and '"reason":"journal"' in events[0], events)

# ---- screenshots

files = os.path.join(work, "files")
os.mkdir(files)


def write(name, data):
    path = os.path.join(files, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


png = b"\x89PNG\r\n\x1a\n"
ok, aid, events = cmd("journal_add_attachment", {"key": key, "path": write("A.PNG", png + b"\x00" * 200)})
check("A.PNG", ok and len(events) == 1, (aid, events))
ok, entry, _ = cmd("journal_get", {"key": key})
check("A.PNG mime", [a["mime"] for a in entry["attachments"]] == ["image/png"], entry["attachments"])
for name in ["a.jpe", "a.tiff"]:
    ok, err, events = cmd("journal_add_attachment", {"key": key, "path": write(name, png)})
    check(name, not ok and err["message"] == "sono accettate solo immagini PNG, JPEG, WEBP o GIF" and not events, err)
limit = 15728640
big = write("big.png", png + b"\x00" * (limit - len(png)))
ok, big_id, _ = cmd("journal_add_attachment", {"key": key, "path": big})
check("15 MiB accepted", ok, big_id)
with open(big, "ab") as f:
    f.write(b"\x00")
ok, err, events = cmd("journal_add_attachment", {"key": key, "path": big})
check("one byte more", not ok and err["message"] == "immagine troppo grande (max 15 MB)" and not events, err)
fifo = os.path.join(files, "pipe.png")
os.mkfifo(fifo)
link = os.path.join(files, "x.png")
os.symlink("/dev/zero", link)
for path in [fifo, link]:
    start = time.monotonic()
    ok, err, _ = cmd("journal_add_attachment", {"key": key, "path": path})
    check(path, not ok and err["message"] == "file non trovato" and time.monotonic() - start < 5, err)
ok, err, events = cmd("day_note_add_attachment", {"day": "2024-04-04", "path": write("t.png", b"testo, non immagine")})
check("text as png", not ok and err["message"] == "vincolo violato: il file non è un'immagine valida" and not events,
      err)
check("text as png stores no note", cmd("day_note_get", {"day": "2024-04-04"})[1] is None)
ok, url, _ = cmd("journal_attachment", {"id": big_id})
prefix = "data:image/png;base64,"
with open(big, "rb") as f:
    original = f.read()[:limit]
check("data URL", ok and url.startswith(prefix) and base64.b64decode(url[len(prefix):], validate=True) == original)
ok, err, _ = cmd("journal_attachment", {"id": 987654})
check("unknown id", not ok and err["code"] == "not_found", err)

# ---- explorer

for limit_asked, rows_wanted in [(0, 1), (5000, 3)]:
    ok, p, _ = cmd("query_trades", {"view": view, "page": {"offset": 0, "limit": limit_asked, "sort": "netPnl",
                                                           "desc": True}})
    check(f"limit {limit_asked}", ok and len(p["rows"]) == rows_wanted and p["total"] == 3, p)
keys = lambda s: [r["key"] for r in cmd("query_trades", {"view": view, "page": {"offset": 0, "limit": 10, "sort": s,
                                                                                 "desc": True}})[1]["rows"]]
check("volume is entryQty", keys("volume") == keys("entryQty"))
ok, err, _ = cmd("query_trades", {"view": view, "page": {"offset": 0, "limit": 10, "sort": "foo", "desc": False}})
check("foo", not ok and err["message"] == "vincolo violato: ordinamento non supportato: foo", err)
for demo, wanted in [(False, 3), (True, 4)]:
    ok, _, _ = run("app", "settings-save", env["KAVRO_DATA_DIR"], json.dumps({"demoMode": demo}))
    check("demo setting", ok)
    for asked in [False, True]:
        v = dict(view, filter={"includeDemo": asked})
        ok, p, _ = cmd("query_trades", {"view": v, "page": {"offset": 0, "limit": 10, "sort": "openTime", "desc": False}})
        check(f"demoMode {demo} includeDemo {asked}", ok and p["total"] == wanted, p)
ok, err, events = cmd("trade_set_outcome", {"key": open_key, "outcome": "win"})
check("mark on open trade", not ok and err["code"] == "invalid_input" and not events, err)
ok, detail, _ = cmd("trade_detail", {"key": key})
check("detail", ok and len(detail["fills"]) == 2, detail)
exec_id = detail["fills"][0]["execution"]["id"] if ok else 0
ok, raw, _ = cmd("execution_raw", {"executionId": exec_id})
check("raw redacted", ok and "s3cr3t" not in json.dumps(raw) and raw.get("orderId") == 11, raw)

if failures:
    for f in failures:
        print("FAIL", f[:400])
    sys.exit(1)
print("journal cli: all checks passed")
