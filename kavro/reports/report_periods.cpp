// The report's period rows: the engine's rows of the trades with a result,
// and the periods in which closed trades without one were traded.
#include <algorithm>
#include <map>

#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/reports/report_records.hpp"

namespace kavro::reports {

std::vector<ReportPeriodRow> report_period_rows(std::span<const engine::PeriodRow> rows,
                                                std::span<const engine::AnalysisTrade> trades,
                                                const core::TimeZone& zone, core::DayBasis basis,
                                                engine::PeriodKind kind) {
  // The trades left out of a period's figures (no result in the report's
  // currency). A win or a loss does not depend on the currency: their
  // outcomes are still counted.
  struct LeftOut {
    std::string start;
    std::uint32_t trades = 0;
    std::uint32_t wins = 0;
    std::uint32_t losses = 0;
  };
  // Keys sort as their periods do.
  std::map<std::string, LeftOut> left_out;
  for (const engine::AnalysisTrade& t : trades) {
    if (t.status != core::TradeStatus::Closed || !t.close_time || t.net) continue;
    const std::int64_t at = basis == core::DayBasis::OpenTime ? t.open_time : *t.close_time;
    const core::NaiveDate day = core::local_date_of_ms(at, zone);
    auto [it, fresh] = left_out.try_emplace(engine::period_bucket_key(static_cast<int>(kind), day));
    if (fresh) it->second.start = core::format_day_key(engine::period_start(kind, day));
    ++it->second.trades;
    if (t.outcome == core::Outcome::Win) ++it->second.wins;
    if (t.outcome == core::Outcome::Loss) ++it->second.losses;
  }
  std::vector<ReportPeriodRow> out;
  out.reserve(rows.size() + left_out.size());
  auto next = left_out.begin();
  auto flush_before = [&](const std::string* key) {
    for (; next != left_out.end() && (key == nullptr || next->first < *key); ++next) {
      ReportPeriodRow row;  // no figures: none of its trades has one
      row.key = next->first;
      row.start = next->second.start;
      row.trades = next->second.trades;
      row.wins = next->second.wins;
      row.losses = next->second.losses;
      row.quality = core::DataQuality::Unavailable;
      out.push_back(std::move(row));
    }
  };
  for (const engine::PeriodRow& r : rows) {
    flush_before(&r.key);
    ReportPeriodRow row{r.key, r.start, r.net, r.gross, r.fees, r.trades, r.wins, r.losses, r.quality};
    if (next != left_out.end() && next->first == r.key) {
      // Its figures cover the trades with a result; the others lower what is
      // known, but they were traded and their wins and losses are counted.
      row.quality = engine::worst_of(row.quality, core::DataQuality::Partial);
      row.trades += next->second.trades;
      row.wins += next->second.wins;
      row.losses += next->second.losses;
      ++next;
    }
    out.push_back(std::move(row));
  }
  flush_before(nullptr);
  return out;
}

}  // namespace kavro::reports
