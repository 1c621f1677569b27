// MetaTrader statements read as the trader's own figures, through
// `kavro --serve` as the pages call it (POST /ipc/invoke/<cmd> with the
// session's token):
// - a prop challenge funded by the firm's deposit of the nominal capital,
//   with a later withdrawal on a day without trades: the Prop page's balance
//   is the statement's, the withdrawal day uses no daily loss, the verdict
//   follows the trades;
// - an MT4 statement without contract specifications: the trade sheet's
//   notional agrees with the reported profit, the open position whose size
//   the statement cannot show is not valued on the Risk and Portfolio pages;
// - the undo of that statement leaves no balance or equity of the account.
// Prints "N passed, N failed".
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, commandCaller } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: statement_figures_checks.mjs --kavro EXE --root SRC'); process.exit(2); }
const fixture = (name) => path.join(root, 'testdata/importers', name);

const t = new Tally();
const k = await startKavro(exe, { dir: tempDir('statement-figures') });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const { call, ok } = commandCaller(k, token);
const options = { dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: 'USD' };
const account = async (name, provider, connectorId, kind, nominalCapital = null) =>
  (await ok('create_account', { draft: { name, provider, connectorId, connection: 'file_import', kind, baseCurrency: 'USD',
    markets: [], positionMode: null, nominalCapital, tags: [], color: null, settings: {}, notes: null, externalRef: null },
  credentials: {}, startSync: false })).id;
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const trades = async (accountId) =>
  (await ok('query_trades', { view: view(accountId), page: { sort: 'openTime', desc: false, offset: 0, limit: 100 } })).rows;

try {
  let challenge;
  await t.check('prop challenge: the balance is the statement\'s, a withdrawal is no daily loss', async () => {
    challenge = await account('Sfida 5k', 'metatrader5', 'mt5-report', 'prop_challenge', '5000');
    const batch = await ok('import_commit', { accountId: challenge, path: fixture('mt5_prop_report.html'), importerId: 'mt5-report', options });
    assert(batch.batchId > 0, JSON.stringify(batch));
    await ok('save_prop_rules', { rules: { id: 0, accountId: challenge, version: 0, validFrom: Date.UTC(2024, 3, 1),
      firmName: 'Example Prop', program: null, phase: 'evaluation_1', nominalCapital: '5000', currency: 'USD',
      profitTarget: { amount: null, percent: '8' }, dailyLossLimit: { amount: null, percent: '5' },
      dailyLossBasis: 'start_of_day_balance', dailyResetTimezone: 'UTC', dailyResetTime: '00:00',
      maxLossLimit: { amount: null, percent: '10' }, maxLossType: 'static', trailingLocksAtInitial: false,
      minTradingDays: null, consistencyMaxDayPct: null, maxPositionSize: null, profitSplitPct: null,
      challengeStatus: 'active', customRules: [], notes: null } });
    const e = await ok('prop_evaluation', { accountId: challenge });
    eq([e.nominalCapital, e.balance, e.profit], ['5000', '5796.46', '1996.46'], 'balance and profit');
    const withdrawal = e.dailyLossDays.find((d) => d.day === '2024-04-08');
    assert(withdrawal, `no row of the withdrawal day: ${e.dailyLossDays.map((d) => d.day)}`);
    eq([withdrawal.maxLoss, withdrawal.breached, withdrawal.usagePct], ['0', false, '0'], 'withdrawal day');
    const gold = e.dailyLossDays.find((d) => d.day === '2024-04-05');
    eq([gold.maxLoss, gold.breached], ['86.04', false], 'the losing trade\'s day');
    eq([e.dailyLoss.ok, e.dailyLoss.value], [true, '86.04'], 'daily loss rule');
    eq([e.maxLoss.ok, e.maxLossFloor], [true, '3300'], 'max loss rule and its floor lowered by the withdrawal');
    // The verdict follows the trades: the target is reached and no limit was broken.
    eq(e.profitTarget.ok, true, 'target');
    assert(['passed', 'target_reached'].includes(e.verdict.status), `verdict ${JSON.stringify(e.verdict)}`);
    const [item] = (await ok('prop_overview', {})).filter((i) => i.account.id === challenge);
    eq(item.evaluation.balance, '5796.46', 'overview balance');
  });

  let mt4, batchId;
  await t.check('MT4 statement: notional from the sizes its profits show, never from a stand-in 1', async () => {
    mt4 = await account('Conto MT4', 'metatrader4', 'mt4-statement', 'personal');
    const batch = await ok('import_commit', { accountId: mt4, path: fixture('mt4_statement.htm'), importerId: 'mt4-statement', options });
    batchId = batch.batchId;
    const rows = await trades(mt4);
    const eur = rows.find((r) => r.symbol.toUpperCase() === 'EURUSD' && r.status === 'closed');
    assert(eur, JSON.stringify(rows.map((r) => r.symbol)));
    const detail = await ok('trade_detail', { key: eur.key });
    eq([detail.row.contractSize, detail.instrument.contractSize], ['100000', '100000'], 'contract size');
    // 1 lot at 1.08000: the notional 108,000 $ fits the reported +500 on a 0.005 move.
    const notional = Number(detail.row.entryQty) * Number(detail.row.avgEntry) * Number(detail.row.contractSize);
    eq(Math.round(notional), 108000, 'notional');
    eq(Number(detail.row.grossPnl), 500, 'reported profit');
    const risk = await ok('risk_report', { view: view(mt4), capital: null, ruin: null });
    eq(risk.exposure.positions.map((p) => p.symbol), [], 'valued positions');
    eq(risk.exposure.missing.map((m) => [m.symbol.toUpperCase(), m.reasonIt]), [['USDJPY', 'Dimensione del contratto non nota']], 'not valued');
    eq(risk.exposure.gross, '0', 'nothing valued');
    eq(risk.exposure.byAsset, [], 'no share built on a stand-in');
    const portfolio = await ok('portfolio', { view: view(mt4) });
    eq(portfolio.exposure.positions, [], 'portfolio positions');
    eq(portfolio.exposure.missing.length, 1, 'portfolio not valued');
  });

  await t.check('undo of the MT4 statement: no balance or equity of the account is left', async () => {
    const before = (await ok('list_accounts', { includeArchived: true })).find((a) => a.id === mt4);
    assert(before.latestEquity, `no equity before the undo: ${JSON.stringify(before)}`);
    await ok('undo_import', { accountId: mt4, batchId });
    const after = (await ok('list_accounts', { includeArchived: true })).find((a) => a.id === mt4);
    eq([after.tradeCount, after.latestEquity], [0, null], 'account after the undo');
    eq(await ok('import_batches', { accountId: mt4 }), [], 'batches');
  });
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
