// What a statement states about the account, through `kavro --serve` as the
// import, Accounts, Dashboard and Portfolio pages call it (POST
// /ipc/invoke/<cmd> with the session's token):
// - an MT5 report as the terminal saves it (its Balance and Equity rows
//   after the Deals block, with no title) and one with a Summary block: the
//   preview counts one balance snapshot, and after the import the account's
//   balance and equity and the Portfolio's capital are the file's;
// - two MT4 statements of one account whose open trade moved between them,
//   imported in both orders: the open positions and the unrealised P&L are
//   the later statement's; after undoing the later, the earlier's.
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
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
