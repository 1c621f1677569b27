#!/usr/bin/python3
"""Period rows on the close-time basis, from a CSV of closed trades
(tradeId, closeTime ms, net), grouped with pandas in an IANA zone.
Prints: key start net trades wins losses, one row a line, keys ascending.
Usage: periods_check.py trades.csv zone day|week|month|quarter|year"""
import sys
from decimal import Decimal
import datetime as dt
import pandas as pd

path, zone, kind = sys.argv[1:4]
df = pd.read_csv(path, header=None, names=["id", "close", "net"], dtype={"net": str})
local = pd.to_datetime(df["close"], unit="ms", utc=True).dt.tz_convert(zone)
dates = local.dt.date
iso = local.dt.isocalendar()

def key_start(i):
    d = dates.iloc[i]
    if kind == "day":
        return d.isoformat(), d
    if kind == "week":
        y, w = int(iso["year"].iloc[i]), int(iso["week"].iloc[i])
        return f"{y:04d}-W{w:02d}", d - dt.timedelta(days=d.weekday())
    if kind == "month":
        return f"{d.year:04d}-{d.month:02d}", d.replace(day=1)
    if kind == "quarter":
        q = (d.month - 1) // 3 + 1
        return f"{d.year:04d}-Q{q}", dt.date(d.year, 3 * q - 2, 1)
    return f"{d.year:04d}", dt.date(d.year, 1, 1)

rows = {}
for i in range(len(df)):
    k, s = key_start(i)
    net = Decimal(df["net"].iloc[i])
    r = rows.setdefault(k, [s, Decimal(0), 0, 0, 0])
    r[1] += net
    r[2] += 1
    r[3] += net > 0
    r[4] += net < 0
for k in sorted(rows):
    s, net, n, w, l = rows[k]
    net = net.normalize()
    text = "0" if net == 0 else format(net, "f")
    print(k, s.isoformat(), text, n, w, l)
