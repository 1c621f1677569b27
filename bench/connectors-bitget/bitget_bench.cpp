// Bitget reply readers, parsing included (target: at least 100 MB/s of reply
// JSON on one core for a 500-bill spot page, a 100-fill futures page, a
// 100-order unified page and a 1000-row candle page), and the CPU time of a
// first Unified sync of an empty account against the loopback stand-in with
// rate limits off (target: at most 1% of the wait Bitget's pacing of 5
// tokens/s with a burst of 10 imposes on the same 53 requests: 10 at once,
// then 43 × 0.2 s = 8.6 s, i.e. 86 ms).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/keeping_sink.hpp"
#include "kavro/connectors/providers/bitget/candles.hpp"
#include "kavro/connectors/providers/bitget/client.hpp"
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/providers/bitget/testing/bitget_fake.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
using core::json::Value;

constexpr std::int64_t kT = 1'760'000'000'000;

std::string envelope(const std::string& data) {
  return R"({"code":"00000","msg":"success","requestTime":1760000000123,"data":)" + data + "}";
}

std::string spot_bills_page() {
  std::string items;
  for (int i = 0; i < 500; ++i) {
    if (i) items += ',';
    items += fmt::format(
        R"({{"cTime":"{}","coin":"USDT","groupType":"{}","businessType":"{}","size":"{}.12345678","balance":"1000.5",)"
        R"("fees":"-0.0{}","billId":"11897{:08}"}})",
        kT - i * 1000, i % 2 ? "deposit" : "transfer", i % 2 ? "DEPOSIT" : "TRANSFER_IN", 10 + i, i % 10, i);
  }
  return envelope("[" + items + "]");
}

std::string futures_fills_page() {
  std::string items;
  for (int i = 0; i < 100; ++i) {
    if (i) items += ',';
    items += fmt::format(
        R"({{"tradeId":"11183{:08}","symbol":"BTCUSDT","orderId":"11183{:08}","price":"61234.5","baseVolume":"0.0{}",)"
        R"("feeDetail":[{{"deduction":"no","feeCoin":"USDT","totalDeductionFee":"0","totalFee":"-0.0367407"}}],)"
        R"("side":"{}","quoteVolume":"61.2345","profit":"{}","enterPointSource":"api","tradeSide":"{}",)"
        R"("posMode":"hedge_mode","tradeScope":"taker","cTime":"{}"}})",
        i, i, 1 + i % 9, i % 2 ? "sell" : "buy", i % 2 ? "1.25" : "0", i % 2 ? "close" : "open", kT - i * 1000);
  }
  return envelope(R"({"fillList":[)" + items + R"(],"endId":"1118300000099"})");
}

std::string unified_orders_page() {
  std::string items;
  for (int i = 0; i < 100; ++i) {
    if (i) items += ',';
    items += fmt::format(
        R"({{"orderId":"12{:08}","clientOid":"c{}","category":"USDT-FUTURES","symbol":"BTCUSDT","orderType":"limit",)"
        R"("side":"{}","price":"6{:04}.5","qty":"0.01","amount":"0","cumExecQty":"0.01","cumExecValue":"612.34",)"
        R"("avgPrice":"61234","timeInForce":"gtc","orderStatus":"filled","posSide":"long","holdMode":"hedge_mode",)"
        R"("reduceOnly":"NO","feeDetail":[{{"feeCoin":"USDT","fee":"0.367"}}],"stopLoss":"58000",)"
        R"("takeProfit":"{}","createdTime":"{}","updatedTime":"{}"}})",
        i, i, i % 2 ? "sell" : "buy", 1000 + i, i % 3 ? "65000" : "0", kT - i * 1000, kT - i * 1000 + 5);
  }
  return envelope(R"({"list":[)" + items + R"(],"cursor":"1200000099"})");
}

std::string candles_page() {
  std::string rows;
  for (int i = 0; i < 1000; ++i) {
    if (i) rows += ',';
    rows += fmt::format(R"(["{}","67000.1","67010.5","66990.2","67005.9","12.3456","827341.234","827341.234"])",
                        kT - (1000 - i) * 60'000);
  }
  return envelope("[" + rows + "]");
}

const Value& data_of(const Value& reply) { return **bitget::bitget_envelope_data(reply); }

void BM_SpotBillsPage(benchmark::State& state) {
  const std::string text = spot_bills_page();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto reply = core::json::parse(text);
    for (const Value& item : *data_of(*reply).as_array()) rows += bitget::parse_bitget_spot_bill(item)->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_SpotBillsPage);

void BM_FuturesFillsPage(benchmark::State& state) {
  const std::string text = futures_fills_page();
  const bitget::FuturesCatalogue catalogue{{"BTCUSDT", {core::MarketType::Perpetual, std::string("USDT")}}};
  for (auto _ : state) {
    auto reply = core::json::parse(text);
    std::vector<db::Execution> out;
    for (const Value& item : *data_of(*reply).find("fillList")->as_array()) {
      out.push_back(*bitget::parse_bitget_futures_fill(item, "USDT-FUTURES", catalogue));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FuturesFillsPage);

void BM_UnifiedOrdersPage(benchmark::State& state) {
  const std::string text = unified_orders_page();
  const bitget::FuturesCatalogue catalogue{{"BTCUSDT", {core::MarketType::Perpetual, std::string("USDT")}}};
  for (auto _ : state) {
    auto reply = core::json::parse(text);
    std::vector<bitget::OrderWithLevels> out;
    for (const Value& item : *data_of(*reply).find("list")->as_array()) {
      out.push_back(*bitget::parse_bitget_uta_order(item, catalogue));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_UnifiedOrdersPage);

void BM_CandlePage(benchmark::State& state) {
  const std::string text = candles_page();
  for (auto _ : state) {
    auto reply = core::json::parse(text);
    auto rows = bitget::bitget_candle_rows(data_of(*reply), 0, INT64_MAX);
    benchmark::DoNotOptimize(rows->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CandlePage);

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Value parsed(std::string_view text) { return *core::json::parse(text); }

// An empty Unified account: no fills, orders or records, empty lists everywhere.
bitget::testing::BitgetAccount empty_unified_account() {
  bitget::testing::BitgetAccount a;
  a.replies["/api/v3/account/info"] = parsed(R"({"permType":"read_only","permissions":["uta_mgt"],"ips":""})");
  a.replies["/api/v2/spot/account/info"] = parsed(R"({"authorities":["stor","coor","cpor"],"ips":""})");
  a.replies["/api/v3/account/settings"] = parsed(R"({"accountMode":"unified","holdMode":"hedge_mode"})");
  a.replies["/api/v2/spot/public/symbols"] =
      parsed(R"([{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","pricePrecision":"2","quantityPrecision":"6"}])");
  a.replies["/api/v2/mix/market/contracts|USDT-FUTURES"] = parsed(
      R"([{"symbol":"BTCUSDT","baseCoin":"BTC","quoteCoin":"USDT","symbolType":"perpetual","pricePlace":"1","priceEndStep":"1","sizeMultiplier":"0.001"}])");
  a.replies["/api/v2/mix/market/contracts|COIN-FUTURES"] = parsed("[]");
  a.replies["/api/v2/mix/market/contracts|USDC-FUTURES"] = parsed("[]");
  a.replies["/api/v3/account/assets"] = parsed(R"({"accountEquity":"0","assets":[]})");
  a.replies["/api/v3/trade/unfilled-orders"] = parsed(R"({"list":[],"cursor":""})");
  a.replies["/api/v3/position/current-position"] = parsed(R"({"list":[]})");
  return a;
}

// The process's CPU time (the stand-in's thread included) over one first
// sync; "of_budget" is its share of the 8.6 s Bitget's pacing would take.
void BM_FirstUnifiedSync(benchmark::State& state) {
  const auto account = empty_unified_account();
  bitget::testing::BitgetFake fake(account, [] { return kT; });
  double cpu = 0;
  std::size_t requests = 0;
  for (auto _ : state) {
    ConnectorOptions o;
    o.base_url = fake.base_url();
    o.clock = [] { return kT; };
    auto connector = make_bitget_connector(o);
    SyncRequest request;
    request.account.provider = core::ProviderId::Bitget;
    security::CredentialMap creds;
    creds.set("apiKey", std::string_view(account.api_key));
    creds.set("apiSecret", std::string_view(account.api_secret));
    creds.set("passphrase", std::string_view(account.passphrase));
    request.credentials = std::move(creds);
    connectors::test::KeepingSink sink;
    const double before = cpu_seconds();
    auto stats = connector->sync(request, sink);
    cpu += cpu_seconds() - before;
    if (!stats) state.SkipWithError(stats.error().display().c_str());
    if (stats) requests = stats->requests;
  }
  const double per_run = cpu / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = per_run * 1000;
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["of_budget"] = per_run / 8.6;
}
BENCHMARK(BM_FirstUnifiedSync)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
