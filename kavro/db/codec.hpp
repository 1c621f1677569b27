// Column codecs: the shared readers that turn TEXT columns of a result row
// back into typed values (exact decimals, enumeration codes, JSON lists and
// documents), and the writers of the texts those columns hold.
//
// Every reader reports bad stored data as a DbError naming what failed, so a
// damaged row never silently becomes a default value:
//   - the binding's own errors (unknown column name, position out of range,
//     NULL or a non-TEXT value in a required column) pass through as Sqlite;
//   - an unreadable decimal is InvalidData "decimal '<text>'";
//   - an unknown code is InvalidData "<column name or position> = '<text>'";
//   - bad JSON, a wrong element type, an unknown market code or characters
//     after the value are Serialization with the JSON reader's message.
// Decimals are read at the scale of the stored text (1.500 keeps scale 3),
// without trimming. Decimals are written in normalised text form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

// ---- text forms written to columns

// The normalised decimal text every ingest and trade writer stores: trailing
// fraction zeros removed, zero as "0" (never signed or with a fraction), a
// leading minus for negatives, never an exponent. 1.500 -> "1.5".
[[nodiscard]] std::string decimal_text(const core::Decimal& d);
// Binds decimal_text(d), or NULL when absent.
[[nodiscard]] DbResult<void> bind_decimal(Statement& st, int index, const core::Decimal& d);
[[nodiscard]] DbResult<void> bind_opt_decimal(Statement& st, int index, const std::optional<core::Decimal>& d);
// Binds an enumeration's code, or NULL when absent.
template <typename E>
[[nodiscard]] DbResult<void> bind_code(Statement& st, int index, E value) {
  return st.bind_text(index, core::as_str(value));
}
template <typename E>
[[nodiscard]] DbResult<void> bind_opt_code(Statement& st, int index, const std::optional<E>& value) {
  if (!value) return st.bind_null(index);
  return st.bind_text(index, core::as_str(*value));
}

// ["a","b c"]: each text a JSON string, no white space; [] for none.
[[nodiscard]] std::string string_list_to_json(std::span<const std::string> items);
// ["spot","perpetual"]: the codes as JSON strings.
[[nodiscard]] std::string markets_to_json(std::span<const core::MarketType> markets);

// ---- decimal readers
[[nodiscard]] DbResult<core::Decimal> row_decimal(const Statement& row, std::string_view name);
[[nodiscard]] DbResult<core::Decimal> row_decimal_at(const Statement& row, int index);
[[nodiscard]] DbResult<std::optional<core::Decimal>> row_opt_decimal(const Statement& row, std::string_view name);
[[nodiscard]] DbResult<std::optional<core::Decimal>> row_opt_decimal_at(const Statement& row, int index);
// The conversion alone: the stored text in plain, then scientific notation.
[[nodiscard]] DbResult<core::Decimal> decimal_from_column_text(std::string_view text);

// ---- enumeration readers, generic
// `label` is what the error names: the column name, or the position in digits.
template <typename E>
[[nodiscard]] DbResult<E> code_from_column_text(std::string_view text, std::string_view label) {
  if (auto v = core::find_code<E>(text)) return *v;
  std::string msg;
  msg.reserve(label.size() + text.size() + 6);
  msg.append(label).append(" = '").append(text).append("'");
  return std::unexpected(DbError::invalid_data(std::move(msg)));
}
template <typename E>
[[nodiscard]] DbResult<E> row_code(const Statement& row, std::string_view name) {
  KAVRO_TRY(int index, row.index_of(name));
  KAVRO_TRY(std::string text, row.col_text(index));
  return code_from_column_text<E>(text, name);
}
template <typename E>
[[nodiscard]] DbResult<E> row_code_at(const Statement& row, int index) {
  KAVRO_TRY(std::string_view text, row.col_text_view(index));
  if (auto v = core::find_code<E>(text)) return *v;
  return code_from_column_text<E>(text, std::to_string(index));
}
template <typename E>
[[nodiscard]] DbResult<std::optional<E>> row_opt_code(const Statement& row, std::string_view name) {
  KAVRO_TRY(int index, row.index_of(name));
  KAVRO_TRY(std::optional<std::string> text, row.col_opt_text(index));
  if (!text) return std::optional<E>{};
  KAVRO_TRY(E v, code_from_column_text<E>(*text, name));
  return std::optional<E>(v);
}
template <typename E>
[[nodiscard]] DbResult<std::optional<E>> row_opt_code_at(const Statement& row, int index) {
  KAVRO_TRY(std::optional<std::string_view> text, row.col_opt_text_view(index));
  if (!text) return std::optional<E>{};
  if (auto v = core::find_code<E>(*text)) return std::optional<E>(*v);
  KAVRO_TRY(E v, code_from_column_text<E>(*text, std::to_string(index)));
  return std::optional<E>(v);
}

// ---- the named enumeration readers
[[nodiscard]] DbResult<core::AssetClass> row_asset_class(const Statement& row);  // "asset_class"
[[nodiscard]] DbResult<core::AssetClass> row_asset_class_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::MarketType> row_market(const Statement& row, std::string_view name);
[[nodiscard]] DbResult<core::MarketType> row_market_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::ProviderId> row_provider(const Statement& row);  // "provider"
[[nodiscard]] DbResult<core::ProviderId> row_provider_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::SourceKind> row_source(const Statement& row);  // "source"
[[nodiscard]] DbResult<core::SourceKind> row_source_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::SyncStatus> row_sync_status(const Statement& row);  // "status"
[[nodiscard]] DbResult<core::AccountKind> row_account_kind(const Statement& row);  // "kind"
[[nodiscard]] DbResult<core::AccountKind> row_account_kind_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::DataQuality> row_quality(const Statement& row);  // "quality"
[[nodiscard]] DbResult<core::DataQuality> row_quality_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::ConnectionMethod> row_connection(const Statement& row);  // "connection"
[[nodiscard]] DbResult<core::ReconstructionMethod> row_method_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::TradeStatus> row_trade_status_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::Direction> row_direction_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::Side> row_side_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::PositionSide> row_position_side_at(const Statement& row, int index);
[[nodiscard]] DbResult<std::optional<core::EntryKind>> row_opt_entry_kind_at(const Statement& row, int index);
[[nodiscard]] DbResult<std::optional<core::Outcome>> row_opt_outcome(const Statement& row, int index);
[[nodiscard]] DbResult<std::optional<core::LevelSource>> row_opt_level_source(const Statement& row, int index);
[[nodiscard]] DbResult<std::optional<core::PositionMode>> row_position_mode(const Statement& row);  // "position_mode"
[[nodiscard]] DbResult<core::LegRole> row_leg_role(const Statement& row, std::string_view name);

// ---- JSON column readers
[[nodiscard]] DbResult<std::vector<std::string>> row_string_list(const Statement& row, std::string_view name);
[[nodiscard]] DbResult<std::vector<std::string>> row_string_list_at(const Statement& row, int index);
[[nodiscard]] DbResult<std::vector<core::MarketType>> row_markets(const Statement& row);  // "markets"
[[nodiscard]] DbResult<core::json::Value> row_settings_json(const Statement& row);        // "settings"
// The conversions alone.
[[nodiscard]] DbResult<std::vector<std::string>> string_list_from_json(std::string_view text);
[[nodiscard]] DbResult<std::vector<core::MarketType>> markets_from_json(std::string_view text);
[[nodiscard]] DbResult<core::json::Value> json_from_column_text(std::string_view text);

// ---- small helpers shared by the row readers
// Integer flag: NULL is absent, any non-zero value true.
[[nodiscard]] DbResult<std::optional<bool>> row_opt_flag_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::Uuid> row_uuid_at(const Statement& row, int index);
// A trade row's account id, read without a copy of its text.
[[nodiscard]] DbResult<core::Uuid> row_account_id_at(const Statement& row, int index);
[[nodiscard]] DbResult<core::Uuid> uuid_from_column_text(std::string_view text);

}  // namespace kavro::db
