#include "kavro/connectors/importers/server_timezone.hpp"

#include <cstdio>

#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

bool read_digits(std::string_view s, std::size_t& pos, std::int32_t& out) {
  std::size_t n = 0;
  std::int32_t v = 0;
  while (pos < s.size() && n < 2 && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  out = v;
  return n > 0;
}

std::optional<FixedOffset> parse_offset(std::string_view t) {
  const std::string lower = ascii_lower(t.substr(0, 3));
  if (lower == "utc" || lower == "gmt") t = trim_white_space(t.substr(3));
  if (t.empty() || (t[0] != '+' && t[0] != '-')) return std::nullopt;
  const bool negative = t[0] == '-';
  std::size_t pos = 1;
  std::int32_t hours = 0;
  std::int32_t minutes = 0;
  if (!read_digits(t, pos, hours)) return std::nullopt;
  if (pos < t.size() && t[pos] == ':') {
    ++pos;
    if (!read_digits(t, pos, minutes)) return std::nullopt;
  }
  if (pos != t.size() || hours >= 15 || minutes >= 60) return std::nullopt;
  const std::int32_t seconds = hours * 3600 + minutes * 60;
  return FixedOffset{negative ? -seconds : seconds};
}

}  // namespace

std::optional<ServerTimezone> parse_server_utc_offset(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  const std::string lower = ascii_lower(t);
  if (lower == "ny+7" || lower == "ny_close") return NyPlus7{};
  if (const auto offset = parse_offset(t)) return *offset;
  if (auto zone = core::TimeZone::from_name(t); zone.has_value()) return *zone;
  return std::nullopt;
}

std::string format_server_timezone(const ServerTimezone& zone) {
  if (const auto* z = std::get_if<core::TimeZone>(&zone)) return std::string(z->name());
  if (std::holds_alternative<NyPlus7>(zone)) return "NY+7";
  const std::int32_t s = std::get<FixedOffset>(zone).seconds;
  const std::int32_t a = s < 0 ? -s : s;
  char buf[16];
  std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", s < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  return buf;
}

}  // namespace kavro::connectors::importers
