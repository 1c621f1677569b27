"""kavro-dev web build and web reduce as scripts drive them: the parts of an
empty data folder, their digests recomputed here from the documents' texts,
and screenshots reduced or refused."""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

dev, root = sys.argv[1], sys.argv[2]
failures = 0


def check(name, ok, detail=""):
    global failures
    if not ok:
        failures += 1
        print(f"FAIL {name}: {detail}")


with tempfile.TemporaryDirectory() as work:
    env = dict(os.environ, KAVRO_SECRETS_DIR=os.path.join(work, "secrets"),
               DBUS_SESSION_BUS_ADDRESS=f"unix:path={work}/no-bus")
    out = subprocess.run([dev, "web", "build", os.path.join(work, "data")], env=env, capture_output=True, text=True)
    check("build exit", out.returncode == 0, out.stdout + out.stderr)
    lines = [l.split(" ") for l in out.stdout.splitlines()]
    settings = ('{"schema":1,"referenceCurrency":"USD","timezone":"Europe/Rome","dayBasis":"close_time",'
                '"breakeven":{"mode":"gross","amount":"0","r":"0.1"},"stablecoinParity":true,"demoMode":false,'
                '"riskFreeRate":"0","language":"it","annualizationDays":365}')
    want = [
        ["meta/accounts", "meta", "0", '{"schema":1,"accounts":[],"groups":[],"strategies":[]}'],
        ["meta/instruments", "meta", "0", '{"schema":1,"instruments":[]}'],
        ["meta/settings", "meta", "1", settings],
    ]
    want = [w[:3] + [hashlib.sha256(w[3].encode()).hexdigest()] for w in want]
    check("empty build", lines == want, f"{lines} != {want}")

    for name, expected in [("wide-1000x500.png", (1000, 500)), ("large-3200x1800.jpg", (1600, 900)),
                           ("anim-30x20.gif", (30, 20))]:
        jpg = os.path.join(work, name + ".jpg")
        out = subprocess.run([dev, "web", "reduce", os.path.join(root, "testdata/web", name), "--out", jpg],
                             capture_output=True, text=True)
        check(f"reduce {name}", out.returncode == 0, out.stdout + out.stderr)
        if out.returncode == 0:
            got = json.loads(out.stdout)
            check(f"reduce {name} size", (got["width"], got["height"]) == expected, got)
            data = open(jpg, "rb").read()
            check(f"reduce {name} file", len(data) == got["bytes"] and data[:3] == b"\xff\xd8\xff", len(data))
    for name in ["bitmap-8x8.bmp", "drawing.svg"]:
        out = subprocess.run([dev, "web", "reduce", os.path.join(root, "testdata/web", name)], capture_output=True,
                             text=True)
        check(f"refuse {name}", out.returncode == 1 and out.stdout.startswith("err: "), out.stdout)
        if out.stdout.startswith("err: "):
            err = json.loads(out.stdout[5:])
            check(f"refuse {name} text", err["code"] == "invalid_input" and
                  err["message"] == "Screenshot non leggibile: non viene pubblicato sul web.", err)

print(f"{failures} failed")
sys.exit(1 if failures else 0)
