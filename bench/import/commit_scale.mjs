// Commit time, peak resident memory and cost per trade of a whole import
// through `kavro --serve`, as the page calls it, at several history sizes and
// file sizes; and the SHA-256 of the answers afterwards, so two programs can
// be compared answer for answer (never run by CI):
//   node bench/import/commit_scale.mjs --kavro BIN [--trades 5000,50000,500000] [--mb 10,50]
//        [--italian 100000] [--fixtures] [--pages N] [--json OUT]
// Every case starts the program on a fresh data folder, creates one account
// and commits one generated statement of round trips (one row, one trade);
// --mb cases size the statement by its bytes instead; --italian cases write
// it as Italian brokers do (semicolons, decimal comma, grouped thousands,
// day-first times read in Rome's zone). Then the unchanged file
// is committed again; the preview before the commit is hashed too. The peak is the program's VmHWM over its VmRSS before
// the commit (a fresh process: nothing else ran in it but the start-up); the
// re-commit's peak is read the same way after the mark is reset.
import { createHash } from 'node:crypto';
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
const list = (s) => (s ? s.split(',').filter(Boolean).map(Number) : []);
const tradeCases = list(opt('--trades', '5000,50000,500000'));
const mbCases = list(opt('--mb', ''));
const italianCases = list(opt('--italian', ''));
const withFixtures = argv.includes('--fixtures');
// Pages of query_trades hashed per case (spread over the whole list).
const pagesHashed = Number(opt('--pages', '40'));
const out = opt('--json', null);
// --dump DIR writes every hashed answer there (to find what differs).
const dump = opt('--dump', null);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
const seededOptions = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
const italianOptions = { ...seededOptions, timezone: 'Europe/Rome', dayFirst: true };
// The seeded statement in the Italian form: same columns and values.
const italianNumber = (t) => {
  const [whole, frac] = t.split('.');
  const sign = whole.startsWith('-') ? '-' : '';
  const digits = whole.replace('-', '').replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return sign + digits + (frac === undefined ? '' : ',' + frac);
};
const italianCsv = (text) => text.split('\n').map((line, i) => (i === 0 ? line.split(',') : line.split(',').map((cell) => {
  const dt = cell.match(/^(\d{4})-(\d{2})-(\d{2}) (\d{2}:\d{2}:\d{2})$/);
  if (dt) return `${dt[3]}/${dt[2]}/${dt[1]} ${dt[4]}`;
  return /^-?\d+(\.\d+)?$/.test(cell) ? italianNumber(cell) : cell;
})).join(';')).join('\n');
const plainOptions = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false };
// Fixed times: the same statement from every program and every day.
const END_MS = Date.UTC(2026, 0, 1);

const status = (pid) => {
  const s = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number((s.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
  return { rss: kb('VmRSS') * 1024, hwm: kb('VmHWM') * 1024 };
};
const cpuSeconds = (pid) => {
  const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;
};
const sha = (text) => createHash('sha256').update(text).digest('hex');

// The answers a user sees after the import, with the account's random id
// taken out.
async function answers(call, accountId, trades) {
  const filter = {
    accountIds: [accountId], groupIds: [], providers: [], accountKinds: [], markets: [], assetClasses: [], symbols: [], strategies: [], tags: [], mistakes: [],
    hasJournal: null, minRating: null, direction: null, outcome: null, outcomeManual: null, beStop: null, status: null, from: null, to: null, timeBasis: null,
    minDurationMs: null, maxDurationMs: null, minPnl: null, maxPnl: null, minFees: null, maxFees: null, hourFrom: null, hourTo: null, weekdays: [], sessions: [],
    text: null, includeArchived: true, includeDemo: true,
  };
  const view = { filter, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
  const hash = createHash('sha256');
  // Trade keys are fingerprints over the account id too: each becomes its
  // number of first appearance.
  const keys = new Map();
  const put = (label, raw) => {
    const text = raw.split(accountId).join('ACCOUNT').replace(/"key":"([0-9a-f]{32})"/g, (_, k) => {
      if (!keys.has(k)) keys.set(k, keys.size);
      return `"key":"K${keys.get(k)}"`;
    });
    hash.update(`${label}\n${text}\n`);
    if (dump) {
      fs.mkdirSync(path.join(dump, String(trades)), { recursive: true });
      fs.writeFileSync(path.join(dump, String(trades), label.replace(/[^A-Za-z0-9]+/g, '_')), text);
    }
  };
  const ask = async (cmd, args) => {
    const r = await call(cmd, args);
    if (!r.ok) throw new Error(`${cmd}: ${r.raw.slice(0, 300)}`);
    return r.raw;
  };
  put('dashboard', await ask('dashboard', { view }));
  const limit = 500;
  const pages = Math.max(1, Math.ceil(trades / limit));
  const step = Math.max(1, Math.floor(pages / pagesHashed));
  for (const sort of ['openTime', 'netPnl']) {
    for (let p = 0; p < pages; p += step) {
      put(`query_trades ${sort} ${p}`, await ask('query_trades', { view, page: { offset: p * limit, limit, sort, desc: true } }));
    }
    put(`query_trades ${sort} last`, await ask('query_trades', { view, page: { offset: (pages - 1) * limit, limit, sort, desc: true } }));
  }
  return hash.digest('hex');
}

async function runCase(label, file, importerId, options, expectTrades) {
  const dir = tempDir('commit-scale');
  const k = await startKavro(exe, { dir: path.join(dir, 'data'), secretsDir: path.join(dir, 'secrets') });
  try {
    const { ok, call } = await pageCalls(k);
    const settings = await ok('get_settings', {});
    if (!settings.onboardingCompleted) await ok('save_settings', { settings: { ...settings, onboardingCompleted: true } });
    if (!importerId) {
      const inspection = await ok('import_inspect', { path: file });
      importerId = inspection.candidates[0]?.importerId ?? inspection.candidates[0]?.id;
    }
    const draft = { name: 'Scale', provider: 'generic_import', connectorId: importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
    const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
    // The preview as the page shows it before the commit (the account id taken out).
    const preview = await call('import_preview', { accountId: acc.id, path: file, importerId, options });
    const previewSha = sha(preview.raw.split(acc.id).join('ACCOUNT'));
    const before = status(k.child.pid);
    const cpu0 = cpuSeconds(k.child.pid);
    const s = performance.now();
    const r = await call('import_commit', { accountId: acc.id, path: file, importerId, options });
    const seconds = (performance.now() - s) / 1000;
    const cpu = cpuSeconds(k.child.pid) - cpu0;
    const after = status(k.child.pid);
    const bytes = fs.statSync(file).size;
    if (!r.ok) {
      console.log(`${label.padEnd(28)} ${importerId}: ${r.raw.slice(0, 200)}`);
      return { label, importerId, error: r.raw.slice(0, 200) };
    }
    const trades = r.value.trades;
    if (expectTrades && trades !== expectTrades) console.log(`  ${label}: ${trades} trades, ${expectTrades} expected`);
    // The re-commit's own peak: the high-water mark is reset first.
    fs.writeFileSync(`/proc/${k.child.pid}/clear_refs`, '5');
    const beforeAgain = status(k.child.pid);
    const s2 = performance.now();
    const again = await ok('import_commit', { accountId: acc.id, path: file, importerId, options });
    const recommit = (performance.now() - s2) / 1000;
    const recommitPeakMb = (status(k.child.pid).hwm - beforeAgain.rss) / 2 ** 20;
    const digest = await answers(call, acc.id, trades);
    const commit = { ...r.value, batchId: 0 };
    const row = {
      label, importerId, fileMb: bytes / 2 ** 20, trades, seconds, cpu, usPerTrade: trades ? (seconds * 1e6) / trades : null,
      peakGrowthMb: (after.hwm - before.rss) / 2 ** 20, timesFile: (after.hwm - before.rss) / bytes,
      targetMb: (6 * bytes + 100 * 2 ** 20) / 2 ** 20, recommit, recommitPeakMb, againTrades: again.trades,
      commitSha: sha(JSON.stringify(commit)), answersSha: digest, previewSha,
    };
    console.log(`${label.padEnd(28)} ${row.fileMb.toFixed(1).padStart(6)} MB ${String(trades).padStart(8)} trades  commit ${seconds.toFixed(2).padStart(7)} s (cpu ${cpu.toFixed(1)})  ${row.usPerTrade?.toFixed(1).padStart(6)} us/trade  peak +${row.peakGrowthMb.toFixed(0)} MB (${row.timesFile.toFixed(1)}x file, target ${row.targetMb.toFixed(0)})  re-commit ${recommit.toFixed(2)} s peak +${recommitPeakMb.toFixed(0)} MB  answers ${digest.slice(0, 16)} commit ${row.commitSha.slice(0, 12)} preview ${previewSha.slice(0, 12)}`);
    return row;
  } finally {
    await stopKavro(k);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

console.log(`== ${exe}  load ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
const rows = [];
const scratch = tempDir('commit-scale-files');
for (const n of tradeCases) {
  const file = path.join(scratch, `seeded-${n}.csv`);
  fs.writeFileSync(file, seededCsv(n, 42, END_MS, n > 200_000 ? 100_000 / n : 1));
  rows.push(await runCase(`${n} trades`, file, 'generic-table', seededOptions, n));
  fs.rmSync(file);
}
for (const mb of mbCases) {
  // About 73 bytes a row in this statement.
  const n = Math.round((mb * 2 ** 20) / 73);
  const file = path.join(scratch, `seeded-${mb}mb.csv`);
  fs.writeFileSync(file, seededCsv(n, 7, END_MS, 100_000 / Math.max(n, 100_000)));
  rows.push(await runCase(`${mb} MB file`, file, 'generic-table', seededOptions, n));
  fs.rmSync(file);
}
for (const n of italianCases) {
  const file = path.join(scratch, `italiano-${n}.csv`);
  fs.writeFileSync(file, italianCsv(seededCsv(n, 42, END_MS, n > 200_000 ? 100_000 / n : 1)));
  rows.push(await runCase(`${n} trades (italiano)`, file, 'generic-table', italianOptions, null));
  fs.rmSync(file);
}
if (withFixtures) {
  const dir = path.join(root, 'testdata/importers');
  const files = [...fs.readdirSync(dir).map((f) => path.join(dir, f)), ...fs.readdirSync(path.join(dir, 'numbers')).map((f) => path.join(dir, 'numbers', f))]
    .filter((f) => fs.statSync(f).isFile() && !/\.(py|tsv)$/.test(f));
  for (const f of files) rows.push(await runCase(path.basename(f), f, null, plainOptions, null));
}
fs.rmSync(scratch, { recursive: true, force: true });
console.log(`== load ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
if (out) fs.writeFileSync(out, JSON.stringify(rows, null, 1) + '\n');
