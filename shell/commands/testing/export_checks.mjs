// Black-box checks of the file exports through `kavro --serve`, as the page
// calls them (POST /ipc/invoke/<cmd>): export_trades_csv, export_trades_xlsx
// and export_report on an empty data folder, the demo data and an imported
// statement; the bytes on disk, Python's csv and openpyxl reading them back,
// the audit line, export_history without duplicates, the destination rules.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { Tally, assert, eq, tempDir, startKavro, stopKavro, redeem, invokePost, pageCalls } from '../../testing/lib.mjs';
const here = path.dirname(new URL(import.meta.url).pathname);

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: export_checks.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();
const python = (script, ...args) => JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, ...args]).toString());
// Every record of a CSV file as Python's csv module reads it.
const readCsv = (file, delimiter = ',') => python(
  'import csv,json,sys\nwith open(sys.argv[1], newline="", encoding="utf-8-sig") as f:\n'
  + '  print(json.dumps(list(csv.reader(f, delimiter=sys.argv[2]))))', file, delimiter);
const readWorkbook = (file) => python(
  'import json,sys,openpyxl\nwb=openpyxl.load_workbook(sys.argv[1])\n'
  + 'print(json.dumps({"sheets":wb.sheetnames,"title":wb.properties.title,"author":wb.properties.creator,'
  + '"cells":{ws.title:[[None if c.value is None else str(c.value) for c in r] for r in ws.iter_rows(max_row=4)] for ws in wb},'
  + '"rows":{ws.title:ws.max_row for ws in wb}}))', file);

const session = pageCalls;

const view = (extra = {}) => ({ filter: {}, currency: 'USD', timezone: 'Europe/Rome', dayBasis: 'close_time', ...extra });
const spec = (kind, options = {}, v = view()) => ({ kind, view: v, options });
const BOM = '\ufeff';
const noTemps = (dir) => fs.readdirSync(dir).filter((f) => f.includes('kavro-tmp'));

function checkResult(r, file, format) {
  eq(Object.keys(r), ['path', 'format', 'bytes', 'title', 'createdAt'], 'ExportResult keys');
  eq([r.path, r.format, r.bytes], [file, format, fs.statSync(file).size], 'path, format, size on disk');
  assert(Math.abs(r.createdAt - Date.now()) < 60000, 'createdAt is now');
}

// A PDF export checked as a reader sees it: A4 pages (pdfinfo), the report's
// title in its text (pdftotext), the audit line, and no browser or profile
// left behind by the print job.
const pdfInfo = (file) => execFileSync('pdfinfo', [file]).toString();
const pdfText = (file) => execFileSync('pdftotext', ['-layout', file, '-']).toString();
function browsersOf(k) {
  const left = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(`--user-data-dir=${path.join(k.dir, 'tmp')}`)) left.push(pid);
    } catch { /* ended meanwhile */ }
  }
  return left;
}
// Each page's words with their boxes (pdftotext -bbox), grouped in rows
// (words whose feet lie within 3 pt), and how far down the page's body the
// text reaches: 0 at the top margin, 1 at the bottom one (the running header
// and footer sit in the margins, outside it).
const MM = 72 / 25.4;
function pdfPages(file) {
  const xml = execFileSync('pdftotext', ['-bbox', file, '-'], { maxBuffer: 1 << 28 }).toString();
  const attrs = (tag) => Object.fromEntries([...tag.matchAll(/(\w+)="([\d.]+)"/g)].map(([, n, v]) => [n, Number(v)]));
  return xml.split('<page ').slice(1).map((chunk) => {
    const { height } = attrs(chunk.slice(0, chunk.indexOf('>')));
    const top = 16 * MM;
    const bottom = height - 15 * MM;
    const words = [...chunk.matchAll(/<word ([^>]*)>([^<]*)<\/word>/g)]
      .map(([, box, text]) => ({ ...attrs(box), text }))
      .filter((w) => (w.yMin + w.yMax) / 2 >= top && (w.yMin + w.yMax) / 2 <= bottom)
      .sort((a, b) => a.yMax - b.yMax);
    const rows = [];
    for (const w of words) {
      const last = rows.at(-1);
      if (last && w.yMax - last.yMax <= 3) last.words.push(w.text);
      else rows.push({ yMax: w.yMax, words: [w.text] });
    }
    const reach = words.length ? words.at(-1).yMax : top;
    return { rows: rows.map((r) => r.words), fill: (reach - top) / (bottom - top) };
  });
}
// Pages whose trade list goes on over the next page: the table's header
// repeats on the next one. Rows must run to the foot of such a page.
function tradePagesCutShort(file, { minFill = 0.85 } = {}) {
  const pages = pdfPages(file);
  const header = ['Apertura', 'Chiusura', 'Ingresso', 'Uscita'];
  const hasList = pages.map((p) => p.rows.some((r) => header.every((h) => r.includes(h))));
  const short = [];
  for (let i = 0; i + 1 < pages.length; i++) {
    if (hasList[i] && hasList[i + 1] && pages[i].fill < minFill) short.push(`page ${i + 1} of ${pages.length}: ${Math.round(pages[i].fill * 100)} %`);
  }
  return { short, listPages: hasList.filter(Boolean).length };
}
async function checkPdf(k, ok, r, file, { audit = true } = {}) {
  checkResult(r, file, 'pdf');
  eq(fs.readFileSync(file).subarray(0, 5).toString(), '%PDF-', 'PDF signature');
  const info = pdfInfo(file);
  const size = info.match(/Page size:\s+([\d.]+) x ([\d.]+) pts/);
  assert(size && Math.abs(Number(size[1]) - 595.28) <= 1 && Math.abs(Number(size[2]) - 841.89) <= 1, `A4 pages: ${info}`);
  const text = pdfText(file).replace(/\s+/g, ' ');
  assert(text.includes(r.title), `title "${r.title}" in the text: ${text.slice(0, 300)}`);
  if (audit) {
    const [entry] = await ok('audit_log', { limit: 1 });
    eq(entry.message, `report esportato (PDF): ${r.title}`, 'audit line');
  }
  eq(fs.readdirSync(path.join(k.dir, 'tmp')).filter((f) => f.startsWith('print-')), [], 'no profile left');
  eq(browsersOf(k), [], 'no browser left');
  return { pages: Number(info.match(/Pages:\s+(\d+)/)[1]), text };
}

// ------------------------------------------------------- empty data folder
const k = await startKavro(exe, { dir: tempDir('exports'), secretsDir: tempDir('exports-secrets') });
const out = tempDir('exports-out');
try {
  const { ok, appError } = await session(k);

  await t.check('empty: a trade-list CSV is the BOM and the header line; comma by default; audit line', async () => {
    const r = await ok('export_trades_csv', { view: view(), path: path.join(out, 'trades'), csv: null });
    const file = path.join(out, 'trades.csv');
    checkResult(r, file, 'csv');
    const text = fs.readFileSync(file, 'utf8');
    assert(text.startsWith(BOM) && text.endsWith('\r\n') && text.split('\r\n').length === 2, `one header line: ${JSON.stringify(text)}`);
    const records = readCsv(file);
    eq(records.length, 1, 'only the header');
    assert(records[0].length > 10, `the trade list's columns: ${records[0]}`);
    const [entry] = await ok('audit_log', { limit: 1 });
    eq([entry.category, entry.message], ['report', `report esportato (CSV): ${r.title}`], 'audit');
    const absent = await ok('export_trades_csv', { view: view(), path: path.join(out, 'absent.csv') });
    eq(fs.readFileSync(absent.path), fs.readFileSync(file), 'csv absent = csv null');
  });

  await t.check('empty: the destination rules and their texts; nothing written', async () => {
    fs.mkdirSync(path.join(out, 'folder.csv'));
    const cases = [
      ['trades.csv', 'percorso di destinazione non valido'],
      ['', 'percorso di destinazione non valido'],
      ['/', 'nome del file mancante'],
      [path.join(out, '..') + '/..', 'nome del file mancante'],
      [path.join(out, 'folder.csv'), 'la destinazione è una cartella'],
      [path.join(out, 'missing', 'r.csv'), 'la cartella di destinazione non esiste'],
    ];
    const before = fs.readdirSync(out).sort();
    for (const [p, message] of cases) await appError('export_trades_csv', { view: view(), path: p }, 'invalid_input', message);
    await appError('export_report', { spec: spec('monthly_summary'), format: 'xlsx', path: 'r.xlsx' }, 'invalid_input',
      'percorso di destinazione non valido');
    eq(fs.readdirSync(out).sort(), before, 'nothing written');
  });

  await t.check('empty: a monthly report CSV: title line, empty line, blocks each ending with an empty line', async () => {
    const r = await ok('export_report', { spec: spec('monthly_summary'), format: 'csv', path: path.join(out, 'r.txt'), csv: null });
    const file = path.join(out, 'r.txt.csv');
    checkResult(r, file, 'csv');
    const text = fs.readFileSync(file, 'utf8');
    assert(text.startsWith(BOM + r.title + '\r\n\r\n'), 'title line and empty line');
    assert(text.endsWith('\r\n\r\n'), 'ends with an empty line');
    const [entry] = await ok('audit_log', { limit: 1 });
    eq(entry.message, `report esportato (CSV): ${r.title}`);
  });

  await t.check('empty: a PDF through the print page: A4, its title in the text, job gone after', async () => {
    const file = path.join(out, 'empty.pdf');
    const r = await ok('export_report', { spec: spec('monthly_summary'), format: 'pdf', path: path.join(out, 'empty') });
    await checkPdf(k, ok, r, file);
    await appError('report_job_data', { job: 1 }, 'not_found', 'lavoro di stampa non trovato');
  });

  await t.check('export_history: each path once, in the order of its last export; reveal of an unknown file', async () => {
    const a = path.join(out, 'h.csv');
    await ok('export_trades_csv', { view: view(), path: a });
    await ok('export_trades_xlsx', { view: view(), path: path.join(out, 'h') });
    await ok('export_trades_csv', { view: view(), path: a });
    const h = await ok('export_history');
    eq(h.filter((e) => e.path === a).length, 1, 'one entry for h.csv');
    eq(h.slice(-2).map((e) => [path.basename(e.path), e.format]), [['h.xlsx', 'xlsx'], ['h.csv', 'csv']], 'order');
    await appError('reveal_export', { path: path.join(out, 'never.csv') }, 'invalid_input',
      'il file non è stato esportato in questa sessione');
    eq(noTemps(out), [], 'no temporary file left');
  });
} finally {
  await stopKavro(k);
}

// ------------------------------------------------------- demo data
const kd = await startKavro(exe, { dir: tempDir('exports-demo'), secretsDir: tempDir('exports-demo-secrets') });
const outd = tempDir('exports-demo-out');
try {
  const { ok } = await session(kd);
  await ok('demo_enable');
  const v = view({ currency: 'EUR' });

  await t.check('demo: every trade in the CSV, semicolons and decimal commas read back by Python', async () => {
    const data = await ok('report_data', { spec: spec('trade_history', { sections: ['trades'] }, v) });
    const r = await ok('export_trades_csv', { view: v, path: path.join(outd, 'all.csv'),
      csv: { delimiter: 'semicolon', decimalComma: true } });
    const records = readCsv(r.path, ';');
    eq(records.length - 1, data.trades.total, 'one record per trade, no preview cut');
    assert(data.trades.total > 100, `the demo's trades: ${data.trades.total}`);
    const text = fs.readFileSync(r.path, 'utf8');
    assert(!/\d\.\d/.test(text.split('\r\n').slice(1).join('\n').replace(/"[^"]*"/g, '')), 'no decimal point outside quoted texts');
    assert(records.slice(1).every((row) => row.length === records[0].length), 'every record as wide as the header');
  });

  await t.check('demo: a monthly workbook, one sheet per table, read by openpyxl', async () => {
    const r = await ok('export_report', { spec: spec('monthly_summary', {}, v), format: 'xlsx', path: path.join(outd, 'm.XLSX') });
    const wb = readWorkbook(r.path);
    eq([wb.title, wb.author], [r.title, 'Kavro'], 'properties');
    assert(wb.sheets.length >= 3, `sheets: ${wb.sheets}`);
    eq(wb.cells[wb.sheets[0]][0][0] !== null, true, 'the header table has its title');
    const [entry] = await ok('audit_log', { limit: 1 });
    eq(entry.message, `report esportato (XLSX): ${r.title}`);
    eq(noTemps(outd), [], 'no temporary file beside the target');
    eq(fs.readdirSync(path.join(kd.dir, 'tmp')).filter((f) => f.startsWith('workbook-')), [], 'no workbook left in <data>/tmp');
  });

  await t.check('demo: the trade workbook holds numbers where the CSV does, its net sum the CSV\'s to the cent', async () => {
    const x = await ok('export_trades_xlsx', { view: v, path: path.join(outd, 'numbers.xlsx') });
    const c = await ok('export_trades_csv', { view: v, path: path.join(outd, 'numbers.csv') });
    const net = readCsv(c.path)[0].find((h) => h.startsWith('P&L netto ('));
    assert(net, 'a net column in the CSV');
    const got = python(fs.readFileSync(path.join(here, 'workbook_numbers.py'), 'utf8'), x.path, c.path, 'Operazioni', net);
    assert(got.columns >= 5, `numeric columns: ${got.columns}`);
    eq(got.text, [], 'no number written as text');
    assert(Math.abs(got.xlsxNet - Number(got.csvNet)) < 0.005, `sum of net: workbook ${got.xlsxNet}, CSV ${got.csvNet}`);
  });

  await t.check('demo: two exports to one path at once leave one whole file', async () => {
    const p = path.join(outd, 'race.csv');
    const [a, b] = await Promise.all([
      ok('export_trades_csv', { view: v, path: p }),
      ok('export_report', { spec: spec('monthly_summary', {}, v), format: 'csv', path: p }),
    ]);
    const bytes = fs.statSync(p).size;
    assert(bytes === a.bytes || bytes === b.bytes, `size ${bytes} is one of ${a.bytes}, ${b.bytes}`);
    readCsv(p);
    eq(noTemps(outd), [], 'no temporary file');
  });

  await t.check('demo: two PDFs at once, each with its own report and title; a trade history runs over pages', async () => {
    const [a, b] = await Promise.all([
      ok('export_report', { spec: spec('monthly_summary', {}, v), format: 'pdf', path: path.join(outd, 'month.pdf') }),
      ok('export_report', { spec: spec('trade_history', { title: 'Storico per il commercialista' }, v), format: 'pdf',
        path: path.join(outd, 'history.pdf') }),
    ]);
    eq(b.title, 'Storico per il commercialista', 'the title option');
    assert(a.title !== b.title, `two titles: ${a.title}`);
    const month = await checkPdf(kd, ok, a, path.join(outd, 'month.pdf'), { audit: false });
    const history = await checkPdf(kd, ok, b, path.join(outd, 'history.pdf'), { audit: false });
    assert(!month.text.includes(b.title) && !history.text.includes(a.title), 'each file holds its own report');
    assert(history.pages > 1, `the trade history's pages: ${history.pages}`);
    eq(tradePagesCutShort(path.join(outd, 'history.pdf')).short, [], 'every page the trade list goes on from is filled');
    const audit = (await ok('audit_log', { limit: 2 })).map((e) => e.message).sort();
    eq(audit, [`report esportato (PDF): ${a.title}`, `report esportato (PDF): ${b.title}`].sort(), 'one audit line each');
  });
} finally {
  await stopKavro(kd);
}

// ------------------------------------------------------- imported statement
const ki = await startKavro(exe, { dir: tempDir('exports-import'), secretsDir: tempDir('exports-import-secrets') });
try {
  const { ok } = await session(ki);
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl',
    '2024-01-10 09:00:00,2024-01-10 11:00:00,EURUSD,buy,1.0,1.10000,1.10500,2.50,500.00',
    '2024-01-20 09:00:00,2024-01-21 10:00:00,=CMD,sell,0.5,2000.00,2010.00,1.25,-500.00'];
  const csv = path.join(ki.dir, 'statement.csv');
  fs.writeFileSync(csv, lines.join('\n') + '\n');
  const draft = { name: 'Conto, importato', provider: 'generic_import', connectorId: 'generic-table', connection: 'file_import',
    kind: 'personal', baseCurrency: 'USD', markets: [], positionMode: null, nominalCapital: null, tags: [], color: null,
    settings: {}, notes: null, externalRef: null };
  const acc = await ok('create_account', { draft, credentials: {}, startSync: false });
  const mapping = { time: 'open_time', timeOfDay: null, symbol: 'symbol', side: 'side', qty: 'quantity', price: 'open_price',
    fee: 'fee', feeAsset: null, realizedPnl: 'realized_pnl', swap: null, externalId: null, orderId: null, positionId: null,
    entry: null, sl: null, tp: null, closeTime: 'close_time', closePrice: 'close_price', buyValues: ['buy'], sellValues: ['sell'],
    feesNegative: false };
  const options = { timezone: 'UTC', dayFirst: false, accountCurrency: 'USD', mapping, defaultMarket: null,
    defaultAssetClass: null, rowsAreRoundTrips: true };
  eq((await ok('import_commit', { accountId: acc.id, path: csv, importerId: 'generic-table', options })).trades, 2);
  const out2 = tempDir('exports-import-out');

  await t.check('imported: the trade CSV quotes the comma, defuses the formula, keeps exact decimals', async () => {
    const r = await ok('export_trades_csv', { view: view({ timezone: 'UTC' }), path: path.join(out2, 't.csv') });
    const text = fs.readFileSync(r.path, 'utf8');
    assert(text.includes('"Conto, importato"'), 'the account name quoted');
    assert(text.includes("'=CMD"), 'the formula defused');
    assert(!text.includes(',=CMD'), 'never a bare formula');
    const records = readCsv(r.path);
    eq(records.length, 3, 'header and two trades');
    const flat = records.slice(1).flat();
    assert(flat.includes('2024-01-10 09:00:00'), `local open time: ${records[1]}`);
    assert(flat.includes('500') && flat.includes('-500'), `exact amounts: ${records.slice(1)}`);
  });

  await t.check('imported: the trade workbook: header, trade list with a row per trade, notes', async () => {
    const r = await ok('export_trades_xlsx', { view: view({ timezone: 'UTC' }), path: path.join(out2, 't.xlsx') });
    const wb = readWorkbook(r.path);
    eq(wb.sheets, ['Intestazione', 'Operazioni', 'Note e formule'], 'sheets');
    const rows = wb.cells.Operazioni;
    assert(rows[1][0] !== null && rows[2][0] !== null && (rows[3] ?? []).every((c) => c === null),
      `header, two trades, then no third: ${JSON.stringify(rows)}`);
    assert(wb.cells.Operazioni.flat().includes('=CMD'), 'the symbol is a text cell, never a formula');
  });

  await t.check('imported: a PDF of the imported trades', async () => {
    const r = await ok('export_report', { spec: spec('trade_history'), format: 'pdf', path: path.join(out2, 'imported.pdf') });
    const { text } = await checkPdf(ki, ok, r, path.join(out2, 'imported.pdf'));
    assert(text.includes('=CMD'), `the imported symbol in the text: ${text.slice(0, 400)}`);
  });

  await t.check('imported: a long history prints its rows to the foot of every page the list goes on from', async () => {
    // Round trips as a platform writes them: a day apart, a few symbols,
    // wins and losses.
    const rows = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
    for (let i = 0; i < 420; i++) {
      const day = new Date(Date.UTC(2023, 0, 2) + i * 86400000).toISOString().slice(0, 10);
      rows.push([`${day} 09:${String(i % 60).padStart(2, '0')}:00`, `${day} 15:30:00`, ['EURUSD', 'XAUUSD', 'US500'][i % 3],
        i % 2 ? 'sell' : 'buy', '0.5', '1.08500', '1.08750', '1.20', i % 4 ? '25.00' : '-12.50'].join(','));
    }
    const long = path.join(ki.dir, 'long.csv');
    fs.writeFileSync(long, rows.join('\n') + '\n');
    const acc2 = await ok('create_account', { draft: { ...draft, name: 'Storico lungo' }, credentials: {}, startSync: false });
    eq((await ok('import_commit', { accountId: acc2.id, path: long, importerId: 'generic-table', options })).trades, 420, 'the long history stored');
    const r = await ok('export_report', { spec: spec('trade_history', {}, view({ timezone: 'UTC', filter: { accountIds: [acc2.id] } })),
      format: 'pdf', path: path.join(out2, 'long.pdf') });
    await checkPdf(ki, ok, r, path.join(out2, 'long.pdf'));
    const flow = tradePagesCutShort(path.join(out2, 'long.pdf'));
    assert(flow.listPages >= 8, `the list over ${flow.listPages} pages`);
    eq(flow.short, [], 'no page the list goes on from ends short');
  });
} finally {
  await stopKavro(ki);
}

// ------------------------------------------------------- PDF through the print page
const nodir = tempDir('exports-nochrome');
const kn = await startKavro(exe, { dir: nodir, secretsDir: tempDir('exports-nochrome-secrets'),
  args: ['--serve', '--port', '0', '--url-file', path.join(nodir, 'url'), '--no-open', '--chromium', '/nonexistent'] });
try {
  const { appError, call } = await session(kn);
  await t.check('pdf: --chromium /nonexistent gives internal and writes nothing', async () => {
    const out3 = tempDir('exports-nochrome-out');
    const r = await call('export_report', { spec: spec('monthly_summary'), format: 'pdf', path: path.join(out3, 'r.pdf') });
    assert(!r.ok && r.error.code === 'internal' && r.error.message.startsWith('finestra di stampa non creata: '),
      `got ${r.raw}`);
    eq(fs.readdirSync(out3), [], 'nothing written');
    eq(fs.readdirSync(path.join(kn.dir, 'tmp')).filter((f) => f.startsWith('print-')), [], 'no profile left');
    await appError('report_job_data', { job: 1 }, 'not_found', 'lavoro di stampa non trovato');
  });
} finally {
  await stopKavro(kn);
}

// ------------------------------------------------------- numbers, languages, broken browsers
// A browser that exits as it starts, and one killed while the page lays out.
const fakes = tempDir('exports-fake-browsers');
const exitsAtStart = path.join(fakes, 'exits');
fs.writeFileSync(exitsAtStart, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
const killedMidPrint = path.join(fakes, 'killed');
// Killed when the print itself is asked for, not after a time: Chromium
// talks over fds 3 and 4, relayed here until "Page.printToPDF" goes by.
fs.writeFileSync(killedMidPrint, `#!/usr/bin/env node
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const child = spawn('/usr/bin/chromium', process.argv.slice(2), { stdio: ['inherit', 'inherit', 'inherit', 'pipe', 'pipe'] });
fs.createReadStream(null, { fd: 3 }).on('data', (chunk) => {
  if (chunk.includes('Page.printToPDF')) {
    child.kill('SIGKILL');
    process.kill(process.pid, 'SIGKILL');
  }
  child.stdio[3].write(chunk);
});
child.stdio[4].pipe(fs.createWriteStream(null, { fd: 4 }));
child.on('exit', () => process.exit(1));
`, { mode: 0o755 });
for (const [name, browser] of [['exits at start', exitsAtStart], ['killed mid-print', killedMidPrint]]) {
  const dir = tempDir('exports-broken');
  const kb = await startKavro(exe, { dir, secretsDir: tempDir('exports-broken-secrets'),
    args: ['--serve', '--port', '0', '--url-file', path.join(dir, 'url'), '--no-open', '--chromium', browser] });
  try {
    const { ok, call, appError } = await session(kb);
    await ok('demo_enable');
    await t.check(`pdf: a print browser that ${name} fails that export alone; the next call answers; nothing left`, async () => {
      const out4 = tempDir('exports-broken-out');
      const r = await call('export_report', { spec: spec('monthly_summary'), format: 'pdf', path: path.join(out4, 'r.pdf') });
      assert(!r.ok && r.error.code === 'report_render' && r.error.message.startsWith('impaginazione del report non riuscita: '),
        `got ${r.raw}`);
      eq(fs.readdirSync(out4), [], 'nothing written');
      const data = await ok('report_data', { spec: spec('monthly_summary') });
      eq(data.meta.kind, 'monthly_summary', 'the program still answers');
      eq(fs.readdirSync(path.join(kb.dir, 'tmp')).filter((f) => f.startsWith('print-')), [], 'no profile left');
    });
    if (browser === exitsAtStart) {
      await t.check('pdf: what the report refuses is refused before a browser starts; a NUL in a path is refused', async () => {
        const out5 = tempDir('exports-refused-out');
        await appError('export_report', { spec: spec('account'), format: 'pdf', path: path.join(out5, 'a.pdf') },
          'invalid_input', 'seleziona il conto del report');
        await appError('export_report', { spec: spec('monthly_summary', {}, view({ currency: 'EURO-X' })), format: 'pdf',
          path: path.join(out5, 'c.pdf') }, 'invalid_input', 'valuta di riferimento non valida');
        await appError('export_report', { spec: spec('account', { accountId: '00000000-0000-4000-8000-000000000000' }),
          format: 'pdf', path: path.join(out5, 'u.pdf') }, 'not_found', 'conto non trovato o escluso dai filtri');
        for (const cmd of ['export_trades_csv', 'export_report']) {
          const args = cmd === 'export_trades_csv' ? { view: view() } : { spec: spec('monthly_summary'), format: 'csv' };
          await appError(cmd, { ...args, path: path.join(out5, 'a\u0000b.csv') }, 'invalid_input',
            'percorso di destinazione non valido');
        }
        eq(fs.readdirSync(out5), [], 'nothing written');
      });
    }
  } finally {
    await stopKavro(kb);
  }
}

// Leftovers of a run killed mid-print go at the next start.
{
  const dir = tempDir('exports-leftovers');
  fs.mkdirSync(path.join(dir, 'tmp', 'print-1', 'Default'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'tmp', 'print-1', 'Default', 'Cookies'), 'x');
  fs.writeFileSync(path.join(dir, 'tmp', 'workbook-abc123.xlsx'), 'x');
  const kl = await startKavro(exe, { dir, secretsDir: tempDir('exports-leftovers-secrets') });
  try {
    const { ok } = await session(kl);
    await t.check('start: the print profiles and workbooks an earlier run left are removed', async () => {
      await ok('export_history');
      eq(fs.readdirSync(path.join(dir, 'tmp')), [], 'nothing left under <data>/tmp');
    });
  } finally {
    await stopKavro(kl);
  }
}

console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
