// The file importers: what every importer shares (the file, the options, the
// column mapping, the result records) and the fixed list of the four
// importers with the matching of a file against them.
//
// An importer turns one statement file into the records of one trading
// account. Importers hold no state, never touch the database, the network or
// the settings, and never fail on one bad row: such a row is rejected with
// its row number and reason and the rest of the file is still imported. A
// broken file is UnexpectedResponse, unusable options or mappings are Config.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/connectors/connector/error.hpp"
#include "kavro/connectors/importers/read_error.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/instrument.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::connectors::importers {

struct ImportFile {
  std::string name;   // last component of the path; "file" when it has none
  std::string bytes;  // the whole content
};

// The mappable fields of the generic table importer, in record order.
inline constexpr std::array<std::string_view, 18> kGenericFields = {
    "time",        "time_of_day",   "symbol",       "side", "qty",  "price",
    "fee",         "fee_asset",     "realized_pnl", "swap", "external_id", "order_id",
    "position_id", "entry",         "sl",           "tp",   "close_time",  "close_price"};

// For each generic field, the header text of the column holding it.
struct ColumnMapping {
  std::array<std::optional<std::string>, kGenericFields.size()> columns;
  std::vector<std::string> buy_values;
  std::vector<std::string> sell_values;
  bool fees_negative = false;

  // The header mapped to `field`; none for an unknown field name.
  [[nodiscard]] const std::optional<std::string>& get(std::string_view field) const;
  // Setting an unknown field name does nothing.
  void set(std::string_view field, std::optional<std::string> header);
  [[nodiscard]] bool has(std::string_view field) const { return get(field).has_value(); }

  friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};

// The mapping from its JSON object (camelCase keys: "time", "timeOfDay",
// "feeAsset", …, "buyValues", "sellValues", "feesNegative"; unknown keys are
// ignored). Config when a value has the wrong JSON type.
[[nodiscard]] std::expected<ColumnMapping, ConnectorError> column_mapping_from_json(const core::json::Value& v);

struct ImportOptions {
  std::string timezone;
  bool day_first = false;
  std::optional<ColumnMapping> mapping;
  std::optional<core::MarketType> default_market;
  std::optional<core::AssetClass> default_asset_class;
  std::optional<std::string> account_currency;
  bool rows_are_round_trips = false;
};

struct RejectedRow {
  std::uint32_t row = 0;
  std::string reason;
  friend bool operator==(const RejectedRow&, const RejectedRow&) = default;
};

struct ImportAccountMeta {
  std::optional<core::ProviderId> provider;
  std::optional<std::string> external_ref;
  std::optional<std::string> name;
  std::optional<std::string> currency;
  std::optional<std::string> server;
  std::optional<core::PositionMode> position_mode;
};

struct ImportRecords {
  std::vector<core::Instrument> instruments;
  std::vector<db::Execution> executions;
  std::vector<db::Order> orders;
  std::vector<db::LedgerEntry> ledger;
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::OpenPosition> positions;
  std::vector<db::LevelEvent> level_events;
  std::vector<db::FxRate> fx_rates;
  std::vector<RejectedRow> rejected;
  std::vector<std::string> notes;
  std::optional<ImportAccountMeta> account;
  std::string importer;
  std::uint32_t rows_total = 0;
  // What tells the file's equity snapshots apart from another file's of the
  // same account, kept with its batch: a statement's report time (both
  // ends), or the period it covers, from the start of its first day to the
  // end of its last (UTC milliseconds). None when the file states neither.
  std::optional<std::pair<std::int64_t, std::int64_t>> reported;
  // Set, with `positions` empty, when the file states that nothing is open:
  // its open-positions section is there with no position in it (and no row
  // it could not read). The time that holds as of, as a position's would be.
  // Where a file writes no such section, only its figures can say so; that
  // is judged where it is stored, against the account's trades.
  std::optional<std::int64_t> nothing_open_at;
};

// What a statement that states no report time is taken as of: the latest
// time its own rows show (its fills, ledger rows, orders and the openings of
// its positions), so that files rank the same whatever order they came in.
// Its positions are stamped with it. The clock only when no row has a time.
std::int64_t as_of_latest_row(ImportRecords& records);

struct ImportCandidate {
  std::string importer_id;
  std::string display_name;
  core::ProviderId provider{};
  std::uint8_t confidence = 0;
};

// Where an importer hands its executions over in batches as it makes them,
// each batch with the instruments first seen in it. The sink may take or
// clear both lists; an error it returns ends the import with that error.
using ExecutionBatchSink =
    std::function<std::expected<void, ConnectorError>(std::vector<core::Instrument>& instruments,
                                                      std::vector<db::Execution>& executions)>;

// Executions per batch of the importers that read large tables.
inline constexpr std::size_t kExecutionBatch = 4096;

class Importer {
 public:
  virtual ~Importer() = default;
  [[nodiscard]] virtual const ProviderDescriptor& descriptor() const = 0;
  // How well the file fits, 0 when this importer does not take it. Never fails.
  [[nodiscard]] virtual std::uint8_t detect(const ImportFile& file) const = 0;
  [[nodiscard]] virtual std::expected<ImportRecords, ConnectorError> import(const ImportFile& file,
                                                                           const ImportOptions& options) const = 0;
  // As import(), but the executions and instruments go to `sink` (the
  // records returned hold neither), so a large file never holds them all at
  // once. By default import() and then one batch of everything.
  [[nodiscard]] virtual std::expected<ImportRecords, ConnectorError> import_in_batches(
      const ImportFile& file, const ImportOptions& options, const ExecutionBatchSink& sink) const;
};

// "ibkr-flex-xml", "mt5-report", "mt4-statement", "generic-table"; built on every call.
[[nodiscard]] std::vector<std::unique_ptr<Importer>> all_importers();
// The importer whose id equals `id` exactly; nullptr for none.
[[nodiscard]] std::unique_ptr<Importer> importer_by_id(std::string_view id);
// What the user is told about a file that is no statement at all.
namespace file_text {
inline constexpr std::string_view kEmpty = "il file è vuoto";
inline constexpr std::string_view kNotASpreadsheet = "il file non è un foglio di calcolo leggibile";
inline constexpr std::string_view kNotAStatement = "il file non sembra un estratto conto testuale";
}  // namespace file_text

// A workbook by its first bytes: a ZIP archive (xlsx, xlsm, xlsb, ods) or a
// compound file (xls).
[[nodiscard]] bool has_workbook_signature(std::string_view bytes);
// A workbook by its name: .xlsx, .xlsm, .xlsb, .xls or .ods, case ignored.
[[nodiscard]] bool has_workbook_name(std::string_view name);
// Nothing but byte-order marks, blanks and line ends.
[[nodiscard]] bool is_empty_file(std::string_view bytes);
// Neither a workbook by its bytes nor text: the decoded start of the file is
// more than 5 % control characters or undecodable bytes.
[[nodiscard]] bool looks_binary(std::string_view bytes);
// "il file è vuoto" or "il file non sembra un estratto conto testuale" for
// a file no importer reads; none otherwise.
[[nodiscard]] std::optional<std::string_view> file_problem(const ImportFile& file);

// Every importer that scores the file above 0, highest first, ties in list
// order; none for an empty or binary file.
[[nodiscard]] std::vector<ImportCandidate> import_candidates(const ImportFile& file);

// The connector error a reader error stands for.
[[nodiscard]] ConnectorError to_connector_error(const ReadError& e);

// True when `name` ends with `suffix`, ASCII case ignored.
[[nodiscard]] bool name_ends_with(std::string_view name, std::string_view suffix);

}  // namespace kavro::connectors::importers
