// What a small import costs in a large account, through `kavro --serve` as
// the page calls it (never run by CI):
//   node bench/import/small_commit.mjs --kavro BIN [--trades 100000] [--rows 1000] [--data DIR]
// One program on a fresh data folder (or DIR, e.g. a small tmpfs) with two
// accounts: "empty" and "large". The large one first takes a statement of
// --trades round trips; then the same --rows file (an instrument the large
// history does not hold) is committed and undone in each account, and a
// day note is saved while the large account's commit runs. Printed: the
// commit and undo times side by side and their ratio (target ≤ 3), how long
// the day note waited (target ≤ 1 s), and the data folder's size before
// the large import, after it, and after it was undone; and how long day
// notes saved one after another waited while the large import committed
// and while it was undone (a batch is stored, and undone, in one
// transaction: those waits include it).
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { pageCalls, startKavro, stopKavro, tempDir } from '../../shell/testing/lib.mjs';
import { seededCsv } from '../common/seeded_csv.mjs';

const argv = process.argv.slice(2);
const opt = (name, d) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : d;
};
const exe = opt('--kavro', 'build/release/bin/kavro');
const tradeCount = Number(opt('--trades', '100000'));
const rowCount = Number(opt('--rows', '1000'));
const dataDir = opt('--data', null);

const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
const END_MS = Date.UTC(2026, 0, 1);

const folderBytes = (dir) => {
  let n = 0;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) n += folderBytes(p);
    else if (e.isFile()) n += fs.statSync(p).size;
  }
  return n;
};
const mb = (b) => (b / 2 ** 20).toFixed(1);
const dbFiles = (dir) => ['kavro.db', 'kavro.db-wal'].map((f) => {
  const p = path.join(dir, f);
  return `${f} ${fs.existsSync(p) ? mb(fs.statSync(p).size) : '-'} MB`;
}).join(', ');

const scratch = tempDir('small-commit');
const big = path.join(scratch, 'large.csv');
fs.writeFileSync(big, seededCsv(tradeCount, 42, END_MS, tradeCount > 200_000 ? 100_000 / tradeCount : 1));
// The small file: an instrument of its own, so it adds what it holds.
const small = path.join(scratch, 'small.csv');
fs.writeFileSync(small, seededCsv(rowCount, 7, END_MS).replace(/,(EURUSD|GBPUSD|XAUUSD|US500|BTCUSDT|ETHUSDT|USDJPY|NAS100),/g, ',SMALLCAP,'));

const dir = dataDir ?? path.join(scratch, 'data');
const k = await startKavro(exe, { dir, secretsDir: path.join(scratch, 'secrets') });
try {
  const { ok, call } = await pageCalls(k);
  const settings = await ok('get_settings', {});
  if (!settings.onboardingCompleted) await ok('save_settings', { settings: { ...settings, onboardingCompleted: true } });
  const draft = (name) => ({ name, provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null });
  const empty = await ok('create_account', { draft: draft('empty'), credentials: {}, startSync: false });
  const large = await ok('create_account', { draft: draft('large'), credentials: {}, startSync: false });
  const before = folderBytes(dir);
  console.log(`== ${exe}  load ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
  console.log(`folder before: ${mb(before)} MB (${dbFiles(dir)})`);
  // Day notes saved one after another while a command runs: how long each
  // waited, the longest first.
  const notesDuring = async (pending) => {
    let done = false;
    pending.then(() => { done = true; }, () => { done = true; });
    const waits = [];
    while (!done) {
      await new Promise((r) => setTimeout(r, 300));
      if (done) break;
      const t = performance.now();
      const note = await call('day_note_save', { note: { day: '2025-11-30', review: `nota ${waits.length}`, tags: [], attachments: [], createdAt: Date.now(), updatedAt: Date.now() } });
      if (!note.ok) console.log(`day_note_save: ${note.raw.slice(0, 200)}`);
      waits.push((performance.now() - t) / 1000);
    }
    const sorted = [...waits].sort((a, b) => b - a);
    return `${waits.length} notes, longest wait ${(sorted[0] ?? 0).toFixed(3)} s, next ${(sorted[1] ?? 0).toFixed(3)} s, median ${(sorted[Math.floor(sorted.length / 2)] ?? 0).toFixed(3)} s`;
  };
  let s = performance.now();
  const bulkCall = ok('import_commit', { accountId: large.id, path: big, importerId: 'generic-table', options });
  const bulkNotes = await notesDuring(bulkCall);
  const bulk = await bulkCall;
  console.log(`${tradeCount}-trade import: ${((performance.now() - s) / 1000).toFixed(2)} s, ${bulk.trades} trades; folder ${mb(folderBytes(dir))} MB (${dbFiles(dir)})`);
  console.log(`  day notes meanwhile: ${bulkNotes}`);

  const timed = async (cmd, args) => {
    const t = performance.now();
    const v = await ok(cmd, args);
    return { v, s: (performance.now() - t) / 1000 };
  };
  const side = {};
  for (const [label, acc] of [['empty', empty], ['large', large]]) {
    let noteWait = null;
    const commit = timed('import_commit', { accountId: acc.id, path: small, importerId: 'generic-table', options });
    if (label === 'large') {
      // A day note sent once the commit is under way.
      await new Promise((r) => setTimeout(r, 150));
      const day = '2025-12-01';
      const t = performance.now();
      const note = await call('day_note_save', { note: { day, review: 'nota durante l\'importazione', tags: [], attachments: [], createdAt: Date.now(), updatedAt: Date.now() } });
      noteWait = (performance.now() - t) / 1000;
      if (!note.ok) console.log(`day_note_save: ${note.raw.slice(0, 200)}`);
    }
    const c = await commit;
    const u = await timed('undo_import', { accountId: acc.id, batchId: c.v.batchId });
    side[label] = { commit: c.s, undo: u.s, trades: c.v.trades, after: u.v, noteWait, warnings: c.v.warnings };
  }
  console.log(`${rowCount}-row commit:  empty ${side.empty.commit.toFixed(3)} s (${side.empty.trades} trades)  large ${side.large.commit.toFixed(3)} s (${side.large.trades} trades)  ratio ${(side.large.commit / side.empty.commit).toFixed(2)} (target ≤ 3)`);
  console.log(`${rowCount}-row undo:    empty ${side.empty.undo.toFixed(3)} s  large ${side.large.undo.toFixed(3)} s  ratio ${(side.large.undo / side.empty.undo).toFixed(2)} (target ≤ 3)`);
  console.log(`day note saved during the large commit: waited ${side.large.noteWait?.toFixed(3)} s (target ≤ 1)`);
  s = performance.now();
  const undoCall = ok('undo_import', { accountId: large.id, batchId: bulk.batchId });
  const undoNotes = await notesDuring(undoCall);
  const undone = await undoCall;
  console.log(`undo of the ${tradeCount}-trade import: ${((performance.now() - s) / 1000).toFixed(2)} s, ${undone} trades left; folder ${mb(folderBytes(dir))} MB (${dbFiles(dir)}) against ${mb(before)} MB before`);
  console.log(`  day notes meanwhile: ${undoNotes}`);
} finally {
  await stopKavro(k);
  fs.rmSync(scratch, { recursive: true, force: true });
}
