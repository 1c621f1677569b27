// WebKitWebDriver's HTTP protocol, for the checks that drive the program's
// own window (its web view is WebKitGTK, started by the driver with
// --automation).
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

// POST /session on the driver at port, launching exe with args (among them
// urlFile). It fails with "POST /session: no answer …" after ms, or as soon
// as the driver is seen connected to itself.
export async function newSession(port, exe, args, urlFile, ms) {
  let timer;
  const selfConnected = new Promise((_, reject) => {
    const look = () => {
      const p = selfConnectedPort(urlFile);
      if (p) reject(new Error(`POST /session: no answer: the driver connected to itself on the browser's port ${p}`));
      else timer = setTimeout(look, 500);
    };
    timer = setTimeout(look, 500);
  });
  try {
    return await Promise.race([
      wd(port, 'POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: exe, args } } } }, ms),
      selfConnected]);
  } finally {
    clearTimeout(timer);
  }
}
