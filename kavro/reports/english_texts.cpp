// The English of the texts that the analysis bodies and the metric
// catalogue give in Italian only, kept beside each Italian text; a text with
// values in it is matched by its template ("{}" for each value).
#include "kavro/reports/english_texts.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavro::reports {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// The catalogue: formulas, descriptions and limits of the metrics a report
// can show.
constexpr Pair kCatalogue[] = {
    {"(p + z²/2n ± z√(p(1−p)/n + z²/4n²)) / (1 + z²/n)",
     "(p + z²/2n ± z√(p(1−p)/n + z²/4n²)) / (1 + z²/n)"},
    {"A parità vale la prima per data di chiusura.",
     "On a tie the first by close time counts."},
    {"Assente se il P&L netto non è noto o l'operazione è aperta. Un netto esattamente 0 è sempre pareggio. Le correzioni manuali sono indicate come tali.",
     "Absent when the net P&L is not known or the trade is open. A net of exactly 0 is always a breakeven. Manual corrections are shown as such."},
    {"Assume operazioni indipendenti.",
     "Assumes independent trades."},
    {"Basato sui movimenti registrati nel ledger.",
     "Based on the movements recorded in the ledger."},
    {"Calcolabile solo con profitto totale positivo.",
     "Computable only with a positive total profit."},
    {"Calcolato solo sulle operazioni con R; la copertura (k di n) è riportata nella nota.",
     "Computed only over the trades with an R; the coverage (k of n) is given in the note."},
    {"Capitale virtuale assegnato dalle prop firm.",
     "Virtual capital assigned by the prop firms."},
    {"Classificazione dell'operazione chiusa. La regola di pareggio si sceglie in Impostazioni e per singolo conto; ogni operazione si può correggere a mano.",
     "Classification of the closed trade. The breakeven rule is chosen in Settings and per account; every trade can be corrected by hand."},
    {"Commissioni di negoziazione al netto dei rebate.",
     "Trading commissions net of rebates."},
    {"Con risultati di segno opposto le quote possono superare 100%.",
     "With results of opposite sign the shares can exceed 100%."},
    {"Confronta la quantità dello strumento (lotti/contratti); regole su più posizioni aggregate non sono valutate.",
     "Compares the instrument quantity (lots/contracts); rules on several positions together are not evaluated."},
    {"Controllo del limite di perdita giornaliera con reset nel fuso orario della prop.",
     "Check of the daily loss limit, with the reset in the prop firm's time zone."},
    {"Controllo del limite di perdita massima complessiva.",
     "Check of the overall maximum loss limit."},
    {"Controllo della dimensione massima delle posizioni aperte.",
     "Check of the maximum size of the open positions."},
    {"Costi diversi da commissioni, funding e swap, come gli interessi.",
     "Costs other than commissions, funding and swap, such as interest."},
    {"Costi e ricavi di mantenimento overnight delle posizioni.",
     "Overnight holding costs and income of the positions."},
    {"Costi in valute non convertibili sono esclusi e la qualità diventa Parziale.",
     "Costs in currencies that cannot be converted are excluded and the quality becomes Partial."},
    {"Curva realizzata in ordine di chiusura; durata fino all'ultimo dato se non recuperato.",
     "Realised curve in close order; duration up to the last data point when not recovered."},
    {"Denaro effettivamente guadagnato o speso con le prop firm.",
     "Money actually earned or spent with the prop firms."},
    {"Denaro effettivamente posseduto.",
     "Money actually owned."},
    {"Dimensione tipica delle vincite rispetto a quella delle perdite.",
     "Typical size of the wins compared with the losses."},
    {"Disponibile solo con stop loss iniziale registrato dal broker e rischio > 0.",
     "Available only with an initial stop loss recorded by the broker and a risk > 0."},
    {"Distanza attuale della curva realizzata dal suo massimo.",
     "Current distance of the realised curve from its peak."},
    {"Funding dei perpetui attribuito alle operazioni.",
     "Perpetual funding attributed to the trades."},
    {"Funding non attribuibile (più posizioni aperte) resta fuori dalle operazioni.",
     "Funding that cannot be attributed (several open positions) stays out of the trades."},
    {"Guadagno tipico di un'operazione vincente.",
     "Typical gain of a winning trade."},
    {"I pareggi interrompono le serie.",
     "Breakevens break the streaks."},
    {"I pareggi sono al denominatore. Vedi anche l'intervallo di Wilson per l'incertezza statistica.",
     "Breakevens are in the denominator. See also the Wilson interval for the statistical uncertainty."},
    {"I pareggi sono esclusi; non disponibile se tutte le operazioni sono in pareggio.",
     "Breakevens are excluded; not available when every trade is a breakeven."},
    {"Il capitale nominale prop non è mai incluso.",
     "Prop notional capital is never included."},
    {"Include anche le chiuse con P&L non disponibile (escluse dalle statistiche).",
     "Also includes the closed trades whose P&L is not available (excluded from the statistics)."},
    {"Include le operazioni aperte.",
     "Includes the open trades."},
    {"Indicativa: payout reali solo dal ledger.",
     "Indicative: real payouts come only from the ledger."},
    {"Intervallo plausibile della vera percentuale di successo.",
     "Plausible range of the true win rate."},
    {"La più lunga sequenza di operazioni perdenti una dopo l'altra.",
     "The longest run of losing trades one after the other."},
    {"La più lunga sequenza di operazioni vincenti una dopo l'altra.",
     "The longest run of winning trades one after the other."},
    {"Le regole precise variano per prop: verificare il regolamento.",
     "The exact rules vary by prop firm: check its rulebook."},
    {"Mai incluse nelle statistiche di P&L; nessun P&L non realizzato.",
     "Never included in the P&L statistics; no unrealised P&L."},
    {"Massima discesa dal picco in proporzione al capitale.",
     "Largest fall from the peak as a share of the capital."},
    {"Massima perdita dal picco precedente della curva realizzata.",
     "Largest loss from the previous peak of the realised curve."},
    {"Non calcolabile senza drawdown.",
     "Not computable without a drawdown."},
    {"Non calcolabile senza perdite (\"nessuna perdita\"); 0 senza vincite.",
     "Not computable without losses (\"no losses\"); 0 without wins."},
    {"Non considera la leva né il margine impegnato. Assente se la valuta del nozionale differisce da quella del P&L.",
     "Takes neither leverage nor the margin used into account. Absent when the notional's currency differs from the P&L's."},
    {"Numero di giorni in cui si è operato rispetto al minimo richiesto.",
     "Number of days traded against the minimum required."},
    {"Numero di operazioni ancora aperte nella selezione.",
     "Number of trades of the selection still open."},
    {"Numero di operazioni chiuse in acquisto.",
     "Number of closed long trades."},
    {"Numero di operazioni chiuse in vendita allo scoperto.",
     "Number of closed short trades."},
    {"Numero di operazioni concluse nella selezione.",
     "Number of completed trades in the selection."},
    {"Numero di operazioni presenti nella selezione.",
     "Number of trades in the selection."},
    {"Ogni discesa dal massimo con profondità, durata e recupero.",
     "Every fall from the peak with its depth, duration and recovery."},
    {"Operazione chiusa con il P&L netto più alto (con id).",
     "Closed trade with the highest net P&L (with its id)."},
    {"Operazione chiusa con il P&L netto più basso (con id).",
     "Closed trade with the lowest net P&L (with its id)."},
    {"Operazioni chiuse in pareggio secondo la regola scelta (o segnate a mano).",
     "Closed trades that are breakevens by the chosen rule (or marked by hand)."},
    {"Operazioni chiuse in perdita e non in pareggio.",
     "Closed trades at a loss and not breakevens."},
    {"Operazioni chiuse in profitto e non in pareggio.",
     "Closed trades in profit and not breakevens."},
    {"P&L netto / drawdown massimo",
     "net P&L / max drawdown"},
    {"P&L netto / rischio iniziale",
     "net P&L / initial risk"},
    {"Parte del profitto spettante al trader secondo lo split.",
     "Share of the profit due to the trader under the split."},
    {"Per MetaTrader/cTrader e import si usa il profitto riportato dal broker (specifiche contratto non note). Storico incompleto: non disponibile.",
     "For MetaTrader/cTrader and imports the profit reported by the broker is used (contract specifications not known). Incomplete history: not available."},
    {"Perdita tipica di un'operazione perdente.",
     "Typical loss of a losing trade."},
    {"Peso del giorno migliore sul profitto complessivo.",
     "Weight of the best day in the total profit."},
    {"Peso di ciascun conto sul risultato complessivo.",
     "Weight of each account in the total result."},
    {"Profitto o perdita dovuto ai soli movimenti di prezzo, prima di commissioni, funding e swap.",
     "Profit or loss from price moves alone, before commissions, funding and swap."},
    {"Quante volte il risultato netto copre la discesa peggiore.",
     "How many times the net result covers the worst fall."},
    {"Quanto ha reso l'operazione rispetto al controvalore aperto.",
     "What the trade returned against the value opened."},
    {"Quanto manca al raggiungimento dell'obiettivo di profitto della fase.",
     "How far the phase is from reaching its profit target."},
    {"Quanto si guadagna per ogni unità persa.",
     "How much is earned for each unit lost."},
    {"Quota delle operazioni chiuse concluse in profitto.",
     "Share of the closed trades that ended in profit."},
    {"Quota delle operazioni vincenti tra quelle non in pareggio.",
     "Share of winning trades among those that are not breakevens."},
    {"Rendimento in eccesso per unità di variabilità dei rendimenti giornalieri.",
     "Excess return per unit of variability of the daily returns."},
    {"Rendimento in eccesso per unità di variabilità negativa dei rendimenti giornalieri.",
     "Excess return per unit of downside variability of the daily returns."},
    {"Richiede almeno una vincita e una perdita.",
     "Needs at least one win and one loss."},
    {"Richiede rendimenti giornalieri con capitale noto (o TWR) e almeno 30 osservazioni; giorni di calendario senza operazioni valgono 0.",
     "Needs daily returns over a known capital (or TWR) and at least 30 observations; calendar days without trades count as 0."},
    {"Richiede un capitale di riferimento; senza capitale non è calcolabile.",
     "Needs a capital base; without a capital it cannot be computed."},
    {"Risultato complessivo dopo tutti i costi.",
     "Total result after every cost."},
    {"Risultato complessivo dovuto ai soli movimenti di prezzo.",
     "Total result from price moves alone."},
    {"Risultato dell'operazione dopo tutti i costi attribuiti.",
     "Result of the trade after every cost attributed to it."},
    {"Risultato dell'operazione espresso in unità di rischio iniziale.",
     "Result of the trade in units of its initial risk."},
    {"Risultato medio atteso da un'operazione chiusa.",
     "Average result to expect from a closed trade."},
    {"Risultato medio per operazione misurato in unità di rischio.",
     "Average result per trade measured in units of risk."},
    {"Risultato netto delle operazioni allo scoperto.",
     "Net result of the short trades."},
    {"Risultato netto delle operazioni in acquisto.",
     "Net result of the long trades."},
    {"Senza equity intraday il controllo è stimato sul saldo delle chiusure.",
     "Without intraday equity the check is estimated on the balance of the closes."},
    {"Solo contratti lineari e solo con stop loss registrato dal broker: mai stimato. Con ingressi multipli usa la quantità totale di ingresso.",
     "Linear contracts only and only with a stop loss recorded by the broker: never estimated. With several entries the total entry quantity is used."},
    {"Solo operazioni chiuse con P&L netto noto nella valuta di riferimento; le altre sono escluse e segnalate.",
     "Only closed trades with a known net P&L in the reference currency; the others are excluded and reported."},
    {"Somma che si sarebbe persa se lo stop loss iniziale fosse stato colpito.",
     "Amount that would have been lost had the initial stop loss been hit."},
    {"Somma di tutti i costi sostenuti dalle operazioni.",
     "Sum of every cost the trades paid."},
    {"Stesse condizioni dello Sharpe; non calcolabile senza rendimenti negativi.",
     "The same conditions as the Sharpe ratio; not computable without negative returns."},
    {"Tempo tipico di permanenza delle operazioni perdenti.",
     "Typical holding time of the losing trades."},
    {"Tempo tipico di permanenza delle operazioni vincenti.",
     "Typical holding time of the winning trades."},
    {"Tempo tipico per cui una posizione resta aperta.",
     "Typical time a position stays open."},
    {"Tenuto separato dal capitale posseduto.",
     "Kept apart from owned capital."},
    {"Trailing intraday richiede equity intraday; altrimenti stimato.",
     "Trailing intraday needs intraday equity; otherwise estimated."},
    {"Usa solo P&L realizzato: le oscillazioni intraday delle posizioni aperte non sono incluse.",
     "Uses realised P&L only: the intraday swings of open positions are not included."},
    {"Verificato solo con operazioni complete; mai dichiarato superato su dati stimati.",
     "Verified only with complete trades; never declared passed on estimated data."},
    {"commissioni + funding + swap + altri costi",
     "commissions + funding + swap + other fees"},
    {"conteggio delle operazioni aperte",
     "count of the open trades"},
    {"conteggio delle operazioni chiuse",
     "count of the closed trades"},
    {"conteggio di tutte le operazioni selezionate (aperte e chiuse)",
     "count of every selected trade (open and closed)"},
    {"conteggio direzione = long",
     "count of direction = long"},
    {"conteggio direzione = short",
     "count of direction = short"},
    {"conteggio esito = pareggio",
     "count of outcome = breakeven"},
    {"conteggio esito = perdente",
     "count of outcome = loss"},
    {"conteggio esito = vincente",
     "count of outcome = win"},
    {"dal picco al minimo successivo e al recupero (equity ≥ picco)",
     "from the peak to the next low and to the recovery (equity ≥ peak)"},
    {"giorni di reset con almeno un'operazione aperta o chiusa",
     "reset days with at least one trade opened or closed"},
    {"lineare: Σ qty_uscita × contract_size × (prezzo_uscita − prezzo_medio_ingresso) × dir; inverso: Σ qty × contract_size × (1/ingresso − 1/uscita) × dir; MT/cTrader/broker: Σ profitto riportato",
     "linear: Σ exit_qty × contract_size × (exit_price − avg_entry_price) × dir; inverse: Σ qty × contract_size × (1/entry − 1/exit) × dir; MT/cTrader/broker: Σ reported profit"},
    {"lordo − commissioni − funding − swap − altri costi",
     "gross − commissions − funding − swap − other fees"},
    {"massimo numero di perdenti consecutive in ordine di chiusura",
     "largest number of consecutive losses in close order"},
    {"massimo numero di vincenti consecutive in ordine di chiusura",
     "largest number of consecutive wins in close order"},
    {"max(netto)",
     "max(net)"},
    {"max(quantità massima per operazione) ≤ limite",
     "max(largest quantity per trade) ≤ limit"},
    {"max_t (picco_t − equity_t) / (capitale + picco_t) × 100",
     "max_t (peak_t − equity_t) / (capital + peak_t) × 100"},
    {"max_t (picco_t − equity_t) sulla curva del P&L realizzato cumulato (ordine di chiusura)",
     "max_t (peak_t − equity_t) on the curve of the cumulative realised P&L (close order)"},
    {"media (chiusura − apertura) delle perdenti",
     "mean (close − open) of the losses"},
    {"media (chiusura − apertura) delle vincenti",
     "mean (close − open) of the wins"},
    {"media dei multipli di R delle operazioni con stop loss iniziale",
     "mean of the R multiples of the trades with an initial stop loss"},
    {"media(r_g − rf/365) / dev.std campionaria(r_g − rf/365) × √365",
     "mean(r_d − rf/365) / sample std.dev(r_d − rf/365) × √365"},
    {"media(r_g − rf/365) / √(Σ min(0, r_g − rf/365)² / n) × √365",
     "mean(r_d − rf/365) / √(Σ min(0, r_d − rf/365)² / n) × √365"},
    {"min(netto)",
     "min(net)"},
    {"netto / (qty_ingresso × prezzo_medio_ingresso × contract_size) × 100 (inverso: netto / (contract_size × Σ qty/prezzo) × 100)",
     "net / (entry_qty × avg_entry_price × contract_size) × 100 (inverse: net / (contract_size × Σ qty/price) × 100)"},
    {"netto_conto / Σ netto × 100",
     "account_net / Σ net × 100"},
    {"pareggio secondo la regola scelta (|netto| ≤ importo, |lordo| ≤ importo «solo costi», oppure |R| ≤ soglia); altrimenti vincente se netto > 0, perdente se netto < 0",
     "breakeven by the chosen rule (|net| ≤ amount, |gross| ≤ amount \"fees only\", or |R| ≤ threshold); otherwise a win when net > 0, a loss when net < 0"},
    {"picco − equity finale",
     "peak − final equity"},
    {"profitto del giorno migliore / profitto totale × 100 ≤ soglia",
     "best day's profit / total profit × 100 ≤ threshold"},
    {"profitto × quota di ripartizione %",
     "profit × split share %"},
    {"riferimento di inizio giornata (saldo / max(saldo, equity) / iniziale) − minimo del giorno; limite violato se minimo < riferimento − limite",
     "start-of-day reference (balance / max(balance, equity) / initial) − low of the day; limit broken when low < reference − limit"},
    {"statico: nominale − limite; trailing fine giornata: max(nominale, saldi di chiusura dei giorni completati) − limite; trailing intraday: max(saldo/equity osservati) − limite; con blocco: min(soglia, nominale)",
     "static: notional − limit; end-of-day trailing: max(notional, closing balances of the completed days) − limit; intraday trailing: max(observed balance/equity) − limit; with a lock: min(threshold, notional)"},
    {"vincenti / (vincenti + perdenti + pareggi) × 100",
     "wins / (wins + losses + breakevens) × 100"},
    {"vincenti / (vincenti + perdenti) × 100",
     "wins / (wins + losses) × 100"},
    {"vincita media / |perdita media|",
     "average win / |average loss|"},
    {"|prezzo_medio_ingresso − stop_loss_iniziale| × qty_ingresso × contract_size",
     "|avg_entry_price − initial_stop_loss| × entry_qty × contract_size"},
    {"Σ (chiusura − apertura) / n",
     "Σ (close − open) / n"},
    {"Σ P&L netto delle operazioni chiuse della fase / obiettivo × 100",
     "Σ net P&L of the phase's closed trades / target × 100"},
    {"Σ altri costi (interessi, commissioni varie)",
     "Σ other fees (interest, sundry charges)"},
    {"Σ capitale nominale dei conti prop",
     "Σ notional capital of the prop accounts"},
    {"Σ commissioni (positivo = pagato)",
     "Σ commissions (positive = paid)"},
    {"Σ funding attribuito (positivo = pagato)",
     "Σ attributed funding (positive = paid)"},
    {"Σ lordo delle operazioni chiuse",
     "Σ gross of the closed trades"},
    {"Σ netto / numero operazioni chiuse",
     "Σ net / number of closed trades"},
    {"Σ netto delle long",
     "Σ net of the longs"},
    {"Σ netto delle operazioni chiuse",
     "Σ net of the closed trades"},
    {"Σ netto delle short",
     "Σ net of the shorts"},
    {"Σ netto perdenti / numero perdenti (valore negativo)",
     "Σ net of losses / number of losses (a negative value)"},
    {"Σ netto vincenti / numero vincenti",
     "Σ net of wins / number of wins"},
    {"Σ netto vincenti / |Σ netto perdenti|",
     "Σ net of wins / |Σ net of losses|"},
    {"Σ payout ricevuti − Σ costi challenge + Σ rimborsi",
     "Σ payouts received − Σ challenge fees + Σ refunds"},
    {"Σ saldo/equity dei conti personali nella valuta di riferimento",
     "Σ balance/equity of the personal accounts in the reference currency"},
    {"Σ swap (positivo = pagato)",
     "Σ swap (positive = paid)"},
};

// Notes, reasons and rule names of the statistics, the capital figures, the
// capital base and the prop evaluation.
constexpr Pair kNotes[] = {
    {"Nessuna operazione chiusa",
     "No closed trades"},
    {"Nessuna operazione vincente",
     "No winning trades"},
    {"Nessuna operazione perdente",
     "No losing trades"},
    {"Non calcolabile: capitale di riferimento non disponibile",
     "Not computable: capital base not available"},
    {"non calcolabile: rendimenti senza variabilità",
     "not computable: returns without variability"},
    {"non calcolabile: nessun rendimento giornaliero negativo",
     "not computable: no negative daily return"},
    {"Tutte le operazioni sono in pareggio",
     "Every trade is a breakeven"},
    {"Non calcolabile: nessuna perdita",
     "Not computable: no losses"},
    {"Servono almeno un'operazione vincente e una perdente",
     "At least one winning and one losing trade are needed"},
    {"Nessuna operazione con stop loss iniziale registrato dal broker",
     "No trade with an initial stop loss recorded by the broker"},
    {"Non calcolabile: nessun drawdown",
     "Not computable: no drawdown"},
    {"Non calcolabile: capitale esaurito (equity non positiva)",
     "Not computable: capital exhausted (equity not positive)"},
    {"Non calcolabile: valore fuori dall'intervallo numerico",
     "Not computable: value outside the numeric range"},
    {"Saldo non fornito dal provider per questo conto",
     "Balance not provided by the provider for this account"},
    {"Il capitale posseduto non è calcolabile: almeno un conto personale non fornisce il saldo.",
     "Owned capital cannot be computed: at least one personal account does not provide its balance."},
    {"Capitale indicato dall'utente",
     "Capital set by the user"},
    {"Capitale nominale dei conti prop (non capitale posseduto)",
     "Notional capital of the prop accounts (not owned capital)"},
    {"Base di capitale non nota: le percentuali non sono calcolabili. Indica un capitale di riferimento per stimarle.",
     "Capital base not known: percentages cannot be computed. Set a capital base to estimate them."},
    {"Obiettivo di profitto",
     "Profit target"},
    {"Perdita giornaliera massima",
     "Maximum daily loss"},
    {"Perdita massima",
     "Maximum loss"},
    {"Giorni di trading minimi",
     "Minimum trading days"},
    {"Regola di consistenza",
     "Consistency rule"},
    {"Dimensione massima della posizione",
     "Maximum position size"},
    {"Regola non configurata",
     "Rule not configured"},
    {"Fuso orario o orario di reset non validi: usato UTC 00:00",
     "Invalid time zone or reset time: UTC 00:00 used"},
    {"Alcune operazioni hanno costi stimati o parziali",
     "Some trades have estimated or partial costs"},
    {"Movimenti di saldo in altra valuta esclusi: saldo stimato",
     "Balance movements in another currency excluded: balance estimated"},
    {"Equity attuale non disponibile con posizioni aperte: valore attuale = saldo delle chiusure",
     "Current equity not available with open positions: current value = balance of the closes"},
    {"Equity intraday non disponibile: impossibile verificare che i limiti non siano stati superati durante le posizioni aperte",
     "Intraday equity not available: it cannot be verified that the limits were not exceeded while positions were open"},
    {"Posizioni ancora aperte: molte prop richiedono la chiusura per considerare raggiunto l'obiettivo",
     "Positions still open: many prop firms require them closed for the target to count as reached"},
    {"Conteggiati i giorni di reset con almeno un'operazione aperta o chiusa: verificare la definizione della prop",
     "Reset days with at least one trade opened or closed are counted: check the prop firm's definition"},
    {"Calcolabile solo con profitto totale positivo",
     "Computable only with a positive total profit"},
    {"Confronto sulla quantità massima per operazione (lotti/contratti dello strumento)",
     "Comparison on the largest quantity per trade (lots/contracts of the instrument)"},
    {"Dati insufficienti per alcuni giorni",
     "Insufficient data for some days"},
    {"Valutazione non possibile: mancano dati di P&L",
     "Evaluation not possible: P&L data missing"},
    {"Obiettivo raggiunto e regole rispettate (verificato)",
     "Target reached and rules respected (verified)"},
    {"Obiettivo raggiunto: il rispetto di tutte le regole non è verificabile con i dati disponibili",
     "Target reached: compliance with every rule cannot be verified with the available data"},
    {"Challenge in corso",
     "Challenge in progress"},
    {"Parte dei costi deriva da conversioni stimate o da dati parziali del provider.",
     "Part of the costs comes from estimated conversions or from partial provider data."},
    {"Fonte: statistiche BCE (tassi di cambio di riferimento dell'euro). I cambi incrociati sono derivati dai tassi "
     "BCE.",
     "Source: ECB statistics (euro foreign exchange reference rates). Cross rates are derived from the ECB rates."},
    // The Monte Carlo simulation's method and limits.
    {"Ricampionamento bootstrap con reinserimento dei risultati delle operazioni chiuse: ogni percorso estrae "
     "casualmente M operazioni dallo storico e ne somma i risultati. Seme fisso: stessi dati e stesso seme danno "
     "sempre lo stesso risultato.",
     "Bootstrap resampling with replacement of the closed trades' results: each path draws M trades at random from "
     "the history and adds up their results. Fixed seed: the same data and the same seed always give the same "
     "result."},
    {"Le operazioni sono considerate indipendenti e identicamente distribuite (nessuna dipendenza tra risultati "
     "consecutivi).",
     "The trades are taken as independent and identically distributed (no dependence between consecutive "
     "results)."},
    {"Nessun cambio di regime di mercato, di strategia o di dimensione delle posizioni.",
     "No change of market regime, of strategy or of position size."},
    {"Lo storico è assunto rappresentativo: risultati mai osservati non possono comparire.",
     "The history is assumed representative: results never observed cannot appear."},
    {"Non è una previsione: descrive la variabilità dei risultati passati riordinati a caso.",
     "It is not a forecast: it describes the variability of past results in random order."},
    // Why an open position has no exposure figure.
    {"Valuta di quotazione non nota",
     "Quote currency not known"},
    {"Dimensione del contratto non nota",
     "Contract size not known"},
    {"Specifiche dello strumento non disponibili",
     "Instrument specifications not available"},
    {"Prezzo corrente non disponibile",
     "Current price not available"},
    {"Alcune posizioni valutate con l'ultimo prezzo disponibile invece del mark price del provider",
     "Some positions valued at the last available price instead of the provider's mark price"},
    // The insight cards: limitations, metrics and fixed titles.
    {"Associazione statistica sui dati storici, non un rapporto di causa-effetto né una previsione.",
     "A statistical association in the historical data, neither a cause and effect nor a forecast."},
    {"Le condizioni di mercato cambiano: risultati passati non garantiscono risultati futuri.",
     "Market conditions change: past results do not guarantee future results."},
    {"Campione insufficiente per analisi statistiche",
     "Sample too small for statistical analysis"},
    {"Operazioni chiuse",
     "Closed trades"},
    {"La differenza è statisticamente significativa.",
     "The difference is statistically significant."},
    {"La differenza negativa è statisticamente significativa.",
     "The negative difference is statistically significant."},
    {"P&L medio per trade",
     "Average P&L per trade"},
    {"Il test confronta le medie: pochi trade molto grandi possono pesare molto.",
     "The test compares the means: a few very large trades can weigh a lot."},
    {"aperte di lunedì", "opened on Monday"},
    {"aperte di martedì", "opened on Tuesday"},
    {"aperte di mercoledì", "opened on Wednesday"},
    {"aperte di giovedì", "opened on Thursday"},
    {"aperte di venerdì", "opened on Friday"},
    {"aperte di sabato", "opened on Saturday"},
    {"aperte di domenica", "opened on Sunday"},
    {"aperte durante la sovrapposizione Londra/New York",
     "opened during the London/New York overlap"},
    {"aperte fuori sessione",
     "opened outside the sessions"},
    {"Londra", "London"},
    {"positiva", "positive"},
    {"negativa", "negative"},
    {"è interamente sopra", "lies wholly above"},
    {"è interamente sotto", "lies wholly below"},
    {"Il risultato medio dell'intero periodo nasconde un peggioramento recente: valuta la strategia sulle operazioni "
     "più recenti.",
     "The average result of the whole period hides a recent decline: judge the strategy on the most recent trades."},
    {"Expectancy (P&L medio per trade)",
     "Expectancy (average P&L per trade)"},
    {"La strategia è quella annotata nel diario: operazioni non annotate sono escluse.",
     "The strategy is the one noted in the journal: trades without a note are excluded."},
    {"Costi / |P&L lordo|",
     "Costs / |gross P&L|"},
    {"Osservazione descrittiva: include commissioni, funding e swap attribuiti ai trade.",
     "A descriptive observation: includes the commissions, funding and swaps attributed to the trades."},
    {"Le commissioni in valute non convertibili sono escluse dai totali.",
     "Commissions in currencies that cannot be converted are excluded from the totals."},
    {"Perdite oltre il rischio pianificato",
     "Losses beyond the planned risk"},
    {"Quota di trade con R < −1,5",
     "Share of trades with R < −1.5"},
    {"Considera solo i trade con stop loss iniziale registrato dal broker.",
     "Considers only the trades with an initial stop loss recorded by the broker."},
    {"Drawdown vicino al massimo storico",
     "Drawdown close to its historical maximum"},
    {"Drawdown attuale / massimo",
     "Current / maximum drawdown"},
    {"Calcolato sulla curva del P&L realizzato (posizioni aperte escluse).",
     "Computed on the realised P&L curve (open positions excluded)."},
    {"P&L medio long vs short",
     "Average P&L long vs short"},
    {"Il risultato dipende dalla tendenza del mercato nel periodo.",
     "The result depends on the market's trend in the period."},
    {"in aumento", "rising"},
    {"in calo", "falling"},
    {"Win rate", "Win rate"},
    {"Il win rate da solo non indica la redditività: considera anche payoff ed expectancy.",
     "The win rate alone does not show profitability: consider the payoff and the expectancy too."},
    {"Le posizioni perdenti restano aperte più a lungo",
     "Losing positions stay open longer"},
    {"Le posizioni vincenti vengono chiuse prima",
     "Winning positions are closed sooner"},
    {"perdenti", "losing"},
    {"vincenti", "winning"},
    {"Durata mediana (minuti)",
     "Median duration (minutes)"},
    {"Frequenza di trading più alta prima delle serie negative",
     "Higher trading frequency before losing streaks"},
    {"Minuti tra trade consecutivi (mediana)",
     "Minutes between consecutive trades (median)"},
    {"Le osservazioni prima di serie diverse non sono indipendenti.",
     "The observations before different streaks are not independent."},
    {"migliorata", "improved"},
    {"peggiorata", "worsened"},
    {"P&L medio per trade (recente vs precedente)",
     "Average P&L per trade (recent vs previous)"},
    // The security log's lines.
    {"token cTrader rinnovato", "cTrader token renewed"},
    {"approvazione dei nuovi browser dal PC attivata", "approval of new browsers from the PC turned on"},
    {"approvazione dei nuovi browser dal PC disattivata", "approval of new browsers from the PC turned off"},
    {"browser approvato da questo PC", "browser approved from this PC"},
    {"PC rimosso dall'account Kavro da questo PC", "PC removed from the Kavro account from this PC"},
    {"accesso web: dati eliminati dal web da questo PC", "web access: data deleted from the web from this PC"},
    {"accesso web: chiave dei dati sbloccata con la password su questo PC",
     "web access: data key unlocked with the password on this PC"},
    {"accesso web: chiave dei dati protetta con la nuova password",
     "web access: data key protected with the new password"},
    {"accesso web: nuova chiave di recupero", "web access: new recovery key"},
    {"accesso web: nuova chiave dei dati dopo la reimpostazione dal sito",
     "web access: new data key after the reset from the site"},
    {"accesso web attivato: chiave dei dati creata su questo PC",
     "web access turned on: data key created on this PC"},
    {"modalità demo attivata (dati sintetici)", "demo mode turned on (synthetic data)"},
    {"modalità demo disattivata: dati sintetici eliminati", "demo mode turned off: synthetic data deleted"},
    {"caricamento o rimozione dei dati demo interrotti: dati demo rimossi all'avvio",
     "loading or removal of the demo data interrupted: demo data removed at start-up"},
    {"ripristino preparato annullato", "prepared restore cancelled"},
    {"conto scollegato: credenziali eliminate, storico conservato",
     "account unlinked: credentials deleted, history kept"},
    {"credenziali sostituite (verificate in sola lettura)", "credentials replaced (verified read-only)"},
    // A trade's quality note, and the groups of trades without a strategy or tag.
    {"P&L calcolato dai prezzi: specifiche del contratto non verificate",
     "P&L computed from prices: contract specifications not verified"},
    {"Senza strategia",
     "No strategy"},
    {"Senza tag",
     "No tag"},
};

// Texts the pages show beside the figures: the portfolio's and the cost
// report's exclusions, the connectors' names and history, the insight
// tests, the demo's prop rules, the backup and dialog errors, and the
// answers to questions.
constexpr Pair kPageTexts[] = {
    {"1 operazione chiusa esclusa: P&L non disponibile nella valuta di riferimento",
     "1 closed trade excluded: P&L not available in the reference currency"},
    {"1 operazione chiusa senza P&L nella valuta di riferimento esclusa",
     "1 closed trade without a P&L in the reference currency excluded"},
    {"1 posizione non valutata (vedi elenco)", "1 position not valued (see the list)"},
    {"Alcune operazioni chiuse sono escluse: P&L non convertibile nella valuta di riferimento.",
     "Some closed trades are excluded: P&L not convertible to the reference currency."},
    // Connectors: names and history.
    {"Binance (API di sola lettura)", "Binance (read-only API)"},
    {"Bybit (API V5 di sola lettura)", "Bybit (read-only V5 API)"},
    {"OKX (API V5 di sola lettura)", "OKX (read-only V5 API)"},
    {"Kraken Spot (e margine) — chiave API", "Kraken Spot (and margin) — API key"},
    {"Kraken Futures (derivati) — chiave API", "Kraken Futures (derivatives) — API key"},
    {"Coinbase (Advanced Trade e app) — chiave API CDP", "Coinbase (Advanced Trade and app) — CDP API key"},
    {"Coinbase Global Derivatives (perpetui internazionali)", "Coinbase Global Derivatives (international perpetuals)"},
    {"Bitget (Classic e Unified) — chiave API", "Bitget (Classic and Unified) — API key"},
    {"KuCoin (Classic e Unified) — chiave API", "KuCoin (Classic and Unified) — API key"},
    {"cTrader — Open API (sola visualizzazione)", "cTrader — Open API (view only)"},
    {"MetaTrader 5 — Kavro Bridge (locale)", "MetaTrader 5 — Kavro Bridge (local)"},
    {"MetaTrader 4 — Kavro Bridge (locale)", "MetaTrader 4 — Kavro Bridge (local)"},
    {"Interactive Brokers — file Flex XML", "Interactive Brokers — Flex XML file"},
    {"MetaTrader 5 — report storico (HTML / Excel)", "MetaTrader 5 — history report (HTML / Excel)"},
    {"File CSV / Excel con mappatura delle colonne", "CSV / Excel file with a column mapping"},
    {"Spot/margin: tutto lo storico delle coppie individuate; futures: 3 mesi; depositi/prelievi: nessun limite "
     "documentato; trasferimenti: 6 mesi; interessi margin: 90 giorni",
     "Spot/margin: the whole history of the pairs found; futures: 3 months; deposits/withdrawals: no documented "
     "limit; transfers: 6 months; margin interest: 90 days"},
    {"2 anni per eseguiti, ordini, P&L chiuso e registro movimenti; depositi/prelievi/trasferimenti: limite non "
     "documentato",
     "2 years for fills, orders, closed P&L and the transaction log; deposits/withdrawals/transfers: limit not "
     "documented"},
    {"3 mesi per eseguiti, ordini, posizioni chiuse e movimenti del conto trading; movimenti del conto funding dal 1° "
     "febbraio 2021",
     "3 months for fills, orders, closed positions and trading account movements; funding account movements since "
     "1 February 2021"},
    {"Registro conto completo («all account log history»); eseguiti e trigger dalla History API senza limite "
     "documentato.",
     "Full account log («all account log history»); fills and triggers from the History API without a documented "
     "limit."},
    {"Storico completo (profondità non documentata da Kraken; nessun limite dichiarato).",
     "Full history (depth not documented by Kraken; no stated limit)."},
    {"Profondità dello storico di eseguiti e ordini non documentata da Coinbase; transazioni dell'app dall'apertura del "
     "conto.",
     "History depth of fills and orders not documented by Coinbase; app transactions since the account was opened."},
    {"Registro transazioni completo secondo la documentazione (non ancora letto da Kavro).",
     "Full transaction log according to the documentation (not read by Kavro yet)."},
    {"Circa 90 giorni via API per eseguiti, ordini e movimenti; lo storico precedente (dal 2018) solo con l'export "
     "CSV/Excel del sito.",
     "About 90 days through the API for fills, orders and movements; the earlier history (from 2018) only with the "
     "site's CSV/Excel export."},
    {"Movimenti 1 anno; eseguiti spot 7 giorni; eseguiti futures 3 mesi; funding 6 mesi (Classic). Lo storico "
     "precedente solo con l'export dell'Order Center.",
     "Movements 1 year; spot fills 7 days; futures fills 3 months; funding 6 months (Classic). The earlier history "
     "only with the Order Center's export."},
    {"Quattro anni solari precedenti più l'anno in corso; al massimo 365 giorni per richiesta (Kavro scarica a "
     "finestre)",
     "The four previous calendar years plus the current one; at most 365 days per request (Kavro downloads in "
     "windows)"},
    {"Dalla data di registrazione del conto (registrationTimestamp), a finestre settimanali",
     "From the account's registration date (registrationTimestamp), in weekly windows"},
    {"Tutto lo storico che il server del broker invia al terminale (HistorySelect dall'inizio del conto)",
     "All the history the broker's server sends to the terminal (HistorySelect from the account's start)"},
    {"Solo lo storico caricato nella scheda Cronologia conto: seleziona 'Tutta la cronologia' prima di esportare",
     "Only the history loaded in the Account History tab: select 'All History' before exporting"},
    {"Il periodo scelto nella Flex Query (massimo 365 giorni per file)",
     "The period chosen in the Flex Query (at most 365 days per file)"},
    {"Il periodo scelto nella scheda Cronologia prima di creare il report",
     "The period chosen in the History tab before creating the report"},
    {"Il periodo caricato nella scheda Cronologia conto (scegli 'Tutta la cronologia')",
     "The period loaded in the Account History tab (choose 'All History')"},
    {"Quella contenuta nel file", "What the file holds"},
    // What the statements an account was imported from hold.
    {"Sezione Trades, livello Executions", "Trades section, Executions level"},
    {"Realized PNL IBKR al netto delle commissioni (solo riconciliazione)",
     "IBKR realized PNL net of commissions (reconciliation only)"},
    {"Alla data finale del report", "On the report's end date"},
    {"NAV in valuta base per giorno", "NAV in the base currency per day"},
    {"Blocco Deals (deal per ticket, direzione in/out)", "Deals block (deal per ticket, in/out direction)"},
    {"Colonna Profit dei deal di uscita", "Profit column of the exit deals"},
    {"Blocco Orders, senza ID posizione", "Orders block, without a position ID"},
    {"S/L e T/P degli ordini (e dei deal se presenti)", "The orders' S/L and T/P (and the deals' when present)"},
    {"Blocco Positions alla data del report", "Positions block on the report's date"},
    {"Saldo ed equity del riepilogo alla data del report", "The summary's balance and equity on the report's date"},
    {"Deal di tipo balance", "Deals of the balance type"},
    {"Una riga = un'esecuzione, oppure una riga = un'operazione chiusa", "One row = one fill, or one row = one closed trade"},
    {"Se il file ha una colonna commissioni", "When the file has a commission column"},
    {"Se il file ha una colonna P&L (solo per riconciliazione)", "When the file has a P&L column (for reconciliation only)"},
    {"Se il file ha una colonna swap", "When the file has a swap column"},
    {"Se il file ha colonne S/L e T/P", "When the file has S/L and T/P columns"},
    {"Solo operazioni di trading", "Trading only"},
    // The insight cards' tests.
    {"Welch t-test, correzione Benjamini–Hochberg", "Welch t-test, Benjamini–Hochberg correction"},
    {"Intervallo bootstrap 95% (2000 ricampionamenti, seed fisso)", "95% bootstrap interval (2000 resamples, fixed seed)"},
    {"Intervallo di Wilson 95%", "95% Wilson interval"},
    {"Test z su due proporzioni", "Two-proportion z-test"},
    {"Welch t-test su due finestre consecutive", "Welch t-test on two consecutive windows"},
    // The demo's prop rules.
    {"Challenge 2 fasi (esempio)", "2-phase challenge (example)"},
    {"Nessuna posizione aperta durante le news ad alto impatto (esempio)",
     "No position open during high-impact news (example)"},
    {"Regole di esempio della modalità demo.", "Example rules of the demo mode."},
    // Backups.
    {"scegli un altro nome: il file è usato dal database di Kavro",
     "choose another name: the file is used by Kavro's database"},
    {"scegli un altro nome: esiste già un file con questo nome",
     "choose another name: a file with this name already exists"},
    {"Non è stato possibile verificare il backup scritto, quindi non è stato conservato: riprova o scegli un'altra "
     "cartella.",
     "The backup written could not be verified, so it was not kept: try again or choose another folder."},
    {"Il backup scritto non corrisponde al database: riprova o scegli un'altra cartella.",
     "The backup written does not match the database: try again or choose another folder."},
    {"file di backup non trovato", "backup file not found"},
    {"percorso del backup non valido", "invalid backup path"},
    {"la cartella di destinazione non esiste", "the destination folder does not exist"},
    {"Passphrase errata o backup danneggiato.", "Wrong passphrase or damaged backup."},
    {"Aggiorna Kavro e riprova.", "Update Kavro and try again."},
    {"sorgente casuale del sistema non disponibile", "the system's random source is not available"},
    {"nome temporaneo del backup già in uso", "the backup's temporary name is already in use"},
    // File dialogs.
    {"finestra di dialogo non disponibile", "dialog not available"},
    {"Installa zenity (apt install zenity) oppure il portale del desktop (xdg-desktop-portal), poi riprova.",
     "Install zenity (apt install zenity) or the desktop portal (xdg-desktop-portal), then try again."},
    // Answers to questions: metrics, scopes, qualities, methods and tables.
    {"P&L netto", "Net P&L"},
    {"P&L lordo", "Gross P&L"},
    {"Costi totali (commissioni, funding, swap)", "Total costs (commissions, funding, swap)"},
    {"Profit factor", "Profit factor"},
    {"Risultato medio per trade (expectancy)", "Average result per trade (expectancy)"},
    {"Numero di operazioni chiuse", "Number of closed trades"},
    {"Durata media", "Average duration"},
    {"Massimo drawdown", "Maximum drawdown"},
    {"Vincita media", "Average win"},
    {"Perdita media", "Average loss"},
    {"tutto lo storico", "the whole history"},
    {"periodo selezionato", "the selected period"},
    {"oggi", "today"},
    {"ieri", "yesterday"},
    {"settimana corrente", "current week"},
    {"settimana scorsa", "last week"},
    {"mese corrente", "current month"},
    {"mese scorso", "last month"},
    {"anno corrente", "current year"},
    {"anno scorso", "last year"},
    {"solo long", "longs only"},
    {"solo short", "shorts only"},
    {"sovrapposizione Londra/New York", "London/New York overlap"},
    {"fuori sessione", "outside the sessions"},
    {"parziale", "partial"},
    {"stimata (conversioni valutarie stimate o stablecoin alla pari)",
     "estimated (estimated currency conversions or stablecoins at par)"},
    {"non disponibile", "not available"},
    {"Calcolato dal motore analitico di Kavro sulle operazioni chiuse del perimetro.",
     "Computed by Kavro's analytics engine on the closed trades in scope."},
    {"Ordinamento delle operazioni chiuse per P&L netto nella valuta di riferimento.",
     "The closed trades sorted by net P&L in the reference currency."},
    {"Test statistici con soglie minime di campione e correzione per confronti multipli.",
     "Statistical tests with minimum sample sizes and a correction for multiple comparisons."},
    {"Nessun dato nel perimetro richiesto.", "No data in the scope asked for."},
    {"Chiusura", "Close"},
    {"Conto", "Account"},
    {"Strumento", "Instrument"},
    {"Direzione", "Direction"},
    // Answers that rank groups, simulate a fee saving or test the
    // strategies' trend: their labels, table heads, notes and methods.
    {"win rate", "win rate"},
    {"profit factor", "profit factor"},
    {"costi totali (commissioni, funding, swap)", "total costs (commissions, funding, swap)"},
    {"risultato medio per trade (expectancy)", "average result per trade (expectancy)"},
    {"numero di operazioni chiuse", "number of closed trades"},
    {"durata media", "average duration"},
    {"massimo drawdown", "maximum drawdown"},
    {"vincita media", "average win"},
    {"perdita media", "average loss"},
    {"conto", "account"},
    {"strumento", "instrument"},
    {"strategia", "strategy"},
    {"sessione", "session"},
    {"fascia oraria", "hour band"},
    {"giorno della settimana", "weekday"},
    {"direzione", "direction"},
    {"mercato", "market"},
    {"Strategia", "Strategy"},
    {"Sessione", "Session"},
    {"Fascia oraria", "Hour band"},
    {"Giorno della settimana", "Weekday"},
    {"Mercato", "Market"},
    {"Operazioni", "Trades"},
    {"Media recente", "Recent average"},
    {"Media precedente", "Earlier average"},
    {"lunedì", "Monday"},
    {"martedì", "Tuesday"},
    {"mercoledì", "Wednesday"},
    {"giovedì", "Thursday"},
    {"venerdì", "Friday"},
    {"sabato", "Saturday"},
    {"domenica", "Sunday"},
    {"1 operazione", "1 trade"},
    {"1 operazione chiusa", "1 closed trade"},
    // The markets as the pages name them, and a figure's reason without its
    // "non calcolabile", which the answer says once.
    {"Margine", "Margin"},
    {"Perpetui", "Perpetuals"},
    {"Opzioni", "Options"},
    {"Azioni", "Stocks"},
    {"Obbligazioni", "Bonds"},
    {"Altro", "Other"},
    {"nessuna perdita", "no losses"},
    {"Simulazione semplificata: assume che tutte le altre operazioni restino identiche. Non è una previsione né un "
     "consiglio operativo.",
     "Simplified simulation: it assumes every other trade stays the same. It is neither a forecast nor trading "
     "advice."},
    {"Esclusione ipotetica delle operazioni con |P&L lordo| più basso; costi = commissioni + funding + swap "
     "attribuiti.",
     "Hypothetical exclusion of the trades with the lowest |gross P&L|; costs = attributed commissions + funding + "
     "swap."},
    {"Confronto tra l'ultimo terzo delle operazioni di ogni strategia e le precedenti (Welch t-test, correzione "
     "Benjamini–Hochberg). È un'associazione temporale, non una causa.",
     "Comparison of the last third of each strategy's trades with the earlier ones (Welch t-test, Benjamini–Hochberg "
     "correction). It is an association in time, not a cause."},
    {"Welch t-test per strategia, q-value < 0,10.", "Welch t-test per strategy, q-value < 0.10."},
    {"Campione ridotto (1 operazione): il confronto ha bassa affidabilità statistica.",
     "Small sample (1 trade): the comparison has a low statistical reliability."},
};

// The connectors' and file importers' own texts an account page shows:
// their sync frequency, limitations, setup steps and the notes on each kind
// of data.
constexpr Pair kConnectorTexts[] = {
    // The labels of the linking dialog's credential fields.
    {"Access token (ottenuto con l'autorizzazione 'accounts')",
     "Access token (obtained with the 'accounts' authorisation)"},
    {"Nome della chiave API (organizations/…/apiKeys/…)", "API key name (organizations/…/apiKeys/…)"},
    {"API secret (HMAC) o chiave privata Ed25519 (PEM)", "API secret (HMAC) or Ed25519 private key (PEM)"},
    {"Chiave privata ECDSA (PEM)", "ECDSA private key (PEM)"},
    {"Client ID dell'applicazione Open API", "Client ID of the Open API application"},
    {"Client Secret dell'applicazione Open API", "Client Secret of the Open API application"},
    {"Versione della chiave API (2 o 3, se nota)", "API key version (2 or 3, if known)"},
    {"Password 2FA della chiave (solo se impostata)", "The key's 2FA password (only if set)"},
    {"Passphrase API", "API passphrase"},
    {"Token Flex Web Service", "Flex Web Service token"},
    {"Incrementale; consigliata ogni 15-60 minuti (pesi di richiesta Binance)",
     "Incremental; recommended every 15-60 minutes (Binance request weights)"},
    {"Binance non elenca le coppie spot negoziate: quelle non individuate vanno aggiunte a mano.",
     "Binance does not list the spot pairs traded: those not found must be added by hand."},
    {"Eseguiti e ordini futures solo degli ultimi 3 mesi.",
     "Futures fills and orders of the last 3 months only."},
    {"Trasferimenti interni solo degli ultimi 6 mesi.",
     "Internal transfers of the last 6 months only."},
    {"Interessi margin solo degli ultimi 90 giorni.",
     "Margin interest of the last 90 days only."},
    {"Le chiavi RSA non sono supportate (usare HMAC o Ed25519).",
     "RSA keys are not supported (use HMAC or Ed25519)."},
    {"Le sotto-chiavi dei conti secondari vanno collegate come conti separati.",
     "The sub-keys of sub-accounts must be linked as separate accounts."},
    {"Accedi a Binance e apri Gestione API dal menu del profilo.",
     "Log in to Binance and open API Management from the profile menu."},
    {"Crea una chiave di tipo HMAC oppure Ed25519 (le chiavi RSA non sono supportate).",
     "Create a key of type HMAC or Ed25519 (RSA keys are not supported)."},
    {"Lascia attivo solo il permesso di lettura: non abilitare mai trading, prelievi o trasferimenti.",
     "Leave only the read permission on: never enable trading, withdrawals or transfers."},
    {"Facoltativo: limita la chiave agli indirizzi IP di questo computer.",
     "Optional: restrict the key to the IP addresses of this computer."},
    {"Incolla in Kavro la API key e il secret (o la chiave privata Ed25519 in formato PEM).",
     "Paste the API key and the secret (or the Ed25519 private key in PEM format) into Kavro."},
    {"Spot/margin: Binance non offre un elenco di tutte le coppie negoziate, Kavro le individua da saldi e movimenti (aggiungibili a mano); futures: solo ultimi 3 mesi",
     "Spot/margin: Binance offers no list of all the pairs traded, Kavro finds them from balances and movements (they can be added by hand); futures: last 3 months only"},
    {"Ordini delle coppie individuate; futures: ultimi 3 mesi",
     "Orders of the pairs found; futures: last 3 months"},
    {"Dagli ordini stop e take profit letti",
     "From the stop and take profit orders read"},
    {"Solo futures (registro dei redditi)",
     "Futures only (income history)"},
    {"Solo futures, ultimi 3 mesi",
     "Futures only, last 3 months"},
    {"Non applicabile alle cripto",
     "Not applicable to crypto"},
    {"Trasferimenti universali: ultimi 6 mesi",
     "Universal transfers: last 6 months"},
    {"Non applicabile",
     "Not applicable"},
    {"Incrementale; consigliata almeno ogni 24 ore per non perdere gli ordini annullati",
     "Incremental; recommended at least every 24 hours so as not to miss cancelled orders"},
    {"Dati più vecchi di 2 anni non disponibili via API (usare l'export dal sito Bybit).",
     "Data older than 2 years is not available through the API (use the export from the Bybit website)."},
    {"Ordini annullati o rifiutati senza eseguiti visibili solo per 24 ore: sincronizzare almeno una volta al giorno.",
     "Cancelled or rejected orders without fills are visible for 24 hours only: sync at least once a day."},
    {"Nessun P&L realizzato per singolo eseguito: Bybit lo fornisce per ordine di chiusura (closed-pnl).",
     "No realised P&L per fill: Bybit gives it per closing order (closed-pnl)."},
    {"Conti UTA 1.0: il registro movimenti del portafoglio inverse non viene letto.",
     "UTA 1.0 accounts: the transaction log of the inverse wallet is not read."},
    {"Le chiavi RSA (self-generated) non sono supportate; l'export fiscale (POST) non è usato.",
     "RSA keys (self-generated) are not supported; the tax export (POST) is not used."},
    {"Commissione di prelievo registrata come movimento separato: Bybit non documenta se l'importo la include.",
     "Withdrawal fee recorded as a separate movement: Bybit does not document whether the amount includes it."},
    {"Accedi a www.bybit.com dal browser (non dall'app) e apri Account → API Management → Create New Key.",
     "Log in to www.bybit.com from the browser (not the app) and open Account → API Management → Create New Key."},
    {"Scegli 'System-generated API Keys' e l'uso 'API Transaction'.",
     "Choose 'System-generated API Keys' and the 'API Transaction' use."},
    {"Imposta i permessi su 'Read-Only' (sola lettura): non scegliere 'Read-Write'.",
     "Set the permissions to 'Read-Only': do not choose 'Read-Write'."},
    {"Consigliato: associa l'IP di questo PC (le chiavi senza IP scadono dopo 90 giorni).",
     "Recommended: bind the IP of this PC (keys without an IP expire after 90 days)."},
    {"Incolla in Kavro API key e secret: la chiave viene rifiutata se non è di sola lettura.",
     "Paste the API key and secret into Kavro: the key is refused if it is not read-only."},
    {"Conto unificato (UTA) e conto Funding; portafoglio inverse separato per UTA 1.0",
     "Unified account (UTA) and Funding account; separate inverse wallet for UTA 1.0"},
    {"Equity totale del conto unificato in USD calcolata da Bybit",
     "Total equity of the unified account in USD computed by Bybit"},
    {"Linear (USDT/USDC) e inverse con leva, margine, prezzo di liquidazione, TP/SL",
     "Linear (USDT/USDC) and inverse with leverage, margin, liquidation price, TP/SL"},
    {"Spot, linear e inverse: ultimi 2 anni; storico pre-upgrade opzionale",
     "Spot, linear and inverse: last 2 years; pre-upgrade history optional"},
    {"Ultimi 2 anni; oltre 7 giorni solo ordini con eseguiti, annullati senza eseguiti solo per 24 ore",
     "Last 2 years; beyond 7 days only orders with fills, cancelled without fills for 24 hours only"},
    {"TP/SL di ordini e posizioni e ordini condizionali TP/SL",
     "TP/SL of orders and positions, and conditional TP/SL orders"},
    {"P&L chiuso per ordine di chiusura (linear/inverse, 2 anni); nessun P&L per singolo eseguito",
     "Closed P&L per closing order (linear/inverse, 2 years); no P&L per fill"},
    {"Commissione e valuta per ogni eseguito (regola Bybit se la valuta non è indicata)",
     "Fee and currency of every fill (Bybit's rule when the currency is not given)"},
    {"Funding dal registro movimenti del conto unificato (2 anni)",
     "Funding from the transaction log of the unified account (2 years)"},
    {"Depositi on-chain e interni (finestre di 30 giorni)",
     "On-chain and internal deposits (30-day windows)"},
    {"Prelievi con commissione: richiede la chiave del conto principale",
     "Withdrawals with their fee: needs the main account's key"},
    {"Trasferimenti tra conti (Funding ↔ unificato) e movimenti del registro",
     "Transfers between accounts (Funding ↔ unified) and log movements"},
    {"Candele pubbliche spot, linear e inverse",
     "Public spot, linear and inverse candles"},
    {"Incrementale; consigliata almeno ogni 2-3 mesi per non perdere lo storico, idealmente ogni giorno",
     "Incremental; recommended at least every 2-3 months so as not to lose history, ideally every day"},
    {"Eseguiti, ordini e posizioni chiuse solo degli ultimi 3 mesi.",
     "Fills, orders and closed positions of the last 3 months only."},
    {"Specifiche di strumenti scaduti o delistati non più disponibili da OKX: dimensione contratto assunta 1.",
     "Specifications of expired or delisted instruments no longer available from OKX: contract size assumed 1."},
    {"Movimenti del conto funding solo dal 1° febbraio 2021.",
     "Movements of the funding account only from 1 February 2021."},
    {"Le chiavi di regioni diverse (globale, EEA, US) richiedono il dominio corrispondente.",
     "Keys of different regions (global, EEA, US) need the matching domain."},
    {"Accedi a OKX e apri la pagina API dal menu del profilo.",
     "Log in to OKX and open the API page from the profile menu."},
    {"Crea una chiave V5 con il solo permesso Read; non abilitare mai Trade o Withdraw.",
     "Create a V5 key with the Read permission only; never enable Trade or Withdraw."},
    {"Scegli una passphrase e, facoltativamente, limita la chiave agli indirizzi IP di questo computer.",
     "Choose a passphrase and, optionally, restrict the key to the IP addresses of this computer."},
    {"Incolla in Kavro la API key, il secret e la passphrase.",
     "Paste the API key, the secret and the passphrase into Kavro."},
    {"Solo ultimi 3 mesi",
     "Last 3 months only"},
    {"Posizioni chiuse degli ultimi 3 mesi",
     "Closed positions of the last 3 months"},
    {"Dal registro movimenti del conto trading (3 mesi)",
     "From the transaction log of the trading account (3 months)"},
    {"Movimenti del conto funding dal 1° febbraio 2021",
     "Movements of the funding account from 1 February 2021"},
    {"Su richiesta o periodica; il primo scaricamento è lento (limite Kraken: circa una pagina di storico ogni 12 secondi).",
     "On demand or periodic; the first download is slow (Kraken's limit: about one page of history every 12 seconds)."},
    {"Il primo scaricamento dello storico è lento: Kraken concede circa una pagina ogni 12 secondi.",
     "The first download of the history is slow: Kraken allows about one page every 12 seconds."},
    {"Il P&L chiuso degli scambi spot non è fornito da Kraken.",
     "Kraken does not give the closed P&L of spot trades."},
    {"Le candele pubbliche coprono solo le ultime 720 barre per intervallo.",
     "The public candles cover only the last 720 bars per interval."},
    {"Alcuni endpoint accettano chiavi di sola lettura ma scrivono (es. esportazioni): sono bloccati dal controllo di sola lettura.",
     "Some endpoints accept read-only keys but write (e.g. exports): they are blocked by the read-only check."},
    {"Se la chiave ha una password 2FA va inserita a ogni collegamento.",
     "If the key has a 2FA password it must be entered at every link."},
    {"Accedi a Kraken e apri Impostazioni → API.",
     "Log in to Kraken and open Settings → API."},
    {"Crea una nuova chiave API.",
     "Create a new API key."},
    {"Abilita solo Query Funds, Query Open Orders & Trades, Query Closed Orders & Trades e Query Ledger Entries.",
     "Enable only Query Funds, Query Open Orders & Trades, Query Closed Orders & Trades and Query Ledger Entries."},
    {"Non abilitare mai Deposit, Withdraw, Create & Modify Orders o Cancel/Close Orders.",
     "Never enable Deposit, Withdraw, Create & Modify Orders or Cancel/Close Orders."},
    {"Facoltativo: imposta una password 2FA per la chiave.",
     "Optional: set a 2FA password for the key."},
    {"Salva la chiave e copia la Private Key, mostrata una sola volta.",
     "Save the key and copy the Private Key, shown only once."},
    {"Incolla in Kavro la API key, la Private Key e l'eventuale password 2FA.",
     "Paste the API key, the Private Key and any 2FA password into Kavro."},
    {"Solo posizioni a margine aperte",
     "Open margin positions only"},
    {"Dagli ordini condizionati letti",
     "From the conditional orders read"},
    {"Kraken non fornisce il P&L chiuso degli scambi spot",
     "Kraken does not give the closed P&L of spot trades"},
    {"OHLC pubblico: solo le ultime 720 candele per intervallo.",
     "Public OHLC: only the last 720 candles per interval."},
    {"Su richiesta o periodica; la History API concede 100 gettoni ogni 10 minuti.",
     "On demand or periodic; the History API allows 100 tokens every 10 minutes."},
    {"La History API concede 100 gettoni ogni 10 minuti: il primo scaricamento può richiedere tempo.",
     "The History API allows 100 tokens every 10 minutes: the first download can take time."},
    {"L'equity storica non è fornita: solo il valore al momento della sincronizzazione.",
     "Historical equity is not given: only the value at the time of the sync."},
    {"Gli endpoint che accettano chiavi di sola lettura ma scrivono sono bloccati dal controllo di sola lettura.",
     "The endpoints that accept read-only keys but write are blocked by the read-only check."},
    {"Il conto demo richiede una chiave creata sull'ambiente demo.",
     "The demo account needs a key created on the demo environment."},
    {"I trasferimenti con il conto spot sono letti dal registro del conto futures.",
     "Transfers with the spot account are read from the futures account's log."},
    {"Accedi a Kraken Futures e apri Impostazioni → API Keys.",
     "Log in to Kraken Futures and open Settings → API Keys."},
    {"Crea una chiave con accesso General API e History API in sola lettura.",
     "Create a key with read-only General API and History API access."},
    {"Non concedere mai Full Access né il permesso di prelievo.",
     "Never grant Full Access or the withdrawal permission."},
    {"Incolla in Kavro la Public Key e la Private Key.",
     "Paste the Public Key and the Private Key into Kavro."},
    {"Solo il valore del portafoglio al momento della sincronizzazione",
     "Only the portfolio value at the time of the sync"},
    {"Senza prezzo di liquidazione",
     "Without a liquidation price"},
    {"Su richiesta o periodica (limite Coinbase App: 10.000 richieste all'ora per chiave).",
     "On demand or periodic (Coinbase App limit: 10,000 requests per hour per key)."},
    {"Profondità dello storico di eseguiti e ordini non documentata da Coinbase.",
     "Depth of the fill and order history not documented by Coinbase."},
    {"Il P&L chiuso non è fornito da Coinbase: è ricostruito da Kavro.",
     "The closed P&L is not given by Coinbase: Kavro rebuilds it."},
    {"Il funding dei perpetui non è fornito dall'API.",
     "The funding of perpetuals is not given by the API."},
    {"Sono accettate solo chiavi CDP con firma ECDSA; le chiavi legacy non sono supportate.",
     "Only CDP keys with an ECDSA signature are accepted; legacy keys are not supported."},
    {"Gli acquisti semplici dell'app sono letti come transazioni, senza ID ordine.",
     "The app's simple purchases are read as transactions, without an order ID."},
    {"Limite Coinbase App: 10.000 richieste all'ora per chiave.",
     "Coinbase App limit: 10,000 requests per hour per key."},
    {"Accedi al portale Coinbase Developer Platform.",
     "Log in to the Coinbase Developer Platform portal."},
    {"Apri API Keys e crea una nuova chiave Secret API.",
     "Open API Keys and create a new Secret API key."},
    {"Scegli l'algoritmo di firma ECDSA.",
     "Choose the ECDSA signature algorithm."},
    {"Concedi solo il permesso View; non abilitare mai Trade o Transfer.",
     "Grant only the View permission; never enable Trade or Transfer."},
    {"Scarica il file della chiave e aprilo con un editor di testo.",
     "Download the key file and open it with a text editor."},
    {"Incolla in Kavro il nome della chiave (organizations/…/apiKeys/…) e la chiave privata PEM.",
     "Paste the key name (organizations/…/apiKeys/…) and the PEM private key into Kavro."},
    {"Solo posizioni futures",
     "Futures positions only"},
    {"Advanced Trade; gli acquisti semplici dell'app come transazioni",
     "Advanced Trade; the app's simple purchases as transactions"},
    {"Coinbase non fornisce il P&L chiuso",
     "Coinbase does not give the closed P&L"},
    {"Non fornito da Coinbase",
     "Not given by Coinbase"},
    {"Connettore non ancora disponibile in Kavro.",
     "Connector not yet available in Kavro."},
    {"Il conto Coinbase International Exchange richiede chiavi e un portale separati.",
     "The Coinbase International Exchange account needs separate keys and a separate portal."},
    {"Nel frattempo usa l'importazione da file dei dati esportati.",
     "Meanwhile use the file import of the exported data."},
    {"Questo connettore non è ancora disponibile: esporta lo storico dal portale e importalo come file.",
     "This connector is not available yet: export the history from the portal and import it as a file."},
    {"Almeno ogni 80 giorni per non perdere dati; consigliata giornaliera.",
     "At least every 80 days so as not to lose data; daily recommended."},
    {"Eseguiti, ordini e movimenti solo degli ultimi 90 giorni circa.",
     "Fills, orders and movements of about the last 90 days only."},
    {"Lo storico precedente (dal 2018) è disponibile solo con l'export CSV/Excel del sito.",
     "The earlier history (from 2018) is available only with the website's CSV/Excel export."},
    {"I conti Classic e Unified usano endpoint diversi: indica il tipo di conto.",
     "Classic and Unified accounts use different endpoints: give the account type."},
    {"Specifiche di contratti delistati non più disponibili: dimensione contratto assunta 1.",
     "Specifications of delisted contracts no longer available: contract size assumed 1."},
    {"Il copy trading non è letto.",
     "Copy trading is not read."},
    {"Accedi a Bitget e apri Gestione API dal menu del profilo.",
     "Log in to Bitget and open API Management from the profile menu."},
    {"Crea una chiave API generata dal sistema.",
     "Create a system-generated API key."},
    {"Scegli una passphrase da almeno 8 caratteri.",
     "Choose a passphrase of at least 8 characters."},
    {"Concedi solo i permessi di lettura; non abilitare mai trading, prelievi o trasferimenti.",
     "Grant only the read permissions; never enable trading, withdrawals or transfers."},
    {"Circa 90 giorni via API",
     "About 90 days through the API"},
    {"Almeno settimanale per non perdere gli eseguiti spot (7 giorni); consigliata giornaliera.",
     "At least weekly so as not to miss spot fills (7 days); daily recommended."},
    {"Eseguiti spot solo degli ultimi 7 giorni: sincronizza almeno ogni settimana.",
     "Spot fills of the last 7 days only: sync at least every week."},
    {"Eseguiti futures solo degli ultimi 3 mesi; funding degli ultimi 6 mesi.",
     "Futures fills of the last 3 months only; funding of the last 6 months."},
    {"Movimenti solo dell'ultimo anno; lo storico precedente solo con l'export dell'Order Center.",
     "Movements of the last year only; the earlier history only with the Order Center export."},
    {"Alcuni endpoint accettano chiavi di sola lettura ma scrivono: sono bloccati dal controllo di sola lettura.",
     "Some endpoints accept read-only keys but write: they are blocked by the read-only check."},
    {"L'equity storica non è fornita da KuCoin.",
     "Historical equity is not given by KuCoin."},
    {"Accedi a KuCoin e apri Gestione API dal menu del profilo.",
     "Log in to KuCoin and open API Management from the profile menu."},
    {"Crea una chiave API per il trading via API.",
     "Create an API key for API trading."},
    {"Scegli una passphrase per la chiave.",
     "Choose a passphrase for the key."},
    {"Concedi solo il permesso General (lettura); non abilitare mai Spot Trading, Futures Trading o Withdrawal.",
     "Grant only the General (read) permission; never enable Spot Trading, Futures Trading or Withdrawal."},
    {"Incolla in Kavro la API key, il secret, la passphrase e, se nota, la versione della chiave.",
     "Paste the API key, the secret, the passphrase and, when known, the key version into Kavro."},
    {"Non fornita da KuCoin",
     "Not given by KuCoin"},
    {"Spot: ultimi 7 giorni; futures: ultimi 3 mesi",
     "Spot: last 7 days; futures: last 3 months"},
    {"Ultimi 6 mesi (Classic)",
     "Last 6 months (Classic)"},
    {"Interactive Brokers — Flex Web Service",
     "Interactive Brokers — Flex Web Service"},
    {"Dati di fine giornata (chiusura report ~20:20 ET per i titoli): una sincronizzazione al giorno",
     "End-of-day data (report close ~20:20 ET for securities): one sync a day"},
    {"I nomi degli attributi XML dei report Flex non sono documentati da IBKR: Kavro usa i nomi più diffusi con alias (da validare su un report reale).",
     "The XML attribute names of Flex reports are not documented by IBKR: Kavro uses the most common names with aliases (to be validated on a real report)."},
    {"Il fuso orario di date/ore Flex è assunto America/New_York (non verificato): modificabile nelle impostazioni del conto.",
     "The time zone of Flex dates/times is assumed to be America/New_York (not verified): it can be changed in the account settings."},
    {"Limite IBKR: 1 richiesta al secondo e 10 al minuto per token; la generazione di un report può richiedere alcuni minuti.",
     "IBKR limit: 1 request per second and 10 per minute per token; generating a report can take a few minutes."},
    {"Il Realized PNL di IBKR è al netto delle commissioni (incluse nel costo medio): Kavro ricalcola il P&L dalle esecuzioni.",
     "IBKR's Realized PNL is net of commissions (included in the average cost): Kavro recomputes the P&L from the executions."},
    {"Dati intraday non disponibili: il report è di fine giornata.",
     "Intraday data not available: the report is end-of-day."},
    {"Accedi al Client Portal IBKR → Performance & Reports → Flex Queries.",
     "Log in to the IBKR Client Portal → Performance & Reports → Flex Queries."},
    {"Crea una nuova Activity Flex Query (icona +).",
     "Create a new Activity Flex Query (+ icon)."},
    {"Sezioni: Account Information, Trades (Level of Detail: Executions), Open Positions (Summary), Cash Transactions, Net Asset Value (NAV) in Base, Change in NAV, Currency Conversion Rate. In ogni sezione usa 'Select All' per i campi.",
     "Sections: Account Information, Trades (Level of Detail: Executions), Open Positions (Summary), Cash Transactions, Net Asset Value (NAV) in Base, Change in NAV, Currency Conversion Rate. In every section use 'Select All' for the fields."},
    {"Format: XML. Period: Last 365 Calendar Days (Kavro richiede comunque le date con fd/td).",
     "Format: XML. Period: Last 365 Calendar Days (Kavro asks for the dates with fd/td anyway)."},
    {"Configurazione generale: Date Format yyyyMMdd, Time Format HHmmss, separatore data/ora ';'. Se disponibili: Breakout by Day = Yes, Include Audit Trail Fields = Yes (solo conti reali).",
     "General configuration: Date Format yyyyMMdd, Time Format HHmmss, date/time separator ';'. When available: Breakout by Day = Yes, Include Audit Trail Fields = Yes (live accounts only)."},
    {"Salva la query e annota il Query ID (icona Info a sinistra del nome della query).",
     "Save the query and note the Query ID (Info icon left of the query's name)."},
    {"Apri 'Flex Web Service Configuration', attiva 'Flex Web Service Status', scegli la durata del token (da 6 ore a 1 anno) e, se vuoi, l'indirizzo IP autorizzato; salva e copia il token.",
     "Open 'Flex Web Service Configuration', turn on 'Flex Web Service Status', choose the token's duration (6 hours to 1 year) and, if you wish, the authorised IP address; save and copy the token."},
    {"In Kavro inserisci il token e il Query ID. Il token serve solo a scaricare report: non usa le tue credenziali IBKR e non permette di fare trading.",
     "In Kavro enter the token and the Query ID. The token only downloads reports: it does not use your IBKR credentials and cannot trade."},
    {"Sezione Trades, livello di dettaglio Executions",
     "Trades section, Executions level of detail"},
    {"IB Commission e valuta della commissione per esecuzione; tasse come movimenti separati",
     "IB Commission and commission currency per execution; taxes as separate movements"},
    {"Realized PNL di IBKR include le commissioni: usato solo per riconciliazione",
     "IBKR's Realized PNL includes the commissions: used for reconciliation only"},
    {"Posizioni a fine giornata della data del report",
     "End-of-day positions on the report's date"},
    {"NAV in valuta base per giorno (richiede Breakout by Day)",
     "NAV in base currency per day (needs Breakout by Day)"},
    {"Solo la cassa totale in valuta base del NAV",
     "Only the total cash in base currency of the NAV"},
    {"Cash Transactions (tipo riconosciuto per sottostringa)",
     "Cash Transactions (type recognised by substring)"},
    {"Solo se la Cash Transaction ha un tipo contenente 'transfer'",
     "Only when the Cash Transaction has a type containing 'transfer'"},
    {"Kavro legge le esecuzioni, non gli ordini",
     "Kavro reads the executions, not the orders"},
    {"I report Flex non contengono SL/TP",
     "Flex reports hold no SL/TP"},
    {"Gli interessi sono registrati come movimenti 'interessi'",
     "Interest is recorded as 'interest' movements"},
    {"Il Flex Web Service non fornisce prezzi storici",
     "The Flex Web Service gives no historical prices"},
    {"A richiesta o periodica; limite 5 richieste storiche al secondo per connessione",
     "On demand or periodic; limit of 5 historical requests per second per connection"},
    {"Il token deve avere l'ambito 'accounts' (SCOPE_VIEW): i token con ambito 'trading' sono rifiutati.",
     "The token must have the 'accounts' scope (SCOPE_VIEW): tokens with the 'trading' scope are refused."},
    {"Lo storico è scaricato a finestre settimanali dalla data di registrazione del conto.",
     "The history is downloaded in weekly windows from the account's registration date."},
    {"Limite di 5 richieste storiche al secondo per connessione.",
     "Limit of 5 historical requests per second per connection."},
    {"Il token di accesso scade e viene rinnovato con il refresh token.",
     "The access token expires and is renewed with the refresh token."},
    {"Serve un'applicazione Open API registrata dall'utente.",
     "An Open API application registered by the user is needed."},
    {"Accedi al portale Open API di cTrader con il tuo cTrader ID.",
     "Log in to the cTrader Open API portal with your cTrader ID."},
    {"Registra una nuova applicazione e attendi che sia attiva.",
     "Register a new application and wait for it to be active."},
    {"Copia il Client ID e il Client Secret dell'applicazione.",
     "Copy the application's Client ID and Client Secret."},
    {"Ottieni un token con l'autorizzazione 'accounts' (sola visualizzazione).",
     "Get a token with the 'accounts' authorisation (view only)."},
    {"Incolla in Kavro Client ID, Client Secret, access token e refresh token.",
     "Paste the Client ID, Client Secret, access token and refresh token into Kavro."},
    {"Kavro verifica che il token sia SCOPE_VIEW e rifiuta qualsiasi token con ambito 'trading'.",
     "Kavro checks that the token is SCOPE_VIEW and refuses any token with the 'trading' scope."},
    {"Livelli in vigore sugli ordini e le posizioni letti",
     "Levels in force on the orders and positions read"},
    {"Solo al momento della sincronizzazione",
     "Only at the time of the sync"},
    {"Trendbar del broker",
     "The broker's trendbars"},
    {"Non applicabile al forex e ai CFD",
     "Not applicable to forex and CFDs"},
    {"Con Kavro Bridge: dopo ogni operazione e ogni 5 minuti, mentre il terminale è aperto; con lo script: a ogni esecuzione",
     "With Kavro Bridge: after every trade and every 5 minutes, while the terminal is open; with the script: at every run"},
    {"Il terminale MetaTrader 5 deve restare aperto con Kavro Bridge attivo.",
     "The MetaTrader 5 terminal must stay open with Kavro Bridge running."},
    {"Gli orari sono nell'ora del server del broker: scegli il fuso corretto (es. NY+7).",
     "Times are in the broker's server time: choose the right time zone (e.g. NY+7)."},
    {"L'equity storica è registrata solo mentre il terminale è aperto.",
     "Historical equity is recorded only while the terminal is open."},
    {"I trasferimenti tra conti non sono distinti dai depositi e prelievi.",
     "Transfers between accounts are not told apart from deposits and withdrawals."},
    {"Lo storico dipende da quanto il server del broker invia al terminale.",
     "The history depends on how much the broker's server sends to the terminal."},
    {"Scarica Kavro Bridge per MetaTrader 5 dalla pagina del conto in Kavro.",
     "Download Kavro Bridge for MetaTrader 5 from the account page in Kavro."},
    {"In MetaTrader 5 apri File → Apri cartella dati e copia il file in MQL5/Experts.",
     "In MetaTrader 5 open File → Open Data Folder and copy the file into MQL5/Experts."},
    {"Riavvia il terminale o aggiorna l'elenco degli Expert Advisor.",
     "Restart the terminal or refresh the list of Expert Advisors."},
    {"Trascina Kavro Bridge su un grafico qualsiasi e consenti l'esportazione dei file.",
     "Drag Kavro Bridge onto any chart and allow the file export."},
    {"In Kavro indica la cartella di esportazione e il fuso orario del server del broker.",
     "In Kavro give the export folder and the time zone of the broker's server."},
    {"Lascia il terminale aperto: Kavro legge i file a ogni aggiornamento.",
     "Leave the terminal open: Kavro reads the files at every update."},
    {"S/L e T/P di ordini e posizioni esportati",
     "S/L and T/P of the exported orders and positions"},
    {"Solo mentre il terminale è aperto",
     "Only while the terminal is open"},
    {"Barre del terminale",
     "The terminal's bars"},
    {"Con Kavro Bridge: quando cambiano gli ordini e ogni 5 minuti, mentre il terminale è aperto; con lo script: a ogni esecuzione",
     "With Kavro Bridge: when the orders change and every 5 minutes, while the terminal is open; with the script: at every run"},
    {"Il terminale MetaTrader 4 deve restare aperto con Kavro Bridge attivo.",
     "The MetaTrader 4 terminal must stay open with Kavro Bridge running."},
    {"Solo lo storico caricato nella scheda Cronologia conto: seleziona 'Tutta la cronologia'.",
     "Only the history loaded in the Account History tab: select 'All History'."},
    {"Depositi e prelievi non sono distinti dalle altre righe di saldo.",
     "Deposits and withdrawals are not told apart from the other balance rows."},
    {"Di ogni ordine sono noti solo l'ultimo S/L e T/P.",
     "Of every order only the last S/L and T/P are known."},
    {"Scarica Kavro Bridge per MetaTrader 4 dalla pagina del conto in Kavro.",
     "Download Kavro Bridge for MetaTrader 4 from the account page in Kavro."},
    {"In MetaTrader 4 apri File → Apri cartella dati e copia il file in MQL4/Experts.",
     "In MetaTrader 4 open File → Open Data Folder and copy the file into MQL4/Experts."},
    {"Nella scheda Cronologia conto scegli 'Tutta la cronologia'.",
     "In the Account History tab choose 'All History'."},
    {"Solo ordini pendenti e cancellati presenti nella cronologia",
     "Only pending and cancelled orders present in the history"},
    {"Solo l'ultimo S/L e T/P di ogni ordine",
     "Only the last S/L and T/P of every order"},
    {"Righe di tipo balance",
     "Rows of the balance type"},
    {"Importazione manuale",
     "Manual import"},
    {"Solo formato XML (Activity Flex Query); i nomi degli attributi XML non sono documentati da IBKR e sono letti con alias.",
     "XML format only (Activity Flex Query); the XML attribute names are not documented by IBKR and are read with aliases."},
    {"Il fuso orario del file è quello scelto nell'importazione (predefinito America/New_York, non verificato).",
     "The file's time zone is the one chosen in the import (America/New_York by default, not verified)."},
    {"Client Portal → Performance & Reports → Flex Queries: crea un'Activity Flex Query in formato XML con le sezioni Account Information, Trades (Executions), Open Positions, Cash Transactions, NAV in Base, Currency Conversion Rate.",
     "Client Portal → Performance & Reports → Flex Queries: create an Activity Flex Query in XML format with the sections Account Information, Trades (Executions), Open Positions, Cash Transactions, NAV in Base, Currency Conversion Rate."},
    {"Esegui la query (icona freccia), scegli il periodo e scarica il file .xml.",
     "Run the query (arrow icon), choose the period and download the .xml file."},
    {"In Kavro importa il file e scegli il fuso orario America/New_York salvo diversa verifica.",
     "In Kavro import the file and choose the America/New_York time zone unless checked otherwise."},
    {"Cash Transactions",
     "Cash Transactions"},
    {"Il report non riporta l'ID posizione dei deal (salvo colonna dedicata): per conti hedging la ricostruzione esatta richiede lo script Kavro_Export.",
     "The report does not give the deals' position ID (except in a dedicated column): for hedging accounts the exact rebuild needs the Kavro_Export script."},
    {"Le intestazioni sono riconosciute in inglese; quelle italiane sono supportate per alias non verificati su file reali.",
     "The headers are recognised in English; the Italian ones are supported through aliases not verified on real files."},
    {"In MetaTrader 5 apri la scheda Cronologia (Strumenti → Cronologia) e scegli il periodo 'Tutta la cronologia'.",
     "In MetaTrader 5 open the History tab (Tools → History) and choose the period 'All History'."},
    {"Clic destro nella tabella → Report → HTML oppure Open XML (MS Office Excel 2007) e salva il file.",
     "Right-click in the table → Report → HTML or Open XML (MS Office Excel 2007) and save the file."},
    {"In Kavro importa il file e indica il fuso orario del server del broker.",
     "In Kavro import the file and give the time zone of the broker's server."},
    {"Commission + Fee",
     "Commission + Fee"},
    {"MetaTrader 4 — statement / detailed statement (HTML)",
     "MetaTrader 4 — statement / detailed statement (HTML)"},
    {"I simboli sono scritti in minuscolo da MT4 e vengono convertiti in maiuscolo.",
     "MT4 writes the symbols in lower case and they are turned into upper case."},
    {"Le intestazioni sono riconosciute in inglese; quelle italiane per alias non verificati su file reali.",
     "The headers are recognised in English; the Italian ones through aliases not verified on real files."},
    {"In MetaTrader 4 apri Terminale → Cronologia conto, clic destro → 'Tutta la cronologia'.",
     "In MetaTrader 4 open Terminal → Account History, right-click → 'All History'."},
    {"Clic destro → 'Salva come report dettagliato' (o 'Salva come report') e salva il file .htm.",
     "Right-click → 'Save as Detailed Report' (or 'Save as Report') and save the .htm file."},
    {"Ogni ordine chiuso diventa entrata + uscita",
     "Every closed order becomes an entry + an exit"},
    {"Colonna Profit (senza swap e commissioni)",
     "Profit column (without swap and commissions)"},
    {"Commission; Taxes come movimento separato",
     "Commission; Taxes as a separate movement"},
    {"Open Trades alla data del report",
     "Open Trades on the report's date"},
    {"Working Orders e ordini pendenti cancellati",
     "Working Orders and cancelled pending orders"},
    {"Saldo ed equity del riepilogo",
     "The summary's balance and equity"},
    {"Le specifiche dei contratti (moltiplicatore, valuta) non sono nel file: verifica lo strumento dopo l'importazione.",
     "The contract specifications (multiplier, currency) are not in the file: check the instrument after the import."},
    {"In modalità 'operazioni chiuse' la commissione dell'intera operazione è attribuita all'uscita.",
     "In the 'closed trades' mode the whole trade's commission is attributed to the exit."},
    {"I preset (cTrader, NinjaTrader 8) usano i nomi di colonna della documentazione ufficiale; il testo esatto delle intestazioni esportate non è verificato.",
     "The presets (cTrader, NinjaTrader 8) use the column names of the official documentation; the exact text of the exported headers is not verified."},
    {"Esporta lo storico dalla piattaforma in CSV o Excel.",
     "Export the history from the platform as CSV or Excel."},
    {"In Kavro scegli 'Importa file': Kavro propone la mappatura delle colonne (data/ora, simbolo, direzione, quantità, prezzo, commissioni…).",
     "In Kavro choose 'Import file': Kavro proposes the column mapping (date/time, symbol, direction, quantity, price, commissions…)."},
    {"Controlla l'anteprima, il fuso orario e il formato della data (giorno/mese), poi conferma.",
     "Check the preview, the time zone and the date format (day/month), then confirm."},
};

// Tried in this order, and the first template that matches is used, so a narrow one must stand
// before a wider one. "{} di lunedì non calcolabile su questi dati (1 operazione; {})." comes
// before "{} non calcolabile su questi dati ({}){}.", which would match the same text. "{} · {}"
// stands last because it would split any sentence with a dot inside its brackets. Both sides of a
// pair need the same values in the same order, and each template needs some fixed text: a bare
// "{}" would make english_value and english_text call each other without end.
constexpr Pair kTemplates[] = {
    {"non calcolabile: servono almeno {} rendimenti giornalieri (disponibili: {})",
     "not computable: at least {} daily returns are needed (available: {})"},
    {"{} operazioni chiuse escluse: P&L non disponibile nella valuta di riferimento",
     "{} closed trades excluded: P&L not available in the reference currency"},
    {"{} operazioni chiuse escluse: tasso di cambio {} non disponibile",
     "{} closed trades excluded: exchange rate {} not available"},
    {"Copertura: {} di {} operazioni con stop loss iniziale ({}%)",
     "Coverage: {} of {} trades with an initial stop loss ({}%)"},
    {"{} posizioni non valutate (vedi elenco)",
     "{} positions not valued (see the list)"},
    {"Tasso di cambio {}/{} non disponibile al {}",
     "Exchange rate {}/{} not available on {}"},
    {"Tasso di cambio {}/{} non disponibile",
     "Exchange rate {}/{} not available"},
    {"Tasso di cambio {} non disponibile: saldo escluso dai totali",
     "Exchange rate {} not available: balance excluded from totals"},
    {"Il capitale posseduto non è calcolabile: tasso di cambio {} non disponibile.",
     "Owned capital cannot be computed: exchange rate {} not available."},
    {"Movimento in {} non convertibile in {}: escluso dai totali",
     "Movement in {} not convertible to {}: excluded from totals"},
    {"Tasso {} → {} non disponibile",
     "Rate {} → {} not available"},
    {"{}; il massimo intraday dell'equity può essere più alto di quello osservato",
     "{}; the intraday equity peak may be higher than the one observed"},
    {"Regola non soddisfatta: {}",
     "Rule not met: {}"},
    {"Limite superato (verificato): {}",
     "Limit exceeded (verified): {}"},
    {"Probabile superamento del limite (dato stimato): {}",
     "Limit probably exceeded (estimated data): {}"},
    {"Obiettivo raggiunto ma regole non soddisfatte: {}",
     "Target reached but rules not met: {}"},
    {"Movimenti in {} esclusi dalla cassa netta",
     "Movements in {} excluded from net cash"},
    {"Snapshot di equity in valute diverse da {} ignorati",
     "Equity snapshots in currencies other than {} ignored"},
    {"Limite superato il {}",
     "Limit exceeded on {}"},
    {"Soglia minima superata il {}",
     "Minimum threshold breached on {}"},
    {"Giorno migliore {}: {}",
     "Best day {}: {}"},
    {"{} operazioni chiuse senza P&L noto in {}",
     "{} closed trades without a known P&L in {}"},
    {"Dati insufficienti: servono almeno {} operazioni (disponibili: {})",
     "Not enough data: at least {} trades are needed (available: {})"},
    // The security log's lines with values.
    {"PC collegato all'account Kavro {}", "PC linked to the Kavro account {}"},
    {"account Kavro creato dall'app ({})", "Kavro account created from the app ({})"},
    {"browser scollegati dall'account da questo PC: {}", "browsers unlinked from the account from this PC: {}"},
    {"PC scollegato dall'account Kavro {} ({})", "PC unlinked from the Kavro account {} ({})"},
    {"sincronizzazione bloccata: {}", "sync blocked: {}"},
    {"importazione di {} interrotta dalla chiusura: conto vuoto {} rimosso",
     "import of {} interrupted by the shutdown: empty account {} removed"},
    {"importato {} ({} esecuzioni nuove)", "imported {} ({} new executions)"},
    {"importazione #{} annullata", "import #{} undone"},
    {"backup cifrato creato: {} (verificato)", "encrypted backup created: {} (verified)"},
    {"backup cifrato creato: {} (verifica NON superata)", "encrypted backup created: {} (check NOT passed)"},
    {"ripristino preparato da {}: verrà applicato al prossimo avvio",
     "restore prepared from {}: it will be applied at the next start"},
    {"report esportato ({}): {}", "report exported ({}): {}"},
    {"conto eliminato con tutti i dati: {}", "account deleted with all its data: {}"},
    {"conto collegato: {} ({}, {})", "account linked: {} ({}, {})"},
    {"regole prop aggiornate (versione {})", "prop rules updated (version {})"},
    // The insight cards' titles and descriptions, their groups' labels last
    // ("su {}" matches any text that starts so).
    {"Nella selezione ci sono {} operazioni chiuse valutabili: ne servono almeno {} per individuare pattern con un "
     "minimo di affidabilità. Amplia il periodo o la selezione dei conti.",
     "The selection holds {} closed trades that can be evaluated: at least {} are needed to find patterns with a "
     "minimum of reliability. Widen the period or the account selection."},
    {"Risultati migliori per orario: {}", "Better results by hour: {}"},
    {"Risultati peggiori per orario: {}", "Worse results by hour: {}"},
    {"Risultati migliori per giorno: {}", "Better results by weekday: {}"},
    {"Risultati peggiori per giorno: {}", "Worse results by weekday: {}"},
    {"Risultati migliori per sessione: {}", "Better results by session: {}"},
    {"Risultati peggiori per sessione: {}", "Worse results by session: {}"},
    {"Risultati migliori per strumento: {}", "Better results by instrument: {}"},
    {"Risultati peggiori per strumento: {}", "Worse results by instrument: {}"},
    {"Nelle operazioni {} il P&L medio per trade è {} contro {} nel resto ({} vs {} trade). {}",
     "In the trades {} the average P&L per trade is {} against {} in the rest ({} vs {} trades). {}"},
    {"Strategia \"{}\": expectancy {}",
     "Strategy \"{}\": {} expectancy"},
    {"Su {} operazioni la strategia \"{}\" ha un P&L medio di {} per trade; l'intervallo di confidenza al 95% ({} – {}) "
     "{} lo zero. Le operazioni recenti però sono peggiorate in modo statisticamente significativo: {} per trade "
     "nell'ultimo terzo contro {} prima.",
     "Over {} trades the strategy \"{}\" has an average P&L of {} per trade; the 95% confidence interval ({} – {}) {} "
     "zero. The recent trades, though, got significantly worse: {} per trade in the last third against {} before."},
    {"Su {} operazioni la strategia \"{}\" ha un P&L medio di {} per trade; l'intervallo di confidenza al 95% ({} – {}) "
     "{} lo zero.",
     "Over {} trades the strategy \"{}\" has an average P&L of {} per trade; the 95% confidence interval ({} – {}) {} "
     "zero."},
    {"Commissioni elevate su {}",
     "High fees on {}"},
    {"Su {} i costi ({}) valgono il {}% del movimento lordo assoluto e il {}% di tutti i costi della selezione; il P&L "
     "lordo dello strumento è {}.",
     "On {} the costs ({}) are {}% of the absolute gross move and {}% of all the selection's costs; the instrument's "
     "gross P&L is {}."},
    {"{} operazioni su {} con stop loss registrato ({}%) hanno perso più di 1,5 volte il rischio iniziale (R < −1,5): "
     "possibili uscite oltre lo stop, slippage o stop spostati.",
     "{} of {} trades with a recorded stop loss ({}%) lost more than 1.5 times the initial risk (R < −1.5): possibly "
     "exits beyond the stop, slippage or moved stops."},
    {"Il drawdown attuale ({}) è pari al {}% del massimo drawdown registrato nella selezione ({}).",
     "The current drawdown ({}) is {}% of the largest drawdown recorded in the selection ({})."},
    {"Le operazioni {} rendono di più",
     "The {} trades earn more"},
    {"P&L medio per trade: long {} ({} trade), short {} ({} trade).",
     "Average P&L per trade: long {} ({} trades), short {} ({} trades)."},
    {"Win rate {} negli ultimi {} trade",
     "Win rate {} over the last {} trades"},
    {"Win rate degli ultimi {} trade: {}%, contro {}% nei {} precedenti.",
     "Win rate of the last {} trades: {}%, against {}% in the {} before."},
    {"Durata mediana delle operazioni {} recenti: {} min, contro {} min nel periodo precedente ({} vs {} trade).",
     "Median duration of the recent {} trades: {} min, against {} min in the previous period ({} vs {} trades)."},
    {"Prima delle {} serie di almeno 3 perdite consecutive, l'intervallo mediano tra un trade e il successivo era {} "
     "min contro {} min in generale. È una correlazione osservata, non una causa dimostrata.",
     "Before the {} streaks of at least 3 losses in a row, the median gap between one trade and the next was {} min "
     "against {} min overall. It is an observed correlation, not a proven cause."},
    {"Performance {} negli ultimi {} trade",
     "Performance {} over the last {} trades"},
    {"P&L medio per trade recente {} contro {} nei {} trade precedenti: cambiamento statisticamente significativo.",
     "Recent average P&L per trade {} against {} in the {} previous trades: a statistically significant change."},
    {"aperte tra le {}:00 e le {}:59",
     "opened between {}:00 and {}:59"},
    {"aperte nella sessione di {}",
     "opened in the {} session"},
    {"su {}",
     "on {}"},
    // Exclusions counted for one, and the pages' own exclusion notes.
    {"1 operazione chiusa esclusa: tasso di cambio {} non disponibile",
     "1 closed trade excluded: exchange rate {} not available"},
    {"{} operazioni chiuse senza P&L nella valuta di riferimento escluse",
     "{} closed trades without a P&L in the reference currency excluded"},
    {"1 operazione non convertita in {} esclusa", "1 trade not converted to {} excluded"},
    {"{} operazioni non convertite in {} escluse", "{} trades not converted to {} excluded"},
    {"1 operazione chiusa senza P&L noto in {}", "1 closed trade without a known P&L in {}"},
    {"Capitale nominale di {} non convertibile in {}", "Nominal capital of {} not convertible to {}"},
    {"Capitale non disponibile per {} conti personali", "Capital not available for {} personal accounts"},
    {"Movimenti prop in {} non convertibili: esclusi", "Prop movements in {} not convertible: excluded"},
    {"Alcuni addebiti del conto non sono convertibili in {}: esclusi dai totali.",
     "Some account charges cannot be converted to {}: excluded from the totals."},
    {"1 esecuzione con commissione non convertibile in {}: esclusa dalla ripartizione maker/taker.",
     "1 fill with a fee not convertible to {}: excluded from the maker/taker split."},
    {"{} esecuzioni con commissione non convertibile in {}: escluse dalla ripartizione maker/taker.",
     "{} fills with a fee not convertible to {}: excluded from the maker/taker split."},
    {"Tasso di cambio {} non disponibile al {}", "Exchange rate {} not available on {}"},
    {"Tasso di cambio {} non disponibile", "Exchange rate {} not available"},
    {"Tasso {} non disponibile", "Rate {} not available"},
    {"la passphrase deve avere almeno {} caratteri", "the passphrase must have at least {} characters"},
    {"Backup non valido: {}.", "Invalid backup: {}."},
    // Answers that rank groups: the highest or lowest group (the words of
    // the order written out, a label having spaces of its own), a named
    // weekday's figure, and their notes.
    {"{} con {} più alto: {} ({} — 1 operazione; {}).", "{} with the highest {}: {} ({} — 1 trade; {})."},
    {"{} con {} più alto: {} ({} — {} operazioni; {}).", "{} with the highest {}: {} ({} — {} trades; {})."},
    {"{} con {} più basso: {} ({} — 1 operazione; {}).", "{} with the lowest {}: {} ({} — 1 trade; {})."},
    {"{} con {} più basso: {} ({} — {} operazioni; {}).", "{} with the lowest {}: {} ({} — {} trades; {})."},
    {"{} con {} più alta: {} ({} — 1 operazione; {}).", "{} with the highest {}: {} ({} — 1 trade; {})."},
    {"{} con {} più alta: {} ({} — {} operazioni; {}).", "{} with the highest {}: {} ({} — {} trades; {})."},
    {"{} con {} più bassa: {} ({} — 1 operazione; {}).", "{} with the lowest {}: {} ({} — 1 trade; {})."},
    {"{} con {} più bassa: {} ({} — {} operazioni; {}).", "{} with the lowest {}: {} ({} — {} trades; {})."},
    {"{} con {} più alti: {} ({} — 1 operazione; {}).", "{} with the highest {}: {} ({} — 1 trade; {})."},
    {"{} con {} più alti: {} ({} — {} operazioni; {}).", "{} with the highest {}: {} ({} — {} trades; {})."},
    {"{} con {} più bassi: {} ({} — 1 operazione; {}).", "{} with the lowest {}: {} ({} — 1 trade; {})."},
    {"{} con {} più bassi: {} ({} — {} operazioni; {}).", "{} with the lowest {}: {} ({} — {} trades; {})."},
    {"{} di lunedì non calcolabile su questi dati (1 operazione; {}).", "{} on Monday not computable on these data (1 trade; {})."},
    {"{} di lunedì non calcolabile su questi dati ({} operazioni; {}).", "{} on Monday not computable on these data ({} trades; {})."},
    {"{} di martedì non calcolabile su questi dati (1 operazione; {}).", "{} on Tuesday not computable on these data (1 trade; {})."},
    {"{} di martedì non calcolabile su questi dati ({} operazioni; {}).", "{} on Tuesday not computable on these data ({} trades; {})."},
    {"{} di mercoledì non calcolabile su questi dati (1 operazione; {}).", "{} on Wednesday not computable on these data (1 trade; {})."},
    {"{} di mercoledì non calcolabile su questi dati ({} operazioni; {}).", "{} on Wednesday not computable on these data ({} trades; {})."},
    {"{} di giovedì non calcolabile su questi dati (1 operazione; {}).", "{} on Thursday not computable on these data (1 trade; {})."},
    {"{} di giovedì non calcolabile su questi dati ({} operazioni; {}).", "{} on Thursday not computable on these data ({} trades; {})."},
    {"{} di venerdì non calcolabile su questi dati (1 operazione; {}).", "{} on Friday not computable on these data (1 trade; {})."},
    {"{} di venerdì non calcolabile su questi dati ({} operazioni; {}).", "{} on Friday not computable on these data ({} trades; {})."},
    {"{} di sabato non calcolabile su questi dati (1 operazione; {}).", "{} on Saturday not computable on these data (1 trade; {})."},
    {"{} di sabato non calcolabile su questi dati ({} operazioni; {}).", "{} on Saturday not computable on these data ({} trades; {})."},
    {"{} di domenica non calcolabile su questi dati (1 operazione; {}).", "{} on Sunday not computable on these data (1 trade; {})."},
    {"{} di domenica non calcolabile su questi dati ({} operazioni; {}).", "{} on Sunday not computable on these data ({} trades; {})."},
    {"{} di lunedì: {} (1 operazione; {}).", "{} on Monday: {} (1 trade; {})."},
    {"{} di lunedì: {} ({} operazioni; {}).", "{} on Monday: {} ({} trades; {})."},
    {"{} di martedì: {} (1 operazione; {}).", "{} on Tuesday: {} (1 trade; {})."},
    {"{} di martedì: {} ({} operazioni; {}).", "{} on Tuesday: {} ({} trades; {})."},
    {"{} di mercoledì: {} (1 operazione; {}).", "{} on Wednesday: {} (1 trade; {})."},
    {"{} di mercoledì: {} ({} operazioni; {}).", "{} on Wednesday: {} ({} trades; {})."},
    {"{} di giovedì: {} (1 operazione; {}).", "{} on Thursday: {} (1 trade; {})."},
    {"{} di giovedì: {} ({} operazioni; {}).", "{} on Thursday: {} ({} trades; {})."},
    {"{} di venerdì: {} (1 operazione; {}).", "{} on Friday: {} (1 trade; {})."},
    {"{} di venerdì: {} ({} operazioni; {}).", "{} on Friday: {} ({} trades; {})."},
    {"{} di sabato: {} (1 operazione; {}).", "{} on Saturday: {} (1 trade; {})."},
    {"{} di sabato: {} ({} operazioni; {}).", "{} on Saturday: {} ({} trades; {})."},
    {"{} di domenica: {} (1 operazione; {}).", "{} on Sunday: {} (1 trade; {})."},
    {"{} di domenica: {} ({} operazioni; {}).", "{} on Sunday: {} ({} trades; {})."},
    {"Nessuna operazione chiusa di {} ({}).", "No closed trade on {} ({})."},
    {"Non ci sono dati sufficienti per confrontare {} ({}).", "There are not enough data to compare {} ({})."},
    {"Campione ridotto ({} operazioni): il confronto ha bassa affidabilità statistica.",
     "Small sample ({} trades): the comparison has a low statistical reliability."},
    {"Metrica calcolata separatamente per ogni {} dal motore analitico.",
     "Metric computed separately for each {} by the analytics engine."},
    // The fee-saving what-if and the strategies' trend.
    {"Ipotesi: evitando il {}% delle operazioni con il risultato lordo più vicino a zero ({} su {}), avresti pagato {} "
     "{} in meno di costi. Quelle operazioni avevano però un P&L lordo complessivo di {}, quindi il P&L netto sarebbe "
     "cambiato di {} ({}).",
     "Hypothesis: by avoiding the {}% of trades with the gross result closest to zero ({} of {}), you would have paid "
     "{} {} less in costs. Those trades, however, had a total gross P&L of {}, so the net P&L would have changed by {} "
     "({})."},
    {"Nessuna strategia annotata con almeno 20 operazioni ({}): annota la strategia nel Trading Journal per "
     "abilitare questa analisi.",
     "No strategy noted on at least 20 trades ({}): note the strategy in the Trading Journal to enable this "
     "analysis."},
    {"{} strategie mostrano un peggioramento statisticamente significativo: {} ({}).",
     "A statistically significant deterioration in {} strategies: {} ({})."},
    {"1 strategia mostra un peggioramento statisticamente significativo: {} ({}).",
     "A statistically significant deterioration in 1 strategy: {} ({})."},
    {"Nessuna strategia mostra un peggioramento statisticamente significativo tra le operazioni recenti e quelle "
     "precedenti ({} strategie analizzate; {}).",
     "No strategy shows a statistically significant deterioration between the recent trades and the earlier ones ({} "
     "strategies analysed; {})."},
    {"Nessuna strategia mostra un peggioramento statisticamente significativo tra le operazioni recenti e quelle "
     "precedenti (1 strategia analizzata; {}).",
     "No strategy shows a statistically significant deterioration between the recent trades and the earlier ones (1 "
     "strategy analysed; {})."},
    // Answers to questions.
    {"Hai chiuso 1 operazione ({}).", "You closed 1 trade ({})."},
    {"Hai chiuso {} operazioni ({}).", "You closed {} trades ({})."},
    {"Di {} hai chiuso 1 operazione ({}).", "On {} you closed 1 trade ({})."},
    {"Di {} hai chiuso {} operazioni ({}).", "On {} you closed {} trades ({})."},
    {"{} con più operazioni chiuse: {} ({}; {}).", "{} with the most closed trades: {} ({}; {})."},
    {"{} con meno operazioni chiuse: {} ({}; {}).", "{} with the fewest closed trades: {} ({}; {})."},
    {"{}: {} su 1 operazione chiusa ({}).", "{}: {} over 1 closed trade ({})."},
    {"{}: {} su {} operazioni chiuse ({}).", "{}: {} over {} closed trades ({})."},
    {"{} non calcolabile su questi dati ({}){}.", "{} not computable on these data ({}){}."},
    {"Le {} operazioni migliori per P&L netto ({}).", "The {} best trades by net P&L ({})."},
    {"Le {} operazioni peggiori per P&L netto ({}).", "The {} worst trades by net P&L ({})."},
    {"L'operazione migliore per P&L netto ({}).", "The best trade by net P&L ({})."},
    {"L'operazione peggiore per P&L netto ({}).", "The worst trade by net P&L ({})."},
    {"Ho trovato {} insight ({}), ordinati per affidabilità e rilevanza.",
     "I found {} insights ({}), ordered by reliability and relevance."},
    {"Nessuna operazione chiusa trovata ({}).", "No closed trade found ({})."},
    {"Qualità dei dati: {}.", "Data quality: {}."},
    {"{}; 1 operazione esclusa per P&L non convertibile", "{}; 1 trade excluded for a P&L that cannot be converted"},
    {"{}; {} operazioni escluse per P&L non convertibile", "{}; {} trades excluded for a P&L that cannot be converted"},
    {"ultimi {} giorni", "last {} days"},
    {"conti: {}", "accounts: {}"},
    {"strumenti: {}", "instruments: {}"},
    {"sessione: {}", "session: {}"},
    {": {}", ": {}"},
    // Parts joined by a middle dot, each in English where it has one.
    {"{} · {}", "{} · {}"},
};

// Gathers the four tables of fixed texts into one hash map for english_text. Keys match byte for
// byte: "Calcolabile solo con profitto totale positivo" is listed both with and without its final
// full stop, and "Win rate" and "win rate" are two entries.
const std::unordered_map<std::string_view, std::string_view>& exact_texts() {
  // A function-local static is built once, on the first call, and C++ makes that first build run
  // once even when several threads arrive together. Later calls just return the reference.
  static const auto table = [] {
    // Keys and values are views of string literals, which last as long as the program, so the map
    // copies no text and a lookup needs no temporary string.
    std::unordered_map<std::string_view, std::string_view> t;
    // emplace leaves an existing key alone. Should the same Italian text stand in two tables, the
    // English of the table loaded first is the one used.
    for (const auto& p : kCatalogue) t.emplace(p);
    for (const auto& p : kNotes) t.emplace(p);
    for (const auto& p : kPageTexts) t.emplace(p);
    for (const auto& p : kConnectorTexts) t.emplace(p);
    return t;
  }();
  return table;
}

// The values of `text` where `tmpl` has "{}", each the shortest that lets
// the rest match; none when the text is not of that template.
std::optional<std::vector<std::string_view>> match_template(std::string_view text, std::string_view tmpl) {
  // The fixed parts of the template, in order. A template with n holes gives n + 1 pieces, and a
  // piece is empty where a hole stands at the very start or end: "{} · {}" gives "", " · " and "".
  std::vector<std::string_view> pieces;
  // The loop has no condition of its own: it ends at the break, after the piece behind the last
  // hole has been stored.
  for (std::size_t at = 0;;) {
    const auto hole = tmpl.find("{}", at);
    // When no hole is left, the length passed is npos and the piece runs to the end of the
    // template.
    pieces.push_back(tmpl.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at));
    // The test comes after the push, so the last piece is kept and the vector has at least one
    // entry, even for an empty template. The front() and back() below depend on that.
    if (hole == std::string_view::npos) break;
    // Steps over the two characters of "{}".
    at = hole + 2;
  }
  // The first and last pieces are tied to the ends of the text. Only the pieces between them have
  // to be searched for.
  const std::string_view first = pieces.front();
  const std::string_view last = pieces.back();
  // Fewer than two pieces means a template without holes, which is a fixed text and belongs in the
  // exact tables. The length test stops the two ends from sharing characters: with "ab" and "ba"
  // around a hole, the text "aba" passes both end tests though the ends overlap. It also ensures
  // that pos does not start beyond end below.
  if (pieces.size() < 2 || text.size() < first.size() + last.size() || !text.starts_with(first) ||
      !text.ends_with(last)) {
    return std::nullopt;
  }
  // Views into the caller's text, one for each hole, in the order of the template. They are valid
  // only while that text is.
  std::vector<std::string_view> values;
  std::size_t pos = first.size();
  // Where the last piece begins. No middle piece may reach past this point, or the same characters
  // would be used twice.
  const std::size_t end = text.size() - last.size();
  // Goes through the middle pieces alone. With a single hole there are none, and the value is all
  // that lies between the two ends.
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    // Takes the first place where the piece occurs and does not try later ones. "A · B · C"
    // against "{} · {}" gives "A" and "B · C", and english_value then sends the second part
    // through the templates again, so longer lists are worked off from the left.
    const auto found = text.find(pieces[i], pos);
    // A piece that is missing, or found only where it would run into the last piece, means the
    // text is not of this template. The values gathered so far are dropped with the return.
    if (found == std::string_view::npos || found + pieces[i].size() > end) return std::nullopt;
    // With "Giorno migliore {}: {}" and the text "Giorno migliore 2024-03-05: 120", pos starts
    // after "Giorno migliore " and the piece ": " is found behind the date, so the first value is
    // "2024-03-05".
    values.push_back(text.substr(pos, found - pos));
    // The next search starts behind this piece, so the pieces must occur in the order of the
    // template and cannot overlap.
    pos = found + pieces[i].size();
  }
  // The last hole takes the rest up to the last piece, "120" in the example above. It may be
  // empty, and the length is not negative because the checks above keep pos at or below end.
  values.push_back(text.substr(pos, end - pos));
  return values;
}

// True for a character that can be part of a written number. It is used to look at the character
// before a digit or a phrase, to tell whether a number is already under way there.
bool is_count_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; }

// Compares with the ASCII digits directly. std::isdigit would need a cast, since the bytes of
// accented letters, − or € can be negative as a char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of an Italian number form starting at `at` ("1.234,56", "0,60",
// "100.000"), or npos: not a date ("19.12"), a list ("1,2,3") or a machine
// decimal ("0.40000000"), as the page reads them too.
std::size_t italian_number_end(std::string_view s, std::size_t at) {
  // Gives the index of the first character that is not a digit, or the size of the text when
  // digits run to its end. The result can thus be one past the last character, so it has to be
  // checked before it is used as an index.
  const auto digits_from = [&](std::size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
  };
  // Includes the bounds check, so the code below can look up to three characters ahead near the
  // end of the text.
  const auto digit_at = [&](std::size_t i) { return i < s.size() && is_digit(s[i]); };
  // Not followed by a digit, nor by a separator and a digit.
  const auto ends_here = [&](std::size_t end) {
    // Accepts a full stop or comma that ends a sentence or a list item, as in "1.234." or "0,60,
    // ", since no digit follows it. It refuses "1.234.56", where a separator and a digit come next
    // and the whole is no number of this form.
    return !digit_at(end) && !((end < s.size() && (s[end] == '.' || s[end] == ',')) && digit_at(end + 1));
  };
  // The end of the first run of digits. The caller passes the index of a digit, so the run has at
  // least one, and s[at] below is read on the strength of that too.
  const std::size_t whole = digits_from(at);
  // Up to three digits, not a leading zero, then groups of three after dots,
  // and maybe a decimal comma.
  if (s[at] != '0' && whole - at <= 3) {
    // The loop below takes a dot and three digits as one step of four. For "1.234.567" the end
    // moves from 1 to 5 to 9. For "19.12" it does not move, as only two digits follow the dot.
    std::size_t end = whole;
    while (end < s.size() && s[end] == '.' && digit_at(end + 1) && digit_at(end + 2) && digit_at(end + 3)) end += 4;
    // At least one group was taken, so a dot is known to be a thousands separator here. With no
    // group, the number can still be one with a decimal comma alone, which is tried further down.
    if (end > whole) {
      // A decimal part may follow the groups: in "1.234,56" the groups end at 5 and the decimals
      // at 8. A comma without a digit behind it is punctuation and stays outside the number.
      if (end < s.size() && s[end] == ',' && digit_at(end + 1)) end = digits_from(end + 1);
      // The answer is final either way. In "1.2345" one group is taken but another digit follows,
      // so this is no Italian number. The branch below could not help, since the first run of
      // digits ends at a dot and not at a comma.
      return ends_here(end) ? end : std::string_view::npos;
    }
  }
  // A decimal comma.
  if (whole < s.size() && s[whole] == ',' && digit_at(whole + 1)) {
    // Reached for a number without groups, including one with a leading zero or with more than
    // three digits: "0,60" ends at 4 and "1234,5" at 6.
    const std::size_t end = digits_from(whole + 1);
    // In "1,2,3" the run ends at 3, where another comma and digit follow, so it is taken as a list
    // and not as the decimal 1,2.
    if (ends_here(end)) return end;
  }
  // Also the answer for a plain whole number such as "250": it has no separator, so there is
  // nothing to change. "0.40000000" ends up here as well, because of its leading zero and its dot.
  return std::string_view::npos;
}

// The text with every Italian number form written the English way
// ("−1.234,56 EUR" -> "−1,234.56 EUR").
std::string english_number_forms(std::string_view text) {
  // Works on a copy and swaps characters one for one. The length does not change, so the indexes
  // from italian_number_end stay right while the text is being edited.
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A number is tried at its first digit and nowhere inside it. Without the look back, "1,2,3"
    // would be refused at the 1 and tried again at the 2, where "2,3" passes as a decimal and
    // would become "2.3". The minus sign − is not such a character, so a negative number is still
    // found.
    if (!is_digit(out[i]) || (i > 0 && is_count_char(out[i - 1]))) continue;
    const std::size_t end = italian_number_end(out, i);
    // Not a number of the Italian form. The index moves on by one, and the check above passes over
    // the rest of its digits.
    if (end == std::string_view::npos) continue;
    // Dots and commas are exchanged in one pass: "1.234.567,8" becomes "1,234,567.8". Two
    // replacements in turn would turn the first kind into the second and then both back into one.
    // The input has to be in the Italian form, as "1,234" is read here as a decimal.
    for (std::size_t k = i; k < end; ++k) {
      if (out[k] == '.') out[k] = ',';
      else if (out[k] == ',') out[k] = '.';
    }
    // Goes to the last character of the number, and the loop's own step then moves past it.
    i = end - 1;
  }
  return out;
}

// A value inside a template: a rule name (or a list of them) has its
// English too; numbers in the English form; dates and codes stay as they are.
std::string english_value(std::string_view value) {
  // The whole value first (a label with commas of its own), then each part
  // of a list.
  if (std::string whole = english_text(value); whole != value) return whole;
  // Reached when the value as a whole has no English of its own. It is then taken as a list:
  // "Perdita massima, Obiettivo di profitto" gives "Maximum loss, Profit target", each name looked
  // up by itself.
  std::string out;
  for (std::size_t at = 0;;) {
    // The space is part of the separator, so the decimal comma in "0,60" does not split a number
    // in two.
    const auto comma = value.find(", ", at);
    // Without a further separator the part runs to the end. A value with no ", " in it is handled
    // as a list of one.
    const auto part = value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    // A part with no English of its own (a figure, a code) keeps its words.
    std::string english = english_text(part);
    // english_text returns its argument when it finds nothing, so an equal result means there is
    // no other wording for this part, and its numbers are then rewritten. A part that did change
    // has had the numbers in its values rewritten on the way, and doing so twice could swap the
    // separators back.
    out += english == part ? english_number_forms(part) : english;
    if (comma == std::string_view::npos) break;
    // The separator is put back as it was, so a list keeps the same number of parts in the same
    // order.
    out += ", ";
    // Skips the comma and the space.
    at = comma + 2;
  }
  return out;
}

// A template writes its nouns in the plural: after a count of 1 (not part of
// a larger number) they go in the singular, "1 trades" -> "1 trade".
std::string singular_after_one(std::string text) {
  // Pairs of the plural with its 1 in front and the singular. The 1 is part of the phrase, so a
  // plural after another count is not found at all. "1 closed trades" needs its own line because
  // "1 trades" does not occur in it. A template that puts a count before another noun needs that
  // noun added here.
  static constexpr std::pair<std::string_view, std::string_view> kNouns[] = {
      {"1 closed trades", "1 closed trade"}, {"1 trades", "1 trade"}, {"1 fills", "1 fill"},
      {"1 positions", "1 position"},         {"1 insights", "1 insight"}, {"1 days", "1 day"},
      {"1 strategies", "1 strategy"},
  };
  for (const auto& [many, one] : kNouns) {
    // Goes through all the places where the phrase occurs. The search goes on behind the length of
    // the singular, which is where the text continues after a replacement, and which is still a
    // step forward when nothing was replaced.
    for (std::size_t at = text.find(many); at != std::string::npos; at = text.find(many, at + one.size())) {
      // Rejects a 1 that ends a larger number. In "21 trades" the phrase is found at index 1, but
      // a 2 stands before it. A dot or comma before it counts in the same way, as in "1,1".
      const bool starts = at == 0 || !(is_count_char(text[at - 1]));
      const std::size_t end = at + many.size();
      // The phrase must not be the start of a longer word. The cast is needed because std::isalpha
      // is undefined for negative values, and the bytes of characters outside ASCII can be
      // negative.
      const bool whole = end == text.size() || !std::isalpha(static_cast<unsigned char>(text[end]));
      // The text gets shorter here, so end no longer fits afterwards. It is worked out again for
      // the next place found.
      if (starts && whole) text.replace(at, many.size(), one);
    }
  }
  return text;
}

// Replaces a text in place. english_text gives back a new string before the assignment starts, so
// the view it was given is not changed while it is being read. A text without English stays as it
// was.
void to_english(std::string& text) { text = english_text(text); }
// An absent text stays absent and is not turned into an empty one, so the code that tests for a
// note still sees none.
void to_english(std::optional<std::string>& text) {
  if (text) to_english(*text);
}
// Each entry is translated by itself, so the list keeps its length and order. With these overloads
// the functions below make the same call for a plain text, an optional one or a list.
void to_english(std::vector<std::string>& texts) {
  for (auto& t : texts) to_english(t);
}

// Goes through the texts of one evaluation that can be Italian: labels and notes of the rules,
// notes of the days, general notes and the verdict. Figures, states and the certainty are not
// texts and are left to the table code.
void to_english(engine::PropEvaluation& e) {
  // Pointers to the six rules, so the changes reach the evaluation itself: a list of the rules by
  // value would hold copies. prop_tables walks the same six members, and a rule added to one list
  // belongs in the other.
  for (auto* r : {&e.profit_target, &e.daily_loss, &e.max_loss, &e.trading_days, &e.consistency, &e.position_size}) {
    to_english(r->label_it);
    to_english(r->note_it);
  }
  // The days are taken by reference, as the notes have to be changed where they are.
  for (auto& day : e.daily_loss_days) to_english(day.note_it);
  to_english(e.notes_it);
  // A verdict may name rules inside a template: "Limite superato (verificato): Perdita massima"
  // matches "Limite superato (verificato): {}", and its value is looked up in turn, which gives
  // "Limit exceeded (verified): Maximum loss".
  to_english(e.verdict.summary_it);
  // These texts later appear as notes under the evaluation table, where prop_tables puts the
  // account's name before each. They have to be translated before that, as the name in front would
  // keep a fixed text from being found.
  to_english(e.verdict.missing_it);
}

}  // namespace

// Looks for a fixed text first and then tries the templates in their order. "Copertura: 3 di 12
// operazioni con stop loss iniziale (25,0%)" is no fixed text. It matches a template with the
// values "3", "12" and "25,0", and becomes "Coverage: 3 of 12 trades with an initial stop loss
// (25.0%)".
std::string english_text(std::string_view italian) {
  const auto& exact = exact_texts();
  // One hash lookup settles the fixed texts, and it comes first so that a text with its own entry
  // is not taken apart by a wide template such as "{} · {}".
  if (auto it = exact.find(italian); it != exact.end()) return std::string(it->second);
  // A plain walk through the table. A text that is in neither list is compared with every template
  // before it is given back.
  for (const auto& [it_form, en_form] : kTemplates) {
    // The values are views into the argument, which stays alive for the whole call.
    auto values = match_template(italian, it_form);
    if (!values) continue;
    std::string out;
    // The number of the next value to put in. Values are used in the order in which they were
    // found, whatever words stand between them.
    std::size_t k = 0;
    // Splits the English template at its holes in the same way as match_template does with the
    // Italian one, but writes the pieces out at once.
    for (std::size_t at = 0;;) {
      const auto hole = en_form.find("{}", at);
      // The fixed words up to the next hole, or up to the end when there is none. They are copied
      // as they stand, without any lookup or change of numbers.
      out += en_form.substr(at, hole == std::string_view::npos ? std::string_view::npos : hole - at);
      // Tested after the copy, so the words behind the last hole are written before the loop ends.
      if (hole == std::string_view::npos) break;
      // A value can be a text with English of its own. In "Hai chiuso 3 operazioni (oggi ·
      // Londra)." the second value is "oggi · Londra", which matches "{} · {}" in turn, and the
      // result is "You closed 3 trades (today · London)." A value is shorter than the text it came
      // from, so the nesting ends. The bound on k leaves a surplus hole empty and does not read
      // past the vector.
      if (k < values->size()) out += english_value((*values)[k++]);
      at = hole + 2;
    }
    // Done on the finished sentence, because the count and the noun meet only there: the value "1"
    // and the fixed " closed trades excluded" give "1 closed trades excluded", which becomes "1
    // closed trade excluded". Fixed texts return earlier and do not pass through this.
    return singular_after_one(out);
  }
  // A text that is not known is given back unchanged, which lets names, codes and figures pass
  // through. english_value depends on it, as it compares the result with what it passed in.
  return std::string(italian);
}

// Changes the report's Italian texts to English in place. It has to run before the tables are
// built, since they take their texts from these fields, and before report_count_texts, which looks
// for English phrases when the report is English. The report's language is not tested here, so the
// caller decides when to call it.
void english_report_texts(ReportData& report) {
  // The notes of the report as a whole are there in any report, so they need no test.
  to_english(report.meta.notes);
  // Sections that were not asked for are absent, and each is tested before it is used. An absent
  // section stays absent.
  if (report.summary) {
    to_english(report.summary->notes);
    // The note on a metric is optional, and the overload for optional texts leaves a missing one
    // missing. The figure itself is not touched.
    for (auto& m : report.summary->metrics) to_english(m.note_it);
  }
  // For the capital section, the general notes and the note on each line are translated. The names
  // on the lines are left as they are.
  if (report.capital) {
    to_english(report.capital->notes);
    for (auto& line : report.capital->lines) to_english(line.note);
  }
  // One optional text explains the capital base. drawdown_tables puts it under the summary table
  // when it is there. The section's other words are chosen by language in the table code.
  if (report.drawdowns) to_english(report.drawdowns->capital_base_note);
  // Only the group of trades without a strategy or tag: the others are the
  // trader's own names.
  for (auto& b : report.breakdowns) {
    // Groups are taken by reference, since a label is changed in place. The table of the breakdown
    // is built from that label later.
    for (auto& g : b.groups) {
      // The key, and not the label, marks this group. If every label were looked up, a strategy
      // that the trader had named "Londra" would be turned into "London", because that word is
      // among the fixed texts.
      if (g.key == "__none__") to_english(g.label);
    }
  }
  if (report.trades) {
    // Of a trade row only its notes are looked up. Names of accounts, instruments or strategies
    // could happen to equal a fixed text and must not change.
    for (auto& row : report.trades->rows) to_english(row.notes);
  }
  if (report.prop) {
    // The section holds a list of entries inside an optional, hence the dereference before the
    // loop.
    for (auto& p : *report.prop) {
      // An entry without an evaluation holds no texts to translate here. prop_tables writes "Rules
      // not configured" for it in the report's language by itself.
      if (p.evaluation) to_english(*p.evaluation);
    }
  }
  // The names of the metrics are not changed here, because they exist in both languages and
  // notes_and_formulas_table picks the right one.
  for (auto& m : report.methodology.metrics) {
    // Formulas contain words as well: "netto_conto / Σ netto × 100" becomes "account_net / Σ net ×
    // 100". They are found as whole texts, so one changed character in a formula needs the same
    // change in its entry in the catalogue.
    to_english(m.formula);
    // Descriptions and limits are matched as whole texts too. One that has no entry stays in
    // Italian in the English report.
    to_english(m.description_it);
    to_english(m.limits_it);
  }
}

namespace {

// One phrase in its two forms. counted_text searches for the plural and writes the singular when
// the count is 1.
struct Counted {
  // The form looked for in the notes, which are written with the plural whatever the count. It
  // starts right after the count and its space.
  std::string_view plural;
  // Replaces the whole plural phrase, so it has to repeat the words that do not change as well,
  // such as "without a known P&L".
  std::string_view singular;
};

// The phrases a count of trades or rates stands before in the notes.
constexpr Counted kCountedIt[] = {
    {"operazioni chiuse escluse", "operazione chiusa esclusa"},
    {"operazioni chiuse senza P&L noto", "operazione chiusa senza P&L noto"},
    {"operazioni con costi non convertibili", "operazione con costi non convertibili"},
    {"operazioni aperte: conteggiate a parte, escluse", "operazione aperta: conteggiata a parte, esclusa"},
    {"operazioni aperte", "operazione aperta"},
    {"cambi giornalieri mancanti", "cambio giornaliero mancante"},
};
// The wording has to agree with the English that english_text gives for the notes: "{} closed
// trades excluded: exchange rate {} not available" is met by the first entry here. If a template
// is reworded, the phrase has to follow, or its counts are no longer grouped.
constexpr Counted kCountedEn[] = {
    {"closed trades excluded", "closed trade excluded"},
    {"closed trades without a known P&L", "closed trade without a known P&L"},
    {"trades with fees not convertible", "trade with fees not convertible"},
    {"open trades", "open trade"},
    {"missing daily FX rates", "missing daily FX rate"},
};

}  // namespace

// Writes a count with a separator between groups of three digits, counted from the right: 1234567
// gives "1.234.567" in Italian and "1,234,567" in English. Counts below 1000 come out as they are.
std::string grouped_count(std::uint64_t n, ReportLang lang) {
  const auto digits = std::to_string(n);
  const char sep = lang == ReportLang::En ? ',' : '.';
  std::string out;
  // Room for the digits and the largest possible number of separators, so the string does not grow
  // in the loop: 7 digits reserve 9 characters, exactly what "1.234.567" takes.
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in when the digits still to come are a multiple of three. With seven digits
    // that is at i = 1, with six left, and at i = 4, with three left. The test on i keeps "123456"
    // from starting with a separator, since there all six digits are still to come at i = 0.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(sep);
    out.push_back(digits[i]);
  }
  return out;
}

// Copies the text and changes nothing but a count that stands right before one of the known
// phrases: "1234 operazioni aperte" becomes "1.234 operazioni aperte", and "1 operazioni aperte"
// becomes "1 operazione aperta". Dates, amounts and other numbers are copied as they are. A second
// run changes nothing more, since neither a grouped count nor a singular is found again.
std::string counted_text(std::string_view text, ReportLang lang) {
  // The two tables have different lengths and so different array types. Wrapping each in a span
  // gives the conditional one type for both.
  const std::span<const Counted> phrases =
      lang == ReportLang::En ? std::span<const Counted>(kCountedEn) : std::span<const Counted>(kCountedIt);
  std::string out;
  // A little room for separators. It is a guess and no limit, as the string can still grow.
  out.reserve(text.size() + 4);
  std::size_t i = 0;
  // The index moves by one character, by a run of digits or by a whole phrase, so each branch sets
  // it itself.
  while (i < text.size()) {
    // A count starts a word: no digit, point or comma just before it.
    const bool starts = is_digit(text[i]) &&
                        (i == 0 || (!is_digit(text[i - 1]) && text[i - 1] != '.' && text[i - 1] != ','));
    // Any other character is copied by itself. That includes the bytes of accented letters and the
    // later digits of a number already under way: in "1.234" the 2 follows a dot and starts no
    // count.
    if (!starts) {
      out.push_back(text[i++]);
      continue;
    }
    // The loop below moves j to the end of the digits. There is at least one, because the
    // character at i was just found to be a digit.
    std::size_t j = i;
    while (j < text.size() && is_digit(text[j])) ++j;
    const auto digits = text.substr(i, j - i);
    // Points into one of the constant tables, which outlive the call. It stays null when no phrase
    // follows the number.
    const Counted* hit = nullptr;
    // Exactly one space must separate the count from the phrase. The limit of 19 digits keeps
    // std::stoull below from throwing: the largest number of 19 digits is
    // 9,999,999,999,999,999,999, which is under the 64-bit maximum of 18,446,744,073,709,551,615,
    // while one of 20 digits may be over it.
    if (j < text.size() && text[j] == ' ' && digits.size() <= 19) {
      // j is the index of the space, so j + 1 is at most the size of the text and substr is valid.
      // With nothing behind the space the rest is empty and no phrase matches.
      const auto rest = text.substr(j + 1);
      // The first phrase that fits is taken, so a longer phrase must stand in the table before a
      // shorter one that begins it. With "operazioni aperte" first, "1 operazioni aperte:
      // conteggiate a parte, escluse" would become "1 operazione aperta: conteggiate a parte,
      // escluse", with the second half left in the plural.
      for (const auto& c : phrases) {
        // Only the start has to agree: what follows the phrase, such as the reason after a colon,
        // is copied afterwards as ordinary text.
        if (rest.starts_with(c.plural)) {
          hit = &c;
          break;
        }
      }
    }
    // A number without a known phrase is copied digit for digit. The whole run is taken at once
    // and keeps its leading zeros, as in the month of "2024-03-05".
    if (hit == nullptr) {
      out.append(digits);
      i = j;
      continue;
    }
    // The text of the digits is needed as a value both for the grouping and for the test on 1.
    // std::stoull takes a std::string, hence the copy from the view.
    const std::uint64_t n = std::stoull(std::string(digits));
    out += grouped_count(n, lang);
    // The space belongs to the part that is skipped in the source, so it has to be written again.
    out.push_back(' ');
    // Only a count of exactly 1 takes the singular, so 0 keeps the plural: "0 operazioni aperte".
    out.append(n == 1 ? hit->singular : hit->plural);
    // Skips the digits, the space and the plural in the source. The length of the plural is right
    // even when the singular was written, as the plural is what stands in the text.
    i = j + 1 + hit->plural.size();
  }
  return out;
}

// Groups the counts and corrects the number of the nouns in the notes of a report, in place. It
// follows the report's own language. In an English report it has to run after
// english_report_texts: before that the notes are still Italian and none of the English phrases
// would be found.
void report_count_texts(ReportData& report) {
  const auto lang = report.meta.lang;
  // counted_text builds a new string from a view of this one, and the assignment comes after it
  // has returned, so the text is not changed while it is being read.
  auto fix = [&](std::string& t) { t = counted_text(t, lang); };
  // Takes the list by reference and changes its entries where they are. Their number and order
  // stay the same.
  auto fix_all = [&](std::vector<std::string>& list) {
    for (auto& t : list) fix(t);
  };
  fix_all(report.meta.notes);
  // As in the translation, a section that is absent is passed over and not created.
  if (report.summary) {
    fix_all(report.summary->notes);
    for (auto& m : report.summary->metrics) {
      // The note of a metric is optional. It has to be tested before it is used, because fix needs
      // an actual string.
      if (m.note_it) fix(*m.note_it);
    }
  }
  if (report.capital) {
    fix_all(report.capital->notes);
    // The lines of the capital section each carry an optional note of their own beside the
    // section's list, and both kinds can hold a count.
    for (auto& line : report.capital->lines) {
      if (line.note) fix(*line.note);
    }
  }
  // The fees section has a list of notes and no optional texts of its own to go through here, so
  // one call covers it.
  if (report.fees) fix_all(report.fees->notes);
}

}  // namespace kavro::reports
