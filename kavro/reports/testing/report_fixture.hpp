// A full report document for the table tests and the benchmark: every
// section present, with the values the tables must handle (absent decimals,
// an unpaired curve point, a prop entry without evaluation, three criteria,
// partial quality, an open trade).
#pragma once

#include <string>

#include "kavro/core/decimal.hpp"
#include "kavro/reports/report_records.hpp"

namespace kavro::reports::testing {

// Dereferences the parse result unchecked, so the text must be a valid decimal; meant for literals
// written in the code.
inline core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

// Builds a breakdown group around a given net. Gross and fees are the same constants in every
// group, so net is not their difference: 120.50 - 4.25 is 116.25 whatever `net` says. A group that
// is not full leaves the ratios and the average duration unset and is marked Partial.
inline engine::BreakdownGroup group(std::string key, std::uint32_t trades, const char* net, bool full) {
  engine::BreakdownGroup g;
  // The key is copied here before the next line moves it into the label; swapping the two would
  // leave the key unspecified.
  g.key = key;
  g.label = std::move(key);
  g.trades = trades;
  // Integer division puts the odd trade among the losses: 7 trades give 3 wins and 4 losses, and
  // the two always add up to `trades`.
  g.wins = trades / 2;
  g.losses = trades - trades / 2;
  g.net = dec(net);
  g.gross = dec("120.50");
  g.fees = dec("4.25");
  if (full) {
    g.win_rate = dec("50");
    g.profit_factor = dec("1.8");
    g.expectancy = dec("12.5");
    g.avg_duration_ms = 3'600'000;
  }
  g.long_count = trades;
  g.quality = full ? core::DataQuality::Complete : core::DataQuality::Partial;
  return g;
}

// Builds one rule result. `configured` and `ok` are independent, so a rule can be unconfigured and
// still carry an answer.
inline engine::PropRuleResult rule(std::string id, std::string label, bool configured, std::optional<bool> ok) {
  engine::PropRuleResult r;
  r.id = std::move(id);
  r.label_it = std::move(label);
  r.configured = configured;
  // Limit and value exist only for a configured rule, which gives the tables rows with both
  // amounts absent.
  if (configured) {
    r.limit = dec("5000");
    r.value = dec("1250.5");
  }
  r.ok = ok;
  // Tests whether an answer is present, not whether it is true: a rule that failed (false) is
  // still Verified and gets no note. Only nullopt gives Unknown and the note below.
  r.certainty = ok ? engine::Certainty::Verified : engine::Certainty::Unknown;
  if (!ok) r.note_it = "Saldo iniziale non noto";
  return r;
}

// Builds a trade whose direction and opening time follow from its id, so rows differ in a
// predictable way. An open trade leaves the closing time, exit price, results and outcome unset.
inline ReportTradeRow trade(std::int64_t id, bool open) {
  ReportTradeRow t;
  t.id = id;
  t.account = "Main";
  t.symbol = "BTCUSDT";
  t.market = core::MarketType::Perpetual;
  t.direction = id % 2 == 0 ? core::Direction::Long : core::Direction::Short;
  t.status = open ? core::TradeStatus::Open : core::TradeStatus::Closed;
  // One minute per id: id 1 opens at 1740787260000, the very value full_report uses for data_from.
  t.open_time = 1'740'787'200'000 + id * 60'000;
  t.qty = dec("0.015");
  t.avg_entry = dec("84250.5");
  // The trade's own currency differs from the report's EUR, so a closed trade carries both a net
  // and a converted net_view.
  t.pnl_currency = "USDT";
  t.commission = dec("1.25");
  t.funding = dec("-0.10");
  t.swap = dec("0");
  t.other_fees = dec("0");
  t.quality = core::DataQuality::Complete;
  if (!open) {
    t.close_time = t.open_time + 5'400'000;
    t.duration_ms = 5'400'000;
    t.avg_exit = dec("85010");
    t.gross = dec("11.39");
    // Costs are subtracted with their sign, so the negative funding adds to the result: 11.39 -
    // 1.25 + 0.10 = 10.24. At the rate 0.9238 that is 9.4597, shown in net_view as 9.46.
    t.net = dec("10.24");
    t.net_view = dec("9.46");
    t.fx_rate = dec("0.9238");
    t.r_multiple = dec("1.2");
    t.return_pct = dec("0.9");
    t.outcome = core::Outcome::Win;
    t.strategy = "breakout";
    t.tags = {"a", "b"};
    t.notes = {"x", "y"};
  } else {
    // An empty text rather than a strategy name; ReportCell::text_or_empty turns such a text into
    // an Empty cell.
    t.strategy = "";
  }
  return t;
}

// Returns a fresh document on each call, so a test may change its copy freely. `lang` only sets
// meta.lang; the free texts below stay Italian in both languages. Sections are built as locals and
// copied in when complete, so an edit to a local must come before its assignment to `r`.
inline ReportData full_report(core::ReportLang lang) {
  ReportData r;
  auto& m = r.meta;
  m.title = "Report di prova";
  m.kind = core::ReportKind::AnnualSummary;
  m.lang = lang;
  m.sections = {core::ReportSection::Summary};
  m.generated_at = 1'743'465'600'000;
  m.app_name = "Kavro";
  m.app_version = "1.4.0";
  // This is 2025-02-28 23:00 UTC, which is midnight of 1 March in Europe/Rome (UTC+1 in winter).
  // Shown in UTC instead of the report's zone, the date would be a day early and contradict the
  // period label.
  m.period_from = 1'740'783'600'000;
  m.period_to = std::nullopt;
  m.period_label = "dal 01/03/2025";
  m.data_from = 1'740'787'260'000;
  m.data_to = std::nullopt;
  m.timezone = "Europe/Rome";
  m.day_basis = core::DayBasis::Realization;
  m.currency = "EUR";
  // The ids (1, 1) and (1, 2) return in the account rows further down, so both places must change
  // together. This account is archived and has a reference and a colour; the next has neither.
  m.accounts.push_back(ReportAccount{.id = core::Uuid::from_u64_pair(1, 1), .name = "Main", .provider = "Binance",
                                     .kind = core::AccountKind::Personal, .base_currency = "USDT",
                                     .masked_ref = "ab12", .archived = true, .color = "#ff0000", .color_slot = 0});
  m.accounts.push_back(ReportAccount{.id = core::Uuid::from_u64_pair(1, 2), .name = "Sfida", .provider = "cTrader",
                                     .kind = core::AccountKind::PropChallenge, .base_currency = "EUR",
                                     .masked_ref = std::nullopt, .archived = false, .color = std::nullopt,
                                     .color_slot = 1});
  m.filters = {"Simboli: BTCUSDT", "Conti archiviati esclusi"};
  m.quality = core::DataQuality::Partial;
  m.notes = {"1 operazioni aperte: conteggiate a parte, escluse dalle statistiche del P&L."};
  m.missing_rates.push_back({"USDT", "EUR", "2025-03-02"});
  m.demo = true;

  ReportSummary s;
  auto metric = [](const char* id, std::optional<core::Decimal> v, engine::MetricUnit u) {
    engine::MetricValue mv;
    mv.id = id;
    mv.value = std::move(v);
    mv.unit = u;
    mv.sample_size = 12;
    return mv;
  };
  // A count with a fraction: a builder that makes an Integer cell of it has to drop or round the
  // .9, and the result shows which.
  s.metrics.push_back(metric("total_trades", dec("7.9"), engine::MetricUnit::Count));
  s.metrics.push_back(metric("net_pnl", dec("1250.75"), engine::MetricUnit::Money));
  s.metrics.push_back(metric("win_rate", dec("58.33"), engine::MetricUnit::Percent));
  s.metrics.push_back(metric("profit_factor", std::nullopt, engine::MetricUnit::Ratio));
  // back() is the metric just pushed, so these two lines must stay directly after profit_factor.
  // Together they give an absent value with a reason.
  s.metrics.back().note_it = "Nessuna perdita";
  s.metrics.back().quality = core::DataQuality::Unavailable;
  // 90 minutes plus 0.6 ms: a fractional duration, while Duration cells hold whole milliseconds.
  s.metrics.push_back(metric("avg_holding_ms", dec("5400000.6"), engine::MetricUnit::DurationMs));
  s.metrics.push_back(metric("avg_r", dec("1.25"), engine::MetricUnit::RMultiple));
  s.metrics.push_back(metric("not_in_catalogue", dec("1"), engine::MetricUnit::Count));
  s.quality = core::DataQuality::Partial;
  s.excluded_trades = 3;
  s.notes = {"Cambi mancanti"};
  r.summary = s;

  ReportCapital c;
  c.currency = "EUR";
  // The totals agree with the lines below: 10000 is the converted balance of the personal account
  // and 100000 the nominal capital of the prop account. The two trailing zeros are kept by the
  // exact decimal.
  c.owned_balance = dec("10000.00");
  c.prop_nominal = dec("100000");
  c.deposits = dec("500");
  c.withdrawals = dec("0");
  c.payouts = dec("0");
  c.challenge_fees = dec("99");
  c.quality = core::DataQuality::Partial;
  c.notes = {"Saldo non fornito dal provider per questo conto"};
  // Balance and equity are converted at one rate: 10000 / 10800 is about 0.92593, and 10900 at
  // that rate gives 10092.6.
  c.lines.push_back(ReportCapitalLine{.name = "Main", .kind = core::AccountKind::Personal, .currency = "USDT",
                                      .balance = dec("10800"), .equity = dec("10900"), .balance_view = dec("10000"),
                                      .equity_view = dec("10092.6"), .nominal_capital = std::nullopt,
                                      .as_of = 1'743'000'000'000, .quality = core::DataQuality::Complete,
                                      .note = std::nullopt});
  // A prop account with nominal capital only: balances, equity and their converted values are all
  // absent, and a note says why.
  c.lines.push_back(ReportCapitalLine{.name = "Sfida", .kind = core::AccountKind::PropChallenge, .currency = "EUR",
                                      .balance = std::nullopt, .equity = std::nullopt, .balance_view = std::nullopt,
                                      .equity_view = std::nullopt, .nominal_capital = dec("100000"),
                                      .as_of = std::nullopt, .quality = core::DataQuality::Unavailable,
                                      .note = "Saldo non fornito"});
  r.capital = c;

  ReportCurve curve;
  // Each second amount is the step that leads to the first: 10, then 10 - 6 = 4, then 4 + 16 = 20.
  // The third point has no matching time in the drawdown list and lacks its last field.
  curve.cumulative = {{1'740'800'000'000, dec("10"), dec("10"), 1},
                      {1'740'900'000'000, dec("4"), dec("-6"), 2},
                      {1'741'000'000'000, dec("20"), dec("16"), std::nullopt}};
  // The amounts follow from the capital base of 10000: equity is 10010, then 10004, while the peak
  // stays at 10010, hence -6. The second point has no percentage although its amount is known.
  curve.drawdown = {{1'740'800'000'000, 1, dec("10010"), dec("10010"), dec("0"), dec("0")},
                    {1'740'900'000'000, 2, dec("10004"), dec("10010"), dec("-6"), std::nullopt}};
  curve.capital_base = dec("10000.00");
  r.curve = curve;

  ReportPeriods p;
  p.period = engine::PeriodKind::Year;
  // In each row the first amount is the second minus the third, as in 0.5 - 0.4 = 0.1. The first
  // amounts, 0.1 and 0.2, add up to exactly 0.3 in decimals, which binary doubles would miss.
  p.rows = {{"2025", "2025-01-01", dec("0.1"), dec("0.5"), dec("0.4"), 3, 2, 1, core::DataQuality::Complete},
            {"2026", "2026-01-01", dec("0.2"), dec("0.5"), dec("0.3"), 4, 2, 2, core::DataQuality::Partial}};
  p.months = {{"2025-03", "2025-03-01", dec("0.1"), dec("0.5"), dec("0.4"), 5, 2, 3, core::DataQuality::Complete}};
  r.periods = p;

  // The nets 150.5 and -25.5 sum to 125, as do the symbol groups 100 and 25 below, and both splits
  // cover 10 trades. Keep them in step when changing one.
  r.accounts = std::vector<ReportAccountRow>{
      {core::Uuid::from_u64_pair(1, 1), "Main", core::AccountKind::Personal, "Binance", "#ff0000", 0,
       group("Main", 8, "150.5", true), dec("120.4")},
      {core::Uuid::from_u64_pair(1, 2), "Sfida", core::AccountKind::PropChallenge, "cTrader", std::nullopt, 1,
       group("Sfida", 2, "-25.5", false), std::nullopt}};
  r.breakdowns.push_back({engine::Dimension::Symbol, {group("BTCUSDT", 6, "100", true), group("ETHUSDT", 4, "25", false)}});
  // A breakdown with no groups, so builders meet a dimension that has no rows.
  r.breakdowns.push_back({engine::Dimension::AssetClass, {}});

  // Builds a fee row whose whole cost is commission, so total equals the sum of its parts. Net is
  // computed as gross minus total (300 - 12.5 = 287.5), but the percentage is passed in and must
  // be kept consistent by hand.
  auto fee = [](std::string key, std::uint32_t n, const char* total, const char* gross, std::optional<core::Decimal> pct) {
    FeeRow f;
    f.label = key;
    f.key = std::move(key);
    f.trades = n;
    f.commission = dec(total);
    f.funding = dec("0");
    f.swap = dec("0");
    f.other = dec("0");
    f.total = dec(total);
    f.gross = dec(gross);
    f.net = dec(gross) - dec(total);
    f.pct_of_gross = std::move(pct);
    return f;
  };
  FeesSection fs;
  fs.totals = fee("total", 10, "12.5", "300", dec("4.1667"));
  fs.totals.label = "Totale";
  // The accounts add up to the totals: 10 + 2.5 = 12.5 in fees and 320 - 20 = 300 in gross. The
  // negative gross makes the second percentage negative: 2.5 / -20 is -12.5 %.
  fs.by_account = {fee("Main", 8, "10", "320", dec("3.125")), fee("Sfida", 2, "2.5", "-20", dec("-12.5"))};
  fs.by_symbol = {fee("BTCUSDT", 10, "12.5", "300", dec("4.1667"))};
  // With a gross of zero there is no quotient, so the percentage is absent rather than 0.
  fs.by_month = {fee("2025-03", 10, "12.5", "0", std::nullopt)};
  fs.notes = {"2 operazioni con costi non convertibili nella valuta di riferimento (contati come zero nei totali dei costi)."};
  r.fees = fs;

  ReportDrawdowns d;
  d.capital_base = std::nullopt;
  d.capital_base_note = "Capitale non noto";
  // Set by hand, not computed from the episodes below: the counts match them, but avg_depth does
  // not derive from their depths.
  d.stats.episodes = 2;
  d.stats.recovered = 1;
  d.stats.avg_depth = dec("30.5");
  d.stats.avg_duration_ms = 7'200'000;
  d.stats.in_drawdown = true;
  engine::DrawdownEpisode e1;
  // Two equal legs of 100000000 ms, down to the trough and back up, make the duration of 200000000
  // ms. The depth is 10010 - 10004 = 6, about 0.06 % of the peak.
  e1.start_time = 1'740'800'000'000;
  e1.trough_time = 1'740'900'000'000;
  e1.recovery_time = 1'741'000'000'000;
  e1.peak_equity = dec("10010");
  e1.trough_equity = dec("10004");
  e1.depth = dec("6");
  e1.depth_pct = dec("0.06");
  e1.duration_ms = 200'000'000;
  e1.time_to_trough_ms = 100'000'000;
  e1.recovery_ms = 100'000'000;
  e1.trades = 2;
  e1.recovered = true;
  // Copied only after e1 is complete, then stripped of its recovery and percentage. The duration
  // stays, so an unrecovered episode still has one.
  engine::DrawdownEpisode e2 = e1;
  e2.recovery_time = std::nullopt;
  e2.recovery_ms = std::nullopt;
  e2.depth_pct = std::nullopt;
  e2.recovered = false;
  d.episodes = {e1, e2};
  r.drawdowns = d;

  // Sets just the names and the phase, so builders must cope with an entry that has no evaluation
  // and an empty firm name.
  ReportPropEntry bare;
  bare.account_name = "Vecchia sfida";
  bare.firm_name = "";
  bare.phase = core::PropPhase::Other;
  ReportPropEntry evaluated;
  evaluated.account_name = "Sfida";
  evaluated.firm_name = "FTMO";
  evaluated.program = "";
  evaluated.phase = core::PropPhase::Evaluation1;
  evaluated.rules_version = 3;
  evaluated.rules_valid_from = 1'740'000'000'000;
  engine::PropEvaluation ev;
  ev.currency = "USD";
  ev.nominal_capital = dec("100000");
  ev.balance = dec("101250.5");
  // Profit is the balance less the nominal capital: 101250.5 - 100000 = 1250.5.
  ev.profit = dec("1250.5");
  ev.net_cash = dec("-99");
  ev.profit_target_progress_pct = dec("12.505");
  ev.trading_days_completed = 4;
  // The six rules cover configured with met, unmet and undecided, and unconfigured with met and
  // undecided, so every kind of answer reaches the tables.
  ev.profit_target = rule("profit_target", "Obiettivo di profitto", true, false);
  ev.daily_loss = rule("daily_loss", "Perdita giornaliera", true, true);
  ev.max_loss = rule("max_loss", "Perdita massima", true, std::nullopt);
  ev.trading_days = rule("trading_days", "Giorni di trading", true, true);
  ev.consistency = rule("consistency", "Coerenza", false, true);
  ev.position_size = rule("position_size", "Dimensione posizione", false, std::nullopt);
  ev.verdict.status = engine::VerdictStatus::InProgress;
  ev.verdict.certainty = engine::Certainty::Estimated;
  ev.verdict.summary_it = "Sfida in corso";
  ev.verdict.missing_it = {"saldo iniziale", "equity intraday"};
  evaluated.evaluation = ev;
  r.prop = std::vector<ReportPropEntry>{bare, evaluated};

  // One closed and one open trade; the closing 2 equals the number of rows listed.
  r.trades = ReportTrades{{trade(1, false), trade(2, true)}, 2};

  r.methodology.criteria = {"Primo criterio", "Secondo criterio", "Terzo criterio"};
  r.methodology.metrics.push_back({"net_pnl", "pnl", "P&L netto", "Net P&L", "Σ net", "Somma dei netti", "Nessuno"});
  return r;
}

}  // namespace kavro::reports::testing
