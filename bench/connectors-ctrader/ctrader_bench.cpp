// cTrader: decoding and reading a 5,000-deal DealList frame (~2 MB) against
// the plain JSON parse of the same text (target: at most 1.5 times), and the
// CPU a sync spends per seven-day window of 1,000 deals against the loopback
// stand-in with no spacing (target: at most 10 ms a window, stand-in
// included) with the peak memory the sync adds (target: flat from 10 to 52
// windows).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/ctrader/connector.hpp"
#include "kavro/connectors/providers/ctrader/testing/venue.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
using namespace kavro::connectors::ctrader;

constexpr std::int64_t kReg = 1'600'000'000'000;
constexpr std::int64_t kWeek = 604'800'000;

std::string deals(int n, std::int64_t start, std::int64_t step) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    const std::int64_t t = start + i * step;
    out += fmt::format(
        R"({{"dealId":{},"orderId":{},"positionId":{},"volume":100000,"filledVolume":100000,"symbolId":1,"createTimestamp":{},"executionTimestamp":{},"utcLastUpdateTimestamp":{},"executionPrice":1.0{:04d}1,"tradeSide":"{}","dealStatus":"FILLED","marginRate":1.08512,"commission":-35,"baseToUsdConversionRate":1.08512,"moneyDigits":2{}}})",
        1000000 + i, 500000 + i, 300000 + i / 2, t - 50, t, t, i % 10000, i % 2 ? "SELL" : "BUY",
        i % 2 ? R"(,"closePositionDetail":{"entryPrice":1.08512,"grossProfit":980,"swap":-12,"commission":-35,"balance":1009450,"pnlConversionFee":-1,"closedVolume":100000,"moneyDigits":2})"
              : "");
  }
  return out;
}

CtraderContext context() {
  CtraderContext ctx;
  ctx.currency = "USD";
  ctx.asset_names = {{1, "EUR"}, {2, "USD"}};
  ctx.symbols[1] = {1, "EURUSD", 1, 2, std::nullopt};
  ctx.details[1] = {1, 5, 10000000, 100000};
  return ctx;
}

const std::string& frame() {
  static const std::string f = R"({"payloadType":2134,"clientMsgId":"kavro-7","payload":{"ctidTraderAccountId":1,"hasMore":false,"deal":[)" +
                               deals(5000, kReg, 1000) + "]}}";
  return f;
}

void BM_PlainParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(core::json::parse(frame()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame().size()));
}
BENCHMARK(BM_PlainParse);

void BM_DecodeAndReadDeals(benchmark::State& state) {
  const CtraderContext ctx = context();
  for (auto _ : state) {
    auto f = decode_ctrader_frame(frame());
    std::size_t n = 0;
    // As the sync reads a page: each deal moved into its record.
    for (auto& d : *f->payload.as_object()->find("deal")->as_array()) {
      n += parse_ctrader_deal(std::move(d), ctx).record ? 1 : 0;
    }
    if (n != 5000) state.SkipWithError("deals lost");
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame().size()));
}
BENCHMARK(BM_DecodeAndReadDeals);

double cpu_seconds(int who = RUSAGE_SELF) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The resident size now and its peak since the last reset (kB, /proc/self/status).
long status_kb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

// Resets the peak resident size to the current one, so each run has its own.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A sync of `weeks` windows of 1,000 deals; the counters are CPU ms a window
// (the whole process, and the connector's thread alone) and the peak
// resident size the sync adds over what the process held before.
void BM_SyncWindows(benchmark::State& state) {
  const int weeks = static_cast<int>(state.range(0));
  auto account = *core::json::parse(R"({"clientId":"a","clientSecret":"b","accessToken":"t","permissionScope":0,
    "ctidTraderAccount":[{"ctidTraderAccountId":1,"isLive":true,"traderLogin":7}],
    "trader":{"balance":100000,"moneyDigits":2,"depositAssetId":2,"registrationTimestamp":1600000000000},
    "asset":[{"assetId":1,"name":"EUR"},{"assetId":2,"name":"USD"}],
    "symbol":[{"symbolId":1,"symbolName":"EURUSD","baseAssetId":1,"quoteAssetId":2}],
    "details":[{"symbolId":1,"digits":5,"lotSize":10000000,"stepVolume":100000}],"pageSize":1000})");
  account.as_object()->insert("deal", *core::json::parse("[" + deals(1000 * weeks, kReg, kWeek / 1000) + "]"));
  testing::CtraderVenue venue(std::move(account));
  auto connector = make_ctrader_connector({venue.base_url(), [weeks] { return kReg + weeks * kWeek; }});
  SyncRequest r;
  r.account.settings = core::json::Value::object();
  security::CredentialMap m;
  m.set("clientId", std::string_view("a"));
  m.set("clientSecret", std::string_view("b"));
  m.set("accessToken", std::string_view("t"));
  r.credentials = m;
  r.full = true;
  for (auto _ : state) {
    struct Sink final : test::RecordingSink {
      std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
        count += rows.size();
        return {};
      }
      std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
      std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry>) override { return {}; }
      std::expected<void, ConnectorError> add_orders(std::vector<db::Order>) override { return {}; }
      std::size_t count = 0;
    } sink;
    reset_peak();
    const long rss_before = status_kb("VmRSS:");
    const double before = cpu_seconds();
    const double client_before = cpu_seconds(RUSAGE_THREAD);
    auto stats = connector->sync(r, sink);
    state.counters["cpu_ms_per_window"] = (cpu_seconds() - before) * 1000.0 / weeks;
    // The connector runs on this thread; the stand-in on its own.
    state.counters["client_cpu_ms_per_window"] = (cpu_seconds(RUSAGE_THREAD) - client_before) * 1000.0 / weeks;
    state.counters["peak_rss_growth_mb"] = static_cast<double>(status_kb("VmHWM:") - rss_before) / 1024.0;
    if (!stats || sink.count != static_cast<std::size_t>(1000 * weeks)) state.SkipWithError("sync failed");
  }
}
BENCHMARK(BM_SyncWindows)->Arg(10)->Arg(52)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
