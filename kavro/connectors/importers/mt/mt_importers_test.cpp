/*
 * Checks the MetaTrader 4 and 5 importers at two levels: the converters that turn one parsed row
 * into records, then whole files taken from raw bytes to an ImportRecords. The row checks fill a
 * row struct by hand, often reusing and altering it, so values set earlier carry into later steps.
 * The file checks read fixtures or build small HTML tables, then compare counts, ids, UTC times
 * and Italian messages exactly. Rewording a message or changing the order of records therefore
 * fails them. State is local to each check, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kavro/connectors/importers/mt/mt4_statement.hpp"
#include "kavro/connectors/importers/mt/mt5_report.hpp"
#include "kavro/connectors/importers/mt/mt_records.hpp"

namespace kavro::connectors::importers::mt {
namespace {

using core::Decimal;

// Reads raw bytes in binary mode, so a UTF-16 report reaches the importer without newline
// translation. A file that cannot be opened gives an empty string here and shows up later, as a
// failed score or import.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// For literals known to be valid decimals: the parse result is dereferenced without a check.
Decimal dec(std::string_view s) { return *Decimal::parse(s); }

// The identity and values of records, for comparing two imports of one file.
std::vector<std::string> keys(const std::vector<db::Execution>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) {
    // An absent fee is written "-", so it cannot compare equal to a fee of zero. The output keeps
    // the order of the input, so two imports with the same records in a different order also
    // differ.
    out.push_back(e.external_id + "|" + e.instrument.symbol + "|" + std::to_string(e.time) + "|" + e.qty.to_string() +
                  "|" + e.price.to_string() + "|" + (e.fee ? e.fee->to_string() : "-"));
  }
  return out;
}
// Compares id, time and amount; a change of kind or description alone does not show here.
std::vector<std::string> keys(const std::vector<db::LedgerEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.external_id + "|" + std::to_string(e.time) + "|" + e.amount.to_string());
  return out;
}
// Compares id, creation time and quantity; price and status are left out, so those need their own
// checks.
std::vector<std::string> keys(const std::vector<db::Order>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.external_id + "|" + std::to_string(e.created_at) + "|" + e.qty.to_string());
  return out;
}

// Sets the zone in which server times are read and leaves the other options at their defaults.
ImportOptions options(std::string tz) {
  ImportOptions o;
  o.timezone = std::move(tz);
  return o;
}

// Builds a clock reading with no zone, to the minute; callers add seconds themselves. Both results
// are dereferenced unchecked, so the date and time must exist in the calendar.
core::NaiveDateTime at(int y, int mo, int d, int h, int mi) {
  return *core::make_date_time(*core::make_date(y, mo, d), h, mi, 0, 0);
}

TEST(ServerTimeToUtc, Clocks) {
  // The NY+7 clock runs seven hours ahead of New York and so follows its daylight saving. In the
  // first case 09:30 minus 7 is 02:30, which New York skips that day; 03:30 summer time is 07:30
  // UTC, and an hour back gives 06:30.
  const auto ny7 = *parse_server_utc_offset("NY+7");
  // New York 02:30 lies in the spring gap: read at 03:30 and moved back an hour.
  EXPECT_EQ(server_time_to_utc(ny7, at(2025, 3, 9, 9, 30)), core::naive_utc_to_ms(at(2025, 3, 9, 6, 30)));
  // Winter: server time is UTC+2.
  EXPECT_EQ(server_time_to_utc(ny7, at(2024, 1, 15, 12, 0)), core::naive_utc_to_ms(at(2024, 1, 15, 10, 0)));
  // Summer: UTC+3.
  EXPECT_EQ(server_time_to_utc(ny7, at(2024, 7, 15, 12, 0)), core::naive_utc_to_ms(at(2024, 7, 15, 9, 0)));
  // The opposite edge: 03:30 occurs twice that night in Athens, first at UTC+3 and again at UTC+2.
  // The expected 00:30 UTC is the first occurrence; the second would be 01:30.
  const auto athens = *parse_server_utc_offset("Europe/Athens");
  EXPECT_EQ(server_time_to_utc(athens, at(2025, 10, 26, 3, 30)), core::naive_utc_to_ms(at(2025, 10, 26, 0, 30)));
  // A fixed offset may carry minutes: 02:30 less 2 h 30 min is midnight, with no seasonal shift.
  const auto fixed = *parse_server_utc_offset("UTC+02:30");
  EXPECT_EQ(server_time_to_utc(fixed, at(2024, 1, 1, 2, 30)), core::naive_utc_to_ms(at(2024, 1, 1, 0, 0)));
}

// One row goes through a failed trade, an exit and an entry. Fields not reassigned keep their
// earlier values, so the order of these blocks matters.
TEST(Mt5DealToRecords, FeesEntriesAndKinds) {
  MtConvertContext ctx;
  ctx.currency = "USD";
  ctx.stream = "deals";
  Mt5DealRow row;
  row.ticket = "7";
  row.type = "DEAL_TYPE_BUY";
  row.symbol = "EURUSD";
  // A volume that is present but zero is reported as missing, the same as no volume.
  row.volume = dec("0");
  row.price = dec("1.1");
  auto r = mt5_deal_to_records(row, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "deal 7: volume mancante");
  // The volume is still zero here, yet the error names the symbol: the symbol is checked first.
  row.symbol.reset();
  EXPECT_EQ(mt5_deal_to_records(row, ctx).error(), "deal 7: simbolo mancante");

  row.symbol = "EURUSD";
  // The sign of the volume is dropped: -1 becomes a quantity of 1, the side coming from the type.
  row.volume = dec("-1");
  row.entry = "out";
  // Commission and fee are added and the sign is turned, so a cost is positive: -2 + 0.5 = -1.5 in
  // the row becomes a fee of 1.5.
  row.commission = dec("-2");
  row.fee = dec("0.5");
  // On an exit, a profit of zero is a known result and must come out as zero, not as absent.
  row.profit = dec("0");
  // An order number of "0" means no order; kept as an id, it would link unrelated deals to one
  // order.
  row.order = "0";
  // The "[sl ...]" mark in the comment is what makes this exit count as closed by its stop.
  row.comment = "[sl 1.10500]";
  auto e = std::get<db::Execution>(*mt5_deal_to_records(row, ctx));
  EXPECT_EQ(e.fee, dec("1.5"));
  EXPECT_EQ(e.qty, dec("1"));
  EXPECT_EQ(e.realized_pnl, dec("0"));
  EXPECT_FALSE(e.order_external_id.has_value());
  EXPECT_EQ(e.closed_by_stop, true);
  EXPECT_EQ(e.quality, core::DataQuality::Complete);
  EXPECT_EQ(e.instrument.market, core::MarketType::Cfd);

  // Profit and the stop comment are still set from the exit above, but an entry has no realized
  // P&L and no stop flag, so both must come out empty.
  row.entry = "in";
  // With both charges absent the fee is unknown rather than zero, and the record drops from
  // Complete to Partial.
  row.commission.reset();
  row.fee.reset();
  e = std::get<db::Execution>(*mt5_deal_to_records(row, ctx));
  EXPECT_FALSE(e.realized_pnl.has_value());
  EXPECT_FALSE(e.fee.has_value());
  EXPECT_FALSE(e.closed_by_stop.has_value());
  EXPECT_EQ(e.quality, core::DataQuality::Partial);

  // Pairs a deal type and profit with the ledger kind they must give.
  struct Kind {
    std::string_view type;
    std::string_view profit;
    core::LedgerKind kind;
  };
  // Types are accepted both as plain words and as DEAL_TYPE_ constants. For a balance row the sign
  // picks the kind: -100 is a withdrawal, while 0 falls on the deposit side. An unknown type
  // becomes Other instead of an error, so its money is not lost.
  const Kind kinds[] = {{"balance", "-100", core::LedgerKind::Withdrawal},
                        {"DEAL_TYPE_BALANCE", "0", core::LedgerKind::Deposit},
                        {"credit", "5", core::LedgerKind::Adjustment},
                        {"DEAL_TYPE_COMMISSION_DAILY", "-3", core::LedgerKind::Commission},
                        {"dividend franked", "2", core::LedgerKind::Dividend},
                        {"something", "1", core::LedgerKind::Other}};
  for (const auto& k : kinds) {
    // No symbol or volume is set: ledger rows must pass without the fields a trade requires.
    Mt5DealRow l;
    l.ticket = "9";
    l.type = k.type;
    l.profit = dec(k.profit);
    // The same comment on every row shows that the text does not decide the kind; the -100 row is
    // still a withdrawal.
    l.comment = "Deposit";
    auto out = mt5_deal_to_records(l, ctx);
    ASSERT_TRUE(out.has_value());
    const auto& entry = std::get<db::LedgerEntry>(*out);
    EXPECT_EQ(entry.kind, k.kind) << k.type;
  }
  // A canceled deal gives a note in place of a record. It lacks symbol and volume as well, so the
  // cancellation has to be recognized before those checks could refuse it.
  Mt5DealRow cancelled;
  cancelled.ticket = "11";
  cancelled.type = "buy canceled";
  EXPECT_TRUE(std::holds_alternative<MtSkipNote>(*mt5_deal_to_records(cancelled, ctx)));
}

TEST(Mt5OrderToRecord, PricesAndStatus) {
  MtConvertContext ctx;
  ctx.stream = "deals";
  Mt5OrderRow row;
  row.ticket = "1";
  row.type = "ORDER_TYPE_BUY_STOP_LIMIT";
  // For a stop-limit order the row's price is the trigger and the stop-limit price is the limit,
  // so they swap places in the record: 1.2 goes to stop_price and 1.195 to price.
  row.price = dec("1.2");
  row.stop_limit_price = dec("1.195");
  row.initial_volume = dec("2");
  // The current volume is what is left unfilled, so the filled quantity is 2 - 0.5 = 1.5.
  row.current_volume = dec("0.5");
  row.state = "ORDER_STATE_FILLED";
  auto o = mt5_order_to_record(row, ctx).order;
  EXPECT_EQ(o.order_type, core::OrderType::StopLimit);
  EXPECT_EQ(o.price, dec("1.195"));
  EXPECT_EQ(o.stop_price, dec("1.2"));
  EXPECT_EQ(o.filled_qty, dec("1.5"));
  EXPECT_EQ(o.status, core::OrderStatus::Filled);
  // A plain stop has a trigger but no limit, so price stays empty even though the row still
  // carries a stop-limit price of 1.195.
  row.type = "sell stop";
  // A missing state gives Other; the status is not guessed from the volumes.
  row.state.reset();
  o = mt5_order_to_record(row, ctx).order;
  EXPECT_EQ(o.order_type, core::OrderType::Stop);
  EXPECT_EQ(o.side, core::Side::Sell);
  EXPECT_FALSE(o.price.has_value());
  EXPECT_EQ(o.status, core::OrderStatus::Other);
}

TEST(Mt4Builders, OperationsAndLegs) {
  MtConvertContext ctx;
  ctx.currency = "USD";
  ctx.stream = "orders";
  Mt4OrderRow row;
  row.ticket = "123";
  // The type may come as a number or as a name. Here "4" must be read as pending, while the "0"
  // used further down is a market trade with executions.
  row.type = "4";
  EXPECT_TRUE(std::holds_alternative<Mt4Pending>(parse_mt4_op_type(row)));
  // The OP_ prefix and the hyphen must not hinder the match.
  row.type = "OP_SELL-LIMIT";
  const auto op = parse_mt4_op_type(row);
  ASSERT_TRUE(std::holds_alternative<Mt4Pending>(op));
  EXPECT_EQ(std::get<Mt4Pending>(op).side, core::Side::Sell);
  row.type = "0";
  row.symbol = "EURUSD";
  // Zero lots count as missing and are reported before the price, which is also absent at this
  // point.
  row.lots = dec("0");
  row.open_time = 1000;
  EXPECT_EQ(mt4_history_to_records(row, ctx).error(), "ticket 123: lotti mancanti");
  row.lots = dec("0.1");
  EXPECT_EQ(mt4_history_to_records(row, ctx).error(), "ticket 123: prezzo mancante");
  row.open_price = dec("1.1");
  // A close time turns the row into a round trip, so from here a closing price is required too.
  row.close_time = 2000;
  // The exit leg lacks its price: the whole row fails, the entry leg included.
  EXPECT_EQ(mt4_history_to_records(row, ctx).error(), "ticket 123: prezzo mancante");
  row.close_price = dec("1.2");
  // The whole commission is charged to the entry leg, as a positive 0.7. The exit leg gets an
  // explicit zero, so that adding up the two legs counts it once.
  row.commission = dec("-0.7");
  // Taxes stay out of both fees and become a ledger row of their own. It takes its id from the
  // ticket, points to the exit leg and is dated at the close, 2000, not at the open, 1000.
  row.taxes = dec("-1.2");
  row.profit = dec("0");
  auto b = mt4_history_to_records(row, ctx);
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ(b->executions.size(), 2U);
  EXPECT_EQ(b->executions[0].fee, dec("0.7"));
  EXPECT_EQ(b->executions[1].fee, dec("0"));
  EXPECT_EQ(b->executions[1].realized_pnl, dec("0"));
  ASSERT_EQ(b->ledger.size(), 1U);
  EXPECT_EQ(b->ledger[0].external_id, "123:tax");
  EXPECT_EQ(b->ledger[0].related_execution_external_id, "123:out");
  EXPECT_EQ(b->ledger[0].time, 2000);
}

TEST(Mt5AccountField, Parts) {
  // Parts that the text does not give are expected as nullopt, not as empty strings.
  struct Case {
    std::string_view text;
    std::optional<std::string> login, currency, server;
    std::optional<core::PositionMode> mode;
  };
  // A currency must be in upper case: "usd" is taken as the server instead, and the later
  // "Broker-Server" does not replace it. A login must be digits, so "#5012345" gives none while
  // its other parts are still read. Exchange counts as netting. In the last case the closing
  // bracket comes before the opening one, so nothing after the login is read.
  const Case cases[] = {
      {"5012345 (USD, Broker-Server, demo, Hedge)", "5012345", "USD", "Broker-Server", core::PositionMode::Hedging},
      {"5012345 (usd, Broker-Server)", "5012345", std::nullopt, "usd", std::nullopt},
      {"5012345 (EUR, Srv, Netting)", "5012345", "EUR", "Srv", core::PositionMode::Netting},
      {"#5012345 (EUR, Srv, Exchange)", std::nullopt, "EUR", "Srv", core::PositionMode::Netting},
      {"5012345 ) (USD", "5012345", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto f = parse_mt5_account_field(c.text);
    EXPECT_EQ(f.login, c.login) << c.text;
    EXPECT_EQ(f.currency, c.currency) << c.text;
    EXPECT_EQ(f.server, c.server) << c.text;
    EXPECT_EQ(f.position_mode, c.mode) << c.text;
  }
}

TEST(ImportMt4Statement, TerminalStatement) {
  const ImportFile file{"Statement.htm", fixture("mt4_statement.htm")};
  EXPECT_EQ(detect_mt4_statement(file), 95);
  // The same bytes under an .xlsx name score 0: the file name is checked as well as the content.
  EXPECT_EQ(detect_mt4_statement({"Statement.xlsx", file.bytes}), 0);
  auto r = import_mt4_statement(file, options("NY+7"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->importer, "mt4-statement");
  // The ten rows are four trades, two balance rows, two pending orders and the two refused rows.
  // The tax entry comes from a trade row and is not counted.
  EXPECT_EQ(r->rows_total, 10U);
  ASSERT_EQ(r->notes.size(), 1U);
  EXPECT_NE(r->notes[0].find("interpretati come NY+7"), std::string::npos);
  ASSERT_EQ(r->rejected.size(), 2U);
  // The first row fails while its cells are read, the second in the record builder, whose message
  // names the ticket again. Neither stops the import of the other rows.
  EXPECT_EQ(r->rejected[0].reason, "Ticket 1007: profitto: numero non valido: 'abc'");
  EXPECT_EQ(r->rejected[1].reason, "Ticket 1008: ticket 1008: simbolo mancante");
  EXPECT_LT(r->rejected[0].row, r->rejected[1].row);

  // A closed trade gives two executions, ":in" and ":out", built from its ticket. 1010 has no exit
  // and gives the entry leg alone; a pending order gives none.
  std::vector<std::string> ids;
  for (const auto& e : r->executions) ids.push_back(e.external_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"1002:in", "1002:out", "1003:in", "1003:out", "1004:in", "1004:out",
                                           "1010:in"}));
  const auto& in = r->executions[0];
  EXPECT_EQ(in.instrument.symbol, "EURUSD");
  EXPECT_EQ(in.instrument.market, core::MarketType::Forex);
  EXPECT_EQ(in.fee, dec("7"));
  EXPECT_EQ(in.qty, dec("1"));
  // 2024.03.01 10:00 server time (NY+7, winter) is 08:00 UTC.
  EXPECT_EQ(in.time, core::naive_utc_to_ms(at(2024, 3, 1, 8, 0)));
  EXPECT_EQ(r->executions[1].realized_pnl, dec("500"));
  EXPECT_EQ(r->executions[1].sl, dec("1.075"));
  EXPECT_EQ(r->executions[3].swap, dec("-0.8"));
  EXPECT_EQ(r->executions[4].price, dec("2050"));

  ASSERT_EQ(r->ledger.size(), 3U);
  // Ledger rows keep the order of the file, with the tax of a trade standing between the deposit
  // and the withdrawal. The description joins the row type and its comment.
  EXPECT_EQ(r->ledger[0].kind, core::LedgerKind::Deposit);
  EXPECT_EQ(r->ledger[0].amount, dec("10000"));
  EXPECT_EQ(r->ledger[0].description, "BALANCE: Deposit");
  EXPECT_EQ(r->ledger[1].kind, core::LedgerKind::Tax);
  EXPECT_EQ(r->ledger[1].amount, dec("-1.2"));
  EXPECT_EQ(r->ledger[2].kind, core::LedgerKind::Withdrawal);
  EXPECT_EQ(r->ledger[2].amount, dec("-500"));

  ASSERT_EQ(r->orders.size(), 2U);
  // A pending order among the closed transactions is Canceled, one still working is New. A limit
  // price goes to price and a stop trigger to stop_price.
  EXPECT_EQ(r->orders[0].status, core::OrderStatus::Canceled);
  EXPECT_EQ(r->orders[0].order_type, core::OrderType::Limit);
  EXPECT_EQ(r->orders[0].price, dec("1.07"));
  EXPECT_EQ(r->orders[1].status, core::OrderStatus::New);
  EXPECT_EQ(r->orders[1].order_type, core::OrderType::Stop);
  EXPECT_EQ(r->orders[1].stop_price, dec("1.06"));
  EXPECT_EQ(r->orders[1].side, core::Side::Sell);

  // The heading says 14:30 server time, still winter on NY+7, so 12:30 UTC. The open position and
  // the equity snapshot both take this moment, not the time of the import.
  const std::int64_t report_time = core::naive_utc_to_ms(at(2024, 3, 5, 12, 30));
  ASSERT_EQ(r->positions.size(), 1U);
  EXPECT_EQ(r->positions[0].direction, core::Direction::Long);
  EXPECT_EQ(r->positions[0].mark_price, dec("150.5"));
  EXPECT_EQ(r->positions[0].unrealized_pnl, dec("66.45"));
  EXPECT_EQ(r->positions[0].updated_at, report_time);

  ASSERT_EQ(r->equity.size(), 1U);
  EXPECT_EQ(r->equity[0].time, report_time);
  EXPECT_EQ(r->equity[0].balance, dec("9987.5"));
  EXPECT_EQ(r->equity[0].equity, dec("10052.35"));
  EXPECT_EQ(r->equity[0].margin_used, dec("300"));
  // The floating P&L comes from the statement's own summary, not from adding up positions: it is
  // 64.85 where the position shows 66.45. It agrees with the equity, 9987.5 + 64.85 = 10052.35.
  EXPECT_EQ(r->equity[0].unrealized_pnl, dec("64.85"));
  EXPECT_EQ(r->equity[0].currency, "USD");

  // One instrument per symbol, in alphabetical order, however many trades used it.
  std::vector<std::string> symbols;
  for (const auto& i : r->instruments) symbols.push_back(i.symbol);
  EXPECT_EQ(symbols, (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY", "XAUUSD"}));
  ASSERT_TRUE(r->account.has_value());
  EXPECT_EQ(r->account->external_ref, "2088888");
  EXPECT_EQ(r->account->name, "John Smith");
  EXPECT_EQ(r->account->currency, "USD");

  // A second import of the same bytes must give the same ids and values. An id taken from the
  // clock or a counter that outlives the call would break this, and records could no longer be
  // matched on a repeated import.
  auto again = import_mt4_statement(file, options("NY+7"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(keys(again->executions), keys(r->executions));
  EXPECT_EQ(keys(again->ledger), keys(r->ledger));
  EXPECT_EQ(keys(again->orders), keys(r->orders));
}

TEST(ImportMt4Statement, Failures) {
  const ImportFile file{"Statement.htm", fixture("mt4_statement.htm")};
  // An unreadable zone fails the whole import as a configuration error; falling back to UTC would
  // shift the times without notice.
  auto bad_zone = import_mt4_statement(file, options("Mars/Base"));
  ASSERT_FALSE(bad_zone.has_value());
  EXPECT_EQ(bad_zone.error().kind, ConnectorError::Kind::Config);
  auto not_mt4 = import_mt4_statement({"a.htm", "<table><tr><td>Hello</td></tr></table>"}, options("NY+7"));
  ASSERT_FALSE(not_mt4.has_value());
  EXPECT_EQ(not_mt4.error().text, "il file non sembra uno statement MetaTrader 4 (manca 'Closed Transactions')");
  // The section title and the header are right, but the single row holds no ticket. A statement
  // that yields no records is an error, not an empty success.
  const std::string empty =
      "<table><tr><td>Closed Transactions:</td></tr><tr><td>Ticket</td><td>Open Time</td><td>Type</td><td>Size</td>"
      "<td>Item</td><td>Price</td></tr><tr><td>x</td></tr></table>";
  auto nothing = import_mt4_statement({"a.htm", empty}, options("NY+7"));
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().text, "nessuna operazione riconosciuta nello statement MetaTrader 4");
}

TEST(ImportMt5Report, TerminalReportUtf16) {
  const ImportFile file{"ReportHistory-5012345.html", fixture("mt5_report.html")};
  EXPECT_EQ(detect_mt5_report(file), 95);
  // The name ends in .xls, which is not an accepted ending, so the score is 0 for the same bytes
  // that scored 95.
  EXPECT_EQ(detect_mt5_report({"history.xls", file.bytes}), 0);
  auto r = import_mt5_report(file, options("NY+7"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(r->importer, "mt5-report");
  // The total matches the deal rows: 4 executions, 1 ledger row, 1 canceled deal and 2 refused
  // ones. Orders and positions are not in it, though their refused rows are listed below.
  EXPECT_EQ(r->rows_total, 8U);
  ASSERT_EQ(r->notes.size(), 3U);
  EXPECT_NE(r->notes[0].find("interpretati come NY+7"), std::string::npos);
  // Notes come in a fixed order: the zone used, the canceled deal, then the warning about missing
  // position ids.
  EXPECT_EQ(r->notes[1], "deal 10007 annullato dal broker (il P&L è stornato con un'operazione di saldo separata)");
  EXPECT_EQ(r->notes[2],
            "Il report non contiene l'ID posizione dei deal: per conti hedging la ricostruzione delle operazioni "
            "potrebbe differire; per l'esattezza usa lo script Kavro_Export.");
  std::vector<std::string> reasons;
  for (const auto& rej : r->rejected) reasons.push_back(rej.reason);
  // February 30 is refused, not rolled over into March. Each reason names the block and the
  // ticket, so a user can find the row.
  EXPECT_EQ(reasons, (std::vector<std::string>{"Ordine 20010: numero non valido: 'x'",
                                               "Deal 10006: data/ora non riconosciuta: '2024.02.30 10:00:00'",
                                               "Deal 10008: numero non valido: 'abc'",
                                               "Posizione 4455: volume mancante"}));
  ASSERT_EQ(r->executions.size(), 4U);
  const auto& out = r->executions[1];
  EXPECT_EQ(out.external_id, "10003");
  EXPECT_EQ(out.order_external_id, "20003");
  EXPECT_EQ(out.entry, core::EntryKind::Out);
  EXPECT_EQ(out.fee, dec("3.5"));
  EXPECT_EQ(out.swap, dec("-1"));
  EXPECT_EQ(out.realized_pnl, dec("500"));
  // An exit without a stop mark says false, while an entry leaves the flag empty; the two must not
  // be merged.
  EXPECT_EQ(out.closed_by_stop, false);
  EXPECT_EQ(out.stream, "deals");
  EXPECT_EQ(r->executions[3].closed_by_stop, true);
  EXPECT_FALSE(r->executions[0].realized_pnl.has_value());
  ASSERT_EQ(r->ledger.size(), 1U);
  EXPECT_EQ(r->ledger[0].kind, core::LedgerKind::Deposit);
  EXPECT_EQ(r->ledger[0].amount, dec("10000"));
  EXPECT_EQ(r->ledger[0].description, "balance: Deposit");
  ASSERT_EQ(r->orders.size(), 4U);
  EXPECT_EQ(r->orders[0].qty, dec("1"));
  EXPECT_FALSE(r->orders[0].price.has_value());
  EXPECT_EQ(r->orders[3].status, core::OrderStatus::Canceled);
  EXPECT_EQ(r->orders[3].price, dec("1.07"));
  // The refused position 4455 leaves no partial record behind.
  ASSERT_EQ(r->positions.size(), 1U);
  EXPECT_EQ(r->positions[0].position_external_id, "30001");
  EXPECT_EQ(r->positions[0].mark_price, dec("150.5"));
  ASSERT_EQ(r->equity.size(), 1U);
  EXPECT_EQ(r->equity[0].balance, dec("10388.5"));
  EXPECT_EQ(r->equity[0].equity, dec("10454.75"));
  // Agrees with the two figures above: 10388.5 + 66.25 = 10454.75.
  EXPECT_EQ(r->equity[0].unrealized_pnl, dec("66.25"));
  EXPECT_EQ(r->equity[0].time, core::naive_utc_to_ms(at(2024, 3, 5, 12, 30)));
  std::vector<std::string> symbols;
  for (const auto& i : r->instruments) symbols.push_back(i.symbol);
  EXPECT_EQ(symbols, (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY"}));
  ASSERT_TRUE(r->account.has_value());
  EXPECT_EQ(r->account->external_ref, "5012345");
  EXPECT_EQ(r->account->currency, "USD");
  EXPECT_EQ(r->account->server, "Broker-Server");
  EXPECT_EQ(r->account->position_mode, core::PositionMode::Hedging);

  auto again = import_mt5_report(file, options("NY+7"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(keys(again->executions), keys(r->executions));
  EXPECT_EQ(keys(again->orders), keys(r->orders));
}

// The report as the terminal saves it: the Balance, Credit Facility,
// Floating P/L and Equity rows follow the Deals block with no title.
TEST(ImportMt5Report, TerminalLayoutWithUntitledSummary) {
  const ImportFile file{"ReportHistory-5012346.html", fixture("mt5_terminal_report.html")};
  EXPECT_EQ(detect_mt5_report(file), 95);
  auto r = import_mt5_report(file, options("NY+7"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // 2024.04.30 18:05 server time, summer on NY+7 (UTC+3).
  const std::int64_t at_report = core::naive_utc_to_ms(at(2024, 4, 30, 15, 5));
  ASSERT_EQ(r->equity.size(), 1U);
  const auto& s = r->equity[0];
  EXPECT_EQ(s.time, at_report);
  EXPECT_EQ(s.currency, "USD");
  EXPECT_EQ(s.balance, dec("5060.55"));
  EXPECT_EQ(s.equity, dec("5086.95"));
  // Agrees with the other two figures: 5060.55 + 26.4 = 5086.95.
  EXPECT_EQ(s.unrealized_pnl, dec("26.4"));
  EXPECT_EQ(s.margin_used, dec("249.96"));
  EXPECT_EQ(s.source, core::SourceKind::OfficialReport);
  // The report gives a single moment, so both ends of the reported pair hold it.
  EXPECT_EQ(r->reported, (std::pair{at_report, at_report}));
  // The rows around them read as before: the deposit written "5 000.00",
  // gold prices with a space before the hundreds, no rejected row.
  ASSERT_EQ(r->ledger.size(), 1U);
  EXPECT_EQ(r->ledger[0].amount, dec("5000"));
  ASSERT_EQ(r->executions.size(), 5U);
  EXPECT_EQ(r->executions[3].price, dec("2356.9"));
  EXPECT_EQ(r->executions[3].realized_pnl, dec("-156.5"));
  // The summary rows that follow the deals must end that block quietly; read as deals, they would
  // show up here as refused rows.
  EXPECT_TRUE(r->rejected.empty());
  EXPECT_EQ(r->orders.size(), 5U);
}

// Where the labelled rows sit decides nothing: after the Deals block, inside
// a later block, or taken as the header of a block with no rows. A Summary
// block is read first; a data row never gives a field.
TEST(ImportMt5Report, SummaryFieldsWhereverTheReportWritesThem) {
  const std::string head =
      "<table><tr><td colspan=14>Trade History Report</td></tr>"
      "<tr><th colspan=4>Account:</th><th colspan=10>7001 (USD, Srv, Hedge)</th></tr>";
  // Kept apart from the head so that one case can leave it out: without a report date there is no
  // moment to attach a snapshot to.
  const std::string date = "<tr><th colspan=4>Date:</th><th colspan=10>2024.04.30 18:05</th></tr>";
  // The single deal carries the comment "Balance: 999" as a decoy. If labels were searched for in
  // data rows, 999 would turn up as the balance.
  const std::string deals =
      "<tr><th colspan=14>Deals</th></tr>"
      "<tr><td>Time</td><td>Deal</td><td>Symbol</td><td>Type</td><td>Direction</td><td>Volume</td><td>Price</td>"
      "<td>Order</td><td>Commission</td><td>Fee</td><td>Swap</td><td>Profit</td><td>Balance</td><td>Comment</td></tr>"
      "<tr><td>2024.04.01 08:00:00</td><td>1</td><td></td><td>balance</td><td></td><td></td><td></td><td></td>"
      "<td>0.00</td><td>0.00</td><td>0.00</td><td>1 000.00</td><td>1 000.00</td><td>Balance: 999</td></tr>";
  // Several label and value pairs share a row, so a value has to be taken from the cells after its
  // own label. Amounts have a space between the thousands: "1 234.50" is 1234.5.
  auto rows = [](std::string_view balance, std::string_view floating, std::string_view equity) {
    return "<tr><td colspan=3>" + std::string(balance) + "</td><td colspan=2>1 234.50</td><td></td>"
           "<td colspan=3>Free Margin:</td><td colspan=2>1 200.00</td></tr>"
           "<tr><td colspan=3>Credit Facility:</td><td colspan=2>0.00</td><td></td><td colspan=3>Margin:</td>"
           "<td colspan=2>30.00</td></tr>"
           "<tr><td colspan=3>" + std::string(floating) + "</td><td colspan=2>-4.50</td></tr>"
           "<tr><td colspan=3>" + std::string(equity) + "</td><td colspan=2>1 230.00</td></tr>";
  };
  const std::string english = rows("Balance:", "Floating P/L:", "Equity:");
  const std::string open_positions =
      "<tr><th colspan=14>Open Positions</th></tr>"
      "<tr><td>Time</td><td>Position</td><td>Symbol</td><td>Type</td><td>Volume</td><td>Price</td>"
      "<td>Market Price</td><td>Swap</td><td>Profit</td></tr>"
      "<tr><td>2024.04.29 10:00:00</td><td>55</td><td>EURUSD</td><td>buy</td><td>0.10</td><td>1.07000</td>"
      "<td>1.06550</td><td>0.00</td><td>-4.50</td></tr>";
  // A block title with no header of its own, so the balance row that follows lands where a column
  // header is expected.
  const std::string empty_working = "<tr><th colspan=14>Working Orders</th></tr>";
  // Gives no floating P&L on purpose, to show whether the missing field is filled in from the
  // untitled rows.
  const std::string titled =
      "<tr><th colspan=14>Summary</th></tr><tr><td colspan=3>Balance:</td><td colspan=2>2 000.00</td></tr>"
      "<tr><td colspan=3>Equity:</td><td colspan=2>2 010.00</td></tr>";
  // Another decoy: a Balance under Results is not the account summary, and 9999 must not appear in
  // any snapshot.
  const std::string results = "<tr><th colspan=14>Results</th></tr>"
                              "<tr><td colspan=3>Balance:</td><td>9 999.00</td></tr>";
  struct Case {
    const char* name;
    std::string html;
    std::optional<std::string> balance;
    std::optional<std::string> equity;
    std::optional<std::string> floating;
  };
  // Where both forms are present the titled one supplies the whole snapshot: 2000 and 2010, with
  // the floating P&L left empty although the untitled rows say -4.50. The forms are not mixed,
  // since their figures could then disagree.
  const Case cases[] = {
      {"right after the deals", head + date + deals + english, "1234.5", "1230", "-4.5"},
      {"after the deals, then the results", head + date + deals + english + results, "1234.5", "1230", "-4.5"},
      {"inside a later block", head + date + deals + open_positions + english, "1234.5", "1230", "-4.5"},
      {"as the header of an empty block", head + date + deals + empty_working + english, "1234.5", "1230", "-4.5"},
      {"Italian labels", head + date + deals + rows("Saldo:", "P/L flottante:", "Equity:"), "1234.5", "1230", "-4.5"},
      {"the titled form is read first", head + date + deals + english + titled, "2000", "2010", std::nullopt},
      {"the titled form alone", head + date + deals + titled, "2000", "2010", std::nullopt},
      {"no report date: no snapshot", head + deals + english, std::nullopt, std::nullopt, std::nullopt},
      {"only a comment and the results: no snapshot", head + date + deals + results, std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = import_mt5_report({"r.html", c.html + "</table>"}, options("UTC"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // The deposit is read whatever surrounds the deals, so a case without a snapshot is still a
    // successful import.
    ASSERT_EQ(r->ledger.size(), 1U);
    if (!c.balance) {
      EXPECT_TRUE(r->equity.empty());
      continue;
    }
    ASSERT_EQ(r->equity.size(), 1U);
    const auto& s = r->equity[0];
    EXPECT_EQ(s.time, core::naive_utc_to_ms(at(2024, 4, 30, 18, 5)));
    EXPECT_EQ(s.balance, dec(*c.balance));
    EXPECT_EQ(s.equity, dec(*c.equity));
    // A floating P&L that the report does not give must be absent; zero would be a claim about the
    // account.
    EXPECT_EQ(s.unrealized_pnl, c.floating ? std::optional(dec(*c.floating)) : std::nullopt);
  }
}

// A statement says nothing is open only where it lists open positions and
// lists none (and refused no row of that list), or, in an MT5 report that
// lists no open positions at all, where its floating P&L is zero.
TEST(ImportStatements, NothingOpenOnlyWhereTheFileSaysSo) {
  const std::string mt5_head =
      "<table><tr><td colspan=14>Trade History Report</td></tr>"
      "<tr><th colspan=4>Account:</th><th colspan=10>7001 (USD, Srv, Hedge)</th></tr>"
      "<tr><th colspan=4>Date:</th><th colspan=10>2024.04.30 18:05</th></tr>"
      "<tr><th colspan=14>Deals</th></tr>"
      "<tr><td>Time</td><td>Deal</td><td>Symbol</td><td>Type</td><td>Direction</td><td>Volume</td><td>Price</td>"
      "<td>Order</td><td>Commission</td><td>Fee</td><td>Swap</td><td>Profit</td><td>Balance</td><td>Comment</td></tr>"
      "<tr><td>2024.04.01 08:00:00</td><td>1</td><td></td><td>balance</td><td></td><td></td><td></td><td></td>"
      "<td>0.00</td><td>0.00</td><td>0.00</td><td>1 000.00</td><td>1 000.00</td><td></td></tr>";
  const std::string open_header =
      "<tr><th colspan=14>Open Positions</th></tr>"
      "<tr><td>Time</td><td>Position</td><td>Symbol</td><td>Type</td><td>Volume</td><td>Price</td>"
      "<td>Market Price</td><td>Swap</td><td>Profit</td></tr>";
  const std::string open_row =
      "<tr><td>2024.04.29 10:00:00</td><td>55</td><td>EURUSD</td><td>buy</td><td>0.10</td><td>1.07000</td>"
      "<td>1.06550</td><td>0.00</td><td>-4.50</td></tr>";
  // The volume cell is blank, so the row is refused. The list then has no positions but is not
  // empty, which is a different thing.
  const std::string refused_row =
      "<tr><td>2024.04.29 10:00:00</td><td>56</td><td>EURUSD</td><td>buy</td><td></td><td>1.07000</td>"
      "<td>1.06550</td><td>0.00</td><td>-4.50</td></tr>";
  // Closed positions sit under "Positions", not "Open Positions", with two Time and two Price
  // columns. An empty list here says nothing about what is still open.
  const std::string closed_positions =
      "<tr><th colspan=14>Positions</th></tr>"
      "<tr><td>Time</td><td>Position</td><td>Symbol</td><td>Type</td><td>Volume</td><td>Price</td><td>Time</td>"
      "<td>Price</td><td>Profit</td></tr>";
  auto summary = [](std::string_view floating) {
    return "<tr><td colspan=3>Balance:</td><td colspan=2>1 000.00</td></tr><tr><td colspan=3>Floating P/L:</td>"
           "<td colspan=2>" + std::string(floating) + "</td></tr><tr><td colspan=3>Equity:</td><td colspan=2>" +
           (floating == "0.00" ? std::string("1 000.00") : std::string("1 004.50")) + "</td></tr>";
  };
  const std::int64_t mt5_time = core::naive_utc_to_ms(at(2024, 4, 30, 18, 5));
  // 12 March 2024 16:00 server time, summer on NY+7 (UTC+3).
  const std::int64_t mt4_later = core::naive_utc_to_ms(at(2024, 3, 12, 13, 0));
  const std::string end = "</table>";
  // A value in nothing_open_at is the moment at which the file itself says nothing is open;
  // nullopt means it does not say so.
  struct Case {
    const char* name;
    const char* importer;
    std::string file_name;
    std::string bytes;
    std::size_t positions;
    std::optional<std::int64_t> nothing_open_at;
  };
  // The listed block decides, not the figures: an empty Open Positions block sets the time even
  // beside a floating P&L of -4.50, and a refused row keeps it empty even beside 0.00. Without
  // that block the importer leaves it empty, a floating P&L of zero included.
  const Case cases[] = {
      {"MT4: Open Trades with no transactions", "mt4", "s.htm", fixture("mt4_statement_all_closed.htm"), 0, mt4_later},
      {"MT4: an open trade", "mt4", "s.htm", fixture("mt4_statement.htm"), 1, std::nullopt},
      {"MT5: an empty Open Positions block", "mt5", "r.html", mt5_head + open_header + summary("-4.50") + end, 0, mt5_time},
      {"MT5: one refused row in it", "mt5", "r.html", mt5_head + open_header + refused_row + summary("0.00") + end, 0,
       std::nullopt},
      {"MT5: an open position", "mt5", "r.html", mt5_head + open_header + open_row + summary("-4.50") + end, 1, std::nullopt},
      // Where no open positions are listed, only the figures can say none
      // are open: judged where the batch is stored, beside the trades.
      {"MT5: no open positions block, floating P/L zero", "mt5", "r.html", mt5_head + summary("0.00") + end, 0,
       std::nullopt},
      {"MT5: no open positions block, floating P/L not zero", "mt5", "r.html", mt5_head + summary("4.50") + end, 0,
       std::nullopt},
      {"MT5: only the closed positions, floating P/L zero", "mt5", "r.html", mt5_head + closed_positions + summary("0.00") + end,
       0, std::nullopt},
      {"MT5: the terminal's layout, a trade still open", "mt5", "ReportHistory.html", fixture("mt5_terminal_report.html"),
       0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImportFile file{c.file_name, c.bytes};
    // The fixtures are in a broker's server time, the reports made here in UTC.
    auto r = c.importer == std::string_view("mt4") ? import_mt4_statement(file, options("NY+7"))
                                                   : import_mt5_report(file, options(c.file_name == "r.html" ? "UTC" : "NY+7"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(r->positions.size(), c.positions);
    // Checked beside the count because zero positions alone is ambiguous: most of these cases have
    // none, and just two of them may say nothing is open.
    EXPECT_EQ(r->nothing_open_at, c.nothing_open_at);
  }
}

// A statement's heading date, however the terminal writes it; a statement
// whose date cannot be read stands as of its own latest row, never the
// moment it is imported.
TEST(ImportMt4Statement, HeadingDatesAndUndatedStatements) {
  const std::string bytes = fixture("mt4_statement.htm");
  const std::string heading = "2024 March 5, 14:30";
  // The heading must be in the fixture, since the replace in the loop would throw on a position of
  // npos.
  ASSERT_NE(bytes.find(heading), std::string::npos);
  // March 5 on NY+7 is UTC+2; its latest row is 2024.03.05 12:00:00.
  const std::int64_t report_time = core::naive_utc_to_ms(at(2024, 3, 5, 12, 30));
  const std::int64_t latest_row = core::naive_utc_to_ms(at(2024, 3, 5, 10, 0));
  // A heading with a date but no time stands for the end of that day on the server clock: 23:59:59
  // at UTC+2 is 21:59:59 UTC. The seconds are added in milliseconds because the helper stops at
  // minutes.
  const std::int64_t day_end = core::naive_utc_to_ms(at(2024, 3, 5, 21, 59)) + 59'000;
  struct Case {
    const char* heading;
    std::optional<std::int64_t> reported;
    std::int64_t as_of;
  };
  // Month names are read in Italian or English, in either letter case, shortened or in full,
  // before or after the day, with or without the comma. "marzolino" starts like "marzo" but is no
  // month, so the whole name has to match and the statement counts as undated.
  const Case cases[] = {
      {"2024 marzo 5, 14:30", report_time, report_time},
      {"2024 MARZO 05, 14:30", report_time, report_time},
      {"2024 mar 5, 14:30", report_time, report_time},
      {"5 marzo 2024, 14:30", report_time, report_time},
      {"5 marzo 2024 14:30", report_time, report_time},
      {"5 March 2024, 14:30", report_time, report_time},
      {"5 marzo 2024", day_end, day_end},
      {"2024 March 5", day_end, day_end},
      {"", std::nullopt, latest_row},
      {"Statement", std::nullopt, latest_row},
      {"2024 marzolino 5, 14:30", std::nullopt, latest_row},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heading);
    std::string changed = bytes;
    // Works on a copy, so each case starts from the original heading, whatever the length of the
    // last one.
    changed.replace(changed.find(heading), heading.size(), c.heading);
    auto r = import_mt4_statement({"Statement.htm", changed}, options("NY+7"));
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(r->positions.size(), 1U);
    // An undated statement must still give its position a time: the latest row, 12:00 server time,
    // is 10:00 UTC.
    EXPECT_EQ(r->positions[0].updated_at, c.as_of);
    EXPECT_EQ(r->reported.has_value(), c.reported.has_value());
    if (r->reported) {
      EXPECT_EQ(r->reported->second, *c.reported);
    }
    // No report time, no balance snapshot.
    EXPECT_EQ(r->equity.size(), c.reported ? 1U : 0U);
  }
}

TEST(ImportMt5Report, UndatedReportStandsAsOfItsRows) {
  // First the dated form, to show that the report date is found and used where it exists.
  auto dated = import_mt5_report({"ReportHistory.html", fixture("mt5_terminal_april.html")}, options("UTC"));
  ASSERT_TRUE(dated.has_value()) << dated.error().display();
  ASSERT_TRUE(dated->reported.has_value());
  EXPECT_EQ(dated->reported->second, core::naive_utc_to_ms(at(2024, 4, 30, 18, 5)));
  const std::string open_header =
      "<tr><th colspan=14>Open Positions</th></tr><tr><td>Time</td><td>Position</td><td>Symbol</td><td>Type</td>"
      "<td>Volume</td><td>Price</td><td>S / L</td><td>T / P</td><td>Market Price</td><td>Swap</td><td>Profit</td></tr>"
      "<tr><td>2024.04.29 10:00:00</td><td>30009</td><td>GBPUSD</td><td>buy</td><td>0.3</td><td>1.25000</td><td></td>"
      "<td></td><td>1.25100</td><td>0.00</td><td>30.00</td></tr>";
  // Has the title, account and deals but no Date row. Its latest time is 10:00 on April 29, in a
  // deal and in the open position alike.
  const std::string undated =
      "<table><tr><td>Trade History Report</td></tr><tr><td>Account:</td><td>5012347 (USD, Example-Server, Hedge)</td></tr>"
      "<tr><th colspan=13>Deals</th></tr><tr><td>Time</td><td>Deal</td><td>Symbol</td><td>Type</td><td>Direction</td>"
      "<td>Volume</td><td>Price</td><td>Order</td><td>Commission</td><td>Fee</td><td>Swap</td><td>Profit</td>"
      "<td>Balance</td></tr><tr><td>2024.04.01 08:00:00</td><td>20001</td><td></td><td>balance</td><td></td><td></td>"
      "<td></td><td></td><td>0.00</td><td>0.00</td><td>0.00</td><td>5 000.00</td><td>5 000.00</td></tr>"
      "<tr><td>2024.04.29 10:00:00</td><td>20009</td><td>GBPUSD</td><td>buy</td><td>in</td><td>0.3</td><td>1.25000</td>"
      "<td>30009</td><td>-0.60</td><td>0.00</td><td>0.00</td><td>0.00</td><td>4 999.40</td></tr>" +
      open_header + "</table>";
  auto r = import_mt5_report({"r.html", undated}, options("UTC"));
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The time borrowed from the rows is used for the position but not passed off as a report date,
  // so reported stays empty.
  EXPECT_FALSE(r->reported.has_value());
  ASSERT_EQ(r->positions.size(), 1U);
  EXPECT_EQ(r->positions[0].updated_at, core::naive_utc_to_ms(at(2024, 4, 29, 10, 0)));
}

TEST(Mt5ReportScore, TitleAndHeader) {
  // The title is matched without regard to case or outer spaces. It is looked for near the top
  // only: found in the third row here, ignored in the sixth below.
  EXPECT_EQ(mt5_report_score({{"x"}, {"x"}, {"  trade history report "}}), 60);
  EXPECT_EQ(mt5_report_score({{"x"}, {"x"}, {"x"}, {"x"}, {"x"}, {"Trade History Report"}}), 0);
  // A deals header is enough without the title, and its column names may be Italian.
  EXPECT_EQ(mt5_report_score({{"Ticket", "Direzione"}}), 80);
  // A title alone can score, but that is no promise of an import: with no deals recognized the
  // result is an error.
  auto r = import_mt5_report({"r.html", "<table><tr><td>x</td></tr><tr><td>Trade History Report</td></tr></table>"},
                             options("UTC"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "nessun deal riconosciuto nel report MetaTrader 5");
}

}  // namespace
}  // namespace kavro::connectors::importers::mt
