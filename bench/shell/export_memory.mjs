// Resident memory of `kavro --serve` over large file exports and many prints
// (never run by CI):
//   node bench/shell/export_memory.mjs --kavro BIN [--trades 100000] [--xlsx 8] [--seconds 180] [--keep DIR]
// Seeds demo data plus N generated trades (bench/shell/seed_history.mjs), then
// exports the whole history as XLSX --xlsx times and prints the monthly
// summary of the demo data to PDF for --seconds, reading VmRSS after each
// call. Memory after an export should come back to within 100 MB of before,
// and the prints should leave it flat.
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { stopKavro, tempDir } from '../../shell/testing/lib.mjs';
import { residentMiB, startSeeded } from './seed_history.mjs';

const argv = process.argv.slice(2);
const opt = (name, d) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : d; };
const exe = opt('--kavro', 'build/release/bin/kavro');
const trades = Number(opt('--trades', '100000'));
const xlsx = Number(opt('--xlsx', '8'));
const seconds = Number(opt('--seconds', '180'));
const keep = opt('--keep');

const dir = keep ?? tempDir('memory');
const { k, ok, accountId } = await startSeeded(exe, dir, trades);
const rss = () => residentMiB(k.child.pid);
const out = fs.mkdtempSync(path.join(dir, 'out-'));
const whole = { filter: {}, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' };
const line = (label, m) => console.log(`${label.padEnd(40)} rss ${m.rss.toFixed(0).padStart(6)} MiB  peak ${m.hwm.toFixed(0).padStart(6)} MiB`);

// A first dashboard loads the history into the analysis cache: the base line.
await ok('dashboard', { view: whole });
const before = rss();
line('after the first dashboard', before);
for (let i = 1; i <= xlsx; i++) {
  const s = performance.now();
  const r = await ok('export_trades_xlsx', { view: whole, path: path.join(out, `t${i}.xlsx`) });
  line(`xlsx ${i} (${(r.bytes / 1e6).toFixed(1)} MB, ${(performance.now() - s).toFixed(0)} ms)`, rss());
  fs.rmSync(r.path);
}
const afterXlsx = rss();
console.log(`after ${xlsx} XLSX exports: ${(afterXlsx.rss - before.rss).toFixed(0)} MiB over the base line (target within 100)`);

const accounts = await ok('list_accounts', { includeArchived: true });
const demo = { ...whole, filter: { accountIds: accounts.map((a) => a.id).filter((id) => id !== accountId) } };
const spec = { kind: 'monthly_summary', view: demo, options: {} };
const end = performance.now() + seconds * 1000;
let prints = 0;
let first = null;
while (performance.now() < end) {
  await ok('export_report', { spec, format: 'pdf', path: path.join(out, 'p.pdf') });
  prints++;
  if (prints === 10) first = rss();
  if (prints % 25 === 0) line(`print ${prints}`, rss());
}
const last = rss();
line(`after ${prints} prints`, last);
if (first) console.log(`prints 10..${prints}: ${(last.rss - first.rss).toFixed(1)} MiB (${((last.rss - first.rss) * 1024 / Math.max(1, prints - 10)).toFixed(0)} KiB a print)`);
const tmp = path.join(dir, 'data', 'tmp');
const left = fs.existsSync(tmp) ? fs.readdirSync(tmp).filter((f) => f.startsWith('print-')) : [];
console.log(`left under <data>/tmp: ${left.length ? left.join(', ') : 'nothing'}`);
await stopKavro(k);
if (!keep) fs.rmSync(dir, { recursive: true, force: true });
