/*
 * Supplies the Italian and English words a report shows for enumeration values, weekdays and
 * flags. Constant tables hold one row per enumeration value, and a compile-time check ties each
 * row's position to its value's ordinal, so a lookup is a plain index. The public functions pass
 * their value through the shared lookup and return either the bilingual pair or the text of one
 * language. Adding an enumeration value means adding a row at the same position and raising the
 * array size. Nothing here changes at run time, so calls need no order or locking.
 */
#include "kavro/reports/vocabulary.hpp"

#include <array>
#include <cstddef>
#include <cstdlib>

namespace kavro::reports {
namespace {

// A vocabulary: one row per enumeration value, in declaration order, so the
// lookup is by ordinal. `rows_in_order` is checked at compile time below.
template <class E>
struct Row {
  // Read only by the compile-time order check; the lookup trusts the position and never compares
  // this value.
  E value;
  Bilingual label;
};

// True when row i holds the value with ordinal i. Swapped rows fail, and so does a missing one: an
// array declared for 11 rows but given 10 has a zero-valued last row, and 0 is not 10. A value
// added at the end of the enumeration without touching the table is not noticed here; it is caught
// at run time by `lookup`.
template <class E, std::size_t N>
constexpr bool rows_in_order(const std::array<Row<E>, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].value) != i) return false;
  }
  return true;
}

// Indexes by ordinal and returns a copy of the pair. This is right only for a table that passed
// `rows_in_order`.
template <class E, std::size_t N>
Bilingual lookup(const std::array<Row<E>, N>& rows, E value) {
  const auto i = static_cast<std::size_t>(value);
  // The cast makes a negative value huge, so one comparison covers both ends. abort() also acts in
  // builds where assert is compiled out, so the array is never read past its end.
  if (i >= N) std::abort();  // a value outside the enumeration
  return rows[i].label;
}

using core::AccountKind;
using core::DataQuality;
using core::DayBasis;
using core::Direction;
using core::MarketType;
using core::Outcome;
using core::PropPhase;
using core::ReportKind;
using core::TradingSession;
using engine::Certainty;
using engine::Dimension;
using engine::PeriodKind;
using engine::VerdictStatus;

// Position matters, not just content: DailySummary must be row 0 and TradeHistory row 10. The
// doubled braces are the array object and the built-in array inside it.
constexpr std::array<Row<ReportKind>, 11> kReportKinds{{
    {ReportKind::DailySummary, {"Riepilogo giornaliero", "Daily summary"}},
    {ReportKind::WeeklySummary, {"Riepilogo settimanale", "Weekly summary"}},
    {ReportKind::MonthlySummary, {"Riepilogo mensile", "Monthly summary"}},
    {ReportKind::AnnualSummary, {"Riepilogo annuale", "Annual summary"}},
    {ReportKind::Account, {"Report del conto", "Account report"}},
    {ReportKind::MultiAccount, {"Report aggregato multi-conto", "Multi-account report"}},
    {ReportKind::Strategy, {"Report per strategia", "Strategy report"}},
    {ReportKind::Fees, {"Report dei costi", "Fees report"}},
    {ReportKind::Drawdown, {"Report dei drawdown", "Drawdown report"}},
    {ReportKind::Prop, {"Report prop firm", "Prop firm report"}},
    {ReportKind::TradeHistory, {"Storico completo delle operazioni", "Full trade history"}},
}};
static_assert(rows_in_order(kReportKinds));

// The texts are lower case, unlike those of most tables here, and the realisation text explains
// how partial exits are dated.
constexpr std::array<Row<DayBasis>, 3> kDayBases{{
    {DayBasis::OpenTime, {"data di apertura", "open time"}},
    {DayBasis::CloseTime, {"data di chiusura", "close time"}},
    {DayBasis::Realization,
     {"data di realizzo (ogni uscita parziale nel suo giorno)", "realisation time (each partial exit on its own day)"}},
}};
static_assert(rows_in_order(kDayBases));

constexpr std::array<Row<AccountKind>, 4> kAccountKinds{{
    {AccountKind::Personal, {"Personale", "Personal"}},
    {AccountKind::PropChallenge, {"Prop — challenge", "Prop — challenge"}},
    {AccountKind::PropFunded, {"Prop — finanziato", "Prop — funded"}},
    {AccountKind::Demo, {"Demo del broker", "Broker demo"}},
}};
static_assert(rows_in_order(kAccountKinds));

constexpr std::array<Row<DataQuality>, 4> kQualities{{
    {DataQuality::Complete, {"Completa", "Complete"}},
    {DataQuality::Partial, {"Parziale", "Partial"}},
    {DataQuality::Estimated, {"Stimata", "Estimated"}},
    {DataQuality::Unavailable, {"Non disponibile", "Unavailable"}},
}};
static_assert(rows_in_order(kQualities));

// Plural nouns, unlike the singular "Mese" and "Anno" that kDimensions uses for the same spans of
// time.
constexpr std::array<Row<PeriodKind>, 5> kPeriodKinds{{
    {PeriodKind::Day, {"Giorni", "Days"}},
    {PeriodKind::Week, {"Settimane", "Weeks"}},
    {PeriodKind::Month, {"Mesi", "Months"}},
    {PeriodKind::Quarter, {"Trimestri", "Quarters"}},
    {PeriodKind::Year, {"Anni", "Years"}},
}};
static_assert(rows_in_order(kPeriodKinds));

// Sixteen rows, so valid ordinals run from 0 to 15; the vocabulary test repeats that bound by
// hand.
constexpr std::array<Row<Dimension>, 16> kDimensions{{
    {Dimension::HourOfDay, {"Ora del giorno", "Hour of day"}},
    {Dimension::Weekday, {"Giorno della settimana", "Weekday"}},
    {Dimension::IsoWeek, {"Settimana", "Week"}},
    {Dimension::Month, {"Mese", "Month"}},
    {Dimension::Quarter, {"Trimestre", "Quarter"}},
    {Dimension::Year, {"Anno", "Year"}},
    {Dimension::Session, {"Sessione", "Session"}},
    {Dimension::DurationBucket, {"Durata", "Holding time"}},
    {Dimension::Symbol, {"Simbolo", "Symbol"}},
    {Dimension::AssetClass, {"Classe di attività", "Asset class"}},
    {Dimension::Market, {"Mercato", "Market"}},
    {Dimension::Direction, {"Direzione", "Direction"}},
    {Dimension::Account, {"Conto", "Account"}},
    {Dimension::Provider, {"Provider", "Provider"}},
    {Dimension::Strategy, {"Strategia", "Strategy"}},
    {Dimension::Tag, {"Tag", "Tag"}},
}};
static_assert(rows_in_order(kDimensions));

constexpr std::array<Row<PropPhase>, 5> kPropPhases{{
    {PropPhase::Evaluation1, {"Valutazione fase 1", "Evaluation phase 1"}},
    {PropPhase::Evaluation2, {"Valutazione fase 2", "Evaluation phase 2"}},
    {PropPhase::Evaluation3, {"Valutazione fase 3", "Evaluation phase 3"}},
    {PropPhase::Funded, {"Finanziato", "Funded"}},
    {PropPhase::Other, {"Altro", "Other"}},
}};
static_assert(rows_in_order(kPropPhases));

// TargetReached is worded apart from Passed: its text says that the rules still have to be
// verified.
constexpr std::array<Row<VerdictStatus>, 6> kVerdictStatuses{{
    {VerdictStatus::Passed, {"Superata", "Passed"}},
    {VerdictStatus::Failed, {"Non superata", "Failed"}},
    {VerdictStatus::TargetReached, {"Obiettivo raggiunto (regole da verificare)", "Target reached (rules to verify)"}},
    {VerdictStatus::AtRisk, {"A rischio", "At risk"}},
    {VerdictStatus::InProgress, {"In corso", "In progress"}},
    {VerdictStatus::Unknown, {"Dati insufficienti", "Insufficient data"}},
}};
static_assert(rows_in_order(kVerdictStatuses));

constexpr std::array<Row<Certainty>, 3> kCertainties{{
    {Certainty::Verified, {"Verificato", "Verified"}},
    {Certainty::Estimated, {"Stimato", "Estimated"}},
    {Certainty::Unknown, {"Non determinabile", "Unknown"}},
}};
static_assert(rows_in_order(kCertainties));

// The Money row is blank but must stay. It holds ordinal 0, and without it Percent would sit at
// position 0 and the build would fail. metric_unit_label answers Money before it reaches this
// table.
constexpr std::array<Row<engine::MetricUnit>, 6> kMetricUnits{{
    {engine::MetricUnit::Money, {"", ""}},  // the currency code
    {engine::MetricUnit::Percent, {"%", "%"}},
    {engine::MetricUnit::Ratio, {"rapporto", "ratio"}},
    {engine::MetricUnit::Count, {"numero", "count"}},
    {engine::MetricUnit::DurationMs, {"durata", "duration"}},
    {engine::MetricUnit::RMultiple, {"R", "R"}},
}};
static_assert(rows_in_order(kMetricUnits));

constexpr std::array<Row<MarketType>, 11> kMarkets{{
    {MarketType::Spot, {"Spot", "Spot"}},
    {MarketType::Margin, {"Margine", "Margin"}},
    {MarketType::Perpetual, {"Perpetuo", "Perpetual"}},
    {MarketType::Futures, {"Futures", "Futures"}},
    {MarketType::Options, {"Opzioni", "Options"}},
    {MarketType::Forex, {"Forex", "Forex"}},
    {MarketType::Cfd, {"CFD", "CFD"}},
    {MarketType::Stocks, {"Azioni", "Stocks"}},
    {MarketType::Etf, {"ETF", "ETF"}},
    {MarketType::Bonds, {"Obbligazioni", "Bonds"}},
    {MarketType::Other, {"Altro", "Other"}},
}};
static_assert(rows_in_order(kMarkets));

// The trading terms are the same in both languages, yet both columns are filled so that callers
// need no special case.
constexpr std::array<Row<Direction>, 2> kDirections{{
    {Direction::Long, {"Long", "Long"}},
    {Direction::Short, {"Short", "Short"}},
}};
static_assert(rows_in_order(kDirections));

constexpr std::array<Row<Outcome>, 3> kOutcomes{{
    {Outcome::Win, {"Vincente", "Win"}},
    {Outcome::Loss, {"Perdente", "Loss"}},
    {Outcome::Breakeven, {"Pareggio", "Breakeven"}},
}};
static_assert(rows_in_order(kOutcomes));

// The session names are Italian in both languages.
constexpr std::array<Row<TradingSession>, 5> kSessions{{
    {TradingSession::Asia, {"Asia", "Asia"}},
    {TradingSession::London, {"Londra", "Londra"}},
    {TradingSession::NewYork, {"New York", "New York"}},
    {TradingSession::LondonNewYork, {"Londra + New York", "Londra + New York"}},
    {TradingSession::OffHours, {"Fuori sessione", "Fuori sessione"}},
}};
static_assert(rows_in_order(kSessions));

// Indexed by weekday number minus one, Monday first. Days are plain integers here, not an
// enumeration, so no compile-time check guards the order.
constexpr std::array<Bilingual, 7> kWeekdays{{
    {"lun", "Mon"},
    {"mar", "Tue"},
    {"mer", "Wed"},
    {"gio", "Thu"},
    {"ven", "Fri"},
    {"sab", "Sat"},
    {"dom", "Sun"},
}};

// In the order of the provider enumeration.
constexpr std::array<Row<core::ProviderId>, 18> kProviders{{
    {core::ProviderId::Binance, {"Binance", "Binance"}},
    {core::ProviderId::Bybit, {"Bybit", "Bybit"}},
    {core::ProviderId::Okx, {"OKX", "OKX"}},
    {core::ProviderId::Kraken, {"Kraken", "Kraken"}},
    {core::ProviderId::Coinbase, {"Coinbase", "Coinbase"}},
    {core::ProviderId::Bitget, {"Bitget", "Bitget"}},
    {core::ProviderId::Kucoin, {"KuCoin", "KuCoin"}},
    {core::ProviderId::InteractiveBrokers, {"Interactive Brokers", "Interactive Brokers"}},
    {core::ProviderId::Metatrader4, {"MetaTrader 4", "MetaTrader 4"}},
    {core::ProviderId::Metatrader5, {"MetaTrader 5", "MetaTrader 5"}},
    {core::ProviderId::Ctrader, {"cTrader", "cTrader"}},
    {core::ProviderId::Oanda, {"OANDA", "OANDA"}},
    {core::ProviderId::Tradovate, {"Tradovate", "Tradovate"}},
    {core::ProviderId::Ninjatrader, {"NinjaTrader", "NinjaTrader"}},
    {core::ProviderId::GenericImport, {"Import", "Import"}},
    {core::ProviderId::Manual, {"Manual", "Manual"}},
    {core::ProviderId::Demo, {"Demo", "Demo"}},
    {core::ProviderId::ReferenceData, {"Dati di riferimento", "Dati di riferimento"}},
}};
// Matters most for this table: a provider inserted in the middle of the enumeration would
// otherwise shift the names after it by one and label accounts with the wrong provider.
static_assert(rows_in_order(kProviders));

// Flags have two states and no enumeration, so these pairs stand alone and are picked by a
// conditional instead of `lookup`.
constexpr Bilingual kYes{"Sì", "Yes"};
constexpr Bilingual kNo{"No", "No"};
constexpr Bilingual kClosed{"Chiusa", "Closed"};
constexpr Bilingual kOpen{"Aperta", "Open"};

}  // namespace

// This function and those below it return both languages, leaving the choice to the caller. The
// table given to `lookup` must belong to the parameter's enumeration; a mismatch does not compile,
// since both share the type E.
Bilingual report_kind_label(core::ReportKind kind) { return lookup(kReportKinds, kind); }
Bilingual day_basis_label(core::DayBasis basis) { return lookup(kDayBases, basis); }
Bilingual account_kind_label(core::AccountKind kind) { return lookup(kAccountKinds, kind); }
Bilingual quality_label(core::DataQuality quality) { return lookup(kQualities, quality); }
Bilingual period_kind_label(engine::PeriodKind kind) { return lookup(kPeriodKinds, kind); }
Bilingual prop_phase_label(core::PropPhase phase) { return lookup(kPropPhases, phase); }
Bilingual verdict_status_label(engine::VerdictStatus status) { return lookup(kVerdictStatuses, status); }
Bilingual certainty_label(engine::Certainty certainty) { return lookup(kCertainties, certainty); }
Bilingual market_label(core::MarketType market) { return lookup(kMarkets, market); }
Bilingual direction_label(core::Direction direction) { return lookup(kDirections, direction); }
// Returns the pair for a known outcome; outcome_label takes one that may be absent and returns a
// single language.
Bilingual outcome_vocabulary(core::Outcome outcome) { return lookup(kOutcomes, outcome); }
Bilingual session_label(core::TradingSession session) { return lookup(kSessions, session); }

// Takes 1 for Monday to 7 for Sunday. Other numbers give nullopt instead of aborting, so callers
// must test the result.
std::optional<Bilingual> weekday_short_label(int day) {
  // Has to come before the subtraction: day 0 would become -1 and, once cast to an unsigned index,
  // a huge one. Day 7 gives index 6, the last entry.
  if (day < 1 || day > 7) return std::nullopt;
  return kWeekdays[static_cast<std::size_t>(day - 1)];
}

// Needs no language because both columns of kProviders hold the same text. The view stays valid
// after the temporary pair is gone, as it refers to a string literal.
std::string_view provider_display_name(core::ProviderId provider) { return lookup(kProviders, provider).en; }

// Returns a view of a literal in the table, so the caller may keep it without copying.
std::string_view dimension_label(engine::Dimension dimension, ReportLang lang) {
  return lookup(kDimensions, dimension).in(lang);
}

// Returns an owned string, unlike its neighbours, because the Money label is a copy of the
// caller's currency text, which may not outlive the call.
std::string metric_unit_label(engine::MetricUnit unit, std::string_view currency, ReportLang lang) {
  // Must precede the lookup, whose Money row is blank. With "USDT" the label is "USDT" in either
  // language; Ratio ignores the currency and gives "rapporto" or "ratio".
  if (unit == engine::MetricUnit::Money) return std::string(currency);
  return lookup(kMetricUnits, unit).str(lang);
}

std::string_view yes_no_label(bool flag, ReportLang lang) { return (flag ? kYes : kNo).in(lang); }

// `closed` is a plain flag, so the caller decides what counts as closed; true gives "Chiusa" or
// "Closed".
std::string_view trade_status_label(bool closed, ReportLang lang) { return (closed ? kClosed : kOpen).in(lang); }

std::string_view outcome_label(const std::optional<core::Outcome>& outcome, ReportLang lang) {
  // A trade without an outcome, such as an open one, gets an empty view. This also keeps the
  // dereference below valid.
  if (!outcome) return {};
  return lookup(kOutcomes, *outcome).in(lang);
}

}  // namespace kavro::reports
