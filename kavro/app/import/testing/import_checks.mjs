// The import flow through `kavro --serve`, called as the import page calls
// it (POST /ipc/invoke/<cmd> with the session's token): overlapping
// statements committed and undone in every order, each state compared with
// a fresh import of the files left; a correcting statement; a start after a
// kill during an import's rebuild; batch ids across an undo; the sheet of
// a workbook with a cover sheet; the errors of files that are no statement;
// a free-text note that opens with a quote it never closes;
// a statement dated in the future; memory while a large file is imported.
// Prints "N passed, N failed".
import fs from 'node:fs';
import path from 'node:path';
import { Tally, assert, eq, sleep, tempDir, startKavro, stopKavro, redeem, invokePost, commandCaller } from '../../../../shell/testing/lib.mjs';

const argv = process.argv.slice(2);
const opt = (name) => { const i = argv.indexOf(name); return i >= 0 ? argv[i + 1] : undefined; };
const exe = opt('--kavro');
const root = opt('--root');
if (!exe || !root) { console.log('usage: import_checks.mjs --kavro EXE --root SRC'); process.exit(2); }

const t = new Tally();
const files = tempDir('import-files');
const dataDir = tempDir('import-data');
// The address sanitizer of the test build keeps freed memory in quarantine
// (256 MB by default): without it, resident memory follows the program's own.
const asan = { ASAN_OPTIONS: `${process.env.ASAN_OPTIONS ? process.env.ASAN_OPTIONS + ':' : ''}quarantine_size_mb=0:thread_local_quarantine_size_kb=0` };
const k = await startKavro(exe, { dir: dataDir, env: asan });
const token = JSON.parse((await redeem(k, k.code)).body).token;
const { call, ok } = commandCaller(k, token);
const fails = async (cmd, args) => {
  const r = await call(cmd, args);
  assert(!r.ok, `${cmd} ${JSON.stringify(args).slice(0, 300)} did not fail: ${r.raw}`);
  return r.error;
};
const appError = (e, code, message) => {
  eq([e.code, e.message], [code, message], 'error');
  assert(e.remediation === null || e.remediation === undefined, `no remediation: ${JSON.stringify(e)}`);
};

const options = (over = {}) => ({ dayFirst: false, timezone: 'UTC', rowsAreRoundTrips: false, mapping: null,
  defaultMarket: null, defaultAssetClass: null, accountCurrency: 'USD', ...over });
const write = (name, content) => { const p = path.join(files, name); fs.writeFileSync(p, content); return p; };

let accounts = 0;
const newAccount = async (provider = 'generic_import', connectorId = 'generic-table') => {
  accounts += 1;
  const a = await ok('create_account', { draft: { name: `Conto ${accounts}`, provider, connectorId,
    connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
  return a.id;
};
const commit = (accountId, file, importerId = 'generic-table', opts = options()) =>
  ok('import_commit', { accountId, path: file, importerId, options: opts });
const undo = (accountId, batchId) => ok('undo_import', { accountId, batchId });

// What an account holds: fills, trades (each by symbol, times and net),
// open positions, net result and its batches' imported counts.
const view = (accountId) => ({ filter: { accountIds: [accountId] }, currency: 'USD', timezone: 'UTC', dayBasis: 'close_time' });
const state = async (accountId) => {
  const row = (await ok('list_accounts', { includeArchived: true })).find((a) => a.id === accountId);
  const page = await ok('query_trades', { view: view(accountId), page: { sort: 'openTime', desc: false, offset: 0, limit: 1000 } });
  const net = page.rows.reduce((s, r) => s + Number(r.netPnl ?? 0), 0);
  const imported = (await ok('import_batches', { accountId })).reduce((s, b) => s + b.rowsImported, 0);
  return { executions: row.executionCount, trades: row.tradeCount, openPositions: row.openPositions,
    net: Math.round(net * 100) / 100, trades_: page.rows.map((r) => `${r.symbol} ${r.openTime}-${r.closeTime} ${r.netPnl}`).sort(), imported };
};

// Three statements of one account: round trips 0–99, 50–149 and 120–179
// (each a buy and a sell), so every pair overlaps but a and c only through b.
const csvOf = (from, to) => {
  const lines = ['Time,Symbol,Side,Qty,Price,Fee,Trade ID'];
  for (let i = from; i < to; i++) {
    const open = Date.UTC(2024, 0, 2) + i * 3_600_000;
    const iso = (ms) => new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
    const price = 100 + (i % 7);
    lines.push(`${iso(open)},SYM${i % 3},buy,1,${price},0.5,T${i}b`);
    lines.push(`${iso(open + 600_000)},SYM${i % 3},sell,1,${price + (i % 5) - 2},0.5,T${i}s`);
  }
  return lines.join('\r\n') + '\r\n';
};
const F = { a: write('a.csv', csvOf(0, 100)), b: write('b.csv', csvOf(50, 150)), c: write('c.csv', csvOf(120, 180)) };

await t.check('undo: every order of undoing two of three overlapping files equals importing the rest alone', async () => {
  const reference = new Map();
  const fresh = async (names) => {
    const key = names.join('');
    if (!reference.has(key)) {
      const id = await newAccount();
      for (const n of names) await commit(id, F[n]);
      reference.set(key, await state(id));
    }
    return reference.get(key);
  };
  const all = ['a', 'b', 'c'];
  for (const first of all) {
    for (const second of all.filter((x) => x !== first)) {
      const id = await newAccount();
      const batch = {};
      for (const n of all) batch[n] = (await commit(id, F[n])).batchId;
      await undo(id, batch[first]);
      eq(await state(id), await fresh(all.filter((x) => x !== first)), `undo ${first}`);
      await undo(id, batch[second]);
      eq(await state(id), await fresh(all.filter((x) => x !== first && x !== second)), `undo ${first} then ${second}`);
    }
  }
  const ab = reference.get('ab');
  eq([ab.executions, ab.trades], [300, 150], 'a and b hold 150 round trips');
});

await t.check('undo: the open positions and the orders of a statement go with it', async () => {
  const mt4 = path.join(root, 'testdata', 'importers', 'mt4_statement.htm');
  const opts = options({ timezone: 'NY+7' });
  const id = await newAccount('metatrader4', 'mt4-statement');
  const first = await commit(id, mt4, 'mt4-statement', opts);
  const once = await state(id);
  assert(once.openPositions > 0 && once.executions > 0, `imported ${JSON.stringify(once)}`);
  const second = await commit(id, mt4, 'mt4-statement', opts);
  await undo(id, second.batchId);
  eq(await state(id), once, 'the first statement still holds everything');
  await undo(id, first.batchId);
  const none = await state(id);
  eq([none.executions, none.trades, none.openPositions], [0, 0, 0], 'nothing left');
  const risk = await ok('risk_report', { view: view(id), capital: null, ruin: null });
  eq(JSON.stringify(risk).includes('USDJPY'), false, 'no exposure left');
});

await t.check('batch ids only grow across an undo, and the audit names each once', async () => {
  const id = await newAccount();
  const one = await commit(id, F.a);
  const two = await commit(id, F.b);
  await undo(id, two.batchId);
  const three = await commit(id, F.c);
  assert(three.batchId > two.batchId && two.batchId > one.batchId, `ids ${one.batchId} ${two.batchId} ${three.batchId}`);
  const audit = (await ok('audit_log', { limit: 200 })).filter((e) => e.category === 'import').map((e) => e.message);
  eq(audit.filter((m) => m === `importazione #${two.batchId} annullata`).length, 1, 'one undo line');
});

// A minimal workbook: stored ZIP entries, inline strings.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k2 = 0; k2 < 8; k2++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => { let c = 0xffffffff; for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8); return (c ^ 0xffffffff) >>> 0; };
const zip = (entries) => {
  const locals = []; const centrals = []; let offset = 0;
  for (const [name, text] of entries) {
    const data = Buffer.from(text, 'utf8'); const n = Buffer.from(name, 'utf8'); const crc = crc32(data);
    const local = Buffer.alloc(30); local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14); local.writeUInt32LE(data.length, 18); local.writeUInt32LE(data.length, 22); local.writeUInt16LE(n.length, 26);
    const central = Buffer.alloc(46); central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(20, 4); central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16); central.writeUInt32LE(data.length, 20); central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(n.length, 28); central.writeUInt32LE(offset, 42);
    locals.push(local, n, data); centrals.push(central, n); offset += 30 + n.length + data.length;
  }
  const dir = Buffer.concat(centrals); const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(entries.length, 8); end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(dir.length, 12); end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, dir, end]);
};
const xml = (s) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;');
const col = (i) => String.fromCharCode(65 + i);
const sheetXml = (rows) => '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>' +
  rows.map((r, i) => `<row r="${i + 1}">` + r.map((v, j) => `<c r="${col(j)}${i + 1}" t="inlineStr"><is><t>${xml(String(v))}</t></is></c>`).join('') + '</row>').join('') +
  '</sheetData></worksheet>';
const workbook = (sheets) => zip([
  ['[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"></Types>'],
  ['_rels/.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>'],
  ['xl/workbook.xml', '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>' +
    sheets.map(([name], i) => `<sheet name="${xml(name)}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('') + '</sheets></workbook>'],
  ['xl/_rels/workbook.xml.rels', '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">' +
    sheets.map((_, i) => `<Relationship Id="rId${i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('') + '</Relationships>'],
  ...sheets.map(([, rows], i) => [`xl/worksheets/sheet${i + 1}.xml`, sheetXml(rows)]),
]);
const cover = ['Riepilogo', [['Conto', '12345'], ['Periodo', '2024'], ['Saldo finale', '10.250,00']]];
const trades = ['Operazioni', [['Data', 'Simbolo', 'Tipo', 'Quantità', 'Prezzo', 'Commissione'],
  ['2024-02-01 10:00:00', 'EURUSD', 'buy', '1', '1.08', '0.5'], ['2024-02-01 11:00:00', 'EURUSD', 'sell', '1', '1.09', '0.5']]];
const notes = ['Note', [['Nota', 'Testo'], ['1', 'nessuna']]];

await t.check('workbook: a cover sheet first, the trades first, no sheet with the columns', async () => {
  const id = await newAccount();
  for (const [name, sheets] of [['copertina.xlsx', [cover, trades, notes]], ['operazioni.xlsx', [trades, cover]]]) {
    const file = write(name, workbook(sheets));
    const table = await ok('import_table_preview', { path: file });
    eq([table.sheet, table.headers[0], table.totalRows], ['Operazioni', 'Data', 2], `${name}: the trades sheet is shown`);
    const p = await ok('import_preview', { path: file, importerId: 'generic-table', options: options() });
    eq(p.counts.executions, 2, `${name}: preview`);
    const mapping = { time: 'Data', symbol: 'Simbolo', side: 'Tipo', qty: 'Quantità', price: 'Prezzo', fee: 'Commissione' };
    eq((await ok('import_preview', { path: file, importerId: 'generic-table', options: options({ mapping }) })).counts.executions, 2,
      `${name}: preview with the mapping`);
  }
  const c = await commit(id, write('copertina2.xlsx', workbook([cover, trades])));
  eq(c.executionsInserted, 2, 'committed from the second sheet');
  const none = write('senza.xlsx', workbook([cover, notes]));
  const e = await fails('import_preview', { path: none, importerId: 'generic-table', options: options() });
  eq(e.code, 'config');
  assert(e.message.startsWith('configurazione: mappatura delle colonne incompleta: manca ') &&
    e.message.endsWith(" (fogli esaminati: 'Riepilogo', 'Note')"), e.message);
});

await t.check('file problems are said as file problems', async () => {
  const id = await newAccount();
  const csv = csvOf(0, 2);
  const xlsx = workbook([trades]);
  const random = Buffer.alloc(4096); let x = 7;
  for (let i = 0; i < random.length; i++) { x = (x * 1103515245 + 12345) >>> 0; random[i] = x >>> 24; }
  const cases = [
    ['vuoto.csv', '', 'il file è vuoto'],
    ['vuoto.xlsx', '', 'il file è vuoto'],
    ['spazi.csv', '\ufeff\r\n  \r\n', 'il file è vuoto'],
    ['testo.xlsx', csv, 'il file non è un foglio di calcolo leggibile'],
    ['casuale.csv', random, 'il file non sembra un estratto conto testuale'],
    ['casuale.xlsx', random, 'il file non sembra un estratto conto testuale'],
  ];
  for (const [name, content, message] of cases) {
    const file = write(name, content);
    const offered = (await ok('import_inspect', { path: file })).candidates;
    if (message !== 'il file non è un foglio di calcolo leggibile') eq(offered, [], `${name}: nothing offered`);
    appError(await fails('import_preview', { path: file, importerId: 'generic-table', options: options() }), 'invalid_input', message);
    appError(await fails('import_commit', { accountId: id, path: file, importerId: 'generic-table', options: options() }), 'invalid_input', message);
  }
  appError(await fails('import_table_preview', { path: write('tabella.xls', csv) }), 'invalid_input', 'il file non è un foglio di calcolo leggibile');
  appError(await fails('import_preview', { path: write('vuoto.htm', ''), importerId: 'mt4-statement', options: options() }), 'invalid_input', 'il file è vuoto');
  // A workbook named as text is read as the workbook it is.
  eq((await ok('import_preview', { path: write('foglio.csv', xlsx), importerId: 'generic-table', options: options() })).counts.executions, 2, 'xlsx named .csv');
  const header = write('intestazione.csv', 'Time,Symbol,Side,Qty,Price\r\n');
  eq((await ok('import_preview', { path: header, importerId: 'generic-table', options: options() })).counts.executions, 0, 'header only previews');
  appError(await fails('import_commit', { accountId: id, path: header, importerId: 'generic-table', options: options() }),
    'invalid_input', 'il file non contiene operazioni o movimenti importabili');
});

await t.check('a lone quote in a free-text note, mid-file or on the last row, hides no row', async () => {
  // A note the user typed opens with a quote it never closes; a reader that
  // took it for a quoted cell would read every line after it as its text.
  const rounds = 750;
  const lines = ['Time,Symbol,Side,Qty,Price,Fee,Trade ID,Note'];
  for (let i = 0; i < rounds; i++) {
    const open = Date.UTC(2024, 2, 4) + i * 3_600_000;
    const iso = (ms) => new Date(ms).toISOString().slice(0, 19).replace('T', ' ');
    const note = i === 300 ? '"Breakout sopra il massimo' : i === 420 ? '"chiusa" a mano' : '';
    lines.push(`${iso(open)},SYM${i % 4},buy,1,${100 + (i % 9)},0.5,Q${i}b,${note}`);
    lines.push(`${iso(open + 600_000)},SYM${i % 4},sell,1,${101 + (i % 7)},0.5,Q${i}s,${i === rounds - 1 ? '"ultima nota' : ''}`);
  }
  const cases = [
    { name: 'virgolette-riga-finale.csv', text: lines.join('\r\n') + '\r\n' },
    { name: 'virgolette-senza-a-capo.csv', text: lines.join('\n') },
  ];
  for (const c of cases) {
    const file = write(c.name, c.text);
    const table = await ok('import_table_preview', { path: file });
    eq(table.totalRows, 2 * rounds, `${c.name}: every row in the table`);
    const p = await ok('import_preview', { path: file, importerId: 'generic-table', options: options() });
    eq([p.counts.executions, p.rowsTotal, p.rejected.length], [2 * rounds, 2 * rounds, 0], `${c.name}: preview`);
    const id = await newAccount();
    const done = await commit(id, file);
    eq([done.executionsInserted, done.rejected], [2 * rounds, 0], `${c.name}: commit`);
    const s = await state(id);
    eq([s.executions, s.trades], [2 * rounds, rounds], `${c.name}: stored`);
  }
});

await t.check('a statement dated in the future is flagged in the preview, and still commits', async () => {
  const id = await newAccount();
  const year = new Date().getUTCFullYear() + 2;
  const file = write('futuro.csv', `Time,Symbol,Side,Qty,Price\r\n2024-01-05 10:00:00,EURUSD,buy,1,1.1\r\n${year}-11-03 09:30:00,EURUSD,sell,1,1.2\r\n${year}-12-03 09:30:00,EURUSD,buy,1,1.2\r\n`);
  const p = await ok('import_preview', { path: file, importerId: 'generic-table', options: options() });
  const w = p.warnings.find((x) => x.includes('data futura'));
  eq(w, `2 esecuzioni hanno una data futura (l'ultima: ${year}-12-03 09:30 UTC): controlla il formato delle date (giorno/mese) e il fuso orario.`, 'warning');
  const past = write('passato.csv', 'Time,Symbol,Side,Qty,Price\r\n2024-01-05 10:00:00,EURUSD,buy,1,1.1\r\n');
  eq((await ok('import_preview', { path: past, importerId: 'generic-table', options: options() })).warnings.some((x) => x.includes('data futura')), false, 'no warning for the past');
  eq((await commit(id, file)).executionsInserted, 3, 'committed');
});

await t.check('a correcting statement is counted and warned, and undoing the original leaves its values', async () => {
  const older = csvOf(0, 20);
  const newer = older.split('\r\n').map((l) => (l.endsWith(',T3s') || l.endsWith(',T7b')
    ? l.replace(/,1,(\d+),0\.5,(T\d+[bs])$/, (m, p, tid) => `,1,${Number(p) + 10},0.5,${tid}`) : l)).join('\r\n');
  const id = await newAccount();
  const first = await commit(id, write('vecchio.csv', older));
  eq(first.executionsDiffering, 0, 'nothing stored before');
  const second = await commit(id, write('corretto.csv', newer));
  eq([second.executionsInserted, second.executionsDiffering], [0, 2], 'two rows differ');
  assert(second.warnings.includes('2 esecuzioni del file hanno lo stesso identificativo di esecuzioni già salvate ma ' +
    "valori diversi: restano i valori salvati prima, finché l'importazione che li ha portati non viene annullata."),
  `warnings ${JSON.stringify(second.warnings)}`);
  const alone = async (file) => { const a = await newAccount(); await commit(a, file); return state(a); };
  eq(await state(id), await alone(path.join(files, 'vecchio.csv')), 'the first values stay while both are there');
  await undo(id, first.batchId);
  eq(await state(id), await alone(path.join(files, 'corretto.csv')), 'the correction alone');
});

await t.check("a start after a kill during an import's rebuild shows the trades without a sync", async () => {
  const dir = tempDir('import-kill-data');
  const secretsDir = tempDir('import-kill-secrets');
  const rounds = Number(opt('--kill-rounds') ?? 40000);
  const file = write('storia.csv', csvOf(0, rounds));
  let k2 = await startKavro(exe, { dir, secretsDir, env: asan });
  let tok = JSON.parse((await redeem(k2, k2.code)).body).token;
  const call2 = async (cmd, args) => { const r = await invokePost(k2, tok, cmd, args); assert(r.status === 200, `${cmd}: ${r.raw}`); return r.value; };
  const a = await call2('create_account', { draft: { name: 'Storia', provider: 'generic_import', connectorId: 'generic-table',
    connection: 'file_import', kind: 'personal', baseCurrency: 'USD', settings: {} }, credentials: {}, startSync: false });
  let finished = false;
  const pending = invokePost(k2, tok, 'import_commit', { accountId: a.id, path: file, importerId: 'generic-table', options: options() })
    .then(() => { finished = true; }, () => {});
  // The batch is stored once it is listed; the rebuild runs after that.
  for (let i = 0; i < 6000; i++) {
    const listed = await invokePost(k2, tok, 'import_batches', { accountId: a.id });
    if (listed.status === 200 && listed.value.length > 0) break;
    await sleep(10);
  }
  k2.child.kill('SIGKILL');
  await k2.exited;
  await pending;
  assert(!finished, 'the import ended before the kill: make --kill-rounds larger');
  k2 = await startKavro(exe, { dir, secretsDir, env: asan });
  tok = JSON.parse((await redeem(k2, k2.code)).body).token;
  let row;
  for (let i = 0; i < 1200; i++) {
    row = (await call2('list_accounts', { includeArchived: true })).find((x) => x.id === a.id);
    if (row.tradeCount > 0) break;
    await sleep(100);
  }
  eq([row.executionCount, row.tradeCount], [2 * rounds, rounds], 'every round trip rebuilt at the start');
  eq((await call2('sync_runs', { accountId: a.id })).length, 0, 'no sync ran');
  eq((await stopKavro(k2)).code, 0, 'clean stop');
});

// Peak resident memory of the server while it imports a generated file.
const status = () => Object.fromEntries(fs.readFileSync(`/proc/${k.child.pid}/status`, 'utf8').split('\n')
  .filter((l) => l.startsWith('Vm')).map((l) => { const [key, v] = l.split(':'); return [key, Number(v.trim().split(/\s+/)[0]) * 1024]; }));
await t.check('a large import keeps the peak resident memory near the file size', async () => {
  const rows = Number(opt('--memory-rows') ?? 90000);
  const lines = ['Time,Symbol,Side,Qty,Price,Fee,Trade ID'];
  for (let i = 0; i < rows; i++) {
    const ms = Date.UTC(2024, 0, 1) + i * 1000;
    lines.push(`${new Date(ms).toISOString().slice(0, 19).replace('T', ' ')},SYM${i % 40},${i % 2 ? 'sell' : 'buy'},${1 + (i % 9)},${100 + (i % 50)}.${i % 100},0.${1 + (i % 90)},T${i}`);
  }
  const file = write('grande.csv', lines.join('\n') + '\n');
  const size = fs.statSync(file).size;
  fs.writeFileSync(`/proc/${k.child.pid}/clear_refs`, '5');
  const before = status();
  const id = await newAccount();
  const c = await commit(id, file);
  eq(c.executionsInserted, rows, 'all rows');
  const after = status();
  const grew = after.VmHWM - before.VmRSS;
  console.log(`memory: file ${size} B, peak growth ${grew} B (${(grew / size).toFixed(1)}x), resident after ${after.VmRSS} B`);
  // A guard against a return to many times the file; the figure itself is
  // the benchmark's (this build carries the address sanitizer's overhead).
  assert(grew < 25 * size + 150 * 1024 * 1024, `peak grew by ${grew} B for a file of ${size} B`);
});

eq((await stopKavro(k)).code, 0, 'clean stop');
console.log(`${t.passed} passed, ${t.failed} failed`);
process.exit(t.failed ? 1 : 0);
