// The request side of a report and the texts of its header: default sections
// and titles of each kind, the period label, the description of the active
// filter, the plain decimal and duration texts those use. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"

namespace kavro::reports {

using core::ReportLang;

inline constexpr std::string_view kAppName = "Kavro";
inline constexpr std::string_view kAppVersion = "1.4.0";
// The trade rows of the preview and of the print page.
inline constexpr std::size_t kPreviewTradeLimit = 2000;

[[nodiscard]] std::vector<core::ReportSection> default_report_sections(core::ReportKind kind);
[[nodiscard]] std::string default_report_title(core::ReportKind kind, ReportLang lang);
// The sections in declaration order, each once.
[[nodiscard]] std::vector<core::ReportSection> effective_sections(std::span<const core::ReportSection> sections);

// Without trailing fractional zeros, "." as separator; "…" when absent.
[[nodiscard]] std::string format_decimal_plain(const std::optional<core::Decimal>& d);
// Rounded to the second (half up): "59s", "1m 0s", "2h 5m", "1g 1h 1m";
// empty for a negative duration.
[[nodiscard]] std::string duration_text(std::int64_t ms);
// "01/03/2025 – 31/03/2025", "dal …", "fino al …", "Tutto lo storico" (and
// English); the end bound is exclusive, so its date is that of to − 1 ms.
[[nodiscard]] std::string report_period_label(const std::optional<std::int64_t>& from,
                                              const std::optional<std::int64_t>& to, const core::TimeZone& zone,
                                              ReportLang lang);

struct GroupName {
  std::int64_t id = 0;
  std::string name;
};
// One line per active criterion of the view's filter, in a fixed order.
[[nodiscard]] std::vector<std::string> describe_report_filters(const core::ViewContext& view,
                                                               std::span<const GroupName> groups, ReportLang lang);

}  // namespace kavro::reports
