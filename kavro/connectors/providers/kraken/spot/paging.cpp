/*
 * Carries a history section through its offset-paged window. Stored JSON becomes a KrakenRunState,
 * which gets an end, is turned into query pairs and, after a page, is advanced into the next JSON
 * to store. The calls go read, kraken_begin_pass, kraken_run_params, advance; with no end set,
 * advance would finish the pass after a single page. After kraken_restart_pass, kraken_begin_pass
 * has to run again before the next query.
 */
#include "kavro/connectors/providers/kraken/spot/paging.hpp"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::kraken {

namespace {

using core::json::Value;

// A float, or an unsigned value above the int64 maximum, reads as absent rather than being rounded
// or wrapped.
std::optional<std::int64_t> stored_int(const Value* v) {
  if (v == nullptr) return std::nullopt;
  const auto* n = v->as_number();
  if (n == nullptr) return std::nullopt;
  if (n->kind == core::json::NumberKind::Signed) return n->i;
  if (n->kind == core::json::NumberKind::Unsigned &&
      n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n->u);
  }
  return std::nullopt;
}

Value opt_int(std::optional<std::int64_t> v) { return v ? Value::integer(*v) : Value::null(); }

KrakenRunState fresh(std::optional<std::int64_t> history_start_ms) {
  KrakenRunState s;
  // Milliseconds in, whole seconds out: 1700000000999 becomes 1700000000.
  if (history_start_ms) s.start = *history_start_ms / 1000;
  return s;
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::int64_t>> parse_run_cursor(std::string_view cursor) {
  const auto colon = cursor.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view a = cursor.substr(0, colon);
  std::uint64_t ofs = 0;
  auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), ofs);
  // The end-pointer check rejects trailing characters: "100:1700000000" gives {100, 1700000000},
  // while "100x:1700000000" gives nothing.
  if (a.empty() || ec != std::errc() || p != a.data() + a.size()) return std::nullopt;
  auto end = parse_i64_text(cursor.substr(colon + 1));
  if (!end) return std::nullopt;
  return std::pair{ofs, *end};
}

KrakenRunState kraken_run_state_read(const Value* stored, std::optional<std::int64_t> history_start_ms, bool full) {
  if (full || stored == nullptr || !stored->is_object()) return fresh(history_start_ms);
  KrakenRunState s;
  s.watermark = stored_int(stored->find("watermark"));
  const Value* run = stored->find("run");
  if (run == nullptr || run->is_null()) {
    if (!s.watermark) return fresh(history_start_ms);
    // The new pass overlaps the last one by a minute.
    s.start = *s.watermark > std::numeric_limits<std::int64_t>::min() + 60 ? *s.watermark - 60 : *s.watermark;
    // Seeding max_seen with the old watermark lets a pass that finds no items finish without
    // losing it, since advance copies max_seen into watermark.
    s.max_seen = s.watermark;
    return s;
  }
  s.resumed = true;
  if (run->is_object()) {
    s.start = stored_int(run->find("start"));
    s.max_seen = stored_int(run->find("max_seen"));
    if (const Value* c = run->find("cursor")) {
      if (const auto* t = c->as_string()) {
        s.cursor = *t;
        // With a malformed cursor end stays unset, so kraken_begin_pass opens a new window at
        // offset 0 from the same start.
        if (auto parts = parse_run_cursor(*t)) {
          s.ofs = parts->first;
          s.end = parts->second;
        }
      }
    }
  }
  return s;
}

void kraken_begin_pass(KrakenRunState& state, std::int64_t now_secs) {
  // A resumed pass keeps its own end; replacing it would make the saved ofs index a different
  // window.
  if (!state.end) {
    state.end = now_secs;
    state.ofs = 0;
  }
}

void kraken_restart_pass(KrakenRunState& state) {
  // start, max_seen and watermark survive; only the position and the window's end are dropped.
  state.cursor.reset();
  state.resumed = false;
  state.ofs = 0;
  state.end.reset();
}

QueryPairs kraken_run_params(const KrakenRunState& state) {
  QueryPairs p;
  if (state.start) p.emplace_back("start", std::to_string(*state.start));
  if (state.end) p.emplace_back("end", std::to_string(*state.end));
  p.emplace_back("ofs", std::to_string(state.ofs));
  return p;
}

QueryPairs kraken_section_params(HistorySection section) {
  if (section == HistorySection::ClosedOrders) return {{"closetime", "close"}};
  return {};
}

Value kraken_run_state_advance(KrakenRunState& state, std::optional<std::int64_t> page_max, std::uint64_t items,
                               std::optional<std::int64_t> count) {
  if (state.max_seen) {
    if (page_max && *page_max > *state.max_seen) state.max_seen = page_max;
  } else {
    state.max_seen = page_max;
  }
  state.resumed = false;
  state.ofs += items;
  // With count 120, ofs 50 plus a page of 50 gives 100 and the pass goes on; 20 more give 120 and
  // it ends. A missing or negative count is ignored, leaving an empty page to end the pass.
  const bool reached = count && *count >= 0 && state.ofs >= static_cast<std::uint64_t>(*count);
  if (items > 0 && !reached && state.end) {
    state.cursor = fmt::format("{}:{}", state.ofs, *state.end);
    core::json::Object run;
    run.insert("start", opt_int(state.start));
    run.insert("cursor", Value::string(*state.cursor));
    run.insert("max_seen", opt_int(state.max_seen));
    core::json::Object o;
    o.insert("watermark", opt_int(state.watermark));
    o.insert("run", Value::object(std::move(run)));
    return Value::object(std::move(o));
  }
  state.done = true;
  state.watermark = state.max_seen;
  state.cursor.reset();
  core::json::Object o;
  o.insert("watermark", opt_int(state.watermark));
  o.insert("run", Value::null());
  return Value::object(std::move(o));
}

}  // namespace kavro::connectors::kraken
