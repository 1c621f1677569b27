/*
 * Turns the bytes of a phone edit into an EditOp and prints one back as compact JSON.
 * edit_op_from_json checks the encoding, lets read_edit_op pull values from a single TextReader,
 * and then requires the text to end. Both record types go through read_fields, which handles the
 * object and positional forms and hands each value to a callback by its index. The reader is a
 * forward cursor, so each callback must consume exactly one value. Meaning, such as allowed
 * operations or keys, is not checked here.
 */
#include "kavro/sync_model/edit_op.hpp"

#include <array>

#include "kavro/core/json/print.hpp"
#include "kavro/sync_model/codec.hpp"
#include "kavro/sync_model/json_read.hpp"

namespace kavro::sync_model {

namespace json = core::json;
using detail::read_any;
using detail::read_signed;
using detail::read_text;
using detail::read_unsigned;
using json::Kind;
using json::Result;
using json::TextReader;

namespace {

constexpr int kMaxLevel = 127;

// Calls read_field(i) for each known value found, where i is the position in keys, and returns
// which ones were seen. Missing keys of an object are not an error here; the caller decides which
// it needs.
template <std::size_t N, class ReadField>
Result<std::array<bool, N>> read_fields(TextReader& r, std::string_view what,
                                        const std::array<std::string_view, N>& keys, ReadField&& read_field) {
  std::array<bool, N> seen{};
  KAVRO_TRY(Kind k, r.peek());
  if (k == Kind::Array) {
    KAVRO_TRY_VOID(r.begin_array());
    // The positional form has no optional tail: five values for EditOp give "invalid length 5,
    // expected struct EditOp with 6 elements", even though from may be absent in an object.
    for (std::size_t i = 0; i < N; ++i) {
      KAVRO_TRY(bool more, r.next_element());
      if (!more) {
        return std::unexpected(r.error(json::invalid_length_message(
            i, std::string(what) + " with " + std::to_string(N) + " elements")));
      }
      KAVRO_TRY_VOID(read_field(i));
      seen[i] = true;
    }
    KAVRO_TRY_VOID(r.close_array());
    return seen;
  }
  if (k != Kind::Object) return std::unexpected(r.invalid_type(what));
  KAVRO_TRY_VOID(r.begin_object());
  for (;;) {
    KAVRO_TRY(auto name, r.next_key());
    if (!name) break;
    std::size_t i = 0;
    while (i < N && keys[i] != *name) ++i;
    if (i == N) {
      KAVRO_TRY_VOID(r.skip_value_any_depth());
      continue;
    }
    // Tested before the value is read, so a repeated key is reported even if its second value is
    // malformed too.
    if (seen[i]) return std::unexpected(r.error(json::duplicate_field_message(keys[i])));
    seen[i] = true;
    KAVRO_TRY_VOID(read_field(i));
  }
  return seen;
}

Result<FieldEdit> read_field_edit(TextReader& r) {
  static constexpr std::array<std::string_view, 2> kKeys = {"value", "base"};
  FieldEdit f;
  KAVRO_TRY(auto seen, read_fields(r, "struct FieldEdit", kKeys, [&](std::size_t i) -> Result<void> {
    // 4 is the level of the value's own outermost container, below EditOp, fields and FieldEdit.
    KAVRO_TRY(json::Value v, read_any(r, 4, kMaxLevel));
    (i == 0 ? f.value : f.base) = std::move(v);
    return {};
  }));
  // Presence is what counts: "base":null passes, a missing base fails.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!seen[i]) return std::unexpected(r.error(json::missing_field_message(kKeys[i])));
  }
  return f;
}

Result<void> read_field_map(TextReader& r, std::map<std::string, FieldEdit>& out) {
  KAVRO_TRY(Kind k, r.peek());
  if (k != Kind::Object) return std::unexpected(r.invalid_type("a map"));
  KAVRO_TRY_VOID(r.begin_object());
  for (;;) {
    KAVRO_TRY(auto name, r.next_key());
    if (!name) return {};
    // An own copy, taken before the nested read moves the reader on, since the name is needed
    // afterwards as the map key.
    std::string n(*name);
    KAVRO_TRY(FieldEdit f, read_field_edit(r));
    out[n] = std::move(f);  // a name given twice keeps the last edit
  }
}

Result<EditOp> read_edit_op(TextReader& r) {
  static constexpr std::array<std::string_view, 6> kKeys = {"v", "op", "key", "at", "fields", "from"};
  EditOp e;
  KAVRO_TRY(auto seen, read_fields(r, "struct EditOp", kKeys, [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: {
        // The limit makes the cast below lossless: 65535 is kept, 65536 is an error.
        KAVRO_TRY(auto v, read_unsigned(r, "u16", 0xFFFF));
        e.v = static_cast<std::uint16_t>(v);
        return {};
      }
      case 1: { KAVRO_TRY(e.op, read_text(r)); return {}; }
      case 2: { KAVRO_TRY(e.key, read_text(r)); return {}; }
      case 3: { KAVRO_TRY(e.at, read_signed(r, "i64")); return {}; }
      case 4: return read_field_map(r, e.fields);
      default: {
        KAVRO_TRY(bool null, r.take_null());
        if (null) return {};
        KAVRO_TRY(std::string s, read_text(r));
        e.from = std::move(s);
        return {};
      }
    }
  }));
  // Stops before index 5, so from may be absent. Going in key order names the first gap: with v,
  // key and at all missing, v is reported.
  for (std::size_t i = 0; i < 5; ++i) {
    if (!seen[i]) return std::unexpected(r.error(json::missing_field_message(kKeys[i])));
  }
  return e;
}

}  // namespace

CodecResult<EditOp> edit_op_from_json(e2e::Bytes bytes) {
  if (!is_utf8(bytes)) return std::unexpected(CodecError::json("payload is not UTF-8"));
  TextReader r(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto e = read_edit_op(r);
  if (!e) return std::unexpected(CodecError::json(e.error().display()));
  // Without this a second document after the first, as in {...} {}, would be ignored silently.
  if (auto f = r.finish(); !f) return std::unexpected(CodecError::json(f.error().display()));
  return std::move(*e);
}

std::string edit_op_to_json(const EditOp& e) {
  std::string out = "{\"v\":";
  json::write_u64(out, e.v);
  out += ",\"op\":";
  json::write_string(out, e.op);
  out += ",\"key\":";
  json::write_string(out, e.key);
  out += ",\"at\":";
  json::write_i64(out, e.at);
  out += ",\"fields\":{";
  bool first = true;
  for (const auto& [name, f] : e.fields) {
    if (!first) out.push_back(',');
    first = false;
    json::write_string(out, name);
    out += ":{\"value\":";
    json::print(out, f.value);
    out += ",\"base\":";
    json::print(out, f.base);
    out.push_back('}');
  }
  out += "},\"from\":";
  if (e.from) {
    json::write_string(out, *e.from);
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

}  // namespace kavro::sync_model
