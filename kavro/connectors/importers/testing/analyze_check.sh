#!/bin/sh
# Runs the MetaTrader fixtures through `kavro-dev analyze` and checks the
# trade count and net result against the totals the statements print
# themselves. Usage: analyze_check.sh KAVRO_DEV SOURCE_DIR
set -eu
dev="$1"
data="$2/testdata/importers"
fail=0

field() { # JSON-LINE KEY -> the value of a top-level scalar key
  printf '%s\n' "$1" | sed -n "s/.*\"$2\":\"\{0,1\}\([^\",}]*\).*/\1/p"
}

# MetaTrader 4: "Total Trades:" and "Closed Trade P/L:" (commission, swap and
# taxes included; the taxes stay outside the trades as ledger rows).
totals=$("$dev" analyze "$data/mt4_statement.htm" --importer mt4-statement --timezone NY+7 | tail -n 1)
trades=$(field "$totals" closedTrades)
net=$(field "$totals" netPnl)
outside=$(field "$totals" ledgerOutsideTrades)
want_trades=$(sed -n 's/.*Total Trades:<\/td><td colspan=2>\([0-9]*\)<.*/\1/p' "$data/mt4_statement.htm")
want_net=$(sed -n 's/.*Closed Trade P\/L:<\/b><\/td><td colspan=2 class=mspt><b>\([-0-9. ]*\)<.*/\1/p' "$data/mt4_statement.htm" | tr -d ' ')
got_net=$(awk "BEGIN { printf \"%.2f\", $net + $outside }")
if [ "$trades" != "$want_trades" ] || [ "$got_net" != "$want_net" ]; then
  echo "mt4: trades $trades (want $want_trades), net $got_net (want $want_net)"; fail=1
fi

# MetaTrader 5: "Total Trades:" and "Total Net Profit:" of the Results block.
html=$(iconv -f UTF-16LE -t UTF-8 "$data/mt5_report.html")
totals=$("$dev" analyze "$data/mt5_report.html" --importer mt5-report --timezone NY+7 | tail -n 1)
trades=$(field "$totals" closedTrades)
net=$(field "$totals" netPnl)
want_trades=$(printf '%s\n' "$html" | sed -n 's/.*Total Trades:<\/td><td colspan="2"><b>\([0-9]*\)<.*/\1/p')
want_net=$(printf '%s\n' "$html" | sed -n 's/.*Total Net Profit:<\/td><td colspan="2"><b>\([-0-9. ]*\)<.*/\1/p' | tr -d ' ')
got_net=$(awk "BEGIN { printf \"%.2f\", $net }")
if [ "$trades" != "$want_trades" ] || [ "$got_net" != "$want_net" ]; then
  echo "mt5: trades $trades (want $want_trades), net $got_net (want $want_net)"; fail=1
fi

[ "$fail" = 0 ] && echo "statement totals match (mt4 and mt5)"
exit "$fail"
