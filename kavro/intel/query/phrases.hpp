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
    "miglior giorno della settimana", "peggior giorno della settimana", "day of the week", "days of the week",
    "day of week", "days of week"});

// Words that name no restriction and no grouping: blanked before the
// vocabulary is read ("per ora" is "so far", not a ranking by hour).
inline constexpr auto kNeutral = std::to_array<std::string_view>({
    // Where the answer comes from, which every answer is: "secondo i dati", "according to the data".
    "secondo i dati", "secondo i miei dati", "secondo i numeri", "stando ai dati", "according to the data",
    "according to my data", "according to the numbers", "based on the data", "based on my data",
    "tutti i conti", "tutti i miei conti", "su tutti i conti", "all accounts", "all my accounts",
    "tutti gli strumenti", "all symbols", "per ora", "fino ad ora", "fino a ora", "finora", "so far",
    "until now", "ad ora", "al momento", "a oggi", "ad oggi", "fino a oggi", "fino ad oggi", "ad adesso", "in short", "in breve", "in sintesi", "in summary", "in a nutshell", "up to now", "up to today",
    "over the", "throughout the", "by trading", "everything", "on everything", "in everything", "su tutto", "in tutto quanto", "nel corso degli", "nel corso delle", "nell arco degli", "nell arco delle",
    // Politeness, not a forecast or a what-if.
    "will you", "would you", "could you", "can you", "would you please", "i would like", "i d like",
    "potrei sapere", "potrei vedere", "potrei avere", "fino ad adesso", "fino adesso", "as of now", "as of today",
    "till now", "till today", "ad oggi compreso",
    // Words that only link or ask politely: "could i see", "sum up", "volevo chiederti questo:".
    "could i see", "can i see", "be honest", "to be honest", "honestly", "sum up", "look up",
    "can you look up", "money wise", "moneywise", "volevo chiederti questo", "volevo chiederti", "ti volevo chiedere",
    "ogni tanto me lo chiedo", "me lo chiedo", "quanto fa", "volevo sapere", "vorrei sapere", "a livello di",
    "scusa", "scusami", "mi diresti", "mi sapresti dire", "mi dici se", "mi chiedo", "to now", "till today", "until today", "to today",
    "say", "let s say", "lets say", "diciamo",
    // Openers that frame a question without changing it: "sii sincero,",
    // "una domanda veloce:", "quick q:", "would you mind showing", "mi fai vedere".
    "sii sincero", "sii onesto", "sii sincera", "dimmi la verita", "una domanda veloce", "domanda veloce",
    "una domanda", "una curiosita", "senti", "ascolta", "quick q", "quick question", "one question",
    "a question", "just curious", "be straight with me", "real talk", "honest answer", "would you mind showing",
    "would you mind telling", "would you mind", "do you mind", "mind showing", "mind telling", "i d love to see",
    "i d like to see", "i d love to know", "mi fai vedere", "mi faresti vedere", "farmi vedere", "mi fai sapere",
    "mi faresti sapere", "mi mostri", "mi mostreresti",
    // A verb of making, asked of the reader: "mi fai la classifica", "puoi farmi un elenco".
    "mi fai", "mi faresti", "puoi farmi", "potresti farmi", "mi puoi fare", "mi potresti fare",
    // Thanks and asides around a question: "grazie mille", "thanks in advance",
    // "per curiosita", "i was wondering", "can you pull up".
    "grazie mille", "grazie in anticipo", "thanks in advance", "thanks a lot", "thank you", "per curiosita",
    "curiosita", "out of curiosity", "just wondering", "i was wondering", "i m wondering", "i wonder", "sorry",
    "can you pull up", "could you pull up", "pull up", "quick one", "random question", "one more question"});
// Greetings, and the assistant's name: they frame a question and change
// nothing, but with only a "how is it going" beside them they ask after
// the assistant, not the trading.
inline constexpr auto kGreetings = std::to_array<std::string_view>({
    "ciao", "salve", "buongiorno", "buonasera", "buon pomeriggio", "ehi", "hey", "hi", "hello", "hiya", "howdy",
    "good morning", "good afternoon", "good evening", "kavro", "yo"});
// Apologies for asking ("sorry to bother,", "scusa il disturbo") and the
// statement read, which is the whole view ("in this statement", "in
// questo estratto"): read beside a question, they change nothing.
inline constexpr auto kApologies = std::to_array<std::string_view>({
    // What follows "sorry", "scusa", "scusami", which are set aside first.
    "to bother", "to bother you", "to bug you", "for bothering you", "for the bother", "to interrupt",
    "to disturb", "to disturb you", "il disturbo", "se ti disturbo", "se disturbo",
    "excuse me", "pardon me", "scusate il disturbo", "perdona il disturbo", "perdonami il disturbo",
    "perdona se ti disturbo"});
inline constexpr auto kWholeStatement = std::to_array<std::string_view>({
    "in this statement", "in the statement", "on this statement", "across this statement", "in questo estratto",
    "in questo estratto conto", "nell estratto conto", "in quest estratto", "questo estratto conto", "questo estratto"});
// Asking after the one asked: with a greeting and no scope, small talk.
inline constexpr auto kSmallTalk = std::to_array<std::string_view>({
    "come va", "come stai", "come butta", "tutto bene", "how s it going", "how is it going", "how are you",
    "how are things", "what s up", "whats up", "how do you do"});

inline constexpr auto kToday = std::to_array<std::string_view>({"oggi", "today", "odierno", "odierna", "odierni", "odierne",
                                                               "for the day", "giornata di oggi", "giornata odierna"});
inline constexpr auto kYesterday = std::to_array<std::string_view>({"ieri", "yesterday", "yday", "giornata di ieri"});
// "ultima settimana", "mese passato" and the like are the previous calendar
// period, as "last week" and "last month" are.
inline constexpr auto kLastWeek = std::to_array<std::string_view>({
    "settimana scorsa", "last week", "previous week", "settimana precedente", "settimana passata",
    "ultima settimana", "past week", "scorsa settimana", "sett scorsa", "sett passata", "sett precedente", "last wk",
    "ultima wk", "previous wk", "past wk", "qst sett scorsa", "ultima sett", "prior week", "this past week"});
inline constexpr auto kThisWeek = std::to_array<std::string_view>({
    "questa settimana", "della settimana", "this week", "this wk", "questa wk", "settimana", "sett", "questa sett", "week to date", "wtd",
    "da inizio settimana", "dall inizio della settimana", "since the start of the week", "settimana in corso",
    "sett in corso", "for the week", "of the week", "settimana corrente", "sett corrente", "current week", "this current week", "qst settimana",
    "qst sett", "sta settimana", "questa sett", "in settimana", "so far this week", "the current week"});
inline constexpr auto kLastMonth = std::to_array<std::string_view>({
    "mese scorso", "last month", "previous month", "mese precedente", "mese passato", "ultimo mese",
    "past month", "scorso mese", "prior month", "mese prima", "this past month"});
inline constexpr auto kThisMonth = std::to_array<std::string_view>({
    "from the start of the month", "from the beginning of the month", "from the first of the month",
    "since the first of the month",
    "questo mese", "del mese", "this month", "mese corrente", "month to date", "mtd", "mese in corso",
    "da inizio mese", "dall inizio del mese", "dall inizio mese", "da inizio del mese", "inizio mese",
    "since the start of the month", "since the beginning of the month", "current month", "this current month",
    "the current month", "for the month", "of the month", "qst mese", "sto mese", "mese attuale", "so far this month", "questo mese corrente"});
inline constexpr auto kLastYear = std::to_array<std::string_view>({
    "anno scorso", "last year", "last years", "previous year", "anno precedente", "anno passato", "ultimo anno", "past year",
    "scorso anno", "prior year", "anno prima"});
inline constexpr auto kThisYear = std::to_array<std::string_view>({
    "quest anno", "questo anno", "dell anno", "this year", "this years", "anno corrente", "year to date", "ytd",
    "anno in corso", "da inizio anno", "dall inizio dell anno", "dall inizio anno", "da inizio d anno",
    "dall inizio d anno", "da inizio dell anno", "inizio anno", "inizio dell anno", "dal primo gennaio",
    "dal 1 gennaio", "dal 1 gen", "since the start of the year", "since the beginning of the year",
    "since january", "since jan 1", "current year", "this current year", "the current year", "for the year", "of the year", "qst anno",
    "anno attuale", "so far this year", "da gennaio", "dal gennaio", "from january", "from jan", "since jan"});
inline constexpr auto kAll = std::to_array<std::string_view>({
    "sempre", "tutto lo storico", "all time", "ever", "da sempre", "in totale", "in total", "di sempre", "alltime",
    "dall inizio", "whole history", "since inception", "my whole history", "entire history", "my entire history",
    "all my history", "tutto il mio storico", "tutta la mia storia", "in assoluto"});

// The whole history said as a span from its start: a lead ("since",
// "dal", "fin dall") before a start of everything ("the beginning", "il
// primo giorno", "i started"), with what was started after it ("a
// tradare", "trading"). Before "of", "del", a period's noun or a month it
// is the start of that ("dal primo giorno del mese"), and is read as that.
inline constexpr auto kHistoryLeads = std::to_array<std::string_view>({
    "since", "from", "da", "dal", "dall", "dalla", "dagli", "dai"});
// Before a lead, they only stress it: "fin dall inizio", "ever since".
inline constexpr auto kHistoryLeadStress = std::to_array<std::string_view>({"fin", "sin", "fino", "ever", "right"});
inline constexpr auto kHistoryStarts = std::to_array<std::string_view>({
    "inizio", "principio", "primo giorno", "primissimo giorno", "giorno uno", "giorno 1",
    "quando ho iniziato", "quando ho cominciato", "quando ho incominciato", "quando ho iniziato a tradare",
    "the beginning", "the very beginning", "the start", "the very start", "the outset", "the get go",
    "the first day", "the very first day", "day one", "day 1", "i started", "i began", "i first started",
    "i first began", "i got started", "primo trade", "prima operazione", "my first trade", "my very first trade",
    "the first trade", "my first day"});
// What was started, after the start: "da quando ho iniziato a tradare".
inline constexpr auto kHistoryObjects = std::to_array<std::string_view>({
    "a tradare", "a fare trading", "a fare trade", "a operare", "a investire", "col trading", "con il trading",
    "di trading", "of trading", "trading", "to trade"});
// A start of the history said alone, before the figure: "lifetime pnl".
// After a trade or before "of" it is a trade's length ("trade lifetime").
inline constexpr auto kHistoryAlone = std::to_array<std::string_view>({"lifetime"});
// After a start, the words that make it the start of what follows.
inline constexpr auto kStartOf = std::to_array<std::string_view>({
    "of", "del", "della", "dell", "dello", "dei", "degli", "delle", "di", "d", "trimestre", "quarter"});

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

// The calendar's words beside a period's noun ("calendar month", "mese
// solare", "anno di calendario"): they name the period it already is.
inline constexpr auto kCalendarWords = std::to_array<std::string_view>({"di calendario", "calendar", "solare"});
inline constexpr auto kCalendarNouns = std::to_array<std::string_view>({
    "mese", "mesi", "month", "months", "anno", "anni", "year", "years", "settimana", "settimane", "week", "weeks"});

// Words of a calendar period: one that no period phrase, day count or
// other phrase places makes the question not understood ("il mio mese
// migliore"), never answered for the view's range.
inline constexpr auto kPeriodNouns = std::to_array<std::string_view>({
    "anno", "anni", "year", "years", "mese", "mesi", "month", "months", "week", "weeks", "settimane", "sett"});

inline constexpr auto kNewYork = std::to_array<std::string_view>({"new york", "ny", "sessione americana", "us session",
                                                                  "sessione usa", "american session", "sessione us", "apertura americana",
    "apertura usa", "apertura di new york", "us open", "ny open", "new york open", "apertura us",
    // A session's name with the word of its hours: "ny hours", "asia hours".
    "new york hours", "ny hours", "us hours", "american hours", "new york trading hours", "ny trading hours"});
inline constexpr auto kLondon = std::to_array<std::string_view>({"londra", "london", "sessione europea",
                                                                 "european session", "apertura europea", "apertura di londra", "london open",
    "london hours", "european hours", "london trading hours"});
inline constexpr auto kAsia = std::to_array<std::string_view>({"asia", "tokyo", "sessione asiatica", "asian session",
    "asia hours", "asian hours", "tokyo hours", "asia trading hours", "asian trading hours"});

inline constexpr std::array<Row<core::TradingSession>, 3> kSessions{{
    {core::TradingSession::NewYork, kNewYork},
    {core::TradingSession::London, kLondon},
    {core::TradingSession::Asia, kAsia},
}};

inline constexpr auto kShortWords = std::to_array<std::string_view>({
    "short", "shorts", "ribassist*", "vendite allo scoperto", "corte", "corti", "corta", "in vendita", "shortando",
    "shortato", "shortata", "shortati", "shortare", "shortavo", "vendo allo scoperto", "allo scoperto",
    "quando vendo", "vendendo allo scoperto", "shorting", "shorted", "selling short", "short side", "lato short",
    "sui ribassi", "quando ho shortato", "quando shorto", "quando vado short", "when i short", "when i go short",
    "when shorting", "when i sell short"});
inline constexpr auto kBothDirections = std::to_array<std::string_view>({
    "long o short", "long vs short", "long e short", "long and short", "short o long", "short vs long",
    "long short", "long contro short", "short contro long"});
inline constexpr auto kLongWords = std::to_array<std::string_view>({
    "long", "longs", "rialzist*", "lunghe", "lunghi", "lunga", "in acquisto", "quando compro", "comprando",
    "sui rialzi", "longando", "longato", "going long", "long side", "lato long", "quando vado long", "when i go long",
    "when i buy", "quando ho comprato"});

// Costs avoided or a simulation of fewer trades ask the same saving.
inline constexpr auto kSavingWords = std::to_array<std::string_view>({"risparmi*", "saved", "saving*", "save on", "save",
                                                                      "avrei pagato", "evito", "eviterei", "evitare",
                                                                      "avoid", "simula*", "simulate", "simulation", "evitav*", "evitere*", "evitass*", "mi restava", "mi sarebbe rimasto", "would i save", "would have saved", "would i have saved",
    // Spending less said in the conditional is the saving: "quanto spenderei meno di fee".
    "spenderei meno", "spenderei di meno", "spenderei in meno", "pagherei meno", "pagherei di meno",
    "less would i spend", "less would i pay", "would i spend less", "would i pay less", "i d spend less",
    "i would spend less", "i d pay less", "i would pay less"});
// A what-if of trades left out, with a share of them and a cost word, asks
// the same saving: "drop 15% of the flattest trades, fees?".
// Every form of a verb of leaving trades out is one: cutting, dropping,
// skipping, removing ("se taglio", "se levassi", "if I ditched", "via il 25%").
inline constexpr auto kWhatIfVerbs = std::to_array<std::string_view>({
    "what if", "se", "if", "skipp*", "drop", "dropping", "cut", "cutting", "tagliav*", "tagliass*", "saltav*",
    "saltass*", "eliminass*", "eliminav*", "togliess*", "togliev*", "facevo",
    "tagli*", "elimin*", "scart*", "rimuov*", "togli*", "tolgo", "salto", "saltando", "saltare", "salterei",
    "levo", "levass*", "levando", "levare", "levav*", "leverei", "via", "ditch*", "trim", "trims", "trimm*",
    "scrap", "scraps", "scrapp*", "remov*", "skip", "skips", "dropped", "drops", "cuts", "axe", "axed", "axing",
    "eliminat*", "get rid of", "got rid of", "getting rid of"});
// Fewer trades are the fee savings' own subject.
inline constexpr auto kCostWords = std::to_array<std::string_view>({
    "commis*", "fee", "fees", "costi", "costo", "spese", "spesa", "meno trade", "trade in meno",
    "meno operazioni", "operazioni in meno", "fewer trades", "meta dei trade", "meta delle operazioni",
    "dimezzando i trade", "dimezzando le operazioni", "half the trades", "half of the trades", "half my trades",
    "half of my trades", "costs", "cost"});
inline constexpr auto kStrategyWords = std::to_array<std::string_view>({"strateg*", "setup*"});
// A decline, not "the worst": "strategia peggiore" ranks strategies.
inline constexpr auto kDeclineWords = std::to_array<std::string_view>({
    "peggiora*", "deterior*", "in calo", "worsen*", "declin*", "degrad*", "getting worse", "calando", "andando peggio",
    "vanno peggio", "va peggio", "going worse", "doing worse", "funzionano ancora", "funziona ancora",
    "still working", "still work", "still works", "smesso di funzionare", "smesso di rendere", "non funziona piu", "non funzionano piu", "lost its edge", "lost their edge", "losing its edge", "losing their edge", "perso il suo vantaggio", "going downhill", "downhill", "perdendo colpi", "perde colpi", "perdono colpi", "perso colpi", "perdere colpi", "decaying", "decay", "decays", "fading", "fade", "fades", "losing steam",
    // A slide said as motion: "slipping", "falling off", "in discesa", "perdendo efficacia".
    "slipping", "slip", "slips", "slipped", "sliding", "slide", "slides", "falling off", "fallen off", "fall off",
    "falls off", "fell off", "tailing off", "tail off", "tails off", "tailed off", "dropping off", "dropped off",
    "drop off", "running out of steam", "lost steam", "lose steam", "in discesa", "in flessione",
    "perdendo efficacia", "perde efficacia", "perdono efficacia", "perso efficacia", "losing effectiveness",
    "losing its effectiveness",
    // Either way asked holds the decline: "better or worse", "meglio o peggio".
    "better or worse", "meglio o peggio", "trending down", "trending lower", "trending downward",
    // Become worse said in the past: "got worse", "have gotten worse".
    "got worse", "gotten worse", "get worse", "gets worse", "became worse", "become worse", "becoming worse",
    "grown worse", "got weaker", "gotten weaker", "getting weaker", "weakening"});
// A rise: the trend cannot tell it alone, but beside a decline both ways
// are asked, as "better or worse" is.
inline constexpr auto kImprovingWords = std::to_array<std::string_view>({
    "getting better", "improving", "migliorando", "stanno andando meglio", "sta andando meglio",
    "in miglioramento", "trending up", "trending higher", "trending upward", "got better", "gotten better",
    "get better", "gets better", "became better", "become better", "improved", "migliorate", "migliorata",
    "migliorati", "migliorato"});
// The course of the strategies over time is their trend; of one figure it
// is no plan's (these are in kOtherFigures).
inline constexpr auto kCourseWords = std::to_array<std::string_view>({
    "andamento", "evoluzione", "nel tempo", "over time"});
inline constexpr auto kInsightWords = std::to_array<std::string_view>({
    "insight*", "pattern*", "cosa noti", "cosa vedi", "suggeriment*", "anomali*", "what do you see", "perche",
    "come mai", "why", "cosa posso migliorare", "cosa migliorare", "come posso migliorare", "come migliorare",
    "dove posso migliorare", "what can i improve", "how can i improve", "where can i improve", "consiglio",
    "consigli", "advice", "tips", "analizza", "analizzami", "analisi", "analyze", "analyse", "analysis", "hai notato",
    "notato", "qualcosa di strano", "anything unusual", "anything odd", "anything strange", "noticed",
    "dove sbaglio", "cosa sbaglio", "what am i doing wrong", "where am i going wrong", "salta all occhio", "saltano all occhio", "stands out", "stand out", "red flag", "red flags", "campanelli d allarme", "campanello d allarme", "anything interesting", "qualcosa di interessante", "abitudine sbagliata", "abitudini sbagliate", "cattive abitudini", "bad habits", "bad habit", "sto sbagliando", "stai sbagliando", "sbagliando", "doing wrong", "cosa non va", "che non va", "what s wrong", "suggestion*", "any tips", "qualche suggerimento", "some suggestions",
    // Weak and strong points, feedback, what the data say.
    "feedback", "punti deboli", "punto debole", "punti di debolezza", "punti di forza", "punto di forza",
    "weak spots", "weak spot", "weak points", "weak point", "weaknesses", "weakness", "strengths",
    "strong points", "cosa dicono i dati", "cosa dicono i numeri", "what does the data", "what do the data",
    "what do the numbers", "what do my numbers",
    // What is seen, repeated or summed up: "what do you notice", "errori
    // ricorrenti", "a quick recap".
    "notice", "errori ricorrenti", "errori che ripeto", "errori ripeto", "recurring mistakes", "recurring errors",
    "mistakes i repeat", "repeated mistakes", "recap", "riepilogo",
    // What to improve, asked with a verb of duty or of means.
    "dovrei migliorare", "potrei migliorare", "devo migliorare", "should i improve", "could i improve",
    "do i need to improve", "need to improve",
    // Something repeated or odd to know: "pattern ricorrenti", "perche continuo a perdere",
    // "anything weird i should know about", strong and weak points.
    "pattern ricorrente", "pattern ricorrenti", "schemi ricorrenti", "continuo a perdere", "continuo a sbagliare",
    "keep losing", "keep on losing", "debolezza", "debolezze", "anything weird", "something weird",
    "should know about", "i should know", "anything i should know", "dovrei sapere",
    "qualcosa che dovrei sapere"});
inline constexpr auto kBestWords = std::to_array<std::string_view>({
    "piu redditiz*", "migliori", "migliore", "miglior", "most profitable", "best", "top", "piu profittevol*",
    "vincenti migliori", "biggest win*", "largest win*", "guadagno piu grande", "piu grande guadagno",
    "maggior guadagno", "guadagno maggiore", "biggest gain", "largest gain", "biggest profit", "largest profit", "belli", "belle", "made me the most", "made me most", "earned me the most", "juiciest", "fattest", "sweetest", "nicest"});
inline constexpr auto kWorstWords = std::to_array<std::string_view>({
    "peggiori", "peggiore", "peggior", "worst", "piu grandi perdite", "biggest loss*", "largest loss*",
    "maggiori perdite", "biggest loser*", "largest loser*", "massima perdita", "perdita massima", "max loss", "maximum loss", "perdita maggiore",
    "maggior perdita"});
// Results of single trades count as trades: "le 3 perdite più grandi".
inline constexpr auto kTradeWords = std::to_array<std::string_view>({
    "trade", "trades", "operazion*", "posizion*", "position", "positions", "perdita", "perdite", "loss", "losses", "loser", "losers",
    "vincita", "vincite", "winner", "winners", "biggest win*", "largest win*", "best win*", "guadagno piu grande",
    "piu grande guadagno", "maggior guadagno", "guadagno maggiore", "biggest gain", "largest gain", "biggest profit",
    "largest profit", "biggest loser*", "largest loser*", "batosta", "batoste", "colpo"});
// One trade asked for: "la peggiore operazione", "my best trade".
inline constexpr auto kOneTradeWords = std::to_array<std::string_view>({
    "operazione", "posizione", "migliore", "peggiore", "miglior", "peggior", "perdita", "vincita", "loss",
    "loser", "winner", "biggest win", "largest win", "best win", "guadagno piu grande", "piu grande guadagno",
    "maggior guadagno", "guadagno maggiore", "biggest gain", "largest gain", "biggest profit", "largest profit",
    "biggest loser", "largest loser", "batosta", "colpo", "one trade", "single trade", "a trade", "un trade",
    "un solo trade", "singolo trade", "one position", "single position"});
inline constexpr auto kManyTradeWords = std::to_array<std::string_view>({
    "operazioni", "posizioni", "migliori", "peggiori", "trades", "i trade", "dei trade", "miei trade", "perdite",
    "vincite", "losses", "losers", "winners", "batoste",
    // "qualche trade migliore": some trades, said with a singular noun.
    "qualche"});
inline constexpr auto kEnglishBestWorst = std::to_array<std::string_view>({"best", "worst", "biggest", "largest", "juiciest", "fattest", "sweetest", "nicest"});
inline constexpr auto kAscendingWords = std::to_array<std::string_view>({
    "piu basso", "piu bassa", "piu bassi", "piu basse", "minore", "minori", "peggiore", "peggior", "peggiori",
    "lowest", "worst", "meno", "least", "minimo", "minima", "smallest", "worst first", "peggio", "worse", "male",
    "badly"});
inline constexpr auto kSingularWords = std::to_array<std::string_view>({"quale", "which", "qual"});

// Losing words rank the lowest result first: the instrument "that makes me
// lose most" is the one with the lowest P&L, not the highest.
inline constexpr auto kLosingWords = std::to_array<std::string_view>({
    "perder*", "perdo", "perdi", "perdit*", "perso", "persi", "perse", "lose", "loses", "losing", "lost", "loss",
    "losses", "ci rimetto", "rimett*", "hurt*", "rimesso", "lascio", "lasciato", "lasciati", "leave", "bleed*", "bled",
    "brucio", "bruciat*", "brucia",
    // Every tense of the same verbs, and the slang of a loss.
    "perdendo", "perde", "perdono", "perdiamo", "perdevo", "rimettendo", "bruciando", "buttato", "butto", "rekt",
    "wrecked", "nuked", "burn*", "blown", "blew", "blow up", "blew up",
    // A noun of losing heads the lowest first: "my biggest money loser".
    "loser", "losers"});
// With a losing word these turn the order back: "where do I lose least".
inline constexpr auto kLeastWords = std::to_array<std::string_view>({"meno", "least", "minor*", "fewest"});
// A comparison of groups ("the instrument with the lowest win rate", "la
// classifica degli strumenti") needs one of these beside a group noun.
inline constexpr auto kSuperlativeWords = std::to_array<std::string_view>({
    "piu", "di piu", "meno", "maggior*", "minor*", "migliore", "migliori", "miglior", "peggior*", "meglio",
    "highest", "lowest", "best", "worst", "most", "least", "top", "biggest", "largest", "smallest", "fattest",
    "classifica", "ranking", "breakdown", "ripartizione", "suddivisione", "suddivis*", "per ogni", "for each",
    "di ogni", "each", "confronta", "confronto", "compare", "break down", "broken down", "vs", "versus", "separatamente",
    "separately", "singolarmente", "rispettivamente", "respectively", "uno per uno", "one by one", "ciascuno",
    "ciascuna", "ognuno", "ognuna", "split", "every", "of every", "for every", "ogni", "contro", "rank", "ranked",
    "sort", "sorted", "ordina", "ordinati", "ordinate", "separati", "separate", "divisi", "distinti"});

inline constexpr auto kProfitFactor = std::to_array<std::string_view>({"profit factor", "profitfactor",
                                                                       "fattore di profitto", "pf", "p f",
                                                                       "prof factor", "fattore profitto"});
inline constexpr auto kWinRate = std::to_array<std::string_view>({
    "win rate", "winrate", "percentuale di vincita", "percentuale di successo", "tasso di successo",
    "percentuale di trade vincenti", "hit rate", "hitrate", "win %", "win%", "win percentage",
    "winning percentage", "percentuale vincente", "how often do i win", "how often i win", "how often am i right",
    "quante volte vinco", "quanto spesso vinco", "quante ne vinco", "vinte su cento", "vinti su cento",
    "chiudo in gain", "chiudo in profitto", "chiudo in positivo", "% di operazioni", "% dei trade", "% of trades",
    "percent of trades", "percentage of trades", "percentuale di operazioni", "percentuale dei trade", "percentuale di vittorie", "% di vincita", "% vincenti",
    "% di trade vincenti", "percentuale di trade in profitto", "percentuale di trade in gain",
    "percentuale di trade positivi", "% di trade in profitto", "percentuale di operazioni in profitto",
    "percentuale di operazioni vincenti", "percentage of winning trades", "percent of winning trades",
    "% winning trades", "% of winning trades", "% of winners", "percentage of winners", "percentage of my trades",
    "percent of my trades", "% of my trades", "percentuale dei miei trade", "percentuale delle mie operazioni", "win ratio", "wr", "strike rate", "success rate", "tasso di vincita", "percentuale win", "chiudo in verde", "close green", "close in the green", "closed green", "close in profit", "% di trade",
    "percentuale vincite", "percentuale di vincite", "percentuale trade vinti", "percentuale di trade vinti",
    "percentuale trade vincente", "percentuale trade vincenti", "percentuale di trade vincente", "tasso di vittoria",
    "tasso di vittorie", "quanti ne vinco", "vinco su cento", "su cento quanti ne vinco", "end up green",
    "end up in the green", "end green", "end in the green", "end up in profit", "finiscono in verde", "chiudono in verde"});
// Win-rate phrases that say only a share of the trades: the win rate when
// the wins are said beside them ("what % of my trades are winners"); a
// share of longs or of an instrument's trades otherwise, no figure holds.
inline constexpr auto kBareTradeShares = std::to_array<std::string_view>({
    "% di operazioni", "% dei trade", "% of trades", "percent of trades", "percentage of trades",
    "percentuale di operazioni", "percentuale dei trade", "percentage of my trades", "percent of my trades",
    "% of my trades", "percentuale dei miei trade", "percentuale delle mie operazioni", "% di trade"});
inline constexpr auto kWinsBesideShare = std::to_array<std::string_view>({
    "profitable", "positivi", "positive", "in gain", "green", "verde", "a segno", "in plus", "in attivo"});
inline constexpr auto kExpectancy = std::to_array<std::string_view>({
    "expectancy", "aspettativa", "performance media", "risultato medio", "media per trade", "average per trade",
    "average performance", "guadagno medio per*", "trade medio", "operazione media", "average trade", "avg trade",
    "mean trade", "typical trade", "risultato per trade", "expected value", "valore atteso", "ev per trade",
    "risultato per operazione", "aspettativa matematica", "speranza matematica", "media per operazione",
    "media a operazione", "media a trade", "media per ogni trade", "media per ogni operazione"});
inline constexpr auto kMaxDrawdown = std::to_array<std::string_view>({"drawdown*", "draw down", "dd", "calo dal picco", "calo massimo dal picco", "discesa dal picco", "peak to trough", "calo dell equity", "calo di equity",
    "equity drop", "drop in equity", "calo massimo", "massimo calo", "calo maggiore", "maggior calo",
    "calo piu grande", "piu grande calo", "calo piu profondo", "peak to trough drop", "peak to trough decline"});
// A net or gross figure that names the costs as what is taken away ("al
// netto delle commissioni", "gross before fees") is that figure, not the
// costs: these rows come before the costs row.
inline constexpr auto kNetWords = std::to_array<std::string_view>({
    "netto", "netta", "netti", "net", "al netto", "after fees", "after commissions", "after costs",
    "dopo le commissioni", "dopo i costi", "dopo le fee", "dopo le spese"});
inline constexpr auto kGrossPnl = std::to_array<std::string_view>({
    "lordo", "lorda", "lordi", "lorde", "gross", "al lordo", "before fees", "before commissions", "before costs",
    "prima delle commissioni", "prima dei costi", "prima delle fee", "prima delle spese", "senza contare le commissioni", "senza contare i costi", "not counting fees", "not counting commissions", "prima di pagare le commissioni", "before paying fees", "before paying commissions"});
inline constexpr auto kFees = std::to_array<std::string_view>({"commis*", "fee", "fees", "costi", "costo", "spese",
                                                               "spesa", "funding", "swap", "swaps", "costs", "cost",
                                                               "quanto mi e costato", "quanto mi sono costati",
                                                               "quanto mi costa", "quanto mi costano",
                                                               "how much did it cost", "what did it cost",
    "lasciato al broker", "lasciati al broker", "left with the broker", "given to the broker", "dato al broker",
    "dati al broker", "broker eat", "broker ate", "broker take", "broker took", "exchange and broker", "broker and exchange"});
inline constexpr auto kTradeCount = std::to_array<std::string_view>({
    "quanti trade", "quanti trades", "quante operazioni", "quante posizioni", "numero di operazioni",
    "numero di trade", "numero operazioni", "numero trade", "how many trades", "how many trade",
    "number of trades", "trade count", "trades count", "total trades", "totale trade", "totale dei trade",
    "totale operazioni", "totale delle operazioni", "trade totali", "trades totali", "operazioni totali", "quanti short", "quanti long", "quante short",
    "quante long", "con piu trade", "con piu operazioni", "piu trade", "piu operazioni", "most trades",
    "more trades", "meno trade", "meno operazioni", "fewest trades", "numero di posizioni", "n trade", "n trades", "n operazioni",
    "n di trade", "n di operazioni", "nº trade", "nº operazioni", "nº di trade", "nº di operazioni", "nr trade",
    "nr di trade", "nr operazioni", "num trade", "num di trade", "no of trades", "quanti ne", "quante ne",
    "trade fatti", "trade chiusi", "trades closed", "trades did i", "trades have i", "trades i took", "fatto piu long", "fatto piu short",
    "fatti piu long", "fatti piu short", "did more longs", "did more shorts", "took more longs", "took more shorts",
    "more longs or shorts", "more shorts or longs", "more longs than shorts", "more shorts than longs", "qnt trade",
    "qnt operazioni", "qnt posizioni", "how many times did i trade", "how many times have i traded", "how many times i traded", "quante volte ho tradato", "quante volte ho operato", "tocco di piu", "tocco di meno",
    "tocco piu", "tocco meno", "tocco piu spesso", "tocco meno spesso"});
inline constexpr auto kAvgDuration = std::to_array<std::string_view>({
    "durata media", "quanto tempo", "holding time", "average duration", "durata", "tempo medio",
    "holding period", "how long", "duration", "trade duration", "quanto dura", "quanto durano", "per quanto tempo", "tempo in posizione",
    "tempo di permanenza", "time in trade", "time in a trade", "time in the trade", "hold time", "average hold",
    "avg hold", "tempo di detenzione", "durata delle operazioni", "durata dei trade", "durata trade", "quanto restano aperte",
    "quanto restano aperti", "quanto tempo restano", "quanto stanno aperte", "quanto stanno aperti", "quanto tengo",
    "quanto tieni", "tengo aperte", "tengo aperti", "tengo le posizioni", "piu a lungo", "longest", "durano",
    "typical duration", "typical holding time", "durata tipica", "trade length", "length of my trades", "length of trades",
    "lunghezza dei trade", "lunghezza media", "sto in posizione", "resto in posizione",
    "stai in posizione", "sto in un trade", "sto nei trade"});
inline constexpr auto kAvgWin = std::to_array<std::string_view>({
    "vincita media", "average win", "media delle vincite", "avg win", "avg winner", "average winner",
    "average winning trade", "vincite medie", "media vincite", "media dei vincenti", "quando vinco", "when i win",
    "quando guadagno", "quando chiudo in gain", "quando chiudo in profitto", "winners on average",
    "guadagno medio sui vincenti", "vincenti in media", "average winners", "avg winners", "average winning",
    "vincita media dei", "media dei trade vincenti", "media delle operazioni vincenti", "quanto vinco in media",
    "quando chiudo in verde", "quando chiudo in positivo", "quando ho vinto", "when i won", "how big are my winners", "how big are my winning trades", "size of my average winner", "size of my average win", "grandi le mie vincite"});
inline constexpr auto kAvgLoss = std::to_array<std::string_view>({
    "perdita media", "average loss", "media delle perdite", "avg loss", "avg loser", "average loser",
    "average losing trade", "perdite medie", "media perdite", "media dei perdenti", "quando perdo", "when i lose",
    "when i m wrong", "quando sbaglio", "quando chiudo in perdita", "losers on average", "perdenti in media",
    "average losers", "avg losers", "average losing", "media dei trade perdenti", "media delle operazioni perdenti",
    "quando chiudo in rosso", "quando chiudo in negativo", "quando ho perso", "when i lost", "how big are my losers", "how big are my losing trades", "size of my average loser", "size of my average loss", "grandi le mie perdite"});
// The catch-all net P&L: words that name the result, then words that only
// ask how things went (a verb, a sign). Only the first kind is a metric of
// its own beside another one ("win rate e pnl").
inline constexpr auto kNetPnl = std::to_array<std::string_view>({
    "guadagn*", "profitto", "profitti", "profit", "profits", "p&l", "pnl", "p l", "pl", "earn*", "gain*", "risultat*",
    "rendimento", "rendimenti", "performance", "utile", "utili", "money", "soldi", "cash", "incassat*", "result", "results", "outcome", "outcomes", "esito", "esiti"});
inline constexpr auto kNetPnlWeak = std::to_array<std::string_view>({
    "perso", "persi", "perse", "perdo", "perdi", "perdit*", "made", "make", "making", "lost", "lose", "losing",
    "fatto", "fatti", "faccio", "how did i do", "how am i doing", "how have i done",
    "come sto andando", "come sono andato", "come sono andata", "come e andata", "come e andato", "come va",
    "come vado", "come sta andando", "come stanno andando", "come sono messo", "come sono messa", "quanto sto", "rende", "rendo", "rendi", "makes", "gives", "brings",
    "rendono", "rendere", "reso", "resa", "frutta", "fruttano", "fruttato", "perform*", "positivo", "positiva",
    "in positivo", "negativo", "negativa", "in negativo", "in attivo", "in rosso", "in verde", "up or down",
    "in profit", "in the green", "in the red", "su o giu", "giu o su", "in su o in giu", "down or up", "ci rimetto", "rimett*", "hurt*", "portato a casa", "porto a casa",
    "incasso", "perder*", "com e andata", "com e andato", "com e finita", "com e finito", "come e finita",
    "come e finito", "com e andato il", "finita", "finito", "andato", "andata", "andati", "andate", "come sto messo",
    "come sto messa", "come siamo messi", "messo", "messa", "vinco", "vinci", "vinto", "vinta", "bruciat*", "brucio",
    "brucia", "bruciando", "how s it going", "how is it going", "how are things", "how did it go", "sto andando", "going", "facendo", "ammonta",
    "ammontano", "come vanno", "come sono andati", "come sono andate", "come procede", "come procedono",
    "come mi va", "how are my", "how is my", "how are we doing", "how s my", "hows my",
    "bad for me", "good for me", "good or bad for me", "bad or good for me", "profitable", "profittevole", "perdendo",
    "sto andando bene", "vado bene", "sta andando bene", "am i doing well", "doing well", "how did",
    "redditizio", "redditizia", "in utile", "in guadagno", "am i green", "am i red", "am i up", "am i down", "i am up", "i m up", "i m down",
    "are we up", "tirato su", "red or green", "green or red", "am i in the green", "doing", "what did i keep", "sta andando", "porta", "portano",
    // Verbs of taking money home or leaving it: "quanto ho preso sull oro", "how much did i pocket".
    "preso", "presi", "prendo", "intascat*", "intasco", "messo in tasca", "in tasca", "racimolat*", "racimolo",
    "ricavat*", "rimesso", "lasciato", "lasciati", "lascio", "leave", "pocket*", "i bank", "banked", "take home", "took home",
    "rake in", "raked in", "raking in", "clear", "cleared", "bag", "bagged", "bleed*", "bled", "walk away with",
    "walked away with", "treating me", "treated me", "win",
    // Slang of money made or lost: "got rekt", "burned", "nuked", "cash in",
    // "buttato via", "sono sopra o sotto", "how far in the red".
    "rekt", "get rekt", "got rekt", "getting rekt", "wrecked", "nuked", "burn", "burned", "burnt", "burning",
    "burn through", "burned through", "cash in", "cashed in", "cashing in", "metto in tasca", "mettere in tasca",
    "buttato", "buttati", "buttato via", "butto", "butto via", "come butta", "sopra o sotto", "sotto o sopra",
    "how far in the red", "how far in the green", "how bad", "how badly",
    "tirato fuori", "mi resta", "mi rimane", "per strada", "blown", "blew", "blow up", "blew up", "blown up",
    "positive", "negative", "net positive", "net negative", "in the hole", "faring", "fare", "tracking",
    "profit did i take", "profits did i take", "profit i took", "profit taken",
    // What it gave or paid back: "quanto mi ha dato l oro", "which side pays more".
    "mi ha dato", "mi hanno dato", "ha dato", "hanno dato", "mi da", "mi danno", "gave me", "given me", "paga",
    "pagano", "pays", "pays off", "paid off", "pay off",
    // Where one stands is how it is going, no place to rank.
    "where am i at", "where i m at", "where do i stand", "where i stand", "where are we at", "a che punto sono"});
// Of the words of "where", those inside these ask how it is going.
inline constexpr auto kWhereIdioms = std::to_array<std::string_view>({
    "where am i at", "where i m at", "where do i stand", "where i stand", "where are we at"});

// A rate said of the wins is the win rate: a word of a rate or of how
// often, then a word of winning a few words on ("che % di vincite",
// "percent of trades won", "how often do my shorts win"), or a word of
// winning just before the rate ("winning %").
inline constexpr auto kRateWords = std::to_array<std::string_view>({
    "%", "percentuale", "percent", "percentage", "pct", "tasso", "share", "how often", "quanto spesso",
    "quante volte", "ogni quanto", "how frequently", "con che frequenza", "frequenza", "piu spesso", "meno spesso",
    "more often", "most often", "less often", "least often"});
inline constexpr auto kWinningWords = std::to_array<std::string_view>({
    "vincite", "vittorie", "vittoria", "vinti", "vinte", "vinco", "vinci", "vince", "vincono", "vincenti",
    "vincente", "won", "win", "wins", "winning", "winners", "riuscita", "successo", "come out ahead",
    "end up ahead", "in profit", "in profitto", "in positivo", "in verde", "in the green"});

// The averages rule reads these beside a money figure as the expectancy.
inline constexpr auto kAverageWords = std::to_array<std::string_view>({
    "medio", "media", "medi", "mediamente", "in media", "average", "avg", "mean", "per trade",
    "per operazione", "ad operazione", "a operazione", "per posizione", "per ogni trade", "per ogni operazione",
    "per ogni posizione", "ogni trade", "ogni operazione", "for every trade", "for each trade", "per each trade",
    "a trade", "per singolo trade", "per single trade", "on average", "di solito", "solitamente", "normalmente",
    "in genere", "tipicamente", "usually", "typically", "normally"});

// The catch-all net P&L row comes last; the explicit net and gross rows
// before the costs.
inline constexpr std::array<Row<PlanMetric>, 13> kMetrics{{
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
    {PlanMetric::NetPnl, kNetPnlWeak},
}};

inline constexpr auto kByAccount = std::to_array<std::string_view>({
    "quale conto", "quali conti", "which account", "per conto", "by account", "conto con", "account with",
    "i conti", "per account", "which broker", "quale broker", "x conto", "which acct", "per acct", "by acct"});
inline constexpr auto kByStrategy = std::to_array<std::string_view>({
    "quale strategia", "quali strategie", "which strateg*", "per strategia", "by strategy", "quale setup",
    "quali setup", "which setup", "per setup", "by setup", "per strategy", "x strategia"});
inline constexpr auto kBySymbol = std::to_array<std::string_view>({
    "quale asset", "quali asset", "quale strumento", "quali strumenti", "quale simbolo", "which asset",
    "which symbol", "which instrument", "per asset", "per strumento", "by asset", "by symbol", "quali simboli",
    "per simbolo", "quale coppia", "which pair", "per symbol", "per coin", "by coin", "which coin",
    "quale coin", "quali coin", "quale moneta", "quale crypto", "quale cripto", "which crypto", "by pair",
    "per coppia", "x simbolo", "x strumento", "x asset", "x coin", "x coppia", "by instrument", "per ticker", "by ticker", "which ticker", "quale ticker", "what do i lose the most on", "what do i lose most on",
    "what do i make the most on", "what do i make most on", "what do i earn the most on", "what am i losing on", "per instrument", "per strumenti", "per simboli", "su cosa", "in cosa",
    "on what", "which coins", "which symbols", "which instruments", "which assets"});
inline constexpr auto kBySession = std::to_array<std::string_view>({
    "quale sessione", "per sessione", "which session", "by session", "quali sessioni", "per session", "x sessione"});
inline constexpr auto kByHour = std::to_array<std::string_view>({
    "quale ora", "che ora", "orario", "which hour", "by hour", "time of day", "quali ore", "per ore", "per ora",
    "per orario", "fascia oraria", "che ore", "what time", "per fascia oraria", "best hour", "worst hour",
    "best hours", "worst hours", "ora migliore", "ora peggiore", "ore migliori", "ore peggiori", "orario migliore",
    "orario peggiore", "miglior orario", "peggior orario", "best time", "worst time", "a che ora", "in che ora",
    "fasce orarie", "per fasce orarie", "per ora del giorno", "ora del giorno", "time of the day"});
inline constexpr auto kByWeekday = std::to_array<std::string_view>({
    "quale giorno", "giorno della settimana", "which day", "weekday*", "by day", "giorni della settimana",
    "giorno migliore della settimana", "giorno peggiore della settimana", "giorni migliori della settimana",
    "giorni peggiori della settimana", "miglior giorno della settimana", "peggior giorno della settimana",
    "day of the week", "days of the week", "day of week", "days of week", "quali giorni", "che giorno", "in che giorno", "what day",
    "which days", "che giorni"});
inline constexpr auto kByMarket = std::to_array<std::string_view>({"quale mercato", "per mercato", "which market",
                                                                   "by market", "quali mercati", "per tipo di mercato",
    "per tipologia di mercato", "tipo di mercato", "by market type", "market type", "which market type",
    "quale tipo di mercato", "per tipo mercato"});
inline constexpr auto kByDirection = std::to_array<std::string_view>({
    "long o short", "long vs short", "long e short", "long or short", "long and short", "short o long",
    "short vs long", "long short", "long contro short", "short contro long", "quale direzione", "which direction", "which side", "per direzione",
    "by direction", "by side", "per lato", "per direction", "per side"});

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
    "coppie", "pair", "pairs", "coin", "coins", "moneta", "monete", "ticker", "tickers"});
inline constexpr auto kAccountNouns = std::to_array<std::string_view>({"conto", "conti", "account", "accounts",
                                                                       "broker", "acct", "accts", "acc"});
inline constexpr auto kStrategyNouns = std::to_array<std::string_view>({"strategia", "strategie", "strateg*",
                                                                        "setup*"});
inline constexpr auto kSessionNouns = std::to_array<std::string_view>({"sessione di mercato", "sessioni di mercato",
                                                                       "market session*", "sessione", "sessioni", "session*"});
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
    "perpetual", "perpetui", "perp", "perps", "perpetuals", "perpetuo", "opzioni", "options", "materie prime", "commodities", "indici", "indices"});
// Words that pick winners or losers out of the trades: no plan holds that
// choice beside a figure of all trades.
inline constexpr auto kOutcomeWords = std::to_array<std::string_view>({
    "vincenti", "vincente", "vinti", "perdenti", "perdente", "trade in perdita", "operazioni in perdita",
    "trade in profitto", "operazioni in profitto", "trade in guadagno", "trade positivi", "trade negativi",
    "winning trades", "losing trades", "winners", "losers", "won trades", "lost trades", "trade persi",
    "trade vinti", "trade in gain", "operazioni in gain", "trades in profit", "profitable trades",
    "trade chiusi in gain", "trade in verde", "trade in rosso", "operazioni in verde", "operazioni in rosso",
    "trade andati male", "operazioni andate male", "trade andati bene", "operazioni andate bene"});

// Spans: a period with one end of its own. After a "from" word ("dal mese
// scorso", "since this week", "dall inizio del mese scorso") it runs from
// the period's start to now, which a plan holds only for a current period;
// after an "until" word ("fino a ieri", "up to last week", "entro ieri",
// "prima di ieri", "after last week") it is no period a plan holds. Away
// from a period, the "from" words only link a name or a figure.
inline constexpr auto kFromWords = std::to_array<std::string_view>({
    "da", "dal", "dall", "dalla", "dalle", "dallo", "dagli", "dai", "from", "since", "starting", "partire", "fin"});
inline constexpr auto kUntilWords = std::to_array<std::string_view>({
    "entro", "fino", "until", "till", "through", "thru", "up", "upto", "by", "prima", "before", "dopo",
    "after", "oltre", "beyond"});
// The "from" words that also link a name or a figure ("il pnl dal conto").
inline constexpr auto kLinkWords = std::to_array<std::string_view>({
    "da", "dal", "dall", "dalla", "dalle", "dallo", "dagli", "dai", "from"});
// Before a period, these only say "during" it ("win rate over 2 weeks").
inline constexpr auto kDuringWords = std::to_array<std::string_view>({
    "over", "during", "durante", "within", "throughout", "across", "for", "nel", "nella", "negli", "nelle", "in"});
// The first day of a month, after a "from" word ("dal 1 del mese", "since
// the 1st", "dal primo dicembre"), with the article and "of" it is said with.
inline constexpr auto kFirstDayWords = std::to_array<std::string_view>({"1", "01", "1st", "1º", "primo", "first"});
inline constexpr auto kFirstDayOrdinals = std::to_array<std::string_view>({"1st", "1º"});
inline constexpr auto kFirstDayArticles = std::to_array<std::string_view>({"the", "il", "l"});
inline constexpr auto kFirstDayOf = std::to_array<std::string_view>({"of", "del", "di", "dello"});
// The start of a month said as a noun: "dall inizio di dicembre", "since the beginning of december".
inline constexpr auto kMonthStarts = std::to_array<std::string_view>({"inizio", "principio", "beginning", "start"});
// Skipped between a span word and its period: articles and "inizio".
inline constexpr auto kSpanSkip = std::to_array<std::string_view>({
    "a", "ad", "al", "all", "alla", "allo", "ai", "agli", "alle", "to", "the", "of", "il", "la", "lo", "l", "i",
    "gli", "le", "del", "della", "dell", "dello", "dei", "degli", "delle", "di", "d", "inizio", "start",
    "beginning", "principio", "primo", "giorno", "day", "1", "01", "1st", "1º", "first"});
// After a current period's phrase, these make it a past one ("dall inizio
// del mese scorso"): no longer the period read.
inline constexpr auto kPastAfter = std::to_array<std::string_view>({
    "scorso", "scorsa", "passato", "passata", "precedente", "prima", "before", "ago", "fa"});

// Forecasts: no plan holds what has not happened ("will i be in profit").
inline constexpr auto kForecast = std::to_array<std::string_view>({
    "will", "domani", "tomorrow", "prossimo", "prossima", "prossimi", "prossime", "next", "saro", "sara",
    "saranno", "andra", "andranno", "guadagnero", "perdero", "chiudero", "faro", "avro", "forecast", "previsione",
    "previsioni", "prevedi", "predict*", "projection", "proiezione", "proiezioni", "going to", "gonna"});

// The count of trades as a ranking's figure: "which symbol do I trade the
// most" ranks by how many trades, not by their result.
inline constexpr auto kTradeMost = std::to_array<std::string_view>({
    "trade the most", "trade most", "trade more", "traded the most", "traded most", "trade most often",
    "trade the most often", "trade more often", "trado di piu", "trado piu", "trado piu spesso", "opero di piu",
    "opero piu", "opero piu spesso", "tradato di piu", "operato di piu", "tradato piu", "operato piu", "piu spesso",
    "most often", "more often", "most frequently", "piu frequentemente", "most traded", "piu tradato",
    "piu tradata", "piu tradati", "piu scambiato", "tradare di piu", "operare di piu", "uso di piu", "uso piu", "use the most", "use most", "used the most", "usato di piu", "usato piu"});
// The longest held asks for a ranking by the average holding time ("which
// symbol do I hold the longest"), said with a holding verb and a group.
inline constexpr auto kHeldLongest = std::to_array<std::string_view>({"piu a lungo", "longest"});
// Its mirror: the fewest trades first.
inline constexpr auto kTradeLeast = std::to_array<std::string_view>({
    "trade the least", "trade least", "trade less", "traded the least", "traded least", "trade least often",
    "trade the least often", "trade less often", "trado di meno", "trado meno", "trado meno spesso",
    "opero di meno", "opero meno", "opero meno spesso", "tradato di meno", "operato di meno", "tradato meno",
    "operato meno", "uso di meno", "uso meno", "usato di meno", "usato meno", "least traded", "meno tradato",
    "meno tradata",
    "meno tradati", "meno scambiato", "tradare di meno", "operare di meno"});

// With one account in the view, the words that say "my account" name it.
inline constexpr auto kOwnAccount = std::to_array<std::string_view>({
    "conto personale", "personal account", "conto principale", "main account", "mio conto", "my account",
    "proprio conto", "conto", "account", "personale", "personal", "principale", "main", "this account",
    "questo conto", "statement", "the whole statement", "whole statement", "this statement", "intero statement",
    "estratto conto"});
// With two accounts in the view, the words that name both: all of them.
inline constexpr auto kBothAccounts = std::to_array<std::string_view>({
    // The longest first: each is set aside whole.
    "across both accounts", "on both accounts", "in both accounts", "for both accounts", "over both accounts",
    "su entrambi i conti", "in entrambi i conti", "per entrambi i conti", "su tutti e due i conti",
    "in tutti e due i conti", "both of my accounts", "both of the accounts", "entrambi i miei conti",
    "both my accounts", "both the accounts", "both accounts", "entrambi i conti", "tutti e due i conti",
    "ambedue i conti", "sui due conti", "nei due conti", "tra i due conti", "fra i due conti"});
// Beside both accounts, words that set them against each other: the
// accounts compared, not summed.
inline constexpr auto kAccountsCompared = std::to_array<std::string_view>({
    "vs", "versus", "compar*", "confront*", "paragon*", "side by side", "each other", "against", "contro",
    "between", "tra loro", "fra loro", "differenz*", "difference", "split", "breakdown", "separat*", "uno per uno",
    "one by one", "each", "ciascun*", "ognuno"});
// Two or more instruments, accounts or sessions named and summed, not set
// against each other: "btc ed eth insieme", "eurusd e gbpusd messi insieme".
inline constexpr auto kTogetherWords = std::to_array<std::string_view>({
    "insieme", "messi insieme", "messe insieme", "sommati", "sommate", "combinati", "combinate", "together",
    "combined", "put together", "added up", "summed"});

// The average result of the winners or of the losers is the average win or
// loss: "average profit on winning trades".
inline constexpr auto kWinnerWords = std::to_array<std::string_view>({
    "vincenti", "vincente", "vinti", "trade in profitto", "operazioni in profitto", "trade in guadagno",
    "trade positivi", "winning trades", "winners", "won trades", "trade vinti", "trade in gain", "operazioni in gain",
    "trades in profit", "profitable trades", "winning", "andati bene", "andate bene", "trade in verde",
    "operazioni in verde", "trade chiusi in gain"});
inline constexpr auto kLoserWords = std::to_array<std::string_view>({
    "perdenti", "perdente", "trade in perdita", "operazioni in perdita", "trade negativi", "losing trades", "losers",
    "lost trades", "trade persi", "losing", "quando un trade va male", "quando va male", "quando vanno male",
    "when a trade goes wrong", "when trades go wrong", "andati male", "andate male", "trade in rosso",
    "operazioni in rosso",
    // An average of the losses is the average loss, however the noun is spelt.
    "perdit*"});

// What was done, asked with no figure: a list of the day, not a result.
inline constexpr auto kWhatDone = std::to_array<std::string_view>({
    "cosa ho fatto", "che cosa ho fatto", "cos ho fatto", "what did i do", "what have i done", "cosa ho combinato"});

// Words an instrument's name follows: prepositions and articles of a scope,
// and the words of a list or an exclusion.
inline constexpr auto kInstrumentLeads = std::to_array<std::string_view>({
    "su", "sul", "sullo", "sulla", "sull", "on", "of", "del", "dello", "della", "dell", "di", "con", "col", "with",
    "the", "lo", "la", "l", "il", "e", "ed", "and", "ne", "o", "or", "senza", "tranne", "eccetto", "without",
    "except", "excluding", "minus", "but", "for", "per"});

// A question about "where" needs a group to say where.
inline constexpr auto kWhereWords = std::to_array<std::string_view>({"dove", "where"});

// Exclusions: what follows is left out of the answer.
inline constexpr auto kNegationWords = std::to_array<std::string_view>({
    "senza", "escluso", "esclusi", "escluse", "esclusa", "escludendo", "tranne", "eccetto", "without", "except",
    "excluding", "exclude", "fuorche", "ad eccezione di", "not counting", "non contando", "tolti", "tolto", "tolta",
    "tolte", "a parte", "ignorando", "ignoring", "leaving out", "excl", "w o", "all but", "other than", "minus",
    "fatta eccezione per", "fatta eccezione", "lasciando fuori", "lasciando perdere", "fuori dalle", "fuori dai",
    "fuori dal", "fuori dagli", "fuori dalla", "fuori da", "escludi", "escludere", "no", "non", "ex", "ne",
    "neither", "senza contare", "senza considerare", "non considerando", "togliendo", "a parte quelli", "a parte quelle", "not including", "meno", "less", "but",
    "tenendo fuori", "lasciando da parte", "mettendo da parte", "messo da parte", "messi da parte", "senza calcolare",
    "senza includere", "non includendo", "without counting", "without including", "apart from", "aside from",
    "leaving aside", "setting aside", "putting aside", "leave out", "leaving off"});
// Exclusions said with a verb of counting: before the costs, they leave the
// costs out of a result ("without counting fees" is the gross result).
inline constexpr auto kCountingExclusions = std::to_array<std::string_view>({
    "senza contare", "non contando", "not counting", "without counting", "senza considerare", "non considerando",
    "senza calcolare", "senza includere", "non includendo", "not including", "without including"});
// Exclusion words written after what they leave out: "sol and eth excluded".
// Those also written before ("escluso btc", "a parte btc") leave out what
// follows them when something does.
inline constexpr auto kAfterNegationWords = std::to_array<std::string_view>({
    "excluded", "taken out", "left out", "aside", "a parte", "da parte", "escluso", "esclusi", "esclusa", "escluse",
    "out", "fuori"});
// Of those, the ones that close an exclusion only after the verb that opens it.
inline constexpr auto kExclusionClosers = std::to_array<std::string_view>({"out", "fuori"});
inline constexpr auto kExclusionOpeners = std::to_array<std::string_view>({
    "leaving", "leave", "keeping", "keep", "setting", "putting", "with", "lasciando", "lascia", "tenendo", "tieni",
    "mettendo", "metti", "con"});
// Exclusion words that often mean something else: they exclude only what
// they are followed by, and are otherwise words like any other.
// "meno" leaves out only an instrument, account or side it is followed by
// ("netto meno sol e eth"); otherwise it is "less" ("rende meno").
// "but" leaves out only what follows it ("everything but sol and eth").
inline constexpr auto kWeakNegationWords = std::to_array<std::string_view>({"no", "non", "ex", "ne", "neither", "togliendo", "meno", "less", "but"});
// A broker's suffix written after an instrument in a list ("EURUSD.M or
// GBPUSD.M"): part of the item, not the list's end.
inline constexpr auto kSymbolSuffixWords = std::to_array<std::string_view>({"m", "pro", "ecn", "raw", "i", "c", "r"});
// Between two excluded items: "btc ed eth", "btc né eth", "btc, eth".
inline constexpr auto kListWords = std::to_array<std::string_view>({
    "e", "ed", "ne", "o", "od", "oppure", "and", "or", "nor", "&", "neanche", "nemmeno", "neppure"});
// Skipped between an exclusion word and what it excludes.
inline constexpr auto kFillerWords = std::to_array<std::string_view>({
    "il", "lo", "la", "i", "gli", "le", "l", "the", "my", "miei", "mie", "mio", "mia", "di", "dei", "degli",
    "delle", "del", "della", "su", "sul", "sui", "sulle", "on", "trade", "trades", "operazioni", "conto",
    "account", "any", "all", "tutti", "tutte", "for", "per", "from", "da", "dal", "a", "dalle", "dai", "dagli",
    "dalla", "dallo", "al", "alla", "ai", "agli", "alle", "in", "nel", "nei", "nelle", "nella", "sugli", "ne",
    "sull", "dell", "nell", "dall", "quello", "quella", "quelli", "quelle"});

// A continuation of an earlier question ("e il win rate?", "and on ETH?").
// A period named as one said before ("quella settimana", "that month"):
// the question leans on the one before it.
// "perche?", "why is that": asked alone, about the answer before.
inline constexpr auto kWhyWords = std::to_array<std::string_view>({"perche", "why", "come", "mai", "how"});

inline constexpr auto kThatWords = std::to_array<std::string_view>({
    "quella", "quel", "quello", "quei", "quegli", "quelle", "that", "those"});
inline constexpr auto kThatPeriods = std::to_array<std::string_view>({
    "settimana", "settimane", "mese", "mesi", "giorno", "giorni", "giornata", "anno", "anni", "periodo",
    "trimestre", "week", "weeks", "month", "months", "day", "days", "year", "years", "period", "quarter"});

// Beside a duration word, the words of a length are the ranking's order,
// never a side: "la durata media piu lunga", "the shortest holding time".
inline constexpr auto kLongerWords = std::to_array<std::string_view>({
    "lunga", "lungo", "lunghe", "lunghi", "long", "longer", "longest", "maggiore", "maggior"});
inline constexpr auto kShorterWords = std::to_array<std::string_view>({
    "corta", "corto", "corte", "corti", "breve", "brevi", "short", "shorter", "shortest", "minore", "minor"});

// Before "first", the order of a ranking: "worst first", "best first".
inline constexpr auto kOrderBeforeFirst = std::to_array<std::string_view>({
    "worst", "best", "lowest", "highest", "biggest", "smallest", "largest", "shortest", "longest", "most", "least",
    "fewest"});
// The figures an order word before "first" may name: "biggest profit first".
inline constexpr auto kOrderedFigures = std::to_array<std::string_view>({
    "profit", "profits", "loss", "losses", "win", "wins", "gain", "gains", "pnl", "result", "results", "winner",
    "winners", "loser", "losers", "fees", "costs", "trades"});

// The superlatives of a length, which order a duration ranking alone.
inline constexpr auto kLengthSuperlatives = std::to_array<std::string_view>({
    "longest", "shortest", "longer", "shorter", "maggiore", "minore", "maggior", "minor"});
inline constexpr auto kMoreWords = std::to_array<std::string_view>({"piu", "most", "more"});
// Beside a money figure and a trade, the highest is the best trade ("l
// operazione con il profitto piu alto"), and of a loss the worst one.
inline constexpr auto kHigherWords = std::to_array<std::string_view>({
    "piu alto", "piu alta", "piu alti", "piu alte", "piu grande", "piu grosso", "piu grossa", "piu grandi",
    "highest"});

// A count out of a number of trades is a rate: "su 10 trade quanti ne
// chiudo in positivo", "quanti ne vinco su cento".
inline constexpr auto kOutOfWords = std::to_array<std::string_view>({
    "su 10", "su 100", "su dieci", "su cento", "out of 10", "out of 100", "out of ten", "out of a hundred",
    "ogni 10", "ogni 100", "ogni dieci", "ogni cento"});
// What a count of trades cannot pick out: the winners or the losers alone.
inline constexpr auto kCountOutcomes = std::to_array<std::string_view>({
    "in perdita", "in verde", "in rosso", "in profitto", "in positivo", "in negativo", "in gain", "in loss",
    "in the red", "in the green", "at a loss", "in profit", "vincenti", "perdenti", "winning", "losing",
    "with a loss", "with a profit", "with a gain", "at a profit", "as losers", "as winners", "as a loss",
    "as a win", "in guadagno", "a loss", "a profit",
    // The outcomes as nouns: "quante vincite", "how many losses".
    "vincite", "vittorie", "perdite", "wins", "losses", "in perdit*", "positive", "negative", "positivi", "negativi"});

inline constexpr auto kContinuationStarts = std::to_array<std::string_view>({
    "e", "ed", "and", "also", "what about", "how about", "e per", "e su", "e con", "same for", "the same for",
    "same thing for", "same but", "lo stesso per", "la stessa cosa per", "stessa cosa per", "stessa domanda",
    "idem", "same question"});
// A short question that ends with one of these leans on the one before it.
inline constexpr auto kContinuationEnds = std::to_array<std::string_view>({"invece", "anche", "instead", "too",
                                                                           "pure", "allora"});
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
inline constexpr auto kWeekend = std::to_array<std::string_view>({"weekend", "weekends", "fine settimana", "week end",
                                                                  "week ends", "fine settimane"});
inline constexpr auto kTimeOfDay = std::to_array<std::string_view>({
    "mattina", "mattino", "mattinata", "pomeriggio", "sera", "serata", "notte", "morning*", "afternoon*",
    "evening*", "night", "stamattina", "stamani", "stamane", "stasera", "stanotte", "tonight", "ultima ora",
    "ultime ore", "last hour", "past hour", "oggi pomeriggio", "ieri sera", "last night", "nottata"});
inline constexpr auto kRate = std::to_array<std::string_view>({
    "a settimana", "alla settimana", "ogni settimana", "per settimana", "al mese", "ogni mese", "per mese",
    "a mese", "all anno", "ogni anno", "per anno", "al giorno", "ogni giorno", "per giorno", "a day", "a week",
    "a month", "a year", "per day", "per week", "per month", "per year", "each day", "each week", "each month",
    "every day", "every week", "every month", "giornaliero", "giornaliera", "giornalieri", "giornaliere",
    "quotidiano", "daily", "settimanale", "settimanali", "weekly", "mensile", "mensili", "monthly", "annuale",
    "annuali", "annual", "yearly"});
inline constexpr auto kVague = std::to_array<std::string_view>({
    "ultimi giorni", "ultime settimane", "ultimi mesi", "ultimi anni", "last few", "past few", "ultimi tempi",
    "primi", "prime", "first", "ultimamente", "recently", "lately", "ultimo periodo", "di recente",
    "recentemente", "recent", "recente", "recenti", "in passato", "ultim ora", "nowadays"});
// Of the vague words, those of recent times: beside a period named, made
// precise by it ("lately, say the past 21 days").
inline constexpr auto kLatelyWords = std::to_array<std::string_view>({
    "ultimamente", "recently", "lately", "di recente", "recentemente", "ultimo periodo", "ultimi tempi", "nowadays"});
// Spans with one end named: not the one period they name ("fino a ieri",
// "dalla settimana scorsa ad ora"), and a second period only hinted at.
inline constexpr auto kSpans = std::to_array<std::string_view>({
    "fino a ieri", "fino ad ieri", "until yesterday", "through yesterday", "up to yesterday", "da ieri", "since yesterday",
    "dalla settimana scorsa", "dalla scorsa settimana", "dal mese scorso", "dallo scorso mese",
    "dall anno scorso", "dallo scorso anno", "since last week", "since last month", "since last year",
    "fino alla settimana scorsa", "fino al mese scorso", "fino all anno scorso", "e la scorsa", "e lo scorso",
    "e quella scorsa", "e quello scorso", "e la precedente", "e il precedente", "and last", "and the previous",
    "and the one before", "quale settimana", "che settimana", "which week", "quale mese", "che mese",
    "which month", "quale anno", "che anno", "which year", "quali settimane", "quali mesi"});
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
    "nel tempo", "over time", "curva", "grafico", "chart",
    // How long one has traded, not how long a trade is held.
    "how long have i been", "how long i have been", "how long i ve been", "da quanto tempo faccio",
    "da quanto faccio", "da quanto tempo trado", "da quanto trado"});
// The sessions a keyword reading never produces: the London and New York
// overlap and the hours outside every session. Refused by their word,
// never read as London, New York or an exclusion.
inline constexpr auto kOtherSessions = std::to_array<std::string_view>({
    "overlap", "overlaps", "overlapping", "sovrapposizione", "sovrapposizioni", "off hours", "after hours",
    "out of hours", "outside", "fuori orario", "fuori sessione", "fuori dalle sessioni", "off session"});
inline constexpr std::array<Phrases, 24> kUnusable{{
    kJanuary, kFebruary, kMarch,   kApril,   kMay,     kJune,    kJuly,  kAugust, kSeptember,
    kOctober, kNovember, kDecember, kQuarter, kWeekend, kTimeOfDay, kRate, kVague, kSpans, kDayBefore, kCompared,
    kBestDay, kOtherFigures, kForecast, kOtherSessions,
}};
// The first twelve lists of kUnusable are the months, January first; the
// vague words are the list after the rates.
inline constexpr std::size_t kVagueList = 16;
inline constexpr std::size_t kOtherFiguresList = 21;
static_assert(kUnusable[kOtherFiguresList].data() == kOtherFigures.data());

// Words read as part of a request of one kind: what the fee savings, the
// strategies' trend, an open question, a ranking or a list of trades are
// asked with.
inline constexpr auto kSavingContext = std::to_array<std::string_view>({
    "riducendo", "riducessi", "riduco", "ridurre", "riducendo il numero", "togliendo", "tagliando", "tagliassi",
    "dimezzando", "numero", "reducing", "cutting", "cut", "number", "avessi", "fatto", "had", "if", "se", "meno",
    "fewer", "less", "would have", "could have", "skipping", "skip", "skipped", "saltando", "saltassi", "of my",
    // Which trades the saving would drop: the ones closest to even.
    "drop", "dropping", "dropped", "flat", "inutili", "quasi in pareggio", "in pareggio", "pareggio", "took", "could", "percent", "percento", "per cento", "facendo", "facessi", "fatti", "potuto", "potrei", "frequenza", "frequency", "overtrading",
    "avrei", "meta", "half", "evitando", "evitassi", "evitato", "avoiding", "avoided", "eliminando", "rimuovendo", "removing",
    "dropping", "saltando", "would", "by", "traded", "trading less", "traded less", "su quattro", "su tre", "terzo", "third", "one in four", "one in three", "halving", "halve", "count",
    "dimezz*", "halved", "halves",
    // The trades nearest zero said in everyday words: "the ones closest to
    // breakeven", "quelli vicini allo zero", "that barely moved".
    "the ones", "ones", "quelli", "quelle", "that", "closest", "nearest", "closest to", "nearest to", "breakeven",
    "break even", "zero", "a zero", "allo zero", "al pareggio", "vicini", "vicine", "piu vicini", "piu vicine",
    "barely", "moved", "barely moved", "quasi", "quasi a zero", "quasi nullo", "nullo", "nulli", "risultato",
    "finiti", "finite", "chiusi", "chiuse", "to flat",
    // Trading less said of how many: "half as many trades", "if i made 40%
    // fewer trades", "se tradassi meno".
    "as many", "made", "placed", "did", "tradassi", "operassi", "tradato", "operato",
    // The what-if's verbs.
    "non avessi", "togli", "togliessi", "toglierei", "eliminare", "eliminassi", "elimina",
    "simula", "simulazione", "simulando", "evito", "eviterei", "avoid", "remove", "removed", "cut out",
    // Every form of the verbs of leaving trades out, as kWhatIfVerbs reads them.
    "tagli*", "elimin*", "scart*", "rimuov*", "togli*", "tolgo", "salto", "saltare", "salterei", "levo", "levass*",
    "levando", "levare", "levav*", "leverei", "via", "ditch*", "trim", "trims", "trimm*", "scrap", "scraps",
    "scrapp*", "remov*", "skips", "drops", "cuts", "axe", "axed", "axing", "eliminat*", "get rid of",
    "got rid of", "getting rid of", "tagliavo", "tagliassi", "taglierei", "saltavo", "salterei", "facevo", "non facevo", "non avessi fatto", "eliminavo", "eliminerei", "toglievo", "toglierei", "skippando", "skippassi", "skippavo", "dropped", "if i cut", "if i skipped", "if i dropped", "what if", "if i", "restava", "in tasca", "rimaneva", "rimasto", "vicino", "vicina", "vicino a zero", "vicino allo zero", "near", "near breakeven", "near zero", "near flat", "flattest", "flatter", "scratch", "scratches", "in pari", "quasi in pari", "a pareggio", "closest to zero", "closest to breakeven", "nearest to zero", "piu piatti", "piatti", "chiudo", "che chiudo", "chiusi in pari"});
inline constexpr auto kTrendContext = std::to_array<std::string_view>({
    "statistico", "statistica", "statisticamente", "statistically", "significativo", "significativa",
    "significant", "significantly", "stanno", "sta", "mostrando", "mostrano", "showing", "getting", "are",
    // The trend compares recent trades with earlier ones: "lately" is its own subject.
    // What the course over time follows: "evoluzione delle performance per strategia".
    "performance", "performances", "le performance",
    "lately", "recently", "ultimamente", "di recente", "recentemente", "nell ultimo periodo", "ultimo periodo",
    "andando", "going", "stando", "recent trades",
    // Asked whether: "dimmi se", "tell me if"; a rise asked beside the decline
    // ("improving or getting worse"); the data it is read from.
    // What the trend already is: "over time", "nel tempo", "col tempo".
    "nel tempo", "col tempo", "con il tempo", "over time", "as time goes on",
    "se", "dimmi se", "whether", "improving", "improve", "migliorando", "migliorano", "meglio", "better", "o",
    "secondo i dati", "secondo i numeri", "stando ai dati", "according to the data", "according to my data",
    "based on the data", "based on my data", "have", "has", "sono", "is", "come prima", "rispetto a prima", "than before", "as before", "compared to before", "earlier", "earlier ones", "earlier trades", "prima", "before", "vs", "edge", "my edge", "il mio edge", "check", "check if", "if", "strategy by strategy", "strategia per strategia", "ancora", "still", "o sono", "or", "by"});
inline constexpr auto kInsightContext = std::to_array<std::string_view>({
    "honest", "onesto", "onesta", "sincero", "quick", "veloce", "breve", "rapido", "you", "ci sono", "quali",
    "noti", "vedi", "notice", "non", "don", "sbaglio", "sbagliando", "wrong", "migliorare", "improve", "consigli",
    "consiglio", "advice", "tips", "spesso", "often", "dovrei", "should", "faccio", "interessante", "interesting",
    "dati", "data", "numeri", "numbers", "qualche", "suggest", "suggestion*", "suggerisci", "suggeriscimi", "tip",
    "consigliami", "modo di tradare", "modo di operare", "way i trade", "based", "based on", "sulla base", "in base", "dimmi", "give", "me", "some", "any", "i miei trade", "my trades", "journal", "my journal", "diario", "il mio diario",
    "secondo i dati", "secondo i numeri", "stando ai dati", "according to the data", "according to my data",
    "based on the data", "based on my data", "e", "and", "sul mio trading", "on my trading", "in my trading"});
inline constexpr auto kRankingContext = std::to_array<std::string_view>({
    "fa", "fanno", "va", "vanno", "funziona", "funzionano", "works", "work", "do", "does", "ho", "ha", "posto",
    "tra", "fra", "among", "between", "across", "mi", "me", "should", "dovrei", "by",
    // The ranking's own comparison: "di piu", "il profitto piu alto", "la peggior perdita singola".
    "piu", "piu alto", "piu alta", "piu alti", "piu alte", "piu basso", "piu bassa", "piu bassi", "piu basse",
    "singola", "singolo", "single", "took", "ever took", "first", "primi", "prime"});
// Words a figure is asked with ("commissioni pagate", "max drawdown",
// "quanti trade ho chiuso", "quanto tempo tengo aperte le posizioni").
inline constexpr auto kFeeContext = std::to_array<std::string_view>({
    "pagat*", "pago", "paghi", "paid", "pay", "pays", "paying", "speso", "spesi", "spendo", "spent", "spend", "costat*",
    "costano", "costa", "cost", "costs", "sostenut*", "charged", "incurred", "pesa", "pesano", "incide", "incidono",
    "brucio", "brucia", "bruciano", "bruciato", "bruciati", "mangiano", "mangia", "eat", "eats", "eaten", "ate", "eating", "eaten up", "ate up", "eat up", "eating up", "mangiato", "mangiati",
    "mangiate", "together", "combined", "insieme", "messi insieme", "sommati", "lasciato al broker", "lasciati al broker", "left with the broker", "paid to the broker", "handed", "handed over",
    "given to the broker", "gave the broker", "dato al broker", "dati al broker", "regalato al broker",
    // The costs of the venue are the costs; trading them is the trades'.
    "exchange fees", "exchange fee", "exchange commissions", "tradare", "tradando", "tradato"});
inline constexpr auto kDrawdownContext = std::to_array<std::string_view>({
    "max", "massimo", "massima", "maximum", "biggest", "largest", "peggiore", "peggior", "worst", "maggiore",
    "piu grande", "peak", "picco", "profondo", "deepest", "piu profondo", "piu profonda", "drop", "calo", "discesa"});
inline constexpr auto kCountContext = std::to_array<std::string_view>({
    "chiuso", "chiusi", "fatto", "fatti", "made", "did", "placed", "eseguit*",
    "executed", "effettuat*", "taken", "took", "done", "registrat*", "totale", "in tutto", "close", "take", "taking",
    "chiudo", "chiuse", "fatte", "fatta", "preso", "presi", "prese",
    // Opened, said of the trades taken: "quanti trade ho aperto", "how many did i open";
    // not "ho aperte", the ones open now.
    "ho aperto", "did i open", "have i opened", "i opened", "opened"});
inline constexpr auto kDurationContext = std::to_array<std::string_view>({
    "tengo", "tieni", "tenuto", "tenute", "tenuti", "hold", "held", "holding", "keep", "kept", "aperte", "aperti",
    "open", "durano", "dura", "duration", "last", "lasts", "rimango", "rimangono", "stay", "stanno", "resto",
    "restano", "in posizione", "in a trade", "in trade", "sit", "sitting"});
inline constexpr auto kNetGrossContext = std::to_array<std::string_view>({
    "net of", "al netto", "al lordo", "including", "incluse", "inclusi",
    "compresi", "comprese", "includendo", "minus", "tolte", "senza contare"});
// Adjectives of a comparison or a list of trades ("il win rate più alto",
// "le perdite più grandi").
inline constexpr auto kCompareContext = std::to_array<std::string_view>({
    "alto", "alta", "alti", "alte", "basso", "bassa", "bassi", "basse", "grande", "grandi", "grosso", "grossa",
    "grossi", "grosse", "high", "low", "higher", "lower", "big", "bigger", "large", "larger", "more", "fewer",
    "less", "bene", "male", "good", "well", "badly", "better", "worse", "peggio", "tradare", "tradando", "operare",
    "opero", "trado", "to trade", "trading", "forte", "forti", "strong", "weak", "debole", "pesante", "pesanti",
    "heavy", "heaviest", "conviene", "convengono", "conveniente", "convenienti"});
// Words of every question about trades: they are the closed ones.
inline constexpr auto kClosedWords = std::to_array<std::string_view>({
    "chiuso", "chiusi", "chiuse", "chiusa", "closed", "concluse", "conclusi", "completed", "realizzat*",
    "realized", "realised"});

// With a trade word or a side, these ask for a count of the trades.
inline constexpr auto kCountWords = std::to_array<std::string_view>({
    "quanti", "quante", "how many", "number of", "numero di", "numero", "count", "conta", "contami", "conteggio",
    "qnt"});
// Words that count a list of trades or groups in words: "un paio", "a
// couple" 2, "una dozzina", "a dozen" 12, "mezza dozzina", "half a dozen"
// 6; "a handful", "a few" say no number (the list's default). They count
// only before what a list holds or after a list's order word; elsewhere
// (days, a share of trades) they are refused by name. "coppia" is a pair
// unless trades follow it: "una coppia di trade".
struct ListCount {
  std::string_view phrase;
  std::uint32_t value;  // 0: no number said
};
inline constexpr auto kListCounts = std::to_array<ListCount>({
    {"mezza dozzina", 6}, {"half a dozen", 6}, {"half dozen", 6}, {"dozzina", 12}, {"dozen", 12}, {"paio", 2},
    {"couple", 2}, {"coppia", 2}, {"handful", 0}, {"a few", 0}});
// The words of those phrases, for a quick test that none is said.
inline constexpr auto kListCountWords = std::to_array<std::string_view>({
    "dozzina", "dozen", "paio", "couple", "coppia", "handful", "few"});
// The days a weekday ranking compares.
inline constexpr auto kDayNouns = std::to_array<std::string_view>({"giorno", "giorni", "day", "days", "giornata",
                                                                   "giornate"});

// The closed table of words that carry nothing for a plan: articles,
// prepositions, pronouns, auxiliaries and the common verbs of asking,
// question words, politeness and a few fillers, in both languages. Once the
// vocabulary, names, numbers and periods are read, every word left must be
// one of these, or the question is not understood: a word no table holds is
// never skipped.
//
// The rule a word must meet to be here: wherever it stands in a question,
// dropping it leaves what is asked unchanged. A word that changes the
// question in some position is not here, even if it is harmless in most:
// "da"/"from" before a period opens a span, "entro"/"up" close one, "ogni"
// and "every" ask for each trade or each group, "will", "would" and "could"
// ask for a forecast or a what-if (unless "would you", "could you"), "né"
// excludes, "questo"/"this" can stand for a period left unsaid ("il mese
// scorso e questo"). Such words are read by the
// rules of their own tables, in the positions where they mean something,
// and are refused by name elsewhere. Ascending bytes, for a binary search.
inline constexpr auto kMeaningless = std::to_array<std::string_view>({
    "&", "a", "abbiamo", "about", "ad", "agli", "ai", "al", "all", "alla", "alle", "allo", "allora", "am", "an", "and", "any",
    "are", "as", "at", "avete", "avevo", "avuto", "been", "beh", "big", "breve", "bro", "c", "calcola", "calcolami", "can",
    "che", "check", "cheers", "chi", "ci", "circa", "cmq", "coi", "col", "com", "come", "complessiva", "complessivamente",
    "complessivo", "comunque", "con", "controlla", "cortesemente", "cortesia", "cos", "cosa", "cui", "d", "dammi",
    "dare", "degli", "dei", "del", "dell", "della", "delle", "dello", "dentro", "di", "dici", "did", "dimmi",
    "dire", "dirmi", "display", "do", "does", "done", "dude", "dunque", "durante", "during", "e", "ecco", "ed", "elenca",
    "elencami", "era", "erano", "esattamente", "essere", "exactly", "fammi", "favore", "for", "fra", "generale",
    "gentilmente", "get", "give", "gli", "globale", "go", "got", "grazie", "ha", "had", "hai", "hanno", "has",
    "have", "hey", "ho", "how", "i", "il", "im", "in", "indicami", "inside", "io", "is", "it", "its", "just", "ke", "kindly", "know",
    "l", "la", "le", "let", "lets", "list", "lo", "m", "ma", "mate", "me", "mentre", "mi", "mia", "mie", "miei", "mine",
    "mio", "mostra", "mostrami", "mostrarmi", "much", "my", "negli", "nei", "nel", "nell", "nella", "nelle",
    "nello", "noi", "o", "of", "ok", "okay", "on", "one", "only", "or", "our", "overall", "per", "piacere",
    "please", "pls", "plz", "po", "posso", "potete", "potresti", "prego", "puoi", "qnt", "qual", "qualche", "quale",
    "quali", "quant", "quanta", "quante", "quanti", "quanto", "quel", "quella", "quelle", "quelli", "quello",
    "queste", "questi", "quickly", "quindi", "re", "riguardo", "roughly", "s", "sai", "sapere", "saprei",
    "sapresti", "see", "show", "si", "sia", "siamo", "siete", "sn", "so", "solo", "soltanto", "some", "sono",
    "sta", "stai", "stata", "state", "stati", "stato", "sto", "su", "sugli", "sui", "sul", "sull", "sulla", "sulle",
    "sullo", "t", "te", "tell", "termini", "thank", "thanks", "that", "the", "there", "these", "they", "those", "thx",
    "ti", "to", "total", "totale", "totali", "totalmente", "tra", "trading", "tu", "tuo", "tutta", "tutte", "tutti",
    "tutto", "un", "una", "uno", "ve", "vedere", "vedi", "vediamo", "veloce", "voglio", "vorrei", "want", "was",
    "we", "were", "what", "whats", "which", "while", "with", "within", "x", "you", "your"});

}  // namespace kavro::intel::phrases
