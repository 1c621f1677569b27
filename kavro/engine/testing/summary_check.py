#!/usr/bin/python3
"""Independent figures of the statistics summary for a CSV of closed trades
(tradeId, openTime, closeTime, net): exact decimals for the P&L figures,
pandas and numpy for the daily returns, Sharpe and Sortino.
Usage: summary_check.py trades.csv capital risk_free_pct zone"""
import sys
from decimal import Decimal, getcontext, ROUND_HALF_EVEN
import numpy as np
import pandas as pd

getcontext().prec = 80
path, capital, rf_pct, zone = sys.argv[1], Decimal(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
df = pd.read_csv(path, header=None, names=["id", "open", "close", "net"], dtype={"net": str})
df = df.sort_values(["close", "id"], kind="stable")
nets = [Decimal(x) for x in df["net"]]

def fmt(d):
    d = d.quantize(Decimal(1).scaleb(-20), rounding=ROUND_HALF_EVEN).normalize()
    s = format(d, "f")
    return "0" if s in ("-0", "0") else s

wins = [x for x in nets if x > 0]
losses = [x for x in nets if x < 0]
out = {}
out["net_pnl"] = sum(nets, Decimal(0))
out["expectancy"] = out["net_pnl"] / len(nets)
out["profit_factor"] = sum(wins, Decimal(0)) / abs(sum(losses, Decimal(0)))
out["win_rate"] = Decimal(len(wins)) * 100 / len(nets)
out["avg_win"] = sum(wins, Decimal(0)) / len(wins)
out["avg_loss"] = sum(losses, Decimal(0)) / len(losses)
eq = capital
peak = eq
mdd = Decimal(0)
mpct = Decimal(0)
for x in nets:
    eq += x
    peak = max(peak, eq)
    dd = peak - eq
    mdd = max(mdd, dd)
    mpct = max(mpct, dd * 100 / peak)
out["max_drawdown"] = mdd
out["max_drawdown_pct"] = mpct
out["current_drawdown"] = peak - eq
out["recovery_factor"] = out["net_pnl"] / mdd
for k, v in out.items():
    print(k, fmt(v))

# Daily series on local calendar days, gaps filled with zero.
days = pd.to_datetime(df["close"], unit="ms", utc=True).dt.tz_convert(zone).dt.date
by_day = {}
for d, x in zip(days, nets):
    by_day[d] = by_day.get(d, Decimal(0)) + x
rng = pd.date_range(min(by_day), max(by_day), freq="D").date
eq = capital
rets = []
for d in rng:
    x = by_day.get(d, Decimal(0))
    rets.append(float(x / eq))
    eq += x
x = np.array(rets) - rf_pct / 100 / 365
m = x.mean()
sharpe = m / x.std(ddof=1) * np.sqrt(365)
sortino = m / np.sqrt(np.sum(np.minimum(x, 0) ** 2) / len(x)) * np.sqrt(365)
print("sharpe", repr(round(float(sharpe), 8)))
print("sortino", repr(round(float(sortino), 8)))
