// The web copy through the running program: `kavro --serve --service-url`
// against the service stand-in (`kavro-dev service standin`), data from an
// imported statement. Sign-in, the activation on the new-key road and its
// confirmation, the first publication, a run with nothing new, one journal
// edit, a month that goes away, the copy opened with the recovery key
// (`kavro-dev web browse`), a screenshot, phone edits merged (sealed by kavro-dev and by
// an independent sealer on Node's own crypto: opened, kept, not openable),
// damaged and missing blobs uploaded again, generation conflicts (1 and 4),
// a small quota that keeps each document whole, the password wrap redone, a
// new recovery key, another PC taking over (simulated, then a real second
// PC), and the copy deleted from elsewhere. The stand-in's log and state show
// what went on the wire. Run by scripts/suites/web-copy; the program runs
// with --service-rate so the client's limiter does not pace the checks.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import crypto from 'node:crypto';
import { spawn, execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, sleep, readLogs } from '../../../../shell/testing/lib.mjs';
import * as phone from './phone_sealer.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: web_copy_routes.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const t = new Tally();

// ---- the stand-in
const standinDir = tempDir('web-standin');
const urlFile = path.join(standinDir, 'url');
const standin = spawn(dev, ['service', 'standin', '--port', '0', '--url-file', urlFile], { stdio: ['ignore', 'pipe', 'pipe'] });
for (let i = 0; i < 200 && !fs.existsSync(urlFile); i++) await sleep(25);
const base = fs.readFileSync(urlFile, 'utf8').trim();
const control = (route, body = {}) => new Promise((resolve, reject) => {
  const u = new URL(`/__standin/${route}`, base);
  const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, method: 'POST', agent: false,
    headers: { 'Content-Type': 'application/json' } }, (res) => {
    const chunks = [];
    res.on('data', (c) => chunks.push(c));
    res.on('end', () => resolve(JSON.parse(Buffer.concat(chunks).toString())));
  });
  req.on('error', reject);
  req.end(JSON.stringify(body));
});
const raw = (method, p, headers, body) => new Promise((resolve, reject) => {
  const u = new URL(p, base);
  const req = http.request({ host: u.hostname, port: u.port, path: u.pathname, method, agent: false, headers }, (res) => {
    const chunks = [];
    res.on('data', (c) => chunks.push(c));
    res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
  });
  req.on('error', reject);
  req.end(body);
});
const devRun = (...a) => execFileSync(dev, a, { encoding: 'utf8' });
const takeLog = async () => (await control('log', { clear: true })).requests;
const header = (r, name) => { const h = r.headers.find(([n]) => n.toLowerCase() === name.toLowerCase()); return h ? h[1] : undefined; };
const posts = (log, prefix) => log.filter((r) => r.method === 'POST' && r.path.startsWith(prefix));

// ---- the program
const data = tempDir('web-data');
const serve = (dir) => ['--serve', '--port', '0', '--url-file', path.join(dir, 'url'), '--no-open', '--service-url', base,
  '--service-rate', '1000'];
const app = await startKavro(exe, { dir: data, args: serve(data) });
const { ok, call } = await pageCalls(app);

const EMAIL = 'giulia.bianchi@esempio.it';
const PASSWORD = 'Tramonto-Lento-77';
const state = () => control('web/state', { email: EMAIL });
const keys = (body = {}) => control('web/keys', { email: EMAIL, ...body });
const browse = async (key = recoveryKey) => devRun('web', 'browse', await stateFile(), key).trim().split('\n')
  .map((l) => { const [label, kind, rows, sha] = l.split(' '); return { label, kind, rows, sha }; });
const used = (s) => s.blobs.reduce((n, b) => n + Buffer.from(b.body, 'base64url').length, 0);
let recoveryKey = null;
let tradeKey = null;
// The stand-in's state in a file, for kavro-dev's browser-side commands.
const stateFile = async () => {
  const f = path.join(standinDir, 'state.json');
  fs.writeFileSync(f, JSON.stringify(await state()));
  return f;
};

try {
  await t.check('the stand-in: raw bytes only on the blob rows, and never unsigned', async () => {
    const id = 'd' + '0'.repeat(26);
    const bytes = Buffer.from([0x45, 0x42, 0x31, 0x00, 0xff]);
    const blob = await raw('POST', `/api/v1/sync/blob/${id}`, { 'Content-Type': 'application/octet-stream', 'x-kavro-gen': '1' }, bytes);
    eq([blob.status, JSON.parse(blob.body).error], [401, 'device_auth'], blob.body);
    const commit = await raw('POST', '/api/v1/sync/commit', { 'Content-Type': 'application/octet-stream' }, bytes);
    eq([commit.status, JSON.parse(commit.body).error], [400, 'bad_request'], commit.body);
    // A PC of another account, signing the bytes: the signature is checked
    // over them, so altered bytes are refused before anything else.
    const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
    const seed = Buffer.from(privateKey.export({ format: 'jwk' }).d, 'base64url').toString('hex');
    const { handle } = await control('device', { email: 'altro@esempio.it', device_id: 'pc_00112233445566aa',
      public_key: publicKey.export({ format: 'jwk' }).x });
    const bodyFile = path.join(standinDir, 'blob.bin');
    fs.writeFileSync(bodyFile, bytes);
    const sign = (nonce) => devRun('service', 'sign', '--seed', seed, '--handle', handle, '--method', 'POST', '--path',
      `/api/v1/sync/blob/${id}`, '--ts', String(Date.now()), '--nonce', nonce, '--body', bodyFile).trim();
    const headers = (nonce) => ({ 'Content-Type': 'application/octet-stream', 'x-kavro-gen': '1',
      'x-kavro-body-sha256': crypto.createHash('sha256').update(bytes).digest('hex'), Authorization: sign(nonce) });
    const signedOk = await raw('POST', `/api/v1/sync/blob/${id}`, headers('00112233445566778899aabbccddeeff'), bytes);
    eq([signedOk.status, JSON.parse(signedOk.body).error], [403, 'not_publisher'], signedOk.body);
    const altered = Buffer.from(bytes);
    altered[4] ^= 1;
    const refused = await raw('POST', `/api/v1/sync/blob/${id}`, headers('10112233445566778899aabbccddeeff'), altered);
    eq([refused.status, JSON.parse(refused.body).error], [401, 'device_auth'], refused.body);
    await takeLog();
  });

  await t.check('sign in through the stand-in and import a statement', async () => {
    await ok('kavro_account_register_start', { email: EMAIL });
    const { code } = await control('code', { email: EMAIL });
    await ok('kavro_account_register_finish', { email: EMAIL, code, password: PASSWORD });
    const a = await ok('create_account', { draft: { name: 'Conto MT4', provider: 'metatrader4', connectorId: 'mt4-statement',
      connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
    const options = { dayFirst: false, timezone: 'NY+7', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
      defaultAssetClass: null, accountCurrency: 'USD' };
    await ok('import_commit', { accountId: a.id, path: path.join(root, 'testdata', 'importers', 'mt4_statement.htm'),
      importerId: 'mt4-statement', options });
  });

  let first = null;
  await t.check('activation on the new-key road, confirmed with the asked group: both wraps stored', async () => {
    await takeLog();
    const started = await ok('web_access_activate_start', { password: PASSWORD });
    assert(typeof started.recoveryKey === 'string', `a recovery key is shown: ${JSON.stringify(started)}`);
    eq(started.joined, false, 'a new data key');
    recoveryKey = started.recoveryKey;
    const group = started.recoveryKey.split('-')[started.group - 1];
    const confirmed = await ok('web_access_activate_confirm', { group });
    eq([confirmed.state, confirmed.keyState, confirmed.publisher, confirmed.pending], ['active', 'active', true, null],
      'active, this PC publishes');
    const s = await state();
    assert(s.password_wrap && s.recovery_wrap, 'both wraps stored');
    eq(s.adk_version >= 1, true, 'a data-key version');
    const k = await keys();
    eq([k.key_state, k.adk_version, k.key_check.length, k.password_wrap, k.recovery_wrap],
      ['active', s.adk_version, 27, s.password_wrap, s.recovery_wrap], 'the key state on the service');
    assert(/^pc_[0-9a-f]{16}$/.test(k.publisher), `this PC publishes: ${k.publisher}`);
    const log = await takeLog();
    eq(posts(log, '/api/v1/keys/init').length, 1, 'one keys/init');
  });

  await t.check('first publication replaces all: every committed blob was uploaded, signed over its bytes', async () => {
    first = await ok('web_access_publish_now', {});
    const log = await takeLog();
    const s = await state();
    const blobs = posts(log, '/api/v1/sync/blob/');
    const commits = posts(log, '/api/v1/sync/commit');
    assert(first.generation >= 1 && s.generation === first.generation, `generation ${first.generation} / ${s.generation}`);
    eq(first.changed, true, 'changed');
    {
      eq(commits.length, 1, 'one commit');
      eq(JSON.parse(commits[0].body).replace_all, true, 'replace_all');
      eq(blobs.length, first.uploaded, 'one POST per uploaded blob');
      for (const b of blobs) eq(header(b, 'Content-Type'), 'application/octet-stream', 'raw bytes');
    }
    eq(s.blobs.length, first.totalBlobs, 'the stand-in holds every blob of the copy');
    assert(s.blobs.length > 0, 'something was published');
  });

  await t.check('a run with nothing new: changed false, nothing uploaded, no commit', async () => {
    const again = await ok('web_access_publish_now', {});
    const log = await takeLog();
    eq([again.changed, again.uploaded], [false, 0], JSON.stringify(again));
    eq(posts(log, '/api/v1/sync/blob/').length + posts(log, '/api/v1/sync/commit').length, 0, 'no upload, no commit');
  });

  await t.check('one journal edit: only its part is uploaded and committed', async () => {
    const before = await state();
    const page = await ok('query_trades', { view: { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' },
      page: { sort: 'openTime', desc: false, offset: 0, limit: 5 } });
    const trade = page.rows[0];
    const key = trade.key ?? trade.tradeKey;
    tradeKey = key;
    assert(key, `a trade key: ${JSON.stringify(trade).slice(0, 300)}`);
    const now = Date.now();
    await ok('journal_save', { entry: { tradeKey: key, notes: 'Entrata troppo presto.', mistakes: [], tags: ['fretta'],
      attachments: [], createdAt: now, updatedAt: now } });
    const r = await ok('web_access_publish_now', {});
    const log = await takeLog();
    const s = await state();
    const blobs = posts(log, '/api/v1/sync/blob/');
    const commits = posts(log, '/api/v1/sync/commit');
    eq(r.changed, true, 'changed');
    eq(commits.length, 1, 'one commit');
    const body = JSON.parse(commits[0].body);
    eq(body.replace_all, false, 'an incremental commit');
    eq(blobs.length, r.uploaded, 'one POST per uploaded blob');
    assert(r.uploaded >= 1 && r.uploaded < first.totalBlobs, `only a part: ${r.uploaded} of ${first.totalBlobs}`);
    eq(s.generation, r.generation, 'the new generation');
    // Every blob not uploaded stays as it was.
    const uploaded = new Set(blobs.map((b) => b.path.split('/').pop()));
    const old = new Map(before.blobs.map((b) => [b.id, b]));
    for (const b of s.blobs) {
      if (!uploaded.has(b.id)) eq(old.get(b.id)?.body, b.body, `blob ${b.id} unchanged`);
    }
  });

  await t.check('a month that goes away: its blob is listed in delete and leaves the stand-in', async () => {
    const a = await ok('create_account', { draft: { name: 'Conto CSV', provider: 'generic_import', connectorId: 'generic-table',
      connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
    const file = path.join(data, 'marzo-2019.csv');
    fs.writeFileSync(file, 'Time,Symbol,Side,Qty,Price,Fee,Trade ID\r\n2019-03-04 10:00:00,SYM1,buy,1,100,0.5,T1b\r\n' +
      '2019-03-04 10:10:00,SYM1,sell,1,103,0.5,T1s\r\n');
    const batch = await ok('import_commit', { accountId: a.id, path: file, importerId: 'generic-table',
      options: { dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
        defaultAssetClass: null, accountCurrency: 'USD' } });
    const added = await ok('web_access_publish_now', {});
    eq(added.changed, true, 'the new month is published');
    const withMonth = await state();
    await takeLog();
    await ok('undo_import', { accountId: a.id, batchId: batch.batchId });
    const r = await ok('web_access_publish_now', {});
    const log = await takeLog();
    const commits = posts(log, '/api/v1/sync/commit');
    eq(commits.length, 1, 'one commit');
    const body = JSON.parse(commits[0].body);
    eq([body.replace_all, r.deleted >= 1, body.delete.length], [false, true, r.deleted], JSON.stringify(r));
    const s = await state();
    const now = new Set(s.blobs.map((b) => b.id));
    const before = new Set(withMonth.blobs.map((b) => b.id));
    for (const id of body.delete) {
      assert(before.has(id) && !now.has(id), `deleted blob ${id} was there and is gone`);
    }
    eq(s.blobs.length, r.totalBlobs, 'the stand-in holds exactly the copy');
  });

  await t.check('the browser side: the recovery key opens the manifest and every blob it lists', async () => {
    const s = await state();
    const lines = devRun('web', 'browse', await stateFile(), recoveryKey).trim().split('\n');
    eq(lines.length, s.blobs.length, 'a line per blob');
    const kinds = new Set(lines.map((l) => l.split(' ')[1]));
    for (const k of ['meta', 'trades', 'journal']) assert(kinds.has(k), `a ${k} blob: ${lines.join(' | ')}`);
    for (const l of lines) assert(/^\S+ \S+ \d+ [0-9a-f]{64}$/.test(l), `line ${l}`);
    const wrong = recoveryKey.slice(0, -1) + (recoveryKey.endsWith('0') ? '1' : '0');
    let failed = false;
    try { devRun('web', 'browse', await stateFile(), wrong); } catch { failed = true; }
    eq(failed, true, 'a mistyped recovery key opens nothing');
  });

  await t.check('a phone edit in the inbox is merged into the journal, acknowledged and republished', async () => {
    const opId = '0123456789abcdefghjkmnpqrs';
    const now = Date.now();
    const edit = JSON.stringify({ v: 1, op: 'journal.set', key: tradeKey, at: now - 1000,
      fields: { rating: { value: 4, base: null } } });
    const op = devRun('web', 'seal-edit', await stateFile(), recoveryKey, opId, edit).trim();
    eq((await control('web/inbox_push', { email: EMAIL, op_id: opId, op, created_at: now - 1000,
      expires_at: now + 7 * 86_400_000, browser: 'ws_00000000000000c1' })).ok, true);
    await takeLog();
    const r = await ok('web_access_publish_now', {});
    const log = await takeLog();
    eq([r.phoneEdits.ops, r.phoneEdits.applied, r.phoneEdits.rejected], [1, 1, 0], JSON.stringify(r.phoneEdits));
    const acks = posts(log, '/api/v1/sync/inbox/ack');
    eq(acks.length, 1, 'one ack');
    eq(JSON.parse(acks[0].body).op_ids, [opId], 'the op acknowledged');
    const entry = await ok('journal_get', { key: tradeKey });
    eq(entry.rating, 4, 'the phone rating is in the journal');
    eq(entry.notes, 'Entrata troppo presto.', 'the PC notes are kept');
    eq(r.changed, true, 'the merged journal is republished');
    const s = await state();
    eq(s.generation, r.generation, 'a new generation');
  });

  await t.check('phone edits sealed apart from the program: one taken, one kept by the newer PC note, one not openable', async () => {
    const s = await state();
    const account = phone.openAccount(s, recoveryKey);
    const before = await ok('journal_get', { key: tradeKey });
    const now = Date.now();
    const ids = ['0123456789abcdefghjkmnpqr1', '0123456789abcdefghjkmnpqr2', '0123456789abcdefghjkmnpqr3'];
    const edit = (at, fields) => JSON.stringify({ v: 1, op: 'journal.set', key: tradeKey, at, fields });
    const ops = [
      // Older than the PC's note: the PC keeps its text.
      phone.sealEdit(account, ids[0], edit(now - 3_600_000, { notes: { value: 'Scritto sul telefono ieri.', base: null } })),
      phone.sealEdit(account, ids[1], edit(now - 100, { rating: { value: 2, base: 4 } })),
      // Sealed for another op id: the PC cannot open it under this one.
      phone.sealEdit(account, ids[0], edit(now - 50, { rating: { value: 5, base: 2 } })),
    ];
    for (let i = 0; i < 3; i++) {
      eq((await control('web/inbox_push', { email: EMAIL, op_id: ids[i], op: ops[i], created_at: now, expires_at: now + 86_400_000,
        browser: 'ws_00000000000000c2' })).ok, true);
    }
    await takeLog();
    const r = await ok('web_access_publish_now', {});
    const log = await takeLog();
    eq(r.phoneEdits, { ops: 2, applied: 1, kept: 1, orphans: 0, rejected: 1 }, JSON.stringify(r.phoneEdits));
    const acks = posts(log, '/api/v1/sync/inbox/ack');
    eq(acks.length, 1, 'one ack');
    eq(JSON.parse(acks[0].body).op_ids, ids, 'every listed op acknowledged, in the order listed');
    eq((await state()).generation, r.generation, 'published after the merge');
    const entry = await ok('journal_get', { key: tradeKey });
    eq([entry.rating, entry.notes], [2, before.notes], 'the rating taken, the newer PC note kept');
    const audit = await ok('audit_log', { limit: 20 });
    assert(audit.some((a) => a.message.includes('dal telefono')), `an audit line: ${JSON.stringify(audit.slice(0, 3))}`);
  });

  await t.check('a phone edit that opens but asks for what cannot be: refused, and the log says why', async () => {
    const opId = '0123456789abcdefghjkmnpqr4';
    const now = Date.now();
    const edit = JSON.stringify({ v: 1, op: 'journal.set', key: tradeKey, at: now - 10, fields: { rating: { value: 6, base: null } } });
    const op = devRun('web', 'seal-edit', await stateFile(), recoveryKey, opId, edit).trim();
    eq((await control('web/inbox_push', { email: EMAIL, op_id: opId, op, created_at: now, expires_at: now + 86_400_000,
      browser: 'ws_00000000000000c3' })).ok, true);
    const r = await ok('web_access_publish_now', {});
    eq([r.phoneEdits.ops, r.phoneEdits.rejected], [0, 1], JSON.stringify(r.phoneEdits));
    const line = `phone edit not applied: dropped op=${opId}`;
    for (let i = 0; i < 50 && !readLogs(data).includes(line); i++) await sleep(100);  // the log is flushed each second
    const logged = readLogs(data);
    assert(logged.includes(line), 'the content is named as the reason');
    assert(!logged.includes(`does not open with this PC's key: dropped op=${opId}`), 'not blamed on the key');
  });

  await t.check('a screenshot attached: reduced, uploaded once as an image, opened by the browser', async () => {
    await ok('journal_add_attachment', { key: tradeKey, path: path.join(root, 'testdata', 'web', 'wide-1000x500.png') });
    await takeLog();
    const r = await ok('web_access_publish_now', {});
    const images = posts(await takeLog(), '/api/v1/sync/blob/').filter((b) => b.path.split('/').pop().startsWith('i'));
    eq([r.imagesUploaded, images.length, r.imagesSkipped], [1, 1, 0], JSON.stringify(r));
    assert(r.uploadedKinds.includes('attach') && r.uploadedKinds.includes('journal'), JSON.stringify(r.uploadedKinds));
    const attach = (await browse()).filter((b) => b.kind === 'attach');
    eq(attach.length, 1, 'one image in the copy');
    assert(/^attach\/[0-9a-f]{64}$/.test(attach[0].label), attach[0].label);
    const png = path.join(root, 'testdata', 'web', 'wide-1000x500.png');
    eq(attach[0].label.slice(7), crypto.createHash('sha256').update(fs.readFileSync(png)).digest('hex'), 'labelled by the stored bytes');
    const jpeg = path.join(standinDir, 'reduced.jpg');
    devRun('web', 'reduce', png, '--out', jpeg);
    eq(attach[0].sha, crypto.createHash('sha256').update(fs.readFileSync(jpeg)).digest('hex'), 'the reduced JPEG as published');
    const again = await ok('web_access_publish_now', {});
    eq([again.changed, again.imagesUploaded], [false, 0], 'not uploaded again');
  });

  await t.check('each change republishes exactly the parts it touches, and the copy opened with the recovery key shows it', async () => {
    const byLabel = (list) => new Map(list.map((b) => [b.label, b]));
    const journalOf = (list) => list.filter((b) => b.kind === 'journal').map((b) => b.label);
    // One publication after `change`: the labels whose opened JSON differs
    // (added, gone or changed), against what the stand-in received.
    const publishAfter = async (change) => {
      const before = byLabel(await browse());
      await change();
      await takeLog();
      const r = await ok('web_access_publish_now', {});
      const log = await takeLog();
      const after = byLabel(await browse());
      const changed = [...new Set([...before.keys(), ...after.keys()])]
        .filter((l) => before.get(l)?.sha !== after.get(l)?.sha).sort();
      const gone = [...before.keys()].filter((l) => !after.has(l));
      eq(posts(log, '/api/v1/sync/blob/').length, r.uploaded, 'one POST per uploaded blob');
      eq(r.uploaded, changed.length - gone.length, `every changed part uploaded, no other: ${changed.join(' ')}`);
      return { r, changed, before, after };
    };
    const now = Date.now();
    const entry = await ok('journal_get', { key: tradeKey });
    const noted = await publishAfter(() => ok('journal_save', { entry: { ...entry, notes: 'Uscita al primo obiettivo.',
      updatedAt: now } }));
    eq(noted.changed.length, 1, `one part: ${noted.changed.join(' ')}`);
    assert(noted.changed[0].startsWith('journal/'), noted.changed[0]);
    const journalPart = noted.changed[0];

    const day = await publishAfter(() => ok('day_note_save', { note: { day: '2019-02-11', plan: 'Niente operazioni.',
      tags: [], createdAt: now, updatedAt: now } }));
    eq([day.changed, day.after.get('days/2019-02')?.rows], [['days/2019-02'], '1'], 'the month of the note, one row');

    const png = path.join(root, 'testdata', 'web', 'alpha-4x2.png');
    const sha = crypto.createHash('sha256').update(fs.readFileSync(png)).digest('hex');
    const shot = await publishAfter(() => ok('journal_add_attachment', { key: tradeKey, path: png }));
    eq(shot.changed, [`attach/${sha}`, journalPart].sort(), 'the image and the entry that shows it');
    eq([shot.r.imagesUploaded, shot.after.get(`attach/${sha}`)?.kind], [1, 'attach'], JSON.stringify(shot.r));

    const a = await ok('create_account', { draft: { name: 'Conto una operazione', provider: 'generic_import',
      connectorId: 'generic-table', connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} },
      credentials: {}, startSync: false });
    const file = path.join(data, 'una-operazione.csv');
    fs.writeFileSync(file, 'Time,Symbol,Side,Qty,Price,Fee,Trade ID\r\n2019-02-12 09:30:00,SYM7,buy,2,50,0.25,U1b\r\n' +
      '2019-02-12 11:00:00,SYM7,sell,2,52.5,0.25,U1s\r\n');
    let batch = null;
    const imported = await publishAfter(async () => {
      batch = await ok('import_commit', { accountId: a.id, path: file, importerId: 'generic-table', options: { dayFirst: false,
        timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null, defaultAssetClass: null,
        accountCurrency: 'USD' } });
    });
    const trades = `trades/${a.id}/2019-02`;
    for (const l of [trades, `meta/balances/${a.id}`, 'meta/accounts', 'meta/instruments']) {
      assert(imported.changed.includes(l), `${l} among ${imported.changed.join(' ')}`);
    }
    eq(imported.after.get(trades)?.rows, '1', 'one trade in its month');
    // Meta documents may follow the new account (rates of an earlier year); no trades, journal or day part of
    // another account or month moves.
    for (const l of imported.changed) assert(l === trades || l.startsWith('meta/'), `untouched part changed: ${l}`);
    eq(journalOf([...imported.after.values()]), journalOf([...imported.before.values()]), 'the journal parts stay');
    await ok('undo_import', { accountId: a.id, batchId: batch.batchId });
    await ok('delete_account', { accountId: a.id, confirmName: 'Conto una operazione' });
    await ok('web_access_publish_now', {});
  });

  await t.check('a damaged and a missing blob on the service are found by the read-back and uploaded again', async () => {
    const s = await state();
    const [damaged, missing] = [s.blobs[0].id, s.blobs[1].id];
    eq((await control('web/corrupt', { email: EMAIL, id: damaged })).ok, true);
    eq((await control('web/drop', { email: EMAIL, id: missing })).ok, true);
    let failed = false;
    try { devRun('web', 'browse', await stateFile(), recoveryKey); } catch { failed = true; }
    eq(failed, true, 'the browser cannot open the copy');
    const again = new Set();
    for (let run = 0; run < 4 && !(again.has(damaged) && again.has(missing)); run++) {
      await takeLog();
      await ok('web_access_publish_now', {});
      for (const b of posts(await takeLog(), '/api/v1/sync/blob/')) again.add(b.path.split('/').pop());
    }
    assert(again.has(damaged) && again.has(missing), `uploaded again: ${[...again].join(', ')}`);
    const lines = devRun('web', 'browse', await stateFile(), recoveryKey).trim().split('\n');
    eq(lines.length, (await state()).blobs.length, 'the copy opens whole again');
  });

  await t.check('a generation conflict: the commit is retried with a later generation, nothing uploaded twice', async () => {
    const now = Date.now();
    await ok('journal_save', { entry: { tradeKey, notes: 'Entrata troppo presto, di nuovo.', rating: 4, mistakes: [],
      tags: ['fretta'], attachments: [], createdAt: now, updatedAt: now } });
    eq((await control('web/conflict', { email: EMAIL, n: 1 })).ok, true);
    await takeLog();
    const r = await ok('web_access_publish_now', {});
    const log = await takeLog();
    const commits = posts(log, '/api/v1/sync/commit').map((c) => JSON.parse(c.body));
    eq(commits.length, 2, 'refused once, then committed');
    eq(commits[1].base_generation, commits[0].base_generation, 'the same base');
    assert(commits[1].generation > commits[0].generation, 'a later generation');
    const uploads = posts(log, '/api/v1/sync/blob/').map((b) => b.path);
    eq(new Set(uploads).size, uploads.length, 'each blob uploaded once');
    eq([r.changed, r.uploaded, (await state()).generation], [true, uploads.length, commits[1].generation], JSON.stringify(r));
  });

  await t.check('four generation conflicts: the run fails with web_conflict, the second run commits above every tried one', async () => {
    const now = Date.now();
    await ok('journal_save', { entry: { tradeKey, notes: 'Quattro conflitti.', rating: 2, mistakes: [], tags: ['fretta'],
      attachments: [], createdAt: now, updatedAt: now } });
    const before = (await state()).generation;
    eq((await control('web/conflict', { email: EMAIL, n: 4 })).ok, true);
    await takeLog();
    const r = await ok('web_access_publish_now', {});
    const commits = posts(await takeLog(), '/api/v1/sync/commit').map((c) => JSON.parse(c.body));
    eq(commits.length, 5, 'four refused (three retries in the first run), one committed by the run once more');
    for (const c of commits) eq(c.base_generation, before, 'every commit on the same base');
    const tried = Math.max(...commits.slice(0, 4).map((c) => c.generation));
    assert(commits[4].generation > tried, `${commits[4].generation} above ${tried}`);
    eq([r.changed, (await state()).generation], [true, commits[4].generation], JSON.stringify(r));
    eq((await ok('web_access_status', {})).lastError, null, 'no error left');
  });

  await t.check('a small quota: what fits is committed, a document with a part left behind stays whole as it was', async () => {
    const now = Date.now();
    await ok('day_note_save', { note: { day: '2019-03-04', plan: 'Solo EURUSD.', tags: [], createdAt: now, updatedAt: now } });
    await ok('web_access_publish_now', {});
    const before = await browse();
    const journalBefore = before.filter((b) => b.kind === 'journal');
    assert(journalBefore.length >= 1 && before.some((b) => b.kind === 'days'), before.map((b) => b.label).join(' '));
    // A small day note change fits; the journal grown by 37 KB of random text does not.
    const s0 = await state();
    await ok('day_note_save', { note: { day: '2019-03-04', plan: 'Solo EURUSD, niente oro.', tags: [], createdAt: now,
      updatedAt: Date.now() } });
    const noise = () => crypto.randomBytes(14_000).toString('base64');  // 18,668 bytes, under the 20,000 limit
    await ok('journal_save', { entry: { tradeKey, notes: noise(), lessons: noise(), rating: 2,
      mistakes: [], tags: ['fretta'], attachments: [], createdAt: now, updatedAt: Date.now() } });
    eq((await control('web/set', { email: EMAIL, quota: used(s0) + 8_000 })).ok, true);
    await takeLog();
    const refused = await call('web_access_publish_now', {});
    eq([refused.ok, refused.error?.code], [false, 'account_quota_exceeded'], refused.raw);
    const commits = posts(await takeLog(), '/api/v1/sync/commit').map((c) => JSON.parse(c.body));
    eq(commits.length, 1, 'what was stored is committed');
    const s1 = await state();
    assert(s1.generation > s0.generation, 'a new generation');
    const mid = await browse();
    eq(mid.filter((b) => b.kind === 'journal'), journalBefore, 'the journal exactly as before, every part');
    const daysBefore = before.filter((b) => b.kind === 'days').map((b) => b.sha).sort();
    assert(JSON.stringify(mid.filter((b) => b.kind === 'days').map((b) => b.sha).sort()) !== JSON.stringify(daysBefore),
      'the day note change is published');
    eq((await ok('web_access_status', {})).lastError?.code, 'quota_exceeded', 'the refusal is recorded');
    // Room again: the journal follows.
    eq((await control('web/set', { email: EMAIL, quota: 100 * 1024 * 1024 })).ok, true);
    const r = await ok('web_access_publish_now', {});
    eq(r.changed, true, 'the journal is published');
    const after = await browse();
    assert(JSON.stringify(after.filter((b) => b.kind === 'journal')) !== JSON.stringify(journalBefore), 'a new journal');
    eq(after.length, r.totalBlobs, 'the copy opens whole');
  });

  await t.check('rewrap: a pending rewrap replaces the password wrap and keeps the data key', async () => {
    const before = await state();
    eq((await keys({ key_state: 'rewrap_pending' })).key_state, 'rewrap_pending');
    await takeLog();
    const r = await ok('web_access_rewrap', { password: PASSWORD });
    const log = await takeLog();
    const wraps = posts(log, '/api/v1/keys/wrap').map((w) => JSON.parse(w.body));
    eq(wraps.map((w) => w.kind), ['password'], 'one password wrap');
    eq(r.keyState, 'active', 'the key state is active again');
    const after = await state();
    assert(after.password_wrap !== before.password_wrap, 'a new password wrap');
    eq(after.recovery_wrap, before.recovery_wrap, 'the recovery wrap is kept');
    eq(devRun('web', 'browse', await stateFile(), recoveryKey).trim().split('\n').length, after.blobs.length,
      'the recovery key still opens the copy');
  });

  await t.check('rewrap with a data key newer than the one held here: refused, nothing sent', async () => {
    const before = await state();
    eq((await keys({ key_state: 'rewrap_pending', adk_version: before.adk_version + 1 })).adk_version,
      before.adk_version + 1);
    await takeLog();
    const r = await call('web_access_rewrap', { password: PASSWORD });
    eq([r.ok, r.error?.code], [false, 'web_stale_key'], r.raw);
    eq(posts(await takeLog(), '/api/v1/keys/wrap').length, 0, 'no wrap sent');
    eq((await state()).password_wrap, before.password_wrap, 'the wrap is as it was');
    eq((await keys({ key_state: 'active', adk_version: before.adk_version })).key_state, 'active');
    await ok('web_access_publish_now', {});
    eq((await ok('web_access_status', {})).keyState, 'active', 'the next run reads the key state back');
  });

  await t.check('a service naming an older data key is refused and logged, the key kept; a newer one takes the join road', async () => {
    const held = (await keys()).adk_version;
    eq((await keys({ adk_version: held - 1 })).adk_version, held - 1);
    await takeLog();
    const refused = await call('web_access_publish_now', {});
    eq([refused.ok, refused.error?.code], [false, 'web_key_rollback'], refused.raw);
    eq(posts(await takeLog(), '/api/v1/sync/').length, 0, 'nothing published under the older key');
    const kept = await ok('web_access_status', {});
    eq([kept.state, kept.hasKey, kept.publisher, kept.lastError?.code], ['active', true, true, 'web_key_rollback'], JSON.stringify(kept));
    const line = `key rollback refused: the service names version ${held - 1}, this PC holds ${held}`;
    for (let i = 0; i < 50 && !readLogs(data).includes(line); i++) await sleep(100);  // the log is flushed each second
    assert(readLogs(data).includes(line), 'a log line names both versions');
    const again = await call('web_access_activate_start', { password: PASSWORD });
    eq([again.ok, again.error?.code], [false, 'web_key_rollback'], 'the older key is not joined either');
    eq((await keys({ adk_version: held })).adk_version, held);
    eq((await ok('web_access_publish_now', {})).changed, false, 'the same key publishes again');

    eq((await keys({ adk_version: held + 1 })).adk_version, held + 1);
    const stale = await call('web_access_publish_now', {});
    eq([stale.ok, stale.error?.code], [false, 'web_stale_key'], stale.raw);
    const join = await ok('web_access_status', {});
    eq([join.state, join.hasKey], ['join', false], JSON.stringify(join));
    // Back to the version whose password wrap the stand-in holds: the join road opens it.
    eq((await keys({ adk_version: held })).adk_version, held);
    const joined = await ok('web_access_activate_start', { password: PASSWORD });
    eq([joined.joined, joined.status.state, joined.status.publisher], [true, 'active', true], JSON.stringify(joined));
    const r = await ok('web_access_publish_now', {});
    const commits = posts(await takeLog(), '/api/v1/sync/commit').map((c) => JSON.parse(c.body));
    eq([r.changed, commits.length, commits[0]?.replace_all], [true, 1, true], 'the joined PC publishes the copy whole');
    eq((await browse()).length, r.totalBlobs, 'the recovery key opens it');
  });

  await t.check('a new recovery key: only the recovery wrap changes, the old key opens nothing, the new one everything', async () => {
    const before = await keys();
    await takeLog();
    const started = await ok('web_access_new_recovery_key', { password: PASSWORD });
    assert(typeof started.recoveryKey === 'string' && started.recoveryKey !== recoveryKey, 'a new key is shown');
    eq(posts(await takeLog(), '/api/v1/keys/wrap').length, 0, 'nothing sent before the confirmation');
    const group = started.recoveryKey.split('-')[started.group - 1];
    const confirmed = await ok('web_access_activate_confirm', { group });
    eq([confirmed.state, confirmed.pending], ['active', null], JSON.stringify(confirmed));
    const wraps = posts(await takeLog(), '/api/v1/keys/wrap').map((w) => JSON.parse(w.body));
    eq(wraps.map((w) => w.kind), ['recovery'], 'one recovery wrap');
    const after = await keys();
    eq([after.key_state, after.adk_version, after.key_check, after.password_wrap],
      [before.key_state, before.adk_version, before.key_check, before.password_wrap], 'the data key and its password wrap kept');
    assert(after.recovery_wrap !== before.recovery_wrap, 'a new recovery wrap');
    let failed = false;
    try { await browse(recoveryKey); } catch { failed = true; }
    eq(failed, true, 'the old recovery key opens nothing');
    recoveryKey = started.recoveryKey;
    eq((await browse()).length, (await state()).blobs.length, 'the new one opens every blob');
  });

  await t.check('another PC takes over: this one is told, publishes nothing, and takes the copy back whole', async () => {
    const other = await control('web/other_pc', { email: EMAIL });
    eq(other.publisher, 'pc_00000000000000e2');
    await takeLog();
    const refused = await call('web_access_publish_now', {});
    eq([refused.ok, refused.error?.code], [false, 'web_not_publisher'], refused.raw);
    eq(posts(await takeLog(), '/api/v1/sync/blob/').length, 0, 'nothing uploaded');
    const status = await ok('web_access_status', {});
    eq([status.publisher, status.otherPublisher], [false, true], JSON.stringify(status));
    eq((await ok('web_access_take_over', {})).publisher, true, 'taken over');
    const r = await ok('web_access_publish_now', {});
    const commits = posts(await takeLog(), '/api/v1/sync/commit').map((c) => JSON.parse(c.body));
    eq([commits.length, commits[0]?.replace_all], [1, true], 'the copy replaced whole');
    const back = (await keys()).publisher;
    assert(/^pc_[0-9a-f]{16}$/.test(back) && back !== other.publisher, `this PC publishes again: ${back}`);
    eq((await browse()).length, r.totalBlobs, 'the copy opens whole');
  });

  await t.check('a second PC joins with the password, takes over and replaces the copy; the first one takes it back', async () => {
    const dataB = tempDir('web-data-b');
    const appB = await startKavro(exe, { dir: dataB, args: serve(dataB) });
    try {
      const b = await pageCalls(appB);
      await b.ok('kavro_account_sign_in', { email: EMAIL, password: PASSWORD });
      const joined = await b.ok('web_access_activate_start', { password: PASSWORD });
      eq([joined.joined, joined.recoveryKey, joined.status.publisher, joined.status.otherPublisher], [true, null, false, true],
        'joined the existing data key');
      await takeLog();
      eq((await b.ok('web_access_take_over', {})).publisher, true, 'the second PC publishes');
      const rb = await b.ok('web_access_publish_now', {});
      const logB = await takeLog();
      const commitB = posts(logB, '/api/v1/sync/commit');
      eq(commitB.length, 1, 'one commit');
      eq(JSON.parse(commitB[0].body).replace_all, true, 'the take-over replaces the copy');
      const sb = await state();
      eq(sb.blobs.length, rb.totalBlobs, 'only the second PC\'s blobs remain');
      const kindsB = new Set(devRun('web', 'browse', await stateFile(), recoveryKey).trim().split('\n').map((l) => l.split(' ')[1]));
      eq(kindsB.has('trades'), false, 'an empty PC publishes no trades');

      const refused = await call('web_access_publish_now', {});
      eq([refused.ok, refused.error?.code], [false, 'web_not_publisher'], refused.raw);
      eq((await ok('web_access_status', {})).otherPublisher, true, 'the first PC knows another one publishes');

      eq((await ok('web_access_take_over', {})).publisher, true, 'the first PC takes it back');
      const ra = await ok('web_access_publish_now', {});
      const logA = await takeLog();
      const commitA = posts(logA, '/api/v1/sync/commit');
      eq(commitA.length, 1, 'one commit');
      eq(JSON.parse(commitA[0].body).replace_all, true, 'replaced again');
      const lines = devRun('web', 'browse', await stateFile(), recoveryKey).trim().split('\n');
      eq(lines.length, ra.totalBlobs, 'a line per blob');
      const kindsA = new Set(lines.map((l) => l.split(' ')[1]));
      assert(kindsA.has('trades') && kindsA.has('journal'), `the first PC's data is back: ${lines.join(' | ')}`);
    } finally {
      await stopKavro(appB);
    }
  });

  await t.check('a key change killed at each step of its confirmation: the next start settles it; status, publish and activation agree', async () => {
    const email = 'sara.verdi@esempio.it';
    const dir = tempDir('web-data-kill');
    const secretsDir = tempDir('web-secrets-kill');
    const open = async () => {
      const k = await startKavro(exe, { dir, secretsDir, args: serve(dir) });
      return { k, ...(await pageCalls(k)) };
    };
    let pc = await open();
    // Confirms while the stand-in holds its answer for 4 s (having done the
    // work with "apply", or not), kills the program meanwhile and starts it again.
    const killedDuring = async (p, started, apply) => {
      await takeLog();
      eq((await control('script', { path: p, status: 200, delay_ms: 4000, apply })).ok, true);
      const group = started.recoveryKey.split('-')[started.group - 1];
      const confirm = pc.call('web_access_activate_confirm', { group }).catch(() => null);
      await sleep(1500);
      pc.k.child.kill('SIGKILL');
      eq((await pc.k.exited).sig, 'SIGKILL');
      await confirm;
      pc = await open();
      eq(posts(await takeLog(), p).length, 1, `${p} reached the service once`);
    };
    const agree = async (want) => {
      const s = await pc.ok('web_access_status', {});
      eq([s.state, s.hasKey, s.publisher, s.pending], [want.state, want.hasKey, want.publisher, null], JSON.stringify(s));
      const published = await pc.call('web_access_publish_now', {});
      eq(published.ok ? 'ok' : published.error.code, want.publish, published.raw);
      const started = await pc.call('web_access_activate_start', { password: PASSWORD });
      eq(started.ok ? 'ok' : started.error.code, want.activate, started.raw);
      return started.ok ? started.value : null;
    };
    try {
      await pc.ok('kavro_account_register_start', { email });
      await pc.ok('kavro_account_register_finish', { email, code: (await control('code', { email })).code, password: PASSWORD });
      const first = await pc.ok('web_access_activate_start', { password: PASSWORD });
      eq(first.joined, false, 'a new data key');

      // Killed before the service took the key: rolled back, off everywhere.
      await killedDuring('/api/v1/keys/init', first, false);
      eq((await control('web/keys', { email })).key_state, 'none', 'the service holds no key');
      const second = await agree({ state: 'off', hasKey: false, publisher: false, publish: 'web_not_enabled', activate: 'ok' });
      eq(second.joined, false, 'a new data key again');

      // Killed after the service took it: finished by the first tick of the
      // next start, before the page asks anything.
      await killedDuring('/api/v1/keys/init', second, true);
      for (let i = 0; i < 300 && !readLogs(dir).includes('interrupted key change finished'); i++) await sleep(100);
      assert(readLogs(dir).includes('interrupted key change finished'), 'settled at start');
      const k = await control('web/keys', { email });
      eq(k.key_state, 'active', 'the service holds the key');
      const s = await pc.ok('web_access_status', {});
      eq([s.state, s.hasKey, s.publisher], ['active', true, true], JSON.stringify(s));
      // The same tick may already have published; either way the copy is whole.
      const r = await pc.ok('web_access_publish_now', {});
      const copy = await control('web/state', { email });
      assert(copy.generation >= 1 && copy.generation === r.generation, `published: ${copy.generation} / ${r.generation}`);
      eq(copy.blobs.length, r.totalBlobs, 'the service holds the whole copy');
      const again = await pc.call('web_access_activate_start', { password: PASSWORD });
      eq([again.ok, again.error?.message], [false, 'L\'accesso web è già attivo su questo PC.'], again.raw);

      // A new recovery key killed after the service took it: nothing here to settle.
      const recovery = await pc.ok('web_access_new_recovery_key', { password: PASSWORD });
      await killedDuring('/api/v1/keys/wrap', recovery, true);
      await agree({ state: 'active', hasKey: true, publisher: true, publish: 'ok', activate: 'web_already_active' });
    } finally {
      await stopKavro(pc.k);
    }
  });

  // A PC of its own account, through the service's answers alone: the
  // status names a newer key, then the keys view an older one whose password
  // wrap opens with the password the user types.
  await t.check('no road back to an older data key: forgotten for a newer one, the older one refused when the password is typed, a newer one joined', async () => {
    const email = 'luca.rossi@esempio.it';
    const dirA = tempDir('web-data-roll');
    const dirB = tempDir('web-data-roll-b');
    const pcA = await startKavro(exe, { dir: dirA, args: serve(dirA) });
    let pcB = null;
    const logged = async (dir, line) => {
      for (let i = 0; i < 50 && !readLogs(dir).includes(line); i++) await sleep(100);  // flushed each second
      assert(readLogs(dir).includes(line), `the log says: ${line}`);
    };
    const newKey = async (p) => {
      const s = await p.ok('web_access_activate_start', { password: PASSWORD });
      eq(s.joined, false, 'a new data key');
      await p.ok('web_access_activate_confirm', { group: s.recoveryKey.split('-')[s.group - 1] });
      return s.recoveryKey;
    };
    try {
      const a = await pageCalls(pcA);
      await a.ok('kavro_account_register_start', { email });
      await a.ok('kavro_account_register_finish', { email, code: (await control('code', { email })).code, password: PASSWORD });
      await newKey(a);
      const one = await control('web/keys', { email });
      eq(one.adk_version, 1, 'key 1');
      // Key 2: made here after a reset from the site, and published under.
      eq((await control('web/keys', { email, key_state: 'reset', adk_version: 2 })).key_state, 'reset');
      await newKey(a);
      eq((await control('web/keys', { email })).adk_version, 2, 'key 2');
      await a.ok('web_access_publish_now', {});

      eq((await control('web/keys', { email, adk_version: 3 })).adk_version, 3);
      const stale = await a.call('web_access_publish_now', {});
      // The background job's first run may have read the status a moment before.
      assert(!stale.ok && ['web_stale_key', 'web_not_enabled'].includes(stale.error?.code), stale.raw);
      eq((await a.ok('web_access_status', {})).state, 'join', 'key 2 forgotten');
      await logged(dirA, 'data key forgotten: the service names version 3, this PC held 2');

      eq((await control('script', { path: '/api/v1/keys', status: 200, headers: [['Content-Type', 'application/json']],
        body: JSON.stringify({ key_state: 'active', adk_version: 1, password_wrap: one.password_wrap,
          recovery_wrap: one.recovery_wrap, archives: [] }) })).ok, true);
      await takeLog();
      const refused = await a.call('web_access_activate_start', { password: PASSWORD });
      eq([refused.ok, refused.error?.code], [false, 'web_key_rollback'], refused.raw);
      const log = await takeLog();
      eq(log.filter((r) => r.path === '/api/v1/keys').length, 1, 'the keys view was read');
      eq(log.filter((r) => r.path.startsWith('/api/v1/account/login')).length, 0, 'the password was not used');
      await logged(dirA, 'key rollback refused: the service names version 1, this PC holds 2');
      const kept = await a.ok('web_access_status', {});
      eq([kept.state, kept.hasKey], ['join', false], JSON.stringify(kept));
      const none = await a.call('web_access_publish_now', {});
      eq([none.ok, none.error?.code], [false, 'web_not_enabled'], none.raw);
      eq(posts(await takeLog(), '/api/v1/sync/').length, 0, 'nothing published under key 1');

      // A genuinely newer key 3, made by a second PC after a reset: joined here,
      // and the next publication is under it.
      eq((await control('web/keys', { email, key_state: 'reset', adk_version: 3 })).key_state, 'reset');
      pcB = await startKavro(exe, { dir: dirB, args: serve(dirB) });
      const b = await pageCalls(pcB);
      await b.ok('kavro_account_sign_in', { email, password: PASSWORD });
      const recoveryB = await newKey(b);
      eq((await control('web/keys', { email })).adk_version, 3, 'key 3');
      const joined = await a.ok('web_access_activate_start', { password: PASSWORD });
      eq([joined.joined, joined.status.state], [true, 'active'], JSON.stringify(joined));
      eq((await a.ok('web_access_take_over', {})).publisher, true, 'this PC publishes again');
      const r = await a.ok('web_access_publish_now', {});
      const s = await control('web/state', { email });
      eq([s.adk_version, s.generation, s.blobs.length], [3, r.generation, r.totalBlobs], 'published whole');
      const f = path.join(standinDir, 'state-roll.json');
      fs.writeFileSync(f, JSON.stringify(s));
      eq(devRun('web', 'browse', f, recoveryB).trim().split('\n').length, s.blobs.length, 'key 3 opens every blob');
    } finally {
      if (pcB) await stopKavro(pcB);
      await stopKavro(pcA);
    }
  });

  // The PC's sign-in and web-copy role describe the PC, not the journal.
  await t.check('a backup made before the sign-in, restored: still signed in and publishing, the phone copy republished to match', async () => {
    const email = 'anna.gallo@esempio.it';
    const dirC = tempDir('web-data-restore');
    const secretsC = tempDir('web-secrets-restore');
    const saves = tempDir('web-saves');
    const passphrase = 'ripristino-di-prova';
    let pc = await startKavro(exe, { dir: dirC, secretsDir: secretsC, args: serve(dirC) });
    const options = { dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
      defaultAssetClass: null, accountCurrency: 'USD' };
    const copy = async (recovery) => {
      const f = path.join(standinDir, 'state-restore.json');
      fs.writeFileSync(f, JSON.stringify(await control('web/state', { email })));
      return devRun('web', 'browse', f, recovery).trim().split('\n').map((l) => l.split(' ')[0]).sort();
    };
    try {
      let c = await pageCalls(pc);
      const mt4 = await c.ok('create_account', { draft: { name: 'Conto MT4', provider: 'metatrader4', connectorId: 'mt4-statement',
        connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
      await c.ok('import_commit', { accountId: mt4.id, path: path.join(root, 'testdata', 'importers', 'mt4_statement.htm'),
        importerId: 'mt4-statement', options: { ...options, timezone: 'NY+7' } });
      const made = await c.ok('backup_create', { path: path.join(saves, 'prima.kavrobak'), passphrase });
      eq(made.verified, true, 'the backup, before any sign-in');

      await c.ok('kavro_account_register_start', { email });
      await c.ok('kavro_account_register_finish', { email, code: (await control('code', { email })).code, password: PASSWORD });
      const started = await c.ok('web_access_activate_start', { password: PASSWORD });
      await c.ok('web_access_activate_confirm', { group: started.recoveryKey.split('-')[started.group - 1] });
      const csv = await c.ok('create_account', { draft: { name: 'Conto CSV', provider: 'generic_import', connectorId: 'generic-table',
        connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
      const file = path.join(saves, 'marzo-2019.csv');
      fs.writeFileSync(file, 'Time,Symbol,Side,Qty,Price,Fee,Trade ID\r\n2019-03-04 10:00:00,SYM1,buy,1,100,0.5,R1b\r\n' +
        '2019-03-04 10:10:00,SYM1,sell,1,103,0.5,R1s\r\n');
      await c.ok('import_commit', { accountId: csv.id, path: file, importerId: 'generic-table', options });
      const page = await c.ok('query_trades', { view: { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' },
        page: { sort: 'openTime', desc: false, offset: 0, limit: 5 } });
      const now = Date.now();
      await c.ok('journal_save', { entry: { tradeKey: page.rows[0].key, notes: 'Solo su questo PC.', mistakes: [], tags: [],
        attachments: [], createdAt: now, updatedAt: now } });
      const published = await c.ok('web_access_publish_now', {});
      const before = await copy(started.recoveryKey);
      assert(before.some((l) => l.startsWith(`trades/${csv.id}/`)) && before.some((l) => l.startsWith('journal/')),
        `the phone shows the later data: ${before.join(' ')}`);
      const signedIn = await c.ok('kavro_account_status', {});

      await c.ok('backup_restore', { path: made.path, passphrase });
      await stopKavro(pc);
      await takeLog();
      pc = await startKavro(exe, { dir: dirC, secretsDir: secretsC, args: serve(dirC) });
      c = await pageCalls(pc);
      eq((await c.ok('backup_status', {})).appliedAtStartup?.error, null, 'the restore was applied');
      const account = await c.ok('kavro_account_status', {});
      eq([account.signedIn, account.email, account.deviceHandle], [true, signedIn.email, signedIn.deviceHandle],
        'the same sign-in, the same device');
      const web = await c.ok('web_access_status', {});
      eq([web.state, web.hasKey, web.publisher, web.otherPublisher], ['active', true, true, false], JSON.stringify(web));
      // The first run after the start republishes whole, unasked.
      let s = await control('web/state', { email });
      for (let i = 0; i < 450 && s.generation === published.generation; i++) {
        await sleep(100);
        s = await control('web/state', { email });
      }
      assert(s.generation > published.generation, `republished: ${s.generation} after ${published.generation}`);
      const log = await takeLog();
      eq(log.filter((r) => r.path === '/api/v1/device/register').length, 0, 'no second device registered');
      const commits = posts(log, '/api/v1/sync/commit').map((x) => JSON.parse(x.body));
      assert(commits.length >= 1 && commits[0].replace_all === true, `replaced whole: ${JSON.stringify(commits)}`);
      const after = await copy(started.recoveryKey);
      assert(!after.some((l) => l.startsWith(`trades/${csv.id}/`) || l.startsWith('journal/')),
        `the phone no longer shows what the PC does not have: ${after.join(' ')}`);
      assert(after.some((l) => l.startsWith(`trades/${mt4.id}/`)), `the restored trades are shown: ${after.join(' ')}`);
      const line = "this PC's sign-in and web-copy role kept across the restore";
      assert(readLogs(dirC).includes(line) || (await sleep(1500), readLogs(dirC).includes(line)), 'the log says so');
    } finally {
      await stopKavro(pc);
    }
  });

  await t.check('the copy deleted from elsewhere: the next run forgets web access here and says so', async () => {
    const k = await keys({ deleted: true });
    eq([k.key_state, k.recovery_wrap, k.publisher], ['none', null, null], JSON.stringify(k));
    await takeLog();
    const r = await call('web_access_publish_now', {});
    eq([r.ok, r.error?.code], [false, 'web_deleted'], r.raw);
    const log = await takeLog();
    eq(posts(log, '/api/v1/sync/blob/').length + posts(log, '/api/v1/sync/commit').length, 0, 'nothing sent');
    const status = await ok('web_access_status', {});
    eq([status.hasKey, status.publisher, typeof status.deletedAt], [false, false, 'number'], JSON.stringify(status));
    eq((await ok('web_access_dismiss_deleted', {})).deletedAt, null, 'the notice dismissed');
  });
} finally {
  await stopKavro(app);
  standin.kill('SIGTERM');
}
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
