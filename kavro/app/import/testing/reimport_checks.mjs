// A statement imported again, and a file that reads differently today than
// when it was imported, through `kavro --serve` as the pages call it (POST
// /ipc/invoke/<cmd> with the session's token):
// - an MT4 statement without contract specifications imported a second
//   time, then that batch undone: every size read from the statement's own
//   results, the trades' figures, the cost report's volume and coverage stay
//   as after the first import; a trade whose size cannot be read (an open
//   position no closed trade of its symbol sizes) has no return on
//   notional, like no notional;
// - a NinjaTrader executions export with a lone quote in an order name,
//   stored as the reader before the mend stored it (the 8 fills after the
//   quote, up to the next quoted name, were taken into that one cell, so 12
//   of its 20 fills were stored under the file's hash): the preview says the
//   file is imported and how many rows are new; the commit stores those, no
//   duplicate, and the trades equal those of a clean import of the file.
// Prints "N passed, N failed".
import path from 'node:path';
import fs from 'node:fs';
import crypto from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, commandCaller } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
const dev = opt('--dev');
if (!exe || !root || !dev) { console.log('usage: reimport_checks.mjs --kavro EXE --root SRC --dev KAVRO_DEV'); process.exit(2); }
const fixture = (name) => path.join(root, 'testdata/importers', name);

const t = new Tally();
const dataDir = tempDir('reimport');
const secretsDir = tempDir('reimport-secrets');
const devRun = (...a) => execFileSync(dev, a, { env: { ...process.env, KAVRO_DATA_DIR: dataDir, KAVRO_SECRETS_DIR: secretsDir },
  encoding: 'utf8' }).trim();
const sql = (s, ...flags) => JSON.parse(devRun('app', 'sql', dataDir, s, ...flags) || '[]');

let k;
let call;
let ok;
const start = async () => {
  k = await startKavro(exe, { dir: dataDir, secretsDir });
  const token = JSON.parse((await redeem(k, k.code)).body).token;
  ({ call, ok } = commandCaller(k, token));
};
const options = (over = {}) => ({ dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null,
  defaultMarket: null, defaultAssetClass: null, accountCurrency: 'USD', ...over });
const account = async (name, provider, connectorId) =>
  (await ok('create_account', { draft: { name, provider, connectorId, connection: 'file_import', kind: 'personal',
    baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {},
    notes: null, externalRef: null }, credentials: {}, startSync: false })).id;
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const trades = async (accountId) =>
  (await ok('query_trades', { view: view(accountId), page: { sort: 'openTime', desc: false, offset: 0, limit: 200 } })).rows;

// What the pages show of an account's trades and sizes: each trade's sheet
// (sizes, notional's inputs, ratios), the cost report's volume and the risk
// page's volume coverage.
const figures = async (accountId) => {
  const sheets = [];
  for (const r of await trades(accountId)) {
    const d = await ok('trade_detail', { key: r.key });
    sheets.push({ symbol: r.symbol.toUpperCase(), status: r.status, open: r.openTime, qty: d.row.entryQty,
      rowSize: d.row.contractSize, size: d.instrument.contractSize, description: d.instrument.description,
      net: d.row.netPnl, returnPct: d.row.returnPct, risk: d.row.riskAmount, r: d.row.rMultiple });
  }
  const cost = await ok('cost_report', { view: view(accountId) });
  const risk = await ok('risk_report', { view: view(accountId), capital: null, ruin: null });
  return { sheets, volume: cost.total.volume, costCoverage: cost.total.volumeCoveragePct,
    riskCoverage: risk.concentrationSymbol?.volumeCoveragePct ?? null };
};

try {
  await start();

  let mt4, first, firstFigures;
  await t.check('MT4 statement: sizes read from its results; no return on a stand-in size', async () => {
    mt4 = await account('Conto MT4', 'metatrader4', 'mt4-statement');
    first = await ok('import_commit', { accountId: mt4, path: fixture('mt4_statement.htm'), importerId: 'mt4-statement', options: options() });
    firstFigures = await figures(mt4);
    const eur = firstFigures.sheets.find((s) => s.symbol === 'EURUSD' && s.status === 'closed');
    eq([eur.size, eur.rowSize], ['100000', '100000'], 'EURUSD size');
    assert(!eur.description.includes('sconosciuta'), `EURUSD description ${eur.description}`);
    // Return on notional: net × 100 / (qty × entry × size).
    const notional = Number(eur.qty) * 1.08 * 100000;
    eq(Number(eur.returnPct).toFixed(6), (Number(eur.net) * 100 / notional).toFixed(6), 'EURUSD return on notional');
    assert(firstFigures.volume !== null && Number(firstFigures.volume) > 0, `volume ${firstFigures.volume}`);
    // The open USDJPY trade: no closed trade shows its size.
    const open = firstFigures.sheets.filter((s) => s.description?.includes('dimensione contratto sconosciuta'));
    assert(open.length > 0, 'the statement has no instrument left with a stand-in size');
    for (const s of open) {
      eq([s.symbol, s.returnPct, s.risk, s.r], [s.symbol, null, null, null], `${s.symbol}: no ratio on a stand-in size`);
    }
  });

  await t.check('an open position on a symbol no closed trade sizes: no return on notional, no notional', async () => {
    // The statement's open USDJPY buy, made an AUDUSD sell: its floating
    // result is in the quote currency, and nothing shows its contract size.
    const html = fs.readFileSync(fixture('mt4_statement.htm'), 'latin1');
    const open = '<td>buy</td><td class=mspt>0.20</td><td>usdjpy</td><td>150.000</td>';
    assert(html.includes(open), 'the fixture\'s open trade');
    const file = path.join(tempDir('reimport-open'), 'Statement.htm');
    fs.writeFileSync(file, html.replace(open, '<td>sell</td><td class=mspt>0.20</td><td>audusd</td><td>0.65800</td>'), 'latin1');
    const id = await account('Conto MT4 aperto', 'metatrader4', 'mt4-statement');
    await ok('import_commit', { accountId: id, path: file, importerId: 'mt4-statement', options: options() });
    const aud = (await figures(id)).sheets.find((x) => x.symbol === 'AUDUSD');
    eq([aud.status, aud.size, aud.net, aud.returnPct, aud.risk, aud.r], ['open', '1', '-1.4', null, null, null], 'AUDUSD');
    const risk = await ok('risk_report', { view: view(id), capital: null, ruin: null });
    eq(risk.exposure.missing.map((m) => [m.symbol.toUpperCase(), m.reasonIt]), [['AUDUSD', 'Dimensione del contratto non nota']], 'not valued');
  });

  await t.check('the same statement imported again changes no figure, nor does the undo of that batch', async () => {
    const again = await ok('import_commit', { accountId: mt4, path: fixture('mt4_statement.htm'), importerId: 'mt4-statement', options: options() });
    eq([again.executionsInserted, again.executionsDuplicate > 0], [0, true], 'second batch adds nothing');
    eq(await figures(mt4), firstFigures, 'after the second import');
    await ok('undo_import', { accountId: mt4, batchId: again.batchId });
    eq(await figures(mt4), firstFigures, 'after its undo');
    // The rows pass to the later batch when the first is undone: same figures.
    const third = await ok('import_commit', { accountId: mt4, path: fixture('mt4_statement.htm'), importerId: 'mt4-statement', options: options() });
    await ok('undo_import', { accountId: mt4, batchId: first.batchId });
    eq(await figures(mt4), firstFigures, 'the first batch undone, the third holding the rows');
    eq((await ok('import_batches', { accountId: mt4 })).map((b) => b.id), [third.batchId], 'batches');
  });

  // The file as the reader before the mend read it: its rows after the lone
  // quote up to the next quote were one cell of the quoted row.
  const csv = fixture('nt8_executions_lone_quote.csv');
  const text = fs.readFileSync(csv, 'utf8');
  const lines = text.split('\r\n');
  const lone = lines.findIndex((l) => l.includes(',"Breakout'));
  const closing = lines.findIndex((l, i) => i > lone && l.includes('"'));
  assert(lone > 0 && closing > lone, `fixture rows ${lone} ${closing}`);
  const short = tempDir('reimport-files');
  const shortFile = path.join(short, 'nt8_executions_lone_quote.csv');
  fs.writeFileSync(shortFile, [...lines.slice(0, lone + 1), ...lines.slice(closing + 1)].join('\r\n'));
  const hash = crypto.createHash('sha256').update(fs.readFileSync(csv)).digest('hex');

  let nt8, clean;
  await t.check('a file read short before: the preview tells the new rows, the commit stores them once', async () => {
    nt8 = await account('NinjaTrader', 'generic_import', 'generic-table');
    const old = await ok('import_commit', { accountId: nt8, path: shortFile, importerId: 'generic-table', options: options() });
    eq([old.executionsInserted, old.rejected], [12, 0], 'what the earlier reader stored');
    await stopKavro(k);
    sql(`UPDATE import_batches SET file_hash = '${hash}' WHERE id = ${old.batchId}`, '--write');
    await start();
    const p = await ok('import_preview', { accountId: nt8, path: csv, importerId: 'generic-table', options: options() });
    eq([p.counts.executions, p.rejectedTotal, p.alreadyImported, p.newRows], [20, 0, true, 8], 'preview');
    // Without an account, nothing is known of what is stored.
    const loose = await ok('import_preview', { accountId: null, path: csv, importerId: 'generic-table', options: options() });
    eq([loose.alreadyImported, loose.newRows], [false, null], 'preview without an account');
    const c = await ok('import_commit', { accountId: nt8, path: csv, importerId: 'generic-table', options: options() });
    eq([c.executionsInserted, c.executionsDuplicate, c.executionsDiffering], [8, 12, 0], 'commit');
    eq(sql(`SELECT count(*), count(DISTINCT external_id) FROM executions WHERE account_id = '${nt8}'`), [[20, 20]], 'fills stored once');
    const after = await ok('import_preview', { accountId: nt8, path: csv, importerId: 'generic-table', options: options() });
    eq([after.alreadyImported, after.newRows], [true, 0], 'preview after the commit');
    clean = await account('NinjaTrader pulito', 'generic_import', 'generic-table');
    await ok('import_commit', { accountId: clean, path: csv, importerId: 'generic-table', options: options() });
    const shape = (rows) => rows.map((r) => [r.symbol, r.direction, r.status, r.openTime, r.closeTime, r.entryQty, r.netPnl, r.grossPnl]);
    const mine = shape(await trades(nt8));
    eq(mine.length, 10, 'ten round trips');
    eq(mine, shape(await trades(clean)), 'trades equal a clean import');
  });
} finally {
  await stopKavro(k);
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
