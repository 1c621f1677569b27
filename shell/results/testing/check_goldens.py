#!/usr/bin/env python3
"""Every golden result text against the key lists copied from the result
tables: keys in order, none missing, none extra, none repeated, nested
records checked by their own lists. Usage: check_goldens.py TESTDATA_DIR"""
import json
import pathlib
import sys

root = pathlib.Path(sys.argv[1])
lists = {}
for f in sorted((root / "result_keys").glob("*.txt")):
    if f.name == "codes.txt":
        continue
    entries = []
    for line in f.read_text(encoding="utf-8").splitlines():
        if line.strip():
            parts = line.split()
            entries.append((parts[0], parts[1] if len(parts) > 1 else None))
    lists[f.stem] = entries


class Obj(list):
    """An object's members as (key, value) pairs in text order."""


def no_duplicates(pairs):
    seen = set()
    for k, _ in pairs:
        if k in seen:
            raise ValueError(f"duplicate key {k!r}")
        seen.add(k)
    return Obj(pairs)


failures = []


def check(value, record, where):
    if value is None:
        return
    if isinstance(value, list) and not isinstance(value, Obj):
        for i, element in enumerate(value):
            check(element, record, f"{where}[{i}]")
        return
    if not isinstance(value, Obj):
        failures.append(f"{where}: expected an object of {record}, found {value!r}")
        return
    expected = [k for k, _ in lists[record]]
    keys = [k for k, _ in value]
    if keys != expected:
        failures.append(f"{where}: keys of {record} differ:\n  got      {keys}\n  expected {expected}")
        return
    members = dict(value)
    for key, nested in lists[record]:
        if nested is not None:
            if nested not in lists:
                failures.append(f"{where}.{key}: no key list for {nested}")
                continue
            check(members[key], nested, f"{where}.{key}")


goldens = sorted((root / "results").glob("*.json"))
names = set()
for g in goldens:
    record, form, _ = g.name.split(".")
    names.add(record)
    if record not in lists:
        failures.append(f"{g.name}: no key list {record}.txt")
        continue
    text = g.read_text(encoding="utf-8").rstrip("\n")
    try:
        doc = json.loads(text, object_pairs_hook=no_duplicates)
    except ValueError as e:
        failures.append(f"{g.name}: {e}")
        continue
    check(doc, record, f"{record}.{form}")
for record in sorted(set(lists) - names):
    failures.append(f"{record}: key list without golden texts")
for record in sorted(names):
    for form in ("empty", "filled"):
        if not (root / "results" / f"{record}.{form}.json").exists():
            failures.append(f"{record}: no {form} golden")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"ok: {len(goldens)} golden texts of {len(names)} records")
