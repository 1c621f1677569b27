// What a statement teaches follows what its own rows say, through `kavro
// --serve` as the import, Accounts, Dashboard, Portfolio and trade pages
// call it (POST /ipc/invoke/<cmd> with the session's token):
// - April's MT5 report with and without an exit whose entry was in March's
//   report, with and without a EURUSD position left open: every trade's
//   contract size, every complete trade's return and the open position's
//   exposure are the same;
// - an MT5 report in the terminal's layout (no open-positions block) whose
//   floating P/L is zero while its deals leave GBPUSD 0.3 open, beside an
//   earlier report listing that position, in both orders: the position
//   stays; each undone leaves what a clean account with the other shows;
// - MT4 statements dated with Italian month names, and a statement whose
//   date cannot be read beside a dated one, in both orders: the same
//   positions and balances either way, those of the latest dated statement;
// - folders of the previous version (staged from this program's own; with
//   --legacy OLD_KAVRO, or KAVRO_LEGACY, made by that version's own
//   program) holding an MT4 statement without an Open Trades section whose
//   floating P/L is zero, or an undated statement, beside an earlier one
//   with a trade open: after one start they show what a clean folder shows.
// Prints "N passed, N failed".
import path from 'node:path';
import fs from 'node:fs';
import { Tally, assert, eq, tempDir, stopKavro, rebuildSettled, folderTools, legacyPrograms } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
const dev = opt('--dev');
const legacy = legacyPrograms(opt('--legacy'));
if (!exe || !root || !dev) {
  console.log('usage: statement_rows_checks.mjs --kavro EXE --root SRC --dev KAVRO_DEV [--legacy OLD_KAVRO]');
  process.exit(2);
}
const fixture = (name) => path.join(root, 'testdata/importers', name);
// MT4 statements that differ from a fixture only in their heading date, or
// in an Open Trades section left out, are written from it here.
const variants = tempDir('statement-rows-files');
const derive = (name, from, edit) => {
  const text = fs.readFileSync(fixture(from), 'utf8');
  const changed = edit(text);
  assert(changed !== text, `${name} differs from ${from}`);
  fs.writeFileSync(path.join(variants, name), changed);
};
const heading = (from, to) => (text) => text.replace(`<b>${from}</b>`, `<b>${to}</b>`);
derive('mt4_statement_closed_it.htm', 'mt4_statement_closed.htm', heading('2024 March 5, 14:30', '2024 marzo 5, 14:30'));
derive('mt4_statement_closed_undated.htm', 'mt4_statement_closed.htm', heading('2024 March 5, 14:30', ''));
derive('mt4_statement_later_it.htm', 'mt4_statement_later.htm', heading('2024 March 12, 16:00', '12 marzo 2024, 16:00'));
derive('mt4_statement_all_closed_no_open.htm', 'mt4_statement_all_closed.htm',
  (text) => text.replace(/<tr align=left><td colspan=14><b>Open Trades:<\/b><\/td><\/tr>[\s\S]*?(?=<tr align=left><td colspan=14><b>Working Orders:)/, ''));
const fileOf = (name) => (fs.existsSync(path.join(variants, name)) ? path.join(variants, name) : fixture(name));

const t = new Tally();
const secretsDir = tempDir('statement-rows-secrets');
const tools = folderTools(dev, secretsDir);
const { rows, write } = tools;
const open = (dir, program = exe) => tools.open(dir, program);
// The April reports were made on a UTC server; the MT4 statements on NY+7.
const optionsOf = (timezone) => ({ dayFirst: false, timezone, rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: null });
const KINDS = { mt4: ['metatrader4', 'mt4-statement', 'NY+7'], mt5: ['metatrader5', 'mt5-report', 'UTC'] };
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const num = (x) => (x === null || x === undefined ? null : Number(x));

// An account of `kind` in session `s`, with its import and undo.
const fresh = async (s, kind, name) => {
  const [provider, importerId, timezone] = KINDS[kind];
  const id = (await s.ok('create_account', { draft: { name, provider, connectorId: importerId, connection: 'file_import',
    kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null,
    settings: {}, notes: null, externalRef: null }, credentials: {}, startSync: false })).id;
  const commit = async (file) => (await s.ok('import_commit', { accountId: id, path: fileOf(file), importerId,
    options: optionsOf(timezone) })).batchId;
  const undo = (batchId) => s.ok('undo_import', { accountId: id, batchId });
  return { id, commit, undo };
};

// What the Accounts, Dashboard and Portfolio pages show of one account's
// positions and balance, and its trade list.
const shownOf = async ({ ok }, id) => {
  const a = (await ok('list_accounts', { includeArchived: true })).find((x) => x.id === id);
  const d = await ok('dashboard', { view: view(id) });
  const p = await ok('portfolio', { view: view(id) });
  const trades = (await ok('query_trades', { view: view(id), page: { sort: 'openTime', desc: false, offset: 0, limit: 200 } }))
    .rows.map((r) => [r.symbol, r.status, r.openTime, r.netPnl, r.returnPct]);
  return {
    latestEquity: a.latestEquity ? { time: a.latestEquity.time, balance: num(a.latestEquity.balance),
      equity: num(a.latestEquity.equity) } : null,
    openPositions: a.openPositions, openTradeCount: a.openTradeCount,
    unrealized: num(d.capital.unrealizedPnl),
    exposure: { gross: num(p.exposure.gross),
      positions: [...p.exposure.positions, ...p.exposure.missing].map((x) => x.symbol.toUpperCase()).sort() },
    trades,
  };
};

const cleanDir = tempDir('statement-rows-clean');
const s = await open(cleanDir);
// What a clean account shows with these files alone.
const alone = async (kind, files) => {
  const a = await fresh(s, kind, `${kind} ${files.join(' + ')} alone`);
  for (const f of files) await a.commit(f);
  return shownOf(s, a.id);
};
try {
  // An exit whose entry lies before the report says nothing of the size.
  const APRIL = ['mt5_terminal_april.html', 'mt5_terminal_april_orphan.html', 'mt5_terminal_april_open.html',
    'mt5_terminal_april_orphan_open.html'];
  await t.check('April with and without an exit whose entry is not in it, with and without an open position: ' +
    'the same sizes, returns and exposure', async () => {
    const seen = {};
    for (const file of APRIL) {
      const a = await fresh(s, 'mt5', file);
      await a.commit(file);
      const list = (await s.ok('query_trades', { view: view(a.id), page: { sort: 'openTime', desc: false, offset: 0,
        limit: 200 } })).rows;
      const sheets = [];
      for (const r of list) {
        const d = await s.ok('trade_detail', { key: r.key });
        sheets.push({ symbol: r.symbol, status: r.status, openTime: r.openTime, size: d.instrument.contractSize,
          rowSize: d.row.contractSize, returnPct: r.returnPct, sheetReturn: d.row.returnPct });
      }
      const p = await s.ok('portfolio', { view: view(a.id) });
      const mine = (x) => { const { accountId, ...rest } = x; return rest; };
      seen[file] = { sheets, exposure: p.exposure.positions.map(mine), gross: num(p.exposure.gross),
        missing: p.exposure.missing.map(mine) };
    }
    for (const file of APRIL) {
      for (const sh of seen[file].sheets) {
        eq([sh.symbol, sh.size, sh.rowSize], [sh.symbol, '100000', '100000'], `${file}: ${sh.symbol} opened ${sh.openTime}`);
      }
    }
    // The orphan exit itself has no return (no entry price); every trade of
    // the file beside it is the one without it.
    const withoutOrphan = (f) => seen[f].sheets.filter((x) => !(x.symbol === 'EURUSD' && x.returnPct === null));
    eq(withoutOrphan('mt5_terminal_april_orphan.html'), seen['mt5_terminal_april.html'].sheets, 'returns beside the orphan exit');
    eq(withoutOrphan('mt5_terminal_april_orphan_open.html'), seen['mt5_terminal_april_open.html'].sheets,
      'returns beside the orphan exit and the open position');
    eq(seen['mt5_terminal_april_orphan.html'].sheets.length, seen['mt5_terminal_april.html'].sheets.length + 1, 'the orphan exit is a trade');
    assert(seen['mt5_terminal_april.html'].sheets.every((x) => x.returnPct !== null), 'every complete trade has its return');
    eq(seen['mt5_terminal_april_orphan_open.html'].exposure, seen['mt5_terminal_april_open.html'].exposure, 'the exposure');
    eq(seen['mt5_terminal_april_open.html'].gross, 10717, 'the open EURUSD 0.1 at 1.07170');
    eq(seen['mt5_terminal_april_orphan_open.html'].missing, [], 'no position without its size');
  });

  // A floating P/L of zero beside a trade its deals leave open.
  const LISTED = 'mt5_terminal_april_listed.html';
  const ZERO = 'mt5_terminal_april_floating_zero.html';
  for (const order of [[LISTED, ZERO], [ZERO, LISTED]]) {
    await t.check(`MT5 ${order.join(' then ')}: GBPUSD 0.3 stays open; each undone leaves the other's alone`, async () => {
      const listedAlone = await alone('mt5', [LISTED]);
      const zeroAlone = await alone('mt5', [ZERO]);
      const a = await fresh(s, 'mt5', order.join(' then '));
      const batch = {};
      for (const f of order) batch[f] = await a.commit(f);
      const both = await shownOf(s, a.id);
      eq([both.openPositions, both.openTradeCount, both.exposure.positions], [1, 1, ['GBPUSD']], 'the position stays');
      eq(both.unrealized, 30, 'its unrealised P&L as listed');
      eq(both.latestEquity, zeroAlone.latestEquity, 'the later report\'s balance');
      await a.undo(batch[LISTED]);
      eq(await shownOf(s, a.id), zeroAlone, 'the listing report undone');
      batch[LISTED] = await a.commit(LISTED);
      await a.undo(batch[ZERO]);
      eq(await shownOf(s, a.id), listedAlone, 'the later report undone');
    });
  }

  // Heading dates in Italian, and a statement whose date cannot be read.
  const PAIRS = [
    { name: 'Italian heading dates', older: 'mt4_statement_closed_it.htm', newer: 'mt4_statement_later_it.htm',
      as: ['mt4_statement_closed.htm', 'mt4_statement_later.htm'] },
    { name: 'an undated statement beside a dated one', older: 'mt4_statement_closed_undated.htm',
      newer: 'mt4_statement_later.htm', as: ['mt4_statement_closed.htm', 'mt4_statement_later.htm'] },
  ];
  for (const c of PAIRS) {
    await t.check(`${c.name}, both orders: the same positions and balance, the later dated statement's`, async () => {
      const english = await alone('mt4', c.as);
      assert(english.openPositions === 1 && english.exposure.positions.includes('USDJPY'),
        `the later statement's ticket 1010 is shown: ${JSON.stringify(english)}`);
      const orders = [];
      for (const order of [[c.older, c.newer], [c.newer, c.older]]) orders.push(await alone('mt4', order));
      eq(orders[0], orders[1], 'either order');
      if (c.name.startsWith('Italian')) {
        eq(orders[0], english, 'as the statements dated in English');
      } else {
        eq([orders[0].openPositions, orders[0].exposure, orders[0].latestEquity],
          [english.openPositions, english.exposure, english.latestEquity], 'the dated statement\'s positions and balance');
      }
    });
  }
} finally {
  await stopKavro(s.k);
}

// Folders of the previous version. The MT4 statement of 12 March without an
// Open Trades section (floating P/L 0.00, ticket 1010 closed on 11 March),
// after the 5 March one with 1010 open; and the undated statement with
// nothing open after the dated one of 12 March.
// And April's MT5 report with an exit whose entry is not in it, which left
// EURUSD at the stand-in size.
const STAND_IN = 'Specifiche non presenti nel report (dimensione contratto sconosciuta)';
const CASES = [
  { name: 'a statement without an Open Trades section', kind: 'mt4',
    files: ['mt4_statement.htm', 'mt4_statement_all_closed_no_open.htm'] },
  { name: 'an undated statement', kind: 'mt4', files: ['mt4_statement_later.htm', 'mt4_statement_closed_undated.htm'] },
  { name: 'an exit without its entry', kind: 'mt5', files: ['mt5_terminal_april_orphan_open.html'] },
];
const made = async (dir, program, kind, files) => {
  const k = await open(dir, program);
  try {
    const a = await fresh(k, kind, kind);
    for (const f of files) await a.commit(f);
    return a.id;
  } finally {
    await stopKavro(k.k);
  }
};
const read = async (dir, id) => {
  const k = await open(dir);
  try {
    await rebuildSettled(rows, dir);
    return await shownOf(k, id);
  } finally {
    await stopKavro(k.k);
  }
};
for (const c of CASES) {
  const cleanCase = tempDir('statement-rows-case');
  const id = await made(cleanCase, exe, c.kind, c.files);
  const clean = await read(cleanCase, id);
  await t.check(`${c.name}: what a clean folder shows`, async () => {
    if (c.kind === 'mt5') {
      assert(clean.trades.filter((x) => x[0] === 'EURUSD' && x[1] === 'closed').some((x) => x[4] !== null),
        `EURUSD's complete trade has its return: ${JSON.stringify(clean.trades)}`);
    } else if (c.files[1].includes('no_open')) {
      eq([clean.openPositions, clean.openTradeCount, clean.exposure.positions], [0, 0, []], 'nothing open');
    } else {
      eq([clean.openPositions, clean.exposure.positions], [1, ['USDJPY']], 'the dated statement\'s 1010');
    }
  });
  await t.check(`${c.name}: a folder staged as the previous version kept it shows the clean folder's after the update`,
    async () => {
      const dir = tempDir('statement-rows-v24');
      fs.cpSync(cleanCase, dir, { recursive: true });
      for (const f of fs.readdirSync(dir)) if (f.endsWith('.bak') || f === 'url') fs.rmSync(path.join(dir, f));
      // What that version kept: no word read from figures, an undated
      // statement's positions and word as of its import, the positions of the
      // latest statement by that rule on show.
      const importedAt = rows(dir, 'SELECT max(created_at) FROM import_batches')[0][0];
      write(dir, 'DELETE FROM import_batch_nothing_open WHERE by_figures = 1');
      write(dir, 'ALTER TABLE import_batch_nothing_open DROP COLUMN by_figures');
      write(dir, `UPDATE import_batch_nothing_open SET as_of = ${importedAt} WHERE batch_id IN (SELECT id FROM import_batches
        WHERE reported_to IS NULL)`);
      write(dir, `UPDATE import_batch_positions SET updated_at = ${importedAt} WHERE batch_id IN (SELECT id FROM import_batches
        WHERE reported_to IS NULL)`);
      write(dir, "DELETE FROM open_positions WHERE stream = 'import'");
      const shown = rows(dir, `SELECT b.id FROM import_batches b WHERE EXISTS (SELECT 1 FROM import_batch_positions p WHERE
        p.batch_id = b.id) OR EXISTS (SELECT 1 FROM import_batch_nothing_open n WHERE n.batch_id = b.id) ORDER BY coalesce(
        b.reported_to, (SELECT max(p.updated_at) FROM import_batch_positions p WHERE p.batch_id = b.id), (SELECT n.as_of FROM
        import_batch_nothing_open n WHERE n.batch_id = b.id)) DESC, b.id DESC LIMIT 1`);
      write(dir, `INSERT INTO open_positions (account_id, stream, instrument_id, position_external_id, direction, qty,
        entry_price, mark_price, unrealized_pnl, pnl_asset, leverage, margin, liquidation_price, sl, tp, opened_at, updated_at,
        source) SELECT account_id, stream, instrument_id, position_external_id, direction, qty, entry_price, mark_price,
        unrealized_pnl, pnl_asset, leverage, margin, liquidation_price, sl, tp, opened_at, updated_at, source
        FROM import_batch_positions WHERE batch_id = ${shown[0][0]}`);
      // That version left EURUSD at the stand-in size beside the exit
      // without its entry, its trades without a return.
      if (c.kind === 'mt5') {
        write(dir, `UPDATE trades SET contract_size = '1', return_pct = NULL WHERE symbol = 'EURUSD'`);
        write(dir, `UPDATE instruments SET contract_size = '1', description = '${STAND_IN}' WHERE symbol = 'EURUSD'`);
      }
      // It showed the earlier statement's 1010, closed since; or, the
      // undated statement outranking the dated one, nothing.
      const before = rows(dir, "SELECT count(*) FROM open_positions WHERE stream = 'import'")[0][0];
      eq(before, c.kind === 'mt5' || c.files[1].includes('no_open') ? 1 : 0, 'staged as the previous version showed it');
      // Last: this program's tools migrate a folder they open.
      write(dir, 'PRAGMA user_version = 24');
      eq(await read(dir, id), clean, 'after the update');
      eq(rows(dir, 'PRAGMA user_version')[0][0] > 24, true, 'migrated');
    });
  for (const program of legacy) {
    await t.check(`${c.name}: a folder made by ${program} shows the clean folder's after the update`, async () => {
      const dir = tempDir('statement-rows-legacy');
      const old = await made(dir, program, c.kind, c.files);
      eq(await read(dir, old), clean, 'after the update');
    });
  }
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
