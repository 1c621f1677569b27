/*
 * Pins the provider catalogue to literal tables, so a change to an entry's place or to a value
 * listed here fails a test. Small helpers flatten a descriptor's spans into one string each, and
 * the tests compare that string with an expected literal. Row position is the shared key: kRows,
 * the expected arrays and the fixed indexes all follow the order of all_connectors(), so inserting
 * or moving an entry means updating them together.
 */
#include "kavro/connectors/connector/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kavro::connectors {
namespace {

// Keeps the descriptor's own market order, so the comparison catches a reordering as well as a
// missing market. An empty span gives an empty string.
std::string join_markets(const ProviderDescriptor& d) {
  std::string out;
  for (auto m : d.markets) {
    if (!out.empty()) out += ",";
    out += core::as_str(m);
  }
  return out;
}

// The letters must differ from each other and from '-', which availability_by_kind keeps for a
// kind the descriptor does not list.
char mark(Availability a) {
  switch (a) {
    case Availability::Available: return 'A';
    case Availability::Partial: return 'P';
    case Availability::NotImplemented: return 'N';
    case Availability::NotSupportedByProvider: return 'X';
  }
  // Reached only by a value outside the four enumerators. No string in kRows contains '?', so such
  // a value fails the comparison.
  return '?';
}

// Availability per kind in code order, '-' for a kind not listed.
std::string availability_by_kind(const ProviderDescriptor& d) {
  // One slot per DataKind, from Balances at 0 to Candles at 14. The length has to grow with the
  // enum, because operator[] on a string does no bounds check.
  std::string out(15, '-');
  // The kind's number picks the slot, so the order of d.data has no effect here. For
  // generic-table, Swap (9) is expected as Partial and Deposits (10) as NotImplemented, hence "PN"
  // at slots 9 and 10. If a kind were listed twice, the last entry would win.
  for (const auto& c : d.data) out[static_cast<std::size_t>(c.kind)] = mark(c.availability);
  return out;
}

// Shows the sequence in which the descriptor holds its kinds, which availability_by_kind cannot
// show. A repeated kind would appear twice, so the comparison also rules out duplicates.
std::string data_order(const ProviderDescriptor& d) {
  std::string out;
  for (const auto& c : d.data) {
    if (!out.empty()) out += ",";
    out += as_str(c.kind);
  }
  return out;
}

// Flags are written only when set, in the fixed order secret, multiline, optional, and the
// expected texts must use that order too.
std::string fields_of(const ProviderDescriptor& d) {
  std::string out;
  for (const auto& f : d.credential_fields) {
    if (!out.empty()) out += "; ";
    // The views become std::string first, since std::string_view has no operator+ with a literal.
    out += std::string(f.key) + " \"" + std::string(f.label) + "\"";
    if (f.secret) out += " secret";
    if (f.multiline) out += " multiline";
    if (f.optional) out += " optional";
  }
  return out;
}

// One expected entry, filled by position in kRows, so the member order has to match the
// initialisers. Provider, method, status, check and markets hold as_str texts rather than
// enumerators, which pins those texts as well.
struct Row {
  const char* id;
  const char* name;
  const char* provider;
  const char* method;
  const char* status;
  const char* check;
  const char* markets;
  const char* availability;  // balances … candles
  // Only the numbers of limitations and setup steps are held here; NotesNamedByTheProduct checks
  // two of the texts themselves.
  std::size_t limitations;
  std::size_t steps;
};

// Transcribed from the product's provider tables.
const Row kRows[] = {
    {"binance-api", "Binance (API di sola lettura)", "binance", "api_key", "implemented_unverified",
     "verified_by_endpoint", "spot,margin,perpetual,futures", "AAAPPPPAPXAAPXA", 6, 5},
    {"bybit-api", "Bybit (API V5 di sola lettura)", "bybit", "api_key", "implemented_unverified",
     "verified_by_endpoint", "spot,perpetual,futures", "AAAPPAPAPXAPAXA", 6, 5},
    {"okx-api", "OKX (API V5 di sola lettura)", "okx", "api_key", "implemented_unverified", "verified_by_endpoint",
     "spot,margin,perpetual,futures", "AAAPPAPAPXAAPXA", 4, 4},
    {"kraken-spot-api", "Kraken Spot (e margine) — chiave API", "kraken", "api_key", "implemented_unverified",
     "verified_by_endpoint", "spot,margin", "AAPAAPNAAXAAAXP", 5, 7},
    {"kraken-futures-api", "Kraken Futures (derivati) — chiave API", "kraken", "api_key", "implemented_unverified",
     "verified_by_endpoint", "perpetual,futures", "APPAAAAAAXAAAXA", 5, 4},
    {"coinbase-api", "Coinbase (Advanced Trade e app) — chiave API CDP", "coinbase", "api_key",
     "implemented_unverified", "verified_by_endpoint", "spot,futures,perpetual", "AAPPAPXAXXAAAXA", 6, 7},
    {"coinbase-derivatives", "Coinbase Global Derivatives (perpetui internazionali)", "coinbase", "api_key",
     "not_implemented", "not_verifiable", "perpetual,futures,options", "NNNNNNNNNXNNNXN", 3, 1},
    {"bitget-api", "Bitget (Classic e Unified) — chiave API", "bitget", "api_key", "implemented_unverified",
     "verified_by_endpoint", "spot,perpetual,futures,margin", "AAAPPPAAPXPPPXA", 5, 6},
    {"kucoin-api", "KuCoin (Classic e Unified) — chiave API", "kucoin", "api_key", "implemented_unverified",
     "verified_by_endpoint", "spot,perpetual,futures", "ANAPPPPAPXAAAXA", 5, 6},
    {"ibkr-flex", "Interactive Brokers — Flex Web Service", "interactive_brokers", "report_token",
     "implemented_unverified", "read_only_by_design", "stocks,etf,options,futures,forex,cfd,bonds",
     "PAAANXPAXXAAPXX", 5, 8},
    {"ctrader-openapi", "cTrader — Open API (sola visualizzazione)", "ctrader", "oauth", "implemented_unverified",
     "verified_by_endpoint", "forex,cfd", "APAAAPAAXAAAAXA", 6, 6},
    {"mt5-bridge", "MetaTrader 5 — Kavro Bridge (locale)", "metatrader5", "local_bridge", "implemented_unverified",
     "read_only_by_design", "forex,cfd,futures,stocks", "APAAAPAAXAAAXXA", 5, 6},
    {"mt4-bridge", "MetaTrader 4 — Kavro Bridge (locale)", "metatrader4", "local_bridge", "implemented_unverified",
     "read_only_by_design", "forex,cfd,futures", "APAAPPAAXAPPXXA", 5, 6},
    {"ibkr-flex-xml", "Interactive Brokers — file Flex XML", "interactive_brokers", "file_import",
     "implemented_unverified", "read_only_by_design", "stocks,etf,options,futures,forex,cfd,bonds",
     "-AAA-XPA--AA--X", 2, 3},
    {"mt5-report", "MetaTrader 5 — report storico (HTML / Excel)", "metatrader5", "file_import",
     "implemented_unverified", "read_only_by_design", "forex,cfd,futures,stocks", "-PAAPPAA-AAA--X", 3, 3},
    {"mt4-statement", "MetaTrader 4 — statement / detailed statement (HTML)", "metatrader4", "file_import",
     "implemented_unverified", "read_only_by_design", "forex,cfd", "-PAAPPAA-AAA--X", 3, 3},
    {"generic-table", "File CSV / Excel con mappatura delle colonne", "generic_import", "file_import",
     "implemented_unverified", "read_only_by_design", "spot,futures,forex,cfd,stocks,options,perpetual,other",
     "---A-PPP-PNN--X", 3, 3},
};

TEST(Catalogue, EveryEntryInOrderWithStatusMarketsAndAvailability) {
  const auto all = all_connectors();
  // ASSERT and not EXPECT: the loop indexes kRows up to the catalogue's size, so going on with a
  // longer catalogue would read past the table.
  ASSERT_EQ(all.size(), std::size(kRows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const ProviderDescriptor& d = all[i];
    const Row& r = kRows[i];
    // Adds the row's id to each failure of this iteration, including those from the two inner
    // loops.
    SCOPED_TRACE(r.id);
    EXPECT_EQ(d.connector_id, r.id);
    EXPECT_EQ(d.display_name, r.name);
    EXPECT_EQ(core::as_str(d.provider), r.provider);
    EXPECT_EQ(core::as_str(d.method), r.method);
    EXPECT_EQ(as_str(d.status), r.status);
    EXPECT_EQ(as_str(d.permission_check), r.check);
    EXPECT_EQ(join_markets(d), r.markets);
    EXPECT_EQ(availability_by_kind(d), r.availability);
    EXPECT_EQ(d.limitations.size(), r.limitations);
    EXPECT_EQ(d.setup_steps.size(), r.steps);
    // Works in both directions: generic-table must have no docs_url, and every other row must have
    // one.
    EXPECT_EQ(d.docs_url.empty(), std::string(r.id) == "generic-table");
    // The counts above would accept blank entries, so each text is checked for content too.
    for (auto t : d.limitations) EXPECT_FALSE(t.empty());
    for (auto t : d.setup_steps) EXPECT_FALSE(t.empty());
  }
}

TEST(Catalogue, DataOrderOfExchangeAndOtherRows) {
  const std::string code_order =
      "balances,equity,open_positions,fills,orders,stop_loss_take_profit,closed_pnl,commissions,funding,swap,"
      "deposits,withdrawals,transfers,payouts,candles";
  const auto all = all_connectors();
  // Rows 0 to 8, binance-api to kucoin-api, list all fifteen kinds in enum order.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(data_order(all[i]), code_order) << kRows[i].id;
  // Rows 9 to 16, ibkr-flex to generic-table. The first four lists hold all fifteen kinds in
  // another order; the importers' lists are shorter, such as the eight kinds of generic-table,
  // which match the eight letters in its availability string.
  const char* expected[] = {
      "fills,commissions,closed_pnl,open_positions,equity,balances,deposits,withdrawals,transfers,orders,"
      "stop_loss_take_profit,funding,swap,payouts,candles",
      "fills,closed_pnl,commissions,swap,orders,stop_loss_take_profit,open_positions,balances,equity,deposits,"
      "withdrawals,transfers,candles,funding,payouts",
      "fills,closed_pnl,commissions,swap,orders,stop_loss_take_profit,open_positions,balances,equity,deposits,"
      "withdrawals,candles,transfers,payouts,funding",
      "fills,closed_pnl,commissions,swap,orders,stop_loss_take_profit,open_positions,balances,equity,deposits,"
      "withdrawals,candles,transfers,payouts,funding",
      "fills,commissions,closed_pnl,open_positions,equity,deposits,withdrawals,stop_loss_take_profit,candles",
      "fills,closed_pnl,commissions,swap,orders,stop_loss_take_profit,open_positions,equity,deposits,withdrawals,"
      "candles",
      "fills,closed_pnl,commissions,swap,stop_loss_take_profit,open_positions,orders,equity,deposits,withdrawals,"
      "candles",
      "fills,commissions,closed_pnl,swap,stop_loss_take_profit,deposits,withdrawals,candles",
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Entry 0 belongs to row 9, so the offset must equal the number of rows the first loop covers;
    // the last entry, 7, lands on row 16.
    EXPECT_EQ(data_order(all[9 + i]), expected[i]) << kRows[9 + i].id;
  }
}

TEST(Catalogue, CredentialFieldsOfTheConnectorRows) {
  // Needs one entry per catalogue row, because the loop below runs to all.size() and not to this
  // array's length. Empty strings stand for rows without credential fields: row 6 and rows 11 to
  // 16. Adjacent literals join into one, so only a comma ends an entry.
  const char* expected[] = {
      "apiKey \"API key\"; apiSecret \"API secret (HMAC) o chiave privata Ed25519 (PEM)\" secret multiline",
      "apiKey \"API key\"; apiSecret \"API secret\" secret",
      "apiKey \"API key\"; apiSecret \"API secret\" secret; passphrase \"Passphrase API\" secret",
      "apiKey \"API key\"; apiSecret \"Private Key\" secret; otp \"Password 2FA della chiave (solo se impostata)\" "
      "secret optional",
      "apiKey \"Public Key\"; apiSecret \"Private Key\" secret",
      "apiKey \"Nome della chiave API (organizations/…/apiKeys/…)\"; apiSecret \"Chiave privata ECDSA (PEM)\" secret "
      "multiline",
      "",
      "apiKey \"API key\"; apiSecret \"API secret\" secret; passphrase \"Passphrase API\" secret",
      "apiKey \"API key\"; apiSecret \"API secret\" secret; passphrase \"Passphrase API\" secret; keyVersion "
      "\"Versione della chiave API (2 o 3, se nota)\" optional",
      "token \"Token Flex Web Service\" secret; queryId \"Query ID (Activity Flex Query)\"",
      "clientId \"Client ID dell'applicazione Open API\"; clientSecret \"Client Secret dell'applicazione Open API\" "
      "secret; accessToken \"Access token (ottenuto con l'autorizzazione 'accounts')\" secret optional; refreshToken "
      "\"Refresh token\" secret optional",
      "", "", "", "", "", ""};
  const auto all = all_connectors();
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(fields_of(all[i]), expected[i]) << kRows[i].id;
}

TEST(Catalogue, NotesNamedByTheProduct) {
  const auto all = all_connectors();
  // Finds a note by kind, whatever the order of the row's data. The return type is spelled out
  // because the two returns have different types.
  auto note = [&](std::size_t row, DataKind k) -> std::string_view {
    for (const auto& c : all[row].get().data) {
      if (c.kind == k) return c.note;
    }
    // A note may be empty, so an unlisted kind gets a marker that cannot be mistaken for one.
    return "<missing>";
  };
  // Row 3 is kraken-spot-api, whose candles are marked P in kRows; this note gives the limit.
  EXPECT_EQ(note(3, DataKind::Candles), "OHLC pubblico: solo le ultime 720 candele per intervallo.");
  EXPECT_EQ(note(0, DataKind::Swap), "Non applicabile alle cripto");
  EXPECT_EQ(note(0, DataKind::Payouts), "Non applicabile");
  // The fifth of binance-api's six limitations; one inserted before it would shift this check.
  EXPECT_EQ(all[0].get().limitations[4], "Le chiavi RSA non sono supportate (usare HMAC o Ed25519).");
  // Row 10 is ctrader-openapi. Using back() ties the text to the last step, however many come
  // before it.
  EXPECT_EQ(all[10].get().setup_steps.back(),
            "Kavro verifica che il token sia SCOPE_VIEW e rifiuta qualsiasi token con ambito 'trading'.");
  EXPECT_EQ(all[6].get().sync_frequency, "—");
}

}  // namespace
}  // namespace kavro::connectors
