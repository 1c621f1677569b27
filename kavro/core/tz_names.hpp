// The time-zone names the program accepts: the zones and links of one
// release of the IANA database ("Factory" left out), fixed at build time so
// that a view's zone means the same on every machine. Zone data still come
// from the system's database (TimeZone::from_name), which may hold more
// names; only these are taken.
#pragma once

#include <span>
#include <string_view>

namespace kavro::core {

// The release the table was generated from ("2025b").
[[nodiscard]] std::string_view timezone_names_release();
// Every name, sorted by bytes.
[[nodiscard]] std::span<const std::string_view> timezone_names();
// Exact byte-for-byte membership: no case folding, nothing trimmed.
[[nodiscard]] bool is_listed_timezone_name(std::string_view name);

}  // namespace kavro::core
