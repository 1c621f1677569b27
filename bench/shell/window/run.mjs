// Start-up of the native window, median of 5 cold starts each, on a data
// folder holding demo data plus 10,000 imported round trips:
//   exec to the Overview's `kavro:overview-ready` mark in the window (read
//   over a WebKitWebDriver session on the window's own web view), against
//   the same in --browser mode with headless Chromium started at exec;
//   target: window ≤ 1.2 × browser;
//   exec to the window mapped (polled with xdotool); target ≤ 300 ms.
// The program is KAVRO_BIN, else build/release/bin/kavro, built with test
// hooks.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, unlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, median, programBin, seededCsv } from '../../ui/common.mjs';
import { redeem, invokePost } from '../../../shell/testing/lib.mjs';
import { wd } from '../../../shell/testing/webdriver.mjs';

const RUNS = Number(process.env.KAVRO_BENCH_RUNS ?? 5);
const TITLE = 'Kavro — Diario di trading';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bin = programBin();
if (!bin) { console.error('bench shell/window: no kavro build (KAVRO_BIN or build/release/bin/kavro)'); process.exit(1); }

// The window is read over WebKitWebDriver, which only a build with test
// hooks lets in (e.g. the release preset with -DKAVRO_TEST_HOOKS=ON).
{
  const probeDir = mkdtempSync(join(tmpdir(), 'kavro-bench-probe-'));
  const r = spawnSync(bin, ['--automation', '--open-url'], { env: { ...process.env, KAVRO_DATA_DIR: probeDir }, encoding: 'utf8' });
  rmSync(probeDir, { recursive: true, force: true });
  if (/unknown option --automation/.test(r.stderr)) {
    console.error(`bench shell/window: ${bin} has no test hooks (--automation); configure with -DKAVRO_TEST_HOOKS=ON`);
    process.exit(1);
  }
}

const base = mkdtempSync(join(tmpdir(), 'kavro-bench-window-'));
const dataDir = join(base, 'data');
const stubBin = join(base, 'bin');
mkdirSync(dataDir);
mkdirSync(stubBin);
mkdirSync(join(base, 'rt'), { mode: 0o700 });
writeFileSync(join(stubBin, 'xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
const urlFile = join(base, 'url');
const env = { ...process.env, KAVRO_DATA_DIR: dataDir, KAVRO_SECRETS_DIR: join(base, 'secrets'), XDG_RUNTIME_DIR: join(base, 'rt'),
              PATH: `${stubBin}:${process.env.PATH}`, ASAN_OPTIONS: 'detect_leaks=0' };

async function waitUrl(child) {
  const deadline = Date.now() + 60000;
  while (!existsSync(urlFile) || !readFileSync(urlFile, 'utf8').trim()) {
    if (child.exitCode !== null) throw new Error(`kavro exited ${child.exitCode}`);
    if (Date.now() > deadline) throw new Error('kavro wrote no url');
    await sleep(10);
  }
  const url = readFileSync(urlFile, 'utf8').trim();
  const m = url.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]+)/);
  return { url, port: Number(m[1]), code: m[2], origin: `http://127.0.0.1:${m[1]}` };
}
function startKavro(args) {
  try { unlinkSync(urlFile); } catch { /* none */ }
  const child = spawn(bin, [...args, '--url-file', urlFile], { env, stdio: 'ignore' });
  const exited = new Promise((r) => child.on('exit', r));
  return { child, exited, stop: async () => { child.kill('SIGTERM'); await exited; } };
}

// Demo data and the seeded statement, once, through the commands the page uses.
async function seed() {
  const k = startKavro(['--serve', '--port', '0']);
  try {
    const s = await waitUrl(k.child);
    const token = JSON.parse((await redeem(s, s.code)).body.toString()).token;
    const call = async (cmd, args = {}) => {
      const r = await invokePost(s, token, cmd, args);
      if (r.status !== 200) throw new Error(`${cmd}: ${r.raw}`);
      return r.value;
    };
    const settings = await call('get_settings');
    await call('save_settings', { settings: { ...settings, onboardingCompleted: true } });
    await call('demo_enable');
    const csv = join(base, 'trades.csv');
    writeFileSync(csv, seededCsv(10_000));
    const draft = { name: 'Benchmark CSV', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
    const acc = await call('create_account', { draft, credentials: {}, startSync: false });
    const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
    const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
    const r = await call('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options });
    console.log(`seeded: demo data and ${r.trades} imported trades`);
  } finally {
    await k.stop();
  }
}

const READY = 'const done = arguments[arguments.length - 1]; const e = performance.getEntriesByName("kavro:overview-ready")[0]; done(e ? performance.timeOrigin + e.startTime : null);';

async function windowReady(driverPort) {
  const t0 = Date.now();
  const s = await wd(driverPort, 'POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: bin, args: ['--automation', '--port', '0'] } } } });
  try {
    for (const deadline = Date.now() + 60000; Date.now() < deadline; await sleep(20)) {
      const at = await wd(driverPort, 'POST', `/session/${s.sessionId}/execute/async`, { script: READY, args: [] }).catch(() => null);
      if (at) return at - t0;
    }
    throw new Error('no kavro:overview-ready in the window');
  } finally {
    await wd(driverPort, 'DELETE', `/session/${s.sessionId}`).catch(() => {});
    await sleep(500);
  }
}

// Polled every few milliseconds: xdotool's own --sync looks only twice a second.
async function mapped() {
  const t0 = Date.now();
  const k = startKavro(['--port', '0']);
  try {
    for (const deadline = t0 + 30000; Date.now() < deadline;) {
      const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`], { encoding: 'utf8' });
      if (r.status === 0 && r.stdout.trim()) return Date.now() - t0;
      await sleep(2);
    }
    throw new Error('no window mapped within 30 s');
  } finally {
    await k.stop();
  }
}

async function browserReady() {
  const t0 = Date.now();
  const k = startKavro(['--browser', '--port', '0']);
  const [browser, s] = await Promise.all([launch(), waitUrl(k.child)]);
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await page.goto(s.url);
    await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 60000 });
    const at = await page.evaluate(() => performance.timeOrigin + performance.getEntriesByName('kavro:overview-ready')[0].startTime);
    return at - t0;
  } finally {
    await browser.close();
    await k.stop();
  }
}

const driverPort = 40000 + Math.floor(Math.random() * 20000);
const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`], { env, stdio: 'ignore' });
try {
  await seed();
  let up = false;
  for (let i = 0; i < 100 && !up; i++) { up = await wd(driverPort, 'GET', '/status').then(() => true, () => false); if (!up) await sleep(100); }
  if (!up) throw new Error(`WebKitWebDriver did not answer on port ${driverPort}`);
  const win = [], brw = [], map = [];
  for (let i = 0; i < RUNS; i++) {
    win.push(await windowReady(driverPort));
    brw.push(await browserReady());
    map.push(await mapped());
  }
  const f = (xs) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`program ${bin}`);
  console.log(`exec to kavro:overview-ready, window: median ${median(win).toFixed(0)} ms runs ${f(win)}`);
  console.log(`exec to kavro:overview-ready, --browser + headless Chromium: median ${median(brw).toFixed(0)} ms runs ${f(brw)}`);
  console.log(`window / browser: ${(median(win) / median(brw)).toFixed(2)} (target ≤ 1.20)`);
  console.log(`exec to the window mapped: median ${median(map).toFixed(0)} ms (target ≤ 300 ms) runs ${f(map)}`);
} finally {
  driver.kill('SIGTERM');
  rmSync(base, { recursive: true, force: true });
}
