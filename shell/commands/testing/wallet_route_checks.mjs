// Route checks of the trades of a Binance account with both margin wallets
// and COIN-M fills, synced against the project's Binance stand-in (its
// fixture plus a few fills), through `kavro --serve` as the page calls
// them: query_trades, trade_detail, the journal, rebuild_all and
// export_trades_csv.
//
// Cross and isolated margin on ETHUSDT are two positions, each with its own
// trade; every COIN-M average is the exact harmonic mean (a one-fill trade
// shows its fill's price); the trades' keys, and the journal entries and
// outcomes hung on them, stay across a rebuild; the CSV's price columns are
// the exact averages at the export's scale. The expected figures come from
// exact fractions (Python's fractions module, written out below), not from
// the program.
//
// With --legacy DIR (a folder holding an earlier version's kavro and
// kavro-dev) the same account is synced by that version, given a journal
// entry and an outcome there, and opened by this build: after its one
// rebuild the folder's trades equal a clean folder's, and the entry and the
// outcome sit on the trades with the same first entry fill.
// Prints "N passed, N failed".
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, sleep } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--kavro-dev');
const root = opt('--root');
const legacy = opt('--legacy');
if (!exe || !dev || !root) {
  console.log('usage: wallet_route_checks.mjs --kavro EXE --kavro-dev DEV --root SRC [--legacy DIR]');
  process.exit(2);
}
const python = '/usr/bin/python3';
const t = new Tally();
const secrets = tempDir('wallets-secrets');
const env = { ...process.env, KAVRO_SECRETS_DIR: secrets };

// ------------------------------------------------------------ the venue

const base = JSON.parse(fs.readFileSync(path.join(root, 'testdata/binance/account.json'), 'utf8'));
const now = base.now;
const venue = structuredClone(base);
const marginFill = (id, isolated, buy, qty, price, time) => ({ symbol: 'ETHUSDT', id, orderId: 9000 + id, price, qty,
  commission: '0.1', commissionAsset: 'USDT', time, isBuyer: buy, isMaker: false, isIsolated: isolated });
venue['/sapi/v1/margin/myTrades'].push(
  marginFill(6002, false, true, '0.05', '2960.00', 1764455000000),
  marginFill(6003, false, false, '0.05', '3010.00', 1764460000000),
  marginFill(6102, true, false, '0.02', '3000.00', 1764465000000));
const coinm = (id, side, qty, price, time) => ({ symbol: 'BTCUSD_PERP', id, pair: 'BTCUSD', orderId: id + 3000000, side,
  price, qty, realizedPnl: '0', marginAsset: 'BTC', baseQty: (Number(qty) * 100 / Number(price)).toFixed(8),
  commission: '0.00000100', commissionAsset: 'BTC', time, positionSide: 'BOTH', buyer: side === 'BUY', maker: false });
venue['/dapi/v1/userTrades'].push(
  coinm(5200002, 'BUY', '2', '91000.0', 1764670000000),
  coinm(5200003, 'BUY', '1', '91000.5', 1764680000000),
  coinm(5200004, 'BUY', '2', '92999.9', 1764690000000),
  coinm(5200005, 'SELL', '3', '92500.0', 1764700000000),
  coinm(5200006, 'BUY', '1', '90000.3', 1764800000000),
  coinm(5200007, 'BUY', '2', '91234.7', 1764810000000),
  coinm(5200008, 'BUY', '3', '92500.1', 1764820000000),
  coinm(5200009, 'SELL', '2', '93000.2', 1764830000000));
const venueDir = tempDir('wallets-venue');
fs.writeFileSync(path.join(venueDir, 'account.json'), JSON.stringify(venue));
const creds = path.join(venueDir, 'creds.json');
fs.writeFileSync(creds, JSON.stringify({ apiKey: base.apiKey, apiSecret: base.apiSecret }));

// What the trades must be: averages are Σq·p / Σq, and on COIN-M
// Σq / Σ(q/p), as exact fractions rounded once half to even to 28 places at
// most (a mantissa below 2^96); gross of COIN-M within 16 places per exit.
// `csvEntry`/`csvExit`: the trade list's columns, at the written prices'
// decimals plus two (BTCUSD_PERP: 3).
const WANT = [
  { symbol: 'ETHUSDT', market: 'margin', direction: 'long', status: 'open', first: '6101', legs: ['6101', '6102'],
    entryQty: '0.05', avgEntry: '2950', exitQty: '0.02', avgExit: '3000', gross: '1' },
  { symbol: 'ETHUSDT', market: 'margin', direction: 'long', status: 'closed', first: '6002', legs: ['6002', '6003'],
    entryQty: '0.05', avgEntry: '2960', exitQty: '0.05', avgExit: '3010', gross: '2.5' },
  { symbol: 'BTCUSD_PERP', market: 'perpetual', direction: 'short', status: 'closed', first: '5200001',
    legs: ['5200001', '5200002'], entryQty: '2', avgEntry: '92000', exitQty: '2', avgExit: '91000',
    gross: '0.000023889154323936932632', csvEntry: '92000', csvExit: '91000' },
  { symbol: 'BTCUSD_PERP', market: 'perpetual', direction: 'long', status: 'closed', first: '5200003',
    legs: ['5200003', '5200004', '5200005'], entryQty: '3', avgEntry: '92323.74221266184947031082444', exitQty: '3',
    avgExit: '92500', gross: '0.000006191764590052136', csvEntry: '92323.742', csvExit: '92500' },
  { symbol: 'BTCUSD_PERP', market: 'perpetual', direction: 'long', status: 'open', first: '5200006',
    legs: ['5200006', '5200007', '5200008', '5200009'], entryQty: '6', avgEntry: '91652.09042949430383191734363',
    exitQty: '2', avgExit: '93000.2', gross: '0.00003163216592609086', csvEntry: '91652.09', csvExit: '93000.2' },
];
// The figures above, recomputed here from exact fractions by Python.
await t.check('the expected averages are the exact fractions rounded once', async () => {
  const model = JSON.parse((await promisify(execFile)(python, ['-c', `
import json
from fractions import Fraction as F
def rnd(x):
    for s in range(28, -1, -1):
        v = x * 10**s
        q, r = divmod(v.numerator, v.denominator)
        if 2*r > v.denominator or (2*r == v.denominator and q % 2): q += 1
        if q < 2**96:
            t = str(q).rjust(s + 1, '0')
            t = (t[:-s] + '.' + t[-s:]).rstrip('0').rstrip('.') if s else t
            return t
def inv(f): return sum(F(q) for q, p in f) / sum(F(q) / F(p) for q, p in f)
print(json.dumps([rnd(inv([("1", "91000.5"), ("2", "92999.9")])),
                  rnd(inv([("1", "90000.3"), ("2", "91234.7"), ("3", "92500.1")])),
                  rnd(inv([("2", "92000.0")])), rnd(inv([("2", "93000.2")]))]))
`], { env: { PATH: '/usr/bin:/bin' } })).stdout);
  eq(model, [WANT[3].avgEntry, WANT[4].avgEntry, '92000', '93000.2']);
});

// ------------------------------------------------------------ helpers

const run = promisify(execFile);
async function devRun(devExe, dir, ...args) {
  try {
    return (await run(devExe, args, { env: { ...env, KAVRO_DATA_DIR: dir }, encoding: 'utf8', maxBuffer: 1 << 28 })).stdout;
  } catch (e) {
    throw new Error(`${devExe} ${args.slice(0, 2).join(' ')} exited ${e.code}: ${String(e.stdout).slice(-800)} ${String(e.stderr).slice(-800)}`);
  }
}
const sql = async (dir, q) => JSON.parse((await devRun(dev, dir, 'app', 'sql', dir, q)).trim().split('\n').at(-1));

async function withStandIn(fn) {
  const log = path.join(venueDir, `fake-${Date.now()}.log`);
  const child = spawn(dev, ['fake', 'binance', '--fixture', venueDir, '--now', String(now), '--log', log],
    { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { out += d; });
  try {
    let url;
    for (let i = 0; i < 200 && !url; i++) {
      url = (out.match(/^listening (\S+)/m) || [])[1];
      if (!url) await sleep(50);
    }
    assert(url, `the stand-in did not start: ${out}`);
    return await fn(url);
  } finally {
    child.kill();
    await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
  }
}
async function syncedFolder(devExe, tag) {
  const dir = tempDir(`wallets-${tag}`);
  const out = await withStandIn((url) => devRun(devExe, dir, 'sync', '--provider', 'binance', '--base-url', url,
    '--credentials', creds, '--now', String(now), '--db', dir,
    // The cross-margin pair is named, as a user who trades it would.
    '--settings', JSON.stringify({ marginSymbols: ['ETHUSDT'] })));
  const end = JSON.parse(out.trim().split('\n').at(-1));
  assert(['ok', 'partial'].includes(end.status), `sync by ${tag}: ${out.slice(-600)}`);
  return dir;
}

// A folder kavro-dev made holds no reconstruction mark, so this build's start
// rebuilds every account in the background (new trade ids, same keys): the
// checks read the folder once that start-up work is done.
async function serve(dir, exePath = exe) {
  const k = await startKavro(exePath, { dir, secretsDir: secrets });
  const calls = await pageCalls(k);
  if (exePath === exe) {
    let state;
    for (let i = 0; i < 300; i++) {
      state = await sql(dir, "SELECT (SELECT count(*) FROM settings WHERE key = 'reconstruct_rev'), (SELECT count(*) FROM rebuild_due)");
      if (state[0][0] === 1 && state[0][1] === 0) break;
      await sleep(100);
    }
    eq(state, [[1, 0]], `${dir}: the start-up rebuild done`);
  }
  return { k, ...calls };
}
const view = { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
async function allTrades(ok) {
  const page = await ok('query_trades', { view, page: { sort: 'openTime', desc: false, offset: 0, limit: 500 } });
  return page.rows ?? page.items ?? page;
}
const sha = (parts) => crypto.createHash('sha256').update(parts.join('|')).digest('hex').slice(0, 32);
const keyOf = (accountId, w) => sha([accountId, `${w.symbol}:${w.market}`, w.first, w.direction]);
// |a − b| ≤ tol on decimal texts, exactly (BigInt at 40 places).
const fixed = (s) => {
  const neg = s.startsWith('-');
  const [i, f = ''] = (neg ? s.slice(1) : s).split('.');
  const v = BigInt(i + f.padEnd(40, '0').slice(0, 40));
  return neg ? -v : v;
};
const within = (a, b, tol) => { const d = fixed(a) - fixed(b); return (d < 0n ? -d : d) <= fixed(tol); };

// The ETHUSDT margin and BTCUSD_PERP trades of a folder against WANT.
async function checkTrades(ok, dir, label) {
  const rows = (await allTrades(ok)).filter((r) => ['ETHUSDT', 'BTCUSD_PERP'].includes(r.symbol) && r.market !== 'spot');
  const accountId = rows[0]?.accountId;
  eq(rows.length, WANT.length, `${label}: ETHUSDT margin and COIN-M trades (${rows.map((r) => `${r.symbol} ${r.direction} ${r.status} ${r.avgEntry}`).join('; ')})`);
  const byKey = new Map(rows.map((r) => [r.key, r]));
  const legsOf = async (key) => (await sql(dir, `SELECT e.external_id FROM trade_legs l JOIN executions e ON e.id = l.execution_id JOIN trades t ON t.id = l.trade_id WHERE t.key = '${key}' ORDER BY l.rowid`)).map((x) => x[0]);
  for (const w of WANT) {
    const r = byKey.get(keyOf(accountId, w));
    assert(r, `${label}: no trade keyed on ${w.symbol} ${w.first} ${w.direction}`);
    eq([r.symbol, r.market, r.direction, r.status, r.entryQty, r.avgEntry, r.exitQty, r.avgExit],
      [w.symbol, w.market, w.direction, w.status, w.entryQty, w.avgEntry, w.exitQty, w.avgExit], `${label}: ${w.symbol} ${w.first}`);
    assert(within(r.grossPnl, w.gross, w.symbol === 'ETHUSDT' ? '0' : '0.0000000000000005'), `${label}: gross ${r.grossPnl}, want ${w.gross}`);
    eq(await legsOf(r.key), w.legs, `${label}: legs of ${w.first}`);
    const detail = await ok('trade_detail', { key: r.key });
    eq([detail.row.avgEntry, detail.row.avgExit], [w.avgEntry, w.avgExit], `${label}: trade_detail of ${w.first}`);
    eq(detail.fills.map((f) => f.price).length, w.legs.length, `${label}: detail fills of ${w.first}`);
  }
  // What the database stores is what the routes answer.
  const stored = await sql(dir, "SELECT key, avg_entry, avg_exit FROM trades WHERE symbol IN ('ETHUSDT', 'BTCUSD_PERP') AND market <> 'spot'");
  for (const [key, avgEntry, avgExit] of stored) eq([avgEntry, avgExit], [byKey.get(key).avgEntry, byKey.get(key).avgExit], `${label}: stored ${key}`);
  return { accountId, rows };
}

// Every trade of a folder as stored, without what differs from folder to
// folder (row ids, the account's id and the keys drawn from it, store times).
async function comparable(dir) {
  const cols = (await sql(dir, 'SELECT name FROM pragma_table_info(\'trades\')')).map((x) => x[0])
    .filter((c) => !['id', 'key', 'account_id', 'instrument_id', 'created_at', 'updated_at'].includes(c));
  const rows = await sql(dir, `SELECT ${cols.join(', ')} FROM trades ORDER BY symbol, market, open_time, direction`);
  const legs = await sql(dir, 'SELECT t.symbol, t.open_time, e.stream, e.external_id, l.role, l.qty, l.price FROM trade_legs l ' +
    'JOIN trades t ON t.id = l.trade_id JOIN executions e ON e.id = l.execution_id ORDER BY t.symbol, t.market, t.open_time, l.rowid');
  return { cols, rows, legs };
}

// ------------------------------------------------------------ clean folder

const cleanDir = await syncedFolder(dev, 'clean');
{
  const { k, ok } = await serve(cleanDir);
  try {
    let first;
    await t.check('clean: cross and isolated ETHUSDT are two trades; COIN-M averages exact (query_trades, trade_detail)', async () => {
      first = await checkTrades(ok, cleanDir, 'clean');
    });
    await t.check('clean: keys, journal entries and outcomes stay across rebuild_all', async () => {
      assert(first, 'the trades above');
      const keys = first.rows.map((r) => r.key).sort();
      for (const r of first.rows) {
        await ok('journal_save', { entry: { tradeKey: r.key, notes: `nota ${r.symbol} ${r.openTime}`, mistakes: [], tags: ['muri'],
          attachments: [], createdAt: 0, updatedAt: 0 } });
      }
      const closed = first.rows.find((r) => r.status === 'closed' && r.symbol === 'BTCUSD_PERP');
      await ok('trade_set_outcome', { key: closed.key, outcome: 'breakeven' });
      await ok('rebuild_all');
      const after = (await allTrades(ok)).filter((r) => keys.includes(r.key));
      eq(after.map((r) => r.key).sort(), keys, 'the same keys after the rebuild');
      for (const r of after) {
        const j = await ok('journal_get', { key: r.key });
        eq([j?.notes, j?.tags], [`nota ${r.symbol} ${r.openTime}`, ['muri']], `journal of ${r.key}`);
      }
      eq(after.find((r) => r.key === closed.key).outcome, 'breakeven', 'the outcome override');
      await checkTrades(ok, cleanDir, 'clean after rebuild');
    });
    await t.check('clean: export_trades_csv price columns are the exact averages', async () => {
      const file = path.join(tempDir('wallets-out'), 'trades.csv');
      await ok('export_trades_csv', { view: { ...view, filter: { symbols: ['BTCUSD_PERP'] } }, path: file, csv: null });
      const records = JSON.parse((await run(python, ['-c',
        'import csv,json,sys\nwith open(sys.argv[1], newline="", encoding="utf-8-sig") as f:\n  print(json.dumps(list(csv.reader(f))))', file],
      { env: { PATH: '/usr/bin:/bin' } })).stdout);
      const [header, ...body] = records;
      const at = (name) => { const i = header.indexOf(name); assert(i >= 0, `column ${name} in ${header}`); return i; };
      const entryCol = at('Prezzo medio ingresso'), exitCol = at('Prezzo medio uscita');
      const got = body.map((r) => [r[entryCol], r[exitCol]]).sort();
      const want = WANT.filter((w) => w.csvEntry).map((w) => [w.csvEntry, w.csvExit]).sort();
      eq(got, want, 'entry and exit prices of the COIN-M trades');
    });
  } finally {
    await stopKavro(k);
  }
}

// ------------------------------------------------------------ an earlier version's folder

if (legacy) {
  const oldDev = path.join(legacy, 'kavro-dev');
  const oldExe = path.join(legacy, 'kavro');
  const oldDir = await syncedFolder(oldDev, 'legacy');
  const merged = {};
  await t.check(`${legacy}: the earlier version merged the wallets and left residue in the averages`, async () => {
    const { k, ok } = await serve(oldDir, oldExe);
    try {
      const rows = await allTrades(ok);
      const eth = rows.filter((r) => r.symbol === 'ETHUSDT' && r.market === 'margin');
      // Recorded so that the upgrade is seen to change them.
      merged.eth = eth.map((r) => `${r.direction} ${r.status} ${r.entryQty}@${r.avgEntry}`);
      merged.coinm = rows.filter((r) => r.symbol === 'BTCUSD_PERP').map((r) => r.avgEntry);
      const accountId = rows[0].accountId;
      merged.isoKey = keyOf(accountId, WANT[0]);
      merged.shortKey = keyOf(accountId, WANT[2]);
      assert(eth.some((r) => r.key === merged.isoKey), `the merged trade starts at the isolated fill: ${JSON.stringify(eth.map((r) => r.key))}`);
      await ok('journal_save', { entry: { tradeKey: merged.isoKey, notes: 'scritta prima', mistakes: [], tags: ['vecchia'],
        attachments: [], createdAt: 0, updatedAt: 0 } });
      await ok('trade_set_outcome', { key: merged.shortKey, outcome: 'loss' });
      console.log(`  before: ETHUSDT margin ${JSON.stringify(merged.eth)}; COIN-M averages ${JSON.stringify(merged.coinm)}`);
    } finally {
      await stopKavro(k);
    }
  });
  await t.check(`${legacy} folder opened by this build: one rebuild, then equal to a clean folder`, async () => {
    const { k, ok } = await serve(oldDir);
    try {
      // serve() waited for the start-up rebuild.
      eq(await sql(oldDir, 'SELECT count(*) FROM rebuild_due'), [[0]], 'the marks are done');
      await checkTrades(ok, oldDir, 'upgraded');
      const a = await comparable(oldDir), b = await comparable(cleanDir);
      eq(a.cols, b.cols, 'the same columns');
      // The clean folder's marks were set through the routes above.
      const unmarked = (x) => x.rows.map((r) => r.map((v, i) => (['outcome', 'outcome_manual'].includes(a.cols[i]) ? null : v)));
      eq(unmarked(a), unmarked(b), 'every trade equal');
      eq(a.legs, b.legs, 'every leg equal');
      const j = await ok('journal_get', { key: merged.isoKey });
      eq([j?.notes, j?.tags], ['scritta prima', ['vecchia']], 'the journal entry on the isolated trade (same first fill)');
      const short = (await allTrades(ok)).find((r) => r.key === merged.shortKey);
      eq([short?.status, short?.outcome], ['closed', 'loss'], 'the outcome override of the COIN-M short');
    } finally {
      await stopKavro(k);
    }
  });
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
