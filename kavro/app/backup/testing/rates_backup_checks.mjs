// A backup of a folder that holds every kind of data, currency rates stored
// both ways: the daily ECB update and the crypto closes against a scripted
// loopback server (kavro-dev's fx-update with its server addresses), and
// the conversion rates of an IBKR Flex statement imported through the
// import commands; beside them the demo, its journal, attachments, a
// statement with fees in BNB and the web-copy state. Then, through
// `kavro --serve` as the settings page calls them: backup_create,
// backup_inspect and backup_restore, and after the next start every row of
// every table is back. Prints "N passed, N failed".
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root') && path.resolve(opt('--root'));
if (!exe || !dev || !root) { console.log('usage: rates_backup_checks.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();
const dataDir = tempDir('rates-data');
const secretsDir = tempDir('rates-secrets');
const files = tempDir('rates-files');
const devEnv = { ...process.env, KAVRO_DATA_DIR: dataDir, KAVRO_SECRETS_DIR: secretsDir };
const devRun = (...a) => execFileSync(dev, a, { env: devEnv, encoding: 'utf8', maxBuffer: 512 << 20 }).trim();
// The scripted services answer from this process: what waits for them must not block it.
const devAsync = async (...a) => (await promisify(execFile)(dev, a, { env: devEnv, encoding: 'utf8' })).stdout.trim();
const sql = (s, write = false) => JSON.parse(devRun('app', 'sql', dataDir, s, ...(write ? ['--write'] : [])));
const start = () => startKavro(exe, { dir: dataDir, secretsDir });
const passphrase = 'tassi e cambi del giorno';

// The scripted services: the ECB's reference-rate files and Binance's daily
// candles, one close a day (BNB at 400 + day of the month).
const ecbFile = fs.readFileSync(path.join(root, 'testdata/fx/eurofxref-hist-sample.xml'));
const served = [];
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  served.push(url.pathname);
  if (url.pathname.startsWith('/stats/eurofxref/')) {
    res.writeHead(200, { 'Content-Type': 'text/xml' });
    res.end(ecbFile);
    return;
  }
  if (url.pathname === '/api/v3/klines' && url.searchParams.get('interval') === '1d') {
    const day = 86400000;
    const from = Math.ceil(Number(url.searchParams.get('startTime')) / day) * day;
    const to = Number(url.searchParams.get('endTime'));
    const rows = [];
    for (let t0 = from; t0 <= to && rows.length < Number(url.searchParams.get('limit') || 1000); t0 += day) {
      const close = (400 + new Date(t0).getUTCDate()).toFixed(2);
      rows.push([t0, close, close, close, close, '1000', t0 + day - 1, '400000', 100, '500', '200000', '0']);
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(rows));
    return;
  }
  res.writeHead(404, { 'Content-Type': 'application/json' });
  res.end('{"code":-1,"msg":"not scripted"}');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const serverUrl = `http://127.0.0.1:${server.address().port}`;

// Every table's rows, each row as one text of its quoted values, sorted.
const tables = () => sql("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name").map((r) => r[0]);
const dump = () => {
  const out = {};
  for (const name of tables()) {
    const cols = sql(`SELECT name FROM pragma_table_info('${name}') ORDER BY cid`).map((r) => r[0]);
    const row = cols.map((c) => `quote("${c}")`).join(" || '|' || ");
    out[name] = sql(`SELECT ${row} FROM "${name}"`).map((r) => r[0]).sort();
  }
  return out;
};

let k = await start();
let page = await pageCalls(k);

// ---------------------------------------------------------------- the folder

const view = (accountIds) => ({ filter: { accountIds }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const importFile = async (full, name, currency, options = {}) => {
  const inspected = await page.ok('import_inspect', { path: full });
  const best = inspected.candidates[0];
  assert(best, `${full}: no importer`);
  const draft = { name, provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal',
    baseCurrency: currency, markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {},
    notes: null, externalRef: null };
  const account = await page.ok('create_account', { draft, credentials: {}, startSync: false });
  await page.ok('import_commit', { accountId: account.id, path: full, importerId: best.importerId,
    options: { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null,
      defaultAssetClass: null, rowsAreRoundTrips: false, ...options } });
  return account;
};

let flex;
await t.check('the folder: demo with its journal and attachments, a Flex statement, fees paid in BNB', async () => {
  await page.ok('demo_enable', {});
  flex = await importFile(path.join(root, 'testdata/importers/flex_statement.xml'), 'IBKR', 'USD');
  const csv = ['Time,Symbol,Side,Qty,Price,Fee,Fee Currency,Trade ID',
    '2024-03-04 10:00:00,BTCUSDT,buy,0.1,62000,0.01,BNB,b1',
    '2024-03-11 10:00:00,BTCUSDT,sell,0.1,69000,0.01,BNB,b2'].join('\n') + '\n';
  fs.writeFileSync(path.join(files, 'fills.csv'), csv);
  const bnb = await importFile(path.join(files, 'fills.csv'), 'Binance CSV', 'USDT', { accountCurrency: 'USDT' });
  const trades = await page.ok('query_trades', { view: view([bnb.id]), page: { sort: 'openTime', desc: false, offset: 0, limit: 10 } });
  eq(trades.rows.length, 1, 'the BNB-fee round trip');
  const key = trades.rows[0].key ?? trades.rows[0].trade?.key;
  await page.ok('journal_add_attachment', { key, path: path.join(root, 'testdata/web/wide-1000x500.png') });
  await page.ok('day_note_add_attachment', { day: '2024-03-11', path: path.join(root, 'testdata/web/palette-8x8.png') });
  await page.ok('save_preset', { name: 'Solo short', filter: { direction: 'short' } });
  await page.ok('save_group', { group: { id: 0, name: 'Azioni', color: '#2255aa', accountIds: [flex.id, bnb.id] } });
  const rates = sql("SELECT source, count(*) FROM fx_rates GROUP BY source ORDER BY source");
  // Held by the import batch that brought it: the statement's account's own.
  eq(rates.length, 1, `rates ${JSON.stringify(rates)}`);
  assert(/^ibkr_flex@batch:\d+$/.test(rates[0][0]) && rates[0][1] === 1, 'the Flex statement\'s own rate (its zero rate is not one)');
});

eq((await stopKavro(k)).code, 0, 'clean stop');

await t.check('a synced account keeps its runs, cursors and balances', async () => {
  const added = JSON.parse(devRun('app', 'account-add', dataDir, '--name', 'Binance API', '--provider', 'binance', '--connector-id',
    'fake', '--connection', 'api_key', '--kind', 'personal', '--currency', 'USDT', '--cred', 'apiKey=k', '--cred', 'apiSecret=s')
    .split('\n').pop());
  const fill = (id, side, price, time) => ({ externalId: id, stream: 'spot', symbol: 'ETHUSDT', market: 'spot', side, qty: '1',
    price, fee: '0.001', feeAsset: 'BNB', time });
  const script = [{ op: 'add_executions', records: [fill('s1', 'buy', '3000', 1710000000000), fill('s2', 'sell', '3100', 1710500000000)] },
    { op: 'add_balances', records: [{ wallet: 'spot', asset: 'USDT', time: 1710500000000, total: '5000' }] },
    { op: 'commit', key: 'spot:trades:ETHUSDT', value: '{"fromId":3}' }, { op: 'return', stats: { executions: 2 } }];
  const run = JSON.parse(devRun('app', 'sync-fake', dataDir, added.id, JSON.stringify(script)).split('\n').pop());
  eq(run.status, 'ok', 'the sync');
  eq(sql(`SELECT (SELECT count(*) FROM sync_cursors), (SELECT count(*) FROM balance_snapshots WHERE account_id = '${added.id}')`), [[1, 1]]);
});

await t.check('the ECB update and the crypto closes store their rates from the loopback services', async () => {
  const printed = await devAsync('app', 'fx-update', dataDir, '--ecb-url', serverUrl, '--market-url', serverUrl, '--today', '2024-03-30');
  const out = JSON.parse(printed.split('\n').pop());  // after the events it sent
  eq(out.map((r) => r.source), ['ecb', 'crypto']);
  assert(out[0].ratesWritten > 20, `ECB rates ${JSON.stringify(out[0])}`);
  eq(out[1].assetsUpdated, ['BNB'], 'closes of the fee asset');
  assert(served.some((p) => p.startsWith('/stats/eurofxref/')) && served.includes('/api/v3/klines'), `served ${served}`);
  const bySource = Object.fromEntries(sql('SELECT source, count(*) FROM fx_rates GROUP BY source'));
  const flexRates = Object.entries(bySource).filter(([source]) => source.startsWith('ibkr_flex@batch:'));
  assert(bySource.ecb > 20 && flexRates.length === 1 && flexRates[0][1] === 1 && bySource['binance-1d-close'] > 5,
    `rates ${JSON.stringify(bySource)}`);
});

// The web copy's state as a signed-in publisher leaves it.
const attachment = sql('SELECT min(id) FROM journal_attachments')[0][0];
sql(`INSERT INTO web_sync (label, blob_id, kind, schema, gen, sha256, size, rows, uploaded_at, verified_at)
     VALUES ('meta/accounts', 'b1', 'meta', 1, 9, '${'ab'.repeat(32)}', 120, 3, 1711800000000, 1711800001000)`, true);
sql(`INSERT INTO web_sync_images (source, attachment, sha256) VALUES ('journal', ${attachment}, '${'cd'.repeat(32)}')`, true);
devRun('app', 'put-setting', dataDir, 'web_sync_state',
  JSON.stringify({ account_id: 'acc-1', adk_version: 2, publisher: true, generation: 1711800000, high_generation: 1711800000 }));

k = await start();
page = await pageCalls(k);
const before = dump();
const filled = Object.entries(before).filter(([, rows]) => rows.length > 0).map(([n]) => n);
console.log(`#    ${filled.length} of ${Object.keys(before).length} tables hold rows; empty: ${Object.keys(before).filter((n) => !filled.includes(n)).join(', ')}`);

// ------------------------------------------------------ backup and restore

let created;
await t.check('backup_create writes a verified backup of the folder holding rates', async () => {
  created = await page.ok('backup_create', { path: path.join(files, 'con-tassi'), passphrase });
  eq(created.verified, true);
  eq(created.fileName, 'con-tassi.kavrobak');
  const info = await page.ok('app_info', {});
  eq([created.contents.accounts, created.contents.trades, created.contents.executions], [info.accounts, info.trades, info.executions]);
  eq(fs.readdirSync(files).sort(), ['con-tassi.kavrobak', 'fills.csv'], 'nothing else beside it');
});

await t.check('backup_inspect reads the same contents back', async () => {
  eq(await page.ok('backup_inspect', { path: created.path, passphrase }), created.contents);
});

await t.check('after the data is gone, backup_restore stages the backup and the next start brings every row back', async () => {
  await page.ok('demo_disable', {});
  await page.ok('delete_account', { accountId: flex.id, confirmName: 'IBKR' });
  eq((await stopKavro(k)).code, 0, 'clean stop');
  sql('DELETE FROM fx_rates', true);
  eq(sql('SELECT count(*) FROM fx_rates'), [[0]]);
  k = await start();
  page = await pageCalls(k);
  const staged = await page.ok('backup_restore', { path: created.path, passphrase });
  eq(staged.contents, created.contents, 'the staged database');
  eq((await stopKavro(k)).code, 0, 'clean stop');
  k = await start();
  page = await pageCalls(k);
  const status = await page.ok('backup_status', {});
  eq(status.pending, null);
  eq(status.appliedAtStartup.error, null, 'applied');
  const after = dump();
  eq(Object.keys(after), Object.keys(before), 'the same tables');
  for (const name of Object.keys(before)) {
    if (name === 'audit_log') {
      // The restore's own lines come after the backup's.
      eq(after[name].slice(0, before[name].length), before[name], name);
    } else if (name === 'web_sync') {
      // This PC publishes the restored journal whole again.
      eq(after[name], [], name);
    } else if (name === 'settings') {
      // The web copy's state is this PC's, kept and marked for a whole publication.
      const web = "'web_sync_state'|";
      eq(after[name].filter((r) => !r.startsWith(web)), before[name].filter((r) => !r.startsWith(web)), name);
      const state = JSON.parse(after[name].find((r) => r.startsWith(web)).slice(web.length + 1, -1).replaceAll("''", "'"));
      eq([state.account_id, state.adk_version, state.publisher, state.generation, state.full_republish],
        ['acc-1', 2, true, 1711800000, true], 'web copy state');
    } else {
      eq(after[name], before[name], name);
    }
  }
  const fx = await page.ok('fx_status', {});
  eq(fx.rates, before.fx_rates.length, 'fx_status counts the restored rates');
});

await t.check('the restored folder backs up again', async () => {
  const again = await page.ok('backup_create', { path: path.join(files, 'dopo'), passphrase });
  eq(again.verified, true);
  eq(again.contents.accounts, created.contents.accounts);
});

eq((await stopKavro(k)).code, 0, 'clean stop');
server.close();
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
