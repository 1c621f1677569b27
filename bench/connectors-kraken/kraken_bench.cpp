// Kraken reply readers on full pages, parsing included (target: at least
// 100 MB/s of reply JSON on one core): 1000 account-log entries, 1000
// executions of either shape, 50 trades, 50 ledger entries, 720 OHLC rows.
// And the CPU of a first spot and Futures sync against the loopback
// stand-ins per request, to compare with the wait the policies impose
// (1 %: about 120 ms for a spot history page, 60 ms for a Futures page).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/kraken/futures/parse.hpp"
#include "kavro/connectors/providers/kraken/spot/parse.hpp"
#include "kavro/connectors/providers/kraken/testing/kraken_fake.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
using namespace kavro::connectors::kraken;

// 2023-11-14 22:13:20 UTC in milliseconds: the base of the execution timestamps and of the clocks
// in the sync benchmarks.
constexpr std::int64_t kT = 1'700'000'000'000;

// Turns a count of seconds into a time in November 2023: 3,725 gives 2023-11-01T01:02:05.725Z. The
// milliseconds are `i % 1000`, not a part of the second count. The day wraps after 28, so the text
// stays a valid date for any non-negative `i`. The 10,000 entries of the Futures sync end at
// 02:46:39 on the first day, well before kT.
std::string iso(std::int64_t i) { return fmt::format("2023-11-{:02}T{:02}:{:02}:{:02}.{:03}Z", 1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60, i % 60, i % 1000); }

// Makes an account-log reply that alternates two kinds of entry, so a page exercises both: even
// `i` is a trade with an execution id and average entry prices, odd `i` is a funding entry with
// far fewer members. Ids run from 1 to `n`.
std::string account_log(int n) {
  std::string out = R"({"accountUid":"acc-uid-1","logs":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    if (i % 2 == 0) {
      out += fmt::format(
          R"({{"id":{},"date":"{}","asset":"xbt","info":"futures trade","booking_uid":"b{}","margin_account":"f-xbt:usd","old_balance":1.0,"new_balance":1.0001,"old_average_entry_price":36000.0,"new_average_entry_price":36000.0,"trade_price":36010.5,"mark_price":36005.1,"realized_pnl":0.0001,"fee":0.00001,"execution":"exec-{}","collateral":"xbt","funding_rate":null,"realized_funding":null,"conversion_spread_percentage":null,"liquidation_fee":null,"contract":"pi_xbtusd"}})",
          i + 1, iso(i), i, i);
    } else {
      out += fmt::format(
          R"({{"id":{},"date":"{}","asset":"usd","info":"funding rate change","booking_uid":"b{}","margin_account":"f-xbt:usd","old_balance":100.5,"new_balance":100.25,"realized_funding":-0.25,"funding_rate":0.0001,"contract":"pf_xbtusd"}})",
          i + 1, iso(i), i);
    }
  }
  return out + "]}";
}

// Makes a page of fills in one of two shapes. `documented` gives an "Execution" event holding both
// the maker and the taker order; otherwise it is an "execution" event holding a single order and
// its fee.
std::string executions(int n, bool documented) {
  std::string out = R"({"accountUid":"acc-uid-1","len":)" + std::to_string(n) + R"(,"elements":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    if (documented) {
      // Both orders name an account, and just the maker's matches the page's accountUid, so a
      // reader has to pick the side by that uid. The amounts agree with each other: 0.01 at 36000
      // is 360 USD, and the fees are -0.02 % and 0.05 % of it.
      out += fmt::format(
          R"({{"uid":"ev-{}","timestamp":{},"event":{{"Execution":{{"execution":{{"uid":"exec-{}","makerOrder":{{"uid":"o-{}","tradeable":"PF_XBTUSD","direction":"Buy","quantity":"0.01","timestamp":{},"limitPrice":"36000","orderType":"Post","reduceOnly":false,"lastUpdateTimestamp":{},"accountUid":"acc-uid-1"}},"takerOrder":{{"uid":"t-{}","tradeable":"PF_XBTUSD","direction":"Sell","quantity":"0.01","timestamp":{},"limitPrice":"35990","orderType":"IoC","reduceOnly":false,"lastUpdateTimestamp":{},"accountUid":"someone"}},"timestamp":{},"quantity":"0.01","price":"36000","markPrice":"36001.5","limitFilled":true,"usdValue":"360","makerOrderData":{{"fee":"-0.072","positionSize":"0.01"}},"takerOrderData":{{"fee":"0.18","positionSize":"-0.01"}}}},"takerReducedQuantity":""}}}}}})",
          i, kT + i, i, i, kT + i, kT + i, i, kT + i, kT + i, kT + i);
    } else {
      // No account is named here; the role comes from executionType, and the fee and realized PnL
      // from orderData.
      out += fmt::format(
          R"({{"uid":"ev-{}","timestamp":{},"event":{{"execution":{{"execution":{{"uid":"exec-{}","quantity":"0.01","price":"36000","timestamp":{},"executionType":"maker","orderData":{{"fee":"-0.072","realizedPnl":"1.25"}},"order":{{"uid":"o-{}","tradeable":"PF_XBTUSD","direction":"Buy"}}}}}}}}}})",
          i, kT + i, i, kT + i, i);
    }
  }
  return out + R"(],"continuationToken":"c2VxPTEwMDA="})";
}

// Makes a spot trades reply, an object keyed by trade id rather than an array. The ids are padded
// to five digits, so they are distinct and of equal length up to 100,000 trades. The total in
// `count` is fixed and does not follow `n`.
std::string trades(int n) {
  std::string out = R"({"error":[],"result":{"trades":{)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    // Times are in seconds with a fraction, one second apart: trade 7 is T00007-CCCCC-DDDDDD at
    // 1699000007.1234. They lie about eleven days before kT, so in the sync benchmark the trades
    // are in the clock's past. The cost is price times volume: 30000.1 * 0.01 = 300.001.
    out += fmt::format(
        R"("T{:05}-CCCCC-DDDDDD":{{"ordertxid":"O{:05}-EEEEE-FFFFFF","postxid":"TKH2SE-M7IF5-CFI7LT","pair":"XXBTZUSD","time":{}.1234,"type":"buy","ordertype":"limit","price":"30000.1","cost":"300.001","fee":"0.48","vol":"0.01000000","margin":"0.00000","leverage":"0","misc":"","trade_id":{},"maker":true}})",
        i, i, 1'699'000'000 + i, 40000000 + i);
  }
  return out + R"(},"count":5000}})";
}

// Makes a ledger reply, also keyed by id, that alternates withdrawals and margin entries. Each
// entry has its own refid, so no two of them belong together.
std::string ledger(int n) {
  std::string out = R"({"error":[],"result":{"ledger":{)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(
        R"("L{:05}-AAAAA-BBBBBB":{{"aclass":"currency","amount":"-25.0000","asset":"ZUSD","balance":"1000.0000","fee":"0.2500","refid":"R{:05}-QQQQQ-WWWWWW","time":{}.4321,"type":"{}","subtype":""}})",
        i, i, 1'699'000'000 + i, i % 2 == 0 ? "withdrawal" : "margin");
  }
  return out + R"(},"count":5000}})";
}

// Makes one-minute candles from 1,699,999,200, a full hour. With 720 rows the final one starts at
// 1,699,999,200 + 719 * 60 = 1,700,042,340, which is the fixed `last`; another `n` would need
// another value there.
std::string ohlc(int n) {
  std::string rows;
  for (int i = 0; i < n; ++i) {
    if (i > 0) rows += ",";
    rows += fmt::format(R"([{},"30000.1","30010.0","29990.0","30005.0","30002.0","1.25000000",12])", 1'699'999'200 + i * 60);
  }
  return R"({"error":[],"result":{"XXBTZUSD":[)" + rows + R"(],"last":1700042340}})";
}

// Builds the lookup table the spot readers need, with the one pair and two assets that the
// generated rows use. The assets come first because the pair table is built from them.
KrakenPairTable pairs() {
  auto assets = kraken_asset_map(*core::json::parse(R"({"XXBT":{"altname":"XBT"},"ZUSD":{"altname":"USD"}})"), nullptr);
  return kraken_pair_table(*core::json::parse(R"({"XXBTZUSD":{"altname":"XBTUSD","base":"XXBT","quote":"ZUSD"}})"), assets);
}

// Measures parsing and reading together, since the JSON is parsed anew in each iteration while the
// text is made once.
void BM_FuturesAccountLogPage(benchmark::State& state) {
  const std::string body = account_log(1000);
  for (auto _ : state) {
    auto json = core::json::parse(body);
    std::size_t rows = 0;
    for (const auto& e : json_field_array(*json, "logs")) {
      auto r = parse_futures_log_entry(e);
      if (!r) state.SkipWithError("reader failed");
      // An entry can yield rows, an annotation or both, so both are counted; the sum also keeps
      // the reader's work from being optimized away.
      rows += r->rows.size() + (r->annotation ? 1 : 0);
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FuturesAccountLogPage);

// Argument 1 selects the documented shape, 0 the shorter one. The contract map stays empty, so the
// reader has to return a fill from the event alone.
void BM_FuturesExecutionPage(benchmark::State& state) {
  const std::string body = executions(1000, state.range(0) == 1);
  const FuturesContractMap contracts;
  for (auto _ : state) {
    auto json = core::json::parse(body);
    // The uid comes from the page itself; the reader needs it to tell the account's own order from
    // the other party's.
    const auto uid = json_field_text(*json, "accountUid");
    std::vector<db::Execution> out;
    for (const auto& e : json_field_array(*json, "elements")) {
      auto x = parse_futures_fill_event(e, contracts, nullptr, *uid);
      // Two levels are checked: a reading that failed, and one that succeeded but found no fill.
      // The page holds nothing but fills, so either one is an error.
      if (!x || !*x) state.SkipWithError("reader failed");
      out.push_back(std::move(**x));
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_FuturesExecutionPage)->Arg(0)->Arg(1)->ArgName("documented_shape");

// The loop shared by the keyed spot pages: parse, open the envelope, then hand each member of
// `member` to `read`, which returns whether it could be read. The caller builds the body and the
// tables first, so neither is timed.
template <typename Read>
void spot_page(benchmark::State& state, const std::string& body, std::string_view member, Read read) {
  for (auto _ : state) {
    auto json = core::json::parse(body);
    auto result = kraken_envelope_result(*json);
    std::size_t n = 0;
    for (const auto& m : *(*result)->find(member)->as_object()) {
      // The id is the member's key and does not appear in the value, so both have to be passed on.
      if (!read(m.key, m.value)) state.SkipWithError("reader failed");
      ++n;
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_SpotTradesPage(benchmark::State& state) {
  const auto table = pairs();
  spot_page(state, trades(50), "trades",
            [&](std::string_view id, const core::json::Value& v) { return parse_kraken_trade(id, v, table).has_value(); });
}
BENCHMARK(BM_SpotTradesPage);

// Takes the same path as the trades, but the reader needs the asset names and not the pairs.
void BM_SpotLedgerPage(benchmark::State& state) {
  const auto table = pairs();
  spot_page(state, ledger(50), "ledger", [&](std::string_view id, const core::json::Value& v) {
    return parse_kraken_ledger_entry(id, v, table.assets).has_value();
  });
}
BENCHMARK(BM_SpotLedgerPage);

void BM_SpotOhlc720(benchmark::State& state) {
  const std::string body = ohlc(720);
  for (auto _ : state) {
    auto json = core::json::parse(body);
    auto result = kraken_envelope_result(*json);
    // The time bounds are wide open and the limit equals the page size, so no candle may be left
    // out; the exact count below catches a dropped row. The pair's key has to be given because
    // `last` sits beside the rows in the result.
    auto rows = parse_kraken_ohlc(**result, "XXBTZUSD", 0, std::numeric_limits<std::int64_t>::max(), 720);
    if (!rows || rows->size() != 720) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SpotOhlc720);

// Replaces the recording of the base class with a count for executions and ledger entries, and
// drops the other kinds listed here. Keeping thousands of rows would add the sink's CPU to the
// sync's.
class CountingSink : public test::RecordingSink {
 public:
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    count += rows.size();
    return {};
  }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry> rows) override {
    count += rows.size();
    return {};
  }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order>) override { return {}; }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent>) override { return {}; }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument>) override { return {}; }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
  void warn(std::string) override {}
  std::size_t count = 0;
};

// User plus system time of all threads in the process. Time spent waiting does not count, which is
// why it can be set against the policies' waits. 1 s of user time with 250,000 µs and 0 s of
// system time with 500,000 µs give 1.75.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

security::CredentialMap creds(const std::string& key, const std::string& secret) {
  security::CredentialMap m;
  m.set("apiKey", key);
  m.set("apiSecret", secret);
  return m;
}

constexpr std::string_view kSecret =
    "kQH5HW/8p1uGOVjbgWA7FunAmGO8lsSUXNsu3eow76sz84Q18fWxnyRzBHCd3pd5nE9qa99HAZtuZuj6F1huXg==";

// A first spot sync of `range(0)` ledger entries and as many trades; CPU of
// the whole process (stand-in included) per request.
void BM_SpotFirstSyncCpuPerRequest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  testing::KrakenSpotAccount a;
  a.api_secret = std::string(kSecret);
  a.key_info = *core::json::parse(R"({"permissions":["query-ledger","query-closed-trades"]})");
  a.assets = *core::json::parse(R"({"XXBT":{"altname":"XBT"},"ZUSD":{"altname":"USD"}})");
  a.asset_pairs = *core::json::parse(R"({"XXBTZUSD":{"altname":"XBTUSD","base":"XXBT","quote":"ZUSD"}})");
  // The generators write whole replies, so the rows are taken out of the envelope and stored under
  // their ids. The ids are distinct, so `n` rows stay `n`.
  const auto l = *core::json::parse(ledger(n));
  const auto t = *core::json::parse(trades(n));
  for (const auto& m : *l.find("result")->find("ledger")->as_object()) a.ledger.emplace(m.key, m.value);
  for (const auto& m : *t.find("result")->find("trades")->as_object()) a.trades.emplace(m.key, m.value);
  double per_request = 0;
  std::int64_t start = kT;
  for (auto _ : state) {
    testing::KrakenSpotFake fake(a);
    ConnectorOptions o;
    o.base_url = fake.base_url();
    // The clock moves on by 1 ms at each reading, so no two readings are equal. The counter is
    // shared because the lambda outlives this statement and may be copied; copies then go on with
    // one count. The next iteration starts 1,000,000 ms later, beyond the range this one uses
    // unless it reads the clock more than a million times.
    auto tick = std::make_shared<std::int64_t>(start);
    o.clock = [tick] { return (*tick)++; };
    start += 1'000'000;
    auto connector = make_kraken_spot_connector(o);
    SyncRequest request;
    request.credentials = creds("kraken-test-key", std::string(kSecret));
    CountingSink sink;
    const double before = cpu_seconds();
    auto stats = connector->sync(request, sink);
    const double used = cpu_seconds() - before;
    // Each of the `n` trades has to arrive as one execution; a sync that lost a page would
    // otherwise look cheap.
    if (!stats || stats->executions != static_cast<std::uint64_t>(n)) state.SkipWithError("sync failed or lost rows");
    // A failed sync has no request count to divide by, so the figure then keeps its earlier value,
    // 0 at the start.
    if (stats) per_request = used / static_cast<double>(stats->requests);
  }
  state.counters["cpu_ms_per_request"] = per_request * 1000;
}
// One iteration, since the result is the counter: 0.5 s of CPU over 100 requests would show as 5
// ms. The benchmark's own time also covers the setup inside the loop.
BENCHMARK(BM_SpotFirstSyncCpuPerRequest)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The argument is the number of log entries: 10,000 give 5,000 trade entries, 5,000 funding
// entries and, from the separate executions page, 5,000 fills.
void BM_FuturesFirstSyncCpuPerRequest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  testing::KrakenFuturesAccount a;
  a.api_secret = std::string(kSecret);
  // The uid is the one in the generated log, in the executions page and on the maker orders, so
  // the key, the pages and the fills all belong to one account.
  a.key_check = *core::json::parse(R"({"accountUid":"acc-uid-1","permissions":{"general":"READ_ONLY","transfer":"NO_ACCESS"}})");
  const auto log = *core::json::parse(account_log(n));
  for (const auto& e : *log.find("logs")->as_array()) a.account_log.push_back(e);
  // Uses the documented shape, so the sync also has to choose between the maker's and the taker's
  // order for each fill.
  const auto ex = *core::json::parse(executions(n / 2, true));
  for (const auto& e : *ex.find("elements")->as_array()) a.executions.push_back(e);
  double per_request = 0;
  for (auto _ : state) {
    testing::KrakenFuturesFake fake(a);
    ConnectorOptions o;
    o.base_url = fake.base_url();
    // Unlike the spot clock this one stands still: each reading gives kT.
    o.clock = [] { return kT; };
    auto connector = make_kraken_futures_connector(o);
    SyncRequest request;
    request.credentials = creds("kraken-futures-test-key", std::string(kSecret));
    CountingSink sink;
    const double before = cpu_seconds();
    auto stats = connector->sync(request, sink);
    const double used = cpu_seconds() - before;
    // The log mentions `n / 2` trades as well, but they must not add to the count: 5,000
    // executions are expected for 10,000 entries, not 10,000.
    if (!stats || stats->executions != static_cast<std::uint64_t>(n / 2)) state.SkipWithError("sync failed or lost rows");
    if (stats) per_request = used / static_cast<double>(stats->requests);
  }
  state.counters["cpu_ms_per_request"] = per_request * 1000;
}
BENCHMARK(BM_FuturesFirstSyncCpuPerRequest)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
