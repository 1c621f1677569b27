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
// "ultima settimana", "mese passato" and the like are the previous calendar
// period, as "last week" and "last month" are.
inline constexpr auto kLastWeek = std::to_array<std::string_view>({"settimana scorsa", "last week", "previous week",
                                                           "settimana precedente", "settimana passata",
                                                           "ultima settimana", "past week"});
inline constexpr auto kThisWeek = std::to_array<std::string_view>({"questa settimana", "della settimana", "this week",
                                                           "settimana"});
inline constexpr auto kLastMonth = std::to_array<std::string_view>({"mese scorso", "last month", "previous month",
                                                            "mese precedente", "mese passato", "ultimo mese",
                                                            "past month"});
inline constexpr auto kThisMonth = std::to_array<std::string_view>({"questo mese", "del mese", "this month",
                                                            "mese corrente"});
inline constexpr auto kLastYear = std::to_array<std::string_view>({"anno scorso", "last year", "previous year",
                                                           "anno precedente", "anno passato", "ultimo anno",
                                                           "past year"});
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

inline constexpr auto kShortWords = std::to_array<std::string_view>({" short ", " shorts ", "ribassist",
                                                             "vendite allo scoperto"});
inline constexpr auto kBothDirections = std::to_array<std::string_view>({"long o short", "long vs short", "long e short"});
inline constexpr auto kLongWords = std::to_array<std::string_view>({" long ", " longs ", "rialzist"});

inline constexpr auto kSavingWords = std::to_array<std::string_view>({"risparmi", "saved", "saving", "save on",
                                                              "avrei pagato"});
inline constexpr auto kCostWords = std::to_array<std::string_view>({"commis", "fee", "costi"});
inline constexpr auto kStrategyWords = std::to_array<std::string_view>({"strategi", "strategy", "setup"});
inline constexpr auto kDeclineWords = std::to_array<std::string_view>({"peggior", "deterior", "in calo",       "worsen",
                                                               "declin",  "degrad",   "getting worse"});
inline constexpr auto kInsightWords = std::to_array<std::string_view>({"insight",        "pattern",  "cosa noti",
                                                               "cosa vedi",      "suggeriment", "anomali",
                                                               "what do you see", "patterns"});
// " top " at word edges: "stop loss" is no ranking.
inline constexpr auto kBestWords = std::to_array<std::string_view>({"piu redditiz", "migliori",        "most profitable",
                                                            "best",         " top ",           "piu profittevol",
                                                            "vincenti migliori"});
inline constexpr auto kWorstWords = std::to_array<std::string_view>({"peggiori",     "worst",        "piu grandi perdite",
                                                             "biggest loss", "largest loss", "maggiori perdite"});
inline constexpr auto kTradeWords = std::to_array<std::string_view>({"trade", "operazion", "posizion"});
inline constexpr auto kAscendingWords = std::to_array<std::string_view>({"piu basso", "piu bassa", "minore",
                                                                 "peggiore",  "peggior",   "lowest",
                                                                 "worst",     "meno",      "least"});
inline constexpr auto kSingularWords = std::to_array<std::string_view>({"quale", "which", "qual "});

// Losing words rank the lowest result first: the instrument "that makes me
// lose most" is the one with the lowest P&L, not the highest.
inline constexpr auto kLosingWords = std::to_array<std::string_view>({"perder", "perdo", "perdi ", "perdit", "perso",
                                                              "persi", "perse", " lose", "losing", " lost",
                                                              " loss"});
// With a losing word these turn the order back: "where do I lose least".
inline constexpr auto kLeastWords = std::to_array<std::string_view>({"meno", "least", "minor", "fewest"});
// A comparison of groups ("the instrument with the lowest win rate") needs
// one of these beside a group noun.
inline constexpr auto kSuperlativeWords = std::to_array<std::string_view>({
    "piu ",    "di piu", "meno",    "maggior", "minor",  "migliore", "migliori", "peggior", "highest",
    "lowest",  "best",   "worst",   "most",    "least",  " top ",    "biggest",  "largest", "smallest"});

inline constexpr auto kProfitFactor = std::to_array<std::string_view>({"profit factor", "profitfactor",
                                                               "fattore di profitto"});
inline constexpr auto kWinRate = std::to_array<std::string_view>({"win rate",
                                                          "winrate",
                                                          "percentuale di vincita",
                                                          "percentuale di successo",
                                                          "tasso di successo",
                                                          "percentuale di trade vincenti"});
inline constexpr auto kExpectancy = std::to_array<std::string_view>({
    "expectancy",      "aspettativa",       "performance media",   "risultato medio",
    "media per trade", "average per trade", "average performance", "guadagno medio per"});
inline constexpr auto kMaxDrawdown = std::to_array<std::string_view>({"drawdown", "draw down"});
inline constexpr auto kFees = std::to_array<std::string_view>({"commis", "fee", "costi", "costo", "spese"});
inline constexpr auto kTradeCount = std::to_array<std::string_view>({"quanti trade",       "quante operazioni",
                                                             "numero di operazioni", "numero di trade",
                                                             "how many trades",    "number of trades",
                                                             "trade count"});
inline constexpr auto kAvgDuration = std::to_array<std::string_view>({"durata media", "quanto tempo", "holding time",
                                                              "average duration", "durata"});
inline constexpr auto kAvgWin = std::to_array<std::string_view>({"vincita media", "average win", "media delle vincite"});
inline constexpr auto kAvgLoss = std::to_array<std::string_view>({"perdita media", "average loss", "media delle perdite"});
inline constexpr auto kGrossPnl = std::to_array<std::string_view>({"lordo", "gross"});
// " p l " at word edges: "stop loss" holds "p l".
inline constexpr auto kNetPnl = std::to_array<std::string_view>({
    "guadagn", "perso", "profitto", "profit",   "p&l",        "pnl",         " p l ",    "earn",  "made", "make",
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
    "which symbol", "which instrument", "per asset",    "per strumento",   "by asset",      "by symbol",
    "quali simboli", "per simbolo", "quale coppia", "which pair"});
inline constexpr auto kBySession = std::to_array<std::string_view>({"quale sessione", "per sessione", "which session",
                                                            "by session", "quali sessioni"});
inline constexpr auto kByHour = std::to_array<std::string_view>({"quale ora", "che ora",  "orario",     "per ora",
                                                         "which hour", "by hour", "time of day", "quali ore"});
inline constexpr auto kByWeekday = std::to_array<std::string_view>({"quale giorno", "giorno della settimana", "which day",
                                                            "weekday", "by day", "giorni della settimana"});
inline constexpr auto kByMarket = std::to_array<std::string_view>({"quale mercato", "per mercato", "which market",
                                                           "by market", "quali mercati"});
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

// Group nouns: with a superlative word and no group phrase, "lo strumento con
// il win rate più basso" still compares instruments.
inline constexpr auto kSymbolNouns = std::to_array<std::string_view>({" strumento ", " strumenti ", " asset ", " simbolo ",
                                                              " simboli ", " instrument", " symbol", " coppia ",
                                                              " pair "});
inline constexpr auto kAccountNouns = std::to_array<std::string_view>({" conto ", " conti ", " account "," accounts "});
inline constexpr auto kStrategyNouns = std::to_array<std::string_view>({" strategia ", " strategie ", " strateg"});
inline constexpr auto kSessionNouns = std::to_array<std::string_view>({" sessione ", " sessioni ", " session"});
inline constexpr auto kMarketNouns = std::to_array<std::string_view>({" mercato ", " mercati ", " market "," markets "});
inline constexpr auto kHourNouns = std::to_array<std::string_view>({" ora ", " orario ", " hour "});
inline constexpr std::array<Row<PlanGroupBy>, 6> kGroupNouns{{
    {PlanGroupBy::Account, kAccountNouns},
    {PlanGroupBy::Strategy, kStrategyNouns},
    {PlanGroupBy::Symbol, kSymbolNouns},
    {PlanGroupBy::Session, kSessionNouns},
    {PlanGroupBy::Hour, kHourNouns},
    {PlanGroupBy::Market, kMarketNouns},
}};

// Named weekdays, Monday first: a weekday ranking that names this day's row.
struct NamedDay {
  std::uint8_t day;  // 1 Monday ... 7 Sunday
  std::string_view display;
  Phrases phrases;
};
inline constexpr auto kMonday = std::to_array<std::string_view>({" lunedi ", " monday"});
inline constexpr auto kTuesday = std::to_array<std::string_view>({" martedi ", " tuesday"});
inline constexpr auto kWednesday = std::to_array<std::string_view>({" mercoledi ", " wednesday"});
inline constexpr auto kThursday = std::to_array<std::string_view>({" giovedi ", " thursday"});
inline constexpr auto kFriday = std::to_array<std::string_view>({" venerdi ", " friday"});
inline constexpr auto kSaturday = std::to_array<std::string_view>({" sabato ", " sabati ", " saturday"});
inline constexpr auto kSunday = std::to_array<std::string_view>({" domenica ", " domeniche ", " sunday"});
inline constexpr std::array<NamedDay, 7> kNamedDays{{
    {1, "lunedì", kMonday},
    {2, "martedì", kTuesday},
    {3, "mercoledì", kWednesday},
    {4, "giovedì", kThursday},
    {5, "venerdì", kFriday},
    {6, "sabato", kSaturday},
    {7, "domenica", kSunday},
}};

// Periods and times a plan cannot hold: the question is not understood,
// naming the words (trimmed), rather than answered for the view's own
// range. Tested on the period text.
inline constexpr auto kJanuary = std::to_array<std::string_view>({" gennaio ", " january ", " gen ", " jan "});
inline constexpr auto kFebruary = std::to_array<std::string_view>({" febbraio ", " february ", " feb "});
inline constexpr auto kMarch = std::to_array<std::string_view>({" marzo ", " march "});
inline constexpr auto kApril = std::to_array<std::string_view>({" aprile ", " april ", " apr "});
inline constexpr auto kMay = std::to_array<std::string_view>({" maggio ", " may "});
inline constexpr auto kJune = std::to_array<std::string_view>({" giugno ", " june ", " jun "});
inline constexpr auto kJuly = std::to_array<std::string_view>({" luglio ", " july ", " lug ", " jul "});
inline constexpr auto kAugust = std::to_array<std::string_view>({" agosto ", " august ", " aug "});
inline constexpr auto kSeptember = std::to_array<std::string_view>({" settembre ", " september ", " sept ", " sep "});
inline constexpr auto kOctober = std::to_array<std::string_view>({" ottobre ", " october ", " ott ", " oct "});
inline constexpr auto kNovember = std::to_array<std::string_view>({" novembre ", " november ", " nov "});
inline constexpr auto kDecember = std::to_array<std::string_view>({" dicembre ", " december ", " dic ", " dec "});
inline constexpr auto kQuarter = std::to_array<std::string_view>({" trimestre ", " trimestri ", " quarter ",
                                                          " quarters ", " q1 ", " q2 ", " q3 ", " q4 ",
                                                          " semestre ", " semestri ", " bimestre ", " half year "});
inline constexpr auto kWeekend = std::to_array<std::string_view>({"weekend", "fine settimana", "week end"});
inline constexpr auto kTimeOfDay = std::to_array<std::string_view>({" mattina ", " mattino ", " mattinata ",
                                                            " pomeriggio ", " sera ", " serata ", " notte ",
                                                            " morning", " afternoon", " evening", " night "});
inline constexpr auto kRate = std::to_array<std::string_view>({
    " a settimana ", " alla settimana ", " ogni settimana ", " per settimana ", " al mese ", " ogni mese ",
    " per mese ", " a mese ", " all anno ", " ogni anno ", " per anno ", " al giorno ", " ogni giorno ",
    " per giorno ", " a day ", " a week ", " a month ", " a year ", " per day ", " per week ", " per month ",
    " per year ", " each day ", " each week ", " each month ", " every day ", " every week ", " every month "});
inline constexpr auto kVague = std::to_array<std::string_view>({
    " ultimi giorni ", " ultime settimane ", " ultimi mesi ", " ultimi anni ", " last few ", " past few ",
    " ultimi tempi ", " primi ", " prime ", " first "});
inline constexpr std::array<Phrases, 17> kUnusable{{
    kJanuary, kFebruary, kMarch,   kApril,   kMay,     kJune,    kJuly,  kAugust, kSeptember,
    kOctober, kNovember, kDecember, kQuarter, kWeekend, kTimeOfDay, kRate, kVague,
}};

}  // namespace kavro::intel::phrases
