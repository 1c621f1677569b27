/*
 * Reads and writes a prop rule set as JSON. The text and tree entry points wrap their input in a
 * reader and share read_rules, where read_struct turns each key into an index, read_rule_field
 * stores the value under that index and require_fields then looks for gaps. The writer repeats the
 * same key names by hand. Adding a field therefore means changing kKeys, required_keys, the switch
 * and the writer together.
 */
#include "kavro/core/codec/prop_rule_set.hpp"

#include <array>

#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {

namespace {

// The position of a key is its field index, used by required_keys, by the switch in
// read_rule_field and as its place in the array form. A key put in the middle shifts all that
// follow, so those numbers must move with it. FieldSet has room for 64.
constexpr std::array<std::string_view, 24> kKeys{
    "id",           "accountId",          "version",        "validFrom",       "firmName",
    "program",      "phase",              "nominalCapital", "currency",        "profitTarget",
    "dailyLossLimit", "dailyLossBasis",   "dailyResetTimezone", "dailyResetTime", "maxLossLimit",
    "maxLossType",  "trailingLocksAtInitial", "minTradingDays", "consistencyMaxDayPct", "maxPositionSize",
    "profitSplitPct", "challengeStatus",  "customRules",    "notes"};

// The keys that must be given: all but the nine optional ones.
constexpr codec::FieldSet required_keys() {
  codec::FieldSet s;
  // Left out are 5, 9, 10, 14, 17, 18, 19, 20 and 23. customRules (22) is required although its
  // list may be empty.
  for (std::size_t k : {0, 1, 2, 3, 4, 6, 7, 8, 11, 12, 13, 15, 16, 21, 22}) s.set(k);
  return s;
}

constexpr std::array<std::string_view, 2> kLimitKeys{"amount", "percent"};

// In object form either key may be missing or null, and {} gives a limit with both parts absent,
// as nothing is required afterwards. The array form must hold both places: ["5"] fails with
// invalid length 1, while [null, "5"] sets only the percent.
template <class R>
json::Result<LimitValue> read_limit(R& r) {
  LimitValue v;
  auto read_field = [&v](R& x, std::size_t index) -> json::Result<void> {
    KAVRO_TRY(auto d, codec::read_opt(x, [](R& y) { return codec::read_decimal(y); }));
    (index == 0 ? v.amount : v.percent) = d;
    return {};
  };
  KAVRO_TRY_VOID(codec::read_struct(r, "struct LimitValue", kLimitKeys, codec::ShortArray::Fails, read_field));
  return v;
}

// Reads the value of one field into `p`; `index` is the key's position in kKeys. A failed read
// leaves the field as it was and passes the error up.
template <class R>
json::Result<void> read_rule_field(R& r, PropRuleSet& p, std::size_t index) {
  using namespace codec;
  // Takes the result by value so that either the error or the value can be moved out, whatever the
  // field's type.
  auto assign = [](auto& field, auto result) -> json::Result<void> {
    if (!result) return std::unexpected(std::move(result).error());
    field = std::move(*result);
    return {};
  };
  // For these fields null and a missing key end the same way, with an empty optional.
  auto opt_decimal = [](R& x) { return read_opt(x, [](R& y) { return read_decimal(y); }); };
  auto opt_string = [](R& x) { return read_opt(x, [](R& y) { return read_string(y); }); };
  auto opt_limit = [](R& x) { return read_opt(x, [](R& y) { return read_limit(y); }); };
  switch (index) {
    case 0: return assign(p.id, read_i64(r));
    case 1: return assign(p.account_id, read_uuid(r));
    case 2: return assign(p.version, read_u32(r));
    case 3: return assign(p.valid_from, read_i64(r));
    case 4: return assign(p.firm_name, read_string(r));
    case 5: return assign(p.program, opt_string(r));
    case 6: return assign(p.phase, read_code<PropPhase>(r));
    case 7: return assign(p.nominal_capital, read_decimal(r));
    case 8: return assign(p.currency, read_string(r));
    case 9: return assign(p.profit_target, opt_limit(r));
    case 10: return assign(p.daily_loss_limit, opt_limit(r));
    case 11: return assign(p.daily_loss_basis, read_code<DailyLossBasis>(r));
    case 12: return assign(p.daily_reset_timezone, read_string(r));
    case 13: return assign(p.daily_reset_time, read_string(r));
    case 14: return assign(p.max_loss_limit, opt_limit(r));
    case 15: return assign(p.max_loss_type, read_code<MaxLossType>(r));
    case 16: return assign(p.trailing_locks_at_initial, read_bool(r));
    case 17: return assign(p.min_trading_days, read_opt(r, [](R& y) { return read_u32(y); }));
    case 18: return assign(p.consistency_max_day_pct, opt_decimal(r));
    case 19: return assign(p.max_position_size, opt_decimal(r));
    case 20: return assign(p.profit_split_pct, opt_decimal(r));
    case 21: return assign(p.challenge_status, read_code<ChallengeStatus>(r));
    case 22: return assign(p.custom_rules, read_list(r, [](R& y) { return read_string(y); }));
    case 23: return assign(p.notes, opt_string(r));
    // read_struct passes only 0 to 23, so this is not reached now. A new key needs its own case,
    // because this branch reports success without consuming the value.
    default: return {};
  }
}

template <class R>
json::Result<PropRuleSet> read_rules(R& r) {
  PropRuleSet p;
  // Fails makes the array form strict even for optional fields at the end: 23 elements give
  // invalid length 23, whereas an object may simply leave out notes.
  KAVRO_TRY(codec::FieldSet seen,
            codec::read_struct(r, "struct PropRuleSet", kKeys, codec::ShortArray::Fails,
                               [&p](R& x, std::size_t index) { return read_rule_field(x, p, index); }));
  // Runs after the whole record is read, so a bad value is reported before a missing key. Among
  // missing keys the first in kKeys order is named: {} reports `id`.
  KAVRO_TRY_VOID(codec::require_fields(r, kKeys, seen, required_keys()));
  return p;
}

}  // namespace

namespace json {

// This and the next three wrappers fix the enum type for write_code_field; read_rule_field reads
// the values back through read_code with the same type.
void write_prop_phase_field(ObjectWriter& w, std::string_view key, PropPhase value) {
  write_code_field<PropPhase>(w, key, value);
}
void write_daily_loss_basis_field(ObjectWriter& w, std::string_view key, DailyLossBasis value) {
  write_code_field<DailyLossBasis>(w, key, value);
}
void write_max_loss_type_field(ObjectWriter& w, std::string_view key, MaxLossType value) {
  write_code_field<MaxLossType>(w, key, value);
}
void write_challenge_status_field(ObjectWriter& w, std::string_view key, ChallengeStatus value) {
  write_code_field<ChallengeStatus>(w, key, value);
}
void write_opt_limit_value_field(ObjectWriter& w, std::string_view key, const std::optional<LimitValue>& value) {
  // The key goes out before the test, so an absent limit is written as null, which read_opt takes
  // back as absent.
  w.key(key);
  if (!value) {
    w.out() += "null";
    return;
  }
  // Writes into the same buffer as `w`, so the inner object has to be closed before `w` gets its
  // next field.
  ObjectWriter inner(w.out());
  write_opt_decimal_field(inner, "amount", value->amount);
  write_opt_decimal_field(inner, "percent", value->percent);
  inner.close();
}

}  // namespace json

// Adds to `out` without clearing it, so the caller can place the object inside a longer text.
void prop_rule_set_to_json(const PropRuleSet& p, std::string& out) {
  using namespace json;
  ObjectWriter w(out);
  // The order follows kKeys. Reading back does not depend on it, since read_struct is called
  // without a key order and searches, but a fixed order gives equal records equal text.
  write_i64_field(w, "id", p.id);
  write_uuid_field(w, "accountId", p.account_id);
  write_u32_field(w, "version", p.version);
  write_i64_field(w, "validFrom", p.valid_from);
  write_string_field(w, "firmName", p.firm_name);
  write_opt_string_field(w, "program", p.program);
  write_prop_phase_field(w, "phase", p.phase);
  write_decimal_field(w, "nominalCapital", p.nominal_capital);
  write_string_field(w, "currency", p.currency);
  write_opt_limit_value_field(w, "profitTarget", p.profit_target);
  write_opt_limit_value_field(w, "dailyLossLimit", p.daily_loss_limit);
  write_daily_loss_basis_field(w, "dailyLossBasis", p.daily_loss_basis);
  write_string_field(w, "dailyResetTimezone", p.daily_reset_timezone);
  write_string_field(w, "dailyResetTime", p.daily_reset_time);
  write_opt_limit_value_field(w, "maxLossLimit", p.max_loss_limit);
  write_max_loss_type_field(w, "maxLossType", p.max_loss_type);
  write_bool_field(w, "trailingLocksAtInitial", p.trailing_locks_at_initial);
  write_opt_u32_field(w, "minTradingDays", p.min_trading_days);
  write_opt_decimal_field(w, "consistencyMaxDayPct", p.consistency_max_day_pct);
  write_opt_decimal_field(w, "maxPositionSize", p.max_position_size);
  write_opt_decimal_field(w, "profitSplitPct", p.profit_split_pct);
  write_challenge_status_field(w, "challengeStatus", p.challenge_status);
  write_string_list_field(w, "customRules", p.custom_rules);
  write_opt_string_field(w, "notes", p.notes);
  w.close();
}

std::string prop_rule_set_to_json(const PropRuleSet& rules) {
  std::string out;
  // Only a starting capacity to save reallocations; longer rule sets still fit.
  out.reserve(768);
  prop_rule_set_to_json(rules, out);
  return out;
}

std::expected<PropRuleSet, json::Error> prop_rule_set_from_json(std::string_view text) {
  json::TextReader r(text);
  KAVRO_TRY(PropRuleSet p, read_rules(r));
  // read_rules stops at the end of the record, so finish is needed before the whole text counts as
  // accepted.
  KAVRO_TRY_VOID(r.finish());
  return p;
}

// No finish here: the tree is already one complete parsed document.
std::expected<PropRuleSet, json::Error> read_prop_rule_set(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_rules(r);
}

}  // namespace kavro::core
