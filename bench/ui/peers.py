#!/usr/bin/python3
"""pandas' timings on a seeded history's own trades (the trades.csv that
answers.mjs imported), computing the figures of the page commands that have
a plain equivalent (bench/peers/duckdb_peers.mjs times DuckDB on the same):
  summary     net, win rate, profit factor, expectancy, average win and loss,
              standard deviation, maximum drawdown, daily Sharpe (dashboard)
  grouping    trades, net, fees, wins, losses, expectancy, mean hold by
              symbol, weekday and hour of the local open (breakdowns)
  drawdown    the equity curve and its drawdown at every close (drawdown_curve)
  fees        fees and trade counts by symbol (cost_report's by-symbol table)
  calendar3y  net and trades per local close day over the last three years
              (calendar_view over three years)
Each is the median of several runs after the file is read, in ms; one
thread; amounts as the file's decimals read into doubles. Prints one JSON
object (never run by CI).
Usage: peers.py trades.csv [zone] [runs]"""
import json
import statistics
import sys
import time

path = sys.argv[1]
zone = sys.argv[2] if len(sys.argv) > 2 else "Europe/Rome"
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
capital = 10_000.0


def median_ms(f):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append((time.perf_counter() - t0) * 1000)
    return round(statistics.median(times), 1)


out = {"rows": None, "zone": zone, "runs": runs}

import numpy as np
import pandas as pd

raw = pd.read_csv(path)
df = pd.DataFrame({
    "open": pd.to_datetime(raw["open_time"], utc=True),
    "close": pd.to_datetime(raw["close_time"], utc=True),
    "symbol": raw["symbol"],
    "fees": raw["fee"],
})
df["net"] = raw["realized_pnl"] - raw["fee"]
df = df.sort_values(["close"], kind="stable").reset_index(drop=True)
out["rows"] = len(df)


def summary():
    net = df["net"]
    wins, losses = net[net > 0], net[net < 0]
    equity = capital + net.cumsum()
    peak = np.maximum.accumulate(np.concatenate(([capital], equity.to_numpy())))[1:]
    daily = net.groupby(df["close"].dt.tz_convert(zone).dt.floor("D", ambiguous=False, nonexistent="shift_forward")).sum()
    rets = daily / capital
    return {
        "net": net.sum(), "win_rate": len(wins) / len(net), "profit_factor": wins.sum() / -losses.sum(),
        "expectancy": net.mean(), "avg_win": wins.mean(), "avg_loss": losses.mean(), "std": net.std(),
        "max_dd": float(((peak - equity.to_numpy()) / peak).max()), "sharpe": rets.mean() / rets.std() * np.sqrt(252),
    }


def grouping():
    local = df["open"].dt.tz_convert(zone)
    frame = df.assign(weekday=local.dt.weekday, hour=local.dt.hour, win=df["net"] > 0, loss=df["net"] < 0,
                      held=(df["close"] - df["open"]).dt.total_seconds())
    return [frame.groupby(key).agg(trades=("net", "size"), net=("net", "sum"), fees=("fees", "sum"),
                                   wins=("win", "sum"), losses=("loss", "sum"), expectancy=("net", "mean"),
                                   held=("held", "mean")) for key in ("symbol", "weekday", "hour")]


def drawdown():
    equity = capital + df["net"].cumsum()
    peak = np.maximum.accumulate(np.concatenate(([capital], equity.to_numpy())))[1:]
    return pd.DataFrame({"time": df["close"], "equity": equity, "drawdown": peak - equity.to_numpy()})


def fees():
    return df.groupby("symbol").agg(fees=("fees", "sum"), trades=("fees", "size")).sort_values("fees")


last = df["close"].max()


def calendar3y():
    start = pd.Timestamp(year=last.year - 2, month=1, day=1, tz=zone)
    local = df["close"].dt.tz_convert(zone)
    part = df[local >= start]
    day = local[local >= start].dt.date
    return part.groupby(day).agg(net=("net", "sum"), trades=("net", "size"))


figures = {"summary": summary, "grouping": grouping, "drawdown": drawdown, "fees": fees, "calendar3y": calendar3y}
out["pandas_ms"] = {name: median_ms(f) for name, f in figures.items()}

print(json.dumps(out))
