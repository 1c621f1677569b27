#!/usr/bin/python3
"""Checks reset-clock lines against Python's zoneinfo.

Each input line: ZONE HH:MM DAY START BEFORE AT AFTER, where START is the UTC
ms at which reset day DAY begins and BEFORE/AT/AFTER are the reset days the
program gives to START - 1 ms, START and START + 1 ms. Prints every
disagreement and the closing count; exits 1 on any.
"""
import sys
from datetime import date, datetime, time, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)


def to_ms(dt):
    return (dt - EPOCH) // timedelta(milliseconds=1)


def start_of(day, reset, zone):
    local = datetime.combine(day, reset)
    for _ in range(181):
        aware = local.replace(tzinfo=zone, fold=0)
        back = aware.astimezone(timezone.utc).astimezone(zone).replace(tzinfo=None)
        if back == local:
            return to_ms(aware)
        local += timedelta(minutes=1)
    return to_ms(datetime.combine(day, reset, tzinfo=timezone.utc))


def reset_day(ms, reset, zone):
    local = (EPOCH + timedelta(milliseconds=ms)).astimezone(zone)
    if local.time().replace(tzinfo=None) < reset:
        return local.date() - timedelta(days=1)
    return local.date()


def main():
    zones = {}
    checked = 0
    failed = 0
    for line in open(sys.argv[1]):
        name, hhmm, day, start, before, at, after = line.split()
        zone = zones.setdefault(name, ZoneInfo(name))
        h, m = hhmm.split(":")
        reset = time(int(h), int(m))
        d = date.fromisoformat(day)
        want_start = start_of(d, reset, zone)
        want = [str(reset_day(want_start + k, reset, zone)) for k in (-1, 0, 1)]
        got = [before, at, after]
        checked += 1
        if int(start) != want_start or got != want:
            failed += 1
            if failed <= 20:
                print(f"{name} {hhmm} {day}: start {start} want {want_start}; days {got} want {want}")
    print(f"{checked - failed} passed, {failed} failed")
    return 1 if failed or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
