// Route checks of the currency conversions through `kavro --serve`, as the
// page calls them, on a folder that has lived online: ECB reference rates
// and daily crypto closes drawn here and served by loopback servers through
// the rate update (kavro-dev `app fx-update` against the same servers), the
// demo's USDT account, a Binance account settling ETHBTC in BTC, a USD
// account whose commissions are in EUR (built before any rate was stored)
// and an Interactive Brokers Flex statement carrying its own rates.
//
// Every closed trade's rate, rate day, quality and converted net in EUR, GBP
// and JPY are compared with fx_model.py (standard library only, run with
// /usr/bin/python3) over the rates and trades the program stores. With
// --legacy, folders made and lived in by earlier versions (each folder given
// holds that version's kavro and kavro-dev) are opened by this one and
// checked the same way; the figures the earlier version already converted
// must not move, except where a broker's rates had been converting other
// accounts.
//
// With --hooks (a test-hook build) the rebuild after new ECB rates is shown
// on an account built before them through the fx_update command and through
// the scheduler's timed update (KAVRO_TEST_ECB_URL / KAVRO_TEST_MARKET_URL).
// Prints "N passed, N failed".
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, sleep, readLogs } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--kavro-dev');
const root = opt('--root');
const legacy = opt('--legacy');  // folders holding an earlier version's kavro and kavro-dev, comma-separated
const hooks = argv.includes('--hooks');
const python = opt('--python') || '/usr/bin/python3';
if (!exe || !dev || !root) {
  console.log('usage: fx_route_checks.mjs --kavro EXE --kavro-dev DEV --root SRC [--legacy DIR,DIR] [--hooks]');
  process.exit(2);
}
const t = new Tally();
const DAY = 86_400_000;
const today = Math.floor(Date.now() / DAY) * DAY;
const iso = (ms) => new Date(ms).toISOString().slice(0, 10);

// ------------------------------------------------------------ drawn rates

// A small seeded generator, so a failure can be replayed.
let seed = Number(opt('--seed') || 20241);
const rand = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
function easter(y) {
  const a = y % 19, b = Math.floor(y / 100), c = y % 100, d = Math.floor(b / 4), e = b % 4;
  const f = Math.floor((b + 8) / 25), g = Math.floor((b - f + 1) / 3), h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4), k = c % 4, l = (32 + 2 * e + 2 * i - h - k) % 7, m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31), day = ((h + l - 7 * m + 114) % 31) + 1;
  return Date.UTC(y, month - 1, day);
}
// TARGET closing days: weekends, 1 January, Good Friday, Easter Monday, 1 May, 25 and 26 December.
function targetClosed(ms) {
  const d = new Date(ms);
  if (d.getUTCDay() === 0 || d.getUTCDay() === 6) return true;
  const md = `${d.getUTCMonth() + 1}-${d.getUTCDate()}`;
  if (['1-1', '5-1', '12-25', '12-26'].includes(md)) return true;
  const e = easter(d.getUTCFullYear());
  return ms === e - 2 * DAY || ms === e + DAY;
}
const ecbDays = [];
{
  let usd = 1.08, gbp = 0.86, jpy = 158.0;
  for (let d = today - 760 * DAY; d < today; d += DAY) {
    usd *= 1 + (rand() - 0.5) * 0.01; gbp *= 1 + (rand() - 0.5) * 0.008; jpy *= 1 + (rand() - 0.5) * 0.012;
    if (targetClosed(d)) continue;
    ecbDays.push({ day: iso(d), USD: usd.toFixed(4), GBP: gbp.toFixed(4), JPY: jpy.toFixed(2) });
  }
}
const closes = {};
for (const [asset, start] of [['BTC', 42000], ['ETH', 2300], ['BNB', 310]]) {
  closes[asset] = new Map();
  let p = start;
  for (let d = today - 760 * DAY; d <= today; d += DAY) {
    p *= 1 + (rand() - 0.5) * 0.04;
    closes[asset].set(d, p.toFixed(2));
  }
}
let ecbUpTo = null;  // the newest day served (null: every day)
const ecbXml = () => {
  const cubes = ecbDays.filter((e) => ecbUpTo === null || e.day <= ecbUpTo).reverse().map((e) =>
    `<Cube time='${e.day}'><Cube currency='USD' rate='${e.USD}'/><Cube currency='JPY' rate='${e.JPY}'/>` +
    `<Cube currency='GBP' rate='${e.GBP}'/></Cube>`).join('\n');
  return `<?xml version="1.0" encoding="UTF-8"?>\n<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" ` +
    `xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref"><gesmes:subject>Reference rates</gesmes:subject>` +
    `<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender><Cube>\n${cubes}\n</Cube></gesmes:Envelope>\n`;
};
const served = [];
const server = http.createServer((req, res) => {
  const u = new URL(req.url, 'http://x');
  served.push(u.pathname);
  if (u.pathname.startsWith('/stats/eurofxref/')) {
    res.writeHead(200, { 'Content-Type': 'text/xml' });
    return res.end(ecbXml());
  }
  if (u.pathname === '/api/v3/klines') {
    const asset = (u.searchParams.get('symbol') || '').replace(/USDT$/, '');
    const from = Number(u.searchParams.get('startTime')), to = Number(u.searchParams.get('endTime'));
    const rows = [];
    for (const [d, c] of closes[asset] || []) {
      if (d >= from && d <= to) rows.push([d, c, c, c, c, '1', d + DAY - 1, '1', 1, '1', '1', '0']);
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    return res.end(JSON.stringify(rows.slice(0, Number(u.searchParams.get('limit') || 1000))));
  }
  res.writeHead(404);
  res.end('{}');
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${server.address().port}`;

// ------------------------------------------------------------ the folder

const secrets = tempDir('fx-secrets');
const env = { ...process.env, KAVRO_SECRETS_DIR: secrets };
// Run without blocking: the loopback servers answer from this process.
let devExe = dev;
const devRun = async (dir, ...args) => {
  let out;
  try {
    out = (await promisify(execFile)(devExe, args, { env: { ...env, KAVRO_DATA_DIR: dir }, encoding: 'utf8', maxBuffer: 1 << 28 })).stdout;
  } catch (e) {
    throw new Error(`kavro-dev ${args.slice(0, 2).join(' ')} exited ${e.status}: ${String(e.stdout).slice(-600)} ${String(e.stderr).slice(-600)}`);
  }
  const lines = out.trim().split('\n');
  const last = lines.at(-1);
  assert(!last.startsWith('err:'), `kavro-dev ${args.slice(0, 2).join(' ')}: ${last}`);
  return { value: JSON.parse(last), lines };
};
const sql = async (dir, q) => (await devRun(dir, 'app', 'sql', dir, q)).value;

// Round trips a scripted connector plays into an account.
async function addAccount(dir, name, provider, currency) {
  return (await devRun(dir, 'app', 'account-add', dir, '--name', name, '--provider', provider, '--connection', 'api_key',
    '--currency', currency, '--connector-id', 'fake')).value.id;
}
async function play(dir, id, fills) {
  await devRun(dir, 'app', 'sync-fake', dir, id, JSON.stringify([{ op: 'add_executions', records: fills }, { op: 'return' }]));
}
const fill = (id, symbol, side, qty, price, fee, feeAsset, time) =>
  ({ externalId: id, stream: 'spot', symbol, market: 'spot', side, qty, price, fee, feeAsset, time });
async function usdAccountWithEurCommissions(dir) {
  const id = await addAccount(dir, 'USD con commissioni EUR', 'kraken', 'USD');
  const fills = [];
  for (let i = 0; i < 6; i++) {
    const t0 = today - (40 + 11 * i) * DAY + 14 * 3_600_000;
    fills.push(fill(`u${i}a`, 'XBTUSD', 'buy', '1', '100', '5', 'EUR', t0), fill(`u${i}b`, 'XBTUSD', 'sell', '1', '200', '5', 'EUR', t0 + 3_600_000));
  }
  await play(dir, id, fills);
  return id;
}

// A Flex statement in USD with its own EUR/USD and GBP/USD rates on the
// days the other accounts trade too.
function flexStatement(file, days) {
  const ymd = (ms) => iso(ms).replaceAll('-', '');
  const trades = [], rates = [];
  days.forEach((d, i) => {
    trades.push(`<Trade accountId="U7777777" currency="USD" assetCategory="STK" symbol="MSFT" tradeID="B${i}" ibOrderID="OB${i}" dateTime="${ymd(d)};100000" quantity="10" tradePrice="400" ibCommission="-1" ibCommissionCurrency="USD" buySell="BUY" openCloseIndicator="O" levelOfDetail="EXECUTION" />`);
    trades.push(`<Trade accountId="U7777777" currency="USD" assetCategory="STK" symbol="MSFT" tradeID="S${i}" ibOrderID="OS${i}" dateTime="${ymd(d)};150000" quantity="-10" tradePrice="${410 + i}" ibCommission="-1" ibCommissionCurrency="USD" buySell="SELL" openCloseIndicator="C" fifoPnlRealized="${98 + 10 * i}" levelOfDetail="EXECUTION" />`);
    const e = ecbDays.filter((x) => x.day <= iso(d)).at(-1);
    rates.push(`<ConversionRate reportDate="${ymd(d)}" fromCurrency="EUR" toCurrency="USD" rate="${(Number(e.USD) * 1.025).toFixed(4)}" />`);
    rates.push(`<ConversionRate reportDate="${ymd(d)}" fromCurrency="GBP" toCurrency="USD" rate="${(Number(e.USD) / Number(e.GBP) * 1.02).toFixed(4)}" />`);
  });
  fs.writeFileSync(file, `<?xml version="1.0" encoding="UTF-8"?>
<FlexQueryResponse queryName="kavro" type="AF"><FlexStatements count="1">
<FlexStatement accountId="U7777777" fromDate="${ymd(days[0])}" toDate="${ymd(days.at(-1))}" period="Custom" whenGenerated="${ymd(today)};080000">
<AccountInformation accountId="U7777777" currency="USD" name="Conto IBKR" />
<Trades>
${trades.join('\n')}
</Trades>
<ConversionRates>
${rates.join('\n')}
</ConversionRates>
</FlexStatement></FlexStatements></FlexQueryResponse>
`);
}

async function serve(dir, exePath = exe, extraEnv = {}) {
  const k = await startKavro(exePath, { dir, secretsDir: secrets, env: extraEnv });
  const token = JSON.parse((await redeem(k, k.code)).body).token;
  const ok = async (cmd, args = {}) => {
    const r = await invokePost(k, token, cmd, args);
    assert(r.status === 200, `${cmd} ${JSON.stringify(args).slice(0, 200)}: HTTP ${r.status} ${r.raw.toString().slice(0, 400)}`);
    return r.value;
  };
  return { k, ok };
}

const CURRENCIES = ['EUR', 'GBP', 'JPY'];
const view = (currency) => ({ filter: {}, currency, timezone: 'UTC', dayBasis: 'close_time' });

// Every closed trade as the day details show it, per currency.
async function converted(ok, closeDays) {
  const out = {};
  for (const c of CURRENCIES) {
    const per = {};
    for (const day of closeDays) {
      const d = await ok('day_detail', { view: view(c), date: day });
      for (const x of d.converted) if (x.status === 'closed') per[x.tradeId] = x;
    }
    out[c] = per;
  }
  return out;
}
const closedTrades = async (dir) => (await sql(dir,
  'SELECT t.id, t.account_id, t.pnl_currency, t.net_pnl, t.close_time, t.quality, a.provider FROM trades t JOIN accounts a ON a.id = t.account_id ' +
  "WHERE t.status = 'closed' AND t.close_time IS NOT NULL ORDER BY t.id")).map(([id, account, currency, net, closeTime, quality, provider]) =>
  ({ id, account, currency, net, closeTime, quality, provider }));
async function model(dir) {
  const doc = {
    rates: (await sql(dir, 'SELECT date, base, quote, rate, source FROM fx_rates')).map(([date, b, q, rate, source]) => ({ date, base: b, quote: q, rate, source })),
    batches: (await sql(dir, 'SELECT id, account_id FROM import_batches')).map(([id, account]) => ({ id, account })),
    accounts: (await sql(dir, 'SELECT id, provider FROM accounts')).map(([id, provider]) => ({ id, provider })),
    trades: await closedTrades(dir),
    currencies: CURRENCIES,
    parity: true,
  };
  return JSON.parse(execFileSync(python, [path.join(root, 'shell/commands/testing/fx_model.py')],
    { input: JSON.stringify(doc), encoding: 'utf8', env: { PATH: '/usr/bin:/bin' }, maxBuffer: 1 << 28 }));
}
// Two decimal texts equal to 20 significant digits (the program's decimal
// rounds a quotient to 28 places, the model keeps 60 digits).
const close = (a, b) => {
  if (a === null || b === null || a === undefined || b === undefined) return a == b;
  const x = Number(a), y = Number(b);
  return Math.abs(x - y) <= Math.max(Math.abs(x), Math.abs(y)) * 1e-15 + 1e-18;
};

// The folder as a trader's would be: accounts built before any rate, the
// demo, a Flex statement imported through the page's commands.
async function livedFolder(kavroExe) {
  const dir = tempDir('fx-routes');
  // Accounts built before any rate is stored.
  const usdEur = await usdAccountWithEurCommissions(dir);
  const ethbtc = await addAccount(dir, 'Binance ETHBTC', 'binance', 'BTC');
  {
    const fills = [];
    for (let i = 0; i < 8; i++) {
      const t0 = today - (20 + 9 * i) * DAY + 9 * 3_600_000;
      fills.push(fill(`e${i}a`, 'ETHBTC', 'buy', '2', `0.05${i}`, '0.0001', 'BTC', t0),
        fill(`e${i}b`, 'ETHBTC', 'sell', '2', `0.05${i + 1}`, i % 2 ? '0.0001' : '0.01', i % 2 ? 'BTC' : 'BNB', t0 + 7_200_000));
    }
    await play(dir, ethbtc, fills);
  }
  const flexDays = [60, 51, 33, 24].map((n) => today - n * DAY).filter((d) => !targetClosed(d));
  // A USD account with GBP commissions on the statement's days and three
  // days after (an earlier version converted them at the statement's
  // GBP/USD), and a GBP account paying its fees in BNB (BNB -> USDT -> USD
  // -> EUR -> GBP: no single pair reaches it).
  const usdGbp = await addAccount(dir, 'USD con commissioni GBP', 'kraken', 'USD');
  {
    const fills = [];
    flexDays.forEach((d, i) => {
      for (const [k, at] of [[0, d], [1, d + 3 * DAY]]) {
        const t0 = at + 13 * 3_600_000;
        fills.push(fill(`g${i}${k}a`, 'XBTUSD', 'buy', '1', '300', '2', 'GBP', t0),
          fill(`g${i}${k}b`, 'XBTUSD', 'sell', '1', `${320 + i}`, '2', 'GBP', t0 + 3_600_000));
      }
    });
    await play(dir, usdGbp, fills);
  }
  const gbpBnb = await addAccount(dir, 'GBP con commissioni BNB', 'binance', 'GBP');
  {
    const fills = [];
    for (let i = 0; i < 6; i++) {
      const t0 = today - (15 + 7 * i) * DAY + 11 * 3_600_000;
      fills.push(fill(`b${i}a`, 'BTCGBP', 'buy', '0.1', '30000', '0.01', 'BNB', t0),
        fill(`b${i}b`, 'BTCGBP', 'sell', '0.1', `${31000 + 100 * i}`, '0.01', 'BNB', t0 + 3_600_000));
    }
    await play(dir, gbpBnb, fills);
  }
  // The USD account trades on a Flex day too (its 3rd trade: 62 days ago, then the day itself).
  const flexFile = path.join(tempDir('fx-flex'), 'flex.xml');
  flexStatement(flexFile, flexDays);

  const { k, ok } = await serve(dir, kavroExe);
  await ok('demo_enable');
  const accounts = await ok('list_accounts', { includeArchived: true });
  const crypto = accounts.find((a) => a.provider === 'demo' && a.baseCurrency === 'USDT');
  assert(crypto, 'the demo USDT account');
  const inspected = await ok('import_inspect', { path: flexFile });
  const best = inspected.candidates[0];
  eq(best.importerId, 'ibkr-flex-xml', 'the Flex importer');
  const ib = await ok('create_account', { draft: { name: 'IBKR', provider: best.provider, connectorId: best.importerId, connection: 'file_import',
    kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null },
    credentials: {}, startSync: false });
  const committed = await ok('import_commit', { accountId: ib.id, path: flexFile, importerId: best.importerId,
    options: { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false } });
  await stopKavro(k);
  return { dir, usdEur, usdGbp, gbpBnb, ethbtc, ib, committed, flexDays };
}

// Every closed trade in each currency against the model; returns what the
// program showed.
async function againstModel(dir, ok, label) {
  const closeDays = [...new Set((await closedTrades(dir)).map((x) => iso(Math.floor(x.closeTime / DAY) * DAY)))].sort();
  const expected = await model(dir);
  const got = await converted(ok, closeDays);
  for (const c of CURRENCIES) {
    await t.check(`${label}${c}: every closed trade's rate, day, quality and net equal the model's`, async () => {
      const want = expected[c];
      const ids = Object.keys(want);
      assert(ids.length > 200, `${ids.length} closed trades`);
      let convertedCount = 0;
      const wrong = [];
      for (const id of ids) {
        const w = want[id], g = got[c][id];
        assert(g, `trade ${id} missing from the day details`);
        if (w === null) {
          if (g.net !== null) wrong.push(`${id}: converted at ${g.fxRate}, the model finds no rate`);
          continue;
        }
        convertedCount++;
        if (!close(g.fxRate, w.rate) || g.rateDate !== w.rateDate || g.quality !== w.quality || !close(g.net, w.net)) {
          wrong.push(`${id}: got ${g.fxRate} ${g.rateDate} ${g.quality} ${g.net}, want ${w.rate} ${w.rateDate} ${w.quality} ${w.net}`);
        }
      }
      assert(wrong.length === 0, `${wrong.length} differ: ${wrong.slice(0, 5).join('; ')}`);
      // Every USDT, BTC and USD trade reaches the reference currency.
      eq(convertedCount, ids.length, `${c}: converted of closed`);
      console.log(`  ${c}: ${convertedCount} of ${ids.length} closed trades converted, as the model`);
    });
  }
  return { got, closeDays };
}

// The IBKR trades at the statement's own rate, every other USD trade at the ECB's.
async function brokerRatesOwn(dir, ib, flexDays, got, label) {
  await t.check(`${label}a broker's rates: the IBKR trades at its own rate, every other account at the ECB's`, async () => {
    const trades = await closedTrades(dir);
    const ibTrades = trades.filter((x) => x.account === ib.id);
    eq(ibTrades.length, flexDays.length, 'one closed trade per Flex day');
    for (const tr of ibTrades) {
      const e = ecbDays.filter((x) => x.day <= iso(tr.closeTime)).at(-1);
      const g = got.EUR[tr.id];
      const broker = Number((Number(e.USD) * 1.025).toFixed(4));  // as the statement states it
      assert(Math.abs(Number(g.fxRate) - 1 / broker) < 1e-12, `IBKR ${iso(tr.closeTime)}: ${g.fxRate}, the statement's ${broker}`);
      eq([g.quality, g.notesIt.length], ['complete', 0]);
    }
    const others = trades.filter((x) => x.account !== ib.id && x.currency === 'USD');
    const onFlexDays = others.filter((x) => flexDays.some((d) => iso(d) === iso(x.closeTime)));
    assert(onFlexDays.length > 0, 'another account trades on a day of the statement');
    for (const tr of others) {
      const e = ecbDays.filter((x) => x.day <= iso(tr.closeTime)).at(-1);
      assert(Math.abs(Number(got.EUR[tr.id].fxRate) - 1 / Number(e.USD)) < 1e-12, `${tr.id} ${iso(tr.closeTime)}: ${got.EUR[tr.id].fxRate} vs ECB ${e.USD}`);
    }
    console.log(`  ${others.length} USD trades of other accounts at the ECB rate, ${onFlexDays.length} of them on the statement's days`);
  });
}

// Each trade's figures as the earlier version showed them (`was`) against
// this version's (`got`): the same wherever that version had a rate, except
// where a broker's rates had reached other accounts. Only a version from
// before costs were converted anew (`reconverts`) left something to convert
// now; a later one's figures all stay.
async function keptFigures(dir, ib, flexDays, was, got, label, reconverts) {
  await t.check(`${label}views where one pivot sufficed keep their figures (the earlier version against this one)`, async () => {
    // The earlier version let the statement's rates convert every account's
    // USD (and USDT through it) on its days and, for GBP/USD (no shared
    // pair), up to 10 days on.
    const reach = (x) => flexDays.some((d) => x.closeTime >= d && x.closeTime < d + 11 * DAY);
    const usdLike = (c) => ['USD', 'USDT', 'USDC', 'FDUSD', 'TUSD', 'DAI', 'USDP', 'BUSD'].includes(c.toUpperCase());
    const flexUsd = new Set((await closedTrades(dir)).filter((x) => x.account !== ib.id && usdLike(x.currency) && reach(x))
      .map((x) => String(x.id)));
    let same = 0, newly = 0, broker = 0, costed = 0;
    const moved = [];
    for (const c of CURRENCIES) {
      for (const [id, w] of Object.entries(was[c])) {
        const g = got[c][id];
        assert(g, `${c} ${id}: gone`);
        if (w.net === null) { if (g.net !== null) newly++; continue; }
        const key = (x) => JSON.stringify([x.net, x.fxRate, x.rateDate, x.quality, x.notesIt, x.commission, x.fees]);
        if (key(w) === key(g)) { same++; continue; }
        if (flexUsd.has(id) || String(ib.id) === String(g.accountId)) { broker++; continue; }
        // A cost the earlier version left out (no single pair reached it)
        // that a chain of rates converts now.
        if (w.notesIt.some((n) => n.includes('non convertibile')) && !g.notesIt.some((n) => n.includes('non convertibile'))) {
          costed++;
          continue;
        }
        moved.push(`${c} ${id}: ${key(w)} -> ${key(g)}`);
      }
    }
    assert(moved.length === 0, `${moved.length} moved: ${moved.slice(0, 4).join('; ')}`);
    // Something the earlier version could not convert (a view, or a cost) is
    // converted now; a version with today's chains leaves only costs.
    if (reconverts) assert(same > 0 && newly + costed > 0, `${same} same, ${newly} newly converted, ${costed} costed`);
    else assert(same > 0 && newly + costed + broker === 0, `${same} same, ${newly} newly converted, ${broker} at a broker rate, ${costed} costed`);
    console.log(`  ${same} figures unchanged, ${newly} newly converted, ${broker} no longer at another account's broker rate, ${costed} with a cost left out before`);
  });
}

// Every trade's costs, net and notes, keyed by its account's name, symbol,
// direction and opening time (ids differ between folders).
async function tradeFigures(dir) {
  const out = new Map();
  for (const [name, symbol, direction, open, close, commission, funding, swap, other, net, quality, notes] of await sql(dir,
    'SELECT a.name, t.symbol, t.direction, t.open_time, t.close_time, t.commission, t.funding, t.swap, t.other_fees, ' +
    't.net_pnl, t.quality, t.quality_notes FROM trades t JOIN accounts a ON a.id = t.account_id ' +
    'ORDER BY a.name, t.symbol, t.direction, t.open_time, t.close_time, t.net_pnl')) {
    let key = `${name} | ${symbol} | ${direction} | ${open}`;
    for (let n = 2; out.has(key); n++) key = `${name} | ${symbol} | ${direction} | ${open} #${n}`;
    out.set(key, { close, commission, funding, swap, other, net, quality, notes });
  }
  return out;
}
// The same figures in two folders, trade for trade.
function sameFigures(got, want, what) {
  const wrong = [];
  for (const [key, w] of want) {
    const g = got.get(key);
    if (!g) { wrong.push(`${key}: missing`); continue; }
    if (JSON.stringify(g) !== JSON.stringify(w)) wrong.push(`${key}: ${JSON.stringify(g)} vs clean ${JSON.stringify(w)}`);
  }
  for (const key of got.keys()) if (!want.has(key)) wrong.push(`${key}: not in the clean folder`);
  assert(wrong.length === 0, `${what}: ${wrong.length} of ${want.size} trades differ: ${wrong.slice(0, 4).join('; ')}`);
}
const sumOf = (figures, name, field) => [...figures].filter(([k]) => k.startsWith(`${name} |`))
  .reduce((a, [, x]) => a + Number(x[field] || 0), 0);
// Each trade's id to its key in tradeFigures' terms (a rebuild gives new ids).
async function idKeys(dir) {
  const out = new Map();
  for (const [id, name, symbol, direction, open] of await sql(dir, 'SELECT t.id, a.name, t.symbol, t.direction, t.open_time ' +
    'FROM trades t JOIN accounts a ON a.id = t.account_id ORDER BY a.name, t.symbol, t.direction, t.open_time, t.close_time, t.net_pnl')) {
    let key = `${name} | ${symbol} | ${direction} | ${open}`;
    for (let n = 2; [...out.values()].includes(key); n++) key = `${name} | ${symbol} | ${direction} | ${open} #${n}`;
    out.set(String(id), key);
  }
  return out;
}
// Figures by trade id of one folder, under the ids another state of it gives the same trades.
function underIds(byId, from, to) {
  const back = new Map([...to].map(([id, key]) => [key, id]));
  return Object.fromEntries(Object.entries(byId).map(([c, per]) => [c, Object.fromEntries(Object.entries(per)
    .filter(([id]) => back.has(from.get(String(id)))).map(([id, x]) => [back.get(from.get(String(id))), x]))]));
}
// Trades of each account whose row an open rewrote (a rebuild writes them anew).
async function rowIds(dir) {
  return Object.fromEntries((await sql(dir, 'SELECT a.name, group_concat(t.id) FROM accounts a JOIN trades t ON t.account_id = a.id GROUP BY a.id'))
    .map(([name, ids]) => [name, ids]));
}

try {
  const { dir, usdEur, ib, committed, flexDays } = await livedFolder(exe);
  const noRate = 'Costo in EUR non convertibile in USD: escluso dal totale';
  const notesOf = (id) => sql(dir, `SELECT quality_notes, commission, net_pnl FROM trades WHERE account_id = '${id}' ORDER BY open_time`);

  await t.check('before any rate: the EUR commissions of the USD account stay out of its totals', async () => {
    const rows = await notesOf(usdEur);
    eq(rows.length, 6, 'six trades');
    for (const [notes, commission, net] of rows) {
      assert(notes.includes(noRate), notes);
      eq([commission, net], ['0', '100']);
    }
    eq((await sql(dir, "SELECT count(*) FROM fx_rates WHERE source LIKE 'ibkr_flex@batch:%'"))[0][0], flexDays.length * 2, 'the statement\'s rates, held by its batch');
  });

  // The shared rate update, as the scheduler, the command and kavro-dev run it.
  const update = await devRun(dir, 'app', 'fx-update', dir, '--ecb-url', base, '--market-url', base);
  const reports = update.value;
  await t.check('fx-update: ECB days and crypto closes stored; the account whose costs lacked a rate rebuilt', async () => {
    eq(reports.map((r) => r.source), ['ecb', 'crypto']);
    eq(reports[0].latestDate, ecbDays.at(-1).day);
    assert(reports[1].assetsUpdated.includes('BTC') && reports[1].assetsUpdated.includes('BNB'), JSON.stringify(reports[1]));
    const reasons = update.lines.filter((l) => l.includes('kavro://data-changed')).map((l) => JSON.parse(l.slice(l.indexOf('{'))).reason);
    assert(reasons.includes('rebuild'), `events ${update.lines.join(' | ').slice(0, 400)}`);
    for (const [notes, commission, net] of await notesOf(usdEur)) {
      assert(!notes.includes(noRate), notes);
      assert(notes.includes('Costo in EUR convertito in USD con prezzo storico del'), notes);
      assert(Number(commission) > 5 && Number(net) < 100 && Number(net) > 88, `${commission} ${net}`);
    }
    const [, commission, net] = (await notesOf(usdEur))[0];
    console.log(`  the USD account's first trade: commission ${commission}, net 100 -> ${net}`);
  });

  let { k, ok } = await serve(dir);
  const { got, closeDays } = await againstModel(dir, ok, '');
  await brokerRatesOwn(dir, ib, flexDays, got, '');

  await t.check('undo of the Flex import: its rates no longer convert anything, no other figure moves', async () => {
    const others = Object.fromEntries(Object.entries(got.GBP).filter(([, x]) => x.accountId !== ib.id));
    await ok('undo_import', { accountId: ib.id, batchId: committed.batchId });
    const after = await converted(ok, closeDays);
    for (const [id, x] of Object.entries(others)) eq([after.GBP[id].net, after.GBP[id].fxRate], [x.net, x.fxRate], `trade ${id}`);
    assert(!Object.values(after.GBP).some((x) => x.accountId === ib.id), 'the batch\'s trades are gone');
    eq((await sql(dir, "SELECT count(*) FROM fx_rates WHERE source LIKE 'ibkr_flex@batch:%'"))[0][0], flexDays.length * 2, 'the rates stay stored');
  });
  await stopKavro(k);

  // Waits until the start-up's rebuild of the accounts due has ended.
  const settled = async (d) => {
    const deadline = Date.now() + 180_000;
    while ((await sql(d, 'SELECT count(*) FROM rebuild_due'))[0][0] !== 0) {
      assert(Date.now() < deadline, 'accounts still due after three minutes');
      await sleep(250);
    }
  };
  const copiesIn = (d) => fs.readdirSync(d).filter((n) => /^kavro\.db\.pre-v\d+-\d{8}-\d{6}\.bak$/.test(n)).sort();
  let laterDay = false;
  for (const folder of legacy ? legacy.split(',') : []) {
    // A folder an earlier version made and lived in (its Flex rows stored as
    // "ibkr_flex"), opened by this one.
    const label = `${path.basename(folder)} folder: `;
    devExe = path.join(folder, 'kavro-dev');
    const old = await livedFolder(path.join(folder, 'kavro'));
    await devRun(old.dir, 'app', 'fx-update', old.dir, '--ecb-url', base, '--market-url', base);
    // What the earlier version shows, read by its own programs before this
    // version opens (and migrates) the folder.
    const stored = (await sql(old.dir, "SELECT count(*) FROM fx_rates WHERE source = 'ibkr_flex' OR source LIKE 'ibkr_flex@batch:%'"))[0][0];
    const closeDays = [...new Set((await closedTrades(old.dir)).map((x) => iso(Math.floor(x.closeTime / DAY) * DAY)))].sort();
    const earlier = await serve(old.dir, path.join(folder, 'kavro'));
    const was = await converted(earlier.ok, closeDays);
    await stopKavro(earlier.k);
    const wasFigures = await tradeFigures(old.dir);
    const wasIds = await rowIds(old.dir);
    const wasKeys = await idKeys(old.dir);
    const fromVersion = (await sql(old.dir, 'PRAGMA user_version'))[0][0];
    // The same folder again, for a first start cut short by kill -9.
    const killed = tempDir('fx-killed');
    fs.cpSync(old.dir, killed, { recursive: true });
    devExe = dev;
    // A clean folder: the same inputs through this build alone.
    const clean = await livedFolder(exe);
    await devRun(clean.dir, 'app', 'fx-update', clean.dir, '--ecb-url', base, '--market-url', base);
    const cleanFigures = await tradeFigures(clean.dir);
    await t.check(`${label}the statement's rates stored (by the batch, or without an owner before batches held them)`, async () => {
      eq(stored, old.flexDays.length * 2);
    });
    const s2 = await serve(old.dir);
    await settled(old.dir);
    const seen = await againstModel(old.dir, s2.ok, label);
    await t.check(`${label}every trade's costs and net equal a clean folder's`, async () => {
      const now = await tradeFigures(old.dir);
      sameFigures(now, cleanFigures, 'after the update');
      for (const name of ['USD con commissioni EUR', 'USD con commissioni GBP', 'GBP con commissioni BNB']) {
        console.log(`  ${name}: costs ${sumOf(wasFigures, name, 'commission').toFixed(2)} -> ${sumOf(now, name, 'commission').toFixed(2)}, ` +
          `net ${sumOf(wasFigures, name, 'net').toFixed(2)} -> ${sumOf(now, name, 'net').toFixed(2)} (clean ${sumOf(cleanFigures, name, 'net').toFixed(2)})`);
      }
    });
    // The step that converts costs anew rebuilds the accounts holding
    // converted costs; in a folder already past it no later step rebuilds
    // these accounts.
    const reconverts = fromVersion < 18;
    await t.check(`${label}${reconverts ? 'only the accounts holding converted costs were rebuilt' : 'no account rebuilt: the folder is past the step that converts costs anew'}`, async () => {
      const now = await rowIds(old.dir);
      const demoUsdt = (await sql(old.dir, "SELECT name FROM accounts WHERE provider = 'demo' AND base_currency = 'USDT'"))[0][0];
      eq(now[demoUsdt], wasIds[demoUsdt], 'the demo USDT account\'s trades kept their rows');
      const rebuilt = Object.keys(now).filter((n) => now[n] !== wasIds[n]).sort();
      if (reconverts) assert(now['GBP con commissioni BNB'] !== wasIds['GBP con commissioni BNB'], 'the BNB account rebuilt');
      else eq(rebuilt, [], 'the accounts rebuilt');
      console.log(`  rebuilt: ${rebuilt.join(', ')}; kept: ${Object.keys(now).filter((n) => now[n] === wasIds[n]).sort().join(', ')}`);
    });
    await keptFigures(old.dir, old.ib, old.flexDays, underIds(was, wasKeys, await idKeys(old.dir)), seen.got, label, reconverts);
    await brokerRatesOwn(old.dir, old.ib, old.flexDays, seen.got, label);
    await stopKavro(s2.k);

    // A later ECB day, through both folders.
    if (!laterDay) {
      laterDay = true;
      const last = ecbDays.at(-1);
      ecbDays.push({ day: iso(today), USD: (Number(last.USD) * 1.002).toFixed(4), GBP: last.GBP, JPY: last.JPY });
    }
    await devRun(old.dir, 'app', 'fx-update', old.dir, '--ecb-url', base, '--market-url', base);
    await devRun(clean.dir, 'app', 'fx-update', clean.dir, '--ecb-url', base, '--market-url', base);
    await t.check(`${label}after a later ECB update, still equal to the clean folder`, async () => {
      sameFigures(await tradeFigures(old.dir), await tradeFigures(clean.dir), 'after the later update');
    });

    await t.check(`${label}kill -9 during the first start, then a start: equal to the uninterrupted update, one copy`, async () => {
      for (const delay of [30, 150, 400, 900]) {
        const k = await startKavro(exe, { dir: killed, secretsDir: secrets, wait: false });
        await sleep(delay);
        k.child.kill('SIGKILL');
        await k.exited;
      }
      const s3 = await serve(killed);
      await settled(killed);
      await stopKavro(s3.k);
      sameFigures(await tradeFigures(killed), cleanFigures, 'after kill -9');
      const copies = copiesIn(killed);
      eq(copies.length, 1, `copies ${copies.join(', ')}`);
      assert(copies[0].startsWith(`kavro.db.pre-v${fromVersion}-`), `${copies[0]}: the copy of the data from before the update`);
      console.log(`  copies after four cut-short starts: ${copies.join(', ')}`);
    });
  }

  // Updates one after another: the oldest version's folder opened by the
  // newer one, then by this one, beside the copy an update before them left.
  const versions = legacy ? legacy.split(',') : [];
  if (versions.length >= 2) {
    await t.check('a folder through two updates keeps two copies after a third; the log names the one removed', async () => {
      const byAge = [...versions].sort();  // v14 before v17
      const d = tempDir('fx-copies');
      for (const folder of byAge) {
        const s = await serve(d, path.join(folder, 'kavro'));
        if (folder === byAge[0]) await s.ok('demo_enable');
        await stopKavro(s.k);
      }
      const first = copiesIn(d);
      eq(first.length, 1, `after the first update: ${first.join(', ')}`);
      // The copy an update before these would have left.
      const earliest = first[0].replace(/pre-v\d+-\d{8}-\d{6}/, 'pre-v13-20200101-000000');
      fs.copyFileSync(path.join(d, first[0]), path.join(d, earliest));
      fs.writeFileSync(path.join(d, 'kavro.db.pre-v12-mine.bak'), 'a file of the user\'s');
      const s = await serve(d);
      await stopKavro(s.k);
      const after = copiesIn(d);
      eq(after.length, 2, `after the third update: ${after.join(', ')}`);
      assert(!after.includes(earliest) && after.includes(first[0]), after.join(', '));
      assert(fs.existsSync(path.join(d, 'kavro.db.pre-v12-mine.bak')), 'the user\'s file stays');
      const line = readLogs(d).split('\n').find((l) => l.includes('older pre-update copies removed'));
      assert(line && line.includes(earliest), `log: ${line}`);
      console.log(`  kept ${after.join(', ')}; ${line.trim().slice(-160)}`);
    });
  }

  if (hooks) {
    const hookEnv = { KAVRO_TEST_ECB_URL: base, KAVRO_TEST_MARKET_URL: base };
    await t.check('fx_update command: new ECB days rebuild the account built before them', async () => {
      const d2 = tempDir('fx-command');
      const id = await usdAccountWithEurCommissions(d2);
      const s = await serve(d2, exe, hookEnv);
      const r = await s.ok('fx_update', {});
      eq(r.map((x) => x.source), ['ecb', 'crypto']);
      await stopKavro(s.k);
      const rows = await sql(d2, `SELECT quality_notes, net_pnl FROM trades WHERE account_id = '${id}'`);
      eq(rows.length, 6);
      for (const [notes, net] of rows) assert(!notes.includes(noRate) && Number(net) < 100, `${notes} ${net}`);
      console.log(`  net of the first trade after fx_update: ${rows[0][1]}`);
    });
    await t.check('the scheduler\'s timed update: the same rebuild without any command', async () => {
      const d3 = tempDir('fx-scheduler');
      const id = await usdAccountWithEurCommissions(d3);
      // fxAutoUpdate is on by default: the first tick, 20 s after the start, updates.
      eq((await devRun(d3, 'app', 'settings-get', d3)).value.fxAutoUpdate, true, 'automatic updates on');
      const s = await serve(d3, exe, hookEnv);
      const deadline = Date.now() + 120_000;
      let net = '100';
      while (Date.now() < deadline) {
        await sleep(2000);
        const page = await s.ok('query_trades', { view: view('USD'), page: { sort: 'openTime', desc: false, offset: 0, limit: 50 } });
        const mine = page.rows.filter((x) => x.accountId === id);
        if (mine.length === 6 && mine.every((x) => Number(x.netPnl) < 100)) { net = mine[0].netPnl; break; }
      }
      await stopKavro(s.k);
      assert(Number(net) < 100, `still ${net} after two minutes`);
      console.log(`  net of the first trade after the scheduler's update: ${net}`);
      assert(served.some((p) => p.startsWith('/stats/eurofxref/')), 'the ECB file was fetched');
    });
  }
} catch (e) {
  t.failed++;
  console.log(`FAIL setup: ${e && e.stack ? e.stack : e}`);
} finally {
  server.close();
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
