// Reading command arguments from their value trees.
//   ViewContext with all 33 filter keys: reading it from the tree costs at
//   most 0.3x parsing the same text into the tree (BM_ViewParseText against
//   BM_ViewReadTree) and at most 2 us.
//   JournalEntry with 20,000-byte notes: reading it costs at most 1.5x copying
//   its strings (BM_JournalReadTree against BM_JournalCopyStrings).
#include <benchmark/benchmark.h>

#include <string>

#include "kavro/args/documents.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"

namespace {

using namespace kavro;
using core::Decimal;
using core::Uuid;

// Sets all 33 filter keys plus the view's own currency, timezone and day basis. A key added to the
// filter needs a value here too, or the benchmarks no longer measure a full view.
core::ViewContext full_view() {
  core::ViewContext v;
  core::TradeFilter& f = v.filter;
  f.account_ids = {*Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                   *Uuid::parse("6ba7b811-9dad-11d1-80b4-00c04fd430c8")};
  f.group_ids = {1, 2, 3};
  f.providers = {core::ProviderId::Binance, core::ProviderId::Bybit, core::ProviderId::InteractiveBrokers};
  f.account_kinds = {core::AccountKind::Personal, core::AccountKind::PropFunded};
  f.markets = {core::MarketType::Spot, core::MarketType::Perpetual, core::MarketType::Forex};
  f.asset_classes = {core::AssetClass::Crypto, core::AssetClass::Indices};
  f.symbols = {"BTCUSDT", "ETHUSDT", "EURUSD"};
  f.strategies = {"breakout", "mean reversion"};
  f.tags = {"a+", "news", "scalp"};
  f.mistakes = {"fomo", "late exit"};
  f.has_journal = true;
  f.min_rating = 3;
  f.direction = core::Direction::Long;
  f.outcome = core::Outcome::Win;
  f.outcome_manual = false;
  f.be_stop = true;
  f.status = core::TradeStatus::Closed;
  // The two bounds are milliseconds and lie 365 days apart.
  f.from = 1767225600000;
  f.to = 1798761600000;
  f.time_basis = core::DayBasis::CloseTime;
  f.min_duration_ms = 60000;
  f.max_duration_ms = 86400000;
  f.min_pnl = *Decimal::parse("-250.50");
  f.max_pnl = *Decimal::parse("1000.00");
  f.min_fees = *Decimal::parse("0.01");
  f.max_fees = *Decimal::parse("25");
  // The start is later than the end, so the pair describes hours across midnight.
  f.hour_from = 22;
  f.hour_to = 2;
  f.weekdays = {1, 2, 3, 4, 5};
  f.sessions = {core::TradingSession::London, core::TradingSession::NewYork};
  // The quotes must be escaped in JSON, so the parser also meets a string it cannot take over
  // unchanged.
  f.text = "stop \"moved\"";
  f.include_archived = true;
  f.include_demo = true;
  v.currency = "EUR";
  v.timezone = "Europe/Rome";
  v.day_basis = core::DayBasis::CloseTime;
  return v;
}

const std::string& view_text() {
  // Serialized once, on the first call. Later calls return the same string, so BM_ViewParseText
  // times parsing and not serialization.
  static const std::string text = core::serialize_view_context(full_view());
  return text;
}

void BM_ViewParseText(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = core::json::parse(view_text());
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_ViewParseText);

void BM_ViewReadTree(benchmark::State& state) {
  // Parsed once outside the loop and const, so each iteration reads the same unchanged tree and
  // only the reading is timed.
  const auto tree = *core::json::parse(view_text());
  for (auto _ : state) {
    auto view = args::read_view_context(tree);
    if (!view) state.SkipWithError(view.error().c_str());
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ViewReadTree);

std::string journal_text() {
  std::string notes;
  while (notes.size() < 20000) notes += "Entrata sul ritest del massimo, uscita parziale al primo target. ";
  // The loop overshoots, so this trims to exactly 20,000 bytes. The sentence is plain ASCII, so
  // the cut cannot split a character.
  notes.resize(20000);
  // The object is left open right after the notes key; write_string appends the quoted and escaped
  // value, and the next literal continues with a comma. The three steps must stay in this order to
  // give valid JSON.
  std::string out = R"({"tradeKey":"binance:BTCUSDT:123456789","notes":)";
  core::json::write_string(out, notes);
  out +=
      R"(,"strategy":"breakout","setup":"ritest","rating":4,"entryReason":"rottura","exitReason":"target",)"
      R"("mistakes":["late exit"],"lessons":"pazienza","tags":["a+","news"],"emotions":["calm"],"manualSl":"64250.5",)"
      R"("manualTp":"66100","attachments":[{"id":1,"fileName":"chart.png","mime":"image/png","size":48213,)"
      R"("createdAt":1767225600000}],"createdAt":1767225600000,"updatedAt":1767229200000})";
  return out;
}

void BM_JournalReadTree(benchmark::State& state) {
  // The same text is parsed in BM_JournalCopyStrings, which keeps the two times comparable.
  const auto tree = *core::json::parse(journal_text());
  for (auto _ : state) {
    auto entry = args::read_journal_save_args(tree);
    if (!entry) state.SkipWithError(entry.error().c_str());
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_JournalReadTree);

// The floor: copying every string the entry holds out of the tree.
void BM_JournalCopyStrings(benchmark::State& state) {
  const auto tree = *core::json::parse(journal_text());
  // A reference into the tree, which must stay alive for as long as the loop uses it.
  const auto& members = tree.as_object()->members();
  for (auto _ : state) {
    std::vector<std::string> copies;
    // The entry yields 13 strings, 9 direct members and 4 array items, so 16 slots avoid a
    // reallocation that would add to the floor. Keep the reserve above that count if
    // journal_text() grows.
    copies.reserve(16);
    for (const auto& m : members) {
      if (const std::string* s = m.value.as_string()) copies.push_back(*s);
      if (const auto* a = m.value.as_array()) {
        for (const auto& item : *a) {
          // Only strings directly inside an array are copied. The attachment is an object, so its
          // file name and MIME type are not part of the floor.
          if (const std::string* s = item.as_string()) copies.push_back(*s);
        }
      }
    }
    benchmark::DoNotOptimize(copies);
  }
}
BENCHMARK(BM_JournalCopyStrings);

}  // namespace

BENCHMARK_MAIN();
