// Writing a full trade filter (target: at most 1.5 µs) and parsing a 1 MB
// exchange-style reply into a value tree (target: at least 150 MB/s).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/json/parse.hpp"

namespace {

using namespace kavro::core;

TradeFilter full_filter() {
  TradeFilter f;
  f.account_ids = {*Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                   *Uuid::parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8")};
  f.group_ids = {1, 2, 3};
  f.providers = {ProviderId::Binance, ProviderId::Bybit, ProviderId::InteractiveBrokers};
  f.account_kinds = {AccountKind::Personal, AccountKind::PropFunded};
  f.markets = {MarketType::Spot, MarketType::Perpetual, MarketType::Forex};
  f.asset_classes = {AssetClass::Crypto, AssetClass::Indices};
  f.symbols = {"BTCUSDT", "ETHUSDT", "EURUSD"};
  f.strategies = {"breakout", "mean reversion"};
  f.tags = {"a+", "news", "scalp"};
  f.mistakes = {"fomo", "late exit"};
  f.has_journal = true;
  f.min_rating = 3;
  f.direction = Direction::Long;
  f.outcome = Outcome::Win;
  f.outcome_manual = false;
  f.be_stop = true;
  f.status = TradeStatus::Closed;
  f.from = 1767225600000;
  f.to = 1798761600000;
  f.time_basis = DayBasis::CloseTime;
  f.min_duration_ms = 60000;
  f.max_duration_ms = 86400000;
  f.min_pnl = *Decimal::parse("-250.50");
  f.max_pnl = *Decimal::parse("1000.00");
  f.min_fees = *Decimal::parse("0.01");
  f.max_fees = *Decimal::parse("25");
  f.hour_from = 22;
  f.hour_to = 2;
  f.weekdays = {1, 2, 3, 4, 5};
  f.sessions = {TradingSession::London, TradingSession::NewYork};
  f.text = "stop \"moved\"";
  f.include_archived = true;
  f.include_demo = false;
  return f;
}

void BM_TradeFilterToJson(benchmark::State& state) {
  const TradeFilter f = full_filter();
  std::string out;
  for (auto _ : state) {
    out.clear();
    trade_filter_to_json(f, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_TradeFilterToJson);

void BM_TradeFilterFromJson(benchmark::State& state) {
  const std::string text = trade_filter_to_json(full_filter());
  for (auto _ : state) {
    auto f = trade_filter_from_json(text);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_TradeFilterFromJson);

// An array of account trades as an exchange's REST reply lists them.
std::string exchange_reply(std::size_t min_bytes) {
  std::string s = "[";
  for (long k = 0; s.size() < min_bytes; ++k) {
    if (k > 0) s += ",";
    s += R"({"symbol":"BTCUSDT","id":)" + std::to_string(28457 + k) + R"(,"orderId":)" +
         std::to_string(100234 + k * 3) + R"(,"orderListId":-1,"price":"6)" + std::to_string(1000 + k % 9000) +
         R"(.01000000","qty":"0.00)" + std::to_string(k % 977) + R"(000","quoteQty":"48.000012",)" +
         R"("commission":"0.00001230","commissionAsset":"BNB","time":)" + std::to_string(1499865549590 + k * 1000) +
         R"(,"isBuyer":)" + (k % 2 ? "true" : "false") + R"(,"isMaker":false,"isBestMatch":true,"fee":1.5e-5})";
  }
  s += "]";
  return s;
}

void BM_ParseExchangeReply(benchmark::State& state) {
  const std::string reply = exchange_reply(1 << 20);
  for (auto _ : state) {
    auto v = json::parse(reply);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ParseExchangeReply)->Unit(benchmark::kMillisecond);

// The worst case of the default settings: the freed heap is handed back to
// the kernel after every parse (outside the timing), so that each tree lands
// on pages the kernel must supply anew, whatever the heap's layout. Which
// share of the tree's pages the plain variant gets fresh depends on where
// longer-lived blocks sit and on glibc's trim threshold; this one bounds it.
void BM_ParseExchangeReplyFreshPages(benchmark::State& state) {
  const std::string reply = exchange_reply(1 << 20);
  for (auto _ : state) {
    {
      auto v = json::parse(reply);
      if (!v) state.SkipWithError("parse failed");
      benchmark::DoNotOptimize(v);
    }
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ParseExchangeReplyFreshPages)->Unit(benchmark::kMillisecond);

// The same with the allocator told to keep freed memory, as a process whose
// heap stays grown between replies does: what is left is the parser's own
// work, without the kernel's page faults for memory returned and taken back
// each iteration (costly on virtual machines). Registered last because the
// setting is process-wide.
void BM_ParseExchangeReplyRetainedHeap(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  BM_ParseExchangeReply(state);
}
BENCHMARK(BM_ParseExchangeReplyRetainedHeap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
