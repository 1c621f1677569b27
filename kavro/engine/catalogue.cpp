/*
 * Builds a fixed, hard-coded table of trading metrics as text and turns it into JSON. A metric's
 * formula, description and limits are stored as display strings; no arithmetic on trades happens
 * here, so the wording has to be kept in step with whatever computes the numbers. One function
 * fills the whole table, another filters a table down to requested ids, and the last serialises
 * any span of entries, so full and filtered lists share the same output path. There is no shared
 * state: callers own the vectors and strings they get back.
 */
#include "kavro/engine/catalogue.hpp"

#include <algorithm>

#include "kavro/core/json/field_writer.hpp"

namespace kavro::engine {

// Parameters start with the group, then the id, while the braces below start with the id, then the
// group. All seven values are strings, so swapping two of them in either place still compiles and
// simply puts text in the wrong field; check both orders when adding a field.
MetricDef metric_def_new(std::string_view group, std::string_view id, std::string_view name_it,
                         std::string_view name_en, std::string_view formula, std::string_view description_it,
                         std::string_view limits_it) {
  // Each view is copied into its own std::string, so the entry does not depend on how long the
  // caller's text lives.
  return MetricDef{std::string(id),      std::string(group),          std::string(name_it),  std::string(name_en),
                   std::string(formula), std::string(description_it), std::string(limits_it)};
}

// Every call builds the table from scratch and returns it by value, so a caller may edit its copy
// without affecting others, and one that needs the table repeatedly should keep it. Entries stay
// in the order of the add calls, and both the filter and the JSON output below preserve that
// order.
std::vector<MetricDef> metric_catalogue() {
  std::vector<MetricDef> c;
  // 89 matches the number of add calls below, so the vector allocates once. It is only a capacity
  // hint: adding an entry without changing it still works, at the cost of a reallocation that
  // moves the existing entries.
  c.reserve(89);
  // Shortens the entries below to seven positional strings: group, id, Italian name, English name,
  // formula, description, limits. Ids are not checked for duplicates, so a new entry needs one
  // that is not already used; a repeated id would be returned twice by select_metrics.
  const auto add = [&c](std::string_view group, std::string_view id, std::string_view it, std::string_view en,
                        std::string_view formula, std::string_view description, std::string_view limits) {
    c.push_back(metric_def_new(group, id, it, en, formula, description, limits));
  };
  // The group "trade" holds figures for a single operation, while "trades" further down holds
  // figures over a selection; the keys differ by one letter. Linear example: 2 units out, contract
  // size 10, entry 100, exit 105, long gives 2 × 10 × 5 = 100. Inverse contracts use reciprocal
  // prices: 100 × 1 × (1/100 − 1/125) = 0.2.
  add("trade", "trade_gross_pnl", "P&L lordo dell'operazione", "Trade gross P&L",
      "lineare: Σ qty_uscita × contract_size × (prezzo_uscita − prezzo_medio_ingresso) × dir; inverso: Σ qty × contract_size × (1/ingresso − 1/uscita) × dir; MT/cTrader/broker: Σ profitto riportato",
      "Profitto o perdita dovuto ai soli movimenti di prezzo, prima di commissioni, funding e swap.",
      "Per MetaTrader/cTrader e import si usa il profitto riportato dal broker (specifiche contratto non note). Storico incompleto: non disponibile.");
  // Costs are subtracted because a positive cost means paid, as the totals in the "pnl" group
  // state. Gross 100 with commission 4 and funding 1 gives 95, whereas funding of −1, meaning
  // received, would give 97.
  add("trade", "trade_net_pnl", "P&L netto dell'operazione", "Trade net P&L",
      "lordo − commissioni − funding − swap − altri costi",
      "Risultato dell'operazione dopo tutti i costi attribuiti.",
      "Costi in valute non convertibili sono esclusi e la qualità diventa Parziale.");
  add("trade", "trade_return_pct", "Rendimento sul nozionale", "Return on notional",
      "netto / (qty_ingresso × prezzo_medio_ingresso × contract_size) × 100 (inverso: netto / (contract_size × Σ qty/prezzo) × 100)",
      "Quanto ha reso l'operazione rispetto al controvalore aperto.",
      "Non considera la leva né il margine impegnato. Assente se la valuta del nozionale differisce da quella del P&L.");
  // With average entry 100, initial stop 95, quantity 2 and contract size 10, the risk is 5 × 2 ×
  // 10 = 100. The r_multiple entry divides net P&L by this amount, so a net of 95 reads as 0.95 R,
  // and without a recorded stop neither figure exists.
  add("trade", "risk_amount", "Rischio iniziale", "Initial risk",
      "|prezzo_medio_ingresso − stop_loss_iniziale| × qty_ingresso × contract_size",
      "Somma che si sarebbe persa se lo stop loss iniziale fosse stato colpito.",
      "Solo contratti lineari e solo con stop loss registrato dal broker: mai stimato. Con ingressi multipli usa la quantità totale di ingresso.");
  add("trade", "r_multiple", "Multiplo di R", "R multiple",
      "P&L netto / rischio iniziale",
      "Risultato dell'operazione espresso in unità di rischio iniziale.",
      "Disponibile solo con stop loss iniziale registrato dal broker e rischio > 0.");
  // The breakeven rule comes first, and only what it does not catch is split by the sign of the
  // net. With the rule |net| ≤ 5, a net of 3 is a breakeven, not a win. The counts of wins, losses
  // and breakevens, and the rates and streaks built on them, all rest on this classification.
  add("trade", "outcome", "Esito", "Outcome",
      "pareggio secondo la regola scelta (|netto| ≤ importo, |lordo| ≤ importo «solo costi», oppure |R| ≤ soglia); altrimenti vincente se netto > 0, perdente se netto < 0",
      "Classificazione dell'operazione chiusa. La regola di pareggio si sceglie in Impostazioni e per singolo conto; ogni operazione si può correggere a mano.",
      "Assente se il P&L netto non è noto o l'operazione è aperta. Un netto esattamente 0 è sempre pareggio. Le correzioni manuali sono indicate come tali.");
  add("trades", "total_trades", "Operazioni totali", "Total trades",
      "conteggio di tutte le operazioni selezionate (aperte e chiuse)",
      "Numero di operazioni presenti nella selezione.",
      "Include le operazioni aperte.");
  add("trades", "closed_trades", "Operazioni chiuse", "Closed trades",
      "conteggio delle operazioni chiuse",
      "Numero di operazioni concluse nella selezione.",
      "Include anche le chiuse con P&L non disponibile (escluse dalle statistiche).");
  add("trades", "open_trades", "Operazioni aperte", "Open trades",
      "conteggio delle operazioni aperte",
      "Numero di operazioni ancora aperte nella selezione.",
      "Mai incluse nelle statistiche di P&L; nessun P&L non realizzato.");
  // The limits sentence used here is repeated word for word in many entries below, each with its
  // own literal. A change to the rule about known net P&L in the reference currency has to be made
  // in all of them, or the metrics will describe the same population differently.
  add("trades", "wins", "Operazioni vincenti", "Wins",
      "conteggio esito = vincente",
      "Operazioni chiuse in profitto e non in pareggio.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("trades", "losses", "Operazioni perdenti", "Losses",
      "conteggio esito = perdente",
      "Operazioni chiuse in perdita e non in pareggio.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("trades", "breakevens", "Operazioni in pareggio", "Breakevens",
      "conteggio esito = pareggio",
      "Operazioni chiuse in pareggio secondo la regola scelta (o segnate a mano).",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // Breakevens count in this denominator but not in the next entry's. With 5 wins, 3 losses and 2
  // breakevens this rate is 5/10 = 50%, and the one without breakevens is 5/8 = 62.5%.
  add("trades", "win_rate", "Percentuale di successo", "Win rate",
      "vincenti / (vincenti + perdenti + pareggi) × 100",
      "Quota delle operazioni chiuse concluse in profitto.",
      "I pareggi sono al denominatore. Vedi anche l'intervallo di Wilson per l'incertezza statistica.");
  add("trades", "win_rate_ex_be", "Percentuale di successo senza pareggi", "Win rate excluding breakevens",
      "vincenti / (vincenti + perdenti) × 100",
      "Quota delle operazioni vincenti tra quelle non in pareggio.",
      "I pareggi sono esclusi; non disponibile se tutte le operazioni sono in pareggio.");
  add("trades", "avg_win", "Vincita media", "Average win",
      "Σ netto vincenti / numero vincenti",
      "Guadagno tipico di un'operazione vincente.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("trades", "avg_loss", "Perdita media", "Average loss",
      "Σ netto perdenti / numero perdenti (valore negativo)",
      "Perdita tipica di un'operazione perdente.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // Wins of 300 in total against losses of −200 give 1.5. The absolute value keeps the ratio
  // positive, since summed losses are negative. With no losses the division has no result, which
  // the limits text spells out as a separate case from the plain 0 for no wins.
  add("trades", "profit_factor", "Profit factor", "Profit factor",
      "Σ netto vincenti / |Σ netto perdenti|",
      "Quanto si guadagna per ogni unità persa.",
      "Non calcolabile senza perdite (\"nessuna perdita\"); 0 senza vincite.");
  // Breakevens also count in n here: 300 won and 200 lost over 10 closed operations gives an
  // expectancy of 10 when the breakevens net to zero.
  add("trades", "expectancy", "Aspettativa", "Expectancy",
      "Σ netto / numero operazioni chiuse",
      "Risultato medio atteso da un'operazione chiusa.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // Compares average sizes and ignores how often each outcome occurs. Five wins totalling 300
  // average 60, three losses totalling −200 average about −66.7, so the ratio is about 0.9 even
  // though the profit factor of the same sample is 1.5.
  add("trades", "payoff_ratio", "Rapporto vincita/perdita", "Payoff ratio",
      "vincita media / |perdita media|",
      "Dimensione tipica delle vincite rispetto a quella delle perdite.",
      "Richiede almeno una vincita e una perdita.");
  add("trades", "avg_r", "R medio", "Average R",
      "media dei multipli di R delle operazioni con stop loss iniziale",
      "Risultato medio per operazione misurato in unità di rischio.",
      "Calcolato solo sulle operazioni con R; la copertura (k di n) è riportata nella nota.");
  add("trades", "best_trade", "Migliore operazione", "Best trade",
      "max(netto)",
      "Operazione chiusa con il P&L netto più alto (con id).",
      "A parità vale la prima per data di chiusura.");
  add("trades", "worst_trade", "Peggiore operazione", "Worst trade",
      "min(netto)",
      "Operazione chiusa con il P&L netto più basso (con id).",
      "A parità vale la prima per data di chiusura.");
  // Runs follow closing order, not opening order, and a breakeven ends a run: win, win, breakeven,
  // win gives a longest streak of 2.
  add("trades", "max_win_streak", "Serie vincente più lunga", "Longest win streak",
      "massimo numero di vincenti consecutive in ordine di chiusura",
      "La più lunga sequenza di operazioni vincenti una dopo l'altra.",
      "I pareggi interrompono le serie.");
  add("trades", "max_loss_streak", "Serie perdente più lunga", "Longest loss streak",
      "massimo numero di perdenti consecutive in ordine di chiusura",
      "La più lunga sequenza di operazioni perdenti una dopo l'altra.",
      "I pareggi interrompono le serie.");
  add("pnl", "gross_pnl", "P&L lordo", "Gross P&L",
      "Σ lordo delle operazioni chiuse",
      "Risultato complessivo dovuto ai soli movimenti di prezzo.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "net_pnl", "P&L netto", "Net P&L",
      "Σ netto delle operazioni chiuse",
      "Risultato complessivo dopo tutti i costi.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // States the sign convention for costs: positive is paid, negative is received, so rebates lower
  // the total. Funding and swap below use the same convention, which is what lets total_fees add
  // the four parts directly.
  add("pnl", "total_commission", "Commissioni totali", "Total commissions",
      "Σ commissioni (positivo = pagato)",
      "Commissioni di negoziazione al netto dei rebate.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "total_funding", "Funding totale", "Total funding",
      "Σ funding attribuito (positivo = pagato)",
      "Funding dei perpetui attribuito alle operazioni.",
      "Funding non attribuibile (più posizioni aperte) resta fuori dalle operazioni.");
  add("pnl", "total_swap", "Swap totale", "Total swap",
      "Σ swap (positivo = pagato)",
      "Costi e ricavi di mantenimento overnight delle posizioni.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "total_other_fees", "Altri costi", "Other fees",
      "Σ altri costi (interessi, commissioni varie)",
      "Costi diversi da commissioni, funding e swap, come gli interessi.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "total_fees", "Costi totali", "Total costs",
      "commissioni + funding + swap + altri costi",
      "Somma di tutti i costi sostenuti dalle operazioni.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "long_trades", "Operazioni long", "Long trades",
      "conteggio direzione = long",
      "Numero di operazioni chiuse in acquisto.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "short_trades", "Operazioni short", "Short trades",
      "conteggio direzione = short",
      "Numero di operazioni chiuse in vendita allo scoperto.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "long_pnl", "P&L long", "Long P&L",
      "Σ netto delle long",
      "Risultato netto delle operazioni in acquisto.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("pnl", "short_pnl", "P&L short", "Short P&L",
      "Σ netto delle short",
      "Risultato netto delle operazioni allo scoperto.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // The ids in this group end in _ms while the formula only speaks of closing minus opening time,
  // so the unit is carried by the id alone.
  add("time", "avg_holding_ms", "Durata media", "Average holding time",
      "Σ (chiusura − apertura) / n",
      "Tempo tipico per cui una posizione resta aperta.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("time", "avg_holding_win_ms", "Durata media vincenti", "Average holding time (wins)",
      "media (chiusura − apertura) delle vincenti",
      "Tempo tipico di permanenza delle operazioni vincenti.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("time", "avg_holding_loss_ms", "Durata media perdenti", "Average holding time (losses)",
      "media (chiusura − apertura) delle perdenti",
      "Tempo tipico di permanenza delle operazioni perdenti.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // On a cumulative realised curve of 100, 60, 130, 80 the falls from the running peak are 40 and
  // 50, so the maximum is 50. Each point is compared with the highest value before it, not with
  // the overall maximum of the curve.
  add("drawdown", "max_drawdown", "Drawdown massimo", "Max drawdown",
      "max_t (picco_t − equity_t) sulla curva del P&L realizzato cumulato (ordine di chiusura)",
      "Massima perdita dal picco precedente della curva realizzata.",
      "Usa solo P&L realizzato: le oscillazioni intraday delle posizioni aperte non sono incluse.");
  // The denominator is capital plus the peak at that moment, so the largest percentage need not
  // fall where the largest amount does. With capital 1000 and the curve 100, 60, 130, 80 the
  // candidates are 40/1100 = 3.6% and 50/1130 = 4.4%.
  add("drawdown", "max_drawdown_pct", "Drawdown massimo %", "Max drawdown %",
      "max_t (picco_t − equity_t) / (capitale + picco_t) × 100",
      "Massima discesa dal picco in proporzione al capitale.",
      "Richiede un capitale di riferimento; senza capitale non è calcolabile.");
  add("drawdown", "current_drawdown", "Drawdown attuale", "Current drawdown",
      "picco − equity finale",
      "Distanza attuale della curva realizzata dal suo massimo.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  add("drawdown", "recovery_factor", "Fattore di recupero", "Recovery factor",
      "P&L netto / drawdown massimo",
      "Quante volte il risultato netto copre la discesa peggiore.",
      "Non calcolabile senza drawdown.");
  // The annual rate is divided by 365 and the result scaled by √365 because the series has one
  // return per calendar day, idle days counting as 0. Moving to trading days would mean changing
  // the day count in both places and the treatment of idle days together.
  add("ratios", "sharpe", "Indice di Sharpe", "Sharpe ratio",
      "media(r_g − rf/365) / dev.std campionaria(r_g − rf/365) × √365",
      "Rendimento in eccesso per unità di variabilità dei rendimenti giornalieri.",
      "Richiede rendimenti giornalieri con capitale noto (o TWR) e almeno 30 osservazioni; giorni di calendario senza operazioni valgono 0.");
  // The downside sum skips positive excess returns through min(0, …) but still divides by all n
  // days. With excess returns of +1% and −1% the denominator is √(0.0001/2), about 0.71%, not 1%.
  add("ratios", "sortino", "Indice di Sortino", "Sortino ratio",
      "media(r_g − rf/365) / √(Σ min(0, r_g − rf/365)² / n) × √365",
      "Rendimento in eccesso per unità di variabilità negativa dei rendimenti giornalieri.",
      "Stesse condizioni dello Sharpe; non calcolabile senza rendimenti negativi.");
  // The base grows with earlier results: capital 1000, 200 earned before the day and 60 on the day
  // gives 60/1200 = 5%.
  add("calendar", "day_return_pct", "Rendimento giornaliero", "Daily return",
      "P&L netto del giorno / (capitale + P&L cumulato prima del giorno) × 100",
      "Rendimento del giorno rispetto al capitale disponibile all'inizio del giorno.",
      "Solo con capitale di riferimento; non neutralizza depositi/prelievi (vedi TWR).");
  add("risk", "drawdown_episode", "Episodio di drawdown", "Drawdown episode",
      "dal picco al minimo successivo e al recupero (equity ≥ picco)",
      "Ogni discesa dal massimo con profondità, durata e recupero.",
      "Curva realizzata in ordine di chiusura; durata fino all'ultimo dato se non recuperato.");
  // The count is rounded up, so at least one operation is averaged: n = 20 takes 1, n = 21 takes
  // 2, n = 50 takes 3.
  add("risk", "worst_5pct_mean", "Media peggiori 5%", "Worst 5% mean",
      "media del netto delle ⌈5% × n⌉ operazioni peggiori",
      "Risultato medio delle operazioni peggiori del campione.",
      "Campione minimo 20 operazioni.");
  // The leading minus turns a loss into a positive figure. With 30 days k = ⌈1.5⌉ = 2; if the two
  // worst days are −120 and −80, the VaR is 80, while the CVaR entry below averages both and gives
  // 100.
  add("risk", "var_95", "VaR storico 95%", "Historical VaR 95%",
      "−(k-esimo peggior P&L giornaliero), k = ⌈5% × n⌉",
      "Perdita giornaliera superata solo nei giorni peggiori del campione.",
      "Storico, non predittivo; minimo 20 giorni con operazioni.");
  add("risk", "cvar_95", "CVaR storico 95%", "Historical CVaR 95%",
      "−media dei k peggiori P&L giornalieri, k = ⌈5% × n⌉",
      "Perdita media nei giorni peggiori del campione.",
      "Storico, non predittivo; minimo 20 giorni con operazioni.");
  add("risk", "daily_volatility", "Volatilità giornaliera", "Daily volatility",
      "dev.std campionaria dei rendimenti giornalieri × 100",
      "Ampiezza tipica delle oscillazioni dei rendimenti giornalieri.",
      "Richiede rendimenti con capitale noto (giorni di calendario, quelli senza operazioni valgono 0) o TWR; minimo 2 osservazioni.");
  add("risk", "annualized_volatility", "Volatilità annualizzata", "Annualised volatility",
      "dev.std campionaria dei rendimenti giornalieri × √365 × 100",
      "Ampiezza delle oscillazioni dei rendimenti riportata su base annua.",
      "Stesse condizioni della volatilità giornaliera; assume rendimenti indipendenti.");
  // Absolute values stop a winning and a losing group from cancelling each other in the total.
  // Groups netting +300 and −100 get shares of 75% and 25%.
  add("risk", "concentration_share", "Quota di concentrazione", "Concentration share",
      "|netto_gruppo| / Σ|netto_gruppi| e volume_gruppo / Σ volume",
      "Peso di ciascun simbolo/conto sul risultato e sul volume.",
      "Il volume richiede il nozionale convertito.");
  // Shares enter as fractions, not percentages, before scaling by 10 000: 0.75 and 0.25 give
  // (0.5625 + 0.0625) × 10 000 = 6250, and a single group gives the maximum of 10 000.
  add("risk", "hhi", "Indice di Herfindahl-Hirschman", "HHI",
      "Σ quota_i² × 10 000 (quote in frazione)",
      "Grado di concentrazione del risultato e del volume su pochi gruppi.",
      "Calcolato su P&L assoluto e su volume.");
  // Only the linear case multiplies by price. For inverse contracts quantity × contract size is
  // already an amount in the quote currency.
  add("risk", "exposure_notional", "Esposizione nozionale", "Notional exposure",
      "lineare: qty × contract_size × prezzo; inverso: qty × contract_size (in valuta di quotazione)",
      "Controvalore delle posizioni aperte per asset, mercato e valuta.",
      "Usa il mark price riportato o i prezzi forniti; senza prezzo la posizione è segnalata come mancante.");
  add("risk", "loss_streak_distribution", "Distribuzione serie perdenti", "Loss streak distribution",
      "frequenza delle lunghezze delle serie di perdite consecutive",
      "Quante volte si sono verificate serie perdenti di ciascuna lunghezza.",
      "Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.");
  // The inner bands include their lower edge and exclude the upper one, so each value falls into
  // exactly one band: −1 goes to [−1,0), 0 to [0,1) and 3 to the last.
  add("risk", "r_distribution", "Distribuzione degli R", "R distribution",
      "conteggio dei multipli di R nelle fasce < −2, [−2,−1), [−1,0), [0,1), [1,2), [2,3), ≥ 3",
      "Come si distribuiscono i risultati in unità di rischio.",
      "Solo operazioni con stop loss iniziale registrato; la copertura è riportata.");
  // With a threshold of 30% a path counts as ruined once equity reaches 70% of the starting
  // capital or less. The two modes differ in how steps combine: fixed amounts add up, while a
  // fixed fraction compounds, so two results of −1 R at 1% risk take 1000 to 990 and then 980.1.
  add("risk", "risk_of_ruin", "Rischio di rovina", "Risk of ruin",
      "quota di percorsi Monte Carlo in cui l'equity scende a (1 − soglia%) del capitale iniziale o sotto; importo fisso: equity += P&L ricampionato; frazione fissa: equity × (1 + R × rischio%)",
      "Probabilità stimata di perdere la parte di capitale indicata.",
      "Ipotesi: operazioni indipendenti e identicamente distribuite, rischio per operazione costante, nessun cambio di regime. Non è una previsione.");
  add("montecarlo", "mc_equity_bands", "Bande di equity Monte Carlo", "Monte Carlo equity bands",
      "percentili 5/25/50/75/95 dell'equity cumulata per passo su N percorsi ricampionati con reinserimento",
      "Ventaglio di traiettorie possibili con le stesse operazioni in ordine casuale.",
      "Seme fisso: risultati riproducibili. Ipotesi i.i.d.; non è una previsione.");
  add("montecarlo", "mc_max_drawdown", "Drawdown massimo simulato", "Simulated max drawdown",
      "distribuzione (percentili) del drawdown massimo di ciascun percorso",
      "Discese massime possibili con le stesse operazioni in ordine casuale.",
      "Ipotesi i.i.d.; non è una previsione.");
  add("montecarlo", "mc_prob_loss", "Probabilità di perdita", "Probability of loss",
      "quota di percorsi con equity finale < iniziale",
      "Probabilità di chiudere in perdita con le stesse operazioni in ordine casuale.",
      "Ipotesi i.i.d.; non è una previsione.");
  add("montecarlo", "mc_prob_drawdown", "Probabilità di drawdown oltre soglia", "Probability of drawdown beyond threshold",
      "quota di percorsi con drawdown massimo ≥ soglia",
      "Probabilità di una discesa oltre la soglia scelta.",
      "Ipotesi i.i.d.; non è una previsione.");
  // Unlike a plain margin around p, this stays within 0 and 1 for small samples. With p = 0.5, n =
  // 10 and z = 1.96 it runs from about 0.24 to 0.76.
  add("stats", "wilson_ci", "Intervallo di Wilson", "Wilson interval",
      "(p + z²/2n ± z√(p(1−p)/n + z²/4n²)) / (1 + z²/n)",
      "Intervallo plausibile della vera percentuale di successo.",
      "Assume operazioni indipendenti.");
  add("stats", "bootstrap_ci", "Intervallo bootstrap", "Bootstrap interval",
      "percentili (α/2, 1−α/2) della statistica su B ricampionamenti con reinserimento (seme fisso)",
      "Incertezza di aspettativa e profit factor.",
      "Campioni piccoli danno intervalli ampi; ipotesi i.i.d.");
  add("stats", "welch_t", "Test t di Welch", "Welch t-test",
      "t = (m₁ − m₂) / √(s₁²/n₁ + s₂²/n₂), gradi di libertà di Welch–Satterthwaite, p bilaterale",
      "Verifica se due gruppi di operazioni hanno risultati medi diversi.",
      "Richiede almeno 2 osservazioni per gruppo; sensibile a code pesanti.");
  // U measures how far the first group's rank sum exceeds its minimum: three observations holding
  // ranks 1, 2 and 3 give 6 − 3 × 4 / 2 = 0.
  add("stats", "mann_whitney_u", "Test di Mann-Whitney", "Mann-Whitney U",
      "U = R₁ − n₁(n₁+1)/2; z con correzione per ties e di continuità; p bilaterale (approssimazione normale)",
      "Verifica se i risultati di un gruppo tendono a superare quelli dell'altro.",
      "Approssimazione normale: poco affidabile con campioni molto piccoli.");
  // The minimum over later ranks keeps the adjusted values from decreasing as p grows. For sorted
  // p of 0.01, 0.03 and 0.04 the raw values are 0.03, 0.045 and 0.04, so the second becomes 0.04.
  add("stats", "bh_fdr", "Correzione Benjamini-Hochberg", "Benjamini-Hochberg FDR",
      "q_(i) = min_{j ≥ i} (m × p_(j) / j), troncato a 1",
      "Corregge i test multipli per limitare le scoperte false.",
      "Assume test indipendenti o positivamente dipendenti.");
  add("stats", "rolling", "Finestre mobili", "Rolling windows",
      "statistica ricalcolata sulle ultime N operazioni o sugli ultimi N giorni",
      "Evoluzione nel tempo di win rate, profit factor, aspettativa, Sharpe e drawdown.",
      "Lo Sharpe per operazione non è annualizzato.");
  add("stats", "pearson", "Correlazione di Pearson", "Pearson correlation",
      "cov(x, y) / (σx σy) sui giorni comuni",
      "Quanto due serie giornaliere si muovono insieme.",
      "Richiede una sovrapposizione minima (default 20 giorni).");
  // Flows are removed from the gain and weighted by the part of the day they were present.
  // Starting at 1000, depositing 200 at midday and ending at 1260 gives 60 / (1000 + 0.5 × 200) =
  // 5.45%.
  add("returns", "modified_dietz_daily", "Rendimento giornaliero Modified Dietz", "Daily Modified Dietz return",
      "(V_fine − V_inizio − F) / (V_inizio + Σ w_i F_i), w_i = frazione del giorno rimanente dopo il flusso i",
      "Rendimento del giorno che tiene conto di depositi e prelievi.",
      "Richiede una serie di saldo/equity; non calcolabile se il denominatore ≤ 0.");
  // Daily returns are multiplied, not summed: +10% followed by −10% gives 1.1 × 0.9 − 1 = −1%. One
  // missing day leaves a gap in the product, hence no result for the whole period.
  add("returns", "twr", "Rendimento ponderato nel tempo (TWR)", "Time-weighted return",
      "Π (1 + r_g) − 1",
      "Rendimento composto che neutralizza depositi e prelievi.",
      "Giorni non calcolabili interrompono la catena (risultato non disponibile).");
  add("returns", "simple_return_nominal", "Rendimento semplice sul capitale nominale", "Simple return on nominal capital",
      "P&L netto / capitale nominale × 100",
      "Per conti prop: rendimento sul capitale nominale della challenge.",
      "Il capitale nominale non è denaro posseduto.");
  add("prop", "prop_profit_target", "Avanzamento obiettivo di profitto", "Profit target progress",
      "Σ P&L netto delle operazioni chiuse della fase / obiettivo × 100",
      "Quanto manca al raggiungimento dell'obiettivo di profitto della fase.",
      "Verificato solo con operazioni complete; mai dichiarato superato su dati stimati.");
  // The comparison is strict. With a reference of 10 000 and a limit of 500, a low of 9 500 still
  // passes and 9 499 breaches. The reference itself depends on which of the three start-of-day
  // bases applies.
  add("prop", "prop_daily_loss", "Perdita giornaliera", "Daily loss",
      "riferimento di inizio giornata (saldo / max(saldo, equity) / iniziale) − minimo del giorno; limite violato se minimo < riferimento − limite",
      "Controllo del limite di perdita giornaliera con reset nel fuso orario della prop.",
      "Senza equity intraday il controllo è stimato sul saldo delle chiusure.");
  // End-of-day trailing looks only at completed days. Nominal 100 000, limit 5 000 and a best
  // close of 103 000 put the floor at 98 000; a best close of 107 000 would put it at 102 000,
  // which the lock variant caps at the nominal 100 000.
  add("prop", "prop_max_loss", "Perdita massima", "Max loss",
      "statico: nominale − limite; trailing fine giornata: max(nominale, saldi di chiusura dei giorni completati) − limite; trailing intraday: max(saldo/equity osservati) − limite; con blocco: min(soglia, nominale)",
      "Controllo del limite di perdita massima complessiva.",
      "Trailing intraday richiede equity intraday; altrimenti stimato.");
  add("prop", "prop_trading_days", "Giorni di trading", "Trading days",
      "giorni di reset con almeno un'operazione aperta o chiusa",
      "Numero di giorni in cui si è operato rispetto al minimo richiesto.",
      "Le regole precise variano per prop: verificare il regolamento.");
  // A best day of 400 in a total profit of 1 000 is 40%. A zero or negative total would make the
  // percentage meaningless, which is why the entry requires a positive one.
  add("prop", "prop_consistency", "Regola di consistenza", "Consistency rule",
      "profitto del giorno migliore / profitto totale × 100 ≤ soglia",
      "Peso del giorno migliore sul profitto complessivo.",
      "Calcolabile solo con profitto totale positivo.");
  add("prop", "prop_max_position_size", "Dimensione massima della posizione", "Max position size",
      "max(quantità massima per operazione) ≤ limite",
      "Controllo della dimensione massima delle posizioni aperte.",
      "Confronta la quantità dello strumento (lotti/contratti); regole su più posizioni aggregate non sono valutate.");
  add("prop", "prop_net_cash", "Cassa netta prop", "Prop net cash",
      "Σ payout ricevuti − Σ costi challenge + Σ rimborsi",
      "Denaro effettivamente guadagnato o speso con le prop firm.",
      "Basato sui movimenti registrati nel ledger.");
  add("prop", "prop_trader_share", "Quota trader", "Trader share",
      "profitto × quota di ripartizione %",
      "Parte del profitto spettante al trader secondo lo split.",
      "Indicativa: payout reali solo dal ledger.");
  // Owned and nominal prop capital are separate entries on purpose of meaning: the second is not
  // money held, so the two must not be added together in any text or total derived from these
  // definitions.
  add("portfolio", "owned_capital", "Capitale posseduto", "Owned capital",
      "Σ saldo/equity dei conti personali nella valuta di riferimento",
      "Denaro effettivamente posseduto.",
      "Il capitale nominale prop non è mai incluso.");
  add("portfolio", "prop_nominal_capital", "Capitale nominale prop", "Prop nominal capital",
      "Σ capitale nominale dei conti prop",
      "Capitale virtuale assegnato dalle prop firm.",
      "Tenuto separato dal capitale posseduto.");
  // The denominator is the signed sum, unlike concentration_share, so opposite results can push a
  // share past 100%: accounts at +300 and −100 contribute 150% and −50%.
  add("portfolio", "account_contribution", "Contributo per conto", "Account contribution",
      "netto_conto / Σ netto × 100",
      "Peso di ciascun conto sul risultato complessivo.",
      "Con risultati di segno opposto le quote possono superare 100%.");
  // Accounts are summed per day before the peak is tracked, so one account's loss can be offset by
  // another's gain, and the result is not the sum of the separate drawdowns.
  add("portfolio", "portfolio_drawdown", "Drawdown di portafoglio", "Portfolio drawdown",
      "drawdown della somma giornaliera dei P&L netti di tutti i conti",
      "Massima discesa della curva combinata di tutti i conti.",
      "Solo P&L realizzato, per giorno di chiusura.");
  add("portfolio", "account_correlation", "Correlazione tra conti", "Account correlation",
      "Pearson dei P&L giornalieri sui giorni in cui entrambi i conti hanno operazioni chiuse",
      "Quanto i risultati giornalieri di due conti si muovono insieme.",
      "Non calcolata con meno di 20 giorni comuni.");
  // Clamping at 0 covers an operation that never moved against its entry. For a long entered at
  // 100 with a low of 94 and a high of 112, the adverse excursion is 6 and the favourable one 12
  // in price terms.
  add("excursion", "mae", "Escursione avversa massima (MAE)", "Maximum adverse excursion",
      "long: max(0, ingresso − min(low)) ; short: max(0, max(high) − ingresso); in denaro × qty_max × contract_size",
      "Massima perdita non realizzata toccata durante l'operazione.",
      "Stimata dalle candele (risoluzione, prezzi del mercato di riferimento diversi da quelli del broker).");
  add("excursion", "mfe", "Escursione favorevole massima (MFE)", "Maximum favourable excursion",
      "long: max(0, max(high) − ingresso); short: max(0, ingresso − min(low)); in denaro × qty_max × contract_size",
      "Massimo guadagno non realizzato toccato durante l'operazione.",
      "Stimata dalle candele.");
  // Places the exit within the whole range touched. Long, low 94, high 112, exit 108 gives 14/18 =
  // 78%; entering at 100 scores 12/18 = 67% in the entry below. Short positions mirror the
  // fractions so that higher is better either way.
  add("excursion", "exit_efficiency", "Efficienza di uscita", "Exit efficiency",
      "long: (uscita − min low) / (max high − min low); short: (max high − uscita) / (max high − min low)",
      "Quanto l'uscita è stata vicina al prezzo migliore raggiunto.",
      "Stimata dalle candele; non definita se high = low.");
  add("excursion", "entry_efficiency", "Efficienza di ingresso", "Entry efficiency",
      "long: (max high − ingresso) / (max high − min low); short: (ingresso − min low) / (max high − min low)",
      "Quanto l'ingresso è stato vicino al prezzo migliore disponibile.",
      "Stimata dalle candele.");
  // Measures the exit against the entry and not against the low: entry 100, exit 108 and a
  // favourable move of 12 gives 8/12 = 67%. It turns negative when the operation closes at a loss.
  add("excursion", "mfe_capture", "Cattura dell'MFE", "MFE capture",
      "(uscita − ingresso) × dir / MFE_prezzo",
      "Parte del guadagno massimo potenziale effettivamente incassata.",
      "Non definita se MFE = 0.");
  return c;
}

// Walks the catalogue and not the keys, so results come out in catalogue order whatever order was
// requested. Repeated keys do not repeat entries, unknown keys are dropped without any signal, and
// empty keys give an empty result. Callers that must report a wrong id have to compare the sizes
// or ids themselves.
std::vector<MetricDef> select_metrics(std::span<const MetricDef> catalogue, std::span<const std::string> keys) {
  std::vector<MetricDef> out;
  for (const MetricDef& d : catalogue) {
    // Matching is exact and case-sensitive on the id, not on group or name. Keys "twr" and "wins"
    // return wins first, because it comes earlier in the table. The matching entry is copied, so
    // the result does not refer back to the catalogue.
    if (std::find(keys.begin(), keys.end(), d.id) != keys.end()) out.push_back(d);
  }
  return out;
}

// Serialises the entries it is given, in order, as one JSON array of flat objects, so it serves
// the full table and a selection alike. An empty span yields "[]".
std::string metric_catalogue_json(std::span<const MetricDef> catalogue) {
  using namespace core::json;
  std::string out;
  // 512 bytes per entry is only a starting capacity to limit regrowth; longer texts still fit
  // because the string grows as needed.
  out.reserve(catalogue.size() * 512);
  out.push_back('[');
  for (std::size_t k = 0; k < catalogue.size(); ++k) {
    // The comma goes before every element except the first, which leaves none trailing after the
    // last one.
    if (k > 0) out.push_back(',');
    const MetricDef& d = catalogue[k];
    // The writer works on the same buffer that receives the brackets and commas, so nothing else
    // should be appended to it between here and the close call.
    ObjectWriter w(out);
    write_string_field(w, "id", d.id);
    write_string_field(w, "group", d.group);
    // The JSON keys are camelCase and differ from the member names, so renaming a member leaves
    // the output alone, while changing a key here changes what readers of the JSON must look up.
    write_string_field(w, "nameIt", d.name_it);
    write_string_field(w, "nameEn", d.name_en);
    write_string_field(w, "formula", d.formula);
    write_string_field(w, "descriptionIt", d.description_it);
    write_string_field(w, "limitsIt", d.limits_it);
    // Finishes this object before the next iteration adds its comma or the loop ends and the array
    // bracket follows.
    w.close();
  }
  out.push_back(']');
  return out;
}

}  // namespace kavro::engine
