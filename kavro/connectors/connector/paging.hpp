// Paging state that connectors keep between sync runs, stored as JSON
// through the run's SyncSink (read with `cursor`, written with `commit` in
// the same transaction as the records fetched so far).
//
// WindowState, Cursor, IdState, SeenSet and Discovery are read strictly: a
// JSON object (unknown keys ignored) or an array of the fields in order; a
// missing required field or a mistyped one makes the whole value unreadable
// and the connector starts that record afresh. WindowRun is read field by
// field. No operation here fails a sync.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kavro/connectors/connector/connector.hpp"
#include "kavro/core/json/value.hpp"

namespace kavro::connectors {

using core::json::Value;

// Why a stored record could not be read; callers discard it.
struct StateReadError {
  std::string reason;
};

struct WindowState {
  std::optional<std::int64_t> newest;  // end of the newest window walked forward
  std::optional<std::int64_t> oldest;  // start of the oldest window walked backward
  bool done = false;                   // the backward walk reached its floor or gave up
  std::uint32_t empty = 0;             // consecutive backward windows without records
  std::optional<std::int64_t> floor;   // the floor in force when done was set
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct Cursor {
  std::int64_t last_deal = 0;
  std::int64_t last_order = 0;
  std::int64_t last_close = 0;
  std::int64_t history_from = 0;
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

struct IdState {
  std::optional<std::string> newest;
  std::optional<std::string> oldest;
  bool done = false;
  friend bool operator==(const IdState&, const IdState&) = default;
};

struct SeenSet {
  std::map<std::string, std::int64_t> items;
  friend bool operator==(const SeenSet&, const SeenSet&) = default;
};

struct Discovery {
  std::set<std::string> assets;
  std::set<std::string> active;
  std::map<std::string, std::int64_t> probed;
  std::optional<std::int64_t> last_full;
  friend bool operator==(const Discovery&, const Discovery&) = default;
};

[[nodiscard]] std::expected<WindowState, StateReadError> window_state_from_json(const Value& value);
[[nodiscard]] std::expected<Cursor, StateReadError> cursor_from_value(const Value& value);
[[nodiscard]] std::expected<IdState, StateReadError> id_state_from_value(const Value& value);
[[nodiscard]] std::expected<SeenSet, StateReadError> seen_set_from_value(const Value& value);
[[nodiscard]] std::expected<Discovery, StateReadError> discovery_from_value(const Value& value);

[[nodiscard]] Value window_state_to_json(const WindowState& state);
[[nodiscard]] Value cursor_to_json(const Cursor& cursor);
[[nodiscard]] Value id_state_to_json(const IdState& state);
[[nodiscard]] Value seen_set_to_json(const SeenSet& set);
[[nodiscard]] Value discovery_to_json(const Discovery& discovery);

enum class WindowDirection { Forward, Backward };

struct Window {
  std::int64_t start = 0;
  std::int64_t end = 0;
  WindowDirection direction = WindowDirection::Forward;
  friend bool operator==(const Window&, const Window&) = default;
};

// Walks forward from the previous high-water mark (less the overlap) up to
// now, then backward window by window down to the floor.
struct WindowPager {
  WindowState state;
  bool forward = false;
  std::int64_t forward_from = 0;
  std::string key;
  bool stop_on_empty = false;
  std::uint32_t max_empty = 0;
  std::int64_t floor = 0;
  std::int64_t now = 0;
  std::int64_t window = 1;

  [[nodiscard]] std::optional<Window> next_window() const;
  // After the window's records were fetched; then store window_state_to_json(state) under key.
  void finish_window(const Window& window, bool had_records);
};

[[nodiscard]] WindowPager window_state_from_value(const std::optional<Value>& stored, std::string key,
                                                  std::int64_t floor, std::int64_t now, std::int64_t window,
                                                  std::int64_t overlap, bool stop_on_empty, std::uint32_t max_empty,
                                                  bool fresh);

struct WindowRunSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const WindowRunSpan&, const WindowRunSpan&) = default;
};

struct WindowRun {
  std::optional<std::int64_t> done_until;
  std::optional<WindowRunSpan> run;
  std::optional<std::string> cursor;
  // Never stored.
  std::int64_t next_start = 0;
  bool clamped = false;  // stored progress lies before the floor: a stretch can no longer be fetched
};

[[nodiscard]] WindowRun window_run_from_json(const std::optional<Value>& stored, std::int64_t floor, bool fresh,
                                             std::int64_t overlap);
// After a page: a new, different cursor continues the run; otherwise the run ends.
[[nodiscard]] Value window_run_to_json(WindowRun& run, const std::optional<std::string>& next_cursor);

// A run that is read and advanced by its two users' own code.
struct WatermarkRun {
  std::optional<std::int64_t> start;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> max_seen;
  std::optional<std::int64_t> hold;  // only in one user's form
};

struct WatermarkState {
  std::optional<std::int64_t> watermark;
  std::optional<WatermarkRun> run;
  bool resumed = false;   // never stored
  bool finished = false;  // never stored
};

// An integer under `field` of the value stored under `key` (a JSON integer,
// or a text of an optional sign and digits); none otherwise.
[[nodiscard]] std::optional<std::int64_t> cursor_field_i64(SyncSink& sink, std::string_view key,
                                                           std::string_view field);

using QueryPair = std::pair<std::string, std::string>;

template <typename T>
[[nodiscard]] QueryPair query_pair_display(std::string_view key, const T& value) {
  return {std::string(key), fmt::format("{}", value)};
}
template <typename T>
[[nodiscard]] QueryPair query_pair_display_b(std::string_view key, const T& value) {
  return query_pair_display(key, value);
}
[[nodiscard]] QueryPair query_pair_u64(std::string_view key, std::uint64_t n);
[[nodiscard]] QueryPair query_pair_u32(std::string_view key, std::uint32_t n);
[[nodiscard]] QueryPair bybit_withdraw_type_pair();
[[nodiscard]] Value json_array_from_i64s(std::span<const std::int64_t> list);
[[nodiscard]] Value text_list_to_json(std::span<const std::string> list);

}  // namespace kavro::connectors
