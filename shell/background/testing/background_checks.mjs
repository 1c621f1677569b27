// The background work of a running `kavro --serve`: the clean-up of
// earlier update folders in $TMPDIR at start, and the scheduler's first FX
// update about 20 s in (it fails here, without network, and says so once).
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, readLogs, sleep } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const exe = argv[argv.indexOf('--kavro') + 1];
if (!exe) { console.log('usage: background_checks.mjs --kavro EXE'); process.exit(2); }
const t = new Tally();

const tmp = tempDir('bg-tmp');
for (const d of ['Kavro-1.3.2-updater-a', 'Kavro-1.4.0-updater-b', 'Kavro-1.5.0-updater-c', 'Kavro-latest-updater-x']) {
  fs.mkdirSync(path.join(tmp, d, 'inner'), { recursive: true });
  fs.writeFileSync(path.join(tmp, d, 'inner', 'f'), 'x');
}
fs.writeFileSync(path.join(tmp, 'Kavro-1.0.0-updater-file'), 'a file');

const started = Date.now();
const k = await startKavro(exe, { env: { TMPDIR: tmp } });
const waitLog = async (re, ms) => {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const m = readLogs(k.dir).match(re);
    if (m) return m;
    await sleep(250);
  }
  return null;
};
try {
  await t.check('start-up removes exactly the stale update folders and logs how many', async () => {
    const line = await waitLog(/ INFO kavro::commands::update: removed installers left in %TEMP% by previous updates removed=(\d+)\n/, 10000);
    assert(line, 'no clean-up line');
    eq(line[1], '2', 'removed');
    eq(fs.readdirSync(tmp).sort(), ['Kavro-1.0.0-updater-file', 'Kavro-1.5.0-updater-c', 'Kavro-latest-updater-x'], 'left');
  });

  await t.check('the first scheduler tick tries the FX update once, about 20 s after start', async () => {
    const line = await waitLog(/ WARN kavro::commands::scheduler: ECB rates update failed: /, 75000);
    assert(line, 'no ECB warning within 75 s');
    const after = (Date.now() - started) / 1000;
    assert(after >= 19, `warning after ${after} s`);
    // The next tick (60 s later) must not try again: 12 hours have not passed.
    await sleep(Math.max(0, 85000 - (Date.now() - started)));
    const n = readLogs(k.dir).split('\n').filter((l) => l.includes('ECB rates update failed')).length;
    eq(n, 1, 'ECB warnings');
  });
} finally {
  await stopKavro(k);
  fs.rmSync(tmp, { recursive: true, force: true });
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
