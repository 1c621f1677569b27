// The broker's server time zone of a MetaTrader report: an IANA zone,
// "NY+7" (New York time plus seven hours, the usual MetaTrader server clock)
// or a fixed offset. The reading and writing of the zone text that the
// report helpers need; converting server times to UTC belongs to the
// MetaTrader bridge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kavro/core/time.hpp"

namespace kavro::connectors::importers {

struct NyPlus7 {
  friend bool operator==(const NyPlus7&, const NyPlus7&) = default;
};

struct FixedOffset {
  std::int32_t seconds = 0;  // east of UTC
  friend bool operator==(const FixedOffset&, const FixedOffset&) = default;
};

using ServerTimezone = std::variant<core::TimeZone, NyPlus7, FixedOffset>;

// "NY+7" / "ny_close" (any case), "UTC+2", "GMT-03:30", "+05:45" (hours below
// 15, minutes below 60), or an exact IANA zone name; nothing otherwise.
[[nodiscard]] std::optional<ServerTimezone> parse_server_utc_offset(std::string_view text);

// The zone's name, "NY+7", or "UTC±HH:MM" ("+" for zero and east).
[[nodiscard]] std::string format_server_timezone(const ServerTimezone& zone);

}  // namespace kavro::connectors::importers
