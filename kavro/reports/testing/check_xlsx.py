#!/usr/bin/env python3
"""Reads the fixture workbook of the XLSX writer test with openpyxl and checks
values, number formats, the text fallback, panes, filters, print settings,
hidden columns and the document properties. Exit status 1 on any failure."""
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
failed = []
checks = 0


def check(name, got, want):
    global checks
    checks += 1
    if got != want:
        failed.append(f"{name}: got {got!r}, want {want!r}")


check("sheets", wb.sheetnames, ["Intestazione", "Valori", "Importi", "Vuota", "Larga"])
props = wb.properties
check("author", props.creator, "Kavro")
check("title", props.title, "Riepilogo mensile")
check("comment", props.description, "Kavro 1.4.0 \u2014 01/01/2024 \u2013 31/01/2024 \u2014 EUR")

kv = wb["Intestazione"]
check("kv title", kv["A1"].value, "Intestazione")
check("kv title bold", (kv["A1"].font.b, kv["A1"].font.sz), (True, 14))
check("kv empty row 2", kv["A2"].value, None)
check("kv label", kv["A3"].value, "Valuta")
check("kv label colour", kv["A3"].font.color.rgb[-6:], "4B5565")
check("kv no freeze", kv.freeze_panes, None)
check("kv no filter", kv.auto_filter.ref, None)

v = wb["Valori"]
check("freeze", v.freeze_panes, "A2")
check("header fill", v["A1"].fill.fgColor.rgb[-6:], "EEF1F5")
check("header height", v.row_dimensions[1].height, 30)
check("print titles", v.print_title_rows, "$1:$1")
check("paper", v.page_setup.paperSize, 9)
check("portrait at 8 columns", v.page_setup.orientation in (None, "portrait", "default"), True)
check("filter", v.auto_filter.ref, "A1:H3")
row = [c for c in v[2]]
check("percent", (row[0].value, row[0].number_format), (0.125, "0.00%"))
check("datetime format", row[1].number_format, "yyyy-mm-dd hh:mm:ss")
check("date", (row[2].number_format, row[2].is_date), ("yyyy-mm-dd", True))
check("duration format", row[3].number_format, "[h]:mm:ss")
check("money", (row[4].value, row[4].number_format), (0.1, "#,##0.00"))
# The library writes 16 significant digits: a number within the double's
# last digits of the decimal (spreadsheets keep 15).
check("17 digits: a number", (row[5].data_type, abs(row[5].value - 0.30000000000000004) < 1e-16), ("n", True))
check("28 digits: a number", (row[6].data_type, abs(row[6].value / 1.2345678901234568e27 - 1) < 1e-15), ("n", True))
check("integer", (row[7].value, row[7].number_format), (45, "0"))
row3 = [c for c in v[3]]
check("invalid date stays text", (row3[2].value, row3[2].data_type), ("2024-02-30", "s"))
check("big integer as text", (row3[7].value, row3[7].data_type), ("1152921504606846977", "s"))
total = [c for c in v[4]]
check("total bold and top border", [(c.font.b, c.border.top.style) for c in total], [(True, "thin")] * 8)
check("note", (v["A6"].value, v["A6"].font.i), ("una nota", True))
check("hidden column", v.column_dimensions["H"].hidden, True)
# The library stores the width with its padding (12 characters: 12.71).
check("width", 12 < v.column_dimensions["A"].width < 13, True)

# Amounts whose shortest text needs 17 digits as doubles are numbers too, so
# a spreadsheet's sum of the column is the decimal sum.
from decimal import Decimal

a = wb["Importi"]
amounts = [a.cell(row=r, column=1) for r in range(2, a.max_row + 1)]
check("amounts all numbers", {c.data_type for c in amounts}, {"n"})
check("amounts money format", {c.number_format for c in amounts}, {"#,##0.00"})
check("sum to the cent", round(sum(c.value for c in amounts), 2), float(Decimal("94.4") + Decimal("8.54") + Decimal("76.04") + Decimal("-19975.28")))

e = wb["Vuota"]
check("empty grid header", e["A1"].value, "Simbolo")
check("empty grid freeze", e.freeze_panes, "A2")
check("empty grid no filter", e.auto_filter.ref, None)
check("empty grid print titles", e.print_title_rows, "$1:$1")

w = wb["Larga"]
check("landscape at 9 columns", w.page_setup.orientation, "landscape")

# The raw values as the file holds them (openpyxl turns dates into datetimes).
import re
import zipfile

sheet = zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet2.xml").decode()
cells = dict(re.findall(r'<c r="([A-Z]+2)"[^>]*><v>([^<]*)</v>', sheet))
check("datetime raw", abs(float(cells["B2"]) - 25569.041666666668) < 1e-9, True)
check("date raw", cells["C2"], "45351")
check("duration raw", abs(float(cells["D2"]) - 90061000 / 86400000) < 1e-12 and cells["D2"].startswith("1.0423"), True)

for f in failed:
    print("FAIL", f)
print(f"{checks - len(failed)} passed, {len(failed)} failed")
sys.exit(1 if failed else 0)
