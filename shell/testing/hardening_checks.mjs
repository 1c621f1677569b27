// The running program under faults, as the page and a user see it:
// - a stop during a sync (SIGTERM) ends within 5 s, the run is recorded
//   "Interrotta (chiusura dell'applicazione)", and a start made during the
//   stop waits for it and then starts normally;
// - through a real page (playwright-core on chromium), a call whose JSON
//   holds a lone surrogate is answered invalid_input while a parallel call
//   succeeds;
// - kill -9 at seeded random points of backup creation and restore staging:
//   after a restart, the next backup and a discard, no file of ours is left,
//   and the files of the data folder and the backup are 0600 under umask 000.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, sleep, readLogs } from './lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
if (!exe || !dev) { console.log('usage: hardening_checks.mjs --kavro EXE --dev KAVRO_DEV'); process.exit(2); }

const t = new Tally();
const ACCOUNT = '0190f5a3-7b2c-7d4e-8f10-00000000ab01';
const chromiumPath = process.env.KAVRO_CHROMIUM || '/usr/bin/chromium';

// Every start of kavro here runs under umask 000, so the modes checked
// below cannot come from the umask.
const underUmask0 = (args) => ({ exe: '/bin/sh', args: ['-c', 'umask 000; exec "$0" "$@"', exe, ...args] });
const start = (dir, secretsDir, env = {}) => {
  const u = underUmask0(['--serve', '--port', '0', '--url-file', path.join(dir, 'url'), '--no-open']);
  return startKavro(u.exe, { dir, secretsDir, env, args: u.args });
};
const session = async (k) => JSON.parse((await redeem(k, k.code)).body).token;
const answer = (r) => (r.status === 200 ? { ok: true, value: r.value } : { ok: false, error: r.value, status: r.status });
const call = async (k, token, cmd, args) => answer(await invokePost(k, token, cmd, args));

const sqlRead = (dir, secretsDir, q) => JSON.parse(execFileSync(dev, ['app', 'sql', dir, q],
  { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsDir }, encoding: 'utf8' }));
const sqlWrite = (dir, secretsDir, q) => execFileSync(dev, ['app', 'sql', dir, q, '--write'],
  { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsDir }, encoding: 'utf8' });

// ---- a prompt stop during a sync ---------------------------------------------------------

{
  const dir = tempDir('stop');
  const secretsDir = tempDir('stop-secrets');
  const script = path.join(dir, 'connector.json');
  const env = { KAVRO_TEST_CONNECTOR_SCRIPT: script };
  let k = await start(dir, secretsDir, env);
  eq((await stopKavro(k)).code, 0, 'first start ends cleanly');
  sqlWrite(dir, secretsDir, `INSERT INTO accounts (id, name, provider, connection, kind, base_currency, created_at, settings)
    VALUES ('${ACCOUNT}', 'Conto API', 'binance', 'api_key', 'personal', 'USD', 1700000000000, '{"connectorId":"fake"}')`);
  const lastRun = () => sqlRead(dir, secretsDir, `SELECT status, error FROM sync_runs WHERE account_id = '${ACCOUNT}' ORDER BY id DESC LIMIT 1`);
  const waitRunning = async (k2, token) => {
    for (let i = 0; i < 200; i++) {
      const r = await call(k2, token, 'sync_runs', { accountId: ACCOUNT });
      if (r.ok && r.value.length > 0 && r.value[0].status === 'running') return;
      await sleep(25);
    }
    throw new Error('the sync never ran');
  };

  await t.check('SIGTERM during a sync that waits for its token: exit 0 within 5 s, run recorded as interrupted', async () => {
    fs.writeFileSync(script, JSON.stringify([{ op: 'progress', stage: 'Scarico', done: 0 }, { op: 'wait_cancel' }]));
    k = await start(dir, secretsDir, env);
    const token = await session(k);
    const r = await call(k, token, 'sync_account', { accountId: ACCOUNT });
    assert(r.ok, JSON.stringify(r));
    await waitRunning(k, token);
    const t0 = Date.now();
    const end = await stopKavro(k);
    const took = Date.now() - t0;
    eq(end.code, 0, 'exit code');
    assert(took < 5000, `stop took ${took} ms`);
    // Recorded by the stopping copy itself (its log says so), not only
    // marked by the next start.
    const log = readLogs(dir);
    assert(log.includes('stopping: 1 running sync(s) cancelled'), log);
    assert(log.includes("sync failed: Interrotta (chiusura dell'applicazione)"), log);
    const rows = lastRun();
    eq(rows, [['error', "Interrotta (chiusura dell'applicazione)"]], 'the run');
  });

  await t.check('a start during the stop waits for the stopping copy, then starts normally', async () => {
    // This run ignores its token for 3 s: the stop lasts that long.
    fs.writeFileSync(script, JSON.stringify([{ op: 'sleep_ms', ms: 3000 }]));
    k = await start(dir, secretsDir, env);
    const token = await session(k);
    assert((await call(k, token, 'sync_account', { accountId: ACCOUNT })).ok, 'sync started');
    await waitRunning(k, token);
    const t0 = Date.now();
    k.child.kill('SIGTERM');
    await sleep(300);
    // The instance socket is silent already: no address of the dying copy.
    const u = underUmask0(['--open-url']);
    const open = spawnSync(u.exe, u.args, { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsDir },
                                            encoding: 'utf8', timeout: 20000 });
    const second = await start(dir, secretsDir, env);
    const end = await k.exited;
    const took = Date.now() - t0;
    eq(end.code, 0, 'first copy exit code');
    // The stop lasts the sync's 3 s, within the 4 s stop limit; the rest is
    // the sanitized process's own teardown, slow on a loaded machine. The
    // bound is how long a new start waits for a stopping copy (twice the
    // stop limit and 2 s): a longer stop would make the second start fail.
    assert(took < 10000, `stop took ${took} ms`);
    assert(open.stdout.trim() === '' || open.status !== 0 || !open.stdout.includes(`:${k.port}/`),
      `--open-url printed the dying copy's address: ${open.stdout}`);
    const token2 = await session(second);
    const runs = await call(second, token2, 'sync_runs', { accountId: ACCOUNT });
    assert(runs.ok, JSON.stringify(runs));
    eq(runs.value[0].status, 'error', 'status');
    eq(runs.value[0].error, "Interrotta (chiusura dell'applicazione)", 'error text');
    eq((await stopKavro(second)).code, 0, 'second copy ends cleanly');
  });
}

// ---- one bad call fails alone, through the page ------------------------------------------

if (!fs.existsSync(chromiumPath)) {
  await t.check('browser available', async () => { throw new Error(`${chromiumPath} missing`); });
} else {
  const { chromium } = await import('playwright-core');
  const dir = tempDir('page');
  const k = await start(dir, tempDir('page-secrets'));
  const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
  try {
    const page = await (await browser.newContext()).newPage();
    await t.check('a lone surrogate is that call\'s invalid_input; the parallel call succeeds', async () => {
      await page.goto(k.url);
      await page.waitForFunction(() => window.__KAVRO_IPC__ !== undefined, null, { timeout: 15000 });
      const out = await page.evaluate(async () => {
        const ipc = window.__KAVRO_IPC__;
        const settle = (p) => p.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        const [slow, bad, after] = await Promise.all([
          settle(ipc.invoke('test_sleep', { ms: 400 })),
          settle(ipc.invoke('test_echo', { s: '😀'.slice(0, 1) })),
          settle(ipc.invoke('test_echo', { s: 'ok' })),
        ]);
        const again = await settle(ipc.invoke('test_echo', { s: 'again' }));
        return { slow, bad, after, again };
      });
      eq(out.slow, { ok: true, v: null }, 'parallel slow call');
      eq(out.bad.ok, false, 'bad call refused');
      eq(out.bad.e.code, 'invalid_input', 'code');
      assert(/hex escape at line 1 column \d+$/.test(out.bad.e.message), out.bad.e.message);
      eq(out.after, { ok: true, v: { s: 'ok' } }, 'call after it');
      eq(out.again, { ok: true, v: { s: 'again' } }, 'the socket stayed open');
    });
  } finally {
    await browser.close();
    await stopKavro(k);
  }
}

// ---- interrupted backups and restores leave nothing ---------------------------------------

{
  const dir = tempDir('crash');
  const secretsDir = tempDir('crash-secrets');
  const dest = tempDir('crash-dest');
  const backup = path.join(dest, 'Kavro-backup.kavrobak');
  const pass = 'una passphrase lunga abbastanza';
  let k = await start(dir, secretsDir);
  let token = await session(k);
  assert((await call(k, token, 'demo_enable', {})).ok, 'demo data');
  assert((await call(k, token, 'backup_create', { path: backup, passphrase: pass })).ok, 'a first backup');
  const source = path.join(dest, 'source.kavrobak');
  fs.copyFileSync(backup, source);
  fs.rmSync(backup);
  eq((await stopKavro(k)).code, 0, 'clean stop');

  // Seeded, so a failure replays.
  let seed = 76;
  const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  await t.check('kill -9 during backups and restore staging, 8 times each, then restart', async () => {
    for (let i = 0; i < 16; i++) {
      k = await start(dir, secretsDir);
      token = await session(k);
      const cmd = i % 2 === 0 ? 'backup_create' : 'backup_restore';
      const args = i % 2 === 0 ? { path: backup, passphrase: pass } : { path: source, passphrase: pass };
      invokePost(k, token, cmd, args).catch(() => {});
      await sleep(Math.floor(rand() * 250));
      k.child.kill('SIGKILL');
      await k.exited;
      if (fs.existsSync(backup)) fs.rmSync(backup);
    }
    k = await start(dir, secretsDir);
    token = await session(k);
  });

  await t.check('after the next backup and a discard nothing of ours is left; files are 0600', async () => {
    const r = await call(k, token, 'backup_create', { path: backup, passphrase: pass });
    assert(r.ok, JSON.stringify(r));
    const discard = await call(k, token, 'backup_restore_discard', {});
    assert(discard.ok, JSON.stringify(discard));
    eq(fs.readdirSync(dest).sort(), ['Kavro-backup.kavrobak', 'source.kavrobak'], 'destination folder');
    const tmp = path.join(dir, 'tmp');
    const leftInTmp = fs.existsSync(tmp) ? fs.readdirSync(tmp).filter((n) => /^(verify|inspect|restore)-/.test(n)) : [];
    eq(leftInTmp, [], 'tmp');
    const leftInData = fs.readdirSync(dir).filter((n) => n.startsWith('kavro.restore-pending'));
    eq(leftInData, [], 'data folder');
    const modes = {};
    const files = ['kavro.db', 'kavro.db-wal', 'kavro.db-shm'].filter((n) => fs.existsSync(path.join(dir, n)))
      .map((n) => path.join(dir, n));
    files.push(...fs.readdirSync(path.join(dir, 'logs')).map((n) => path.join(dir, 'logs', n)));
    files.push(backup);
    for (const f of files) modes[path.relative(dir, f)] = (fs.statSync(f).mode & 0o777).toString(8);
    assert(files.length >= 4, `files: ${files}`);
    for (const [f, m] of Object.entries(modes)) eq(m, '600', f);
  });
  eq((await stopKavro(k)).code, 0, 'clean stop');
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
