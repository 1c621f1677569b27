/*
 * Recognises a Flex XML file near its start and turns it into import records. The importer decodes
 * the text, settles the time zone, lets the Flex parser build a report, and moves the report's
 * lists into the records. It then adds what the report does not state as such: the account's
 * details, notes for the user, and the time span the statements cover. No account filter is set,
 * so every account in the file is imported.
 */
#include "kavro/connectors/importers/flex/flex_importer.hpp"

#include "kavro/connectors/importers/flex/flex_parser.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/core/result.hpp"
#include "kavro/core/time.hpp"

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
  // A cut at a byte count can split a multi-byte character; the lossy decoding accepts that, where
  // a strict one would fail on the last character.
  const std::string head = decode_utf8_lossy(std::string_view(file.bytes).substr(0, 8192));
  return find_flex_root(head) ? 95 : 0;
}

std::expected<ImportRecords, ConnectorError> import_flex_xml(const ImportFile& file, const ImportOptions& options) {
  const std::string text = decode_text_bytes(file.bytes);
  const std::string_view given = trim_white_space(options.timezone);
  // Flex files carry no zone; IBKR writes New York time unless the query says otherwise.
  const bool assumed = options.timezone == "UTC";
  // The exact text "UTC" is taken as no choice made and, like a blank one, gives New York. It also
  // adds the note about the assumed zone further down.
  const std::string zone_name = given.empty() || assumed ? "America/New_York" : std::string(options.timezone);
  auto zone = core::TimeZone::from_name(zone_name);
  if (!zone) return std::unexpected(ConnectorError::config("fuso orario non valido: '" + zone_name + "'"));
  FlexParseOptions po;
  po.base_currency = options.account_currency;
  po.time_zone = *zone;
  po.source = core::SourceKind::OfficialReport;
  KAVRO_TRY(auto report, parse_flex_statement_xml(text, po));

  ImportRecords out;
  out.importer = "ibkr-flex-xml";
  // The lists are moved out, not copied. After this, only the parts of `report` left in place may
  // be read, such as `account_ids` and `statements`.
  out.instruments = std::move(report.instruments);
  out.executions = std::move(report.executions);
  out.ledger = std::move(report.ledger);
  out.equity = std::move(report.equity);
  out.positions = std::move(report.positions);
  out.nothing_open_at = report.nothing_open_at;
  out.fx_rates = std::move(report.fx_rates);
  out.rejected = std::move(report.row_errors);
  out.rows_total = report.rows;
  out.notes = std::move(report.warnings);
  if (assumed) out.notes.emplace_back("Fuso orario dei report Flex assunto America/New_York (non documentato da IBKR).");
  if (report.account_ids.size() > 1) {
    std::string list;
    for (const auto& id : report.account_ids) list += (list.empty() ? "" : ", ") + id;
    out.notes.push_back("Il file contiene più conti IBKR (" + list +
                        "): verranno importati tutti nello stesso conto Kavro.");
  }
  ImportAccountMeta meta;
  meta.provider = core::ProviderId::InteractiveBrokers;
  if (!report.statements.empty()) {
    meta.external_ref = report.statements.front().account_id;
    meta.name = report.statements.front().account_name;
  }
  // The reference and name come from the first statement, but the currency from the first that has
  // one, which may be a later statement.
  for (const auto& s : report.statements) {
    if (s.base_currency) {
      meta.currency = s.base_currency;
      break;
    }
  }
  meta.position_mode = core::PositionMode::Netting;
  out.account = std::move(meta);
  // The statements' period: its snapshots are the net asset values of its days.
  std::optional<core::NaiveDate> first;
  std::optional<core::NaiveDate> last;
  for (const auto& s : report.statements) {
    // A statement lacking either end of its period widens neither bound.
    if (!s.from_date || !s.to_date) continue;
    if (!first || *s.from_date < *first) first = s.from_date;
    if (!last || *s.to_date > *last) last = s.to_date;
  }
  if (first && last) {
    // The span ends one millisecond before the local midnight after the last day. Statements from
    // 1 to 31 March give 1 March 00:00 up to just before 1 April 00:00, and going through the
    // calendar keeps this right when clocks change.
    const core::NaiveDate after = core::civil_from_days(core::days_from_civil(*last) + 1);
    out.reported = std::pair{core::local_to_utc_ms(*first, *zone), core::local_to_utc_ms(after, *zone) - 1};
  }
  return out;
}

}  // namespace kavro::connectors::importers::flex
