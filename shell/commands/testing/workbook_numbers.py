#!/usr/bin/env python3
"""Reads a trade-list workbook with openpyxl beside the CSV of the same view:
every column whose CSV values are all decimal numbers holds number cells in
the workbook, and the workbook's sum of the net column equals the exact
decimal sum of the CSV to the cent. Prints one JSON object:
{"columns": n, "text": [problems], "csvNet": "...", "xlsxNet": float}."""
import csv
import json
import re
import sys
from decimal import Decimal

import openpyxl

xlsx, csv_path, sheet, net_header = sys.argv[1:5]
number = re.compile(r"^-?\d+(\.\d+)?$")
with open(csv_path, newline="", encoding="utf-8-sig") as f:
    records = list(csv.reader(f))
header, body = records[0], records[1:]
numeric = [i for i, h in enumerate(header)
           if any(r[i] for r in body) and all(number.match(r[i]) for r in body if r[i])]

ws = openpyxl.load_workbook(xlsx, read_only=True)[sheet]
rows = ws.iter_rows(values_only=True)
for top in rows:
    if top and list(top[:len(header)]) == header:
        break
else:
    print(json.dumps({"columns": 0, "text": ["no header row like the CSV's"], "csvNet": "0", "xlsxNet": 0}))
    sys.exit(0)
problems, xlsx_net, n = [], 0.0, 0
net = header.index(net_header)
for row in rows:
    if n == len(body):
        break  # the table's end; notes may follow
    for i in numeric:
        v = row[i]
        if body[n][i] == "":
            continue
        if not isinstance(v, (int, float)) or isinstance(v, bool):
            problems.append(f"row {n + 1} {header[i]}: {v!r}")
    if isinstance(row[net], (int, float)):
        xlsx_net += row[net]
    n += 1
if n != len(body):
    problems.append(f"{n} rows in the workbook, {len(body)} in the CSV")
csv_net = sum((Decimal(r[net]) for r in body if r[net]), Decimal(0))
print(json.dumps({"columns": len(numeric), "text": problems[:10], "csvNet": str(csv_net), "xlsxNet": xlsx_net}))
