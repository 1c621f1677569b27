#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kavro/connectors/importers/flex/flex_importer.hpp"
#include "kavro/connectors/importers/flex/flex_parser.hpp"

namespace kavro::connectors::importers::flex {
namespace {

using core::Decimal;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Decimal dec(std::string_view s) { return *Decimal::parse(s); }

ImportOptions options(std::string tz) {
  ImportOptions o;
  o.timezone = std::move(tz);
  return o;
}

std::int64_t utc(int y, int mo, int d, int h, int mi) {
  return core::naive_utc_to_ms(*core::make_date_time(*core::make_date(y, mo, d), h, mi, 0, 0));
}

TEST(FlexDateTime, Forms) {
  const auto ny = *core::TimeZone::from_name("America/New_York");
  const std::int64_t want = utc(2024, 3, 15, 13, 30);  // 09:30 New York (EDT)
  for (std::string_view t : {"20240315;093000", "20240315;093000 EST", "03/15/2024, 09:30:00", "2024-03-15T09:30:00",
                             "2024-03-15 09:30", "15-Mar-2024 09:30:00"}) {
    auto r = parse_flex_datetime(t, ny);
    ASSERT_TRUE(r.has_value()) << t;
    EXPECT_EQ(r->ms, want) << t;
    EXPECT_TRUE(r->has_time) << t;
  }
  auto midnight = parse_flex_datetime("20240315", ny);
  ASSERT_TRUE(midnight.has_value());
  EXPECT_FALSE(midnight->has_time);
  EXPECT_EQ(midnight->ms, utc(2024, 3, 15, 4, 0));
  EXPECT_FALSE(parse_flex_datetime("2024-03-15T09:30:00Z", ny).has_value());
  EXPECT_FALSE(parse_flex_datetime("20240310;023000", ny).has_value());  // inside the spring gap
  EXPECT_EQ(parse_flex_datetime("20241103;013000", ny)->ms, utc(2024, 11, 3, 5, 30));  // earlier of two
}

TEST(FlexImport, StatementWithTwoAccounts) {
  const ImportFile file{"flex.xml", fixture("flex_statement.xml")};
  EXPECT_EQ(detect_flex_xml(file), 95);
  auto r = import_flex_xml(file, options("UTC"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->importer, "ibkr-flex-xml");
  EXPECT_EQ(r->rows_total, 13U);
  const std::vector<RejectedRow> rejected = {{5, "Trade: quantità non numerico: 'abc'"}};
  EXPECT_EQ(r->rejected, rejected);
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
  EXPECT_EQ(ids[3], "T1#2");
  const auto& buy = r->executions[0];
  EXPECT_EQ(buy.fee, dec("1"));
  EXPECT_EQ(buy.entry, core::EntryKind::In);
  EXPECT_FALSE(buy.realized_pnl.has_value());  // dropped on an opening trade
  EXPECT_EQ(buy.quote_qty, dec("17050"));
  EXPECT_EQ(buy.time, utc(2024, 3, 15, 13, 30));
  EXPECT_EQ(buy.pnl_asset, "USD");
  EXPECT_EQ(r->executions[1].realized_pnl, dec("473.95"));
  EXPECT_EQ(r->executions[1].side, core::Side::Sell);
  EXPECT_EQ(r->executions[2].side, core::Side::Buy);  // "BUY (Ca.)"
  EXPECT_EQ(r->executions[2].quality, core::DataQuality::Partial);
  EXPECT_EQ(r->executions[3].time, utc(2024, 3, 11, 14, 15));  // EST word ignored; EDT applies

  ASSERT_EQ(r->ledger.size(), 7U);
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
  const Movement movements[] = {{"T2#2:EUR", core::LedgerKind::Conversion, "EUR", "10000"},
                                {"T2#2:USD", core::LedgerKind::Conversion, "USD", "-10850"},
                                {"T2#2:fee", core::LedgerKind::Commission, "USD", "-2"}};
  for (std::size_t i = 0; i < std::size(movements); ++i) {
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
  EXPECT_EQ(r->ledger[6].kind, core::LedgerKind::Other);

  ASSERT_EQ(r->instruments.size(), 3U);
  const auto& option = r->instruments[1];
  EXPECT_EQ(option.market, core::MarketType::Options);
  EXPECT_EQ(option.contract_size, dec("100"));
  EXPECT_EQ(option.display, "AAPL 19APR24 180 C");
  for (const auto& i : r->instruments) EXPECT_NE(i.symbol, "EUR.USD");

  ASSERT_EQ(r->positions.size(), 1U);
  EXPECT_EQ(r->positions[0].updated_at, utc(2024, 4, 1, 4, 0) - 1);  // end of the statement's last day
  ASSERT_EQ(r->equity.size(), 1U);
  EXPECT_EQ(r->equity[0].equity, dec("25480.10"));
  EXPECT_EQ(r->equity[0].currency, "USD");
  ASSERT_EQ(r->fx_rates.size(), 1U);
  EXPECT_EQ(r->fx_rates[0].date, "2024-03-15");
  EXPECT_EQ(r->fx_rates[0].base, "EUR");
  EXPECT_EQ(r->fx_rates[0].source, "ibkr_flex");

  ASSERT_TRUE(r->account.has_value());
  EXPECT_EQ(r->account->external_ref, "U2222222");
  EXPECT_EQ(r->account->currency, "USD");
  EXPECT_EQ(r->account->name, "Jane Doe");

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
  const std::string head =
      "<FlexQueryResponse><FlexStatements count=\"1\"><FlexStatement accountId=\"U1\" fromDate=\"20240401\" "
      "toDate=\"20240430\"><AccountInformation accountId=\"U1\" currency=\"EUR\" />"
      "<CashTransactions><CashTransaction accountId=\"U1\" currency=\"EUR\" type=\"Deposits/Withdrawals\" "
      "dateTime=\"20240402\" amount=\"100\" transactionID=\"C1\" levelOfDetail=\"DETAIL\" /></CashTransactions>";
  const std::string tail = "</FlexStatement></FlexStatements></FlexQueryResponse>";
  const std::string lot =
      "<OpenPositions><OpenPosition accountId=\"U1\" currency=\"EUR\" assetCategory=\"STK\" symbol=\"SAP\" "
      "position=\"5\" markPrice=\"183\" levelOfDetail=\"LOT\" /></OpenPositions>";
  const std::int64_t end_of_april = utc(2024, 5, 1, 4, 0) - 1;  // midnight in New York
  struct Case {
    const char* name;
    std::string xml;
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

TEST(FlexImport, ZonesAndFailures) {
  const std::string doc = fixture("flex_statement.xml");
  auto rome = import_flex_xml({"f.xml", doc}, options("Europe/Rome"));
  ASSERT_TRUE(rome.has_value());
  EXPECT_EQ(rome->executions[0].time, utc(2024, 3, 15, 8, 30));
  EXPECT_EQ(rome->notes.size(), 4U);  // no zone note
  auto empty_zone = import_flex_xml({"f.xml", doc}, options(""));
  ASSERT_TRUE(empty_zone.has_value());
  EXPECT_EQ(empty_zone->executions[0].time, utc(2024, 3, 15, 13, 30));
  EXPECT_EQ(empty_zone->notes.size(), 4U);

  // Saved as UTF-16 with a byte-order mark: not offered (detection reads UTF-8) but imported.
  std::string utf16 = "\xFF\xFE";
  for (char c : doc) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  EXPECT_EQ(detect_flex_xml({"f.xml", utf16}), 0);
  auto wide = import_flex_xml({"f.xml", utf16}, options("UTC"));
  ASSERT_TRUE(wide.has_value()) << wide.error().display();
  EXPECT_EQ(wide->executions.size(), 4U);  // the conversion is no execution

  auto bad = import_flex_xml({"f.xml", doc}, options("Mars/Base"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text, "fuso orario non valido: 'Mars/Base'");

  auto csv = import_flex_xml({"f.xml", "a,b,c\n"}, options("UTC"));
  ASSERT_FALSE(csv.has_value());
  EXPECT_EQ(csv.error().kind, ConnectorError::Kind::Config);
  EXPECT_EQ(csv.error().text, "il report Flex non è in formato XML: nella Flex Query imposta Format = XML");

  auto broken = import_flex_xml({"f.xml", "<FlexQueryResponse><FlexStatements></FlexStatement></FlexQueryResponse>"},
                                options("UTC"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().kind, ConnectorError::Kind::UnexpectedResponse);
  EXPECT_EQ(broken.error().text.rfind("XML Flex non valido (posizione 35): ", 0), 0U) << broken.error().text;

  const std::string no_currency =
      "<FlexQueryResponse><FlexStatements><FlexStatement accountId=\"U1\"><Trades>"
      "<Trade symbol=\"X\" quantity=\"1\" tradePrice=\"1\" dateTime=\"20240301\"/></Trades></FlexStatement>"
      "</FlexStatements></FlexQueryResponse>";
  auto nc = import_flex_xml({"f.xml", no_currency}, options("UTC"));
  ASSERT_FALSE(nc.has_value());
  EXPECT_EQ(nc.error().text, "valuta base sconosciuta (aggiungi la sezione Account Information)");
  ImportOptions with = options("UTC");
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
  const Case cases[] = {{"12,5", std::nullopt},        {"1,234", "1234"},        {"-1,234,567.25", "-1234567.25"},
                        {"1,23", std::nullopt},        {"1234,567", std::nullopt}, {",123", std::nullopt},
                        {"1,,234", std::nullopt},      {"1.5,0", std::nullopt},    {"10,000", "10000"},
                        {"0.125", "0.125"}};
  for (const auto& c : cases) {
    const std::string doc = std::string(R"(<FlexQueryResponse><FlexStatements><FlexStatement accountId="U1">)"
                                        R"(<Trades><Trade accountId="U1" currency="USD" assetCategory="STK" symbol="AAPL" )"
                                        R"(tradeID="T1" dateTime="20240315;093000" tradePrice="170.5" buySell="BUY" )"
                                        R"(levelOfDetail="EXECUTION" quantity=")") +
                            std::string(c.quantity) + R"("/></Trades></FlexStatement></FlexStatements></FlexQueryResponse>)";
    auto r = parse_flex_statement_xml(doc, po);
    ASSERT_TRUE(r.has_value()) << c.quantity << ": " << r.error().display();
    if (c.read) {
      ASSERT_EQ(r->executions.size(), 1U) << c.quantity;
      EXPECT_EQ(r->executions[0].qty.abs().to_string(), std::string(*c.read).substr(c.read->front() == '-' ? 1 : 0))
          << c.quantity;
      continue;
    }
    EXPECT_TRUE(r->executions.empty()) << c.quantity;
    ASSERT_EQ(r->row_errors.size(), 1U) << c.quantity;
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
  for (std::size_t n = 0; n < doc.size(); n += 7) {
    (void)parse_flex_statement_xml(doc.substr(0, n), po);
  }
  const std::string bytes = "<>\"'&;=/ \xC3\xFF";
  for (std::size_t i = 0; i < doc.size(); i += 13) {
    std::string changed = doc;
    changed[i] = bytes[i % bytes.size()];
    auto r = parse_flex_statement_xml(changed, po);
    if (r) {
      EXPECT_LE(r->executions.size(), 6U);
    }
  }
}

}  // namespace
}  // namespace kavro::connectors::importers::flex
