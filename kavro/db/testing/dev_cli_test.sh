#!/usr/bin/env bash
# The kavro-dev db subcommands as scripts use them: result lines and errors.
set -euo pipefail
dev="$1"
t="$(mktemp -d)"
trap 'rm -rf "$t"' EXIT
K=000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F
K2=FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100
fail() { echo "FAIL: $*"; exit 1; }
expect() { # expect "<wanted line>" command...
  local want="$1"; shift
  local got; got="$("$@" || true)"
  [ "$got" = "$want" ] || fail "$* -> '$got', wanted '$want'"
}

expect "ok created=1 version=25" "$dev" db open "$t/kavro.db" $K --readers 3
expect "ok created=0 version=25" "$dev" db open "$t/kavro.db" $K
expect "err WrongKey: chiave del database errata o file danneggiato" "$dev" db open "$t/kavro.db" $K2
"$dev" db exec "$t/kavro.db" $K "INSERT INTO settings VALUES ('a', '1'), ('b', '2')" >/dev/null
expect $'a\t1\nb\t2' "$dev" db exec "$t/kavro.db" $K "SELECT key, value FROM settings ORDER BY key"
expect "ok" "$dev" db copy "$t/kavro.db" $K "$t/copy.db" $K2
expect "1" "$dev" db exec "$t/copy.db" $K2 "SELECT value FROM settings WHERE key = 'a'"
out="$("$dev" db backup "$t/kavro.db" $K "$t/b.kavrobak" 'dieci-car!')"
case "$out" in '{"schemaVersion":25,"accounts":0,"executions":0,"trades":0,"journalEntries":0,"bytes":'*) ;; *) fail "backup: $out";; esac
bytes="${out##*\"bytes\":}"; bytes="${bytes%\}}"
[ "$(stat -c %s "$t/b.kavrobak")" -eq $((24 + bytes)) ] || fail "backup length"
out="$("$dev" db backup-open "$t/b.kavrobak" 'dieci-car!' "$t/w")"
[ "$out" = "{\"candidatePath\":\"$t/w/restore-candidate.db\",\"contents\":{\"schemaVersion\":25,\"accounts\":0,\"executions\":0,\"trades\":0,\"journalEntries\":0,\"bytes\":$bytes}}" ] || fail "backup-open: $out"
expect "err Integrity: integrità del database non verificata: passphrase errata o backup danneggiato" \
  "$dev" db backup-open "$t/b.kavrobak" 'sbagliata!!' "$t/w"
expect "err Security: sicurezza: formato non valido: la passphrase del backup deve avere almeno 10 caratteri" \
  "$dev" db backup-open "$t/b.kavrobak" 'nove-car!' "$t/w"
"$dev" db exec "$t/kavro.db" $K "PRAGMA user_version = 26" >/dev/null
expect "err SchemaTooNew: il database è stato creato da una versione più recente di Kavro (schema 26, supportato 25)" \
  "$dev" db open "$t/kavro.db" $K
echo "kavro-dev db: all checks passed"
