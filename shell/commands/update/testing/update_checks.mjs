// update_check and update_install through `kavro --serve`, against a feed
// and a package served by this script on loopback, with a package signed
// by Debian's minisign. Progress events are read from a WebSocket session.
// Prints "N passed, N failed".
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, wsConnect, sleep } from '../../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: update_checks.mjs --kavro EXE'); process.exit(2); }
const t = new Tally();

// Keys and a 3 MB package signed for 1.4.1.
const keys = tempDir('update-keys');
const pub = path.join(keys, 'k.pub');
const sec = path.join(keys, 'k.key');
execFileSync('minisign', ['-G', '-W', '-f', '-p', pub, '-s', sec], { stdio: 'ignore' });
const pkgFile = path.join(keys, 'Kavro-1.4.1.AppImage');
fs.writeFileSync(pkgFile, Buffer.alloc(3 * 1024 * 1024, 0x4b));
const sign = (comment) => {
  execFileSync('minisign', ['-S', '-s', sec, '-m', pkgFile, '-x', `${pkgFile}.sig`, '-t', comment], { stdio: 'ignore' });
  return fs.readFileSync(`${pkgFile}.sig`).toString('base64');
};
const goodSig = sign('version:1.4.1');
const package_ = fs.readFileSync(pkgFile);

// The feed: what it answers is set per check; every request is recorded.
const state = { feed: { status: 204 }, chunked: false, requests: [] };
const server = http.createServer((req, res) => {
  state.requests.push(req.url);
  if (req.url.startsWith('/api/v1/update/')) {
    const f = state.feed;
    res.writeHead(f.status, { 'Content-Type': 'application/json' });
    res.end(f.body === undefined ? undefined : JSON.stringify(f.body));
    return;
  }
  if (req.url === '/dl/Kavro-1.4.1.AppImage') {
    // Written in several blocks, with or without a length.
    res.writeHead(200, state.chunked ? {} : { 'Content-Length': String(package_.length) });
    let off = 0;
    const step = () => {
      if (off >= package_.length) return res.end();
      res.write(package_.subarray(off, off + 256 * 1024));
      off += 256 * 1024;
      setTimeout(step, 5);
    };
    step();
    return;
  }
  res.writeHead(404);
  res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const port = server.address().port;
const feedUrl = `http://127.0.0.1:${port}/api/v1/update/{{target}}/{{arch}}/{{current_version}}?installer={{bundle_type}}`;
const manifest = (sig = goodSig, extra = {}) => ({
  version: '1.4.1', notes: '\nCorrezioni', pub_date: '2026-12-01T10:00:00Z',
  platforms: { 'linux-x86_64': { url: `http://127.0.0.1:${port}/dl/Kavro-1.4.1.AppImage`, signature: sig } }, ...extra,
});

const open = async (args) => {
  const dir = tempDir('update-data');
  const urlFile = path.join(dir, 'url');
  const k = await startKavro(exe, { dir, args: ['--serve', '--port', '0', '--url-file', urlFile, '--no-open', ...args] });
  const s = JSON.parse((await redeem(k, k.code)).body);
  k.token = s.token;
  return k;
};
const call = async (k, cmd, args = {}) => {
  const r = await invokePost(k, k.token, cmd, args);
  if (r.status !== 200 && r.status !== 400) throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
  return { ok: r.status === 200, value: r.value, raw: r.raw.toString() };
};
const failure = (r, code, message) => {
  assert(!r.ok, `answered ${r.raw}`);
  eq(Object.keys(r.value).sort(), ['code', 'details', 'message', 'remediation'], 'AppError keys');
  eq([r.value.code, r.value.message], [code, message], 'error');
};
// A session that listens to the progress events.
const listening = async (k) => {
  const ws = await wsConnect(k, k.token);
  eq((await ws.invoke('plugin:event|listen', { event: 'kavro://update-progress', target: { kind: 'Any' }, handler: 1 })).ok, true, 'listen');
  return ws;
};
const unsupported = 'aggiornamento non riuscito: installazione automatica non disponibile su questa piattaforma';
const badSignature = 'il file scaricato non ha una firma valida di Kavro per questa versione: aggiornamento annullato';

const k = await open(['--update-feed', feedUrl, '--update-pubkey', pub]);
try {
  await t.check('update_check: no update, the request path, then the offer with its keys in order', async () => {
    state.feed = { status: 204 };
    state.requests = [];
    const none = await call(k, 'update_check');
    assert(none.ok, none.raw);
    eq(none.raw, '{"currentVersion":"1.4.0","available":null}', 'no update');
    eq(state.requests, ['/api/v1/update/linux/x86_64/1.4.0?installer=unknown'], 'feed request');
    state.feed = { status: 200, body: manifest() };
    const offer = await call(k, 'update_check');
    eq(offer.raw, '{"currentVersion":"1.4.0","available":{"version":"1.4.1","date":"2026-12-01T10:00:00Z","notes":"\\nCorrezioni"}}', 'offer');
    eq(Object.keys(JSON.parse(offer.raw).available), ['version', 'date', 'notes'], 'key order');
    state.feed = { status: 200, body: manifest(goodSig, { pub_date: 20261201, notes: '   ' }) };
    eq((await call(k, 'update_check')).value.available, { version: '1.4.1', date: null, notes: null }, 'date and notes null');
  });

  await t.check('update_check: service errors by kind', async () => {
    state.feed = { status: 500, body: {} };
    failure(await call(k, 'update_check'), 'update', 'impossibile raggiungere 127.0.0.1: controlla la connessione e riprova');
    state.feed = { status: 200, body: { version: '1.4.1', platforms: { 'windows-x86_64': { url: 'x', signature: 'y' } } } };
    const r = await call(k, 'update_check');
    assert(!r.ok && r.value.message.startsWith('aggiornamento non riuscito: '), r.raw);
  });

  await t.check('update_install: progress per block with the length, then this platform refuses', async () => {
    state.feed = { status: 200, body: manifest() };
    state.chunked = false;
    const ws = await listening(k);
    const r = await ws.invoke('update_install', { version: '1.4.1' });
    await sleep(200);
    ws.close();
    assert(!r.ok, 'installed?');
    eq([r.value.code, r.value.message], ['update', unsupported], 'refusal');
    const events = ws.events.filter((e) => e.event === 'kavro://update-progress').map((e) => e.payload);
    assert(events.length > 1, `only ${events.length} progress events`);
    eq(Object.keys(events[0]), ['downloaded', 'total'], 'payload keys');
    eq(events.at(-1), { downloaded: package_.length, total: package_.length }, 'last event');
    for (let i = 1; i < events.length; i++) assert(events[i].downloaded > events[i - 1].downloaded, 'growing');
  });

  await t.check('update_install: without a length every total is null; the flag is free again', async () => {
    state.chunked = true;
    const ws = await listening(k);
    const r = await ws.invoke('update_install', { version: '1.4.1' });
    await sleep(200);
    ws.close();
    eq(r.value.message, unsupported, 'refusal');
    const events = ws.events.filter((e) => e.event === 'kavro://update-progress').map((e) => e.payload);
    assert(events.length > 1 && events.every((e) => e.total === null), JSON.stringify(events.slice(-2)));
    eq(events.at(-1).downloaded, package_.length, 'downloaded');
    state.chunked = false;
  });

  await t.check('update_install: another version offered meanwhile downloads nothing; no update; bad signature', async () => {
    state.requests = [];
    failure(await call(k, 'update_install', { version: '1.3.0' }), 'update',
      'nel frattempo è uscita la versione 1.4.1: verifica di nuovo gli aggiornamenti');
    assert(!state.requests.some((u) => u.startsWith('/dl/')), 'the package was requested');
    state.feed = { status: 204 };
    failure(await call(k, 'update_install', { version: '1.4.1' }), 'update', 'nessun aggiornamento disponibile');
    state.feed = { status: 200, body: manifest(sign('version:1.4.2')) };
    failure(await call(k, 'update_install', { version: '1.4.1' }), 'update', badSignature);
    const missing = await call(k, 'update_install', {});
    eq(missing.value, 'invalid args `version` for command `update_install`: command update_install missing required key version', 'argument');
  });

  await t.check('update_install: two at once, one refused as busy', async () => {
    state.feed = { status: 200, body: manifest() };
    const [a, b] = await Promise.all([call(k, 'update_install', { version: '1.4.1' }), call(k, 'update_install', { version: '1.4.1' })]);
    const messages = [a.value.message, b.value.message].sort();
    eq(messages, ['aggiornamento già in corso', unsupported].sort(), 'one busy, one ran');
    eq((await call(k, 'update_install', { version: '1.4.1' })).value.message, unsupported, 'free again');
  });
} finally {
  await stopKavro(k);
}

const bare = await open([]);
try {
  await t.check('without a configured service both commands say so and ask nothing', async () => {
    state.requests = [];
    failure(await call(bare, 'update_check'), 'update', 'aggiornamento non riuscito: servizio aggiornamenti non configurato');
    failure(await call(bare, 'update_install', { version: '1.4.1' }), 'update', 'aggiornamento non riuscito: servizio aggiornamenti non configurato');
    eq(state.requests, [], 'no request');
  });
} finally {
  await stopKavro(bare);
  server.close();
  fs.rmSync(keys, { recursive: true, force: true });
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
