/*
 * Matches a file against the fixed list of importers and holds the helpers they share.
 * import_candidates first turns away files that file_problem names, then asks the importers for a
 * score and sorts by it; importer_by_id fetches one for the actual import. The importers are thin
 * objects around free functions, and one without a batch function falls back to a full import
 * followed by a single batch. Column mappings are read from JSON by position, so the key and field
 * arrays must stay in step.
 */
#include "kavro/connectors/importers/importer.hpp"

#include <algorithm>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/importers/flex/flex_importer.hpp"
#include "kavro/connectors/importers/generic/generic_table.hpp"
#include "kavro/connectors/importers/mt/mt4_statement.hpp"
#include "kavro/connectors/importers/mt/mt5_report.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::importers {
namespace {

using DetectFn = std::uint8_t (*)(const ImportFile&);
using ImportFn = std::expected<ImportRecords, ConnectorError> (*)(const ImportFile&, const ImportOptions&);
using BatchFn = std::expected<ImportRecords, ConnectorError> (*)(const ImportFile&, const ImportOptions&,
                                                                 const ExecutionBatchSink&);

// Adapts free functions to the Importer interface. The index must be the position of the matching
// entry in importer_descriptors(), as nothing else ties the functions to their descriptor.
class TableImporter final : public Importer {
 public:
  TableImporter(std::size_t index, DetectFn d, ImportFn i, BatchFn b = nullptr)
      : index_(index), detect_(d), import_(i), batches_(b) {}
  [[nodiscard]] const ProviderDescriptor& descriptor() const override { return importer_descriptors()[index_]; }
  [[nodiscard]] std::uint8_t detect(const ImportFile& file) const override { return detect_(file); }
  [[nodiscard]] std::expected<ImportRecords, ConnectorError> import(const ImportFile& file,
                                                                   const ImportOptions& options) const override {
    return import_(file, options);
  }
  [[nodiscard]] std::expected<ImportRecords, ConnectorError> import_in_batches(
      const ImportFile& file, const ImportOptions& options, const ExecutionBatchSink& sink) const override {
    // A null batch function means that the base class runs import() on the whole file and passes
    // on the result as one batch.
    if (batches_ != nullptr) return batches_(file, options, sink);
    return Importer::import_in_batches(file, options, sink);
  }

 private:
  std::size_t index_;
  DetectFn detect_;
  ImportFn import_;
  BatchFn batches_;
};

// Runs parallel to kGenericFields: key i fills columns[i], so "timeOfDay" at 1 stands for
// "time_of_day" at 1. Reordering one array alone would put headers under the wrong fields without
// any error.
constexpr std::array<std::string_view, kGenericFields.size()> kJsonKeys = {
    "time",       "timeOfDay", "symbol",      "side",    "qty",      "price",
    "fee",        "feeAsset",  "realizedPnl", "swap",    "externalId", "orderId",
    "positionId", "entry",     "sl",          "tp",      "closeTime",  "closePrice"};

// A JSON null counts as an empty list. A single item that is not text fails the whole list, so no
// partial list reaches the mapping.
std::expected<std::vector<std::string>, ConnectorError> text_list(const core::json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  const auto* arr = v.as_array();
  if (arr == nullptr) return std::unexpected(ConnectorError::config("mappatura: '" + std::string(key) + "' non è un elenco"));
  for (const auto& item : *arr) {
    const auto* s = item.as_string();
    if (s == nullptr) {
      return std::unexpected(ConnectorError::config("mappatura: '" + std::string(key) + "' contiene un valore non testuale"));
    }
    out.push_back(*s);
  }
  return out;
}

}  // namespace

const std::optional<std::string>& ColumnMapping::get(std::string_view field) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::optional<std::string> kNone;
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) return columns[i];
  }
  return kNone;
}

void ColumnMapping::set(std::string_view field, std::optional<std::string> header) {
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) {
      // Passing an empty optional removes the mapping of the field.
      columns[i] = std::move(header);
      return;
    }
  }
}

// Stops at the first value of a wrong type and returns only the error, never a half-filled
// mapping.
std::expected<ColumnMapping, ConnectorError> column_mapping_from_json(const core::json::Value& v) {
  const auto* obj = v.as_object();
  if (obj == nullptr) return std::unexpected(ConnectorError::config("mappatura: serve un oggetto JSON"));
  ColumnMapping m;
  for (std::size_t i = 0; i < kJsonKeys.size(); ++i) {
    const auto* item = obj->find(kJsonKeys[i]);
    // An absent key and an explicit null both leave the column unmapped.
    if (item == nullptr || item->is_null()) continue;
    const auto* s = item->as_string();
    if (s == nullptr) {
      return std::unexpected(ConnectorError::config("mappatura: '" + std::string(kJsonKeys[i]) + "' non è un testo"));
    }
    m.columns[i] = *s;
  }
  if (const auto* b = obj->find("buyValues")) {
    auto list = text_list(*b, "buyValues");
    if (!list) return std::unexpected(list.error());
    m.buy_values = std::move(*list);
  }
  if (const auto* s = obj->find("sellValues")) {
    auto list = text_list(*s, "sellValues");
    if (!list) return std::unexpected(list.error());
    m.sell_values = std::move(*list);
  }
  if (const auto* f = obj->find("feesNegative"); f != nullptr && !f->is_null()) {
    // as_bool() gives a pointer, so this tests the type and not the value: a JSON false passes and
    // is stored on the next line.
    if (f->as_bool() == nullptr) return std::unexpected(ConnectorError::config("mappatura: 'feesNegative' non è un booleano"));
    m.fees_negative = *f->as_bool();
  }
  return m;
}

std::vector<std::unique_ptr<Importer>> all_importers() {
  std::vector<std::unique_ptr<Importer>> list;
  // The numbers pick the descriptors, and the order of the list decides between equal scores in
  // import_candidates. Adding or moving an importer means keeping both in line.
  list.push_back(std::make_unique<TableImporter>(0, flex::detect_flex_xml, flex::import_flex_xml));
  list.push_back(std::make_unique<TableImporter>(1, mt::detect_mt5_report, mt::import_mt5_report));
  list.push_back(std::make_unique<TableImporter>(2, mt::detect_mt4_statement, mt::import_mt4_statement));
  list.push_back(std::make_unique<TableImporter>(3, generic::detect_generic_table, generic::import_generic_table,
                                                 generic::import_generic_table_in_batches));
  return list;
}

std::unique_ptr<Importer> importer_by_id(std::string_view id) {
  for (auto& imp : all_importers()) {
    // The explicit move is needed because `imp` is a reference to an element of the temporary
    // list. It takes the match out before the list and the other importers are destroyed.
    if (imp->descriptor().connector_id == id) return std::move(imp);
  }
  return nullptr;
}

std::expected<ImportRecords, ConnectorError> Importer::import_in_batches(const ImportFile& file,
                                                                        const ImportOptions& options,
                                                                        const ExecutionBatchSink& sink) const {
  auto records = import(file, options);
  // A failed import returns before the sink has seen anything.
  if (!records) return records;
  auto instruments = std::move(records->instruments);
  auto executions = std::move(records->executions);
  // A moved-from vector has no guaranteed content, so clearing is what ensures that the returned
  // records hold neither list.
  records->instruments.clear();
  records->executions.clear();
  // The sink is called once even when both lists are empty. It works on the local lists, so
  // whatever it takes or clears leaves the records alone.
  if (auto r = sink(instruments, executions); !r) return std::unexpected(std::move(r.error()));
  return records;
}

bool has_workbook_signature(std::string_view bytes) {
  static constexpr std::string_view kZip("PK\x03\x04", 4);
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  return bytes.starts_with(kZip) || bytes.starts_with(kCompoundFile);
}

bool has_workbook_name(std::string_view name) {
  // The dot is part of the suffix, so a name such as "xlsx.csv" does not match.
  for (std::string_view ext : {".xlsx", ".xlsm", ".xlsb", ".xls", ".ods"}) {
    if (name_ends_with(name, ext)) return true;
  }
  return false;
}

bool is_empty_file(std::string_view bytes) {
  // Byte-order marks, blanks and line ends only (in UTF-16 too, whose NUL
  // halves are skipped alike). The scan stops at the first other byte.
  std::size_t i = 0;
  // Loops so that several marks in a row are skipped. The index moves only past bytes that
  // matched, so it never exceeds the size and substr cannot throw.
  for (;;) {
    if (bytes.substr(i).starts_with("\xEF\xBB\xBF")) {
      i += 3;
    } else if (bytes.substr(i).starts_with("\xFF\xFE") || bytes.substr(i).starts_with("\xFE\xFF")) {
      i += 2;
    } else {
      break;
    }
  }
  for (; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v' && c != '\0') return false;
  }
  return true;
}

bool looks_binary(std::string_view bytes) {
  // Workbooks are exempt because their packed content would otherwise count as binary and
  // file_problem would turn them away.
  if (has_workbook_signature(bytes)) return false;
  // What the text decoder makes of the start of the file: text has next to
  // no control characters and no undecodable bytes; other files have many.
  constexpr std::size_t kSample = 64 * 1024;
  const std::string text = decode_text_bytes(bytes.substr(0, std::min(bytes.size(), kSample)));
  std::size_t total = 0;
  // With the limits below, 100 characters are binary from 6 odd ones on, since 5 * 20 is not above
  // 100. In a sample of 10, the minimum of 3 odd ones decides.
  std::size_t odd = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    ++total;
    const bool control = (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r' && cp != '\f' && cp != '\v') ||
                         (cp >= 0x7F && cp < 0xA0);
    if (control || cp == 0xFFFD) ++odd;
  }
  // The sample's last character may be cut in two: a few odd ones are text.
  return total > 0 && odd > 2 && odd * 20 > total;
}

std::optional<std::string_view> file_problem(const ImportFile& file) {
  // Asked first, so that a file of nothing but NUL bytes is reported as empty rather than as no
  // statement.
  if (is_empty_file(file.bytes)) return file_text::kEmpty;
  if (looks_binary(file.bytes)) return file_text::kNotAStatement;
  return std::nullopt;
}

std::vector<ImportCandidate> import_candidates(const ImportFile& file) {
  std::vector<ImportCandidate> out;
  // Nothing reads an empty file or one that is no text and no workbook.
  if (file_problem(file)) return out;
  for (const auto& imp : all_importers()) {
    const std::uint8_t score = imp->detect(file);
    if (score == 0) continue;
    const auto& d = imp->descriptor();
    out.push_back({std::string(d.connector_id), std::string(d.display_name), d.provider, score});
  }
  // The sort must be stable: a plain one could swap importers with equal scores.
  std::stable_sort(out.begin(), out.end(),
                   [](const ImportCandidate& a, const ImportCandidate& b) { return a.confidence > b.confidence; });
  return out;
}

ConnectorError to_connector_error(const ReadError& e) {
  return e.kind == ReadError::Kind::Config ? ConnectorError::config(e.message)
                                           : ConnectorError::unexpected_response(e.message);
}

// Call it once the executions, ledger, orders and positions are filled in, as later rows would not
// count. A fill at 1000, an order updated at 1500 and a position opened at 1200 give 1500, which
// overwrites updated_at in the positions.
std::int64_t as_of_latest_row(ImportRecords& records) {
  std::optional<std::int64_t> latest;
  const auto see = [&](std::int64_t t) { latest = latest ? std::max(*latest, t) : t; };
  for (const auto& e : records.executions) see(e.time);
  for (const auto& l : records.ledger) see(l.time);
  for (const auto& o : records.orders) {
    see(o.created_at);
    if (o.updated_at) see(*o.updated_at);
  }
  for (const auto& p : records.positions) {
    if (p.opened_at) see(*p.opened_at);
  }
  const std::int64_t as_of = latest.value_or(core::now_ms());
  for (auto& p : records.positions) p.updated_at = as_of;
  return as_of;
}

bool name_ends_with(std::string_view name, std::string_view suffix) {
  // Without this check the subtraction below would wrap around for a name shorter than the suffix.
  if (name.size() < suffix.size()) return false;
  return ascii_lower(name.substr(name.size() - suffix.size())) == ascii_lower(suffix);
}

}  // namespace kavro::connectors::importers
