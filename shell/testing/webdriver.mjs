// WebKitWebDriver's HTTP protocol, for the checks that drive the program's
// own window (its web view is WebKitGTK, started by the driver with
// --automation).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';

export function wd(port, method, p, body, ms = 30000) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request({ host: '127.0.0.1', port, method, path: p,
                               headers: data ? { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) } : {} }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const v = JSON.parse(Buffer.concat(chunks).toString() || '{}');
        if (res.statusCode !== 200) reject(new Error(`${method} ${p}: ${res.statusCode} ${JSON.stringify(v)}`));
        else resolve(v.value);
      });
    });
    req.on('error', reject);
    req.setTimeout(ms, () => req.destroy(new Error(`${method} ${p}: no answer within ${ms / 1000} s`)));
    if (data) req.write(data);
    req.end();
  });
}

export async function freePort() {
  return new Promise((resolve) => {
    const s = http.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// WebKitWebDriver finds the port of the browser's inspector by binding port 0
// and letting it go, then connects to it every 100 ms until the browser
// listens. A try whose own ephemeral port is that port connects to itself:
// the browser can no longer listen there and the session start waits for
// ever. The port, when the program started with urlFile among its arguments
// was handed one that such a socket holds; else null.
export function selfConnectedPort(urlFile) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    let env;
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(urlFile)) continue;
      env = fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    } catch { continue; }
    const m = env.map((e) => e.match(/^WEBKIT_INSPECTOR_SERVER=.*:(\d+)$/)).find(Boolean);
    if (!m) continue;
    const hex = `:${Number(m[1]).toString(16).toUpperCase().padStart(4, '0')}`;
    for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
      let rows;
      try { rows = fs.readFileSync(table, 'utf8').split('\n').slice(1); } catch { continue; }
      // Columns: slot, local address, remote address, state (01: established).
      if (rows.some((r) => { const [, local, remote, st] = r.trim().split(/\s+/); return st === '01' && local === remote && local.endsWith(hex); })) {
        return Number(m[1]);
      }
    }
  }
  return null;
}

// What the launched program's log shows of a start that can never end,
// beside the self-connection above: the inspector's port held by another
// socket (the program says it could not listen there), or a window up for
// kNoAutomation without the automation session the driver asks for at once
// (about 0.1 s in a sound start): the program itself has stalled.
const kNoAutomation = 20000;
function stalledStart(text, watch) {
  const taken = text.match(/Failed to start remote inspector server on [^\s:]+:(\d+)/);
  if (taken) return `the browser's inspector port ${taken[1]} was held by another socket`;
  if (!/window shown/.test(text) || /automation session started/.test(text)) return null;
  watch.shownAt ??= Date.now();
  return Date.now() - watch.shownAt > kNoAutomation ? `no automation session ${kNoAutomation / 1000} s after the window showed` : null;
}

// POST /session on the driver at port, launching exe with args (among them
// urlFile). It fails with "POST /session: no answer …" after ms, or as soon
// as the driver is seen connected to itself or, given log (the program's
// log lines since this start), as soon as the log shows a stalled start.
export async function newSession(port, exe, args, urlFile, ms, { log } = {}) {
  let timer;
  const watch = {};
  const stalled = new Promise((_, reject) => {
    const look = () => {
      const p = selfConnectedPort(urlFile);
      const why = p ? `the driver connected to itself on the browser's port ${p}` : log && stalledStart(log(), watch);
      if (why) reject(new Error(`POST /session: no answer: ${why}`));
      else timer = setTimeout(look, 500);
    };
    timer = setTimeout(look, 500);
  });
  try {
    return await Promise.race([
      wd(port, 'POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: exe, args } } } }, ms),
      stalled]);
  } finally {
    clearTimeout(timer);
  }
}

// Where the threads of the program started with urlFile among its arguments
// stand, for the message of a start that hung: their stacks when gdb is
// there, else each thread's state and kernel wait channel from /proc.
export function programThreads(urlFile) {
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').includes(urlFile)) continue;
    } catch { continue; }
    try {
      const out = execFileSync('gdb', ['-batch', '-nx', '-p', pid, '-ex', 'thread apply all bt 10'],
                               { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 60000, maxBuffer: 1 << 26 });
      // Threads idle in an event loop, a condition wait or a sleep say
      // nothing of a stall; the rest (a lock, a read) are the ones to see.
      const idle = /in (__GI___poll|epoll_wait|__pthread_cond_wait|___pthread_cond_(clock|timed)wait|__GI___clock_nanosleep|WTF::ParkingLot)/;
      const threads = out.split(/\n(?=Thread \d+ )/).filter((b) => b.startsWith('Thread ') && !idle.test(b.split('\n').slice(0, 6).join('\n')));
      return `program ${pid}, threads not idle:\n${threads.join('\n').slice(0, 12000)}`;
    } catch { /* no gdb: what the kernel tells */ }
    const seen = new Map();
    for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const state = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[0];
        const key = `${comm} ${state} ${fs.readFileSync(`/proc/${pid}/task/${tid}/wchan`, 'utf8')}`;
        seen.set(key, (seen.get(key) ?? 0) + 1);
      } catch { /* ended */ }
    }
    return `program ${pid}, threads (name state wait × count): ${[...seen].map(([k, n]) => `${k} × ${n}`).join('; ')}`;
  }
  return 'the program is gone';
}
