// Interface timings in Debian's Chromium (never run by CI):
//   cold load of #/ to the `kavro:overview-ready` mark, median of 5 (target 1.0 s);
//   a period change redrawn (target 400 ms), median of 5.
// With the program (KAVRO_BIN, else build/release/bin/kavro) on a temporary
// data folder: demo data plus 10,000 round-trip trades imported from a seeded
// CSV. Commands the core does not answer yet are named and the run falls back
// to the built page with the fixture core, which times the page alone.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = join(root, 'ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const { startStatic, fixtureBridgeSource } = await import(join(ui, 'e2e', 'server.mjs'));

const RUNS = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/** 10,000 closed round trips, the same for every run (seeded generator). */
export function seededCsv(n = 10_000, seed = 42) {
  let s = seed >>> 0;
  const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const symbols = ['EURUSD', 'GBPUSD', 'XAUUSD', 'US500', 'BTCUSDT', 'ETHUSDT', 'USDJPY', 'NAS100'];
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  let t = Date.UTC(2023, 0, 2, 8);
  for (let i = 0; i < n; i++) {
    t += Math.floor(rnd() * 3 * 3_600_000) + 60_000;
    const hold = Math.floor(rnd() * 8 * 3_600_000) + 30_000;
    const open = 100 + rnd() * 50;
    const move = (rnd() - 0.48) * 2;
    const qty = (1 + Math.floor(rnd() * 10)) / 10;
    const side = rnd() < 0.6 ? 'buy' : 'sell';
    const close = open + move;
    const pnl = (side === 'buy' ? close - open : open - close) * qty * 100;
    const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
    lines.push([iso(t), iso(t + hold), symbols[i % symbols.length], side, qty.toFixed(1), open.toFixed(5), close.toFixed(5), (qty * 0.7).toFixed(2), pnl.toFixed(2)].join(','));
  }
  return lines.join('\n') + '\n';
}

async function launch() {
  return chromium.launch({
    executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

/** `open()` gives a page loading `#/` afresh and a function that ends it. */
async function timeRuns(open) {
  const cold = [];
  const period = [];
  for (let i = 0; i < RUNS; i++) {
    const { page, done } = await open();
    await page.waitForFunction(() => performance.getEntriesByName('kavro:overview-ready').length > 0, null, { timeout: 60000 });
    cold.push(await page.evaluate(() => performance.getEntriesByName('kavro:overview-ready')[0].startTime));
    await page.getByRole('button', { name: 'Ultimi 90 giorni' }).click();
    await page.getByRole('button', { name: 'Ultimi 30 giorni' }).waitFor();
    // Timed inside the page: from the click to two frames after the fresh
    // figures replaced the dimmed ones (browser automation adds its own waits).
    const took = await page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const btn = [...document.querySelectorAll('.e-popover button')].find((b) => b.textContent.includes('Ultimi 30 giorni'));
          const t0 = performance.now();
          let stale = false;
          const poll = () => {
            const s = document.querySelector('.k-ov')?.hasAttribute('data-stale');
            if (s) stale = true;
            if (stale && !s) return requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)));
            if (performance.now() - t0 > 20000) return reject(new Error('no redraw within 20 s'));
            setTimeout(poll, 0);
          };
          btn.click();
          poll();
        }),
    );
    period.push(took);
    await done();
  }
  return { cold, period };
}

function report(label, { cold, period }) {
  console.log(`== ${label}`);
  console.log(`cold load of #/ to kavro:overview-ready: median ${median(cold).toFixed(0)} ms (target 1000 ms) runs ${cold.map((x) => x.toFixed(0)).join(', ')}`);
  console.log(`period change redrawn: median ${median(period).toFixed(0)} ms (target 400 ms) runs ${period.map((x) => x.toFixed(0)).join(', ')}`);
}

async function withProgram(bin, browser) {
  const d = mkdtempSync(join(tmpdir(), 'kavro-bench-'));
  mkdirSync(join(d, 'data'));
  const child = spawn(bin, ['--serve', '--port', '0', '--url-file', join(d, 'url'), '--no-open'], { env: { ...process.env, KAVRO_DATA_DIR: join(d, 'data') }, stdio: 'ignore' });
  try {
    const deadline = Date.now() + 30000;
    while (!existsSync(join(d, 'url')) || !readFileSync(join(d, 'url'), 'utf8').trim()) {
      if (Date.now() > deadline) throw new Error('kavro wrote no url');
      await new Promise((r) => setTimeout(r, 100));
    }
    const url = readFileSync(join(d, 'url'), 'utf8').trim();
    const csv = join(d, 'trades.csv');
    writeFileSync(csv, seededCsv());
    // One tab holds the session; each timed run reloads it cold.
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 10000 });
    const missing = await page.evaluate(async (path) => {
      const ipc = window.__KAVRO_IPC__;
      const gone = [];
      const call = async (cmd, args) => {
        try {
          return await ipc.invoke(cmd, args);
        } catch (e) {
          if (typeof e === 'string' && e.endsWith('not found')) gone.push(cmd);
          else throw new Error(`${cmd}: ${typeof e === 'string' ? e : e.message}`);
          return null;
        }
      };
      for (const c of ['app_info', 'get_settings', 'dashboard', 'metric_catalog', 'list_accounts']) {
        const probe = await ipc.invoke(c, {}).then(() => null, (e) => e);
        if (typeof probe === 'string' && probe.endsWith('not found')) gone.push(c);
      }
      await call('demo_enable', {});
      const acc = await call('create_account', { draft: { name: 'Benchmark CSV', provider: 'generic_import', kind: 'personal', currency: 'USD', method: 'file_import' }, credentials: {}, startSync: false });
      if (acc && !gone.length) {
        const inspect = await call('import_inspect', { path });
        const importerId = inspect?.candidates?.[0]?.importerId ?? 'generic';
        await call('import_commit', { accountId: acc.id, path, importerId, options: { timezone: 'UTC', dayFirst: false, rowsAreRoundTrips: true } });
      }
      return gone;
    }, csv);
    if (missing.length) {
      console.log(`the core does not answer yet: ${missing.join(', ')}`);
      await context.close();
      return false;
    }
    const times = await timeRuns(async () => {
      // The period chosen in the last run is forgotten; the session survives the reload.
      await page.evaluate(() => {
        window.localStorage.removeItem('kavro.view.v1');
        window.location.hash = '/';
      });
      await page.reload();
      return { page, done: async () => {} };
    });
    report(`program ${bin}, demo data + 10,000 imported trades`, times);
    await context.close();
    return true;
  } finally {
    child.kill('SIGTERM');
    rmSync(d, { recursive: true, force: true });
  }
}

async function withFixture(browser) {
  const shellBridge = readFileSync(join(root, 'shell', 'bridge', 'kavro-bridge.js'), 'utf8');
  const fixture = await fixtureBridgeSource(ui);
  const server = await startStatic(dist, () => `${shellBridge}\n${fixture}`);
  try {
    const times = await timeRuns(async () => {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      await page.goto(`${server.url}#/`);
      return { page, done: () => context.close() };
    });
    report('built page with the fixture core (page cost alone)', times);
  } finally {
    await server.close();
  }
}

const dist = process.env.KAVRO_UI_DIST ?? join(ui, 'dist');
if (!existsSync(join(dist, 'index.html'))) {
  console.error(`bench ui: run scripts/ui first (${dist} is missing)`);
  process.exit(1);
}
const browser = await launch();
try {
  const bin = [process.env.KAVRO_BIN, join(root, 'build', 'release', 'bin', 'kavro')].find((p) => p && existsSync(p));
  const done = bin ? await withProgram(bin, browser) : false;
  if (!done) await withFixture(browser);
} finally {
  await browser.close();
}
