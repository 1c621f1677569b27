// Words the reader's tables give more than one reading, each reading with
// the context that decides it. A word of a row is read by the first of its
// readings whose context holds at its place in the question; where none
// holds, the question is refused naming the word, as typed. A reading no
// context decided is never answered.
//
// The contexts are tested in ambiguity.cpp (`Reading::holds`); the reader's
// steps ask `Reading::decide` at the word's place and act on the reading.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kavro/intel/query/phrases.hpp"

namespace kavro::intel::reading {

enum class Sense : std::uint8_t {
  Side,          // the long or the short trades: "pnl dei long"
  LengthOrder,   // a ranking's order by the average holding time: "simbolo con i trade più corti"
  Except,        // leaves out what follows: "su tutti i simboli meno btc"
  NetOfCosts,    // the result less the costs, the net result: "pnl meno commissioni"
  Fewer,         // fewer trades, a fee saving's or a count's subject: "meno trade"
  Bound,         // a bound on a figure, no plan holds: "meno di 100"
  LowestFirst,   // a ranking's order, the lowest first: "quale strumento rende meno"
  ThisWeek,      // from Monday to now, the current week: "da lunedì a oggi"
  WeekdayRow,    // a weekday ranking's row: "quanto guadagno il lunedì"
  Share,         // a share of the trades for a fee saving: "un quarto delle operazioni"
  Count,         // how many trades or groups a list holds: "i tre trade migliori"
  AllCosts,      // every cost, the fees figure: "commissioni", "commissioni e swap"
  Market,        // a market compared in a ranking by market: "quale mercato rende di più, crypto o forex"
  AccountWord,   // an account named by a word of its name: "il conto crypto"
  HowItWent,     // how a period or a scope went, its net result: "è andata bene?"
  Comparison,    // a ranking's comparison: "quale strumento va meglio"
  GrossFigure,   // the result before the costs, the gross figure: "prima delle commissioni quanto avrei fatto"
  FeeSaving,     // what a fee saving would have been: "quanto avrei risparmiato"
  OneTrade,      // the biggest or the worst single trade: "la più grande vincita"
  RankInstruments,  // where the most is made or lost, among the instruments: "dove lascio più soldi"
  ExceptBefore,     // leaves out what comes before: "btc a parte", "leaving btc out"
  Instrument,       // the view's one pair that holds a currency: "sullo yen"
  PeriodNamed,      // recent times made precise by the period named beside them: "lately, say 21 days"
  Slip,             // a word no table holds, one letter off a known word: "comisioni", "last mnth"
  WinRate,          // the share of trades won: "che % di vincite", "how often do my shorts win"
  TradesCounted,    // the trades counted in each group: "trades per session", "operazioni per simbolo"
};

enum class Context : std::uint8_t {
  // Lengths.
  ComparedLengthInGrouping,  // a length compared (più, meno, -est, -er) beside trades or a duration word, in a grouping
  LengthAfterTradesInGrouping,  // an Italian length right after trades, in a grouping asking no other figure
  PlainSideWord,  // "long", "short"; an Italian side adjective neither compared nor in a grouping beside trades
  // Meno, less, minus.
  ItemFollows,        // an instrument, an account or a side follows, articles aside
  ResultThenCosts,    // a result before it and a cost word after it
  TradesFollow,       // trades or operations follow: "meno trade", "less trading"
  NumberFollows,      // "meno di 100", "less than 5"
  NoScopeNounBefore,  // not after a scope noun (simboli, strumenti, conti, tutto, all...)
  // A weekday after a span word ("da", "dal", "from", "since").
  FromMondayToNow,  // from Monday, to today or now or to nothing said
  NoSpanWordBefore,  // no span word before the day
  // Shares, counts and calendar words.
  ShareInSaving,        // in a fee saving, a share of the trades ("un quarto", "a tenth", "tre su dieci")
  CountBeforeTrades,    // a cardinal before trades, groups or the best and worst words
  // Costs.
  WholeCostWord,      // commissioni, fee, costi...: the costs named whole
  ListedWithCosts,    // a part listed beside the costs named whole: "commissioni e swap"
  // Markets.
  MarketGrouping,  // the question ranks by market
  AccountNamesIt,  // a word of a view account's name, outside a market ranking
  // Bene, male, well, badly.
  AfterGoingVerb,  // after a verb of going or doing: "è andata bene", "going well"
  InGrouping,      // in a ranking
  // Avrei, would have.
  BesideBeforeCosts,  // beside a result before the costs: "prima delle commissioni"
  BesideSaving,       // beside a saving word
  // Più grande, biggest, largest.
  BesideTradeResult,  // beside a single trade's result: "vincita", "perdita", "win", "loss"
  BesideFigure,       // beside a figure named: "il drawdown più grande"
  // Where, dove.
  InWhereIdiom,  // inside "where am i at", "where do i stand": how it is going
  MostNoGroup,   // a most or a least beside it and no groups named
  GroupNamed,    // the groups a ranking compares are named
  // Said either side of what it leaves out; out, fuori.
  ItemBefore,         // an instrument, an account or a side ends just before, articles aside
  AfterOpeningVerb,   // items before it, and before them a verb that opens an exclusion ("leaving", "tenendo")
  // A currency's name.
  OnePairAfterScopeWord,  // after a word leading to an instrument, and one pair of the view holds it
  OnePairListed,          // listed beside another currency so read ("sterlina e yen"), one pair holding each
  // Lately, ultimamente.
  PeriodNamedBeside,  // a period is read elsewhere in the question
  // A word no table holds.
  OneWordOneLetterOff,  // exactly one known word, of five letters or more, is one letter off it
  // Come va, how's it going.
  ScopeNamed,  // a period, an instrument, an account, a session or a side is named
  NoGreeting,  // no greeting frames the question
  // Win, vinco.
  RateWordBefore,  // a word of a rate or of how often up to five words before, or just after
  NotBesideRate,   // no word of a rate near it
  // Trades before a grouping, in a ranking naming no figure.
  HeadBeforeGrouping,  // the trades just before per, by, for each: no best, worst, which, order or how said
};

struct SenseRule {
  Sense sense;
  Context when;
};

struct AmbiguousWord {
  std::string_view row;  // what the row is about, for its tests
  phrases::Phrases forms;
  std::span<const SenseRule> senses;  // tried in order
};

// The rows' word forms, as the vocabulary reads them.
inline constexpr auto kLengthForms = std::to_array<std::string_view>({
    "lungo", "lunga", "lunghi", "lunghe", "corto", "corta", "corti", "corte", "breve", "brevi", "long", "short",
    "longer", "longest", "shorter", "shortest"});
inline constexpr auto kLessForms = std::to_array<std::string_view>({"meno", "less", "least", "minus"});
inline constexpr auto kDayForms = std::to_array<std::string_view>({
    "lunedi", "martedi", "mercoledi", "giovedi", "venerdi", "sabato", "domenica", "monday", "tuesday",
    "wednesday", "thursday", "friday", "saturday", "sunday"});
inline constexpr auto kFractionForms = std::to_array<std::string_view>({
    "quarto", "quarter", "decimo", "tenth", "terzo", "third", "quinto", "fifth", "meta", "half"});
inline constexpr auto kCardinalForms = std::to_array<std::string_view>({
    "due", "tre", "quattro", "cinque", "sei", "sette", "otto", "nove", "dieci", "venti", "two", "three", "four",
    "five", "six", "seven", "eight", "nine", "ten", "twenty"});
inline constexpr auto kCostForms = std::to_array<std::string_view>({
    "commis*", "fee", "fees", "costi", "costo", "costs", "cost", "spese", "spesa", "oneri", "funding", "swap", "swaps"});
inline constexpr auto kMarketForms = phrases::kMarketWords;
inline constexpr auto kGoingForms = std::to_array<std::string_view>({"bene", "male", "well", "badly"});
inline constexpr auto kConditionalForms = std::to_array<std::string_view>({
    "avrei", "would have", "would ve", "would i have"});
inline constexpr auto kSizeForms = std::to_array<std::string_view>({
    "piu grande", "piu grosso", "piu grossa", "biggest", "largest"});
inline constexpr auto kWhereForms = phrases::kWhereWords;
// "parte" is the word of "a parte", "da parte".
inline constexpr auto kEitherSideForms = std::to_array<std::string_view>({
    "aside", "parte", "escluso", "esclusi", "esclusa", "escluse"});
inline constexpr auto kCloserForms = phrases::kExclusionClosers;
inline constexpr auto kCurrencyForms = std::to_array<std::string_view>({
    "euro", "dollaro", "dollari", "dollar", "dollars", "yen", "sterlina", "sterline", "pound", "pounds", "franco",
    "franchi"});
inline constexpr auto kLatelyForms = phrases::kLatelyWords;
// Any word no table holds.
inline constexpr std::array<std::string_view, 0> kUnknownForms{};
inline constexpr auto kSmallTalkForms = phrases::kSmallTalk;
inline constexpr auto kWinForms = phrases::kWinningWords;
inline constexpr auto kTradeHeadForms = std::to_array<std::string_view>({
    "trade", "trades", "operazioni", "posizioni", "positions"});

inline constexpr std::array<SenseRule, 3> kLengthSenses{{
    {Sense::LengthOrder, Context::ComparedLengthInGrouping},
    {Sense::LengthOrder, Context::LengthAfterTradesInGrouping},
    {Sense::Side, Context::PlainSideWord},
}};
inline constexpr std::array<SenseRule, 5> kLessSenses{{
    {Sense::Except, Context::ItemFollows},
    {Sense::NetOfCosts, Context::ResultThenCosts},
    {Sense::Fewer, Context::TradesFollow},
    {Sense::Bound, Context::NumberFollows},
    {Sense::LowestFirst, Context::NoScopeNounBefore},
}};
inline constexpr std::array<SenseRule, 2> kDaySenses{{
    {Sense::ThisWeek, Context::FromMondayToNow},
    {Sense::WeekdayRow, Context::NoSpanWordBefore},
}};
inline constexpr std::array<SenseRule, 1> kFractionSenses{{{Sense::Share, Context::ShareInSaving}}};
inline constexpr std::array<SenseRule, 2> kCardinalSenses{{
    {Sense::Share, Context::ShareInSaving},
    {Sense::Count, Context::CountBeforeTrades},
}};
inline constexpr std::array<SenseRule, 2> kCostSenses{{
    {Sense::AllCosts, Context::WholeCostWord},
    {Sense::AllCosts, Context::ListedWithCosts},
}};
inline constexpr std::array<SenseRule, 2> kMarketSenses{{
    {Sense::Market, Context::MarketGrouping},
    {Sense::AccountWord, Context::AccountNamesIt},
}};
inline constexpr std::array<SenseRule, 2> kGoingSenses{{
    {Sense::HowItWent, Context::AfterGoingVerb},
    {Sense::Comparison, Context::InGrouping},
}};
inline constexpr std::array<SenseRule, 2> kConditionalSenses{{
    {Sense::GrossFigure, Context::BesideBeforeCosts},
    {Sense::FeeSaving, Context::BesideSaving},
}};
inline constexpr std::array<SenseRule, 3> kSizeSenses{{
    {Sense::OneTrade, Context::BesideTradeResult},
    {Sense::Comparison, Context::InGrouping},
    {Sense::Comparison, Context::BesideFigure},
}};

inline constexpr std::array<SenseRule, 3> kWhereSenses{{
    {Sense::HowItWent, Context::InWhereIdiom},
    {Sense::Comparison, Context::GroupNamed},
    {Sense::RankInstruments, Context::MostNoGroup},
}};
inline constexpr std::array<SenseRule, 2> kEitherSideSenses{{
    {Sense::Except, Context::ItemFollows},
    {Sense::ExceptBefore, Context::ItemBefore},
}};
inline constexpr std::array<SenseRule, 1> kCloserSenses{{{Sense::ExceptBefore, Context::AfterOpeningVerb}}};
inline constexpr std::array<SenseRule, 2> kCurrencySenses{{
    {Sense::Instrument, Context::OnePairAfterScopeWord},
    {Sense::Instrument, Context::OnePairListed},
}};
inline constexpr std::array<SenseRule, 1> kLatelySenses{{{Sense::PeriodNamed, Context::PeriodNamedBeside}}};
inline constexpr std::array<SenseRule, 1> kUnknownSenses{{{Sense::Slip, Context::OneWordOneLetterOff}}};
inline constexpr std::array<SenseRule, 2> kSmallTalkSenses{{
    {Sense::HowItWent, Context::ScopeNamed},
    {Sense::HowItWent, Context::NoGreeting},
}};
inline constexpr std::array<SenseRule, 2> kWinSenses{{
    {Sense::WinRate, Context::RateWordBefore},
    {Sense::HowItWent, Context::NotBesideRate},
}};
inline constexpr std::array<SenseRule, 2> kTradeHeadSenses{{
    {Sense::TradesCounted, Context::HeadBeforeGrouping},
    {Sense::Comparison, Context::InGrouping},
}};

// The table.
inline constexpr std::array<AmbiguousWord, 19> kAmbiguous{{
    {"a length: the order of the holding time, or the side", kLengthForms, kLengthSenses},
    {"meno, less: except, net, fewer, a bound, lowest first", kLessForms, kLessSenses},
    {"a weekday after da, from, since: this week or a weekday's row", kDayForms, kDaySenses},
    {"a fraction: a share of the trades, else a calendar or an ordinal", kFractionForms, kFractionSenses},
    {"a number word: a share or a count", kCardinalForms, kCardinalSenses},
    {"a cost: all the costs, or a part of them", kCostForms, kCostSenses},
    {"a market word: a market compared, or an account's word", kMarketForms, kMarketSenses},
    {"bene, male, well, badly: how it went, or a comparison", kGoingForms, kGoingSenses},
    {"avrei, would have: the gross result, or a fee saving", kConditionalForms, kConditionalSenses},
    {"più grande, biggest: one trade, or a comparison", kSizeForms, kSizeSenses},
    {"dove, where: how it is going, the groups named, or the instruments ranked", kWhereForms, kWhereSenses},
    {"a parte, aside, escluso: leaves out what follows, or what comes before", kEitherSideForms, kEitherSideSenses},
    {"out, fuori: closes an exclusion opened by a verb, or is no exclusion", kCloserForms, kCloserSenses},
    {"a currency's name: the one pair holding it, or the money", kCurrencyForms, kCurrencySenses},
    {"lately, ultimamente: the period named beside it, or no period", kLatelyForms, kLatelySenses},
    {"a word no table holds: the one word a letter off, or none", kUnknownForms, kUnknownSenses},
    {"come va, how's it going: how it went, or small talk beside a greeting", kSmallTalkForms, kSmallTalkSenses},
    {"win, vinco: the win rate beside a rate, or how it went", kWinForms, kWinSenses},
    {"trades before a grouping, no figure named: counted, or compared on their result", kTradeHeadForms,
     kTradeHeadSenses},
}};

// Words of talk that change no question ("tipo", "actually", "lol",
// "pnl wise"): each dropped only where its context says no reading rests on
// it, and never where it is a form of a row above.
enum class FillerWhere : std::uint8_t {
  Anywhere,
  BeforeExclusion,  // a linker before the word that excludes: "but without eth"
  NotBeforeOf,      // not the head of "alla fine del mese", "tipo di mercato"
  AfterWord,        // after the word it qualifies: "pnl wise", "market type"
  CostsNamedWhole,  // a part of the costs said inside the costs named whole
  AfterHow,         // the verb of "how's my pnl looking", after a how
};
struct Filler {
  std::string_view form;
  FillerWhere where;
};
inline constexpr auto kFillers = std::to_array<Filler>({
    {"tipo", FillerWhere::NotBeforeOf}, {"actually", FillerWhere::Anywhere}, {"like", FillerWhere::Anywhere},
    {"lol", FillerWhere::Anywhere}, {"gimme", FillerWhere::Anywhere},
    {"but", FillerWhere::BeforeExclusion}, {"wise", FillerWhere::AfterWord}, {"type", FillerWhere::AfterWord},
    {"based on", FillerWhere::Anywhere}, {"alla fine", FillerWhere::NotBeforeOf},
    {"incl", FillerWhere::CostsNamedWhole}, {"included", FillerWhere::CostsNamedWhole},
    {"compreso", FillerWhere::CostsNamedWhole}, {"compresa", FillerWhere::CostsNamedWhole},
    {"compresi", FillerWhere::CostsNamedWhole}, {"comprese", FillerWhere::CostsNamedWhole},
    {"incluso", FillerWhere::CostsNamedWhole}, {"inclusa", FillerWhere::CostsNamedWhole},
    {"looking", FillerWhere::AfterHow}, {"looking like", FillerWhere::AfterHow}, {"shaping up", FillerWhere::AfterHow}});

// The rows by what they decide.
enum class Row : std::uint8_t {
  Length, Less, Day, Fraction, Cardinal, Cost, Market, Going, Conditional, Size,
  Where, EitherSide, Closer, Currency, Lately, Unknown, SmallTalk, Win, TradeHead,
};
[[nodiscard]] constexpr const AmbiguousWord& row(Row r) { return kAmbiguous[static_cast<std::size_t>(r)]; }

}  // namespace kavro::intel::reading
