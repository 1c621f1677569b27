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
import { stopKavro, tempDir } from '../../shell/testing/lib.mjs';
import { median } from '../ui/common.mjs';
import { startSeeded, importerId, importOptions as options } from './seed_history.mjs';

const argv = process.argv.slice(2);
const opt = (name, d) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : d; };
const exe = opt('--kavro', 'build/release/bin/kavro');
const trades = Number(opt('--trades', '100000'));
const keep = opt('--keep');
const runs = Number(opt('--runs', '5'));
const only = opt('--only');

const dir = keep ?? tempDir('large');
const { k, ok, call, accountId, csv } = await startSeeded(exe, dir, trades);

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
    if (!r.ok) { console.log(`${label}: error ${r.raw.slice(0, 300)}`); return null; }
    size = r.raw.length;
  }
  console.log(`${label.padEnd(52)} first ${xs[0].toFixed(0).padStart(6)} ms  median ${median(xs).toFixed(1).padStart(7)} ms  answer ${(size / 1024).toFixed(0)} KiB`);
  return { median: median(xs), size };
};

await time('dashboard whole history (first)', 'dashboard', { view: whole }, 1);
const dashboard = await time('dashboard whole history', 'dashboard', { view: whole });
// The report over the same view: its answer under 10 MB and within twice the
// dashboard's time; the monthly summary's PDF within 1.5 times the demo data's.
const spec = (kind, v) => ({ kind, view: v, options: {} });
for (const kind of ['monthly_summary', 'trade_history']) {
  const r = await time(`report_data ${kind} whole history`, 'report_data', { spec: spec(kind, whole) });
  if (r && dashboard) {
    console.log(`  ${kind}: ${(r.size / 1e6).toFixed(2)} MB (target under 10), ${(r.median / dashboard.median).toFixed(2)}x dashboard (target 2x)`);
  }
}
if (!only || only.split(',').includes('export_report')) {
  const accounts = await ok('list_accounts', { includeArchived: true });
  const demo = { ...whole, filter: { accountIds: accounts.map((a) => a.id).filter((id) => id !== accountId) } };
  const out = fs.mkdtempSync(path.join(dir, 'pdf-'));
  const pdf = await time('export_report PDF monthly summary, demo data', 'export_report',
    { spec: spec('monthly_summary', demo), format: 'pdf', path: path.join(out, 'demo.pdf') }, Math.min(runs, 3));
  const big = await time('export_report PDF monthly summary whole history', 'export_report',
    { spec: spec('monthly_summary', whole), format: 'pdf', path: path.join(out, 'whole.pdf') }, Math.min(runs, 3));
  if (pdf && big) console.log(`  PDF whole / demo: ${(big.median / pdf.median).toFixed(2)}x (target 1.5x)`);
}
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
