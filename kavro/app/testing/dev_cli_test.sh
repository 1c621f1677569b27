#!/bin/sh
# The kavro-dev app subcommands over a scratch data folder, as scripts use
# them: events first, then one result line; failures "err: " and exit 1.
set -eu
dev="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export KAVRO_SECRETS_DIR="$work/secrets"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
dir="$work/data"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect NAME ACTUAL WANTED
  [ "$2" = "$3" ] || fail "$1: got [$2], wanted [$3]"
}

out=$("$dev" app open "$dir")
expect open "$out" "{\"dataDir\":\"$dir\",\"databasePath\":\"$dir/kavro.db\",\"newKey\":true,\"schemaVersion\":25}"
out=$("$dev" app open "$dir")
case "$out" in *'"newKey":false'*) ;; *) fail "second open: $out" ;; esac

out=$("$dev" app settings-save "$dir" '{"theme":"light","autoSyncMinutes":0}')
first=$(printf '%s\n' "$out" | sed -n 1p)
expect "save event" "$first" 'event kavro://data-changed {"reason":"settings","version":1}'
case "$(printf '%s\n' "$out" | sed -n 2p)" in
  '{"onboardingCompleted":false,"language":"it","theme":"light",'*'"autoSyncMinutes":0,'*) ;;
  *) fail "save result: $out" ;;
esac
case "$("$dev" app settings-get "$dir")" in *'"theme":"light"'*) ;; *) fail "settings-get" ;; esac

if out=$("$dev" app settings-save "$dir" '{"language":"de"}'); then fail "invalid settings saved"; fi
expect "refused save" "$out" 'err: {"code":"invalid_input","details":null,"message":"lingua non supportata","remediation":null}'

out=$("$dev" app sql "$dir" "SELECT key, length(value) > 10 FROM settings ORDER BY key")
expect sql "$out" '[["app",1]]'
if "$dev" app sql "$dir" "DELETE FROM settings" >/dev/null; then fail "reader wrote"; fi
out=$("$dev" app sql "$dir" "DELETE FROM settings WHERE key = 'nothing'" --write)
expect "sql write" "$out" '[]'

out=$("$dev" app rebuild "$dir" --upgrade)
expect "upgrade due" "$out" "$(printf '%s\n%s' 'event kavro://data-changed {"reason":"rebuild","version":1}' '{"trades":0}')"
out=$("$dev" app rebuild "$dir" --upgrade)
expect "upgrade done" "$out" '{"trades":null}'
out=$("$dev" app rebuild "$dir" --currencies usdt,eur)
expect "currencies" "$out" '{"trades":0}'
if out=$("$dev" app rebuild "$dir" 00000000-0000-0000-0000-000000000001); then fail "missing account rebuilt"; fi
case "$out" in 'err: {"code":"not_found",'*) ;; *) fail "missing account: $out" ;; esac

"$dev" app put-setting "$dir" app '"x"' >/dev/null
if out=$("$dev" app settings-get "$dir"); then fail "unreadable settings opened"; fi
case "$out" in 'err: {"code":"internal","details":null,"message":"impostazioni non leggibili: '*) ;; *) fail "$out" ;; esac

rm "$dir/keystore.bin"
if out=$("$dev" app open "$dir"); then fail "opened without its key"; fi
case "$out" in 'err: {"code":"db_locked",'*) ;; *) fail "lost key: $out" ;; esac
[ ! -e "$dir/keystore.bin" ] || fail "a new key was written"
echo "ok"
