// What a statement states about the account, through `kavro --serve` as the
// import, Accounts, Dashboard and Portfolio pages call it (POST
// /ipc/invoke/<cmd> with the session's token):
// - an MT5 report as the terminal saves it (its Balance and Equity rows
//   after the Deals block, with no title) and one with a Summary block: the
//   preview counts one balance snapshot, and after the import the account's
//   balance and equity and the Portfolio's capital are the file's;
// - two MT4 statements of one account whose open trade moved between them,
//   imported in both orders: the open positions and the unrealised P&L are
//   the later statement's; after undoing the later, the earlier's;
// - a later MT4 or Flex statement whose open-positions section is there and
//   empty, in both orders and each undone: nothing open (positions, open
//   trades, unrealised P&L beside the account line, exposure) while it is
//   imported, the earlier statement's alone once it is undone;
// - a statement and its corrected re-issue of the same report time (MT4, MT5
//   in both layouts, Flex), in both orders and each undone: the file imported
//   last shows, and the remaining one's own balance and equity everywhere (for
//   Flex every day the Prop page reads) equal a clean account's with it alone.
// Prints "N passed, N failed".
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, commandCaller } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: latest_statement_checks.mjs --kavro EXE --root SRC'); process.exit(2); }
const fixture = (name) => path.join(root, 'testdata/importers', name);

const t = new Tally();
const k = await startKavro(exe, { dir: tempDir('latest-statement') });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const { ok } = commandCaller(k, token);
// Most brokers' servers keep New York time plus seven hours.
const options = { dayFirst: false, timezone: 'NY+7', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: null };
const account = async (name, provider, connectorId) =>
  (await ok('create_account', { draft: { name, provider, connectorId, connection: 'file_import', kind: 'personal',
    baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {},
    notes: null, externalRef: null }, credentials: {}, startSync: false })).id;
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const listed = async (id) => (await ok('list_accounts', { includeArchived: true })).find((a) => a.id === id);

try {
  // Each file's own Balance and Equity rows.
  const reports = [
    { file: 'mt5_terminal_report.html', form: 'the terminal\'s layout', balance: '5060.55', equity: '5086.95' },
    { file: 'mt5_report.html', form: 'a Summary block', balance: '10388.50', equity: '10454.75' },
  ];
  for (const r of reports) {
    await t.check(`MT5 report in ${r.form}: balance and equity as the file states`, async () => {
      const preview = await ok('import_preview', { path: fixture(r.file), importerId: 'mt5-report', options });
      eq(preview.counts.equity, 1, 'the preview finds the balance snapshot');
      const id = await account(`MT5 ${r.file}`, 'metatrader5', 'mt5-report');
      await ok('import_commit', { accountId: id, path: fixture(r.file), importerId: 'mt5-report', options });
      const a = await listed(id);
      assert(a.latestEquity, `no balance on the Accounts page: ${JSON.stringify(a)}`);
      eq([a.latestEquity.currency, Number(a.latestEquity.balance), Number(a.latestEquity.equity)],
        ['USD', Number(r.balance), Number(r.equity)], 'Accounts page');
      const p = await ok('portfolio', { view: view(id) });
      eq(p.capital.ownedMissing, [], 'the Portfolio has the balance');
      eq(Number(p.capital.ownedCapital), Number(r.equity), 'the Portfolio\'s capital');
    });
  }

  // The open trade (USDJPY, ticket 1010) as each statement reports it.
  const EARLIER = { file: 'mt4_statement.htm', mark: 150.5, pnl: 66.45, equity: 10052.35 };
  const LATER = { file: 'mt4_statement_reported_later.htm', mark: 151.2, pnl: 158.73, equity: 10144.63 };
  const state = async (id) => {
    const d = await ok('dashboard', { view: view(id) });
    const p = await ok('portfolio', { view: view(id) });
    const a = await listed(id);
    return { openPositions: a.openPositions, unrealized: d.capital.unrealizedPnl === null ? null : Number(d.capital.unrealizedPnl),
      equity: a.latestEquity ? Number(a.latestEquity.equity) : null,
      positions: [...p.exposure.positions, ...p.exposure.missing].map((x) => x.symbol.toUpperCase()) };
  };
  const of = (s) => ({ openPositions: 1, unrealized: s.pnl, equity: s.equity, positions: ['USDJPY'] });
  for (const order of [[LATER, EARLIER], [EARLIER, LATER]]) {
    const name = order[0] === LATER ? 'later then earlier' : 'earlier then later';
    await t.check(`two MT4 statements imported ${name}: the later one's positions; its undo brings the earlier's`, async () => {
      const id = await account(`MT4 ${name}`, 'metatrader4', 'mt4-statement');
      const batch = new Map();
      for (const s of order) {
        const c = await ok('import_commit', { accountId: id, path: fixture(s.file), importerId: 'mt4-statement', options });
        batch.set(s, c.batchId);
      }
      eq(await state(id), of(LATER), 'after both imports');
      await ok('undo_import', { accountId: id, batchId: batch.get(LATER) });
      eq(await state(id), of(EARLIER), 'after undoing the later');
    });
  }

  // What the Accounts, Dashboard and Portfolio pages show of one account's
  // statements, without the account's own id and name.
  const num = (x) => (x === null || x === undefined ? null : Number(x));
  const shownOf = async (id) => {
    const a = await listed(id);
    const d = await ok('dashboard', { view: view(id) });
    const p = await ok('portfolio', { view: view(id) });
    const line = d.capital.lines.find((l) => l.accountId === id);
    return {
      latestEquity: a.latestEquity ? { currency: a.latestEquity.currency, time: a.latestEquity.time,
        balance: num(a.latestEquity.balance), equity: num(a.latestEquity.equity) } : null,
      openPositions: a.openPositions, openTradeCount: a.openTradeCount,
      unrealized: num(d.capital.unrealizedPnl),
      line: line ? { balance: num(line.balance), equity: num(line.equity), unrealized: num(line.unrealizedPnl) } : null,
      owned: { balance: num(d.capital.ownedBalance), equity: num(d.capital.ownedEquity) },
      capital: num(p.capital.ownedCapital), ownedMissing: p.capital.ownedMissing.length,
      exposure: { gross: num(p.exposure.gross),
        positions: [...p.exposure.positions, ...p.exposure.missing].map((x) => x.symbol.toUpperCase()).sort() },
    };
  };
  const IMPORTERS = { mt4: ['metatrader4', 'mt4-statement'], mt5: ['metatrader5', 'mt5-report'],
    flex: ['interactive_brokers', 'ibkr-flex-xml'] };
  const fresh = async (kind, name, accountKind = 'personal') => {
    const [provider, importerId] = IMPORTERS[kind];
    const id = await ok('create_account', { draft: { name, provider, connectorId: importerId, connection: 'file_import',
      kind: accountKind, baseCurrency: 'USD', markets: [], positionMode: null,
      nominalCapital: accountKind === 'personal' ? null : '10000', tags: [], color: null, settings: {}, notes: null,
      externalRef: null }, credentials: {}, startSync: false }).then((a) => a.id);
    // Flex files are read in New York time whatever the zone the import names.
    const zone = kind === 'flex' ? { ...options, timezone: 'UTC' } : options;
    const commit = async (file) => (await ok('import_commit', { accountId: id, path: fixture(file), importerId,
      options: zone })).batchId;
    const undo = (batchId) => ok('undo_import', { accountId: id, batchId });
    return { id, commit, undo };
  };
  // What a clean account shows with these files alone.
  const alone = async (kind, files, read = shownOf, accountKind = 'personal') => {
    const a = await fresh(kind, `${kind} ${files.join(' + ')} alone`, accountKind);
    for (const f of files) await a.commit(f);
    return read(a.id);
  };

  // A later statement that closed every trade: its open-positions section is
  // there and empty (MT4 "No transactions", an empty Flex <OpenPositions/>).
  const CLOSED = [
    { kind: 'mt4', earlier: 'mt4_statement.htm', later: 'mt4_statement_all_closed.htm' },
    { kind: 'flex', earlier: 'flex_statement_march.xml', later: 'flex_statement_april_all_closed.xml' },
  ];
  for (const c of CLOSED) {
    for (const laterFirst of [false, true]) {
      const name = `${c.kind}: ${laterFirst ? 'the statement with nothing open first' : 'the earlier statement first'}`;
      await t.check(`${name}: nothing open after both; each undo leaves the latest remaining statement's positions`, async () => {
        const earlierAlone = await alone(c.kind, [c.earlier]);
        assert(earlierAlone.openPositions > 0 && earlierAlone.exposure.positions.length > 0,
          `the earlier statement alone shows its positions: ${JSON.stringify(earlierAlone)}`);
        const a = await fresh(c.kind, name);
        const batch = {};
        for (const f of laterFirst ? [c.later, c.earlier] : [c.earlier, c.later]) batch[f] = await a.commit(f);
        const both = await shownOf(a.id);
        eq([both.openPositions, both.openTradeCount, both.exposure], [0, 0, { gross: 0, positions: [] }],
          'positions, open trades and exposure after both');
        // Nothing open: no unrealised P&L, as with the later statement alone;
        // its account line's floating P&L, where it states one, is zero.
        const laterAlone = await alone(c.kind, [c.later]);
        eq(both.unrealized, laterAlone.unrealized, 'the dashboard\'s unrealised P&L');
        assert(!both.unrealized, `no unrealised P&L: ${both.unrealized}`);
        if (both.line.unrealized !== null) eq(both.line.unrealized, 0, 'its account line');
        eq(both.line.equity, both.latestEquity.equity, 'the account line is the later statement\'s');
        await a.undo(batch[c.later]);
        const left = await shownOf(a.id);
        eq(left, earlierAlone, 'the later undone: as the earlier alone');
        batch[c.later] = await a.commit(c.later);
        await a.undo(batch[c.earlier]);
        const later = await shownOf(a.id);
        eq([later.openPositions, later.exposure, later.unrealized], [0, { gross: 0, positions: [] }, laterAlone.unrealized],
          'the earlier undone: nothing open');
      });
    }
  }

  // A statement and its corrected re-issue of the same report time (Flex:
  // the same period), each with figures of its own.
  const CORRECTED = [
    { kind: 'mt4', first: 'mt4_statement.htm', second: 'mt4_statement_corrected.htm' },
    { kind: 'mt5', first: 'mt5_report.html', second: 'mt5_report_corrected.html' },
    { kind: 'mt5', first: 'mt5_terminal_report.html', second: 'mt5_terminal_report_corrected.html' },
    { kind: 'flex', first: 'flex_statement_march.xml', second: 'flex_statement_march_corrected.xml' },
  ];
  for (const c of CORRECTED) {
    for (const [a0, b0] of [[c.first, c.second], [c.second, c.first]]) {
      await t.check(`${c.kind} ${a0} then ${b0}: the last imported file's figures; each undo leaves the other's own`, async () => {
        const own = { [c.first]: await alone(c.kind, [c.first]), [c.second]: await alone(c.kind, [c.second]) };
        assert(JSON.stringify(own[a0].latestEquity) !== JSON.stringify(own[b0].latestEquity), 'the files\' figures differ');
        const a = await fresh(c.kind, `${c.kind} ${a0} then ${b0}`);
        let first = await a.commit(a0);
        let second = await a.commit(b0);
        eq(await shownOf(a.id), own[b0], 'both imported: the last one\'s');
        await a.undo(second);
        eq(await shownOf(a.id), own[a0], `${b0} undone`);
        second = await a.commit(b0);
        await a.undo(first);
        eq(await shownOf(a.id), own[b0], `${a0} undone`);
        first = await a.commit(a0);
        eq(await shownOf(a.id), own[a0], `${a0} imported again: its own`);
      });
    }
  }

  // Every day of a Flex statement: the equity the Prop page reads for each.
  const rules = (accountId) => ({ id: 0, accountId, version: 0, validFrom: Date.UTC(2024, 2, 1), firmName: 'Prova',
    program: null, phase: 'evaluation_1', nominalCapital: '10000', currency: 'EUR',
    profitTarget: { amount: null, percent: '8' }, dailyLossLimit: { amount: null, percent: '5' },
    dailyLossBasis: 'start_of_day_balance', dailyResetTimezone: 'UTC', dailyResetTime: '00:00',
    maxLossLimit: { amount: null, percent: '10' }, maxLossType: 'static', trailingLocksAtInitial: false,
    minTradingDays: null, consistencyMaxDayPct: null, maxPositionSize: null, profitSplitPct: null,
    challengeStatus: 'active', customRules: [], notes: null });
  const days = async (id) => {
    await ok('save_prop_rules', { rules: rules(id) });
    const e = await ok('prop_evaluation', { accountId: id });
    // The statement's own days (today's row, always listed, is left out).
    return { balance: e.balance, equity: e.equity, equityTime: e.equityTime,
      days: e.dailyLossDays.filter((d) => d.day < '2024-05').map((d) => [d.day, d.startEquity, d.minEquity]) };
  };
  for (const order of [['first', 'second'], ['second', 'first']]) {
    await t.check(`Flex ${order.join(' then ')}: every day of the remaining file's own after each undo`, async () => {
      const flexDays = { first: await alone('flex', ['flex_statement_march.xml'], days, 'prop_challenge'),
        second: await alone('flex', ['flex_statement_march_corrected.xml'], days, 'prop_challenge') };
      const file = { first: 'flex_statement_march.xml', second: 'flex_statement_march_corrected.xml' };
      assert(JSON.stringify(flexDays.first) !== JSON.stringify(flexDays.second), `the days differ: ${JSON.stringify(flexDays)}`);
      const a = await fresh('flex', `Flex prop ${order.join(' then ')}`, 'prop_challenge');
      const batch = {};
      for (const o of order) batch[o] = await a.commit(file[o]);
      eq(await days(a.id), flexDays[order[1]], 'both');
      await a.undo(batch[order[1]]);
      eq(await days(a.id), flexDays[order[0]], `${order[1]} undone`);
      batch[order[1]] = await a.commit(file[order[1]]);
      await a.undo(batch[order[0]]);
      eq(await days(a.id), flexDays[order[1]], `${order[0]} undone`);
    });
  }
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
