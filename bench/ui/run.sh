#!/usr/bin/env bash
# Interface timings: cold load of #/ to kavro:overview-ready and a period
# change, the accounts page, the trade explorer, the analysis pages, and the
# reports, print and intelligence pages. Every page on a million-trade
# history is a separate, longer run: node bench/ui/pages.mjs --keep DIR.
set -euo pipefail
root="@PROJECT_SOURCE_DIR@"
for b in run accounts explorer analysis reports; do
  echo "== bench/ui/$b.mjs"
  node "$root/bench/ui/$b.mjs"
done
