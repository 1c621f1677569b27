// Black-box checks of report_data and report_job_data through `kavro --serve`,
// as the reports page and the print page call them (POST /ipc/invoke/<cmd>):
// an empty data folder, the demo data (all eleven kinds), an imported
// statement with fees (figures equal to dashboard and cost_report of the
// same view), the keys in the writer's order (testdata/result_keys), every
// error of the check order, and report_job_data for an unknown job and with
// a database that cannot be opened. Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, pageCalls } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: report_checks.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();

// The key lists of the result records, nested ones by name.
const lists = {};
const keyDir = path.join(root, 'testdata/result_keys');
for (const f of fs.readdirSync(keyDir)) {
  if (!f.endsWith('.txt') || f === 'codes.txt') continue;
  lists[f.slice(0, -4)] = fs.readFileSync(path.join(keyDir, f), 'utf8').split('\n').filter((l) => l.trim() !== '')
    .map((l) => { const [key, nested] = l.trim().split(/\s+/); return { key, nested }; });
}
function keysOf(value, record, where = record) {
  if (value === null) return 0;
  if (Array.isArray(value)) return value.reduce((n, e, i) => n + keysOf(e, record, `${where}[${i}]`), 0);
  assert(typeof value === 'object', `${where}: expected an object of ${record}, got ${JSON.stringify(value)}`);
  const list = lists[record];
  assert(list, `no key list for ${record}`);
  const got = Object.keys(value), want = list.map((e) => e.key);
  if (JSON.stringify(got) !== JSON.stringify(want)) throw new Error(`${where}: keys of ${record}\n  got  ${got}\n  want ${want}`);
  let n = 1;
  for (const { key, nested } of list) if (nested) n += keysOf(value[key], nested, `${where}.${key}`);
  return n;
}

const KINDS = ['daily_summary', 'weekly_summary', 'monthly_summary', 'annual_summary', 'account', 'multi_account',
  'strategy', 'fees', 'drawdown', 'prop', 'trade_history'];
const SECTIONS = ['summary', 'capital', 'equity_curve', 'periods', 'accounts', 'symbols', 'strategies', 'fees',
  'drawdowns', 'prop', 'trades'];
// Section code -> the report's key for it.
const MEMBER = { summary: 'summary', capital: 'capital', equity_curve: 'curve', periods: 'periods', accounts: 'accounts',
  fees: 'fees', drawdowns: 'drawdowns', prop: 'prop', trades: 'trades' };

const session = pageCalls;

const view = (extra = {}) => ({ filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time', ...extra });
const spec = (kind, options = {}, v = view()) => ({ kind, view: v, options });

// Shape every report shares: the writer's keys, sections in declaration
// order, members null exactly where the section is absent.
function checkShape(r, wantSections) {
  keysOf(r, 'ReportData');
  eq(r.meta.sections, wantSections, 'meta.sections');
  for (const [section, member] of Object.entries(MEMBER)) {
    eq(r[member] === null, !wantSections.includes(section), `${member} null iff ${section} absent`);
  }
  const dims = [...(wantSections.includes('symbols') ? ['symbol'] : []),
    ...(wantSections.includes('strategies') ? ['strategy', 'tag'] : [])];
  eq(r.breakdowns.map((b) => b.dimension), dims, 'breakdown dimensions');
  eq(r.meta.appName, 'Kavro');
  eq(r.meta.appVersion, '1.4.0');
  assert(typeof r.methodology === 'object' && r.methodology !== null, 'methodology');
  const nCriteria = r.meta.quality === 'complete' ? 8 : 9;
  eq(r.methodology.criteria.length, nCriteria, 'criteria');
}

// ---------------------------------------------------------------- empty folder

const k = await startKavro(exe, { dir: tempDir('reports'), secretsDir: tempDir('reports-secrets') });
try {
  const { call, ok, appError } = await session(k);

  await t.check('empty data folder: a monthly summary with its default sections and no data', async () => {
    const r = await ok('report_data', { spec: spec('monthly_summary') });
    checkShape(r, ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees']);
    eq([r.meta.dataFrom, r.meta.dataTo, r.meta.accounts.length], [null, null, 0], 'no data');
    eq(r.meta.periodLabel, 'Tutto lo storico', 'period label');
    eq(r.meta.title, 'Riepilogo mensile', 'title');
    eq(r.meta.lang, 'it', 'language from the settings');
    eq(r.fees.totals.key, 'total');
    eq(r.fees.totals.pctOfGross, null, 'no gross, no percentage');
    eq(r.meta.filters, ['Conti archiviati esclusi'], 'filters');
  });

  await t.check('sections: declaration order, once each; an explicit [] keeps only meta and methodology', async () => {
    const r = await ok('report_data', { spec: spec('fees', { sections: ['trades', 'summary', 'trades', 'fees'] }) });
    checkShape(r, ['summary', 'fees', 'trades']);
    const none = await ok('report_data', { spec: spec('drawdown', { sections: [] }) });
    checkShape(none, []);
    eq(none.methodology.metrics, [], 'no metric definitions');
  });

  await t.check('currency trimmed and upper-cased; English and a cut title', async () => {
    const title = 'x'.repeat(119) + 'éé' + 'y'.repeat(79);
    const r = await ok('report_data', { spec: spec('fees', { lang: 'en', title: `  ${title} ` }, view({ currency: ' usdt ' })) });
    eq(r.meta.currency, 'USDT');
    eq(r.meta.lang, 'en');
    eq(r.meta.title, title.slice(0, 120), '120 code points');
    eq(r.meta.periodLabel, 'Full history');
    const blank = await ok('report_data', { spec: spec('fees', { lang: 'en', title: '   ' }) });
    eq(blank.meta.title, 'Fees report', 'blank title: the default');
  });

  await t.check('errors in the check order, before any database work', async () => {
    const bad = 'valuta di riferimento non valida';
    for (const currency of ['EURO-X', 'E', ' ', 'ABCDEFGHIJK', 'EUR€']) {
      await appError('report_data', { spec: spec('monthly_summary', {}, view({ currency })) }, 'invalid_input', bad);
    }
    // The currency comes first, then the zone, then the account rule.
    await appError('report_data', { spec: spec('account', {}, view({ currency: 'x', timezone: 'Mars/Base' })) },
      'invalid_input', bad);
    await appError('report_data', { spec: spec('account', {}, view({ timezone: 'Mars/Base' })) },
      'invalid_input', "invalid timezone 'Mars/Base'");
    await appError('report_data', { spec: spec('account') }, 'invalid_input', 'seleziona il conto del report');
    await appError('report_data', { spec: spec('account', { accountId: '7f3a1c2e-0000-4000-8000-000000000001' }) },
      'not_found', 'conto non trovato o escluso dai filtri');
  });

  await t.check('argument errors: missing spec, unknown kind, job -1 and 1.5', async () => {
    const missing = await call('report_data', {});
    eq(missing.error, 'invalid args `spec` for command `report_data`: command report_data missing required key spec');
    const kind = await call('report_data', { spec: spec('quarterly') });
    assert(!kind.ok && typeof kind.error === 'string' && kind.error.startsWith('invalid args `spec`'), kind.raw);
    for (const job of [-1, 1.5, '1']) {
      const r = await call('report_job_data', { job });
      assert(!r.ok && typeof r.error === 'string' && r.error.startsWith('invalid args `job` for command `report_job_data`'), r.raw);
    }
  });

  await t.check('report_job_data: a job never issued is not found', async () => {
    for (const job of [0, 1, 987654321]) await appError('report_job_data', { job }, 'not_found', 'lavoro di stampa non trovato');
  });

  // ------------------------------------------------------------- demo data

  const count = await ok('demo_enable');
  assert(count > 0, 'demo trades');
  const accounts = await ok('list_accounts', { includeArchived: true });
  const prop = accounts.find((a) => a.kind === 'prop_challenge' || a.kind === 'prop_funded');
  const personal = accounts.find((a) => a.kind === 'personal' || a.kind === 'demo') || accounts[0];
  assert(prop && personal, 'demo accounts');

  await t.check('demo data: all eleven kinds with their default sections', async () => {
    const defaults = {
      daily_summary: ['summary', 'periods', 'accounts', 'symbols', 'trades'],
      weekly_summary: ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'],
      monthly_summary: ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'],
      annual_summary: ['summary', 'equity_curve', 'periods', 'accounts', 'symbols', 'fees'],
      account: ['summary', 'capital', 'equity_curve', 'periods', 'symbols', 'drawdowns'],
      multi_account: ['summary', 'capital', 'equity_curve', 'periods', 'accounts'],
      strategy: ['summary', 'symbols', 'strategies'],
      fees: ['summary', 'fees'],
      drawdown: ['summary', 'equity_curve', 'drawdowns'],
      prop: ['prop'],
      trade_history: ['summary', 'trades'],
    };
    const granularity = { daily_summary: 'day', weekly_summary: 'week', annual_summary: 'year' };
    for (const kind of KINDS) {
      const options = kind === 'account' ? { accountId: personal.id } : {};
      const r = await ok('report_data', { spec: spec(kind, options) });
      checkShape(r, defaults[kind]);
      eq(r.meta.kind, kind);
      eq(r.meta.demo, true, `${kind}: demo`);
      assert(r.meta.accounts.length >= 1 && r.meta.dataFrom !== null && r.meta.dataTo >= r.meta.dataFrom, `${kind}: data`);
      if (r.periods) {
        eq(r.periods.period, granularity[kind] || 'month', `${kind}: granularity`);
        eq(r.periods.months.length > 0, kind === 'annual_summary', `${kind}: months only in annual reports`);
      }
      if (kind === 'account') {
        eq(r.meta.title, `Report del conto \u2014 ${personal.name}`, 'account title');
        eq(r.meta.accounts.map((a) => a.id), [personal.id], 'one account');
      }
      if (kind === 'prop') {
        assert(r.prop.length >= 1 && r.prop.some((p) => p.accountName === prop.name), 'the prop account');
      }
    }
  });

  await t.check('demo data: the preview lists at most 2000 trades, the earliest by open time', async () => {
    const r = await ok('report_data', { spec: spec('trade_history') });
    assert(r.trades.total === count || r.trades.total > 0, `total ${r.trades.total}`);
    eq(r.trades.rows.length, Math.min(2000, r.trades.total), 'rows');
    for (let i = 1; i < r.trades.rows.length; i++) {
      const a = r.trades.rows[i - 1], b = r.trades.rows[i];
      assert(a.openTime < b.openTime || (a.openTime === b.openTime && a.id < b.id), `order at ${i}`);
    }
    const open = r.trades.rows.find((x) => x.status === 'open');
    if (open) eq([open.closeTime, open.outcome, open.durationMs], [null, null, null], 'an open trade');
  });

  await t.check('demo data: an account restriction drops the group filter and names no other account', async () => {
    const r = await ok('report_data', { spec: spec('monthly_summary', { accountId: prop.id }, view({ filter: { groupIds: [424242] } })) });
    eq(r.meta.accounts.map((a) => a.id), [prop.id]);
    assert(!r.meta.filters.some((f) => f.startsWith('Gruppi di conti')), 'no group line');
  });
} finally {
  await stopKavro(k);
}

// ------------------------------------------------------- imported statement

const ki = await startKavro(exe, { dir: tempDir('reports-import'), secretsDir: tempDir('reports-import-secrets') });
try {
  const { ok } = await session(ki);
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  // Two symbols over two months, fees on every row, one losing trade.
  const rows = [
    ['2024-01-10 09:00:00', '2024-01-10 11:00:00', 'EURUSD', 'buy', '1.0', '1.10000', '1.10500', '2.50', '500.00'],
    ['2024-01-20 09:00:00', '2024-01-21 10:00:00', 'XAUUSD', 'sell', '0.5', '2000.00', '2010.00', '1.25', '-500.00'],
    ['2024-02-05 14:00:00', '2024-02-05 15:30:00', 'EURUSD', 'sell', '2.0', '1.08000', '1.07500', '3.10', '1000.00'],
    ['2024-02-28 22:00:00', '2024-03-01 01:00:00', 'XAUUSD', 'buy', '0.3', '2030.00', '2040.00', '0.95', '300.00'],
  ];
  for (const r of rows) lines.push(r.join(','));
  const csv = path.join(ki.dir, 'statement.csv');
  fs.writeFileSync(csv, lines.join('\n') + '\n');
  const draft = { name: 'Conto importato', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import',
    kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null,
    settings: {}, notes: null, externalRef: 'U1234567' };
  const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price',
    fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null,
    entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'],
    feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null,
    defaultAssetClass: null, rowsAreRoundTrips: true };
  const imported = await ok('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options });
  eq(imported.trades, 4, 'imported trades');

  const v = view({ timezone: 'UTC' });
  await t.check('imported statement: summary and fees equal dashboard and cost_report of the same view', async () => {
    const r = await ok('report_data', { spec: spec('fees', { sections: ['summary', 'fees', 'trades', 'accounts'] }, v) });
    const dash = await ok('dashboard', { view: v });
    const cost = await ok('cost_report', { view: v });
    const camel = (id) => id.replace(/_([a-z])/g, (_, c) => c.toUpperCase());
    eq(r.summary.metrics.length, 38, 'the 38 summary figures');
    for (const m of r.summary.metrics) eq(m, dash.metrics[camel(m.id)], `summary ${m.id}`);
    eq([r.summary.quality, r.summary.excludedTrades], [dash.metrics.quality, dash.metrics.excludedTrades], 'summary quality');
    const tot = r.fees.totals, ct = cost.total;
    // Decimal texts compare by value: the sums may keep more places.
    const dec = (s) => (s.includes('.') ? s.replace(/0+$/, '').replace(/\.$/, '') : s);
    eq([tot.trades, dec(tot.commission), dec(tot.gross), dec(tot.net), dec(tot.total)],
      [ct.trades, dec(ct.commission), dec(ct.gross), dec(ct.net), dec(ct.fees)], 'totals');
    eq(dec(tot.pctOfGross), dec(String(Math.round(Number(tot.total) * 100 / Number(tot.gross) * 1e4) / 1e4)), 'pctOfGross');
    eq(r.fees.byMonth.map((m) => m.key), ['2024-01', '2024-02', '2024-03'], 'months by close date');
    eq(r.fees.bySymbol.map((s) => s.label), ['EURUSD', 'XAUUSD'], 'by symbol, highest fees first');
    eq(r.fees.byAccount.map((a) => a.label), ['Conto importato'], 'by account name');
    eq(r.accounts.map((a) => a.accountId), dash.accounts.map((a) => a.accountId), 'accounts: every dashboard line');
    eq(r.trades.total, 4);
    eq(r.meta.accounts[0].maskedRef !== null && r.meta.accounts[0].maskedRef.endsWith('4567'), true, 'masked reference');
    assert(!JSON.stringify(r).includes('U1234567'), 'the reference never in the clear');
    eq(r.meta.accounts[0].provider, 'Import', 'provider display name');
  });

  await t.check('imported statement: a period label from local midnights, the end date one millisecond back', async () => {
    const from = Date.UTC(2024, 0, 1), to = Date.UTC(2024, 1, 1);
    const r = await ok('report_data', { spec: spec('monthly_summary', { lang: 'en' }, view({ timezone: 'UTC', filter: { from, to } })) });
    eq(r.meta.periodLabel, '01/01/2024 \u2013 31/01/2024');
    eq([r.meta.periodFrom, r.meta.periodTo], [from, to]);
  });
} finally {
  await stopKavro(ki);
}

// ------------------------------------------------------- a closed context

const broken = tempDir('reports-broken');
fs.writeFileSync(path.join(broken, 'kavro.db'), Buffer.from(Array.from({ length: 65536 }, (_, i) => (i * 7919 + 13) & 0xff)));
const kb = await startKavro(exe, { dir: broken, secretsDir: tempDir('reports-broken-secrets') });
try {
  const { call } = await session(kb);
  await t.check('database that cannot be opened: the stored start-up error, before the job is looked up', async () => {
    const a = await call('report_job_data', { job: 1 });
    const b = await call('report_data', { spec: spec('monthly_summary', {}, view({ currency: 'not a currency' })) });
    assert(!a.ok && !b.ok, 'both fail');
    eq(a.raw, b.raw, 'one stored error');
    assert(a.error.code !== 'not_found' && a.error.code !== 'internal', `stored error, got ${a.raw}`);
  });
} finally {
  await stopKavro(kb);
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
