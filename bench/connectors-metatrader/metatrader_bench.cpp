// The MetaTrader bridge on generated export folders: a routine sync whose
// deal rows are all at or below the cursor against reading the same file
// with read_csv_records alone (the target: at most 1.3 times), a first sync
// of 200,000 deals and 200,000 orders into an in-memory sink (at most 4 s),
// 50,000 five-minute bars into hourly candles (at most 50 ms), and the
// scan of 20 exports the linking page polls (at most 50 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kavro/app/bridge/exports.hpp"
#include "kavro/connectors/importers/delimited.hpp"
#include "kavro/connectors/providers/metatrader/connector.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro;
using namespace kavro::connectors;
namespace tw = connectors::metatrader::testing;
namespace fs = std::filesystem;

// Accepts everything and keeps nothing, so the timings hold the connector's work and not the cost
// of storage. Each method reports success, which lets a sync run to its end. Only deals and orders
// are counted, because those are the totals the benchmarks check.
class NullSink : public SyncSink {
 public:
  // Returned by cursor() whatever key is asked for. Left empty, it makes the sync a first one;
  // filled, it makes the sync a routine one.
  std::optional<core::json::Value> stored;
  std::size_t rows = 0;
  std::expected<void, ConnectorError> add_balances(std::vector<db::BalanceSnapshot>) override { return {}; }
  std::expected<void, ConnectorError> add_executions(std::vector<db::Execution> r) override {
    rows += r.size();
    return {};
  }
  std::expected<void, ConnectorError> add_instruments(std::vector<core::Instrument>) override { return {}; }
  std::expected<void, ConnectorError> add_ledger(std::vector<db::LedgerEntry>) override { return {}; }
  std::expected<void, ConnectorError> add_level_events(std::vector<db::LevelEvent>) override { return {}; }
  std::expected<void, ConnectorError> add_orders(std::vector<db::Order> r) override {
    rows += r.size();
    return {};
  }
  std::expected<void, ConnectorError> set_positions(std::string, std::vector<db::OpenPosition>) override { return {}; }
  std::expected<void, ConnectorError> add_equity(db::EquitySnapshot) override { return {}; }
  std::expected<void, ConnectorError> commit(std::optional<std::pair<std::string, core::json::Value>>) override {
    return {};
  }
  std::optional<core::json::Value> cursor(std::string_view) override { return stored; }
  bool is_cancelled() override { return false; }
  void warn(std::string) override {}
};

// mkdtemp overwrites the six X characters in place, so the name has to end with them and has to
// live in a writable string. The folder created is unique, so runs do not mix their exports.
fs::path temp_root(const char* tag) {
  std::string t = std::string("/tmp/kavro-mt-bench-") + tag + "-XXXXXX";
  return fs::path(::mkdtemp(t.data()));
}

// Rows come in pairs that open and close one position. Rows 0 and 1 have tickets 10000 and 10001
// but share 500000 and 700000 through i / 2; the first is a buy in, the second a sell out with a
// profit of 12.50.
tw::Rows deals(int n) {
  tw::Rows out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const long long t = 1'700'000'000LL + i * 60LL;
    // The cells carry no column names, so their order is what gives them meaning and must stay as
    // write_export expects. The time appears twice, in seconds and in milliseconds.
    out.push_back({std::to_string(10'000 + i), std::to_string(500'000 + i / 2), std::to_string(700'000 + i / 2),
                   std::to_string(t), std::to_string(t * 1000), i % 2 ? "DEAL_TYPE_SELL" : "DEAL_TYPE_BUY",
                   i % 2 ? "DEAL_ENTRY_OUT" : "DEAL_ENTRY_IN", "DEAL_REASON_CLIENT", "EURUSD", "0.10000000",
                   "1.10250", "-0.35", "0.00", "0.00", i % 2 ? "12.50" : "0.00", "0.00000", "0.00000", "0", "", ""});
  }
  return out;
}

// Unlike deals(), every row here has its own numbers: 200,000 rows run from 500000 to 699999,
// which covers the 500000 to 599999 that the same number of deals refers to.
tw::Rows orders(int n) {
  tw::Rows out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const long long t = 1'700'000'000LL + i * 60LL;
    out.push_back({std::to_string(500'000 + i), std::to_string(t), std::to_string(t * 1000), std::to_string(t),
                   std::to_string(t * 1000), "ORDER_TYPE_BUY", "ORDER_STATE_FILLED", "ORDER_REASON_CLIENT", "EURUSD",
                   "0.10000000", "0.00000000", "1.10250", "1.09000", "1.12000", "1.10250", "0.00000",
                   std::to_string(700'000 + i), "0", "0", ""});
  }
  return out;
}

db::Account account_for(const fs::path& folder) {
  db::Account a;
  a.provider = core::ProviderId::Metatrader5;
  a.connection = core::ConnectionMethod::LocalBridge;
  // json_string turns the path into a quoted JSON string, so characters that need escaping cannot
  // break the settings text.
  a.settings = *core::json::parse("{\"bridgeFolder\": " + tw::json_string(folder.string()) +
                                  ", \"serverTimezone\": \"NY+7\"}");
  return a;
}

// The folder is written on the first call and then shared, so BM_ReadDealsFile and
// BM_RoutineSyncAllSeen work on the same file and their times can be divided. The library may also
// call a benchmark function several times while it looks for an iteration count, and the static
// keeps that from writing 200,000 rows again.
const fs::path& deals_only_export() {
  static const fs::path folder = [] {
    tw::ExportSpec s;
    s.deals = deals(200'000);
    return tw::write_export(temp_root("routine"), s);
  }();
  return folder;
}

// The baseline for the 1.3 ratio: it reads the records and does nothing else with them.
void BM_ReadDealsFile(benchmark::State& state) {
  const fs::path& folder = deals_only_export();
  for (auto _ : state) {
    auto r = importers::read_csv_records(folder, "deals.csv");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ReadDealsFile)->Unit(benchmark::kMillisecond);

void BM_RoutineSyncAllSeen(benchmark::State& state) {
  const fs::path& folder = deals_only_export();
  metatrader::BridgeConnector c(metatrader::Platform::Mt5, {});
  SyncRequest req;
  req.account = account_for(folder);
  for (auto _ : state) {
    NullSink sink;
    // The highest ticket deals(200'000) writes is 209999, well below last_deal, so every row
    // counts as already seen.
    sink.stored = core::json::parse("{\"last_deal\": 999999999, \"last_order\": 0, \"last_close\": 0, \"history_from\": 0}").value();
    auto r = c.sync(req, sink);
    // A row reaching the sink means the cursor was not honoured, and the timing would then
    // describe another kind of sync.
    if (!r || sink.rows != 0) state.SkipWithError("the routine sync read rows");
  }
}
BENCHMARK(BM_RoutineSyncAllSeen)->Unit(benchmark::kMillisecond);

void BM_FirstSync200k(benchmark::State& state) {
  static const fs::path folder = [] {
    tw::ExportSpec s;
    s.deals = deals(200'000);
    s.orders = orders(200'000);
    return tw::write_export(temp_root("first"), s);
  }();
  metatrader::BridgeConnector c(metatrader::Platform::Mt5, {});
  SyncRequest req;
  req.account = account_for(folder);
  for (auto _ : state) {
    // A fresh sink has no stored cursor, so the second round is a first sync as well.
    NullSink sink;
    auto r = c.sync(req, sink);
    // 200,000 deals plus 200,000 orders.
    if (!r || sink.rows != 400'000) state.SkipWithError("the first sync lost rows");
  }
}
BENCHMARK(BM_FirstSync200k)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_M5BarsToHourly(benchmark::State& state) {
  static const fs::path folder = [] {
    tw::Rows bars;
    // 50,000 bars of 300 s span 15,000,000 s, or about 4,166 hours. That is where the check for at
    // least 4,000 hourly candles comes from; lowering the bar count means lowering that bound too.
    for (int i = 0; i < 50'000; ++i) {
      bars.push_back({std::to_string(1'700'000'000LL + i * 300LL), "1.10000", "1.10100", "1.09900", "1.10050", "10",
                      "1", "0"});
    }
    tw::ExportSpec s;
    s.rates = {{"EURUSD", "M5", std::move(bars)}};
    return tw::write_export(temp_root("bars"), s);
  }();
  // Parsed ahead of the loop, so the timing covers reading and merging the bars only.
  const auto clock = *importers::parse_server_utc_offset("NY+7");
  for (auto _ : state) {
    auto r = metatrader::read_bridge_candles(folder, clock, "EURUSD", core::Timeframe::H1, 0, 4'000'000'000'000);
    // The order matters: first the error, then a result without candles, and only then the size,
    // which needs both to be present.
    if (!r || !*r || (*r)->size() < 4000) state.SkipWithError("candles missing");
  }
}
BENCHMARK(BM_M5BarsToHourly)->Unit(benchmark::kMillisecond);

void BM_Scan20Exports(benchmark::State& state) {
  static const fs::path root = [] {
    const fs::path r = temp_root("scan");
    for (int i = 0; i < 20; ++i) {
      tw::ExportSpec s;
      // Logins 1000 to 1019 tell the 20 exports apart, as all of them are written under the same
      // root.
      s.login = 1000 + i;
      s.deals = deals(100);
      tw::write_export(r, s);
    }
    return r;
  }();
  // The references run from 900 to 1099, so accounts 100 to 119 carry the logins of the exports
  // and the other 180 match none. Marking therefore has both hits and misses to work through.
  std::vector<db::Account> accounts(200);
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    accounts[i] = account_for(root / ("x" + std::to_string(i)));
    accounts[i].name = "a" + std::to_string(i);
    accounts[i].external_ref = std::to_string(900 + i);
  }
  for (auto _ : state) {
    auto scan = app::read_bridge_account("mt5", root.string(), 1'751'400'000'000);
    if (!scan || scan->exports.size() != 20) state.SkipWithError("scan lost exports");
    // Marks the scan in place. It is read anew in each round, so no marks carry over.
    app::mark_linked_bridge_exports(*scan, accounts);
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_Scan20Exports)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
