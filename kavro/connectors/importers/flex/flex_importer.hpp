// The Interactive Brokers Flex XML file importer: an Activity Flex statement
// saved as XML, read by the Flex statement parser.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "kavro/connectors/importers/importer.hpp"

namespace kavro::connectors::importers::flex {

// The first 4,096 characters name a Flex root element ("<FlexQueryResponse",
// "<FlexStatements" or "<FlexStatement ").
[[nodiscard]] bool find_flex_root(std::string_view text);

// 95 when the first 8,192 bytes, read as UTF-8, hold a Flex root; else 0.
[[nodiscard]] std::uint8_t detect_flex_xml(const ImportFile& file);

[[nodiscard]] std::expected<ImportRecords, ConnectorError> import_flex_xml(const ImportFile& file,
                                                                          const ImportOptions& options);

}  // namespace kavro::connectors::importers::flex
