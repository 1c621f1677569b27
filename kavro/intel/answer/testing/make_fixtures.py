#!/usr/bin/env python3
"""Writes the answer fixtures (trades as `kavro-dev intel answer --trades`
reads them). Run once by hand; the JSON files are committed beside it."""
import json
import os
from decimal import Decimal

HERE = os.path.dirname(os.path.abspath(__file__))
A = "0b6f4a8e-1c2d-4e5f-8a9b-0c1d2e3f4a01"  # Binance Main
B = "0b6f4a8e-1c2d-4e5f-8a9b-0c1d2e3f4a02"  # IB
C = "0b6f4a8e-1c2d-4e5f-8a9b-0c1d2e3f4a03"  # no label
BASE = 1_700_000_000_000  # Tue 14 Nov 2023 22:13:20 UTC
HOUR = 3_600_000


def trade(i, account, symbol, market, direction, open_h, hold_min, net, fees, status="closed", gross=True):
    t = {
        "tradeId": i,
        "key": f"t{i:02d}",
        "accountId": account,
        "symbol": symbol,
        "market": market,
        "direction": direction,
        "status": status,
        "openTime": BASE + open_h * HOUR,
    }
    if status == "closed":
        t["closeTime"] = BASE + open_h * HOUR + hold_min * 60_000
        t["net"] = net
        if fees is not None:
            t["fees"] = fees
            if gross:
                t["gross"] = str(Decimal(net) + Decimal(fees))
        t["outcome"] = "win" if Decimal(net) > 0 else "loss" if Decimal(net) < 0 else "breakeven"
    return t


def main40():
    rows = [
        # id account symbol     market       dir     open_h hold net       fees
        (1, A, "BTCUSDT", "perpetual", "long", 10, 45, "120.50", "2.10"),
        (2, A, "BTCUSDT", "perpetual", "short", 13, 90, "-40.00", "1.90"),
        (3, A, "ETHUSDT", "perpetual", "long", 20, 30, "55.25", "0.80"),
        (4, B, "EURUSD", "forex", "long", 33, 200, "-12.40", "0.60"),
        (5, B, "EURUSD", "forex", "short", 35, 15, "8.00", "0.60"),
        (6, A, "SOLUSDT", "spot", "long", 40, 60, "-3.20", "0.40"),
        (7, C, "AAPL", "stocks", "long", 58, 300, "230.00", None),
        (8, A, "BTCUSDT", "perpetual", "long", 61, 20, "50.00", "1.50"),
        (9, A, "ETHUSDT", "perpetual", "short", 62, 1500, "-75.10", "1.20"),
        (10, B, "EURUSD", "forex", "long", 80, 45, "15.30", "0.60"),
        (11, A, "SOLUSDT", "spot", "short", 81, 10, "-1.10", "0.30"),
        (12, A, "BTCUSDT", "perpetual", "long", 84, 70, "50.00", "1.60"),
        (13, B, "EURUSD", "forex", "short", 100, 95, "-20.00", "0.60"),
        (14, C, "AAPL", "stocks", "short", 106, 400, "-20.00", None),
        (15, A, "SOLUSDT", "spot", "long", 109, 5, "2.15", "0.25"),
        (16, A, "ETHUSDT", "perpetual", "long", 130, 120, "33.00", "0.90"),
        (17, B, "EURUSD", "forex", "long", 131, 61, "-6.70", "0.60"),
        (18, A, "BTCUSDT", "perpetual", "short", 133, 240, "88.80", "2.40"),
        (19, A, "SOLUSDT", "spot", "short", 150, 30, "-0.90", "0.30"),
        (20, B, "EURUSD", "forex", "short", 154, 30, "4.45", "0.60"),
        (21, A, "ETHUSDT", "perpetual", "long", 157, 44, "-18.00", "0.70"),
        (22, C, "AAPL", "stocks", "long", 178, 360, "12.00", None),
        (23, A, "SOLUSDT", "spot", "long", 180, 25, "-2.60", "0.35"),
        (24, A, "BTCUSDT", "perpetual", "long", 181, 33, "140.00", "2.80"),
        (25, B, "EURUSD", "forex", "short", 202, 50, "-9.95", "0.60"),
        (26, A, "ETHUSDT", "perpetual", "short", 205, 80, "27.45", "0.85"),
        (27, A, "SOLUSDT", "spot", "short", 206, 12, "1.75", "0.30"),
        (28, B, "EURUSD", "forex", "long", 226, 130, "22.10", "0.60"),
        (29, A, "BTCUSDT", "perpetual", "short", 229, 55, "-64.00", "2.00"),
        (30, A, "SOLUSDT", "spot", "long", 250, 40, "5.05", "0.40"),
        (31, B, "EURUSD", "forex", "short", 252, 75, "-3.30", "0.60"),
        (32, A, "ETHUSDT", "perpetual", "long", 253, 35, "61.00", "1.00"),
        (33, C, "AAPL", "stocks", "short", 274, 500, "-45.55", None),
        (34, A, "BTCUSDT", "perpetual", "long", 277, 3000, "-110.00", "3.10"),
        (35, B, "EURUSD", "forex", "long", 298, 22, "11.11", "0.60"),
        (36, A, "ETHUSDT", "perpetual", "short", 300, 18, "-14.25", "0.75"),
        (37, A, "BTCUSDT", "perpetual", "short", 301, 66, "39.90", "1.80"),
        (38, B, "EURUSD", "forex", "short", 322, 140, "0.00", "0.60", "closed", False),
        (39, A, "ETHUSDT", "perpetual", "short", 325, 28, "9.99", "0.65"),
    ]
    trades = [trade(*r) for r in rows]
    trades.append(trade(40, A, "BTCUSDT", "perpetual", "long", 330, 0, None, None, status="open"))
    strategies = {f"t{i:02d}": "breakout" for i in (1, 3, 8, 12, 16, 18, 24, 26, 32, 37)}
    strategies.update({f"t{i:02d}": "scalp" for i in (6, 11, 15, 19, 23, 27, 30)})
    return {
        "trades": trades,
        "currency": "EUR",
        "timezone": "Europe/Rome",
        "accountLabels": {A: "Binance Main", B: "IB"},
        "strategies": strategies,
    }


def trend60():
    trades = []
    strategies = {}
    # breakout: ten earlier winners, ten recent losers (a clear deterioration);
    # rising: the opposite; flat: every result equal.
    for s, (name, early, late) in enumerate([("breakout", "30", "-25"), ("rising", "-20", "35"), ("flat", "10", "10")]):
        for j in range(20):
            i = s * 20 + j + 1
            base = early if j < 10 else late
            net = str(Decimal(base) + Decimal(j % 3) / 4) if name != "flat" else base
            symbol = "ETHUSDT" if (name, j) == ("breakout", 19) else "BTCUSDT"
            trades.append(trade(i, A, symbol, "perpetual", "long", j * 7 + s, 30, net, "1.00"))
            strategies[f"t{i:02d}"] = name
    return {
        "trades": trades,
        "currency": "EUR",
        "timezone": "Europe/Rome",
        "accountLabels": {A: "Binance Main"},
        "strategies": strategies,
    }


def dst12():
    # Closes either side of the clock changes of 2024 (New York 10 March,
    # Rome 31 March) and at the repeated hour of 27 October in Rome.
    closes = ["2024-03-10T06:30:00Z", "2024-03-10T07:30:00Z", "2024-03-31T00:59:00Z", "2024-03-31T01:00:00Z",
              "2024-03-31T01:30:00Z", "2024-10-27T00:30:00Z", "2024-10-27T01:30:00Z", "2024-11-03T05:30:00Z",
              "2024-11-03T06:30:00Z", "2024-12-31T23:59:00Z", "2024-07-01T12:00:00Z", "2024-01-01T00:00:00Z"]
    trades = []
    for i, c in enumerate(closes, start=1):
        import datetime
        ms = int(datetime.datetime.fromisoformat(c.replace("Z", "+00:00")).timestamp() * 1000)
        t = trade(i, A, "BTCUSDT", "perpetual", "long", 0, 0, f"{i * 3 - 20}.50", "0.50")
        t["openTime"] = ms - 600_000
        t["closeTime"] = ms
        trades.append(t)
    return {"trades": trades, "currency": "USD", "timezone": "Europe/Rome", "accountLabels": {A: "Binance Main"},
            "strategies": {}}


for name, doc in (("answers-40.json", main40()), ("trend-60.json", trend60()), ("dst-12.json", dst12())):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(doc, f, indent=1, sort_keys=True)
        f.write("\n")
