#!/usr/bin/env python3
"""Writes the expected-value tables the unit tests read: money rounding from
Python's decimal module (ROUND_HALF_UP rounds half away from zero) and zoned
period bounds from zoneinfo. Run again only to change the tables."""
import json
import random
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal, ROUND_HALF_UP, getcontext
from pathlib import Path
from zoneinfo import ZoneInfo

getcontext().prec = 80
OUT = Path(__file__).resolve().parent.parent / "src" / "testdata"
MINUS = "\u2212"
SYMBOLS = {"USD": "$", "EUR": "€", "GBP": "£", "JPY": "¥"}
DECIMALS = {"JPY": 0, "KRW": 0, "BTC": 6, "ETH": 6, "XBT": 6}


def fmt(value: Decimal, places: int, group: str, point: str, signed: bool) -> str:
    q = value.quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
    neg = q < 0
    digits = f"{abs(q):f}"
    int_part, _, frac = digits.partition(".")
    grouped = f"{int(int_part):,}".replace(",", group)
    body = grouped + (point + frac if places > 0 else "")
    if q == 0:
        return body
    if neg:
        return MINUS + body
    return ("+" + body) if signed else body


def money_cases():
    rnd = random.Random(20261217)
    cases = []
    fixed = ["1234567.891", "-0.004", "-0.005", "9.999", "999.995", "0.125", "-0.125", "0.12345678", "1500", "12.5",
             "-1234.5650", "0", "-0", "0.005", "100000000000000000000.005", "-999999.9950", "1e-7", "2.5E3", "-1.05e-2"]
    currencies = ["USD", "EUR", "GBP", "JPY", "BTC", "XAU", "KRW", "USDT", "CHF", "ETH", None]
    texts = list(fixed)
    for _ in range(60):
        scale = rnd.randint(0, 9)
        n = rnd.randint(-10**12, 10**12)
        texts.append(str(Decimal(n).scaleb(-scale)) if scale else str(n))
    for i, t in enumerate(texts):
        ccy = currencies[i % len(currencies)]
        places = DECIMALS.get(ccy or "", 2)
        value = Decimal(t)
        for lang, (g, p) in {"it": (".", ","), "en": (",", ".")}.items():
            for signed in (False, True):
                body = fmt(value, places, g, p, signed)
                expect = f"{body} {SYMBOLS.get(ccy, ccy)}" if ccy else body
                cases.append({"text": t, "currency": ccy, "lang": lang, "signed": signed, "expect": expect})
    rounding = []
    for t in texts:
        for d in (0, 1, 2, 3, 6, 8):
            q = Decimal(t).quantize(Decimal(1).scaleb(-d), rounding=ROUND_HALF_UP)
            s = f"{q:f}"
            if s.startswith("-") and q == 0:
                s = s[1:]
            rounding.append({"text": t, "decimals": d, "expect": s})
    return {"money": cases, "round": rounding}


def midnight(d: date, tz: ZoneInfo) -> int:
    return int(datetime(d.year, d.month, d.day, tzinfo=tz).timestamp() * 1000)


def year_back(d: date) -> date:
    return date(d.year - 1, d.month, 1) + timedelta(days=d.day - 1)


def period_cases():
    zones = ["Europe/Rome", "America/New_York", "Australia/Lord_Howe", "UTC"]
    instants = [
        # (local date, hour, minute) around the 2024 clock changes of each zone
        ("2024-03-10", 15, 0), ("2024-03-31", 15, 0), ("2024-03-31", 1, 30), ("2024-03-30", 23, 45),
        ("2024-10-27", 0, 30), ("2024-10-27", 12, 0), ("2024-11-03", 1, 30), ("2024-11-03", 23, 59),
        ("2024-04-07", 1, 45), ("2024-10-06", 2, 15), ("2024-02-29", 12, 0), ("2024-01-01", 0, 0),
        ("2024-12-31", 23, 30), ("2024-03-10", 3, 30),
    ]
    out = []
    for zone in zones:
        tz = ZoneInfo(zone)
        for day, hh, mm in instants:
            y, m, d = map(int, day.split("-"))
            now_local = datetime(y, m, d, hh, mm, tzinfo=tz)
            now = int(now_local.timestamp() * 1000)
            # Normalise through UTC so a wall time inside a gap is read as the real instant.
            today = datetime.fromtimestamp(now / 1000, tz).date()
            end = midnight(today + timedelta(days=1), tz)
            expect = {
                "today": [midnight(today, tz), end],
                "7d": [midnight(today - timedelta(days=6), tz), end],
                "30d": [midnight(today - timedelta(days=29), tz), end],
                "90d": [midnight(today - timedelta(days=89), tz), end],
                "mtd": [midnight(today.replace(day=1), tz), end],
                "ytd": [midnight(date(today.year, 1, 1), tz), end],
                "1y": [midnight(year_back(today), tz), end],
            }
            out.append({"zone": zone, "now": now, "local": f"{day}T{hh:02d}:{mm:02d}", "expect": expect})
    return out


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "decimal-cases.json").write_text(json.dumps(money_cases(), ensure_ascii=False, indent=0) + "\n")
    (OUT / "period-cases.json").write_text(json.dumps(period_cases(), indent=0) + "\n")


if __name__ == "__main__":
    main()
