// Coinbase reply readers, parsing included (target: at least 100 MB/s of
// reply JSON for fills, orders and App transaction pages), one token (target:
// at most 0.3 ms) and the CPU a first sync spends per request against the
// loopback stand-in with rate limits off (target: at most 4 ms).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include "kavro/connectors/providers/coinbase/readers.hpp"
#include "kavro/connectors/providers/coinbase/request.hpp"
#include "kavro/connectors/providers/coinbase/signer.hpp"
#include "kavro/connectors/providers/coinbase/testing/coinbase_fake.hpp"
#include "kavro/connectors/providers/entries.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
using namespace kavro::connectors::coinbase;

constexpr std::int64_t kT = 1'797'292'800'000;  // 2026-12-15T00:00:00Z

// The RFC 6979 P-256 test key as a SEC1 key naming no curve; a published test value.
constexpr std::string_view kTestKey =
    "-----BEGIN EC PRIVATE KEY-----\nMCUCAQEEIMmvqdhFunUWa1whV2ex1pNOUMPbNuibEnuKYisSD2ch\n-----END EC PRIVATE KEY-----\n";

std::string iso(std::int64_t ms) { return rfc3339_seconds(ms); }

std::string fill_row(int i) {
  return fmt::format(
      R"({{"entry_id":"22222-2222222-{:08}","trade_id":"1111-11111-{:06}","order_id":"0000-000000-{:06}","trade_time":"{}","trade_type":"FILL","price":"91234.56","size":"0.00123456","commission":"0.56","product_id":"BTC-USD","sequence_timestamp":"{}","liquidity_indicator":"MAKER","size_in_quote":false,"user_id":"3333-333333-3333333","side":"BUY","retail_portfolio_id":"8c9b3f4e-1a2b-4c5d-9e8f-0a1b2c3d4e5f"}})",
      i, i, i, iso(kT - i * 61'000), iso(kT - i * 61'000 + 123));
}

std::string order_row(int i) {
  return fmt::format(
      R"({{"order_id":"a1b2c3d4-e5f6-7890-abcd-{:012}","product_id":"BTC-USD","user_id":"3333-333333-3333333","order_configuration":{{"limit_limit_gtc":{{"base_size":"0.002","limit_price":"85000","post_only":false}}}},"side":"BUY","client_order_id":"11111-000000-{:06}","status":"FILLED","time_in_force":"GOOD_UNTIL_CANCELLED","created_time":"{}","completion_percentage":"100","filled_size":"0.002","average_filled_price":"85000","fee":"","number_of_fills":"2","filled_value":"170","pending_cancel":false,"size_in_quote":false,"total_fees":"0.68","size_inclusive_of_fees":false,"total_value_after_fees":"170.68","trigger_status":"INVALID_ORDER_TYPE","order_type":"LIMIT","reject_reason":"REJECT_REASON_UNSPECIFIED","settled":true,"product_type":"SPOT","reject_message":"","cancel_message":"","order_placement_source":"RETAIL_ADVANCED","outstanding_hold_amount":"0","is_liquidation":false,"last_fill_time":"{}","edit_history":[],"leverage":"","margin_type":"UNKNOWN_MARGIN_TYPE","retail_portfolio_id":"8c9b3f4e-1a2b-4c5d-9e8f-0a1b2c3d4e5f","attached_order_configuration":{{"trigger_bracket_gtc":{{"limit_price":"95000","stop_trigger_price":"82000"}}}}}})",
      i, i, iso(kT - i * 61'000), iso(kT - i * 61'000 + 900));
}

std::string tx_row(int i) {
  return fmt::format(
      R"({{"id":"57ffb4ae-0c59-5430-bcd3-{:012}","type":"{}","status":"completed","amount":{{"amount":"-0.00100000","currency":"BTC"}},"native_amount":{{"amount":"-91.23","currency":"USD"}},"description":null,"created_at":"{}","updated_at":"{}","resource":"transaction","resource_path":"/v2/accounts/2bbf394c-193b-5b2a-9155-3b4732659ede/transactions/57ffb4ae-0c59-5430-bcd3-{:012}","instant_exchange":false,"network":{{"status":"confirmed","hash":"463397c87beddd9a61ade61359a13adc9efea26062191fe07147037bce7f33ed","name":"bitcoin"}},"to":{{"resource":"bitcoin_address","address":"1AUJ8z5RuHRTqD1eikyfUUetzGmdWLGkpT"}},"details":{{"title":"Sent Bitcoin","subtitle":"To Bitcoin address"}}}})",
      i, i % 3 == 0 ? "send" : (i % 3 == 1 ? "staking_transfer" : "earn_payout"), iso(kT - i * 61'000),
      iso(kT - i * 61'000 + 5), i);
}

std::string join(int n, std::string (*row)(int)) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += row(i);
  }
  return out;
}

template <typename Read>
void read_page(benchmark::State& state, const std::string& body, std::string_view member, Read read) {
  for (auto _ : state) {
    auto json = core::json::parse(body);
    if (!json) {
      state.SkipWithError("parse failed");
      break;
    }
    std::size_t n = 0;
    for (const auto& row : json->find(member)->as_array() ? *json->find(member)->as_array() : core::json::Array{}) {
      auto r = read(row);
      if (!r) {
        state.SkipWithError("reader failed");
        break;
      }
      n += 1;
      benchmark::DoNotOptimize(r);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

const CoinbaseProductTable kTable = {{"BTC-USD", {"BTC", "USD", core::MarketType::Spot}}};

void BM_FillPage(benchmark::State& state) {
  read_page(state, R"({"fills":[)" + join(100, fill_row) + R"(],"cursor":"p100"})", "fills",
            [](const core::json::Value& row) { return coinbase_fill_to_execution(row, kTable); });
}
BENCHMARK(BM_FillPage);

void BM_OrderPage(benchmark::State& state) {
  read_page(state, R"({"orders":[)" + join(100, order_row) + R"(],"sequence":"0","has_next":true,"cursor":"p100"})",
            "orders", [](const core::json::Value& row) { return coinbase_order_to_record(row, kTable); });
}
BENCHMARK(BM_OrderPage);

void BM_AppTransactionPage(benchmark::State& state) {
  read_page(state,
            R"({"pagination":{"ending_before":null,"starting_after":null,"limit":100,"order":"asc","previous_uri":null,"next_uri":"/v2/accounts/a/transactions?limit=100&order=asc&starting_after=x"},"data":[)" +
                join(100, tx_row) + "]}",
            "data", [](const core::json::Value& row) { return coinbase_app_transaction_to_ledger(row); });
}
BENCHMARK(BM_AppTransactionPage);

void BM_Token(benchmark::State& state) {
  auto signer = CoinbaseSigner::create("organizations/bench/apiKeys/bench", kTestKey, [] { return kT; });
  if (!signer) {
    state.SkipWithError("key refused");
    return;
  }
  for (auto _ : state) {
    net::OutgoingRequest r;
    r.host = "api.coinbase.com";
    r.path = "/api/v3/brokerage/orders/historical/fills";
    (void)(*signer)->sign(r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Token)->Unit(benchmark::kMicrosecond);

class CountingSink : public SyncSink {
 public:
  std::size_t executions = 0;
  std::map<std::string, core::json::Value, std::less<>> cursors;
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot>) override { return {}; }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> rows) override {
    executions += rows.size();
    return {};
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument>) override { return {}; }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry>) override { return {}; }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent>) override { return {}; }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order>) override { return {}; }
  std::expected<void, ConnectorError> set_positions(std::string, std::vector<db::OpenPosition>) override { return {}; }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>> c) override {
    if (c) cursors.insert_or_assign(c->first, std::move(c->second));
    return {};
  }
  std::optional<core::json::Value> cursor(std::string_view key) override {
    auto it = cursors.find(key);
    if (it == cursors.end()) return std::nullopt;
    return it->second;
  }
  bool is_cancelled() override { return false; }
  void warn(std::string) override {}
};

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A first sync of `range(0)` fills, orders and App transactions in pages of
// 100: CPU of the syncing thread (connector and HTTP client) per request, and
// of the whole process, the stand-in's thread included.
void BM_FirstSyncCpuPerRequest(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  coinbase::testing::CoinbaseAccountData data;
  data.key_permissions = *core::json::parse(R"({"can_view":true,"portfolio_uuid":"pf"})");
  data.products = {*core::json::parse(R"({"product_id":"BTC-USD","product_type":"SPOT","base_currency_id":"BTC","quote_currency_id":"USD"})")};
  data.app_accounts = {*core::json::parse(R"({"id":"acc"})")};
  for (int i = 0; i < n; ++i) {
    data.fills.push_back(*core::json::parse(fill_row(i)));
    data.orders.push_back(*core::json::parse(order_row(i)));
    data.app_transactions["acc"].push_back(*core::json::parse(tx_row(i)));
  }
  data.portfolio = *core::json::parse(R"({"breakdown":{"portfolio_balances":{"total_balance":{"value":"1000","currency":"USD"}}}})");
  data.page_size = 100;
  data.server_time_ms = kT;
  coinbase::testing::CoinbaseFake fake(std::move(data));
  ConnectorOptions options;
  options.base_url = fake.base_url();
  options.clock = [] { return kT; };
  auto connector = make_coinbase_connector(options);
  SyncRequest request;
  security::CredentialMap creds;
  creds.set("apiKey", std::string_view("organizations/bench/apiKeys/bench"));
  creds.set("apiSecret", kTestKey);
  request.credentials = creds;
  double per_request = 0;
  double process_per_request = 0;
  for (auto _ : state) {
    CountingSink sink;
    const double before = cpu_seconds();
    const double thread_before = thread_cpu_seconds();
    auto stats = connector->sync(request, sink);
    const double thread_used = thread_cpu_seconds() - thread_before;
    const double used = cpu_seconds() - before;
    if (!stats || sink.executions != static_cast<std::size_t>(n)) {
      state.SkipWithError("sync failed or lost fills");
      break;
    }
    per_request = thread_used / static_cast<double>(stats->requests);
    process_per_request = used / static_cast<double>(stats->requests);
    state.counters["requests"] = static_cast<double>(stats->requests);
  }
  state.counters["cpu_ms_per_request"] = per_request * 1000;
  state.counters["process_cpu_ms_per_request"] = process_per_request * 1000;
}
BENCHMARK(BM_FirstSyncCpuPerRequest)->Arg(5'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
