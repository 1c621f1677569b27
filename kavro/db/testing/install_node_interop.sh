#!/usr/bin/env bash
# Installs the reference engine used by the interop tests (a Node module
# built from source against /usr/include/node) into a cache folder outside
# the source tree. Prints the folder that holds node_modules. A second run
# with the module already built does nothing.
set -euo pipefail
pkg="better-sqlite3-multiple-ciphers"
ver="12.11.1"
dir="${KAVRO_NODE_INTEROP_DIR:-${HOME:-/root}/.cache/kavro/node-interop}"
mkdir -p "$dir"
if [ -f "$dir/.installed-$ver" ] && node -e "require('$dir/node_modules/$pkg')" 2>/dev/null; then
  echo "$dir"
  exit 0
fi
# One installer at a time (ctest may start several tests at once).
exec 9>"$dir/.lock"
flock 9
if [ ! -f "$dir/.installed-$ver" ] || ! node -e "require('$dir/node_modules/$pkg')" 2>/dev/null; then
  cd "$dir"
  [ -f package.json ] || printf '{"name":"kavro-node-interop","private":true}\n' > package.json
  # Node 20 has no prebuilt binary for this version here: build it from
  # source against the system's Node headers. Running as root needs
  # unsafe-perm so the install scripts run.
  npm_config_nodedir=/usr npm_config_unsafe_perm=true \
    npm install --no-audit --no-fund --loglevel=error "$pkg@$ver" >&2
  node -e "require('$dir/node_modules/$pkg')"
  touch "$dir/.installed-$ver"
fi
echo "$dir"
