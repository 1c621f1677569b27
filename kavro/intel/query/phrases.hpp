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

// Phrases match whole words of the question as the vocabulary reads it: a
// phrase's first letter starts a word and its last letter ends one, unless
// the phrase ends in "*", whose last word is then a stem ("commission*"
// also reads "commissioni"). "almeno" is therefore no "meno" and "closed"
// no "lose".

// Removed from the period text so that a weekday question is not "this week".
inline constexpr auto kWeekdayPhrases = std::to_array<std::string_view>({
    "giorno della settimana", "giorni della settimana", "giorno migliore della settimana",
    "giorno peggiore della settimana", "giorni migliori della settimana", "giorni peggiori della settimana",
    "miglior giorno della settimana", "peggior giorno della settimana", "day of the week", "days of the week"});

// Words that name no restriction and no grouping: blanked before the
// vocabulary is read ("per ora" is "so far", not a ranking by hour).
inline constexpr auto kNeutral = std::to_array<std::string_view>({
    "tutti i conti", "tutti i miei conti", "su tutti i conti", "all accounts", "all my accounts",
    "tutti gli strumenti", "all symbols", "per ora", "fino ad ora", "fino a ora", "finora", "so far",
    "until now", "ad ora", "al momento"});

inline constexpr auto kToday = std::to_array<std::string_view>({"oggi", "today"});
inline constexpr auto kYesterday = std::to_array<std::string_view>({"ieri", "yesterday", "yday"});
// "ultima settimana", "mese passato" and the like are the previous calendar
// period, as "last week" and "last month" are.
inline constexpr auto kLastWeek = std::to_array<std::string_view>({
    "settimana scorsa", "last week", "previous week", "settimana precedente", "settimana passata",
    "ultima settimana", "past week", "scorsa settimana", "sett scorsa", "sett passata", "sett precedente"});
inline constexpr auto kThisWeek = std::to_array<std::string_view>({
    "questa settimana", "della settimana", "this week", "settimana", "questa sett", "week to date", "wtd",
    "da inizio settimana", "dall inizio della settimana", "since the start of the week"});
inline constexpr auto kLastMonth = std::to_array<std::string_view>({
    "mese scorso", "last month", "previous month", "mese precedente", "mese passato", "ultimo mese",
    "past month", "scorso mese"});
inline constexpr auto kThisMonth = std::to_array<std::string_view>({
    "questo mese", "del mese", "this month", "mese corrente", "month to date", "mtd", "mese in corso",
    "da inizio mese", "dall inizio del mese", "dall inizio mese", "da inizio del mese", "inizio mese",
    "since the start of the month", "since the beginning of the month"});
inline constexpr auto kLastYear = std::to_array<std::string_view>({
    "anno scorso", "last year", "previous year", "anno precedente", "anno passato", "ultimo anno", "past year",
    "scorso anno"});
inline constexpr auto kThisYear = std::to_array<std::string_view>({
    "quest anno", "questo anno", "dell anno", "this year", "anno corrente", "year to date", "ytd",
    "anno in corso", "da inizio anno", "dall inizio dell anno", "dall inizio anno", "da inizio d anno",
    "dall inizio d anno", "da inizio dell anno", "inizio anno", "inizio dell anno", "dal primo gennaio",
    "dal 1 gennaio", "dal 1 gen", "since the start of the year", "since the beginning of the year",
    "since january", "since jan 1"});
inline constexpr auto kAll = std::to_array<std::string_view>({
    "sempre", "tutto lo storico", "all time", "ever", "da sempre", "in totale", "di sempre", "alltime",
    "dall inizio", "whole history", "since inception"});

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

// Words of a calendar period: one that no period phrase, day count or
// other phrase places makes the question not understood ("il mio mese
// migliore"), never answered for the view's range.
inline constexpr auto kPeriodNouns = std::to_array<std::string_view>({
    "anno", "anni", "year", "years", "mese", "mesi", "month", "months", "week", "weeks", "settimane", "sett"});

inline constexpr auto kNewYork = std::to_array<std::string_view>({"new york", "ny", "sessione americana", "us session",
                                                                  "sessione usa", "american session"});
inline constexpr auto kLondon = std::to_array<std::string_view>({"londra", "london", "sessione europea",
                                                                 "european session"});
inline constexpr auto kAsia = std::to_array<std::string_view>({"asia", "tokyo", "sessione asiatica", "asian session"});

inline constexpr std::array<Row<core::TradingSession>, 3> kSessions{{
    {core::TradingSession::NewYork, kNewYork},
    {core::TradingSession::London, kLondon},
    {core::TradingSession::Asia, kAsia},
}};

inline constexpr auto kShortWords = std::to_array<std::string_view>({"short", "shorts", "ribassist*",
                                                                     "vendite allo scoperto"});
inline constexpr auto kBothDirections = std::to_array<std::string_view>({
    "long o short", "long vs short", "long e short", "long and short", "short o long", "short vs long",
    "long short"});
inline constexpr auto kLongWords = std::to_array<std::string_view>({"long", "longs", "rialzist*"});

inline constexpr auto kSavingWords = std::to_array<std::string_view>({"risparmi*", "saved", "saving*", "save on",
                                                                      "avrei pagato"});
// Fewer trades are the fee savings' own subject.
inline constexpr auto kCostWords = std::to_array<std::string_view>({
    "commis*", "fee", "fees", "costi", "costo", "spese", "spesa", "meno trade", "trade in meno",
    "meno operazioni", "operazioni in meno", "fewer trades"});
inline constexpr auto kStrategyWords = std::to_array<std::string_view>({"strategi*", "strategy", "setup*"});
// A decline, not "the worst": "strategia peggiore" ranks strategies.
inline constexpr auto kDeclineWords = std::to_array<std::string_view>({
    "peggiora*", "deterior*", "in calo", "worsen*", "declin*", "degrad*", "getting worse", "calando"});
inline constexpr auto kInsightWords = std::to_array<std::string_view>({
    "insight*", "pattern*", "cosa noti", "cosa vedi", "suggeriment*", "anomali*", "what do you see", "perche",
    "come mai", "why"});
inline constexpr auto kBestWords = std::to_array<std::string_view>({
    "piu redditiz*", "migliori", "migliore", "miglior", "most profitable", "best", "top", "piu profittevol*",
    "vincenti migliori", "biggest win*", "largest win*"});
inline constexpr auto kWorstWords = std::to_array<std::string_view>({
    "peggiori", "peggiore", "peggior", "worst", "piu grandi perdite", "biggest loss*", "largest loss*",
    "maggiori perdite"});
// Results of single trades count as trades: "le 3 perdite più grandi".
inline constexpr auto kTradeWords = std::to_array<std::string_view>({
    "trade", "trades", "operazion*", "posizion*", "perdita", "perdite", "loss", "losses", "loser", "losers",
    "vincita", "vincite", "winner", "winners"});
// One trade asked for: "la peggiore operazione", "my best trade".
inline constexpr auto kOneTradeWords = std::to_array<std::string_view>({
    "operazione", "posizione", "migliore", "peggiore", "miglior", "peggior", "perdita", "vincita", "loss",
    "loser", "winner"});
inline constexpr auto kManyTradeWords = std::to_array<std::string_view>({
    "operazioni", "posizioni", "migliori", "peggiori", "trades", "i trade", "dei trade", "miei trade", "perdite",
    "vincite", "losses", "losers", "winners"});
inline constexpr auto kEnglishBestWorst = std::to_array<std::string_view>({"best", "worst", "biggest", "largest"});
inline constexpr auto kAscendingWords = std::to_array<std::string_view>({
    "piu basso", "piu bassa", "piu bassi", "piu basse", "minore", "minori", "peggiore", "peggior", "peggiori",
    "lowest", "worst", "meno", "least", "minimo", "minima", "smallest"});
inline constexpr auto kSingularWords = std::to_array<std::string_view>({"quale", "which", "qual"});

// Losing words rank the lowest result first: the instrument "that makes me
// lose most" is the one with the lowest P&L, not the highest.
inline constexpr auto kLosingWords = std::to_array<std::string_view>({
    "perder*", "perdo", "perdi", "perdit*", "perso", "persi", "perse", "lose", "loses", "losing", "lost", "loss",
    "losses"});
// With a losing word these turn the order back: "where do I lose least".
inline constexpr auto kLeastWords = std::to_array<std::string_view>({"meno", "least", "minor*", "fewest"});
// A comparison of groups ("the instrument with the lowest win rate", "la
// classifica degli strumenti") needs one of these beside a group noun.
inline constexpr auto kSuperlativeWords = std::to_array<std::string_view>({
    "piu", "di piu", "meno", "maggior*", "minor*", "migliore", "migliori", "miglior", "peggior*", "meglio",
    "highest", "lowest", "best", "worst", "most", "least", "top", "biggest", "largest", "smallest",
    "classifica", "ranking", "breakdown", "ripartizione", "suddivisione", "suddivis*", "per ogni", "for each",
    "di ogni", "each", "confronta", "confronto", "compare"});

inline constexpr auto kProfitFactor = std::to_array<std::string_view>({"profit factor", "profitfactor",
                                                                       "fattore di profitto", "pf"});
inline constexpr auto kWinRate = std::to_array<std::string_view>({
    "win rate", "winrate", "percentuale di vincita", "percentuale di successo", "tasso di successo",
    "percentuale di trade vincenti", "hit rate", "hitrate", "win %", "win%", "win percentage",
    "winning percentage", "percentuale vincente", "percentuale di vittorie", "% di vincita", "% vincenti",
    "% di trade vincenti", "win ratio", "wr", "strike rate", "success rate", "tasso di vincita", "percentuale win"});
inline constexpr auto kExpectancy = std::to_array<std::string_view>({
    "expectancy", "aspettativa", "performance media", "risultato medio", "media per trade", "average per trade",
    "average performance", "guadagno medio per*"});
inline constexpr auto kMaxDrawdown = std::to_array<std::string_view>({"drawdown*", "draw down", "dd"});
// A net or gross figure that names the costs as what is taken away ("al
// netto delle commissioni", "gross before fees") is that figure, not the
// costs: these rows come before the costs row.
inline constexpr auto kNetWords = std::to_array<std::string_view>({
    "netto", "netta", "netti", "net", "al netto", "after fees", "after commissions", "after costs",
    "dopo le commissioni", "dopo i costi", "dopo le fee", "dopo le spese"});
inline constexpr auto kGrossPnl = std::to_array<std::string_view>({
    "lordo", "lorda", "lordi", "lorde", "gross", "al lordo", "before fees", "before commissions", "before costs",
    "prima delle commissioni", "prima dei costi", "prima delle fee", "prima delle spese"});
inline constexpr auto kFees = std::to_array<std::string_view>({"commis*", "fee", "fees", "costi", "costo", "spese",
                                                               "spesa", "funding", "swap"});
inline constexpr auto kTradeCount = std::to_array<std::string_view>({
    "quanti trade", "quanti trades", "quante operazioni", "quante posizioni", "numero di operazioni",
    "numero di trade", "numero operazioni", "numero trade", "how many trades", "how many trade",
    "number of trades", "trade count", "trades count", "total trades", "totale trade", "totale dei trade",
    "totale operazioni", "totale delle operazioni", "trade totali", "trades totali", "operazioni totali"});
inline constexpr auto kAvgDuration = std::to_array<std::string_view>({
    "durata media", "quanto tempo", "holding time", "average duration", "durata", "tempo medio",
    "holding period", "how long"});
inline constexpr auto kAvgWin = std::to_array<std::string_view>({
    "vincita media", "average win", "media delle vincite", "avg win", "avg winner", "average winner",
    "average winning trade", "vincite medie", "media vincite", "media dei vincenti"});
inline constexpr auto kAvgLoss = std::to_array<std::string_view>({
    "perdita media", "average loss", "media delle perdite", "avg loss", "avg loser", "average loser",
    "average losing trade", "perdite medie", "media perdite", "media dei perdenti"});
inline constexpr auto kNetPnl = std::to_array<std::string_view>({
    "guadagn*", "perso", "persi", "perse", "perdo", "perdit*", "profitto", "profitti", "profit", "profits",
    "p&l", "pnl", "p l", "earn*", "made", "make", "making", "gain*", "lost", "lose", "losing", "risultat*",
    "rendimento", "rendimenti", "performance", "utile", "utili", "fatto", "fatti", "how did i do",
    "how am i doing", "come sto andando", "come sono andato", "come sono andata", "come e andata",
    "come e andato", "come va", "come vado", "come sta andando", "come stanno andando", "money", "soldi",
    "incassat*"});

// The averages rule reads these beside a money figure as the expectancy.
inline constexpr auto kAverageWords = std::to_array<std::string_view>({
    "medio", "media", "medi", "mediamente", "in media", "average", "avg", "mean", "per trade",
    "per operazione", "ad operazione", "a operazione", "per posizione"});

// The catch-all net P&L row comes last; the explicit net and gross rows
// before the costs.
inline constexpr std::array<Row<PlanMetric>, 12> kMetrics{{
    {PlanMetric::ProfitFactor, kProfitFactor},
    {PlanMetric::WinRate, kWinRate},
    {PlanMetric::AvgWin, kAvgWin},
    {PlanMetric::AvgLoss, kAvgLoss},
    {PlanMetric::Expectancy, kExpectancy},
    {PlanMetric::MaxDrawdown, kMaxDrawdown},
    {PlanMetric::GrossPnl, kGrossPnl},
    {PlanMetric::NetPnl, kNetWords},
    {PlanMetric::Fees, kFees},
    {PlanMetric::TradeCount, kTradeCount},
    {PlanMetric::AvgDuration, kAvgDuration},
    {PlanMetric::NetPnl, kNetPnl},
}};

inline constexpr auto kByAccount = std::to_array<std::string_view>({
    "quale conto", "quali conti", "which account", "per conto", "by account", "conto con", "account with",
    "i conti", "per account", "which broker", "quale broker"});
inline constexpr auto kByStrategy = std::to_array<std::string_view>({
    "quale strategia", "quali strategie", "which strateg*", "per strategia", "by strategy", "quale setup",
    "quali setup", "which setup", "per setup", "by setup", "per strategy"});
inline constexpr auto kBySymbol = std::to_array<std::string_view>({
    "quale asset", "quali asset", "quale strumento", "quali strumenti", "quale simbolo", "which asset",
    "which symbol", "which instrument", "per asset", "per strumento", "by asset", "by symbol", "quali simboli",
    "per simbolo", "quale coppia", "which pair", "per symbol", "per coin", "by coin", "which coin",
    "quale coin", "quali coin", "quale moneta", "quale crypto", "quale cripto", "which crypto", "by pair",
    "per coppia", "by instrument", "per instrument", "per strumenti", "per simboli", "su cosa", "in cosa",
    "on what", "which coins", "which symbols", "which instruments", "which assets"});
inline constexpr auto kBySession = std::to_array<std::string_view>({
    "quale sessione", "per sessione", "which session", "by session", "quali sessioni", "per session"});
inline constexpr auto kByHour = std::to_array<std::string_view>({
    "quale ora", "che ora", "orario", "which hour", "by hour", "time of day", "quali ore", "per ore",
    "per orario", "fascia oraria", "che ore", "what time", "per fascia oraria"});
inline constexpr auto kByWeekday = std::to_array<std::string_view>({
    "quale giorno", "giorno della settimana", "which day", "weekday*", "by day", "giorni della settimana",
    "giorno migliore della settimana", "giorno peggiore della settimana", "giorni migliori della settimana",
    "giorni peggiori della settimana", "miglior giorno della settimana", "peggior giorno della settimana",
    "day of the week", "days of the week", "quali giorni"});
inline constexpr auto kByMarket = std::to_array<std::string_view>({"quale mercato", "per mercato", "which market",
                                                                   "by market", "quali mercati"});
inline constexpr auto kByDirection = std::to_array<std::string_view>({
    "long o short", "long vs short", "long e short", "long or short", "long and short", "short o long",
    "short vs long", "long short", "quale direzione", "which direction", "which side", "per direzione",
    "by direction", "by side", "per lato"});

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
inline constexpr auto kSymbolNouns = std::to_array<std::string_view>({
    "strumento", "strumenti", "asset", "assets", "simbolo", "simboli", "instrument*", "symbol*", "coppia",
    "coppie", "pair", "pairs", "coin", "coins", "moneta", "monete"});
inline constexpr auto kAccountNouns = std::to_array<std::string_view>({"conto", "conti", "account", "accounts",
                                                                       "broker"});
inline constexpr auto kStrategyNouns = std::to_array<std::string_view>({"strategia", "strategie", "strateg*",
                                                                        "setup*"});
inline constexpr auto kSessionNouns = std::to_array<std::string_view>({"sessione", "sessioni", "session*"});
inline constexpr auto kMarketNouns = std::to_array<std::string_view>({"mercato", "mercati", "market", "markets"});
inline constexpr auto kHourNouns = std::to_array<std::string_view>({"orario", "orari", "hour", "hours", "ore"});
inline constexpr auto kDirectionNouns = std::to_array<std::string_view>({"direzione", "direction", "lato", "side"});
inline constexpr std::array<Row<PlanGroupBy>, 7> kGroupNouns{{
    {PlanGroupBy::Account, kAccountNouns},
    {PlanGroupBy::Strategy, kStrategyNouns},
    {PlanGroupBy::Symbol, kSymbolNouns},
    {PlanGroupBy::Session, kSessionNouns},
    {PlanGroupBy::Hour, kHourNouns},
    {PlanGroupBy::Market, kMarketNouns},
    {PlanGroupBy::Direction, kDirectionNouns},
}};

// Before a number, these name a time of day or a threshold no plan holds
// ("dopo le 15", "trade sopra i 100").
inline constexpr auto kBeforeNumber = std::to_array<std::string_view>({
    "alle", "dalle", "dopo le", "prima delle", "tra le", "fra le", "entro le", "after", "before", "at", "sopra",
    "sotto", "oltre", "above", "over", "under", "below", "more than", "less than", "piu di", "meno di",
    "superiori a", "inferiori a", "maggiori di", "minori di", "almeno", "at least", "sopra i", "sotto i",
    "oltre i", "above the", "over the"});
// Markets: a plan restricts no market, only ranks by one.
inline constexpr auto kMarketWords = std::to_array<std::string_view>({
    "forex", "futures", "spot", "cfd", "cfds", "azioni", "stocks", "crypto", "cripto", "criptovalute",
    "perpetual", "perpetui", "perp", "opzioni", "options", "materie prime", "commodities", "indici", "indices"});
// Words that pick winners or losers out of the trades: no plan holds that
// choice beside a figure of all trades.
inline constexpr auto kOutcomeWords = std::to_array<std::string_view>({
    "vincenti", "vincente", "vinti", "perdenti", "perdente", "trade in perdita", "operazioni in perdita",
    "trade in profitto", "operazioni in profitto", "trade in guadagno", "trade positivi", "trade negativi",
    "winning trades", "losing trades", "winners", "losers", "won trades", "lost trades", "trade persi",
    "trade vinti"});

// A question about "where" needs a group to say where.
inline constexpr auto kWhereWords = std::to_array<std::string_view>({"dove", "where"});

// Exclusions: what follows is left out of the answer.
inline constexpr auto kNegationWords = std::to_array<std::string_view>({
    "senza", "escluso", "esclusi", "escluse", "esclusa", "escludendo", "tranne", "eccetto", "without", "except",
    "excluding", "exclude", "fuorche", "ad eccezione di", "not counting", "non contando", "tolti", "tolto", "tolta",
    "tolte", "a parte", "ignorando", "ignoring", "leaving out"});
// Skipped between an exclusion word and what it excludes.
inline constexpr auto kFillerWords = std::to_array<std::string_view>({
    "il", "lo", "la", "i", "gli", "le", "l", "the", "my", "miei", "mie", "mio", "mia", "di", "dei", "degli",
    "delle", "del", "della", "su", "sul", "sui", "sulle", "on", "trade", "trades", "operazioni", "conto",
    "account", "e", "and", "o", "or", "any", "all", "tutti", "tutte", "for", "per", "from", "da", "dal", "a"});

// A continuation of an earlier question ("e il win rate?", "and on ETH?").
inline constexpr auto kContinuationStarts = std::to_array<std::string_view>({
    "e", "ed", "and", "anche", "also", "invece", "what about", "how about", "e per", "e su", "e con"});
inline constexpr auto kOnlyStarts = std::to_array<std::string_view>({"solo", "soltanto", "only", "just"});

// Named weekdays, Monday first: a weekday ranking that names this day's row.
struct NamedDay {
  std::uint8_t day;  // 1 Monday ... 7 Sunday
  std::string_view display;
  Phrases phrases;
};
inline constexpr auto kMonday = std::to_array<std::string_view>({"lunedi", "monday*"});
inline constexpr auto kTuesday = std::to_array<std::string_view>({"martedi", "tuesday*"});
inline constexpr auto kWednesday = std::to_array<std::string_view>({"mercoledi", "wednesday*"});
inline constexpr auto kThursday = std::to_array<std::string_view>({"giovedi", "thursday*"});
inline constexpr auto kFriday = std::to_array<std::string_view>({"venerdi", "friday*"});
inline constexpr auto kSaturday = std::to_array<std::string_view>({"sabato", "sabati", "saturday*"});
inline constexpr auto kSunday = std::to_array<std::string_view>({"domenica", "domeniche", "sunday*"});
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
inline constexpr auto kJanuary = std::to_array<std::string_view>({"gennaio", "january", "gen", "jan"});
inline constexpr auto kFebruary = std::to_array<std::string_view>({"febbraio", "february", "feb"});
inline constexpr auto kMarch = std::to_array<std::string_view>({"marzo", "march"});
inline constexpr auto kApril = std::to_array<std::string_view>({"aprile", "april", "apr"});
inline constexpr auto kMay = std::to_array<std::string_view>({"maggio", "may"});
inline constexpr auto kJune = std::to_array<std::string_view>({"giugno", "june", "jun"});
inline constexpr auto kJuly = std::to_array<std::string_view>({"luglio", "july", "lug", "jul"});
inline constexpr auto kAugust = std::to_array<std::string_view>({"agosto", "august", "aug"});
inline constexpr auto kSeptember = std::to_array<std::string_view>({"settembre", "september", "sept", "sep"});
inline constexpr auto kOctober = std::to_array<std::string_view>({"ottobre", "october", "ott", "oct"});
inline constexpr auto kNovember = std::to_array<std::string_view>({"novembre", "november", "nov"});
inline constexpr auto kDecember = std::to_array<std::string_view>({"dicembre", "december", "dic", "dec"});
inline constexpr auto kQuarter = std::to_array<std::string_view>({
    "trimestre", "trimestri", "quarter", "quarters", "q1", "q2", "q3", "q4", "semestre", "semestri", "bimestre",
    "half year"});
inline constexpr auto kWeekend = std::to_array<std::string_view>({"weekend", "fine settimana", "week end"});
inline constexpr auto kTimeOfDay = std::to_array<std::string_view>({
    "mattina", "mattino", "mattinata", "pomeriggio", "sera", "serata", "notte", "morning*", "afternoon*",
    "evening*", "night"});
inline constexpr auto kRate = std::to_array<std::string_view>({
    "a settimana", "alla settimana", "ogni settimana", "per settimana", "al mese", "ogni mese", "per mese",
    "a mese", "all anno", "ogni anno", "per anno", "al giorno", "ogni giorno", "per giorno", "a day", "a week",
    "a month", "a year", "per day", "per week", "per month", "per year", "each day", "each week", "each month",
    "every day", "every week", "every month", "giornaliero", "giornaliera", "giornalieri", "giornaliere",
    "quotidiano", "daily", "settimanale", "settimanali", "weekly", "mensile", "mensili", "monthly", "annuale",
    "annuali", "annual", "yearly"});
inline constexpr auto kVague = std::to_array<std::string_view>({
    "ultimi giorni", "ultime settimane", "ultimi mesi", "ultimi anni", "last few", "past few", "ultimi tempi",
    "primi", "prime", "first"});
// A single day before yesterday, or two periods compared: no plan holds them.
inline constexpr auto kDayBefore = std::to_array<std::string_view>({
    "l altro ieri", "altro ieri", "altroieri", "avantieri", "day before yesterday"});
inline constexpr auto kCompared = std::to_array<std::string_view>({
    "rispetto a", "rispetto al", "rispetto alla", "rispetto all", "rispetto ai", "rispetto agli", "rispetto alle",
    "in confronto", "confronto con", "compared to", "compared with", "versus", "vs questa", "vs questo",
    "vs quest", "vs la", "vs il", "vs l", "vs ieri", "vs oggi", "vs last", "vs this", "vs the", "vs previous"});
// A best or worst calendar day is no weekday ranking (the weekday phrases
// are blanked from the text these are sought in).
inline constexpr auto kBestDay = std::to_array<std::string_view>({
    "giorno migliore", "giorno peggiore", "miglior giorno", "peggior giorno", "giornata migliore",
    "giornata peggiore", "giorni migliori", "giorni peggiori", "best day", "worst day", "best days",
    "worst days"});
// Figures no plan holds.
inline constexpr auto kOtherFigures = std::to_array<std::string_view>({
    "rischio rendimento", "rischio rendimento medio", "risk reward", "reward risk", "r r", "rr",
    "r multiple*", "multipl* di r", "multipl* r", "how many r", "quante r", "quanti r", "r medio", "average r",
    "avg r", "sharpe", "sortino", "calmar", "payoff*", "mae", "mfe", "streak*", "serie di*", "consecutiv*",
    "di fila", "in fila", "in a row", "volume", "volumi", "lotti", "lots", "leva", "leverage", "slippage",
    "deviazione standard", "standard deviation", "volatilita", "volatility", "saldo", "balance", "equity",
    "capitale", "recovery factor", "mediana", "median", "errori", "errore", "mistake*", "tag", "tags", "voto",
    "rating", "emozioni", "emotion*", "roi", "roe", "rendimento percentuale", "rendimento in percentuale",
    "rendimento %", "return %", "% return", "percent return", "percentage return", "andamento", "evoluzione",
    "nel tempo", "over time", "curva", "grafico", "chart"});
inline constexpr std::array<Phrases, 21> kUnusable{{
    kJanuary, kFebruary, kMarch,   kApril,   kMay,     kJune,    kJuly,  kAugust, kSeptember,
    kOctober, kNovember, kDecember, kQuarter, kWeekend, kTimeOfDay, kRate, kVague, kDayBefore, kCompared,
    kBestDay, kOtherFigures,
}};

}  // namespace kavro::intel::phrases
