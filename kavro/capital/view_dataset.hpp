// The view dataset: everything the analyses of one view work on, loaded once
// and converted into the view's reference currency. Immutable once built and
// shared between the dataset cache and every request that reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::capital {

// Figures worked out from a dataset on first use and kept with it, so that
// later requests on the same dataset read them instead of walking every
// trade again. Each is built once: a second asker waits for the first build,
// and a failed build is not kept. A copy of a dataset starts with none, and a
// figure is built again when the trade lists it was built from were replaced
// or resized since (a dataset being filled; shared datasets never change).
struct DatasetStamp {
  const void* trades = nullptr;
  std::size_t trade_count = 0;
  const void* converted = nullptr;
  std::size_t converted_count = 0;
  friend bool operator==(const DatasetStamp&, const DatasetStamp&) = default;
};

class DerivedFigures {
 public:
  DerivedFigures() = default;
  DerivedFigures(const DerivedFigures&) {}
  DerivedFigures(DerivedFigures&&) noexcept {}
  DerivedFigures& operator=(const DerivedFigures&) {
    forget();
    return *this;
  }
  DerivedFigures& operator=(DerivedFigures&&) noexcept {
    forget();
    return *this;
  }
  ~DerivedFigures() = default;

  // The figure kept under `name` for the lists `stamp` names, else build()
  // (an expected of T) stored under it. The figure must be a function of
  // the dataset alone.
  template <class T, class Build>
  auto get(std::string_view name, const DatasetStamp& stamp, Build&& build) const
      -> std::expected<std::shared_ptr<const T>, typename decltype(build())::error_type> {
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(mutex_);
      auto it = slots_.find(name);
      if (it == slots_.end()) it = slots_.emplace(std::string(name), std::make_shared<Slot>()).first;
      slot = it->second;
    }
    std::lock_guard building(slot->mutex);
    if (slot->value && slot->stamp == stamp) return std::static_pointer_cast<const T>(slot->value);
    auto made = build();
    if (!made) return std::unexpected(std::move(made).error());
    auto shared = std::make_shared<const T>(std::move(*made));
    slot->value = shared;
    slot->stamp = stamp;
    return shared;
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::shared_ptr<const void> value;
    DatasetStamp stamp;
  };
  void forget() {
    std::lock_guard lock(mutex_);
    slots_.clear();
  }
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<Slot>, std::less<>> slots_;
};

// What the analyses read of the stored rows over a whole view, one entry per
// trade: the journal's strategy and tags, each distinct value kept once, and
// the break-even stop mark. A dataset loaded from the database keeps these
// in place of its rows (a row with its texts takes more memory than its
// converted record) and reads whole rows again, by id, for the few trades an
// answer lists.
class TradeJournalColumns {
 public:
  void reserve(std::size_t n);
  void push(const std::optional<std::string>& strategy, const std::vector<std::string>& tags, bool be_stop);
  [[nodiscard]] std::size_t size() const { return be_stop_.size(); }
  [[nodiscard]] const std::optional<std::string>& strategy(std::size_t i) const { return strategies_[strategy_[i]]; }
  [[nodiscard]] const std::vector<std::string>& tags(std::size_t i) const { return tag_lists_[tags_[i]]; }
  [[nodiscard]] bool be_stop(std::size_t i) const { return be_stop_[i]; }

 private:
  std::vector<std::uint32_t> strategy_;                             // into strategies_
  std::vector<std::optional<std::string>> strategies_{std::nullopt};  // [0]: none
  std::unordered_map<std::string, std::uint32_t> strategy_ids_;
  std::vector<std::uint32_t> tags_;                          // into tag_lists_
  std::vector<std::vector<std::string>> tag_lists_{{}};      // [0]: no tags
  std::map<std::vector<std::string>, std::uint32_t> tag_ids_;
  std::vector<bool> be_stop_;
};

// Reads the stored rows of the given trade ids again, in the order of the
// ids (a trade no longer stored adds nothing).
using StoredTradeRows = std::function<db::DbResult<std::vector<db::Trade>>(std::span<const std::int64_t> ids)>;

struct ViewDataset {
  core::TradeFilter filter;  // includeDemo replaced by the demoMode setting
  std::string currency;      // as the view gave it
  std::string timezone;      // parses
  core::DayBasis day_basis = core::DayBasis::CloseTime;
  // The stored rows, converted[i] being trades[i]; empty once the dataset
  // keeps journal columns and a row source instead (read them through the
  // accessors below).
  std::vector<db::Trade> trades;
  std::vector<engine::AnalysisTrade> converted;
  TradeJournalColumns journal;  // filled when trades is empty
  StoredTradeRows stored_rows;  // set when trades is empty
  std::vector<engine::MissingRate> missing_rates;
  std::vector<db::Account> accounts;  // every account, archived ones included
  // Closed trades without a result in the view's currency, counted once when
  // the dataset is assembled; absent when not counted.
  std::optional<std::size_t> excluded_closed;
  // Indexes and totals the analyses derive from the trades above.
  DerivedFigures derived;

  // derived.get() for the lists as they stand.
  template <class T, class Build>
  auto derived_figure(std::string_view name, Build&& build) const {
    return derived.get<T>(name, DatasetStamp{trades.data(), trades.size(), converted.data(), converted.size()},
                          std::forward<Build>(build));
  }
};

// The stored row's journal strategy, tags and break-even stop mark of the
// i-th trade, from its row or from the kept columns.
[[nodiscard]] const std::optional<std::string>& trade_strategy(const ViewDataset& dataset, std::size_t i);
[[nodiscard]] const std::vector<std::string>& trade_tags(const ViewDataset& dataset, std::size_t i);
[[nodiscard]] bool trade_be_stop(const ViewDataset& dataset, std::size_t i);
// The stored rows of the trades at the given places of converted, in that
// order: copied from the rows the dataset holds, else read again (a trade
// deleted since adds nothing).
[[nodiscard]] db::DbResult<std::vector<db::Trade>> trade_rows(const ViewDataset& dataset,
                                                              std::span<const std::size_t> places);
// Keeps the journal columns of the dataset's rows and the source to read
// rows again, then lets the rows go.
void keep_journal_columns(ViewDataset& dataset, StoredTradeRows source);

// The rows of one account's converted trades: indexes into converted, in the
// dataset's order.
struct AccountTrades {
  core::Uuid account_id;
  std::vector<std::uint32_t> rows;
};
// Every account with converted trades, by ascending id; worked out once per
// dataset.
[[nodiscard]] const std::vector<AccountTrades>& trades_by_account(const ViewDataset& dataset);
// The distinct accounts of the stored rows, ascending; worked out once per
// dataset.
[[nodiscard]] const std::vector<core::Uuid>& traded_account_ids(const ViewDataset& dataset);

// The closed trades of the whole view left out for want of a result in its
// currency: their count and the rates they lacked, and the count of each
// account that has any. Counted once per dataset, for every answer on the
// view to read.
struct ViewExclusions {
  engine::ExcludedTrades whole;
  std::unordered_map<core::Uuid, std::size_t> by_account;
};
[[nodiscard]] const ViewExclusions& view_exclusions(const ViewDataset& dataset);

// Converts the loaded trades into the view's currency and keeps them with
// the view and the accounts. A trade whose instrument is not among the
// loaded ones is converted without a quote currency and as not inverse.
// The reconstruction's trade shape of a stored row, every figure copied
// (the conversion and the estimators read that shape).
[[nodiscard]] engine::Trade engine_trade_from_row(const db::Trade& row);

// The realisations come as one list grouped by ascending trade id, each
// trade's in their stored order; rows of other trades are ignored. The
// dataset keeps the rows' journal columns and `source` to read whole rows
// again (its trades list stays empty). `trades` are the rows in the
// dataset's order, wherever they were read into; their texts are taken.
[[nodiscard]] ViewDataset assemble_view_dataset(
    const core::ViewContext& view, std::span<db::ViewTradeRow* const> trades,
    const std::unordered_map<std::int64_t, db::StoredInstrument>& instruments,
    std::span<const db::TradeRealization> realizations, std::vector<db::Account> accounts,
    const engine::FxConverter& fx, StoredTradeRows source);

// The closed trades with a result: closed, with a close time and a net
// amount in the reference currency.
[[nodiscard]] inline bool closed_with_result(const engine::AnalysisTrade& t) {
  return t.status == core::TradeStatus::Closed && t.close_time.has_value() && t.net.has_value();
}

}  // namespace kavro::capital
