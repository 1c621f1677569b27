#!/usr/bin/env python3
"""Independent checks of the MetaTrader bridge through kavro-dev.

1. The server clock against Python's zoneinfo, at instants around every
   daylight-saving transition of the preset zones from 2018 to 2030: the
   offset of each clock at an instant, the conversion of server wall times
   to UTC (a repeated time takes the earlier instant; a skipped one is read
   an hour later and moved back), and the time-zone suggestions.
2. Every writer kind's account.json, as written by the export writer, parsed
   with Python's json: its keys, their order and the value types.

Usage: check_bridge.py KAVRO_DEV WORKDIR. Prints "N passed, N failed".
"""
import json
import subprocess
import sys
from datetime import datetime, timedelta, timezone
from pathlib import Path
from zoneinfo import ZoneInfo

DEV, WORK = sys.argv[1], Path(sys.argv[2])
UTC = timezone.utc
PRESETS = ["NY+7", "UTC", "Europe/London", "Europe/Berlin", "Europe/Athens", "Europe/Moscow",
           "Asia/Jerusalem", "Australia/Sydney", "America/New_York"]
NY = ZoneInfo("America/New_York")
passed = failed = 0


def check(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok   {name}")
    else:
        failed += 1
        print(f"FAIL {name}: {detail}")


def dev(*args):
    return subprocess.run([DEV, *args], check=True, capture_output=True, text=True).stdout.split("\n")


def ms(dt):
    return int(dt.timestamp() * 1000)


def zone_of(clock):
    return NY if clock == "NY+7" else ZoneInfo(clock)


def offset_at(clock, instant):
    off = int(instant.astimezone(zone_of(clock)).utcoffset().total_seconds())
    return off + 7 * 3600 if clock == "NY+7" else off


def local_to_utc(zone, naive):
    """The earlier instant of a wall time, or None when the zone skips it."""
    cand = naive.replace(tzinfo=zone, fold=0)
    back = cand.astimezone(UTC).astimezone(zone).replace(tzinfo=None)
    return cand.astimezone(UTC) if back == naive else None


def server_to_utc(clock, naive):
    zone = zone_of(clock)
    t = naive - timedelta(hours=7) if clock == "NY+7" else naive
    u = local_to_utc(zone, t)
    if u is not None:
        return u
    later = local_to_utc(zone, t + timedelta(hours=1))
    return later - timedelta(hours=1) if later is not None else t.replace(tzinfo=UTC)


def transitions(clock):
    zone = zone_of(clock)
    out = []
    t = datetime(2018, 1, 1, tzinfo=UTC)
    prev = t.astimezone(zone).utcoffset()
    # Day by day, then hour by hour inside a day that changes.
    while t < datetime(2031, 1, 1, tzinfo=UTC):
        nxt = t + timedelta(days=1)
        off = nxt.astimezone(zone).utcoffset()
        if off != prev:
            h = t
            while h.astimezone(zone).utcoffset() == prev:
                h += timedelta(hours=1)
            out.append(h)
            prev = off
        t = nxt
    return out


for clock in PRESETS:
    instants, walls = [], []
    for tr in transitions(clock):
        for k in range(-12, 13):
            instants.append(tr + timedelta(minutes=15 * k) - timedelta(seconds=1) + timedelta(milliseconds=250))
        # The wall times of the server around the change, as if UTC.
        local = tr.astimezone(zone_of(clock)).replace(tzinfo=None)
        if clock == "NY+7":
            local += timedelta(hours=7)
        for k in range(-16, 17):
            walls.append(local + timedelta(minutes=15 * k, milliseconds=123))
    if not instants:
        instants = [datetime(2025, m, 15, 12, tzinfo=UTC) for m in range(1, 13)]
        walls = [datetime(2025, m, 15, 12, 0, 0, 123000) for m in range(1, 13)]
    got = [int(x) for x in dev("bridge", "offset", clock, *[str(ms(i)) for i in instants]) if x]
    want = [offset_at(clock, i) for i in instants]
    bad = [(i.isoformat(), g, w) for i, g, w in zip(instants, got, want) if g != w]
    check(f"server_offset_at {clock} at {len(instants)} instants", not bad and len(got) == len(want), bad[:3])
    got = [int(x) for x in dev("bridge", "clock", clock, *[str(ms(w.replace(tzinfo=UTC))) for w in walls]) if x]
    want = [ms(server_to_utc(clock, w)) for w in walls]
    bad = [(w.isoformat(), g, v) for w, g, v in zip(walls, got, want) if g != v]
    check(f"server_time_to_utc {clock} at {len(walls)} wall times", not bad and len(got) == len(want), bad[:3])


def fixed(sec):
    a = abs(sec)
    return f"UTC{'-' if sec < 0 else '+'}{a // 3600:02d}:{a // 60 % 60:02d}"


def rounded(off):
    q = off / 900
    return int(q + 0.5 if q >= 0 else q - 0.5) * 900


pairs = [(off, when) for off in [10790, 10800, 7200, 7240, 3600, 0, -14400, -18000, 36000, 39600, 19800, -12345]
         for when in [datetime(2025, 1, 15, 12, tzinfo=UTC), datetime(2025, 7, 15, 12, tzinfo=UTC),
                      datetime(2025, 3, 20, 12, tzinfo=UTC), datetime(2025, 10, 30, 12, tzinfo=UTC)]]
pairs.append((10790, datetime(2025, 7, 1, tzinfo=UTC)))
lines = [x for x in dev("bridge", "suggest", *[str(v) for off, when in pairs for v in (off, ms(when))]) if x]
bad = []
for (off, when), line in zip(pairs, lines):
    r = rounded(off)
    want = [p for p in PRESETS if offset_at(p, when) == r] + [fixed(r)]
    if json.loads(line) != want:
        bad.append((off, when.isoformat(), line, want))
check(f"server_timezone_suggestions in {len(pairs)} cases", not bad and len(lines) == len(pairs), bad[:3])
check("10,790 s in July", lines and json.loads(lines[-1])
      == ["NY+7", "Europe/Athens", "Europe/Moscow", "Asia/Jerusalem", "UTC+03:00"])

COUNTS = {"e5": 41, "e4": 36, "s5": 38, "s4": 33}
for writer, n in COUNTS.items():
    folder = Path(dev("bridge", "write-export", str(WORK / writer), "--writer", writer, "--server", 'Srv "A"\\B')[0])
    raw = (folder / "account.json").read_bytes()
    doc = json.loads(raw.decode("utf-8"))
    keys = list(doc)
    ok = (len(keys) == n and keys[0] == "format" and keys[-1] == "complete" and doc["complete"] is True
          and doc["format"] == "kavro-mt-bridge" and isinstance(doc["login"], int)
          and all(isinstance(doc[k], str) for k in ["balance", "credit", "equity", "margin", "margin_free", "profit"])
          and ("exporter" in doc) == writer.startswith("e") and doc["server"] == 'Srv "A"\\B'
          and raw.endswith(b'  "complete": true\r\n}\r\n') and b"\n" not in raw.replace(b"\r\n", b""))
    mt5 = writer.endswith("5")
    if ok and not mt5:
        ok = keys.index("time_current") < keys.index("time_gmt") and \
            keys.index("history_count") == keys.index("server_gmt_offset_sec") + 1 and isinstance(doc["trade_mode"], int)
    if ok and mt5:
        ok = isinstance(doc["trade_mode"], str) and "history_count" not in doc
    check(f"account.json of {writer}: {n} keys in the writer's order, parsed by json", ok, keys)

print(f"{passed} passed, {failed} failed")
sys.exit(0 if failed == 0 else 1)
