// Long curves through `kavro --serve` as the page calls them: a statement of
// 2,400 round trips imported through the import commands. The dashboard's
// cumulative and drawdown curves and the risk page's underwater curve arrive
// reduced (at most 900 points; 1,798 for the underwater curve, which keeps
// the extremes in amount and in percent), made only of points of the whole
// curve, with its first and last; a view of fewer trades gets its curve whole.
// The whole curve is rebuilt here from the explorer's rows (net P&L in close
// order). Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: curve_checks.mjs --kavro EXE'); process.exit(2); }

const TRADES = 2400;
const t = new Tally();
const dir = tempDir('curves');
const k = await startKavro(exe, { dir, secretsDir: tempDir('curves-secrets') });
const { ok } = await pageCalls(k);

// A seeded statement: closes a minute apart, results in whole cents.
let seed = 7;
const rnd = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32);
const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
const start = Date.UTC(2024, 0, 2, 8);
for (let i = 0; i < TRADES; i++) {
  const open = start + i * 120_000;
  const pnl = ((Math.floor(rnd() * 20001) - 9800) / 100).toFixed(2);
  lines.push([iso(open), iso(open + 60_000), i % 2 ? 'EURUSD' : 'XAUUSD', 'buy', '1', '100', '101', '0', pnl].join(','));
}
const csv = path.join(dir, 'lungo.csv');
fs.writeFileSync(csv, lines.join('\n') + '\n');

// Exact sums of decimal texts with two places.
const cents = (s) => { const [w, f = ''] = s.replace('-', '').split('.'); const v = BigInt(w) * 100n + BigInt((f + '00').slice(0, 2)); return s.startsWith('-') ? -v : v; };
const sameMoney = (a, b) => cents(a) === cents(b);

try {
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const draft = { name: 'Storico lungo', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: '10000', tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const account = await ok('create_account', { draft, credentials: {}, startSync: false });
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
  eq((await ok('import_commit', { accountId: account.id, path: csv, importerId: 'generic-table', options })).trades, TRADES, 'trades imported');
  const view = { filter: { accountIds: [account.id] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };

  // The whole cumulative curve from the explorer's rows, in close order.
  const rows = [];
  for (let offset = 0; offset < TRADES; offset += 2000) {
    const page = await ok('query_trades', { view, page: { sort: 'closeTime', desc: false, offset, limit: 2000 } });
    rows.push(...page.rows);
  }
  eq(rows.length, TRADES, 'explorer rows');
  rows.sort((a, b) => a.closeTime - b.closeTime || a.id - b.id);
  let sum = 0n;
  const whole = rows.map((r) => { sum += cents(r.netPnl); return { time: r.closeTime, tradeId: r.id, cents: sum }; });

  const subsequence = (reduced, label) => {
    let j = 0;
    for (const p of reduced) {
      while (j < whole.length && whole[j].tradeId !== p.tradeId) j++;
      assert(j < whole.length, `${label}: point of trade ${p.tradeId} is not on the whole curve in order`);
      eq(p.time, whole[j].time, `${label}: time of trade ${p.tradeId}`);
    }
    eq([reduced[0].tradeId, reduced.at(-1).tradeId], [whole[0].tradeId, whole.at(-1).tradeId], `${label}: first and last`);
  };

  await t.check('dashboard: both curves at most 900 points of the whole ones, first and last kept', async () => {
    const d = await ok('dashboard', { view });
    eq(d.metrics.closedTrades.value, String(TRADES), 'closed trades');
    assert(d.cumulative.length > 800 && d.cumulative.length <= 900, `cumulative has ${d.cumulative.length} points`);
    assert(d.drawdown.length > 800 && d.drawdown.length <= 900, `drawdown has ${d.drawdown.length} points`);
    subsequence(d.cumulative, 'cumulative');
    subsequence(d.drawdown, 'drawdown');
    const at = new Map(whole.map((p) => [p.tradeId, p.cents]));
    for (const p of d.cumulative) assert(cents(p.value) === at.get(p.tradeId), `cumulative value at trade ${p.tradeId}`);
    assert(sameMoney(d.cumulative.at(-1).value, d.metrics.netPnl.value), 'the last point is the net result');
    // The highest and lowest points of the whole curve are among those kept.
    const values = new Set(d.cumulative.map((p) => cents(p.value)));
    const ext = whole.reduce((m, p) => [p.cents < m[0] ? p.cents : m[0], p.cents > m[1] ? p.cents : m[1]], [whole[0].cents, whole[0].cents]);
    assert(values.has(ext[0]) && values.has(ext[1]), 'the extremes are kept');
  });

  await t.check('drawdown_curve: the risk page gets at most 1,798 points with the last one', async () => {
    const c = await ok('drawdown_curve', { view, capital: '10000' });
    assert(c.points.length > 800 && c.points.length <= 1798, `${c.points.length} points`);
    subsequence(c.points, 'underwater');
    assert(c.points.every((p) => typeof p.drawdownPct === 'string'), 'percentages against the capital');
  });

  await t.check('a view of fewer than 900 trades gets its curves whole', async () => {
    // Between the 600th close and the 601st opening.
    const cut = { ...view, filter: { ...view.filter, to: whole[599].time + 30_000 } };
    const d = await ok('dashboard', { view: cut });
    eq(d.cumulative.map((p) => p.tradeId), whole.slice(0, 600).map((p) => p.tradeId), 'every point');
    eq(d.drawdown.length, 600, 'drawdown points');
    eq((await ok('drawdown_curve', { view: cut })).points.length, 600, 'underwater points');
  });
} finally {
  await stopKavro(k);
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
