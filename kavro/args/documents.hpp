// The readers of every argument document of the command interface, the
// settings document and the language model's tool-call arguments; each takes
// one parsed JSON value and gives the record or the reader's error text
// (rules: kavro/args/document.hpp and kavro/args/values.hpp).
//
//   document              fields  positional form
//   AccountDraft          14      markets, tags, settings may be cut off (6 elements -> "invalid length 7")
//   Account               20      all 20
//   AccountGroup          4       all 4
//   AppSettings           17      any prefix
//   IntelligenceSettings  7       any prefix
//   BreakevenRule         3       any prefix (the rule's own defaults: net, 0, 0.1)
//   TradeFilter           33      any prefix
//   ViewContext           4       all 4
//   PageRequest           4       all 4
//   StatsOptions          5       all 5
//   ReportSpec            3       options may be cut off
//   ReportOptions         4       any prefix
//   CsvOptions            2       any prefix
//   MonteCarloOptions     7       any prefix
//   RiskOfRuinOptions     7       any prefix
//   ImportOptions         7       all 7
//   ColumnMapping         21      any prefix
//   PropRuleSet           24      all 24
//   LimitValue            2       both
//   JournalEntry          16      emotions may be cut off (10 elements -> "invalid length 11")
//   DayNote               10      attachments may be cut off (7 elements -> "invalid length 8")
//   JournalAttachment     5       all 5
//   ToolArgs              12      the three lists may be cut off (7..10 elements -> "invalid length 10")
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/args/args.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/core/codec/command_records.hpp"
#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::args {

[[nodiscard]] ReadResult<core::AccountDraft> read_account_draft(const json::Value& v);
[[nodiscard]] ReadResult<db::Account> read_account_arg(const json::Value& v);
[[nodiscard]] ReadResult<db::AccountGroup> read_account_group_arg(const json::Value& v);

// The settings document of save_settings; the legacy key breakevenTolerance
// is ignored here (only the stored document honours it). A document without
// "breakeven" takes the settings' default rule (gross), a "breakeven" of {}
// or [] the rule reader's (net).
[[nodiscard]] ReadResult<core::AppSettings> read_app_settings(const json::Value& v);
// The same document laid over the current settings: an object changes only
// the keys it holds (inside "intelligence" too), so saving one settings group
// keeps every other setting. The breakeven rule is one value, replaced whole;
// the positional array form is complete and read as it is.
[[nodiscard]] ReadResult<core::AppSettings> read_app_settings_over(const core::AppSettings& current,
                                                                   const json::Value& v);
[[nodiscard]] ReadResult<core::IntelligenceSettings> read_intelligence_settings(const json::Value& v);
[[nodiscard]] ReadResult<core::BreakevenRule> read_breakeven_rule(const json::Value& v);
[[nodiscard]] ReadResult<core::BreakevenMode> read_breakeven_mode_value(const json::Value& v);
[[nodiscard]] ReadResult<core::BreakevenMode> read_breakeven_mode(std::string_view text);

[[nodiscard]] ReadResult<core::TradeFilter> read_trade_filter(const json::Value& v);
[[nodiscard]] ReadResult<core::ViewContext> read_view_context(const json::Value& v);
[[nodiscard]] ReadResult<core::PageRequest> read_page_request(const json::Value& v);
[[nodiscard]] ReadResult<core::StatsOptions> read_stats_options(const json::Value& v);

[[nodiscard]] ReadResult<core::ReportSpec> read_report_spec(const json::Value& v);
[[nodiscard]] ReadResult<core::ReportOptions> read_report_options(const json::Value& v);
[[nodiscard]] ReadResult<core::CsvOptions> read_csv_options(const json::Value& v);
[[nodiscard]] ReadResult<core::MonteCarloOptions> read_monte_carlo_options(const json::Value& v);
[[nodiscard]] ReadResult<core::RiskOfRuinOptions> read_ruin_options(const json::Value& v);

[[nodiscard]] ReadResult<connectors::importers::ImportOptions> read_import_options(const json::Value& v);
// null gives no mapping.
[[nodiscard]] ReadResult<std::optional<connectors::importers::ColumnMapping>> read_column_mapping(const json::Value& v);

[[nodiscard]] ReadResult<core::PropRuleSet> read_prop_rules_args(const json::Value& v);
[[nodiscard]] ReadResult<core::LimitValue> read_limit_value(const json::Value& v);

[[nodiscard]] ReadResult<db::JournalEntry> read_journal_save_args(const json::Value& v);
[[nodiscard]] ReadResult<db::DayNote> read_day_note_save_args(const json::Value& v);
[[nodiscard]] ReadResult<std::vector<db::JournalAttachment>> read_attachment_list(const json::Value& v);

[[nodiscard]] ReadResult<core::ToolArgs> read_tool_args(const json::Value& v);

// ---- argument entries of the commands that name them ----------------------------

// `view` (required): dashboard, calendar, query_trades, monte_carlo, ...
[[nodiscard]] std::expected<core::ViewContext, ArgError> view_context_arg(std::string_view command,
                                                                          const Payload& payload);
// `view` of prop_overview (absent or null: no view).
[[nodiscard]] std::expected<std::optional<core::ViewContext>, ArgError> optional_view_context_arg(
    std::string_view command, const Payload& payload);
// `page` of query_trades.
[[nodiscard]] std::expected<core::PageRequest, ArgError> read_page_arg(std::string_view command,
                                                                       const Payload& payload);
// `options` of import_preview and import_commit.
[[nodiscard]] std::expected<connectors::importers::ImportOptions, ArgError> import_options_arg(std::string_view command,
                                                                                    const Payload& payload);
// `csv` of export_trades_csv and export_report (absent or null: no options).
[[nodiscard]] std::expected<std::optional<core::CsvOptions>, ArgError> csv_options_arg(std::string_view command,
                                                                                       const Payload& payload);
// `options` of monte_carlo.
[[nodiscard]] std::expected<core::MonteCarloOptions, ArgError> monte_carlo_options_arg(std::string_view command,
                                                                                       const Payload& payload);
// `ruin` of risk_report (absent or null: no options).
[[nodiscard]] std::expected<std::optional<core::RiskOfRuinOptions>, ArgError> ruin_options_arg(
    std::string_view command, const Payload& payload);

// ---- the catalogue (kavro-dev args, round-trip checks) ---------------------------

// A document by its name: read a value and print the record (compact JSON,
// keys in field order), and print a sampled record.
struct DocumentEntry {
  std::string_view name;  // "AccountDraft"
  ReadResult<std::string> (*read_print)(const json::Value& v);
  std::string (*sample_print)(std::uint64_t seed);
};
[[nodiscard]] std::span<const DocumentEntry> documents();
[[nodiscard]] const DocumentEntry* find_document(std::string_view name);

// An enumeration of the argument readers by its name, with its value names in
// declared order.
struct EnumerationEntry {
  std::string_view name;  // "MarketType"
  std::span<const std::string_view> codes;
  ReadResult<std::string> (*read_print)(const json::Value& v);  // the code as a JSON string
};
[[nodiscard]] std::span<const EnumerationEntry> enumerations();
[[nodiscard]] const EnumerationEntry* find_enumeration(std::string_view name);

// A reader that prints what it read (the printer of the catalogue), by a type
// name: a document, an enumeration, one of text, bool, u8, u16, u32, u64,
// usize, i32, i64, f64, decimal, uuid, or list:<type>. Empty for an unknown
// name.
using PrintingReader = std::function<ReadResult<std::string>(const json::Value&)>;
[[nodiscard]] PrintingReader find_printing_reader(std::string_view type);

}  // namespace kavro::args
