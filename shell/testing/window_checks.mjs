// The native window, on a virtual X display (run under xvfb-run by
// scripts/suites/shell-window): the window's title, size, position and
// hints, the drawn page, a round trip from inside the window, the window
// state file, a second start, closing through the window manager's
// protocol, and the modes that open no window. Every run has its own data
// folder, runtime folder and a stub xdg-open that records its calls.
// Prints "N passed, N failed".
//
//   node window_checks.mjs --kavro EXE --wm-close EXE
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Tally, assert, eq, sleep, tempDir as makeTempDir, redeem, invokePost, readLogs, wsConnect, killWithArgument } from './lib.mjs';
import { locate, walkOnboarding } from '../../ui/e2e/onboardingJourney.mjs';
import { freePort, newSession, programThreads, wd } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const wmClose = opt('--wm-close');
if (!exe || !wmClose) { console.error('usage: window_checks.mjs --kavro EXE --wm-close EXE'); process.exit(2); }

const TITLE = 'Kavro — Diario di trading';
// Every folder made here goes at the end (KAVRO_KEEP_TEMP=1 keeps them).
const made = [];
const tempDir = (tag) => { const d = makeTempDir(tag); made.push(d); return d; };
const t = new Tally();
// A check that hangs fails after ms instead of holding up the suite; what
// it started is killed at the end.
const started = [];
// KAVRO_WINDOW_ONLY=<regex> runs the checks whose names match (those after a
// skipped one may rely on its window).
const only = process.env.KAVRO_WINDOW_ONLY ? new RegExp(process.env.KAVRO_WINDOW_ONLY) : null;
// A check past its limit is over: what it still runs must start nothing more
// (a second window beside the next check's would take its mouse presses).
let current = null;
const check = (name, fn, ms = 90000) => (only && !only.test(name) ? Promise.resolve() : t.check(name, () => {
  const state = { over: false };
  current = state;
  return Promise.race([fn(), sleep(ms).then(() => { state.over = true; throw new Error(`no result within ${ms} ms`); })]);
}));

// ---- X helpers

// The X tools read the window's title in the locale's character set: the
// title's dash needs UTF-8 whatever locale the suite runs in.
const toolEnv = { ...process.env, LC_ALL: 'C.UTF-8' };
function run(cmd, args, opts = {}) {
  try {
    // Bounded: a --sync that never sees its event must not stall the suite.
    return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 15000, env: toolEnv, ...opts }).trim();
  } catch (e) {
    if (opts.allowFail) return '';
    throw new Error(`${cmd} ${args.join(' ')}: ${e.stderr || e.message}`);
  }
}
const windows = () => run('xdotool', ['search', '--onlyvisible', '--name', `^${TITLE}$`], { allowFail: true })
  .split('\n').filter(Boolean);
function geometry(id) {
  const out = run('xwininfo', ['-id', id]);
  const n = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
}
// Mean and spread of the window's grey levels (0..1).
function shot(id, file) {
  run('import', ['-window', id, file]);
  const [mean, sd] = run('convert', [file, '-colorspace', 'Gray', '-format', '%[fx:mean] %[fx:standard_deviation]', 'info:'])
    .split(' ').map(Number);
  return { mean, sd };
}
async function waitFor(what, fn, ms = 15000, step = 100) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(step);
  }
}

// ---- the program

const stubDir = tempDir('stub');
function stubOpener(file) {
  const p = path.join(stubDir, `xdg-open-${path.basename(file)}`);
  fs.writeFileSync(p, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${file}'\n`, { mode: 0o755 });
  return p;
}

// Starts kavro in its own session (so what it leaves behind can be found
// by session id); resolves once its url file is written.
// A data folder keeps its secrets folder (outside it) from run to run.
const secrets = new Map();
function secretsFor(dir) {
  if (!secrets.has(dir)) secrets.set(dir, tempDir('secrets'));
  return secrets.get(dir);
}

// The environment of a run in dir: its own secrets and runtime folders and
// the stub opener first on PATH.
function envFor(dir, env = {}) {
  const opened = path.join(dir, 'xdg-open.calls');
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.copyFileSync(stubOpener(opened), path.join(bin, 'xdg-open'));
  fs.chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const rt = path.join(dir, 'rt');
  fs.mkdirSync(rt, { recursive: true, mode: 0o700 });
  const fullEnv = { ...process.env, KAVRO_DATA_DIR: dir, KAVRO_SECRETS_DIR: secretsFor(dir),
                    XDG_RUNTIME_DIR: rt, PATH: `${bin}:${process.env.PATH}`, ...env };
  for (const [k, v] of Object.entries(fullEnv)) if (v === undefined) delete fullEnv[k];
  return { fullEnv, opened };
}

async function start({ dir = tempDir('data'), args, env = {}, wait = true } = {}) {
  const urlFile = path.join(dir, 'url');
  try { fs.unlinkSync(urlFile); } catch { /* none yet */ }
  const { fullEnv, opened } = envFor(dir, env);
  const child = spawn(exe, args || ['--port', '0', '--url-file', urlFile], { env: fullEnv, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  started.push(child);
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  const exited = new Promise((r) => child.on('exit', (code, sig) => r({ code, sig, at: Date.now() })));
  const k = { child, dir, urlFile, opened, env: fullEnv, exited, get output() { return output; } };
  if (!wait) return k;
  await waitFor('the url file', () => {
    if (child.exitCode !== null) throw new Error(`kavro exited ${child.exitCode}: ${output}`);
    return fs.existsSync(urlFile);
  }, 30000, 50);
  const url = fs.readFileSync(urlFile, 'utf8').trim();
  const m = url.match(/^http:\/\/127\.0\.0\.1:(\d+)\/\?k=([A-Za-z0-9_-]{43})#\/$/);
  assert(m, `bad url ${url}`);
  Object.assign(k, { url, port: Number(m[1]), code: m[2], origin: `http://127.0.0.1:${m[1]}` });
  return k;
}
// SIGTERM; a program that has not ended 10 s later is killed and the
// check fails.
async function stop(k) {
  if (k.child.exitCode === null && k.child.signalCode === null) k.child.kill('SIGTERM');
  const e = await Promise.race([k.exited, sleep(10000).then(() => null)]);
  if (e) return e;
  try { process.kill(-k.child.pid, 'SIGKILL'); } catch { /* gone */ }
  await k.exited;
  throw new Error(`kavro did not end 10 s after SIGTERM: ${k.output.slice(-1500)}`);
}
const openerCalls = (k) => (fs.existsSync(k.opened) ? fs.readFileSync(k.opened, 'utf8').split('\n').filter(Boolean) : []);
const sessionLeft = (sid) => run('ps', ['-eo', 'sid=,pid=,comm='], { allowFail: true }).split('\n')
  .map((l) => l.trim().split(/\s+/)).filter((f) => Number(f[0]) === sid);
// A second copy against a running one: its exit code, output and time.
function secondCopy(k, extra = []) {
  return new Promise((resolve) => {
    const t0 = Date.now();
    execFile(exe, ['--port', '0', ...extra], { env: k.env, timeout: 10000 }, (err, stdout, stderr) => {
      resolve({ code: err ? (err.code ?? 1) : 0, stdout, stderr, ms: Date.now() - t0 });
    });
  });
}
async function sessionToken(k) {
  const r = await secondCopy(k, ['--open-url']);
  eq(r.code, 0, `--open-url: ${r.stderr}`);
  const code = r.stdout.trim().match(/\?k=([A-Za-z0-9_-]{43})/)[1];
  const s = await redeem(k, code);
  eq(s.status, 200, 'code redeemed');
  return JSON.parse(s.body.toString()).token;
}
async function ok(k, token, cmd, args = {}) {
  const r = await invokePost(k, token, cmd, args);
  if (r.status !== 200) throw new Error(`${cmd}: ${r.status} ${r.raw}`);
  return r.value;
}
const readState = (dir) => JSON.parse(fs.readFileSync(path.join(dir, '.window-state.json'), 'utf8'));
const stateMode = (dir) => fs.statSync(path.join(dir, '.window-state.json')).mode & 0o777;

// ---- WebDriver, over WebKitWebDriver driving the window's own web view

// A WebKitWebDriver session on the program in its window, with data folder
// dir and the extra arguments; `fn` gets the session's own calls and the
// driver's output. The driver's last lines go with any failure. A session
// start that hangs (seen on a loaded machine: the driver connected to
// itself, the inspector's port taken, or the program stalled before its
// automation session) is tried again on a fresh driver, after the driver
// before and whatever it launched are gone, as the page walk does.
// Every try fits in the check's limit: kSessionStart each, and the check's
// own work after.
const kSessionStart = 60000;
const kSessionTries = 3;
const kDriverCheck = kSessionTries * kSessionStart + 120000;
async function withDriver(dir, extraArgs, fn) {
  const state = current;
  for (let attempt = 1; ; attempt++) {
    const urlFile = path.join(dir, attempt === 1 ? 'url' : `url.${attempt}`);
    try {
      return await driverSession(dir, urlFile, extraArgs, fn);
    } catch (e) {
      if (attempt >= kSessionTries || !e.sessionHung || state?.over) throw e;
      console.log(`note ${e.message.split('\n')[0]}; once more on a fresh driver${e.threads ? `\n${e.threads}` : ''}`);
    }
  }
}

async function driverSession(dir, urlFile, extraArgs, fn) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: envFor(dir).fullEnv, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  started.push(driver);
  let driverOut = '';
  driver.stdout.on('data', (d) => { driverOut += d; });
  driver.stderr.on('data', (d) => { driverOut += d; });
  let session;
  let hung = false;
  let threads = '';
  try {
    await waitFor('the driver', async () => { try { await wd(port, 'GET', '/status'); return true; } catch { return false; } }, 10000);
    // A cold start of the sanitizer build on a busy machine may take a while.
    const logStart = readLogs(dir).length;
    const s = await newSession(port, exe, ['--automation', '--port', '0', '--url-file', urlFile, ...extraArgs], urlFile, kSessionStart,
                               { log: () => readLogs(dir).slice(logStart) })
      .catch((e) => {
        hung = /POST \/session: no answer/.test(e.message);
        // A stalled program (not a port mix-up) shows where its threads stand.
        if (/no answer within|no automation session/.test(e.message)) threads = programThreads(urlFile);
        throw e;
      });
    session = s.sessionId;
    return await fn({
      execAsync: (script, args = []) => wd(port, 'POST', `/session/${session}/execute/async`, { script, args }),
      exec: (script, args = []) => wd(port, 'POST', `/session/${session}/execute/sync`, { script, args }),
      handles: () => wd(port, 'GET', `/session/${session}/window/handles`),
      output: () => driverOut,
    });
  } catch (e) {
    const err = new Error(`${e.message}\ndriver: ${driverOut.slice(-2000)}${hung ? `\nprogram's log: ${readLogs(dir).slice(-1500)}` : ''}${threads ? `\n${threads}` : ''}`);
    err.sessionHung = hung;
    err.threads = threads;
    throw err;
  } finally {
    if (session) await wd(port, 'DELETE', `/session/${session}`).catch(() => {});
    try { process.kill(-driver.pid, hung ? 'SIGKILL' : 'SIGTERM'); } catch { /* gone */ }
    // The program the driver launched, should a failed session leave it:
    // its window would be counted by the later checks.
    killWithArgument(urlFile);
  }
}

// ---- checks

let first;
await check('first start: one window titled exactly, 1440 × 900 at (240, 90), minimum 1100 × 680, no opener', async () => {
  first = await start();
  const ids = await waitFor('the window', () => { const w = windows(); return w.length ? w : null; });
  eq(ids.length, 1, 'one window');
  first.id = ids[0];
  eq(run('xdotool', ['getwindowname', first.id]), TITLE);
  eq(geometry(first.id), { x: 240, y: 90, width: 1440, height: 900 });
  assert(/program specified minimum size: 1100 by 680/.test(run('xprop', ['-id', first.id, 'WM_NORMAL_HINTS'])), 'minimum size hint');
  assert(!/maximum size/.test(run('xprop', ['-id', first.id, 'WM_NORMAL_HINTS'])), 'no maximum size hint');
  eq(openerCalls(first), [], 'xdg-open never called');
});

await check('first start: the window carries the program\'s own icon, 16 to 128 px at least', async () => {
  assert(first?.id, 'no window');
  // _NET_WM_ICON lists "Icon (W x H):" once per size GTK hands the window manager.
  const out = run('xprop', ['-id', first.id, '-notype', '_NET_WM_ICON'], { maxBuffer: 64 * 1024 * 1024 });
  const sizes = [...out.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => Number(m[1]));
  // GDK leaves out the largest sizes when the property would pass the X
  // server's request limit, so 256 px may be missing; the rest must be there.
  eq(sizes.sort((a, b) => a - b).filter((s) => s <= 128), [16, 32, 48, 64, 128], 'icon sizes');
});

await check('first start: the window shows the drawn dark page, without a policy violation', async () => {
  assert(first?.id, 'no window');
  const file = path.join(first.dir, 'dark.png');
  // Dark, and not one flat colour: the page has painted.
  const s = await waitFor('the drawn page', () => { const v = shot(first.id, file); return v.sd > 0.03 ? v : null; }, 30000, 300);
  assert(s.mean < 0.3, `dark page (mean ${s.mean})`);
  eq(fs.statSync(path.join(first.dir, 'webview')).mode & 0o777, 0o700, 'website data folder mode');
  await waitFor('local storage in the data folder', () => fs.existsSync(path.join(first.dir, 'webview', 'data', 'localstorage')), 5000);
  assert(!/Content Security Policy|Refused to/i.test(first.output), `policy violation: ${first.output.match(/.*(Content Security Policy|Refused to).*/i)?.[0]}`);
});

await check('save_settings with the light theme from a second session turns the window light', async () => {
  assert(first?.id, 'no window');
  const token = await sessionToken(first);
  const before = await ok(first, token, 'get_settings');
  await ok(first, token, 'save_settings', { settings: { ...before, theme: 'light' } });
  const file = path.join(first.dir, 'light.png');
  const s = await waitFor('the light page', () => { const v = shot(first.id, file); return v.mean > 0.6 ? v : null; }, 15000, 300);
  assert(s.sd > 0.02, 'still a drawn page');
  await ok(first, token, 'save_settings', { settings: { ...before, theme: 'dark' } });
});

await check('second start: exits 0 within 2 s, opens no window, the focus comes back from another client', async () => {
  assert(first?.id, 'no window');
  const xm = spawn('xmessage', ['-geometry', '+0+0', 'another client'], { stdio: 'ignore' });
  try {
    const other = await waitFor('xmessage', () => run('xdotool', ['search', '--onlyvisible', '--class', 'Xmessage'], { allowFail: true }).split('\n')[0] || null);
    run('xdotool', ['windowfocus', '--sync', other]);
    eq(run('xdotool', ['getwindowfocus']), other, 'the other client has the focus');
    const r = await secondCopy(first);
    eq(r.code, 0, 'exit code');
    assert(r.ms < 2000, `took ${r.ms} ms`);
    eq(windows().length, 1, 'still one window');
    await waitFor('the focus on Kavro', () => run('xdotool', ['getwindowfocus']) === first.id, 2000);
    assert(first.child.exitCode === null, 'the first copy still runs');
  } finally {
    xm.kill();
  }
});

await check('file dialogs in the window: GTK\'s own chooser, parented to the window; a cancel answers null, a typed name the path', async () => {
  assert(first?.id, 'no window');
  const token = await sessionToken(first);
  const ws = await wsConnect(first, token);
  const target = path.join(tempDir('save'), 'trades.csv');
  try {
    const dialog = async () => {
      const id = await waitFor('the dialog', () => run('xdotool', ['search', '--onlyvisible', '--name', '^Esporta operazioni$'], { allowFail: true }).split('\n')[0] || null, 10000);
      const transient = run('xprop', ['-id', id, 'WM_TRANSIENT_FOR']);
      eq(Number(transient.match(/window id # (0x[0-9a-f]+)/)[1]), Number(first.id), 'parented to the main window');
      run('xdotool', ['windowfocus', '--sync', id]);
      await sleep(300);
      return id;
    };
    const args = { title: 'Esporta operazioni', defaultName: 'operazioni.csv', extension: 'csv' };
    const cancelled = ws.invoke('pick_save_path', args);
    await dialog();
    run('xdotool', ['key', 'Escape']);
    eq(await cancelled, { ok: true, value: null, size: (await cancelled).size }, 'cancel');
    const chosen = ws.invoke('pick_save_path', args);
    await dialog();
    run('xdotool', ['key', 'ctrl+a']);
    run('xdotool', ['type', '--delay', '5', target]);
    run('xdotool', ['key', 'Return']);
    const answer = await Promise.race([chosen, sleep(10000).then(() => ({ timeout: true }))]);
    eq(answer.value, target, 'the typed path');
  } finally {
    ws.close();
  }
});

await check('a crashed web process: the page reloads once with a fresh code and draws again', async () => {
  assert(first?.id, 'no window');
  const web = sessionLeft(first.child.pid).filter((f) => /^WebKitWebProces/.test(f[2]));
  assert(web.length >= 1, 'a web process in the session');
  for (const f of web) process.kill(Number(f[1]), 'SIGKILL');
  await waitFor('the reload in the log', () => /WARN kavro::shell::window: web process ended reason="?crashed"?: reloading the page/.test(readLogs(first.dir)), 10000);
  const file = path.join(first.dir, 'reloaded.png');
  await sleep(1000);
  const s = await waitFor('the drawn page', () => { const v = shot(first.id, file); return v.sd > 0.03 && v.mean < 0.3 ? v : null; }, 30000, 300);
  assert(s, 'drawn again');
});

await check('WM_DELETE_WINDOW: exit 0 within 2 s, state written, nothing of the session left', async () => {
  assert(first?.id, 'no window');
  const t0 = Date.now();
  run(wmClose, [first.id]);
  const e = await Promise.race([first.exited, sleep(5000).then(() => null)]);
  assert(e, 'still running after 5 s');
  eq(e.code, 0, 'exit code');
  assert(e.at - t0 < 2000, `took ${e.at - t0} ms`);
  eq(readState(first.dir).main, { width: 1440, height: 900, x: 240, y: 90, maximized: false, fullscreen: false, visible: true, decorated: true });
  eq(stateMode(first.dir), 0o600, 'state file mode');
  await waitFor('the session to end', () => sessionLeft(first.child.pid).length === 0, Math.max(0, 2000 - (Date.now() - t0)) + 200)
    .catch(() => { throw new Error(`left: ${JSON.stringify(sessionLeft(first.child.pid))}`); });
  eq(windows().length, 0, 'no window left');
});

await check('WM_DELETE_WINDOW while a print job is open: the window goes at once, the program ends with 0 once the job is done', async () => {
  const k = await start();
  try {
    const id = await waitFor('the window', () => windows()[0]);
    const token = await sessionToken(k);
    const ws = await wsConnect(k, token);
    const held = ws.invoke('test_print_hold', { ms: 2500 });
    await sleep(300);
    const t0 = Date.now();
    run(wmClose, [id]);
    await waitFor('the window hidden', () => windows().length === 0, 1000);
    await sleep(1000);
    assert(k.child.exitCode === null, 'ended before the print job');
    const e = await Promise.race([k.exited, sleep(6000).then(() => null)]);
    assert(e, 'still running after the job');
    eq(e.code, 0, 'exit code');
    assert(e.at - t0 >= 2000, `ended after ${e.at - t0} ms, before the job`);
    await held.catch(() => {});
    assert(fs.existsSync(path.join(k.dir, '.window-state.json')), 'state written');
  } finally { await stop(k); }
});

const pdfSpec = (kind) => ({ spec: { kind, view: { filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time' },
  options: {} }, format: 'pdf' });
const isWholePdf = (file) => {
  const bytes = fs.readFileSync(file);
  return bytes.subarray(0, 5).toString() === '%PDF-' && bytes.subarray(-8).toString().includes('%%EOF');
};

await check('WM_DELETE_WINDOW during a PDF export: the window goes at once, the program ends with 0 after the file is complete', async () => {
  const k = await start();
  try {
    const id = await waitFor('the window', () => windows()[0]);
    const token = await sessionToken(k);
    await ok(k, token, 'demo_enable');
    const ws = await wsConnect(k, token);
    const file = path.join(tempDir('pdf-out'), 'history.pdf');
    const exported = ws.invoke('export_report', { ...pdfSpec('trade_history'), path: file });
    await waitFor('the print job', () => fs.existsSync(path.join(k.dir, 'tmp'))
      && fs.readdirSync(path.join(k.dir, 'tmp')).some((f) => f.startsWith('print-')), 15000, 20);
    run(wmClose, [id]);
    await waitFor('the window hidden', () => windows().length === 0, 1000);
    const r = await exported;
    assert(r.ok && r.value.path === file, `the export finished: ${JSON.stringify(r.value).slice(0, 300)}`);
    const e = await Promise.race([k.exited, sleep(10000).then(() => null)]);
    assert(e, 'still running after the export');
    eq(e.code, 0, 'exit code');
    assert(isWholePdf(file), 'a whole PDF');
  } finally { await stop(k); }
});

await check('window state: a resize reaches the file within 1 s, and a restart restores it', async () => {
  const k = await start();
  try {
    const id = await waitFor('the window', () => windows()[0]);
    run('xdotool', ['windowsize', '--sync', id, '1500', '950']);
    const t0 = Date.now();
    await waitFor('the state file', () => {
      try { const m = readState(k.dir).main; return m.width === 1500 && m.height === 950; } catch { return false; }
    }, 1000, 50);
    assert(Date.now() - t0 <= 1000, 'within 1 s');
    run('xdotool', ['windowmove', '--sync', id, '100', '60']);
    await waitFor('the moved state', () => { const m = readState(k.dir).main; return m.x === 100 && m.y === 60; }, 2000, 50);
    eq((await stop(k)).code, 0, 'SIGTERM: exit code');
    const again = await start({ dir: k.dir });
    try {
      const id2 = await waitFor('the window', () => windows()[0]);
      await waitFor('the restored geometry', () => {
        const g = geometry(id2);
        return g.width === 1500 && g.height === 950 && g.x === 100 && g.y === 60;
      }, 3000).catch(() => { throw new Error(`geometry ${JSON.stringify(geometry(id2))}`); });
      again.child.kill('SIGINT');
      eq((await again.exited).code, 0, 'SIGINT: exit code');
      eq(windows().length, 0, 'the window is gone');
    } finally { await stop(again); }
  } finally { await stop(k); }
});

await check('window state: a garbled file and an off-screen position give the defaults', async () => {
  for (const text of ['{"main":{"width":15', JSON.stringify({ main: { width: 1440, height: 900, x: 5000, y: 4000, maximized: false, fullscreen: false, visible: true, decorated: true } })]) {
    const dir = tempDir('data');
    fs.writeFileSync(path.join(dir, '.window-state.json'), text);
    const k = await start({ dir });
    try {
      const id = await waitFor('the window', () => windows()[0]);
      await sleep(300);
      eq(geometry(id), { x: 240, y: 90, width: 1440, height: 900 }, text);
    } finally { await stop(k); }
  }
});

await check('toolkit messages in the log: none below warn by default, debug lines with KAVRO_LOG=debug', async () => {
  assert(first, 'no first run');
  assert(!/ (INFO|DEBUG) (gtk|webkit): /.test(readLogs(first.dir)), 'default filter');
  const dir = tempDir('data');
  const k = await start({ dir, env: { KAVRO_LOG: 'debug' } });
  try {
    await waitFor('the window', () => windows()[0]);
    await waitFor('a toolkit debug line', () => /DEBUG gtk: .* domain="G/.test(readLogs(dir)), 5000);
  } finally { await stop(k); }
});

await check('a context that fails to open: the window still opens and draws the page', async () => {
  const dir = tempDir('data');
  // A key folder inside the data folder is refused, so the context fails.
  const k = await start({ dir, env: { KAVRO_SECRETS_DIR: path.join(dir, 'secrets') } });
  try {
    const id = await waitFor('the window', () => windows()[0]);
    await waitFor('the start-up error in the log', () => /ERROR kavro: startup failed: /.test(readLogs(dir)), 10000);
    const file = path.join(dir, 'failed.png');
    await waitFor('the drawn page', () => { const v = shot(id, file); return v.sd > 0.03 ? v : null; }, 30000, 300);
  } finally { await stop(k); }
});

await check('the page in the window over WebDriver: the bridge answers, no code in the address, a frozen prototype; foreign navigation and window.open leave it in place', async () => {
  await withDriver(tempDir('data'), [], async ({ execAsync: exec, handles, output }) => {
    await waitFor('the bridge', async () => exec('const done = arguments[arguments.length - 1]; done(typeof window.__KAVRO_IPC__ === "object" && document.readyState === "complete");'), 20000, 200);
    const info = await exec('const done = arguments[arguments.length - 1]; window.__KAVRO_IPC__.invoke("app_info").then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));');
    assert(info.ok && typeof info.ok === 'object', `app_info: ${JSON.stringify(info)}`);
    const where = await exec('arguments[arguments.length - 1]({ search: location.search, href: location.href, frozen: Object.isFrozen(Object.prototype) });');
    assert(!/k=/.test(where.search), `code left in the address: ${where.search}`);
    eq(where.frozen, true, 'Object.prototype frozen');
    await exec('const done = arguments[arguments.length - 1]; try { location.href = "http://example.com/"; } catch (e) {} setTimeout(() => done(null), 1500);');
    const after = await exec('arguments[arguments.length - 1](location.href);');
    eq(after, where.href, 'foreign navigation refused');
    const opened = await exec('const done = arguments[arguments.length - 1]; let w = null; try { w = window.open("http://127.0.0.1:1/x", "_blank"); } catch (e) {} setTimeout(() => done({ w: w === null, href: location.href }), 1000);');
    eq(opened, { w: true, href: where.href }, 'window.open refused');
    // Zoom keys and Ctrl+wheel leave the page's scale alone.
    const scale = 'arguments[arguments.length - 1]({ w: window.innerWidth, h: window.innerHeight });';
    const before = await exec(scale);
    const id = windows()[0];
    run('xdotool', ['windowfocus', '--sync', id]);
    run('xdotool', ['mousemove', '--window', id, '700', '450']);
    run('xdotool', ['key', 'ctrl+plus', 'ctrl+equal', 'ctrl+KP_Add', 'ctrl+minus']);
    run('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
    await sleep(500);
    eq(await exec(scale), before, 'zoom unchanged');
    eq((await handles()).length, 1, 'one web view');
    // No violation while the page loaded; a refused fetch shows that one
    // would be seen, as an event and on the console.
    assert(!/Content Security Policy|Refused to/i.test(output()), `policy violation: ${output().match(/.*(Content Security Policy|Refused to).*/i)?.[0]}`);
    const probe = await exec('const done = arguments[arguments.length - 1]; let seen = null; document.addEventListener("securitypolicyviolation", (e) => { seen = e.violatedDirective; }); fetch("/index.html").then(() => done({ fetched: true, seen }), () => setTimeout(() => done({ fetched: false, seen }), 300));');
    eq(probe, { fetched: false, seen: 'connect-src' }, 'the probe is refused by the policy');
    await waitFor('the console line', () => /Refused to connect/i.test(output()), 3000);
  });
}, kDriverCheck);

// Onboarding in the window with the mouse alone: WebDriver only reads where
// a control is; every press and every wheel turn goes through the X server.
// The import step's file comes from the scripted file dialog.
const mt5Report = path.resolve(here, '../../testdata/importers/mt5_report.html');
for (const [w, h] of [[1440, 900], [1100, 680]]) {
  await check(`onboarding in the window at ${w} × ${h}: every step with the mouse alone, the provider list and the import preview by the wheel`, async () => {
    const dir = tempDir('data');
    const script = path.join(dir, 'dialogs.jsonl');
    fs.writeFileSync(script, `${JSON.stringify(mt5Report)}\n`);
    await withDriver(dir, ['--dialog-script', script], async ({ exec, execAsync }) => {
      const step = () => exec('return document.querySelector(".k-ob-card")?.dataset.step ?? null;');
      await waitFor('the first step', async () => (await step()) === '1', 30000, 200);
      const id = windows()[0];
      run('xdotool', ['windowsize', '--sync', id, String(w), String(h)]);
      await waitFor(`the page at ${w} × ${h}`, async () => { const v = await exec('return [innerWidth, innerHeight];'); return v[0] === w && v[1] === h; }, 10000, 200);
      // The page's origin inside the window (nothing above or left of it without a window manager's frame).
      const g = geometry(id);
      const ox = g.width - w, oy = g.height - h;
      const at = (x, y) => ['mousemove', '--window', id, String(x + ox), String(y + oy)];
      await walkOnboarding({
        size: `${w} × ${h}`,
        locate: (a) => exec(`return (${locate})(arguments[0]);`, [a]),
        click: async (x, y) => { run('xdotool', [...at(x, y), 'click', '1']); },
        wheel: async (x, y, down) => { run('xdotool', [...at(x, y), 'click', down ? '5' : '4']); },
        step,
        shot: async () => {},
      });
      const stored = await execAsync(`const done = arguments[arguments.length - 1];
        Promise.all([window.__KAVRO_IPC__.invoke("get_settings", {}), window.__KAVRO_IPC__.invoke("list_accounts", { includeArchived: true })])
          .then(([st, acc]) => done({ completed: st.onboardingCompleted, executions: acc.map((a) => a.executionCount) }), (e) => done({ err: String(e && e.message || e) }));`);
      eq(stored.completed, true, 'onboarding stored as completed');
      assert(stored.executions?.length === 1 && stored.executions[0] > 0, `accounts after the import: ${JSON.stringify(stored)}`);
    });
  }, kDriverCheck + 180000);
}

await check('--browser: the opener gets the trampoline and no window opens', async () => {
  const k = await start({ args: ['--browser', '--port', '0', '--url-file', path.join(tempDir('u'), 'url')], wait: false });
  try {
    const calls = await waitFor('the opener', () => { const c = openerCalls(k); return c.length ? c : null; }, 20000);
    assert(/\/rt\/kavro\/[0-9a-f]{12}\/open\.html$/.test(calls[0]), `opened ${calls[0]}`);
    await sleep(1000);
    eq(windows().length, 0, 'no window');
  } finally { await stop(k); }
});

await check('--serve: no window', async () => {
  const dir = tempDir('data');
  const k = await start({ dir, args: ['--serve', '--port', '0', '--url-file', path.join(dir, 'url')] });
  try {
    await sleep(1500);
    eq(windows().length, 0, 'no window');
  } finally { await stop(k); }
});

await check('no DISPLAY: browser mode with the warning', async () => {
  const k = await start({ env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined }, wait: false });
  try {
    const calls = await waitFor('the opener', () => { const c = openerCalls(k); return c.length ? c : null; }, 20000);
    assert(/open\.html$/.test(calls[0]), `opened ${calls[0]}`);
    await waitFor('the warning in the log', () => /WARN kavro::shell: no window \(no display\): the interface opens in the browser/.test(readLogs(k.dir)), 5000);
    eq(windows().length, 0, 'no window');
  } finally { await stop(k); }
});

await check('a PDF export from the window session gives an A4 PDF with its title', async () => {
  const k = await start();
  try {
    await waitFor('the window', () => windows()[0]);
    const token = await sessionToken(k);
    const file = path.join(tempDir('pdf-out'), 'month.pdf');
    const r = await ok(k, token, 'export_report', { ...pdfSpec('monthly_summary'), path: file });
    eq(r.path, file, 'path');
    assert(isWholePdf(file), 'a whole PDF');
    const info = run('pdfinfo', [file]);
    assert(/Page size:\s+595\.\d+ x 841\.\d+ pts/.test(info), `A4: ${info}`);
    assert(run('pdftotext', [file, '-']).includes(r.title), 'the title in the text');
    eq(windows().length, 1, 'the print job opened no window');
  } finally { await stop(k); }
});

// GTK sets the process's locale as the window starts: the workbook writer
// still gets the C library's numbers with a decimal point.
await check('an XLSX export from the window session: amounts as number cells', async () => {
  const k = await start({ env: { LC_ALL: 'C.UTF-8', LANG: 'C.UTF-8' } });
  try {
    await waitFor('the window', () => windows()[0]);
    const token = await sessionToken(k);
    await ok(k, token, 'demo_enable', {});
    const file = path.join(tempDir('xlsx-out'), 'month.xlsx');
    const r = await ok(k, token, 'export_report', { ...pdfSpec('monthly_summary'), format: 'xlsx', path: file });
    eq(r.path, file, 'path');
    const script = 'import sys,openpyxl\nwb=openpyxl.load_workbook(sys.argv[1])\n'
      + 'print(sum(1 for ws in wb for row in ws.iter_rows() for c in row if type(c.value) is float))';
    const floats = Number(run('/usr/bin/python3', ['-c', script, file]).trim());
    assert(floats > 10, `number cells with fractions in the workbook: ${floats}`);
  } finally { await stop(k); }
});

for (const c of started) {
  if (c.exitCode === null && c.signalCode === null) { try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ } }
}
if (process.env.KAVRO_KEEP_TEMP !== '1') for (const d of made) fs.rmSync(d, { recursive: true, force: true });
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
