// WebKitWebDriver's HTTP protocol, for the checks that drive the program's
// own window (its web view is WebKitGTK, started by the driver with
// --automation).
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
