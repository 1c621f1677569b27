// Contract sizes read from two MT5 reports' own results, through `kavro
// --serve` as the import and trades pages call it (POST /ipc/invoke/<cmd>
// with the session's token): two reports of one account in the terminal's
// layout whose GBPUSD P&L shows other sizes (April 100,000 a lot, May
// 1,000), imported in both orders and with either undone, the trades list
// and every trade's sheet equal, field by field, those of a clean folder
// with the reports left only. A folder in which an earlier version read
// April's size and kept it after April was undone and May imported (staged
// from this program's own folder; with --legacy OLD_KAVRO, or KAVRO_LEGACY,
// made by that version's own program) gives the clean folder's trades after
// one start.
// Prints "N passed, N failed".
import path from 'node:path';
import { Tally, assert, eq, tempDir, stopKavro, rebuildSettled, folderTools, legacyPrograms } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
const dev = opt('--dev');
const legacy = legacyPrograms(opt('--legacy'));
if (!exe || !root || !dev) {
  console.log('usage: learned_size_checks.mjs --kavro EXE --root SRC --dev KAVRO_DEV [--legacy OLD_KAVRO]');
  process.exit(2);
}
const fixture = (name) => path.join(root, 'testdata/importers', name);
const FILES = { a: fixture('mt5_terminal_april.html'), m: fixture('mt5_terminal_may.html') };
const READ = 'Dimensione del contratto ricavata dal P&L del report';
const STAND_IN = 'Specifiche non presenti nel report (dimensione contratto sconosciuta)';

const t = new Tally();
const secretsDir = tempDir('learned-size-secrets');
const tools = folderTools(dev, secretsDir);
const { rows, write } = tools;
const open = (dir, program = exe) => tools.open(dir, program);
const options = { dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: null };
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const account = async ({ ok }, name) => (await ok('create_account', { draft: { name, provider: 'metatrader5',
  connectorId: 'mt5-report', connection: 'file_import', kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null,
  nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null }, credentials: {},
  startSync: false })).id;

// The steps of a sequence: a report imported ('+a', '+m') or its batch
// undone ('-a', '-m'); the batch ids by report.
const run = async (s, id, steps) => {
  const batch = {};
  for (const step of steps) {
    const file = step[1];
    if (step[0] === '+') {
      batch[file] = (await s.ok('import_commit', { accountId: id, path: FILES[file], importerId: 'mt5-report', options })).batchId;
    } else {
      await s.ok('undo_import', { accountId: id, batchId: batch[file] });
    }
  }
};

// What the pages show of the account's trades, without what names the
// account or the stored rows (ids, keys) and when they were written: the
// list's rows and every sheet.
const strip = (v, accountId) => {
  if (Array.isArray(v)) return v.map((x) => strip(x, accountId));
  if (v && typeof v === 'object') {
    const out = {};
    for (const [k, x] of Object.entries(v)) {
      if (['key', 'tradeKey', 'id', 'accountId', 'accountName', 'instrumentId', 'executionId', 'tradeId',
        'lastSyncAt', 'createdAt', 'updatedAt'].includes(k)) continue;
      if (typeof x === 'string' && x.includes(accountId)) continue;
      out[k] = strip(x, accountId);
    }
    return out;
  }
  return v;
};
const trades = async ({ ok }, id) => {
  const list = (await ok('query_trades', { view: view(id), page: { sort: 'openTime', desc: false, offset: 0, limit: 200 } })).rows;
  const sheets = [];
  for (const r of list) sheets.push(await ok('trade_detail', { key: r.key }));
  return { list: strip(list, id), sheets: strip(sheets, id) };
};
// The first place where two answers differ, with both values.
const firstDifference = (a, b, at = '') => {
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    for (const k of new Set([...Object.keys(a), ...Object.keys(b)])) {
      const d = firstDifference(a[k], b[k], `${at}/${k}`);
      if (d) return d;
    }
    return null;
  }
  return JSON.stringify(a) === JSON.stringify(b) ? null : `${at}: ${JSON.stringify(a)} against ${JSON.stringify(b)}`;
};
const same = (got, want, what) => {
  const d = firstDifference(got, want);
  if (d) throw new Error(`${what} differ at ${d}`);
};
const gbpusd = (got) => got.sheets.filter((d) => d.row.symbol === 'GBPUSD')
  .map((d) => [d.instrument.contractSize, d.instrument.description, d.row.netPnl, d.row.returnPct]);

const settled = (dir) => rebuildSettled(rows, dir);

// Clean folders: each set of reports imported alone, both in either order.
const clean = {};
await t.check('clean folders: April, May, both in either order', async () => {
  for (const [left, steps] of [['a', ['+a']], ['m', ['+m']], ['am', ['+a', '+m']], ['ma', ['+m', '+a']]]) {
    const dir = tempDir(`learned-size-clean-${left}`);
    const s = await open(dir);
    try {
      const id = await account(s, 'Conto MT5');
      await run(s, id, steps);
      clean[left] = await trades(s, id);
    } finally {
      await stopKavro(s.k);
    }
  }
  // What tells the reports apart: each alone has its own size, and the two
  // together, whose P&L disagree, keep the stand-in.
  eq(gbpusd(clean.a).map((g) => g.slice(0, 2)), [['100000', READ]], 'April alone');
  eq(gbpusd(clean.m).map((g) => g.slice(0, 2)), [['1000', READ], ['1000', READ]], 'May alone');
  eq(gbpusd(clean.am).map((g) => g.slice(0, 2)), Array(3).fill(['1', STAND_IN]), 'both');
  assert(gbpusd(clean.m).every((g) => g[3] !== null), `May alone gives a return: ${JSON.stringify(gbpusd(clean.m))}`);
  same(clean.ma, clean.am, 'both reports in either order');
});

const sequences = [
  { steps: ['+a', '+m'], left: 'am' },
  { steps: ['+m', '+a'], left: 'am' },
  { steps: ['+a', '-a', '+m'], left: 'm' },
  { steps: ['+m', '-m', '+a'], left: 'a' },
  { steps: ['+a', '+m', '-a'], left: 'm' },
  { steps: ['+a', '+m', '-m'], left: 'a' },
  { steps: ['+m', '+a', '-a'], left: 'm' },
  { steps: ['+m', '+a', '-m'], left: 'a' },
];
{
  const dir = tempDir('learned-size-sequences');
  const s = await open(dir);
  try {
    for (const q of sequences) {
      const name = q.steps.map((x) => (x[0] === '+' ? 'import ' : 'undo ') + (x[1] === 'a' ? 'April' : 'May')).join(', ');
      await t.check(`${name}: the trades of a clean folder with ${q.left === 'am' ? 'both' : q.left === 'a' ? 'April' : 'May'}`,
        async () => {
          const id = await account(s, 'Conto MT5');
          await run(s, id, q.steps);
          same(await trades(s, id), clean[q.left], 'trades list and sheets');
        });
    }
  } finally {
    await stopKavro(s.k);
  }
}

// A folder as an earlier version left "import April, undo April, import
// May": GBPUSD keeps April's size, May's trades are built on it.
const checkBadState = async (dir, made) => {
  const s = await open(dir);
  try {
    await settled(dir);
    const ids = (await s.ok('list_accounts', { includeArchived: true })).map((a) => a.id);
    eq(ids.length, 1, 'one account');
    same(await trades(s, ids[0]), clean.m, `trades of the folder ${made}`);
  } finally {
    await stopKavro(s.k);
  }
  eq(rows(dir, 'SELECT count(*) FROM rebuild_due'), [[0]], 'no account left due');
};

await t.check('staged as the earlier version kept it: one start gives the clean folder\'s trades', async () => {
  const dir = tempDir('learned-size-staged');
  const s = await open(dir);
  try {
    await run(s, await account(s, 'Conto MT5'), ['+a', '-a', '+m']);
  } finally {
    await stopKavro(s.k);
  }
  write(dir, `UPDATE instruments SET contract_size = '100000', description = '${READ}' WHERE symbol = 'GBPUSD'`);
  write(dir, `UPDATE trades SET contract_size = '100000', net_pnl = '18.826', return_pct = '0.3' WHERE symbol = 'GBPUSD'`);
  // Last: this program migrates a folder it opens, its own tools too.
  write(dir, 'PRAGMA user_version = 22');
  await checkBadState(dir, 'staged');
});

for (const program of legacy) {
  await t.check(`made by the earlier version's own program (${program}): one start gives the clean folder's trades`, async () => {
    const dir = tempDir('learned-size-legacy');
    const s = await open(dir, program);
    try {
      await run(s, await account(s, 'Conto MT5'), ['+a', '-a', '+m']);
    } finally {
      await stopKavro(s.k);
    }
    const before = rows(dir, "SELECT i.contract_size FROM trades t JOIN instruments i ON i.id = t.instrument_id WHERE t.symbol = 'GBPUSD'");
    eq(before, [['100000'], ['100000']], 'the earlier version kept April\'s size on May\'s trades');
    await checkBadState(dir, 'of the earlier version');
  });
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
