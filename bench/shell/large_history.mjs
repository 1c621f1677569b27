// Command timings on a large generated history, through `kavro --serve` as the
// page calls them (never run by CI):
//   scripts/bench large_history, or node bench/shell/large_history.mjs --kavro BIN [--trades N] [--keep DIR] [--only a,b]
// Seeds demo data plus N round trips of the interface benchmarks' seeded CSV
// through the import commands, then times each command (median of 5) and
// prints answer sizes. With --keep the data folder is reused (and kept), so a
// profiler can be attached to a second run without seeding again.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { startKavro, stopKavro, pageCalls, tempDir } from '../../shell/testing/lib.mjs';
import { seededCsv, median } from '../ui/common.mjs';

const argv = process.argv.slice(2);
const opt = (name, d) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : d; };
const exe = opt('--kavro', 'build/release/bin/kavro');
const trades = Number(opt('--trades', '100000'));
const keep = opt('--keep');
const runs = Number(opt('--runs', '5'));
const only = opt('--only');

const dir = keep ?? tempDir('large');
fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
fs.mkdirSync(path.join(dir, 'secrets'), { recursive: true });
const seeded = fs.existsSync(path.join(dir, 'seeded'));
const t0 = performance.now();
const k = await startKavro(exe, { dir: path.join(dir, 'data'), secretsDir: path.join(dir, 'secrets') });
const { ok, call } = await pageCalls(k);
const csv = path.join(dir, 'trades.csv');
let accountId;
const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
const importerId = 'generic-table';
if (!seeded) {
  const settings = await ok('get_settings');
  if (!settings.onboardingCompleted) await ok('save_settings', { settings: { ...settings, onboardingCompleted: true } });
  await ok('demo_enable');
  fs.writeFileSync(csv, seededCsv(trades));
  const draft = { name: 'Large CSV', provider: 'generic_import', connectorId: importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
  accountId = acc.id;
  const s = performance.now();
  const r = await ok('import_commit', { accountId, path: csv, importerId, options });
  console.log(`import_commit of ${trades} rows: ${(performance.now() - s).toFixed(0)} ms, ${r.trades} trades`);
  fs.writeFileSync(path.join(dir, 'seeded'), acc.id);
} else {
  accountId = fs.readFileSync(path.join(dir, 'seeded'), 'utf8').trim();
  console.log(`start on the kept folder: ${(performance.now() - t0).toFixed(0)} ms`);
}

const whole = { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
const one = { ...whole, filter: { accountIds: [accountId] } };
const time = async (label, cmd, args, n = runs) => {
  if (only && !only.split(',').includes(cmd)) return;
  const xs = [];
  let size = 0;
  for (let i = 0; i < n; i++) {
    const s = performance.now();
    const r = await call(cmd, args);
    xs.push(performance.now() - s);
    if (!r.ok) { console.log(`${label}: error ${r.raw.slice(0, 300)}`); return; }
    size = r.raw.length;
  }
  console.log(`${label.padEnd(52)} first ${xs[0].toFixed(0).padStart(6)} ms  median ${median(xs).toFixed(1).padStart(7)} ms  answer ${(size / 1024).toFixed(0)} KiB`);
};

await time('dashboard whole history (first)', 'dashboard', { view: whole }, 1);
await time('dashboard whole history', 'dashboard', { view: whole });
await time('list_accounts', 'list_accounts', { includeArchived: true });
await time('filter_options', 'filter_options', {});
await time('app_info', 'app_info', {});
await time('journal_stats (target 5 ms)', 'journal_stats', { view: whole });
await time('query_trades page', 'query_trades', { view: whole, page: { sort: 'openTime', desc: true, offset: 0, limit: 100 } });
await time('query_trades one account page', 'query_trades', { view: one, page: { sort: 'openTime', desc: true, offset: 0, limit: 100 } });
await time('breakdowns eight time dimensions (target 60 ms)', 'breakdowns', { view: whole, dimensions: ['hour_of_day', 'weekday', 'iso_week', 'month', 'quarter', 'year', 'session', 'duration_bucket'] });
await time('stats_report (target 400 ms)', 'stats_report', { view: whole, options: { windowTrades: 30, windowDays: 30, confidence: 0.95, resamples: 2000, seed: 42 } }, Math.min(runs, 3));
await time('risk_report', 'risk_report', { view: whole }, Math.min(runs, 3));
await time('cost_report (target 400 ms)', 'cost_report', { view: whole });
await time('drawdown_curve', 'drawdown_curve', { view: whole });
await time('account_curves', 'account_curves', { view: whole });
await time('portfolio', 'portfolio', { view: whole });
if (!only || only.split(',').includes('import_commit')) {
  const s = performance.now();
  const r = await ok('import_commit', { accountId, path: csv, importerId, options });
  console.log(`re-commit of the unchanged file: ${(performance.now() - s).toFixed(0)} ms (${JSON.stringify(r).slice(0, 160)})`);
}
try {
  const status = fs.readFileSync(`/proc/${k.child.pid}/status`, 'utf8');
  console.log(status.split('\n').filter((l) => /^Vm(RSS|HWM)/.test(l)).join('  '));
} catch { /* not Linux */ }
await stopKavro(k);
if (!keep) fs.rmSync(dir, { recursive: true, force: true });
