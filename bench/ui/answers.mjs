// The answers of every page's commands on a kept data folder, for comparing
// two builds (never run by CI):
//   node bench/ui/answers.mjs --kavro BIN --dir DIR [--seed N] [--runs R] [--only a,b]
// --seed N fills DIR (once) with demo data and N seeded round trips through
// the commands, as bench/ui/pages.mjs does, ending at a fixed time so that
// two folders seeded alike hold the same trades. Then, on a fresh start of
// BIN on DIR, each command is sent over POST as the page sends it: its first
// answer after the start, then R warm answers. Prints per command the
// SHA-256 of its answer, its first and median warm time and size, and the
// program's peak and final resident memory (VmHWM, VmRSS).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { startKavro, stopKavro, redeem, invokePost } from '../../shell/testing/lib.mjs';
import { seededCsv } from './common.mjs';

const argv = process.argv.slice(2);
const opt = (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};
const exe = opt('--kavro');
const dir = opt('--dir');
const seed = Number(opt('--seed', '0'));
const runs = Number(opt('--runs', '3'));
const only = opt('--only', null)?.split(',');
if (!exe || !dir) {
  console.log('usage: answers.mjs --kavro BIN --dir DIR [--seed N] [--runs R] [--only a,b]');
  process.exit(2);
}
fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
fs.mkdirSync(path.join(dir, 'secrets'), { recursive: true, mode: 0o700 });

const start = async () => {
  const k = await startKavro(exe, { dir: path.join(dir, 'data'), secretsDir: path.join(dir, 'secrets') });
  const token = JSON.parse((await redeem(k, k.code)).body).token;
  const call = async (cmd, args = {}) => {
    const t0 = performance.now();
    const r = await invokePost(k, token, cmd, args);
    return { ms: performance.now() - t0, status: r.status, raw: r.raw };
  };
  return { k, call };
};
const memory = (pid) => {
  const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`${key}:\\s+(\\d+)`).exec(s)?.[1] ?? 0);
  return { hwm: kb('VmHWM') / 1024, rss: kb('VmRSS') / 1024 };
};

const mark = path.join(dir, 'seeded');
if (seed > 0 && !fs.existsSync(mark)) {
  const { k, call } = await start();
  const ok = async (cmd, args) => {
    const r = await call(cmd, args);
    if (r.status !== 200) throw new Error(`${cmd}: ${r.status} ${r.raw.toString().slice(0, 300)}`);
    return JSON.parse(r.raw.toString());
  };
  const settings = await ok('get_settings', {});
  await ok('save_settings', { settings: { ...settings, onboardingCompleted: true } });
  await ok('demo_enable', {});
  const csv = path.join(dir, 'trades.csv');
  // A fixed end, so that every folder seeded with N holds the same trades.
  const gapScale = seed > 200_000 ? 100_000 / seed : 1;
  fs.writeFileSync(csv, seededCsv(seed, 42, Date.UTC(2026, 11, 1), gapScale));
  const importerId = 'generic-table';
  const draft = { name: 'Benchmark CSV', provider: 'generic_import', connectorId: importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
  const r = await ok('import_commit', { accountId: acc.id, path: csv, importerId, options });
  fs.writeFileSync(mark, `demo data and ${r.trades} imported trades; account ${acc.id}\n`);
  fs.rmSync(csv, { force: true });
  await stopKavro(k);
  console.log(`seeded ${dir}: ${r.trades} trades`);
}
const account = fs.existsSync(mark) ? /account (\S+)/.exec(fs.readFileSync(mark, 'utf8'))?.[1] : null;

const all = { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
const byRealization = { ...all, dayBasis: 'realization' };
const oneAccount = account ? { ...all, filter: { accountIds: [account] } } : all;
const page = (sort, offset) => ({ sort, desc: true, offset, limit: 200 });
const commands = [
  ['app_info', {}],
  ['filter_options', {}],
  ['list_accounts', {}],
  ['dashboard', { view: all }],
  ['journal_stats', { view: all }],
  ['query_trades', { view: all, page: page('closeTime', 0) }],
  ['query_trades#account', { view: oneAccount, page: page('closeTime', 0) }],
  ['query_trades#deep', { view: all, page: page('netPnl', 5000) }],
  ['calendar_view', { view: all, from: '2024-06-01', to: '2024-06-30' }],
  ['calendar_view#3y', { view: all, from: '2023-01-01', to: '2025-12-31' }],
  ['calendar_view#realization', { view: byRealization, from: '2024-06-01', to: '2024-06-30' }],
  ['calendar_day', { view: all, date: '2024-06-12' }],
  ['calendar', { view: all }],
  ['cost_report', { view: all }],
  ['account_curves', { view: all }],
  ['drawdown_curve', { view: all, capital: '10000' }],
  ['portfolio', { view: all }],
  ['risk_report', { view: all, capital: '10000', ruin: null }],
  ['stats_report', { view: all, options: {} }],
  ['monte_carlo', { view: all, options: { source: 'net_pnl', paths: 2000, seed: 7 } }],
  ['breakdowns', { view: all, dimensions: ['symbol', 'weekday', 'hour'] }],
  ['insights', { view: all }],
].filter(([name]) => !only || only.includes(name.split('#')[0]) || only.includes(name));

const { k, call } = await start();
const pid = k.child.pid;
console.log(`${path.basename(exe)} on ${dir}: ${fs.existsSync(mark) ? fs.readFileSync(mark, 'utf8').trim() : 'unseeded'}`);
console.log('command'.padEnd(28), 'sha256'.padEnd(16), 'first ms'.padStart(9), 'warm ms'.padStart(9), 'bytes'.padStart(10));
for (const [name, args] of commands) {
  const cmd = name.split('#')[0];
  const first = await call(cmd, args);
  const warm = [];
  let same = true;
  for (let i = 0; i < runs; i++) {
    const r = await call(cmd, args);
    warm.push(r.ms);
    same &&= r.raw.equals(first.raw);
  }
  warm.sort((a, b) => a - b);
  const sha = crypto.createHash('sha256').update(first.raw).digest('hex');
  const med = warm.length ? warm[Math.floor(warm.length / 2)].toFixed(1) : '-';
  console.log(name.padEnd(28), `${sha.slice(0, 16)}`, first.ms.toFixed(1).padStart(9), String(med).padStart(9),
    String(first.raw.length).padStart(10), first.status === 200 ? '' : `HTTP ${first.status}`, same ? '' : 'warm answer differs');
  fs.appendFileSync(path.join(dir, `answers-${path.basename(path.dirname(path.dirname(exe)))}.txt`), `${name} ${sha}\n`);
}
const m = memory(pid);
console.log(`resident memory: peak ${m.hwm.toFixed(0)} MB, now ${m.rss.toFixed(0)} MB`);
await stopKavro(k);
