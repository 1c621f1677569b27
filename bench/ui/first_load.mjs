// The first analysis after a start and the core's resident memory, over POST
// as the page calls it (never run by CI):
//   node bench/ui/first_load.mjs --bin PROGRAM --seeded DIR [--runs R] [--walk] [--in-place]
// DIR is a folder answers.mjs seeded (its data/ and secrets/); each run
// copies it afresh (with --in-place it runs on DIR itself: a copy kept for
// this program, a million-trade history being gigabytes to copy), starts the
// program on it and times its first
// dashboard of the whole history (target at 1,000,000 trades: <= 3 s), then
// reads the resident memory after it, after each command of a walk over the
// pages' commands (--walk), and after ten idle seconds. Prints the resident
// peak (VmHWM) and idle size (targets at 1,000,000 trades: <= 2 GB and
// <= 1 GB) and the machine's load average.
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageCalls, startKavro, stopKavro } from '../../shell/testing/lib.mjs';
import { scriptOption, wholeHistoryView } from './common.mjs';

const argv = process.argv.slice(2);
const opt = scriptOption(argv);
const bin = opt('--bin', null);
const seeded = opt('--seeded', null);
const runs = Number(opt('--runs', '1'));
const walk = argv.includes('--walk');
const inPlace = argv.includes('--in-place');
if (!bin || !seeded) {
  console.error('usage: first_load.mjs --bin PROGRAM --seeded DIR [--runs R] [--walk] [--in-place]');
  process.exit(2);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const memory = (pid) => {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(status)?.[1] ?? 0);
  return { rss: kb('VmRSS') / 1024, hwm: kb('VmHWM') / 1024 };
};
const mb = (x) => `${Math.round(x)} MB`;

const { view } = wholeHistoryView();
const year = new Date().getUTCFullYear();
const day = new Date(Date.now() - 86_400_000).toISOString().slice(0, 10);
const pages = [
  ['calendar_view', { view, from: `${year - 2}-01-01`, to: `${year}-12-31` }],
  ['calendar_day', { view, date: day }],
  ['breakdowns', { view, dimensions: ['hour_of_day', 'weekday', 'month', 'symbol', 'direction', 'account', 'duration_bucket', 'session', 'strategy', 'tag'] }],
  ['query_trades', { view, page: { sort: 'closeTime', desc: true, offset: 0, limit: 100 } }],
  ['stats_report', { view, options: { windowTrades: 30, windowDays: 30, confidence: 0.95, resamples: 2000, seed: 42 } }],
  ['monte_carlo', { view, options: { source: 'net_pnl', paths: 2000, seed: 42 } }],
  ['portfolio', { view }],
  ['risk_report', { view, capital: null, ruin: null }],
  ['account_curves', { view }],
  ['cost_report', { view }],
  ['insights', { view }],
];

let failed = 0;
let passed = 0;
for (let run = 0; run < runs; run++) {
  const dir = inPlace ? seeded : mkdtempSync(join(tmpdir(), 'kavro-first-load-'));
  if (!inPlace) cpSync(seeded, dir, { recursive: true });
  const k = await startKavro(bin, { dir: join(dir, 'data'), secretsDir: join(dir, 'secrets') });
  try {
    const { call } = await pageCalls(k);
    const t0 = performance.now();
    const r = await call('dashboard', { view });
    const first = performance.now() - t0;
    const after = memory(k.child.pid);
    let worst = after.rss;
    if (!r.ok) failed++;
    else passed++;
    console.log(`run ${run + 1}: first dashboard ${Math.round(first)} ms${r.ok ? '' : ` ERROR ${r.raw.slice(0, 160)}`}, resident ${mb(after.rss)}`);
    if (walk) {
      for (const [cmd, args] of pages) {
        const w0 = performance.now();
        const a = await call(cmd, args);
        const m = memory(k.child.pid);
        worst = Math.max(worst, m.rss);
        if (!a.ok) failed++;
        else passed++;
        console.log(`  ${cmd.padEnd(16)} ${String(Math.round(performance.now() - w0)).padStart(6)} ms  resident ${mb(m.rss)}${a.ok ? '' : `  ERROR ${a.raw.slice(0, 160)}`}`);
      }
    }
    await sleep(10_000);
    const idle = memory(k.child.pid);
    console.log(`  peak resident (VmHWM) ${mb(idle.hwm)}, idle resident ${mb(idle.rss)}, load average ${loadavg().map((x) => x.toFixed(1)).join(' ')}`);
  } finally {
    await stopKavro(k);
    if (!inPlace) rmSync(dir, { recursive: true, force: true });
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
