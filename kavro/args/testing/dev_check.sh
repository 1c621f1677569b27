#!/bin/sh
# kavro-dev args end to end: each line's output must match exactly.
# usage: dev_check.sh KAVRO_DEV
dev="$1"
status=0
check() {
  expected="$1"
  shift
  got=$("$dev" "$@" 2>&1)
  if [ "$got" != "$expected" ]; then
    echo "kavro-dev $*"
    echo "  expected: $expected"
    echo "  got:      $got"
    status=1
  fi
}
check '{"id":0,"name":"g","accountIds":["6ba7b810-9dad-11d1-80b4-00c04fd430c8"],"color":null}' \
  args read AccountGroup '{"id":0,"name":"g","accountIds":["{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"]}'
check 'err: missing field `tags`' \
  args read JournalEntry '{"tradeKey":"k","mistakes":[],"attachments":[],"createdAt":1,"updatedAt":2}'
check 'err: invalid args `settings` for command `save_settings`: command save_settings missing required key settings' \
  args arg save_settings settings AppSettings '{}'
check 'none' args arg risk_report ruin RiskOfRuinOptions --optional '{"ruin":null}'
check '"12.50"' args arg c amount decimal '{"amount":"12.50"}'
check '"12.5"' args arg c amount decimal '{"amount":12.50}'
check 'err: invalid args `lang` for command `c`: unknown variant, expected `it` or `en`' \
  args arg c lang ReportLang '{"lang":"de"}'
check '[1,2]' args arg c ids list:u8 '{"ids":[1,2]}'
check 'abc.csv' args sanitize 'a/b:c?.csv'
exit $status
