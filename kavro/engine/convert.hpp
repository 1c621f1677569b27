// Trades in the reference currency: every analysis of a view works on its
// trades converted once into one currency with the rate of one UTC day. A
// trade without a rate stays in the list with its counts, classification and
// times, loses its money figures, is marked unavailable and names the missing
// rate, which the list also collects once. Nothing here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::engine {

class FxConverter;
}  // namespace kavro::engine
namespace kavro::db {
struct ViewTradeRow;
struct TradeRealization;
}  // namespace kavro::db
namespace kavro::engine {

// One trade of the view as the caller assembles it; everything is borrowed.
struct AnalysisTradeSource {
  const Trade* trade = nullptr;                  // must not be null
  std::optional<std::string> quote_currency;     // of the instrument, when known
  bool inverse = false;                          // false when the instrument is unknown
  std::span<const TradeRealization> realizations;
  core::ProviderId provider = core::ProviderId::Manual;
  core::AccountKind account_kind = core::AccountKind::Personal;
};

// One loaded trade of the view, converted straight from its row (no copy
// into the reconstruction's shape): the row's key, symbol and quality notes
// are moved into the converted record, the rest is borrowed. The provider
// and account kind are the row's.
struct StoredTradeSource {
  db::ViewTradeRow* trade = nullptr;                // must not be null
  const std::string* quote_currency = nullptr;      // of the instrument, when known
  bool inverse = false;                             // false when the instrument is unknown
  std::span<const db::TradeRealization> realizations;
};

struct AnalysisRealization {
  std::int64_t time = 0;
  core::Decimal qty;
  std::optional<core::Decimal> gross;
  std::optional<core::Decimal> net;
  friend bool operator==(const AnalysisRealization&, const AnalysisRealization&) = default;
};

// A rate that was sought and not found; ordered field by field.
struct MissingRate {
  std::string from;
  std::string to;
  std::string date;  // "%Y-%m-%d"
  friend auto operator<=>(const MissingRate&, const MissingRate&) = default;
};

// A view's trade with its money figures in the reference currency.
struct AnalysisTrade {
  std::int64_t trade_id = 0;
  std::string key;
  core::Uuid account_id;
  core::ProviderId provider = core::ProviderId::Manual;
  core::AccountKind account_kind = core::AccountKind::Personal;
  std::string symbol;
  core::MarketType market = core::MarketType::Other;
  core::AssetClass asset_class = core::AssetClass::Other;
  core::Direction direction = core::Direction::Long;
  core::TradeStatus status = core::TradeStatus::Closed;
  std::int64_t open_time = 0;
  std::optional<std::int64_t> close_time;
  std::string currency;
  std::optional<core::Decimal> net;
  std::optional<core::Decimal> gross;
  std::optional<core::Decimal> commission;
  std::optional<core::Decimal> funding;
  std::optional<core::Decimal> swap;
  std::optional<core::Decimal> other_fees;
  std::optional<core::Decimal> fees;
  std::optional<core::Decimal> risk;
  std::optional<core::Decimal> r_multiple;
  std::optional<core::Decimal> return_pct;
  std::optional<core::Decimal> notional;
  std::optional<core::Outcome> outcome;
  std::optional<core::Decimal> fx_rate;
  std::optional<std::string> rate_date;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
  std::vector<AnalysisRealization> realizations;
  // The pair ("USDT/EUR") whose missing rate took the money figures away;
  // not sent.
  std::optional<std::string> missing_rate;
  // The day of that rate ("%Y-%m-%d"); not sent.
  std::optional<std::string> missing_rate_day;
  friend bool operator==(const AnalysisTrade&, const AnalysisTrade&) = default;
};

// Closed trades left out of the money figures (no result in the reference
// currency) and the rates that were missing for them, each once. Every
// answer that leaves such trades out counts them with this, over the trades
// of its own scope, and sends the count as "excludedTrades" and the rates as
// "missingRates".
struct ExcludedTrades {
  std::size_t count = 0;
  std::vector<std::string> missing_pairs;  // ascending
  std::vector<MissingRate> missing_rates;  // ascending
};
[[nodiscard]] ExcludedTrades excluded_closed_trades(std::span<const AnalysisTrade> trades);
[[nodiscard]] ExcludedTrades excluded_closed_trades(std::span<const AnalysisTrade* const> trades);
// The one text that says why figures of closed trades are missing or fall
// short: "{n} operazioni chiuse escluse: tasso di cambio USD→EUR non
// disponibile" ("1 operazione chiusa esclusa: …" for one), or, when no rate
// is to blame, the P&L is said to be missing.
[[nodiscard]] std::string excluded_trades_reason(const ExcludedTrades& excluded);
// "1 operazione chiusa esclusa", "{n} operazioni chiuse escluse".
[[nodiscard]] std::string closed_trades_excluded(std::size_t n);
// A pair of currencies as every core text writes it: "EUR→GBP".
[[nodiscard]] std::string rate_pair_text(std::string_view from, std::string_view to);
// The currency a missing rate is named by: the code upper-cased, a USD
// stablecoin as USD when it goes at par (the rate a user can fetch).
[[nodiscard]] std::string fetchable_currency(std::string_view code, bool stablecoin_parity);

struct ConvertedTrade {
  AnalysisTrade trade;
  std::optional<MissingRate> missing;
};

struct ConvertedTrades {
  std::vector<AnalysisTrade> trades;      // input order
  std::vector<MissingRate> missing_rates; // ascending, each once
};

// The reference currency as used: trimmed of Unicode white space, ASCII
// letters upper-cased.
[[nodiscard]] std::string normalize_reference_currency(std::string_view currency);

[[nodiscard]] ConvertedTrade convert_analysis_trade(const AnalysisTradeSource& source, const FxConverter& fx,
                                                    std::string_view reference_currency);
[[nodiscard]] ConvertedTrades convert_analysis_trades(std::span<const AnalysisTradeSource> sources,
                                                      const FxConverter& fx, std::string_view reference_currency);
// The same for loaded rows, taking their texts; the result equals
// converting each row's reconstruction shape. A long list is converted by
// a few threads at once, every rate still looked up once per (currency, day).
[[nodiscard]] ConvertedTrades convert_stored_trades(std::span<const StoredTradeSource> sources, const FxConverter& fx,
                                                    std::string_view reference_currency);

// The JSON form of an analysis trade (fields in their fixed order).
void write_analysis_trade_json(std::string& out, const AnalysisTrade& t);

}  // namespace kavro::engine
