// The program side of the MetaTrader export folder that Kavro's own MQL
// programs write inside the user's terminal: the default export root, the
// check of account.json, the search for an account's export folder, the bar
// index, timeframe names and the rows of the CSV files as the row records the
// MetaTrader builders take. It never writes into the folder and caches
// nothing: every call reads the files again.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/error.hpp"
#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/mt/mt_records.hpp"
#include "kavro/connectors/importers/server_timezone.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors::metatrader {

namespace fs = std::filesystem;
using importers::CsvRecords;
using ServerClock = importers::ServerTimezone;

// An account.json that passed the checks.
struct AccountJsonInfo {
  std::string platform;  // ASCII upper case; empty when absent
  std::optional<std::string> login;
  std::optional<std::string> server;
  core::json::Value doc;
};

struct RatesIndexEntry {
  std::string symbol;
  std::string timeframe;  // ASCII upper case
  std::string file;       // relative, with "/" for every "\"
  std::int64_t first_time = 0;
  std::int64_t last_time = 0;
};

// $APPDATA/MetaQuotes/Terminal/Common/Files/Kavro, or none without APPDATA.
[[nodiscard]] std::optional<fs::path> bridge_export_root();

[[nodiscard]] std::expected<AccountJsonInfo, ConnectorError> read_account_json(const fs::path& folder);
// The key's text as a signed integer (no fraction); absent otherwise.
[[nodiscard]] std::optional<std::int64_t> account_json_int(const AccountJsonInfo& info, std::string_view key);
[[nodiscard]] std::optional<std::int64_t> account_json_int(const core::json::Value& doc, std::string_view key);

// The account's export folder: a given folder holding account.json as it is,
// else the one export under the folder (or the default root) that matches
// platform, login and server.
[[nodiscard]] std::expected<fs::path, ConnectorError> find_export_folder(const std::optional<fs::path>& folder,
                                                                        std::string_view platform,
                                                                        const std::optional<std::string>& login,
                                                                        const std::optional<std::string>& server);

[[nodiscard]] std::expected<std::vector<RatesIndexEntry>, ConnectorError> read_rates_index(const fs::path& folder);

// The rates file an index entry names, only as rates/<one name>.csv inside the
// export folder: the index is written by any program of the terminal, so a
// parent step, a root, a drive or a share names no file.
[[nodiscard]] std::optional<fs::path> rates_file_path(const fs::path& folder, std::string_view file);

// M5 → 5, H1 → 60, D1 → 1440, W1 → 10080, PERIOD_ prefix allowed; MN and anything else → none.
[[nodiscard]] std::optional<std::int64_t> parse_timeframe_minutes(std::string_view text);

// read_csv_records with its read error as a ConnectorError; none for no file.
[[nodiscard]] std::expected<std::optional<CsvRecords>, ConnectorError> read_export_csv(const fs::path& folder,
                                                                                      std::string_view name);

// ---- cells

[[nodiscard]] std::optional<std::string_view> csv_cell(const CsvRecords& records, std::size_t row,
                                                       std::string_view column);
[[nodiscard]] std::expected<std::optional<core::Decimal>, std::string> csv_decimal(const CsvRecords& records,
                                                                                    std::size_t row,
                                                                                    std::string_view column);
[[nodiscard]] std::optional<std::int64_t> csv_i64(const CsvRecords& records, std::size_t row,
                                                  std::string_view column);
// The milliseconds column when above 0, else the seconds one × 1000, as a
// server time turned into UTC ms. An empty ms column name reads seconds only.
[[nodiscard]] std::optional<std::int64_t> csv_server_time(const CsvRecords& records, std::size_t row,
                                                          std::string_view ms_column, std::string_view s_column,
                                                          const ServerClock& clock);
// A server time in ms as UTC ms; a value beyond the calendar unchanged.
[[nodiscard]] std::int64_t server_ms_to_utc(const ServerClock& clock, std::int64_t server_ms);
[[nodiscard]] core::json::Value csv_raw_object(const std::vector<std::string>& headers,
                                               const std::vector<std::string>& row);

// ---- rows

[[nodiscard]] std::expected<importers::mt::Mt5DealRow, std::string> read_mt5_deal_row(const CsvRecords& records,
                                                                                      std::size_t row,
                                                                                      const ServerClock& clock);
[[nodiscard]] std::expected<importers::mt::Mt5OrderRow, std::string> read_mt5_order_row(const CsvRecords& records,
                                                                                        std::size_t row,
                                                                                        const ServerClock& clock);
[[nodiscard]] std::expected<importers::mt::Mt5PositionRow, std::string> read_mt5_position_row(
    const CsvRecords& records, std::size_t row, const ServerClock& clock);
// The MT4 operation code travels as its digit when it is 0 to 7, else as the type name.
[[nodiscard]] std::expected<importers::mt::Mt4OrderRow, std::string> read_mt4_trade_row(const CsvRecords& records,
                                                                                       std::size_t row,
                                                                                       const ServerClock& clock);

using SymbolMap = std::map<std::string, core::Instrument, std::less<>>;
[[nodiscard]] SymbolMap read_mt_symbols(const CsvRecords& records, std::string_view fallback_currency);

// An optional sign and ASCII digits within 64 bits; 0 for anything else.
[[nodiscard]] std::int64_t parse_ticket(std::optional<std::string_view> text);

}  // namespace kavro::connectors::metatrader
