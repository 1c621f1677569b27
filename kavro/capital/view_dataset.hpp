// The view dataset: everything the analyses of one view work on, loaded once
// and converted into the view's reference currency. Immutable once built and
// shared between the dataset cache and every request that reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::capital {

struct ViewDataset {
  core::TradeFilter filter;  // includeDemo replaced by the demoMode setting
  std::string currency;      // as the view gave it
  std::string timezone;      // parses
  core::DayBasis day_basis = core::DayBasis::CloseTime;
  std::vector<db::Trade> trades;
  std::vector<engine::AnalysisTrade> converted;  // converted[i] is trades[i]
  std::vector<engine::MissingRate> missing_rates;
  std::vector<db::Account> accounts;  // every account, archived ones included
  // Closed trades without a result in the view's currency, counted once when
  // the dataset is assembled; absent when not counted.
  std::optional<std::size_t> excluded_closed;
};

// Converts the loaded trades into the view's currency and keeps them with
// the view and the accounts. A trade whose instrument is not among the
// loaded ones is converted without a quote currency and as not inverse.
// The reconstruction's trade shape of a stored row, every figure copied
// (the conversion and the estimators read that shape).
[[nodiscard]] engine::Trade engine_trade_from_row(const db::Trade& row);

// The realisations come as one list grouped by ascending trade id, each
// trade's in their stored order; rows of other trades are ignored.
[[nodiscard]] ViewDataset assemble_view_dataset(
    const core::ViewContext& view, std::vector<db::Trade> trades,
    const std::unordered_map<std::int64_t, db::StoredInstrument>& instruments,
    std::span<const db::TradeRealization> realizations, std::vector<db::Account> accounts,
    const engine::FxConverter& fx);

// The closed trades with a result: closed, with a close time and a net
// amount in the reference currency.
[[nodiscard]] inline bool closed_with_result(const engine::AnalysisTrade& t) {
  return t.status == core::TradeStatus::Closed && t.close_time.has_value() && t.net.has_value();
}

}  // namespace kavro::capital
