// DuckDB's read_csv of one file into a table, as the import read's peer:
// median milliseconds over RUNS, each in a fresh in-memory database, with
// DuckDB's own choice of threads and with one thread. "italian" after the
// runs reads semicolons, the decimal comma and day-first times.
//   node duckdb_read.mjs FILE [RUNS] [italian]
import { DuckDBInstance } from '@duckdb/node-api';

const [file, runsText, shape] = process.argv.slice(2);
if (!file) {
  console.error('usage: node duckdb_read.mjs FILE [RUNS]');
  process.exit(2);
}
const runs = Number(runsText ?? 5);
const sql =
  shape === 'italian'
    ? "CREATE TABLE t AS SELECT * FROM read_csv($1, delim = ';', decimal_separator = ','," +
      " timestampformat = '%d/%m/%Y %H:%M:%S')"
    : 'CREATE TABLE t AS SELECT * FROM read_csv($1)';

async function once(threads) {
  const options = threads ? { threads: String(threads) } : {};
  const instance = await DuckDBInstance.create(':memory:', options);
  const con = await instance.connect();
  const start = process.hrtime.bigint();
  await con.run(sql, [file]);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  const rows = await con.runAndReadAll('SELECT count(*) FROM t');
  const count = Number(rows.getRows()[0][0]);
  con.closeSync();
  instance.closeSync();
  return { ms, count };
}

async function median(threads) {
  const xs = [];
  let count = 0;
  for (let i = 0; i < runs; i++) {
    const r = await once(threads);
    xs.push(r.ms);
    count = r.count;
  }
  xs.sort((a, b) => a - b);
  const mid = Math.floor(xs.length / 2);
  return { ms: xs.length % 2 ? xs[mid] : (xs[mid - 1] + xs[mid]) / 2, count };
}

const all = await median(0);
const one = await median(1);
console.log(JSON.stringify({ duckdb_ms: all.ms, duckdb_1t_ms: one.ms, duckdb_rows: all.count }));
