// Helpers for the black-box checks: start kavro in a fresh data folder,
// raw HTTP with chosen headers, WebSocket clients and a tally.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The start-up rebuild runs in the background: its end is the accounts'
// marks gone. `rows(dir, sql)` reads the folder's rows.
export async function rebuildSettled(rows, dir, ms = 60000) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (rows(dir, 'SELECT count(*) FROM rebuild_due')[0][0] === 0) return;
    await sleep(200);
  }
  throw new Error('the start-up rebuild did not end');
}

export class Tally {
  constructor() { this.passed = 0; this.failed = 0; }
  async check(name, fn) {
    try {
      await fn();
      this.passed++;
      console.log(`ok   ${name}`);
    } catch (e) {
      this.failed++;
      console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    }
  }
}

export function assert(cond, msg) { if (!cond) throw new Error(msg || 'assertion failed'); }
// Objects compare by content whatever their key order.
function canonical(v) {
  if (Array.isArray(v)) return v.map(canonical);
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]));
  return v;
}
export function eq(a, b, msg) {
  const sa = JSON.stringify(canonical(a)), sb = JSON.stringify(canonical(b));
  if (sa !== sb) throw new Error(`${msg || 'not equal'}: got ${sa}, want ${sb}`);
}

// Folders made for a check are removed when the check's process ends
// (KAVRO_KEEP_TEMP=1 keeps them to look at after a failure).
const madeDirs = [];
process.on('exit', () => {
  if (process.env.KAVRO_KEEP_TEMP === '1') return;
  for (const d of madeDirs) {
    try { fs.rmSync(d, { recursive: true, force: true }); } catch { /* a process still writing: leave it */ }
  }
});
export function tempDir(tag) {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), `kavro-${tag}-`));
  madeDirs.push(d);
  return d;
}

// Starts kavro; resolves once the url file exists (or the process exits).
export async function startKavro(exe, opts = {}) {
  const dir = opts.dir || tempDir('data');
  const urlFile = path.join(dir, 'url');
  try { fs.unlinkSync(urlFile); } catch { /* none yet */ }
  const args = opts.args || ['--serve', '--port', '0', '--url-file', urlFile, '--no-open'];
  const env = { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: opts.secretsDir || tempDir('secrets'),
                ...(opts.env || {}) };
  const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', () => {});
  const exited = new Promise((r) => child.on('exit', (code, sig) => r({ code, sig })));
  const k = { child, dir, urlFile, exited, get stderr() { return stderr; } };
  if (opts.wait === false) return k;
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`kavro exited ${child.exitCode}: ${stderr}`);
    if (fs.existsSync(urlFile)) break;
    await sleep(50);
  }
  const url = fs.readFileSync(urlFile, 'utf8').trim();
  const m = url.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]{43})#\/$/);
  if (!m) throw new Error(`bad url ${url}`);
  k.url = url;
  k.port = Number(m[1]);
  k.code = m[2];
  k.origin = `http://127.0.0.1:${k.port}`;
  return k;
}

export async function stopKavro(k, signal = 'SIGTERM') {
  if (k.child.exitCode === null && k.child.signalCode === null) k.child.kill(signal);
  return k.exited;
}

// One HTTP request with exactly the given headers; resolves {status, headers, body}.
export function request(port, { method = 'GET', path: p = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: p, headers, setHost: false, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

export function host(port) { return `127.0.0.1:${port}`; }

export async function redeem(k, code, origin = k.origin) {
  const headers = { Host: host(k.port), 'Content-Type': 'application/json' };
  if (origin) headers.Origin = origin;
  return request(k.port, { method: 'POST', path: '/ipc/session', headers, body: JSON.stringify({ code }) });
}

export async function invokePost(k, token, cmd, args = {}, extra = {}) {
  const headers = { Host: host(k.port), 'Content-Type': 'application/json', ...extra };
  if (token) headers.Authorization = `Bearer ${token}`;
  const r = await request(k.port, { method: 'POST', path: `/ipc/invoke/${cmd}`, headers, body: JSON.stringify(args) });
  return { status: r.status, value: r.body.length ? JSON.parse(r.body.toString()) : undefined, raw: r.body };
}

// A WebSocket client speaking the frames; resolves once open (or rejects
// with the handshake status).
// The page's calls over POST with a redeemed session token. `call` answers
// {ok, value | error, raw}; `ok` the value, failing on an error answer;
// `appError` checks an error answer's code and message (and its keys).
export async function pageCalls(k) {
  const token = JSON.parse((await redeem(k, k.code)).body).token;
  const call = async (cmd, args = {}) => {
    const r = await invokePost(k, token, cmd, args);
    if (r.status === 200) return { ok: true, value: r.value, raw: r.raw.toString() };
    if (r.status === 400) return { ok: false, error: r.value, raw: r.raw.toString() };
    throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
  };
  const ok = async (cmd, args) => {
    const r = await call(cmd, args);
    assert(r.ok, `${cmd} ${JSON.stringify(args ?? {}).slice(0, 300)} failed: ${r.raw.slice(0, 400)}`);
    return r.value;
  };
  const appError = async (cmd, args, code, message) => {
    const r = await call(cmd, args);
    assert(!r.ok, `${cmd} ${JSON.stringify(args ?? {}).slice(0, 200)} did not fail`);
    eq(Object.keys(r.error).sort(), ['code', 'details', 'message', 'remediation'], `${cmd}: AppError keys`);
    assert(r.error.code === code && r.error.message === message,
      `${cmd}: got ${JSON.stringify(r.error)}, want ${code} "${message}"`);
  };
  return { token, call, ok, appError };
}

/**
 * The page's way of calling the core over one redeemed token: `call` answers
 * { ok, value | error, raw } (a refusal is an answer, any other status
 * throws), `ok` the value of a call that must succeed.
 */
export function commandCaller(k, token) {
  const call = async (cmd, args = {}) => {
    const r = await invokePost(k, token, cmd, args);
    if (r.status === 200) return { ok: true, value: r.value, raw: r.raw };
    if (r.status === 400) return { ok: false, error: r.value, raw: r.raw };
    throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
  };
  const ok = async (cmd, args) => {
    const r = await call(cmd, args);
    assert(r.ok, `${cmd} ${JSON.stringify(args).slice(0, 300)} failed: ${r.raw}`);
    return r.value;
  };
  return { call, ok };
}

export function wsConnect(k, token, { origin = k.origin, protocols, maxPayload } = {}) {
  return new Promise((resolve, reject) => {
    const prots = protocols || (token ? ['kavro.v1', `kavro.token.${token}`] : ['kavro.v1']);
    const headers = {};
    if (origin) headers.Origin = origin;
    const ws = new WebSocket(`ws://127.0.0.1:${k.port}/ipc/ws`, prots, { headers, maxPayload: maxPayload || 64 * 1024 * 1024, origin });
    const client = { ws, nextId: 1, waiting: new Map(), events: [], closed: null, hello: null };
    ws.on('unexpected-response', (_req, res) => reject(Object.assign(new Error(`status ${res.statusCode}`), { status: res.statusCode })));
    ws.on('error', (e) => { if (!client.opened) reject(e); });
    ws.on('close', (code) => { client.closed = code; for (const w of client.waiting.values()) w.reject(new Error(`closed ${code}`)); });
    ws.on('message', (data, isBinary) => {
      const f = JSON.parse(data.toString());
      if (f.t === 'hello') { client.hello = f; return; }
      if (f.t === 'event') { client.events.push(f); return; }
      const w = client.waiting.get(f.id);
      if (w) { client.waiting.delete(f.id); w.resolve({ ok: f.t === 'ok', value: f.t === 'ok' ? f.value : f.error, size: data.length }); }
      void isBinary;
    });
    ws.on('open', () => { client.opened = true; resolve(client); });
    client.invoke = (cmd, args = {}) => new Promise((res, rej) => {
      const id = client.nextId++;
      client.waiting.set(id, { resolve: res, reject: rej });
      ws.send(JSON.stringify({ t: 'invoke', id, cmd, args }));
    });
    client.close = () => ws.close();
  });
}

// Kills every process whose command line holds `arg`.
export function killWithArgument(arg) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let argv;
    try { argv = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0'); } catch { continue; }
    if (argv.includes(arg)) try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone */ }
  }
}

export function readLogs(dir) {
  const logs = path.join(dir, 'logs');
  if (!fs.existsSync(logs)) return '';
  return fs.readdirSync(logs).filter((f) => /^kavro\.\d{4}-\d{2}-\d{2}\.log$/.test(f)).sort()
    .map((f) => fs.readFileSync(path.join(logs, f), 'utf8')).join('');
}

// A loopback server answering from a function of the request ({ type, body }
// or null for 404); it counts the paths it served.
export function serveLoopback(answer) {
  const hits = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    hits.push(url.pathname);
    const r = answer(url);
    res.writeHead(r ? 200 : 404, { 'Content-Type': r?.type ?? 'text/plain' });
    res.end(r ? r.body : 'not found');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, hits, url: `http://127.0.0.1:${server.address().port}` })));
}

// A statement file through the import commands, as the page imports it,
// into a fresh file-import account in `currency`; `ok(cmd, args)` answers a
// command's value. The account comes back.
export async function importStatement(ok, file, name, currency) {
  const inspected = await ok('import_inspect', { path: file });
  const best = inspected.candidates[0];
  assert(best, `${file}: no importer`);
  const draft = { name, provider: best.provider, connectorId: best.importerId, connection: 'file_import', kind: 'personal', baseCurrency: currency,
    markets: [], positionMode: null, nominalCapital: null, tags: [], color: null, settings: {}, notes: null, externalRef: null };
  const account = await ok('create_account', { draft, credentials: {}, startSync: false });
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: null, mapping: null, defaultMarket: null, defaultAssetClass: null, rowsAreRoundTrips: false };
  await ok('import_commit', { accountId: account.id, path: file, importerId: best.importerId, options });
  return account;
}

// An ECB reference-rate file with the weekdays from `from` to `to` (UTC
// milliseconds of days), newest first, but the `holeDays` from `hole` on;
// `rates` gives each currency's rate text on the i-th day after `from`.
export function ecbFileWithHole({ from, to, hole, holeDays = 21, rates }) {
  const DAY = 86_400_000;
  const dayText = (ms) => new Date(ms).toISOString().slice(0, 10);
  const cubes = [];
  for (let d = to; d >= from; d -= DAY) {
    const wd = new Date(d).getUTCDay();
    if (wd === 0 || wd === 6 || (d >= hole && d < hole + holeDays * DAY)) continue;
    const i = Math.round((d - from) / DAY);
    cubes.push(`\t\t<Cube time='${dayText(d)}'>\n`
      + rates.map(([code, rate]) => `\t\t\t<Cube currency='${code}' rate='${rate(i)}'/>\n`).join('') + '\t\t</Cube>\n');
  }
  return '<?xml version="1.0" encoding="UTF-8"?>\n<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref">\n'
    + '\t<gesmes:subject>Reference rates</gesmes:subject>\n\t<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender>\n\t<Cube>\n'
    + cubes.join('') + '\t</Cube>\n</gesmes:Envelope>\n';
}

// A view's filter that narrows nothing, as the page sends it; a check
// spreads it and sets what it narrows.
export const EMPTY_FILTER = Object.freeze({
  accountIds: [], groupIds: [], providers: [], accountKinds: [], markets: [], assetClasses: [], symbols: [], strategies: [],
  tags: [], mistakes: [], hasJournal: null, minRating: null, direction: null, outcome: null, outcomeManual: null, beStop: null,
  status: null, from: null, to: null, timeBasis: null, minDurationMs: null, maxDurationMs: null, minPnl: null, maxPnl: null,
  minFees: null, maxFees: null, hourFrom: null, hourTo: null, weekdays: [], sessions: [], text: null, includeArchived: false,
  includeDemo: false,
});

// Earlier versions' programs for the checks of stored folders: the one
// given (--legacy OLD_KAVRO), else those of KAVRO_LEGACY (folders holding an
// earlier version's kavro, comma-separated).
export function legacyPrograms(given) {
  if (given) return [given];
  return (process.env.KAVRO_LEGACY ?? '').split(',').filter((d) => d).map((d) => path.join(d, 'kavro'));
}

// A data folder's rows through kavro-dev (`rows(dir, sql)`, `write(dir,
// sql)`), and a running program in it with its page calls (`open(dir,
// program)`): what the checks of stored folders share. The secrets of every
// folder are kept in `secretsDir`.
export function folderTools(dev, secretsDir) {
  const devRun = (dir, ...a) => execFileSync(dev, a, {
    env: { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsDir }, encoding: 'utf8' }).trim();
  const rows = (dir, sql) => JSON.parse(devRun(dir, 'app', 'sql', dir, sql).split('\n').at(-1));
  const write = (dir, sql) => devRun(dir, 'app', 'sql', dir, sql, '--write');
  const open = async (dir, program) => {
    const k = await startKavro(program, { dir, secretsDir });
    const token = JSON.parse((await redeem(k, k.code)).body).token;
    return { k, ...commandCaller(k, token) };
  };
  return { rows, write, open };
}
