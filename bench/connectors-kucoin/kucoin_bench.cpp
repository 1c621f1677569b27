// KuCoin reply readers, parsing included (target: at least 100 MB/s of
// reply JSON on one core for a 500-item ledger page, a 1000-item futures
// fills page and a 1500-row candle page), and the CPU time of a first
// classic sync of an empty account against the loopback stand-in with rate
// limits off (target: at most 1% of the ≈35 s KuCoin's pacing of 20 tokens/s
// imposes on the same requests, i.e. 350 ms).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/kucoin/connector.hpp"
#include "kavro/connectors/providers/kucoin/readers.hpp"
#include "kavro/connectors/providers/kucoin/testing/fake_kucoin.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
using core::json::Value;

// Milliseconds since the epoch. The page builders count back from it, and BM_FirstClassicSync uses
// it as the connector's clock. It equals the serverTime in that benchmark's fixture, so change
// both together or the two clocks drift apart.
constexpr std::int64_t kT = 1'766'000'000'000;

// Rows run newest first, one second apart, alternating deposits in and withdrawals out. Row 1 has
// amount 11.12345678, direction "out" and createdAt 1765999999000. The context cell is JSON inside
// a JSON string, so its escaped quotes must survive the formatting for ledger_context_symbol to
// read it.
std::string ledger_page() {
  std::string items;
  for (int i = 0; i < 500; ++i) {
    // The comma goes before every row but the first, since JSON allows no trailing comma in the
    // array.
    if (i) items += ',';
    items += fmt::format(
        R"({{"id":"611a1e7c6a0533000{:07}","currency":"USDT","amount":"{}.12345678","fee":"0.1","balance":"1000","accountType":"MAIN","bizType":"{}","direction":"{}","createdAt":{},"context":"{{\"symbol\":\"BTC-USDT\",\"orderId\":\"6890aa00000000000000a001\"}}"}})",
        i, 10 + i, i % 2 ? "Withdrawal" : "Deposit", i % 2 ? "out" : "in", kT - i * 1000);
  }
  return R"({"code":"200000","data":{"currentPage":1,"pageSize":500,"totalNum":500,"totalPage":1,"items":[)" + items +
         "]}}";
}

std::string fills_page() {
  std::string items;
  for (int i = 0; i < 1000; ++i) {
    if (i) items += ',';
    // tradeTime is in nanoseconds and createdAt in milliseconds, both from the same instant. The
    // product is about 1.766e18, which fits a 64-bit integer because kT makes the arithmetic
    // 64-bit. The size cycles through 1 to 5.
    items += fmt::format(
        R"({{"symbol":"XBTUSDTM","tradeId":"{}","orderId":"2363172137101{:05}","side":"{}","liquidity":"taker","forceTaker":false,"price":"67430.90000000000000000000","size":{},"value":"67.4309","openFeePay":"0.04045854","closeFeePay":"0","stop":"","feeRate":"0.00060","fixFee":"0","feeCurrency":"USDT","fee":"4.045854E-2","marginMode":"ISOLATED","settleCurrency":"USDT","orderType":"market","displayType":"market","tradeType":"trade","positionSide":"BOTH","tradeTime":{},"createdAt":{}}})",
        1784277229880LL + i, i, i % 2 ? "sell" : "buy", 1 + i % 5, (kT - i * 1000) * 1'000'000, kT - i * 1000);
  }
  return R"({"code":"200000","data":{"currentPage":1,"pageSize":1000,"totalNum":1000,"totalPage":1,"items":[)" + items +
         "]}}";
}

std::string candles_page() {
  std::string rows;
  for (int i = 0; i < 1500; ++i) {
    if (i) rows += ',';
    // Candle times are in seconds: row 0 is 1766000000 and row 1499, 89,940 s earlier, is
    // 1765910060.
    rows += fmt::format(R"(["{}","67000.1","67010.5","67020.9","66990.2","12.3456789","827341.234"])",
                        kT / 1000 - i * 60);
  }
  return R"({"code":"200000","data":[)" + rows + "]}";
}

// The page text is built once before the loop, so only parsing, unwrapping the envelope and
// reading the rows are timed.
void BM_LedgerPage(benchmark::State& state) {
  const std::string text = ledger_page();
  std::size_t rows = 0;
  for (auto _ : state) {
    // The text is parsed again in each round because the envelope step below takes the parsed
    // value by move and leaves nothing to reuse.
    auto reply = core::json::parse(text);
    auto data = kucoin::kucoin_envelope_data(std::move(*reply), 200);
    for (const auto& item : *data->find("items")->as_array()) {
      auto r = kucoin::parse_kucoin_ledger_item(item, false);
      rows += r->size();
      benchmark::DoNotOptimize(kucoin::ledger_context_symbol(item));
    }
  }
  // Bytes of JSON text, not of records, so the reported rate is comparable with the MB/s target.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_LedgerPage);

void BM_FuturesFillsPage(benchmark::State& state) {
  const std::string text = fills_page();
  // The key must be the symbol that fills_page writes, as the reader gets the contract's market
  // type and currency from this map.
  const kucoin::KucoinContractMap map{{"XBTUSDTM", {core::MarketType::Perpetual, "USDT"}}};
  for (auto _ : state) {
    auto reply = core::json::parse(text);
    auto data = kucoin::kucoin_envelope_data(std::move(*reply), 200);
    std::vector<db::Execution> out;
    for (const auto& item : *data->find("items")->as_array()) out.push_back(*kucoin::parse_kucoin_futures_fill(item, map));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FuturesFillsPage);

void BM_CandlePage(benchmark::State& state) {
  const std::string text = candles_page();
  for (auto _ : state) {
    auto reply = core::json::parse(text);
    auto data = kucoin::kucoin_envelope_data(std::move(*reply), 200);
    auto rows = kucoin::kucoin_candle_rows(*data, true, 0, INT64_MAX);
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CandlePage);

// Adds user and system time over all threads of the process. The microsecond parts are summed
// before dividing: 1 s 250,000 µs of user time plus 500,000 µs of system time gives 1.75.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time (the stand-in's thread included) over one first
// sync; the counter "of_budget" is its share of the 35 s KuCoin's pacing takes.
void BM_FirstClassicSync(benchmark::State& state) {
  // The three credentials here must match the ones set on the request in the loop.
  auto fixture = core::json::parse(R"({"serverTime":1766000000000,"mode":"CLASSIC",
      "credentials":{"apiKey":"k","apiSecret":"s","passphrase":"p"},
      "key":{"permission":"General","apiVersion":"3","uid":"1"},
      "symbols":[],"contracts":[{"symbol":"XBTUSDTM","type":"FFWCSX","settleCurrency":"USDT"}]})");
  testing::FakeKucoin fake(*fixture);
  double cpu = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    ConnectorOptions o;
    o.base_url = fake.base_url();
    o.clock = [] { return kT; };
    // A new connector, request and sink in each round keep a later round from starting with what
    // an earlier one left behind.
    auto connector = make_kucoin_connector(o);
    SyncRequest request;
    security::CredentialMap creds;
    creds.set("apiKey", "k");
    creds.set("apiSecret", "s");
    creds.set("passphrase", "p");
    request.credentials = std::move(creds);
    connectors::test::RecordingSink sink;
    // The two readings enclose sync alone. Building the connector and credentials counts in the
    // benchmark's own time but not in the counters.
    const double before = cpu_seconds();
    auto stats = connector->sync(request, sink);
    cpu += cpu_seconds() - before;
    // SkipWithError marks the run as failed but does not leave the function, so the value is
    // tested again before stats is read.
    if (!stats) state.SkipWithError(stats.error().display().c_str());
    if (stats) requests = stats->requests;
  }
  // With 0.105 s over 3 rounds this is 0.035 s, so cpu_ms is 35 and of_budget is 0.001. The 1%
  // target corresponds to 0.01.
  const double per_run = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = per_run * 1000;
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["of_budget"] = per_run / 35.0;
}
// The count is fixed, so the library does not repeat the sync until a minimum time is reached.
BENCHMARK(BM_FirstClassicSync)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
