// The MetaTrader 5 trade-history report importer (HTML or Excel, as the
// terminal's history tab saves it): deals become executions and ledger rows,
// the Orders block orders, the open-positions block positions, the summary
// one equity snapshot (from a Summary block, or from the Balance and Equity
// rows the terminal writes after the Deals block with no title), and the
// header the account description. Times are the broker's server times, read
// in the server zone of the import options.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/importers/importer.hpp"

namespace kavro::connectors::importers::mt {

// 95 with the title and a deals header, 80 with the header alone, 60 with the title alone, else 0.
[[nodiscard]] std::uint8_t mt5_report_score(const CellGrid& grid);

struct Mt5AccountField {
  std::optional<std::string> login;
  std::optional<std::string> currency;
  std::optional<std::string> server;
  std::optional<core::PositionMode> position_mode;
};
// "5012345 (USD, Broker-Server, demo, Hedge)" → login, currency, server, mode.
[[nodiscard]] Mt5AccountField parse_mt5_account_field(std::string_view value);

// 0 unless the name ends ".htm", ".html" or ".xlsx"; else the report grid's score.
[[nodiscard]] std::uint8_t detect_mt5_report(const ImportFile& file);

[[nodiscard]] std::expected<ImportRecords, ConnectorError> import_mt5_report(const ImportFile& file,
                                                                            const ImportOptions& options);

}  // namespace kavro::connectors::importers::mt
