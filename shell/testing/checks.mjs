// Black-box checks of kavro's loopback interface.
//   node checks.mjs --kavro <exe> --dist <packed dist folder> --bridge <kavro-bridge.js> [--no-browser]
// Prints one line per check and a closing "N passed, N failed"; exits 1 on any failure.
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import zlibModule from 'node:zlib';
import {
  Tally, assert, eq, sleep, tempDir, startKavro, stopKavro, request, host, redeem, invokePost, wsConnect, readLogs,
} from './lib.mjs';

const argv = process.argv.slice(2);
const opt = (name, dflt) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : dflt; };
const exe = path.resolve(opt('--kavro'));
const dist = path.resolve(opt('--dist'));
const bridgeFile = path.resolve(opt('--bridge'));
const withBrowser = !argv.includes('--no-browser');
const t = new Tally();

function sha256b64(buf) { return crypto.createHash('sha256').update(buf).digest('base64'); }
function jsFiles(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...jsFiles(p));
    else if (/\.m?js$/.test(e.name) && !(dir === dist && e.name === 'kavro-bridge.js')) out.push(p);
  }
  return out;
}
function parseCsp(text) {
  const m = new Map();
  for (const d of text.split('; ')) { const [name, ...src] = d.split(' '); m.set(name, src); }
  return m;
}

const k = await startKavro(exe);
let token;

await t.check('1 start line and loopback-only listener', async () => {
  let logs = '';
  for (let i = 0; i < 40 && !logs.includes('Kavro starting'); i++) { await sleep(100); logs = readLogs(k.dir); }
  assert(/ INFO kavro: Kavro starting version="1\.4\.0"\n/.test(logs), `log: ${logs}`);
  const ss = execFileSync('ss', ['-ltnpH'], { encoding: 'utf8' });
  const ours = ss.split('\n').filter((l) => l.includes(`pid=${k.child.pid},`));
  assert(ours.length === 1, `listeners: ${ours.join(' | ')}`);
  assert(ours[0].includes(`127.0.0.1:${k.port} `), ours[0]);
});

await t.check('2 assets, CSP and packed hashes', async () => {
  const r = await request(k.port, { headers: { Host: host(k.port) } });
  eq(r.status, 200, 'status');
  eq(r.headers['content-type'], 'text/html; charset=utf-8');
  const csp = parseCsp(r.headers['content-security-policy']);
  eq(csp.size, 11, 'directives');
  eq(csp.get('connect-src'), [`http://127.0.0.1:${k.port}/ipc/session`, `ws://127.0.0.1:${k.port}/ipc/ws`]);
  const want = [...jsFiles(dist).map((f) => fs.readFileSync(f)), fs.readFileSync(bridgeFile)]
    .map((b) => `'sha256-${sha256b64(b)}'`).sort();
  const script = csp.get('script-src');
  eq(script[0], "'self'");
  eq(script.slice(1).sort(), want, 'script hashes');
  for (const [d, v] of [['default-src', ["'self'"]], ['base-uri', ["'none'"]], ['object-src', ["'none'"]],
    ['frame-ancestors', ["'none'"]], ['form-action', ["'none'"]], ['img-src', ["'self'", 'data:', 'blob:']],
    ['font-src', ["'self'", 'data:']], ['style-src', ["'self'", "'unsafe-inline'"]], ['worker-src', ["'self'", 'blob:']]]) {
    eq(csp.get(d), v, d);
  }
  eq(r.headers['x-content-type-options'], 'nosniff');
  eq(r.headers['cache-control'], 'no-store');
  assert(!Object.keys(r.headers).some((h) => h.startsWith('access-control-')), 'no CORS');
  const js = await request(k.port, { path: '/kavro-bridge.js', headers: { Host: host(k.port) } });
  eq(js.status, 200);
  eq(js.headers['content-type'], 'text/javascript; charset=utf-8');
  assert(!('content-security-policy' in js.headers), 'no CSP on scripts');
  assert(js.body.equals(fs.readFileSync(bridgeFile)), 'bridge bytes');
  const br = await request(k.port, { path: '/kavro-bridge.js', headers: { Host: host(k.port), 'Accept-Encoding': 'br' } });
  eq(br.headers['content-encoding'], 'br');
  assert(require_zlib().brotliDecompressSync(br.body).equals(js.body), 'brotli body');
  for (const p of ['/nothing', '/INDEX.HTML', '/index', '/a/b/']) {
    const x = await request(k.port, { path: p, headers: { Host: host(k.port) } });
    eq(x.status, 200, p);
    assert(x.body.equals(r.body), `${p} is index.html`);
  }
  const head = await request(k.port, { method: 'HEAD', path: '/', headers: { Host: host(k.port) } });
  eq(head.status, 200);
  eq(Number(head.headers['content-length']), r.body.length);
});

await t.check('3 Host must be 127.0.0.1:port (rebinding refused)', async () => {
  for (const h of [`evil.example:${k.port}`, `localhost:${k.port}`, '127.0.0.1', `127.0.0.1:${k.port + 1}`]) {
    const r = await request(k.port, { headers: { Host: h } });
    eq(r.status, 421, h);
    const s = await request(k.port, { method: 'POST', path: '/ipc/session', headers: { Host: h }, body: '{}' });
    eq(s.status, 421, `session ${h}`);
  }
  const none = await request(k.port, { headers: {} });
  eq(none.status, 421, 'no Host');
});

await t.check('4 one-time code redeemed once; foreign Origin refused', async () => {
  const r = await redeem(k, k.code);
  eq(r.status, 200);
  const s = JSON.parse(r.body);
  eq(s.label, 'main');
  assert(/^[A-Za-z0-9_-]{43}$/.test(s.token), 'token form');
  token = s.token;
  eq((await redeem(k, k.code)).status, 403, 'reused');
  const fresh = await (await wsConnect(k, token)).invoke('test_code', { label: 'main' });
  const code2 = fresh.value.match(/k=([^#&]+)/)[1];
  eq((await redeem(k, code2, 'http://evil.example')).status, 403, 'foreign origin');
  eq((await redeem(k, code2, `http://localhost:${k.port}`)).status, 403, 'localhost origin');
  const sfs = await request(k.port, { method: 'POST', path: '/ipc/session', body: JSON.stringify({ code: code2 }),
    headers: { Host: host(k.port), Origin: k.origin, 'Sec-Fetch-Site': 'cross-site' } });
  eq(sfs.status, 403, 'cross-site fetch');
  eq((await redeem(k, 'A'.repeat(43))).status, 403, 'unknown code');
  eq((await redeem(k, code2)).status, 200, 'the refused attempts did not use the code');
});

await t.check('5 refusals: 401 without token, 403 foreign origin, 405 OPTIONS, no CORS', async () => {
  eq((await invokePost(k, null, 'test_echo')).status, 401, 'no Authorization');
  eq((await invokePost(k, 'x'.repeat(43), 'test_echo')).status, 401, 'unknown token');
  eq((await invokePost(k, token, 'test_echo', {}, { Origin: 'http://evil.example' })).status, 403, 'foreign origin');
  const q = await request(k.port, { method: 'POST', path: `/ipc/invoke/test_echo?token=${token}`, body: '{}',
    headers: { Host: host(k.port) } });
  assert(q.status === 400 || q.status === 401, `token in query: ${q.status}`);
  const ok = await invokePost(k, token, 'test_echo', { a: 1 });
  eq(ok.status, 200);
  eq(ok.value, { a: 1 });
  const nf = await invokePost(k, token, 'app_inf');
  eq(nf.status, 400);
  eq(nf.value, 'Command app_inf not found');
  eq((await invokePost(k, token, 'plugin:event|listen', { event: 'x', handler: 1 })).value,
    'Command plugin:event|listen not allowed by ACL', 'no event channel over POST');
  await wsConnect(k, null).then(() => { throw new Error('opened without token'); }, (e) => eq(e.status, 401, 'ws no token'));
  await wsConnect(k, token, { origin: 'http://evil.example' }).then(() => { throw new Error('opened'); },
    (e) => eq(e.status, 403, 'ws foreign origin'));
  const o = await request(k.port, { method: 'OPTIONS', path: '/ipc/invoke/test_echo',
    headers: { Host: host(k.port), Origin: 'http://evil.example', 'Access-Control-Request-Method': 'POST' } });
  eq(o.status, 405);
  assert(!Object.keys(o.headers).some((h) => h.startsWith('access-control-')), 'no CORS');
});

await t.check('5b the print page: one code while its job is open, its own job only, no other command', async () => {
  const main = await wsConnect(k, token);
  // The first print job of this run is job 1; it stays open for 4 s.
  const held = main.invoke('test_print_hold', { ms: 4000 });
  await sleep(200);
  const codeFor = async (job) => (await main.invoke('test_code', { label: 'report-print', job })).value.match(/k=([^#&]+)/)[1];
  const code = await codeFor(1);
  const unused = await codeFor(1);
  const r = await redeem(k, code);
  eq(r.status, 200);
  const print = JSON.parse(r.body);
  eq(print.label, 'report-print');
  eq((await redeem(k, code)).status, 403, 'a print code is used once');
  const answer = async (who, cmd, args) => {
    const a = await invokePost(k, who, cmd, args);
    return a.status === 200 ? 'ok' : a.status === 400 ? (a.value.code ?? a.value) : `HTTP ${a.status}`;
  };
  const refused = (cmd) => `Command ${cmd} not allowed by ACL`;
  const rows = [
    [print.token, 'get_settings', {}, refused('get_settings')],
    [print.token, 'list_accounts', {}, refused('list_accounts')],
    [print.token, 'ai_set_api_key', { provider: 'openai', key: 'sk-x' }, refused('ai_set_api_key')],
    [print.token, 'export_trades_csv', { path: '/tmp/x.csv' }, refused('export_trades_csv')],
    [print.token, 'test_echo', {}, refused('test_echo')],
    [print.token, 'report_job_data', { job: 2 }, 'not_found'],
    [print.token, 'report_render_done', { job: 2, error: null }, 'not_found'],
    [token, 'report_render_done', { job: 1, error: null }, refused('report_render_done')],
    [print.token, 'report_render_done', { job: 1, error: null }, 'ok'],
  ];
  for (const [who, cmd, args, want] of rows) eq(await answer(who, cmd, args), want, `${who === token ? 'main' : 'print'} ${cmd}`);
  await held;
  eq((await redeem(k, unused)).status, 403, 'a code of an ended job');
  eq(await answer(print.token, 'report_job_data', { job: 1 }), 'HTTP 401', 'the session of an ended job');
  main.close();
});

await t.check('5c a crash leaves no core file, whatever ulimit -c says', async () => {
  const dir = tempDir('crash');
  const crashed = await startKavro('/bin/sh', { dir, args: ['-c',
    'ulimit -c unlimited && cd "$1" && exec "$0" --serve --port 0 --url-file "$1/url" --no-open', exe, dir] });
  const limits = fs.readFileSync(`/proc/${crashed.child.pid}/limits`, 'utf8');
  assert(/^Max core file size\s+0\s+0\s/m.test(limits), limits);
  const t2 = JSON.parse((await redeem(crashed, crashed.code)).body).token;
  await invokePost(crashed, t2, 'test_crash').catch(() => null);
  const end = await crashed.exited;
  eq(end.sig, 'SIGABRT', 'ended by the crash');
  eq(fs.readdirSync(dir).filter((f) => f.startsWith('core')), [], 'no core file');
});

await t.check('adversarial: oversize header, slow client, oversize frame', async () => {
  const big = await request(k.port, { headers: { Host: host(k.port), 'X-Pad': 'a'.repeat(9000) } });
  eq(big.status, 431, 'header over 8 KiB');
  // A client that asks for 15 MB and never reads must not hold up another.
  const slow = await wsConnect(k, token);
  slow.ws._socket.pause();
  for (let i = 0; i < 3; i++) slow.ws.send(JSON.stringify({ t: 'invoke', id: 100 + i, cmd: 'test_blob', args: { bytes: 15000000 } }));
  const fast = await wsConnect(k, token);
  const t0 = Date.now();
  for (let i = 0; i < 20; i++) eq((await fast.invoke('test_echo', { i })).value, { i });
  assert(Date.now() - t0 < 5000, `fast client waited ${Date.now() - t0} ms`);
  slow.ws.terminate();
  // 19b: 8 MiB + 1 closes that connection with 1009; the other goes on.
  const victim = await wsConnect(k, token);
  const closed = new Promise((r) => victim.ws.on('close', (code) => r(code)));
  victim.ws.send('x'.repeat(8 * 1024 * 1024 + 1));
  eq(await closed, 1009, 'close code');
  eq((await fast.invoke('test_echo', {})).value, {}, 'other connection alive');
  // Binary frames 1003, bad JSON 1007.
  for (const [frame, code] of [[Buffer.from('{}'), 1003], ['{"t":"invoke"', 1007], ['{"t":"invoke","cmd":"x"}', 1007]]) {
    const c = await wsConnect(k, token);
    const done = new Promise((r) => c.ws.on('close', (cc) => r(cc)));
    c.ws.send(frame, { binary: Buffer.isBuffer(frame) });
    eq(await done, code, `close for ${frame}`);
  }
  fast.close();
});

await t.check('19 a 15 MB result arrives whole on both routes', async () => {
  const c = await wsConnect(k, token);
  const r = await c.invoke('test_blob', { bytes: 15000000 });
  eq(r.ok, true);
  eq(r.value.length, 15000000);
  const p = await invokePost(k, token, 'test_blob', { bytes: 15000000 });
  eq(p.status, 200);
  eq(p.value.length, 15000000);
  c.close();
});

await t.check('an answer over the outbound limit is an error the page shows; the connection stays', async () => {
  const c = await wsConnect(k, token);
  const r = await c.invoke('test_blob', { bytes: 64 * 1024 * 1024 });
  eq(r.ok, false);
  eq([r.value.code, r.value.message], ['internal', "risposta troppo grande per l'interfaccia: restringi il periodo o i conti selezionati"]);
  eq((await c.invoke('test_echo', { after: 1 })).value, { after: 1 }, 'same connection');
  eq(c.closed, null, 'not closed');
  c.close();
});

await t.check('events reach every page, in order, payload unchanged', async () => {
  const a = await wsConnect(k, token);
  const b = await wsConnect(k, token);
  eq((await a.invoke('plugin:event|listen', { event: 'kavro://sync', target: { kind: 'Any' }, handler: 5 })).value, 5);
  eq((await b.invoke('plugin:event|listen', { event: 'kavro://sync', target: { kind: 'Any' }, handler: 9 })).value, 9);
  for (let i = 0; i < 5; i++) await a.invoke('test_emit', { event: 'kavro://sync', payload: { n: i, x: 1.50, s: null } });
  await sleep(200);
  eq(a.events.map((e) => e.payload.n), [0, 1, 2, 3, 4]);
  eq(b.events.map((e) => [e.handler, e.event]), Array(5).fill([9, 'kavro://sync']));
  eq((await b.invoke('plugin:event|unlisten', { event: 'kavro://sync', eventId: 9 })).value, null);
  await a.invoke('test_emit', { event: 'kavro://sync', payload: {} });
  await sleep(200);
  eq(b.events.length, 5, 'nothing after unlisten');
  eq(a.events.length, 6);
  a.close(); b.close();
});

await t.check('panic in a task: internal answer, panic.log line', async () => {
  const c = await wsConnect(k, token);
  const r = await c.invoke('test_panic', {});
  eq(r.ok, false);
  eq(r.value.code, 'internal');
  eq(r.value.message, 'attività interrotta: test panic');
  const p = fs.readFileSync(path.join(k.dir, 'logs', 'panic.log'), 'utf8');
  assert(/^unix_ms=\d+ version=1\.4\.0 thread=worker at .+:\d+: test panic\n$/m.test(p), p);
  eq((await c.invoke('test_echo', { still: true })).value, { still: true });
  c.close();
});

await t.check('13 single instance: hand-over, --open-url, another folder runs', async () => {
  const before = readLogs(k.dir).split('Kavro starting').length;
  const t0 = Date.now();
  const second = spawnSync(exe, [], { env: { ...process.env, KAVRO_DATA_DIR: k.dir }, timeout: 5000 });
  eq(second.status, 0, 'second copy exit');
  // It hands over and exits at once, well before the 10 s a copy without a
  // page would wait (a sanitizer build on a busy machine takes a few seconds).
  assert(Date.now() - t0 < 8000, `took ${Date.now() - t0} ms`);
  await sleep(300);
  eq(readLogs(k.dir).split('Kavro starting').length, before + 1, 'second start line');
  const open = spawnSync(exe, ['--open-url'], { env: { ...process.env, KAVRO_DATA_DIR: k.dir }, encoding: 'utf8', timeout: 5000 });
  eq(open.status, 0);
  const code = open.stdout.trim().match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]{43})#\/$/);
  assert(code && Number(code[1]) === k.port, open.stdout);
  eq((await redeem(k, code[2])).status, 200, 'printed URL works');
  const other = await startKavro(exe);
  assert(other.port !== k.port, 'own port');
  eq((await redeem(other, other.code)).status, 200);
  eq((await stopKavro(other)).code, 0);
});

await t.check('14 failed context keeps serving with the stored error', async () => {
  const d = tempDir('locked');
  fs.writeFileSync(path.join(d, 'kavro.db'), 'not a database');
  const bad = await startKavro(exe, { dir: d });
  const s = JSON.parse((await redeem(bad, bad.code)).body);
  const r = await invokePost(bad, s.token, 'test_context');
  eq(r.status, 400);
  eq(r.value.code, 'db_locked');
  assert(typeof r.value.remediation === 'string' && r.value.remediation.length > 0, 'remediation');
  eq((await invokePost(bad, s.token, 'test_echo', { x: 1 })).value, { x: 1 }, 'commands without state still answer');
  assert(/ERROR kavro: startup failed: /.test(readLogs(d)), 'startup failed logged');
  eq((await stopKavro(bad)).code, 0);
});

await t.check('17 no descriptor leak into a child; same port and lock after restart', async () => {
  const d = tempDir('leak');
  const bin = tempDir('bin');
  const pidFile = path.join(d, 'stub.pid');
  fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho $$ > ${pidFile}\nexec sleep 60\n`, { mode: 0o755 });
  const env = { PATH: `${bin}:${process.env.PATH}` };
  const urlFile = path.join(d, 'url');
  const first = await startKavro(exe, { dir: d, env, args: ['--serve', '--url-file', urlFile] });
  for (let i = 0; i < 100 && !fs.existsSync(pidFile); i++) await sleep(50);
  const stub = Number(fs.readFileSync(pidFile, 'utf8').trim());
  await sleep(200);
  eq((await stopKavro(first)).code, 0, 'SIGTERM exit');
  const again = await startKavro(exe, { dir: d, env, args: ['--serve', '--url-file', urlFile, '--no-open'] });
  eq(again.port, first.port, 'stable port');
  assert(again.child.exitCode === null, 'new copy runs (lock free)');
  const fds = fs.readdirSync(`/proc/${stub}/fd`).map((f) => { try { return fs.readlinkSync(`/proc/${stub}/fd/${f}`); } catch { return ''; } });
  assert(!fds.some((l) => l.includes('.lock') || l.startsWith('socket:')), `stub fds: ${fds}`);
  eq(JSON.parse(fs.readFileSync(path.join(d, '.shell.json'), 'utf8')).port, first.port);
  eq((await stopKavro(again)).code, 0);
  try { process.kill(stub); } catch { /* gone */ }
});

await t.check('18 SIGTERM ends with 0 and a flushed log', async () => {
  const x = await startKavro(exe);
  eq((await stopKavro(x)).code, 0);
  assert(/ INFO kavro: Kavro stopped code=0\n/.test(readLogs(x.dir)), 'last line written');
  const y = await startKavro(exe);
  eq((await stopKavro(y, 'SIGINT')).code, 0);
});

// Another local user who can write the folder of the address file: it plants
// files and links at every name the program may use there (the file itself,
// the old fixed temporary name and its own guesses), and reads what it can.
// Needs root, to act as that other user.
if (process.getuid() === 0) {
  await t.check('19 --url-file in a folder another user can write: the code never reaches it, nothing overwritten, a failure reported', async () => {
    const other = 65534;
    const as = (script) => execFileSync('setpriv', [`--reuid=${other}`, `--regid=${other}`, '--clear-groups', 'sh', '-c', script],
      { encoding: 'utf8' });
    const shared = tempDir('shared');
    fs.chmodSync(shared, 0o777);  // writable by all, no sticky bit
    const F = path.join(shared, 'url');
    const d = tempDir('url-data');
    const first = await startKavro(exe, { dir: d });
    await stopKavro(first);
    const keystore = path.join(d, 'keystore.bin');
    const keystoreBefore = fs.readFileSync(keystore);
    const codeIn = (text) => /\?k=[A-Za-z0-9_-]{43}/.test(text);
    const ours = (p) => { const st = fs.lstatSync(p, { throwIfNoEntry: false }); return st && st.isFile() && st.uid === 0; };
    const run = async () => {
      const k = await startKavro(exe, { dir: d, wait: false, args: ['--serve', '--port', '0', '--url-file', F, '--no-open'] });
      return k;
    };
    const waitFor = async (k, done, what) => {
      for (let i = 0; i < 400 && !done(); i++) {
        assert(k.child.exitCode === null, `kavro exited: ${k.stderr}`);
        await sleep(50);
      }
      assert(done(), what);
    };
    const rounds = [
      { name: 'a 0666 file at the old temporary name, a link to the key store at the file',
        plant: `touch ${F}.tmp && chmod 666 ${F}.tmp && ln -s ${keystore} ${F}` },
      { name: 'a link to the key store at the old temporary name, a 0666 file at the file',
        plant: `ln -s ${keystore} ${F}.tmp && touch ${F} && chmod 666 ${F}` },
    ];
    for (const r of rounds) {
      for (const e of fs.readdirSync(shared)) fs.rmSync(path.join(shared, e), { recursive: true, force: true });
      as(r.plant);
      // A reader kept open on the planted file sees nothing of what follows.
      const planted = fs.readdirSync(shared).map((e) => path.join(shared, e)).filter((p) => fs.lstatSync(p).isFile());
      const k = await run();
      try {
        await waitFor(k, () => ours(F), `${r.name}: the address file is written`);
        const st = fs.lstatSync(F);
        eq([st.isFile(), st.uid, st.mode & 0o777], [true, 0, 0o600], `${r.name}: a private file of ours`);
        assert(codeIn(fs.readFileSync(F, 'utf8')), 'the address is in it');
        let refused = false;
        try { as(`cat ${F}`); } catch { refused = true; }
        eq(refused, true, `${r.name}: the other user cannot read it`);
        eq(Buffer.compare(fs.readFileSync(keystore), keystoreBefore), 0, `${r.name}: the key store is untouched`);
        for (const p of planted) {
          if (p === F) continue;
          eq(fs.lstatSync(p).uid, other, `${r.name}: ${path.basename(p)} is still the other user's own`);
          assert(!codeIn(as(`cat ${p}`)), `${r.name}: no code in ${path.basename(p)}`);
        }
        for (const e of fs.readdirSync(shared)) {
          const p = path.join(shared, e);
          const lst = fs.lstatSync(p);
          if (lst.uid === other && lst.isFile()) assert(!codeIn(fs.readFileSync(p, 'utf8')), `no code in ${e}`);
          if (lst.uid === 0) eq(p, F, `nothing of ours left beside the file: ${e}`);
        }
        const m = fs.readFileSync(F, 'utf8').trim().match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]{43})#\/$/);
        assert(m, 'the address as printed');
        const port = Number(m[1]);
        const redeemed = await redeem({ port, origin: `http://127.0.0.1:${port}` }, m[2]);
        eq(redeemed.status, 200, 'the owner redeems the code');
      } finally {
        await stopKavro(k);
      }
    }
    // The name taken by a folder of the other user: the rename fails, and the
    // owner is told on stderr and in the log; no temporary file stays.
    for (const e of fs.readdirSync(shared)) fs.rmSync(path.join(shared, e), { recursive: true, force: true });
    as(`mkdir ${F} && chmod 777 ${F}`);
    const k = await run();
    try {
      await waitFor(k, () => k.stderr.includes('cannot write the address to'), 'the failure is on stderr');
      assert(k.stderr.includes(F), `stderr names the file: ${k.stderr}`);
      for (let i = 0; i < 50 && !readLogs(d).includes('address file not written'); i++) await sleep(100);
      assert(readLogs(d).includes(`address file not written: ${F}`), 'the failure is in the log');
      eq(fs.readdirSync(shared), ['url'], 'no temporary file left');
      eq(fs.readdirSync(F), [], 'nothing written into the folder');
    } finally {
      await stopKavro(k);
    }
    eq(Buffer.compare(fs.readFileSync(keystore), keystoreBefore), 0, 'the key store is untouched');
  });
}

if (withBrowser) {
  const { runBrowserChecks } = await import('./browser.mjs');
  await runBrowserChecks(t, { exe, k, token });
}

await stopKavro(k);
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);

function require_zlib() { return zlibModule; }
