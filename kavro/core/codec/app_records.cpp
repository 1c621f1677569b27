/*
 * Turns small records into JSON text and back, and builds value trees for a few payloads. One
 * template reader per record holds the field rules and runs over either a parsed tree or raw text,
 * so both entry points accept the same fields. A key's place in its array is the index that the
 * field callback receives, and also the place of the value in the positional array form.
 */
#include "kavro/core/codec/app_records.hpp"

#include <array>

#include "kavro/core/codec/field_rules.hpp"
#include "kavro/core/json/reader.hpp"

namespace kavro::core {

namespace {

constexpr std::array<std::string_view, 3> kIssueKeys{"code", "message", "at"};
constexpr std::array<std::string_view, 3> kBreakevenKeys{"mode", "amount", "r"};

template <class R>
json::Result<StateIssue> read_issue(R& r) {
  StateIssue v;
  auto read_field = [&v](R& x, std::size_t index) -> json::Result<void> {
    if (index == 2) {
      KAVRO_TRY(std::int64_t at, codec::read_i64(x));
      v.at = at;
      return {};
    }
    KAVRO_TRY(std::string s, codec::read_string(x));
    (index == 0 ? v.code : v.message) = std::move(s);
    return {};
  };
  KAVRO_TRY(codec::FieldSet seen,
            codec::read_struct(r, "struct StateIssue", kIssueKeys, codec::ShortArray::Fails, read_field));
  // Bits 0 to 2 of 0x7 stand for code, message and at. An object such as {"at":1} gets through the
  // struct reader with just bit 2 set and fails here on code, the first key missing.
  KAVRO_TRY_VOID(codec::require_fields(r, kIssueKeys, seen, codec::FieldSet(0x7)));
  return v;
}

template <class R>
json::Result<BreakevenRule> read_breakeven(R& r) {
  BreakevenRule v;
  auto read_field = [&v](R& x, std::size_t index) -> json::Result<void> {
    if (index == 0) {
      KAVRO_TRY(BreakevenMode m, codec::read_code<BreakevenMode>(x));
      v.mode = m;
      return {};
    }
    // Indices 1 and 2 share the decimal reader, so ["gross","3"] sets mode and amount and leaves r
    // at 0.1.
    KAVRO_TRY(Decimal d, codec::read_decimal(x));
    (index == 1 ? v.amount : v.r) = d;
    return {};
  };
  KAVRO_TRY_VOID(
      codec::read_struct(r, "struct BreakevenRule", kBreakevenKeys, codec::ShortArray::Defaults, read_field));
  return v;
}

template <class T, class F>
std::expected<T, json::Error> from_text(std::string_view text, F&& read) {
  json::TextReader r(text);
  KAVRO_TRY(T v, read(r));
  // Must come after the value is read: it refuses what is left over, so {"amount":1} followed by 2
  // fails although the object is complete.
  KAVRO_TRY_VOID(r.finish());
  return v;
}

}  // namespace

namespace json {

void write_state_issue(std::string& out, const StateIssue& issue) {
  ObjectWriter w(out);
  write_string_field(w, "code", issue.code);
  write_string_field(w, "message", issue.message);
  write_i64_field(w, "at", issue.at);
  w.close();
}

void write_opt_state_issue_field(ObjectWriter& w, std::string_view key, const std::optional<StateIssue>& issue) {
  // The value is appended straight to the writer's buffer, so the key has to go out first, and an
  // absent issue still needs its null.
  w.key(key);
  if (issue) {
    write_state_issue(w.out(), *issue);
  } else {
    w.out() += "null";
  }
}

void write_breakeven_rule(std::string& out, const BreakevenRule& rule) {
  ObjectWriter w(out);
  write_code_field<BreakevenMode>(w, "mode", rule.mode);
  write_decimal_field(w, "amount", rule.amount);
  write_decimal_field(w, "r", rule.r);
  w.close();
}

}  // namespace json

std::expected<StateIssue, json::Error> read_state_issue(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_issue(r);
}

std::expected<StateIssue, json::Error> state_issue_from_json(std::string_view text) {
  return from_text<StateIssue>(text, [](json::TextReader& r) { return read_issue(r); });
}

std::expected<BreakevenRule, json::Error> read_breakeven_rule(const json::Value& doc) {
  json::TreeReader r(doc);
  return read_breakeven(r);
}

std::expected<BreakevenRule, json::Error> breakeven_rule_from_json(std::string_view text) {
  return from_text<BreakevenRule>(text, [](json::TextReader& r) { return read_breakeven(r); });
}

json::Value detected_account_value(const DetectedAccount& a) {
  json::Object o;
  json::value_insert_opt_code_field<ProviderId>(o, "provider", a.provider);
  json::value_insert_opt_string_field(o, "externalRef", a.external_ref);
  json::value_insert_opt_string_field(o, "name", a.name);
  json::value_insert_opt_string_field(o, "currency", a.currency);
  json::value_insert_opt_string_field(o, "server", a.server);
  json::value_insert_opt_code_field<PositionMode>(o, "positionMode", a.position_mode);
  return json::Value::object(std::move(o));
}

json::Value data_changed_payload(std::uint64_t version, std::string_view reason) {
  json::Object o;
  // Insertion order does not show in the output: version goes in first, yet the printed text
  // starts with reason because keys come out in byte order.
  json::value_insert_u64_field(o, "version", version);
  json::value_insert_string_field(o, "reason", reason);
  return json::Value::object(std::move(o));
}

json::Value publish_phase_value(PublishPhase phase) { return json::Value::string(std::string(as_str(phase))); }

}  // namespace kavro::core
