// The SHA-256 of every page command's answer on a seeded history, over POST
// as the page would call it, so two builds can be compared answer for
// answer (never run by CI):
//   node bench/ui/answers.mjs --bin PROGRAM --keep DIR [--trades N] [--json OUT] [--cold]
// DIR is seeded once (demo data plus N seeded round trips, 100,000 unless
// set, imported through the commands) and reused: run it with one program,
// then with the other on the same folder, and compare the two outputs.
// Each command is timed (its first call, then warm), and the statistics
// report and the Monte Carlo run with the page's seeds. With --cold every
// command gets a program of its own, so its first call is the first after a
// start (the dataset loaded for it alone); without, the commands share one
// program and only the first of them pays for the load.
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scriptOption, seededCsv, seededImport, wholeHistoryView } from './common.mjs';
import { pageCalls, startKavro, stopKavro } from '../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = scriptOption(argv);
const bin = opt('--bin', null);
const keep = opt('--keep', null);
const trades = Number(opt('--trades', '100000'));
const out = opt('--json', null);
const cold = process.argv.includes('--cold');
if (!bin || !keep) {
  console.error('usage: answers.mjs --bin PROGRAM --keep DIR [--trades N] [--json OUT] [--cold]');
  process.exit(2);
}
const gapScale = trades > 200_000 ? 100_000 / trades : 1;

mkdirSync(join(keep, 'data'), { recursive: true });
mkdirSync(join(keep, 'secrets'), { recursive: true, mode: 0o700 });
const start = () => startKavro(bin, { dir: join(keep, 'data'), secretsDir: join(keep, 'secrets') });
let k = await start();
let failed = 0;
let passed = 0;
try {
  let { call, ok } = await pageCalls(k);
  const mark = join(keep, 'seeded');
  if (!existsSync(mark)) {
    const settings = await ok('get_settings', {});
    if (!settings.onboardingCompleted) await ok('save_settings', { settings: { ...settings, onboardingCompleted: true } });
    await ok('demo_enable', {});
    const csv = join(keep, 'trades.csv');
    writeFileSync(csv, seededCsv(trades, 42, Date.now(), gapScale));
    const { draft, importerId, options } = seededImport('Benchmark CSV');
    const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
    const r = await ok('import_commit', { accountId: acc.id, path: csv, importerId, options });
    writeFileSync(mark, `demo data + ${r.trades} imported trades\n`);
  }
  console.log(`== ${bin} on ${keep} (${readFileSync(mark, 'utf8').trim()})${cold ? ', a fresh start for each command' : ''}`);
  const { filter, view } = wholeHistoryView();
  const accounts = await ok('list_accounts', { includeArchived: true });
  const big = [...(accounts.accounts ?? accounts)].sort((a, b) => (b.tradeCount ?? 0) - (a.tradeCount ?? 0))[0];
  const one = { ...view, filter: { ...filter, accountIds: [big.id] } };
  const year = new Date().getUTCFullYear();
  const month = new Date().toISOString().slice(0, 7);
  // A day the seeded series has trades on: the last close falls just before now.
  const day = new Date(Date.now() - 86_400_000).toISOString().slice(0, 10);
  // What differs between two calls by design: the moment a report is made.
  const stable = (text) => text.replace(/"generatedAt":\d+/g, '"generatedAt":0');
  const commands = [
    ['app_info', {}],
    ['filter_options', {}],
    ['list_accounts', { includeArchived: true }],
    ['dashboard', { view }],
    ['dashboard (one account)', { view: one }, 'dashboard'],
    ['query_trades', { view, page: { sort: 'closeTime', desc: true, offset: 0, limit: 100 } }],
    ['query_trades (one account)', { view: one, page: { offset: 0, limit: 200, sort: 'closeTime', desc: true } }, 'query_trades'],
    ['query_trades (page 50, by net)', { view, page: { sort: 'netPnl', desc: false, offset: 5000, limit: 100 } }, 'query_trades'],
    ['calendar_day', { view, date: day }],
    ['day_detail', { view, date: day }],
    ['calendar_view (month)', { view, from: `${month}-01`, to: `${month}-28` }, 'calendar_view'],
    ['calendar_view (3 years)', { view, from: `${year - 2}-01-01`, to: `${year}-12-31` }, 'calendar_view'],
    ['breakdowns', { view, dimensions: ['hour_of_day', 'weekday', 'month', 'symbol', 'direction', 'account', 'duration_bucket', 'session'] }],
    ['breakdowns (journal)', { view, dimensions: ['strategy', 'tag'] }, 'breakdowns'],
    ['breakeven_review', { view }],
    ['report_data', { spec: { kind: 'trade_history', view, options: { sections: ['summary', 'capital', 'equity_curve', 'periods', 'accounts', 'symbols', 'strategies', 'fees', 'drawdowns', 'trades'], accountId: null, lang: 'it', title: null } } }],
    ['stats_report', { view, options: { windowTrades: 30, windowDays: 30, confidence: 0.95, resamples: 2000, seed: 42 } }],
    ['monte_carlo', { view, options: { source: 'net_pnl', paths: 2000, seed: 42 } }],
    ['monte_carlo (capital)', { view, options: { source: 'net_pnl', paths: 2000, seed: 7, initialCapital: '50000', drawdownThresholdPct: 20 } }, 'monte_carlo'],
    // Whole histories past the draws one simulation may take need a horizon.
    ['monte_carlo (1,000 per path)', { view, options: { source: 'net_pnl', paths: 2000, seed: 42, tradesPerPath: 1000 } }, 'monte_carlo'],
    ['portfolio', { view }],
    ['risk_report', { view, capital: null, ruin: null }],
    ['drawdown_curve', { view }],
    ['account_curves', { view }],
    ['cost_report', { view }],
    ['journal_stats', { view }],
    ['insights', { view }],
  ];
  const results = {};
  for (const [name, args, cmd = name] of commands) {
    if (cold) {
      await stopKavro(k);
      k = await start();
      ({ call, ok } = await pageCalls(k));
    }
    const times = [];
    let raw = null;
    let error = null;
    for (let run = 0; run < 2; run++) {
      const t0 = performance.now();
      const r = await call(cmd, args);
      times.push(performance.now() - t0);
      if (!r.ok) error = r.raw.slice(0, 200);
      if (raw !== null && raw !== stable(r.raw)) error = 'two calls answered differently';
      raw = stable(r.raw);
    }
    const sha = createHash('sha256').update(raw).digest('hex');
    results[name] = { sha, bytes: raw.length, firstMs: Math.round(times[0]), warmMs: Math.round(times[1]), error };
    if (error) failed++;
    else passed++;
    console.log(`${name.padEnd(26)} ${sha.slice(0, 16)} ${String(raw.length).padStart(9)} B  first ${String(Math.round(times[0])).padStart(6)} ms  warm ${String(Math.round(times[1])).padStart(6)} ms${error ? `  ERROR ${error}` : ''}`);
  }
  if (out) writeFileSync(out, JSON.stringify(results, null, 1) + '\n');
} finally {
  await stopKavro(k);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
