// Black-box checks of the figures a trader reads, through `kavro --serve` as
// the page calls them, on real data: the demo set seen in several reference
// currencies with and without their rates (no rates are stored offline, so
// USDT and USD need one to reach EUR or GBP), and held statements imported
// through the import commands. A money figure over closed trades is either a
// value or null with quality `unavailable` and the reason; never "0" when its
// trades were left out. Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, importStatement } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: figures_checks.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();
const k = await startKavro(exe, { dir: tempDir('figures'), secretsDir: tempDir('figures-secrets') });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const call = async (cmd, args = {}) => {
  const r = await invokePost(k, token, cmd, args);
  if (r.status === 200) return { ok: true, value: r.value, raw: r.raw.toString() };
  if (r.status === 400) return { ok: false, error: r.value, raw: r.raw.toString() };
  throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
};
const ok = async (cmd, args = {}) => {
  const r = await call(cmd, args);
  assert(r.ok, `${cmd} ${JSON.stringify(args).slice(0, 200)} failed: ${r.raw.slice(0, 400)}`);
  return r.value;
};

const EXCLUDED = /^\d+ (?:operazioni chiuse escluse|operazione chiusa esclusa): tasso di cambio [A-Z]+→[A-Z]+(, [A-Z]+→[A-Z]+)* non disponibile$/;
const MONEY = ['grossPnl', 'netPnl', 'totalCommission', 'totalFunding', 'totalSwap', 'totalOtherFees', 'totalFees', 'longPnl', 'shortPnl'];

try {
  await ok('demo_enable');
  const accounts = (await ok('list_accounts', { includeArchived: true })).filter((a) => a.provider === 'demo');
  eq(accounts.length, 2, 'two demo accounts');
  const crypto = accounts.find((a) => a.baseCurrency === 'USDT');
  const prop = accounts.find((a) => a.kind === 'prop_challenge');
  assert(crypto && prop, `demo accounts ${JSON.stringify(accounts.map((a) => [a.name, a.baseCurrency, a.kind]))}`);

  const view = (currency, accountIds) => ({ filter: accountIds ? { accountIds } : {}, currency, timezone: 'Europe/Rome', dayBasis: 'close_time' });

  // ------------------------------------------------ imported statements

  // A statement through the import commands into a fresh file-import account.
  const importStatementFile = (file, name, currency) =>
    importStatement(ok, path.join(root, 'testdata/importers', file), name, currency);

  const mt4 = await importStatementFile('mt4_statement.htm', 'MT4 held', 'USD');
  const flex = await importStatementFile('flex_statement.xml', 'IBKR held', 'USD');
  await t.check('MT4 statement: net P&L equals its own "Closed P/L" with taxes (487.50)', async () => {
    const a = mt4;
    const d = await ok('dashboard', { view: view('USD', [a.id]) });
    eq(d.metrics.netPnl.value, '487.5', 'net P&L');
    eq(d.metrics.totalOtherFees.value, '1.2', 'taxes among the other costs');
  });

  await t.check('Flex statement: taxes in their trade, the EUR.USD conversion is two movements and no trade', async () => {
    const a = flex;
    const v = view('USD', [a.id]);
    const page = await ok('query_trades', { view: v, page: { sort: 'openTime', desc: false, offset: 0, limit: 100 } });
    const symbols = page.rows.map((r) => r.symbol ?? r.trade?.symbol);
    assert(!symbols.includes('EUR.USD'), `a trade of the conversion: ${JSON.stringify(symbols)}`);
    const d = await ok('dashboard', { view: v });
    assert(!JSON.stringify(d).includes('EUR.USD'), 'the dashboard names the conversion');
    // AAPL: bought 100 at 170.50 (commission 1, taxes 0.12), sold at 175.25 (commission 1.05): 475 - 2.17.
    const aapl = page.rows.find((r) => (r.symbol ?? r.trade?.symbol) === 'AAPL' && (r.status ?? r.trade?.status) === 'closed');
    assert(aapl, `no closed AAPL trade: ${JSON.stringify(page.rows).slice(0, 300)}`);
    const detail = await ok('trade_detail', { key: aapl.key ?? aapl.trade?.key });
    eq(detail.row.netPnl, '472.83', 'AAPL net with its tax');
    const costs = detail.costs.map((c) => [c.kind, c.amount]);
    assert(costs.some(([kind, amount]) => kind === 'tax' && amount === '-0.12'), `AAPL costs ${JSON.stringify(costs)}`);
    // Open: the option bought on 22 March and the SAP shares of the second statement; no currency.
    const open = page.rows.filter((r) => (r.status ?? r.trade?.status) === 'open').map((r) => r.symbol ?? r.trade?.symbol).sort();
    eq(open, ['AAPL  240419C00180000', 'SAP'], 'open trades');
    eq(d.metrics.openTrades.value, '2', 'the dashboard\'s open trades');
  });

  // Each view: its currency, its accounts, and whether every, some or no closed trade lacks its rate.
  const views = [
    ['USDT, crypto only', view('USDT', [crypto.id]), 'none'],
    ['USD, prop only', view('USD', [prop.id]), 'none'],
    ['EUR, crypto only', view('EUR', [crypto.id]), 'all'],
    ['GBP, both demo accounts', view('GBP', [crypto.id, prop.id]), 'all'],
    ['USD, both demo accounts', view('USD', [crypto.id, prop.id]), null],
    ['USDT, both demo accounts', view('USDT', [crypto.id, prop.id]), null],
    ['EUR, the Flex statement and the crypto account', view('EUR', [flex.id, crypto.id]), 'some'],
    ['GBP, the two statements', view('GBP', [flex.id, mt4.id]), null],
  ];
  const seen = new Set();
  for (const [name, v, expected] of views) {
    await t.check(`${name}: every money figure is a value, or null with "unavailable" and the reason`, async () => {
      const d = await ok('dashboard', { view: v });
      const m = d.metrics;
      const closed = Number(m.closedTrades.value);
      assert(closed > 0, `${name}: no closed trades`);
      const kind = m.excludedTrades === 0 ? 'none' : m.excludedTrades === closed ? 'all' : 'some';
      if (expected) eq(kind, expected, `${name}: excluded ${m.excludedTrades} of ${closed}`);
      seen.add(kind);
      console.log(`     ${name}: ${m.excludedTrades} of ${closed} closed trades left out`);
      for (const key of MONEY) {
        const f = m[key];
        if (kind === 'all') {
          assert(f.value === null && f.quality === 'unavailable' && EXCLUDED.test(f.noteIt ?? ''), `${name}: ${key} ${JSON.stringify(f)}`);
        } else {
          assert(f.value !== null, `${name}: ${key} is null with results present`);
          if (kind === 'some') assert(f.quality !== 'complete', `${name}: ${key} complete with trades left out`);
        }
      }
      if (kind === 'all') {
        eq(m.quality, 'unavailable', `${name}: summary quality`);
        for (const key of ['winRate', 'expectancy', 'maxDrawdown', 'avgHoldingMs']) assert(EXCLUDED.test(m[key].noteIt ?? ''), `${name}: ${key} reason ${m[key].noteIt}`);
      }
      // Account rows: an account whose closed trades all lack the rate has no
      // figures and no trade with a result, its trades counted as left out.
      for (const row of d.accounts) {
        const s = row.stats;
        if (s.quality === 'unavailable') {
          assert(s.net === null && s.gross === null && s.fees === null && row.contributionPct === null && s.trades === 0 && row.excludedTrades > 0, `${name}: row ${row.name} ${JSON.stringify(s)} left out ${row.excludedTrades}`);
        } else if (s.trades > 0) {
          assert(s.net !== null, `${name}: row ${row.name} net null`);
        }
      }
      if (kind === 'all') assert(d.accounts.every((r) => r.stats.quality === 'unavailable' || r.stats.trades === 0), `${name}: a row reads as known`);

      // Calendar: a day whose trades all lack the rate is marked, never "0, complete";
      // "trades" counts the trades with a result, "excludedTrades" the others.
      const cal = await ok('calendar', { view: v });
      const days = await ok('calendar_view', { view: v, from: '2000-01-01', to: '2000-01-02' });
      const first = days.firstDate, final = days.lastDate;
      assert(first && final, `${name}: no first or last day`);
      const from = final.slice(0, 8) + '01';
      const cv = await ok('calendar_view', { view: v, from, to: final });
      let marked = 0;
      for (const c of cv.days) {
        if (c.trades === 0 && c.excludedTrades > 0) {
          assert(c.net === null && c.gross === null && c.fees === null && c.best === null && c.quality === 'unavailable', `${name}: day ${c.date} ${JSON.stringify(c)}`);
          marked++;
        } else if (c.trades > 0) {
          assert(c.net !== null, `${name}: day ${c.date} net null`);
        } else {
          assert(c.net === '0' && c.quality === 'complete', `${name}: quiet day ${c.date} ${JSON.stringify(c)}`);
        }
      }
      if (kind === 'all') {
        assert(marked > 0 && cv.days.every((c) => c.trades === 0 && (c.excludedTrades === 0 || c.quality === 'unavailable')), `${name}: calendar days`);
        for (const p of [...cv.weeks, ...cv.months, ...cv.years, cv.total]) assert(p && p.net === null && p.quality === 'unavailable', `${name}: period ${JSON.stringify(p)}`);
        eq(cal.days.length, 0, `${name}: period buckets without results`);
      } else {
        // The range total is known exactly when one of its traded days is.
        const known = cv.days.some((c) => c.trades > 0);
        assert(cv.total && (cv.total.net !== null) === known && (known || cv.total.quality === 'unavailable'), `${name}: range total ${JSON.stringify(cv.total)}`);
      }
      // Day detail of a traded day of the month.
      const traded = cv.days.find((c) => c.trades + c.excludedTrades > 0);
      assert(traded, `${name}: no traded day in ${from}..${final}`);
      const day = await ok('calendar_day', { view: v, date: traded.date });
      if (traded.trades === 0) {
        assert(day.detail.net === null && day.detail.fees === null && day.detail.quality === 'unavailable', `${name}: day detail ${JSON.stringify(day.detail).slice(0, 300)}`);
        assert(day.metrics.netPnl.value === null && EXCLUDED.test(day.metrics.netPnl.noteIt ?? ''), `${name}: day summary ${JSON.stringify(day.metrics.netPnl)}`);
        eq(day.converted.length, traded.excludedTrades, `${name}: the day lists its trades`);
      } else {
        assert(day.detail.net !== null && day.metrics.netPnl.value !== null, `${name}: day ${traded.date} figures missing`);
      }

      // Portfolio.
      const p = await ok('portfolio', { view: v });
      if (kind === 'all') {
        assert(p.totalNet === null && p.totalFees === null && p.drawdown.maxDrawdown === null && p.quality === 'unavailable', `${name}: portfolio ${JSON.stringify({ n: p.totalNet, f: p.totalFees, dd: p.drawdown.maxDrawdown, q: p.quality })}`);
        assert(p.notesIt.some((x) => EXCLUDED.test(x)), `${name}: portfolio notes ${JSON.stringify(p.notesIt)}`);
      } else {
        assert(p.totalNet !== null && p.drawdown.maxDrawdown !== null, `${name}: portfolio totals`);
      }
      for (const c of p.contributions) {
        if (c.quality === 'unavailable') assert(c.net === null && c.fees === null && c.trades === 0 && c.excludedTrades > 0, `${name}: contribution ${JSON.stringify(c)}`);
        else if (c.trades > 0) assert(c.net !== null, `${name}: contribution ${c.name} net null`);
      }

      // Counts that fall short say how many trades were left out and why.
      const mc = await call('monte_carlo', { view: v, options: { source: 'net_pnl', paths: 200, seed: 1 } });
      const results = closed - m.excludedTrades;
      if (results < 10) {
        assert(!mc.ok && new RegExp(` \\(disponibili: ${results}\\); ${m.excludedTrades} (?:operazioni chiuse escluse|operazione chiusa esclusa): tasso di cambio `).test(mc.error.message), `${name}: monte carlo ${mc.raw.slice(0, 300)}`);
      } else {
        assert(mc.ok, `${name}: monte carlo ${mc.raw.slice(0, 300)}`);
      }
      if (kind === 'all') {
        const rk = await ok('risk_report', { view: v, capital: '10000', ruin: null });
        assert(/(?:operazioni chiuse escluse|operazione chiusa esclusa): tasso di cambio/.test(rk.tail.worst5pctMean.noteIt ?? ''), `${name}: tail ${JSON.stringify(rk.tail.worst5pctMean)}`);
      }
    });
  }
  await t.check('the table covered views with none, some and all trades left out', async () => {
    for (const kind of ['none', 'some', 'all']) assert(seen.has(kind), `no view with ${kind} left out: ${[...seen]}`);
  });

  // -------------------------------------------------------------- the demo

  await t.check('demo: no trade whose fills come from two generated trades (trade_detail fills)', async () => {
    const page = await ok('query_trades', { view: view('USDT', [crypto.id]), page: { sort: 'openTime', desc: false, offset: 0, limit: 2000 } });
    assert(page.rows.length > 100 && page.rows.length === page.total, `crypto trades: ${page.rows.length} of ${page.total}`);
    const mixed = [];
    for (const row of page.rows) {
      const key = row.key ?? row.trade?.key;
      const detail = await ok('trade_detail', { key });
      const generated = new Set(detail.fills.map((f) => f.execution.externalId.replace(/-(in|p|out)$/, '')));
      assert(detail.fills.length > 0, `trade ${key}: no fills`);
      if (generated.size !== 1) mixed.push(`${key}: ${[...generated]}`);
    }
    eq(mixed, [], 'trades mixing generated trades');
  });
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
