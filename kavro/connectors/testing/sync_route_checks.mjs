// Syncs that must lose nothing and tell the truth, through `kavro-dev sync`
// against the venues' loopback stand-ins (credentials stored and loaded as
// the program does) and read back through `kavro --serve` (`sync_runs`,
// `query_trades`) on the same data folder:
//  - per venue, a history with one unreadable row in the middle of a page:
//    every other row stored on the first run, one warning naming the row
//    and its field, the next run clean;
//  - hostile error texts echoing the key, the secret and the signature:
//    none of the run's credentials in any stored text, answer or log;
//  - Kraken: an empty Ledgers page while `count` says more is asked again,
//    and when it stays empty the run ends partial with the cursor unmoved;
//  - per venue family (Bitget, KuCoin, Coinbase, Kraken Futures, Flex,
//    Binance, Bybit, OKX, Kraken spot, cTrader), a history of round trips
//    with one unreadable closing fill: the trades beside it marked partial
//    with a note naming the row (by position: the one spanning it), none
//    merged across it, the run partial with its warning, the next run as
//    honest;
//  - a start after a sync killed during its rebuild builds the trades
//    without another sync;
//  - Bybit: a page served again for good ends the run partial with the
//    window due, and the next sync stores every fill; key values with
//    spaces, quotes, backslashes, +, & and % echoed in an error are in no
//    stored text, answer or log;
//  - Binance: a deposit 1,300 days back on a dormant account is read;
//  - a rerun announces "0 esecuzioni nuove"; a clean Bybit or OKX run is
//    `ok` with its fixed notice, and so is a bridge run while the terminal
//    allows trading; texts the user reads are Italian.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost } from '../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: sync_route_checks.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();
const work = tempDir('sync-mends');
const readJson = (f) => JSON.parse(fs.readFileSync(f, 'utf8'));
const writeJson = (f, v) => fs.writeFileSync(f, JSON.stringify(v));

// A data folder made by the program itself, then synced with kavro-dev.
async function folder(tag) {
  const dir = tempDir(`data-${tag}`);
  const secretsDir = tempDir(`secrets-${tag}`);
  const k = await startKavro(exe, { dir, secretsDir });
  eq((await stopKavro(k)).code, 0, `${tag}: first start ends cleanly`);
  return { dir, secretsDir, logs: [] };
}

// A stand-in of the developer tool; resolves to {url, stop()}.
function fake(venue, args, env = {}, logged = true) {
  const log = path.join(work, `${venue}-${Math.random().toString(36).slice(2)}.log`);
  const child = spawn(dev, ['fake', venue, ...args, ...(logged ? ['--log', log] : [])], { stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env } });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/listening (\S+)/);
      if (m) {
        resolve({
          url: m[1], log,
          stop: () => new Promise((r) => { child.on('exit', r); child.kill('SIGTERM'); }),
        });
      }
    });
    child.on('exit', (code) => reject(new Error(`fake ${venue} ended (${code}): ${out}`)));
  });
}

// One sync run of the folder's account of that venue: the end line and the records.
function sync(f, provider, url, creds, now, extra = []) {
  const r = spawnSync(dev, ['sync', '--provider', provider, '--base-url', url, '--db', f.dir, '--credentials', creds,
    '--now', String(now), '--store-credentials', '--records', ...extra],
  { encoding: 'utf8', env: { ...process.env, KAVRO_DATA_DIR: f.dir, KAVRO_SECRETS_DIR: f.secretsDir } });
  f.logs.push(r.stderr);
  const lines = r.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));
  const end = lines[lines.length - 1] || {};
  return { code: r.status, end, records: lines.slice(0, -1), stderr: r.stderr };
}

// The running program's answers on the folder.
async function serve(f, fn) {
  const k = await startKavro(exe, { dir: f.dir, secretsDir: f.secretsDir });
  try {
    const token = JSON.parse((await redeem(k, k.code)).body).token;
    const call = async (cmd, args = {}) => {
      const r = await invokePost(k, token, cmd, args);
      assert(r.status === 200, `${cmd}: HTTP ${r.status} ${r.raw}`);
      return r.value;
    };
    return await fn(call);
  } finally {
    await stopKavro(k);
    f.logs.push(k.stderr);
  }
}

const accountsOf = (call) => call('list_accounts', { includeArchived: false });
const kView = { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
const asideText = (w) => / scartata \(campo '[^']+' (non valido|mancante)\)$/.test(w);

// ---------------------------------------------------------------- one unreadable row per venue

const venues = [
  {
    name: 'binance', provider: 'binance', stream: 'Binance: eseguiti spot BTCUSDT', badId: '5002', field: 'price',
    now: 1765000000000, later: 1765000000000 + 86400000,
    prepare(dir) {
      fs.cpSync(path.join(root, 'testdata/binance'), dir, { recursive: true });
      const a = readJson(path.join(dir, 'account.json'));
      a['/api/v3/myTrades'].find((r) => r.id === 5002).price = { value: '92500.00' };
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'binance-creds.json'), { apiKey: a.apiKey, apiSecret: a.apiSecret });
      return { fixture: ['--fixture', dir], creds: path.join(work, 'binance-creds.json') };
    },
    stored: (recs) => recs.filter((r) => r.kind === 'execution' && r.stream === 'spot').map((r) => String(r.external_id)),
    neighbours: ['5001'],
  },
  {
    name: 'bybit', provider: 'bybit', stream: 'Bybit: eseguiti linear', badId: 'lin-e-2', field: 'execQty',
    now: 1766000000000, later: 1766000000000 + 3600000,
    prepare(dir) {
      const a = readJson(path.join(root, 'testdata/bybit/account.json'));
      a.executions.linear.find((r) => r.execId === 'lin-e-2').execQty = '1234567890123456789012345678901234567890';
      fs.mkdirSync(dir, { recursive: true });
      writeJson(path.join(dir, 'account.json'), a);
      return { fixture: ['--fixture', path.join(dir, 'account.json')], creds: path.join(root, 'testdata/bybit/credentials.json') };
    },
    stored: (recs) => recs.filter((r) => r.kind === 'execution').map((r) => String(r.external_id)),
    neighbours: ['lin-e-1', 'lin-e-old'],
  },
  {
    name: 'okx', provider: 'okx', stream: 'OKX: eseguiti', badId: '1752801110012345678', field: 'fillPx',
    now: 1765000000000, later: 1765000000000 + 3600000,
    prepare(dir) {
      fs.cpSync(path.join(root, 'testdata/okx/account'), dir, { recursive: true });
      const a = readJson(path.join(dir, 'account.json'));
      a.fills.SWAP.find((r) => r.billId === '1752801110012345678').fillPx = ['95000'];
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'okx-creds.json'), { apiKey: 'okx-test-key', apiSecret: 'okx-test-secret', passphrase: 'Passphrase 1' });
      return { fixture: ['--fixture', dir], creds: path.join(work, 'okx-creds.json') };
    },
    stored: (recs) => recs.filter((r) => r.kind === 'execution').map((r) => String(r.external_id)),
    neighbours: null,
  },
  {
    name: 'kraken-spot', provider: 'kraken-spot', stream: 'Kraken: movimenti', badId: 'L00060-AAAAA-BBBBBB', field: 'amount',
    now: 1700000000000, later: 1700000000000 + 3600000,
    prepare(dir) {
      fs.cpSync(path.join(root, 'testdata/kraken/spot'), dir, { recursive: true });
      const l = readJson(path.join(dir, 'ledger.json'));
      l['L00060-AAAAA-BBBBBB'].amount = '1e308';
      writeJson(path.join(dir, 'ledger.json'), l);
      return { fixture: ['--fixture', dir], creds: path.join(dir, 'credentials.json') };
    },
    stored: (recs) => recs.filter((r) => r.kind === 'ledger').map((r) => String(r.external_id)),
    neighbours: ['L00059-AAAAA-BBBBBB', 'L00061-AAAAA-BBBBBB'],
  },
];

const rows = await folder('rows');
for (const v of venues) {
  const prepared = v.prepare(path.join(work, `fixture-${v.name}`));
  const f1 = await fake(v.name, [...prepared.fixture, ...(v.name.startsWith('kraken') ? [] : ['--now', String(v.now)])]);
  const first = sync(rows, v.provider, f1.url, prepared.creds, v.now);
  const second = sync(rows, v.provider, f1.url, prepared.creds, v.later);
  await f1.stop();
  await t.check(`${v.name}: one unreadable row is set aside, every other row stored, the next run clean`, async () => {
    assert(first.code === 0, `first run failed: ${JSON.stringify(first.end).slice(0, 600)}`);
    eq(first.end.status, 'partial', 'a row set aside leaves data unread');
    const aside = first.end.warnings.filter(asideText);
    eq(aside, [`${v.stream}: riga id ${v.badId} scartata (campo '${v.field}' non valido)`], 'one warning naming the row');
    const stored = v.stored(first.records);
    assert(!stored.some((id) => id.includes(v.badId)), `the unreadable row was stored: ${v.badId}`);
    for (const n of v.neighbours || []) assert(stored.some((id) => id.includes(n)), `${n} missing: ${stored}`);
    assert(stored.length > 0, 'nothing stored');
    assert(second.code === 0, `second run failed: ${JSON.stringify(second.end).slice(0, 400)}`);
    eq(second.end.warnings.filter(asideText), [], 'the next run is clean');
    eq(second.end.summary.executions, 0, 'a rerun brings no new executions');
    assert(/^0 esecuzioni nuove, /.test(second.end.message), second.end.message);
  });
}
await t.check('the running program shows the runs and the rows kept', async () => {
  await serve(rows, async (call) => {
    const accounts = await accountsOf(call);
    eq(accounts.length, venues.length, 'one account per venue');
    let shown = 0;
    for (const a of accounts) {
      const runs = await call('sync_runs', { accountId: a.id });
      eq(runs.length, 2, `${a.name}: two runs`);
      const [latest, earliest] = runs;
      assert(earliest.warnings.filter(asideText).length === 1, `${a.name}: ${JSON.stringify(earliest.warnings)}`);
      eq(latest.warnings.filter(asideText), [], `${a.name}: second run clean`);
      shown += 1;
    }
    eq(shown, venues.length);
    const page = await call('query_trades', { view: kView, page: { sort: 'openTime', desc: true, offset: 0, limit: 500 } });
    assert(page.total > 0 && page.rows.length > 0, `query_trades: ${JSON.stringify(page).slice(0, 300)}`);
  });
});

// ---------------------------------------------------------------- a set-aside fill marks its neighbours

// Six round trips of one instrument; the closing fill of the second is
// unreadable. Cut at its time, they make six trades: the second open, it and
// the third marked; without the cut every later round trip merges into one.
const trips = 6;
const noteOf = (label) => `Eseguito non letto dalla sincronizzazione (${label})`;
const looseSymbol = (s) => String(s).toUpperCase().replace(/[^A-Z0-9]/g, '');
const isoOf = (ms) => new Date(ms).toISOString();
const asideVenues = [
  {
    name: 'bitget', provider: 'bitget', symbol: 'BTCUSDT', now: 1760000000000, later: 1760000000000 + 3600000,
    prepare(dir, now) {
      fs.mkdirSync(dir, { recursive: true });
      const a = readJson(path.join(root, 'testdata/bitget/unified/account.json'));
      const fills = [];
      for (let i = 0; i < 2 * trips; i++) {
        const t = now - 86400000 + i * 600000;
        const open = i % 2 === 0;
        fills.push({ execId: String(9500 + i), orderId: `o-${9500 + i}`, category: 'USDT-FUTURES', symbol: 'BTCUSDT',
          orderType: 'market', side: open ? 'buy' : 'sell', execPrice: open ? '100000' : '100100', execQty: '0.01',
          execValue: '1000', tradeScope: 'taker', feeDetail: [{ feeCoin: 'USDT', fee: '0.5' }],
          createdTime: String(t), updatedTime: String(t), execPnl: open ? '0' : '1', tradeSide: open ? 'open' : 'close' });
      }
      fills[3].execPrice = { value: '100100' };
      a.lists['/api/v3/trade/fills'] = fills.reverse();
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'bitget-creds.json'), { apiKey: 'bg-test-key', apiSecret: 'bg-test-secret', passphrase: 'Pass phrase+1' });
      return { args: ['--fixture', dir, '--now', String(now)], creds: path.join(work, 'bitget-creds.json'), label: 'id o-9503' };
    },
  },
  {
    name: 'kucoin', spot: true, provider: 'kucoin', symbol: 'BTC-USDT', now: 1766000000000, later: 1766000000000 + 3600000,
    prepare(dir, now) {
      fs.mkdirSync(dir, { recursive: true });
      const a = readJson(path.join(root, 'testdata/kucoin/classic/account.json'));
      const base = a.spotFills[0];
      a.spotFills = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const id = 4004609763000 + i;
        a.spotFills.push({ ...base, id, tradeId: id, orderId: `6890ab0000000000000${String(i).padStart(5, '0')}`,
          side: open ? 'buy' : 'sell', price: open ? '67000' : '67100', size: '0.001', funds: open ? '67' : '67.1',
          fee: '0.067', createdAt: now - 4 * 86400000 + i * 600000 });
      }
      a.spotFills[3].price = { value: '67100' };
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'kucoin-creds.json'), a.credentials);
      return { args: ['--fixture', dir], creds: path.join(work, 'kucoin-creds.json'), label: 'id 4004609763003' };
    },
  },
  {
    // A unified account's futures fills, each reducing one with its P&L: the
    // set-aside row keeps the futures category's stream, so it cuts that
    // contract's walk.
    name: 'kucoin-unified', fake: 'kucoin', provider: 'kucoin', symbol: 'XBTUSDTM', now: 1766000000000,
    later: 1766000000000 + 3600000,
    prepare(dir, now) {
      fs.mkdirSync(dir, { recursive: true });
      const a = readJson(path.join(root, 'testdata/kucoin/unified/account.json'));
      a.utaFills = a.utaFills.filter((f) => f.tradeType !== 'FUTURES');
      for (const k of ['utaOrders', 'utaPositions', 'utaFunding']) a[k] = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const fill = { tradeType: 'FUTURES', symbol: 'XBTUSDTM', tradeId: String(7100 + i), orderId: String(8100 + i),
          side: open ? 'BUY' : 'SELL', positionSide: 'BOTH', size: '1', price: open ? '67000' : '67100', value: '67',
          fee: '0.04', feeCurrency: 'USDT', liquidityRole: 'TAKER', executionTime: now - 4 * 86400000 + i * 600000 };
        if (!open) fill.fillPnl = '0.1';
        a.utaFills.push(fill);
      }
      a.utaFills.find((f) => f.tradeId === '7103').price = { value: '67100' };
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'kucoin-unified-creds.json'), a.credentials);
      return { args: ['--fixture', dir], creds: path.join(work, 'kucoin-unified-creds.json'), label: 'id 7103' };
    },
  },
  {
    name: 'coinbase', spot: true, provider: 'coinbase', symbol: 'BTC-USD', now: 1797292800000, later: 1797292800000 + 3600000,
    prepare(dir, now) {
      fs.cpSync(path.join(root, 'testdata/coinbase/account'), dir, { recursive: true });
      const fills = readJson(path.join(dir, 'fills.json'));
      const base = fills.find((f) => f.product_id === 'BTC-USD');
      const mine = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const t = now - 20 * 86400000 + i * 600000;
        mine.push({ ...base, trade_type: 'FILL', entry_id: `ea-${i}`, trade_id: `ta-${i}`, order_id: `oa-${i}`, trade_time: isoOf(t),
          sequence_timestamp: isoOf(t), side: open ? 'BUY' : 'SELL', price: open ? '90000' : '90100', size: '0.01',
          commission: '0.5', size_in_quote: false });
      }
      mine[3].price = { value: '90100' };
      writeJson(path.join(dir, 'fills.json'), mine.reverse());
      const key = path.join(work, 'coinbase-key.pem');
      execFileSync('openssl', ['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', key]);
      writeJson(path.join(work, 'coinbase-creds.json'), { apiKey: 'organizations/suite/apiKeys/read-only',
        apiSecret: fs.readFileSync(key, 'utf8') });
      return { args: ['--fixture', dir, '--now', String(now)], creds: path.join(work, 'coinbase-creds.json'), label: 'id ea-3',
        unlogged: true };
    },
  },
  {
    name: 'kraken-futures', provider: 'kraken-futures', symbol: 'PI_XBTUSD', now: 1700000000000, later: 1700000000000 + 3600000,
    prepare(dir) {
      fs.cpSync(path.join(root, 'testdata/kraken/futures'), dir, { recursive: true });
      const els = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const t = 1699000240000 + i * 600000;
        els.push({ event: { execution: { execution: { executionType: 'taker', order: { direction: open ? 'Buy' : 'Sell',
          tradeable: 'PI_XBTUSD', uid: `oa-${i}` }, orderData: { fee: '0.00001', realizedPnl: open ? '0' : '0.0001' },
        price: open ? '36000' : '36100', quantity: '100', timestamp: t, uid: `xa-${i}` } } }, timestamp: t, uid: `ev-a-${i}` });
      }
      els[3].event.execution.execution.price = { value: '36100' };
      writeJson(path.join(dir, 'executions.json'), els);
      return { args: ['--fixture', dir], creds: path.join(dir, 'credentials.json'), label: 'id ev-a-3' };
    },
  },
  {
    name: 'ibkr-flex', provider: 'ibkr-flex', symbol: 'AAPL', now: Date.UTC(2025, 5, 15, 12), later: Date.UTC(2025, 5, 16, 12),
    prepare(dir) {
      fs.mkdirSync(dir, { recursive: true });
      const rows = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const day = String(2 + Math.floor(i / 2)).padStart(2, '0');
        const price = i === 3 ? 'n/d' : open ? '170.00' : '171.00';
        rows.push(`<Trade accountId="U7777777" currency="USD" assetCategory="STK" symbol="AAPL" description="APPLE INC" ` +
          `tradeID="TA${i}" ibOrderID="OA${i}" dateTime="202506${day};${open ? '100000' : '150000'}" ` +
          `quantity="${open ? '10' : '-10'}" tradePrice="${price}" ibCommission="-1" ibCommissionCurrency="USD" ` +
          `buySell="${open ? 'BUY' : 'SELL'}" openCloseIndicator="${open ? 'O' : 'C'}" levelOfDetail="EXECUTION" />`);
      }
      const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<FlexQueryResponse queryName="Kavro" type="AF">\n<FlexStatements count="1">\n` +
        `<FlexStatement accountId="U7777777" fromDate="20250601" toDate="20250614" period="Custom" whenGenerated="20250615;083000">\n` +
        `<AccountInformation accountId="U7777777" currency="USD" name="Jane Doe" accountType="Individual" />\n` +
        `<Trades>\n${rows.join('\n')}\n</Trades>\n</FlexStatement>\n</FlexStatements>\n</FlexQueryResponse>\n`;
      fs.writeFileSync(path.join(dir, 'statement.xml'), xml);
      writeJson(path.join(work, 'flex-creds.json'), { token: 'flex-token', queryId: '777' });
      return { args: ['--statement', path.join(dir, 'statement.xml'), '--token', 'flex-token', '--query', '777'],
        creds: path.join(work, 'flex-creds.json'), label: 'id TA3', extra: ['--fast-timing'], again: true, unlogged: true };
    },
  },
  {
    name: 'binance', provider: 'binance', symbol: 'BTCUSDT', now: 1765000000000, later: 1765000000000 + 3600000,
    prepare(dir, now) {
      fs.cpSync(path.join(root, 'testdata/binance'), dir, { recursive: true });
      const a = readJson(path.join(dir, 'account.json'));
      // Only the USDⓈ-M fills trade BTCUSDT.
      a['/api/v3/myTrades'] = a['/api/v3/myTrades'].filter((r) => r.symbol !== 'BTCUSDT');
      a['/sapi/v1/margin/myTrades'] = [];
      const base = a['/fapi/v1/userTrades'][0];
      const fills = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        fills.push({ ...base, id: 4200000 + i, orderId: 8200000 + i, side: open ? 'BUY' : 'SELL', buyer: open,
          price: open ? '90000.0' : '90100.0', qty: '0.010', realizedPnl: open ? '0' : '1', time: now - 86400000 + i * 600000 });
      }
      fills[3].price = { value: '90100.0' };
      a['/fapi/v1/userTrades'] = fills;
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'binance-creds.json'), { apiKey: a.apiKey, apiSecret: a.apiSecret });
      return { args: ['--fixture', dir, '--now', String(now)], creds: path.join(work, 'binance-creds.json'), label: 'id 4200003' };
    },
  },
  {
    name: 'bybit', provider: 'bybit', symbol: 'BTCUSDT', now: 1766000000000, later: 1766000000000 + 3600000,
    prepare(dir, now) {
      fs.mkdirSync(dir, { recursive: true });
      const a = readJson(path.join(root, 'testdata/bybit/account.json'));
      for (const k of ['executions', 'orders', 'positions', 'closedPnl', 'openOrders']) a[k] = {};
      const fills = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        fills.push({ symbol: 'BTCUSDT', orderId: `bo-${i}`, side: open ? 'Buy' : 'Sell', execPrice: open ? '60000' : '60100',
          execQty: '0.010', execValue: '600', execType: 'Trade', orderType: 'Market', feeRate: '0.00055', execFee: '0.33',
          execId: `be-${i}`, execTime: String(now - 86400000 + i * 600000), isMaker: false, feeCurrency: 'USDT',
          closedSize: open ? '0' : '0.010' });
      }
      fills[3].execPrice = { value: '60100' };
      a.executions.linear = fills.reverse();
      writeJson(path.join(dir, 'account.json'), a);
      return { args: ['--fixture', path.join(dir, 'account.json'), '--now', String(now)],
        creds: path.join(root, 'testdata/bybit/credentials.json'), label: 'id be-3' };
    },
  },
  {
    name: 'okx', provider: 'okx', symbol: 'BTC-USDT-SWAP', now: 1765000000000, later: 1765000000000 + 3600000,
    prepare(dir, now) {
      fs.cpSync(path.join(root, 'testdata/okx/account'), dir, { recursive: true });
      const a = readJson(path.join(dir, 'account.json'));
      for (const k of ['positions', 'positionsHistory', 'bills', 'ordersHistory', 'ordersArchive', 'ordersPending',
        'algoPending', 'algoHistory']) a[k] = Array.isArray(a[k]) ? [] : {};
      const base = a.fills.SWAP[0];
      const fills = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const t = String(now - 86400000 + i * 600000);
        fills.push({ ...base, tradeId: String(800000000 + i), ordId: String(1752900000000000000n + BigInt(i)),
          billId: String(1752950000000000000n + BigInt(i)), subType: open ? '1' : '2', fillPx: open ? '95000' : '95100',
          fillSz: '1', fillPnl: open ? '0' : '1', side: open ? 'buy' : 'sell', ts: t, fillTime: t });
      }
      fills[3].fillPx = ['95100'];
      a.fills = { SWAP: fills.reverse() };
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'okx-creds.json'), { apiKey: 'okx-test-key', apiSecret: 'okx-test-secret', passphrase: 'Passphrase 1' });
      return { args: ['--fixture', dir, '--now', String(now)], creds: path.join(work, 'okx-creds.json'),
        label: `id ${1752950000000000003n}` };
    },
  },
  {
    name: 'kraken-spot', spot: true, provider: 'kraken-spot', symbol: 'XXBTZUSD', now: 1700000000000, later: 1700000000000 + 3600000,
    prepare(dir) {
      fs.cpSync(path.join(root, 'testdata/kraken/spot'), dir, { recursive: true });
      const base = Object.values(readJson(path.join(dir, 'trades.json')))[0];
      const trades = {};
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        trades[`TA${String(i).padStart(4, '0')}-CCCCC-DDDDDD`] = { ...base, ordertxid: `OA${i}-EEEEE-FFFFFF`,
          price: open ? '30000.0' : '30100.0', cost: open ? '300.00' : '301.00', type: open ? 'buy' : 'sell',
          time: 1699500000.5 + i * 600 };
      }
      trades['TA0003-CCCCC-DDDDDD'].price = { value: '30100.0' };
      writeJson(path.join(dir, 'trades.json'), trades);
      return { args: ['--fixture', dir], creds: path.join(dir, 'credentials.json'), label: 'id TA0003-CCCCC-DDDDDD' };
    },
  },
  {
    // Deals grouped by position: only the trade spanning the missing deal is marked.
    name: 'ctrader', provider: 'ctrader', symbol: 'EURUSD', now: 1701728000000, later: 1701728000000 + 300000,
    prepare(dir) {
      fs.mkdirSync(dir, { recursive: true });
      const a = readJson(path.join(root, 'testdata/ctrader/account.json'));
      a.deal = [];
      for (let i = 0; i < 2 * trips; i++) {
        const open = i % 2 === 0;
        const t = 1700086400000 + i * 600000;
        const deal = { dealId: 9500 + i, orderId: 9600 + i, positionId: 9700 + Math.floor(i / 2), volume: 10000000,
          filledVolume: 10000000, symbolId: 1, createTimestamp: t - 100, executionTimestamp: t, executionPrice: open ? 1.085 : 1.086,
          tradeSide: open ? 'BUY' : 'SELL', dealStatus: 'FILLED', commission: -350, moneyDigits: 2 };
        if (!open) deal.closePositionDetail = { entryPrice: 1.085, grossProfit: 1000, swap: 0, commission: -350, moneyDigits: 2 };
        a.deal.push(deal);
      }
      a.deal[3].executionPrice = { value: 1.086 };
      a.order = [];
      a.position = [];
      a.positionUnrealizedPnL = [];
      writeJson(path.join(dir, 'account.json'), a);
      writeJson(path.join(work, 'ctrader-creds.json'), { clientId: a.clientId, clientSecret: a.clientSecret, accessToken: a.accessToken });
      return { args: ['--fixture', path.join(dir, 'account.json')], creds: path.join(work, 'ctrader-creds.json'), label: 'id 9503',
        warned: 'deal 9503: executionPrice non valido', marked: [['open', 'partial']] };
    },
  },
];
for (const v of asideVenues) {
  await t.check(`${v.name}: a set-aside fill marks the trades beside it and merges none across it`, async () => {
    const f = await folder(`aside-${v.name}`);
    const prepared = v.prepare(path.join(work, `aside-${v.name}`), v.now);
    const stand = await fake(v.fake || v.name, prepared.args, {}, !prepared.unlogged);
    const first = sync(f, v.provider, stand.url, prepared.creds, v.now, prepared.extra || []);
    const second = sync(f, v.provider, stand.url, prepared.creds, v.later, prepared.extra || []);
    await stand.stop();
    assert(first.code === 0, `first run: ${JSON.stringify(first.end).slice(0, 600)} ${first.stderr.slice(-400)}`);
    eq(first.end.status, 'partial', `first run: ${JSON.stringify(first.end.warnings)}`);
    const named = (w) => w.includes(prepared.warned || `riga ${prepared.label} scartata`) ||
      (prepared.again && w.includes('righe scartate'));
    assert(first.end.warnings.some(named), `the run names the row: ${JSON.stringify(first.end.warnings)}`);
    assert(second.code === 0, `second run: ${JSON.stringify(second.end).slice(0, 400)}`);
    // A venue that serves the same unreadable row again says so again; the others are clean.
    eq(second.end.warnings.some(named), Boolean(prepared.again), `second run: ${JSON.stringify(second.end.warnings)}`);
    await serve(f, async (call) => {
      const [acc] = await accountsOf(call);
      const runs = await call('sync_runs', { accountId: acc.id });
      eq(runs.map((r) => r.status).reverse()[0], 'partial', 'the first run is partial');
      const page = await call('query_trades', { view: kView, page: { sort: 'openTime', desc: false, offset: 0, limit: 500 } });
      const mine = page.rows.filter((r) => looseSymbol(r.symbol) === looseSymbol(v.symbol));
      eq(mine.length, trips, `one trade per round trip: ${JSON.stringify(page.rows.map((r) => [r.symbol, r.status, r.quality, r.openTime, r.entryQty, r.exitQty]))}`);
      const marked = mine.filter((r) => (r.qualityNotes || []).includes(noteOf(prepared.label)));
      // A missing fill moves the position: the walk finds where it stood
      // from what the fills after it report (their realised P&L), or, where
      // they say nothing, from where they bring it flat again at the end of
      // each round trip (a spot position is never short); only the trade the
      // fill belonged to is marked.
      const expected = prepared.marked || [['closed', 'partial']];
      eq(marked.map((r) => [r.status, r.quality]), expected,
        `the trades beside the row: ${JSON.stringify(mine.map((r) => [r.status, r.quality, r.qualityNotes]))}`);
      eq(mine.filter((r) => !(r.qualityNotes || []).includes(noteOf(prepared.label))).length, trips - expected.length,
        'the others carry no note of it');
    });
  });
}

// ---------------------------------------------------------------- a start after a killed rebuild

await t.check('a start after a sync killed during its rebuild shows the trades without a sync', async () => {
  const f = await folder('killed');
  const v = asideVenues[0];
  const prepared = v.prepare(path.join(work, 'killed-bitget'), v.now);
  const stand = await fake(v.name, prepared.args);
  const killed = sync(f, v.provider, stand.url, prepared.creds, v.now, ['--die-in-rebuild']);
  await stand.stop();
  eq(killed.code, 137, `the run ends abruptly: ${killed.stderr.slice(-300)}`);
  await serve(f, async (call) => {
    let acc;
    for (let i = 0; i < 300; i++) {
      [acc] = await accountsOf(call);
      if (acc.tradeCount > 0) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    eq([acc.executionCount > 0, acc.tradeCount], [true, trips], 'the trades are built at the start');
    const runs = await call('sync_runs', { accountId: acc.id });
    eq(runs.length, 1, 'no other sync ran');
    const page = await call('query_trades', { view: kView, page: { sort: 'openTime', desc: false, offset: 0, limit: 500 } });
    assert(page.rows.some((r) => (r.qualityNotes || []).includes(noteOf(prepared.label))), 'the set-aside fill is kept');
  });
});

// ---------------------------------------------------------------- clean runs: notices, not warnings

await t.check('clean Bybit, OKX and bridge runs are ok with their fixed notice', async () => {
  const f = await folder('clean');
  const by = await fake('bybit', ['--fixture', path.join(root, 'testdata/bybit/account.json'), '--now', '1766000000000']);
  const b = sync(f, 'bybit', by.url, path.join(root, 'testdata/bybit/credentials.json'), 1766000000000);
  await by.stop();
  writeJson(path.join(work, 'okx-clean.json'), { apiKey: 'okx-test-key', apiSecret: 'okx-test-secret', passphrase: 'Passphrase 1' });
  const ok = await fake('okx', ['--fixture', path.join(root, 'testdata/okx/account'), '--now', '1765000000000']);
  const o = sync(f, 'okx', ok.url, path.join(work, 'okx-clean.json'), 1765000000000);
  await ok.stop();
  // The stand-in's key has no IP bound and an expiry date: notices too, no data left unread.
  eq(b.end.status, 'ok', JSON.stringify(b.end.warnings));
  assert(b.end.warnings.includes('Bybit: eseguiti, ordini e P&L chiuso sono disponibili via API solo per gli ultimi 2 anni'));
  eq(o.end.status, 'ok', JSON.stringify(o.end.warnings));
  assert(o.end.warnings.includes('OKX: eseguiti, ordini, posizioni chiuse e movimenti del conto trading sono disponibili via API solo per gli ultimi 3 mesi'));
  // A bridge whose terminal allows trading: the warning stays, the run is ok.
  const exports = tempDir('mt-exports');
  const bridge = execFileSync(dev, ['bridge', 'write-export', exports, '--writer', 'e5', '--login', '51234'],
    { encoding: 'utf8' }).trim();
  const acc = readJson(path.join(bridge, 'account.json'));
  acc.trade_allowed = true;
  acc.terminal_trade_allowed = true;
  writeJson(path.join(bridge, 'account.json'), acc);
  const r = spawnSync(dev, ['sync', '--provider', 'mt5', '--db', f.dir, '--external-ref', '51234', '--now', '1751400000000',
    '--records', '--settings', JSON.stringify({ bridgeFolder: bridge, serverTimezone: 'NY+7' })],
  { encoding: 'utf8', env: { ...process.env, KAVRO_DATA_DIR: f.dir, KAVRO_SECRETS_DIR: f.secretsDir } });
  const mt = r.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)).pop() || {};
  eq(mt.status, 'ok', r.stdout.slice(-600) + r.stderr.slice(-600));
  assert(mt.warnings.some((w) => w.startsWith('ATTENZIONE: il terminale permette il trading')), JSON.stringify(mt.warnings));
  await serve(f, async (call) => {
    const accounts = await accountsOf(call);
    eq(accounts.length, 3, JSON.stringify(accounts.map((a) => a.name)));
    for (const a of accounts) eq((await call('sync_runs', { accountId: a.id }))[0].status, 'ok', a.name);
  });
});

// ---------------------------------------------------------------- Kraken: empty Ledgers pages

await t.check('Kraken: an empty Ledgers page is asked again; one that stays empty ends the run partial, cursor unmoved', async () => {
  const creds = path.join(root, 'testdata/kraken/spot/credentials.json');
  const fixture = ['--fixture', path.join(root, 'testdata/kraken/spot')];
  // Once empty: asked again, every row read.
  const f = await folder('kraken-once');
  const once = await fake('kraken-spot', [...fixture, '--empty-page', '/0/private/Ledgers=50:1']);
  const r1 = sync(f, 'kraken-spot', once.url, creds, 1700000000000);
  await once.stop();
  eq(r1.end.status, 'ok', JSON.stringify(r1.end.warnings));
  eq(r1.records.filter((r) => r.kind === 'ledger').length, 100);
  // Always empty: partial, the pass stays where it stood and the next run finishes it.
  const g = await folder('kraken-stuck');
  const stuck = await fake('kraken-spot', [...fixture, '--empty-page', '/0/private/Ledgers=50:99']);
  const r2 = sync(g, 'kraken-spot', stuck.url, creds, 1700000000000);
  await stuck.stop();
  eq(r2.end.status, 'partial');
  assert(r2.end.warnings.some((w) => w.startsWith("Kraken: movimenti: pagina vuota all'offset 50 di ")), JSON.stringify(r2.end.warnings));
  const kept = r2.records.filter((r) => r.kind === 'ledger').length;
  assert(kept > 0 && kept < 100, `the first page kept, no more: ${kept}`);
  const cursor = r2.records.find((r) => r.kind === 'cursor' && r.key === 'kraken:spot:ledger');
  eq(cursor.value.run?.cursor?.startsWith('50:'), true, `the pass stays at offset 50: ${JSON.stringify(cursor.value)}`);
  eq(r2.end.summary.historyQuality, 'partial');
  const healed = await fake('kraken-spot', fixture);
  const r3 = sync(g, 'kraken-spot', healed.url, creds, 1700000000000 + 3600000);
  await healed.stop();
  eq(r3.end.status, 'ok', JSON.stringify(r3.end.warnings));
  eq(r3.records.filter((r) => r.kind === 'ledger').length, 100, 'every row once over both runs');
});

// ---------------------------------------------------------------- stray pages

await t.check('Bybit: a page served again for good ends the run partial with its warning; the next sync stores every fill', async () => {
  const a = readJson(path.join(root, 'testdata/bybit/account.json'));
  const now = 1766000000000;
  // Round trips from flat, before the fixture's own fills (which leave a
  // position open): each buy and sell pair is a trade of its own.
  for (let i = 0; i < 300; i++) {
    a.executions.linear.push({ symbol: 'BTCUSDT', orderId: `px-o-${i}`, side: i % 2 ? 'Sell' : 'Buy', execPrice: i % 2 ? '60100' : '60000',
      execQty: '0.001', execValue: '60', execType: 'Trade', orderType: 'Market', feeRate: '0.00055', execFee: '0.033',
      execId: `px-${i}`, execTime: String(now - 20 * 86400000 + i * 60000), isMaker: false, feeCurrency: 'USDT' });
  }
  const fixture = path.join(work, 'bybit-stray.json');
  writeJson(fixture, a);
  const creds = path.join(root, 'testdata/bybit/credentials.json');
  const f = await folder('stray');
  const stray = await fake('bybit', ['--fixture', fixture, '--now', String(now), '--paging', 'repeat:-1']);
  const r1 = sync(f, 'bybit', stray.url, creds, now);
  await stray.stop();
  const ours = (recs) => new Set(recs.filter((r) => r.kind === 'execution' && String(r.external_id).startsWith('px-'))
    .map((r) => String(r.external_id)));
  eq(r1.end.status, 'partial', JSON.stringify(r1.end.warnings));
  assert(r1.end.warnings.some((w) => w.startsWith('Bybit: storico ordini ed eseguiti: pagina ripetuta tra ')),
    JSON.stringify(r1.end.warnings));
  assert(ours(r1.records).size < 300, `a stray page cannot have been read past: ${ours(r1.records).size}`);
  const healed = await fake('bybit', ['--fixture', fixture, '--now', String(now + 60000)]);
  const r2 = sync(f, 'bybit', healed.url, creds, now + 60000);
  await healed.stop();
  eq(ours(r2.records).size, 300, 'the window stayed due: every fill once the venue mends');
  await serve(f, async (call) => {
    const [acc] = await accountsOf(call);
    const runs = await call('sync_runs', { accountId: acc.id });
    eq(runs.length, 2, 'two runs');
    eq(runs[1].status, 'partial');
    assert(runs[1].warnings.some((w) => w.includes('pagina ripetuta')), JSON.stringify(runs[1].warnings));
    assert(!runs[0].warnings.some((w) => w.includes('pagina ripetuta')), JSON.stringify(runs[0].warnings));
    const page = await call('query_trades', { view: kView, page: { sort: 'openTime', desc: true, offset: 0, limit: 500 } });
    assert(page.total >= 150, `the round trips are trades: ${page.total}`);
  });
});

await t.check('Bybit: key values with spaces, quotes, backslashes, +, & and % echoed by the venue are in no stored text, answer or log', async () => {
  const keys = ['key with spaces 01', 'key"quoted"\\back\\slash', 'k+e&y%25%x y', `all "of' (them)* & 100% \\ + ok`];
  for (const key of keys) {
    const a = readJson(path.join(root, 'testdata/bybit/account.json'));
    a.apiKey = key;  // the stand-in echoes the key in its "error sign!" text when the secret is wrong
    const fixture = path.join(work, 'bybit-key.json');
    writeJson(fixture, a);
    const creds = path.join(work, 'bybit-key-creds.json');
    writeJson(creds, { apiKey: key, apiSecret: 'a wrong secret + "quoted" \\ & 100%' });
    const f = await folder('bybit-key');
    const s = await fake('bybit', ['--fixture', fixture, '--now', '1766000000000']);
    const r = sync(f, 'bybit', s.url, creds, 1766000000000);
    await s.stop();
    const echoed = fs.readFileSync(s.log, 'utf8').length > 0;
    assert(echoed, 'the stand-in answered');
    const answers = await serve(f, async (call) => {
      const [acc] = await accountsOf(call);
      return JSON.stringify([acc, await call('sync_runs', { accountId: acc.id })]);
    });
    const secret = 'a wrong secret + "quoted" \\ & 100%';
    const forms = [];
    for (const v of [key, secret]) {
      const pct = encodeURIComponent(v);
      forms.push(v, pct, pct.replace(/%20/g, '+'), JSON.stringify(v).slice(1, -1), JSON.stringify(JSON.stringify(v)).slice(1, -1));
    }
    const texts = { stored: JSON.stringify(r.end), answers, logs: f.logs.join('\n') };
    for (const [where, text] of Object.entries(texts)) {
      for (const form of forms) assert(!text.includes(form), `${where} holds a credential form ${JSON.stringify(form.slice(0, 8))}…: ${text.slice(0, 400)}`);
    }
  }
});

// ---------------------------------------------------------------- Binance: deposits down to the floor

await t.check('Binance: a deposit 1,300 days back on a dormant account is read on the first sync only', async () => {
  const dir = path.join(work, 'fixture-binance-dormant');
  fs.cpSync(path.join(root, 'testdata/binance'), dir, { recursive: true });
  const a = readJson(path.join(dir, 'account.json'));
  const now = 1765000000000;
  const old = now - 1300 * 86400000;
  a['/sapi/v1/capital/deposit/hisrec'] = [{ id: 'dormant-1', amount: '1.5', coin: 'ETH', network: 'ETH', status: 1,
    address: '0xexample', txId: 'old-tx', insertTime: old, transferType: 0 }];
  a['/sapi/v1/capital/withdraw/history'] = [];
  writeJson(path.join(dir, 'account.json'), a);
  writeJson(path.join(work, 'dormant-creds.json'), { apiKey: a.apiKey, apiSecret: a.apiSecret });
  const f = await folder('dormant');
  const s = await fake('binance', ['--fixture', dir, '--now', String(now)]);
  const first = sync(f, 'binance', s.url, path.join(work, 'dormant-creds.json'), now, ['--markets', 'spot']);
  const second = sync(f, 'binance', s.url, path.join(work, 'dormant-creds.json'), now + 86400000, ['--markets', 'spot']);
  await s.stop();
  const deposits = first.records.filter((r) => r.kind === 'ledger' && String(r.external_id).includes('dormant-1'));
  eq(deposits.length, 1, 'the old deposit is stored');
  const seen = fs.readFileSync(s.log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l).target)
    .filter((x) => x.startsWith('/sapi/v1/capital/deposit/hisrec'));
  const starts = seen.map((x) => Number(new URLSearchParams(x.split('?')[1]).get('startTime')));
  assert(Math.min(...starts) <= 1498867200000 + 89 * 86400000, `the walk reaches the floor: ${Math.min(...starts)}`);
  const firstRun = starts.filter((x) => x < now).length;
  const secondRun = seen.length - firstRun;
  assert(firstRun <= 45, `a bounded walk: ${firstRun} deposit requests`);
  assert(second.code === 0 && secondRun <= 3, `later runs look forward only: ${secondRun}`);
});

// ---------------------------------------------------------------- secrets and Italian texts

await t.check('hostile error texts: nothing of the run\'s credentials in any stored text, answer or log', async () => {
  const a = readJson(path.join(root, 'testdata/binance/account.json'));
  const key = a.apiKey;
  const secret = a.apiSecret;
  const enc = encodeURIComponent;
  // The margin endpoints answer with texts that echo the request.
  const hostile = [
    `Illegal characters found in parameter 'apiKey'; legal range is '${key}'.`,
    `apiKey=${key}&timestamp=1&signature=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0`,
    `secret=${enc(secret)} key ${enc(key)}`,
    `{\\"apiSecret\\":\\"${secret}\\"}`,
    `echo ${secret}`,
  ];
  const edits = [
    ['/sapi/v1/margin/account', '"msg":"', `"msg":"${hostile[0]} ${hostile[1]} `],
    ['/sapi/v1/margin/interestHistory', '"msg":"', `"msg":"${hostile[2]} ${hostile[3]} ${hostile[4]} `],
  ].map((e) => e.join('\t')).join('\n');
  writeJson(path.join(work, 'hostile-creds.json'), { apiKey: key, apiSecret: secret });
  const f = await folder('hostile');
  const s = await fake('binance', ['--fixture', path.join(root, 'testdata/binance'), '--now', '1765000000000',
    '--fault', '/sapi/v1/margin/account:400:-1100:-1', '--fault', '/sapi/v1/margin/interestHistory:400:-1100:-1'],
  { KAVRO_FAKE_REPLY_EDITS: edits });
  const r = sync(f, 'binance', s.url, path.join(work, 'hostile-creds.json'), 1765000000000);
  await s.stop();
  eq(r.code, 0, JSON.stringify(r.end).slice(0, 300));
  assert(r.end.warnings.some((w) => w.includes('legal range is')), `the venue's text is kept: ${JSON.stringify(r.end.warnings)}`);
  const answers = await serve(f, async (call) => {
    const [acc] = await accountsOf(call);
    return JSON.stringify([acc, await call('sync_runs', { accountId: acc.id })]);
  });
  const forms = [key, secret, enc(key), enc(secret), '0f1e2d3c4b5a6978'];
  const texts = { stored: JSON.stringify(r.end), answers, logs: f.logs.join('\n') };
  for (const [where, text] of Object.entries(texts)) {
    for (const form of forms) assert(!text.includes(form), `${where} holds a credential form ${form.slice(0, 6)}…`);
  }
});

await t.check('texts the user reads are Italian and hold no reply body', async () => {
  // A 520 HTML page and a truncated JSON body on the Ledgers call end the run: the texts say so in Italian.
  const f = await folder('italian');
  const s = await fake('kraken-spot', ['--fixture', path.join(root, 'testdata/kraken/spot'),
    '--http-fail', '/0/private/Ledgers=50']);
  const r = sync(f, 'kraken-spot', s.url, path.join(root, 'testdata/kraken/spot/credentials.json'), 1700000000000);
  await s.stop();
  eq(r.end.status, 'error');
  assert(/^rete: il provider ha risposto con HTTP 5\d\d$/.test(r.end.message), r.end.message);
  for (const english of ['rate limited', 'request timed out', 'network error', 'body starts with', '<html', 'HTTP 500:']) {
    assert(!r.end.message.includes(english), `${english} in ${r.end.message}`);
  }
  await serve(f, async (call) => {
    const [acc] = await accountsOf(call);
    const [run] = await call('sync_runs', { accountId: acc.id });
    eq(run.error, r.end.message);
    eq(acc.lastSyncError ?? acc.last_sync_error ?? run.error, r.end.message);
  });
});

fs.rmSync(work, { recursive: true, force: true });
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
