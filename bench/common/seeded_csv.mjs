// The seeded statement of closed round trips that the benchmarks import
// (no package needed, so the command benchmarks run without a browser).
/**
 * `n` closed round trips, the same for every run (seeded generator). With
 * `endMs` the whole series is moved so that the last close falls just before
 * it (the same trades, in the views that end now).
 */
export function seededCsv(n = 10_000, seed = 42, endMs = null, gapScale = 1) {
  let s = seed >>> 0;
  const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  const symbols = ['EURUSD', 'GBPUSD', 'XAUUSD', 'US500', 'BTCUSDT', 'ETHUSDT', 'USDJPY', 'NAS100'];
  const lines = ['open_time,close_time,symbol,side,quantity,open_price,close_price,fee,realized_pnl'];
  let t = Date.UTC(2023, 0, 2, 8);
  const rows = [];
  for (let i = 0; i < n; i++) {
    // gapScale < 1 packs a long series into fewer years (the same draws).
    t += Math.floor(rnd() * 3 * 3_600_000 * gapScale) + 60_000;
    const hold = Math.floor(rnd() * 8 * 3_600_000) + 30_000;
    const open = 100 + rnd() * 50;
    const move = (rnd() - 0.48) * 2;
    const qty = (1 + Math.floor(rnd() * 10)) / 10;
    const side = rnd() < 0.6 ? 'buy' : 'sell';
    const close = open + move;
    const pnl = (side === 'buy' ? close - open : open - close) * qty * 100;
    rows.push([t, t + hold, symbols[i % symbols.length], side, qty.toFixed(1), open.toFixed(5), close.toFixed(5), (qty * 0.7).toFixed(2), pnl.toFixed(2)]);
  }
  const lastClose = rows.reduce((m, r) => Math.max(m, r[1]), 0);
  const shift = endMs === null ? 0 : Math.floor((endMs - lastClose) / 60_000) * 60_000 - 60_000;
  const iso = (ms) => new Date(ms + shift).toISOString().replace('T', ' ').slice(0, 19);
  for (const [o, c, ...rest] of rows) lines.push([iso(o), iso(c), ...rest].join(','));
  return lines.join('\n') + '\n';
}
