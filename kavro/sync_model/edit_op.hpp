// The phone-edit document: one edit of one journal entry or day note, as the
// browser writes it (the PC only reads it). value and base are kept as
// general JSON: integer literals exact, every other number a double (so 3
// and 3.0 stay apart).
//
// Reader rules: objects with keys in any order or positional arrays (6
// values for EditOp, 2 for FieldEdit); unknown keys skipped at any depth; a
// known key twice fails, but a field name twice inside fields keeps the
// last; the first missing key (v, op, key, at, fields; value, base) is named;
// from absent or null is unset; nesting at most 127 levels counting read
// values only (EditOp 1, fields 2, FieldEdit 3).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "kavro/core/json/value.hpp"
#include "kavro/e2e/hash.hpp"
#include "kavro/sync_model/error.hpp"

namespace kavro::sync_model {

struct FieldEdit {
  core::json::Value value;
  core::json::Value base;
  friend bool operator==(const FieldEdit&, const FieldEdit&) = default;
};

struct EditOp {
  std::uint16_t v = 0;
  std::string op;
  std::string key;
  std::int64_t at = 0;
  std::map<std::string, FieldEdit> fields;  // ascending byte order of the names
  std::optional<std::string> from;
  friend bool operator==(const EditOp&, const EditOp&) = default;
};

// Json "payload is not UTF-8", or Json with the reader's message and position.
[[nodiscard]] CodecResult<EditOp> edit_op_from_json(e2e::Bytes bytes);
// Compact JSON of the record as read (fields by name, from null when unset):
// for tools and tests.
[[nodiscard]] std::string edit_op_to_json(const EditOp& op);

}  // namespace kavro::sync_model
