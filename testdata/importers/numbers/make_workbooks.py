#!/usr/bin/python3
"""Writes the workbook fixtures of this folder: XLSX with openpyxl, ODS as
LibreOffice Calc lays it out. The outputs are committed; tests never run this."""
import datetime as dt
import pathlib
import zipfile

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904

HERE = pathlib.Path(__file__).resolve().parent


def text_prices():
    # Prices typed as text ('14,852), fees and quantities stored as numbers.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Movimenti"
    ws.append(["Data", "Simbolo", "Tipo", "Quantità", "Prezzo", "Commissioni"])
    rows = [
        (dt.datetime(2024, 3, 5, 9, 15), "ENI", "Acquisto", 1000, "14,852", 2.95),
        (dt.datetime(2024, 3, 5, 11, 0), "ENI", "Acquisto", 500, "14,9", 1.5),
        (dt.datetime(2024, 3, 6, 16, 30), "ENI", "Vendita", 1500, "15,05", 3.25),
    ]
    for r in rows:
        ws.append(list(r))
        ws.cell(ws.max_row, 1).number_format = "dd/mm/yyyy hh:mm"
    wb.save(HERE / "xlsx_prezzo_testo.xlsx")


SPLIT_ROWS = [
    (dt.date(2024, 3, 5), dt.time(14, 30, 15), "ENI", "Acquisto", 100, 14.25),
    (dt.date(2024, 3, 5), dt.time(17, 29, 59), "ENI", "Vendita", 100, 14.4),
    (dt.date(2024, 3, 31), dt.time(9, 0, 0), "ENEL", "Acquisto", 250, 6.315),
]


def split_date_time_xlsx():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Operazioni"
    ws.append(["Data", "Ora", "Simbolo", "Tipo", "Volume", "Prezzo"])
    for d, t, *rest in SPLIT_ROWS:
        ws.append([d, t, *rest])
        ws.cell(ws.max_row, 1).number_format = "dd/mm/yyyy"
        ws.cell(ws.max_row, 2).number_format = "hh:mm:ss"
    wb.save(HERE / "xlsx_data_ora.xlsx")


def split_date_time_ods():
    def cell_text(v):
        return f"<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\"><text:p>{v}</text:p></table:table-cell>"

    rows = ["<table:table-row>" + "".join(cell_text(h) for h in ["Data", "Ora", "Simbolo", "Tipo", "Volume", "Prezzo"]) + "</table:table-row>"]
    for d, t, sym, side, qty, price in SPLIT_ROWS:
        rows.append(
            "<table:table-row>"
            f"<table:table-cell table:style-name=\"ce1\" office:value-type=\"date\" office:date-value=\"{d.isoformat()}\" calcext:value-type=\"date\"><text:p>{d.strftime('%d/%m/%Y')}</text:p></table:table-cell>"
            f"<table:table-cell table:style-name=\"ce2\" office:value-type=\"time\" office:time-value=\"PT{t.hour:02}H{t.minute:02}M{t.second:02}S\" calcext:value-type=\"time\"><text:p>{t.strftime('%H:%M:%S')}</text:p></table:table-cell>"
            + cell_text(sym) + cell_text(side)
            + f"<table:table-cell office:value-type=\"float\" office:value=\"{qty}\" calcext:value-type=\"float\"><text:p>{qty}</text:p></table:table-cell>"
            f"<table:table-cell office:value-type=\"float\" office:value=\"{price!r}\" calcext:value-type=\"float\"><text:p>{str(price).replace('.', ',')}</text:p></table:table-cell>"
            "</table:table-row>"
        )
    content = (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" office:version=\"1.3\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Operazioni\">"
        "<table:table-column table:number-columns-repeated=\"6\"/>" + "".join(rows) +
        "</table:table></office:spreadsheet></office:body></office:document-content>"
    )
    manifest = (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>"
    )
    with zipfile.ZipFile(HERE / "ods_data_ora.ods", "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype", (2024, 3, 5, 0, 0, 0)), "application/vnd.oasis.opendocument.spreadsheet",
                   compress_type=zipfile.ZIP_STORED)
        for name, data in (("content.xml", content), ("META-INF/manifest.xml", manifest)):
            z.writestr(zipfile.ZipInfo(name, (2024, 3, 5, 0, 0, 0)), data, compress_type=zipfile.ZIP_DEFLATED)


def date1904():
    wb = openpyxl.Workbook()
    wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "Trades"
    ws.append(["Date/Time", "Symbol", "Side", "Quantity", "Price"])
    rows = [
        (dt.datetime(2024, 1, 31, 12, 0), "AAPL", "Buy", 10, 184.4),
        (dt.datetime(2024, 2, 29, 15, 45, 30), "AAPL", "Sell", 10, 180.75),
    ]
    for r in rows:
        ws.append(list(r))
        ws.cell(ws.max_row, 1).number_format = "yyyy-mm-dd hh:mm:ss"
    wb.save(HERE / "xlsx_1904.xlsx")


if __name__ == "__main__":
    text_prices()
    split_date_time_xlsx()
    split_date_time_ods()
    date1904()
