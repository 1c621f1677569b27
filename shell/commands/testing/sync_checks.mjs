// Black-box checks of the short commands through `kavro --serve`: each
// command called as the page calls it (POST /ipc/invoke/<cmd> with the
// session's token), on a data folder seeded with kavro-dev (an account, a
// MetaTrader 5 statement import, sync runs, warnings, conversations), with a
// stub xdg-open first on PATH that records its argv. Events are read from a
// WebSocket subscriber. Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, wsConnect, sleep } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: sync_checks.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();
const ACCOUNT = '0190f5a3-7b2c-7d4e-8f10-a1b2c3d4e5f6';
const OTHER = '0190f5a3-7b2c-7d4e-8f10-000000000002';
const SECOND = '0190f5a3-7b2c-7d4e-8f10-000000000003';

// The stub opener: each start writes its own file, one line per argument
// (the starts are not awaited, so they may finish in any order).
const stubDir = tempDir('stub');
const callsDir = tempDir('stub-calls');
const stub = path.join(stubDir, 'xdg-open');
const writeStub = () => fs.writeFileSync(stub,
  `#!/bin/sh\nf=$(/bin/mktemp '${callsDir}/c.XXXXXX')\nfor a in "$@"; do printf '%s\\n' "$a" >> "$f.part"; done\n/bin/mv "$f.part" "$f.done"\n`,
  { mode: 0o755 });
writeStub();
// Every start so far, each as its argument list, in a stable order.
const readStub = async (n) => {
  for (let i = 0; i < 200; i++) {
    const done = fs.readdirSync(callsDir).filter((f) => f.endsWith('.done'));
    if (done.length >= n) {
      return done.map((f) => fs.readFileSync(path.join(callsDir, f), 'utf8').split('\n').filter((l) => l !== ''))
        .sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
    }
    await sleep(30);
  }
  throw new Error(`the opener was not started ${n} times`);
};
const clearStub = () => { for (const f of fs.readdirSync(callsDir)) fs.rmSync(path.join(callsDir, f)); };
// Only the stub's folder: without the stub no opener can be found.
const env = { PATH: stubDir };

const dataDir = tempDir('data');
const secretsDir = tempDir('secrets');
const devEnv = { ...process.env, KAVRO_DATA_DIR: dataDir, KAVRO_SECRETS_DIR: secretsDir };
const devRun = (...a) => execFileSync(dev, a, { env: devEnv, encoding: 'utf8' });
const sql = (s) => devRun('app', 'sql', dataDir, s, '--write');

// First start makes the database and its key; then the folder is seeded.
let k = await startKavro(exe, { dir: dataDir, secretsDir, env });
eq((await stopKavro(k)).code, 0, 'first start ends cleanly');
sql(`INSERT INTO accounts (id, name, provider, connection, kind, base_currency, created_at)
     VALUES ('${ACCOUNT}', 'Conto MT5', 'metatrader5', 'file_import', 'personal', 'USD', 1700000000000)`);
sql(`INSERT INTO accounts (id, name, provider, connection, kind, base_currency, created_at, sort_order)
     VALUES ('${SECOND}', 'Conto Due', 'manual', 'manual', 'personal', 'EUR', 1700000000001, 1)`);
devRun('app', 'import-commit', dataDir, ACCOUNT, path.join(root, 'testdata/importers/mt5_report.html'), '--importer', 'mt5-report', '--timezone', 'UTC');
sql(`WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 55)
     INSERT INTO sync_runs (account_id, trigger, started_at, finished_at, status, summary, error, warnings)
     SELECT '${ACCOUNT}', 'manual', 1700000000000 + i, 1700000000500 + i, 'ok', '{"executions":' || i || '}', NULL, '["w' || i || '"]' FROM n`);
sql(`INSERT INTO reconstruction_warnings (account_id, instrument_id, code, message, execution_id)
     VALUES ('${ACCOUNT}', 999999, 'orphan_close', 'chiusura senza apertura', 7)`);
sql(`INSERT INTO ai_conversations (id, title, created_at, updated_at) VALUES (1, 'prima', 10, 100), (2, 'seconda', 20, 200)`);
sql(`INSERT INTO ai_messages (conversation_id, role, content, created_at) VALUES
     (1, 'user', '{"text":"quanto ho guadagnato?"}', 100), (1, 'assistant', 'non json', 100)`);

k = await startKavro(exe, { dir: dataDir, secretsDir, env });
const s = JSON.parse((await redeem(k, k.code)).body);
const token = s.token;
// The answer as {ok, value} (HTTP 200) or {ok: false, error} (HTTP 400).
const answerOf = (cmd, r) => {
  if (r.status === 200) return { ok: true, value: r.value };
  if (r.status === 400) return { ok: false, error: r.value };
  throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
};
const call = async (cmd, args = {}) => answerOf(cmd, await invokePost(k, token, cmd, args));
const ok = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(r && r.ok === true, `${cmd} ${JSON.stringify(args)} failed: ${JSON.stringify(r)}`);
  return r.value;
};
const fails = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(r && r.ok === false, `${cmd} ${JSON.stringify(args)} did not fail: ${JSON.stringify(r)}`);
  return r.error;
};
const appError = async (cmd, args, code, message) => {
  const e = await fails(cmd, args);
  eq([e.code, e.message], [code, message], `${cmd} ${JSON.stringify(args)}`);
  eq(Object.keys(e), ['code', 'details', 'message', 'remediation'], 'AppError keys');
  return e;
};
const ws = await wsConnect(k, token);
eq((await ws.invoke('plugin:event|listen', { event: 'kavro://data-changed', target: { kind: 'Any' }, handler: 1 })).ok, true);
const reasons = () => ws.events.map((e) => e.payload.reason);
const waitReason = async (reason, count = 1) => {
  for (let i = 0; i < 200; i++) { if (reasons().filter((r) => r === reason).length >= count) return; await sleep(25); }
  throw new Error(`no data-changed "${reason}" (#${count}); got ${JSON.stringify(reasons())}`);
};

// ---------------------------------------------------------------- transport form

await t.check('dev_initial_route answers null; an unknown name is not found', async () => {
  eq(await call('dev_initial_route'), { ok: true, value: null });
  eq(await call('ctrader_authorize'), { ok: false, error: 'Command ctrader_authorize not found' });
});

// ---------------------------------------------------------------- system

await t.check('app_info: figures of the seeded folder, key order as written', async () => {
  const v = await ok('app_info');
  eq(Object.keys(v), ['name', 'fullName', 'version', 'dataDir', 'databasePath', 'schemaVersion', 'databaseEncrypted',
    'onboardingCompleted', 'demoMode', 'accounts', 'trades', 'executions']);
  eq([v.name, v.dataDir, v.databasePath, v.databaseEncrypted, v.accounts], ['Kavro', dataDir, path.join(dataDir, 'kavro.db'), true, 2]);
  const counts = JSON.parse(devRun('app', 'sql', dataDir, 'SELECT (SELECT count(*) FROM trades), (SELECT count(*) FROM executions), (SELECT 1)'));
  eq([v.trades, v.executions], [counts[0][0], counts[0][1]], 'counts as stored');
  assert(v.executions > 0 && v.trades > 0, 'the import gave trades');
  assert(Number.isInteger(v.schemaVersion) && v.schemaVersion >= 1, 'schema version');
});

// Before the settings saves, whose rebuilds replace the stored warnings.
await t.check('reconstruction_warnings: rows with symbol, unknown account not found', async () => {
  const w = await ok('reconstruction_warnings', { accountId: ACCOUNT });
  const seeded = w.find((x) => x.code === 'orphan_close');
  eq(seeded, { symbol: null, code: 'orphan_close', message: 'chiusura senza apertura', executionId: 7 });
  for (const x of w) eq(Object.keys(x), ['symbol', 'code', 'message', 'executionId']);
  await appError('reconstruction_warnings', { accountId: OTHER }, 'not_found', `non trovato: account ${OTHER}`);
});

await t.check('get_settings / save_settings: stored, data-changed "settings", rebuild only for the four members', async () => {
  const before = await ok('get_settings');
  eq(before.theme, 'dark');
  const changed = { ...before, theme: 'light' };
  const stored = await ok('save_settings', { settings: changed });
  eq(stored.theme, 'light');
  eq((await ok('get_settings')).theme, 'light', 'held by the context');
  await waitReason('settings', 1);
  // Same amount written with another scale: no rebuild; a new amount: one.
  const amount = before.breakeven.amount;
  await ok('save_settings', { settings: { ...changed, breakeven: { ...before.breakeven, amount: `${amount}${amount.includes('.') ? '0' : '.00'}` } } });
  await waitReason('settings', 2);
  await sleep(400);
  eq(reasons().filter((r) => r === 'rebuild').length, 0, 'no rebuild for an equal value');
  await ok('save_settings', { settings: { ...changed, breakeven: { ...before.breakeven, amount: '0.75' } } });
  await waitReason('rebuild', 1);
  await ok('save_settings', { settings: { ...changed, stablecoinParity: !before.stablecoinParity } });
  await waitReason('rebuild', 2);
});

await t.check('save_settings refusals: argument string first, then the validation text', async () => {
  eq(await fails('save_settings', {}), 'invalid args `settings` for command `save_settings`: command save_settings missing required key settings');
  const cur = await ok('get_settings');
  const e = await fails('save_settings', { settings: { ...cur, referenceCurrency: 'XX' } });
  eq(e.code, 'invalid_input');
  eq((await ok('get_settings')).referenceCurrency, cur.referenceCurrency, 'nothing changed');
});

await t.check('audit_log: limits 0, 1, 5000, absent; -1 and "12" refused; key order', async () => {
  eq(await ok('audit_log', { limit: 0 }), []);
  const one = await ok('audit_log', { limit: 1 });
  eq(one.length, 1);
  eq(Object.keys(one[0]), ['id', 'time', 'category', 'message', 'accountId']);
  const all = await ok('audit_log', {});
  eq((await ok('audit_log', { limit: null })).length, all.length, 'null reads as absent');
  assert(all.length >= 1 && all.length <= 200);
  assert((await ok('audit_log', { limit: 5000 })).length <= 2000);
  for (let i = 1; i < all.length; i++) assert(all[i - 1].id > all[i].id, 'newest first');
  const neg = await fails('audit_log', { limit: -1 });
  assert(typeof neg === 'string' && neg.startsWith('invalid args `limit` for command `audit_log`: '), neg);
  const txt = await fails('audit_log', { limit: '12' });
  assert(typeof txt === 'string' && txt.includes('invalid type: string'), txt);
});

await t.check('provider_catalog, metric_catalog, dev_initial_route', async () => {
  const p = await ok('provider_catalog');
  assert(Array.isArray(p) && p.length > 0, 'providers');
  const m = await ok('metric_catalog');
  assert(Array.isArray(m) && m.length > 0, 'metrics');
  const keys = JSON.stringify(Object.keys(m[0]));
  for (const e of m) eq(JSON.stringify(Object.keys(e)), keys, 'one key list');
  eq(new Set(m.map((e) => JSON.stringify(e))).size, m.length, 'no repeated entry');
  eq(await ok('dev_initial_route'), null);
});

await t.check('fx_status: no rates yet', async () => {
  const v = await ok('fx_status');
  eq(v, { rates: 0, ecbLatestDate: null,
    attribution: "Fonte: statistiche BCE (tassi di cambio di riferimento dell'euro). I cambi incrociati sono derivati dai tassi BCE." });
});

await t.check('reveal_folder: kinds, folder made first, xdg-open argv', async () => {
  fs.rmSync(path.join(dataDir, 'backups'), { recursive: true, force: true });
  clearStub();
  await appError('reveal_folder', { kind: 'Logs' }, 'invalid_input', 'cartella non prevista');
  eq(await ok('reveal_folder', { kind: 'backups' }), null);
  assert(fs.statSync(path.join(dataDir, 'backups')).isDirectory(), 'backups made');
  eq(await ok('reveal_folder', { kind: 'data' }), null);
  eq(await ok('reveal_folder', { kind: 'logs' }), null);
  const sorted = [[path.join(dataDir, 'backups')], [dataDir], [path.join(dataDir, 'logs')]]
    .sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));
  eq(await readStub(3), sorted);
});

await t.check('open_website: the six pages only, the https origin and the page as one argument', async () => {
  for (const bad of ['/privacy/', 'privacy', '/PRIVACY', ' /', '/?x=1', 'https://evil.example/']) {
    await appError('open_website', { page: bad }, 'invalid_input', 'pagina del sito non consentita');
  }
  const pages = ['/', '/privacy', '/termini', '/download', '/supporto', '/account/password'];
  clearStub();
  for (const p of pages) eq(await ok('open_website', { page: p }), null);
  const calls = await readStub(pages.length);
  eq(calls.length, pages.length, 'one start per page');
  const home = calls.find((c) => /^https:\/\/[a-z0-9.-]+\/$/.test(c[0]));
  assert(home, `the home page: ${JSON.stringify(calls)}`);
  const origin = home[0].slice(0, -1);
  assert(/^https:\/\/[a-z0-9.-]+$/.test(origin), `origin ${origin}`);
  eq(calls, pages.map((p) => [origin + p]).sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b))));
});

await t.check('launchers without xdg-open: the io texts, the folder still made', async () => {
  fs.rmSync(stub);
  fs.rmSync(path.join(dataDir, 'backups'), { recursive: true, force: true });
  const e = await appError('reveal_folder', { kind: 'backups' }, 'io', 'impossibile aprire la cartella: No such file or directory');
  void e;
  assert(fs.statSync(path.join(dataDir, 'backups')).isDirectory(), 'backups made before the launch');
  await appError('open_website', { page: '/' }, 'io', 'impossibile aprire il browser: No such file or directory');
  writeStub();
});

// ---------------------------------------------------------------- accounts

await t.check('sync_runs: the same 50 runs through the four UUID forms, newest first, key order', async () => {
  const hex = ACCOUNT.replace(/-/g, '');
  const forms = [ACCOUNT, ACCOUNT.toUpperCase(), hex, `{${ACCOUNT}}`, `urn:uuid:${ACCOUNT}`, `URN:UUID:${ACCOUNT.toUpperCase()}`];
  const first = await ok('sync_runs', { accountId: forms[0] });
  eq(first.length, 50);
  eq(Object.keys(first[0]), ['id', 'trigger', 'startedAt', 'finishedAt', 'status', 'summary', 'error', 'warnings']);
  eq([first[0].summary, first[0].warnings, first[0].startedAt], [{ executions: 55 }, ['w55'], 1700000000055]);
  for (const f of forms.slice(1)) eq(await ok('sync_runs', { accountId: f }), first, f);
  eq(await ok('sync_runs', { accountId: OTHER }), [], 'no runs of another account');
});

await t.check('account ids: blanks, lengths and separators refused in the body', async () => {
  for (const bad of [` ${ACCOUNT}`, `${ACCOUNT} `, ACCOUNT.slice(1), `${ACCOUNT.slice(0, 8)}_${ACCOUNT.slice(9)}`, 'x'.repeat(32), '']) {
    for (const cmd of ['sync_runs', 'cancel_sync', 'reconstruction_warnings']) {
      await appError(cmd, { accountId: bad }, 'invalid_input', 'identificativo non valido');
    }
  }
  eq(await fails('sync_runs', { accountId: 12 }), 'invalid args `accountId` for command `sync_runs`: invalid type: integer, expected a string');
});

await t.check('cancel_sync: false when nothing runs; prop_rule_versions of an account without rules', async () => {
  eq(await ok('cancel_sync', { accountId: ACCOUNT }), false);
  eq(await ok('prop_rule_versions', { accountId: ACCOUNT }), []);
  await appError('prop_rule_versions', { accountId: `${ACCOUNT} ` }, 'invalid_input', 'identificativo non valido');
});

await t.check('groups: save, list by name, limits in characters, duplicate name, delete; "groups" events', async () => {
  const n0 = reasons().filter((r) => r === 'groups').length;
  const id = await ok('save_group', { group: { id: 0, name: '  Zeta  ', color: '#ff0000', accountIds: [ACCOUNT, ACCOUNT] } });
  assert(Number.isInteger(id) && id > 0, 'new id');
  const id2 = await ok('save_group', { group: { id: 0, name: 'è'.repeat(60), color: null, accountIds: [] } });
  await appError('save_group', { group: { id: 0, name: 'è'.repeat(61), color: null, accountIds: [] } }, 'invalid_input', 'nome del gruppo non valido');
  await appError('save_group', { group: { id: 0, name: '   ', color: null, accountIds: [] } }, 'invalid_input', 'nome del gruppo non valido');
  const dup = await fails('save_group', { group: { id: 0, name: '  Zeta  ', color: null, accountIds: [] } });
  eq(dup.code, 'invalid_input');
  assert(dup.message.startsWith("vincolo violato: gruppo '  Zeta  ': "), dup.message);
  const list = await ok('list_groups');
  eq(list.map((g) => [g.id, g.name, g.accountIds]), [[id, '  Zeta  ', [ACCOUNT]], [id2, 'è'.repeat(60), []]]);
  eq(Object.keys(list[0]), ['id', 'name', 'accountIds', 'color']);
  eq(await ok('save_group', { group: { id, name: 'Alfa', color: null, accountIds: [] } }), id, 'update keeps the id');
  eq(await ok('delete_group', { id: 987654 }), null, 'unknown id');
  eq(await ok('delete_group', { id: id2 }), null);
  eq((await ok('list_groups')).map((g) => g.name), ['Alfa']);
  await waitReason('groups', n0 + 5);
  eq(await fails('delete_group', { id: '12' }), 'invalid args `id` for command `delete_group`: invalid type: string, expected i64');
});

await t.check('presets: trimmed name, same name keeps id, 80 bytes, delete; "presets" events', async () => {
  const n0 = reasons().filter((r) => r === 'presets').length;
  const id = await ok('save_preset', { name: '  Mio  ', filter: {} });
  eq(await ok('save_preset', { name: 'Mio', filter: { symbols: ['EURUSD'] } }), id, 'same name, same id');
  eq(await ok('save_preset', { name: 'é'.repeat(40), filter: {} }) > 0, true, '80 bytes accepted');
  await appError('save_preset', { name: 'é'.repeat(40) + 'x', filter: {} }, 'invalid_input', 'vincolo violato: nome del preset non valido');
  await appError('save_preset', { name: '  ', filter: {} }, 'invalid_input', 'vincolo violato: nome del preset non valido');
  eq(await fails('save_preset', { filter: {} }), 'invalid args `name` for command `save_preset`: command save_preset missing required key name');
  eq(await ok('delete_preset', { id }), null);
  eq(await ok('delete_preset', { id }), null, 'again: nothing deleted, still null');
  await waitReason('presets', n0 + 5);
});

await t.check('filter_options: lists as stored, in their orders, key order', async () => {
  const o = await ok('filter_options');
  eq(Object.keys(o), ['symbols', 'strategies', 'tags', 'groups', 'providers', 'markets', 'assetClasses', 'presets',
    'firstTradeAt', 'lastTradeAt']);
  const q = (text) => JSON.parse(devRun('app', 'sql', dataDir, text));
  eq(o.symbols.map((x) => [x.value, x.count]), q('SELECT symbol, count(*) AS n FROM trades GROUP BY symbol ORDER BY n DESC, symbol'));
  assert(o.symbols.length > 0, 'symbols of the import');
  eq(o.providers, ['metatrader5', 'manual']);
  eq(o.markets, q('SELECT DISTINCT market FROM trades ORDER BY market').map((r) => r[0]));
  eq(o.groups.map((g) => g.name), ['Alfa']);
  eq(o.presets.map((p) => p.name), ['é'.repeat(40)]);
  eq([o.firstTradeAt, o.lastTradeAt], q('SELECT min(open_time), max(coalesce(close_time, open_time)) FROM trades')[0]);
});

const closedKey = JSON.parse(devRun('app', 'sql', dataDir, "SELECT key FROM trades WHERE status = 'closed' ORDER BY key LIMIT 1"))[0][0];
const entry = (over) => ({ tradeKey: closedKey, mistakes: [], tags: [], attachments: [], createdAt: 0, updatedAt: 0, ...over });

await t.check('journal_get / journal_save / journal_delete: stored form, refusals, "journal" events', async () => {
  eq(await ok('journal_get', { key: 'nessun-trade' }), null);
  const n0 = reasons().filter((r) => r === 'journal').length;
  const saved = await ok('journal_save', { entry: entry({ notes: '  prova  ', rating: 4, tags: ['  b', 'a', 'b', '', 'x'.repeat(65)] }) });
  eq([saved.tradeKey, saved.notes, saved.rating, saved.tags], [closedKey, 'prova', 4, ['a', 'b']]);
  assert(saved.createdAt > 0 && saved.createdAt === saved.updatedAt, 'times from the clock');
  eq(await ok('journal_get', { key: closedKey }), saved);
  await appError('journal_save', { entry: entry({ rating: 6 }) }, 'invalid_input', 'vincolo violato: la valutazione deve essere tra 1 e 5');
  await appError('journal_save', { entry: entry({ notes: 'è'.repeat(20001) }) }, 'invalid_input',
    'vincolo violato: note: testo troppo lungo (max 20.000 byte)');
  await appError('journal_save', { entry: entry({ tradeKey: 'nessun-trade' }) }, 'not_found', 'non trovato: trade nessun-trade');
  eq(await fails('journal_save', { entry: { tradeKey: closedKey } }).then((e) => e.startsWith('invalid args `entry` for command `journal_save`: ')), true);
  await waitReason('journal', n0 + 1);
  eq(await ok('journal_delete', { key: closedKey }), null);
  eq(await ok('journal_delete', { key: 'nessun-trade' }), null, 'no entry is no error');
  eq(await ok('journal_get', { key: closedKey }), null);
  await waitReason('journal', n0 + 3);
});

await t.check('day notes and attachments: save, get, bad day, unknown images', async () => {
  const n0 = reasons().filter((r) => r === 'journal').length;
  const note = await ok('day_note_save', { note: { day: '2024-03-05', plan: ' piano ', tags: [], createdAt: 0, updatedAt: 0 } });
  eq([note.day, note.plan], ['2024-03-05', 'piano']);
  eq(await ok('day_note_get', { day: '2024-03-05' }), note);
  eq(await ok('day_note_get', { day: 'non-un-giorno' }), null);
  await appError('day_note_save', { note: { day: '2024-13-40', tags: [], createdAt: 0, updatedAt: 0 } }, 'invalid_input',
    'vincolo violato: data non valida: 2024-13-40');
  await appError('day_note_save', { note: { day: '2024-03-05', mood: 9, tags: [], createdAt: 0, updatedAt: 0 } }, 'invalid_input',
    "vincolo violato: l'umore deve essere tra 1 e 5");
  eq(await ok('day_note_delete', { day: '2024-03-05' }), null);
  eq(await ok('day_note_get', { day: '2024-03-05' }), null);
  await appError('journal_attachment', { id: 99 }, 'not_found', 'non trovato: allegato 99');
  await appError('day_note_attachment', { id: 98 }, 'not_found', 'non trovato: allegato 98');
  eq(await ok('journal_delete_attachment', { id: 99 }), null);
  eq(await ok('day_note_delete_attachment', { id: 98 }), null);
  await waitReason('journal', n0 + 4);
});

await t.check('trade marks: outcome and breakeven exit set and cleared, refusals', async () => {
  const n0 = reasons().filter((r) => r === 'outcome').length;
  const set = await ok('trade_set_outcome', { key: closedKey, outcome: 'breakeven' });
  eq([set.key, set.outcome, set.outcomeManual], [closedKey, 'breakeven', true]);
  const cleared = await ok('trade_set_outcome', { key: closedKey, outcome: null });
  eq([cleared.outcome, cleared.outcomeManual], [cleared.outcomeAuto, false]);
  const be = await ok('trade_set_be_stop', { key: closedKey, beStop: !cleared.beStopAuto });
  eq([be.beStop, be.beStopManual], [!cleared.beStopAuto, true]);
  const back = await ok('trade_set_be_stop', { key: closedKey });
  eq([back.beStop, back.beStopManual], [cleared.beStopAuto, false]);
  await appError('trade_set_outcome', { key: 'nessun-trade', outcome: 'win' }, 'not_found', 'non trovato: trade nessun-trade');
  const bad = await fails('trade_set_outcome', { key: closedKey, outcome: 'draw' });
  assert(typeof bad === 'string' && bad.startsWith('invalid args `outcome` for command `trade_set_outcome`: '), bad);
  await waitReason('outcome', n0 + 4);
  eq(await ok('execution_raw', { executionId: 999999 }), null);
});

await t.check('backup_status and backup_restore_discard with nothing staged', async () => {
  const b = await ok('backup_status');
  eq(Object.keys(b), ['pending', 'appliedAtStartup', 'backupsDir', 'suggestedFileName']);
  eq([b.pending, b.appliedAtStartup, b.backupsDir], [null, null, path.join(dataDir, 'backups')]);
  eq(await ok('backup_restore_discard'), false);
});

await t.check('list_accounts, unlink_account, delete_account by typed name', async () => {
  const all = await ok('list_accounts');
  eq(all.map((a) => [a.id, a.name, a.colorSlot]), [[ACCOUNT, 'Conto MT5', 0], [SECOND, 'Conto Due', 1]]);
  const keys = Object.keys(all[0]);
  eq(keys.slice(0, 2), ['id', 'name']);
  eq(keys.slice(-12), ['connectorId', 'connectorName', 'colorSlot', 'latestEquity', 'balances', 'tradeCount',
    'openTradeCount', 'executionCount', 'openPositions', 'firstTradeAt', 'lastTradeAt', 'syncRunning']);
  assert(all[0].tradeCount > 0 && all[0].executionCount > 0 && all[0].syncRunning === false, 'figures');
  const n0 = ws.events.length;
  eq(await ok('unlink_account', { accountId: SECOND.toUpperCase() }), null);
  await waitReason('account_unlinked', 1);
  eq((await ok('list_accounts', { includeArchived: false })).map((a) => a.id), [ACCOUNT]);
  eq((await ok('list_accounts', { includeArchived: null })).length, 2, 'null lists archived accounts');
  const [unlinkAudit] = await ok('audit_log', { limit: 1 });
  eq([unlinkAudit.category, unlinkAudit.message, unlinkAudit.accountId], ['account', 'conto scollegato: credenziali eliminate, storico conservato', SECOND]);
  await appError('delete_account', { accountId: SECOND, confirmName: 'conto due' }, 'invalid_input', 'per confermare digita esattamente il nome del conto');
  await appError('delete_account', { accountId: OTHER, confirmName: 'x' }, 'not_found', `non trovato: account ${OTHER}`);
  await appError('delete_account', { accountId: ` ${SECOND}`, confirmName: 'Conto Due' }, 'invalid_input', 'identificativo non valido');
  eq(await fails('delete_account', { accountId: SECOND }),
    'invalid args `confirmName` for command `delete_account`: command delete_account missing required key confirmName');
  eq((await ok('list_accounts')).length, 2, 'nothing deleted by the refusals');
  eq(await ok('delete_account', { accountId: `{${SECOND}}`, confirmName: '  Conto Due \t' }), null);
  await waitReason('account_deleted', 1);
  eq((await ok('list_accounts')).map((a) => a.id), [ACCOUNT]);
  const [delAudit] = await ok('audit_log', { limit: 1 });
  eq([delAudit.category, delAudit.message, delAudit.accountId], ['account', 'conto eliminato con tutti i dati: Conto Due', null]);
  void n0;
});

// ---------------------------------------------------------------- AI key and conversations

await t.check('ai_set_api_key / ai_delete_api_key: 8-400 bytes after trimming, audit lines, no event', async () => {
  const before = ws.events.length;
  await appError('ai_set_api_key', { key: '1234567' }, 'invalid_input', 'chiave API non valida');
  await appError('ai_set_api_key', { key: '   1234567   ' }, 'invalid_input', 'chiave API non valida');
  await appError('ai_set_api_key', { key: 'é'.repeat(201) }, 'invalid_input', 'chiave API non valida');
  eq(await ok('ai_set_api_key', { key: '  sk-12345  ' }), null);
  eq(await ok('ai_set_api_key', { key: 'é'.repeat(200) }), null);
  eq(await ok('ai_delete_api_key'), null);
  eq(await ok('ai_delete_api_key'), null, 'none stored is no error');
  const audit = (await ok('audit_log', { limit: 4 })).map((a) => [a.category, a.message, a.accountId]);
  eq(audit, [['intelligence', 'chiave API del provider AI eliminata', null], ['intelligence', 'chiave API del provider AI eliminata', null],
    ['intelligence', 'chiave API del provider AI salvata in Credential Manager', null], ['intelligence', 'chiave API del provider AI salvata in Credential Manager', null]]);
  await sleep(100);
  eq(ws.events.length, before, 'no data-changed');
  const logs = fs.readdirSync(path.join(dataDir, 'logs')).map((f) => fs.readFileSync(path.join(dataDir, 'logs', f), 'utf8')).join('');
  assert(!logs.includes('sk-12345'), 'the key is in no log');
});

await t.check('ai_conversations / ai_conversation / ai_delete_conversation', async () => {
  const list = await ok('ai_conversations');
  eq(list, [{ id: 2, title: 'seconda', updatedAt: 200 }, { id: 1, title: 'prima', updatedAt: 100 }]);
  eq(await ok('ai_conversation', { id: 1 }), [
    { role: 'user', content: { text: 'quanto ho guadagnato?' }, createdAt: 100 },
    { role: 'assistant', content: null, createdAt: 100 }]);
  eq(await ok('ai_conversation', { id: 42 }), []);
  eq(await ok('ai_delete_conversation', { id: 1 }), null);
  eq(await ok('ai_delete_conversation', { id: 1 }), null);
  eq(await ok('ai_conversation', { id: 1 }), [], 'messages went with it');
  eq((await ok('ai_conversations')).map((c) => c.id), [2]);
  eq(await fails('ai_conversation', { id: 1.5 }), 'invalid args `id` for command `ai_conversation`: invalid type: floating point, expected i64');
});

ws.close();
// Stopping while the server still tears the WebSocket session down can leak
// that session at exit (a transport matter): let the close finish first.
for (let i = 0; i < 100 && ws.closed === null; i++) await sleep(20);
await sleep(200);
await t.check('the program stops cleanly', async () => {
  const end = await stopKavro(k);
  if (end.code !== 0) fs.writeFileSync(path.join(stubDir, 'kavro-stderr.log'), k.stderr);
  eq(end.code, 0, `exit; stderr in ${path.join(stubDir, 'kavro-stderr.log')}`);
});

// ---------------------------------------------------------------- a context that failed to open

await t.check('kavro.db without its key store: db_locked for context commands, the no-state ones answer', async () => {
  const dir = tempDir('locked');
  const k0 = await startKavro(exe, { dir, env });
  await stopKavro(k0);
  fs.rmSync(path.join(dir, 'keystore.bin'));
  const k2 = await startKavro(exe, { dir, env });
  const tok = JSON.parse((await redeem(k2, k2.code)).body).token;
  const c = async (cmd, args = {}) => answerOf(cmd, await invokePost(k2, tok, cmd, args));
  try {
    for (const cmd of ['get_settings', 'app_info', 'audit_log', 'list_groups', 'ai_conversations', 'fx_status']) {
      const r = await c(cmd);
      eq(r.ok, false, cmd);
      eq(r.error.code, 'db_locked', cmd);
      assert(typeof r.error.remediation === 'string' && r.error.remediation.length > 0, `${cmd} remediation`);
    }
    eq((await c('save_settings', {})).error, 'invalid args `settings` for command `save_settings`: command save_settings missing required key settings', 'argument before context');
    eq((await c('delete_group', { id: 'x' })).error.startsWith('invalid args `id`'), true);
    eq((await c('dev_initial_route')).value, null);
    assert((await c('provider_catalog')).value.length > 0);
    assert((await c('metric_catalog')).value.length > 0);
    eq((await c('open_website', { page: '/download' })), { ok: true, value: null });
    eq((await c('ai_set_api_key', {})).error, 'invalid args `key` for command `ai_set_api_key`: command ai_set_api_key missing required key key');
  } finally {
    await stopKavro(k2);
  }
});

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
