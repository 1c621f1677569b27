// OKX reply readers, parsing included (target: at least 100 MB/s of reply
// JSON for fills, orders and bills pages and a 300-row candle page),
// request signing (target: at most 20 µs), the CPU a first sync spends per
// request against the loopback stand-in (target: at most 2 ms), and the
// memory a snapshot list of 2000 pages takes (target: under 50 MB).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <fmt/format.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/connectors/providers/okx/client.hpp"
#include "kavro/connectors/providers/okx/envelope.hpp"
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/providers/okx/sync.hpp"
#include "kavro/connectors/providers/okx/testing/okx_fake.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;

constexpr std::int64_t kT = 1'765'000'000'000;

std::string envelope(const std::string& rows) { return R"({"code":"0","msg":"","data":[)" + rows + "]}"; }

// Higher i means an older fill: ids and times all fall together, which gives pages newest first.
// Row 1 has tradeId 744876979, ts 1764999999000 and a fillTime 2 ms before that. i * 1000 is an
// int product, so i must stay below 2,147,484.
std::string fill_row(int i) {
  return fmt::format(
      R"({{"instType":"SWAP","instId":"BTC-USDT-SWAP","tradeId":"{}","ordId":"{}","clOrdId":"","billId":"{}","subType":"1","tag":"","fillPx":"95120.4","fillSz":"3","fillIdxPx":"95118.2","fillPnl":"1.25","fillPxVol":"","fillPxUsd":"","fillMarkVol":"","fillFwdPx":"","fillMarkPx":"95119.9","side":"sell","posSide":"net","execType":"T","feeCcy":"USDT","fee":"-1.426806","ts":"{}","fillTime":"{}","feeRate":"-0.0005"}})",
      744876980 - i, 1752810569801498624LL - i, 1752810569810739200LL - i, kT - i * 1000, kT - i * 1000 - 2);
}

// The times keep the order of an order's life: for row 0 it is created at 1764999999500, filled at
// 1765000000000 and updated at 1765000000020. ordId falls by one per row, so it is unique and can
// serve as the paging key in the memory benchmark.
std::string order_row(int i) {
  return fmt::format(
      R"({{"instType":"SWAP","instId":"BTC-USDT-SWAP","ordId":"{}","clOrdId":"","tag":"","px":"95000","sz":"3","ordType":"limit","side":"sell","posSide":"net","tdMode":"isolated","accFillSz":"3","fillPx":"95120.4","tradeId":"744876980","fillSz":"3","fillTime":"{}","avgPx":"95120.4","state":"filled","lever":"10","tpTriggerPx":"","slTriggerPx":"","feeCcy":"USDT","fee":"-1.426806","pnl":"0","category":"normal","reduceOnly":"false","cTime":"{}","uTime":"{}","attachAlgoOrds":[{{"attachAlgoId":"","tpTriggerPx":"90000","slTriggerPx":"98000"}}]}})",
      1752810569801498624LL - i, kT - i * 1000, kT - i * 1000 - 500, kT - i * 1000 + 20);
}

// The type cycles through "8", "7" and "1" for rows 0, 1 and 2, so the reader meets a mix of kinds
// and not a single branch.
std::string bill_row(int i) {
  return fmt::format(
      R"({{"bal":"10205.3","balChg":"-0.42","billId":"{}","ccy":"USDT","fee":"0","instId":"BTC-USDT-SWAP","instType":"SWAP","mgnMode":"isolated","pnl":"-0.42","posBal":"0","posBalChg":"0","subType":"173","ts":"{}","type":"{}","notes":"","interest":"0","tag":"","from":"","to":"","sz":"3","px":"95000","execType":""}})",
      1753000000000000003LL - i, kT - i * 1000, i % 3 == 0 ? "8" : (i % 3 == 1 ? "7" : "1"));
}

// Joins n rows with commas. With n = 0 the result is empty, and envelope() still makes valid JSON
// with an empty data array.
std::string rows_of(int n, std::string (*row)(int)) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += row(i);
  }
  return out;
}

// Times the full way from text to records: parse, unwrap, read. Each step takes the previous
// result by move, so the body is parsed afresh in every round. The reader is a template parameter,
// which lets each page type pass its own lambda and return type.
template <typename Read>
void read_page(benchmark::State& state, const std::string& body, Read read) {
  for (auto _ : state) {
    auto json = core::json::parse(body);
    auto rows = okx::okx_envelope(std::move(*json));
    auto records = read(std::move(*rows));
    if (!records) state.SkipWithError("reader failed");
    benchmark::DoNotOptimize(records);
  }
  // Counts the bytes of the whole reply, envelope included.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_FillsPage(benchmark::State& state) {
  const KnownInstruments table;
  // The body is a temporary, but it lives until read_page returns, so holding it by reference
  // there is enough. The same goes for the other page benchmarks.
  read_page(state, envelope(rows_of(100, fill_row)),
            [&](okx::Rows rows) { return okx::okx_fills_to_executions(std::move(rows), table); });
}
BENCHMARK(BM_FillsPage);

void BM_OrdersPage(benchmark::State& state) {
  read_page(state, envelope(rows_of(100, order_row)), [](okx::Rows rows) { return okx::okx_orders_to_records(std::move(rows)); });
}
BENCHMARK(BM_OrdersPage);

void BM_BillsPage(benchmark::State& state) {
  const okx::OkxBillTypeNames names;
  read_page(state, envelope(rows_of(100, bill_row)),
            [&](okx::Rows rows) { return okx::okx_bills_to_ledger(std::move(rows), names); });
}
BENCHMARK(BM_BillsPage);

void BM_CandlePage(benchmark::State& state) {
  std::string rows;
  for (int i = 0; i < 300; ++i) {
    if (i > 0) rows += ",";
    // One row per hour. The LL suffix makes the product 64-bit; as an int it would overflow from i
    // = 597, which a longer page would reach.
    rows += fmt::format(R"(["{}","94500.1","94620","94380.2","94410.1","1523.5","15.235","1438722.3","1"])",
                        kT - i * 3'600'000LL);
  }
  read_page(state, envelope(rows), [](okx::Rows r) { return okx::okx_candle_rows(r); });
}
BENCHMARK(BM_CandlePage);

void BM_Sign(benchmark::State& state) {
  // The signer is made once outside the loop, so preparing the credentials is not part of the time
  // per signature.
  auto signer = okx::okx_credentials_new("okx-test-key", "okx-test-secret", "Passphrase 1",
                                         std::make_shared<std::atomic<std::int64_t>>(0), [] { return kT; });
  for (auto _ : state) {
    // A new request per round keeps one signature from being applied on top of another. Filling in
    // its path and query is part of the measured time.
    net::OutgoingRequest r;
    r.path = "/api/v5/trade/fills-history";
    r.query = "instType=SWAP&after=1752810569810739200&limit=100";
    (void)(*signer)->sign(r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Sign);

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The highest resident size so far, in kilobytes on Linux. It never goes down, so a difference of
// two readings shows only how far the peak moved, not what is in use now.
long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Counts the fills and drops the rows handed to the methods overridden here, so that storing them
// does not weigh on the CPU or memory figures. Whatever is not overridden still behaves as in
// RecordingSink.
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
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot>) override { return {}; }
  std::expected<void, ConnectorError> set_positions(std::string, std::vector<db::OpenPosition>) override { return {}; }
  void warn(std::string) override {}
  std::size_t count = 0;
};

okx::testing::OkxAccount account_with_fills(int n) {
  okx::testing::OkxAccount a;
  a.config = *core::json::parse(R"({"perm":"read_only","ip":"1.2.3.4","uid":"1"})");
  // The key matches the instType that fill_row writes, and it belongs to the perpetual market that
  // request_for asks for.
  auto& fills = a.fills["SWAP"];
  for (int i = 0; i < n; ++i) fills.push_back(*core::json::parse(fill_row(i)));
  return a;
}

SyncRequest request_for(const okx::testing::OkxAccount& a) {
  SyncRequest r;
  r.account.settings = core::json::Value::object();
  r.account.markets = {core::MarketType::Perpetual};
  security::CredentialMap creds;
  creds.set("apiKey", a.api_key);
  creds.set("apiSecret", a.api_secret);
  creds.set("passphrase", a.passphrase);
  r.credentials = creds;
  return r;
}

// A first sync of an account with `range(0)` swap fills; CPU of the whole
// process (stand-in included) per request.
void BM_FirstSyncCpuPerRequest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto account = account_with_fills(n);
  const SyncRequest request = request_for(account);
  // The account is moved in, so neither it nor its fills may be used after this line.
  okx::testing::OkxFake fake(std::move(account), [] { return kT; });
  ConnectorOptions options;
  options.base_url = fake.base_url();
  options.clock = [] { return kT; };
  auto connector = make_okx_connector(options);
  double per_request = 0;
  for (auto _ : state) {
    CountingSink sink;
    // Read right before and after sync, which leaves the making of 20,000 fills out of the figure.
    const double before = cpu_seconds();
    auto stats = connector->sync(request, sink);
    const double used = cpu_seconds() - before;
    // A sync that loses or repeats fills would make fewer or more requests than intended, so its
    // cost per request would say nothing.
    if (!stats || sink.count != static_cast<std::size_t>(n)) state.SkipWithError("sync failed or lost fills");
    // For example, 0.3 s of CPU over 200 requests is 0.0015, shown as 1.5 ms.
    if (stats) per_request = used / static_cast<double>(stats->requests);
  }
  state.counters["cpu_ms_per_request"] = per_request * 1000;
}
BENCHMARK(BM_FirstSyncCpuPerRequest)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// okx_fetch_all over 2000 full pages of open orders: growth of the peak resident size.
void BM_FetchAll2000PagesMemory(benchmark::State& state) {
  okx::testing::OkxAccount a;
  // 200,000 orders at 100 to a page make the 2000 pages.
  for (int i = 0; i < 200'000; ++i) a.orders_pending.push_back(*core::json::parse(order_row(i)));
  const SyncRequest request = request_for(a);
  okx::testing::OkxFake fake(std::move(a), [] { return kT; });
  long grown_kb = 0;
  for (auto _ : state) {
    CountingSink sink;
    auto client = okx::okx_client_new(request, fake.base_url(), [] { return kT; });
    okx::OkxRun run(sink, std::move(*client));
    std::size_t orders = 0;
    const long before = max_rss_kb();
    // Each page handed on is dropped at once, as a sink writing it would.
    auto got = okx::okx_fetch_all(run, "/api/v5/trade/orders-pending", {}, "ordId", okx::okx_orders_to_records,
                                  [&](okx::OrderRecords r) -> std::expected<void, ConnectorError> {
                                    // The page arrives by value and is destroyed when the lambda
                                    // returns. Only the count remains, which is checked against
                                    // 200,000 below.
                                    orders += r.orders.size();
                                    return {};
                                  });
    grown_kb = max_rss_kb() - before;
    if (!got || orders != 200'000) state.SkipWithError("fetch failed");
  }
  // Kilobytes to megabytes: a growth of 51,200 gives 50, the limit of the target.
  state.counters["peak_rss_growth_mb"] = static_cast<double>(grown_kb) / 1024.0;
}
// One round only, because the peak never falls: a second round would reuse memory already counted
// and report almost no growth.
BENCHMARK(BM_FetchAll2000PagesMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
