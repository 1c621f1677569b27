/*
 * Builds the parts of a report that explain or sum up its figures: the fee section, the summary
 * block, the written criteria and the metric definitions of the chosen sections. Fees take one
 * pass over the trades into accumulators per account, symbol and month; the totals are then merged
 * from the months, and every accumulator becomes a row. The rule throughout is that a result which
 * could not be converted is shown as unavailable and counted as excluded, not read as zero. The
 * functions keep no state between calls, and texts come out in the report's language.
 */
#include "kavro/reports/report_notes.hpp"

#include <date/tz.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <string_view>

#include "kavro/engine/breakdown.hpp"
#include "kavro/reports/vocabulary.hpp"

namespace kavro::reports {
namespace {

using B = Bilingual;

// The running costs of one row. The trades counter holds only the trades that went into the sums;
// those left out are counted in excluded by build_fee_report, which does not call add for them.
struct FeeAccumulator {
  explicit FeeAccumulator(std::string l) : label(std::move(l)) {}
  std::string label;
  std::uint32_t trades = 0;
  std::uint32_t excluded = 0;
  bool fees_missing = false;
  core::Decimal commission, funding, swap, other, gross, net;

  // Expects a trade with a net result. Amounts that are missing are skipped, and missing fees are
  // remembered so that the row ends up Partial instead of passing for complete.
  void add(const engine::AnalysisTrade& t) {
    ++trades;
    if (!t.fees) fees_missing = true;
    auto plus = [](core::Decimal& sum, const std::optional<core::Decimal>& v) {
      // A zero adds nothing (funding, swap and other fees mostly are).
      if (!v || v->is_zero()) return;
      // Sums of converted amounts stay far inside the decimal's range.
      if (auto s = sum.checked_add(*v)) sum = *s;
    };
    plus(commission, t.commission);
    plus(funding, t.funding);
    plus(swap, t.swap);
    plus(other, t.other_fees);
    plus(gross, t.gross);
    plus(net, t.net);
  }

  // Gives the same result as adding the other accumulator's trades one by one, which is what lets
  // months become totals and two accounts of one name become one row.
  void merge(const FeeAccumulator& o) {
    trades += o.trades;
    excluded += o.excluded;
    fees_missing = fees_missing || o.fees_missing;
    // The pairs hold pointers, so although each pair is copied into the loop variable, the sum is
    // written to this accumulator's own field. A new amount field needs its pair here as well as
    // its line in add and row, or it vanishes from the totals.
    for (auto [sum, part] : {std::pair{&commission, &o.commission}, std::pair{&funding, &o.funding},
                             std::pair{&swap, &o.swap}, std::pair{&other, &o.other}, std::pair{&gross, &o.gross},
                             std::pair{&net, &o.net}}) {
      if (auto v = sum->checked_add(*part)) *sum = *v;
    }
  }

  // Three outcomes: nothing but excluded trades gives an Unavailable row, some excluded trades or
  // missing fees give a Partial one, the rest are Complete. With no trades at all, as in the
  // totals of an empty report, the row is Complete and its sums are zero.
  FeeRow row(std::string key) const {
    FeeRow r;
    r.key = std::move(key);
    r.label = label;
    r.trades = trades;
    r.excluded_trades = excluded;
    if (trades == 0 && excluded > 0) {
      // Every trade of the row lacks its converted result: its costs are
      // unknown, not zero.
      r.quality = core::DataQuality::Unavailable;
      // Returns before any amount is set, so the total stays unknown and sort_by_total puts the
      // row at the end.
      return r;
    }
    r.quality = excluded > 0 || fees_missing ? core::DataQuality::Partial : core::DataQuality::Complete;
    r.commission = commission;
    r.funding = funding;
    r.swap = swap;
    r.other = other;
    r.gross = gross;
    r.net = net;
    // Costs are positive and rebates negative, so they offset each other: commission 10, funding
    // -2, swap 1.5 and other 0 make 9.5, which is 5 % of a gross of 190.
    auto total = commission.checked_add(funding);
    if (total) total = total->checked_add(swap);
    if (total) total = total->checked_add(other);
    r.total = total.value_or(core::Decimal());
    r.pct_of_gross = total ? pct_of_gross(*total, gross) : std::nullopt;
    return r;
  }
};

using FeeMap = std::map<std::string, FeeAccumulator, std::less<>>;

// Local days of instants in one zone, the zone's offset looked up once per
// stretch of equal offset. Instants outside years 1 to 9999 go through the
// core's own conversion.
class LocalDays {
 public:
  explicit LocalDays(const core::TimeZone& zone) : zone_(zone) {}
  // The local day as a count from 1970-01-01. 23:30 UTC on 31 January 2024 is day 19753 in UTC,
  // but with Rome's offset of 3600 s it falls on day 19754, 1 February.
  std::int64_t day_of(std::int64_t ms) {
    const auto sec = floor_div(ms, 1000);
    if (sec < kMinSec || sec > kMaxSec) return floor_div(sec, 86'400) + kOutside;
    // The stretch includes its begin and excludes its end, as the time zone library gives it.
    // Trades close in time share one lookup; a trade from another stretch only costs a new one, so
    // the order of calls does not affect the result.
    if (sec < begin_ || sec >= end_) {
      const auto info = zone_.native().get_info(date::sys_seconds{std::chrono::seconds{sec}});
      begin_ = info.begin.time_since_epoch().count();
      end_ = info.end.time_since_epoch().count();
      offset_ = info.offset.count();
    }
    return floor_div(sec + offset_, 86'400);
  }
  // The local date of the day day_of gave for the same instant.
  core::NaiveDate date_of(std::int64_t ms, std::int64_t day) {
    // Must repeat the range test of day_of: outside the range the day passed in is a shifted
    // marker and not a calendar day, so the date is worked out from the instant itself.
    const auto sec = floor_div(ms, 1000);
    if (sec < kMinSec || sec > kMaxSec) return core::local_date_of_ms(ms, zone_);
    return core::civil_from_days(day);
  }

 private:
  // Rounds down where C++ division cuts towards zero. For -1 ms plain division gives second 0,
  // which is 1970; this gives second -1, still 31 December 1969.
  static std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
  static constexpr std::int64_t kMinSec = -62'135'596'800;  // 0001-01-01
  static constexpr std::int64_t kMaxSec = 253'402'300'799;  // 9999-12-31 23:59:59
  // Milliseconds in 64 bits reach about 1.07e11 days either way, and 2^40 is about 1.1e12. The
  // shifted values thus stay far above the few million days of the calendar range.
  static constexpr std::int64_t kOutside = std::int64_t{1} << 40;  // never equal to a day inside the range
  // Held by reference: the zone must outlive this object.
  const core::TimeZone& zone_;
  // Begin after end is an empty stretch, so the first call looks the offset up whatever its
  // instant.
  std::int64_t begin_ = 1, end_ = 0, offset_ = 0;
};

// The rows come out in key order. For the months this order is final; accounts and symbols are
// sorted again by total.
std::vector<FeeRow> rows_of(const FeeMap& map) {
  std::vector<FeeRow> rows;
  rows.reserve(map.size());
  for (const auto& [key, acc] : map) rows.push_back(acc.row(key));
  return rows;
}

// Unknown totals last.
void sort_by_total(std::vector<FeeRow>& rows) {
  // The largest cost comes first and rebates come after the costs: 12, 7, -3, then the unknown
  // ones. The presence test has to precede the comparison, which reads both totals. Equal totals
  // go by label, so the order is the same on every run.
  std::stable_sort(rows.begin(), rows.end(), [](const FeeRow& a, const FeeRow& b) {
    if (a.total.has_value() != b.total.has_value()) return a.total.has_value();
    if (a.total) {
      if (const int c = core::Decimal::compare(*a.total, *b.total); c != 0) return c > 0;
    }
    return a.label < b.label;
  });
}

using core::ReportSection;
using SV = std::string_view;

// Every metric the summary shows has its definition (and so its label).
constexpr std::array<SV, 39> kSummaryKeys{
    "total_trades",   "closed_trades",      "open_trades",         "wins",           "losses",
    "breakevens",     "win_rate",           "win_rate_ex_be",      "wilson_ci",           "avg_win",        "avg_loss",
    "profit_factor",  "expectancy",         "payoff_ratio",        "avg_r",          "best_trade",
    "worst_trade",    "max_win_streak",     "max_loss_streak",     "gross_pnl",      "net_pnl",
    "total_commission", "total_funding",    "total_swap",          "total_other_fees", "total_fees",
    "long_trades",    "short_trades",       "long_pnl",            "short_pnl",      "avg_holding_ms",
    "avg_holding_win_ms", "avg_holding_loss_ms", "max_drawdown",   "max_drawdown_pct", "current_drawdown",
    "recovery_factor", "sharpe",            "sortino"};
// The sizes in these lists are written by hand. One key too many does not compile, but one too few
// compiles and leaves an empty key at the end, so change the size together with the list.
constexpr std::array<SV, 2> kCapitalKeys{"owned_capital", "prop_nominal_capital"};
constexpr std::array<SV, 3> kCurveKeys{"net_pnl", "max_drawdown", "current_drawdown"};
constexpr std::array<SV, 5> kPeriodKeys{"net_pnl", "gross_pnl", "total_fees", "wins", "losses"};
constexpr std::array<SV, 4> kAccountKeys{"account_contribution", "win_rate", "profit_factor", "expectancy"};
constexpr std::array<SV, 4> kGroupKeys{"win_rate", "profit_factor", "expectancy", "avg_holding_ms"};
constexpr std::array<SV, 5> kFeeKeys{"total_commission", "total_funding", "total_swap", "total_other_fees",
                                     "total_fees"};
constexpr std::array<SV, 3> kDrawdownKeys{"drawdown_episode", "max_drawdown", "max_drawdown_pct"};
constexpr std::array<SV, 8> kPropKeys{"prop_profit_target", "prop_daily_loss",      "prop_max_loss",
                                      "prop_trading_days",  "prop_consistency",     "prop_max_position_size",
                                      "prop_net_cash",      "prop_trader_share"};
constexpr std::array<SV, 6> kTradeKeys{"trade_gross_pnl", "trade_net_pnl", "trade_return_pct",
                                       "risk_amount",     "r_multiple",    "outcome"};

}  // namespace

// Copies the statistics and then corrects one case: when all closed trades were left out, counts
// that would read 0 are emptied. In any other case the metrics pass through unchanged.
ReportSummary report_summary_block(const engine::StatsSummary& summary) {
  ReportSummary out;
  out.metrics = summary.metrics;
  // When a missing rate left out every closed trade, the counts of the
  // included trades (wins, losses, long, short, streaks) are unknown, as
  // the sums are: none of them reads 0.
  const auto find = [&](std::string_view id) {
    // Gives the end iterator when the id is absent, so callers test for it first. The list is not
    // resized afterwards, which keeps the iterators valid.
    return std::find_if(out.metrics.begin(), out.metrics.end(), [&](const auto& m) { return m.id == id; });
  };
  const auto closed = find("closed_trades");
  // The closed count includes the excluded trades, so equality means that none was left: 3 closed
  // and 3 excluded qualify, 3 and 2 do not. The test above zero keeps out an account with no
  // closed trades, where a win count of 0 is true.
  const bool all_left_out = summary.excluded_trades > 0 && closed != out.metrics.end() && closed->value &&
                            *closed->value == core::Decimal::from_i64(summary.excluded_trades);
  if (all_left_out) {
    // The net P&L has the same cause for being unknown, so its note serves as the reason for the
    // emptied counts.
    std::optional<std::string> reason;
    if (auto net = find("net_pnl"); net != out.metrics.end()) reason = net->note_it;
    for (auto& m : out.metrics) {
      // Amounts and ratios are left to the statistics, and a count that already has no value keeps
      // its own note.
      if (m.unit != engine::MetricUnit::Count || !m.value) continue;
      // These three count trades whether or not their result could be converted, so they remain
      // known.
      if (m.id == "total_trades" || m.id == "closed_trades" || m.id == "open_trades") continue;
      m.value.reset();
      m.quality = core::DataQuality::Unavailable;
      m.sample_size = 0;
      m.note_it = reason;
    }
  }
  out.quality = summary.quality;
  out.excluded_trades = summary.excluded_trades;
  out.notes = summary.notes_it;
  return out;
}

// Returns percent units rounded to four places: 12.5 of 300 is 1250 / 300 = 4.1667. A gross of
// zero gives no figure either, which also rules out a division by zero, and overflow gives none
// instead of a wrong one.
std::optional<core::Decimal> pct_of_gross(const core::Decimal& total, const core::Decimal& gross) {
  // A share of a loss reads as a negative cost: as on the Costs page, the
  // figure is defined only over a positive gross.
  if (!gross.is_positive()) return std::nullopt;
  auto scaled = total.checked_mul(core::Decimal::from_i64(100));
  if (!scaled) return std::nullopt;
  auto q = scaled->checked_div(gross);
  if (!q) return std::nullopt;
  auto r = q->round_dp(4).normalize();
  // A share that rounds away, such as -0.00001 %, comes back as a plain zero.
  if (r.is_zero()) return core::Decimal();
  return r;
}

// Takes the trades in any order. Every closed trade with a close time lands in one account, one
// symbol and one month, so each of the three groupings adds up to the same totals.
FeesSection build_fee_report(std::span<const engine::AnalysisTrade> trades, const core::TimeZone& zone,
                             core::DayBasis day_basis, const std::unordered_map<core::Uuid, std::string>& account_names,
                             ReportLang lang) {
  FeeAccumulator totals(kTotalLabel.str(lang));
  // Trades are grouped by account id and symbol first (no label text is
  // formed per trade), then keyed by their labels; a month key is formed
  // once per local day.
  std::unordered_map<core::Uuid, FeeAccumulator> by_account_id;
  // The keys are views of the symbols inside the trades, which must stay in place until the texts
  // are copied into by_symbol below.
  std::unordered_map<std::string_view, FeeAccumulator> by_symbol_text;
  FeeMap by_month;
  LocalDays days(zone);
  std::int64_t last_day = std::numeric_limits<std::int64_t>::min();
  // Points at the current month's entry. Inserting into a std::map does not move its entries, so
  // the pointer stays good while new months are added; a container that relocates them would break
  // this.
  FeeAccumulator* month = nullptr;
  std::uint32_t unconvertible = 0;
  std::uint32_t excluded = 0;
  for (const auto& t : trades) {
    // Open trades are passed over without being counted, so they appear in neither of the two
    // notes.
    if (t.status != core::TradeStatus::Closed || !t.close_time) continue;
    // A closed trade without its converted result is left out of every sum
    // (as by the statistics), but its rows say that they lack it.
    const bool left_out = !t.net;
    // The two counters exclude each other: a trade with neither net result nor fees counts only as
    // left out, since none of its amounts enters a sum.
    if (left_out) {
      ++excluded;
    } else if (!t.fees) {
      ++unconvertible;
    }
    auto add = [&](FeeAccumulator& acc) {
      if (left_out) {
        ++acc.excluded;
      } else {
        acc.add(t);
      }
    };
    // The label is left empty here because the account's name is looked up once per account, after
    // the loop.
    add(by_account_id.try_emplace(t.account_id, std::string()).first->second);
    add(by_symbol_text.try_emplace(t.symbol, t.symbol).first->second);
    // With the opening time as basis, a trade opened on 31 January and closed on 2 February has
    // its costs in January.
    const auto when = day_basis == core::DayBasis::OpenTime ? t.open_time : *t.close_time;
    const auto day = days.day_of(when);
    // Trades of the same day in a row reuse the month found before. Unsorted trades still reach
    // the right month, just with more lookups. The null test covers the first trade, whatever its
    // day.
    if (day != last_day || month == nullptr) {
      auto key = engine::period_bucket_key(2, days.date_of(when, day));
      month = &by_month.try_emplace(key, FeeAccumulator(key)).first->second;
      last_day = day;
    }
    add(*month);
  }
  // Every trade is in exactly one month, and exact sums do not depend on
  // their order: the totals are the months' sums.
  for (const auto& [key, acc] : by_month) totals.merge(acc);
  FeeMap by_account, by_symbol;
  for (auto& [id, acc] : by_account_id) {
    auto name = account_names.find(id);
    // An account without a name is shown under its id, so its costs are not lost.
    auto key = name != account_names.end() ? name->second : id.to_string();
    // Must come before the move below, which takes the label along with the sums.
    acc.label = key;
    // When the key is already there, try_emplace leaves its argument untouched, so the accumulator
    // is still whole and can be merged. With emplace it might have been moved from. Two accounts
    // named "Main" with 4 and 6 trades give one row of 10.
    auto [it, fresh] = by_account.try_emplace(key, std::move(acc));
    // Two ids under one name: one group, as the names key them.
    if (!fresh) it->second.merge(acc);
  }
  for (auto& [sym, acc] : by_symbol_text) by_symbol.try_emplace(std::string(sym), std::move(acc));
  FeesSection out;
  out.totals = totals.row("total");
  out.by_account = rows_of(by_account);
  out.by_symbol = rows_of(by_symbol);
  out.by_month = rows_of(by_month);
  // Sorted only now because the rows come out of the maps in key order. The months are left out so
  // that they keep that order.
  sort_by_total(out.by_account);
  sort_by_total(out.by_symbol);
  if (excluded > 0) {
    // The count is written ungrouped and the words stay plural even for 1. Grouping and the
    // singular come from counted_text in english_texts.hpp, which returns texts it does not know
    // unchanged, so a rewording here concerns it too.
    out.notes.push_back(std::to_string(excluded) + " " +
                        B{"operazioni chiuse escluse dai costi: P&L non disponibile nella valuta di riferimento.",
                          "closed trades excluded from fees: P&L not available in the reference currency."}
                            .str(lang));
  }
  // Unlike the excluded trades, these are in the sums with their net result; only their missing
  // costs add nothing, and this marks their rows Partial.
  if (unconvertible > 0) {
    out.notes.push_back(std::to_string(unconvertible) + " " +
                        B{"operazioni con costi non convertibili nella valuta di riferimento (contati come zero nei "
                          "totali dei costi).",
                          "trades with fees not convertible to the reference currency (counted as zero in fee "
                          "totals)."}
                            .str(lang));
  }
  return out;
}

// Gives eight paragraphs in a fixed order, and a ninth when the data is not complete. They
// describe rules that the calculations apply elsewhere, so a change to such a rule has to be
// carried over into both languages here.
std::vector<std::string> report_criteria(const ReportMeta& meta) {
  const auto lang = meta.lang;
  auto l = [&](B b) { return b.str(lang); };
  std::vector<std::string> out;
  out.push_back(l({"Valuta di riferimento:", "Reference currency:"}) + " " + meta.currency + ". " +
                l({"Ogni importo di un'operazione è convertito con il cambio storico giornaliero del giorno di "
                   "chiusura (UTC); i cambi mancanti non vengono stimati: le operazioni interessate sono escluse "
                   "dalle statistiche e segnalate.",
                   "Every amount of a trade is converted with the historical daily rate of its close date (UTC); "
                   "missing rates are never estimated: affected trades are excluded from statistics and reported."}));
  out.push_back(l({"Fuso orario:", "Timezone:"}) + " " + meta.timezone + ". " +
                l({"I giorni, le settimane (ISO, da lunedì), i mesi e gli anni sono attribuiti secondo la",
                   "Days, weeks (ISO, Monday start), months and years are assigned by"}) +
                " " + day_basis_label(meta.day_basis).str(lang) + ".");
  out.push_back(l({"Statistiche calcolate solo sulle operazioni chiuse con P&L netto noto. Le operazioni aperte sono "
                   "conteggiate a parte e il loro P&L non realizzato non entra mai nelle statistiche.",
                   "Statistics use closed trades with a known net P&L only. Open trades are counted separately and "
                   "their unrealised P&L never enters the statistics."}));
  // The sign rule in numbers: gross 100, commission 4 and funding -1 give a net of 100 - 4 + 1 =
  // 97.
  out.push_back(l({"P&L netto = P&L lordo (movimenti di prezzo) \u2212 commissioni \u2212 funding \u2212 swap \u2212 "
                   "altri costi. Costi positivi = pagati, negativi = rebate.",
                   "Net P&L = gross P&L (price moves) \u2212 commissions \u2212 funding \u2212 swap \u2212 other fees. "
                   "Positive fees = paid, negative = rebates."}));
  out.push_back(l({"Il periodo selezionato filtra le operazioni per data di chiusura (data di apertura se "
                   "l'attribuzione è per apertura); inizio incluso, fine esclusa.",
                   "The selected period filters trades by close time (open time when the day basis is the open "
                   "time); start inclusive, end exclusive."}));
  out.push_back(l({"Il capitale nominale dei conti prop è virtuale: non è mai sommato al capitale posseduto e le "
                   "percentuali sui conti personali richiedono un capitale noto (mai stimato).",
                   "Prop notional capital is virtual: it is never added to owned capital, and percentages on "
                   "personal accounts require a known capital (never estimated)."}));
  out.push_back(l({"Qualità dei dati: Completa = tutti i dati forniti dalla fonte; Parziale = alcuni dati mancanti; "
                   "Stimata = stima esplicita documentata; Non disponibile = non calcolabile. Un valore mancante è "
                   "indicato come tale, mai come zero.",
                   "Data quality: Complete = all inputs provided by the source; Partial = some inputs missing; "
                   "Estimated = explicit documented estimate; Unavailable = cannot be computed. A missing value is "
                   "reported as such, never as zero."}));
  out.push_back(l({"Kavro è in sola lettura: i dati provengono dalle API di lettura dei provider, dai bridge locali o "
                   "da file importati; nessuna operazione può essere inviata o modificata.",
                   "Kavro is read-only: data comes from the providers' read APIs, local bridges or imported files; "
                   "no order can be sent or changed."}));
  if (meta.quality != core::DataQuality::Complete) {
    out.push_back(l({"Qualità complessiva di questo report:", "Overall quality of this report:"}) + " " +
                  quality_label(meta.quality).str(lang) + ".");
  }
  return out;
}

// The returned span points at constant arrays that live as long as the program, so it can be kept.
// There is no default branch, which lets the compiler warn when a new section has no case; a value
// outside the enumeration gives an empty span.
std::span<const std::string_view> section_metric_keys(core::ReportSection section) {
  switch (section) {
    case ReportSection::Summary: return kSummaryKeys;
    case ReportSection::Capital: return kCapitalKeys;
    case ReportSection::EquityCurve: return kCurveKeys;
    case ReportSection::Periods: return kPeriodKeys;
    case ReportSection::Accounts: return kAccountKeys;
    case ReportSection::Symbols:
    case ReportSection::Strategies: return kGroupKeys;
    case ReportSection::Fees: return kFeeKeys;
    case ReportSection::Drawdowns: return kDrawdownKeys;
    case ReportSection::Prop: return kPropKeys;
    case ReportSection::Trades: return kTradeKeys;
  }
  return {};
}

// Sections overlap: net_pnl belongs to the summary, the equity curve and the periods. The keys are
// gathered in section order with such repeats left in, and select_metrics receives them that way.
std::vector<engine::MetricDef> report_metric_definitions(std::span<const core::ReportSection> sections) {
  std::vector<std::string> keys;
  for (auto s : sections) {
    for (auto k : section_metric_keys(s)) keys.emplace_back(k);
  }
  if (keys.empty()) return {};
  const auto catalogue = engine::metric_catalogue();
  return engine::select_metrics(catalogue, keys);
}

}  // namespace kavro::reports
