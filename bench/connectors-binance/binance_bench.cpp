// Binance reply readers on 1,000-row pages and a 5 MB exchangeInfo, parse
// included (target: at least 100 MB/s of reply JSON; each reader has a
// JSON-parse-only twin for the ratio), request signing (targets: HMAC at
// most 5 µs, Ed25519 at most 60 µs), and the connector's CPU during a first
// sync of the fixture account against the in-process stand-in, as a share
// of the time its requests take in the policy's bucket (20 tokens/s, burst
// 120; target: at most 2 %).
//
// Each page allocates and frees a few megabytes; where page faults are dear
// (a loaded virtual machine) glibc's trimming of the heap between pages can
// dominate the readers' figures. MALLOC_TRIM_THRESHOLD_=1000000000
// MALLOC_MMAP_THRESHOLD_=1000000000 MALLOC_TOP_PAD_=100000000 keeps the heap
// and shows the readers alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/binance/client.hpp"
#include "kavro/connectors/providers/binance/readers.hpp"
#include "kavro/connectors/providers/binance/testing/fake_binance.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/net/policies.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
using namespace kavro::connectors::binance;

constexpr std::int64_t kT = 1'765'000'000'000;

std::string rows(int n, const std::function<std::string(int)>& one) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += one(i);
  }
  return out + "]";
}

const std::string& spot_trades() {
  static const std::string s = rows(1000, [](int i) {
    return fmt::format(
        R"({{"symbol":"BTCUSDT","id":{},"orderId":{},"orderListId":-1,"price":"91234.56000000","qty":"0.00123000","quoteQty":"112.21850880","commission":"0.00000123","commissionAsset":"BTC","time":{},"isBuyer":{},"isMaker":false,"isBestMatch":true}})",
        28457 + i, 100234 + i, kT - i * 1000, i % 2 == 0 ? "true" : "false");
  });
  return s;
}

const std::string& futures_trades() {
  static const std::string s = rows(1000, [](int i) {
    return fmt::format(
        R"({{"buyer":false,"commission":"-0.07819010","commissionAsset":"USDT","id":{},"maker":false,"orderId":{},"price":"7819.01","qty":"0.002","quoteQty":"15.63802","realizedPnl":"-0.91539999","side":"SELL","positionSide":"SHORT","symbol":"BTCUSDT","time":{}}})",
        698759 + i, 25851813 + i, kT - i * 1000);
  });
  return s;
}

const std::string& futures_orders() {
  static const std::string s = rows(1000, [](int i) {
    return fmt::format(
        R"({{"avgPrice":"0.00000","clientOrderId":"abc","cumQuote":"0","executedQty":"0","orderId":{},"origQty":"0.40","origType":"STOP_MARKET","price":"0","reduceOnly":true,"side":"SELL","positionSide":"SHORT","status":"NEW","stopPrice":"9300","closePosition":false,"symbol":"BTCUSDT","time":{},"timeInForce":"GTC","type":"STOP_MARKET","activatePrice":"9020","priceRate":"0.3","updateTime":{},"workingType":"CONTRACT_PRICE","priceProtect":false}})",
        1917641 + i, kT - i * 1000, kT - i * 1000 + 5);
  });
  return s;
}

const std::string& income() {
  static const std::string s = rows(1000, [](int i) {
    return fmt::format(
        R"({{"symbol":"BTCUSDT","incomeType":"{}","income":"-0.37500000","asset":"USDT","info":"TRADE","time":{},"tranId":{},"tradeId":"{}"}})",
        i % 2 == 0 ? "COMMISSION" : "FUNDING_FEE", kT - i * 1000, 9689322392 + i, 2059192 + i);
  });
  return s;
}

const std::string& deposits() {
  static const std::string s = rows(1000, [](int i) {
    return fmt::format(
        R"({{"id":"7698005193668853{}","amount":"0.00999800","coin":"PAXG","network":"ETH","status":1,"address":"0x788cabe9236ce061e5a892e1a59395a81fc8d62c","addressTag":"","txId":"0xaad4654a3234aa6118af9b4b335f5ae81c360b2394721c019b5d1e75328b09f3","insertTime":{},"transferType":0,"confirmTimes":"12/12","unlockConfirm":0,"walletType":0}})",
        i, kT - i * 1000);
  });
  return s;
}

const std::string& exchange_info() {
  static const std::string s = [] {
    std::string out = R"({"timezone":"UTC","serverTime":1765000000000,"rateLimits":[],"exchangeFilters":[],"symbols":)";
    out += rows(3000, [](int i) {
      return fmt::format(
          R"({{"symbol":"S{}USDT","status":"TRADING","baseAsset":"S{}","baseAssetPrecision":8,"quoteAsset":"USDT","quotePrecision":8,"quoteAssetPrecision":8,"baseCommissionPrecision":8,"quoteCommissionPrecision":8,"orderTypes":["LIMIT","LIMIT_MAKER","MARKET","STOP_LOSS_LIMIT","TAKE_PROFIT_LIMIT"],"icebergAllowed":true,"ocoAllowed":true,"otoAllowed":true,"quoteOrderQtyMarketAllowed":true,"allowTrailingStop":true,"cancelReplaceAllowed":true,"isSpotTradingAllowed":true,"isMarginTradingAllowed":{},"filters":[{{"filterType":"PRICE_FILTER","minPrice":"0.01000000","maxPrice":"1000000.00000000","tickSize":"0.01000000"}},{{"filterType":"LOT_SIZE","minQty":"0.00001000","maxQty":"9000.00000000","stepSize":"0.00001000"}},{{"filterType":"ICEBERG_PARTS","limit":10}},{{"filterType":"MARKET_LOT_SIZE","minQty":"0.00000000","maxQty":"84.20000000","stepSize":"0.00000000"}},{{"filterType":"TRAILING_DELTA","minTrailingAboveDelta":10,"maxTrailingAboveDelta":2000,"minTrailingBelowDelta":10,"maxTrailingBelowDelta":2000}},{{"filterType":"PERCENT_PRICE_BY_SIDE","bidMultiplierUp":"5","bidMultiplierDown":"0.2","askMultiplierUp":"5","askMultiplierDown":"0.2","avgPriceMins":5}},{{"filterType":"NOTIONAL","minNotional":"5.00000000","applyMinToMarket":true,"maxNotional":"9000000.00000000","maxNotionalMarket":"1000000.00000000","avgPriceMins":5}},{{"filterType":"MAX_NUM_ORDERS","maxNumOrders":200}},{{"filterType":"MAX_NUM_ALGO_ORDERS","maxNumAlgoOrders":5}}],"permissions":[],"permissionSets":[["SPOT","MARGIN","TRD_GRP_004","TRD_GRP_005","TRD_GRP_006"]],"defaultSelfTradePreventionMode":"EXPIRE_MAKER","allowedSelfTradePreventionModes":["EXPIRE_TAKER","EXPIRE_MAKER","EXPIRE_BOTH"]}})",
          i, i, i % 3 == 0 ? "true" : "false");
    });
    return out + "}";
  }();
  return s;
}

template <typename Read>
void run_reader(benchmark::State& state, const std::string& body, Read read) {
  for (auto _ : state) {
    auto v = core::json::parse(body);
    if (!v) state.SkipWithError("bad JSON");
    // The sync hands each parsed reply over to its reader, as here.
    auto r = read(std::move(*v));
    if (!r) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void run_parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto v = core::json::parse(body);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

const FuturesSymbolMap kMap;

void BM_SpotTrades(benchmark::State& s) {
  run_reader(s, spot_trades(), [](core::json::Value v) { return binance_spot_trade_rows(std::move(v), core::MarketType::Spot); });
}
void BM_SpotTrades_ParseOnly(benchmark::State& s) { run_parse(s, spot_trades()); }
// The same clean pages as the sync reads them, row by row through the
// set-aside helper (target: within 1.05x of the plain reader above).
const RowPage kBenchTradeRows{{}, {"id"}, {"time"}};
const std::function<void(std::string)> kNoWarn = [](std::string) {};
void BM_SpotTrades_SettingAside(benchmark::State& s) {
  run_reader(s, spot_trades(), [](core::json::Value v) {
    return read_rows_setting_aside(std::move(v), kBenchTradeRows, "bench", kNoWarn, [](core::json::Value page) {
      return binance_spot_trade_rows(std::move(page), core::MarketType::Spot);
    });
  });
}
void BM_FuturesTrades(benchmark::State& s) {
  run_reader(s, futures_trades(), [](core::json::Value v) { return binance_futures_trade_rows(std::move(v), kMap, false); });
}
void BM_FuturesTrades_ParseOnly(benchmark::State& s) { run_parse(s, futures_trades()); }
void BM_FuturesTrades_SettingAside(benchmark::State& s) {
  run_reader(s, futures_trades(), [](core::json::Value v) {
    return read_rows_setting_aside(std::move(v), kBenchTradeRows, "bench", kNoWarn, [](core::json::Value page) {
      return binance_futures_trade_rows(std::move(page), kMap, false);
    });
  });
}
void BM_FuturesOrders(benchmark::State& s) {
  run_reader(s, futures_orders(), [](core::json::Value v) { return binance_futures_order_rows(std::move(v), kMap, false); });
}
void BM_FuturesOrders_ParseOnly(benchmark::State& s) { run_parse(s, futures_orders()); }
void BM_Income(benchmark::State& s) {
  run_reader(s, income(), [](core::json::Value v) { return binance_income_rows(std::move(v), kMap, false); });
}
void BM_Income_ParseOnly(benchmark::State& s) { run_parse(s, income()); }
void BM_Deposits(benchmark::State& s) {
  run_reader(s, deposits(), [](core::json::Value v) { return binance_deposit_rows(std::move(v)); });
}
void BM_Deposits_ParseOnly(benchmark::State& s) { run_parse(s, deposits()); }
void BM_ExchangeInfo5MB(benchmark::State& s) {
  run_reader(s, exchange_info(), [](const core::json::Value& v) { return binance_spot_instruments(v); });
}
void BM_ExchangeInfo5MB_ParseOnly(benchmark::State& s) { run_parse(s, exchange_info()); }
BENCHMARK(BM_SpotTrades);
BENCHMARK(BM_SpotTrades_ParseOnly);
BENCHMARK(BM_SpotTrades_SettingAside);
BENCHMARK(BM_FuturesTrades);
BENCHMARK(BM_FuturesTrades_ParseOnly);
BENCHMARK(BM_FuturesTrades_SettingAside);
BENCHMARK(BM_FuturesOrders);
BENCHMARK(BM_FuturesOrders_ParseOnly);
BENCHMARK(BM_Income);
BENCHMARK(BM_Income_ParseOnly);
BENCHMARK(BM_Deposits);
BENCHMARK(BM_Deposits_ParseOnly);
BENCHMARK(BM_ExchangeInfo5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExchangeInfo5MB_ParseOnly)->Unit(benchmark::kMillisecond);

void sign_bench(benchmark::State& state, std::string_view secret) {
  std::int64_t t = kT;
  auto signer = binance_signer_new("key", secret, nullptr, [&] { return ++t; });
  if (!signer) {
    state.SkipWithError("no signer");
    return;
  }
  for (auto _ : state) {
    net::OutgoingRequest r;
    r.query = "symbol=BTCUSDT&startTime=1764395200000&endTime=1764999999999&limit=1000";
    auto ok = signer->sign(r);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(r.query);
  }
}
void BM_SignHmac(benchmark::State& s) { sign_bench(s, "NhqPtmdSJYdKjVHjA7PZj4Mge3R5YNiP1e3UZjInClVN65XAbvqqM6A7H5fATj0j"); }
void BM_SignEd25519(benchmark::State& s) {
  sign_bench(s, "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n-----END PRIVATE KEY-----");
}
BENCHMARK(BM_SignHmac);
BENCHMARK(BM_SignEd25519);

class CountingSink : public test::RecordingSink {
 public:
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
};

std::int64_t thread_cpu_us() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<std::int64_t>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000 + u.ru_utime.tv_usec +
         u.ru_stime.tv_usec;
}

void BM_FirstSyncCpuShareOfBucketTime(benchmark::State& state) {
  auto account = binance::testing::load_account(std::string(KAVRO_SOURCE_DIR) + "/testdata/binance");
  if (!account) {
    state.SkipWithError("no fixture");
    return;
  }
  for (auto _ : state) {
    binance::testing::FakeBinance fake(*account);
    ConnectorOptions o;
    o.base_url = fake.base_url();
    o.clock = [now = fake.now()] { return now; };
    auto c = make_binance_connector(o);
    SyncRequest r;
    r.account.provider = core::ProviderId::Binance;
    r.account.settings = core::json::Value::object();
    security::CredentialMap m;
    m.set("apiKey", std::string_view("kavro-fixture-key"));
    m.set("apiSecret", std::string_view("kavro-fixture-secret-0123456789abcdef"));
    r.credentials = std::move(m);
    CountingSink sink;
    const std::int64_t cpu0 = thread_cpu_us();
    auto stats = c->sync(r, sink);
    const std::int64_t cpu = thread_cpu_us() - cpu0;
    if (!stats) state.SkipWithError("sync failed");
    // Time the requests need in the policy's bucket: their weight beyond the
    // burst, at 20 tokens a second.
    double weight = 0;
    for (const auto& req : fake.requests()) {
      const auto split = connectors::testing::split_request(req);
      const auto* e = net::find_read(net::binance_policy(), net::RequestMethod::Get, split.path);
      weight += e != nullptr ? e->weight : 1;
    }
    const double bucket_s = std::max(0.0, weight - 120.0) / 20.0;
    state.counters["requests"] = static_cast<double>(fake.requests().size());
    state.counters["connector_cpu_ms"] = static_cast<double>(cpu) / 1000.0;
    state.counters["bucket_s"] = bucket_s;
    state.counters["cpu_pct_of_bucket"] = bucket_s > 0 ? 100.0 * static_cast<double>(cpu) / 1e6 / bucket_s : 0;
  }
}
BENCHMARK(BM_FirstSyncCpuShareOfBucketTime)->Iterations(1)->Unit(benchmark::kMillisecond);

// A first sync of an account dormant for five years (one deposit 1,300 days
// back, spot only): the deposit and withdrawal walks reach the history
// floor. Counters: all requests, those of the two walks, the connector's
// CPU, and the time the requests need in the policy's bucket (20 tokens/s,
// burst 120) for comparison.
void BM_DormantFirstSyncToTheFloor(benchmark::State& state) {
  auto account = binance::testing::load_account(std::string(KAVRO_SOURCE_DIR) + "/testdata/binance");
  if (!account) {
    state.SkipWithError("no fixture");
    return;
  }
  auto* o = account->as_object();
  const std::int64_t now = 1'765'000'000'000;
  auto deposit = core::json::parse(fmt::format(
      R"([{{"id":"dormant-1","amount":"1.5","coin":"ETH","network":"ETH","status":1,"txId":"old","insertTime":{},"transferType":0}}])",
      now - 1300 * 86'400'000LL));
  o->insert("/sapi/v1/capital/deposit/hisrec", std::move(*deposit));
  o->insert("/sapi/v1/capital/withdraw/history", core::json::Value::array());
  for (auto _ : state) {
    binance::testing::FakeBinance fake(*account);
    fake.set_now(now);
    ConnectorOptions opts;
    opts.base_url = fake.base_url();
    opts.clock = [now] { return now; };
    auto c = make_binance_connector(opts);
    SyncRequest r;
    r.account.provider = core::ProviderId::Binance;
    r.account.markets = {core::MarketType::Spot};
    r.account.settings = core::json::Value::object();
    security::CredentialMap m;
    m.set("apiKey", std::string_view("kavro-fixture-key"));
    m.set("apiSecret", std::string_view("kavro-fixture-secret-0123456789abcdef"));
    r.credentials = std::move(m);
    CountingSink sink;
    const std::int64_t cpu0 = thread_cpu_us();
    auto stats = c->sync(r, sink);
    const std::int64_t cpu = thread_cpu_us() - cpu0;
    if (!stats) state.SkipWithError("sync failed");
    double weight = 0;
    std::size_t walks = 0;
    for (const auto& req : fake.requests()) {
      const auto split = connectors::testing::split_request(req);
      const auto* e = net::find_read(net::binance_policy(), net::RequestMethod::Get, split.path);
      // The client's bucket charges a request at most its burst (120 tokens).
      weight += std::min(e != nullptr ? static_cast<double>(e->weight) : 1.0, 120.0);
      walks += split.path == "/sapi/v1/capital/deposit/hisrec" || split.path == "/sapi/v1/capital/withdraw/history";
    }
    state.counters["requests"] = static_cast<double>(fake.requests().size());
    state.counters["floor_walk_requests"] = static_cast<double>(walks);
    state.counters["connector_cpu_ms"] = static_cast<double>(cpu) / 1000.0;
    state.counters["bucket_s"] = std::max(0.0, weight - 120.0) / 20.0;
  }
}
BENCHMARK(BM_DormantFirstSyncToTheFloor)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
