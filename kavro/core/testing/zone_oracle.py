#!/usr/bin/python3
"""Answers time-zone questions with Python's zoneinfo, as an independent
check of the C++ time helpers. Reads one query a line on stdin and writes one
answer a line on stdout:

  U <zone> <utc_ms>                 -> "<yyyy>-<mm>-<dd> <hour> <weekday 0=Mon> <offset s>"
  L <zone> <y> <m> <d> <H> <M> <S>  -> "<utc_ms>" (earlier instant when repeated) or "gap"
  D <zone> <y> <m> <d>              -> "<utc_ms>" of the day's start: midnight, else the
                                       first existing minute up to 03:00, else UTC midnight
"""
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
_zones = {}


def zone(name):
    if name not in _zones:
        _zones[name] = ZoneInfo(name)
    return _zones[name]


def to_ms(aware):
    d = aware - EPOCH
    return (d.days * 86400 + d.seconds) * 1000 + d.microseconds // 1000


def local_to_utc(z, naive):
    # A local time exists when it survives the trip to UTC and back; of the
    # two readings (fold 0 and 1) that survive, the earlier instant wins.
    found = []
    for fold in (0, 1):
        utc = naive.replace(tzinfo=z, fold=fold).astimezone(timezone.utc)
        if utc.astimezone(z).replace(tzinfo=None) == naive:
            found.append(to_ms(utc))
    return min(found) if found else None


def answer(fields):
    kind, z = fields[0], zone(fields[1])
    nums = [int(x) for x in fields[2:]]
    if kind == "U":
        local = (EPOCH + timedelta(milliseconds=nums[0])).astimezone(z)
        off = int(local.utcoffset().total_seconds())
        return f"{local.year:04}-{local.month:02}-{local.day:02} {local.hour} {local.weekday()} {off}"
    if kind == "L":
        ms = local_to_utc(z, datetime(*nums))
        return "gap" if ms is None else str(ms)
    if kind == "D":
        start = datetime(*nums)
        for minute in range(181):
            ms = local_to_utc(z, start + timedelta(minutes=minute))
            if ms is not None:
                return str(ms)
        return str(to_ms(start.replace(tzinfo=timezone.utc)))
    raise ValueError(kind)


def main():
    out = []
    for line in sys.stdin:
        line = line.strip()
        if line:
            out.append(answer(line.split()))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
