// The Flex reply classification looks only at a reply's head, so a large
// statement costs what a small one does; and one sync window end to end on
// loopback (fetch, classify, parse, hand to the sink) against the statement
// parser alone on the same text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "kavro/connectors/providers/ibkr/connector.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/request.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/fake_timer.hpp"
#include "kavro/net/testing/scripted_server.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;

// Builds a statement of at least `bytes` bytes with as many trade rows as that takes. The size is
// tested before a row is added, so the text runs over by up to one row plus the closing tags, and
// a tiny `bytes` still gives a complete document with no trades.
std::string statement_of(std::size_t bytes) {
  std::string s =
      "<?xml version=\"1.0\"?>\n<FlexQueryResponse queryName=\"K\" type=\"AF\"><FlexStatements count=\"1\">"
      "<FlexStatement accountId=\"U1\" fromDate=\"20250101\" toDate=\"20251231\" whenGenerated=\"20251231;200000\">"
      "<AccountInformation accountId=\"U1\" currency=\"USD\" /><Trades>\n";
  for (int i = 0; s.size() < bytes; ++i) {
    // The fields cycle at different lengths, while tradeID keeps counting and so never repeats.
    // Row 31 is symbol S31, tradeID T31, 20250304;113000, quantity 32 at 170.31, SELL. Days stay
    // in 1 to 28 and hours in 10 to 19, so each date and time is valid.
    s += fmt::format(
        "<Trade accountId=\"U1\" currency=\"USD\" assetCategory=\"STK\" symbol=\"S{}\" tradeID=\"T{}\" "
        "dateTime=\"202503{:02};1{:01}3000\" quantity=\"{}\" tradePrice=\"170.{:02}\" ibCommission=\"-1.05\" "
        "ibCommissionCurrency=\"USD\" buySell=\"{}\" levelOfDetail=\"EXECUTION\" />\n",
        i % 50, i, 1 + i % 28, i % 10, 1 + i % 90, i % 100, (i % 2) == 0 ? "BUY" : "SELL");
  }
  s += "</Trades></FlexStatement></FlexStatements></FlexQueryResponse>\n";
  return s;
}

// Times the classification of one reply at two sizes. If only the head is read, both runs take
// about the same time; a figure that grows with the size means that the body is being scanned. The
// statement is built before the loop and is not timed.
void BM_ClassifyStatement(benchmark::State& state) {
  const std::string body = statement_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = ibkr::parse_flex_reply(body);
    benchmark::DoNotOptimize(r);
  }
  // The label shows the real length, which is a little above the requested one.
  state.SetLabel(fmt::format("{} bytes", body.size()));
}
// 1,024 bytes against 52,428,800.
BENCHMARK(BM_ClassifyStatement)->Arg(1 << 10)->Arg(50 << 20)->Unit(benchmark::kNanosecond);

// Accepts whatever the connector hands over and keeps just the number of executions, so storage
// adds nothing to the measured time. Each call reports success, so the sink itself never ends a
// sync early.
class CountingSink final : public SyncSink {
 public:
  std::size_t rows = 0;
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot>) override { return {}; }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> r) override {
    rows += r.size();
    return {};
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument>) override { return {}; }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry>) override { return {}; }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent>) override { return {}; }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order>) override { return {}; }
  std::expected<void, ConnectorError> set_positions(std::string, std::vector<db::OpenPosition>) override { return {}; }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>>) override {
    return {};
  }
  // The key is ignored and commit stores nothing, so each iteration resumes from the same date and
  // does the same work.
  std::optional<core::json::Value> cursor(std::string_view) override {
    return core::json::Value::string("2025-12-31");  // one window: 2025-12-24 … today
  }
  bool is_cancelled() override { return false; }
  void warn(std::string) override {}
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
  std::expected<void, ConnectorError> add_fx_rates(std::vector<db::FxRate>) override { return {}; }
};

// Built on the first call and shared by the benchmarks below, which run on the same 20 MiB text so
// that their times can be compared. They call it before their loops, which keeps the building out
// of the timing.
const std::string& big_statement() {
  static const std::string s = statement_of(20 << 20);
  return s;
}

void BM_WindowEndToEnd(benchmark::State& state) {
  const std::string& body = big_statement();
  // Answers by target: a SendRequest gets a reference code, any other request gets the whole
  // statement. The handler holds `body` by reference, which is valid because the text is a
  // function static.
  net::testing::ScriptedServer server(net::testing::ScriptedServer::Routed{},
                                      [&](const net::testing::RecordedRequest& r) {
    if (r.target.find("SendRequest") != std::string::npos) {
      return testing::json_reply(200,
                                 "<FlexStatementResponse><Status>Success</Status><ReferenceCode>1</ReferenceCode>"
                                 "</FlexStatementResponse>");
    }
    return testing::json_reply(200, body);
  });
  // A fixed clock keeps the window the same on whatever day the benchmark runs; with the real date
  // it would grow away from the sink's cursor.
  const std::int64_t now = 1767268800000;  // 2026-01-01 12:00 UTC
  for (auto _ : state) {
    // Connector, request and credentials are made afresh in each iteration, so their construction
    // is part of the measured time and no connector state carries over.
    ibkr::FlexConnector conn(server.base_url(), ibkr::FlexTiming{}, [now] { return now; },
                             std::make_shared<net::testing::FakeTimer>());
    SyncRequest request;
    request.account.base_currency = "USD";
    security::CredentialMap creds;
    creds.set("token", "t");
    creds.set("queryId", "1");
    request.credentials = std::move(creds);
    CountingSink sink;
    auto stats = conn.sync(request, sink);
    // Without this check a failed sync would show up as a very fast one.
    if (!stats) state.SkipWithError(stats.error().display().c_str());
    benchmark::DoNotOptimize(sink.rows);
  }
  // Counts the statement's bytes alone, not the short SendRequest reply, so the rate compares
  // directly with BM_ParserAlone.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_WindowEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

// The transport part of a window: both requests and the 20 MB reply.
void BM_FetchAlone(benchmark::State& state) {
  const std::string& body = big_statement();
  net::testing::ScriptedServer server(net::testing::ScriptedServer::Routed{},
                                      [&](const net::testing::RecordedRequest& r) {
    if (r.target.find("SendRequest") != std::string::npos) {
      return testing::json_reply(200,
                                 "<FlexStatementResponse><Status>Success</Status><ReferenceCode>1</ReferenceCode>"
                                 "</FlexStatementResponse>");
    }
    return testing::json_reply(200, body);
  });
  for (auto _ : state) {
    auto net = build_provider_client(net::flex_policy(), server.base_url(), {});
    auto timer = std::make_shared<net::testing::FakeTimer>();
    // The transport and the Flex client share one timer. It has to be set before the next line,
    // which moves `*net` into the client.
    net->timer = timer;
    ibkr::FlexClient client("t", ibkr::FlexTiming{}, std::move(*net), timer);
    // Stops at the statement text: nothing is parsed and no sink is involved. The date is the day
    // of the fixed clock in BM_WindowEndToEnd.
    auto text = ibkr::flex_fetch_statement(client, "1", std::nullopt, core::NaiveDate{2026, 1, 1}, nullptr);
    if (!text) state.SkipWithError(text.error().display().c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_FetchAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

// The lower bound for a window: the same text with no server, client or sink. What
// BM_WindowEndToEnd takes beyond this and BM_FetchAlone is the connector's own share.
void BM_ParserAlone(benchmark::State& state) {
  const std::string& body = big_statement();
  importers::flex::FlexParseOptions options;
  // The statement's dateTime values carry no offset, so the zone has to come from the options.
  options.time_zone = *core::TimeZone::from_name("America/New_York");
  options.source = core::SourceKind::Api;
  options.base_currency = "USD";
  for (auto _ : state) {
    auto report = importers::flex::parse_flex_statement_xml(body, options);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParserAlone)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
