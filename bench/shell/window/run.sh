#!/usr/bin/env bash
# Start-up of the native window against the browser mode (never run by CI):
# see run.mjs. Needs a display; without one it runs on a virtual one.
set -euo pipefail
root="@PROJECT_SOURCE_DIR@"
testing="$root/shell/testing"
if [ ! -d "$testing/node_modules/ws" ]; then (cd "$testing" && npm ci --no-audit --no-fund --silent); fi
if [ -z "${DISPLAY:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=/nonexistent/kavro-no-session-bus}"
  exec xvfb-run -a -s "-screen 0 1920x1080x24" node "$root/bench/shell/window/run.mjs" "$@"
fi
exec node "$root/bench/shell/window/run.mjs" "$@"
