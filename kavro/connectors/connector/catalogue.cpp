/*
 * Builds a fixed catalogue of thirteen connectors and four file importers, with their markets,
 * availability per kind of data, limits, setup steps, credential fields and Italian texts. The
 * first call that needs it runs build(), where each block fills the vectors of one Entry and then
 * calls finish, which takes spans over them. The result lives in one static object, and the public
 * functions hand out references or pointers into it. Availability is written as a string of
 * letters read against a list of kinds, and a malformed string aborts the process during that
 * first call.
 */
#include "kavro/connectors/connector/catalogue.hpp"

#include <array>
#include <cstdlib>
#include <initializer_list>
#include <utility>

namespace kavro::connectors {

namespace {

using core::ConnectionMethod;
using core::MarketType;
using core::ProviderId;
using MT = MarketType;
using DK = DataKind;

// Each text sits at the position equal to its DataKind value, because as_str indexes by the cast
// value. Swapping two entries relabels both kinds without a compile error, and leaving one out
// shifts the later ones and puts an empty view at the end.
constexpr std::array<std::string_view, 15> kDataKindText{
    "balances", "equity",   "open_positions", "fills",     "orders",    "stop_loss_take_profit", "closed_pnl",
    "commissions", "funding", "swap",        "deposits",  "withdrawals", "transfers",            "payouts",
    "candles"};

// Every kind in code order, for the exchange rows.
constexpr std::array<DK, 15> kCodeOrder{DK::Balances,    DK::Equity,    DK::OpenPositions,      DK::Fills,
                                        DK::Orders,      DK::StopLossTakeProfit, DK::ClosedPnl, DK::Commissions,
                                        DK::Funding,     DK::Swap,      DK::Deposits,           DK::Withdrawals,
                                        DK::Transfers,   DK::Payouts,   DK::Candles};

// Accepts four capital letters only, so 'a' or a blank aborts. An unknown letter is caught this
// way, but a wrong one is not: 'A' typed where 'P' was meant passes unnoticed.
Availability availability_of(char c) {
  switch (c) {
    case 'A':
      return Availability::Available;
    case 'P':
      return Availability::Partial;
    case 'N':
      return Availability::NotImplemented;
    case 'X':
      return Availability::NotSupportedByProvider;
    default:
      std::abort();  // a typo in the tables below
  }
}

// One descriptor with the storage its spans point into.
struct Entry {
  // Must be complete before finish runs, as must the four vectors below. The descriptor sees their
  // buffers directly, so assigning or appending afterwards could leave it with an outdated or
  // dangling span.
  std::vector<MarketType> markets;
  // One row per kind, in the order passed to data_row. A kind left out of that order has no row at
  // all, which is not the same as a row marked as unsupported.
  std::vector<DataCapability> data;
  // Views of string literals, so the characters outlive the catalogue. A text built at run time
  // would need storage of its own.
  std::vector<std::string_view> limitations;
  // Kept in the order the user must follow: the key is created, then restricted, then pasted into
  // Kavro.
  std::vector<std::string_view> steps;
  // Stays empty where a block assigns nothing: the Coinbase derivatives entry, the two MetaTrader
  // bridges and the four importers.
  std::vector<CredentialField> fields;
  // Holds spans into the vectors of this same Entry. Moving an Entry carries the buffers along and
  // keeps the spans valid, but in a copy d would still point into the original.
  ProviderDescriptor d{};
};

// Ties a text to a kind instead of a position, so a row lists notes only for the kinds that need
// one and in whatever order reads best.
struct Note {
  DK kind;
  std::string_view text;
};

// `marks` gives the availability of `order`'s kinds, one letter each.
std::vector<DataCapability> data_row(std::span<const DK> order, std::string_view marks,
                                     std::initializer_list<Note> notes) {
  // The letters are matched to kinds by position alone, so a missing or extra one would shift the
  // meaning of those after it. The length check catches that; two letters swapped within a string
  // still pass.
  if (marks.size() != order.size()) std::abort();
  std::vector<DataCapability> out;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Starts empty for each kind, so a kind without a note never inherits the text of the one
    // before it.
    std::string_view note;
    for (const auto& n : notes) {
      // The loop doesn't stop at a match, so with two notes for one kind the later one wins. A
      // note for a kind that is absent from `order` is never picked up and vanishes silently.
      if (n.kind == order[i]) note = n.text;
    }
    // Gives Payouts a text when the row supplies none, which holds for the rows below that list
    // this kind. A note passed explicitly would take precedence.
    if (note.empty() && order[i] == DK::Payouts) note = "Non applicabile";
    // The braces fill the capability by position: note, kind, availability. With kCodeOrder and
    // marks starting "AAAP", i = 3 gives Fills with Availability::Partial and its own note.
    out.push_back({note, order[i], availability_of(marks[i])});
  }
  return out;
}

// Used by the nine exchange rows, all of which mark Swap as 'X'.
constexpr std::string_view kCryptoSwap = "Non applicabile alle cripto";

// The two lists stay apart because connector_descriptor searches only the first, while
// all_connectors joins them with the connectors in front.
struct Catalogue {
  std::vector<Entry> connectors;
  std::vector<Entry> importers;
};

// Last step of every block: it fixes the pointer and length of each vector as they are at that
// moment. Calling it before, say, e.steps is assigned would leave the descriptor with an empty
// list of steps.
void finish(Entry& e, ProviderId provider, std::string_view id, std::string_view name, ConnectionMethod method,
            std::string_view depth, std::string_view frequency, PermissionCheck check, ConnectorStatus status,
            std::string_view docs) {
  // Filled by position, with the entry's own vectors placed between the arguments. Several
  // neighbours are plain text views, so swapping id and name, or depth and frequency, would
  // compile and show the wrong text.
  e.d = ProviderDescriptor{provider, id,        name,          method,   e.markets, e.data, depth,
                           frequency, check,    e.limitations, e.steps,  e.fields,  status, docs};
}

// Runs once, from catalogue(). Returning the result elides or moves the outer vectors, so the
// entries keep their addresses and the spans inside them keep pointing at live buffers.
Catalogue build() {
  Catalogue c;
  // Sized up front so that the Entry references taken below never suffer a reallocation. The
  // blocks write to fixed indexes 0 to 12, so another connector needs a larger count here as well
  // as its own block.
  c.connectors.resize(13);
  // The same rule for the importers, which use indexes 0 to 3.
  c.importers.resize(4);
  // The nine exchange rows read their letters against this order. The other connectors and the
  // importers use orders of their own, so a mark string can't be carried from one group to the
  // other.
  const std::span<const DK> code_order(kCodeOrder);
  // Used by every entry except the Coinbase derivatives one, which is marked NotImplemented.
  constexpr auto S = ConnectorStatus::ImplementedUnverified;
  // Given to the eight working exchange connectors and to cTrader, whose keys or tokens carry
  // permissions that can be too broad.
  constexpr auto V = PermissionCheck::VerifiedByEndpoint;
  // Given to the Flex token, the two local bridges and the file importers, which by their
  // descriptions read reports, exported files or uploaded files.
  constexpr auto R = PermissionCheck::ReadOnlyByDesign;

  {  // 1 Binance
    Entry& e = c.connectors[0];
    e.markets = {MT::Spot, MT::Margin, MT::Perpetual, MT::Futures};
    // Read against kCodeOrder, the letters give 'P' to Fills, Orders, StopLossTakeProfit,
    // ClosedPnl, Funding and Transfers, and each of these has a note that tells what is partial.
    // When a letter changes, its note has to be checked too.
    e.data = data_row(code_order, "AAAPPPPAPXAAPXA",
                      {{DK::Fills,
                        "Spot/margin: Binance non offre un elenco di tutte le coppie negoziate, Kavro le individua da "
                        "saldi e movimenti (aggiungibili a mano); futures: solo ultimi 3 mesi"},
                       {DK::Orders, "Ordini delle coppie individuate; futures: ultimi 3 mesi"},
                       {DK::StopLossTakeProfit, "Dagli ordini stop e take profit letti"},
                       {DK::ClosedPnl, "Solo futures (registro dei redditi)"},
                       {DK::Funding, "Solo futures, ultimi 3 mesi"},
                       {DK::Swap, kCryptoSwap},
                       {DK::Transfers, "Trasferimenti universali: ultimi 6 mesi"}});
    // The three-month futures limit and the six-month transfer limit also appear in the notes
    // above and in the depth text below. They are separate literals, so a changed limit must be
    // edited in each place.
    e.limitations = {"Binance non elenca le coppie spot negoziate: quelle non individuate vanno aggiunte a mano.",
                     "Eseguiti e ordini futures solo degli ultimi 3 mesi.",
                     "Trasferimenti interni solo degli ultimi 6 mesi.",
                     "Interessi margin solo degli ultimi 90 giorni.",
                     "Le chiavi RSA non sono supportate (usare HMAC o Ed25519).",
                     "Le sotto-chiavi dei conti secondari vanno collegate come conti separati."};
    e.steps = {"Accedi a Binance e apri Gestione API dal menu del profilo.",
               "Crea una chiave di tipo HMAC oppure Ed25519 (le chiavi RSA non sono supportate).",
               "Lascia attivo solo il permesso di lettura: non abilitare mai trading, prelievi o trasferimenti.",
               "Facoltativo: limita la chiave agli indirizzi IP di questo computer.",
               "Incolla in Kavro la API key e il secret (o la chiave privata Ed25519 in formato PEM)."};
    // The values after the label are positional flags and may be left off at the end. The first
    // marks secrets; the second is set only here and on the Coinbase private key, the two fields
    // whose label accepts PEM text.
    e.fields = {{"apiKey", "API key"}, {"apiSecret", "API secret (HMAC) o chiave privata Ed25519 (PEM)", true, true}};
    // The 90-day limit on margin interest has no kind of its own in the row above, so it is told
    // only here and in the limitations.
    finish(e, ProviderId::Binance, "binance-api", "Binance (API di sola lettura)", ConnectionMethod::ApiKey,
           "Spot/margin: tutto lo storico delle coppie individuate; futures: 3 mesi; depositi/prelievi: nessun limite "
           "documentato; trasferimenti: 6 mesi; interessi margin: 90 giorni",
           "Incrementale; consigliata ogni 15-60 minuti (pesi di richiesta Binance)", V, S,
           "https://developers.binance.com/docs/binance-spot-api-docs");
  }
  {  // 2 Bybit
    Entry& e = c.connectors[1];
    // Written by hand and not derived from the market lists of the candle sources, so a change to
    // one has no effect on the other.
    e.markets = {MT::Spot, MT::Perpetual, MT::Futures};
    // Fourteen of the fifteen kinds have a note here; the one left out, Payouts, gets its text
    // from data_row. Notes also accompany kinds marked 'A', such as Balances, so a note alone
    // doesn't mean that data is partial.
    e.data = data_row(
        code_order, "AAAPPAPAPXAPAXA",
        {{DK::Balances, "Conto unificato (UTA) e conto Funding; portafoglio inverse separato per UTA 1.0"},
         {DK::Equity, "Equity totale del conto unificato in USD calcolata da Bybit"},
         {DK::OpenPositions, "Linear (USDT/USDC) e inverse con leva, margine, prezzo di liquidazione, TP/SL"},
         {DK::Fills, "Spot, linear e inverse: ultimi 2 anni; storico pre-upgrade opzionale"},
         {DK::Orders, "Ultimi 2 anni; oltre 7 giorni solo ordini con eseguiti, annullati senza eseguiti solo per 24 ore"},
         {DK::StopLossTakeProfit, "TP/SL di ordini e posizioni e ordini condizionali TP/SL"},
         {DK::ClosedPnl, "P&L chiuso per ordine di chiusura (linear/inverse, 2 anni); nessun P&L per singolo eseguito"},
         {DK::Commissions, "Commissione e valuta per ogni eseguito (regola Bybit se la valuta non è indicata)"},
         {DK::Funding, "Funding dal registro movimenti del conto unificato (2 anni)"},
         {DK::Swap, kCryptoSwap},
         {DK::Deposits, "Depositi on-chain e interni (finestre di 30 giorni)"},
         {DK::Withdrawals, "Prelievi con commissione: richiede la chiave del conto principale"},
         {DK::Transfers, "Trasferimenti tra conti (Funding ↔ unificato) e movimenti del registro"},
         {DK::Candles, "Candele pubbliche spot, linear e inverse"}});
    // The 24-hour limit on cancelled orders is what sets the daily synchronisation advised below.
    // The two-year limit returns in the notes and in the depth text.
    e.limitations = {
        "Dati più vecchi di 2 anni non disponibili via API (usare l'export dal sito Bybit).",
        "Ordini annullati o rifiutati senza eseguiti visibili solo per 24 ore: sincronizzare almeno una volta al giorno.",
        "Nessun P&L realizzato per singolo eseguito: Bybit lo fornisce per ordine di chiusura (closed-pnl).",
        "Conti UTA 1.0: il registro movimenti del portafoglio inverse non viene letto.",
        "Le chiavi RSA (self-generated) non sono supportate; l'export fiscale (POST) non è usato.",
        "Commissione di prelievo registrata come movimento separato: Bybit non documenta se l'importo la include."};
    e.steps = {"Accedi a www.bybit.com dal browser (non dall'app) e apri Account → API Management → Create New Key.",
               "Scegli 'System-generated API Keys' e l'uso 'API Transaction'.",
               "Imposta i permessi su 'Read-Only' (sola lettura): non scegliere 'Read-Write'.",
               "Consigliato: associa l'IP di questo PC (le chiavi senza IP scadono dopo 90 giorni).",
               "Incolla in Kavro API key e secret: la chiave viene rifiutata se non è di sola lettura."};
    // Without a second flag on the secret, unlike Binance: RSA keys are refused here and the
    // secret is a plain string, not a PEM block.
    e.fields = {{"apiKey", "API key"}, {"apiSecret", "API secret", true}};
    // The interval must stay within the shortest window of the data. Fills go back two years, but
    // orders cancelled without fills can be seen for 24 hours only, so the advice is at least once
    // every 24 hours.
    finish(e, ProviderId::Bybit, "bybit-api", "Bybit (API V5 di sola lettura)", ConnectionMethod::ApiKey,
           "2 anni per eseguiti, ordini, P&L chiuso e registro movimenti; depositi/prelievi/trasferimenti: limite non "
           "documentato",
           "Incrementale; consigliata almeno ogni 24 ore per non perdere gli ordini annullati", V, S,
           "https://bybit-exchange.github.io/docs/v5/user/apikey-info");
  }
  {  // 3 OKX
    Entry& e = c.connectors[2];
    e.markets = {MT::Spot, MT::Margin, MT::Perpetual, MT::Futures};
    // The twelfth and thirteenth letters differ from Bybit's: Withdrawals is 'A' and Transfers is
    // 'P' here, while Bybit has 'P' and 'A'. Rows this much alike are easy to mix up when copied.
    e.data = data_row(code_order, "AAAPPAPAPXAAPXA",
                      {{DK::Fills, "Solo ultimi 3 mesi"},
                       {DK::Orders, "Solo ultimi 3 mesi"},
                       {DK::ClosedPnl, "Posizioni chiuse degli ultimi 3 mesi"},
                       {DK::Funding, "Dal registro movimenti del conto trading (3 mesi)"},
                       {DK::Swap, kCryptoSwap},
                       {DK::Transfers, "Movimenti del conto funding dal 1° febbraio 2021"}});
    // The start of the funding-account history is stated here, in the Transfers note and in the
    // depth text, and the three must agree. The contract size of 1 is an assumption for expired
    // instruments, so amounts computed from it may be off.
    e.limitations = {"Eseguiti, ordini e posizioni chiuse solo degli ultimi 3 mesi.",
                     "Specifiche di strumenti scaduti o delistati non più disponibili da OKX: dimensione contratto "
                     "assunta 1.",
                     "Movimenti del conto funding solo dal 1° febbraio 2021.",
                     "Le chiavi di regioni diverse (globale, EEA, US) richiedono il dominio corrispondente."};
    e.steps = {"Accedi a OKX e apri la pagina API dal menu del profilo.",
               "Crea una chiave V5 con il solo permesso Read; non abilitare mai Trade o Withdraw.",
               "Scegli una passphrase e, facoltativamente, limita la chiave agli indirizzi IP di questo computer.",
               "Incolla in Kavro la API key, il secret e la passphrase."};
    // The passphrase is a third secret beside the key pair. It is chosen by the user when the key
    // is created, which is why the steps above mention it before the paste step.
    e.fields = {{"apiKey", "API key"}, {"apiSecret", "API secret", true}, {"passphrase", "Passphrase API", true}};
    // With fills and orders kept for three months, a gap between two synchronisations longer than
    // that loses data for good; hence the advice of two to three months at the very most.
    finish(e, ProviderId::Okx, "okx-api", "OKX (API V5 di sola lettura)", ConnectionMethod::ApiKey,
           "3 mesi per eseguiti, ordini, posizioni chiuse e movimenti del conto trading; movimenti del conto funding "
           "dal 1° febbraio 2021",
           "Incrementale; consigliata almeno ogni 2-3 mesi per non perdere lo storico, idealmente ogni giorno", V, S,
           "https://www.okx.com/docs-v5/en/");
  }
  {  // 4 Kraken spot
    Entry& e = c.connectors[3];
    // Spot and margin only. Kraken derivatives have the next entry, with other keys, although both
    // carry ProviderId::Kraken; the connector id is what tells them apart.
    e.markets = {MT::Spot, MT::Margin};
    // Candles is the last letter and is 'P' because of the 720-bar limit. That covers 12 hours at
    // one minute but 720 days at one day, so how much is missing depends on the timeframe.
    e.data = data_row(code_order, "AAPAAPNAAXAAAXP",
                      {{DK::OpenPositions, "Solo posizioni a margine aperte"},
                       {DK::StopLossTakeProfit, "Dagli ordini condizionati letti"},
                       {DK::ClosedPnl, "Kraken non fornisce il P&L chiuso degli scambi spot"},
                       {DK::Swap, kCryptoSwap},
                       {DK::Candles, "OHLC pubblico: solo le ultime 720 candele per intervallo."}});
    // At one page every 12 seconds a first download gets five pages a minute, so a history of 100
    // pages takes about 20 minutes. The slow start is expected and doesn't mean that the
    // connection hangs.
    e.limitations = {"Il primo scaricamento dello storico è lento: Kraken concede circa una pagina ogni 12 secondi.",
                     "Il P&L chiuso degli scambi spot non è fornito da Kraken.",
                     "Le candele pubbliche coprono solo le ultime 720 barre per intervallo.",
                     "Alcuni endpoint accettano chiavi di sola lettura ma scrivono (es. esportazioni): sono bloccati "
                     "dal controllo di sola lettura.",
                     "Se la chiave ha una password 2FA va inserita a ogni collegamento."};
    e.steps = {"Accedi a Kraken e apri Impostazioni → API.",
               "Crea una nuova chiave API.",
               "Abilita solo Query Funds, Query Open Orders & Trades, Query Closed Orders & Trades e Query Ledger "
               "Entries.",
               "Non abilitare mai Deposit, Withdraw, Create & Modify Orders o Cancel/Close Orders.",
               "Facoltativo: imposta una password 2FA per la chiave.",
               "Salva la chiave e copia la Private Key, mostrata una sola volta.",
               "Incolla in Kavro la API key, la Private Key e l'eventuale password 2FA."};
    // The otp entry sets the first and third flags and must spell out the false between them,
    // since the flags are positional. Its label says that it is needed only when the key has such
    // a password.
    e.fields = {{"apiKey", "API key"},
                {"apiSecret", "Private Key", true},
                {"otp", "Password 2FA della chiave (solo se impostata)", true, false, true}};
    // The page interval is repeated in the frequency text and in the limitations; both need the
    // same number.
    finish(e, ProviderId::Kraken, "kraken-spot-api", "Kraken Spot (e margine) — chiave API", ConnectionMethod::ApiKey,
           "Storico completo (profondità non documentata da Kraken; nessun limite dichiarato).",
           "Su richiesta o periodica; il primo scaricamento è lento (limite Kraken: circa una pagina di storico ogni "
           "12 secondi).",
           V, S, "https://docs.kraken.com/api/docs/guides/spot-rest-intro");
  }
  {  // 5 Kraken Futures
    Entry& e = c.connectors[4];
    e.markets = {MT::Perpetual, MT::Futures};
    // Equity is 'P' because only the value at the time of synchronisation is known, so a history
    // of it can't be filled in for days without one. OpenPositions is 'P' for want of a
    // liquidation price.
    e.data = data_row(code_order, "APPAAAAAAXAAAXA",
                      {{DK::Equity, "Solo il valore del portafoglio al momento della sincronizzazione"},
                       {DK::OpenPositions, "Senza prezzo di liquidazione"},
                       {DK::Swap, kCryptoSwap}});
    // A hundred tokens every ten minutes average ten a minute, so a long first download has to be
    // spread out. The figure is repeated in the frequency text below.
    e.limitations = {"La History API concede 100 gettoni ogni 10 minuti: il primo scaricamento può richiedere tempo.",
                     "L'equity storica non è fornita: solo il valore al momento della sincronizzazione.",
                     "Gli endpoint che accettano chiavi di sola lettura ma scrivono sono bloccati dal controllo di "
                     "sola lettura.",
                     "Il conto demo richiede una chiave creata sull'ambiente demo.",
                     "I trasferimenti con il conto spot sono letti dal registro del conto futures."};
    e.steps = {"Accedi a Kraken Futures e apri Impostazioni → API Keys.",
               "Crea una chiave con accesso General API e History API in sola lettura.",
               "Non concedere mai Full Access né il permesso di prelievo.",
               "Incolla in Kavro la Public Key e la Private Key."};
    // The labels follow the names that the steps above use, Public Key and Private Key, while the
    // field names stay apiKey and apiSecret as in the other key-based entries.
    e.fields = {{"apiKey", "Public Key"}, {"apiSecret", "Private Key", true}};
    finish(e, ProviderId::Kraken, "kraken-futures-api", "Kraken Futures (derivati) — chiave API",
           ConnectionMethod::ApiKey,
           "Registro conto completo («all account log history»); eseguiti e trigger dalla History API senza limite "
           "documentato.",
           "Su richiesta o periodica; la History API concede 100 gettoni ogni 10 minuti.", V, S,
           "https://docs.kraken.com/api/docs/guides/futures-rest");
  }
  {  // 6 Coinbase
    Entry& e = c.connectors[5];
    e.markets = {MT::Spot, MT::Futures, MT::Perpetual};
    // ClosedPnl and Funding are 'X', as their notes say the exchange doesn't provide them.
    // StopLossTakeProfit is 'P' without a note, so its capability carries an empty text.
    e.data = data_row(code_order, "AAPPAPXAXXAAAXA",
                      {{DK::OpenPositions, "Solo posizioni futures"},
                       {DK::Fills, "Advanced Trade; gli acquisti semplici dell'app come transazioni"},
                       {DK::ClosedPnl, "Coinbase non fornisce il P&L chiuso"},
                       {DK::Funding, "Non fornito da Coinbase"},
                       {DK::Swap, kCryptoSwap}});
    // Ten thousand requests an hour is a little under three a second on average, and it counts per
    // key. Closed P&L is described as rebuilt by Kavro, which is why the row can mark it 'X' while
    // the user still sees a figure.
    e.limitations = {"Profondità dello storico di eseguiti e ordini non documentata da Coinbase.",
                     "Il P&L chiuso non è fornito da Coinbase: è ricostruito da Kavro.",
                     "Il funding dei perpetui non è fornito dall'API.",
                     "Sono accettate solo chiavi CDP con firma ECDSA; le chiavi legacy non sono supportate.",
                     "Gli acquisti semplici dell'app sono letti come transazioni, senza ID ordine.",
                     "Limite Coinbase App: 10.000 richieste all'ora per chiave."};
    // The signing algorithm comes before the download step because it is picked while the key is
    // being created; a key of another type is not accepted, according to the limitations.
    e.steps = {"Accedi al portale Coinbase Developer Platform.",
               "Apri API Keys e crea una nuova chiave Secret API.",
               "Scegli l'algoritmo di firma ECDSA.",
               "Concedi solo il permesso View; non abilitare mai Trade o Transfer.",
               "Facoltativo: limita la chiave agli indirizzi IP di questo computer.",
               "Scarica il file della chiave e aprilo con un editor di testo.",
               "Incolla in Kavro il nome della chiave (organizations/…/apiKeys/…) e la chiave privata PEM."};
    // The key is a long path-like name and the secret a PEM text, hence the labels that show the
    // expected form and the second flag on the secret.
    e.fields = {{"apiKey", "Nome della chiave API (organizations/…/apiKeys/…)"},
                {"apiSecret", "Chiave privata ECDSA (PEM)", true, true}};
    finish(e, ProviderId::Coinbase, "coinbase-api", "Coinbase (Advanced Trade e app) — chiave API CDP",
           ConnectionMethod::ApiKey,
           "Profondità dello storico di eseguiti e ordini non documentata da Coinbase; transazioni dell'app "
           "dall'apertura del conto.",
           "Su richiesta o periodica (limite Coinbase App: 10.000 richieste all'ora per chiave).", V, S,
           "https://docs.cdp.coinbase.com/advanced-trade/docs/welcome");
  }
  {  // 7 Coinbase derivatives
    // An entry for a connector that can't be used yet. It is still returned by all_connectors and
    // connector_descriptor, so callers have to look at its status before offering a connection.
    Entry& e = c.connectors[6];
    e.markets = {MT::Perpetual, MT::Futures, MT::Options};
    // Thirteen letters are 'N' and two are 'X', for Swap and Payouts. 'N' says that Kavro doesn't
    // read the data, 'X' that there is nothing to read, and an implemented connector would change
    // only the former.
    e.data = data_row(code_order, "NNNNNNNNNXNNNXN", {{DK::Swap, kCryptoSwap}});
    e.limitations = {"Connettore non ancora disponibile in Kavro.",
                     "Il conto Coinbase International Exchange richiede chiavi e un portale separati.",
                     "Nel frattempo usa l'importazione da file dei dati esportati."};
    e.steps = {"Questo connettore non è ancora disponibile: esporta lo storico dal portale e importalo come file."};
    // No credential fields are assigned, so the descriptor's list is empty. The check is
    // NotVerifiable because no key is ever asked for or tested.
    finish(e, ProviderId::Coinbase, "coinbase-derivatives", "Coinbase Global Derivatives (perpetui internazionali)",
           ConnectionMethod::ApiKey,
           "Registro transazioni completo secondo la documentazione (non ancora letto da Kavro).", "—",
           PermissionCheck::NotVerifiable, ConnectorStatus::NotImplemented,
           "https://docs.cdp.coinbase.com/intx/docs/welcome");
  }
  {  // 8 Bitget
    Entry& e = c.connectors[7];
    e.markets = {MT::Spot, MT::Perpetual, MT::Futures, MT::Margin};
    // Six kinds share the limit of about 90 days: Fills, Orders, Funding, Deposits, Withdrawals
    // and Transfers. All six are 'P' with the same note, so a new limit must be written six times
    // here and again in the texts below.
    e.data = data_row(code_order, "AAAPPPAAPXPPPXA",
                      {{DK::Fills, "Circa 90 giorni via API"},
                       {DK::Orders, "Circa 90 giorni via API"},
                       {DK::Funding, "Circa 90 giorni via API"},
                       {DK::Swap, kCryptoSwap},
                       {DK::Deposits, "Circa 90 giorni via API"},
                       {DK::Withdrawals, "Circa 90 giorni via API"},
                       {DK::Transfers, "Circa 90 giorni via API"}});
    // Older history comes only from the site's export, so what wasn't synchronised in time can't
    // be fetched later through the API. As with OKX, delisted contracts fall back to an assumed
    // size of 1.
    e.limitations = {"Eseguiti, ordini e movimenti solo degli ultimi 90 giorni circa.",
                     "Lo storico precedente (dal 2018) è disponibile solo con l'export CSV/Excel del sito.",
                     "I conti Classic e Unified usano endpoint diversi: indica il tipo di conto.",
                     "Specifiche di contratti delistati non più disponibili: dimensione contratto assunta 1.",
                     "Il copy trading non è letto."};
    e.steps = {"Accedi a Bitget e apri Gestione API dal menu del profilo.",
               "Crea una chiave API generata dal sistema.",
               "Scegli una passphrase da almeno 8 caratteri.",
               "Concedi solo i permessi di lettura; non abilitare mai trading, prelievi o trasferimenti.",
               "Facoltativo: limita la chiave agli indirizzi IP di questo computer.",
               "Incolla in Kavro la API key, il secret e la passphrase."};
    e.fields = {{"apiKey", "API key"}, {"apiSecret", "API secret", true}, {"passphrase", "Passphrase API", true}};
    // Eighty days against a window of about 90 leaves some ten days to spare. A longer interval
    // would risk a gap, since the 90 is itself approximate.
    finish(e, ProviderId::Bitget, "bitget-api", "Bitget (Classic e Unified) — chiave API", ConnectionMethod::ApiKey,
           "Circa 90 giorni via API per eseguiti, ordini e movimenti; lo storico precedente (dal 2018) solo con "
           "l'export CSV/Excel del sito.",
           "Almeno ogni 80 giorni per non perdere dati; consigliata giornaliera.", V, S,
           "https://www.bitget.com/api-doc/common/intro");
  }
  {  // 9 KuCoin
    Entry& e = c.connectors[8];
    e.markets = {MT::Spot, MT::Perpetual, MT::Futures};
    // Equity is 'N', the second letter, while the other exchange rows above it that are in use
    // have 'A' or 'P' there. Orders, StopLossTakeProfit and ClosedPnl are 'P' with no note and so
    // get an empty text.
    e.data = data_row(code_order, "ANAPPPPAPXAAAXA",
                      {{DK::Equity, "Non fornita da KuCoin"},
                       {DK::Fills, "Spot: ultimi 7 giorni; futures: ultimi 3 mesi"},
                       {DK::Funding, "Ultimi 6 mesi (Classic)"},
                       {DK::Swap, kCryptoSwap}});
    // The limits differ by kind: 7 days for spot fills, 3 months for futures fills, 6 months for
    // funding and a year for movements. The shortest one decides how often to synchronise.
    e.limitations = {"Eseguiti spot solo degli ultimi 7 giorni: sincronizza almeno ogni settimana.",
                     "Eseguiti futures solo degli ultimi 3 mesi; funding degli ultimi 6 mesi.",
                     "Movimenti solo dell'ultimo anno; lo storico precedente solo con l'export dell'Order Center.",
                     "Alcuni endpoint accettano chiavi di sola lettura ma scrivono: sono bloccati dal controllo di "
                     "sola lettura.",
                     "L'equity storica non è fornita da KuCoin."};
    e.steps = {"Accedi a KuCoin e apri Gestione API dal menu del profilo.",
               "Crea una chiave API per il trading via API.",
               "Scegli una passphrase per la chiave.",
               "Concedi solo il permesso General (lettura); non abilitare mai Spot Trading, Futures Trading o "
               "Withdrawal.",
               "Facoltativo: limita la chiave agli indirizzi IP di questo computer.",
               "Incolla in Kavro la API key, il secret, la passphrase e, se nota, la versione della chiave."};
    // keyVersion is not a secret, so its first two flags are written out as false just to reach
    // the third. Leaving them out would turn the final true into the secret flag.
    e.fields = {{"apiKey", "API key"},
                {"apiSecret", "API secret", true},
                {"passphrase", "Passphrase API", true},
                {"keyVersion", "Versione della chiave API (2 o 3, se nota)", false, false, true}};
    // Spot fills reach back 7 days, so weekly is the longest interval without a gap and daily
    // leaves room for missed runs.
    finish(e, ProviderId::Kucoin, "kucoin-api", "KuCoin (Classic e Unified) — chiave API", ConnectionMethod::ApiKey,
           "Movimenti 1 anno; eseguiti spot 7 giorni; eseguiti futures 3 mesi; funding 6 mesi (Classic). Lo storico "
           "precedente solo con l'export dell'Order Center.",
           "Almeno settimanale per non perdere gli eseguiti spot (7 giorni); consigliata giornaliera.", V, S,
           "https://www.kucoin.com/docs/beginners/introduction");
  }
  {  // 10 Flex Web Service
    Entry& e = c.connectors[9];
    // Puts the kinds that the report contains first, so the unsupported ones gather at the end of
    // the mark string. Rows come out in this order, not in that of kCodeOrder.
    static constexpr std::array<DK, 15> order{DK::Fills,     DK::Commissions, DK::ClosedPnl,   DK::OpenPositions,
                                              DK::Equity,    DK::Balances,    DK::Deposits,    DK::Withdrawals,
                                              DK::Transfers, DK::Orders,      DK::StopLossTakeProfit, DK::Funding,
                                              DK::Swap,      DK::Payouts,     DK::Candles};
    e.markets = {MT::Stocks, MT::Etf, MT::Options, MT::Futures, MT::Forex, MT::Cfd, MT::Bonds};
    // Nine letters cover Fills to Transfers, then Orders is 'N' and the last five are 'X':
    // StopLossTakeProfit, Funding, Swap, Payouts and Candles. Swap has no note and Payouts gets
    // the default one.
    e.data = data_row(order, "AAPAAPAAPNXXXXX",
                      {{DK::Fills, "Sezione Trades, livello di dettaglio Executions"},
                       {DK::Commissions,
                        "IB Commission e valuta della commissione per esecuzione; tasse come movimenti separati"},
                       {DK::ClosedPnl, "Realized PNL di IBKR include le commissioni: usato solo per riconciliazione"},
                       {DK::OpenPositions, "Posizioni a fine giornata della data del report"},
                       {DK::Equity, "NAV in valuta base per giorno (richiede Breakout by Day)"},
                       {DK::Balances, "Solo la cassa totale in valuta base del NAV"},
                       {DK::Deposits, "Cash Transactions (tipo riconosciuto per sottostringa)"},
                       {DK::Withdrawals, "Cash Transactions (tipo riconosciuto per sottostringa)"},
                       {DK::Transfers, "Solo se la Cash Transaction ha un tipo contenente 'transfer'"},
                       {DK::Orders, "Kavro legge le esecuzioni, non gli ordini"},
                       {DK::StopLossTakeProfit, "I report Flex non contengono SL/TP"},
                       {DK::Funding, "Gli interessi sono registrati come movimenti 'interessi'"},
                       {DK::Candles, "Il Flex Web Service non fornisce prezzi storici"}});
    // One request a second and ten a minute hold together: ten requests in ten seconds use up the
    // minute, so a steady pace is one every six seconds. The time zone is an assumption, which is
    // why it can be changed in the account settings.
    e.limitations = {"I nomi degli attributi XML dei report Flex non sono documentati da IBKR: Kavro usa i nomi più "
                     "diffusi con alias (da validare su un report reale).",
                     "Il fuso orario di date/ore Flex è assunto America/New_York (non verificato): modificabile nelle "
                     "impostazioni del conto.",
                     "Limite IBKR: 1 richiesta al secondo e 10 al minuto per token; la generazione di un report può "
                     "richiedere alcuni minuti.",
                     "Il Realized PNL di IBKR è al netto delle commissioni (incluse nel costo medio): Kavro ricalcola "
                     "il P&L dalle esecuzioni.",
                     "Dati intraday non disponibili: il report è di fine giornata."};
    // The order matters: the query must be saved before it has a Query ID, and the service must be
    // enabled before it issues a token. Both values are needed in the last step.
    e.steps = {"Accedi al Client Portal IBKR → Performance & Reports → Flex Queries.",
               "Crea una nuova Activity Flex Query (icona +).",
               "Sezioni: Account Information, Trades (Level of Detail: Executions), Open Positions (Summary), Cash "
               "Transactions, Net Asset Value (NAV) in Base, Change in NAV, Currency Conversion Rate. In ogni "
               "sezione usa 'Select All' per i campi.",
               "Format: XML. Period: Last 365 Calendar Days (Kavro richiede comunque le date con fd/td).",
               "Configurazione generale: Date Format yyyyMMdd, Time Format HHmmss, separatore data/ora ';'. Se "
               "disponibili: Breakout by Day = Yes, Include Audit Trail Fields = Yes (solo conti reali).",
               "Salva la query e annota il Query ID (icona Info a sinistra del nome della query).",
               "Apri 'Flex Web Service Configuration', attiva 'Flex Web Service Status', scegli la durata del token "
               "(da 6 ore a 1 anno) e, se vuoi, l'indirizzo IP autorizzato; salva e copia il token.",
               "In Kavro inserisci il token e il Query ID. Il token serve solo a scaricare report: non usa le tue "
               "credenziali IBKR e non permette di fare trading."};
    // Only the token is flagged as a secret; the Query ID merely names the report to produce.
    e.fields = {{"token", "Token Flex Web Service", true}, {"queryId", "Query ID (Activity Flex Query)"}};
    // At 365 days per request, four past calendar years with a leap day are 1,461 days and need
    // five windows, before the current year is counted. That is why the depth text speaks of
    // downloading in windows.
    finish(e, ProviderId::InteractiveBrokers, "ibkr-flex", "Interactive Brokers — Flex Web Service",
           ConnectionMethod::ReportToken,
           "Quattro anni solari precedenti più l'anno in corso; al massimo 365 giorni per richiesta (Kavro scarica a "
           "finestre)",
           "Dati di fine giornata (chiusura report ~20:20 ET per i titoli): una sincronizzazione al giorno", R, S,
           "https://www.interactivebrokers.com/campus/ibkr-api-page/flex-web-service/");
  }
  {  // 11 cTrader
    Entry& e = c.connectors[10];
    // Differs from the order of the bridges below in its tail: Transfers comes before Candles, and
    // Funding before Payouts. The two mark strings can't be exchanged.
    static constexpr std::array<DK, 15> order{DK::Fills,    DK::ClosedPnl,   DK::Commissions, DK::Swap,
                                              DK::Orders,   DK::StopLossTakeProfit, DK::OpenPositions, DK::Balances,
                                              DK::Equity,   DK::Deposits,    DK::Withdrawals, DK::Transfers,
                                              DK::Candles,  DK::Funding,     DK::Payouts};
    e.markets = {MT::Forex, MT::Cfd};
    // Swap is 'A' here, at position 3, unlike in the exchange rows, since overnight swaps do apply
    // to forex and CFDs. Funding is the reverse case and is 'X'.
    e.data = data_row(order, "AAAAAPAAPAAAAXX",
                      {{DK::StopLossTakeProfit, "Livelli in vigore sugli ordini e le posizioni letti"},
                       {DK::Equity, "Solo al momento della sincronizzazione"},
                       {DK::Candles, "Trendbar del broker"},
                       {DK::Funding, "Non applicabile al forex e ai CFD"}});
    // Weekly windows make the first download grow with the age of the account: a year is 53
    // windows, and with one request each, five a second take about 11 seconds.
    e.limitations = {"Il token deve avere l'ambito 'accounts' (SCOPE_VIEW): i token con ambito 'trading' sono "
                     "rifiutati.",
                     "Lo storico è scaricato a finestre settimanali dalla data di registrazione del conto.",
                     "Limite di 5 richieste storiche al secondo per connessione.",
                     "L'equity storica non è fornita: solo il valore al momento della sincronizzazione.",
                     "Il token di accesso scade e viene rinnovato con il refresh token.",
                     "Serve un'applicazione Open API registrata dall'utente."};
    e.steps = {"Accedi al portale Open API di cTrader con il tuo cTrader ID.",
               "Registra una nuova applicazione e attendi che sia attiva.",
               "Copia il Client ID e il Client Secret dell'applicazione.",
               "Ottieni un token con l'autorizzazione 'accounts' (sola visualizzazione).",
               "Incolla in Kavro Client ID, Client Secret, access token e refresh token.",
               "Kavro verifica che il token sia SCOPE_VIEW e rifiuta qualsiasi token con ambito 'trading'."};
    // The third flag is set on both tokens but not on the client id and secret. The labels tell
    // that the access token comes from an authorisation step, after the application has been
    // registered.
    e.fields = {{"clientId", "Client ID dell'applicazione Open API"},
                {"clientSecret", "Client Secret dell'applicazione Open API", true},
                {"accessToken", "Access token (ottenuto con l'autorizzazione 'accounts')", true, false, true},
                {"refreshToken", "Refresh token", true, false, true}};
    // VerifiedByEndpoint matches the last step above: the scope of the token is checked, and one
    // that allows trading is refused.
    finish(e, ProviderId::Ctrader, "ctrader-openapi", "cTrader — Open API (sola visualizzazione)",
           ConnectionMethod::Oauth, "Dalla data di registrazione del conto (registrationTimestamp), a finestre settimanali",
           "A richiesta o periodica; limite 5 richieste storiche al secondo per connessione", V, S,
           "https://help.ctrader.com/open-api/");
  }
  // Declared outside the blocks because both MetaTrader bridges use it. Any change to the order
  // alters how the two mark strings are read, so both have to be edited with it.
  static constexpr std::array<DK, 15> kBridgeOrder{DK::Fills,       DK::ClosedPnl,   DK::Commissions,
                                                   DK::Swap,        DK::Orders,      DK::StopLossTakeProfit,
                                                   DK::OpenPositions, DK::Balances,  DK::Equity,
                                                   DK::Deposits,    DK::Withdrawals, DK::Candles,
                                                   DK::Transfers,   DK::Payouts,     DK::Funding};
  {  // 12 MetaTrader 5 bridge
    Entry& e = c.connectors[11];
    e.markets = {MT::Forex, MT::Cfd, MT::Futures, MT::Stocks};
    // Transfers, Payouts and Funding take the last three letters, all 'X'. Equity is 'P' because
    // it is recorded only while the terminal runs, so hours with the terminal closed leave holes.
    e.data = data_row(kBridgeOrder, "AAAAAPAAPAAAXXX",
                      {{DK::StopLossTakeProfit, "S/L e T/P di ordini e posizioni esportati"},
                       {DK::Equity, "Solo mentre il terminale è aperto"},
                       {DK::Candles, "Barre del terminale"},
                       {DK::Funding, "Non applicabile al forex e ai CFD"}});
    // Times are in the broker's server time and carry no zone, so a wrong choice shifts every
    // imported time by the same number of hours, or differently around a clock change.
    e.limitations = {"Il terminale MetaTrader 5 deve restare aperto con Kavro Bridge attivo.",
                     "Gli orari sono nell'ora del server del broker: scegli il fuso corretto (es. NY+7).",
                     "L'equity storica è registrata solo mentre il terminale è aperto.",
                     "I trasferimenti tra conti non sono distinti dai depositi e prelievi.",
                     "Lo storico dipende da quanto il server del broker invia al terminale."};
    e.steps = {"Scarica Kavro Bridge per MetaTrader 5 dalla pagina del conto in Kavro.",
               "In MetaTrader 5 apri File → Apri cartella dati e copia il file in MQL5/Experts.",
               "Riavvia il terminale o aggiorna l'elenco degli Expert Advisor.",
               "Trascina Kavro Bridge su un grafico qualsiasi e consenti l'esportazione dei file.",
               "In Kavro indica la cartella di esportazione e il fuso orario del server del broker.",
               "Lascia il terminale aperto: Kavro legge i file a ogni aggiornamento."};
    // Assigns no credential fields: the bridge writes files on this computer and Kavro reads them
    // from the folder chosen in the steps.
    finish(e, ProviderId::Metatrader5, "mt5-bridge", "MetaTrader 5 — Kavro Bridge (locale)",
           ConnectionMethod::LocalBridge,
           "Tutto lo storico che il server del broker invia al terminale (HistorySelect dall'inizio del conto)",
           "Con Kavro Bridge: dopo ogni operazione e ogni 5 minuti, mentre il terminale è aperto; con lo script: a "
           "ogni esecuzione",
           R, S, "https://www.mql5.com/en/docs/trading/historyselect");
  }
  {  // 13 MetaTrader 4 bridge
    Entry& e = c.connectors[12];
    e.markets = {MT::Forex, MT::Cfd, MT::Futures};
    // Compared with MetaTrader 5, three letters drop from 'A' to 'P': Orders at position 4 and
    // Deposits and Withdrawals at 9 and 10. The last two can't be told apart from other balance
    // rows.
    e.data = data_row(kBridgeOrder, "AAAAPPAAPPPAXXX",
                      {{DK::Orders, "Solo ordini pendenti e cancellati presenti nella cronologia"},
                       {DK::StopLossTakeProfit, "Solo l'ultimo S/L e T/P di ogni ordine"},
                       {DK::Equity, "Solo mentre il terminale è aperto"},
                       {DK::Deposits, "Righe di tipo balance"},
                       {DK::Withdrawals, "Righe di tipo balance"},
                       {DK::Candles, "Barre del terminale"},
                       {DK::Funding, "Non applicabile al forex e ai CFD"}});
    // The history reaches only as far as the terminal has loaded it, so the user must select the
    // whole history first; otherwise older trades are missing with no sign of it.
    e.limitations = {"Il terminale MetaTrader 4 deve restare aperto con Kavro Bridge attivo.",
                     "Solo lo storico caricato nella scheda Cronologia conto: seleziona 'Tutta la cronologia'.",
                     "Gli orari sono nell'ora del server del broker: scegli il fuso corretto (es. NY+7).",
                     "Depositi e prelievi non sono distinti dalle altre righe di saldo.",
                     "Di ogni ordine sono noti solo l'ultimo S/L e T/P."};
    e.steps = {"Scarica Kavro Bridge per MetaTrader 4 dalla pagina del conto in Kavro.",
               "In MetaTrader 4 apri File → Apri cartella dati e copia il file in MQL4/Experts.",
               "Nella scheda Cronologia conto scegli 'Tutta la cronologia'.",
               "Trascina Kavro Bridge su un grafico qualsiasi e consenti l'esportazione dei file.",
               "In Kavro indica la cartella di esportazione e il fuso orario del server del broker.",
               "Lascia il terminale aperto: Kavro legge i file a ogni aggiornamento."};
    // The depth text repeats the warning about loading the full history, because this text may be
    // read without the steps.
    finish(e, ProviderId::Metatrader4, "mt4-bridge", "MetaTrader 4 — Kavro Bridge (locale)",
           ConnectionMethod::LocalBridge,
           "Solo lo storico caricato nella scheda Cronologia conto: seleziona 'Tutta la cronologia' prima di esportare",
           "Con Kavro Bridge: quando cambiano gli ordini e ogni 5 minuti, mentre il terminale è aperto; con lo "
           "script: a ogni esecuzione",
           R, S, "https://docs.mql4.com/trading/orderselect");
  }

  // The file importers.
  constexpr std::string_view kManual = "Importazione manuale";
  {
    Entry& e = c.importers[0];
    // Nine kinds instead of fifteen. Balances, Orders, Transfers, Funding, Swap and Payouts get no
    // row, so a lookup by kind in this entry can find nothing.
    static constexpr std::array<DK, 9> order{DK::Fills,    DK::Commissions, DK::ClosedPnl,
                                             DK::OpenPositions, DK::Equity, DK::Deposits,
                                             DK::Withdrawals, DK::StopLossTakeProfit, DK::Candles};
    e.markets = {MT::Stocks, MT::Etf, MT::Options, MT::Futures, MT::Forex, MT::Cfd, MT::Bonds};
    // ClosedPnl is 'P' because the report's figure is already net of commissions and serves only
    // for reconciliation; adding commissions to it would count them twice.
    e.data = data_row(order, "AAPAAAAXX",
                      {{DK::Fills, "Sezione Trades, livello Executions"},
                       {DK::ClosedPnl, "Realized PNL IBKR al netto delle commissioni (solo riconciliazione)"},
                       {DK::OpenPositions, "Alla data finale del report"},
                       {DK::Equity, "NAV in valuta base per giorno"},
                       {DK::Deposits, "Cash Transactions"},
                       {DK::Withdrawals, "Cash Transactions"}});
    // The zone chosen at import applies to the whole file, so a wrong one moves trades near
    // midnight to another day.
    e.limitations = {"Solo formato XML (Activity Flex Query); i nomi degli attributi XML non sono documentati da IBKR "
                     "e sono letti con alias.",
                     "Il fuso orario del file è quello scelto nell'importazione (predefinito America/New_York, non "
                     "verificato)."};
    e.steps = {"Client Portal → Performance & Reports → Flex Queries: crea un'Activity Flex Query in formato XML con "
               "le sezioni Account Information, Trades (Executions), Open Positions, Cash Transactions, NAV in Base, "
               "Currency Conversion Rate.",
               "Esegui la query (icona freccia), scegli il periodo e scarica il file .xml.",
               "In Kavro importa il file e scegli il fuso orario America/New_York salvo diversa verifica."};
    // Shares ProviderId::InteractiveBrokers with the Flex Web Service connector, but has its own
    // id and connection method. A file covers at most 365 days, so a longer history takes several
    // files.
    finish(e, ProviderId::InteractiveBrokers, "ibkr-flex-xml", "Interactive Brokers — file Flex XML",
           ConnectionMethod::FileImport, "Il periodo scelto nella Flex Query (massimo 365 giorni per file)", kManual, R,
           S, "https://www.ibkrguides.com/reportingreference/reportguide/activity%20flex%20query%20reference.htm");
  }
  {
    Entry& e = c.importers[1];
    // Eleven kinds, with Orders at position 4. The MetaTrader 4 importer below moves it to
    // position 6, so their mark strings differ even where the availability is the same.
    static constexpr std::array<DK, 11> order{DK::Fills,  DK::ClosedPnl, DK::Commissions, DK::Swap,
                                              DK::Orders, DK::StopLossTakeProfit, DK::OpenPositions, DK::Equity,
                                              DK::Deposits, DK::Withdrawals, DK::Candles};
    e.markets = {MT::Forex, MT::Cfd, MT::Futures, MT::Stocks};
    // Read against the order above, 'P' falls on Orders, StopLossTakeProfit and Equity. Equity is
    // a single figure at the report date, not a series.
    e.data = data_row(order, "AAAAPPAPAAX",
                      {{DK::Fills, "Blocco Deals (deal per ticket, direzione in/out)"},
                       {DK::ClosedPnl, "Colonna Profit dei deal di uscita"},
                       {DK::Commissions, "Commission + Fee"},
                       {DK::Orders, "Blocco Orders, senza ID posizione"},
                       {DK::StopLossTakeProfit, "S/L e T/P degli ordini (e dei deal se presenti)"},
                       {DK::OpenPositions, "Blocco Positions alla data del report"},
                       {DK::Equity, "Saldo ed equity del riepilogo alla data del report"},
                       {DK::Deposits, "Deal di tipo balance"},
                       {DK::Withdrawals, "Deal di tipo balance"}});
    // On a hedging account several positions can be open on one symbol, so without a position id
    // the deals can't be matched to them with certainty; the export script is named for that
    // reason.
    e.limitations = {"Il report non riporta l'ID posizione dei deal (salvo colonna dedicata): per conti hedging la "
                     "ricostruzione esatta richiede lo script Kavro_Export.",
                     "Gli orari sono nell'ora del server del broker: scegli il fuso corretto (es. NY+7).",
                     "Le intestazioni sono riconosciute in inglese; quelle italiane sono supportate per alias non "
                     "verificati su file reali."};
    e.steps = {"In MetaTrader 5 apri la scheda Cronologia (Strumenti → Cronologia) e scegli il periodo 'Tutta la "
               "cronologia'.",
               "Clic destro nella tabella → Report → HTML oppure Open XML (MS Office Excel 2007) e salva il file.",
               "In Kavro importa il file e indica il fuso orario del server del broker."};
    // The depth is whatever period was selected before the report was created, so Kavro can't
    // widen it afterwards; the user has to create another report.
    finish(e, ProviderId::Metatrader5, "mt5-report", "MetaTrader 5 — report storico (HTML / Excel)",
           ConnectionMethod::FileImport, "Il periodo scelto nella scheda Cronologia prima di creare il report",
           kManual, R, S, "https://www.metatrader5.com/en/terminal/help/trading_advanced/history_report");
  }
  {
    Entry& e = c.importers[2];
    static constexpr std::array<DK, 11> order{DK::Fills,  DK::ClosedPnl, DK::Commissions, DK::Swap,
                                              DK::StopLossTakeProfit, DK::OpenPositions, DK::Orders, DK::Equity,
                                              DK::Deposits, DK::Withdrawals, DK::Candles};
    e.markets = {MT::Forex, MT::Cfd};
    // Positions 4 to 7 read "PAPP": StopLossTakeProfit partial, OpenPositions available, Orders
    // and Equity partial. A closed order becomes an entry and an exit, so ten closed orders yield
    // twenty fills.
    e.data = data_row(order, "AAAAPAPPAAX",
                      {{DK::Fills, "Ogni ordine chiuso diventa entrata + uscita"},
                       {DK::ClosedPnl, "Colonna Profit (senza swap e commissioni)"},
                       {DK::Commissions, "Commission; Taxes come movimento separato"},
                       {DK::StopLossTakeProfit, "Solo l'ultimo S/L e T/P di ogni ordine"},
                       {DK::OpenPositions, "Open Trades alla data del report"},
                       {DK::Orders, "Working Orders e ordini pendenti cancellati"},
                       {DK::Equity, "Saldo ed equity del riepilogo"},
                       {DK::Deposits, "Righe di tipo balance"},
                       {DK::Withdrawals, "Righe di tipo balance"}});
    // Symbols are turned into upper case because the statement writes them in lower case; a broker
    // suffix that was in lower case before ends up in upper case too.
    e.limitations = {"Gli orari sono nell'ora del server del broker: scegli il fuso corretto (es. NY+7).",
                     "I simboli sono scritti in minuscolo da MT4 e vengono convertiti in maiuscolo.",
                     "Le intestazioni sono riconosciute in inglese; quelle italiane per alias non verificati su file "
                     "reali."};
    e.steps = {"In MetaTrader 4 apri Terminale → Cronologia conto, clic destro → 'Tutta la cronologia'.",
               "Clic destro → 'Salva come report dettagliato' (o 'Salva come report') e salva il file .htm.",
               "In Kavro importa il file e indica il fuso orario del server del broker."};
    // As with the bridge for this platform, only the history loaded in the terminal gets into the
    // file.
    finish(e, ProviderId::Metatrader4, "mt4-statement", "MetaTrader 4 — statement / detailed statement (HTML)",
           ConnectionMethod::FileImport,
           "Il periodo caricato nella scheda Cronologia conto (scegli 'Tutta la cronologia')", kManual, R, S,
           "https://www.metatrader4.com/en/trading-platform/help/overview/terminal/terminal_account_history");
  }
  {
    Entry& e = c.importers[3];
    static constexpr std::array<DK, 8> order{DK::Fills, DK::Commissions, DK::ClosedPnl, DK::Swap,
                                             DK::StopLossTakeProfit, DK::Deposits, DK::Withdrawals, DK::Candles};
    // The only entry that lists MT::Other, because a table can come from any platform and its
    // instrument may fit none of the named markets.
    e.markets = {MT::Spot, MT::Futures, MT::Forex, MT::Cfd, MT::Stocks, MT::Options, MT::Perpetual, MT::Other};
    // Only Fills is 'A'. The four 'P' letters, Commissions to StopLossTakeProfit, depend on
    // whether the file has the matching column, as their notes say.
    e.data = data_row(order, "APPPPNNX",
                      {{DK::Fills, "Una riga = un'esecuzione, oppure una riga = un'operazione chiusa"},
                       {DK::Commissions, "Se il file ha una colonna commissioni"},
                       {DK::ClosedPnl, "Se il file ha una colonna P&L (solo per riconciliazione)"},
                       {DK::Swap, "Se il file ha una colonna swap"},
                       {DK::StopLossTakeProfit, "Se il file ha colonne S/L e T/P"},
                       {DK::Deposits, "Solo operazioni di trading"},
                       {DK::Withdrawals, "Solo operazioni di trading"}});
    // With closed trades, one row holds an entry and an exit but a single commission, which is
    // booked on the exit. A commission of 4 therefore gives 0 on the entry and 4 on the exit; the
    // total is right but not the split.
    e.limitations = {"Le specifiche dei contratti (moltiplicatore, valuta) non sono nel file: verifica lo strumento "
                     "dopo l'importazione.",
                     "In modalità 'operazioni chiuse' la commissione dell'intera operazione è attribuita all'uscita.",
                     "I preset (cTrader, NinjaTrader 8) usano i nomi di colonna della documentazione ufficiale; il "
                     "testo esatto delle intestazioni esportate non è verificato."};
    e.steps = {"Esporta lo storico dalla piattaforma in CSV o Excel.",
               "In Kavro scegli 'Importa file': Kavro propone la mappatura delle colonne (data/ora, simbolo, "
               "direzione, quantità, prezzo, commissioni…).",
               "Controlla l'anteprima, il fuso orario e il formato della data (giorno/mese), poi conferma."};
    finish(e, ProviderId::GenericImport, "generic-table", "File CSV / Excel con mappatura delle colonne",
           ConnectionMethod::FileImport, "Quella contenuta nel file", kManual, R, S, "");
  }
  return c;
}

// Sole access to the data. It returns a reference because copying the catalogue would leave the
// spans of the copy tied to the original.
const Catalogue& catalogue() {
  // Built on the first call and kept until the program ends. The language makes this
  // initialisation run once even if several threads arrive together, and later calls only read.
  static const Catalogue c = build();
  return c;
}

}  // namespace

std::string_view as_str(DataKind v) { return kDataKindText.at(static_cast<std::size_t>(v)); }

// Position in the table must equal the enum value. A value beyond the four entries makes at()
// throw std::out_of_range instead of reading past the array.
std::string_view as_str(Availability v) {
  static constexpr std::array<std::string_view, 4> t{"available", "partial", "not_implemented",
                                                     "not_supported_by_provider"};
  return t.at(static_cast<std::size_t>(v));
}

// Has five texts, though the entries above use only two of the statuses.
std::string_view as_str(ConnectorStatus v) {
  static constexpr std::array<std::string_view, 5> t{"implemented_verified", "implemented_unverified", "partial",
                                                     "not_implemented", "not_supported_by_provider"};
  return t.at(static_cast<std::size_t>(v));
}

// Same positional rule; the codes are plain identifiers, unlike the Italian texts of the
// descriptors.
std::string_view as_str(PermissionCheck v) {
  static constexpr std::array<std::string_view, 3> t{"verified_by_endpoint", "read_only_by_design", "not_verifiable"};
  return t.at(static_cast<std::size_t>(v));
}

// Returns the four importers in build order. The vector is new on each call, but its references
// point into the static catalogue and stay valid after the vector is gone.
std::vector<std::reference_wrapper<const ProviderDescriptor>> importer_descriptors() {
  std::vector<std::reference_wrapper<const ProviderDescriptor>> out;
  for (const auto& e : catalogue().importers) out.emplace_back(e.d);
  return out;
}

// Thirteen connectors followed by four importers, 17 in all. The order is that of the blocks in
// build(), so reordering those changes what callers see.
std::vector<std::reference_wrapper<const ProviderDescriptor>> all_connectors() {
  std::vector<std::reference_wrapper<const ProviderDescriptor>> out;
  for (const auto& e : catalogue().connectors) out.emplace_back(e.d);
  // Copies the reference wrappers, not the descriptors, so the temporary vector may be destroyed
  // once the loop ends.
  for (const auto& d : importer_descriptors()) out.push_back(d);
  return out;
}

// Searches by exact, case-sensitive id among the connectors only, so "ibkr-flex" is found while
// the importer "ibkr-flex-xml" is not. Ids of candle sources are another set: "binance" finds
// nothing here, "binance-api" does.
const ProviderDescriptor* connector_descriptor(std::string_view connector_id) {
  for (const auto& e : catalogue().connectors) {
    // The pointer leads into the static catalogue, so the caller must not delete it and may keep
    // it. A linear scan of thirteen entries needs no index.
    if (e.d.connector_id == connector_id) return &e.d;
  }
  // An unknown id is a normal result and not an error, so callers must test for null before using
  // the pointer.
  return nullptr;
}

}  // namespace kavro::connectors
