// The documents of the web copy as the browser reads them once a blob is
// opened: compact JSON, keys in fixed order, every key always written (null
// for an absent value, [] for an empty list), decimals as strings at their
// stored scale, times as integer milliseconds, enumerations as codes.
//
// Single documents ("meta/...") are written whole; journal and day
// documents are cut into parts (journal/KEY[/PART], days/MONTH[/PART]); all
// are handed to one part list that keeps the gzip payload only of parts
// whose digest differs from the one last published.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kavro/app/error.hpp"
#include "kavro/core/codec/app_settings.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/journal.hpp"
#include "kavro/db/repo/records.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/sync_model/partition.hpp"
#include "kavro/sync_model/web.hpp"

namespace kavro::app::web_sync {

inline constexpr std::string_view kInvalidWebLabel = "etichetta della copia web non valida";
inline constexpr std::string_view kWebSerializeFailed = "serializzazione della copia web non riuscita: ";

struct WebPart {
  std::string label;
  std::string sha256;  // of the uncompressed JSON
  std::optional<std::vector<std::uint8_t>> payload;  // gzip; only when new or changed
  std::uint32_t rows = 0;
  sync_model::BlobKind kind = 0;
};

struct PartList {
  std::map<std::string, std::string, std::less<>> known_digests;  // label -> sha256 last published
  std::vector<WebPart> parts;
};

void push_web_part(PartList& list, std::string label, sync_model::BlobKind kind, std::uint32_t rows, std::string json,
                   std::optional<std::vector<std::uint8_t>> gzip);

// ---- records

struct ImageRef {
  std::int64_t attachment_id = 0;
  std::string sha256;
};

struct TradeRow {
  const db::Trade* trade = nullptr;  // its id already the web trade id
  std::span<const db::TradeLeg> legs;
  std::span<const db::TradeRealization> realizations;
  std::vector<const db::StoredExecution*> executions;
  std::vector<const db::StoredLedgerEntry*> costs;
};

void write_trade_row(std::string& out, const TradeRow& row);
void write_journal_row(std::string& out, const db::JournalEntry& entry, bool orphan, std::span<const ImageRef> images);
void write_day_row(std::string& out, const db::DayNote& note, std::span<const ImageRef> images);
void write_position_entry(std::string& out, const db::StoredOpenPosition& position);
void write_trade(std::string& out, const db::Trade& trade);
void write_execution(std::string& out, const db::StoredExecution& e);
void write_ledger_entry(std::string& out, const db::StoredLedgerEntry& e);

// ---- single documents

struct WebAccountGroup {
  std::int64_t id = 0;
  std::string name;
  std::vector<core::Uuid> account_ids;
  std::optional<std::string> color;
};

struct AccountsDocument {
  std::vector<sync_model::WebAccount> accounts;
  std::vector<WebAccountGroup> groups;
  std::vector<std::string> strategies;
};

struct SettingsDocument {
  std::string reference_currency;
  std::string timezone;
  core::DayBasis day_basis{};
  core::BreakevenRule breakeven;
  bool stablecoin_parity = false;
  bool demo_mode = false;
  core::Decimal risk_free_rate;
  std::string language;
  std::uint32_t annualization_days = 0;
};

struct InstrumentsDocument {
  std::vector<db::StoredInstrument> instruments;
};

struct FxYearDocument {
  std::int64_t year = 0;
  std::vector<db::FxRate> rates;
};

struct WebWarning {
  core::Uuid account_id;
  std::int64_t instrument_id = 0;
  db::ReconstructionWarning warning;
};

struct BalancesDocument {
  core::Uuid account_id;
  std::vector<db::EquitySnapshot> equity;
  std::vector<db::StoredOpenPosition> positions;
  std::vector<db::StoredLedgerEntry> flows;  // already stripped
  std::vector<WebWarning> warnings;
};

[[nodiscard]] SettingsDocument web_settings_view(const core::AppSettings& settings);

void write_accounts_json(std::string& out, const AccountsDocument& doc);
void write_settings_json(std::string& out, const SettingsDocument& doc);
void write_instruments_json(std::string& out, const InstrumentsDocument& doc);
void write_fx_json(std::string& out, const FxYearDocument& doc);
void write_balances_json(std::string& out, const BalancesDocument& doc);

// "meta/fx/" and the year, zero-padded to at least four digits.
[[nodiscard]] std::string fx_label(std::int64_t year);

[[nodiscard]] std::expected<void, AppError> write_accounts_document(PartList& list, std::string label,
                                                                    const AccountsDocument& doc, std::uint32_t rows);
[[nodiscard]] std::expected<void, AppError> write_settings_document(PartList& list, std::string label,
                                                                    const SettingsDocument& doc);
[[nodiscard]] std::expected<void, AppError> write_instruments_document(PartList& list, std::string label,
                                                                       const InstrumentsDocument& doc,
                                                                       std::uint32_t rows);
[[nodiscard]] std::expected<void, AppError> write_fx_document(PartList& list, std::string label,
                                                              const FxYearDocument& doc, std::uint32_t rows);
[[nodiscard]] std::expected<void, AppError> write_balances_document(PartList& list, std::string label,
                                                                    const BalancesDocument& doc, std::uint32_t rows);
// Rows already written as compact JSON; cut with the build's budgets.
[[nodiscard]] std::expected<void, AppError> write_journal_documents(PartList& list, std::string_view key,
                                                                    std::span<const std::string> rows);
[[nodiscard]] std::expected<void, AppError> write_day_documents(PartList& list, std::string_view month,
                                                                std::span<const std::string> rows);
// The same for the trades of one account and month.
[[nodiscard]] std::expected<void, AppError> write_trades_documents(PartList& list, const core::Uuid& account,
                                                                   std::string_view month,
                                                                   std::span<const std::string> rows);

}  // namespace kavro::app::web_sync
