#!/usr/bin/env bash
# Interface timings: cold load of #/ to kavro:overview-ready and a period change.
set -euo pipefail
root="@PROJECT_SOURCE_DIR@"
exec node "$root/bench/ui/run.mjs" "$@"
