// Where the interface is, as a person starting `kavro` from a terminal sees
// it: the address on standard output at start (a login link only on a
// terminal, never in text that may be kept), and a browser opener that fails
// (no display) logged as a warning rather than "opened". Prints
// "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { Tally, assert, tempDir, sleep, readLogs } from './lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: address_checks.mjs --kavro EXE'); process.exit(2); }

const t = new Tally();

// A run of kavro (through `script` for a terminal), its standard output read
// until `until` matches or 20 s pass; then it is stopped.
async function run({ args, tty = false, opener, until }) {
  const dir = tempDir('address');
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  if (opener !== undefined) fs.writeFileSync(path.join(bin, 'xdg-open'), opener, { mode: 0o755 });
  const env = { ...process.env, KAVRO_DATA_DIR: path.join(dir, 'data'), KAVRO_SECRETS_DIR: tempDir('address-secrets'), PATH: `${bin}:${process.env.PATH}` };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const cmd = tty ? ['script', ['-qfec', [exe, ...args].map((a) => `'${a}'`).join(' '), '/dev/null']] : [exe, args];
  const child = spawn(cmd[0], cmd[1], { env, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', () => {});
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline && !until(out, dir)) await sleep(100);
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  await new Promise((r) => (child.exitCode !== null ? r() : child.once('exit', r)));
  return { out, logs: readLogs(path.join(dir, 'data')) };
}

const LINK = /^Kavro: http:\/\/127\.0\.0\.1:(\d+)\/\?k=[A-Za-z0-9_-]{43}#\/\r?$/m;
const PLAIN = /^Kavro: http:\/\/127\.0\.0\.1:(\d+)\/ \(run `kavro --open-url` for a login link\)$/m;

await t.check('not a terminal: the address alone on standard output, no login code', async () => {
  const r = await run({ args: ['--serve', '--port', '0', '--no-open'], until: (o) => PLAIN.test(o) });
  assert(PLAIN.test(r.out), `standard output: ${JSON.stringify(r.out)}`);
  assert(!/\?k=/.test(r.out), 'a login code printed where it may be kept');
});

await t.check('a terminal: a login link on standard output', async () => {
  const r = await run({ args: ['--serve', '--port', '0', '--no-open'], tty: true, until: (o) => LINK.test(o) });
  assert(LINK.test(r.out), `terminal output: ${JSON.stringify(r.out)}`);
});

await t.check('an opener that fails is a warning, never "opened in the browser"', async () => {
  const warned = (dir) => /the browser opener failed/.test(readLogs(path.join(dir, 'data')));
  const r = await run({ args: ['--serve', '--port', '0'], opener: '#!/bin/sh\necho "no display" >&2\nexit 3\n', until: (o, dir) => PLAIN.test(o) && warned(dir) });
  assert(PLAIN.test(r.out), `standard output: ${JSON.stringify(r.out)}`);
  assert(/WARN|warn/.test(r.logs.split('\n').find((l) => l.includes('the browser opener failed')) ?? ''), `no warning logged:\n${r.logs.slice(-1500)}`);
  assert(!r.logs.includes('interface opened in the browser'), 'a failed opener logged as opened');
});

await t.check('an opener that succeeds is logged as opened', async () => {
  const opened = (dir) => readLogs(path.join(dir, 'data')).includes('interface opened in the browser');
  const r = await run({ args: ['--serve', '--port', '0'], opener: '#!/bin/sh\nexit 0\n', until: (o, dir) => opened(dir) });
  assert(r.logs.includes('interface opened in the browser'), `not logged:\n${r.logs.slice(-800)}`);
});

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
