// Black-box checks of insights, intel_related_trades and ai_status through
// `kavro --serve`, as the page calls them (POST /ipc/invoke/<cmd> with the
// session's token): an empty data folder, imported statements of 29 and 30
// closed trades, the demo data, and the model status against a loopback
// stand-in of a local model server. Prints "N passed, N failed".
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, sleep, pageCalls } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
if (!exe || !dev) { console.log('usage: insights_routes.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();

// The card id: 64-bit FNV-1a over the parts' UTF-8 bytes, 0xff after each part.
function insightId(...parts) {
  let h = 0xcbf29ce484222325n;
  for (const p of parts) {
    for (const b of Buffer.from(p, 'utf8')) { h ^= BigInt(b); h = (h * 0x100000001b3n) & 0xffffffffffffffffn; }
    h ^= 0xffn;
  }
  return `ins-${h.toString(16).padStart(16, '0')}`;
}

const DEFAULT_FILTER = '{"accountIds":[],"groupIds":[],"providers":[],"accountKinds":[],"markets":[],"assetClasses":[],'
  + '"symbols":[],"strategies":[],"tags":[],"mistakes":[],"hasJournal":null,"minRating":null,"direction":null,'
  + '"outcome":null,"outcomeManual":null,"beStop":null,"status":null,"from":null,"to":null,"timeBasis":null,'
  + '"minDurationMs":null,"maxDurationMs":null,"minPnl":null,"maxPnl":null,"minFees":null,"maxFees":null,'
  + '"hourFrom":null,"hourTo":null,"weekdays":[],"sessions":[],"text":null,"includeArchived":false,"includeDemo":false}';
const VIEW = { filter: JSON.parse(DEFAULT_FILTER), currency: 'EUR', timezone: 'Europe/Rome', dayBasis: 'close_time' };

async function session(dir, secretsDir) {
  const k = await startKavro(exe, { dir, secretsDir });
  const { call } = await pageCalls(k);
  // The whole answer, as these checks read `value` and `raw` of it.
  const ok = async (cmd, args) => {
    const r = await call(cmd, args);
    assert(r.ok, `${cmd} failed: ${r.raw.slice(0, 400)}`);
    return r;
  };
  return { k, call, ok };
}

// A statement of `n` closed round trips, one every 5 hours, alternating
// results; in the generic table importer's column layout.
function statement(n) {
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
  let at = Date.UTC(2024, 0, 8, 8);
  for (let i = 0; i < n; i++) {
    at += 5 * 3_600_000;
    const pnl = i % 3 === 0 ? -12.5 : 20 + i;
    lines.push([iso(at), iso(at + 45 * 60_000), i % 2 ? 'EURUSD' : 'BTCUSDT', 'buy', '1.0', '100.00000', '101.00000', '0.70', pnl.toFixed(2)].join(','));
  }
  return lines.join('\n') + '\n';
}

async function importStatement(s, dir, n) {
  const csv = path.join(dir, `statement-${n}.csv`);
  fs.writeFileSync(csv, statement(n));
  const draft = { name: `Conto ${n}`, provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const acc = (await s.ok('create_account', { draft, credentials: {}, startSync: false })).value;
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'EUR', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
  const r = (await s.ok('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options })).value;
  assert(r.trades === n, `import made ${r.trades} trades, not ${n}`);
  return acc;
}

// What the page does with a card's filter: its active entries laid over the
// view's filter; then the explorer's count of the closed trades it shows.
const ACTIVE = (v) => v !== null && v !== undefined && !(Array.isArray(v) && v.length === 0) && v !== false;
function cardView(view, card) {
  const own = Object.fromEntries(Object.entries(card.filter).filter(([, v]) => ACTIVE(v)));
  return Object.keys(own).length === 0 ? null : { ...view, filter: { ...view.filter, ...own } };
}
async function reopenedCount(s, view) {
  return (await s.ok('query_trades', { view, page: { offset: 0, limit: 1, sort: 'closeTime', desc: true } })).value.total;
}
// Every card with a filter reopens exactly the trades it counted, and its
// related trades are among them.
async function checkCardFilters(s, view, cards, label) {
  const wrong = [];
  let checked = 0;
  for (const c of cards) {
    const v = cardView(view, c);
    if (!v) continue;
    checked++;
    const total = await reopenedCount(s, v);
    if (total !== c.sampleSize) wrong.push(`${c.kind} ${c.titleIt}: counts ${c.sampleSize}, filter opens ${total} (${JSON.stringify(v.filter).slice(0, 200)})`);
  }
  eq(wrong, [], `${label}: cards whose filter opens other trades`);
  return checked;
}

// ---------------------------------------------------------------- empty folder and statements

{
  const dir = tempDir('insights-empty');
  const s = await session(dir, tempDir('insights-empty-secrets'));
  await t.check('insights on an empty data folder: the one sample_too_small card, byte for byte', async () => {
    const r = await s.ok('insights', { view: VIEW });
    const want = `[{"id":"${insightId('sample', '0')}","kind":"sample_too_small",`
      + '"titleIt":"Campione insufficiente per analisi statistiche",'
      + '"descriptionIt":"Nella selezione ci sono 0 operazioni chiuse valutabili: ne servono almeno 30 per individuare pattern con un minimo di affidabilità. Amplia il periodo o la selezione dei conti.",'
      + '"accounts":[],"periodFrom":null,"periodTo":null,"sampleSize":0,'
      + '"evidence":{"evidenceType":"observation","metricIt":"Operazioni chiuse","value":0.0,"baseline":30.0,"unit":"trade","test":null,"pValue":null,"qValue":null,"ciLow":null,"ciHigh":null,"sampleSize":0,"baselineSize":null},'
      + `"reliability":"insufficient","limitationsIt":[],"relatedTradeKeys":[],"filter":${DEFAULT_FILTER},"score":0.0}]`;
    eq(r.raw, want, 'raw answer');
  });
  await t.check('insights: a zone outside the table is invalid_input, no card', async () => {
    for (const tz of ['europe/rome', 'Europe/Rome ', 'Factory', 'posixrules', 'localtime']) {
      const r = await s.call('insights', { view: { ...VIEW, timezone: tz } });
      assert(!r.ok && r.error.code === 'invalid_input' && r.error.message === `invalid timezone '${tz}'`, `${tz}: ${r.raw}`);
    }
    for (const tz of ['America/Coyhaique', 'US/Eastern', 'GMT+0']) assert((await s.call('insights', { view: { ...VIEW, timezone: tz } })).ok, tz);
  });
  await t.check('insights: a missing view is the argument error', async () => {
    const r = await s.call('insights', {});
    assert(!r.ok && typeof r.error === 'string' && r.error.startsWith('invalid args `view` for command `insights`'), r.raw);
  });

  let acc29;
  await t.check('29 imported closed trades: the sample card with its id, text, account, period and keys newest first', async () => {
    acc29 = await importStatement(s, dir, 29);
    const view = { ...VIEW, filter: { ...VIEW.filter, accountIds: [acc29.id] } };
    const cards = (await s.ok('insights', { view })).value;
    eq(cards.length, 1, 'one card');
    const c = cards[0];
    eq(c.id, 'ins-2db6db82bae5c6da', 'id');
    eq(c.id, insightId('sample', '29'), 'id from its parts');
    assert(c.descriptionIt.startsWith('Nella selezione ci sono 29 operazioni chiuse valutabili: ne servono almeno 30'), c.descriptionIt);
    eq(c.accounts, ['Conto 29'], 'accounts');
    eq(c.evidence.value, 29, 'value');
    eq(c.relatedTradeKeys.length, 29, 'keys');
    const trades = (await s.ok('intel_related_trades', { keys: c.relatedTradeKeys })).value;
    eq(trades.map((x) => x.key), c.relatedTradeKeys, 'every key is a trade');
    for (let i = 1; i < trades.length; i++) assert(trades[i - 1].closeTime >= trades[i].closeTime, 'newest first');
    eq(c.periodFrom, Math.min(...trades.map((x) => x.openTime)), 'periodFrom');
    eq(c.periodTo, Math.max(...trades.map((x) => x.closeTime)), 'periodTo');
  });
  await t.check('30 imported closed trades: no sample card, the checks run', async () => {
    const acc30 = await importStatement(s, dir, 30);
    const view = { ...VIEW, filter: { ...VIEW.filter, accountIds: [acc30.id] } };
    const cards = (await s.ok('insights', { view })).value;
    assert(!cards.some((c) => c.kind === 'sample_too_small'), JSON.stringify(cards).slice(0, 300));
  });
  await stopKavro(s.k);
}

// ---------------------------------------------------------------- demo data

{
  const s = await session(tempDir('insights-demo'), tempDir('insights-demo-secrets'));
  await s.ok('demo_enable');
  // The demo accounts trade in USD.
  const view = { ...VIEW, currency: 'USD', filter: { ...VIEW.filter, includeDemo: true } };
  const rank = { high: 0, medium: 1, low: 2, insufficient: 3 };
  let cards;
  await t.check('demo data: cards by reliability then score, at most 200 keys each, equal over two calls', async () => {
    const a = await s.ok('insights', { view });
    const b = await s.ok('insights', { view });
    eq(a.raw, b.raw, 'two calls');
    cards = a.value;
    assert(cards.length > 0 && !cards.some((c) => c.kind === 'sample_too_small'), `cards: ${a.raw.slice(0, 300)}`);
    for (let i = 1; i < cards.length; i++) {
      const p = cards[i - 1], c = cards[i];
      assert(rank[p.reliability] < rank[c.reliability] || (rank[p.reliability] === rank[c.reliability] && !(p.score < c.score)), `order at ${i}`);
    }
    for (const c of cards) {
      assert(c.relatedTradeKeys.length <= 200, `${c.id}: ${c.relatedTradeKeys.length} keys`);
      eq(Object.keys(c), ['id', 'kind', 'titleIt', 'descriptionIt', 'accounts', 'periodFrom', 'periodTo', 'sampleSize', 'evidence', 'reliability', 'limitationsIt', 'relatedTradeKeys', 'filter', 'score'], 'card keys');
      eq(Object.keys(c.evidence), ['evidenceType', 'metricIt', 'value', 'baseline', 'unit', 'test', 'pValue', 'qValue', 'ciLow', 'ciHigh', 'sampleSize', 'baselineSize'], 'evidence keys');
    }
  });
  await t.check("demo data: every card's filter reopens exactly the trades it counted (query_trades)", async () => {
    const checked = await checkCardFilters(s, view, cards, 'demo');
    assert(checked >= 3, `only ${checked} cards with a filter`);
    const sessions = cards.filter((c) => c.kind === 'best_session' || c.kind === 'worst_session');
    for (const c of sessions) assert(c.filter.sessions.length === 1, c.titleIt);
  });
  await t.check('intel_related_trades: 200 keys with repeats answer the query_trades rows, 201 are refused', async () => {
    const page = (await s.ok('query_trades', { view, page: { offset: 0, limit: 150, sort: 'closeTime', desc: true } })).value;
    const rows = page.rows;
    assert(rows.length >= 100, `only ${rows.length} rows`);
    const byKey = new Map(rows.map((r) => [r.key, r]));
    const keys = [];
    for (let i = 0; keys.length < 200; i++) keys.push(i % 7 === 3 ? 'no-such-trade' : rows[i % rows.length].key);
    const got = (await s.ok('intel_related_trades', { keys })).value;
    const want = keys.filter((x) => byKey.has(x)).map((x) => byKey.get(x));
    eq(got, want, 'rows in key order, repeats kept, unknown keys skipped');
    const r = await s.call('intel_related_trades', { keys: [...keys, rows[0].key] });
    assert(!r.ok && r.error.code === 'invalid_input' && r.error.message === 'troppe operazioni richieste (massimo 200)', r.raw);
  });
  await stopKavro(s.k);
}

// ---------------------------------------------------------------- a planted history

// 480 closed trades over eight weeks, one every 3 hours from a Monday 00:30
// UTC in winter (London = UTC, New York = UTC-5): trades opened while only
// New York is open lose, those of the London/New York overlap win big, the
// rest alternate; EURUSD pays high fees. Sessions, hours, weekdays, symbols,
// fees and the recent windows all have something to say.
function planted() {
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
  let at = Date.UTC(2024, 0, 8, 0, 30);
  for (let i = 0; i < 480; i++) {
    const h = new Date(at).getUTCHours();
    const day = new Date(at).getUTCDay();
    const weekday = day >= 1 && day <= 5;
    let pnl = i % 2 ? 14 : -11;
    if (weekday && h >= 13 && h < 16) pnl = 60 + (i % 7);
    else if (weekday && h >= 16 && h < 22) pnl = -40 - (i % 5);
    if (i > 360) pnl -= 8;
    const symbol = i % 3 === 0 ? 'EURUSD' : 'BTCUSDT';
    const fee = symbol === 'EURUSD' ? '9.00' : '0.50';
    lines.push([iso(at), iso(at + 50 * 60_000), symbol, i % 4 ? 'buy' : 'sell', '1.0', '100.00000', '101.00000', fee, pnl.toFixed(2)].join(','));
    at += 3 * 3_600_000;
  }
  return lines.join('\n') + '\n';
}

{
  const dir = tempDir('insights-planted');
  const s = await session(dir, tempDir('insights-planted-secrets'));
  const csv = path.join(dir, 'planted.csv');
  fs.writeFileSync(csv, planted());
  const draft = { name: 'Conto Piantato', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const acc = (await s.ok('create_account', { draft, credentials: {}, startSync: false })).value;
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'EUR', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
  eq((await s.ok('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options })).value.trades, 480, 'imported');
  const view = { ...VIEW, timezone: 'UTC', filter: { ...VIEW.filter, accountIds: [acc.id] } };
  await t.check('planted history: the session cards count the overlap in London and New York, as their filters do', async () => {
    const cards = (await s.ok('insights', { view })).value;
    const kinds = cards.map((c) => c.kind);
    assert(kinds.includes('worst_session') || kinds.includes('best_session'), `session cards: ${kinds.join(', ')}`);
    const checked = await checkCardFilters(s, view, cards, 'planted');
    assert(checked >= 4, `only ${checked} cards with a filter: ${kinds.join(', ')}`);
  });
  await stopKavro(s.k);
}

// ---------------------------------------------------------------- ai_status

function stubServer() {
  const state = { requests: [], connections: 0, mode: 'models' };
  const server = http.createServer((req, res) => {
    state.requests.push(`${req.method} ${req.url}`);
    if (state.mode === 'silent') return;  // never answers
    if (state.mode === '404') { res.writeHead(404); res.end('no'); return; }
    if (state.mode === 'big') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(`{"models":[{"name":"${'x'.repeat(1100000)}"}]}`);
      return;
    }
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ models: [{ name: 'a' }, { model: 'b' }, { name: 'c' }, 'd', { name: 5 }] }));
  });
  server.on('connection', (sock) => { state.connections++; sock.on('error', () => {}); });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, port: server.address().port })));
}

{
  const dir = tempDir('insights-ai');
  const secretsDir = tempDir('insights-ai-secrets');
  const stub = await stubServer();
  let s = await session(dir, secretsDir);
  const saveIntel = async (intelligence) => {
    const settings = (await s.ok('get_settings')).value;
    await s.ok('save_settings', { settings: { ...settings, intelligence: { ...settings.intelligence, ...intelligence } } });
    return settings;
  };
  await t.check('ai_status disabled: no request, reachable null, no models', async () => {
    await saveIntel({ localLlmEnabled: false, localLlmUrl: `http://127.0.0.1:${stub.port}` });
    const before = stub.state.connections;
    const st = (await s.ok('ai_status')).value;
    eq(Object.keys(st), ['mode', 'apiKeyPresent', 'localLlmEnabled', 'localLlmReachable', 'models'], 'keys');
    eq(st.localLlmEnabled, false);
    eq(st.localLlmReachable, null, 'reachable');
    eq(st.models, [], 'models');
    eq(stub.state.connections, before, 'no connection');
  });
  await t.check('ai_status on a loopback /api/tags: the named models; three trailing slashes dropped', async () => {
    await saveIntel({ localLlmEnabled: true, localLlmUrl: `http://127.0.0.1:${stub.port}///` });
    stub.state.mode = 'models';
    const st = (await s.ok('ai_status')).value;
    eq(st.localLlmReachable, true, 'reachable');
    eq(st.models, ['a', 'c'], 'models');
    eq(stub.state.requests.at(-1), 'GET /api/tags', 'path');
  });
  await t.check('ai_status: 404 is unreachable; a body over 1 MiB keeps reachable with no models', async () => {
    stub.state.mode = '404';
    let st = (await s.ok('ai_status')).value;
    eq(st.localLlmReachable, false, '404');
    eq(st.models, [], '404 models');
    stub.state.mode = 'big';
    st = (await s.ok('ai_status')).value;
    eq(st.localLlmReachable, true, 'big');
    eq(st.models, [], 'big models');
  });
  await t.check('ai_status: a silent server is unreachable after about 3 s', async () => {
    stub.state.mode = 'silent';
    const started = Date.now();
    const st = (await s.ok('ai_status')).value;
    const took = Date.now() - started;
    eq(st.localLlmReachable, false, 'silent');
    assert(took >= 2900 && took < 6000, `took ${took} ms`);
    stub.state.mode = 'models';
  });
  await t.check('ai_status: apiKeyPresent follows ai_set_api_key and ai_delete_api_key', async () => {
    eq((await s.ok('ai_status')).value.apiKeyPresent, false, 'before');
    await s.ok('ai_set_api_key', { key: 'sk-test-0123456789abcdef' });
    eq((await s.ok('ai_status')).value.apiKeyPresent, true, 'after set');
    await s.ok('ai_delete_api_key');
    eq((await s.ok('ai_status')).value.apiKeyPresent, false, 'after delete');
  });
  const stored = (await s.ok('get_settings')).value;
  await stopKavro(s.k);
  await t.check('ai_status: hostile stored addresses are never probed (null, no connection)', async () => {
    const hostile = ['http://127.0.0.1.evil.example/', 'http://localhost@evil.example/', `http://localhost:${stub.port}@evil.example/`,
      `http://127.0.0.1:${stub.port}@127.0.0.1:${stub.port}/`, 'https://127.0.0.1/', 'http://192.168.1.10:11434'];
    for (const url of hostile) {
      const doc = { ...stored, intelligence: { ...stored.intelligence, localLlmEnabled: true, localLlmUrl: url } };
      execFileSync(dev, ['app', 'put-setting', dir, 'app', JSON.stringify(doc)], { env: { ...process.env, KAVRO_SECRETS_DIR: secretsDir } });
      s = await session(dir, secretsDir);
      const before = stub.state.connections;
      const st = (await s.ok('ai_status')).value;
      await stopKavro(s.k);
      eq(st.localLlmEnabled, true, `${url}: enabled`);
      eq(st.localLlmReachable, null, `${url}: reachable`);
      eq(stub.state.connections, before, `${url}: connections`);
    }
  });
  stub.server.close();
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
void sleep;
