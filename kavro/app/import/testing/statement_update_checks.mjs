// Folders of the previous versions opened by this program, through `kavro
// --serve` as the pages call it: an MT4 statement and an MT5 report without
// contract specifications imported (the MT4 one twice), then the folder
// turned back into what the version before kept of the same imports: every
// instrument's contract size the stand-in 1 with its "Specifiche non
// presenti nel report" description, the trades built on it (size 1, no
// volume, a return on notional read off the stand-in), at schema 14 (the
// last version) and at schema 13 (the one before, without the batches'
// snapshot links). After one normal start every trade sheet's sizes and
// ratios, the cost report's volume and coverage and the risk page's
// coverage equal the clean folder's. Prints "N passed, N failed".
import path from 'node:path';
import fs from 'node:fs';
import { Tally, assert, eq, tempDir, stopKavro, rebuildSettled, folderTools } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
const dev = opt('--dev');
if (!exe || !root || !dev) { console.log('usage: statement_update_checks.mjs --kavro EXE --root SRC --dev KAVRO_DEV'); process.exit(2); }
const fixture = (name) => path.join(root, 'testdata/importers', name);

const t = new Tally();
const secretsDir = tempDir('mt-update-secrets');
const tools = folderTools(dev, secretsDir);
const { rows, write } = tools;
const open = (dir) => tools.open(dir, exe);
const options = { dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: 'USD' };
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });

// Everything the pages show that a contract size feeds.
const figures = async ({ ok }, accountId) => {
  const list = (await ok('query_trades', { view: view(accountId), page: { sort: 'openTime', desc: false, offset: 0, limit: 200 } })).rows;
  const sheets = [];
  for (const r of list) {
    const d = await ok('trade_detail', { key: r.key });
    sheets.push({ key: r.key, symbol: r.symbol, status: r.status, rowSize: d.row.contractSize, size: d.instrument.contractSize,
      description: d.instrument.description, qty: d.row.entryQty, net: d.row.netPnl, returnPct: d.row.returnPct,
      risk: d.row.riskAmount, r: d.row.rMultiple, listedReturn: r.returnPct });
  }
  const cost = await ok('cost_report', { view: view(accountId) });
  const risk = await ok('risk_report', { view: view(accountId), capital: null, ruin: null });
  return { sheets, volume: cost.total.volume, costCoverage: cost.total.volumeCoveragePct,
    bySymbol: cost.bySymbol.map((g) => [g.label, g.volume, g.volumeCoveragePct]),
    riskCoverage: risk.concentrationSymbol?.volumeCoveragePct ?? null };
};

const STAND_IN = 'Specifiche non presenti nel report (dimensione contratto sconosciuta)';
const READ = 'Dimensione del contratto ricavata dal P&L del report';

// The folder as the version before this one kept it: the stand-in sizes
// and the trades built on them.
const stageOld = (dir, version) => {
  write(dir, `UPDATE trades SET contract_size = '1',
    return_pct = CASE WHEN return_pct IS NULL THEN '-549.3' ELSE return_pct END
    WHERE instrument_id IN (SELECT id FROM instruments WHERE description = '${READ}' OR instr(description, 'sconosciuta') > 0)`);
  write(dir, `UPDATE instruments SET contract_size = '1', description = '${STAND_IN}' WHERE description = '${READ}'`);
  if (version < 14) write(dir, 'DROP TABLE import_batch_snapshots');
  eq(rows(dir, `SELECT count(*) FROM instruments WHERE description = '${READ}'`), [[0]], 'staged without sizes');
  // Last: this program migrates a folder it opens, its own tools too.
  write(dir, `PRAGMA user_version = ${version}`);
};

const settled = (dir) => rebuildSettled(rows, dir);

const cleanDir = tempDir('mt-update-clean');
let accounts;
let cleanFigures;
{
  await t.check('a clean folder: two statements without specifications, one imported twice', async () => {
    const s = await open(cleanDir);
    try {
      const make = async (name, provider, connectorId) => (await s.ok('create_account', { draft: { name, provider, connectorId,
        connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null,
        tags: [], color: null, settings: {}, notes: null, externalRef: null }, credentials: {}, startSync: false })).id;
      const mt4 = await make('Conto MT4', 'metatrader4', 'mt4-statement');
      const mt5 = await make('Conto MT5', 'metatrader5', 'mt5-report');
      for (const [id, file, importerId] of [[mt4, 'mt4_statement.htm', 'mt4-statement'], [mt5, 'mt5_report.html', 'mt5-report'],
        [mt4, 'mt4_statement.htm', 'mt4-statement']]) {
        await s.ok('import_commit', { accountId: id, path: fixture(file), importerId, options });
      }
      accounts = [mt4, mt5];
      cleanFigures = {};
      for (const id of accounts) cleanFigures[id] = await figures(s, id);
    } finally {
      await stopKavro(s.k);
    }
    const read = rows(cleanDir, `SELECT count(*) FROM instruments WHERE description = '${READ}'`)[0][0];
    assert(read >= 2, `sizes read from the statements: ${read}`);
    const volumes = accounts.map((id) => cleanFigures[id].volume);
    assert(volumes.every((v) => v !== null && Number(v) > 0), `volumes ${volumes}`);
  });

  for (const version of [14, 13]) {
    await t.check(`schema ${version} with stand-in sizes: one start gives the clean folder's figures`, async () => {
      const dir = tempDir(`mt-update-v${version}`);
      fs.cpSync(cleanDir, dir, { recursive: true });
      for (const f of fs.readdirSync(dir)) if (f.endsWith('.bak') || f === 'url') fs.rmSync(path.join(dir, f));
      stageOld(dir, version);
      const s = await open(dir);
      try {
        await settled(dir);
        for (const id of accounts) eq(await figures(s, id), cleanFigures[id], `account ${id}`);
      } finally {
        await stopKavro(s.k);
      }
      eq(rows(dir, 'PRAGMA user_version')[0][0] > version, true, 'migrated');
      assert(fs.readdirSync(dir).some((f) => f.startsWith(`kavro.db.pre-v${version}-`)), 'no copy before the migration');
      eq(rows(dir, 'SELECT count(*) FROM rebuild_due'), [[0]], 'no account left due');
    });
  }
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
