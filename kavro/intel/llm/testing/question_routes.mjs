// Black-box checks of ask_question and the conversation commands through
// `kavro --serve`, as the page calls them: the keyword interpreter on an
// empty folder and on an imported statement, the stored conversations, a
// loopback stand-in of a local model server (/api/chat) and a TLS stand-in
// of a hosted service whose throw-away CA this script makes and hands to
// kavro (--llm-ca), with a canary key that must appear nowhere but in that
// request's Authorization header. Prints "N passed, N failed".
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, readLogs, EMPTY_FILTER } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: question_routes.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();

const VIEW = { filter: EMPTY_FILTER, currency: 'EUR', timezone: 'Europe/Rome', dayBasis: 'close_time' };
const RESULT_KEYS = ['conversationId', 'question', 'answer', 'notUnderstood', 'disclosure', 'planner', 'notesIt'];
const NOTE = (text) => `Modello linguistico non disponibile (${text}): risposta calcolata con l'interprete locale.`;

async function session(dir, secretsDir, extra = []) {
  const args = ['--serve', '--port', '0', '--url-file', path.join(dir, 'url'), '--no-open', ...extra];
  const k = await startKavro(exe, { dir, secretsDir, args });
  const { call } = await pageCalls(k);
  const ok = async (cmd, a) => {
    const r = await call(cmd, a);
    assert(r.ok, `${cmd} failed: ${r.raw.slice(0, 400)}`);
    return r;
  };
  const saveIntel = async (intelligence) => {
    const settings = (await ok('get_settings')).value;
    await ok('save_settings', { settings: { ...settings, intelligence: { ...settings.intelligence, ...intelligence } } });
  };
  return { k, call, ok, saveIntel };
}

function statement(n) {
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  const iso = (ms) => new Date(ms).toISOString().replace('T', ' ').slice(0, 19);
  let at = Date.UTC(2024, 2, 4, 8);
  for (let i = 0; i < n; i++) {
    at += 7 * 3_600_000;
    const pnl = i % 3 === 0 ? -12.5 : 20 + i;
    lines.push([iso(at), iso(at + 45 * 60_000), i % 2 ? 'EURUSD' : 'BTCUSDT', 'buy', '1.0', '100.00000', '101.00000', '0.70', pnl.toFixed(2)].join(','));
  }
  return lines.join('\n') + '\n';
}

async function importStatement(s, dir, n, name) {
  const csv = path.join(dir, `statement-${n}.csv`);
  fs.writeFileSync(csv, statement(n));
  const draft = { name, provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'EUR', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const acc = (await s.ok('create_account', { draft, credentials: {}, startSync: false })).value;
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price', fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null, entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'], feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'EUR', mapping, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: true };
  const r = (await s.ok('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options })).value;
  assert(r.trades === n, `import made ${r.trades} trades, not ${n}`);
  return acc;
}

// A stand-in model server: each request is recorded and answered by the
// current reply function (status, headers, body; or null to stall; or a
// promise of one of these, to answer later).
function stub(kind, tls) {
  const state = { requests: [], reply: () => ({ status: 200, body: '{}' }) };
  const handler = (req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      state.requests.push({ method: req.method, url: req.url, headers: req.headers, raw: req.rawHeaders, body });
      Promise.resolve(state.reply(body)).then((r) => {
        if (r === null) return;  // stalls until the client gives up
        res.writeHead(r.status, { 'Content-Type': 'application/json', ...(r.headers || {}) });
        res.end(r.body);
      });
    });
  };
  const server = tls ? https.createServer(tls, handler) : http.createServer(handler);
  server.on('clientError', () => {});
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, port: server.address().port, kind })));
}

// A throw-away CA and a server certificate for 127.0.0.1 signed by it.
function makeCa(dir) {
  const run = (...a) => execFileSync('openssl', a, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=Kavro test CA', '-keyout', 'ca.key', '-out', 'ca.pem');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'srv.key', '-out', 'srv.csr');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n');
  run('x509', '-req', '-in', 'srv.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '1', '-extfile', 'ext.cnf', '-out', 'srv.pem');
  return { ca: path.join(dir, 'ca.pem'), key: fs.readFileSync(path.join(dir, 'srv.key')), cert: fs.readFileSync(path.join(dir, 'srv.pem')) };
}

const toolCall = (args, api) => {
  const fn = { name: 'build_query_plan', arguments: api ? JSON.stringify(args) : args };
  return JSON.stringify(api ? { choices: [{ message: { role: 'assistant', tool_calls: [{ type: 'function', function: fn }] } }] }
    : { message: { role: 'assistant', content: '', tool_calls: [{ function: fn }] } });
};

// ---------------------------------------------------------------- keyword interpreter

{
  const dir = tempDir('ask-rules');
  const s = await session(dir, tempDir('ask-rules-secrets'));
  let first;
  await t.check('empty folder: a rules answer in the result shape, stored as a new conversation', async () => {
    const r = await s.ok('ask_question', { question: '  Qual è il mio P&L netto?\u00a0', view: VIEW });
    first = r.value;
    eq(Object.keys(first), RESULT_KEYS, 'result keys');
    eq(first.question, 'Qual è il mio P&L netto?', 'trimmed');
    eq(first.planner, 'rules');
    eq(first.disclosure, null);
    eq(first.notesIt, []);
    eq(first.notUnderstood, null);
    eq(Object.keys(first.answer), ['plan', 'textIt', 'table', 'evidence', 'hypothetical', 'notesIt', 'insights'], 'answer keys');
    eq(first.answer.plan.intent, 'metric');
    eq(first.answer.evidence.sampleSize, 0);
    const list = (await s.ok('ai_conversations')).value;
    eq(list.map((c) => [c.id, c.title]), [[first.conversationId, 'Qual è il mio P&L netto?']], 'list');
    const msgs = (await s.ok('ai_conversation', { id: first.conversationId })).value;
    eq(msgs.map((m) => m.role), ['user', 'assistant'], 'roles');
    eq(msgs[0].content, { text: 'Qual è il mio P&L netto?' }, 'user message');
    eq(Object.keys(msgs[1].content), ['answer', 'notUnderstood', 'notes', 'planner'], 'assistant keys, sorted');
    eq(msgs[1].content.planner, 'rules');
    eq(msgs[1].content.answer.textIt, first.answer.textIt, 'stored answer text');
    eq(msgs[0].createdAt, msgs[1].createdAt, 'one instant');
  });
  await t.check('question limits: spaces only and 1001 characters refused, 1000 × "è" accepted', async () => {
    for (const q of [' \t\u3000 ', 'x'.repeat(1001), 'è'.repeat(1001)]) {
      const r = await s.call('ask_question', { question: q, view: VIEW });
      assert(!r.ok && r.error.code === 'invalid_input' && r.error.message === 'domanda vuota o troppo lunga', r.raw.slice(0, 200));
    }
    const r = await s.ok('ask_question', { question: 'è'.repeat(1000), view: VIEW });
    eq(r.value.answer, null, 'not understood');
    eq(Object.keys(r.value.notUnderstood), ['messageIt', 'suggestions']);
    const list = (await s.ok('ai_conversations')).value;
    eq(list[0].title, 'è'.repeat(80), 'title: first 80 characters');
    const bad = await s.call('ask_question', { question: 'P&L netto', view: { ...VIEW, timezone: 'europe/rome' } });
    assert(!bad.ok && bad.error.message === "invalid timezone 'europe/rome'", bad.raw);
    const arg = await s.call('ask_question', { question: 'P&L netto', view: VIEW, conversationId: 'x' });
    assert(!arg.ok && typeof arg.error === 'string' && arg.error.includes('conversationId'), arg.raw);
  });
  await t.check('continuing moves the conversation to the head; a deleted one is not written to', async () => {
    const again = (await s.ok('ask_question', { question: 'win rate', view: VIEW, conversationId: first.conversationId })).value;
    eq(again.conversationId, first.conversationId, 'same conversation');
    eq((await s.ok('ai_conversations')).value[0].id, first.conversationId, 'head of the list');
    eq((await s.ok('ai_conversation', { id: first.conversationId })).value.length, 4, 'two exchanges');
    await s.ok('ai_delete_conversation', { id: first.conversationId });
    const r = (await s.ok('ask_question', { question: 'win rate', view: VIEW, conversationId: first.conversationId })).value;
    assert(r.conversationId !== first.conversationId && r.answer !== null, 'answered in a new conversation');
    eq(r.notesIt.length, 1, 'with its note');
    eq((await s.ok('ai_conversation', { id: first.conversationId })).value, [], 'nothing stored in the deleted one');
    assert(!(await s.ok('ai_conversations')).value.some((c) => c.id === first.conversationId), 'not listed');
  });
  await t.check('imported statement: the answer counts its trades; a plan without period keeps the view range', async () => {
    const acc = await importStatement(s, dir, 40, 'Conto Principale');
    const view = { ...VIEW, filter: { ...EMPTY_FILTER, accountIds: [acc.id] } };
    const all = (await s.ok('ask_question', { question: 'quante operazioni ho fatto?', view })).value;
    eq(all.answer.plan.intent, 'metric');
    eq(all.answer.evidence.sampleSize, 40, 'all trades');
    const march = { ...view, filter: { ...view.filter, from: Date.UTC(2024, 2, 1) - 3_600_000, to: Date.UTC(2024, 2, 6) - 3_600_000 } };
    const inView = (await s.ok('ask_question', { question: 'quante operazioni ho fatto?', view: march })).value;
    assert(inView.answer.evidence.sampleSize > 0 && inView.answer.evidence.sampleSize < 40, `view range: ${inView.answer.evidence.sampleSize}`);
    assert(inView.answer.textIt.includes('periodo selezionato'), inView.answer.textIt);
    eq(inView.answer.evidence.filter.from, march.filter.from, 'view from kept');
  });
  await stopKavro(s.k);
}

// ---------------------------------------------------------------- local model server

{
  const dir = tempDir('ask-local');
  const local = await stub('local', null);
  const s = await session(dir, tempDir('ask-local-secrets'), ['--llm-limit-ms', '300']);
  const acc = await importStatement(s, dir, 12, 'Conto Principale');
  const view = { ...VIEW, filter: { ...EMPTY_FILTER, accountIds: [acc.id] } };
  await s.saveIntel({ mode: 'local', localLlmEnabled: true, localLlmUrl: `http://127.0.0.1:${local.port}/`, localLlmModel: 'llama3', maskIdentifiers: true });
  await t.check('local model: the plan comes from /api/chat; the disclosure is the posted body; masked names', async () => {
    local.state.reply = () => ({ status: 200, body: toolCall({ intent: 'metric', metric: 'trade_count', accounts: ['Conto A'], period: 'all' }, false) });
    const r = (await s.ok('ask_question', { question: 'Quante operazioni su conto principale?', view })).value;
    eq(r.planner, 'local_llm');
    eq(r.notesIt, []);
    const req = local.state.requests.at(-1);
    eq(req.url, '/api/chat', 'path');
    eq(r.disclosure.endpoint, `http://127.0.0.1:${local.port}/api/chat`, 'endpoint');
    eq(r.disclosure.masked, true);
    eq(JSON.stringify(r.disclosure.payload), req.body, 'payload is the body as posted');
    const body = JSON.parse(req.body);
    eq(body.stream, false);
    eq(body.options, { temperature: 0 });
    eq(body.messages[1].content, 'Quante operazioni su Conto A?', 'masked question');
    assert(!req.body.includes('Principale'), 'no account name sent');
    eq(req.headers['content-type'], 'application/json');
    for (const h of ['authorization', 'x-title', 'user-agent']) eq(req.headers[h], undefined, h);
    eq(r.answer.plan.accounts, ['Conto Principale'], 'label turned back into the name');
    eq(r.answer.evidence.sampleSize, 12);
    const msgs = (await s.ok('ai_conversation', { id: r.conversationId })).value;
    eq(msgs[1].content.planner, 'local_llm');
  });
  await t.check('local model failures fall back to the interpreter with their note', async () => {
    const cases = [
      [() => ({ status: 200, body: '{"message":{"role":"assistant","content":"ciao"}}' }), "il modello non ha riconosciuto la domanda come un'analisi del trading"],
      [() => ({ status: 404, body: '{"error":"model \'llama3\' not found"}' }), 'il modello non è raggiungibile: HTTP 404 Not Found: errore sconosciuto'],
      [() => ({ status: 200, body: toolCall({ intent: 'metric', limit: -1 }, false) }), 'risposta del modello non utilizzabile: invalid value: integer `-1`, expected u32'],
      [() => ({ status: 200, body: toolCall({ intent: 'metric', limit: 2.5 }, false) }), 'risposta del modello non utilizzabile: invalid type: floating point `2.5`, expected u32'],
      [() => null, 'il modello non è raggiungibile: Timeout was reached'],
    ];
    for (const [reply, text] of cases) {
      local.state.reply = reply;
      const r = (await s.ok('ask_question', { question: 'win rate', view })).value;
      eq(r.planner, 'rules', text);
      eq(r.disclosure, null, text);
      eq(r.notesIt, [NOTE(text)], 'note');
      eq(r.answer.plan.metric, 'win_rate', 'interpreter plan');
      const msgs = (await s.ok('ai_conversation', { id: r.conversationId })).value;
      eq(msgs[1].content.notes, [NOTE(text)], 'stored note');
    }
  });
  await t.check('a conversation deleted while its answer is pending: the answer comes back, in a new conversation', async () => {
    const first = (await s.ok('ask_question', { question: 'win rate', view })).value;
    let release;
    const gate = new Promise((res) => { release = res; });
    const asked = local.state.requests.length;
    local.state.reply = () => gate.then(() => ({ status: 200, body: toolCall({ intent: 'metric', metric: 'trade_count' }, false) }));
    const pending = s.call('ask_question', { question: 'Quante operazioni?', view, conversationId: first.conversationId });
    while (local.state.requests.length === asked) await new Promise((r) => setTimeout(r, 5));
    await s.ok('ai_delete_conversation', { id: first.conversationId });
    release();
    const r = await pending;
    assert(r.ok, r.raw);
    assert(r.value.conversationId !== first.conversationId, 'a new conversation');
    eq(r.value.planner, 'local_llm', 'the model was used');
    eq(r.value.answer.evidence.sampleSize, 12, 'the answer');
    eq(r.value.notesIt, ['La conversazione è stata eliminata mentre la risposta era in preparazione: la risposta è salvata in una nuova conversazione.']);
    const msgs = (await s.ok('ai_conversation', { id: r.value.conversationId })).value;
    eq(msgs.map((m) => m.role), ['user', 'assistant'], 'stored there');
    eq((await s.ok('ai_conversation', { id: first.conversationId })).value, [], 'the deleted one stays deleted');
    assert(!r.raw.includes('FOREIGN KEY'), 'no engine text');
  });
  await t.check('saving only the intelligence group keeps every other setting', async () => {
    const before = (await s.ok('get_settings')).value;
    const changed = { ...before, theme: before.theme === 'dark' ? 'light' : 'dark', autoSyncMinutes: 45 };
    await s.ok('save_settings', { settings: changed });
    const saved = (await s.ok('save_settings', { settings: { intelligence: { maskIdentifiers: false } } })).value;
    eq(saved, { ...changed, intelligence: { ...changed.intelligence, maskIdentifiers: false } }, 'only maskIdentifiers changed');
    eq((await s.ok('get_settings')).value, saved, 'as stored');
    const bad = await s.call('save_settings', { settings: { intelligence: { maskIdentifiers: 'yes' } } });
    assert(!bad.ok, `a wrong type is still refused: ${bad.raw}`);
    eq((await s.ok('get_settings')).value, saved, 'nothing changed by the refusal');
    await s.ok('save_settings', { settings: { intelligence: { maskIdentifiers: true } } });
  });
  await t.check('a stored local address with user-info reaches no server: Config note or refused on save', async () => {
    const before = local.state.requests.length;
    const settings = (await s.ok('get_settings')).value;
    const hostile = `http://127.0.0.1:${local.port}@evil.example/`;
    const saved = await s.call('save_settings', { settings: { ...settings, intelligence: { ...settings.intelligence, localLlmUrl: hostile } } });
    if (saved.ok) {
      const r = (await s.ok('ask_question', { question: 'win rate', view })).value;
      eq(r.notesIt, [NOTE('configurazione del modello non valida: il modello locale deve essere su 127.0.0.1 o localhost')]);
    } else {
      eq(saved.error.code, 'invalid_input', saved.raw);
    }
    eq(local.state.requests.length, before, 'no request');
  });
  await stopKavro(s.k);
  local.server.close();
}

// ---------------------------------------------------------------- hosted service over TLS

{
  const dir = tempDir('ask-api');
  const secretsDir = tempDir('ask-api-secrets');
  const pki = makeCa(tempDir('ask-api-ca'));
  const api = await stub('api', { key: pki.key, cert: pki.cert });
  const s = await session(dir, secretsDir, ['--llm-ca', pki.ca, '--llm-limit-ms', '5000']);
  const CANARY = 'sk-canary-7f3a9c1e5b2d4f60';
  await s.saveIntel({ mode: 'api', apiBaseUrl: `https://127.0.0.1:${api.port}/api/v1//`, apiModel: 'gpt-test', maskIdentifiers: false, localLlmEnabled: false });
  const seen = [];
  const ask = async (q) => {
    const r = await s.ok('ask_question', { question: q, view: VIEW });
    seen.push(r.raw);
    return r.value;
  };
  await t.check('API mode without a key: the config error, nothing stored', async () => {
    const before = (await s.ok('ai_conversations')).value.length;
    const r = await s.call('ask_question', { question: 'win rate', view: VIEW });
    assert(!r.ok && r.error.code === 'config' && r.error.message === 'Modalità API attiva ma nessuna chiave salvata', r.raw);
    eq(r.error.remediation, 'Imposta la chiave in Impostazioni → Kavro Intelligence oppure torna alla modalità locale.');
    eq((await s.ok('ai_conversations')).value.length, before, 'nothing stored');
    eq(api.state.requests.length, 0, 'no request');
  });
  await s.ok('ai_set_api_key', { key: `  ${CANARY} ` });
  await t.check('API mode over TLS: the plan from a string tool call; Bearer and X-Title only there', async () => {
    api.state.reply = () => ({ status: 200, body: toolCall({ intent: 'metric', metric: 'net_pnl', last_days: 30 }, true) });
    const r = await ask('quanto ho guadagnato?');
    eq(r.planner, 'api_llm');
    eq(r.notesIt, []);
    const req = api.state.requests.at(-1);
    eq(req.url, '/api/v1/chat/completions', 'path');
    eq(req.headers.authorization, `Bearer ${CANARY}`, 'bearer');
    eq(req.headers['x-title'], 'Kavro');
    eq(req.headers['user-agent'], undefined, 'no user agent');
    eq(r.disclosure.masked, false);
    eq(JSON.stringify(r.disclosure.payload), req.body, 'payload is the body as posted');
    const body = JSON.parse(req.body);
    eq(Object.keys(body), ['messages', 'model', 'temperature', 'tool_choice', 'tools'], 'API body keys');
    eq(body.temperature, 0);
    eq(r.answer.plan.period, { kind: 'last_days', value: 30 }, 'plan from the model');
  });
  await t.check('API failures: an echoed key is redacted; a redirect is not followed', async () => {
    api.state.reply = () => ({ status: 401, body: JSON.stringify({ error: { message: `bad key ${CANARY}` } }) });
    let r = await ask('win rate');
    eq(r.notesIt, [NOTE('il modello non è raggiungibile: HTTP 401 Unauthorized: bad key <redacted>')], 'redacted note');
    const before = api.state.requests.length;
    api.state.reply = () => ({ status: 302, headers: { Location: `https://127.0.0.1:${api.port}/elsewhere` }, body: '{"moved":true}' });
    r = await ask('win rate');
    eq(r.notesIt, [NOTE('il modello non è raggiungibile: HTTP 302 Found: errore sconosciuto')], 'redirect note');
    eq(api.state.requests.length, before + 1, 'one request');
    api.state.reply = () => ({ status: 502, body: '<html>bad gateway</html>' });
    r = await ask('win rate');
    eq(r.notesIt, [NOTE('risposta del modello non utilizzabile: expected value at line 1 column 1')], 'HTML body');
    eq(r.planner, 'rules');
  });
  await t.check('the key appears in no result, note, stored message, audit entry or log', async () => {
    for (const raw of seen) assert(!raw.includes(CANARY), 'result');
    for (const c of (await s.ok('ai_conversations')).value) {
      const msgs = await s.ok('ai_conversation', { id: c.id });
      assert(!msgs.raw.includes(CANARY), `conversation ${c.id}`);
    }
    const audit = await s.ok('audit_log', { limit: 500 });
    assert(audit.raw.includes('chiave API del provider AI salvata in Credential Manager'), 'audit entry written');
    assert(!audit.raw.includes(CANARY), 'audit');
    assert(!readLogs(dir).includes(CANARY), 'logs');
    assert(!s.k.stderr.includes(CANARY), 'stderr');
    const requests = api.state.requests.filter((q) => JSON.stringify(q).includes(CANARY));
    assert(requests.every((q) => q.headers.authorization === `Bearer ${CANARY}` && !q.body.includes(CANARY)), 'only the header');
  });
  await stopKavro(s.k);
  api.server.close();
}

// ---------------------------------------------------------------- the question table on the demo data

{
  const dir = tempDir('ask-demo');
  // The questions are read on a set day, mid-July 2026: a month or a year the
  // table names is then neither the current nor the previous one, whatever
  // today is. The answers' figures are not checked against that day.
  const s = await session(dir, tempDir('ask-demo-secrets'), ['--now', String(Date.UTC(2026, 6, 15, 12))]);
  await s.ok('demo_enable');
  const view = { ...VIEW, currency: 'USD', filter: { ...EMPTY_FILTER, includeDemo: true } };
  const table = JSON.parse(fs.readFileSync(new URL('../../../../testdata/intel/questions.json', import.meta.url), 'utf8'));
  const PLAN = { intent: 'metric', metric: null, groupBy: null, order: 'desc', limit: null, period: null, accounts: [], symbols: [], sessions: [], direction: null, reductionPct: null };
  const TAIL = 'Kavro risponde a domande su risultati, costi, statistiche e operazioni: ecco alcuni esempi.';
  const message = (words) => (words.length === 0 ? `Non ho capito la domanda. ${TAIL}`
    : `Non ho capito la domanda: non so ancora rispondere per ${words.map((w) => `\u00ab${w}\u00bb`).join(', ')}. ${TAIL}`);
  const ask = async (question) => (await s.ok('ask_question', { question, view })).value;
  // The explorer's count of an answer's evidence filter, demo accounts shown as in the view.
  const reopened = async (filter) => (await s.ok('query_trades', { view: { ...view, filter: { ...filter, includeDemo: true } },
    page: { offset: 0, limit: 1, sort: 'closeTime', desc: true } })).value.total;
  const money = (cell) => Number(cell.replace(/[^0-9,\u2212+-]/g, '').replace('\u2212', '-').replace(',', '.'));
  await t.check(`the question table on the demo data: ${table.cases.length} questions, each its plan or "not understood"`, async () => {
    assert(table.cases.length >= 50, 'the whole table');
    const wrong = [];
    for (const [question, want] of table.cases) {
      const r = await ask(question);
      if (want.notUnderstood) {
        if (r.answer !== null || r.notUnderstood?.messageIt !== message(want.notUnderstood)) {
          wrong.push(`${question} -> ${JSON.stringify(r.answer ? r.answer.plan : r.notUnderstood.messageIt)}`);
        }
        continue;
      }
      const plan = { ...PLAN, ...want.plan };
      if (JSON.stringify(r.answer?.plan) !== JSON.stringify(plan)) {
        wrong.push(`${question} -> ${JSON.stringify(r.answer ? r.answer.plan : r.notUnderstood.messageIt)}`);
      } else if (want.text && !r.answer.textIt.startsWith(want.text)) {
        wrong.push(`${question} -> ${r.answer.textIt}`);
      }
    }
    eq(wrong, [], 'misread questions');
  });
  await t.check('the answers say what was asked: losing ranks ascending, the named weekday is the evidence, shorts are shorts', async () => {
    const lose = (await ask('Quale strumento mi fa perdere di più?')).answer;
    const values = lose.table.rows.map((row) => money(row.cells[1]));
    eq([...values].sort((a, b) => a - b), values, 'lowest P&L first');
    assert(lose.textIt.includes(lose.table.rows[0].cells[0]), lose.textIt);
    const monday = (await ask('Quanto guadagno il lunedì?')).answer;
    eq(monday.evidence.filter.weekdays, [1], 'Monday only');
    eq(monday.table.rows.length, 7, 'every day listed');
    const row = monday.table.rows.find((x) => x.cells[0] === 'lunedì');
    assert(monday.textIt.startsWith(`P&L netto di lunedì: ${row.cells[1]} (${row.cells[2]} operazioni; `), monday.textIt);
    eq(await reopened(monday.evidence.filter), monday.evidence.sampleSize, 'the evidence filter reopens the Monday trades');
    const all = (await ask('Quanto ho guadagnato?')).answer;
    const shorts = (await ask('How much did I make on shorts?')).answer;
    assert(shorts.evidence.sampleSize > 0 && shorts.evidence.sampleSize < all.evidence.sampleSize, 'shorts only');
    eq(await reopened(shorts.evidence.filter), shorts.evidence.sampleSize, 'shorts reopened');
    assert(/ \d{1,3}(\.\d{3})+ operazioni chiuse/.test(all.answer ? '' : all.textIt) || all.evidence.sampleSize < 1000, `grouped count: ${all.textIt}`);
  });
  await t.check('saving only the intelligence group keeps the demo history', async () => {
    const before = (await ask('Quanto ho guadagnato?')).answer.evidence.sampleSize;
    eq((await s.ok('get_settings')).value.demoMode, true, 'demo on');
    await s.ok('save_settings', { settings: { intelligence: { maskIdentifiers: true } } });
    const after = (await s.ok('get_settings')).value;
    eq([after.demoMode, after.intelligence.maskIdentifiers], [true, true], 'demo kept, mask saved');
    eq((await ask('Quanto ho guadagnato?')).answer.evidence.sampleSize, before, 'the same trades');
  });
  await stopKavro(s.k);
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
