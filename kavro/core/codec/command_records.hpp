// Records that command arguments carry and that no lower layer stores: the
// account draft, the trade explorer's page request, the options of the
// statistics report, of reports and exports, of the two simulations, and the
// arguments of the language model's query-plan tool call. Declared once here
// so that the argument readers (kavro/args) and the services that take the
// records share one type.
//
// Field order is the order of each record's positional JSON form; the
// defaults are those a missing key takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"

namespace kavro::core {

// A new account as the page describes it (create_account, verify_account).
struct AccountDraft {
  std::string name;                            // name
  ProviderId provider{};                       // provider
  std::string connector_id;                    // connectorId
  ConnectionMethod connection{};               // connection
  AccountKind kind{};                          // kind
  std::string base_currency;                   // baseCurrency
  std::vector<MarketType> markets;             // markets
  std::optional<PositionMode> position_mode;   // positionMode
  std::optional<Decimal> nominal_capital;      // nominalCapital
  std::vector<std::string> tags;               // tags
  std::optional<std::string> color;            // color
  json::Value settings;                        // settings: any JSON value, null by default
  std::optional<std::string> notes;            // notes
  std::optional<std::string> external_ref;     // externalRef
  friend bool operator==(const AccountDraft&, const AccountDraft&) = default;
};

// Which slice of the matching trades the explorer lists, in which order.
struct PageRequest {
  std::string sort;          // sort key name, checked by the explorer
  bool desc = false;         // desc
  std::uint64_t offset = 0;  // offset
  std::uint64_t limit = 0;   // limit (0 counts as 1, above 2000 as 2000)
  friend bool operator==(const PageRequest&, const PageRequest&) = default;
};

// Parameters of the statistics report (ranges checked by the report).
struct StatsOptions {
  std::uint32_t window_trades = 0;  // windowTrades
  std::uint32_t window_days = 0;    // windowDays
  double confidence = 0;            // confidence
  std::uint32_t resamples = 0;      // resamples
  std::uint64_t seed = 0;           // seed
  friend bool operator==(const StatsOptions&, const StatsOptions&) = default;
};

struct ReportOptions {
  std::optional<std::vector<ReportSection>> sections;  // sections, in the order given
  std::optional<Uuid> account_id;                      // accountId (account reports)
  std::optional<ReportLang> lang;                      // lang
  std::optional<std::string> title;                    // title
  friend bool operator==(const ReportOptions&, const ReportOptions&) = default;
};

struct ReportSpec {
  ReportKind kind{};       // kind
  ViewContext view;        // view
  ReportOptions options;   // options (every option absent by default)
  friend bool operator==(const ReportSpec&, const ReportSpec&) = default;
};

struct CsvOptions {
  CsvDelimiter delimiter = CsvDelimiter::Comma;  // delimiter
  bool decimal_comma = false;                    // decimalComma
  friend bool operator==(const CsvOptions&, const CsvOptions&) = default;
};

// The seed both simulations use when none is given.
inline constexpr std::uint64_t kDefaultSimulationSeed = 20260301;
inline constexpr std::uint32_t kDefaultSimulationPaths = 5000;

struct MonteCarloOptions {
  McSource source = McSource::NetPnl;                 // source
  std::uint32_t paths = kDefaultSimulationPaths;      // paths
  std::optional<std::uint32_t> trades_per_path;       // tradesPerPath
  std::uint64_t seed = kDefaultSimulationSeed;        // seed
  std::optional<Decimal> initial_capital;             // initialCapital
  std::optional<Decimal> drawdown_threshold;          // drawdownThreshold (unit of the source)
  std::optional<double> drawdown_threshold_pct;       // drawdownThresholdPct
  friend bool operator==(const MonteCarloOptions&, const MonteCarloOptions&) = default;
};

struct RiskOfRuinOptions {
  std::optional<Decimal> capital;                     // capital
  double ruin_threshold_pct = 50.0;                   // ruinThresholdPct
  RuinModel model = RuinModel::FixedAmount;           // model
  std::optional<double> risk_per_trade_pct;           // riskPerTradePct
  std::optional<std::uint32_t> horizon_trades;        // horizonTrades
  std::uint32_t paths = kDefaultSimulationPaths;      // paths
  std::uint64_t seed = kDefaultSimulationSeed;        // seed
  friend bool operator==(const RiskOfRuinOptions&, const RiskOfRuinOptions&) = default;
};

// The arguments of the build_query_plan tool call (snake_case keys); what
// they mean is the planner's.
struct ToolArgs {
  std::optional<std::string> intent;          // intent
  std::optional<std::string> metric;          // metric
  std::optional<std::string> group_by;        // group_by
  std::optional<std::string> order;           // order
  std::optional<std::uint32_t> limit;         // limit
  std::optional<std::string> period;          // period
  std::optional<std::uint32_t> last_days;     // last_days
  std::vector<std::string> accounts;          // accounts (labels shown to the model)
  std::vector<std::string> symbols;           // symbols
  std::vector<std::string> sessions;          // sessions
  std::optional<std::string> direction;       // direction
  std::optional<std::uint32_t> reduction_pct;  // reduction_pct
  friend bool operator==(const ToolArgs&, const ToolArgs&) = default;
};

// The first rows of a table file as the import page previews them.
struct TablePreview {
  std::optional<std::string> sheet;            // workbooks only
  std::optional<std::string> delimiter;        // delimited text only
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;  // the cells of each row
  std::uint32_t total_rows = 0;
  friend bool operator==(const TablePreview&, const TablePreview&) = default;
};

}  // namespace kavro::core
