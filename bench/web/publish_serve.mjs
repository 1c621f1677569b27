// Publications through the running program, as the page asks for them:
// `kavro --serve --service-url` against the service stand-in (`kavro-dev
// service standin`), 10,000 trades imported from a generated statement, 20
// journal notes and 3 day notes, web access activated and confirmed. Times
// the first publication and then, ROUNDS times, a publication after one
// journal edit (journal_save, then web_access_publish_now), each measured
// from the call to its answer. With several --kavro programs (today's binary
// and a new build, say) they run one after the other in the same run, each
// with its own stand-in and data folder.
//   node bench/web/publish_serve.mjs --dev KAVRO_DEV --kavro EXE [--kavro EXE2] [--trades N] [--rounds N]
// Target: the median publication after an edit at most 0.15 x the first.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { spawn } from 'node:child_process';
import { tempDir, startKavro, stopKavro, pageCalls, readLogs, sleep } from '../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opts = (name) => argv.flatMap((a, i) => (a === name ? [argv[i + 1]] : []));
const dev = opts('--dev')[0];
const programs = opts('--kavro');
const trades = Number(opts('--trades')[0] ?? 10000);
const rounds = Number(opts('--rounds')[0] ?? 7);
if (!dev || programs.length === 0) {
  console.error('usage: publish_serve.mjs --dev KAVRO_DEV --kavro EXE [--kavro EXE2] [--trades N] [--rounds N]');
  process.exit(2);
}

const EMAIL = 'giulia.bianchi@esempio.it';
const PASSWORD = 'Tramonto-Lento-77';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Round trips on 40 symbols, two hours apart: about 27 months of history.
function statement(file, n) {
  const rows = ['Time,Symbol,Side,Qty,Price,Fee,Trade ID'];
  const start = Date.UTC(2022, 0, 3, 8, 0, 0);
  const stamp = (ms) => new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
  let x = 0x2545f491;
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    const t = start + i * 7_200_000;
    const open = 100 + (x % 5000) / 100;
    const close = open + ((x >>> 8) % 400 - 200) / 100;
    const sym = `SYM${i % 40}`;
    rows.push(`${stamp(t)},${sym},buy,1,${open.toFixed(2)},0.5,T${i}b`);
    rows.push(`${stamp(t + 1_800_000)},${sym},sell,1,${close.toFixed(2)},0.5,T${i}s`);
  }
  fs.writeFileSync(file, rows.join('\r\n') + '\r\n');
}

function startStandin(dir) {
  const urlFile = path.join(dir, 'url');
  const child = spawn(dev, ['service', 'standin', '--port', '0', '--url-file', urlFile], { stdio: ['ignore', 'pipe', 'pipe'] });
  return new Promise((resolve, reject) => {
    const deadline = Date.now() + 10000;
    const poll = () => {
      if (fs.existsSync(urlFile) && fs.readFileSync(urlFile, 'utf8').trim()) {
        resolve({ child, base: fs.readFileSync(urlFile, 'utf8').trim() });
      } else if (Date.now() > deadline) {
        reject(new Error('the stand-in did not start'));
      } else {
        setTimeout(poll, 50);
      }
    };
    poll();
  });
}

const control = (base, route, body = {}) => new Promise((resolve, reject) => {
  const u = new URL(`/__standin/${route}`, base);
  const req = http.request(u, { method: 'POST', headers: { 'Content-Type': 'application/json' } }, (res) => {
    let s = '';
    res.on('data', (c) => { s += c; });
    res.on('end', () => resolve(JSON.parse(s)));
  });
  req.on('error', reject);
  req.end(JSON.stringify(body));
});

async function measure(exe, file) {
  const standin = await startStandin(tempDir('bench-standin'));
  const data = tempDir('bench-publish');
  const app = await startKavro(exe, { dir: data, args: ['--serve', '--port', '0', '--url-file', path.join(data, 'url'),
    '--no-open', '--service-url', standin.base, '--service-host', 'svc.kavro.test', '--service-rate', '1000'] });
  try {
    const { ok } = await pageCalls(app);
    await ok('kavro_account_register_start', { email: EMAIL });
    const { code } = await control(standin.base, 'code', { email: EMAIL });
    await ok('kavro_account_register_finish', { email: EMAIL, code, password: PASSWORD });
    const a = await ok('create_account', { draft: { name: 'Conto CSV', provider: 'generic_import', connectorId: 'generic-table',
      connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
    await ok('import_commit', { accountId: a.id, path: file, importerId: 'generic-table', options: { dayFirst: false,
      timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null, defaultAssetClass: null,
      accountCurrency: 'USD' } });
    const page = await ok('query_trades', { view: { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' },
      page: { sort: 'openTime', desc: false, offset: 0, limit: trades } });
    const keys = page.rows.map((r) => r.key ?? r.tradeKey);
    const noted = [];
    const now = Date.now();
    for (let i = 0; i < 20; i++) {
      const key = keys[Math.floor((i * keys.length) / 20)];
      noted.push(key);
      await ok('journal_save', { entry: { tradeKey: key, notes: `nota ${i}`, mistakes: [], tags: ['piano'], attachments: [],
        createdAt: now, updatedAt: now } });
    }
    for (const day of ['2022-04-20', '2022-05-02', '2022-05-16']) {
      await ok('day_note_save', { note: { day, plan: 'attendere il ritesto', tags: [], createdAt: now, updatedAt: now } });
    }
    const started = await ok('web_access_activate_start', { password: PASSWORD });
    const group = started.recoveryKey.split('-')[started.group - 1];
    await ok('web_access_activate_confirm', { group });
    const t0 = performance.now();
    const first = await ok('web_access_publish_now', {});
    const firstMs = performance.now() - t0;
    const edits = [];
    let uploaded = 0;
    for (let i = 0; i < rounds; i++) {
      const stamp = Date.now();
      await ok('journal_save', { entry: { tradeKey: noted[i % noted.length], notes: `rivista ${i}`, mistakes: [],
        tags: ['piano'], attachments: [], createdAt: stamp, updatedAt: stamp } });
      const t1 = performance.now();
      const r = await ok('web_access_publish_now', {});
      edits.push(performance.now() - t1);
      if (!r.changed) throw new Error(`round ${i}: the edit was not published`);
      uploaded = r.uploaded;
    }
    // The count the program published, from its log (flushed each second).
    let published = null;
    for (let i = 0; i < 50 && !published; i++) {
      published = readLogs(data).match(/web copy published generation=\d+ trades=(\d+)/);
      if (!published) await sleep(100);
    }
    return { trades: published ? Number(published[1]) : NaN, firstMs, firstBlobs: first.uploaded, editMs: median(edits), uploaded };
  } finally {
    await stopKavro(app);
    standin.child.kill();
  }
}

const file = path.join(tempDir('bench-statement'), 'statement.csv');
statement(file, trades);
for (const exe of programs) {
  const r = await measure(exe, file);
  console.log(`${exe}: ${r.trades} trades, load ${os.loadavg()[0].toFixed(2)}; first publication ${r.firstMs.toFixed(0)} ms ` +
    `(${r.firstBlobs} blobs); after one journal edit, median of ${rounds}: ${r.editMs.toFixed(0)} ms ` +
    `(${r.uploaded} blobs), ${(r.editMs / r.firstMs).toFixed(3)} x the first (target 0.15)`);
}
