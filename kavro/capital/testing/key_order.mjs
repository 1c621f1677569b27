// Key order of the analysis results as the page reads them: every object is
// parsed with JSON.parse and its keys compared, in order, with the result's
// key list. Input: a file of lines "COMMAND<TAB>JSON".
import { readFileSync } from "node:fs";

const K = {
  dayCell: ["date", "weekday", "net", "gross", "fees", "trades", "wins", "losses", "breakevens", "winRate", "best",
    "bestTradeId", "worst", "worstTradeId", "returnPct", "quality", "excludedTrades"],
  periodTotal: ["key", "start", "end", "net", "gross", "fees", "trades", "wins", "losses", "winRate", "tradingDays",
    "greenDays", "redDays", "bestDay", "bestDayNet", "worstDay", "worstDayNet", "returnPct", "quality", "excludedTrades"],
  bucket: ["key", "start", "net", "gross", "fees", "trades", "wins", "losses", "quality"],
  missingRate: ["from", "to", "date"],
  calendarView: ["currency", "timezone", "dayBasis", "from", "to", "capitalBase", "days", "weeks", "months", "years",
    "total", "firstDate", "lastDate", "notedDays", "missingRates", "excludedTrades", "openTrades"],
  calendarDay: ["date", "currency", "timezone", "dayBasis", "cell", "detail", "metrics", "trades", "converted", "note"],
  dayBreakdown: ["date", "net", "gross", "fees", "commission", "funding", "swap", "otherFees", "trades", "wins",
    "losses", "long", "short", "byAccount", "bySymbol", "intraday", "tradeIds", "quality"],
  pnlCalendar: ["currency", "days", "weeks", "months", "years", "extremes"],
  extreme: ["date", "best", "worst"],
  dashboard: ["currency", "metrics", "capital", "cumulative", "daily", "monthly", "drawdown", "accounts",
    "distribution", "winLoss", "durations", "heatmap", "missingRates", "openTrades"],
  capital: ["currency", "ownedBalance", "ownedEquity", "propNominal", "propEquity", "unrealizedPnl", "deposits",
    "withdrawals", "payouts", "challengeFees", "lines", "quality", "notesIt"],
  capitalLine: ["accountId", "name", "kind", "currency", "balance", "equity", "unrealizedPnl", "balanceView",
    "equityView", "nominalCapital", "asOf", "quality", "note"],
  accountRow: ["accountId", "name", "kind", "provider", "color", "colorSlot", "stats", "contributionPct", "excludedTrades"],
  group: ["key", "label", "trades", "wins", "losses", "breakevens", "net", "gross", "fees", "winRate", "profitFactor",
    "expectancy", "avgDurationMs", "longCount", "shortCount", "quality"],
  equityPoint: ["time", "value", "delta", "tradeId"],
  drawdownPoint: ["time", "tradeId", "equity", "peak", "drawdown", "drawdownPct"],
  distribution: ["bins", "binWidth", "method", "n"],
  winLoss: ["wins", "losses", "breakevens", "winTotal", "lossTotal", "breakevenTotal"],
  duration: ["key", "label", "count", "wins", "net"],
  heat: ["weekday", "hour", "trades", "net"],
  dayDetail: ["date", "currency", "metrics", "trades", "converted", "byAccount", "bySymbol", "byDirection", "intraday"],
  curves: ["currency", "accounts"],
  curve: ["accountId", "name", "kind", "color", "colorSlot", "trades", "points"],
  curvePoint: ["date", "net", "cumulative"],
  drawdownCurve: ["currency", "capitalBase", "capitalBaseNote", "points", "excludedTrades", "missingRates"],
};

let failures = 0;
let checked = 0;
function expect(where, obj, keys) {
  if (obj === null || obj === undefined) return;
  checked++;
  const got = Object.keys(obj);
  if (got.join(",") !== keys.join(",")) {
    failures++;
    if (failures <= 20) console.log(`${where}: keys ${got.join(",")} expected ${keys.join(",")}`);
  }
}
const each = (where, list, keys) => (list ?? []).forEach((x, i) => expect(`${where}[${i}]`, x, keys));

const checks = {
  calendar_view(r) {
    expect("calendar_view", r, K.calendarView);
    each("days", r.days, K.dayCell);
    for (const k of ["weeks", "months", "years"]) each(k, r[k], K.periodTotal);
    expect("total", r.total, K.periodTotal);
    each("missingRates", r.missingRates, K.missingRate);
  },
  calendar_day(r) {
    expect("calendar_day", r, K.calendarDay);
    expect("cell", r.cell, K.dayCell);
    expect("detail", r.detail, K.dayBreakdown);
    each("intraday", r.detail.intraday, K.equityPoint);
  },
  calendar(r) {
    expect("calendar", r, K.pnlCalendar);
    for (const k of ["days", "weeks", "months", "years"]) each(k, r[k], K.bucket);
    each("extremes", r.extremes, K.extreme);
  },
  dashboard(r) {
    expect("dashboard", r, K.dashboard);
    expect("capital", r.capital, K.capital);
    each("lines", r.capital.lines, K.capitalLine);
    each("accounts", r.accounts, K.accountRow);
    r.accounts.forEach((a, i) => expect(`accounts[${i}].stats`, a.stats, K.group));
    each("cumulative", r.cumulative, K.equityPoint);
    each("daily", r.daily, K.bucket);
    each("monthly", r.monthly, K.bucket);
    each("drawdown", r.drawdown, K.drawdownPoint);
    expect("distribution", r.distribution, K.distribution);
    expect("winLoss", r.winLoss, K.winLoss);
    each("durations", r.durations, K.duration);
    each("heatmap", r.heatmap, K.heat);
    each("missingRates", r.missingRates, K.missingRate);
  },
  day_detail(r) {
    expect("day_detail", r, K.dayDetail);
    for (const k of ["byAccount", "bySymbol", "byDirection"]) each(k, r[k], K.group);
    each("intraday", r.intraday, K.equityPoint);
  },
  account_curves(r) {
    expect("account_curves", r, K.curves);
    each("accounts", r.accounts, K.curve);
    r.accounts.forEach((a, i) => each(`accounts[${i}].points`, a.points, K.curvePoint));
  },
  drawdown_curve(r) {
    expect("drawdown_curve", r, K.drawdownCurve);
    each("points", r.points, K.drawdownPoint);
  },
};

for (const line of readFileSync(process.argv[2], "utf8").split("\n")) {
  if (!line) continue;
  const tab = line.indexOf("\t");
  const command = line.slice(0, tab);
  if (checks[command]) checks[command](JSON.parse(line.slice(tab + 1)));
}
console.log(`key order: ${checked} objects checked`);
console.log(`${failures === 0 ? 1 : 0} passed, ${failures === 0 ? 0 : 1} failed`);
process.exit(failures === 0 ? 0 : 1);
