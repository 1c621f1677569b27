// What the interface benchmarks share: the seeded statement, Chromium, and the
// program on a temporary data folder holding demo data plus imported trades.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { seededCsv } from '../common/seeded_csv.mjs';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const ui = join(root, 'ui');
const require = createRequire(join(ui, 'package.json'));

/** The value after `--name` on a script's command line, else `d`. */
export const scriptOption = (argv) => (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};

/**
 * The account draft and import options that bring a seeded statement in as
 * the import flow does: the generic table importer with the columns named.
 */
export function seededImport(name, { defaultMarket = null } = {}) {
  const importerId = 'generic-table';
  const draft = { name, provider: 'generic_import', connectorId: importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket, defaultAssetClass: null, rowsAreRoundTrips: true };
  return { draft, importerId, options };
}

/** The view of every trade, as the page sends it with no filter set. */
export function wholeHistoryView() {
  const filter = {
    accountIds: [], groupIds: [], providers: [], accountKinds: [], markets: [], assetClasses: [], symbols: [], strategies: [], tags: [], mistakes: [],
    hasJournal: null, minRating: null, direction: null, outcome: null, outcomeManual: null, beStop: null, status: null, from: null, to: null, timeBasis: null,
    minDurationMs: null, maxDurationMs: null, minPnl: null, maxPnl: null, minFees: null, maxFees: null, hourFrom: null, hourTo: null, weekdays: [], sessions: [],
    text: null, includeArchived: false, includeDemo: false,
  };
  return { filter, view: { filter, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' } };
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];


export { seededCsv };

// KAVRO_BENCH_DIST=FOLDER: the program's pages come from that built interface
// instead of the one it packs (the commands still go to the program), so a
// rebuilt interface is timed against the same core without packing it again.
const benchDist = process.env.KAVRO_BENCH_DIST ?? null;

export function launch() {
  // Loaded here, so that the scripts that drive no browser run without it.
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: process.env.KAVRO_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0,
    // A page served by the harness counts as outside the loopback core for
    // Chromium's local network checks, which would refuse its socket.
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...(benchDist ? ['--disable-features=LocalNetworkAccessChecks'] : [])],
  });
}

const TYPES = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html', '.woff2': 'font/woff2', '.svg': 'image/svg+xml', '.png': 'image/png' };

async function serveBenchDist(context) {
  if (!benchDist) return;
  await context.route('**/*', (route) => {
    const u = new URL(route.request().url());
    if (u.pathname.startsWith('/ipc') || u.pathname === '/kavro-bridge.js') return route.continue();
    const f = join(benchDist, u.pathname === '/' ? 'index.html' : u.pathname);
    if (!existsSync(f)) return route.continue();
    return route.fulfill({ body: readFileSync(f), contentType: TYPES[extname(f)] ?? 'application/octet-stream' });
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
 * A program built without KAVRO_UI_DIST packs the placeholder interface of
 * testdata/ui-dist, which has no pages: no ready mark ever appears. Says so
 * at once instead of timing out on it.
 */
async function checkRealInterface(page) {
  const real = await page
    .waitForFunction(() => document.querySelector('.e-page, [data-page]') !== null, null, { timeout: 15000 })
    .then(() => true, () => false);
  if (!real) {
    throw new Error('the program serves no interface page (no [data-page] within 15 s): it was probably built without KAVRO_UI_DIST and packs testdata/ui-dist; configure the release build with KAVRO_UI_DIST=<checkout>/ui/dist after scripts/ui build');
  }
}

/**
 * Starts `kavro --serve` on a temporary data folder, opens one tab holding the
 * session, turns demo data on and imports `trades` seeded round trips.
 * Returns null (after naming them) when the core lacks a command the seeding needs.
 */
export async function startProgram(bin, browser, { trades = 10_000, initScript, keep = null, gapScale = 1 } = {}) {
  // With `keep` the folder is reused and left in place: seeded once, then
  // every later run starts on it (a million trades take minutes to import).
  const d = keep ?? mkdtempSync(join(tmpdir(), 'kavro-bench-'));
  mkdirSync(join(d, 'data'), { recursive: true });
  mkdirSync(join(d, 'secrets'), { recursive: true, mode: 0o700 });
  const seededMark = join(d, 'seeded');
  const seeded = keep !== null && existsSync(seededMark);
  rmSync(join(d, 'url'), { force: true });
  const child = spawn(bin, ['--serve', '--port', '0', '--url-file', join(d, 'url'), '--no-open'], {
    env: { ...process.env, KAVRO_DATA_DIR: join(d, 'data'), KAVRO_SECRETS_DIR: join(d, 'secrets') },
    stdio: 'ignore',
  });
  // A run that dies on an error leaves no program behind on its folder.
  const orphan = () => child.kill('SIGTERM');
  process.once('exit', orphan);
  const stop = async (context) => {
    process.off('exit', orphan);
    await context?.close();
    child.kill('SIGTERM');
    await new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once('exit', r)));
    if (keep === null) rmSync(d, { recursive: true, force: true });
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
    if (!seeded) writeFileSync(csv, seededCsv(trades, 42, Date.now(), gapScale));
    context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    if (initScript) await context.addInitScript(initScript);
    await serveBenchDist(context);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => typeof window.__KAVRO_IPC__ === 'object', null, { timeout: 10000 });
    await checkRealInterface(page);
    if (seeded) {
      const what = readFileSync(seededMark, 'utf8').trim();
      console.log(`started on the kept folder ${d} (${what})`);
      return { page, context, url, pid: child.pid, dir: d, what, stop: () => stop(context) };
    }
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
        // A long import reads nothing from the page; a cheap call now and then
        // keeps the socket inside the core's idle limit, as a live page does.
        const alive = setInterval(() => ipc.invoke('app_info', {}).catch(() => {}), 60_000);
        const r = await call('import_commit', { accountId: acc.id, path, importerId, options }).finally(() => clearInterval(alive));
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
    if (keep !== null) {
      writeFileSync(seededMark, `demo data and ${made} imported trades`);
      rmSync(csv, { force: true });
    }
    return { page, context, url, pid: child.pid, dir: d, what: `demo data and ${made} imported trades`, stop: () => stop(context) };
  } catch (e) {
    await stop(context);
    throw e;
  }
}
