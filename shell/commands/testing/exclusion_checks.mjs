// What every answer leaves out, through `kavro --serve` as the page calls
// it, on a folder that has lived online: the demo set (its USDT crypto
// account and its USD prop account), a USD statement whose trades are older
// than any stored rate, and a statement settled in BTC; ECB reference rates
// drawn by a loopback server (weekdays from a month into the demo's history,
// with a three-week hole) and BTC daily closes from a second one, both stored
// through `kavro-dev app fx-update`, the scheduler's own update.
//
// In EUR, GBP and JPY the closed trades without a rate are counted, and told,
// in the answer to a question, the insights, the journal statistics, the
// Monte Carlo, the breakdowns and the statistics report, each equal to the
// dashboard's count; in USD, where every trade converts, none says a word.
// The calendar counts one way: its days add up to its weeks, months, years
// and total, both the trades with a result and those left out, and its
// banner and missing rates count the range shown. Prints "N passed, N failed".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, serveLoopback, ecbFileWithHole } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
if (!exe || !dev) { console.log('usage: exclusion_checks.mjs --kavro EXE --dev KAVRO_DEV'); process.exit(2); }

const t = new Tally();
const DAY = 86_400_000;
const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
const dayMs = (d) => Date.parse(`${d}T00:00:00Z`);
const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
const EXCLUDED = /^(\d+) (?:operazioni chiuse escluse|operazione chiusa esclusa): tasso di cambio [A-Z]+→[A-Z]+(, [A-Z]+→[A-Z]+)* non disponibile$/;
const excludedNotes = (list) => (list ?? []).filter((n) => EXCLUDED.test(n));
const sortRates = (rs) => [...rs].map((r) => `${r.from}/${r.to}/${r.date}`).sort();


const dir = tempDir('exclusions');
const secrets = tempDir('exclusions-secrets');
let k = await startKavro(exe, { dir, secretsDir: secrets });
let calls = await pageCalls(k);
let ecb;
let market;
const views = {};
let firstEcb;
let oldDays;

try {
  // ---------------------------------------------------------------- the folder
  const { ok } = calls;
  const st = await ok('get_settings');
  await ok('save_settings', { settings: { ...st, onboardingCompleted: true, timezone: 'UTC' } });
  await ok('demo_enable');
  const demo = await ok('dashboard', { view: { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' } });
  assert(demo.daily.length > 60, `the demo trades on ${demo.daily.length} days`);
  const demoFirst = demo.daily[0].key.slice(0, 10);
  const demoLast = demo.daily.at(-1).key.slice(0, 10);

  // Two statements: USD round trips of 2019, before any rate the folder will
  // hold, and BTC-settled ones inside the demo's history.
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const importRows = async (name, ccy, rows) => {
    const file = path.join(dir, `${name}.csv`);
    fs.writeFileSync(file, ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl', ...rows].join('\n') + '\n');
    const draft = { name, provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: ccy, markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
    const account = await ok('create_account', { draft, credentials: {}, startSync: false });
    const options = { timezone: 'UTC', dayFirst: false, accountCurrency: ccy, mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
    eq((await ok('import_commit', { accountId: account.id, path: file, importerId: 'generic-table', options })).trades, rows.length, `${name}: trades imported`);
    return account;
  };
  const old = [];
  for (let i = 0; i < 12; i++) {
    const open = Date.UTC(2019, 4, 6 + i * 2, 9);
    old.push([iso(open), iso(open + 3_600_000), 'EURUSD', i % 2 ? 'sell' : 'buy', '1', '1.12', '1.13', '0', ((i % 3 ? 1 : -1) * (40 + i)).toFixed(2)].join(','));
  }
  await importRows('Storico 2019', 'USD', old);
  oldDays = new Set(old.map((r) => r.split(',')[1].slice(0, 10)));
  const btcRows = [];
  const btcStart = dayMs(demoFirst) + 45 * DAY;
  for (let i = 0; i < 10; i++) {
    const open = btcStart + i * 9 * DAY + 10 * 3_600_000;
    btcRows.push([iso(open), iso(open + 7_200_000), 'ETHBTC', 'buy', '1', '0.05', '0.051', '0', ((i % 2 ? -1 : 1) * (0.0004 + i / 100000)).toFixed(6)].join(','));
  }
  await importRows('Conto in BTC', 'BTC', btcRows);

  // ECB rates on weekdays from a month after the demo's first day, with a
  // three-week hole in the middle of its history.
  firstEcb = dayMs(demoFirst) + 30 * DAY;
  const hole = dayMs(demoFirst) + Math.floor((dayMs(demoLast) - dayMs(demoFirst)) / 2 / DAY) * DAY;
  const today = dayText(Date.now());
  const ecbXml = ecbFileWithHole({ from: firstEcb, to: dayMs(today), hole, rates: [
    ['USD', (i) => (1.08 + (i % 17) / 1000).toFixed(4)], ['JPY', (i) => (158 + (i % 11) / 10).toFixed(2)],
    ['GBP', (i) => (0.85 + (i % 7) / 1000).toFixed(5)]] });
  const ecbDays = ecbXml.match(/<Cube time='/g).length;
  ecb = await serveLoopback((u) => (u.pathname.startsWith('/stats/eurofxref/') ? { type: 'text/xml', body: ecbXml } : null));
  // Daily BTCUSDT closes from the BTC statement's first day on, as the venue pages them.
  market = await serveLoopback((u) => {
    if (!u.pathname.endsWith('/klines')) return null;
    const symbol = u.searchParams.get('symbol') ?? u.searchParams.get('instId') ?? '';
    if (!/^BTC-?USDT$/.test(symbol)) return { type: 'application/json', body: '[]' };
    const from = Math.max(Number(u.searchParams.get('startTime') ?? 0), btcStart - (btcStart % DAY));
    const to = Math.min(Number(u.searchParams.get('endTime') ?? Date.now()), Date.now());
    const limit = Number(u.searchParams.get('limit') ?? 1000);
    const rows = [];
    for (let d = from - (from % DAY); d <= to && rows.length < limit; d += DAY) {
      const c = (60000 + ((d / DAY) % 50) * 37).toFixed(2);
      rows.push([d, c, c, c, c, '100', d + DAY - 1, '0', 1, '0', '0', '0']);
    }
    return { type: 'application/json', body: JSON.stringify(rows) };
  });

  await stopKavro(k);
  // Run asynchronously: the two servers answer from this process.
  const upd = await new Promise((resolve) => {
    const child = spawn(dev, ['app', 'fx-update', dir, '--ecb-url', ecb.url, '--market-url', market.url, '--today', today],
      { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secrets } });
    let stdout = '', stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 180000);
    child.on('exit', (status) => { clearTimeout(timer); resolve({ status, stdout, stderr }); });
  });
  await t.check('fx-update: ECB days and BTC closes stored from the two loopback servers', async () => {
    assert(upd.status === 0, `kavro-dev exited ${upd.status}: ${upd.stdout.slice(-800)} ${upd.stderr.slice(-800)}`);
    const line = upd.stdout.trim().split('\n').at(-1);
    const both = JSON.parse(line.slice(line.indexOf('[')));
    eq(both.map((r) => r.source), ['ecb', 'crypto'], 'sources');
    eq(both[0].ratesWritten, ecbDays * 3, 'ECB rates written');
    assert(both[1].assetsUpdated.includes('BTC') && both[1].ratesWritten > 0, `crypto: ${line}`);
    assert(ecb.hits.length === 1 && market.hits.length > 0, `requests: ${ecb.hits} / ${market.hits.length}`);
  });
  k = await startKavro(exe, { dir, secretsDir: secrets });
  calls = await pageCalls(k);
  for (const ccy of ['USD', 'EUR', 'GBP', 'JPY']) views[ccy] = { filter: {}, currency: ccy, timezone: 'UTC', dayBasis: 'close_time' };
} catch (e) {
  t.failed++;
  console.log(`FAIL the folder: ${e.stack ?? e}`);
}

const { ok } = calls;
const dashboards = {};
if (t.failed === 0) {
  for (const ccy of Object.keys(views)) dashboards[ccy] = await ok('dashboard', { view: views[ccy] });

  await t.check('dashboard: USD converts every trade; EUR, GBP and JPY leave out at least the 2019 statement', async () => {
    eq(dashboards.USD.metrics.excludedTrades, 0, 'USD excluded');
    eq(dashboards.USD.missingRates, [], 'USD missing rates');
    for (const ccy of ['EUR', 'GBP', 'JPY']) {
      const d = dashboards[ccy];
      assert(d.metrics.excludedTrades >= oldDays.size, `${ccy}: ${d.metrics.excludedTrades} excluded`);
      // The closed-trade count is every closed trade's, whatever the currency.
      eq(d.metrics.closedTrades.value, dashboards.USD.metrics.closedTrades.value, `${ccy}: closed trades`);
      assert(d.metrics.excludedTrades < Number(d.metrics.closedTrades.value), `${ccy}: every trade left out`);
      for (const day of oldDays) assert(d.missingRates.some((m) => m.from === 'USD' && m.date === day), `${ccy}: no missing USD rate on ${day}`);
    }
  });

  // Every answer over the whole history counts what the dashboard counts,
  // gives the same missing rates and says it in the one text.
  const answers = async (view) => {
    const q = await ok('ask_question', { question: 'Qual è il mio P&L netto?', view, conversationId: null });
    const top = await ok('ask_question', { question: 'Quali sono le mie 5 operazioni peggiori?', view, conversationId: null });
    const insights = await ok('insights', { view });
    const journal = await ok('journal_stats', { view });
    const mc = await ok('monte_carlo', { view, options: { source: 'net_pnl', paths: 200, seed: 7 } });
    const br = await ok('breakdowns', { view, dimensions: ['hour_of_day', 'symbol', 'month'] });
    const stats = await ok('stats_report', { view, options: { windowTrades: 30, windowDays: 30, confidence: 0.95, resamples: 200, seed: 42 } });
    return { q, top, insights, journal, mc, br, stats };
  };
  for (const ccy of ['EUR', 'GBP', 'JPY']) {
    await t.check(`${ccy}: ask_question, insights, journal_stats, monte_carlo, breakdowns and stats_report count the trades left out`, async () => {
      const n = dashboards[ccy].metrics.excludedTrades;
      const rates = sortRates(dashboards[ccy].missingRates);
      const a = await answers(views[ccy]);
      const said = (where, list) => {
        const found = excludedNotes(list);
        eq(found.length, 1, `${where}: one exclusion text in ${JSON.stringify(list)}`);
        eq(Number(found[0].match(EXCLUDED)[1]), n, `${where}: the count told`);
      };
      // The sentence counts only trades with a result; the note counts the rest.
      const closed = Number(dashboards[ccy].metrics.closedTrades.value) - n;
      const counted = a.q.answer.textIt.match(/ su ([\d.]+) operazioni chiuse \(/);
      assert(counted && Number(counted[1].replace(/\./g, '')) === closed, `${closed} trades with a result: ${a.q.answer.textIt}`);
      eq(a.q.answer.evidence.sampleSize, closed, 'question: sample');
      said('question', a.q.answer.notesIt);
      said('top trades', a.top.answer.notesIt);
      assert(a.insights.length > 0, 'no insight card');
      for (const card of a.insights) said(`insight ${card.id}`, card.limitationsIt);
      eq(a.journal.excludedTrades, n, 'journal_stats');
      eq(sortRates(a.journal.missingRates), rates, 'journal_stats: missing rates');
      eq(a.mc.excludedTrades, n, 'monte_carlo');
      eq(sortRates(a.mc.missingRates), rates, 'monte_carlo: missing rates');
      said('monte_carlo limits', a.mc.limitsIt);
      eq(a.mc.sampleSize, closed, 'monte_carlo: sample');
      for (const b of a.br) {
        eq(b.excludedTrades, n, `breakdowns ${b.dimension}`);
        eq(sortRates(b.missingRates), rates, `breakdowns ${b.dimension}: missing rates`);
        eq(b.groups.reduce((s, g) => s + g.trades, 0), closed, `breakdowns ${b.dimension}: groups hold the others`);
      }
      eq(a.stats.excludedTrades, n, 'stats_report');
      eq(sortRates(a.stats.missingRates), rates, 'stats_report: missing rates');
      eq(a.stats.sample, closed, 'stats_report: sample');
      said('stats_report notes', a.stats.notesIt);
      console.log(`     ${ccy}: ${n} of ${closed + n} closed trades left out, ${rates.length} missing rates; "${a.q.answer.textIt}" + "${excludedNotes(a.q.answer.notesIt)[0]}"`);
    });
  }

  await t.check('USD: no answer says it left anything out, and the scope of a question counts its own', async () => {
    const a = await answers(views.USD);
    const texts = [...a.q.answer.notesIt, ...a.top.answer.notesIt, ...a.insights.flatMap((c) => c.limitationsIt), ...a.mc.limitsIt, ...a.stats.notesIt];
    eq(texts.filter((x) => /operazioni chiuse escluse|operazione chiusa esclusa|operazioni escluse per P&L/.test(x)), [], 'exclusion texts in USD');
    for (const [what, v] of [['journal_stats', a.journal], ['monte_carlo', a.mc], ['stats_report', a.stats], ...a.br.map((b) => [`breakdowns ${b.dimension}`, b])]) {
      eq(v.excludedTrades, 0, what);
      eq(v.missingRates, [], `${what}: missing rates`);
    }
    // A question on the 2019 statement's instrument in EUR: all of its trades lack a rate.
    const eur = await ok('ask_question', { question: 'Qual è il mio P&L netto su EURUSD?', view: views.EUR, conversationId: null });
    const found = excludedNotes(eur.answer.notesIt);
    assert(found.length === 1 && Number(found[0].match(EXCLUDED)[1]) >= oldDays.size, `EURUSD in EUR: ${JSON.stringify(eur.answer)}`);
  });

  // ------------------------------------------------------------- the calendar
  const sum = (list, key) => list.reduce((s, x) => s + (x[key] ?? 0), 0);
  for (const ccy of ['USD', 'EUR', 'GBP', 'JPY']) {
    await t.check(`${ccy}: calendar days add to weeks, months, years and the total, trades and trades left out alike`, async () => {
      const to = dashboards.USD.daily.at(-1).key.slice(0, 10);
      const from = dayText(Math.max(dayMs(to) - 1090 * DAY, dayMs(dashboards.USD.daily.find((d) => !oldDays.has(d.key.slice(0, 10))).key.slice(0, 10))));
      const r = await ok('calendar_view', { view: views[ccy], from, to });
      const usd = await ok('calendar_view', { view: views.USD, from, to });
      for (const key of ['trades', 'excludedTrades']) {
        const days = sum(r.days, key);
        for (const p of ['weeks', 'months', 'years']) eq(sum(r[p], key), days, `${key}: ${p}`);
        eq(r.total[key], days, `${key}: total`);
      }
      eq(r.excludedTrades, r.total.excludedTrades, 'the banner counts the range');
      eq(r.total.trades + r.total.excludedTrades, usd.total.trades, 'every closed trade of the range is counted once');
      for (let i = 0; i < r.days.length; i++) {
        const c = r.days[i];
        eq(c.trades + c.excludedTrades, usd.days[i].trades, `${c.date}: trades and the ones left out`);
        if (c.excludedTrades === 0) eq(c.trades, usd.days[i].trades, `${c.date}: nothing left out, nothing changed`);
        if (c.trades === 0 && c.excludedTrades > 0) eq([c.net, c.quality], [null, 'unavailable'], `${c.date}: a day whose trades all lack a rate`);
      }
      console.log(`     ${ccy} ${from}..${to}: days ${sum(r.days, 'trades')}+${sum(r.days, 'excludedTrades')}, months ${sum(r.months, 'trades')}+${sum(r.months, 'excludedTrades')}, total ${r.total.trades}+${r.total.excludedTrades}, banner ${r.excludedTrades}`);
      const dates = new Set(r.missingRates.map((m) => m.date));
      for (const d of dates) assert(d >= from && d <= to, `missing rate of ${d} outside ${from}..${to}`);
      if (ccy === 'USD') {
        eq([r.excludedTrades, r.missingRates], [0, []], 'USD leaves nothing out');
      } else {
        // The 2019 trades are outside the range: the banner no longer counts them.
        assert(r.excludedTrades > 0 && r.excludedTrades <= dashboards[ccy].metrics.excludedTrades - oldDays.size, `${ccy}: ${r.excludedTrades} left out in the range`);
        assert(r.missingRates.length > 0, 'no missing rate in the range');
        // A month where everything converted says nothing (in EUR the
        // demo's months after the hole); one where something did not says how much.
        const clean = r.months.find((m) => m.trades > 0 && m.excludedTrades === 0);
        const dirty = r.months.find((m) => m.excludedTrades > 0);
        assert(dirty && (clean || ccy !== 'EUR'), `months: ${r.months.map((m) => `${m.key}:${m.trades}/${m.excludedTrades}`).join(' ')}`);
        if (clean) {
          const c = await ok('calendar_view', { view: views[ccy], from: clean.start, to: clean.end });
          eq([c.excludedTrades, c.missingRates, c.total.excludedTrades, c.total.trades], [0, [], 0, clean.trades], `${clean.key}: nothing left out`);
        }
        const m = await ok('calendar_view', { view: views[ccy], from: dirty.start, to: dirty.end });
        eq([m.excludedTrades, m.total.excludedTrades, m.total.trades], [dirty.excludedTrades, dirty.excludedTrades, dirty.trades], `${dirty.key}: its own count`);
        for (const x of m.missingRates) assert(x.date >= dirty.start && x.date <= dirty.end, `${dirty.key}: missing rate of ${x.date}`);
        // A day whose trades all lack a rate, opened: no trade counted, its trades listed.
        const lost = r.days.find((d) => d.trades === 0 && d.excludedTrades > 0);
        if (lost) {
          const day = await ok('calendar_day', { view: views[ccy], date: lost.date });
          eq([day.cell.trades, day.cell.excludedTrades, day.detail.trades, day.converted.length], [0, lost.excludedTrades, 0, lost.excludedTrades], `${lost.date}: the day`);
        }
      }
    });
  }

  await t.check('calendar of 2019 in EUR: only trades left out, a banner of their own and no figure', async () => {
    const r = await ok('calendar_view', { view: views.EUR, from: '2019-05-01', to: '2019-06-30' });
    eq([r.total.trades, r.total.excludedTrades, r.excludedTrades, r.total.net], [0, oldDays.size, oldDays.size, null], 'total');
    eq([...new Set(r.missingRates.map((m) => `${m.from}/${m.to}`))], ['USD/EUR'], 'pairs');
    eq(sortRates(r.missingRates).length, oldDays.size, 'one missing rate per day');
    const usd = await ok('calendar_view', { view: views.USD, from: '2019-05-01', to: '2019-06-30' });
    eq([usd.total.trades, usd.total.excludedTrades, usd.excludedTrades], [oldDays.size, 0, 0], 'USD');
  });
}

await stopKavro(k).catch(() => {});
ecb?.server.close();
market?.server.close();
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
