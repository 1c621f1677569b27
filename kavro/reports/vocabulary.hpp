// The label vocabularies of the report: every enumeration value that a
// report shows has one Italian and one English label, and a lookup always
// finds one. A report carries only its own language's form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/enums.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/periods.hpp"
#include "kavro/engine/prop/prop_rules.hpp"
#include "kavro/engine/stats.hpp"

namespace kavro::reports {

using core::ReportLang;

// One text in the two report languages.
struct Bilingual {
  std::string_view it;
  std::string_view en;
  [[nodiscard]] constexpr std::string_view in(ReportLang lang) const { return lang == ReportLang::En ? en : it; }
  [[nodiscard]] std::string str(ReportLang lang) const { return std::string(in(lang)); }
};

[[nodiscard]] Bilingual report_kind_label(core::ReportKind kind);
[[nodiscard]] Bilingual day_basis_label(core::DayBasis basis);
[[nodiscard]] Bilingual account_kind_label(core::AccountKind kind);
[[nodiscard]] Bilingual quality_label(core::DataQuality quality);
// The period granularity's name, also the period table's sheet name.
[[nodiscard]] Bilingual period_kind_label(engine::PeriodKind kind);
[[nodiscard]] Bilingual prop_phase_label(core::PropPhase phase);
[[nodiscard]] Bilingual verdict_status_label(engine::VerdictStatus status);
[[nodiscard]] Bilingual certainty_label(engine::Certainty certainty);
[[nodiscard]] Bilingual market_label(core::MarketType market);
[[nodiscard]] Bilingual direction_label(core::Direction direction);
[[nodiscard]] Bilingual outcome_vocabulary(core::Outcome outcome);
// Asset classes are shown by their codes in both languages.
[[nodiscard]] Bilingual session_label(core::TradingSession session);
// Day 1 (Monday) to 7 (Sunday): "lun".."dom" / "Mon".."Sun"; none outside.
[[nodiscard]] std::optional<Bilingual> weekday_short_label(int day);
// The provider's display name (the same in both languages).
[[nodiscard]] std::string_view provider_display_name(core::ProviderId provider);

[[nodiscard]] std::string_view dimension_label(engine::Dimension dimension, ReportLang lang);
// The unit of a summary metric; money is the currency code itself.
[[nodiscard]] std::string metric_unit_label(engine::MetricUnit unit, std::string_view currency, ReportLang lang);
[[nodiscard]] std::string_view yes_no_label(bool flag, ReportLang lang);
// "Chiusa"/"Closed" or "Aperta"/"Open".
[[nodiscard]] std::string_view trade_status_label(bool closed, ReportLang lang);
// The outcome's label; an empty text when there is none.
[[nodiscard]] std::string_view outcome_label(const std::optional<core::Outcome>& outcome, ReportLang lang);

// The missing value of a label/value row.
inline constexpr Bilingual kMissingValue{"Dato non disponibile", "Data not available"};
inline constexpr Bilingual kTotalLabel{"Totale", "Total"};

}  // namespace kavro::reports
