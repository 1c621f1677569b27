/*
 * Exercises the row-salvaging readers against small JSON replies, then the credential scrubber
 * against texts that carry secrets. Most row tests feed a page with one or more unreadable rows
 * through a reader and compare three results: the records kept, the exact warning text, and the
 * fills a recording sink received. The same reply often goes through both the by-reference and the
 * by-value page reader, which must agree. Other cases put the fault in the reply itself, where the
 * error must come back with no warning and no fill.
 */
#include "kavro/connectors/support/rows.hpp"

#include <gtest/gtest.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/scrub.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors {
namespace {

using core::json::Value;

// Malformed text marks the test as failed but does not stop it; the caller goes on with a default
// Value.
Value parse(std::string_view text) {
  auto v = core::json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : Value();
}

// A reader as the venues' are: one record per row, the first unreadable
// field fails the whole reply.
std::expected<std::vector<std::string>, ConnectorError> read_prices(const Value& reply) {
  std::vector<std::string> out;
  const Value* list = reply.find("list");
  if (list == nullptr || !list->is_array()) return std::unexpected(ConnectorError::unexpected_response("no list"));
  // This field belongs to the reply, yet its error has the same kind as a row's. It lets the tests
  // check that a read with an empty list, which still fails here, puts the blame on the reply.
  if (reply.find("total") == nullptr) return std::unexpected(field_missing("total"));
  for (const auto& row : *list->as_array()) {
    // Price is read before id, so a row lacking both is reported for its price. That is why the
    // cases without an id below still expect 'price' in the warning.
    KAVRO_TRY(auto price, json_field_decimal(row, "price"));
    KAVRO_TRY(auto id, json_field_text_req(row, "id"));
    out.push_back(id + "@" + price.to_string());
  }
  return out;
}

// read_rows_setting_aside moves a one-row reply into its reader, so this wrapper gives the same
// logic a by-value signature.
std::expected<std::vector<std::string>, ConnectorError> read_prices_by_value(Value reply) { return read_prices(reply); }

// Rows sit under "list" and are labelled by "id", then by "time". No symbol keys are given, so
// this page suits streams that hand on no fills.
const RowPage kPage{{"list"}, {"id"}, {"time"}};

TEST(RowsSetAside, OneUnreadableRowIsSetAsideAndTheRestKept) {
  struct Case {
    std::string_view bad_row;
    std::string_view warning;
  };
  // The first six rows have an id, so only the reason varies. The last two walk down the label's
  // fallbacks: 1700000000000 ms is shown as 2023-11-14 22:13:20 UTC, and with no time either,
  // index 1 becomes "n. 2".
  const Case cases[] = {
      {R"({"id":"b","price":{"v":1}})", "S: riga id b scartata (campo 'price' non valido)"},
      {R"({"id":"b","price":[1]})", "S: riga id b scartata (campo 'price' non valido)"},
      {R"({"id":"b","price":"1234567890123456789012345678901234567890"})",
       "S: riga id b scartata (campo 'price' non valido)"},
      {R"({"id":"b","price":"1e308"})", "S: riga id b scartata (campo 'price' non valido)"},
      {R"({"id":"b","price":"0.000000000000000000000000000001"})", "S: riga id b scartata (campo 'price' non valido)"},
      {R"({"id":"b"})", "S: riga id b scartata (campo 'price' mancante)"},
      {R"({"price":"x","time":1700000000000})", "S: riga del 2023-11-14 22:13:20 UTC scartata (campo 'price' non valido)"},
      {R"({"price":"x"})", "S: riga n. 2 scartata (campo 'price' non valido)"},
  };
  for (const auto& c : cases) {
    // The bad row sits between two good ones, so the test shows that reading goes on past it and
    // that the kept records stay in page order.
    const Value reply = parse(std::string(R"({"total":3,"list":[{"id":"a","price":"1.5"},)") + std::string(c.bad_row) +
                              R"(,{"id":"c","price":"2"}]})");
    std::vector<std::string> warnings;
    auto warn = [&](std::string w) { warnings.push_back(std::move(w)); };
    // The whole-page read fails at the middle row, so the page is read again row by row. "total"
    // survives in each copy because only the list is replaced.
    auto got = read_page_setting_aside(reply, kPage, "S", warn, read_prices);
    ASSERT_TRUE(got) << c.bad_row << ": " << got.error().display();
    EXPECT_EQ(*got, (std::vector<std::string>{"a@1.5", "c@2"})) << c.bad_row;
    EXPECT_EQ(warnings, std::vector<std::string>{std::string(c.warning)}) << c.bad_row;

    // The by-value form hands the rows over one at a time and agrees.
    warnings.clear();
    // `reply` is const and is copied into the parameter, so taking the rows out there leaves this
    // one intact.
    auto moved = read_rows_setting_aside(reply, kPage, "S", warn, read_prices_by_value);
    ASSERT_TRUE(moved) << c.bad_row;
    EXPECT_EQ(*moved, *got);
    EXPECT_EQ(warnings, std::vector<std::string>{std::string(c.warning)});
  }
}

// One `warnings` vector serves the whole test. The check that it is empty covers each faulty reply
// before it, and the single warning expected at the end also proves that nothing was added
// earlier.
TEST(RowsSetAside, FaultsOfTheReplyAreNotSetAside) {
  std::vector<std::string> warnings;
  auto warn = [&](std::string w) { warnings.push_back(std::move(w)); };
  // A reply that is not the list at all.
  for (std::string_view text : {R"({"total":2,"list":{"id":"a"}})", R"({"total":2})", R"([1,2])"}) {
    // In all three texts the path does not lead to an array: an object in its place, no "list"
    // key, and an array at the root. The page reader returns its first error, and the by-value one
    // hands the whole reply to the reader once.
    EXPECT_FALSE(read_page_setting_aside(parse(text), kPage, "S", warn, read_prices)) << text;
    EXPECT_FALSE(read_rows_setting_aside(parse(text), kPage, "S", warn, read_prices_by_value)) << text;
  }
  // The reply itself lacks a field: no row is to blame.
  const Value no_total = parse(R"({"list":[{"id":"a","price":"1"}]})");
  // The single row fails too, but so does the read with an empty list, so the collected warning is
  // dropped and the first error returned.
  auto e = read_page_setting_aside(no_total, kPage, "S", warn, read_prices);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().text, "campo 'total' mancante");
  EXPECT_FALSE(read_rows_setting_aside(no_total, kPage, "S", warn, read_prices_by_value));
  EXPECT_TRUE(warnings.empty());
  // Errors that are not a row's (a cancelled run, a network failure) pass through.
  auto cancelled = keep_or_set_aside(std::expected<int, ConnectorError>(std::unexpected(ConnectorError::cancelled())),
                                     "S", "id 1", warn);
  // Cancelled is not a row error, so it comes back as the error itself and `warn` is not called.
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ConnectorError::Kind::Cancelled);
  // A page of one unreadable row is set aside.
  const Value one_bad = parse(R"({"total":1,"list":[{"id":"a","price":"x"}]})");
  // "total" is present, so the reply reads with an empty list and the fault is the row's. The
  // result is a success with no records, not an error.
  auto one = read_page_setting_aside(one_bad, kPage, "S", warn, read_prices);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->empty());
  EXPECT_EQ(warnings, std::vector<std::string>{"S: riga id a scartata (campo 'price' non valido)"});
}

// The three entry points must give the same warnings in the same order when no row can be read,
// and each must still report success.
TEST(RowsSetAside, APageOfNothingButBadRowsSetsEachAside) {
  const std::vector<std::string> expected{"S: riga id a scartata (campo 'price' non valido)",
                                          "S: riga id b scartata (campo 'price' non valido)"};
  const Value all_bad = parse(R"({"total":2,"list":[{"id":"a","price":"x"},{"id":"b","price":{}}]})");
  std::vector<std::string> warnings;
  auto warn = [&](std::string w) { warnings.push_back(std::move(w)); };
  auto got = read_page_setting_aside(all_bad, kPage, "S", warn, read_prices);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  EXPECT_EQ(warnings, expected);
  warnings.clear();
  auto moved = read_rows_setting_aside(all_bad, kPage, "S", warn, read_prices_by_value);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved->empty());
  EXPECT_EQ(warnings, expected);
  warnings.clear();
  // This form takes the rows themselves, so the path in kPage plays no part; only its id and time
  // keys are used, for the labels.
  auto each = read_each_setting_aside(*all_bad.find("list")->as_array(), kPage, "S", warn,
                                      [](const Value& row) -> std::expected<void, ConnectorError> {
                                        KAVRO_TRY(auto p, json_field_decimal(row, "price"));
                                        (void)p;
                                        return {};
                                      });
  ASSERT_TRUE(each);
  EXPECT_EQ(warnings, expected);
}

TEST(RowsSetAside, RowsKeyedByIdAndRowByRowReaders) {
  std::vector<std::string> warnings;
  auto warn = [&](std::string w) { warnings.push_back(std::move(w)); };
  const Value reply = parse(R"({"result":{"ledger":{"L1":{"amount":"1"},"L2":{"amount":{}},"L3":{"amount":"3"}}}})");
  // The lookups are dereferenced unchecked because each one-row copy keeps the "result" and
  // "ledger" objects around the row.
  auto read = [](Value v) -> std::expected<std::vector<std::string>, ConnectorError> {
    std::vector<std::string> out;
    for (const auto& m : *v.find("result")->find("ledger")->as_object()) {
      KAVRO_TRY(auto d, json_field_decimal(m.value, "amount"));
      out.push_back(m.key + "=" + d.to_string());
    }
    return out;
  };
  // With no id or time keys the label can only come from the member key, hence "id L2". The final
  // `true` marks the rows as members of an object.
  auto got = read_rows_setting_aside(reply, RowPage{{"result", "ledger"}, {}, {}, true}, "K", warn, read);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<std::string>{"L1=1", "L3=3"}));
  EXPECT_EQ(warnings, std::vector<std::string>{"K: riga id L2 scartata (campo 'amount' non valido)"});

  warnings.clear();
  const Value rows = parse(R"([{"id":"1","qty":"1"},{"id":"2","qty":"zz"},{"id":"3","qty":"3"}])");
  std::vector<std::string> kept;
  // The callback returns no record, so it appends to `kept` itself, and only after the quantity
  // has read. A failing row therefore leaves nothing behind in the batch.
  auto each = read_each_setting_aside(*rows.as_array(), RowPage{{}, {"id"}, {}}, "U", warn,
                                      [&](const Value& row) -> std::expected<void, ConnectorError> {
                                        KAVRO_TRY(auto q, json_field_decimal(row, "qty"));
                                        kept.push_back(q.to_string());
                                        return {};
                                      });
  ASSERT_TRUE(each);
  EXPECT_EQ(kept, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(warnings, std::vector<std::string>{"U: riga id 2 scartata (campo 'qty' non valido)"});
}

// A sink that keeps the set-aside fills handed to it.
struct AsideRecorder final : SyncSink {
  // Kept in the order received, so the comparisons below also check that fills arrive in page
  // order.
  std::vector<AsideFill> fills;
  // The remaining overrides accept their input and discard it, so a test sees nothing but the
  // set-aside fills.
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot>) override { return {}; }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution>) override { return {}; }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument>) override { return {}; }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry>) override { return {}; }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent>) override { return {}; }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order>) override { return {}; }
  std::expected<void, ConnectorError> set_positions(std::string, std::vector<db::OpenPosition>) override { return {}; }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, Value>>) override { return {}; }
  std::optional<Value> cursor(std::string_view) override { return std::nullopt; }
  bool is_cancelled() override { return false; }
  void warn(std::string) override {}
  void set_aside_fill(AsideFill f) override { fills.push_back(std::move(f)); }
};

// A fill stream's set-aside rows reach the sink with what they still tell:
// the warning's label, the fill's id, the venue's symbol and the time.
TEST(RowsSetAside, AFillStreamHandsEachSetAsideRowOn) {
  AsideRecorder sink;
  // Named in the warning by the order id, kept by the fill's own id.
  static const RowPage kNames{{}, {"orderId"}, {"ts"}};
  // Static, because the function made by aside_fills_to holds a reference to the page. It also
  // accepts "time" and "product", which kNames does not, so a row can have a symbol and a time in
  // its fill while its label is only a place.
  static const RowPage kFill{{}, {"tradeId"}, {"ts", "time"}, false, {"symbol", "product"}};
  // The first row reads and appears only as a time for its neighbours. The second has all its
  // names, the third uses the alternative keys, and the fourth has nothing to identify it.
  const Value rows = parse(R"([{"orderId":"o1","tradeId":"t1","symbol":"BTCUSDT","ts":1700000000,"qty":"1"},
    {"orderId":"o2","tradeId":"t2","symbol":"BTCUSDT","ts":1700000060123,"qty":"x"},
    {"tradeId":"t3","product":"ETH-USD","time":"2024-01-02T03:04:05.250Z","qty":{}},
    {"qty":[]}])");
  std::vector<std::string> warnings;
  auto each = read_each_setting_aside(
      *rows.as_array(), kNames, "F", [&](std::string w) { warnings.push_back(std::move(w)); },
      [](const Value& row) -> std::expected<void, ConnectorError> {
        KAVRO_TRY(auto q, json_field_decimal(row, "qty"));
        (void)q;
        return {};
      },
      aside_fills_to(sink, kFill));
  ASSERT_TRUE(each);
  EXPECT_EQ(warnings.size(), 3U);
  // Labels come from kNames and the other values from kFill, so the second row is "id o2" but
  // carries id "t2". The fourth row has index 3 and no later time, so the last known 1700000060123
  // plus 1 ms bounds it.
  const std::vector<AsideFill> want{
      {"id o2", "t2", "BTCUSDT", 1700000060123},
      {"n. 3", "t3", "ETH-USD", 1704164645250},
      // No time of its own: the page runs forward, so it is bounded by the
      // last time read before it (the third row's "time" is not a name of
      // this page).
      {"n. 4", std::nullopt, std::nullopt, 1700000060124},
  };
  EXPECT_EQ(sink.fills, want);
  // Without the hand-over nothing is passed on (every other stream).
  sink.fills.clear();
  // Each row fails here, yet with no hand-over function the reader only warns and does not gather
  // the rows or work out their times.
  ASSERT_TRUE(read_each_setting_aside(*rows.as_array(), kNames, "F", [](std::string) {},
                                      [](const Value&) -> std::expected<void, ConnectorError> {
                                        return std::unexpected(field_invalid("qty"));
                                      }));
  EXPECT_TRUE(sink.fills.empty());
}

// The page readers hand set-aside fill rows on the same way, and nothing
// when the fault is the reply's.
TEST(RowsSetAside, PageReadersHandSetAsideFillsOn) {
  static const RowPage kFill{{"list"}, {"id"}, {"time"}, false, {"symbol"}};
  const Value reply = parse(R"({"total":3,"list":[{"id":"a","price":"1.5","symbol":"BTCUSDT","time":1700000000000},
    {"id":"b","price":{"v":1},"symbol":"BTCUSDT","time":1700000060000},{"price":"x"}]})");
  // The third row has no id, symbol or time. The two times before it rise, so it takes the later
  // of them plus 1 ms: 1700000060000 becomes 1700000060001.
  const std::vector<AsideFill> want{{"id b", "b", "BTCUSDT", 1700000060000},
                                    {"n. 3", std::nullopt, std::nullopt, 1700000060001}};
  const auto warn = [](std::string) {};
  AsideRecorder page;
  // The recorder's address converts implicitly to a FillAside with no stream, market or id rule,
  // so complete() leaves the fills as they were read.
  ASSERT_TRUE(read_page_setting_aside(reply, kFill, "S", warn, read_prices, &page));
  EXPECT_EQ(page.fills, want);
  AsideRecorder rows;
  ASSERT_TRUE(read_rows_setting_aside(reply, kFill, "S", warn, read_prices_by_value, &rows));
  EXPECT_EQ(rows.fills, want);
  // Without "total" the reply itself is at fault: no row is set aside.
  const Value no_total = parse(R"({"list":[{"id":"b","price":{"v":1},"symbol":"BTCUSDT"}]})");
  AsideRecorder none;
  // A fill is gathered for the row during the walk but reaches the sink only once the reply has
  // been found sound, so here it is discarded.
  EXPECT_FALSE(read_page_setting_aside(no_total, kFill, "S", warn, read_prices, &none));
  EXPECT_FALSE(read_rows_setting_aside(no_total, kFill, "S", warn, read_prices_by_value, &none));
  EXPECT_TRUE(none.fills.empty());
}

// A row whose time does not read is still placed: the page runs one way in
// time, and the stored fills up to its earlier neighbour come before it.
TEST(RowsSetAside, AnUnreadableTimeIsBoundedByTheRowsPlace) {
  using T = std::optional<std::int64_t>;
  struct Case {
    const char* name;
    std::vector<T> times;
    std::size_t index;
    T bound;
  };
  // For a falling page, the later neighbour is the one before the gap. In {none, 30, 20} nothing
  // precedes index 0, so the earlier time 30 plus 1 gives 31. In {10, none, none, 40} the search
  // passes over the second gap to reach 40.
  const Case cases[] = {
      {"rising, in the middle: the next time", {10, 20, T{}, 40, 50}, 2, 40},
      {"falling (newest first): the previous row's", {50, 40, T{}, 20, 10}, 2, 40},
      {"rising, last row: just after the one before", {10, 20, 30, T{}}, 3, 31},
      {"falling, last row: the one before", {30, 20, T{}}, 2, 20},
      {"falling, first row: just after the next", {T{}, 30, 20}, 0, 31},
      {"one time only: the order cannot be told", {T{}, 30}, 0, T{}},
      {"no time at all", {T{}, T{}}, 1, T{}},
      {"neighbours without time are skipped", {10, T{}, T{}, 40}, 1, 40},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(time_bound(c.times, c.index), c.bound) << c.name;
  }

  // Through a page reader, newest first as Bybit and OKX page, and with what
  // the connector knows of the stream: its stream, market, the id's scope
  // and the stored form of the id.
  static const RowPage kFill{{"list"}, {"id"}, {"time"}, false, {"symbol"}};
  // "soon" is neither an epoch number nor RFC 3339 text, so row "b" has no time. The page falls
  // from 1700000090000 to 1700000000000, so its bound is the time of the row before it, taken
  // without adding 1 ms.
  const Value reply = parse(R"({"total":3,"list":[{"id":"c","price":"1","symbol":"ETHUSDT","time":1700000090000},
    {"id":"b","price":"2","symbol":"ETHUSDT","time":"soon"},{"id":"a","price":"3","symbol":"ETHUSDT","time":1700000000000}]})");
  // Time is the field this reader insists on, so the row that fails is also the one whose time has
  // to be bounded.
  const auto read = [](Value v) -> std::expected<std::vector<std::string>, ConnectorError> {
    std::vector<std::string> out;
    for (const auto& row : *v.find("list")->as_array()) {
      if (!json_field_epoch_ms(row, "time")) return std::unexpected(json_field_unread(row, "time"));
      out.push_back(*json_field_text(row, "id"));
    }
    return out;
  };
  AsideRecorder sink;
  std::vector<std::string> warnings;
  auto kept = read_rows_setting_aside(reply, kFill, "S", [&](std::string w) { warnings.push_back(std::move(w)); },
                                      read, FillAside(&sink, "spot", core::MarketType::Spot, true, true));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"c", "a"}));
  // The value is there but does not read: "non valido", not "mancante".
  EXPECT_EQ(warnings, std::vector<std::string>{"S: riga id b scartata (campo 'time' non valido)"});
  ASSERT_EQ(sink.fills.size(), 1U);
  // complete() rewrites the id to "ETHUSDT:b" but leaves the label alone, so the fill still
  // carries the "id b" shown in the warning.
  AsideFill want{"id b", "ETHUSDT:b", "ETHUSDT", 1700000090000};
  want.stream = "spot";
  want.market = core::MarketType::Spot;
  want.id_scope = "ETHUSDT";
  EXPECT_EQ(sink.fills[0], want);
  // A null value is reported as missing, just like an absent key, whereas "soon" above was
  // reported as invalid.
  EXPECT_EQ(row_error_reason(json_field_unread(parse(R"({"time":null})"), "time")), "campo 'time' mancante");
  EXPECT_EQ(row_error_reason(json_field_unread(parse(R"({})"), "time")), "campo 'time' mancante");
}

TEST(CredentialScrubber, MasksTheRunsOwnValuesInEveryForm) {
  security::CredentialMap creds;
  creds.set("apiKey", "vmPLEP7gr2FT1KVMc9BdGHoEl7iYO1ncxt0AvVooNUSi1anPtm13s5Jv54oqMd1P");
  creds.set("apiSecret", "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v");
  // The slash and plus give this value several spellings: percent-encoded with upper or lower case
  // hex, and JSON-escaped with a backslash before the slash.
  creds.set("passphrase", "pass/word+1");
  creds.set("env", "live");  // too short to be a secret: ordinary words stay
  const CredentialScrubber scrub(creds);
  const std::string key = "vmPLEP7gr2FT1KVMc9BdGHoEl7iYO1ncxt0AvVooNUSi1anPtm13s5Jv54oqMd1P";
  const std::string secret = "NhqMdurVZNhDcYAxH3XZu3Mcz5G0HFvS2l1XCnSvHtJF41MWplbaD0D1H7pFTf7v";
  // The values appear in quoted prose, a query string, plain text, JSON, percent-encoded text and
  // a header. Two texts hold more than one value, so stopping after the first match would fail.
  const std::string hostile[] = {
      "Illegal characters found in parameter 'apiKey'; legal range is '" + key + "'.",
      "apiKey=" + key + "&timestamp=1&signature=0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0",
      "secret=" + secret,
      "echo " + secret + " and " + key,
      R"({"msg":"bad","apiSecret":")" + secret + R"(","passphrase":"pass\/word+1"})",
      "passphrase%3Dpass%2Fword%2B1 pass%2fword%2b1",
      "X-MBX-APIKEY: " + key,
  };
  for (const auto& text : hostile) {
    const std::string out = scrub(text);
    EXPECT_EQ(out.find(key), std::string::npos) << out;
    EXPECT_EQ(out.find(secret), std::string::npos) << out;
    EXPECT_EQ(out.find("pass/word+1"), std::string::npos) << out;
    EXPECT_EQ(out.find("pass%2Fword%2B1"), std::string::npos) << out;
    EXPECT_EQ(out.find("pass%2fword%2b1"), std::string::npos) << out;
    EXPECT_EQ(out.find("pass\\/word+1"), std::string::npos) << out;
    // The signature is not among the credentials set above, so it has to be masked without being
    // known beforehand.
    EXPECT_EQ(out.find("0f1e2d3c4b5a6978"), std::string::npos) << out;
    // Checks that a marker was put in, so returning an empty string would not pass.
    EXPECT_NE(out.find("<redacted>"), std::string::npos) << out;
  }
  EXPECT_EQ(scrub("live market, timestamp=1"), "live market, timestamp=1");
  // With no credentials at all, the value is still masked, so here the field name alone is enough.
  EXPECT_EQ(CredentialScrubber()("apiKey=abc"), "apiKey=<redacted>");
}

}  // namespace
}  // namespace kavro::connectors
