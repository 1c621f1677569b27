#!/usr/bin/python3
"""The records each statement of this folder holds, read independently of the
importer: csv, decimal and zoneinfo for text files, openpyxl for XLSX, the
ODS XML itself for ODS. Every file's layout (delimiter, decimal separator,
date order, fee convention) is written down here by hand, as a person reading
the file would. Writes expected.tsv, one line per record:

    file  row  time_ms  symbol  side  qty  price  fee  pnl
    file  row  rejected

with "-" for a missing value and decimals in plain notation.
Run with --check to compare with the committed expected.tsv instead."""
import csv
import datetime as dt
import pathlib
import re
import sys
import xml.etree.ElementTree as ET
import zipfile
from decimal import Decimal
from zoneinfo import ZoneInfo

import openpyxl

HERE = pathlib.Path(__file__).resolve().parent
LIMIT = Decimal(2) ** 96  # the importer's exact decimals hold less


def plain(d):
    if d is None:
        return "-"
    s = format(d, "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def number(text, comma):
    """A number as a person reads it, knowing the file's decimal separator."""
    t = text.strip()
    if not t:
        return None
    negative = "(" in t and ")" in t
    t = t.replace("\u2212", "-")
    t = re.sub(r"[€$()\s]", "", t)
    if t.startswith("-"):
        negative = True
        t = t[1:]
    t = t.replace(".", "").replace(",", ".") if comma else t.replace(",", "")
    d = Decimal(t)
    return -d if negative else d


def ms(naive, zone):
    return int(naive.replace(tzinfo=ZoneInfo(zone)).timestamp() * 1000)


def side_of(word, buys, sells):
    w = word.strip().lower()
    if w in buys:
        return "buy"
    if w in sells:
        return "sell"
    raise ValueError(word)


def text_file(name, delimiter, comma, zone, time_format, cols, buys, sells, fees_negative):
    out = []
    with open(HERE / name, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter=delimiter))
    header = rows[0]
    for i, row in enumerate(rows[1:], start=2):
        cell = dict(zip(header, row))
        when = " ".join(cell[c] for c in cols["time"])
        t = ms(dt.datetime.strptime(when, time_format), zone)
        qty = number(cell[cols["qty"]], comma)
        price = number(cell[cols["price"]], comma)
        if abs(price) >= LIMIT or abs(qty) >= LIMIT:
            out.append((name, i, "rejected"))
            continue
        fee = number(cell[cols["fee"]], comma) if "fee" in cols else None
        if fee is not None and fees_negative:
            fee = -fee
        pnl = number(cell[cols["pnl"]], comma) if "pnl" in cols else None
        side = side_of(cell[cols["side"]], buys, sells)
        out.append((name, i, t, cell[cols["symbol"]], side, plain(abs(qty)), plain(price), plain(fee), plain(pnl)))
    return out


IT_BUY = {"a", "acq", "acquisto"}
IT_SELL = {"v", "ven", "vendita"}


def workbook_value(v):
    if isinstance(v, float):
        return Decimal(repr(v))
    if isinstance(v, int):
        return Decimal(v)
    return Decimal(v.replace(".", "").replace(",", "."))  # text cells of Italian sheets


def xlsx_file(name, zone, cols, buys, sells):
    ws = openpyxl.load_workbook(HERE / name).active
    rows = list(ws.iter_rows(values_only=True))
    header = rows[0]
    out = []
    for i, row in enumerate(rows[1:], start=2):
        cell = dict(zip(header, row))
        if "time_of_day" in cols:
            when = dt.datetime.combine(cell[cols["time"]].date(), cell[cols["time_of_day"]])
        else:
            when = cell[cols["time"]]
        fee = workbook_value(cell[cols["fee"]]) if "fee" in cols else None
        out.append((name, i, ms(when, zone), cell[cols["symbol"]], side_of(cell[cols["side"]], buys, sells),
                    plain(workbook_value(cell[cols["qty"]])), plain(workbook_value(cell[cols["price"]])),
                    plain(fee), "-"))
    return out


def ods_file(name, zone):
    ns = {"table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
          "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
          "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0"}
    root = ET.fromstring(zipfile.ZipFile(HERE / name).read("content.xml"))
    office = "{%s}" % ns["office"]
    out = []
    rows = root.findall(".//table:table-row", ns)
    for i, row in enumerate(rows[1:], start=2):
        cells = row.findall("table:table-cell", ns)
        day = dt.date.fromisoformat(cells[0].get(office + "date-value"))
        h, m, s = map(int, re.fullmatch(r"PT(\d+)H(\d+)M(\d+)S", cells[1].get(office + "time-value")).groups())
        texts = ["".join(c.itertext()) for c in cells]
        out.append((name, i, ms(dt.datetime.combine(day, dt.time(h, m, s)), zone), texts[2],
                    side_of(texts[3], {"acquisto"}, {"vendita"}), plain(Decimal(cells[4].get(office + "value"))),
                    plain(Decimal(cells[5].get(office + "value"))), "-", "-"))
    return out


def records():
    out = []
    it_cols = {"time": ["Data"], "symbol": "Titolo", "side": "Segno", "qty": "Quantità", "price": "Prezzo",
               "fee": "Commissioni"}
    out += text_file("it_banca_punti.csv", ";", True, "Europe/Rome", "%d/%m/%Y %H:%M:%S", it_cols, IT_BUY, IT_SELL,
                     fees_negative=True)
    out += text_file("it_banca_euro.txt", "\t", True, "Europe/Rome", "%d/%m/%Y %H:%M:%S",
                     dict(it_cols, pnl="Utile"), IT_BUY, IT_SELL, fees_negative=False)
    out += text_file("it_data_breve.csv", ";", True, "Europe/Rome", "%d/%m/%y %H:%M",
                     {"time": ["Data"], "symbol": "Simbolo", "side": "Tipo", "qty": "Quantità", "price": "Prezzo"},
                     IT_BUY, IT_SELL, fees_negative=False)
    out += text_file("us_broker.csv", ",", False, "America/New_York", "%m/%d/%Y %H:%M:%S",
                     {"time": ["Date", "Time"], "symbol": "Symbol", "side": "Action", "qty": "Quantity",
                      "price": "Price", "fee": "Commission", "pnl": "Realized P/L"},
                     {"bot", "buy to cover"}, {"sld", "sell short"}, fees_negative=True)
    out += text_file("cripto_esponenti.csv", ",", False, "UTC", "%Y-%m-%d %H:%M:%S",
                     {"time": ["Date(UTC)"], "symbol": "Pair", "side": "Side", "qty": "Executed", "price": "Price",
                      "fee": "Fee"}, {"buy"}, {"sell"}, fees_negative=False)
    out += text_file("commissioni_miste.csv", ",", False, "America/Chicago", "%Y-%m-%d %H:%M:%S",
                     {"time": ["Time"], "symbol": "Symbol", "side": "Side", "qty": "Qty", "price": "Price",
                      "fee": "Commission"}, {"buy"}, {"sell"}, fees_negative=True)
    out += xlsx_file("xlsx_prezzo_testo.xlsx", "Europe/Rome",
                     {"time": "Data", "symbol": "Simbolo", "side": "Tipo", "qty": "Quantità", "price": "Prezzo",
                      "fee": "Commissioni"}, {"acquisto"}, {"vendita"})
    out += xlsx_file("xlsx_data_ora.xlsx", "Europe/Rome",
                     {"time": "Data", "time_of_day": "Ora", "symbol": "Simbolo", "side": "Tipo", "qty": "Volume",
                      "price": "Prezzo"}, {"acquisto"}, {"vendita"})
    out += ods_file("ods_data_ora.ods", "Europe/Rome")
    out += xlsx_file("xlsx_1904.xlsx", "America/New_York",
                     {"time": "Date/Time", "symbol": "Symbol", "side": "Side", "qty": "Quantity", "price": "Price"},
                     {"buy"}, {"sell"})
    return "".join("\t".join(str(x) for x in r) + "\n" for r in out)


if __name__ == "__main__":
    text = records()
    target = HERE / "expected.tsv"
    if "--check" in sys.argv:
        if target.read_text(encoding="utf-8") != text:
            sys.exit("expected.tsv differs from what this script reads")
        print("expected.tsv matches")
    else:
        target.write_text(text, encoding="utf-8")
