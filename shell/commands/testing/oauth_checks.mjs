// Black-box checks of the cTrader OAuth commands through `kavro --serve`, as
// the accounts page calls them: the consent address (with a stub xdg-open
// first on PATH recording its argv), the wait on the loopback redirect
// completed by a raw client, and the code exchange against a loopback token
// endpoint (test-hook builds read KAVRO_TEST_CTRADER_TOKEN_URL). Key orders
// are read with JSON.parse. Prints "N passed, N failed".
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, sleep } from '../../testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: oauth_checks.mjs --kavro EXE'); process.exit(2); }

const t = new Tally();
const keys = (o) => Object.keys(o);

// The stub opener writes one file per start, one line per argument.
const stubDir = tempDir('stub');
const callsDir = tempDir('stub-calls');
fs.writeFileSync(path.join(stubDir, 'xdg-open'),
  `#!/bin/sh\nf=$(/bin/mktemp '${callsDir}/c.XXXXXX')\nfor a in "$@"; do printf '%s\\n' "$a" >> "$f.part"; done\n/bin/mv "$f.part" "$f.done"\n`,
  { mode: 0o755 });
const starts = () => fs.readdirSync(callsDir).filter((f) => f.endsWith('.done'))
  .map((f) => fs.readFileSync(path.join(callsDir, f), 'utf8').split('\n').filter((l) => l !== ''));

// The token endpoint: each request recorded; the reply is the next of `replies`.
const tokenRequests = [];
let replies = [];
const tokenServer = http.createServer((req, res) => {
  tokenRequests.push({ method: req.method, url: req.url });
  const [status, body] = replies.shift() || [500, 'no reply scripted'];
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(body);
});
await new Promise((r) => tokenServer.listen(0, '127.0.0.1', r));
const tokenUrl = `http://127.0.0.1:${tokenServer.address().port}`;

const freePort = () => new Promise((resolve) => {
  const s = net.createServer();
  s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
// A raw HTTP exchange: what the listener answered to `text`.
const raw = (port, text) => new Promise((resolve, reject) => {
  const c = net.connect(port, '127.0.0.1', () => c.end(text));
  const chunks = [];
  c.on('data', (d) => chunks.push(d));
  c.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  c.on('error', reject);
});

const dataDir = tempDir('data');
const k = await startKavro(exe, { dir: dataDir, env: { PATH: `${stubDir}:/usr/bin:/bin`, KAVRO_TEST_CTRADER_TOKEN_URL: tokenUrl } });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const call = async (cmd, args = {}) => {
  const r = await invokePost(k, token, cmd, args);
  if (r.status === 200) return { ok: true, value: r.value, raw: r.raw.toString() };
  if (r.status === 400) return { ok: false, error: r.value };
  throw new Error(`${cmd}: HTTP ${r.status} ${r.raw}`);
};
const ok = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(r.ok, `${cmd} ${JSON.stringify(args)} failed: ${JSON.stringify(r.error)}`);
  return r;
};
const fails = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(!r.ok, `${cmd} ${JSON.stringify(args)} did not fail: ${r.raw}`);
  return r.error;
};
const appError = (e, code, message, remediation) => {
  assert(e && typeof e === 'object', `not an AppError: ${JSON.stringify(e)}`);
  eq(e.code, code, 'code');
  if (message !== undefined) eq(e.message, message, 'message');
  if (remediation !== undefined) eq(e.remediation, remediation, 'remediation');
};
const consent = 'https://id.ctrader.com/my/settings/openapi/grantingaccess/?client_id=';
const stateOf = (url) => new URL(url).searchParams.get('state');

try {
  await t.check('ctrader_oauth_start: the address with the default redirect, no launch unless asked', async () => {
    const r = await ok('ctrader_oauth_start', { clientId: ' my-app ', openBrowser: false });
    eq(keys(JSON.parse(r.raw)), ['authorizationUrl', 'redirectUri'], 'key order');
    eq(r.value.redirectUri, 'http://127.0.0.1:53682/kavro/ctrader', 'default redirect');
    assert(r.value.authorizationUrl.startsWith(`${consent}my-app&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fkavro%2Fctrader&scope=accounts&product=web&state=`),
      r.value.authorizationUrl);
    assert(/^[A-Za-z0-9_-]{22}$/.test(stateOf(r.value.authorizationUrl)), 'a 16-byte state');
    await sleep(200);
    eq(starts(), [], 'nothing launched');
  });

  await t.check('ctrader_oauth_start: openBrowser true starts the opener with the address alone', async () => {
    const r = await ok('ctrader_oauth_start', { clientId: 'my-app', redirectUri: 'http://localhost:53682/kavro/ctrader', openBrowser: true });
    for (let i = 0; i < 100 && starts().length === 0; i++) await sleep(30);
    eq(starts(), [[r.value.authorizationUrl]], 'argv');
  });

  await t.check('ctrader_oauth_start: refusals', async () => {
    appError(await fails('ctrader_oauth_start', { clientId: '   ' }), 'invalid_input', 'Client ID non valido');
    appError(await fails('ctrader_oauth_start', { clientId: 'a'.repeat(201) }), 'invalid_input', 'Client ID non valido');
    appError(await fails('ctrader_oauth_start', { clientId: 'a', redirectUri: '  ' }), 'invalid_input', 'redirect URI non valido');
    appError(await fails('ctrader_oauth_start', { clientId: 'a', redirectUri: 'http://127.0.0.1/kavro' }), 'invalid_input', 'redirect URI non valido');
    eq(await fails('ctrader_oauth_start', {}),
      'invalid args `clientId` for command `ctrader_oauth_start`: command ctrader_oauth_start missing required key clientId', 'missing key');
  });

  await t.check('ctrader_oauth_wait: only the real return completes it; the answer is the return address', async () => {
    const port = await freePort();
    const redirect = `http://127.0.0.1:${port}/kavro/ctrader`;
    const start = await ok('ctrader_oauth_start', { clientId: 'my-app', redirectUri: redirect, openBrowser: false });
    const state = stateOf(start.value.authorizationUrl);
    const waiting = call('ctrader_oauth_wait', { redirectUri: redirect });
    let page = '';
    const host = `Host: 127.0.0.1:${port}\r\n`;
    for (let i = 0; i < 100; i++) {
      try { page = await raw(port, `GET /elsewhere?code=x&state=${state} HTTP/1.1\r\n${host}\r\n`); break; } catch { await sleep(30); }
    }
    eq(page, 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n', 'wrong path');
    eq((await raw(port, `GET /kavro/ctrader?code=x&state=forged HTTP/1.1\r\n${host}\r\n`)).split('\r\n')[0], 'HTTP/1.1 404 Not Found', 'forged state');
    eq((await raw(port, `GET /kavro/ctrader?code=x&state=${state} HTTP/1.1\r\nHost: evil.test:${port}\r\n\r\n`)).split('\r\n')[0],
      'HTTP/1.1 404 Not Found', 'foreign Host');
    const good = await raw(port, `GET /kavro/ctrader?code=the-code&state=${state} HTTP/1.1\r\n${host}\r\n`);
    const [head, body] = good.split('\r\n\r\n');
    eq(head, 'HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 195\r\nConnection: close', 'headers');
    eq(Buffer.byteLength(body), 195, 'page length');
    assert(body.includes('Autorizzazione ricevuta. Puoi chiudere questa scheda e tornare a Kavro.'), 'page text');
    const r = await waiting;
    assert(r.ok, JSON.stringify(r.error));
    eq(r.value, `http://127.0.0.1:${port}/kavro/ctrader?code=the-code&state=${state}`, 'return address');
  });

  await t.check('ctrader_oauth_wait: refusals and a busy port', async () => {
    appError(await fails('ctrader_oauth_wait', { redirectUri: 'https://example.org/x' }), 'invalid_input', 'il redirect non è un indirizzo locale');
    appError(await fails('ctrader_oauth_wait', { redirectUri: 'http://127.0.0.1:65536/x' }), 'invalid_input', 'porta del redirect non valida');
    appError(await fails('ctrader_oauth_wait', { redirectUri: 'http://127.0.0.1:0/x' }), 'invalid_input', 'porta del redirect non valida');
    const blocker = net.createServer();
    await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
    const port = blocker.address().port;
    try {
      const e = await fails('ctrader_oauth_wait', { redirectUri: `http://127.0.0.1:${port}/kavro/ctrader` });
      appError(e, 'io', undefined, "Un altro programma potrebbe usare la porta: completa l'autorizzazione nel browser, poi copia l'indirizzo della pagina di ritorno e incollalo in Kavro.");
      assert(e.message.startsWith(`porta ${port} non disponibile: `), e.message);
    } finally { blocker.close(); }
  });

  await t.check('ctrader_oauth_exchange: a handle and the expiry; secrets only in the sent query', async () => {
    replies = [[200, JSON.stringify({ accessToken: 'acc-xyz', refreshToken: 'ref-xyz', expiresIn: 2628000, tokenType: 'bearer' })]];
    tokenRequests.length = 0;
    const before = Date.now();
    const r = await ok('ctrader_oauth_exchange', { clientId: 'my-app', clientSecret: 'sh-secret', codeOrUrl: 'http://127.0.0.1:53682/kavro/ctrader?code=c%2F1&state=s', redirectUri: 'http://127.0.0.1:53682/kavro/ctrader' });
    eq(keys(JSON.parse(r.raw)), ['handle', 'expiresAt'], 'key order');
    assert(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(r.value.handle), r.value.handle);
    assert(r.value.expiresAt >= before + 2628000000 && r.value.expiresAt <= Date.now() + 2628000000, `expiresAt ${r.value.expiresAt}`);
    assert(!r.raw.includes('acc-xyz') && !r.raw.includes('ref-xyz'), 'tokens stay in the program');
    eq(tokenRequests.map((q) => q.method), ['GET'], 'one GET');
    eq(tokenRequests[0].url, '/apps/token?grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fkavro%2Fctrader&client_id=my-app&code=c%2F1&client_secret=sh-secret', 'query');
  });

  await t.check('ctrader_oauth_exchange: no code, a refused code, arguments', async () => {
    tokenRequests.length = 0;
    appError(await fails('ctrader_oauth_exchange', { clientId: 'a', clientSecret: 'b', codeOrUrl: 'http://h/?error=access_denied', redirectUri: 'http://127.0.0.1:1/x' }),
      'invalid_input', 'codice di autorizzazione mancante');
    appError(await fails('ctrader_oauth_exchange', { clientId: 'a', clientSecret: 'b', codeOrUrl: '   ', redirectUri: 'http://127.0.0.1:1/x' }),
      'invalid_input', 'codice di autorizzazione mancante');
    eq(tokenRequests.length, 0, 'nothing sent without a code');
    replies = [[400, JSON.stringify({ errorCode: 'ACCESS_DENIED', description: 'code expired' })]];
    const e = await fails('ctrader_oauth_exchange', { clientId: 'a', clientSecret: 'b', codeOrUrl: 'secret-code', redirectUri: 'http://127.0.0.1:1/x' });
    appError(e, 'invalid_credentials', 'credenziali non valide o scadute: autorizzazione cTrader rifiutata (ACCESS_DENIED): code expired');
    assert(!JSON.stringify(e).includes('secret-code'), 'the code is not in the error');
    eq(await fails('ctrader_oauth_exchange', { clientId: 'a', clientSecret: 'b', codeOrUrl: 'c' }),
      'invalid args `redirectUri` for command `ctrader_oauth_exchange`: command ctrader_oauth_exchange missing required key redirectUri', 'missing key');
  });
} finally {
  await stopKavro(k);
  tokenServer.close();
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
