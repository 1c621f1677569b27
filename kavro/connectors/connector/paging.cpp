/*
 * Reads and writes the JSON paging state of connectors and works out which stretch of time to
 * fetch next. The strict readers share fields_of, which lines up object members or array elements
 * with a list of names, and small typed helpers that explain a refusal. For windows,
 * window_state_from_value builds a pager from the stored state, then the caller alternates
 * next_window and finish_window, storing the state after each step. For runs continued by a
 * provider's cursor, window_run_from_json restores the position and window_run_to_json advances it
 * after each page.
 */
#include "kavro/connectors/connector/paging.hpp"

#include <algorithm>
#include <limits>

#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors {

namespace {

using core::json::NumberKind;
using core::json::Object;

std::unexpected<StateReadError> bad(std::string reason) { return std::unexpected(StateReadError{std::move(reason)}); }

// The members `names` of an object, or the elements of an array in that
// order; nullptr for an absent one.
std::expected<std::vector<const Value*>, StateReadError> fields_of(const Value& value,
                                                                   std::span<const std::string_view> names) {
  // Starts with every slot null, so an absent member and an array that ends early look the same to
  // the helpers. The pointers lead into value, which must outlive them.
  std::vector<const Value*> out(names.size(), nullptr);
  if (const auto* o = value.as_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) out[i] = o->find(names[i]);
    return out;
  }
  if (const auto* a = value.as_array()) {
    // A longer array cannot be matched to the names and is refused; a shorter one leaves its last
    // fields absent.
    if (a->size() > names.size()) return bad("too many elements");
    for (std::size_t i = 0; i < a->size(); ++i) out[i] = &(*a)[i];
    return out;
  }
  return bad("not an object");
}

// Refuses whatever does not fit a signed 64-bit integer exactly: numbers of any kind but the two
// integer ones, and unsigned values above the signed maximum, which the cast below would otherwise
// turn negative.
std::optional<std::int64_t> integer_of(const Value& v) {
  const auto* n = v.as_number();
  if (n == nullptr) return std::nullopt;
  if (n->kind == NumberKind::Signed) return n->i;
  if (n->kind == NumberKind::Unsigned && n->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(n->u);
  }
  return std::nullopt;
}

// Absent or null → none; an integer → its value; anything else unreadable.
std::expected<std::optional<std::int64_t>, StateReadError> opt_integer(const Value* v, std::string_view name) {
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>{};
  if (auto i = integer_of(*v)) return std::optional<std::int64_t>{*i};
  return bad(std::string(name) + ": not an integer");
}

// Unlike opt_integer, a null is an error here: it passes the missing test and is then refused as
// not an integer.
std::expected<std::int64_t, StateReadError> req_integer(const Value* v, std::string_view name) {
  if (v == nullptr) return bad(std::string(name) + ": missing");
  if (auto i = integer_of(*v)) return *i;
  return bad(std::string(name) + ": not an integer");
}

// Absent means false, but a null is refused, unlike in the optional integer and text readers.
std::expected<bool, StateReadError> opt_bool(const Value* v, std::string_view name) {
  if (v == nullptr) return false;
  if (const auto* b = v->as_bool()) return *b;
  return bad(std::string(name) + ": not a boolean");
}

std::expected<std::optional<std::string>, StateReadError> opt_text(const Value* v, std::string_view name) {
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (const auto* s = v->as_string()) return std::optional<std::string>{*s};
  return bad(std::string(name) + ": not a text");
}

// One bad entry refuses the whole map, so a caller does not get part of it. An absent member gives
// an empty map.
std::expected<std::map<std::string, std::int64_t>, StateReadError> int_map(const Value* v, std::string_view name) {
  std::map<std::string, std::int64_t> out;
  if (v == nullptr) return out;
  const auto* o = v->as_object();
  if (o == nullptr) return bad(std::string(name) + ": not an object");
  for (const auto& m : *o) {
    auto i = integer_of(m.value);
    if (!i) return bad(std::string(name) + ": not an integer");
    out.emplace(m.key, *i);
  }
  return out;
}

// Repeated texts collapse into one; an element that is not a text refuses the whole list.
std::expected<std::set<std::string>, StateReadError> text_set(const Value* v, std::string_view name) {
  std::set<std::string> out;
  if (v == nullptr) return out;
  const auto* a = v->as_array();
  if (a == nullptr) return bad(std::string(name) + ": not an array");
  for (const auto& e : *a) {
    const auto* s = e.as_string();
    if (s == nullptr) return bad(std::string(name) + ": not a text");
    out.insert(*s);
  }
  return out;
}

// None is written as an explicit null, which opt_integer and opt_text read back as none, so a
// state survives the round trip.
Value opt_int_value(const std::optional<std::int64_t>& v) { return v ? Value::integer(*v) : Value::null(); }
Value opt_text_value(const std::optional<std::string>& v) { return v ? Value::string(*v) : Value::null(); }

Value int_map_value(const std::map<std::string, std::int64_t>& m) {
  Object o;
  for (const auto& [k, v] : m) o.insert(k, Value::integer(v));
  return Value::object(std::move(o));
}

Value text_set_value(const std::set<std::string>& s) {
  core::json::Array a;
  for (const auto& t : s) a.push_back(Value::string(t));
  return Value::array(std::move(a));
}

}  // namespace

std::expected<WindowState, StateReadError> window_state_from_json(const Value& value) {
  // The order of these names is also the order of the array form, and the f[...] indexes below
  // depend on it. Moving or inserting a name changes how stored arrays are read.
  static constexpr std::string_view names[] = {"newest", "oldest", "done", "empty", "floor"};
  KAVRO_TRY(auto f, fields_of(value, names));
  WindowState s;
  KAVRO_TRY(s.newest, opt_integer(f[0], "newest"));
  KAVRO_TRY(s.oldest, opt_integer(f[1], "oldest"));
  KAVRO_TRY(s.done, opt_bool(f[2], "done"));
  if (f[3] != nullptr) {
    auto e = integer_of(*f[3]);
    // Checked before the narrowing cast: 4294967295 is the highest value accepted, while
    // 4294967296 would wrap to 0. An absent member keeps the default of 0, but a null is refused.
    if (!e || *e < 0 || *e > std::numeric_limits<std::uint32_t>::max()) return bad("empty: out of range");
    s.empty = static_cast<std::uint32_t>(*e);
  }
  KAVRO_TRY(s.floor, opt_integer(f[4], "floor"));
  return s;
}

std::expected<Cursor, StateReadError> cursor_from_value(const Value& value) {
  static constexpr std::string_view names[] = {"last_deal", "last_order", "last_close", "history_from"};
  KAVRO_TRY(auto f, fields_of(value, names));
  Cursor c;
  // All four positions are required: falling back to 0 for a lost one would pass for real
  // progress.
  KAVRO_TRY(c.last_deal, req_integer(f[0], "last_deal"));
  KAVRO_TRY(c.last_order, req_integer(f[1], "last_order"));
  KAVRO_TRY(c.last_close, req_integer(f[2], "last_close"));
  KAVRO_TRY(c.history_from, req_integer(f[3], "history_from"));
  return c;
}

std::expected<IdState, StateReadError> id_state_from_value(const Value& value) {
  static constexpr std::string_view names[] = {"newest", "oldest", "done"};
  KAVRO_TRY(auto f, fields_of(value, names));
  IdState s;
  KAVRO_TRY(s.newest, opt_text(f[0], "newest"));
  KAVRO_TRY(s.oldest, opt_text(f[1], "oldest"));
  KAVRO_TRY(s.done, opt_bool(f[2], "done"));
  return s;
}

std::expected<SeenSet, StateReadError> seen_set_from_value(const Value& value) {
  static constexpr std::string_view names[] = {"items"};
  KAVRO_TRY(auto f, fields_of(value, names));
  SeenSet s;
  KAVRO_TRY(s.items, int_map(f[0], "items"));
  return s;
}

std::expected<Discovery, StateReadError> discovery_from_value(const Value& value) {
  static constexpr std::string_view names[] = {"assets", "active", "probed", "last_full"};
  KAVRO_TRY(auto f, fields_of(value, names));
  Discovery d;
  KAVRO_TRY(d.assets, text_set(f[0], "assets"));
  KAVRO_TRY(d.active, text_set(f[1], "active"));
  KAVRO_TRY(d.probed, int_map(f[2], "probed"));
  KAVRO_TRY(d.last_full, opt_integer(f[3], "last_full"));
  return d;
}

// The keys must stay equal to the names in window_state_from_json: unknown keys are ignored there,
// so a misspelt one would be read as absent without an error.
Value window_state_to_json(const WindowState& s) {
  Object o;
  o.insert("newest", opt_int_value(s.newest));
  o.insert("oldest", opt_int_value(s.oldest));
  o.insert("done", Value::boolean(s.done));
  o.insert("empty", Value::unsigned_integer(s.empty));
  o.insert("floor", opt_int_value(s.floor));
  return Value::object(std::move(o));
}

Value cursor_to_json(const Cursor& c) {
  Object o;
  o.insert("last_deal", Value::integer(c.last_deal));
  o.insert("last_order", Value::integer(c.last_order));
  o.insert("last_close", Value::integer(c.last_close));
  o.insert("history_from", Value::integer(c.history_from));
  return Value::object(std::move(o));
}

Value id_state_to_json(const IdState& s) {
  Object o;
  o.insert("newest", opt_text_value(s.newest));
  o.insert("oldest", opt_text_value(s.oldest));
  o.insert("done", Value::boolean(s.done));
  return Value::object(std::move(o));
}

Value seen_set_to_json(const SeenSet& s) {
  Object o;
  o.insert("items", int_map_value(s.items));
  return Value::object(std::move(o));
}

Value discovery_to_json(const Discovery& d) {
  Object o;
  o.insert("assets", text_set_value(d.assets));
  o.insert("active", text_set_value(d.active));
  o.insert("probed", int_map_value(d.probed));
  o.insert("last_full", opt_int_value(d.last_full));
  return Value::object(std::move(o));
}

// Stored state is used only when fresh is false and it can be read; otherwise the backward walk
// starts at now. The floor, now, window and overlap must share one time unit, as they are added
// and compared directly.
WindowPager window_state_from_value(const std::optional<Value>& stored, std::string key, std::int64_t floor,
                                    std::int64_t now, std::int64_t window, std::int64_t overlap, bool stop_on_empty,
                                    std::uint32_t max_empty, bool fresh) {
  WindowPager p;
  std::optional<WindowState> read;
  if (!fresh && stored) {
    if (auto s = window_state_from_json(*stored)) read = *s;
  }
  if (read && read->newest) {
    p.state = *read;
    p.forward = true;
    // Steps back by the overlap to catch late records, but not below the floor: newest 1000,
    // overlap 100 and floor 950 give 950, not 900.
    p.forward_from = std::max(*read->newest - overlap, floor);
    // A finished backward walk reopens when the floor has moved further back, say from 500 to 200.
    // The oldest position is kept, so only the part not yet walked is fetched, and the count of
    // empty windows starts again.
    if (read->done && read->floor && floor < *read->floor) {
      p.state.done = false;
      p.state.empty = 0;
    }
  } else if (read) {
    // Without a newest mark there is nothing to walk forward from, so both ends restart at now.
    // Setting newest already here gives the next run its forward starting point.
    p.state = WindowState{now, now, false, 0, read->floor};
  } else {
    p.state = WindowState{now, now, false, 0, std::nullopt};
  }
  p.key = std::move(key);
  p.floor = floor;
  p.now = now;
  p.stop_on_empty = stop_on_empty;
  p.max_empty = max_empty;
  // A window of at least 1 makes each step move; with 0 the pager would return the same empty
  // window without end.
  p.window = std::max<std::int64_t>(window, 1);
  return p;
}

// Changes nothing, so it returns the same window until finish_window is called. Forward windows
// come first: from 950 with now 2000 and window 500 they are 950 to 1450, 1450 to 1950 and 1950 to
// 2000.
std::optional<Window> WindowPager::next_window() const {
  if (forward && forward_from < now) {
    return Window{forward_from, std::min(now, forward_from + window), WindowDirection::Forward};
  }
  if (!state.done) {
    const std::int64_t b = state.oldest.value_or(now);
    // The last window is cut at the floor: oldest 700, window 500 and floor 0 give 200 to 700,
    // then 0 to 200.
    if (floor < b) return Window{std::max(b - window, floor), b, WindowDirection::Backward};
  }
  return std::nullopt;
}

void WindowPager::finish_window(const Window& w, bool had_records) {
  if (w.direction == WindowDirection::Forward) {
    forward_from = w.end;
    // The mark only rises. Inside the overlap a window can end below it: with newest 1000, a start
    // of 900 and a window of 50, the first end is 950 and newest stays 1000.
    if (!state.newest || *state.newest < w.end) state.newest = w.end;
    return;
  }
  state.oldest = w.start;
  // Only consecutive empty windows count; a single window with records sets the count back to 0.
  state.empty = had_records ? 0 : state.empty + 1;
  // The walk ends at the floor or after max_empty empty windows in a row. The requested floor is
  // recorded in both cases, so a later run with the same floor does not repeat a walk that gave up
  // early, while a lower floor reopens it.
  if (floor >= w.start || (stop_on_empty && state.empty >= max_empty)) {
    state.done = true;
    state.floor = floor;
  }
}

WindowRun window_run_from_json(const std::optional<Value>& stored, std::int64_t floor, bool fresh,
                               std::int64_t overlap) {
  WindowRun r;
  r.next_start = floor;
  const Object* o = (!fresh && stored) ? stored->as_object() : nullptr;
  if (o == nullptr || o->empty()) return r;
  // A mistyped value here becomes none without discarding the run below, as each field is judged
  // alone.
  if (const Value* d = o->find("done_until")) r.done_until = integer_of(*d);
  const Value* run = o->find("run");
  if (run != nullptr && run->is_object()) {
    const Value* s = run->find("start");
    const Value* e = run->find("end");
    auto start = s ? integer_of(*s) : std::nullopt;
    auto end = e ? integer_of(*e) : std::nullopt;
    // An open run is resumed only if both ends are readable and its start is not before the floor;
    // otherwise reading falls through to done_until. A resumed run without a text cursor starts
    // again from its first page.
    if (start && end && *start >= floor) {
      r.run = WindowRunSpan{*start, *end};
      if (const Value* c = run->find("cursor"); c != nullptr && c->is_string()) r.cursor = *c->as_string();
      r.next_start = *end;
      return r;
    }
  }
  if (r.done_until) {
    r.next_start = std::max(*r.done_until - overlap, floor);
    // With done_until 1000, overlap 100 and floor 950 the wanted start is 900, so next_start
    // becomes 950 and clamped is set.
    r.clamped = *r.done_until - overlap < floor;
  }
  return r;
}

Value window_run_to_json(WindowRun& r, const std::optional<std::string>& next_cursor) {
  Object o;
  // An absent, empty or repeated cursor ends the run. The comparison with the previous cursor
  // keeps a provider that returns the same one again from causing an endless loop.
  if (r.run && next_cursor && !next_cursor->empty() && next_cursor != r.cursor) {
    r.cursor = *next_cursor;
    Object run;
    run.insert("start", Value::integer(r.run->start));
    run.insert("end", Value::integer(r.run->end));
    run.insert("cursor", Value::string(*r.cursor));
    // While pages remain, done_until keeps its earlier value. If the run cannot be resumed later,
    // reading falls back to that point and not past records still to be fetched.
    o.insert("done_until", opt_int_value(r.done_until));
    o.insert("run", Value::object(std::move(run)));
    return Value::object(std::move(o));
  }
  if (r.run) {
    // Only now does the whole span count as done. This must come before the reset below, which
    // discards the span's end.
    r.done_until = r.run->end;
    r.next_start = r.run->end;
  }
  r.run.reset();
  r.cursor.reset();
  o.insert("done_until", opt_int_value(r.done_until));
  // A null is not an object, so window_run_from_json reads it as no open run and goes on from
  // done_until.
  o.insert("run", Value::null());
  return Value::object(std::move(o));
}

std::optional<std::int64_t> cursor_field_i64(SyncSink& sink, std::string_view key, std::string_view field) {
  auto stored = sink.cursor(key);
  if (!stored || !stored->is_object()) return std::nullopt;
  const Value* v = stored->find(field);
  if (v == nullptr) return std::nullopt;
  // The integer form is tried first; a number outside the signed range is not a text either and so
  // ends as none.
  if (auto i = integer_of(*v)) return i;
  if (const auto* s = v->as_string()) return parse_i64_text(*s);
  return std::nullopt;
}

QueryPair query_pair_u64(std::string_view key, std::uint64_t n) { return {std::string(key), std::to_string(n)}; }
QueryPair query_pair_u32(std::string_view key, std::uint32_t n) { return {std::string(key), std::to_string(n)}; }
QueryPair bybit_withdraw_type_pair() { return {"withdrawType", "2"}; }

Value json_array_from_i64s(std::span<const std::int64_t> list) {
  core::json::Array a;
  for (auto v : list) a.push_back(Value::integer(v));
  return Value::array(std::move(a));
}

Value text_list_to_json(std::span<const std::string> list) {
  core::json::Array a;
  for (const auto& t : list) a.push_back(Value::string(t));
  return Value::array(std::move(a));
}

}  // namespace kavro::connectors
