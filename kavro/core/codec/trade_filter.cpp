/*
 * Converts TradeFilter and ViewContext to and from their compact JSON. The readers are templates
 * over the reader type, so text and parsed trees go through the same field rules.
 * codec::read_struct turns each key into its index in a key array and passes that index to a
 * switch, which reads the value into the matching field; the view reader calls the filter reader
 * for its nested filter. The writers append to a string supplied by the caller and spell the keys
 * out again, so key array, switch and writer must be changed together.
 */
#include "kavro/core/codec/trade_filter.hpp"

#include <array>

#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {

namespace {

// An entry's position is its case number in read_filter_field and its place in the array form:
// minRating is 11, includeDemo 32. A key inserted in the middle shifts all later ones. The size is
// written out, so raising it without adding a key would still compile and leave an empty last key.
constexpr std::array<std::string_view, 33> kFilterKeys{
    "accountIds", "groupIds",   "providers",     "accountKinds", "markets",       "assetClasses", "symbols",
    "strategies", "tags",       "mistakes",      "hasJournal",   "minRating",     "direction",    "outcome",
    "outcomeManual", "beStop",  "status",        "from",         "to",            "timeBasis",    "minDurationMs",
    "maxDurationMs", "minPnl",  "maxPnl",        "minFees",      "maxFees",       "hourFrom",     "hourTo",
    "weekdays",   "sessions",   "text",          "includeArchived", "includeDemo"};

constexpr std::array<std::string_view, 4> kViewKeys{"filter", "currency", "timezone", "dayBasis"};

// Computed at compile time from the key arrays, so these follow an edit of the arrays by
// themselves.
constexpr auto kFilterKeyOrder = codec::key_order(kFilterKeys);
constexpr auto kViewKeyOrder = codec::key_order(kViewKeys);

// Reads one field of the filter; `index` is its position in kFilterKeys.
template <class R>
json::Result<void> read_filter_field(R& r, TradeFilter& f, std::size_t index) {
  using namespace codec;
  // Stores a successful result or passes its error on, leaving the field as it was. `result` is
  // taken by value so that lists and strings can be moved out of it.
  auto assign = [](auto& field, auto result) -> json::Result<void> {
    if (!result) return std::unexpected(std::move(result).error());
    field = std::move(*result);
    return {};
  };
  auto strings = [](R& x) { return read_string(x); };
  // The opt_ helpers wrap a plain reader in read_opt, which is what lets null mean absent. List
  // fields and the last two booleans are read without it, so null is an error there.
  auto opt_bool = [](R& x) { return read_opt(x, [](R& y) { return read_bool(y); }); };
  auto opt_u8 = [](R& x) { return read_opt(x, [](R& y) { return read_u8(y); }); };
  auto opt_i64 = [](R& x) { return read_opt(x, [](R& y) { return read_i64(y); }); };
  auto opt_decimal = [](R& x) { return read_opt(x, [](R& y) { return read_decimal(y); }); };
  switch (index) {
    case 0: return assign(f.account_ids, read_list(r, [](R& x) { return read_uuid(x); }));
    case 1: return assign(f.group_ids, read_list(r, [](R& x) { return read_i64(x); }));
    case 2: return assign(f.providers, read_list(r, [](R& x) { return read_code<ProviderId>(x); }));
    case 3: return assign(f.account_kinds, read_list(r, [](R& x) { return read_code<AccountKind>(x); }));
    case 4: return assign(f.markets, read_list(r, [](R& x) { return read_code<MarketType>(x); }));
    case 5: return assign(f.asset_classes, read_list(r, [](R& x) { return read_code<AssetClass>(x); }));
    case 6: return assign(f.symbols, read_list(r, strings));
    case 7: return assign(f.strategies, read_list(r, strings));
    case 8: return assign(f.tags, read_list(r, strings));
    case 9: return assign(f.mistakes, read_list(r, strings));
    case 10: return assign(f.has_journal, opt_bool(r));
    case 11: return assign(f.min_rating, opt_u8(r));
    case 12: return assign(f.direction, read_opt_code<Direction>(r));
    case 13: return assign(f.outcome, read_opt_code<Outcome>(r));
    case 14: return assign(f.outcome_manual, opt_bool(r));
    case 15: return assign(f.be_stop, opt_bool(r));
    case 16: return assign(f.status, read_opt_code<TradeStatus>(r));
    case 17: return assign(f.from, opt_i64(r));
    case 18: return assign(f.to, opt_i64(r));
    case 19: return assign(f.time_basis, read_opt_code<DayBasis>(r));
    case 20: return assign(f.min_duration_ms, opt_i64(r));
    case 21: return assign(f.max_duration_ms, opt_i64(r));
    case 22: return assign(f.min_pnl, opt_decimal(r));
    case 23: return assign(f.max_pnl, opt_decimal(r));
    case 24: return assign(f.min_fees, opt_decimal(r));
    case 25: return assign(f.max_fees, opt_decimal(r));
    case 26: return assign(f.hour_from, opt_u8(r));
    case 27: return assign(f.hour_to, opt_u8(r));
    case 28: return assign(f.weekdays, read_list(r, [](R& x) { return read_u8(x); }));
    case 29: return assign(f.sessions, read_list(r, [](R& x) { return read_code<TradingSession>(x); }));
    case 30: return assign(f.text, read_opt(r, strings));
    case 31: return assign(f.include_archived, read_bool(r));
    case 32: return assign(f.include_demo, read_bool(r));
    // Not reached for indexes 0 to 32. A key added to kFilterKeys without a case would end here
    // and be accepted with its value dropped.
    default: return {};
  }
}

template <class R>
json::Result<TradeFilter> read_filter(R& r) {
  TradeFilter f;
  // The full FieldSet goes with every field being optional: an array shorter than 33 values is
  // accepted. The returned set of seen fields is not needed, because absent ones keep the
  // initialisers of TradeFilter.
  KAVRO_TRY_VOID(codec::read_struct(r, "struct TradeFilter", kFilterKeys, kFilterKeyOrder, codec::FieldSet().set(),
                                    [&f](R& x, std::size_t index) { return read_filter_field(x, f, index); }));
  return f;
}

template <class R>
json::Result<ViewContext> read_view(R& r) {
  ViewContext v;
  auto read_field = [&v](R& x, std::size_t index) -> json::Result<void> {
    switch (index) {
      case 0: {
        // Uses the same reader, so the nested filter is consumed in place and an error inside it
        // ends the whole view.
        KAVRO_TRY(TradeFilter f, read_filter(x));
        v.filter = std::move(f);
        return {};
      }
      case 1: {
        KAVRO_TRY(std::string s, codec::read_string(x));
        v.currency = std::move(s);
        return {};
      }
      case 2: {
        KAVRO_TRY(std::string s, codec::read_string(x));
        v.timezone = std::move(s);
        return {};
      }
      case 3: {
        KAVRO_TRY(DayBasis b, codec::read_code<DayBasis>(x));
        v.day_basis = b;
        return {};
      }
      default: return {};
    }
  };
  KAVRO_TRY(codec::FieldSet seen,
            codec::read_struct(r, "struct ViewContext", kViewKeys, kViewKeyOrder, codec::FieldSet(), read_field));
  // 0xF sets bits 0 to 3, one for each view key. Without this check an object lacking dayBasis
  // would silently read as CloseTime. A fifth required key would need bit 4, making the mask 0x1F.
  KAVRO_TRY_VOID(codec::require_fields(r, kViewKeys, seen, codec::FieldSet(0xF)));
  return v;
}

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const std::string_view> codec::trade_filter_keys() { return kFilterKeys; }

// The calls must stay in kFilterKeys order, since nothing here checks it and a swapped pair would
// change the text of every filter.
void trade_filter_to_json(const TradeFilter& f, std::string& out) {
  using namespace json;
  ObjectWriter w(out);
  // Where a value is appended straight to `out`, w.key must come immediately before it: both write
  // to the same string, and the key has to be there first.
  w.key("accountIds");
  write_uuid_array(out, f.account_ids);
  w.key("groupIds");
  write_i64_array(out, f.group_ids);
  write_code_list_field<ProviderId>(w, "providers", f.providers);
  write_code_list_field<AccountKind>(w, "accountKinds", f.account_kinds);
  w.key("markets");
  write_market_list(out, f.markets);
  write_code_list_field<AssetClass>(w, "assetClasses", f.asset_classes);
  write_string_list_field(w, "symbols", f.symbols);
  write_string_list_field(w, "strategies", f.strategies);
  write_string_list_field(w, "tags", f.tags);
  write_string_list_field(w, "mistakes", f.mistakes);
  write_opt_bool_field(w, "hasJournal", f.has_journal);
  write_opt_u8_field(w, "minRating", f.min_rating);
  write_opt_code_field<Direction>(w, "direction", f.direction);
  write_opt_code_field<Outcome>(w, "outcome", f.outcome);
  write_opt_bool_field(w, "outcomeManual", f.outcome_manual);
  write_opt_bool_field(w, "beStop", f.be_stop);
  write_opt_code_field<TradeStatus>(w, "status", f.status);
  write_opt_i64_field(w, "from", f.from);
  write_opt_i64_field(w, "to", f.to);
  write_opt_code_field<DayBasis>(w, "timeBasis", f.time_basis);
  write_opt_i64_field(w, "minDurationMs", f.min_duration_ms);
  write_opt_i64_field(w, "maxDurationMs", f.max_duration_ms);
  write_opt_decimal_field(w, "minPnl", f.min_pnl);
  write_opt_decimal_field(w, "maxPnl", f.max_pnl);
  write_opt_decimal_field(w, "minFees", f.min_fees);
  write_opt_decimal_field(w, "maxFees", f.max_fees);
  write_opt_u8_field(w, "hourFrom", f.hour_from);
  write_opt_u8_field(w, "hourTo", f.hour_to);
  write_u8_list_field(w, "weekdays", f.weekdays);
  write_session_list_field(w, "sessions", f.sessions);
  write_opt_string_field(w, "text", f.text);
  write_bool_field(w, "includeArchived", f.include_archived);
  write_bool_field(w, "includeDemo", f.include_demo);
  w.close();
}

std::string trade_filter_to_json(const TradeFilter& filter) {
  std::string out;
  // Only a starting capacity; long lists or texts still make the string grow.
  out.reserve(1024);  // a full filter takes about 900 bytes
  trade_filter_to_json(filter, out);
  return out;
}

std::expected<TradeFilter, json::Error> trade_filter_from_json(std::string_view text) {
  json::TextReader r(text);
  KAVRO_TRY(TradeFilter f, read_filter(r));
  // Reading stops at the end of the filter, so this is what rejects trailing content, as in `{}
  // x`. read_trade_filter has no such step because its document is already one complete value.
  KAVRO_TRY_VOID(r.finish());
  return f;
}

std::expected<TradeFilter, json::Error> read_trade_filter(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_filter(r);
}

void serialize_view_context(const ViewContext& view, std::string& out) {
  using namespace json;
  ObjectWriter w(out);
  w.key("filter");
  // The appending overload puts the filter's object directly after its key, with no temporary
  // string. It closes its own object before w goes on with currency.
  trade_filter_to_json(view.filter, out);
  write_string_field(w, "currency", view.currency);
  write_string_field(w, "timezone", view.timezone);
  write_code_field<DayBasis>(w, "dayBasis", view.day_basis);
  w.close();
}

std::string serialize_view_context(const ViewContext& view) {
  std::string out;
  // The filter's 1024 plus 128 for the other three fields and the key names.
  out.reserve(1152);
  serialize_view_context(view, out);
  return out;
}

// Takes a tree only; defaults do not fill gaps at this level, while the filter inside may still be
// as sparse as `{}`.
std::expected<ViewContext, json::Error> read_view_context(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_view(r);
}

}  // namespace kavro::core
