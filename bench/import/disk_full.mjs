// A disk that fills during an import's rebuild, through `kavro --serve` as the
// page calls it (never run by CI; needs a small file system of its own, e.g.
// `mount -t tmpfs -o size=40m tmpfs ROOT`):
//   node bench/import/disk_full.mjs BIN ROOT ROWS FILLER_MB
// A filler file of FILLER_MB takes space before the commit and is removed
// after its answer: the answer, the batches, the preview and the trades are
// printed at once and once the space is back.
import fs from 'node:fs';
import path from 'node:path';
import { pageCalls, startKavro, stopKavro, sleep } from '../../shell/testing/lib.mjs';
import { seededCsv } from '../common/seeded_csv.mjs';
const [exe, root, rows, fillerMb] = process.argv.slice(2);
const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
const file = '/tmp/di-diskfull.csv';
fs.writeFileSync(file, seededCsv(Number(rows), 42, Date.UTC(2026, 0, 1)));
const dir = path.join(root, 'data');
const k = await startKavro(exe, { dir, secretsDir: '/tmp/di-secrets' });
const filler = path.join(root, 'filler');
const df = () => { const s = fs.statfsSync(root); return `${((s.bavail * s.bsize) / 2 ** 20).toFixed(1)} MB free`; };
try {
  const { ok, call } = await pageCalls(k);
  const st = await ok('get_settings', {});
  if (!st.onboardingCompleted) await ok('save_settings', { settings: { ...st, onboardingCompleted: true } });
  const draft = { name: 'Pieno', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
  fs.writeFileSync(filler, Buffer.alloc(Number(fillerMb) * 2 ** 20));
  console.log(`before the commit: ${df()}`);
  const r = await call('import_commit', { accountId: acc.id, path: file, importerId: 'generic-table', options });
  console.log(`import_commit ok=${r.ok}: ${r.raw.slice(0, 500)}`);
  console.log(`after the commit: ${df()}`);
  const view = { filter: { accountIds: [acc.id], groupIds: [], providers: [], accountKinds: [], markets: [], assetClasses: [], symbols: [], strategies: [], tags: [], mistakes: [], hasJournal: null, minRating: null, direction: null, outcome: null, outcomeManual: null, beStop: null, status: null, from: null, to: null, timeBasis: null, minDurationMs: null, maxDurationMs: null, minPnl: null, maxPnl: null, minFees: null, maxFees: null, hourFrom: null, hourTo: null, weekdays: [], sessions: [], text: null, includeArchived: true, includeDemo: true }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
  const state = async (label) => {
    const b = await ok('import_batches', { accountId: acc.id });
    const p = await ok('import_preview', { accountId: acc.id, path: file, importerId: 'generic-table', options });
    const q = await call('query_trades', { view, page: { offset: 0, limit: 1, sort: 'openTime', desc: true } });
    const total = q.ok ? (q.value.total ?? q.value.totalCount ?? JSON.stringify(q.value).slice(0, 80)) : q.raw.slice(0, 200);
    const d = await call('dashboard', { view });
    console.log(`${label}: batches=${b.length} preview.alreadyImported=${p.alreadyImported} query_trades total=${total} dashboard ${d.raw.slice(0, 160)}`);
  };
  await state('at once');
  fs.rmSync(filler);
  console.log(`filler removed: ${df()}`);
  for (let i = 0; i < 20; i++) {
    await sleep(1000);
    const q = await call('query_trades', { view, page: { offset: 0, limit: 1, sort: 'openTime', desc: true } });
    if (q.ok && (q.value.total ?? 0) >= Number(rows)) { console.log(`rebuilt after ~${i + 1} s`); break; }
  }
  await state('after space came back');
} finally {
  await stopKavro(k);
  const log = k.stderr.split('\n').filter((l) => /rebuil|import|storage/.test(l)).slice(-8).join('\n');
  console.log(log);
}
