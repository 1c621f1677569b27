#!/usr/bin/python3
"""Peer figures for the view analyses on the same trades: pandas grouping by
symbol, weekday and hour (local time of the open) and a trade summary (net,
win rate, profit factor, expectancy, average win and loss, standard
deviation, maximum drawdown on a capital, daily Sharpe), each the median of
several runs after the CSV is read. Prints "grouping MS" and "summary MS".
Usage: pandas_compare.py trades.csv zone capital [runs]"""
import sys
import time

import numpy as np
import pandas as pd

path, zone, capital = sys.argv[1], sys.argv[2], float(sys.argv[3])
runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
df = pd.read_csv(path, names=["id", "open", "close", "symbol", "net", "fees"])


def grouping():
    local = pd.to_datetime(df["open"], unit="ms", utc=True).dt.tz_convert(zone)
    frame = df.assign(weekday=local.dt.weekday, hour=local.dt.hour, win=df["net"] > 0, loss=df["net"] < 0,
                      held=df["close"] - df["open"])
    out = []
    for key in ("symbol", "weekday", "hour"):
        g = frame.groupby(key)
        out.append(g.agg(trades=("net", "size"), net=("net", "sum"), fees=("fees", "sum"), wins=("win", "sum"),
                         losses=("loss", "sum"), expectancy=("net", "mean"), held=("held", "mean")))
    return out


def summary():
    net = df["net"]
    wins, losses = net[net > 0], net[net < 0]
    equity = capital + net.cumsum()
    peak = np.maximum.accumulate(np.concatenate(([capital], equity.to_numpy())))[1:]
    days = pd.to_datetime(df["close"], unit="ms", utc=True).dt.tz_convert(zone).dt.floor("D")
    daily = net.groupby(days).sum()
    rets = daily / capital
    return {
        "net": net.sum(), "win_rate": len(wins) / len(net), "profit_factor": wins.sum() / -losses.sum(),
        "expectancy": net.mean(), "avg_win": wins.mean(), "avg_loss": losses.mean(), "std": net.std(),
        "max_drawdown": (peak - equity.to_numpy()).max(), "sharpe": rets.mean() / rets.std() * np.sqrt(365),
    }


for name, fn in (("grouping", grouping), ("summary", summary)):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    print(name, f"{sorted(times)[len(times) // 2]:.2f}")
