// Tried as a new user would: an empty data folder, one generic-table
// statement imported through `kavro --serve` as the page imports it
// (create_account, import_commit), then `kavro-dev intel answer` on that
// folder for a metric, a ranking by symbol, the top trades and the fee
// savings, every text exact. Prints "N passed, N failed".
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
if (!exe || !dev) { console.log('usage: answer_routes.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();
const dir = tempDir('answer-user');
const secretsDir = tempDir('answer-user-secrets');

// Ten round trips as a broker's generic export lists them: opened and
// closed in UTC, the realised result before costs and the fee apart (the
// net result is the one less the other).
const ROWS = [
  // open (UTC)          close                 symbol     side   fee    realised
  ['2024-03-04 09:15:00', '2024-03-04 10:02:00', 'BTCUSDT', 'buy', '1.20', '85.40'],
  ['2024-03-04 14:30:00', '2024-03-04 16:45:00', 'EURUSD', 'sell', '0.35', '-12.10'],
  ['2024-03-05 08:05:00', '2024-03-05 08:50:00', 'BTCUSDT', 'sell', '1.10', '-40.00'],
  ['2024-03-05 13:40:00', '2024-03-05 19:10:00', 'ETHUSDT', 'buy', '0.80', '22.75'],
  ['2024-03-06 10:00:00', '2024-03-06 10:20:00', 'EURUSD', 'buy', '0.35', '3.05'],
  ['2024-03-06 15:10:00', '2024-03-06 21:40:00', 'BTCUSDT', 'buy', '1.40', '130.00'],
  ['2024-03-07 09:30:00', '2024-03-07 09:31:00', 'ETHUSDT', 'sell', '0.60', '-0.45'],
  ['2024-03-07 16:00:00', '2024-03-07 17:00:00', 'EURUSD', 'sell', '0.35', '-7.25'],
  ['2024-03-08 11:20:00', '2024-03-08 12:00:00', 'BTCUSDT', 'sell', '1.00', '-0.90'],
  ['2024-03-08 14:00:00', '2024-03-08 23:30:00', 'ETHUSDT', 'buy', '0.70', '41.10'],
];

function statement() {
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  for (const [open, close, symbol, side, fee, pnl] of ROWS) {
    lines.push([open, close, symbol, side, '1.0', '100.00000', '101.00000', fee, pnl].join(','));
  }
  return lines.join('\n') + '\n';
}

const VIEW = JSON.stringify({ filter: {}, currency: 'EUR', timezone: 'Europe/Rome', dayBasis: 'close_time' });

function answer(plan, ...extra) {
  const out = execFileSync(dev, ['intel', 'answer', JSON.stringify(plan), VIEW, ...extra],
    { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsDir }, encoding: 'utf8' });
  return JSON.parse(out);
}

await t.check('a generic-table statement imported through the running program', async () => {
  const k = await startKavro(exe, { dir, secretsDir });
  try {
    const { call } = await pageCalls(k);
    const ok = async (cmd, args) => {
      const r = await call(cmd, args);
      assert(r.ok, `${cmd} failed: ${r.raw.slice(0, 400)}`);
      return r.value;
    };
    const csv = path.join(dir, 'statement.csv');
    fs.writeFileSync(csv, statement());
    const draft = { name: 'Broker CSV', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
    const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
    const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
    const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'EUR', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
    const r = await ok('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options });
    eq(r.trades, ROWS.length, 'trades imported');
  } finally {
    await stopKavro(k);
  }
});

await t.check('metric: the net P&L of the ten trades', async () => {
  const a = answer({ intent: 'metric' });
  eq(a.textIt, 'P&L netto: +213,75 EUR su 10 operazioni chiuse (periodo selezionato).', 'text');
  eq(a.evidence.sampleSize, 10, 'sample');
  eq(a.evidence.metricId, null, 'no metric named');
  eq(a.table, null, 'no table');
});

await t.check('metric: win rate with a label', async () => {
  const a = answer({ intent: 'metric', metric: 'win_rate' }, '--label', 'marzo 2024');
  eq(a.textIt, 'Win rate: 50,0 % su 10 operazioni chiuse (marzo 2024).', 'text');
  eq(a.evidence.metricId, 'win_rate', 'metric id');
});

await t.check('ranking by symbol', async () => {
  const a = answer({ intent: 'ranking', groupBy: 'symbol', order: 'desc' });
  eq(a.textIt, 'Strumento con P&L netto più alto: BTCUSDT (+169,80 EUR — 4 operazioni; periodo selezionato).', 'text');
  eq(a.notesIt, ['Campione ridotto (4 operazioni): il confronto ha bassa affidabilità statistica.'], 'notes');
  eq(a.table.columns, ['Strumento', 'P&L netto', 'Operazioni'], 'columns');
  eq(a.table.rows.map((r) => r.cells), [['BTCUSDT', '+169,80 EUR', '4'], ['ETHUSDT', '+61,30 EUR', '3'], ['EURUSD', '−17,35 EUR', '3']], 'rows');
  eq(a.table.rows.map((r) => r.filter.symbols), [['BTCUSDT'], ['ETHUSDT'], ['EURUSD']], 'row filters');
});

await t.check('top trades: the three worst, closing times in Rome', async () => {
  const a = answer({ intent: 'top_trades', order: 'asc', limit: 3 });
  eq(a.textIt, 'Le 3 operazioni peggiori per P&L netto (periodo selezionato).', 'text');
  eq(a.table.rows.map((r) => r.cells), [
    ['05/03/2024 09:50', 'Broker CSV', 'BTCUSDT', 'short', '−41,10 EUR'],
    ['04/03/2024 17:45', 'Broker CSV', 'EURUSD', 'short', '−12,45 EUR'],
    ['07/03/2024 18:00', 'Broker CSV', 'EURUSD', 'short', '−7,60 EUR'],
  ], 'rows');
  assert(a.table.rows.every((r) => typeof r.tradeKey === 'string' && r.filter === null), 'rows carry keys');
  eq(a.evidence.tradeKeys, a.table.rows.map((r) => r.tradeKey), 'evidence keys');
});

await t.check('fee savings: the 20 % closest to zero', async () => {
  const a = answer({ intent: 'fee_savings' });
  eq(a.textIt, 'Ipotesi: evitando il 20% delle operazioni con il risultato lordo più vicino a zero (2 su 10), avresti pagato 1,60 EUR in meno di costi. Quelle operazioni avevano però un P&L lordo complessivo di −1,35 EUR, quindi il P&L netto sarebbe cambiato di +2,95 EUR (periodo selezionato).', 'text');
  eq(a.hypothetical, true, 'hypothetical');
  eq(a.evidence.sampleSize, 10, 'candidates');
});

await t.check('the stored form holds the same answer with its keys in byte order', async () => {
  const plan = { intent: 'ranking', groupBy: 'symbol' };
  const record = answer(plan);
  const tree = answer(plan, '--tree');
  eq(tree, record, 'same values');
  const keys = Object.keys(tree);
  eq(keys, [...keys].sort(), 'sorted keys');
});

fs.rmSync(dir, { recursive: true, force: true });
fs.rmSync(secretsDir, { recursive: true, force: true });
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
