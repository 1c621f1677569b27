// Flex files that hold more than one statement, through `kavro --serve` as
// the import, Accounts, Dashboard, Portfolio and Prop pages call it (POST
// /ipc/invoke/<cmd> with the session's token):
// - one file, two accounts (U1111111 with ASML open, U4444444 with nothing
//   open), the statements in either order: the import says both go into the
//   one Kavro account, and each day's balance and equity are the two
//   accounts' together, on the Accounts page, the Dashboard, the Portfolio
//   and every day the Prop page reads; the positions are U1111111's;
// - one file, two statements of one account (March with SAP 5 open, April
//   with an empty <OpenPositions/> and SAP closed), in either order: nothing
//   open anywhere, the balance and equity April's;
// - in both cases, the two orders give the same figures everywhere.
// Prints "N passed, N failed".
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, commandCaller } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: flex_statements_checks.mjs --kavro EXE --root SRC'); process.exit(2); }
const fixture = (name) => path.join(root, 'testdata/importers', name);

const t = new Tally();
const k = await startKavro(exe, { dir: tempDir('flex-statements') });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const { ok } = commandCaller(k, token);
// Flex files carry New York time; an empty zone reads them so.
const options = { dayFirst: false, timezone: '', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: null };
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'EUR', timezone: 'UTC', dayBasis: 'close_time' });
const num = (x) => (x === null || x === undefined ? null : Number(x));
const END_OF_30_APRIL = Date.UTC(2024, 4, 1, 4) - 1;  // midnight in New York

const rules = (accountId) => ({ id: 0, accountId, version: 0, validFrom: Date.UTC(2024, 2, 1), firmName: 'Prova',
  program: null, phase: 'evaluation_1', nominalCapital: '10000', currency: 'EUR',
  profitTarget: { amount: null, percent: '8' }, dailyLossLimit: { amount: null, percent: '5' },
  dailyLossBasis: 'start_of_day_balance', dailyResetTimezone: 'UTC', dailyResetTime: '00:00',
  maxLossLimit: { amount: null, percent: '10' }, maxLossType: 'static', trailingLocksAtInitial: false,
  minTradingDays: null, consistencyMaxDayPct: null, maxPositionSize: null, profitSplitPct: null,
  challengeStatus: 'active', customRules: [], notes: null });

// What the Accounts, Dashboard and Portfolio pages show of one account,
// without its own id and name.
const shownOf = async (id) => {
  const a = (await ok('list_accounts', { includeArchived: true })).find((x) => x.id === id);
  const d = await ok('dashboard', { view: view(id) });
  const p = await ok('portfolio', { view: view(id) });
  const line = d.capital.lines.find((l) => l.accountId === id);
  return {
    latestEquity: a.latestEquity ? { currency: a.latestEquity.currency, time: a.latestEquity.time,
      balance: num(a.latestEquity.balance), equity: num(a.latestEquity.equity) } : null,
    openPositions: a.openPositions, openTradeCount: a.openTradeCount,
    line: line ? { balance: num(line.balance), equity: num(line.equity) } : null,
    owned: { balance: num(d.capital.ownedBalance), equity: num(d.capital.ownedEquity) },
    capital: num(p.capital.ownedCapital),
    positions: [...p.exposure.positions, ...p.exposure.missing].map((x) => x.symbol.toUpperCase()).sort(),
  };
};
// Every day of the file as the Prop page reads it.
const propDays = async (id) => {
  await ok('save_prop_rules', { rules: rules(id) });
  const e = await ok('prop_evaluation', { accountId: id });
  // The statements' own days, to the UTC day of the last snapshot (today's
  // row, always listed, is left out).
  return { balance: num(e.balance), equity: num(e.equity), equityTime: e.equityTime,
    days: e.dailyLossDays.filter((x) => x.day < '2024-05-02').map((x) => [x.day, num(x.startEquity), num(x.minEquity)]) };
};

const newAccount = async (name, kind) => (await ok('create_account', { draft: { name, provider: 'interactive_brokers',
  connectorId: 'ibkr-flex-xml', connection: 'file_import', kind, baseCurrency: 'EUR', markets: [], positionMode: null,
  nominalCapital: kind === 'personal' ? null : '10000', tags: [], color: null, settings: {}, notes: null, externalRef: null },
credentials: {}, startSync: false })).id;
const commit = (id, file) => ok('import_commit', { accountId: id, path: fixture(file), importerId: 'ibkr-flex-xml', options });

// Imports one file into a fresh personal account and a fresh prop account:
// the preview's warnings and counts, the commit and what the pages show.
const importInto = async (file) => {
  const id = await newAccount(file, 'personal');
  const preview = await ok('import_preview', { accountId: id, path: fixture(file), importerId: 'ibkr-flex-xml', options });
  const committed = await commit(id, file);
  const prop = await newAccount(`${file} prop`, 'prop_challenge');
  await commit(prop, file);
  return { preview, commit: committed, shown: { ...(await shownOf(id)), prop: await propDays(prop) } };
};

try {
  const ACCOUNTS = ['flex_statement_two_accounts.xml', 'flex_statement_two_accounts_reversed.xml'];
  const accounts = {};
  for (const file of ACCOUNTS) {
    await t.check(`${file}: one figure per day for both accounts, U1111111's ASML open`, async () => {
      const r = await importInto(file);
      accounts[file] = r.shown;
      assert(r.preview.warnings.includes(
        'Il file contiene più conti IBKR (U1111111, U4444444): verranno importati tutti nello stesso conto Kavro.'),
      `the import says both accounts go into one: ${JSON.stringify(r.preview.warnings)}`);
      eq(r.preview.counts.equity, 3, 'one snapshot per day (26, 29, 30 April)');
      eq([r.commit.executionsInserted, r.commit.ledgerInserted], [4, 2], 'the trades and cash of both');
      const s = r.shown;
      // 6,959.476 + 8,605.75 and 8,658.574 + 8,605.75: neither account alone.
      eq(s.latestEquity, { currency: 'EUR', time: END_OF_30_APRIL, balance: 15565.226, equity: 17264.324 }, 'Accounts page');
      eq(s.line, { balance: 15565.226, equity: 17264.324 }, 'the Dashboard\'s account line');
      eq(s.owned, { balance: 15565.226, equity: 17264.324 }, 'the Dashboard\'s capital');
      eq(s.capital, 17264.324, 'the Portfolio\'s capital');
      // (The Prop page's balance is the challenge's own, from its capital and results.)
      eq([s.prop.equity, s.prop.equityTime], [17264.324, END_OF_30_APRIL], 'the Prop page\'s equity');
      // Every day the Prop page reads holds the sums: each snapshot of 26, 29
      // and 30 April is the two accounts' (17,241.426, 17,251.726, 17,264.324).
      const seen = new Set(s.prop.days.flatMap(([, start, min]) => [start, min]));
      for (const sum of [17241.426, 17251.726, 17264.324]) assert(seen.has(sum), `the Prop days hold ${sum}: ${JSON.stringify(s.prop.days)}`);
      for (const alone of [8635.676, 8645.976, 8658.574, 8605.75]) assert(!seen.has(alone), `no day of one account alone (${alone}): ${JSON.stringify(s.prop.days)}`);
      eq([s.openPositions, s.positions], [1, ['ASML']], 'the positions: U1111111\'s ASML');
    });
  }
  await t.check('two accounts: both orders of the statements give the same figures everywhere', async () => {
    assert(accounts[ACCOUNTS[0]] && accounts[ACCOUNTS[1]], 'both files imported');
    eq(accounts[ACCOUNTS[1]], accounts[ACCOUNTS[0]], 'reversed against the file\'s order');
  });

  const STATEMENTS = ['flex_statement_march_april.xml', 'flex_statement_april_march.xml'];
  const statements = {};
  for (const file of STATEMENTS) {
    await t.check(`${file}: nothing open, as April says; its balance and equity`, async () => {
      const r = await importInto(file);
      statements[file] = r.shown;
      eq(r.preview.counts.positions, 0, 'no position from the March statement');
      eq(r.preview.counts.equity, 6, 'the days of both statements');
      const s = r.shown;
      eq([s.openPositions, s.openTradeCount, s.positions], [0, 0, []], 'positions, open trades and exposure');
      eq(s.latestEquity, { currency: 'EUR', time: END_OF_30_APRIL, balance: 8605.75, equity: 8605.75 }, 'Accounts page');
      eq(s.capital, 8605.75, 'the Portfolio\'s capital');
      eq([s.prop.equity, s.prop.equityTime], [8605.75, END_OF_30_APRIL], 'the Prop page\'s equity');
      const seen = new Set(s.prop.days.flatMap(([, start, min]) => [start, min]));
      for (const day of [10041, 10033.75, 10040, 8605.75]) assert(seen.has(day), `the Prop days hold ${day}: ${JSON.stringify(s.prop.days)}`);
    });
  }
  await t.check('one account\'s two statements: both orders give the same figures everywhere', async () => {
    assert(statements[STATEMENTS[0]] && statements[STATEMENTS[1]], 'both files imported');
    eq(statements[STATEMENTS[1]], statements[STATEMENTS[0]], 'April first against March first');
  });
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
