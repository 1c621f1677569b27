// Two items of one kind offered as a choice, asked through `kavro --serve`
// as the questions page asks them, on the demo and on an MT4 statement
// imported as the page imports it: two instruments, sessions, weekdays,
// sides or accounts joined by o, od, oppure, or or contro, the figure before
// or after them, answer the ranking of exactly those two, the same table as
// the same two joined by "vs"; outside the sessions (whose rows hold the
// London/New York overlap they share) each row is that item's row of the
// ranking of every group, and the explorer reopens its trades. Said
// together they are one figure. A period that ended green or red answers
// that period's net result, as "pnl" of the period does. Prints "N passed,
// N failed".
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, importStatement, EMPTY_FILTER } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: either_routes.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();

const rowsOf = (a) => (a.table ? a.table.rows.map((r) => r.cells) : []);
const labels = (a) => rowsOf(a).map((c) => c[0]).sort();

async function ask(ok, view, question) {
  const r = await ok('ask_question', { question, view, conversationId: null });
  return r;
}

// How many closed trades the explorer reopens for a row's filter.
async function explorerCount(ok, view, filter) {
  const page = await ok('query_trades', { view: { ...view, filter: { ...EMPTY_FILTER, ...filter, includeDemo: view.filter.includeDemo } },
    page: { offset: 0, limit: 1, sort: 'closeTime', desc: true } });
  return page.total;
}

// One comparison: each wording is the ranking of `group` over exactly
// `want` (the rows' labels), the table of the "vs" wording; outside the
// sessions, each row that of `all` (the ranking of every group) and its
// count the explorer's.
async function compared(ok, view, { group, want, vs, wordings, all }) {
  const twin = (await ask(ok, view, vs)).answer;
  assert(twin, `${vs}: not understood`);
  eq(twin.plan.intent, 'ranking', `${vs}: a ranking`);
  eq(twin.plan.groupBy, group, `${vs}: by ${group}`);
  assert(labels(twin).length > 0 && labels(twin).every((l) => want.includes(l)), `${vs}: rows ${labels(twin)} not of ${want}`);
  for (const q of wordings) {
    const r = await ask(ok, view, q);
    assert(r.answer, `${q}: not understood: ${r.notUnderstood && r.notUnderstood.messageIt}`);
    eq(r.answer.plan.intent, 'ranking', `${q}: a ranking`);
    eq(r.answer.plan.groupBy, group, `${q}: by ${group}`);
    eq(r.answer.plan.metric, twin.plan.metric, `${q}: the figure of "${vs}"`);
    eq(rowsOf(r.answer), rowsOf(twin), `${q}: the table of "${vs}"`);
    eq(r.answer.evidence.sampleSize, twin.evidence.sampleSize, `${q}: the trades of "${vs}"`);
  }
  const shown = labels(twin).join(' / ');
  if (all) {
    const every = (await ask(ok, view, all)).answer;
    assert(every && every.plan.groupBy === group, `${all}: a ranking by ${group}`);
    for (const row of twin.table.rows) {
      const same = every.table.rows.find((r) => r.cells[0] === row.cells[0]);
      assert(same, `${all}: no row ${row.cells[0]}`);
      eq(row.cells, same.cells, `${vs}: the row of ${row.cells[0]} in "${all}"`);
      eq(await explorerCount(ok, view, row.filter), Number(row.cells[2]), `${vs}: the explorer reopens ${row.cells[0]}`);
    }
  }
  console.log(`  ${vs}: ${twin.textIt} [${shown}]`);
}

// A period that ended green or red: the period's net result, as "pnl" of it says.
async function ended(ok, view, question, plain, kind) {
  const r = (await ask(ok, view, question)).answer;
  assert(r, `${question}: not understood`);
  eq([r.plan.intent, r.plan.metric, r.plan.period && r.plan.period.kind], ['metric', 'net_pnl', kind], `${question}: the net result`);
  const p = (await ask(ok, view, plain)).answer;
  eq(r.textIt, p.textIt, `${question}: the answer of "${plain}"`);
  eq(r.evidence.sampleSize, p.evidence.sampleSize, `${question}: the trades of "${plain}"`);
  console.log(`  ${question}: ${r.textIt}`);
}

async function together(ok, view, question, metric, scope) {
  const r = (await ask(ok, view, question)).answer;
  assert(r, `${question}: not understood`);
  eq([r.plan.intent, r.plan.metric], ['metric', metric], `${question}: one figure`);
  for (const [k, v] of Object.entries(scope)) eq([...r.plan[k]].sort(), v, `${question}: ${k}`);
  console.log(`  ${question}: ${r.textIt}`);
}

// ---------------------------------------------------------------- the demo

{
  const dir = tempDir('either-demo');
  const k = await startKavro(exe, { dir });
  try {
    const { ok } = await pageCalls(k);
    await ok('demo_enable', {});
    const view = { filter: { ...EMPTY_FILTER, includeDemo: true }, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
    await t.check('demo: two instruments joined by o, oppure, or, contro are the ranking of those two', () => compared(ok, view, {
      group: 'symbol', want: ['BTCUSDT', 'SOLUSDT'], vs: 'btc vs sol per win rate', all: 'win rate per simbolo',
      wordings: ['btc oppure sol: chi ha il win rate migliore', 'btc o sol per win rate', 'win rate: btc od sol?',
        'btc or sol for win rate', 'btc contro sol per win rate'] }));
    await t.check('demo: two sessions joined by o, oppure, or, contro are the ranking of those two', () => compared(ok, view, {
      group: 'session', want: ['Asia', 'New York'], vs: 'asia vs new york per win rate',
      wordings: ['asia o new york per win rate', 'asia or new york for win rate', 'win rate: asia oppure new york',
        'win rate asia od la sessione di new york', 'asia contro new york per win rate'] }));
    await t.check('demo: London or Asia for P&L', () => compared(ok, view, {
      group: 'session', want: ['Asia', 'Londra'], vs: 'londra vs asia per pnl',
      wordings: ['londra o asia per pnl', 'pnl: london or asia?'] }));
    await t.check('demo: two weekdays joined by o, or, vs are the ranking of those two days', () => compared(ok, view, {
      group: 'weekday', want: ['lunedì', 'venerdì'], vs: 'lunedi vs venerdi', all: 'pnl per giorno della settimana',
      wordings: ['il lunedi o il venerdi', 'mondays or fridays', 'pnl: lunedì oppure venerdì?', 'il lunedì contro il venerdì'] }));
    await t.check('demo: Tuesdays vs Thursdays', () => compared(ok, view, {
      group: 'weekday', want: ['giovedì', 'martedì'], vs: 'tuesdays vs thursdays', all: 'pnl per giorno della settimana',
      wordings: ['il martedì o il giovedì'] }));
    await t.check('demo: the two sides joined by oppure, od, or are the ranking by side', () => compared(ok, view, {
      group: 'direction', want: ['long', 'short'], vs: 'expectancy long vs short', all: 'expectancy per direzione',
      wordings: ['expectancy: long oppure short', 'long od short per expectancy', 'expectancy: longs or shorts?'] }));
    await t.check('demo: the two accounts joined by o, oppure, or are the ranking by account', () => compared(ok, view, {
      group: 'account', want: ['DEMO — Crypto Futures', 'DEMO — Prop 100K Challenge'], vs: 'crypto vs prop per win rate',
      all: 'win rate per conto',
      wordings: ['crypto o prop per win rate', 'il conto crypto oppure il conto prop: win rate?', 'win rate crypto or prop',
        'Crypto Futures contro Prop 100K per win rate'] }));
    await t.check('demo: said together, one figure over both', async () => {
      await together(ok, view, 'asia e new york insieme per win rate', 'win_rate', { sessions: ['asia', 'new_york'] });
      await together(ok, view, 'btc e sol insieme: pnl', 'net_pnl', { symbols: ['BTCUSDT', 'SOLUSDT'] });
      await together(ok, view, 'long e short insieme: commissioni', 'fees', { symbols: [], sessions: [] });
    });
    await t.check('demo: a period that ended green or red is its net result', async () => {
      await ended(ok, view, 'did last week end green', 'pnl last week', 'last_week');
      await ended(ok, view, 'did last month close in the red?', 'pnl last month', 'last_month');
      await ended(ok, view, 'did i finish this month green?', 'pnl this month', 'this_month');
      await ended(ok, view, 'la settimana scorsa è finita in verde?', 'pnl della settimana scorsa', 'last_week');
      await ended(ok, view, 'il mese scorso si è chiuso in rosso?', 'pnl del mese scorso', 'last_month');
      await ended(ok, view, 'questo mese sono in positivo?', 'pnl di questo mese', 'this_month');
    });
  } finally {
    await stopKavro(k);
  }
}

// ---------------------------------------------------------------- an imported statement

{
  const dir = tempDir('either-mt4');
  const k = await startKavro(exe, { dir });
  try {
    const { ok } = await pageCalls(k);
    await importStatement(ok, path.join(root, 'testdata/importers/mt4_statement.htm'), 'MT4 importato', 'USD');
    const view = { filter: EMPTY_FILTER, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
    await t.check('MT4: two instruments joined by o, oppure, or are the ranking of those two', () => compared(ok, view, {
      group: 'symbol', want: ['EURUSD', 'GBPUSD'], vs: 'eurusd vs gbpusd per pnl', all: 'pnl per simbolo',
      wordings: ['eurusd o gbpusd per pnl', 'pnl: eurusd oppure gbpusd?', 'EURUSD or GBPUSD for pnl'] }));
    await t.check('MT4: two sessions joined by o, or', () => compared(ok, view, {
      group: 'session', want: ['Londra', 'New York'], vs: 'londra vs new york per win rate',
      wordings: ['londra o new york per win rate', 'win rate: london or new york?'] }));
    await t.check('MT4: the two sides joined by oppure, or', () => compared(ok, view, {
      group: 'direction', want: ['long', 'short'], vs: 'pnl long vs short', all: 'pnl per direzione',
      wordings: ['long oppure short per pnl', 'pnl: longs or shorts?'] }));
    await t.check('MT4: accounts the statement lacks are refused by name', async () => {
      const r = await ask(ok, view, 'crypto o prop per win rate');
      assert(!r.answer && /«/.test(r.notUnderstood.messageIt), `answered or refused naming no word: ${JSON.stringify(r).slice(0, 300)}`);
    });
    await t.check('MT4: two weekdays of the statement are the ranking of those two days', async () => {
      const every = (await ask(ok, view, 'pnl per giorno della settimana')).answer;
      const days = every.table.rows.map((r) => r.cells[0]).slice(0, 2).sort();
      assert(days.length === 2, `the statement's trades fall on ${days.length} days`);
      const r = (await ask(ok, view, `il ${days[0]} o il ${days[1]}`)).answer;
      assert(r, `il ${days[0]} o il ${days[1]}: not understood`);
      eq(labels(r), days, 'the two days alone');
      for (const row of r.table.rows) eq(row.cells, every.table.rows.find((x) => x.cells[0] === row.cells[0]).cells, `${row.cells[0]}`);
      console.log(`  il ${days[0]} o il ${days[1]}: ${r.textIt}`);
    });
    await t.check('MT4: a period that ended green or red is its net result', async () => {
      await ended(ok, view, 'did last year end green', 'pnl last year', 'last_year');
      await ended(ok, view, "l'anno scorso è finito in rosso?", "pnl dell'anno scorso", 'last_year');
    });
  } finally {
    await stopKavro(k);
  }
}

console.log(`\n${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
