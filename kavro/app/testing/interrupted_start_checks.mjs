// Starts after a stop part-way, through `kavro --serve` as the pages call it:
// the program is killed (SIGKILL) while the demo loads, killed or closed
// (SIGTERM) while an import commits, then started again on the same data
// folder. The demo is then
// either absent or whole, never half; an account made for an import that
// never landed is gone. A load and an import left to finish are kept.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, sleep, tempDir, startKavro, stopKavro, redeem, invokePost } from '../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
if (!exe) { console.log('usage: interrupted_start_checks.mjs --kavro EXE'); process.exit(2); }

const t = new Tally();
const files = tempDir('interrupted-files');

async function open(dir, secretsDir) {
  const k = await startKavro(exe, { dir, secretsDir });
  const token = JSON.parse((await redeem(k, k.code)).body).token;
  const call = async (cmd, args = {}) => {
    const r = await invokePost(k, token, cmd, args);
    assert(r.status === 200, `${cmd}: HTTP ${r.status} ${r.raw}`);
    return r.value;
  };
  return { k, token, call };
}

const demoState = async (call) => {
  const accounts = await call('list_accounts', { includeArchived: true });
  const demo = accounts.filter((a) => a.provider === 'demo');
  return {
    demoMode: (await call('get_settings')).demoMode,
    demo: demo.map((a) => ({ name: a.name, executions: a.executionCount, trades: a.tradeCount })).sort((a, b) => (a.name < b.name ? -1 : 1)),
  };
};

let whole = null;
await t.check('a demo load left to finish is kept whole across a restart', async () => {
  const dir = tempDir('demo-whole-data');
  const secretsDir = tempDir('demo-whole-secrets');
  let s = await open(dir, secretsDir);
  await s.call('demo_enable');
  const before = await demoState(s.call);
  eq(before.demoMode, true, 'demo mode on');
  eq(before.demo.length, 2, 'two demo accounts');
  assert(before.demo.every((a) => a.executions > 0 && a.trades > 0), `demo accounts hold trades: ${JSON.stringify(before.demo)}`);
  eq((await stopKavro(s.k)).code, 0, 'clean stop');
  s = await open(dir, secretsDir);
  eq(await demoState(s.call), before, 'the same demo after the restart');
  whole = before;
  eq((await stopKavro(s.k)).code, 0, 'clean stop');
});

await t.check('a kill while the demo loads leaves no demo at the next start, and the demo loads again whole', async () => {
  const dir = tempDir('demo-kill-data');
  const secretsDir = tempDir('demo-kill-secrets');
  let s = await open(dir, secretsDir);
  let finished = false;
  const pending = invokePost(s.k, s.token, 'demo_enable', {}).then(() => { finished = true; }, () => {});
  // The first demo account is stored early; the executions of both, their
  // trades, snapshots and journal come after it.
  let seen = null;
  for (let i = 0; i < 3000 && !finished; i++) {
    const accounts = await s.call('list_accounts', { includeArchived: true });
    seen = accounts.filter((a) => a.provider === 'demo');
    if (seen.length > 0) break;
    await sleep(5);
  }
  s.k.child.kill('SIGKILL');
  await s.k.exited;
  await pending;
  assert(!finished, 'the demo load ended before the kill');
  assert(seen && seen.length > 0, 'no demo account was stored before the kill');
  console.log(`killed with ${seen.length} demo account(s) stored: ${JSON.stringify(seen.map((a) => [a.name, a.executionCount, a.tradeCount]))}`);
  s = await open(dir, secretsDir);
  eq(await demoState(s.call), { demoMode: false, demo: [] }, 'no demo after the start');
  const audit = await s.call('audit_log', { limit: 20 });
  assert(JSON.stringify(audit).includes('dati demo rimossi all'), `the audit log tells: ${JSON.stringify(audit).slice(0, 600)}`);
  await s.call('demo_enable');
  const again = await demoState(s.call);
  eq(again.demoMode, true, 'demo mode on after loading again');
  if (whole) eq(again.demo.map((a) => a.name), whole.demo.map((a) => a.name), 'both demo accounts');
  assert(again.demo.length === 2 && again.demo.every((a) => a.trades > 0), `whole demo: ${JSON.stringify(again.demo)}`);
  eq((await stopKavro(s.k)).code, 0, 'clean stop');
});

const csvOf = (rounds) => {
  const lines = ['Time,Symbol,Side,Qty,Price,Fee,Trade ID'];
  for (let i = 0; i < rounds; i++) {
    const ms = Date.UTC(2024, 0, 1) + i * 60000;
    const at = (d) => new Date(ms + d).toISOString().slice(0, 19).replace('T', ' ');
    lines.push(`${at(0)},SYM${i % 30},buy,1,${100 + (i % 50)},0.1,B${i}`);
    lines.push(`${at(30000)},SYM${i % 30},sell,1,${101 + (i % 47)},0.1,S${i}`);
  }
  return lines.join('\n') + '\n';
};
const draft = (name) => ({ name, provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import',
  kind: 'personal', baseCurrency: 'USD', settings: {} });
const options = { dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null, defaultMarket: null,
  defaultAssetClass: null, accountCurrency: 'USD' };

// The window's close sends SIGTERM: the commit stops and rolls back, the
// program ends cleanly. A kill ends it at once. Either way the next start
// finds what the commit had made.
const cuts = [
  { signal: 'SIGKILL', what: 'a kill', exit: { code: null, sig: 'SIGKILL' } },
  { signal: 'SIGTERM', what: 'a closed window (SIGTERM)', exit: { code: 0, sig: null } },
];
for (const cut of cuts) {
  await t.check(`${cut.what} during an import commit leaves no empty account made for it; an account with data stays`, async () => {
    const dir = tempDir(`import-cut-${cut.signal}-data`);
    const secretsDir = tempDir(`import-cut-${cut.signal}-secrets`);
    const rounds = Number(opt('--rounds') ?? 60000);
    const big = path.join(files, 'storia.csv');
    if (!fs.existsSync(big)) fs.writeFileSync(big, csvOf(rounds));
    const small = path.join(files, 'piccolo.csv');
    if (!fs.existsSync(small)) fs.writeFileSync(small, csvOf(3));
    let s = await open(dir, secretsDir);
    // An account that already holds an import, into which a second file is being committed.
    const kept = await s.call('create_account', { draft: draft('Conto con dati'), credentials: {}, startSync: false });
    await s.call('import_commit', { accountId: kept.id, path: small, importerId: 'generic-table', options });
    // The account the import page makes just before it commits.
    const made = await s.call('create_account', { draft: draft('Import'), credentials: {}, startSync: false });
    const wal = path.join(dir, 'kavro.db-wal');
    const walSize = () => { try { return fs.statSync(wal).size; } catch { return 0; } };
    const startWal = walSize();
    const states = [];
    for (const [id, file] of [[made.id, big], [kept.id, big]]) {
      let answer;
      const pending = invokePost(s.k, s.token, 'import_commit', { accountId: id, path: file, importerId: 'generic-table', options })
        .then((r) => { answer = r; }, () => {});
      // The commit is under way once its rows reach the write-ahead log.
      const grownFrom = walSize();
      for (let i = 0; i < 6000 && answer === undefined && walSize() < Math.max(startWal, grownFrom) + 4 * 1024 * 1024; i++) await sleep(5);
      assert(answer === undefined, 'the import ended before the stop: make --rounds larger');
      s.k.child.kill(cut.signal);
      eq(await s.k.exited, cut.exit, 'how the program ended');
      await pending;
      assert(answer === undefined || answer.status !== 200, `the cut commit did not answer as stored: ${answer && answer.raw}`);
      s = await open(dir, secretsDir);
      const accounts = await s.call('list_accounts', { includeArchived: true });
      states.push(accounts.map((a) => ({ name: a.name, executions: a.executionCount })).sort((a, b) => (a.name < b.name ? -1 : 1)));
      if (id === made.id) {
        const audit = JSON.stringify(await s.call('audit_log', { limit: 20 }));
        assert(audit.includes('importazione di storia.csv interrotta dalla chiusura: conto vuoto Import rimosso'), `audit: ${audit.slice(0, 600)}`);
      }
    }
    eq(states[0], [{ name: 'Conto con dati', executions: 6 }], 'the empty account made for the import is gone');
    eq(states[1], [{ name: 'Conto con dati', executions: 6 }], 'an account that held data keeps it, and only it');
    // Nothing is left to settle: an account made now and a finished import stay.
    const later = await s.call('create_account', { draft: draft('Import'), credentials: {}, startSync: false });
    const done = await s.call('import_commit', { accountId: later.id, path: small, importerId: 'generic-table', options });
    eq(done.executionsInserted, 6, 'the import lands');
    eq((await stopKavro(s.k)).code, 0, 'clean stop');
    s = await open(dir, secretsDir);
    const names = (await s.call('list_accounts', { includeArchived: true })).map((a) => a.name).sort();
    eq(names, ['Conto con dati', 'Import'], 'both accounts after a clean restart');
    eq((await stopKavro(s.k)).code, 0, 'clean stop');
  });
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed === 0 ? 0 : 1);
