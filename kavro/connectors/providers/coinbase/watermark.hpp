// The stored progress of a history stream paged with opaque cursors that can
// be asked to start at a time: the time read completely (the watermark) and
// the open pass, if any (its start, next cursor, latest item time and hold).
// A new pass starts a look-back before the watermark so late items are read
// again; a hold keeps the watermark below items that may still change.
//
// Stored as {"run": null | {"cursor","hold","max_seen","start"}, "watermark"},
// keys ascending, absent integers as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kavro/core/json/value.hpp"

namespace kavro::connectors::coinbase {

struct WatermarkState {
  std::optional<std::int64_t> watermark;
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> max_seen;
  std::optional<std::int64_t> hold;
  std::optional<std::string> cursor;
  bool resumed = false;   // taken from the store, no page processed yet in this sync
  bool finished = false;  // the last page has been processed
};

[[nodiscard]] WatermarkState watermark_state_load(const std::optional<core::json::Value>& stored,
                                                  std::optional<std::int64_t> history_start, bool full,
                                                  std::int64_t look_back);

// Takes in one page: its latest item time and the next cursor. Returns the
// JSON to commit with the page.
[[nodiscard]] core::json::Value watermark_state_advance(WatermarkState& state, std::optional<std::int64_t> page_latest,
                                                        const std::optional<std::string>& next_cursor);

}  // namespace kavro::connectors::coinbase
