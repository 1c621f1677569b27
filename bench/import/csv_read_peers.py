#!/usr/bin/env python3
"""Peers' reading of a CSV file, for csv_read_bench: median milliseconds of
pandas' read_csv (as it types the columns, and with the two time columns
parsed), of Python's csv module (split only), and of DuckDB's read_csv when
the module is installed. With "italian" after the run count the file is read
as the Italian brokers write it (semicolons, decimal comma, points grouping
thousands, day-first dates). Prints one JSON object; a peer that is missing
is left out."""
import json
import statistics
import sys
import time


def median_ms(fn, runs):
    xs = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        xs.append((time.perf_counter() - start) * 1000)
    return statistics.median(xs)


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    italian = len(sys.argv) > 3 and sys.argv[3] == "italian"
    dialect = {"sep": ";", "decimal": ",", "thousands": "."} if italian else {}
    dates = ["open_time", "close_time"]
    out = {}
    try:
        import pandas as pd

        out["pandas_ms"] = median_ms(lambda: pd.read_csv(path, **dialect), runs)
        # Day-first times without a format take pandas minutes per million
        # rows (it guesses each cell): that figure is left out.
        if not italian:
            out["pandas_dates_ms"] = median_ms(lambda: pd.read_csv(path, parse_dates=dates, **dialect), runs)
    except ImportError:
        pass

    import csv

    def split():
        with open(path, newline="", encoding="utf-8") as f:
            for _ in csv.reader(f, delimiter=";" if italian else ","):
                pass

    out["csv_module_ms"] = median_ms(split, runs)
    try:
        import duckdb

        def duck():
            con = duckdb.connect()
            con.execute("CREATE TABLE t AS SELECT * FROM read_csv(?)", [path])

        out["duckdb_ms"] = median_ms(duck, runs)
    except ImportError:
        pass
    print(json.dumps(out))


if __name__ == "__main__":
    main()
