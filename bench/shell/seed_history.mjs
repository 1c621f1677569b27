// A data folder with the demo data plus N generated round trips imported as
// one account, for the benchmarks that run the program on a large history.
// The folder may be kept between runs: a seeded one is reused as it is.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { startKavro, pageCalls } from '../../shell/testing/lib.mjs';
import { seededCsv } from '../ui/common.mjs';

const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
export const importOptions = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
export const importerId = 'generic-table';

// Starts the program on dir/data; seeds it first unless dir/seeded says it was.
// Returns { k, ok, call, accountId, csv } with the program running.
export async function startSeeded(exe, dir, trades) {
  fs.mkdirSync(path.join(dir, 'data'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'secrets'), { recursive: true });
  const seeded = fs.existsSync(path.join(dir, 'seeded'));
  const t0 = performance.now();
  const k = await startKavro(exe, { dir: path.join(dir, 'data'), secretsDir: path.join(dir, 'secrets') });
  const { ok, call } = await pageCalls(k);
  const csv = path.join(dir, 'trades.csv');
  let accountId;
  if (!seeded) {
    const settings = await ok('get_settings');
    if (!settings.onboardingCompleted) await ok('save_settings', { settings: { ...settings, onboardingCompleted: true } });
    await ok('demo_enable');
    fs.writeFileSync(csv, seededCsv(trades));
    const draft = { name: 'Large CSV', provider: 'generic_import', connectorId: importerId, connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
    const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
    accountId = acc.id;
    const s = performance.now();
    const r = await ok('import_commit', { accountId, path: csv, importerId, options: importOptions });
    console.log(`import_commit of ${trades} rows: ${(performance.now() - s).toFixed(0)} ms, ${r.trades} trades`);
    fs.writeFileSync(path.join(dir, 'seeded'), acc.id);
  } else {
    accountId = fs.readFileSync(path.join(dir, 'seeded'), 'utf8').trim();
    console.log(`start on the kept folder: ${(performance.now() - t0).toFixed(0)} ms`);
  }
  return { k, ok, call, accountId, csv };
}

// Resident and peak resident memory of a process, in MiB (Linux).
export function residentMiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number((status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
  return { rss: kib('VmRSS') / 1024, hwm: kib('VmHWM') / 1024 };
}
