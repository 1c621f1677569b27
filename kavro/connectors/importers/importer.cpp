#include "kavro/connectors/importers/importer.hpp"

#include <algorithm>

#include "kavro/connectors/connector/catalogue.hpp"
#include "kavro/connectors/importers/flex/flex_importer.hpp"
#include "kavro/connectors/importers/generic/generic_table.hpp"
#include "kavro/connectors/importers/mt/mt4_statement.hpp"
#include "kavro/connectors/importers/mt/mt5_report.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {
namespace {

using DetectFn = std::uint8_t (*)(const ImportFile&);
using ImportFn = std::expected<ImportRecords, ConnectorError> (*)(const ImportFile&, const ImportOptions&);

class TableImporter final : public Importer {
 public:
  TableImporter(std::size_t index, DetectFn d, ImportFn i) : index_(index), detect_(d), import_(i) {}
  [[nodiscard]] const ProviderDescriptor& descriptor() const override { return importer_descriptors()[index_]; }
  [[nodiscard]] std::uint8_t detect(const ImportFile& file) const override { return detect_(file); }
  [[nodiscard]] std::expected<ImportRecords, ConnectorError> import(const ImportFile& file,
                                                                   const ImportOptions& options) const override {
    return import_(file, options);
  }

 private:
  std::size_t index_;
  DetectFn detect_;
  ImportFn import_;
};

constexpr std::array<std::string_view, kGenericFields.size()> kJsonKeys = {
    "time",       "timeOfDay", "symbol",      "side",    "qty",      "price",
    "fee",        "feeAsset",  "realizedPnl", "swap",    "externalId", "orderId",
    "positionId", "entry",     "sl",          "tp",      "closeTime",  "closePrice"};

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
  static const std::optional<std::string> kNone;
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) return columns[i];
  }
  return kNone;
}

void ColumnMapping::set(std::string_view field, std::optional<std::string> header) {
  for (std::size_t i = 0; i < kGenericFields.size(); ++i) {
    if (kGenericFields[i] == field) {
      columns[i] = std::move(header);
      return;
    }
  }
}

std::expected<ColumnMapping, ConnectorError> column_mapping_from_json(const core::json::Value& v) {
  const auto* obj = v.as_object();
  if (obj == nullptr) return std::unexpected(ConnectorError::config("mappatura: serve un oggetto JSON"));
  ColumnMapping m;
  for (std::size_t i = 0; i < kJsonKeys.size(); ++i) {
    const auto* item = obj->find(kJsonKeys[i]);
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
    if (f->as_bool() == nullptr) return std::unexpected(ConnectorError::config("mappatura: 'feesNegative' non è un booleano"));
    m.fees_negative = *f->as_bool();
  }
  return m;
}

std::vector<std::unique_ptr<Importer>> all_importers() {
  std::vector<std::unique_ptr<Importer>> list;
  list.push_back(std::make_unique<TableImporter>(0, flex::detect_flex_xml, flex::import_flex_xml));
  list.push_back(std::make_unique<TableImporter>(1, mt::detect_mt5_report, mt::import_mt5_report));
  list.push_back(std::make_unique<TableImporter>(2, mt::detect_mt4_statement, mt::import_mt4_statement));
  list.push_back(std::make_unique<TableImporter>(3, generic::detect_generic_table, generic::import_generic_table));
  return list;
}

std::unique_ptr<Importer> importer_by_id(std::string_view id) {
  for (auto& imp : all_importers()) {
    if (imp->descriptor().connector_id == id) return std::move(imp);
  }
  return nullptr;
}

std::vector<ImportCandidate> import_candidates(const ImportFile& file) {
  std::vector<ImportCandidate> out;
  for (const auto& imp : all_importers()) {
    const std::uint8_t score = imp->detect(file);
    if (score == 0) continue;
    const auto& d = imp->descriptor();
    out.push_back({std::string(d.connector_id), std::string(d.display_name), d.provider, score});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ImportCandidate& a, const ImportCandidate& b) { return a.confidence > b.confidence; });
  return out;
}

ConnectorError to_connector_error(const ReadError& e) {
  return e.kind == ReadError::Kind::Config ? ConnectorError::config(e.message)
                                           : ConnectorError::unexpected_response(e.message);
}

bool name_ends_with(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return ascii_lower(name.substr(name.size() - suffix.size())) == ascii_lower(suffix);
}

}  // namespace kavro::connectors::importers
