/*
 * Turns report settings into the words a reader sees: titles, period labels, filter descriptions,
 * durations and plain numbers, and also decides which sections a report has. The text functions
 * take the language as an argument and pick from Italian and English pairs kept beside the code
 * that uses them. describe_report_filters is the main user of the small helpers: it turns each
 * filter that is set into one line, in a fixed order. Open ends of a range are shown as "…". There
 * is no shared state, so the calls can come in any order.
 */
#include "kavro/reports/report_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

#include "kavro/core/white_space.hpp"
#include "kavro/reports/table_model.hpp"
#include "kavro/reports/vocabulary.hpp"

namespace kavro::reports {
namespace {

using B = Bilingual;
using core::ReportKind;
using core::ReportSection;
using enum core::ReportSection;

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(parts[i]);
  }
  return out;
}

std::string local_day_text(std::int64_t ms, const core::TimeZone& zone) {
  // The calendar day depends on the zone: 23:00 UTC on 28 February is already 01/03 in
  // Europe/Rome. The text is day/month/year in both languages.
  const auto d = core::local_date_of_ms(ms, zone);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", d.day, d.month, d.year);
  return buf;
}

std::string hour_text(const std::optional<std::uint8_t>& h) {
  // An hour that is not set is an open end of the range. An hour of 0 is a real value and prints
  // as 00.
  if (!h) return "…";
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(*h));
  return buf;
}

template <class E, class F>
std::vector<std::string> labels_of(const std::vector<E>& values, F label) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(label(v));
  return out;
}

}  // namespace

// The sections a report kind starts with. The order inside each list does not decide the order of
// the report, as effective_sections sorts by the enum.
std::vector<ReportSection> default_report_sections(ReportKind kind) {
  switch (kind) {
    case ReportKind::DailySummary: return {Summary, Periods, Accounts, Symbols, Trades};
    case ReportKind::WeeklySummary:
    case ReportKind::MonthlySummary:
    case ReportKind::AnnualSummary: return {Summary, EquityCurve, Periods, Accounts, Symbols, Fees};
    case ReportKind::Account: return {Summary, Capital, EquityCurve, Periods, Symbols, Drawdowns};
    case ReportKind::MultiAccount: return {Summary, Capital, EquityCurve, Periods, Accounts};
    case ReportKind::Strategy: return {Summary, Symbols, Strategies};
    case ReportKind::Fees: return {Summary, Fees};
    case ReportKind::Drawdown: return {Summary, EquityCurve, Drawdowns};
    case ReportKind::Prop: return {Prop};
    case ReportKind::TradeHistory: return {Summary, Trades};
  }
  // Reached only for a value outside the enum; it gives no sections.
  return {};
}

std::string default_report_title(ReportKind kind, ReportLang lang) { return report_kind_label(kind).str(lang); }

std::vector<ReportSection> effective_sections(std::span<const ReportSection> sections) {
  std::vector<ReportSection> out(sections.begin(), sections.end());
  // Sorting puts the sections in the order the enum declares them, whatever order was asked for.
  // It must come before unique, which removes only equal neighbours: {Fees, Summary, Fees} would
  // otherwise keep both Fees.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string format_decimal_plain(const std::optional<core::Decimal>& d) {
  if (!d) return "…";
  return plain_decimal(*d);
}

std::string duration_text(std::int64_t ms) {
  // A negative duration has no text, so the result is an empty string.
  if (ms < 0) return {};
  // Half a second rounds up.
  const std::int64_t total = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
  const auto days = total / 86400;
  const auto hours = total % 86400 / 3600;
  const auto minutes = total % 3600 / 60;
  const auto seconds = total % 60;
  if (total < 60) return std::to_string(total) + "s";
  if (total < 3600) return std::to_string(minutes) + "m " + std::to_string(seconds) + "s";
  if (total < 86400) return std::to_string(hours) + "h " + std::to_string(minutes) + "m";
  // From one hour up the seconds are dropped, not rounded: 90059 s prints as "1g 1h 0m".
  return std::to_string(days) + "g " + std::to_string(hours) + "h " + std::to_string(minutes) + "m";
}

std::string report_period_label(const std::optional<std::int64_t>& from, const std::optional<std::int64_t>& to,
                                const core::TimeZone& zone, ReportLang lang) {
  // The end bound is the first instant after the period (the smallest
  // instant has no instant before it).
  auto end_day = [&] { return local_day_text(*to == INT64_MIN ? *to : *to - 1, zone); };
  if (from && to) return local_day_text(*from, zone) + " \u2013 " + end_day();
  if (from) return B{"dal", "from"}.str(lang) + " " + local_day_text(*from, zone);
  if (to) return B{"fino al", "until"}.str(lang) + " " + end_day();
  return B{"Tutto lo storico", "Full history"}.str(lang);
}

std::vector<std::string> describe_report_filters(const core::ViewContext& view, std::span<const GroupName> groups,
                                                 ReportLang lang) {
  const auto& f = view.filter;
  auto l = [&](B b) { return b.str(lang); };
  std::vector<std::string> out;
  auto line = [&](B label, const std::vector<std::string>& values) {
    out.push_back(label.str(lang) + ": " + join(values));
  };
  auto range = [&](B label, const std::string& lo, const std::string& hi) {
    out.push_back(label.str(lang) + ": " + lo + " \u2013 " + hi);
  };
  if (!f.group_ids.empty()) {
    line({"Gruppi di conti", "Account groups"}, labels_of(f.group_ids, [&](std::int64_t id) {
           auto it = std::find_if(groups.begin(), groups.end(), [&](const GroupName& g) { return g.id == id; });
           // A group that is not in the list, for example one no longer known, is still shown by
           // its id, such as "#7", so the filter does not vanish from the description.
           return it != groups.end() ? it->name : "#" + std::to_string(id);
         }));
  }
  if (!f.providers.empty()) {
    line({"Provider", "Provider"},
         labels_of(f.providers, [](core::ProviderId p) { return std::string(provider_display_name(p)); }));
  }
  if (!f.account_kinds.empty()) {
    line({"Tipo di conto", "Account type"},
         labels_of(f.account_kinds, [&](core::AccountKind k) { return account_kind_label(k).str(lang); }));
  }
  if (!f.markets.empty()) {
    line({"Mercati", "Markets"}, labels_of(f.markets, [&](core::MarketType m) { return market_label(m).str(lang); }));
  }
  if (!f.asset_classes.empty()) {
    line({"Classi di attività", "Asset classes"}, labels_of(f.asset_classes, [](core::AssetClass a) {
           return std::string(core::as_str(a));
         }));
  }
  if (!f.symbols.empty()) line({"Simboli", "Symbols"}, f.symbols);
  if (!f.strategies.empty()) line({"Strategie", "Strategies"}, f.strategies);
  if (!f.tags.empty()) line({"Tag", "Tag"}, f.tags);
  if (f.direction) line({"Direzione", "Direction"}, {direction_label(*f.direction).str(lang)});
  if (f.outcome) line({"Esito", "Outcome"}, {std::string(outcome_label(f.outcome, lang))});
  if (f.status) {
    line({"Stato", "Status"}, {std::string(trade_status_label(*f.status == core::TradeStatus::Closed, lang))});
  }
  // One bound is enough to write the line; the other end then shows "…".
  if (f.min_duration_ms || f.max_duration_ms) {
    auto d = [](const std::optional<std::int64_t>& v) { return v ? duration_text(*v) : std::string("…"); };
    range({"Durata", "Holding time"}, d(f.min_duration_ms), d(f.max_duration_ms));
  }
  if (f.min_pnl || f.max_pnl) {
    range({"P&L netto (valuta dell'operazione)", "Net P&L (trade currency)"}, format_decimal_plain(f.min_pnl),
          format_decimal_plain(f.max_pnl));
  }
  if (f.min_fees || f.max_fees) {
    range({"Costi (valuta dell'operazione)", "Fees (trade currency)"}, format_decimal_plain(f.min_fees),
          format_decimal_plain(f.max_fees));
  }
  if (f.hour_from || f.hour_to) range({"Ora di ingresso", "Entry hour"}, hour_text(f.hour_from), hour_text(f.hour_to));
  if (!f.weekdays.empty()) {
    std::vector<std::string> days;
    for (auto d : f.weekdays) {
      // A weekday number without a label is skipped.
      if (auto label = weekday_short_label(d)) days.push_back(label->str(lang));
    }
    line({"Giorni della settimana", "Weekdays"}, days);
  }
  if (!f.sessions.empty()) {
    line({"Sessioni", "Sessions"},
         labels_of(f.sessions, [&](core::TradingSession s) { return session_label(s).str(lang); }));
  }
  if (f.text) {
    const auto trimmed = core::trim_white_space(*f.text);
    // Text made only of white space gives no line; otherwise the trimmed text is quoted.
    if (!trimmed.empty()) out.push_back(l({"Testo", "Text"}) + ": \"" + std::string(trimmed) + "\"");
  }
  // This is the one line written for a setting that is off: leaving archived accounts out narrows
  // the data, while including them needs no mention.
  if (!f.include_archived) out.push_back(l({"Conti archiviati esclusi", "Archived accounts excluded"}));
  return out;
}

}  // namespace kavro::reports
