#!/usr/bin/env bash
# Regenerates the statement fixtures from statement.csv with real spreadsheet
# programs: LibreOffice Calc (XLSX, XLS, ODS, TSV) and SheetJS (XLSB, which
# LibreOffice cannot write). Needs soffice and a node_modules with xlsx@0.18.5
# (NODE_PATH). The outputs are committed; tests never run this.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/statement.csv" "$work/"
cd "$work"
filter='CSV:44,34,76,1'
soffice --headless --infilter="$filter" --convert-to xlsx statement.csv >/dev/null
soffice --headless --infilter="$filter" --convert-to xls statement.csv >/dev/null
soffice --headless --infilter="$filter" --convert-to ods statement.csv >/dev/null
mkdir tsv
soffice --headless --infilter="$filter" --convert-to 'csv:Text - txt - csv (StarCalc):9,34,76,1' --outdir tsv statement.csv >/dev/null
cp statement.xlsx statement.xls statement.ods "$here/"
cp tsv/statement.csv "$here/statement.tsv"
node -e '
const XLSX = require("xlsx");
const wb = XLSX.readFile("statement.xlsx");
XLSX.writeFile(wb, process.argv[1], {bookType: "xlsb"});
' "$here/statement.xlsb"
