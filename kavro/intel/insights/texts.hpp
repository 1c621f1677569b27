// Every Italian text of the insight cards, in one place. Templates take
// their values through fmt in the order of their "{}".
#pragma once

#include <array>
#include <string_view>

namespace kavro::intel::texts {

// Recurring limitations.
inline constexpr std::string_view kAssociation =
    "Associazione statistica sui dati storici, non un rapporto di causa-effetto né una previsione.";
// Says that past results do not guarantee future ones.
inline constexpr std::string_view kMarketsChange =
    "Le condizioni di mercato cambiano: risultati passati non garantiscono risultati futuri.";

// Small sample.
inline constexpr std::string_view kSampleTitle = "Campione insufficiente per analisi statistiche";
// Takes the number of evaluable trades found, then the minimum required. The minimum is a value
// rather than fixed text, so it can follow kMinEvaluableTrades. Adjacent literals are joined as
// they stand, so the space at the end of each piece is part of the sentence.
inline constexpr std::string_view kSampleDescription =
    "Nella selezione ci sono {} operazioni chiuse valutabili: ne servono almeno {} per individuare pattern con un "
    "minimo di affidabilità. Amplia il periodo o la selezione dei conti.";
inline constexpr std::string_view kSampleMetric = "Operazioni chiuse";

// Units.
inline constexpr std::string_view kUnitTrade = "trade";
inline constexpr std::string_view kUnitShare = "quota";
inline constexpr std::string_view kUnitRatio = "rapporto";
inline constexpr std::string_view kUnitMinutes = "min";

// Group comparisons.
inline constexpr std::string_view kPhraseHours = "per orario";
inline constexpr std::string_view kPhraseWeekdays = "per giorno";
inline constexpr std::string_view kPhraseSessions = "per sessione";
inline constexpr std::string_view kPhraseAssets = "per strumento";
// The heading and the phrase come before the colon, as in "Risultati migliori per orario", and the
// group after it.
inline constexpr std::string_view kGroupTitle = "{} {}: {}";
inline constexpr std::string_view kGroupBetter = "Risultati migliori";
inline constexpr std::string_view kGroupWorse = "Risultati peggiori";
// Takes six values: the group's label, its mean, the mean of the rest, the two trade counts in the
// same order, and a closing sentence. The label must read on from "Nelle operazioni", which is why
// the labels below start in lower case.
inline constexpr std::string_view kGroupDescription =
    "Nelle operazioni {} il P&L medio per trade è {} contro {} nel resto ({} vs {} trade). {}";
// Fills the last place of the description, which already has a space before it, so this text
// starts without one.
inline constexpr std::string_view kGroupSignificant = "La differenza è statisticamente significativa.";
inline constexpr std::string_view kGroupSignificantNegative = "La differenza negativa è statisticamente significativa.";
inline constexpr std::string_view kGroupMetric = "P&L medio per trade";
inline constexpr std::string_view kGroupTest = "Welch t-test, correzione Benjamini–Hochberg";
// A mean moves with the size of each result, so a few extreme trades can drive the difference.
inline constexpr std::string_view kGroupFewLargeTrades =
    "Il test confronta le medie: pochi trade molto grandi possono pesare molto.";

// Group labels.
inline constexpr std::string_view kHourLabel = "aperte tra le {:02}:00 e le {:02}:59";
// Ends with a space because the weekday name follows directly, as in "aperte di lunedì".
inline constexpr std::string_view kWeekdayLabelPrefix = "aperte di ";
// Starts at Monday with index 0, while LocalHourWeekday counts from 1, so weekday 7 (Sunday) is
// index 6.
inline constexpr std::array<std::string_view, 7> kWeekdayNames = {"lunedì",  "martedì", "mercoledì", "giovedì",
                                                                  "venerdì", "sabato",  "domenica"};
// Takes a place name such as "Londra". The overlap and off-session labels are whole phrases with
// nothing to fill in.
inline constexpr std::string_view kSessionLabel = "aperte nella sessione di {}";
inline constexpr std::string_view kSessionAsia = "Asia";
inline constexpr std::string_view kSessionLondon = "Londra";
inline constexpr std::string_view kSessionNewYork = "New York";
inline constexpr std::string_view kSessionOverlapLabel = "aperte durante la sovrapposizione Londra/New York";
inline constexpr std::string_view kSessionOffLabel = "aperte fuori sessione";
// The trailing space separates the symbol that follows, as in "su BTCUSDT".
inline constexpr std::string_view kSymbolLabelPrefix = "su ";

// Strategies.
inline constexpr std::string_view kStrategyTitle = "Strategia \"{}\": expectancy {}";
// Feminine, to agree with "expectancy" in the title; the same holds for the negative word.
inline constexpr std::string_view kStrategyPositive = "positiva";
inline constexpr std::string_view kStrategyNegative = "negativa";
// Takes six values: trade count, strategy name, mean, lower bound, upper bound, and the phrase
// that places the interval against zero.
inline constexpr std::string_view kStrategyDescription =
    "Su {} operazioni la strategia \"{}\" ha un P&L medio di {} per trade; l'intervallo di confidenza al 95% ({} – {}) "
    "{} lo zero.";
// Said by a positive card when the strategy-trend check finds its recent
// trades significantly worse, so that the card and that answer agree.
inline constexpr std::string_view kStrategyDecline =
    " Le operazioni recenti però sono peggiorate in modo statisticamente significativo: {} per trade nell'ultimo "
    "terzo contro {} prima.";
// The limitation that goes with the decline sentence: the average of the whole period hides a
// recent worsening.
inline constexpr std::string_view kStrategyDeclineLimit =
    "Il risultato medio dell'intero periodo nasconde un peggioramento recente: valuta la strategia sulle operazioni "
    "più recenti.";
// Completes "... lo zero" in the description. The two phrases cover an interval wholly above or
// wholly below zero; there is no wording for one that contains it.
inline constexpr std::string_view kStrategyAbove = "è interamente sopra";
inline constexpr std::string_view kStrategyBelow = "è interamente sotto";
inline constexpr std::string_view kStrategyMetric = "Expectancy (P&L medio per trade)";
// The level, the 2000 resamples and the fixed seed are plain text here, so a change to the
// bootstrap's settings must be repeated in this line.
inline constexpr std::string_view kStrategyTest = "Intervallo bootstrap 95% (2000 ricampionamenti, seed fisso)";
inline constexpr std::string_view kStrategyJournalOnly =
    "La strategia è quella annotata nel diario: operazioni non annotate sono escluse.";

// High fees.
inline constexpr std::string_view kFeesTitle = "Commissioni elevate su {}";
// Takes five values: the instrument, its costs, their percentage of the absolute gross movement,
// their percentage of the selection's costs, and the gross P&L. The percent signs are literal to
// fmt, so the shares must arrive already multiplied by 100: 0.45 is passed as 45.
inline constexpr std::string_view kFeesDescription =
    "Su {} i costi ({}) valgono il {}% del movimento lordo assoluto e il {}% di tutti i costi della selezione; il P&L "
    "lordo dello strumento è {}.";
inline constexpr std::string_view kFeesMetric = "Costi / |P&L lordo|";
// Marks the card as descriptive, and says that costs include funding and swaps as well as
// commissions.
inline constexpr std::string_view kFeesDescriptive =
    "Osservazione descrittiva: include commissioni, funding e swap attribuiti ai trade.";
inline constexpr std::string_view kFeesUnconvertible = "Le commissioni in valute non convertibili sono escluse dai totali.";

// Risk/reward.
inline constexpr std::string_view kRiskTitle = "Perdite oltre il rischio pianificato";
// Takes the number of trades beyond the limit, the number with a recorded stop, and the
// percentage. The limit of 1.5 is spelled out here and again in the metric's name, so both must
// change together. It is strict: R = -2.2 counts, R = -1.5 does not.
inline constexpr std::string_view kRiskDescription =
    "{} operazioni su {} con stop loss registrato ({}%) hanno perso più di 1,5 volte il rischio iniziale (R < −1,5): "
    "possibili uscite oltre lo stop, slippage o stop spostati.";
inline constexpr std::string_view kRiskMetric = "Quota di trade con R < −1,5";
inline constexpr std::string_view kRiskTest = "Intervallo di Wilson 95%";
inline constexpr std::string_view kRiskStopOnly = "Considera solo i trade con stop loss iniziale registrato dal broker.";

// Drawdown.
inline constexpr std::string_view kDrawdownTitle = "Drawdown vicino al massimo storico";
// Takes the current drawdown, its percentage of the largest, then the largest. When the curve ends
// at its deepest point the two amounts are equal and the percentage is 100.
inline constexpr std::string_view kDrawdownDescription =
    "Il drawdown attuale ({}) è pari al {}% del massimo drawdown registrato nella selezione ({}).";
inline constexpr std::string_view kDrawdownMetric = "Drawdown attuale / massimo";
// Open positions are left out, in line with evaluable_trades, which keeps closed trades with a net
// result.
inline constexpr std::string_view kDrawdownRealised = "Calcolato sulla curva del P&L realizzato (posizioni aperte escluse).";

// Long/short.
inline constexpr std::string_view kLongShortTitle = "Le operazioni {} rendono di più";
// Long comes first whichever side did better; each side gives its mean and then its trade count.
inline constexpr std::string_view kLongShortDescription = "P&L medio per trade: long {} ({} trade), short {} ({} trade).";
inline constexpr std::string_view kLongShortMetric = "P&L medio long vs short";
inline constexpr std::string_view kLongShortTest = "Welch t-test";
inline constexpr std::string_view kLongShortTrend = "Il risultato dipende dalla tendenza del mercato nel periodo.";

// Win rate.
inline constexpr std::string_view kWinRateTitle = "Win rate {} negli ultimi {} trade";
// Fills the first place of the title; the number of recent trades fills the second.
inline constexpr std::string_view kWinRateUp = "in aumento";
inline constexpr std::string_view kWinRateDown = "in calo";
// The order is not symmetrical: recent count, recent percentage, earlier percentage, earlier
// count. Swapping the last two would still format without an error.
inline constexpr std::string_view kWinRateDescription = "Win rate degli ultimi {} trade: {}%, contro {}% nei {} precedenti.";
inline constexpr std::string_view kWinRateMetric = "Win rate";
inline constexpr std::string_view kWinRateTest = "Test z su due proporzioni";
inline constexpr std::string_view kWinRateAlone =
    "Il win rate da solo non indica la redditività: considera anche payoff ed expectancy.";

// Holding times.
inline constexpr std::string_view kLosersTitle = "Le posizioni perdenti restano aperte più a lungo";
// The two titles cover losers held longer and winners closed sooner; the opposite changes have no
// title here.
inline constexpr std::string_view kWinnersTitle = "Le posizioni vincenti vengono chiuse prima";
inline constexpr std::string_view kLosersWord = "perdenti";
inline constexpr std::string_view kWinnersWord = "vincenti";
// Takes the word for losing or winning trades, the recent and earlier median in minutes, then the
// recent and earlier counts.
inline constexpr std::string_view kHoldingDescription =
    "Durata mediana delle operazioni {} recenti: {} min, contro {} min nel periodo precedente ({} vs {} trade).";
inline constexpr std::string_view kHoldingMetric = "Durata mediana (minuti)";
// A test on ranks, so a few very long positions weigh little, which suits a comparison described
// by medians.
inline constexpr std::string_view kMannWhitneyTest = "Mann–Whitney U";

// Losing streaks.
inline constexpr std::string_view kStreakTitle = "Frequenza di trading più alta prima delle serie negative";
// Takes the number of streaks, the median gap before them and the median gap overall, both in
// minutes. The streak length of 3 is fixed text and must match the rule that finds the streaks.
inline constexpr std::string_view kStreakDescription =
    "Prima delle {} serie di almeno 3 perdite consecutive, l'intervallo mediano tra un trade e il successivo era {} min "
    "contro {} min in generale. È una correlazione osservata, non una causa dimostrata.";
inline constexpr std::string_view kStreakMetric = "Minuti tra trade consecutivi (mediana)";
// Warns that gaps taken before different streaks are not independent observations, which the test
// would otherwise assume.
inline constexpr std::string_view kStreakNotIndependent = "Le osservazioni prima di serie diverse non sono indipendenti.";

// Performance.
inline constexpr std::string_view kPerfTitle = "Performance {} negli ultimi {} trade";
inline constexpr std::string_view kPerfBetter = "migliorata";
inline constexpr std::string_view kPerfWorse = "peggiorata";
// Takes the recent mean, the earlier mean and the number of earlier trades. The claim of
// significance is part of the fixed text, so the sentence fits only a change that passed its test.
inline constexpr std::string_view kPerfDescription =
    "P&L medio per trade recente {} contro {} nei {} trade precedenti: cambiamento statisticamente significativo.";
inline constexpr std::string_view kPerfMetric = "P&L medio per trade (recente vs precedente)";
// The two consecutive windows are of the kind split_recent_windows returns: equal in size and next
// to each other.
inline constexpr std::string_view kPerfTest = "Welch t-test su due finestre consecutive";

}  // namespace kavro::intel::texts
