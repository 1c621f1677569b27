/*
 * Tracks how far a paged history has been read, so that an interrupted pass can go on and a
 * finished one moves the watermark. watermark_state_load restores the open pass or starts a new
 * one; the caller then gives each page to watermark_state_advance and stores the JSON it returns.
 * While pages remain, that JSON carries the open run beside the old watermark.
 */
#include "kavro/connectors/providers/coinbase/watermark.hpp"

#include <algorithm>
#include <limits>

namespace kavro::connectors::coinbase {

using core::json::Value;

namespace {

// A JSON integer within the signed 64-bit range; anything else is absent.
std::optional<std::int64_t> integer_member(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  const auto* n = v != nullptr ? v->as_number() : nullptr;
  if (n == nullptr) return std::nullopt;
  if (n->kind == core::json::NumberKind::Signed) return n->i;
  if (n->kind == core::json::NumberKind::Unsigned) {
    // A larger value would turn negative in the cast, so it counts as absent.
    if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n->u);
  }
  return std::nullopt;
}

Value opt_integer(std::optional<std::int64_t> v) { return v ? Value::integer(*v) : Value::null(); }

}  // namespace

WatermarkState watermark_state_load(const std::optional<Value>& stored, std::optional<std::int64_t> history_start,
                                    bool full, std::int64_t look_back) {
  WatermarkState s;
  // A full sync ignores the stored state entirely, open run included.
  const Value* obj = (!full && stored && stored->is_object()) ? &*stored : nullptr;
  if (obj != nullptr) s.watermark = integer_member(*obj, "watermark");
  const Value* run = obj != nullptr ? obj->find("run") : nullptr;
  if (run != nullptr && !run->is_null()) {
    if (run->is_object()) {
      s.start = integer_member(*run, "start");
      s.max_seen = integer_member(*run, "max_seen");
      s.hold = integer_member(*run, "hold");
      if (const Value* c = run->find("cursor"); c != nullptr && c->as_string() != nullptr) s.cursor = *c->as_string();
    }
    s.resumed = true;
  } else {
    if (s.watermark) {
      // With a watermark of 1000 and a look-back of 300, the new pass starts at 700.
      s.start = *s.watermark - look_back;
    } else {
      s.start = history_start;
    }
    // Starting from the old watermark keeps a pass that finds nothing, or just older items, from
    // lowering it.
    s.max_seen = s.watermark;
  }
  s.finished = false;
  return s;
}

Value watermark_state_advance(WatermarkState& s, std::optional<std::int64_t> page_latest,
                              const std::optional<std::string>& next_cursor) {
  if (page_latest) s.max_seen = s.max_seen ? std::max(*s.max_seen, *page_latest) : *page_latest;
  s.resumed = false;
  core::json::Object out;
  // A cursor equal to the current one would fetch the same page forever, so it ends the pass just
  // as an empty one does.
  if (next_cursor && !next_cursor->empty() && next_cursor != s.cursor) {
    s.cursor = *next_cursor;
    core::json::Object run;
    run.insert("cursor", Value::string(*s.cursor));
    run.insert("hold", opt_integer(s.hold));
    run.insert("max_seen", opt_integer(s.max_seen));
    run.insert("start", opt_integer(s.start));
    out.insert("run", Value::object(std::move(run)));
    out.insert("watermark", opt_integer(s.watermark));
    return Value::object(std::move(out));
  }
  s.finished = true;
  if (s.max_seen) {
    // The lower of the two wins: with max_seen 100, a hold of 80 gives 80 and a hold of 120 gives
    // 100.
    s.watermark = (s.hold && *s.hold < *s.max_seen) ? *s.hold : *s.max_seen;
  } else {
    s.watermark = s.hold;
  }
  out.insert("run", Value::null());
  out.insert("watermark", opt_integer(s.watermark));
  return Value::object(std::move(out));
}

}  // namespace kavro::connectors::coinbase
