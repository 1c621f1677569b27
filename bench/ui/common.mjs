// What the interface benchmarks share: the seeded statement, Chromium, and the
// program on a temporary data folder holding demo data plus imported trades.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ui = join(root, 'ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * `n` closed round trips, the same for every run (seeded generator). With
 * `endMs` the whole series is moved so that the last close falls just before
 * it (the same trades, in the views that end now).
 */
export function seededCsv(n = 10_000, seed = 42, endMs = null) {
  let s = seed >>> 0;
  const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const symbols = ['EURUSD', 'GBPUSD', 'XAUUSD', 'US500', 'BTCUSDT', 'ETHUSDT', 'USDJPY', 'NAS100'];
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  let t = Date.UTC(2023, 0, 2, 8);
  const rows = [];
  for (let i = 0; i < n; i++) {
    t += Math.floor(rnd() * 3 * 3_600_000) + 60_000;
    const hold = Math.floor(rnd() * 8 * 3_600_000) + 30_000;
    const open = 100 + rnd() * 50;
    const move = (rnd() - 0.48) * 2;
    const qty = (1 + Math.floor(rnd() * 10)) / 10;
    const side = rnd() < 0.6 ? 'buy' : 'sell';
    const close = open + move;
    const pnl = (side === 'buy' ? close - open : open - close) * qty * 100;
    rows.push([t, t + hold, symbols[i % symbols.length], side, qty.toFixed(1), open.toFixed(5), close.toFixed(5), (qty * 0.7).toFixed(2), pnl.toFixed(2)]);
  }
  const lastClose = rows.reduce((m, r) => Math.max(m, r[1]), 0);
  const shift = endMs === null ? 0 : Math.floor((endMs - lastClose) / 60_000) * 60_000 - 60_000;
  const iso = (ms) => new Date(ms + shift).toISOString().replace('T', ' ').slice(0, 19);
  for (const [o, c, ...rest] of rows) lines.push([iso(o), iso(c), ...rest].join(','));
  return lines.join('\n') + '\n';
}

export function launch() {
  return chromium.launch({
    executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

/** The program binary: KAVRO_BIN, else the release build's. */
export function programBin() {
  return [process.env.KAVRO_BIN, join(root, 'build', 'release', 'bin', 'kavro')].find((p) => p && existsSync(p)) ?? null;
}

/**
 * Records, inside the page, when each command's answer arrives off the
 * socket (before the page reads it): window.__kavroAnswered[cmd] = time.
 */
export const ANSWER_TIMES = `(() => {
  const Native = window.WebSocket;
  const asked = new Map();
  window.__kavroAnswered = {};
  class Timed extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (m) => {
        if (typeof m.data !== 'string') return;
        try {
          const f = JSON.parse(m.data);
          if ((f.t === 'ok' || f.t === 'err') && asked.has(f.id)) {
            window.__kavroAnswered[asked.get(f.id)] = performance.now();
            asked.delete(f.id);
          }
        } catch {}
      });
    }
    send(text) {
      try {
        const f = JSON.parse(text);
        if (f.t === 'invoke') asked.set(f.id, f.cmd);
      } catch {}
      super.send(text);
    }
  }
  window.WebSocket = Timed;
})();`;

/**
 * Starts `kavro --serve` on a temporary data folder, opens one tab holding the
 * session, turns demo data on and imports `trades` seeded round trips.
 * Returns null (after naming them) when the core lacks a command the seeding needs.
 */
export async function startProgram(bin, browser, { trades = 10_000, initScript } = {}) {
  const d = mkdtempSync(join(tmpdir(), 'kavro-bench-'));
  mkdirSync(join(d, 'data'));
  const child = spawn(bin, ['--serve', '--port', '0', '--url-file', join(d, 'url'), '--no-open'], { env: { ...process.env, KAVRO_DATA_DIR: join(d, 'data') }, stdio: 'ignore' });
  const stop = async (context) => {
    await context?.close();
    child.kill('SIGTERM');
    rmSync(d, { recursive: true, force: true });
  };
  let context;
  try {
    const deadline = Date.now() + 30000;
    while (!existsSync(join(d, 'url')) || !readFileSync(join(d, 'url'), 'utf8').trim()) {
      if (Date.now() > deadline) throw new Error('kavro wrote no url');
      await new Promise((r) => setTimeout(r, 100));
    }
    const url = readFileSync(join(d, 'url'), 'utf8').trim();
    const csv = join(d, 'trades.csv');
    // Ending now, so the default 90-day view holds the last of them.
    writeFileSync(csv, seededCsv(trades, 42, Date.now()));
    context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    if (initScript) await context.addInitScript(initScript);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 10000 });
    const { missing, trades: made } = await page.evaluate(async (path) => {
      const ipc = window.__KAVRO_IPC__;
      const gone = [];
      let trades = 0;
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
      const settings = await call('get_settings', {});
      if (settings && !settings.onboardingCompleted) await call('save_settings', { settings: { ...settings, onboardingCompleted: true } });
      await call('demo_enable', {});
      // As the import flow does: the generic table importer with the columns named.
      const importerId = 'generic-table';
      const draft = { name: 'Benchmark CSV', provider: 'generic_import', connectorId: importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
      const acc = await call('create_account', { draft, credentials: {}, startSync: false });
      if (acc && !gone.length) {
        const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
        const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
        const r = await call('import_commit', { accountId: acc.id, path, importerId, options });
        if (r && !(r.trades > 0)) throw new Error(`import_commit made no trades: ${JSON.stringify(r).slice(0, 300)}`);
        trades = r?.trades ?? 0;
      }
      return { missing: gone, trades };
    }, csv);
    if (missing.length) {
      console.log(`the core does not answer yet: ${missing.join(', ')}`);
      await stop(context);
      return null;
    }
    console.log(`seeded: demo data and ${made} imported trades`);
    return { page, context, url, stop: () => stop(context) };
  } catch (e) {
    await stop(context);
    throw e;
  }
}
