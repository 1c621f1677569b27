/*
 * Produces the figures shown in answers, as text and as numbers. metric_value_text looks up a
 * summary entry through summary_key, keeps its number and picks a text form by metric, using
 * money_text or duration_text where they fit. summary_of_trades builds such a summary from
 * selected trades.
 */
#include "kavro/intel/answer/formatting.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <fmt/core.h>

#include "kavro/intel/format.hpp"

namespace kavro::intel {

std::string money_text(const core::Decimal& value, std::string_view currency) {
  std::string out;
  // The sign is decided on the unrounded value. Zero gets no plus, and a negative value gets none
  // either.
  if (value.is_positive()) out.push_back('+');
  out += format_decimal_it(value, 2);
  out.push_back(' ');
  out += currency;
  return out;
}

namespace {

// Converting a NaN or out-of-range double to an integer is undefined behaviour in C++, so those
// cases are settled before the cast.
std::int64_t whole_ms(double ms) {
  if (std::isnan(ms)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  // The largest int64 is 2^63 - 1, which a double cannot hold exactly, so the comparison is
  // against 2^63 and includes equality.
  if (ms >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (ms <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(ms);  // truncates toward zero
}

}  // namespace

std::string duration_text(double ms_value) {
  const std::int64_t ms = whole_ms(ms_value);
  // Integer division drops the remainder: 59,999 ms gives "0 min" and 3,599,999 ms gives "59 min".
  // Negative durations also land here, so -120,000 ms gives "-2 min".
  if (ms < 3'600'000) return fmt::format("{} min", ms / 60'000);
  // 7,500,000 ms is 2 whole hours and 125 minutes in total; 125 % 60 leaves 5, hence "2h 5m".
  if (ms < 86'400'000) return fmt::format("{}h {}m", ms / 3'600'000, (ms / 60'000) % 60);
  // 273,600,000 ms is 3 whole days and 4,560 minutes; % 1,440 leaves 240 minutes, hence "3g 4h".
  // Leftover minutes are dropped.
  return fmt::format("{}g {}h", ms / 86'400'000, ((ms / 60'000) % 1'440) / 60);
}

std::string_view summary_key(PlanMetric metric) {
  switch (metric) {
    case PlanMetric::NetPnl: return "net_pnl";
    case PlanMetric::GrossPnl: return "gross_pnl";
    case PlanMetric::Fees: return "total_fees";
    case PlanMetric::WinRate: return "win_rate";
    case PlanMetric::ProfitFactor: return "profit_factor";
    case PlanMetric::Expectancy: return "expectancy";
    case PlanMetric::TradeCount: return "closed_trades";
    case PlanMetric::AvgDuration: return "avg_holding_ms";
    case PlanMetric::MaxDrawdown: return "max_drawdown";
    case PlanMetric::AvgWin: return "avg_win";
    case PlanMetric::AvgLoss: return "avg_loss";
  }
  // Reached only by a value outside the listed enumerators.
  return "net_pnl";
}

std::optional<MetricValueText> metric_value_text(const engine::StatsSummary& summary, PlanMetric metric,
                                                 std::string_view currency) {
  const engine::MetricValue& entry = summary.metric(summary_key(metric));
  if (!entry.value) return std::nullopt;
  const core::Decimal& v = *entry.value;
  // The number is taken before the text is formed, so the abs calls below change only the text.
  MetricValueText out{v.to_double(), {}};
  switch (metric) {
    case PlanMetric::NetPnl:
    case PlanMetric::GrossPnl:
    case PlanMetric::Expectancy:
    case PlanMetric::AvgWin:
    case PlanMetric::AvgLoss:
      out.text = money_text(v, currency);
      break;
    case PlanMetric::Fees:
      // Fees read without a sign: -12.5 and 12.5 both become "12,50" plus the currency.
      out.text = fmt::format("{} {}", format_decimal_it(v.abs(), 2), currency);
      break;
    case PlanMetric::WinRate:
      // The figure is not multiplied by 100, so 55.5 reads "55,5 %".
      out.text = format_decimal_it(v, 1) + " %";
      break;
    case PlanMetric::ProfitFactor:
      out.text = format_decimal_it(v, 2);
      break;
    case PlanMetric::TradeCount:
      out.text = format_decimal_it(v, 0);
      break;
    case PlanMetric::MaxDrawdown:
      // A zero drawdown rounds to zero and so carries no minus.
      out.text = fmt::format("{} {}", format_decimal_it(-v.abs(), 2), currency);
      break;
    case PlanMetric::AvgDuration:
      out.text = duration_text(out.value);
      break;
  }
  return out;
}

engine::StatsSummary summary_of_trades(std::span<const engine::AnalysisTrade* const> trades,
                                       const core::TimeZone& zone) {
  std::vector<engine::AnalysisTrade> copies;
  copies.reserve(trades.size());
  // The engine call gets a contiguous vector, so the referenced trades are copied. Each pointer
  // must be non-null.
  for (const engine::AnalysisTrade* t : trades) copies.push_back(*t);
  engine::SummaryOptions options;
  options.zone = zone;
  return engine::trade_stats_summary(copies, options);
}

}  // namespace kavro::intel
