/*
 * Checks how Flex XML becomes executions, ledger rows, positions, equity figures and notes, mostly
 * through import_flex_xml and, where parser options are set by hand, through
 * parse_flex_statement_xml. Input is a fixture file or XML assembled in the test; statement_of
 * cuts one statement out of a fixture and statements_file wraps several again in a chosen order,
 * which is how independence from statement order is tested. Expected instants come from utc and
 * end_of_ny_day, which do not go through the TimeZone code under test. Snapshots and positions are
 * reduced to Figure and Held, small comparable and printable values, so whole lists can be
 * compared at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kavro/connectors/importers/flex/flex_importer.hpp"
#include "kavro/connectors/importers/flex/flex_parser.hpp"

namespace kavro::connectors::importers::flex {
namespace {

using core::Decimal;

// Opened in binary so the bytes reach the importer unchanged. A file that cannot be opened gives
// an empty string rather than an error here, so a missing fixture shows up as a failed import in
// the test that uses it.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parse result is dereferenced unchecked, so the text must be a valid decimal literal.
Decimal dec(std::string_view s) { return *Decimal::parse(s); }

// The zone is passed as written: "UTC" and "" both end up read as New York time by the importer,
// but with different notes, so the choice matters to tests that count notes.
ImportOptions options(std::string tz) {
  ImportOptions o;
  o.timezone = std::move(tz);
  return o;
}

// Arguments are a UTC wall clock and must form a real date and time, as both optionals are
// dereferenced unchecked. A New York time has to be shifted by hand: 09:30 in summer time (UTC-4)
// is written as 13, 30.
std::int64_t utc(int y, int mo, int d, int h, int mi) {
  return core::naive_utc_to_ms(*core::make_date_time(*core::make_date(y, mo, d), h, mi, 0, 0));
}

TEST(FlexDateTime, Forms) {
  const auto ny = *core::TimeZone::from_name("America/New_York");
  const std::int64_t want = utc(2024, 3, 15, 13, 30);  // 09:30 New York (EDT)
  // Each spelling stands for the same minute, so one expected instant covers compact, American,
  // ISO and month-name forms, with or without seconds and with a zone word that must not shift the
  // result.
  for (std::string_view t : {"20240315;093000", "20240315;093000 EST", "03/15/2024, 09:30:00", "2024-03-15T09:30:00",
                             "2024-03-15 09:30", "15-Mar-2024 09:30:00"}) {
    auto r = parse_flex_datetime(t, ny);
    ASSERT_TRUE(r.has_value()) << t;
    EXPECT_EQ(r->ms, want) << t;
    EXPECT_TRUE(r->has_time) << t;
  }
  auto midnight = parse_flex_datetime("20240315", ny);
  ASSERT_TRUE(midnight.has_value());
  // A bare date is read as local midnight, 04:00 UTC under summer time; has_time is what tells it
  // apart from a row really stamped at midnight.
  EXPECT_FALSE(midnight->has_time);
  EXPECT_EQ(midnight->ms, utc(2024, 3, 15, 4, 0));
  // A trailing Z is refused, not dropped like EST: dropping it would read a UTC time as New York
  // time and shift it by four hours.
  EXPECT_FALSE(parse_flex_datetime("2024-03-15T09:30:00Z", ny).has_value());
  EXPECT_FALSE(parse_flex_datetime("20240310;023000", ny).has_value());  // inside the spring gap
  // Clocks go back on 3 November 2024, so 01:30 occurs at 05:30 UTC (EDT) and again at 06:30 UTC
  // (EST); the first is taken.
  EXPECT_EQ(parse_flex_datetime("20241103;013000", ny)->ms, utc(2024, 11, 3, 5, 30));  // earlier of two
}

TEST(FlexImport, StatementWithTwoAccounts) {
  const ImportFile file{"flex.xml", fixture("flex_statement.xml")};
  // The detection score for a recognised Flex file; the UTF-16 copy in ZonesAndFailures scores 0.
  EXPECT_EQ(detect_flex_xml(file), 95);
  // "UTC" does not make the times UTC: the assertions below expect New York time, and the fourth
  // note says that this zone was assumed.
  auto r = import_flex_xml(file, options("UTC"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->importer, "ibkr-flex-xml");
  EXPECT_EQ(r->rows_total, 13U);
  // One unreadable quantity costs its own row and not the import; the row number and the reason
  // are kept for the user.
  const std::vector<RejectedRow> rejected = {{5, "Trade: quantità non numerico: 'abc'"}};
  EXPECT_EQ(r->rejected, rejected);
  // The whole list is compared, so the wording, the order and the counts per section and level of
  // detail are all fixed here. Adding a note in the importer means changing this list and the note
  // counts in ZonesAndFailures.
  const std::vector<std::string> notes = {
      "Righe ignorate per livello di dettaglio non usato da Kavro: CashTransactions:SUMMARY (1), OpenPositions:LOT "
      "(1), Trades:ORDER (1)",
      "Tipi di movimento di cassa IBKR non riconosciuti (registrati come 'altro'): Bond Coupon",
      "IBKR: il P&L realizzato riportato (Realized PNL) include le commissioni; Kavro lo usa solo per la "
      "riconciliazione.",
      "Fuso orario dei report Flex assunto America/New_York (non documentato da IBKR).",
      "Il file contiene più conti IBKR (U1111111, U2222222): verranno importati tutti nello stesso conto Kavro."};
  EXPECT_EQ(r->notes, notes);

  std::vector<std::string> ids;
  for (const auto& e : r->executions) ids.push_back(e.external_id);
  ASSERT_EQ(ids.size(), 4U);  // the EUR.USD conversion is no execution
  EXPECT_EQ(ids[0], "T1");
  EXPECT_EQ(ids[1], "T2");
  EXPECT_EQ(ids[2].size(), 32U);  // no id: the fingerprint
  // A trade id that repeats gets a suffix, so the second T1 stays a separate execution instead of
  // colliding with the first.
  EXPECT_EQ(ids[3], "T1#2");
  const auto& buy = r->executions[0];
  EXPECT_EQ(buy.fee, dec("1"));
  EXPECT_EQ(buy.entry, core::EntryKind::In);
  EXPECT_FALSE(buy.realized_pnl.has_value());  // dropped on an opening trade
  EXPECT_EQ(buy.quote_qty, dec("17050"));
  EXPECT_EQ(buy.time, utc(2024, 3, 15, 13, 30));
  EXPECT_EQ(buy.pnl_asset, "USD");
  // A closing sale keeps the reported realized result, unlike the opening buy above, where it is
  // removed.
  EXPECT_EQ(r->executions[1].realized_pnl, dec("473.95"));
  EXPECT_EQ(r->executions[1].side, core::Side::Sell);
  EXPECT_EQ(r->executions[2].side, core::Side::Buy);  // "BUY (Ca.)"
  EXPECT_EQ(r->executions[2].quality, core::DataQuality::Partial);
  // 14:15 UTC is 10:15 in New York under EDT, in force since 10 March; had the word EST been
  // obeyed, the result would be 15:15 UTC.
  EXPECT_EQ(r->executions[3].time, utc(2024, 3, 11, 14, 15));  // EST word ignored; EDT applies

  ASSERT_EQ(r->ledger.size(), 7U);
  // The tax of a trade becomes a ledger row of its own, with an id derived from the trade's and a
  // link back to it; the fee of 1 checked above does not include it.
  EXPECT_EQ(r->ledger[0].external_id, "T1:tax");
  EXPECT_EQ(r->ledger[0].amount, dec("-0.12"));
  EXPECT_EQ(r->ledger[0].related_execution_external_id, "T1");  // a cost of its fill
  // The conversion: EUR in, USD out (a repeated trade id), its commission.
  struct Movement {
    const char* id;
    core::LedgerKind kind;
    const char* asset;
    const char* amount;
  };
  // One currency trade yields three ledger rows that share the id T2#2 and differ in their suffix.
  // The numbers imply a price of 1.085: 10000 EUR in against 10850 USD out, with the 2 USD
  // commission kept apart from the conversion amount.
  const Movement movements[] = {{"T2#2:EUR", core::LedgerKind::Conversion, "EUR", "10000"},
                                {"T2#2:USD", core::LedgerKind::Conversion, "USD", "-10850"},
                                {"T2#2:fee", core::LedgerKind::Commission, "USD", "-2"}};
  for (std::size_t i = 0; i < std::size(movements); ++i) {
    // Index 0 is the tax row, so the conversion occupies ledger rows 1 to 3 and the cash rows
    // follow from 4.
    const auto& l = r->ledger[1 + i];
    EXPECT_EQ(l.external_id, movements[i].id);
    EXPECT_EQ(l.kind, movements[i].kind) << l.external_id;
    EXPECT_EQ(l.asset, movements[i].asset) << l.external_id;
    EXPECT_EQ(l.amount, dec(movements[i].amount)) << l.external_id;
    EXPECT_EQ(l.time, utc(2024, 3, 21, 14, 0)) << l.external_id;
  }
  ASSERT_TRUE(r->ledger[1].raw.has_value());
  const auto* cash_description = r->ledger[1].raw->as_object()->find("description");
  ASSERT_NE(cash_description, nullptr);
  EXPECT_EQ(*cash_description->as_string(), "EUR.USD &nbsp;cash");  // an unknown entity stays as written
  EXPECT_EQ(r->ledger[4].kind, core::LedgerKind::Deposit);
  EXPECT_EQ(r->ledger[4].description, "Deposits/Withdrawals: CASH RECEIPTS");
  EXPECT_EQ(r->ledger[5].kind, core::LedgerKind::Tax);
  ASSERT_TRUE(r->ledger[5].instrument.has_value());
  EXPECT_EQ(r->ledger[5].instrument->market, core::MarketType::Stocks);
  // An unrecognised cash type is still recorded, as Other, and named in the second note above, so
  // its amount is not lost.
  EXPECT_EQ(r->ledger[6].kind, core::LedgerKind::Other);

  ASSERT_EQ(r->instruments.size(), 3U);
  const auto& option = r->instruments[1];
  EXPECT_EQ(option.market, core::MarketType::Options);
  EXPECT_EQ(option.contract_size, dec("100"));
  EXPECT_EQ(option.display, "AAPL 19APR24 180 C");
  // The conversion must not leave a currency pair among the instruments, just as it leaves none
  // among the executions.
  for (const auto& i : r->instruments) EXPECT_NE(i.symbol, "EUR.USD");

  ASSERT_EQ(r->positions.size(), 1U);
  // 04:00 UTC on 1 April is midnight in New York, so one millisecond less is the last instant of
  // 31 March.
  EXPECT_EQ(r->positions[0].updated_at, utc(2024, 4, 1, 4, 0) - 1);  // end of the statement's last day
  ASSERT_EQ(r->equity.size(), 1U);
  EXPECT_EQ(r->equity[0].equity, dec("25480.10"));
  EXPECT_EQ(r->equity[0].currency, "USD");
  ASSERT_EQ(r->fx_rates.size(), 1U);
  EXPECT_EQ(r->fx_rates[0].date, "2024-03-15");
  EXPECT_EQ(r->fx_rates[0].base, "EUR");
  EXPECT_EQ(r->fx_rates[0].source, "ibkr_flex");

  ASSERT_TRUE(r->account.has_value());
  // Two accounts are in the file but one account description comes out; the last note above tells
  // the user that both go into the same Kavro account.
  EXPECT_EQ(r->account->external_ref, "U2222222");
  EXPECT_EQ(r->account->currency, "USD");
  EXPECT_EQ(r->account->name, "Jane Doe");

  // Importing the same bytes again must give the same ids, including the suffixes and the
  // fingerprint of the trade without an id; otherwise a repeated import could not be matched with
  // the first.
  auto again = import_flex_xml(file, options("UTC"));
  ASSERT_TRUE(again.has_value());
  std::vector<std::string> again_ids;
  for (const auto& e : again->executions) again_ids.push_back(e.external_id);
  EXPECT_EQ(again_ids, ids);
}

// An OpenPositions section with no row says nothing is open at the end of
// the statement's last day (New York time); a section with rows, even rows
// of a level not read, or no section at all, says nothing of the kind.
TEST(FlexImport, NothingOpenWhereTheOpenPositionsSectionIsEmpty) {
  // Left open after the cash section, so a case can add an OpenPositions section, or none, before
  // the tail closes the statement.
  const std::string head =
      "<FlexQueryResponse><FlexStatements count=\"1\"><FlexStatement accountId=\"U1\" fromDate=\"20240401\" "
      "toDate=\"20240430\"><AccountInformation accountId=\"U1\" currency=\"EUR\" />"
      "<CashTransactions><CashTransaction accountId=\"U1\" currency=\"EUR\" type=\"Deposits/Withdrawals\" "
      "dateTime=\"20240402\" amount=\"100\" transactionID=\"C1\" levelOfDetail=\"DETAIL\" /></CashTransactions>";
  const std::string tail = "</FlexStatement></FlexStatements></FlexQueryResponse>";
  // A LOT row is skipped, so no position comes out of it, yet it proves that something is held.
  // Judging by the empty list of positions alone would wrongly report that nothing is open.
  const std::string lot =
      "<OpenPositions><OpenPosition accountId=\"U1\" currency=\"EUR\" assetCategory=\"STK\" symbol=\"SAP\" "
      "position=\"5\" markPrice=\"183\" levelOfDetail=\"LOT\" /></OpenPositions>";
  const std::int64_t end_of_april = utc(2024, 5, 1, 4, 0) - 1;  // midnight in New York
  struct Case {
    const char* name;
    std::string xml;
    // Checked together with nothing_open_at because zero positions has two meanings: nothing held,
    // or nothing known. The last two cases have zero positions and no instant.
    std::size_t positions;
    std::optional<std::int64_t> nothing_open_at;
  };
  const Case cases[] = {
      {"the fixture: every trade closed", fixture("flex_statement_april_all_closed.xml"), 0, end_of_april},
      {"an empty section written open and closed", head + "<OpenPositions></OpenPositions>" + tail, 0, end_of_april},
      {"a position", fixture("flex_statement_april.xml"), 1, std::nullopt},
      {"only rows of another level", head + lot + tail, 0, std::nullopt},
      {"no section", head + tail, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = import_flex_xml({"f.xml", c.xml}, options(""));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->positions.size(), c.positions);
    EXPECT_EQ(r->nothing_open_at, c.nothing_open_at);
  }
}

// The text of one FlexStatement of a fixture, the n-th (0-based).
std::string statement_of(const std::string& doc, std::size_t n = 0) {
  // The space in the search text keeps it from matching the enclosing FlexStatements tag. The
  // document must hold at least n + 1 statements; each later search starts one character past the
  // previous match, so the same one is not found twice.
  std::size_t at = 0;
  for (std::size_t i = 0; i <= n; ++i) at = doc.find("<FlexStatement ", i == 0 ? 0 : at + 1);
  const std::size_t end = doc.find("</FlexStatement>", at) + std::string_view("</FlexStatement>").size();
  return doc.substr(at, end - at) + "\n";
}

// Statements are written in the order given and the count attribute follows their number, so two
// calls with swapped arguments give files that differ in order alone.
std::string statements_file(const std::vector<std::string>& statements) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FlexQueryResponse queryName=\"Kavro\" type=\"AF\">\n"
                    "<FlexStatements count=\"" + std::to_string(statements.size()) + "\">\n";
  for (const auto& s : statements) doc += s;
  return doc + "</FlexStatements>\n</FlexQueryResponse>\n";
}

// The end of a day in New York (EDT), as snapshots and positions are stamped.
std::int64_t end_of_ny_day(int y, int mo, int d) {
  // Adding one to the day number rolls over month ends: 30 April gives 1 May, whose New York
  // midnight is 04:00 UTC, less one millisecond. The fixed four hours hold just while summer time
  // is in force at that midnight, so a winter date would come out an hour early.
  const core::NaiveDate next = core::civil_from_days(core::days_from_civil(*core::make_date(y, mo, d)) + 1);
  return core::naive_utc_to_ms(*core::make_date_time(next, 4, 0, 0, 0)) - 1;
}

// Amounts are held as text, so a comparison also fixes how a decimal is written and not just its
// value. A missing balance stays distinct from a balance of zero.
struct Figure {
  std::int64_t time;
  std::string currency;
  std::optional<std::string> balance;
  std::string equity;
  // Defaulted so that expected values need to name a quality just where a rate makes the sum an
  // estimate.
  core::DataQuality quality = core::DataQuality::Complete;
  friend bool operator==(const Figure&, const Figure&) = default;
  friend void PrintTo(const Figure& f, std::ostream* os) {
    *os << "{" << f.time << " " << f.currency << " balance " << f.balance.value_or("-") << " equity " << f.equity
        << (f.quality == core::DataQuality::Estimated ? " estimated" : "") << "}";
  }
};

// A snapshot without equity gives "-", which no expected amount equals, so a lost figure fails the
// comparison instead of being passed over. The order is kept, so ascending days are tested too.
std::vector<Figure> figures(const std::vector<db::EquitySnapshot>& equity) {
  std::vector<Figure> out;
  for (const auto& s : equity) {
    out.push_back({s.time, s.currency, s.balance ? std::optional(s.balance->to_string()) : std::nullopt,
                   s.equity ? s.equity->to_string() : "-", s.quality});
  }
  return out;
}

// A file of several accounts goes into one Kavro account: each day's balance
// and equity are all its accounts' of that day added up, in either order of
// the statements; the positions are each account's own.
TEST(FlexImport, SeveralAccountsAddUpToOneFigurePerDay) {
  // The same list is expected for both files: adding up must not depend on which account comes
  // first, and no day may appear twice, once per account.
  const std::vector<Figure> sums = {
      {end_of_ny_day(2024, 4, 26), "EUR", "15565.226", "17241.426"},
      {end_of_ny_day(2024, 4, 29), "EUR", "15565.226", "17251.726"},
      {end_of_ny_day(2024, 4, 30), "EUR", "15565.226", "17264.324"},
  };
  for (const char* name : {"flex_statement_two_accounts.xml", "flex_statement_two_accounts_reversed.xml"}) {
    SCOPED_TRACE(name);
    auto r = import_flex_xml({"f.xml", fixture(name)}, options(""));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(figures(r->equity), sums);
    EXPECT_EQ(r->executions.size(), 4U);  // the trades of both
    EXPECT_EQ(r->ledger.size(), 2U);      // and their cash
    ASSERT_EQ(r->positions.size(), 1U);   // U1111111's ASML; U4444444 holds nothing
    EXPECT_EQ(r->positions[0].instrument.symbol, "ASML");
    EXPECT_EQ(r->positions[0].updated_at, end_of_ny_day(2024, 4, 30));
    // U4444444 holds nothing, but U1111111 does, so the file as a whole must not claim that
    // nothing is open.
    EXPECT_FALSE(r->nothing_open_at.has_value());
    EXPECT_EQ(r->notes.back(),
              "Il file contiene più conti IBKR (U1111111, U4444444): verranno importati tutti nello stesso conto Kavro.");
  }
}

// Accounts of different base currencies: each converted into the report's
// base currency at the file's own rates as the trades' amounts are (the pair
// or its inverse, the latest on or before the day, estimated from 5 to 10
// days old); a day one account cannot be converted has no figure, and a
// note names it. The statements' order changes only the currency the same
// value is written in.
TEST(FlexParser, AccountsOfDifferentBaseCurrencies) {
  const auto ny = *core::TimeZone::from_name("America/New_York");
  // Both statements share one period and one generation time, so the cases differ in currency,
  // rates and daily figures and not in which statement is the later.
  auto statement = [](std::string_view account, std::string_view currency, std::string_view rates,
                      std::string_view nav) {
    return std::string("<FlexStatement accountId=\"") + std::string(account) +
           "\" fromDate=\"20240401\" toDate=\"20240430\" whenGenerated=\"20240501;083000\">"
           "<AccountInformation accountId=\"" + std::string(account) + "\" currency=\"" + std::string(currency) +
           "\" /><EquitySummaryInBase>" + std::string(nav) + "</EquitySummaryInBase><ConversionRates>" +
           std::string(rates) + "</ConversionRates></FlexStatement>";
  };
  auto nav = [](std::string_view account, std::string_view day, std::string_view cash, std::string_view total) {
    // No currency on the row: its statement's base currency.
    return std::string("<EquitySummaryByReportDateInBase accountId=\"") + std::string(account) + "\" reportDate=\"" +
           std::string(day) + "\" cash=\"" + std::string(cash) + "\" total=\"" + std::string(total) + "\" />";
  };
  auto rate = [](std::string_view day, std::string_view from, std::string_view to, std::string_view value) {
    return std::string("<ConversionRate reportDate=\"") + std::string(day) + "\" fromCurrency=\"" + std::string(from) +
           "\" toCurrency=\"" + std::string(to) + "\" rate=\"" + std::string(value) + "\" />";
  };
  // The single rate is dated 30 April, so 29 April has none on or before it and cannot be
  // converted. The rates 0.8 here and 1.25 in the other statement are exact inverses, so the
  // result is the same whichever of them is used.
  const std::string eur = statement("U1111111", "EUR", rate("20240430", "USD", "EUR", "0.8"),
                                    nav("U1111111", "20240429", "700", "900") + nav("U1111111", "20240430", "800", "1000"));
  const std::string usd = statement("U5555555", "USD", rate("20240430", "EUR", "USD", "1.25"),
                                    nav("U5555555", "20240429", "90", "450") + nav("U5555555", "20240430", "100", "500"));
  const std::string note =
      "I conti IBKR del file hanno valute base diverse e nel file manca il cambio USD/EUR: saldo e patrimonio netto "
      "del 2024-04-29 non riportati.";
  struct Case {
    const char* name;
    std::string doc;
    std::vector<Figure> want;
    std::optional<std::string> warning;
  };
  // EUR first on 30 April: cash 800 + 100 * 0.8 = 880, total 1000 + 500 * 0.8 = 1400. USD first:
  // 800 * 1.25 + 100 = 1100 and 1000 * 1.25 + 500 = 1750. For GBP no direct pair exists: 1 GBP is
  // 2 USD, or 1.6 EUR, so cash is 800 + 10 * 1.6 = 816 and the total 1000 + 100 * 1.6 = 1160. When
  // one account gives no cash, the sum of balances would be incomplete, so the balance is left out
  // while the equity stays.
  const Case cases[] = {
      {"EUR first: in EUR, 29 April without a rate", statements_file({eur, usd}),
       {{end_of_ny_day(2024, 4, 30), "EUR", "880", "1400"}}, note},
      {"USD first: the same value in USD", statements_file({usd, eur}),
       {{end_of_ny_day(2024, 4, 30), "USD", "1100", "1750"}},
       "I conti IBKR del file hanno valute base diverse e nel file manca il cambio EUR/USD: saldo e patrimonio netto "
       "del 2024-04-29 non riportati."},
      {"a rate six days old: an estimate",
       statements_file({statement("U1111111", "EUR", rate("20240424", "USD", "EUR", "0.8"),
                                  nav("U1111111", "20240430", "800", "1000")),
                        statement("U5555555", "USD", "", nav("U5555555", "20240430", "100", "500"))}),
       {{end_of_ny_day(2024, 4, 30), "EUR", "880", "1400", core::DataQuality::Estimated}}, std::nullopt},
      {"a rate eleven days old: none",
       statements_file({statement("U1111111", "EUR", rate("20240419", "USD", "EUR", "0.8"),
                                  nav("U1111111", "20240430", "800", "1000")),
                        statement("U5555555", "USD", "", nav("U5555555", "20240430", "100", "500"))}),
       {},
       "I conti IBKR del file hanno valute base diverse e nel file manca il cambio USD/EUR: saldo e patrimonio netto "
       "del 2024-04-30 non riportati."},
      {"through USD: GBP and EUR accounts",
       statements_file({statement("U1111111", "EUR", rate("20240430", "USD", "EUR", "0.8"),
                                  nav("U1111111", "20240430", "800", "1000")),
                        statement("U6666666", "GBP", rate("20240430", "USD", "GBP", "0.5"),
                                  nav("U6666666", "20240430", "10", "100"))}),
       {{end_of_ny_day(2024, 4, 30), "EUR", "816", "1160"}}, std::nullopt},
      {"one account without cash: equity only",
       statements_file({statement("U1111111", "EUR", rate("20240430", "USD", "EUR", "0.8"),
                                  nav("U1111111", "20240430", "800", "1000")),
                        statement("U5555555", "USD", "",
                                  "<EquitySummaryByReportDateInBase accountId=\"U5555555\" reportDate=\"20240430\" "
                                  "total=\"500\" />")}),
       {{end_of_ny_day(2024, 4, 30), "EUR", std::nullopt, "1400"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlexParseOptions po;
    // The parser called directly uses the zone it is given, and its default is UTC; without this
    // line the days would end at UTC midnight and no expected time would match.
    po.time_zone = ny;
    auto r = parse_flex_statement_xml(c.doc, po);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->row_errors.empty());
    EXPECT_EQ(figures(r->equity), c.want);
    // With no warning expected this looks for an empty string, which should not be present either;
    // the check that no currency warning appeared at all is the none_of below.
    const bool noted = std::find(r->warnings.begin(), r->warnings.end(), c.warning.value_or("")) != r->warnings.end();
    EXPECT_EQ(noted, c.warning.has_value());
    if (!c.warning) {
      EXPECT_TRUE(std::none_of(r->warnings.begin(), r->warnings.end(),
                               [](const std::string& w) { return w.starts_with("I conti IBKR del file"); }));
    }
  }
}

// The date belongs to the comparison because a position must carry the last day of its own
// statement, not that of the latest statement in the file.
struct Held {
  std::string symbol;
  std::string qty;
  std::int64_t as_of;
  friend bool operator==(const Held&, const Held&) = default;
  friend void PrintTo(const Held& h, std::ostream* os) { *os << "{" << h.symbol << " " << h.qty << " as of " << h.as_of << "}"; }
};

// Several statements of one account: the positions and the word that
// nothing is open follow the file's latest statement (by its period's end,
// then by when it was generated), whatever their order; each position keeps
// its own statement's date; the days of both keep their figures, a day two
// statements report taking the latest one's.
TEST(FlexImport, SeveralStatementsFollowTheLatest) {
  // Statements are cut from fixtures so that they can be recombined in orders for which no fixture
  // exists.
  const std::string march = statement_of(fixture("flex_statement_march.xml"));
  const std::string march_corrected = statement_of(fixture("flex_statement_march_corrected.xml"));
  const std::string april = statement_of(fixture("flex_statement_april.xml"));
  const std::string april_closed = statement_of(fixture("flex_statement_april_all_closed.xml"));
  const std::string other_account = statement_of(fixture("flex_statement_two_accounts.xml"), 1);  // U4444444, April
  // Days of both months in ascending order, expected whichever month is written first: replacing
  // the positions with April's must not discard March's equity.
  const std::vector<Figure> march_april_days = {
      {end_of_ny_day(2024, 3, 27), "EUR", "9125", "10041"},    {end_of_ny_day(2024, 3, 28), "EUR", "9125", "10033.75"},
      {end_of_ny_day(2024, 3, 29), "EUR", "9125", "10040"},    {end_of_ny_day(2024, 4, 26), "EUR", "8605.75", "8605.75"},
      {end_of_ny_day(2024, 4, 29), "EUR", "8605.75", "8605.75"}, {end_of_ny_day(2024, 4, 30), "EUR", "8605.75", "8605.75"},
  };
  struct Case {
    const char* name;
    std::string doc;
    std::vector<Held> positions;
    std::optional<std::int64_t> nothing_open_at;
  };
  // April with nothing open overrides the SAP position of March, even when March is written last
  // or on both sides of it. The choice is made per account: April of U4444444 does not supersede
  // March of U1111111, so SAP remains and the file does not say that nothing is open.
  const Case cases[] = {
      {"the fixture: March then April with nothing open", fixture("flex_statement_march_april.xml"), {},
       end_of_ny_day(2024, 4, 30)},
      {"the fixture: April with nothing open, then March", fixture("flex_statement_april_march.xml"), {},
       end_of_ny_day(2024, 4, 30)},
      {"April lists ASML, March SAP", statements_file({april, march}), {{"ASML", "2", end_of_ny_day(2024, 4, 30)}},
       std::nullopt},
      {"March SAP, April ASML", statements_file({march, april}), {{"ASML", "2", end_of_ny_day(2024, 4, 30)}},
       std::nullopt},
      // Another account's later statement: SAP stays as of its own 31 March.
      {"U1111111 in March, U4444444 in April", statements_file({other_account, march}),
       {{"SAP", "5", end_of_ny_day(2024, 3, 31)}}, std::nullopt},
      {"three statements, the latest between the others", statements_file({march_corrected, april_closed, march}), {},
       end_of_ny_day(2024, 4, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = import_flex_xml({"f.xml", c.doc}, options(""));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    std::vector<Held> held;
    for (const auto& p : r->positions) held.push_back({p.instrument.symbol, p.qty.to_string(), p.updated_at});
    EXPECT_EQ(held, c.positions);
    EXPECT_EQ(r->nothing_open_at, c.nothing_open_at);
  }
  for (const char* name : {"flex_statement_march_april.xml", "flex_statement_april_march.xml"}) {
    SCOPED_TRACE(name);
    auto r = import_flex_xml({"f.xml", fixture(name)}, options(""));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(figures(r->equity), march_april_days);
    EXPECT_EQ(r->executions.size(), 3U);
    ASSERT_TRUE(r->reported.has_value());
    // The reported span must end with April also in the file where March is written last.
    EXPECT_EQ(r->reported->second, end_of_ny_day(2024, 4, 30));
  }
  // A day both issues of March report: the re-issue's figures, in either order.
  for (const auto& doc : {statements_file({march, march_corrected}), statements_file({march_corrected, march})}) {
    // Both issues cover the same period, so the time of generation decides. Three days and not six
    // must remain, and the last one must carry the corrected amounts in either order.
    auto r = import_flex_xml({"f.xml", doc}, options(""));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->equity.size(), 3U);
    EXPECT_EQ(r->equity[2].equity->to_string(), "10040.5");
    EXPECT_EQ(r->equity[2].balance->to_string(), "9125.5");
  }
}

TEST(FlexImport, ZonesAndFailures) {
  const std::string doc = fixture("flex_statement.xml");
  auto rome = import_flex_xml({"f.xml", doc}, options("Europe/Rome"));
  ASSERT_TRUE(rome.has_value());
  // 09:30 in Rome is 08:30 UTC, as Italy is still on UTC+1 in mid-March while New York has already
  // changed its clocks. A zone named by the user is obeyed, unlike "UTC".
  EXPECT_EQ(rome->executions[0].time, utc(2024, 3, 15, 8, 30));
  EXPECT_EQ(rome->notes.size(), 4U);  // no zone note
  auto empty_zone = import_flex_xml({"f.xml", doc}, options(""));
  ASSERT_TRUE(empty_zone.has_value());
  // An empty zone gives the same New York times as "UTC", but without the note about an assumed
  // zone, hence four notes and not five.
  EXPECT_EQ(empty_zone->executions[0].time, utc(2024, 3, 15, 13, 30));
  EXPECT_EQ(empty_zone->notes.size(), 4U);

  // Saved as UTF-16 with a byte-order mark: not offered (detection reads UTF-8) but imported.
  std::string utf16 = "\xFF\xFE";
  // A zero after each byte makes little-endian UTF-16, matching the mark FF FE. This works for
  // ASCII text alone, so the fixture must stay ASCII: a multi-byte UTF-8 character would be split
  // into several wrong ones.
  for (char c : doc) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_EQ(detect_flex_xml({"f.xml", utf16}), 0);
  auto wide = import_flex_xml({"f.xml", utf16}, options("UTC"));
  ASSERT_TRUE(wide.has_value()) << wide.error().display();
  EXPECT_EQ(wide->executions.size(), 4U);  // the conversion is no execution

  // An unknown zone stops the import instead of falling back to New York, which would silently
  // shift every time.
  auto bad = import_flex_xml({"f.xml", doc}, options("Mars/Base"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "fuso orario non valido: 'Mars/Base'");

  auto csv = import_flex_xml({"f.xml", "a,b,c\n"}, options("UTC"));
  ASSERT_FALSE(csv.has_value());
  // Input that is not XML is a Config error, since the user can cure it in the query's settings;
  // malformed XML below is UnexpectedResponse.
  EXPECT_EQ(csv.error().kind, ConnectorError::Kind::Config);
  EXPECT_EQ(csv.error().text, "il report Flex non è in formato XML: nella Flex Query imposta Format = XML");

  auto broken = import_flex_xml({"f.xml", "<FlexQueryResponse><FlexStatements></FlexStatement></FlexQueryResponse>"},
                                options("UTC"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ConnectorError::Kind::UnexpectedResponse);
  // The position is the 0-based offset of the tag that does not match: the two opening tags take
  // 19 + 16 = 35 characters. The search from offset 0 tests a prefix, leaving the detail after the
  // colon free to change.
  EXPECT_EQ(broken.error().text.rfind("XML Flex non valido (posizione 35): ", 0), 0U) << broken.error().text;

  // Neither the trade nor the statement gives a currency. That fails the whole import instead of
  // rejecting the row.
  const std::string no_currency =
      "<FlexQueryResponse><FlexStatements><FlexStatement accountId=\"U1\"><Trades>"
      "<Trade symbol=\"X\" quantity=\"1\" tradePrice=\"1\" dateTime=\"20240301\"/></Trades></FlexStatement>"
      "</FlexStatements></FlexQueryResponse>";
  auto nc = import_flex_xml({"f.xml", no_currency}, options("UTC"));
  ASSERT_FALSE(nc.has_value());
  EXPECT_EQ(nc.error().text, "valuta base sconosciuta (aggiungi la sezione Account Information)");
  ImportOptions with = options("UTC");
  // The account's currency serves as the fallback and is accepted in lower case.
  with.account_currency = "eur";
  auto ok = import_flex_xml({"f.xml", no_currency}, with);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  EXPECT_EQ(ok->executions.size(), 1U);
}

// A comma is a thousands separator only between groups of three digits:
// anything else is an unreadable value, set aside with its reason.
TEST(FlexParser, ThousandsSeparatorsAndCommasThatAreNot) {
  FlexParseOptions po;
  po.time_zone = *core::TimeZone::from_name("America/New_York");
  po.base_currency = "USD";
  struct Case {
    std::string_view quantity;
    std::optional<std::string_view> read;
  };
  // "1234,567" fails because its first group has four digits, and "1.5,0" because a comma follows
  // the decimal point. Reading "12,5" as 125 would be ten times a quantity meant as 12.5, so
  // doubtful values are refused instead of having their commas removed.
  const Case cases[] = {{"12,5", std::nullopt},        {"1,234", "1234"},        {"-1,234,567.25", "-1234567.25"},
                        {"1,23", std::nullopt},        {"1234,567", std::nullopt}, {",123", std::nullopt},
                        {"1,,234", std::nullopt},      {"1.5,0", std::nullopt},    {"10,000", "10000"},
                        {"0.125", "0.125"}};
  for (const auto& c : cases) {
    // The quantity is the last attribute, so the text under test can be inserted between two fixed
    // pieces. The base currency set above is needed because the statement has no
    // AccountInformation.
    const std::string doc = std::string(R"(<FlexQueryResponse><FlexStatements><FlexStatement accountId="U1">)"
                                        R"(<Trades><Trade accountId="U1" currency="USD" assetCategory="STK" symbol="AAPL" )"
                                        R"(tradeID="T1" dateTime="20240315;093000" tradePrice="170.5" buySell="BUY" )"
                                        R"(levelOfDetail="EXECUTION" quantity=")") +
                            std::string(c.quantity) + R"("/></Trades></FlexStatement></FlexStatements></FlexQueryResponse>)";
    auto r = parse_flex_statement_xml(doc, po);
    ASSERT_TRUE(r.has_value()) << c.quantity << ": " << r.error().display();
    if (c.read) {
      ASSERT_EQ(r->executions.size(), 1U) << c.quantity;
      // Signs are removed on both sides, because the case with a minus is also marked BUY and this
      // test is about digits and commas: "-1,234,567.25" must give 1234567.25.
      EXPECT_EQ(r->executions[0].qty.abs().to_string(), std::string(*c.read).substr(c.read->front() == '-' ? 1 : 0))
          << c.quantity;
      continue;
    }
    EXPECT_TRUE(r->executions.empty()) << c.quantity;
    ASSERT_EQ(r->row_errors.size(), 1U) << c.quantity;
    // The reason quotes the value as written in the file, commas included, so the user can find it
    // there.
    EXPECT_EQ(r->row_errors[0].reason, "Trade: quantità non numerico: '" + std::string(c.quantity) + "'");
  }
}

// Every prefix of a statement, and the statement with single bytes changed,
// is read to a result or an error without faults (run under the sanitizers).
TEST(FlexParser, DamagedFilesNeverFault) {
  const std::string doc = fixture("flex_statement.xml");
  FlexParseOptions po;
  po.time_zone = *core::TimeZone::from_name("America/New_York");
  po.base_currency = "USD";
  // Cuts fall at every seventh byte, starting with the empty document, so they land inside tags,
  // attributes and entities. The result is discarded: finishing without a fault is the whole test.
  for (std::size_t n = 0; n < doc.size(); n += 7) {
    (void)parse_flex_statement_xml(doc.substr(0, n), po);
  }
  // Characters that open, close or separate markup, then a UTF-8 lead byte without its
  // continuation and a byte that is not valid in UTF-8 at all.
  const std::string bytes = "<>\"'&;=/ \xC3\xFF";
  for (std::size_t i = 0; i < doc.size(); i += 13) {
    // A fresh copy for each position, so a single byte differs from the fixture. As the step of 13
    // shares no factor with the 11 replacement bytes, the loop goes through all of them in turn.
    std::string changed = doc;
    changed[i] = bytes[i % bytes.size()];
    auto r = parse_flex_statement_xml(changed, po);
    if (r) {
      // The intact file gives four executions. The bound leaves room for a damaged row to be
      // classified differently, but fails if damage makes the reader produce rows repeatedly.
      EXPECT_LE(r->executions.size(), 6U);
    }
  }
}

}  // namespace
}  // namespace kavro::connectors::importers::flex
