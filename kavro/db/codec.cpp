/*
 * Converts between typed values and the TEXT or integer columns that store them. A read usually
 * runs in layers: a reader by name finds the column position, a reader by position fetches the
 * text, and a conversion without any row parses it. The first failing layer ends the read, and its
 * error comes back in the DbResult. The enumeration readers only fix the type, and in some cases
 * the column name, for the templates in the header. No state is kept between calls.
 */
#include "kavro/db/codec.hpp"

#include <utility>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::db {

namespace json = core::json;
using core::Decimal;

// Normalising first gives equal values equal text, so 1.500 and 1.5 are both stored as "1.5".
// format_to returns the end of what it wrote, and the length comes from that pointer, not from a
// terminator.
std::string decimal_text(const Decimal& d) {
  char buf[Decimal::kMaxTextLength];
  const Decimal n = d.normalize();
  char* end = n.format_to(buf);
  return std::string(buf, static_cast<std::size_t>(end - buf));
}

// Has to produce the same text as decimal_text, but formats on the stack and so builds no string.
// The view passed on points into this local buffer and is dead once the function returns.
DbResult<void> bind_decimal(Statement& st, int index, const Decimal& d) {
  char buf[Decimal::kMaxTextLength];
  const Decimal n = d.normalize();
  char* end = n.format_to(buf);
  return st.bind_text(index, std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// An absent value becomes NULL, which stays distinct from a stored "0".
DbResult<void> bind_opt_decimal(Statement& st, int index, const std::optional<Decimal>& d) {
  if (!d) return st.bind_null(index);
  return bind_decimal(st, index, *d);
}

std::string string_list_to_json(std::span<const std::string> items) {
  std::string out;
  // Only a starting capacity; longer lists make the string grow.
  out.reserve(128);
  json::write_string_array(out, items);
  return out;
}

// The codes written here must be those of the enumeration table, since markets_from_json accepts
// nothing else.
std::string markets_to_json(std::span<const core::MarketType> markets) {
  std::string out;
  out.reserve(128);
  json::write_market_list(out, markets);
  return out;
}

// ---- decimals

DbResult<Decimal> decimal_from_column_text(std::string_view text) {
  // The parsed value is returned without normalising, so its scale is kept. Reading "1.500" and
  // writing it back through bind_decimal therefore changes the stored text to "1.5".
  if (auto d = Decimal::parse(text)) return *d;
  std::string msg = "decimal '";
  msg.append(text).append("'");
  return std::unexpected(DbError::invalid_data(std::move(msg)));
}

// Parses straight from the column's text without copying it. The view is used up before returning,
// and both the result and an error message own their data.
DbResult<Decimal> row_decimal_at(const Statement& row, int index) {
  KAVRO_TRY(std::string_view text, row.col_text_view(index));
  return decimal_from_column_text(text);
}

DbResult<Decimal> row_decimal(const Statement& row, std::string_view name) {
  KAVRO_TRY(int index, row.index_of(name));
  return row_decimal_at(row, index);
}

// Only NULL counts as absent. Text that is present but unreadable is still an error, so callers
// can tell a missing value from a damaged one.
DbResult<std::optional<Decimal>> row_opt_decimal_at(const Statement& row, int index) {
  KAVRO_TRY(std::optional<std::string_view> text, row.col_opt_text_view(index));
  if (!text) return std::optional<Decimal>{};
  KAVRO_TRY(Decimal d, decimal_from_column_text(*text));
  return std::optional<Decimal>(d);
}

// Looks the name up on every call; in a loop over many rows, the variant by position avoids that.
DbResult<std::optional<Decimal>> row_opt_decimal(const Statement& row, std::string_view name) {
  KAVRO_TRY(int index, row.index_of(name));
  return row_opt_decimal_at(row, index);
}

// ---- enumerations

DbResult<core::AssetClass> row_asset_class(const Statement& row) { return row_code<core::AssetClass>(row, "asset_class"); }
// Readers by position name the position in their errors, as in "3 = 'x'", whereas readers by name
// give the column, as in "asset_class = 'x'".
DbResult<core::AssetClass> row_asset_class_at(const Statement& row, int index) {
  return row_code_at<core::AssetClass>(row, index);
}
DbResult<core::MarketType> row_market(const Statement& row, std::string_view name) {
  return row_code<core::MarketType>(row, name);
}
DbResult<core::MarketType> row_market_at(const Statement& row, int index) { return row_code_at<core::MarketType>(row, index); }
DbResult<core::ProviderId> row_provider(const Statement& row) { return row_code<core::ProviderId>(row, "provider"); }
DbResult<core::ProviderId> row_provider_at(const Statement& row, int index) { return row_code_at<core::ProviderId>(row, index); }
DbResult<core::SourceKind> row_source(const Statement& row) { return row_code<core::SourceKind>(row, "source"); }
DbResult<core::SourceKind> row_source_at(const Statement& row, int index) { return row_code_at<core::SourceKind>(row, index); }
// The column name is fixed, here and in the other readers without a name parameter. The query must
// return a column called exactly that, with an alias if need be, or the lookup fails.
DbResult<core::SyncStatus> row_sync_status(const Statement& row) { return row_code<core::SyncStatus>(row, "status"); }
DbResult<core::AccountKind> row_account_kind(const Statement& row) { return row_code<core::AccountKind>(row, "kind"); }
DbResult<core::AccountKind> row_account_kind_at(const Statement& row, int index) {
  return row_code_at<core::AccountKind>(row, index);
}
DbResult<core::DataQuality> row_quality(const Statement& row) { return row_code<core::DataQuality>(row, "quality"); }
DbResult<core::DataQuality> row_quality_at(const Statement& row, int index) { return row_code_at<core::DataQuality>(row, index); }
DbResult<core::ConnectionMethod> row_connection(const Statement& row) {
  return row_code<core::ConnectionMethod>(row, "connection");
}
DbResult<core::ReconstructionMethod> row_method_at(const Statement& row, int index) {
  return row_code_at<core::ReconstructionMethod>(row, index);
}
DbResult<core::TradeStatus> row_trade_status_at(const Statement& row, int index) {
  return row_code_at<core::TradeStatus>(row, index);
}
DbResult<core::Direction> row_direction_at(const Statement& row, int index) { return row_code_at<core::Direction>(row, index); }
DbResult<core::Side> row_side_at(const Statement& row, int index) { return row_code_at<core::Side>(row, index); }
DbResult<core::PositionSide> row_position_side_at(const Statement& row, int index) {
  return row_code_at<core::PositionSide>(row, index);
}
// In this and the other optional readers, NULL gives an empty optional, but an unknown code is
// still an error.
DbResult<std::optional<core::EntryKind>> row_opt_entry_kind_at(const Statement& row, int index) {
  return row_opt_code_at<core::EntryKind>(row, index);
}
// Takes a position although its name has no _at; the same goes for row_opt_level_source.
DbResult<std::optional<core::Outcome>> row_opt_outcome(const Statement& row, int index) {
  return row_opt_code_at<core::Outcome>(row, index);
}
DbResult<std::optional<core::LevelSource>> row_opt_level_source(const Statement& row, int index) {
  return row_opt_code_at<core::LevelSource>(row, index);
}
DbResult<std::optional<core::PositionMode>> row_position_mode(const Statement& row) {
  return row_opt_code<core::PositionMode>(row, "position_mode");
}
DbResult<core::LegRole> row_leg_role(const Statement& row, std::string_view name) { return row_code<core::LegRole>(row, name); }

// ---- JSON columns

namespace {

// The JSON conversions below pass their reader errors through here, so they all surface as the
// same kind of DbError.
DbError serialization(const json::Error& e) { return DbError::serialization(e.display()); }

}  // namespace

// Accepts one JSON array of strings and nothing else. ["a","b"] gives two items and [] gives none,
// while ["a",1] fails as a whole and drops the "a" already read.
DbResult<std::vector<std::string>> string_list_from_json(std::string_view text) {
  json::TextReader r(text);
  auto kind = r.peek();
  if (!kind) return std::unexpected(serialization(kind.error()));
  // The kind is checked before the array is entered so that the error can say a sequence was
  // expected.
  if (*kind != json::Kind::Array) return std::unexpected(serialization(r.invalid_type("a sequence")));
  if (auto b = r.begin_array(); !b) return std::unexpected(serialization(b.error()));
  std::vector<std::string> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(serialization(more.error()));
    // next_element has three outcomes: an error, true when another item follows, and false at the
    // end of the array.
    if (!*more) break;
    auto s = r.read_string("a string");
    if (!s) return std::unexpected(serialization(s.error()));
    out.emplace_back(*s);
  }
  // Without this check, text after the closing bracket, as in ["a"] x, would be ignored.
  if (auto f = r.finish(); !f) return std::unexpected(serialization(f.error()));
  return out;
}

DbResult<std::vector<core::MarketType>> markets_from_json(std::string_view text) {
  json::TextReader r(text);
  auto kind = r.peek();
  if (!kind) return std::unexpected(serialization(kind.error()));
  if (*kind != json::Kind::Array) return std::unexpected(serialization(r.invalid_type("a sequence")));
  if (auto b = r.begin_array(); !b) return std::unexpected(serialization(b.error()));
  // Built at compile time in the order of the enumeration table. read_code returns an index into
  // this array, and that index is then used on the table itself, so the two must keep the same
  // length and order.
  static constexpr auto kCodes = [] {
    std::array<std::string_view, core::EnumTable<core::MarketType>::entries.size()> codes{};
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = core::EnumTable<core::MarketType>::entries[i].code;
    return codes;
  }();
  std::vector<core::MarketType> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(serialization(more.error()));
    if (!*more) break;
    auto idx = r.read_code(kCodes);
    if (!idx) return std::unexpected(serialization(idx.error()));
    // The index comes from a successful match against kCodes, so it is in range for the table.
    out.push_back(core::EnumTable<core::MarketType>::entries[*idx].value);
  }
  if (auto f = r.finish(); !f) return std::unexpected(serialization(f.error()));
  return out;
}

DbResult<json::Value> json_from_column_text(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(serialization(v.error()));
  // The dereferenced result is an lvalue, so without the move the whole document would be copied.
  return std::move(*v);
}

DbResult<std::vector<std::string>> row_string_list_at(const Statement& row, int index) {
  KAVRO_TRY(std::string_view text, row.col_text_view(index));
  return string_list_from_json(text);
}
DbResult<std::vector<std::string>> row_string_list(const Statement& row, std::string_view name) {
  KAVRO_TRY(int index, row.index_of(name));
  return row_string_list_at(row, index);
}
DbResult<std::vector<core::MarketType>> row_markets(const Statement& row) {
  KAVRO_TRY(int index, row.index_of("markets"));
  KAVRO_TRY(std::string text, row.col_text(index));
  return markets_from_json(text);
}
// Does not check what kind of JSON value the column holds; a caller that needs an object must test
// for it.
DbResult<json::Value> row_settings_json(const Statement& row) {
  KAVRO_TRY(int index, row.index_of("settings"));
  KAVRO_TRY(std::string text, row.col_text(index));
  return json_from_column_text(text);
}

// ---- helpers

DbResult<std::optional<bool>> row_opt_flag_at(const Statement& row, int index) {
  // NULL, 0 and non-zero give three different results: absent, false and true. Both 2 and -1 read
  // as true.
  KAVRO_TRY(std::optional<std::int64_t> v, row.col_opt_i64(index));
  if (!v) return std::optional<bool>{};
  return std::optional<bool>(*v != 0);
}

// A malformed UUID is reported as a binding error, not as invalid data like a bad decimal, which
// matters to callers that branch on the error kind.
DbResult<core::Uuid> uuid_from_column_text(std::string_view text) {
  if (auto u = core::Uuid::parse(text)) return *u;
  std::string msg = "invalid UUID '";
  msg.append(text).append("'");
  return std::unexpected(DbError::binding(std::move(msg)));
}

DbResult<core::Uuid> row_uuid_at(const Statement& row, int index) {
  KAVRO_TRY(std::string text, row.col_text(index));
  return uuid_from_column_text(text);
}

// The error text names account_id whatever index is passed, so use this only for that column;
// row_uuid_at serves the others.
DbResult<core::Uuid> row_account_id_at(const Statement& row, int index) {
  KAVRO_TRY(std::string_view id, row.col_text_view(index));
  auto uuid = core::Uuid::parse(id);
  if (!uuid) return std::unexpected(DbError::binding("invalid UUID in column account_id: '" + std::string(id) + "'"));
  return *uuid;
}

}  // namespace kavro::db
