// The trade counts and lists that follow every write of trades, through the
// running program, so two builds can be compared step by step (never run by
// CI):
//   node bench/ui/write_answers.mjs --bin PROGRAM --keep SEEDED-DIR
// On a folder seeded by answers.mjs (a copy per program): a second account
// is created and a CSV of seeded trades imported into it, the import is
// undone, imported again, and the account deleted. After each step it prints
// the SHA-256 of what the figures serve: filter_options, the counts of
// app_info, each account's trade count, open trades and first and last
// times from list_accounts (by name), and the explorer's totals for the
// whole history, each account and each market. Ids and creation times,
// which differ between two runs by design, are left out.
import { createHash } from 'node:crypto';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { scriptOption, seededCsv, seededImport, wholeHistoryView } from './common.mjs';
import { pageCalls, startKavro, stopKavro } from '../../shell/testing/lib.mjs';

const opt = scriptOption(process.argv.slice(2));
const bin = opt('--bin', null);
const keep = opt('--keep', null);
if (!bin || !keep || !existsSync(join(keep, 'seeded'))) {
  console.error('usage: write_answers.mjs --bin PROGRAM --keep SEEDED-DIR');
  process.exit(2);
}
const k = await startKavro(bin, { dir: join(keep, 'data'), secretsDir: join(keep, 'secrets') });
let failed = 0;
let passed = 0;
try {
  const { ok } = await pageCalls(k);
  const { filter, view } = wholeHistoryView();
  const total = async (f) =>
    (await ok('query_trades', { view: { ...view, filter: { ...filter, ...f } }, page: { sort: 'closeTime', desc: true, offset: 0, limit: 1 } })).total;
  const served = async () => {
    const info = await ok('app_info', {});
    const options = await ok('filter_options', {});
    const listed = await ok('list_accounts', { includeArchived: true });
    const accounts = [...(listed.accounts ?? listed)];
    const perAccount = [];
    for (const a of accounts) {
      const { name } = a.account ?? a;
      perAccount.push([name, a.tradeCount, a.openTradeCount, a.firstTradeAt, a.lastTradeAt, await total({ accountIds: [(a.account ?? a).id] })]);
    }
    perAccount.sort((x, y) => (x[0] < y[0] ? -1 : 1));
    const markets = [];
    for (const m of options.markets ?? []) markets.push([m, await total({ markets: [m] })]);
    return JSON.stringify({ counts: [info.accounts, info.trades, info.executions], options, perAccount, markets, all: await total({}) });
  };
  const step = async (name) => {
    const text = await served();
    console.log(`${name.padEnd(28)} ${createHash('sha256').update(text).digest('hex').slice(0, 16)} ${text.length} B`);
    passed++;
  };
  await step('as seeded');
  const csv = join(keep, 'second.csv');
  writeFileSync(csv, seededCsv(2000, 7, Date.UTC(2026, 0, 1), 1));
  const { draft, importerId, options } = seededImport('Second CSV', { defaultMarket: 'futures' });
  const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
  const commit = () => ok('import_commit', { accountId: acc.id, path: csv, importerId, options });
  const first = await commit();
  await step('after an import');
  await ok('undo_import', { accountId: acc.id, batchId: first.batchId });
  await step('after its undo');
  await commit();
  await step('after a second import');
  await ok('delete_account', { accountId: acc.id, confirmName: 'Second CSV' });
  await step('after the account deletion');
} catch (e) {
  console.log(`ERROR ${e.message}`);
  failed++;
} finally {
  await stopKavro(k);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
