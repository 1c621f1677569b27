// The MetaTrader 4 account statement importer (the HTML report or detailed
// report a terminal saves from its account history; an XLSX of the same grid
// is read too): closed transactions become entry and exit executions and
// ledger rows, open trades become positions with their entry executions,
// working and cancelled pending orders become orders, and the summary one
// equity snapshot. Times are the broker's server times, read in the server
// zone of the import options.
#pragma once

#include <cstdint>
#include <expected>

#include "kavro/connectors/importers/importer.hpp"

namespace kavro::connectors::importers::mt {

// 0 unless the name ends ".htm"/".html"; else the statement grid's score (0, 80, 95).
[[nodiscard]] std::uint8_t detect_mt4_statement(const ImportFile& file);

[[nodiscard]] std::expected<ImportRecords, ConnectorError> import_mt4_statement(const ImportFile& file,
                                                                               const ImportOptions& options);

}  // namespace kavro::connectors::importers::mt
