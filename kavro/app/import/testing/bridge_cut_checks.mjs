// A half-written MetaTrader export through the export watcher of
// `kavro --serve`: a deals.csv whose last row is cut inside its price, then
// one cut at a line end short of account.json's deals_count, then the
// complete file. The incomplete rows are never stored; the complete export
// stores them right. Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, sleep } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const dev = opt('--dev');
if (!exe || !dev) { console.log('usage: bridge_cut_checks.mjs --kavro EXE --dev KAVRO_DEV'); process.exit(2); }

const t = new Tally();
const ACCOUNT = '0190f5a3-7b2c-7d4e-8f10-0000000000c7';
const appdata = tempDir('cut-appdata');
const exportsRoot = path.join(appdata, 'MetaQuotes', 'Terminal', 'Common', 'Files', 'Kavro');
fs.mkdirSync(exportsRoot, { recursive: true });
const dataDir = tempDir('cut-data');
const secretsDir = tempDir('cut-secrets');
const devEnv = { ...process.env, KAVRO_DATA_DIR: dataDir, KAVRO_SECRETS_DIR: secretsDir, APPDATA: appdata };
const devRun = (...a) => execFileSync(dev, a, { env: devEnv, encoding: 'utf8' }).trim();
// The rows of a query, as kavro-dev prints them (a JSON array of rows).
const rows = (s) => JSON.parse(devRun('app', 'sql', dataDir, s));

const folder = devRun('bridge', 'write-export', exportsRoot, '--writer', 'e5', '--login', '51234', '--server', 'Demo Server:2', '--time-gmt', '1751364000');
const dealsPath = path.join(folder, 'deals.csv');
const complete = fs.readFileSync(dealsPath, 'utf8');
const lines = complete.split('\r\n');
const last = lines[lines.length - 2];
assert(last.startsWith('1002,') && last.includes(',1.11000,'), `last deal ${last}`);
// Cut inside the price of the last row, as a copy taken while it is written.
const cutInPrice = complete.slice(0, complete.indexOf(last) + last.indexOf(',1.11000,') + 4);
// Cut at a line end: two of the three deals account.json counts.
const cutAtLine = complete.slice(0, complete.indexOf(last));

let k = await startKavro(exe, { dir: dataDir, secretsDir, env: { APPDATA: appdata } });
eq((await stopKavro(k)).code, 0, 'first start');
devRun('app', 'sql', dataDir, `INSERT INTO accounts (id, name, provider, connection, kind, base_currency, external_ref, settings, created_at)
  VALUES ('${ACCOUNT}', 'MT5 Bridge', 'metatrader5', 'local_bridge', 'personal', 'USD', '51234',
          '{"connectorId":"mt5-bridge","bridgeFolder":${JSON.stringify(folder)},"serverTimezone":"Europe/Athens"}', 1700000000000)`, '--write');
k = await startKavro(exe, { dir: dataDir, secretsDir, env: { APPDATA: appdata } });

const runs = () => rows(`SELECT count(*) FROM sync_runs WHERE account_id = '${ACCOUNT}' AND status <> 'running'`)[0][0];
let stamp = Math.floor(Date.now() / 1000);
// Writes deals.csv, then moves account.json's time on so the watcher (every
// 15 s) syncs, and waits for that run.
const exportAndWait = async (deals) => {
  fs.writeFileSync(dealsPath, deals);
  const before = runs();
  await sleep(1500);  // the watcher's first look only records the time
  stamp += 10;
  fs.utimesSync(path.join(folder, 'account.json'), stamp, stamp);
  const deadline = Date.now() + 60000;
  while (runs() === before && Date.now() < deadline) await sleep(500);
  assert(runs() > before, 'the watcher ran no sync');
  return JSON.stringify(rows(`SELECT status, warnings FROM sync_runs WHERE account_id = '${ACCOUNT}' ORDER BY id DESC LIMIT 1`));
};
const deal = (id) => rows(`SELECT price FROM executions WHERE account_id = '${ACCOUNT}' AND external_id = '${id}'`).map((r) => r[0]).join();

await t.check('a last row cut inside its price is not stored, and the run says so', async () => {
  const run = await exportAndWait(cutInPrice);
  assert(run.includes('MT5: deals.csv incompleto (ultima riga senza fine riga)'), run);
  assert(deal('1001').includes('1.1'), `deal 1001: ${deal('1001')}`);
  eq(deal('1002'), '', 'the cut deal is not stored');
});

await t.check('a file with fewer rows than deals_count is not read', async () => {
  const run = await exportAndWait(cutAtLine);
  assert(run.includes('MT5: deals.csv ha 2 righe ma account.json ne indica 3'), run);
  eq(deal('1002'), '', 'still not stored');
});

await t.check('the complete export stores the deal with its price', async () => {
  const run = await exportAndWait(complete);
  assert(!run.includes('deals.csv'), run);
  eq(deal('1002'), '1.11', 'the whole price');
});

eq((await stopKavro(k)).code, 0, 'clean stop');
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
