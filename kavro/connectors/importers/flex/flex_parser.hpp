// The Interactive Brokers Flex XML statement reader: an Activity Flex
// statement (FlexQueryResponse > FlexStatements > FlexStatement > sections)
// into executions, tax and cash ledger rows, open positions, daily equity and
// conversion rates. Flex files repeat attributes and use entities a strict
// XML parser refuses, so the document is read by a small tokenizer of our
// own that keeps repeated attributes and leaves an unknown entity as written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/error.hpp"
#include "kavro/connectors/importers/importer.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::importers::flex {

struct FlexParseOptions {
  std::optional<std::string> account_id;     // keep only this account's rows
  std::optional<std::string> base_currency;  // when no AccountInformation gives one
  core::TimeZone time_zone = core::TimeZone::utc();
  core::SourceKind source = core::SourceKind::OfficialReport;
};

struct FlexStatementInfo {
  std::optional<std::string> account_id;
  std::optional<std::string> when_generated;
  std::optional<std::string> base_currency;
  std::optional<std::string> account_name;
  std::optional<core::NaiveDate> from_date;
  std::optional<core::NaiveDate> to_date;
};

struct FlexReport {
  std::vector<FlexStatementInfo> statements;
  std::vector<core::Instrument> instruments;
  std::vector<db::Execution> executions;
  std::vector<db::LedgerEntry> ledger;
  // Those of each account's latest statement (by its period's end, then by
  // when it was generated) that has an OpenPositions section; a row without
  // a report date is as of its own statement's last day.
  std::vector<db::OpenPosition> positions;
  // One per day, ascending: the day's rows of every account of the file
  // added up (of each account the latest statement's), in the report's base
  // currency at the file's own rates where the accounts' currencies differ;
  // a day that cannot be converted has none, and a warning says so.
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::FxRate> fx_rates;
  std::vector<RejectedRow> row_errors;
  // The Trade rows among them, as a sync keeps them to mark the trades around.
  std::vector<AsideFill> aside_fills;
  std::vector<std::string> warnings;
  std::vector<std::string> account_ids;  // ascending
  std::vector<std::string> sections;     // ascending
  std::uint32_t rows = 0;
  // Set when the OpenPositions sections of the latest statements (as for
  // `positions`) hold no row: the end of the last of their days, when
  // nothing was open.
  std::optional<std::int64_t> nothing_open_at;
};

// A Flex date: "%Y%m%d", "%Y-%m-%d", "%m/%d/%Y", "%d-%b-%Y", "%d-%b-%y", "%m/%d/%y".
[[nodiscard]] std::optional<core::NaiveDate> parse_flex_date(std::string_view text);

struct FlexTime {
  std::int64_t ms = 0;
  bool has_time = false;
};
// A Flex date and time as local time of `zone`; a trailing zone word (EST) is dropped unread.
[[nodiscard]] std::optional<FlexTime> parse_flex_datetime(std::string_view text, const core::TimeZone& zone);

[[nodiscard]] std::expected<FlexReport, ConnectorError> parse_flex_statement_xml(std::string_view text,
                                                                                const FlexParseOptions& options);

}  // namespace kavro::connectors::importers::flex
