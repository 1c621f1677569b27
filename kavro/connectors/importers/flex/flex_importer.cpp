#include "kavro/connectors/importers/flex/flex_importer.hpp"

#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers::flex {

bool find_flex_root(std::string_view text) {
  // The first 4,096 characters (code points), not bytes.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < 4096 && pos < text.size(); ++n) (void)next_code_point(text, pos);
  const std::string_view head = text.substr(0, pos);
  return head.find("<FlexQueryResponse") != std::string_view::npos ||
         head.find("<FlexStatements") != std::string_view::npos ||
         head.find("<FlexStatement ") != std::string_view::npos;
}

std::uint8_t detect_flex_xml(const ImportFile& file) {
  const std::string_view head = std::string_view(file.bytes).substr(0, 8192);
  // Invalid sequences count as one replacement character each, as next_code_point reads them.
  std::string text;
  std::size_t pos = 0;
  while (pos < head.size()) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(head, pos);
    if (cp == 0xFFFD) {
      text += "\xEF\xBF\xBD";
    } else {
      text.append(head.substr(start, pos - start));
    }
  }
  return find_flex_root(text) ? 95 : 0;
}

std::expected<ImportRecords, ConnectorError> import_flex_xml(const ImportFile&, const ImportOptions&) {
  return std::unexpected(ConnectorError::unsupported("importazione Flex XML non ancora disponibile"));
}

}  // namespace kavro::connectors::importers::flex
