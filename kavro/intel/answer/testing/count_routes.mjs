// A count of closed trades asked through `kavro --serve` as the page asks
// it, in USD, EUR and JPY: on the demo before any rate is stored, then after
// ECB rates with a hole of fifteen days (the trades closed late in the hole
// have no rate), and on an MT4 statement imported as the page imports it.
// The count is the same in every currency and equals the explorer's count of
// the answer's own filter; the P&L answer still leaves out what has no rate
// and says so; the Overview's missing rates are those of the closed trades
// it leaves out, as the Risk page names them. Rates come from a loopback
// stand-in of the ECB through `kavro-dev app fx-update`. Prints
// "N passed, N failed".
import { execFile } from 'node:child_process';
import http from 'node:http';
import path from 'node:path';
import { promisify } from 'node:util';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, importStatement, EMPTY_FILTER } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: count_routes.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();
const DAY = 86_400_000;
const iso = (ms) => new Date(ms).toISOString().slice(0, 10);
const now = Date.now();
const today = now - (now % DAY);

// ECB days from 2023 to today, weekends aside, without the fifteen days from
// 16 February 2024 (the statement's trades of 1 and 2 March lack a rate, not
// that of 4 March) and from the 5th of last month (so do the demo's trades
// closed late in that hole).
const firstOfLast = Date.UTC(new Date(today).getUTCFullYear(), new Date(today).getUTCMonth() - 1, 1);
const holes = [Date.UTC(2024, 1, 16), firstOfLast + 4 * DAY];
const inHole = (d) => holes.some((h) => d >= h && d < h + 15 * DAY);
const ecbDays = [];
for (let d = Date.UTC(2023, 0, 2), i = 0; d < today; d += DAY, i++) {
  const wd = new Date(d).getUTCDay();
  if (wd === 0 || wd === 6 || inHole(d)) continue;
  ecbDays.push({ day: iso(d), USD: (1.08 + 0.01 * Math.sin(i / 9)).toFixed(4), JPY: (158 + 2 * Math.cos(i / 7)).toFixed(2) });
}
const ecbMs = ecbDays.map((e) => Date.parse(`${e.day}T00:00:00Z`));
const lastEcbDay = (d) => ecbMs.findLast((e) => e <= d) ?? -Infinity;
const afterHole = (d) => holes.some((h) => d >= h && lastEcbDay(d) < h);
const ecbXml = () => '<?xml version="1.0" encoding="UTF-8"?>\n<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" '
  + 'xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref"><gesmes:subject>Reference rates</gesmes:subject>'
  + '<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender><Cube>\n'
  + [...ecbDays].reverse().map((e) => `<Cube time='${e.day}'><Cube currency='USD' rate='${e.USD}'/><Cube currency='JPY' rate='${e.JPY}'/></Cube>`).join('\n')
  + '\n</Cube></gesmes:Envelope>\n';
const server = http.createServer((req, res) => {
  const u = new URL(req.url, 'http://x');
  if (u.pathname.startsWith('/stats/eurofxref/')) {
    res.writeHead(200, { 'Content-Type': 'text/xml' });
    return res.end(ecbXml());
  }
  // No crypto closes: the demo's and the statement's trades settle in USD and USDT.
  res.writeHead(200, { 'Content-Type': 'application/json' });
  return res.end('[]');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

const FILTER = { ...EMPTY_FILTER, includeDemo: true };
const CURRENCIES = ['USD', 'EUR', 'JPY'];
const view = (currency) => ({ filter: FILTER, currency, timezone: 'Europe/Rome', dayBasis: 'close_time' });
const pairsOf = (rates) => [...new Set(rates.map((r) => `${r.from}→${r.to}`))].sort();

async function session(dir, secretsDir) {
  const k = await startKavro(exe, { dir, secretsDir });
  const { ok } = await pageCalls(k);
  return { k, ok };
}

// Without blocking: the loopback stand-in answers from this process.
async function fxUpdate(dir, secretsDir) {
  const { stdout } = await promisify(execFile)(dev, ['app', 'fx-update', dir, '--ecb-url', base, '--market-url', base],
    { env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsDir }, encoding: 'utf8', maxBuffer: 1 << 26 });
  assert(!stdout.trim().split('\n').at(-1).startsWith('err:'), stdout);
}

// The count questions and the net P&L of the same scope, in each currency,
// with the explorer's count of the count answer's own filter.
async function askEverywhere(ok, label, countQuestions, pnlQuestion) {
  const seen = {};
  for (const currency of CURRENCIES) {
    const v = view(currency);
    const counts = [];
    for (const question of countQuestions) {
      const r = await ok('ask_question', { question, view: v, conversationId: null });
      assert(r.answer, `${question}: not understood: ${JSON.stringify(r.notUnderstood)}`);
      eq(r.answer.plan.metric, 'trade_count', `${question}: the count`);
      counts.push(r.answer);
    }
    const pnl = (await ok('ask_question', { question: pnlQuestion, view: v, conversationId: null })).answer;
    assert(pnl, `${pnlQuestion}: not understood`);
    const explorer = (await ok('query_trades', { view: { ...v, filter: { ...FILTER, ...counts[0].evidence.filter, includeDemo: true } },
      page: { offset: 0, limit: 1, sort: 'closeTime', desc: true } })).total;
    seen[currency] = { counts, pnl, explorer };
    console.log(`  ${label} ${currency}: ${counts.map((a) => `"${a.textIt}"`).join(' / ')}; explorer ${explorer}; `
      + `P&L on ${pnl.evidence.sampleSize}: ${pnl.notesIt.filter((n) => n.includes('esclus')).join(' | ') || 'none left out'}`);
  }
  return seen;
}

function checkCounts(label, seen, { leftOutIn = [] } = {}) {
  const n = seen.USD.counts[0].evidence.sampleSize;
  for (const currency of CURRENCIES) {
    const s = seen[currency];
    for (const a of s.counts) {
      eq(a.evidence.sampleSize, n, `${label} ${currency}: the same count in every currency`);
      eq(a.textIt, seen.USD.counts[0].textIt, `${label} ${currency}: the same text`);
      assert(a.textIt.startsWith(n === 1 ? 'Hai chiuso 1 operazione (' : 'Hai chiuso '), a.textIt);
      eq(a.notesIt, [], `${label} ${currency}: a count leaves nothing out`);
    }
    eq(s.explorer, n, `${label} ${currency}: the explorer reopens the count's trades`);
    const noted = s.pnl.notesIt.some((x) => /operazion[ei] chius[ae] esclus[ae]: tasso di cambio/.test(x));
    if (leftOutIn.includes(currency)) {
      assert(s.pnl.evidence.sampleSize < n, `${label} ${currency}: the P&L rests on the trades with a rate`);
      assert(noted, `${label} ${currency}: the P&L says what it left out: ${s.pnl.notesIt}`);
    } else {
      eq(s.pnl.evidence.sampleSize, n, `${label} ${currency}: every trade has a rate`);
      assert(!noted, `${label} ${currency}: nothing left out`);
    }
  }
  return n;
}

// The Overview's missing rates: those of the closed trades it leaves out,
// named as the Risk page names them.
async function checkBanner(ok, label, currency) {
  const v = view(currency);
  const dash = await ok('dashboard', { view: v });
  const risk = await ok('risk_report', { view: v });
  eq(pairsOf(dash.missingRates), pairsOf(risk.missingRates ?? []), `${label} ${currency}: the Overview names the Risk page's pairs`);
  if (dash.metrics.excludedTrades > 0) assert(dash.missingRates.length > 0, `${label} ${currency}: the pairs of the trades left out`);
  else eq(dash.missingRates, [], `${label} ${currency}: nothing left out, no pair named`);
  console.log(`  ${label} ${currency} Overview: ${dash.metrics.closedTrades.value} closed (${dash.metrics.excludedTrades} excluded), `
    + `pairs ${pairsOf(dash.missingRates).join(', ') || 'none'} on ${new Set(dash.missingRates.map((r) => r.date)).size} days`);
  return dash;
}

// ---------------------------------------------------------------- the demo

{
  const dir = tempDir('count-demo');
  const secrets = tempDir('count-demo-secrets');
  let s = await session(dir, secrets);
  await s.ok('demo_enable');
  const COUNT = ['How many trades did I close last month?', 'quanti trade ho chiuso il mese scorso'];
  const PNL = 'quanto ho guadagnato il mese scorso';
  await t.check('the demo before any rate: the count of last month in USD, EUR and JPY is every closed trade', async () => {
    const seen = await askEverywhere(s.ok, 'demo, no rate', COUNT, PNL);
    const n = checkCounts('demo, no rate', seen, { leftOutIn: ['EUR', 'JPY'] });
    assert(n > 0, 'the demo closed trades last month');
    eq(seen.EUR.pnl.textIt, 'Nessuna operazione chiusa trovata (mese scorso).', 'no P&L without a rate');
    eq(seen.USD.counts[0].textIt, `Hai chiuso ${n.toLocaleString('it-IT')} operazioni (mese scorso).`, 'the count said once');
    for (const c of CURRENCIES) await checkBanner(s.ok, 'demo, no rate', c);
  });
  await stopKavro(s.k);
  await fxUpdate(dir, secrets);
  s = await session(dir, secrets);
  await t.check('the demo with a hole in the ECB rates: the same count in USD, EUR and JPY; the P&L leaves out the hole', async () => {
    const seen = await askEverywhere(s.ok, 'demo, ECB', COUNT, PNL);
    checkCounts('demo, ECB', seen, { leftOutIn: ['EUR', 'JPY'] });
    for (const c of CURRENCIES) {
      const dash = await checkBanner(s.ok, 'demo, ECB', c);
      // Each day named has no ECB day since a hole began: a day of the hole,
      // or a weekend right after it, whose last ECB day is before the hole.
      for (const r of dash.missingRates) assert(afterHole(Date.parse(`${r.date}T00:00:00Z`)), `${c}: ${r.date} is no day without a rate`);
    }
  });
  await stopKavro(s.k);
}

// ---------------------------------------------------------------- an imported statement

{
  const dir = tempDir('count-mt4');
  const secrets = tempDir('count-mt4-secrets');
  let s = await session(dir, secrets);
  await importStatement(s.ok, path.join(root, 'testdata/importers/mt4_statement.htm'), 'Conto MT4', 'USD');
  const COUNT = ['How many trades did I close?', 'quanti trade ho chiuso'];
  const PNL = 'quanto ho guadagnato';
  await t.check('an MT4 statement before any rate: the same count in USD, EUR and JPY', async () => {
    const seen = await askEverywhere(s.ok, 'MT4, no rate', COUNT, PNL);
    checkCounts('MT4, no rate', seen, { leftOutIn: ['EUR', 'JPY'] });
    for (const c of CURRENCIES) await checkBanner(s.ok, 'MT4, no rate', c);
  });
  await stopKavro(s.k);
  await fxUpdate(dir, secrets);
  s = await session(dir, secrets);
  await t.check('the MT4 statement with its first days in the hole: the same count; the P&L leaves those days out', async () => {
    const seen = await askEverywhere(s.ok, 'MT4, ECB', COUNT, PNL);
    checkCounts('MT4, ECB', seen, { leftOutIn: ['EUR', 'JPY'] });
    for (const c of ['EUR', 'JPY']) eq(seen[c].pnl.evidence.sampleSize, 1, `${c}: the trade of 4 March has its rate`);
    for (const c of CURRENCIES) await checkBanner(s.ok, 'MT4, ECB', c);
  });
  await stopKavro(s.k);
}

server.close();
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
