// The keyword interpreter's vocabulary, in the order the phrases are tried.
// Every phrase is already in normalised form (lower case, no accents,
// apostrophes as spaces). A phrase matches as a plain substring: one with a
// space at an end only matches at a word edge of the padded question.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "kavro/core/enums.hpp"
#include "kavro/intel/intel_records.hpp"

namespace kavro::intel::phrases {

using Phrases = std::span<const std::string_view>;

template <class V>
struct Row {
  V value;
  Phrases phrases;
};

inline constexpr auto kExamples = std::to_array<std::string_view>({
    "Quanto ho guadagnato negli ultimi 30 giorni?",
    "Qual è il conto con il profit factor più alto?",
    "Su quale asset pago più commissioni?",
    "Mostrami i trade più redditizi della settimana",
    "Qual è la mia performance media durante la sessione di New York?",
    "Quanto avrei risparmiato in commissioni riducendo il numero di operazioni?",
    "Quali strategie stanno mostrando un peggioramento statistico?",
    "Qual è il mio win rate sugli short di questo mese?",
    "Qual è il massimo drawdown dell'anno?",
});

inline constexpr std::string_view kNotUnderstoodIt =
    "Non ho capito la domanda. Kavro risponde a domande su risultati, costi, statistiche e operazioni: "
    "ecco alcuni esempi.";

// Removed from the period text so that a weekday question is not "this week".
inline constexpr auto kWeekdayPhrases = std::to_array<std::string_view>({"giorno della settimana", "giorni della settimana"});

inline constexpr auto kToday = std::to_array<std::string_view>({"oggi", "today"});
inline constexpr auto kYesterday = std::to_array<std::string_view>({"ieri", "yesterday"});
inline constexpr auto kLastWeek = std::to_array<std::string_view>({"settimana scorsa", "last week", "previous week"});
inline constexpr auto kThisWeek = std::to_array<std::string_view>({"questa settimana", "della settimana", "this week",
                                                           "settimana"});
inline constexpr auto kLastMonth = std::to_array<std::string_view>({"mese scorso", "last month", "previous month"});
inline constexpr auto kThisMonth = std::to_array<std::string_view>({"questo mese", "del mese", "this month",
                                                            "mese corrente"});
inline constexpr auto kLastYear = std::to_array<std::string_view>({"anno scorso", "last year", "previous year"});
inline constexpr auto kThisYear = std::to_array<std::string_view>({"quest anno",    "questo anno",  "dell anno", "this year",
                                                           "anno corrente", "year to date", "ytd"});
inline constexpr auto kAll = std::to_array<std::string_view>({"sempre", "tutto lo storico", "all time",
                                                      "ever",   "da sempre",        "in totale"});

inline constexpr std::array<Row<PlanPeriodKind>, 9> kPeriods{{
    {PlanPeriodKind::Today, kToday},
    {PlanPeriodKind::Yesterday, kYesterday},
    {PlanPeriodKind::LastWeek, kLastWeek},
    {PlanPeriodKind::ThisWeek, kThisWeek},
    {PlanPeriodKind::LastMonth, kLastMonth},
    {PlanPeriodKind::ThisMonth, kThisMonth},
    {PlanPeriodKind::LastYear, kLastYear},
    {PlanPeriodKind::ThisYear, kThisYear},
    {PlanPeriodKind::All, kAll},
}};

inline constexpr auto kNewYork = std::to_array<std::string_view>({"new york", " ny ", "sessione americana", "us session"});
inline constexpr auto kLondon = std::to_array<std::string_view>({"londra", "london", "sessione europea"});
inline constexpr auto kAsia = std::to_array<std::string_view>({"asia", "tokyo", "sessione asiatica"});

inline constexpr std::array<Row<core::TradingSession>, 3> kSessions{{
    {core::TradingSession::NewYork, kNewYork},
    {core::TradingSession::London, kLondon},
    {core::TradingSession::Asia, kAsia},
}};

inline constexpr auto kShortWords = std::to_array<std::string_view>({" short ", "ribassist", "vendite allo scoperto"});
inline constexpr auto kBothDirections = std::to_array<std::string_view>({"long o short", "long vs short", "long e short"});
inline constexpr auto kLongWords = std::to_array<std::string_view>({" long ", "rialzist"});

inline constexpr auto kSavingWords = std::to_array<std::string_view>({"risparmi", "saved", "saving", "save on",
                                                              "avrei pagato"});
inline constexpr auto kCostWords = std::to_array<std::string_view>({"commission", "fee", "costi"});
inline constexpr auto kStrategyWords = std::to_array<std::string_view>({"strategi", "strategy", "setup"});
inline constexpr auto kDeclineWords = std::to_array<std::string_view>({"peggior", "deterior", "in calo",       "worsen",
                                                               "declin",  "degrad",   "getting worse"});
inline constexpr auto kInsightWords = std::to_array<std::string_view>({"insight",        "pattern",  "cosa noti",
                                                               "cosa vedi",      "suggeriment", "anomali",
                                                               "what do you see", "patterns"});
inline constexpr auto kBestWords = std::to_array<std::string_view>({"piu redditiz", "migliori",        "most profitable",
                                                            "best",         "top",             "piu profittevol",
                                                            "vincenti migliori"});
inline constexpr auto kWorstWords = std::to_array<std::string_view>({"peggiori",     "worst",        "piu grandi perdite",
                                                             "biggest loss", "largest loss", "maggiori perdite"});
inline constexpr auto kTradeWords = std::to_array<std::string_view>({"trade", "operazion", "posizion"});
inline constexpr auto kAscendingWords = std::to_array<std::string_view>({"piu basso", "piu bassa", "minore",
                                                                 "peggiore",  "peggior",   "lowest",
                                                                 "worst",     "meno",      "least"});
inline constexpr auto kSingularWords = std::to_array<std::string_view>({"quale", "which", "qual "});

inline constexpr auto kProfitFactor = std::to_array<std::string_view>({"profit factor", "fattore di profitto"});
inline constexpr auto kWinRate = std::to_array<std::string_view>({"win rate",
                                                          "winrate",
                                                          "percentuale di vincita",
                                                          "percentuale di successo",
                                                          "tasso di successo",
                                                          "percentuale di trade vincenti"});
inline constexpr auto kExpectancy = std::to_array<std::string_view>({
    "expectancy",      "aspettativa",       "performance media",   "risultato medio",
    "media per trade", "average per trade", "average performance", "guadagno medio per"});
inline constexpr auto kMaxDrawdown = std::to_array<std::string_view>({"drawdown"});
inline constexpr auto kFees = std::to_array<std::string_view>({"commission", "fee", "costi", "costo", "spese"});
inline constexpr auto kTradeCount = std::to_array<std::string_view>({"quanti trade",       "quante operazioni",
                                                             "numero di operazioni", "numero di trade",
                                                             "how many trades",    "number of trades",
                                                             "trade count"});
inline constexpr auto kAvgDuration = std::to_array<std::string_view>({"durata media", "quanto tempo", "holding time",
                                                              "average duration", "durata"});
inline constexpr auto kAvgWin = std::to_array<std::string_view>({"vincita media", "average win", "media delle vincite"});
inline constexpr auto kAvgLoss = std::to_array<std::string_view>({"perdita media", "average loss", "media delle perdite"});
inline constexpr auto kGrossPnl = std::to_array<std::string_view>({"lordo", "gross"});
inline constexpr auto kNetPnl = std::to_array<std::string_view>({
    "guadagn", "perso", "profitto", "profit",   "p&l",        "pnl",         "p l",    "earn",  "made", "make",
    "gain",    "lost",  "lose",     "risultato", "rendimento", "performance", "utile", "netto"});

// The catch-all net P&L row comes last.
inline constexpr std::array<Row<PlanMetric>, 11> kMetrics{{
    {PlanMetric::ProfitFactor, kProfitFactor},
    {PlanMetric::WinRate, kWinRate},
    {PlanMetric::Expectancy, kExpectancy},
    {PlanMetric::MaxDrawdown, kMaxDrawdown},
    {PlanMetric::Fees, kFees},
    {PlanMetric::TradeCount, kTradeCount},
    {PlanMetric::AvgDuration, kAvgDuration},
    {PlanMetric::AvgWin, kAvgWin},
    {PlanMetric::AvgLoss, kAvgLoss},
    {PlanMetric::GrossPnl, kGrossPnl},
    {PlanMetric::NetPnl, kNetPnl},
}};

inline constexpr auto kByAccount = std::to_array<std::string_view>({"quale conto", "quali conti", "which account",
                                                            "per conto",   "by account",  "conto con",
                                                            "account with", "i conti"});
inline constexpr auto kByStrategy = std::to_array<std::string_view>({"quale strategia", "quali strategie", "which strateg",
                                                             "per strategia", "by strategy"});
inline constexpr auto kBySymbol = std::to_array<std::string_view>({
    "quale asset",  "quali asset",  "quale strumento",  "quali strumenti", "quale simbolo", "which asset",
    "which symbol", "which instrument", "per asset",    "per strumento",   "by asset",      "by symbol"});
inline constexpr auto kBySession = std::to_array<std::string_view>({"quale sessione", "per sessione", "which session",
                                                            "by session"});
inline constexpr auto kByHour = std::to_array<std::string_view>({"quale ora", "che ora",  "orario",     "per ora",
                                                         "which hour", "by hour", "time of day"});
inline constexpr auto kByWeekday = std::to_array<std::string_view>({"quale giorno", "giorno della settimana", "which day",
                                                            "weekday", "by day"});
inline constexpr auto kByMarket = std::to_array<std::string_view>({"quale mercato", "per mercato", "which market",
                                                           "by market"});
inline constexpr auto kByDirection = std::to_array<std::string_view>({"long o short", "long vs short", "long e short",
                                                              "long or short"});

inline constexpr std::array<Row<PlanGroupBy>, 8> kGroups{{
    {PlanGroupBy::Account, kByAccount},
    {PlanGroupBy::Strategy, kByStrategy},
    {PlanGroupBy::Symbol, kBySymbol},
    {PlanGroupBy::Session, kBySession},
    {PlanGroupBy::Hour, kByHour},
    {PlanGroupBy::Weekday, kByWeekday},
    {PlanGroupBy::Market, kByMarket},
    {PlanGroupBy::Direction, kByDirection},
}};

}  // namespace kavro::intel::phrases
