// Black-box checks of the analysis commands through `kavro --serve`, as the
// page calls them (POST /ipc/invoke/<cmd> with the session's token), on the
// demo data: each result's keys in the order of the key lists of
// testdata/result_keys (read with JSON.parse, nested records too), the
// boundaries of breakdowns, the calendars, the day commands and the drawdown
// curve with their exact texts, a data folder whose database cannot be
// opened, and demo_enable / demo_disable alone and started together.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, wsConnect, sleep } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: analysis_checks.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();

// ---------------------------------------------------------------- key lists

const lists = {};
const keyDir = path.join(root, 'testdata/result_keys');
for (const f of fs.readdirSync(keyDir)) {
  if (!f.endsWith('.txt') || f === 'codes.txt') continue;
  lists[f.slice(0, -4)] = fs.readFileSync(path.join(keyDir, f), 'utf8').split('\n').filter((l) => l.trim() !== '')
    .map((l) => { const [key, nested] = l.trim().split(/\s+/); return { key, nested }; });
}
// The keys of `value` and of every nested record, against the lists; the
// first difference throws with its path. Returns how many objects it saw.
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

// ---------------------------------------------------------------- the program

const k = await startKavro(exe, { dir: tempDir('analysis'), secretsDir: tempDir('analysis-secrets') });
const token = JSON.parse((await redeem(k, k.code)).body).token;
// {ok, value} for HTTP 200, {ok: false, error} for 400.
const callOn = async (kk, tok, cmd, args = {}) => {
  const r = await invokePost(kk, tok, cmd, args);
  if (r.status === 200) return { ok: true, value: r.value, raw: r.raw.toString() };
  if (r.status === 400) return { ok: false, error: r.value, raw: r.raw.toString() };
  throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
};
const call = (cmd, args) => callOn(k, token, cmd, args);
const ok = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(r.ok, `${cmd} ${JSON.stringify(args)} failed: ${r.raw}`);
  return r.value;
};
const fails = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(!r.ok, `${cmd} ${JSON.stringify(args)} did not fail: ${r.raw.slice(0, 300)}`);
  return r.error;
};
const appError = async (cmd, args, code, message) => {
  const e = await fails(cmd, args);
  eq(Object.keys(e).sort(), ['code', 'details', 'message', 'remediation'], `${cmd}: AppError keys`);
  assert(e.code === code && e.message === message, `${cmd} ${JSON.stringify(args)}: got ${JSON.stringify(e)}, want ${code} "${message}"`);
};
const missing = (cmd, key) => `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
const argError = async (cmd, args, key) => {
  const e = await fails(cmd, args);
  assert(typeof e === 'string' && e.startsWith(`invalid args \`${key}\` for command \`${cmd}\`: `), `${cmd}: ${JSON.stringify(e)}`);
};

const ws = await wsConnect(k, token);
eq((await ws.invoke('plugin:event|listen', { event: 'kavro://data-changed', target: { kind: 'Any' }, handler: 1 })).ok, true);
const reasons = () => ws.events.map((e) => e.payload.reason);
const waitEvents = async (n) => {
  for (let i = 0; i < 400 && ws.events.length < n; i++) await sleep(25);
  assert(ws.events.length >= n, `expected ${n} events, got ${JSON.stringify(reasons())}`);
};
const demoAccounts = async () => (await ok('list_accounts', { includeArchived: true })).filter((a) => a.provider === 'demo');

const view = { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' };
const ALL_DIMENSIONS = ['hour_of_day', 'weekday', 'iso_week', 'month', 'quarter', 'year', 'session', 'duration_bucket',
  'symbol', 'asset_class', 'market', 'direction', 'account', 'provider', 'strategy', 'tag'];

try {
  // ------------------------------------------------------------- demo mode

  await t.check('demo_enable: a positive count, demoMode on, audit entry, "settings" then "demo"', async () => {
    const before = ws.events.length;
    const n = await ok('demo_enable');
    assert(Number.isInteger(n) && n > 0, `count ${n}`);
    await waitEvents(before + 2);
    eq(reasons().slice(before), ['settings', 'demo'], 'event order');
    eq((await ok('get_settings')).demoMode, true, 'demoMode');
    const [entry] = await ok('audit_log', { limit: 1 });
    eq([entry.category, entry.message], ['demo', 'modalità demo attivata (dati sintetici)'], 'audit');
    eq((await demoAccounts()).map((a) => a.name).sort(), ['DEMO — Crypto Futures', 'DEMO — Prop 100K Challenge']);
  });

  await t.check('demo_enable twice: one set, the same count', async () => {
    const first = await ok('demo_enable');
    const again = await ok('demo_enable');
    eq(again, first, 'count');
    eq((await demoAccounts()).length, 2, 'demo accounts');
  });

  // ------------------------------------------------------------- key orders

  const calendar = await ok('calendar', { view });
  const tradeDay = calendar.days.find((d) => d.trades > 1) || calendar.days[0];
  assert(tradeDay, 'the demo calendar has days');

  await t.check('result keys in writer order, nested records included', async () => {
    const first = calendar.days[0].key, last = calendar.days[calendar.days.length - 1].key;
    const byResult = [
      ['CalendarResult', calendar],
      ['CalendarViewResult', await ok('calendar_view', { view, from: first, to: last })],
      ['CalendarDayResult', await ok('calendar_day', { view, date: tradeDay.key })],
      ['DayDetailResult', await ok('day_detail', { view, date: tradeDay.key })],
      ['DrawdownCurve', await ok('drawdown_curve', { view })],
      ['AccountCurves', await ok('account_curves', { view })],
      ['CostReport', await ok('cost_report', { view })],
    ];
    for (const [record, value] of byResult) assert(keysOf(value, record) > 1, `${record}: nothing nested`);
    const b = await ok('breakdowns', { view, dimensions: ALL_DIMENSIONS });
    eq(b.map((x) => x.dimension), ALL_DIMENSIONS, 'one breakdown per dimension, in order');
    keysOf(b, 'DimensionBreakdown');
    assert(b.find((x) => x.dimension === 'account').groups.length === 2, 'two demo accounts');
    const d = await ok('dashboard', { view });
    eq(Object.keys(d), ['currency', 'metrics', 'capital', 'cumulative', 'daily', 'monthly', 'drawdown', 'accounts',
      'distribution', 'winLoss', 'durations', 'heatmap', 'missingRates', 'openTrades'], 'dashboard');
    keysOf(d.metrics, 'StatsSummary');
    keysOf(d.daily, 'PeriodRow');
    keysOf(d.drawdown, 'DrawdownPoint');
  });

  await t.check('calendar_day: the day\'s cell, detail, trades and note; a day without a note ends with note null', async () => {
    const day = await ok('calendar_day', { view, date: tradeDay.key });
    eq([day.date, day.currency, day.timezone, day.dayBasis], [tradeDay.key, 'USD', 'Europe/Rome', 'close_time']);
    eq(day.cell.trades, tradeDay.trades, 'the calendar\'s count');
    eq(day.trades.length, day.converted.length, 'trades and their conversions');
    eq(day.detail.tradeIds.slice().sort(), day.converted.map((c) => c.tradeId).sort(), 'the detail\'s trades');
    const empty = await call('calendar_day', { view, date: '1999-01-04' });
    assert(empty.ok, empty.raw);
    eq(Object.keys(empty.value).at(-1), 'note');
    eq(empty.value.note, null);
    assert(empty.raw.endsWith(',"note":null}'), 'note is the last member');
  });

  await t.check('calendar_view: noted days of the range, a range without trades has total null', async () => {
    const first = calendar.days[0].key, last = calendar.days[calendar.days.length - 1].key;
    const v = await ok('calendar_view', { view, from: first, to: last });
    assert(v.notedDays.length > 0, 'the demo day notes');
    for (const d of v.notedDays) assert(d >= first && d <= last, `${d} outside the range`);
    eq(v.days.filter((c) => c.trades > 0).length, calendar.days.length, 'a cell per calendar day with trades');
    const quiet = await ok('calendar_view', { view, from: '1999-01-01', to: '1999-01-31' });
    eq([quiet.total, quiet.days.length, quiet.notedDays], [null, 31, []]);
  });

  // ---------------------------------------------------------- boundaries

  await t.check('breakdowns: 20 dimensions run, 21 refused, repeats and order kept, [] answers []', async () => {
    const twenty = Array.from({ length: 20 }, (_, i) => ALL_DIMENSIONS[i % 16]);
    eq((await ok('breakdowns', { view, dimensions: twenty })).map((x) => x.dimension), twenty);
    await appError('breakdowns', { view, dimensions: [...twenty, 'month'] }, 'invalid_input', 'troppe dimensioni richieste');
    const [a, b] = await ok('breakdowns', { view, dimensions: ['month', 'month'] });
    eq(a, b, 'a repeated dimension gives equal entries');
    eq(await ok('breakdowns', { view, dimensions: [] }), []);
    await appError('breakdowns', { view: { ...view, timezone: 'Mars/Olympus' }, dimensions: [] }, 'invalid_input',
      "invalid timezone 'Mars/Olympus'");
    await argError('breakdowns', { view, dimensions: 'month' }, 'dimensions');
    await argError('breakdowns', { view, dimensions: ['monthly'] }, 'dimensions');
  });

  await t.check('calendar_view: 1,098 days apart accepted, 1,099 and a reversed range refused, bad days', async () => {
    const rows = [
      [{ from: '2024-01-01', to: '2027-01-03' }, null],
      [{ from: '2024-03-05', to: '2024-03-05' }, null],
      [{ from: '2024-01-01', to: '2027-01-04' }, 'intervallo del calendario non valido'],
      [{ from: '2024-03-05', to: '2024-03-04' }, 'intervallo del calendario non valido'],
      [{ from: '2024-02-30', to: 'whatever' }, 'data non valida'],
      [{ from: '2024-02-30', to: '2024-03-01' }, 'data non valida'],
      [{ from: '2024-03-01', to: '2024-13-01' }, 'data non valida'],
    ];
    for (const [range, message] of rows) {
      if (message === null) {
        const v = await ok('calendar_view', { view, ...range });
        eq([v.from, v.to], [range.from, range.to]);
        const span = Math.round((Date.parse(range.to) - Date.parse(range.from)) / 86400000) + 1;
        eq(v.days.length, span, `${range.from}..${range.to} cells`);
      } else {
        await appError('calendar_view', { view, ...range }, 'invalid_input', message);
      }
    }
    eq(await fails('calendar_view', { view, from: '2024-01-01' }), missing('calendar_view', 'to'));
    await argError('calendar_view', { view, from: 20240101, to: '2024-01-02' }, 'from');
  });

  await t.check('calendar_day and day_detail: "05/03/2024" not a day, a number not a text', async () => {
    for (const cmd of ['calendar_day', 'day_detail']) {
      await appError(cmd, { view, date: '05/03/2024' }, 'invalid_input', 'data non valida');
      await argError(cmd, { view, date: 20240305 }, 'date');
      eq(await fails(cmd, { view }), missing(cmd, 'date'));
    }
  });

  await t.check('day_detail: the day\'s trades only, splits by account, symbol and direction', async () => {
    const d = await ok('day_detail', { view, date: tradeDay.key });
    eq(d.date, tradeDay.key);
    eq(d.trades.length, tradeDay.trades, 'the calendar\'s count');
    eq(d.byAccount.reduce((n, g) => n + g.trades, 0), d.trades.length, 'byAccount covers the day');
    eq(d.byDirection.reduce((n, g) => n + g.trades, 0), d.trades.length, 'byDirection covers the day');
    for (const g of [...d.byAccount, ...d.bySymbol, ...d.byDirection]) assert(typeof g.quality === 'string', 'group quality');
  });

  await t.check('calendar_view and calendar_day ignore the filter\'s time bounds; calendar and day_detail keep them', async () => {
    // A filter that ends the day before the chosen day.
    const start = Date.parse(`${tradeDay.key}T00:00:00Z`) - 2 * 86400000;
    const bounded = { ...view, filter: { from: start - 30 * 86400000, to: start } };
    const cell = (await ok('calendar_view', { view: bounded, from: tradeDay.key, to: tradeDay.key })).days[0];
    eq(cell.trades, tradeDay.trades, 'calendar_view counts the day');
    eq((await ok('calendar_day', { view: bounded, date: tradeDay.key })).cell.trades, tradeDay.trades, 'calendar_day');
    eq((await ok('day_detail', { view: bounded, date: tradeDay.key })).trades, [], 'day_detail leaves it out');
    assert(!(await ok('calendar', { view: bounded })).days.some((d) => d.key === tradeDay.key), 'calendar leaves it out');
  });

  await t.check('drawdown_curve: capital as text or number, null as absent, zero and negative refused', async () => {
    for (const capital of ['10000', 10000]) {
      const c = await ok('drawdown_curve', { view, capital });
      eq([c.capitalBase, c.capitalBaseNote], ['10000', "Capitale indicato dall'utente"], JSON.stringify(capital));
      assert(c.points.length > 0 && c.points.every((p) => typeof p.drawdownPct === 'string' || p.drawdownPct === null));
    }
    for (const capital of ['0', -1, '-0.01']) {
      await appError('drawdown_curve', { view, capital }, 'invalid_input', 'il capitale deve essere positivo');
    }
    const absent = await call('drawdown_curve', { view });
    eq((await call('drawdown_curve', { view, capital: null })).raw, absent.raw, 'null reads as absent');
    // The demo set mixes a personal account with a prop challenge: no base.
    eq([absent.value.capitalBase, absent.value.capitalBaseNote], [null,
      'Base di capitale non nota: le percentuali non sono calcolabili. Indica un capitale di riferimento per stimarle.']);
    await argError('drawdown_curve', { view, capital: true }, 'capital');
    await argError('drawdown_curve', { view, capital: 'diecimila' }, 'capital');
  });

  await t.check('account_curves and cost_report: the two demo accounts, cost keys as strings', async () => {
    const curves = await ok('account_curves', { view });
    eq(curves.accounts.map((a) => a.colorSlot), curves.accounts.map((_, i) => i), 'slots by position');
    eq(curves.accounts.length, 2);
    for (const a of curves.accounts) {
      const sum = a.points.reduce((s, p) => s + Number(p.net), 0);
      const lastCum = a.points.length ? Number(a.points.at(-1).cumulative) : 0;
      assert(Math.abs(sum - lastCum) < 1e-6, `${a.name}: cumulative ${lastCum} vs ${sum}`);
    }
    const cost = await ok('cost_report', { view });
    eq([cost.total.key, cost.total.label], ['total', 'Totale']);
    for (const row of [cost.total, ...cost.byAccount, ...cost.bySymbol, ...cost.byMarket]) {
      for (const key of ['gross', 'commission', 'funding', 'swap', 'otherFees', 'fees', 'net']) {
        assert(typeof row[key] === 'string', `${row.key}.${key} ${row[key]}`);
      }
    }
    eq(cost.byAccount.reduce((n, r) => n + r.trades, 0), cost.total.trades, 'accounts cover the total');
  });

  // ------------------------------------------------ demo enable/disable together

  await t.check('demo_disable: null, nothing left, the audit entry, "settings" then "demo"', async () => {
    const before = ws.events.length;
    eq(await ok('demo_disable'), null);
    await waitEvents(before + 2);
    eq(reasons().slice(before, before + 2), ['settings', 'demo'], 'event order');
    eq((await ok('get_settings')).demoMode, false);
    eq((await demoAccounts()).length, 0, 'demo accounts left');
    const [entry] = await ok('audit_log', { limit: 1 });
    eq([entry.category, entry.message], ['demo', 'modalità demo disattivata: dati sintetici eliminati']);
    // Already off: still null and still the "demo" event.
    const again = ws.events.length;
    eq(await ok('demo_disable'), null);
    await waitEvents(again + 2);
    eq(reasons().slice(again, again + 2), ['settings', 'demo']);
  });

  await t.check('demo_enable and demo_disable overlapping: one whole set with demoMode on, or none with it off', async () => {
    const t0 = Date.now();
    await ok('demo_enable');
    const took = Date.now() - t0;
    // The second call starts at a point inside the first one's body, where
    // interleaved bodies would leave half a set or a set with demoMode off.
    const rounds = [];
    for (const first of ['demo_enable', 'demo_disable']) {
      for (const at of [0, 0.15, 0.35, 0.6, 0.85]) rounds.push({ first, at });
    }
    for (const { first, at } of rounds) {
      const second = first === 'demo_enable' ? 'demo_disable' : 'demo_enable';
      const a = call(first);
      await sleep(Math.round(at * took));
      const answers = await Promise.all([a, call(second)]);
      for (const r of answers) assert(r.ok, `${first} then ${second} at ${at}: ${r.raw}`);
      const on = (await ok('get_settings')).demoMode;
      const accounts = await demoAccounts();
      const where = `${first} then ${second} at ${at}`;
      if (on) {
        eq(accounts.length, 2, `${where}: demoMode on`);
        const b = await ok('breakdowns', { view, dimensions: ['account'] });
        eq(b[0].groups.length, 2, `${where}: both accounts have trades`);
        eq((await ok('calendar_view', { view, from: calendar.days[0].key, to: calendar.days.at(-1).key })).notedDays.length > 0,
          true, `${where}: the day notes`);
      } else {
        eq(accounts.length, 0, `${where}: demoMode off`);
        eq((await ok('breakdowns', { view, dimensions: ['account'] }))[0].groups, [], `${where}: no trades left`);
      }
      // With one lock the later call's state is the one that stands.
      if (at > 0) eq(on, second === 'demo_enable', `${where}: the second call decides`);
    }
  });
} finally {
  ws.close();
  await stopKavro(k);
}

// ------------------------------------------------------- a closed context

// A data folder whose database cannot be opened: random bytes where the
// encrypted file goes.
const broken = tempDir('analysis-broken');
fs.writeFileSync(path.join(broken, 'kavro.db'), Buffer.from(Array.from({ length: 65536 }, (_, i) => (i * 7919 + 13) & 0xff)));
const kb = await startKavro(exe, { dir: broken, secretsDir: tempDir('analysis-broken-secrets') });
try {
  const tb = JSON.parse((await redeem(kb, kb.code)).body).token;
  const callB = (cmd, args) => callOn(kb, tb, cmd, args);
  const dims21 = Array.from({ length: 21 }, () => 'month');
  const rows = [
    ['dashboard', { view }],
    ['breakdowns', { view, dimensions: ['month'] }],
    ['breakdowns', { view, dimensions: dims21 }],
    ['calendar', { view }],
    ['calendar_view', { view, from: '2024-02-30', to: '2024-01-01' }],
    ['calendar_day', { view, date: 'not a day' }],
    ['day_detail', { view, date: '2024-03-05' }],
    ['drawdown_curve', { view, capital: '0' }],
    ['account_curves', { view }],
    ['cost_report', { view }],
    ['demo_enable', {}],
    ['demo_disable', {}],
  ];
  await t.check('closed context: one stored start-up error from every command, before checks and limits', async () => {
    const errors = [];
    for (const [cmd, args] of rows) {
      const r = await callB(cmd, args);
      assert(!r.ok, `${cmd} answered ${r.raw.slice(0, 200)}`);
      assert(r.error && typeof r.error === 'object', `${cmd}: ${r.raw}`);
      errors.push(r.raw);
    }
    eq(new Set(errors).size, 1, `one error object: ${[...new Set(errors)].join(' | ')}`);
    const e = JSON.parse(errors[0]);
    eq(Object.keys(e).sort(), ['code', 'details', 'message', 'remediation']);
    assert(e.code !== 'internal', `the stored error, not ${e.code}`);
  });
  await t.check('closed context: a missing first argument still answers the argument error', async () => {
    for (const [cmd] of rows) {
      if (cmd.startsWith('demo_')) continue;
      const r = await callB(cmd, {});
      eq([r.ok, r.error], [false, missing(cmd, 'view')], cmd);
    }
  });
} finally {
  await stopKavro(kb);
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
