// Filter presets: trade-explorer filters the user saved under a name.
//
// The filter is stored as the compact JSON text of trade_filter_to_json. A
// preset is saved by name: saving a name again replaces only its filter, so
// its id and first-save time stay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

struct FilterPreset {
  std::int64_t id = 0;           // id
  std::string name;              // name: trimmed, 1 to 80 bytes, unique
  core::TradeFilter filter;      // filter
  std::int64_t created_at = 0;   // createdAt: UTC ms of the first save under this name
  friend bool operator==(const FilterPreset&, const FilterPreset&) = default;
};

// The longest preset name, in bytes of UTF-8.
inline constexpr std::size_t kMaxPresetNameBytes = 80;

// Stores the filter under the name trimmed of Unicode white space and returns
// the preset's id. A name empty after trimming or over 80 bytes is
// Constraint "nome del preset non valido", nothing written. Runs on the
// writer while the caller holds it.
[[nodiscard]] DbResult<std::int64_t> filter_preset_save(Connection& conn, std::string_view name,
                                                        const core::TradeFilter& filter);
// Every preset by name (byte order). A stored filter that does not read back
// fails the whole list with Serialization carrying the reader's message.
[[nodiscard]] DbResult<std::vector<FilterPreset>> filter_presets_list(Connection& conn);

}  // namespace kavro::db
