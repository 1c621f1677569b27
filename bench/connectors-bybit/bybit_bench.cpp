// Bybit reply readers, parsing included (target: at least 100 MB/s of reply
// JSON), request signing (target: at most 10 µs), and the CPU a sync spends
// per request against the loopback stand-in (target: at most 1 ms).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include "kavro/connectors/candles/fetchers.hpp"
#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/bybit/client.hpp"
#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/request.hpp"
#include "kavro/connectors/providers/bybit/testing/fake_bybit.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;

constexpr std::int64_t kT = 1'766'000'000'000;

std::string envelope(const std::string& list, std::string_view member = "list") {
  return fmt::format(R"({{"retCode":0,"retMsg":"OK","result":{{"category":"linear","{}":[{}],"nextPageCursor":"page_token%3D1%26"}},"retExtInfo":{{}},"time":{}}})",
                     member, list, kT);
}

std::string fills(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(
        R"({{"symbol":"BTCUSDT","orderType":"Market","underlyingPrice":"","orderLinkId":"","side":"Buy","indexPrice":"","orderId":"o{}-8c25-4d4f-9b9a-3f2a1c5b7d9e","stopOrderType":"UNKNOWN","leavesQty":"0","execTime":"{}","feeCurrency":"USDT","isMaker":false,"execFee":"0.3356","feeRate":"0.00055","execId":"e{}-51b3-5f8c-a1b2-c3d4e5f60718","tradeIv":"","blockTradeId":"","markPrice":"61012.50","execPrice":"61020.10","markIv":"","orderQty":"0.010","orderPrice":"64071.10","execValue":"610.201","execType":"Trade","execQty":"0.010","closedSize":"","seq":{}}})",
        i, kT - i * 1000, i, 4688002127 + i);
  }
  return out;
}

std::string orders(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(
        R"({{"orderId":"o{}-8c25-4d4f-9b9a-3f2a1c5b7d9e","orderLinkId":"","blockTradeId":"","symbol":"BTCUSDT","price":"61000","qty":"0.010","side":"Sell","isLeverage":"","positionIdx":2,"orderStatus":"Filled","cancelType":"UNKNOWN","rejectReason":"EC_NoError","avgPrice":"61000","leavesQty":"0","leavesValue":"0","cumExecQty":"0.010","cumExecValue":"610","cumExecFee":"0.122","timeInForce":"GTC","orderType":"Limit","stopOrderType":"","orderIv":"","triggerPrice":"0","takeProfit":"65000","stopLoss":"58000","tpTriggerBy":"LastPrice","slTriggerBy":"LastPrice","triggerDirection":0,"triggerBy":"","lastPriceOnCreated":"","reduceOnly":false,"closeOnTrigger":false,"smpType":"None","smpGroup":0,"smpOrderId":"","tpslMode":"Full","createdTime":"{}","updatedTime":"{}"}})",
        i, kT - i * 1000, kT - i * 1000 + 5);
  }
  return out;
}

std::string txlog(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(
        R"({{"id":"592324_BTCUSDT_{}","symbol":"BTCUSDT","category":"linear","side":"Buy","transactionTime":"{}","type":"{}","qty":"0.01","size":"0.01","currency":"USDT","tradePrice":"60800","funding":"-0.012","fee":"0.33","cashFlow":"3.5","change":"3.17","cashBalance":"9003.38","feeRate":"0.00055","bonusChange":"","tradeId":"t{}","orderId":"o{}","orderLinkId":""}})",
        161440249321 + i, kT - i * 1000, i % 2 == 0 ? "SETTLEMENT" : "INTEREST", i, i);
  }
  return out;
}

template <typename Read>
void read_page(benchmark::State& state, const std::string& body, Read read) {
  for (auto _ : state) {
    auto json = core::json::parse(body);
    auto result = bybit::bybit_envelope_take(std::move(*json));
    auto rows = read(*result);
    if (!rows) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_ExecutionPage(benchmark::State& state) {
  const bybit::BybitInstrumentMap map;
  const bybit::PositionIdxByOrder positions;
  read_page(state, envelope(fills(100)),
            [&](const core::json::Value& r) { return bybit::bybit_execution_rows(r, "linear", map, positions, false); });
}
BENCHMARK(BM_ExecutionPage);

void BM_OrderPage(benchmark::State& state) {
  const bybit::BybitInstrumentMap map;
  read_page(state, envelope(orders(50)),
            [&](const core::json::Value& r) { return bybit::bybit_order_rows(r, "linear", map); });
}
BENCHMARK(BM_OrderPage);

void BM_TransactionLogPage(benchmark::State& state) {
  const bybit::BybitInstrumentMap map;
  read_page(state, envelope(txlog(50)),
            [&](const core::json::Value& r) { return bybit::bybit_transaction_log_rows(r, map, false); });
}
BENCHMARK(BM_TransactionLogPage);

void BM_KlinePage(benchmark::State& state) {
  std::string rows;
  for (int i = 0; i < 1000; ++i) {
    if (i > 0) rows += ",";
    rows += fmt::format(R"(["{}","61020.1","61100.5","60990","61050.2","12.345","753210.55"])", kT - i * 60000);
  }
  read_page(state, envelope(rows), [](const core::json::Value& r) { return bybit_kline_rows(r); });
}
BENCHMARK(BM_KlinePage);

void BM_Sign(benchmark::State& state) {
  auto signer = bybit::bybit_signer_new("test-key", "test-secret", std::make_shared<std::atomic<std::int64_t>>(0), {});
  for (auto _ : state) {
    net::OutgoingRequest r;
    r.query = "category=linear&startTime=1765395200000&endTime=1765999999999&limit=100&cursor=page_token%3D39380%26";
    (void)(*signer)->sign(r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Sign);

class CountingSink : public test::RecordingSink {
 public:
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    count += rows.size();
    return {};
  }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry>) override { return {}; }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order>) override { return {}; }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent>) override { return {}; }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
  void warn(std::string) override {}
  std::size_t count = 0;
};

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);  // the connector's thread; the stand-in serves on its own
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A first sync of an account with `range(0)` linear fills spread over the
// last year; CPU of the connector's thread per request (the stand-in's excluded).
void BM_FirstSyncCpuPerRequest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  testing::FakeBybitAccount account;
  account.server_time = kT;
  std::string rows;
  const std::int64_t step = 365LL * 86'400'000 / n;
  for (int i = 0; i < n; ++i) {
    if (i > 0) rows += ",";
    rows += fmt::format(
        R"({{"symbol":"BTCUSDT","side":"Buy","orderId":"o{}","execTime":"{}","feeCurrency":"USDT","isMaker":false,"execFee":"0.3356","execId":"e{}","execPrice":"61020.10","execValue":"610.201","execType":"Trade","execQty":"0.010"}})",
        i, kT - 1 - i * step, i);
  }
  account.data = *core::json::parse(fmt::format(R"({{"key":{{"readOnly":1,"ips":["1.2.3.4"]}},"accountInfo":{{"unifiedMarginStatus":5}},"executions":{{"linear":[{}]}}}})", rows));
  testing::FakeBybit fake(account);
  ConnectorOptions options;
  options.base_url = fake.base_url();
  options.clock = [] { return kT; };
  auto connector = make_bybit_connector(options);
  SyncRequest request;
  request.account.settings = core::json::Value::object();
  request.account.markets = {core::MarketType::Perpetual};
  security::CredentialMap creds;
  creds.set("apiKey", std::string_view("test-key"));
  creds.set("apiSecret", std::string_view("test-secret"));
  request.credentials = creds;
  double per_request = 0;
  for (auto _ : state) {
    CountingSink sink;
    const double before = cpu_seconds();
    auto stats = connector->sync(request, sink);
    const double used = cpu_seconds() - before;
    if (!stats || sink.count != static_cast<std::size_t>(n)) state.SkipWithError("sync failed or lost fills");
    if (stats) per_request = used / static_cast<double>(stats->requests);
  }
  state.counters["cpu_ms_per_request"] = per_request * 1000;
}
BENCHMARK(BM_FirstSyncCpuPerRequest)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A benchmark loop frees everything it parsed at every iteration; without
  // this, glibc hands the heap top back to the kernel each time and the
  // figures measure brk and page faults rather than the readers. A running
  // program keeps its heap, as this setting does.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
