// The generic table importer: any CSV, text or spreadsheet table in which one
// row is one execution, or one closed trade (a round trip). A column mapping
// says which column holds which field; without one it is guessed, first from
// three presets of known platform exports, then from English and Italian
// header synonyms. Rows become executions and instruments only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/importers/importer.hpp"
#include "kavro/connectors/importers/table.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::importers::generic {

// The Italian label of a field in messages ("data/ora", "simbolo", …); "campo" for any other name.
[[nodiscard]] std::string_view generic_field_labels(std::string_view field);

// Lower-cased, accents of Italian vowels dropped, punctuation other than
// "#&()/" turned into blanks, blanks folded, blanks around "/" removed:
// "Open Time (UTC)" → "open time (utc)", "Trade-#" → "trade #".
[[nodiscard]] std::string normalize_header(std::string_view text);

struct GenericPreset {
  std::string_view id;
  std::string_view title;
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> columns;
  std::vector<std::string_view> required;
  std::vector<std::string_view> buy_values;
  std::vector<std::string_view> sell_values;
  bool rows_are_round_trips = false;
};

// "ctrader-history", "ninjatrader8-executions", "ninjatrader8-trades", in the order they are tried.
[[nodiscard]] const std::vector<GenericPreset>& generic_presets();

struct PresetFit {
  ColumnMapping mapping;
  std::vector<std::string_view> missing;  // required fields without a column
};
[[nodiscard]] PresetFit apply_preset(const GenericPreset& preset, const std::vector<std::string>& headers);

struct HeaderGuess {
  ColumnMapping mapping;
  bool rows_are_round_trips = false;
};
[[nodiscard]] HeaderGuess guess_mapping_from_headers(const std::vector<std::string>& headers);

struct MappingGuess {
  ColumnMapping mapping;
  std::optional<std::string> preset;
  bool rows_are_round_trips = false;
};
// A preset when one fits, else the header synonyms; then decides whether fees are written negative.
[[nodiscard]] MappingGuess guess_mapping(const ImportTable& table);

struct NumberError {};
// A number as statements write it: "(1,234.50)" is -1234.5; "", "-", "--",
// "na", "n/a" give none; NumberError when nothing readable is left.
[[nodiscard]] std::expected<std::optional<core::Decimal>, NumberError> parse_table_number(std::string_view text,
                                                                                         bool decimal_comma);

// A cell's date and time as core::parse_timestamp reads it; the fixed
// forms statements mostly write ("2024-03-05 14:30:00", day or month first
// "05/03/2024 14:30:00") are read in place, without trying format after format.
[[nodiscard]] std::expected<std::int64_t, core::CoreError> parse_cell_time(std::string_view text,
                                                                          const core::TimeZone& zone, bool day_first);

// Opening/closing words (in header normal form) to an entry kind.
[[nodiscard]] std::optional<core::EntryKind> parse_entry_word(std::string_view text);

struct GenericRowContext {
  std::optional<std::string> account_currency;
  std::string timezone;
  bool day_first = false;
  core::MarketType default_market = core::MarketType::Other;
  core::AssetClass default_asset_class = core::AssetClass::Other;
  bool rows_are_round_trips = false;
};

// Every row of the table to executions; Config for an incomplete mapping or
// an unknown zone. With a sink, executions and instruments go to it in
// batches of about kExecutionBatch (the last, maybe empty, batch always
// comes). Large tables are converted on several threads; rows, ids and
// batches come out in row order all the same.
[[nodiscard]] std::expected<ImportRecords, ConnectorError> generic_row_to_execution(
    const ImportTable& table, const ColumnMapping& mapping, const GenericRowContext& ctx,
    const ExecutionBatchSink* sink = nullptr);

// 10 for names ending ".csv", ".tsv", ".txt", ".xlsx", ".xls" or ".ods" (ASCII case ignored).
[[nodiscard]] std::uint8_t detect_generic_table(const ImportFile& file);

// The sheet a workbook is read from: the first whose header row holds the
// columns a row needs (by the options' mapping, else by a preset or the
// header synonyms).
[[nodiscard]] SheetTest generic_sheet_test(const ImportOptions& options);

[[nodiscard]] std::expected<ImportRecords, ConnectorError> import_generic_table(const ImportFile& file,
                                                                               const ImportOptions& options);
[[nodiscard]] std::expected<ImportRecords, ConnectorError> import_generic_table_in_batches(
    const ImportFile& file, const ImportOptions& options, const ExecutionBatchSink& sink);

}  // namespace kavro::connectors::importers::generic
