#!/usr/bin/env bash
# Command timings on a generated history (demo data plus 100,000 imported
# round trips unless KAVRO_BENCH_TRADES says otherwise), through the program.
set -euo pipefail
root="@PROJECT_SOURCE_DIR@"
exec node "$root/bench/shell/large_history.mjs" --kavro "@PROJECT_BINARY_DIR@/bin/kavro" --trades "${KAVRO_BENCH_TRADES:-100000}" "$@"
