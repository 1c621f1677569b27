// The Kavro account through the running program: `kavro --serve
// --service-url` against the stand-in of the maker's service (`kavro-dev
// service standin`), every command called as the page calls it. The
// stand-in's log shows what went on the wire; python3-cryptography checks
// every device signature in it. Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import { spawn, execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, pageCalls, wsConnect, sleep, readLogs } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
const root = opt('--root');
if (!exe || !dev || !root) { console.log('usage: account_checks.mjs --kavro EXE --dev KAVRO_DEV --root SRC'); process.exit(2); }

const HOST = 'svc.kavro.test';
const t = new Tally();

// ---- the stand-in
const standinDir = tempDir('standin');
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
const log = async () => (await control('log')).requests;
const clearLog = () => control('log', { clear: true });
const header = (r, name) => { const h = r.headers.find(([n]) => n.toLowerCase() === name.toLowerCase()); return h ? h[1] : undefined; };
const script = (p, reply) => control('script', { path: p, ...reply });

// ---- the program
const data = tempDir('data');
// Attempts time out after 3 s, so that a stalled answer shows as a time-out quickly.
const kavroArgs = (dir, url) => ['--serve', '--port', '0', '--url-file', path.join(dir, 'url'), '--no-open', '--service-url', url,
  '--service-timeout-ms', '3000'];
const app = await startKavro(exe, { dir: data, args: kavroArgs(data, base) });
const { ok, call, token } = await pageCalls(app);
const fails = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(!r.ok, `${cmd} ${JSON.stringify(args)} did not fail: ${r.raw}`);
  return r.error;
};
const appError = async (cmd, args, code, message) => {
  const e = await fails(cmd, args);
  eq([e.code, e.message], [code, message], `${cmd} ${JSON.stringify(args)}`);
  return e;
};
const ws = await wsConnect(app, token);
for (const [event, handler] of [['kavro://account', 1], ['kavro://web-access', 2]]) {
  eq((await ws.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler })).ok, true);
}
const events = (name) => ws.events.filter((e) => e.event === name).map((e) => e.payload.reason);
const waitEvent = async (name, reason) => {
  for (let i = 0; i < 200; i++) { if (events(name).includes(reason)) return; await sleep(25); }
  throw new Error(`no ${name} "${reason}"; got ${JSON.stringify(events(name))}`);
};
const clearEvents = () => { ws.events.length = 0; };

const EMAIL = 'Marta.Rossi@esempio.it';
const MASKED = 'M•••@esempio.it';
const PASSWORD = 'Caffè-Lungo-2024';                 // composed è
const DECOMPOSED = 'Caffe\u0300-Lungo-2024';        // e + combining grave
let handle = null;

await t.check('register: start and finish sign this PC in; bodies, headers, audit and the event', async () => {
  await clearLog();
  eq(await ok('kavro_account_register_start', { email: `  ${EMAIL} ` }), null);
  const code = (await control('code', { email: EMAIL })).code;
  assert(/^\d{6}$/.test(code), 'a code was e-mailed');
  const status = await ok('kavro_account_register_finish', { email: EMAIL, code: `${code.slice(0, 3)} ${code.slice(3)}`, password: PASSWORD });
  eq([status.signedIn, status.email, status.available], [true, MASKED, true]);
  handle = status.deviceHandle;
  assert(/^pc_[0-9a-f]{16}$/.test(handle), `handle ${handle}`);
  const reqs = await log();
  eq(reqs.map((r) => r.path), ['/api/v1/account/register/start', '/api/v1/account/register/verify',
    '/api/v1/account/register/opaque/start', '/api/v1/account/register/opaque/finish', '/api/v1/device/register']);
  eq(reqs[0].body, `{"email":"${EMAIL}"}`);
  eq(reqs[1].body, `{"email":"${EMAIL}","code":"${code}","token":null}`);
  const verifyTicket = JSON.parse(reqs[2].body).ticket;
  const finish = JSON.parse(reqs[3].body);
  eq([finish.ticket, finish.client, finish.remember, finish.upload.length], [verifyTicket, 'desktop', false, 256]);
  eq(Object.keys(finish), ['ticket', 'upload', 'client', 'remember']);
  const reg = JSON.parse(reqs[4].body);
  eq(Object.keys(reg), ['ticket', 'device_id', 'device_name', 'public_key', 'app_version']);
  assert(/^pc_[0-9a-f]{16}$/.test(reg.device_id) && reg.device_id !== handle, 'device id and handle differ');
  eq([reg.public_key.length, reg.app_version, reg.device_name], [43, '1.4.0', 'PC Linux']);
  for (const r of reqs) {
    eq([header(r, 'Origin'), header(r, 'Authorization'), header(r, 'Accept')], [`https://${HOST}`, undefined, 'application/json'], r.path);
  }
  await waitEvent('kavro://account', 'signed_in');
  const audit = JSON.stringify(await ok('audit_log', { limit: 20 }));
  assert(audit.includes(`account Kavro creato dall'app (${MASKED})`) && audit.includes(`PC collegato all'account Kavro ${MASKED}`), audit);
  assert(!audit.includes(EMAIL), 'the address is only masked');
});

await t.check('status and a manual refresh: signed with the handle, no Origin; "refreshed"', async () => {
  await clearLog();
  clearEvents();
  const before = await ok('kavro_account_status', {});
  eq([before.signedIn, before.deviceHandle, before.ended], [true, handle, null]);
  const after = await ok('kavro_account_refresh', { manual: true });
  assert(after.lastCheckAt !== null && after.lastCheckAt === after.lastAttemptAt && after.lastError === null, JSON.stringify(after));
  const [r] = await log();
  eq([r.path, header(r, 'Origin')], ['/api/v1/device/token', undefined]);
  assert(header(r, 'Authorization').startsWith(`Kavro-Device v1 dev=${handle},ts=`), header(r, 'Authorization'));
  eq(Object.keys(JSON.parse(r.body)), ['device_id', 'app_version']);
  await waitEvent('kavro://account', 'refreshed');
});

await t.check('overview: this PC listed as current; browsers from the service', async () => {
  await control('set', { browser: { email: EMAIL, handle: 'ws_00000000000000b1', ua_family: 'Firefox' } });
  const o = await ok('kavro_account_overview', {});
  eq(o.email, MASKED);
  eq(o.devices.map((d) => [d.handle, d.current, d.name]), [[handle, true, 'PC Linux']]);
  eq(o.browsers.map((b) => Object.keys(b)), [['handle', 'uaFamily', 'remember', 'approved', 'createdAt', 'lastSeen']]);
});

await t.check('browsers: approve, revoke one and all; the own-PC guard in any letter case sends nothing', async () => {
  await ok('kavro_account_refresh', { manual: true });
  eq((await ok('kavro_account_status', {})).newBrowsers.map((b) => b.handle), ['ws_00000000000000b1']);
  await appError('kavro_account_approve_browser', { handle: 'ws_bad' }, 'invalid_input', 'identificativo del dispositivo non valido');
  const approved = await ok('kavro_account_approve_browser', { handle: ' ws_00000000000000b1 ' });
  eq(approved.newBrowsers[0].approved, true);
  eq(await ok('kavro_account_revoke_browsers', {}), 1);
  eq((await ok('kavro_account_status', {})).newBrowsers, []);
  await clearLog();
  await appError('kavro_account_remove_device', { handle: handle.toUpperCase().replace('PC_', 'pc_') }, 'invalid_input',
    'Per scollegare questo PC usa «Esci».');
  eq(await log(), []);
  const e = await appError('kavro_account_remove_device', { handle: 'pc_00000000000000ff' }, 'account_not_found', 'PC non trovato.');
  eq(e.remediation, null);
  eq(await ok('kavro_account_rename_device', { handle: handle.toUpperCase().replace('PC_', 'pc_'), name: '  Ufficio   nuovo ' }), null);
  eq((await ok('kavro_account_status', {})).deviceName, 'Ufficio nuovo');
});

await t.check('sign out: confirmed by the service, then signed out; the device key is gone', async () => {
  clearEvents();
  const r = await ok('kavro_account_sign_out', {});
  eq([r.serverConfirmed, r.warning, r.status.signedIn, r.status.ended], [true, null, false, null]);
  await waitEvent('kavro://account', 'signed_out');
  await appError('kavro_account_refresh', { manual: true }, 'account_signed_out', 'Questo PC non è collegato a un account Kavro.');
  eq((await ok('kavro_account_refresh', { manual: false })).signedIn, false);
});

await t.check('a decomposed accent signs in to the composed password', async () => {
  const s = await ok('kavro_account_sign_in', { email: EMAIL, password: DECOMPOSED });
  eq([s.signedIn, s.email], [true, MASKED]);
  handle = s.deviceHandle;
  await appError('kavro_account_sign_in', { email: EMAIL, password: PASSWORD }, 'account_signed_in',
    `Questo PC è già collegato all'account ${MASKED}.`);
  await ok('kavro_account_sign_out', {});
});

await t.check('a wrong password sends only login/start and login/finish', async () => {
  await clearLog();
  const e = await appError('kavro_account_sign_in', { email: EMAIL, password: 'Caffè-Lungo-2025' }, 'account_invalid_credentials',
    'Email o password non corretti.');
  eq(e.remediation, 'Controlla email e password. Se non la ricordi usa «Password dimenticata?».');
  const reqs = await log();
  eq(reqs.map((r) => r.path), ['/api/v1/account/login/start', '/api/v1/account/login/finish']);
  const fin = JSON.parse(reqs[1].body);
  eq([fin.finalization.length, fin.email_code], [86, null]);
  await appError('kavro_account_sign_in', { email: EMAIL, password: '' }, 'invalid_input', 'Inserisci la password.');
  await appError('kavro_account_sign_in', { email: EMAIL, password: PASSWORD, emailCode: '12345' }, 'invalid_input',
    'Il codice è di 6 cifre: lo trovi nell\'email appena ricevuta.');
});

await t.check('step-up: the service asks for the e-mailed code, then accepts it', async () => {
  await control('set', { step_up: true });
  const e = await appError('kavro_account_sign_in', { email: EMAIL, password: PASSWORD }, 'account_step_up_required',
    'Ti abbiamo inviato un codice di sicurezza via email.');
  eq(e.remediation, 'Inserisci il codice di sicurezza ricevuto via email e premi di nuovo Accedi.');
  const code = (await control('code', {})).code;
  await clearLog();
  const s = await ok('kavro_account_sign_in', { email: EMAIL, password: PASSWORD, emailCode: `${code.slice(0, 3)}-${code.slice(3)}` });
  eq(s.signedIn, true);
  eq(JSON.parse((await log())[1].body).email_code, code);
  await control('set', { step_up: false });
  await ok('kavro_account_sign_out', {});
});

await t.check('device_limit: the sign-in fails and nothing is stored', async () => {
  await control('set', { device_limit: 0 });
  const e = await appError('kavro_account_sign_in', { email: EMAIL, password: PASSWORD }, 'account_device_limit',
    'Hai raggiunto il numero massimo di PC.');
  eq(e.remediation, 'Rimuovi un PC dall\'elenco dei dispositivi (da un altro PC o dal sito) e riprova.');
  eq((await ok('kavro_account_status', {})).signedIn, false);
  await control('set', { device_limit: 5 });
});

await t.check('refresh failures: manual answers the error, scheduled the status; account_disabled stored as "disabled"', async () => {
  handle = (await ok('kavro_account_sign_in', { email: EMAIL, password: PASSWORD })).deviceHandle;
  await script('/api/v1/device/token', { status: 403, body: '{"error":"account_disabled","message":"Account sospeso."}' });
  const e = await appError('kavro_account_refresh', { manual: true }, 'account_account_disabled', 'Account sospeso.');
  eq(e.remediation, 'Scrivi a supporto@svc.kavro.test.');
  eq((await ok('kavro_account_status', {})).lastError.code, 'disabled');
  // Six answers: the first try and its five retries.
  for (let i = 0; i < 6; i++) await script('/api/v1/device/token', { status: 429, headers: [['Retry-After', '0']], body: '' });
  const s = await ok('kavro_account_refresh', { manual: false });
  eq([s.signedIn, s.lastError.code, s.lastError.message], [true, 'rate_limited', `Troppe richieste a ${HOST}: riprova tra qualche minuto.`]);
  const okAgain = await ok('kavro_account_refresh', { manual: true });
  eq(okAgain.lastError, null);
});

await t.check('retries: a read again on 429, 503, 500 and a time-out; a change only on 429 and 503; each try signed afresh', async () => {
  const again = (status) => ({ status, headers: [['Retry-After', '0']], body: '' });
  const stall = { status: 200, delay_ms: 3500, body: '' };  // past the 3 s attempt limit
  const rows = [
    ['kavro_account_overview', {}, '/api/v1/account/me', again(429), 2, true],
    ['kavro_account_overview', {}, '/api/v1/account/me', again(503), 2, true],
    ['kavro_account_overview', {}, '/api/v1/account/me', again(500), 2, true],
    ['kavro_account_overview', {}, '/api/v1/account/me', stall, 2, true],
    ['kavro_account_refresh', { manual: true }, '/api/v1/device/token', again(429), 2, true],
    ['kavro_account_refresh', { manual: true }, '/api/v1/device/token', again(503), 2, true],
    // The service may have applied it before failing: not sent twice.
    ['kavro_account_refresh', { manual: true }, '/api/v1/device/token', again(500), 1, false],
    ['kavro_account_refresh', { manual: true }, '/api/v1/device/token', stall, 1, false],
  ];
  for (const [cmd, args, p, reply, tries, succeeds] of rows) {
    const name = `${cmd} ${reply.delay_ms ? 'time-out' : reply.status}`;
    await clearLog();
    await script(p, reply);
    const r = await call(cmd, args);
    eq(r.ok, succeeds, `${name}: ${r.raw}`);
    const sent = (await log()).filter((q) => q.path === p);
    eq(sent.length, tries, `${name}: tries`);
    const auth = sent.map((q) => header(q, 'Authorization'));
    const fields = auth.map((a) => Object.fromEntries(a.replace(/^Kavro-Device v1 /, '').split(',').map((f) => f.split('='))));
    eq(new Set(fields.map((f) => f.n)).size, tries, `${name}: a fresh nonce each try`);
    eq(new Set(auth).size, tries, `${name}: a fresh signature each try`);
    const stamps = fields.map((f) => Number(f.ts));
    assert(stamps.every((ts, i) => i === 0 || ts >= stamps[i - 1]), `${name}: the time stamp read again each try: ${stamps}`);
  }
});

await t.check('an argument of the wrong type: its field and type named, its value neither answered nor logged', async () => {
  const rows = [
    ['kavro_account_sign_in', { email: EMAIL, password: 12345678901 }, 'password', 'invalid type: integer, expected a string', '12345678901'],
    ['kavro_account_sign_in', { email: ['Segreto-Ancora-99'], password: PASSWORD }, 'email', 'invalid type: sequence, expected a string', 'Segreto-Ancora-99'],
    ['web_access_activate_start', { password: 98765.4321 }, 'password', 'invalid type: floating point, expected a string', '98765'],
    ['web_access_rewrap', { password: { parola: 'Nascosta-Nel-Map' } }, 'password', 'invalid type: map, expected a string', 'Nascosta-Nel-Map'],
  ];
  for (const [cmd, args, key, why] of rows) {
    const e = await fails(cmd, args);
    eq(e, `invalid args \`${key}\` for command \`${cmd}\`: ${why}`, cmd);
  }
  const logged = readLogs(data);
  for (const [, , , , secret] of rows) assert(!logged.includes(secret), `${secret} is in the log`);
});

await t.check('device_revoked: signed out, ended holds the service\'s message', async () => {
  await control('revoke', { handle });
  clearEvents();
  const e = await appError('kavro_account_refresh', { manual: true }, 'account_device_revoked', 'Questo PC è stato scollegato dall\'account.');
  eq(e.remediation, 'Accedi di nuovo con il tuo account.');
  const s = await ok('kavro_account_status', {});
  eq([s.signedIn, s.ended.code, s.ended.message], [false, 'device_revoked', 'Questo PC è stato scollegato dall\'account.']);
  await waitEvent('kavro://account', 'device_revoked');
  eq((await ok('kavro_account_dismiss', { notice: 'ended' })).ended, null);
});

await t.check('error mapping of login/start: status, body and code to the exact texts', async () => {
  const cases = [
    [{ status: 500, headers: [['Content-Type', 'text/html']], body: '<html>oops</html>' },
      'network', `Impossibile contattare ${HOST}: ${HOST} ha risposto HTTP 500.`],
    [{ status: 401, body: '{"error":"invalid_credentials","message":"  Dati errati.  "}' }, 'account_invalid_credentials', 'Dati errati.'],
    [{ status: 403, body: '{"error":"origin_refused","message":""}' }, 'account_origin_refused', `${HOST} ha rifiutato la richiesta.`],
    [{ status: 400, body: '{"error":"brand_new_code","message":"x"}' }, 'network', `Impossibile contattare ${HOST}: ${HOST} ha risposto HTTP 400.`],
    [{ status: 404, body: '{"error":"not_found","message":"no"}' }, 'account_unavailable', `Gli account Kavro non sono ancora attivi su ${HOST}.`],
    [{ status: 429, headers: [['Retry-After', '0']], body: '' }, 'account_rate_limited', `Troppe richieste a ${HOST}: riprova tra qualche minuto.`],
    [{ status: 200, body: '{"login_id":"a","response":"x","login_id":"b"}' }, 'network', `Impossibile contattare ${HOST}: risposta di ${HOST} non valida.`],
    [{ status: 204, body: '' }, 'network', `Impossibile contattare ${HOST}: risposta di ${HOST} non valida.`],
    [{ close: true }, 'network', `Impossibile contattare ${HOST}: connessione a ${HOST} non riuscita.`],
  ];
  await ok('kavro_account_sign_out', {}).catch(() => null);
  for (const [reply, code, message] of cases) {
    // A 429 is tried again: it outlasts the five retries here.
    for (let i = 0; i < (reply.status === 429 ? 6 : 1); i++) await script('/api/v1/account/login/start', reply);
    const e = await appError('kavro_account_sign_in', { email: EMAIL, password: PASSWORD }, code, message);
    if (code === 'network') eq(e.remediation, 'Controlla la connessione a Internet e riprova.');
  }
});

await t.check('a refused port: network with the connection text; signed-out status carries available', async () => {
  const dir = tempDir('data');
  const other = await startKavro(exe, { dir, args: kavroArgs(dir, 'http://127.0.0.1:9') });
  try {
    const c = await pageCalls(other);
    const r = await c.call('kavro_account_register_start', { email: EMAIL });
    eq([r.error.code, r.error.message], ['network', `Impossibile contattare ${HOST}: connessione a ${HOST} non riuscita.`]);
    const s = await c.ok('kavro_account_status', {});
    eq(JSON.stringify(s), '{"signedIn":false,"email":null,"deviceName":"PC Linux","deviceHandle":null,"signedInAt":null,'
      + '"lastCheckAt":null,"lastAttemptAt":null,"lastError":null,"requirePcApproval":false,"newBrowsers":[],'
      + '"passwordResetAt":null,"ended":null,"available":true,"passwordMin":10,"passwordMax":128}');
  } finally {
    await stopKavro(other);
  }
  const dir2 = tempDir('data');
  const none = await startKavro(exe, { dir: dir2, args: [...kavroArgs(dir2, base), '--service-host', ''] });
  try {
    const c = await pageCalls(none);
    eq((await c.ok('kavro_account_status', {})).available, false);
  } finally {
    await stopKavro(none);
  }
});

await t.check('web_access_delete: ELIMINA trimmed; the service deletes, this PC forgets; status and events', async () => {
  handle = (await ok('kavro_account_sign_in', { email: EMAIL, password: PASSWORD })).deviceHandle;
  await appError('web_access_delete', { confirm: 'elimina' }, 'invalid_input', 'Per eliminare i dati dal web scrivi ELIMINA.');
  await clearLog();
  clearEvents();
  const s = await ok('web_access_delete', { confirm: ' ELIMINA ' });
  eq([s.state, s.hasKey, s.deletedAt, s.email, s.confirmGroup], ['off', false, null, MASKED, 5]);
  const [r] = await log();
  eq([r.path, r.body, header(r, 'Origin')], ['/api/v1/sync/delete-all', '{"confirm":"ELIMINA"}', undefined]);
  await waitEvent('kavro://web-access', 'deleted');
  await waitEvent('kavro://account', 'web_access');
  const st = await ok('web_access_status', {});
  eq([st.state, st.pending, st.publishing], ['off', null, false]);
  await appError('web_access_save_recovery_kit', { path: '/tmp/kit.txt' }, 'web_no_pending', 'Non c\'è una chiave di recupero da salvare.');
  eq((await ok('web_access_activate_abort', {})).state, 'off');
  await waitEvent('kavro://web-access', 'aborted');
  eq((await ok('web_access_dismiss_deleted', {})).deletedAt, null);
});

await t.check('every device signature in the log verifies with python3-cryptography', async () => {
  const file = path.join(standinDir, 'log.json');
  // The log was cleared along the way: sign in again to have registrations beside the signed calls.
  await ok('kavro_account_sign_out', {});
  await clearLog();
  await ok('kavro_account_sign_in', { email: EMAIL, password: PASSWORD });
  await ok('kavro_account_refresh', { manual: true });
  await ok('kavro_account_overview', {});
  await ok('kavro_account_set_browser_approval', { required: true });
  fs.writeFileSync(file, JSON.stringify({ requests: await log() }));
  const out = execFileSync('/usr/bin/python3', [path.join(root, 'kavro/app/service_account/testing/verify_signatures.py'), file]).toString();
  assert(/^[1-9]\d* signed requests verified/.test(out), out);
});

ws.close();
await stopKavro(app);
standin.kill('SIGTERM');
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
