// The OKX readers: one table of cases per reader, exact texts, whole pages or nothing.
#include <gtest/gtest.h>

#include "kavro/connectors/providers/okx/envelope.hpp"
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::okx {
namespace {

using core::Decimal;
using core::json::Value;

// A parse failure is recorded as non-fatal and an empty Value is returned, so the calling test
// goes on and its later checks fail too. EXPECT is needed here because ASSERT returns without a
// value and cannot stand in a function that returns one.
Value json(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

// The text must be a JSON array, because the result of as_array() is dereferenced unchecked. The
// rows are returned by value, since the parsed Value is a temporary that ends with this statement.
Rows rows(std::string_view text) { return *json(text).as_array(); }

// Takes only literals that parse, as the result is dereferenced unchecked. Comparing Decimals
// instead of texts keeps the checks independent of trailing zeros: dec("-12.5") matches a field
// sent as "-12.50".
Decimal dec(std::string_view t) { return *Decimal::parse(t); }

// The display text carries the error category in front of the message, so comparing it pins both.
// The tests that read `.text` directly pin the message alone, without the category.
std::string shown(const ConnectorError& e) { return e.display(); }

// ---- envelope and error map ---------------------------------------------------------

TEST(OkxEnvelope, CodesAndRows) {
  // Success and failure share one expected string, so a case that flips from rows to an error
  // shows up as a plain text difference.
  struct Case {
    std::string_view reply;
    std::string expect;  // "rows:N" or the error display
  };
  // The code is judged by its text: the number 0 and "0" both mean success, while "00", "0.0" and
  // the number 0.0 are errors that quote the code as sent. On success, a `data` that is absent or
  // not an array counts as zero rows. A boolean, null or object code counts as no code at all, but
  // an empty string is a code and gives "()". Codes match whole: 5011 and 501000 get the generic
  // error although they resemble 50110-style codes. A missing msg leaves the text ending in ": ".
  const Case cases[] = {
      {R"({"code":0})", "rows:0"},
      {R"({"code":"0","data":{"a":1}})", "rows:0"},
      {R"({"code":"0","msg":"","data":[{"a":1},{"b":2}]})", "rows:2"},
      {R"({"code":"00","msg":"m"})", "errore del provider (00): m"},
      {R"({"code":"0.0","msg":"m"})", "errore del provider (0.0): m"},
      {R"({"code":0.0,"msg":"m"})", "errore del provider (0.0): m"},
      {R"({"code":50102})", "credenziali non valide o scadute: orario della richiesta scaduto: sincronizza l'orologio del sistema"},
      {R"({"code":"50102"})", "credenziali non valide o scadute: orario della richiesta scaduto: sincronizza l'orologio del sistema"},
      {R"({"code":true})", "risposta inattesa dal provider: risposta OKX senza 'code'"},
      {R"({"code":null})", "risposta inattesa dal provider: risposta OKX senza 'code'"},
      {R"({"code":{}})", "risposta inattesa dal provider: risposta OKX senza 'code'"},
      {R"([1])", "risposta inattesa dal provider: risposta OKX senza 'code'"},
      {R"({"code":"","msg":"x"})", "errore del provider (): x"},
      {R"({"code":"50120"})", "permesso mancante: permesso mancante per questa sezione (50120): "},
      {R"({"code":"50030","msg":"No permission"})", "permesso mancante: permesso mancante per questa sezione (50030): No permission"},
      {R"({"code":"5011","msg":"a"})", "errore del provider (5011): a"},
      {R"({"code":"501000","msg":"a"})", "errore del provider (501000): a"},
      {R"({"code":"50011","msg":"Too Many Requests"})", "limite di richieste del provider raggiunto: limite di richieste OKX (50011)"},
      {R"({"code":"50111","msg":"Invalid key"})", "credenziali non valide o scadute: credenziali OKX non valide (50111): verifica chiave, secret e passphrase"},
      {R"({"code":"50101"})", "credenziali non valide o scadute: la chiave appartiene a un altro ambiente (demo/reale) o a un'altra regione (Global/EEA/US)"},
      {R"({"code":"50121"})", "credenziali non valide o scadute: IP non autorizzato per questa chiave (50121)"},
  };
  // Each case adds its reply to the failure message, which is what identifies the row when one of
  // them breaks.
  for (const auto& c : cases) {
    auto got = okx_envelope(json(c.reply));
    // got.error() is read only when there is no value. A reply with two data rows becomes
    // "rows:2".
    const std::string text = got ? "rows:" + std::to_string(got->size()) : shown(got.error());
    EXPECT_EQ(text, c.expect) << c.reply;
  }
}

// Covers failed HTTP calls, where the body may be an OKX envelope, an HTML page or nothing. The
// status decides only when the body offers no usable error code.
TEST(OkxEnvelope, ErrorMapPrefersTheBodysCodeOverTheStatus) {
  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::string expect;
  };
  // The two 401 rows show the order: with code 50111 in the body the key message wins, with HTML
  // the status gives the generic unauthorized text. A 429 whose body says code "0" is still a rate
  // limit, so a success code never hides a failed status. JSON without a code is treated like an
  // unreadable body, hence "HTTP 403" and not the message "no code".
  const Case cases[] = {
      {401, R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY"})",
       "credenziali non valide o scadute: credenziali OKX non valide (50111): verifica chiave, secret e passphrase"},
      {401, "<html>denied</html>", "credenziali non valide o scadute: richiesta non autorizzata"},
      {500, "", "errore del provider (HTTP 500): risposta non valida"},
      {503, "<html>busy</html>", "errore del provider (HTTP 503): risposta non valida"},
      {429, R"({"code":"0","msg":""})", "limite di richieste del provider raggiunto: OKX HTTP 429"},
      {400, R"({"code":"51000","msg":"Parameter error"})", "errore del provider (51000): Parameter error"},
      {403, R"({"msg":"no code"})", "errore del provider (HTTP 403): risposta non valida"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(okx_error_map(c.status, c.body)), c.expect) << c.body;
}

// ---- candles ----------------------------------------------------------------------------

TEST(OkxCandleRows, SortsOldestFirstAndRefusesBadRows) {
  // The rows arrive newest first (120000, 60000, 0) and must come out in ascending time. The 60000
  // row has no volume element and the 0 row has an unreadable one, "abc". Both keep the candle and
  // leave the volume empty, because only the time and the four prices are required. Elements after
  // the volume are ignored.
  auto got = okx_candle_rows(rows(R"([["120000","1","2","0.5","1.5","10"],["60000","1","2","0.5","1.5"],
                                      ["0","1","2","0.5","1.5","abc","x","y"]])"));
  ASSERT_TRUE(got.has_value());
  // A fatal check, because the lines below index up to element 2 and would read past the end of a
  // shorter result.
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].time, 0);
  EXPECT_FALSE((*got)[0].volume.has_value());
  EXPECT_EQ((*got)[1].time, 60000);
  EXPECT_FALSE((*got)[1].volume.has_value());
  EXPECT_EQ((*got)[2].volume, 10.0);
  EXPECT_EQ((*got)[2].low, 0.5);

  // Every row here is refused with the position of the element at fault, counted from 0 with the
  // time at 0. The time has its own message, used alike for a number instead of a string, a lone
  // "-", an empty row and a 20-digit value that does not fit 64 bits. Prices must be strings as
  // well, so the bare 2 fails at element 2. "inf" and "nan" are refused even though common
  // floating-point parsers accept them. A short row fails at the first absent element, here 4.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"([{"ts":"1"}])", "candela non in formato lista"},
      {R"([[1,"1","2","0.5","1.5"]])", "candela senza ts"},
      {R"([["-","1","2","0.5","1.5"]])", "candela senza ts"},
      {R"([[]])", "candela senza ts"},
      {R"([["99999999999999999999","1","2","0.5","1.5"]])", "candela senza ts"},
      {R"([["1","1","2","","1.5"]])", "candela: elemento 3 non valido"},
      {R"([["1","1","2","0.5"]])", "candela: elemento 4 non valido"},
      {R"([["1","inf","2","0.5","1"]])", "candela: elemento 1 non valido"},
      {R"([["1","1","nan","0.5","1"]])", "candela: elemento 2 non valido"},
      {R"([["1","1",2,"0.5","1"]])", "candela: elemento 2 non valido"},
  };
  // ASSERT comes first because error() may only be read on a result that failed.
  for (const auto& [text, error] : bad) {
    auto r = okx_candle_rows(rows(text));
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().text, error) << text;
  }
  // An empty page is a valid answer with no candles, not an error.
  EXPECT_TRUE(okx_candle_rows(Rows{})->empty());
}

// These texts go to OKX as they stand, and their case matters: "1m" is a minute, while hours, days
// and weeks use capitals.
TEST(OkxBars, OneTextPerTimeframe) {
  using core::Timeframe;
  EXPECT_EQ(okx_bar(Timeframe::M1), "1m");
  EXPECT_EQ(okx_bar(Timeframe::H1), "1H");
  EXPECT_EQ(okx_bar(Timeframe::H2), "2H");
  // From six hours up the bar carries the utc suffix. OKX starts its plain long bars on UTC+8, and
  // 8 hours is not a multiple of 6, 12 or 24, so without the suffix the bars would open at other
  // times than UTC ones. Two-hour bars need no suffix because 8 divides by 2.
  EXPECT_EQ(okx_bar(Timeframe::H6), "6Hutc");
  EXPECT_EQ(okx_bar(Timeframe::H12), "12Hutc");
  EXPECT_EQ(okx_bar(Timeframe::D1), "1Dutc");
  EXPECT_EQ(okx_bar(Timeframe::W1), "1Wutc");
}

// ---- account configuration ------------------------------------------------------------

TEST(OkxAccountConfig, PermissionsAndWarnings) {
  // One string holds the whole verdict. "ok:read_only|" means accepted with no warnings, and
  // anything after the bar is the list of warnings joined by semicolons.
  struct Case {
    std::string_view data;
    std::string expect;  // error display, or "ok:" + raw permissions + "|" + warnings
  };
  const std::string ip = "Chiave OKX senza IP associato: per sicurezza associala all'IP di questo PC";
  const std::string sub = "Chiave di un sub-account OKX: vengono letti solo i dati del sub-account";
  // `perm` is split at commas, trimmed, and freed of empty and repeated parts, so " read_only,
  // ,read_only ," yields one permission. Whatever goes beyond reading refuses the key, and the
  // known extras are listed as Trade then Withdraw whatever their order in the reply. Matching is
  // by exact case: "Read_Only" is quoted as an unknown extra. An absent or empty `perm` means
  // read-only cannot be confirmed, while "," is present but names nothing, so it is reported as
  // the Read permission missing. The sub-account warning needs both uid and mainUid, and they must
  // differ.
  const Case cases[] = {
      {R"([{"perm":"read_only","ip":"1.2.3.4"}])", "ok:read_only|"},
      {R"([{"perm":" read_only, ,read_only ,","ip":"1.2.3.4"}])", "ok:read_only|"},
      {R"([{"perm":"read_only,trade","ip":"1.2.3.4"}])",
       "le credenziali hanno permessi non di sola lettura: la chiave OKX ha permessi oltre alla lettura: Trade (trading e "
       "trasferimenti). Crea una nuova chiave con il solo permesso 'Read'."},
      {R"([{"perm":"withdraw,read_only,trade"}])",
       "le credenziali hanno permessi non di sola lettura: la chiave OKX ha permessi oltre alla lettura: Trade (trading e "
       "trasferimenti), Withdraw (prelievi). Crea una nuova chiave con il solo permesso 'Read'."},
      {R"([{"perm":"Read_Only"}])",
       "le credenziali hanno permessi non di sola lettura: la chiave OKX ha permessi oltre alla lettura: 'Read_Only'. "
       "Crea una nuova chiave con il solo permesso 'Read'."},
      {R"([{"perm":""}])",
       "le credenziali hanno permessi non di sola lettura: impossibile confermare che la chiave OKX sia di sola lettura "
       "(campo 'perm' assente)"},
      {R"([{"uid":"1"}])",
       "le credenziali hanno permessi non di sola lettura: impossibile confermare che la chiave OKX sia di sola lettura "
       "(campo 'perm' assente)"},
      {R"([{"perm":","}])", "permesso mancante: la chiave OKX non ha il permesso 'Read'"},
      {R"([])", "risposta inattesa dal provider: configurazione del conto OKX vuota"},
      {R"([{"perm":"read_only","ip":""}])", "ok:read_only|" + ip},
      {R"([{"perm":"read_only","ip":"","uid":"2","mainUid":"1"}])", "ok:read_only|" + ip + ";" + sub},
      {R"([{"perm":"read_only","ip":"x","uid":"1","mainUid":"1"}])", "ok:read_only|"},
      {R"([{"perm":"read_only","ip":"x","uid":"2"}])", "ok:read_only|"},
      {R"([{"perm":"read_only","ip":"x"},{"perm":"trade"}])", "ok:read_only|"},
  };
  for (const auto& c : cases) {
    auto got = okx_account_config(rows(c.data));
    std::string text;
    if (got) {
      text = "ok:";
      // The permissions are joined without a separator, so a duplicate that slipped through would
      // read "read_onlyread_only" and fail the comparison.
      for (const auto& p : got->permissions.raw_permissions) text += p;
      text += "|";
      for (std::size_t i = 0; i < got->warnings.size(); ++i) text += (i ? ";" : "") + got->warnings[i];
      // The same warnings must appear in both places, since a caller may look at the permissions
      // alone.
      EXPECT_EQ(got->permissions.notes, got->warnings);
      EXPECT_TRUE(got->permissions.can_read);
      EXPECT_EQ(got->permissions.can_trade, false);
      EXPECT_EQ(got->permissions.can_withdraw, false);
      EXPECT_EQ(got->permissions.can_transfer, false);
    } else {
      text = shown(got.error());
    }
    EXPECT_EQ(text, c.expect) << c.data;
  }
  // This key has no `ip` and still succeeds: a missing address only adds a warning. The account
  // level is kept as the text OKX sent, not turned into a number.
  auto modes = okx_account_config(rows(R"([{"perm":"read_only","posMode":"long_short_mode","acctLv":"1","uid":"77"}])"));
  ASSERT_TRUE(modes.has_value());
  EXPECT_EQ(modes->position_mode, core::PositionMode::Hedging);
  EXPECT_EQ(modes->acct_lv, "1");
  EXPECT_EQ(modes->uid, "77");
  EXPECT_EQ(okx_account_config(rows(R"([{"perm":"read_only","posMode":"net_mode"}])"))->position_mode,
            core::PositionMode::Netting);
  // An unknown posMode, here only a difference in case, leaves the mode empty instead of falling
  // back to netting or failing the whole configuration.
  EXPECT_FALSE(okx_account_config(rows(R"([{"perm":"read_only","posMode":"NET_MODE"}])"))->position_mode);
}

// ---- trading bills ------------------------------------------------------------------------

TEST(OkxBills, KindsAmountsAndSkips) {
  // An empty name table shows that the kind and the amount come from the bill alone. The names
  // only affect the description.
  const OkxBillTypeNames none;
  struct Case {
    std::string_view bill;
    std::string expect;  // "kind amount" or "skip"
  };
  // For type 1 the sign of balChg picks the direction: -25 is transfer_out, 25 is transfer_in, and
  // the amount keeps its sign. Type 8 prefers `pnl` when it is present and not zero, so -0.12 wins
  // over -0.1, and otherwise uses balChg. Types 2 and 9 are skipped, as is a zero change. Those
  // rows have no billId, ccy or ts, which shows that skipping happens before the required fields
  // are read. An unknown or absent type is kept as "other" so that money movements are not lost.
  const Case cases[] = {
      {R"({"type":"1","balChg":"-25","billId":"1","ccy":"USDT","ts":"1700000000000"})", "transfer_out -25"},
      {R"({"type":"1","balChg":"25","billId":"1","ccy":"USDT","ts":"1700000000000"})", "transfer_in 25"},
      {R"({"type":"8","balChg":"-0.1","pnl":"-0.12","billId":"1","ccy":"USDT","ts":"1700000000000"})", "funding -0.12"},
      {R"({"type":"8","balChg":"-0.1","pnl":"0","billId":"1","ccy":"USDT","ts":"1700000000000"})", "funding -0.1"},
      {R"({"type":"8","balChg":"-0.1","billId":"1","ccy":"USDT","ts":"1700000000000"})", "funding -0.1"},
      {R"({"type":"2","balChg":"5"})", "skip"},
      {R"({"type":"9","balChg":"5"})", "skip"},
      {R"({"type":"250","balChg":"5","billId":"1","ccy":"USDT","ts":"1700000000000"})", "other 5"},
      {R"({"balChg":"5","billId":"1","ccy":"USDT","ts":"1700000000000"})", "other 5"},
      {R"({"type":"7","balChg":"0"})", "skip"},
      {R"({"type":"7","balChg":"-1","billId":"1","ccy":"USDT","ts":"1700000000000"})", "interest -1"},
      {R"({"type":"34","balChg":"3","billId":"1","ccy":"USDT","ts":"1700000000000"})", "realized_pnl 3"},
      {R"({"type":"28","balChg":"3","billId":"1","ccy":"USDT","ts":"1700000000000"})", "conversion 3"},
  };
  for (const auto& c : cases) {
    // Each bill is converted as a page of its own, so a result has at most its own row and a skip
    // shows up as an empty ledger.
    auto got = okx_bills_to_ledger(Rows{json(c.bill)}, none);
    ASSERT_TRUE(got.has_value()) << c.bill << " " << got.error().display();
    const std::string text = got->empty() ? "skip"
                                          : std::string(core::as_str((*got)[0].kind)) + " " +
                                                (*got)[0].amount.to_string();
    EXPECT_EQ(text, c.expect) << c.bill;
  }
}

TEST(OkxBills, RowFieldsDescriptionsAndErrors) {
  // Building the names is lenient, unlike the ledger: type 1 has no typeDesc, 7 is not an object
  // and subtype 174 has no text, so all three are passed over and one type and one subtype remain.
  OkxBillTypeNames names = okx_bill_type_names(rows(R"([{"type":"8","typeDesc":"Funding fee",
      "subTypeDetails":[{"subType":"173","subTypeDesc":"Funding fee expense"},7,{"subType":174}]},{"type":"1"}])"));
  EXPECT_EQ(names.types.size(), 1u);
  EXPECT_EQ(names.sub_types.size(), 1u);
  // The time here has ten digits, so it is in seconds, and the currency is in lower case. The row
  // must come out in milliseconds and with the asset in capitals.
  const Value bill = json(R"({"type":"8","subType":"173","balChg":"-0.5","billId":"991","ccy":"usdt","ts":"1700000000",
                              "instType":"SWAP","instId":"BTC-USDT-SWAP"})");
  auto got = okx_bills_to_ledger(Rows{bill}, names);
  ASSERT_TRUE(got.has_value());
  const auto& row = (*got)[0];
  EXPECT_EQ(row.external_id, "bill:991");
  EXPECT_EQ(row.stream, "swap");
  EXPECT_EQ(row.asset, "USDT");
  EXPECT_EQ(row.time, 1'700'000'000'000);  // seconds scaled
  EXPECT_EQ(row.description, "Funding fee: Funding fee expense");
  ASSERT_TRUE(row.instrument.has_value());
  EXPECT_EQ(row.instrument->market, core::MarketType::Perpetual);
  // The row carries the complete source bill, so fields that the ledger does not map can still be
  // looked up.
  EXPECT_EQ(row.raw, bill);
  // Without a name table the description falls back to the numeric type and subtype. A bill
  // without instType belongs to the general "trading" stream and gets no instrument.
  auto unnamed = okx_bills_to_ledger(rows(R"([{"type":"8","subType":"1","balChg":"1","billId":"1","ccy":"X","ts":"1700000000000"}])"), {});
  EXPECT_EQ((*unnamed)[0].description, "bill type 8/1");
  EXPECT_EQ((*unnamed)[0].stream, "trading");
  EXPECT_FALSE((*unnamed)[0].instrument.has_value());

  // The first page has two good bills ahead of the broken one, and the whole page is still
  // refused, so a caller never stores part of a page. A time of "0" counts as missing. The last
  // bill has type 2, which would be skipped, yet it fails: balChg is read before the type is
  // considered, so an unreadable amount is never passed over silently.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"([{"type":"1","balChg":"1","billId":"1","ccy":"X","ts":"1700000000000"},{"type":"1","balChg":"2","billId":"2","ccy":"X","ts":"1700000000000"},{"type":"1","balChg":"3","ccy":"X","ts":"1"}])",
       "campo 'billId' mancante"},
      {R"([{"type":"1","balChg":"1","billId":"1","ts":"1700000000000"}])", "campo 'ccy' mancante"},
      {R"([{"type":"1","balChg":"1","billId":"1","ccy":"X","ts":"0"}])", "campo 'ts' mancante o non valido"},
      {R"([{"type":"2","balChg":"abc"}])", "campo 'balChg' non valido"},
  };
  for (const auto& [page, error] : bad) {
    auto r = okx_bills_to_ledger(rows(page), {});
    ASSERT_FALSE(r.has_value()) << page;
    EXPECT_EQ(r.error().text, error);
  }
}

// ---- funding bills and balances ------------------------------------------------------

TEST(OkxFunding, BillsKindsAndDescriptions) {
  struct Case {
    std::string_view bill;
    std::string expect;
  };
  // Only some types take their direction from the sign: 21 turns from transfer_in to transfer_out
  // at -5, while 130 stays transfer_in and just keeps the negative amount. Types match whole, so
  // 1300 is "other" and not 130. The notes are added after a colon only when they are not empty. A
  // zero, empty or absent balChg skips the bill before any other field is required.
  const Case cases[] = {
      {R"({"type":"21","balChg":"-5","billId":"1","ccy":"usdt","ts":"1700000000000"})", "transfer_out -5 OKX Funding tipo 21"},
      {R"({"type":"21","balChg":"5","billId":"1","ccy":"usdt","ts":"1700000000000"})", "transfer_in 5 OKX Funding tipo 21"},
      {R"({"type":"130","balChg":"-5","billId":"1","ccy":"usdt","ts":"1700000000000"})", "transfer_in -5 OKX Funding tipo 130"},
      {R"({"type":"3","balChg":"1","billId":"1","ccy":"usdt","ts":"1700000000000"})", "other 1 OKX Funding tipo 3"},
      {R"({"type":"1300","balChg":"1","billId":"1","ccy":"usdt","ts":"1700000000000"})", "other 1 OKX Funding tipo 1300"},
      {R"({"type":"1","balChg":"1","notes":"","billId":"1","ccy":"usdt","ts":"1700000000000"})", "deposit 1 OKX Funding tipo 1"},
      {R"({"type":"1","balChg":"1","notes":"Airdrop","billId":"1","ccy":"usdt","ts":"1700000000000"})", "deposit 1 OKX Funding tipo 1: Airdrop"},
      {R"({"type":"221","balChg":"-1","billId":"1","ccy":"usdt","ts":"1700000000000"})", "fee -1 OKX Funding tipo 221"},
      {R"({"balChg":"0"})", "skip"},
      {R"({"balChg":""})", "skip"},
      {R"({"type":"1"})", "skip"},
  };
  for (const auto& c : cases) {
    auto got = okx_funding_bills_to_ledger(Rows{json(c.bill)});
    ASSERT_TRUE(got.has_value()) << c.bill;
    const std::string text = got->empty() ? "skip"
                                          : std::string(core::as_str((*got)[0].kind)) + " " +
                                                (*got)[0].amount.to_string() + " " + *(*got)[0].description;
    EXPECT_EQ(text, c.expect) << c.bill;
    // A skipped bill has no row to index, so the shared fields are checked only for the others.
    if (!got->empty()) {
      EXPECT_EQ((*got)[0].asset, "USDT");
      // The "fbill:" prefix keeps these ids apart from the "bill:" ids of the trading account.
      // Both accounts could use the same number, and the two rows must not be taken for one.
      EXPECT_EQ((*got)[0].external_id, "fbill:1");
      EXPECT_EQ((*got)[0].stream, "funding");
    }
  }
  EXPECT_EQ(okx_funding_bills_to_ledger(rows(R"([{"balChg":"1","ccy":"X","ts":"1"}])")).error().text,
            "campo 'billId' mancante");
}

TEST(OkxFunding, Balances) {
  // Zero is judged by value, so "0.000" drops BTC, while the negative ETH balance stays. That
  // leaves two results from three rows, and BTC is no longer at index 0.
  auto got = okx_funding_balances(rows(R"([{"bal":"0.000","ccy":"BTC"},{"bal":"-1","ccy":"eth","availBal":"2"},
                                             {"bal":"3","ccy":"usdt","availBal":"1","frozenBal":"2"}])"),
                                  42);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].asset, "ETH");
  EXPECT_EQ((*got)[0].total, dec("-1"));
  // ETH sends no frozenBal, and the locked amount stays empty: unknown is kept apart from a locked
  // amount of zero.
  EXPECT_FALSE((*got)[0].locked.has_value());
  EXPECT_EQ((*got)[1].wallet, "funding");
  // These rows have no time of their own, so the caller's time, 42, is stamped on them.
  EXPECT_EQ((*got)[1].time, 42);
  EXPECT_EQ((*got)[1].locked, dec("2"));
  EXPECT_EQ(okx_funding_balances(rows(R"([{"bal":"1"}])"), 0).error().text, "campo 'ccy' mancante");
}

// ---- fills -----------------------------------------------------------------------------

TEST(OkxFills, Mapping) {
  // The table supplies the settle currency, which a fill does not carry. Only BTC-USDT-SWAP is
  // registered, so the ETH swap below has to take the fallback.
  KnownInstruments table;
  core::Instrument swap = core::Instrument::make("BTC-USDT-SWAP", core::MarketType::Perpetual, core::AssetClass::Crypto);
  swap.settle = "USDT";
  insert_known_instrument(table, swap);
  // Six fills go in and five come out. The last one has size zero and is dropped before its
  // missing billId, side and price can cause an error. The first one sends USDC as feeCcy while
  // the instrument settles in USDT, so the check on pnl_asset can tell which of the two was used.
  auto got = okx_fills_to_executions(rows(R"([
      {"instType":"SWAP","instId":"BTC-USDT-SWAP","fillSz":"2","fillPx":"42000.5","billId":"11","ordId":"o1",
       "side":"sell","posSide":"net","fee":"-0.02","feeCcy":"USDC","fillPnl":"1.5","execType":"M","fillTime":"1700000000123","ts":"1"},
      {"instType":"SPOT","instId":"BTC-USDT","fillSz":"0.1","fillPx":"42000","billId":"12","side":"buy",
       "fee":"0.01","fillPnl":"5","execType":"","fillTime":"0","ts":"1700000000999"},
      {"instType":"SWAP","instId":"ETH-USDT-SWAP","fillSz":"1","fillPx":"2000","billId":"13","side":"buy","posSide":"long",
       "feeCcy":"USDT","fillPnl":"-2","execType":"T","ts":"1700000000000"},
      {"instType":"MARGIN","instId":"BTC-USDT","fillSz":"1","fillPx":"2000","billId":"14","side":"buy","posSide":"short",
       "fillPnl":"3","ts":"1700000000000"},
      {"instType":"SWAP","instId":"BTC-USDT-SWAP","fillSz":"1","fillPx":"2000","billId":"15","side":"buy","ts":"1700000000000"},
      {"instType":"SWAP","instId":"X","fillSz":"0"}])"),
                                     table);
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_EQ(got->size(), 5u);
  const auto& a = (*got)[0];
  EXPECT_EQ(a.external_id, "11");
  EXPECT_EQ(a.stream, "swap");
  EXPECT_EQ(a.order_external_id, "o1");
  EXPECT_EQ(a.side, core::Side::Sell);
  EXPECT_EQ(a.position_side, core::PositionSide::Both);
  // OKX sends a charge as a negative fee, and the record counts a cost as positive, so the sign
  // flips: "-0.02" becomes 0.02. A rebate goes the other way, as the second fill shows with "0.01"
  // becoming -0.01.
  EXPECT_EQ(a.fee, dec("0.02"));
  EXPECT_EQ(a.realized_pnl, dec("1.5"));
  EXPECT_EQ(a.pnl_asset, "USDT");  // settle currency of the instrument, not feeCcy
  EXPECT_EQ(a.is_maker, true);
  // fillTime wins over ts, which is "1" in this fill. The second fill has a fillTime of "0", which
  // counts as absent, so ts is used there.
  EXPECT_EQ(a.time, 1'700'000'000'123);
  EXPECT_EQ(a.quality, core::DataQuality::Complete);
  const auto& b = (*got)[1];
  EXPECT_EQ(b.fee, dec("-0.01"));
  // A spot fill closes no position, so its fillPnl of 5 is ignored and no P&L asset is set either.
  EXPECT_FALSE(b.realized_pnl.has_value());
  EXPECT_FALSE(b.pnl_asset.has_value());
  // An empty execType leaves the maker flag unknown. It is false only when OKX says so, as with
  // "T" in the third fill.
  EXPECT_FALSE(b.is_maker.has_value());
  EXPECT_EQ(b.time, 1'700'000'000'999);
  EXPECT_EQ((*got)[2].pnl_asset, "USDT");  // not in the table: feeCcy
  EXPECT_EQ((*got)[2].is_maker, false);
  EXPECT_EQ((*got)[2].position_side, core::PositionSide::Long);
  EXPECT_EQ((*got)[3].pnl_asset, "USDT");  // margin: quote of the instId
  EXPECT_EQ((*got)[3].instrument.market, core::MarketType::Margin);
  // The instrument is in the table, but without a fillPnl there is no amount, so the asset stays
  // empty too. The missing fee is likewise left empty and not read as zero.
  EXPECT_FALSE((*got)[4].realized_pnl.has_value());
  EXPECT_FALSE((*got)[4].pnl_asset.has_value());
  EXPECT_FALSE((*got)[4].fee.has_value());

  // The side is matched by exact case, so "BUY" is refused, and a wrong side stops the page
  // instead of being guessed. Absent and unreadable fields have different messages, "mancante" and
  // "non valido". When several fields are absent the first one read is reported: the fill without
  // billId, price and time names billId.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {R"([{"instType":"SPOT","instId":"A","fillSz":"1","fillPx":"1","billId":"1","side":"BUY","ts":"1"}])", "lato sconosciuto: BUY"},
      {R"([{"instType":"SPOT","instId":"A","fillSz":"abc"}])", "campo 'fillSz' non valido"},
      {R"([{"instId":"A","fillSz":"1"}])", "campo 'instType' mancante"},
      {R"([{"instType":"SPOT","instId":"A","fillSz":"1","billId":"1","side":"buy","fillPx":"1"}])", "campo 'ts' mancante"},
      {R"([{"instType":"SPOT","instId":"A","fillSz":"1","billId":"1","side":"buy","fillPx":"1","ts":"x"}])", "campo 'ts' non valido"},
      {R"([{"instType":"SPOT","instId":"A","fillSz":"1","side":"buy"}])", "campo 'billId' mancante"},
      {R"([{"instType":"SPOT","instId":"A","fillSz":"1","billId":"1","side":"buy","ts":"1"}])", "campo 'fillPx' mancante"},
  };
  for (const auto& [page, error] : bad) {
    auto r = okx_fills_to_executions(rows(page), {});
    ASSERT_FALSE(r.has_value()) << page;
    EXPECT_EQ(r.error().text, error);
  }
}

// ---- orders ------------------------------------------------------------------------------

TEST(OkxOrders, TypesStatusesQuantitiesAndLevels) {
  // The members in `extra` are spliced into an order that already has its required fields, so each
  // case shows only what it changes.
  struct Case {
    std::string_view extra;  // members added to a valid order
    std::string expect;      // "type status qty"
  };
  // A liquidation category overrides the order type, so that limit order becomes a liquidation.
  // States match by exact case: "live" is new, "LIVE" is other. With tgtCcy quote_ccy the size of
  // 100 is money and not a quantity, so the filled 0.0015 is used instead. With nothing filled
  // there is no better figure and 100 stays. The elp row has the same numbers without tgtCcy and
  // keeps 100. An absent size gives 0.
  const Case cases[] = {
      {R"("ordType":"limit","category":"partial_liquidation","state":"filled","sz":"1")", "liquidation filled 1"},
      {R"("ordType":"optimal_limit_ioc","state":"mmp_canceled","sz":"1")", "market canceled 1"},
      {R"("ordType":"xyz","state":"LIVE","sz":"1")", "other other 1"},
      {R"("state":"live","sz":"1")", "other new 1"},
      {R"("ordType":"post_only","tgtCcy":"quote_ccy","sz":"100","accFillSz":"0.0015")", "limit other 0.0015"},
      {R"("ordType":"fok","tgtCcy":"quote_ccy","sz":"100","accFillSz":"0")", "limit other 100"},
      {R"("ordType":"elp","sz":"100","accFillSz":"0.0015")", "limit other 100"},
      {R"("ordType":"market")", "market other 0"},
  };
  for (const auto& c : cases) {
    // The fixed part ends in a comma, so `extra` must hold at least one member and must not start
    // with a comma, or the text is not valid JSON.
    const std::string text = std::string(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"5","cTime":"1700000000000","side":"buy",)") +
                             std::string(c.extra) + "}]";
    auto got = okx_orders_to_records(rows(text));
    ASSERT_TRUE(got.has_value()) << text << got.error().display();
    const auto& o = got->orders[0];
    EXPECT_EQ(std::string(core::as_str(o.order_type)) + " " + std::string(core::as_str(o.status)) + " " + o.qty.to_string(),
              c.expect)
        << c.extra;
  }
  auto got = okx_orders_to_records(rows(R"([{"instType":"SPOT","instId":"BTC-USDT","ordId":"9","cTime":"1700000000000",
      "side":"sell","posSide":"short","px":"0","avgPx":"-1","slTriggerPx":"","tpTriggerPx":"31000","reduceOnly":"true",
      "attachAlgoOrds":[{"slTriggerPx":"25000"}],"accFillSz":"0","uTime":"1700000000500"},
      {"instType":"SPOT","instId":"BTC-USDT","ordId":"10","cTime":"1700000000000","side":"buy","px":"","avgPx":"3"}])"));
  ASSERT_TRUE(got.has_value());
  const auto& o = got->orders[0];
  // Prices that are not above zero mean no price, so px "0" and avgPx "-1" both come out empty.
  // The filled quantity is different: its "0" is a real figure and is kept.
  EXPECT_FALSE(o.price.has_value());
  EXPECT_FALSE(o.avg_price.has_value());
  // The order's own slTriggerPx is empty, so the stop comes from the attached algo order. The take
  // profit is on the order itself and is used directly.
  EXPECT_EQ(o.sl, dec("25000"));
  EXPECT_EQ(o.tp, dec("31000"));
  EXPECT_EQ(o.filled_qty, dec("0"));
  EXPECT_EQ(o.reduce_only, true);
  EXPECT_EQ(o.updated_at, 1'700'000'000'500);
  EXPECT_EQ(o.position_side, core::PositionSide::Short);
  EXPECT_FALSE(got->orders[1].updated_at.has_value());
  EXPECT_EQ(got->orders[1].avg_price, dec("3"));
  // Both levels come from the first order, as the second has no triggers. The stop loss is listed
  // before the take profit, and each is dated with the creation time, not the later uTime, because
  // that is when the level was set.
  ASSERT_EQ(got->levels.size(), 2u);
  EXPECT_EQ(got->levels[0].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(got->levels[0].price, dec("25000"));
  EXPECT_EQ(got->levels[0].order_external_id, "9");
  EXPECT_EQ(got->levels[0].time, 1'700'000'000'000);
  EXPECT_EQ(got->levels[1].kind, core::LevelKind::TakeProfit);

  // The creation time is required, while uTime may be absent. A price that is present but
  // unreadable refuses the page, unlike an empty or zero one.
  auto no_time = okx_orders_to_records(rows(R"([{"instType":"SPOT","instId":"A","ordId":"1","side":"buy"}])"));
  EXPECT_EQ(no_time.error().text, "campo 'cTime' mancante o non valido");
  auto bad_px = okx_orders_to_records(rows(R"([{"instType":"SPOT","instId":"A","ordId":"1","cTime":"1","side":"buy","px":"x"}])"));
  EXPECT_EQ(bad_px.error().text, "campo 'px' non valido");
}

TEST(OkxOrders, AttachedTriggerPrices) {
  // The result has three outcomes: a price, success without a price, and an error. The search runs
  // from the order's own field through the attached entries and passes over empty texts, so it
  // reaches 1.5 in the second entry.
  auto two = json(R"({"tpTriggerPx":"","attachAlgoOrds":[{"tpTriggerPx":""},{"tpTriggerPx":"1.5"}]})");
  EXPECT_EQ(*okx_attached_tp_sl(two, "tpTriggerPx"), dec("1.5"));
  // has_value() is called through the arrow here, so it asks the inner optional: the read
  // succeeded and found nothing. The next line uses the dot and asks whether the read itself
  // failed.
  EXPECT_FALSE(okx_attached_tp_sl(json(R"({"tpTriggerPx":""})"), "tpTriggerPx")->has_value());
  EXPECT_FALSE(okx_attached_tp_sl(json(R"({"attachAlgoOrds":[{"tpTriggerPx":"x"}]})"), "tpTriggerPx").has_value());
}

// ---- algo orders -------------------------------------------------------------------------

TEST(OkxAlgoOrders, TypesStopPricesAndLevelEvents) {
  // A level is written as kind@time, followed by =price when it was set. Without the price it
  // records that the level ended.
  struct Case {
    std::string_view extra;
    std::string expect;  // "type status stop levels" with levels as kind@time[=price]
  };
  // An order price of exactly "-1" means execution at market, which separates stop from
  // stop_limit; the match is on the text, so "-1.0" counts as a limit price. With two triggers, as
  // in oco, no single stop price exists, so the type is other and the stop is "-". A canceled
  // order closes each level at uTime, but only if that is later than cTime: 1700000001000 adds
  // closing events, an equal time adds none. A trigger of -5 is no trigger, so it yields neither a
  // stop price nor a level.
  const Case cases[] = {
      {R"("ordType":"conditional","slTriggerPx":"25000","tpTriggerPx":"","slOrdPx":"-1","state":"live")",
       "stop new 25000 sl@1700000000000=25000"},
      {R"("ordType":"conditional","slTriggerPx":"25000","slOrdPx":"-1.0","state":"effective")",
       "stop_limit filled 25000 sl@1700000000000=25000"},
      {R"("ordType":"oco","slTriggerPx":"25000","tpTriggerPx":"30000","state":"live")",
       "other new - sl@1700000000000=25000 tp@1700000000000=30000"},
      {R"("ordType":"oco","slTriggerPx":"25000","tpTriggerPx":"30000","state":"canceled","uTime":"1700000001000")",
       "other canceled - sl@1700000000000=25000 sl@1700000001000 tp@1700000000000=30000 tp@1700000001000"},
      {R"("ordType":"oco","slTriggerPx":"25000","tpTriggerPx":"30000","state":"canceled","uTime":"1700000000000")",
       "other canceled - sl@1700000000000=25000 tp@1700000000000=30000"},
      {R"("ordType":"conditional","tpTriggerPx":"30000","tpOrdPx":"29900","state":"partially_effective")",
       "take_profit_limit partially_filled 30000 tp@1700000000000=30000"},
      {R"("ordType":"trigger","ordPx":"-1","triggerPx":"100","state":"partially_failed")", "stop rejected 100"},
      {R"("ordType":"trigger","ordPx":"99","triggerPx":"100","state":"paused")", "stop_limit other 100"},
      {R"("ordType":"move_order_stop","state":"pause")", "trailing_stop new -"},
      {R"("ordType":"conditional","slTriggerPx":"-5","state":"order_failed")", "other rejected -"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"([{"instType":"SWAP","instId":"BTC-USDT-SWAP","algoId":"7","cTime":"1700000000000","side":"sell",)") +
                             std::string(c.extra) + "}]";
    auto got = okx_algo_orders_to_records(rows(text));
    ASSERT_TRUE(got.has_value()) << text << got.error().display();
    const auto& o = got->orders[0];
    std::string s = std::string(core::as_str(o.order_type)) + " " + std::string(core::as_str(o.status)) + " " +
                    (o.stop_price ? o.stop_price->to_string() : "-");
    // The events are added in the order they are returned, so the string also pins that order:
    // each level's start is followed by its own end, with the stop loss before the take profit.
    for (const auto& e : got->levels) {
      s += std::string(" ") + (e.kind == core::LevelKind::StopLoss ? "sl" : "tp") + "@" + std::to_string(e.time) +
           (e.price ? "=" + e.price->to_string() : "");
      // Levels and order carry the same prefixed id, which links them and keeps algo ids apart
      // from plain order ids, which have no prefix.
      EXPECT_EQ(e.order_external_id, "algo:7");
    }
    EXPECT_EQ(s, c.expect) << c.extra;
    EXPECT_EQ(o.external_id, "algo:7");
  }
  auto trigger = okx_algo_orders_to_records(rows(R"([{"instType":"SWAP","instId":"X","algoId":"1","cTime":"1700000000000","side":"buy",
       "ordType":"trigger","ordPx":"-1","triggerPx":"100","sz":"3","actualSz":"0","actualPx":"101"}])"));
  // The "-1" is a marker for market execution and must not leak out as a price.
  EXPECT_FALSE(trigger->orders[0].price.has_value());
  // Here an actualSz of "0" leaves the filled quantity empty, whereas a plain order with accFillSz
  // "0" reports zero.
  EXPECT_FALSE(trigger->orders[0].filled_qty.has_value());
  EXPECT_EQ(trigger->orders[0].avg_price, dec("101"));
  EXPECT_EQ(trigger->orders[0].qty, dec("3"));
  // The first order is complete, but the second has no side, so neither is returned.
  auto bad = okx_algo_orders_to_records(rows(R"([{"instType":"SWAP","instId":"X","algoId":"1","cTime":"1700000000000","side":"buy"},
                                                  {"instType":"SWAP","instId":"X","algoId":"2","cTime":"1700000000000"}])"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "campo 'side' mancante");
}

// ---- balances and positions --------------------------------------------------------------

TEST(OkxTradingBalances, DetailsAndEquity) {
  // BTC is dropped because both cashBal and eq are zero. USDT has no cashBal, but its eq of 3
  // keeps it, with a total of 0, because the total is the cash balance alone. Only the first
  // account row supplies the equity; the 5 in the second does not replace 1000.5.
  auto got = okx_trading_balances(rows(R"([{"totalEq":"1000.5","imr":"10","upl":"-3","uTime":"1700000000000","details":[
      {"ccy":"BTC","cashBal":"0","eq":"0"},{"ccy":"usdt","eq":"3"},{"ccy":"ETH","cashBal":"2","availBal":"1.5","frozenBal":"0.5"}]},
      {"totalEq":"5"}])"),
                                  99);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->balances.size(), 2u);
  EXPECT_EQ(got->balances[0].asset, "USDT");
  EXPECT_EQ(got->balances[0].total, dec("0"));
  // Balances carry the caller's time, 99, even though the account row has a uTime. The equity is
  // dated with that uTime and falls back to the caller's time only when it is absent, as checked
  // below.
  EXPECT_EQ(got->balances[0].time, 99);
  EXPECT_EQ(got->balances[1].available, dec("1.5"));
  ASSERT_TRUE(got->equity.has_value());
  EXPECT_EQ(got->equity->equity, dec("1000.5"));
  EXPECT_EQ(got->equity->time, 1'700'000'000'000);
  EXPECT_EQ(got->equity->currency, "USD");
  EXPECT_EQ(got->equity->unrealized_pnl, dec("-3"));
  auto no_time = okx_trading_balances(rows(R"([{"totalEq":"5"}])"), 99);
  EXPECT_EQ(no_time->equity->time, 99);
  // Without totalEq there is no equity record at all. An equity of zero would look like an emptied
  // account.
  EXPECT_FALSE(okx_trading_balances(rows(R"([{"details":[{"ccy":"A","cashBal":"1"}]}])"), 1)->equity.has_value());
  EXPECT_EQ(okx_trading_balances(rows(R"([{"details":[{"cashBal":"1"}]}])"), 1).error().text, "campo 'ccy' mancante");
}

TEST(OkxPositions, DirectionsQuantitiesAndLevels) {
  // Six positions go in and five come out: the one with pos "0" is dropped together with its
  // closeOrderAlgo, so its stop of 1 must not appear among the levels. The three margin rows
  // differ only in posCcy and avgPx, the two fields that decide how their size is read.
  auto got = okx_positions(rows(R"([
      {"instType":"SWAP","instId":"BTC-USDT-SWAP","pos":"-2","posSide":"net","avgPx":"42000","posId":"p1","uTime":"1700000000000",
       "margin":"0","imr":"12.5","lever":"10","ccy":"USDT","upl":"-1","cTime":"1690000000000",
       "closeOrderAlgo":[{"algoId":"a1","slTriggerPx":"45000","tpTriggerPx":""},{"algoId":"a2","slTriggerPx":"46000","tpTriggerPx":"30000"}]},
      {"instType":"SWAP","instId":"ETH-USDT-SWAP","pos":"3","posSide":"long"},
      {"instType":"SWAP","instId":"X","pos":"0","closeOrderAlgo":[{"slTriggerPx":"1"}]},
      {"instType":"MARGIN","instId":"BTC-USDT","pos":"500","posCcy":"USDT","avgPx":"25000"},
      {"instType":"MARGIN","instId":"BTC-USDT","pos":"500","posCcy":"BTC","avgPx":"25000"},
      {"instType":"MARGIN","instId":"BTC-USDT","pos":"500","posCcy":"USDT","avgPx":""}])"));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_EQ(got->positions.size(), 5u);
  const auto& a = got->positions[0];
  EXPECT_EQ(a.stream, "swap");
  // In net mode the sign gives the direction, so -2 is a short of 2 and the quantity itself is
  // never negative. With posSide "long" the direction comes from that field.
  EXPECT_EQ(a.position.direction, core::Direction::Short);
  EXPECT_EQ(a.position.qty, dec("2"));
  // A margin of "0" is passed over in favour of imr, 12.5.
  EXPECT_EQ(a.position.margin, dec("12.5"));
  // Each side takes the first close order that has a trigger for it: the stop is 45000 from a1,
  // and the take profit is 30000 from a2, because a1 leaves it empty.
  EXPECT_EQ(a.position.sl, dec("45000"));
  EXPECT_EQ(a.position.tp, dec("30000"));
  EXPECT_EQ(a.position.opened_at, 1'690'000'000'000);
  EXPECT_EQ(got->positions[1].position.direction, core::Direction::Long);
  // Without a uTime the update time is 0, not an error and not an empty value.
  EXPECT_EQ(got->positions[1].position.updated_at, 0);
  EXPECT_EQ(got->positions[2].stream, "margin");
  // Holding the quote currency, USDT, means that the position is short the base. The 500 is then
  // in USDT and is divided by the average price: 500 / 25000 = 0.02 BTC.
  EXPECT_EQ(got->positions[2].position.direction, core::Direction::Short);
  EXPECT_EQ(got->positions[2].position.qty, dec("0.02"));
  // With posCcy BTC the amount is already in the base currency, so the position is long and 500 is
  // used undivided. In the last row avgPx is empty, the division is not possible and 500 is kept
  // as sent.
  EXPECT_EQ(got->positions[3].position.direction, core::Direction::Long);
  EXPECT_EQ(got->positions[3].position.qty, dec("500"));
  EXPECT_EQ(got->positions[4].position.qty, dec("500"));
  // The levels list every trigger, not just the ones chosen for the position: the stop from a1,
  // then the stop and the take profit from a2. The position id ties them to p1.
  ASSERT_EQ(got->levels.size(), 3u);
  EXPECT_EQ(got->levels[0].order_external_id, "algo:a1");
  EXPECT_EQ(got->levels[0].position_external_id, "p1");
  EXPECT_EQ(got->levels[1].kind, core::LevelKind::StopLoss);
  EXPECT_EQ(got->levels[1].price, dec("46000"));
  EXPECT_EQ(got->levels[2].kind, core::LevelKind::TakeProfit);
  EXPECT_EQ(okx_positions(rows(R"([{"instType":"SWAP","pos":"1"}])")).error().text, "campo 'instId' mancante");
  EXPECT_EQ(okx_positions(rows(R"([{"instType":"SWAP","instId":"A","pos":"z"}])")).error().text,
            "campo 'pos' non valido");
}

// ---- closed positions ---------------------------------------------------------------------

TEST(OkxClosedPositions, LedgerRows) {
  // The first row has an empty pnl and is skipped before its null posId is looked at. The third
  // row has a pnl of "0" and is kept, unlike a trading bill with a zero change.
  auto got = okx_positions_history_to_ledger(rows(R"([
      {"pnl":"","posId":null},
      {"instType":"SWAP","posId":"77","uTime":"1700000000000","pnl":"-12.50","type":"2","fee":"-0.0100",
       "realizedPnl":"-12.51","ccy":"usdt","instId":"BTC-USDT-SWAP"},
      {"instType":"swap","posId":"78","uTime":"1700000000","pnl":"0","ccy":"X","instId":"Y"}])"));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_EQ(got->size(), 2u);
  const auto& a = (*got)[0];
  // The id joins posId and the closing time, so two closings reported under the same posId at
  // different times stay separate rows.
  EXPECT_EQ(a.external_id, "pos:77:1700000000000");
  EXPECT_EQ(a.kind, core::LedgerKind::RealizedPnl);
  // The amount is pnl, before costs, and not realizedPnl, which is -12.51 here. The net figure
  // appears only in the description.
  EXPECT_EQ(a.amount, dec("-12.5"));
  EXPECT_EQ(a.asset, "USDT");
  EXPECT_EQ(a.stream, "swap");
  EXPECT_EQ(a.instrument->market, core::MarketType::Perpetual);
  // The P&L is printed from the parsed number, so -12.50 reads -12.5, while the fee keeps its
  // original text, -0.0100. The funding fee is absent from this row and leaves a gap in the
  // sentence.
  EXPECT_EQ(a.description,
            "Posizione chiusa OKX (tipo 2): P&L -12.5 esclusi costi; commissioni -0.0100, funding , P&L realizzato netto "
            "-12.51");
  // The instType is in lower case and therefore unknown, so the stream falls back to "trading" and
  // the market to Other, without an error.
  EXPECT_EQ((*got)[1].stream, "trading");
  EXPECT_EQ((*got)[1].instrument->market, core::MarketType::Other);
  EXPECT_EQ((*got)[1].amount, dec("0"));
  EXPECT_EQ(okx_positions_history_to_ledger(rows(R"([{"pnl":"1","instType":"SWAP"}])")).error().text,
            "campo 'posId' mancante");
  EXPECT_EQ(okx_positions_history_to_ledger(rows(R"([{"pnl":"1","instType":"SWAP","posId":"1","uTime":"1"}])")).error().text,
            "campo 'ccy' mancante");
}

// ---- instruments --------------------------------------------------------------------------

TEST(OkxInstruments, Records) {
  // The row without an instType takes the type passed as second argument, "SPOT". The swap has
  // empty baseCcy and quoteCcy, so its pair comes from `uly`. The futures row sends expTime as a
  // JSON number instead of a string.
  auto got = okx_instruments_to_records(rows(R"([
      {"instType":"SWAP","instId":"BTC-USDT-SWAP","uly":"BTC-USDT","baseCcy":"","quoteCcy":"","ctVal":"0.01","ctMult":"1",
       "ctType":"linear","settleCcy":"USDT","tickSz":"0.10","lotSz":"1","state":"live"},
      {"instType":"FUTURES","instId":"BTC-USD-240329","uly":"BTC-USD","ctVal":"100","ctType":"inverse","expTime":1711699200000,"tickSz":"0.1"},
      {"instId":"BTC-USDT","baseCcy":"BTC","quoteCcy":"USDT","ctVal":"0.01","tickSz":"0.00010"},
      {"instType":"OPTION","instId":"BTC-USD-240329-50000-C","uly":"BTC-USD","ctVal":"0","ctMult":"-1","expTime":"1711699200000"},
      {"instType":"SWAP","instId":"INDEX"},
      {"instType":"swap","instId":"lower-case"}])"),
                                        "SPOT");
  ASSERT_TRUE(got.has_value()) << got.error().display();
  ASSERT_EQ(got->size(), 6u);
  const auto& swap = (*got)[0];
  EXPECT_EQ(swap.base, "BTC");
  EXPECT_EQ(swap.quote, "USDT");
  // The contract size is ctVal times ctMult, 0.01 x 1. The futures row has no ctMult and keeps its
  // ctVal of 100.
  EXPECT_EQ(swap.contract_size, dec("0.01"));
  EXPECT_FALSE(swap.inverse);
  EXPECT_EQ(swap.display, "BTC/USDT Perpetual");
  EXPECT_EQ(swap.description, "OKX SWAP (live)");
  // The decimals come from the tick size without its trailing zeros: 0.10 gives 1, and 0.00010 in
  // the spot row gives 4.
  EXPECT_EQ(swap.price_decimals, 1u);
  const auto& fut = (*got)[1];
  EXPECT_EQ(fut.contract_size, dec("100"));
  EXPECT_TRUE(fut.inverse);
  EXPECT_EQ(fut.expiry, 1'711'699'200'000);
  EXPECT_EQ(fut.display, "BTC/USD Futures");
  const auto& spot = (*got)[2];
  EXPECT_EQ(spot.market, core::MarketType::Spot);
  // A spot instrument has no contracts, so its size is 1 even though the row sends a ctVal of
  // 0.01.
  EXPECT_EQ(spot.contract_size, dec("1"));
  EXPECT_EQ(spot.tick_size, dec("0.0001"));
  EXPECT_EQ(spot.price_decimals, 4u);
  // The state is added in brackets only when it was sent, as the swap shows with "(live)".
  EXPECT_EQ(spot.description, "OKX SPOT");
  const auto& opt = (*got)[3];
  EXPECT_EQ(opt.display, "BTC/USD");
  EXPECT_FALSE(opt.expiry.has_value());
  // Factors that are not above zero, here 0 and -1, are not multiplied; the size falls back to 1,
  // so that later arithmetic does not turn quantities into zero or flip their sign.
  EXPECT_EQ(opt.contract_size, dec("1"));
  // "INDEX" has no dash and no pair fields, so the id itself is displayed.
  EXPECT_EQ((*got)[4].display, "INDEX");
  EXPECT_EQ((*got)[5].market, core::MarketType::Other);
  EXPECT_EQ(okx_instruments_to_records(rows(R"([{"instType":"SWAP"}])"), "SWAP").error().text, "campo 'instId' mancante");
  EXPECT_EQ(okx_instruments_to_records(rows(R"([{"instId":"A","tickSz":"q"}])"), "SWAP").error().text,
            "campo 'tickSz' non valido");
}

// Multiplying two values of about 10^20 gives about 10^40, more than the Decimal holds. That is
// the one case where a row is left out instead of the page being refused, so one oversized
// contract does not block the rest of the list. The second row shows the normal product, 2 x 3 =
// 6.
TEST(OkxInstruments, ContractSizeBeyondTheDecimalSkipsTheInstrument) {
  auto got = okx_instruments_to_records(rows(R"([
      {"instType":"SWAP","instId":"HUGE","ctVal":"99999999999999999999","ctMult":"99999999999999999999"},
      {"instType":"SWAP","instId":"OK","ctVal":"2","ctMult":"3"}])"),
                                        "SWAP");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].symbol, "OK");
  EXPECT_EQ((*got)[0].contract_size, dec("6"));
}

// Unknown types never fail: they map to Other, and an empty one gets the label "trading". The id
// is split at dashes and only the first two parts are used, so the date in BTC-USD-240329 is left
// aside, and an id without a dash has a base but no quote.
TEST(OkxVocabulary, TypesLabelsAndInstIds) {
  EXPECT_EQ(okx_market_type("SWAP"), core::MarketType::Perpetual);
  EXPECT_EQ(okx_market_type("OPTION"), core::MarketType::Options);
  EXPECT_EQ(okx_market_type("swap"), core::MarketType::Other);
  EXPECT_EQ(okx_inst_type_label("FUTURES"), "futures");
  EXPECT_EQ(okx_inst_type_label(""), "trading");
  auto a = split_okx_inst_id("BTC-USD-240329");
  EXPECT_EQ(a.base, "BTC");
  EXPECT_EQ(a.quote, "USD");
  auto b = split_okx_inst_id("BTC");
  EXPECT_EQ(b.base, "BTC");
  EXPECT_FALSE(b.quote.has_value());
  EXPECT_EQ(split_okx_inst_id("BTC-USDT").quote, "USDT");
}

}  // namespace
}  // namespace kavro::connectors::okx
