// DuckDB's timings on a seeded history's own trades (the trades.csv that
// bench/ui/answers.mjs imported), one thread, amounts as exact decimals,
// computing the figures of the page commands that have a plain equivalent
// (the same list as bench/ui/peers.py for pandas):
//   summary     net, win rate, profit factor, expectancy, average win and
//               loss, standard deviation, maximum drawdown (dashboard)
//   grouping    trades, net, fees, wins, losses, expectancy, mean hold by
//               symbol, weekday and hour of the local open (breakdowns)
//   drawdown    the equity curve and its drawdown at every close
//   fees        fees and trade counts by symbol (cost_report's by-symbol table)
//   calendar3y  net and trades per local close day over the last three years
// Each is the median of R runs after the table is loaded, in ms, with every
// row read back. Prints one JSON object (never run by CI).
//   bench/peers/install && node bench/peers/duckdb_peers.mjs trades.csv [zone] [runs]
import { DuckDBInstance } from '@duckdb/node-api';

const [path, zone = 'Europe/Rome', runsText = '5'] = process.argv.slice(2);
if (!path) {
  console.error('usage: duckdb_peers.mjs trades.csv [zone] [runs]');
  process.exit(2);
}
const runs = Number(runsText);
const db = await DuckDBInstance.create(':memory:', { threads: '1' });
const c = await db.connect();
await c.run(`SET TimeZone = '${zone.replace(/'/g, "''")}'`);
await c.run(
  "CREATE TABLE t AS SELECT (open_time || '+00')::TIMESTAMPTZ AS open, (close_time || '+00')::TIMESTAMPTZ AS close, " +
    'symbol, fee::DECIMAL(18,2) AS fees, realized_pnl::DECIMAL(18,2) - fee::DECIMAL(18,2) AS net ' +
    "FROM read_csv($1, header = true, all_varchar = true) ORDER BY close",
  [path],
);
const rows = Number((await c.runAndReadAll('SELECT count(*) FROM t')).getRows()[0][0]);
const last = (await c.runAndReadAll('SELECT year(max(close)) FROM t')).getRows()[0][0];
const equity = 'SELECT close, 10000 + sum(net) OVER (ORDER BY close ROWS UNBOUNDED PRECEDING) AS e FROM t';
const byKey = (key) =>
  `SELECT ${key} AS k, count(*), sum(net), sum(fees), count(*) FILTER (net > 0), count(*) FILTER (net < 0), ` +
  'avg(net), avg(epoch(close) - epoch(open)) FROM t GROUP BY k';
const queries = {
  summary: [
    'SELECT sum(net), count(*) FILTER (net > 0) / count(*), sum(net) FILTER (net > 0) / -sum(net) FILTER (net < 0), ' +
      'avg(net), avg(net) FILTER (net > 0), avg(net) FILTER (net < 0), stddev_samp(net::DOUBLE) FROM t',
    `SELECT max((p - e) / p) FROM (SELECT e, greatest(10000, max(e) OVER (ORDER BY close ROWS UNBOUNDED PRECEDING)) AS p FROM (${equity}))`,
  ],
  grouping: [byKey('symbol'), byKey('isodow(open)'), byKey('hour(open)')],
  drawdown: [`SELECT close, e, greatest(10000, max(e) OVER (ORDER BY close ROWS UNBOUNDED PRECEDING)) - e FROM (${equity})`],
  fees: ['SELECT symbol, sum(fees), count(*) FROM t GROUP BY symbol ORDER BY 2'],
  calendar3y: [`SELECT close::DATE AS d, sum(net), count(*) FROM t WHERE close >= make_timestamptz(${last - 2n}, 1, 1, 0, 0, 0) GROUP BY d ORDER BY d`],
};
const medianMs = async (sqls) => {
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    for (const sql of sqls) (await c.runAndReadAll(sql)).getRows();
    times.push(performance.now() - t0);
  }
  times.sort((a, b) => a - b);
  return Math.round(times[Math.floor(times.length / 2)] * 10) / 10;
};
const out = { rows, zone, runs, threads: 1, duckdb_ms: {} };
for (const [name, sqls] of Object.entries(queries)) out.duckdb_ms[name] = await medianMs(sqls);
console.log(JSON.stringify(out));
