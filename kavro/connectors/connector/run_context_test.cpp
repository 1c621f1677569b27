/*
 * Checks the run context against a sink that records what reaches it. Each test, or each table
 * row, builds its own sink and context, since the seen sets and counters carry over from one push
 * to the next. Results are read on both sides: the return value and stats() show what the context
 * counted, while the sink's call texts show what was actually sent.
 */
#include "kavro/connectors/connector/run_context.hpp"

#include <gtest/gtest.h>

#include "kavro/connectors/connector/testing/recording_sink.hpp"

namespace kavro::connectors {
namespace {

using core::MarketType;
using test::RecordingSink;

// Sets just the fields that deduplication and instrument tracking read; the default symbol lets
// tests about ids ignore instruments.
db::Execution exec(std::string stream, std::string id, std::string symbol = "BTCUSDT",
                   MarketType market = MarketType::Spot) {
  db::Execution e;
  e.stream = std::move(stream);
  e.external_id = std::move(id);
  e.instrument = {std::move(symbol), market};
  return e;
}

// Without the last argument the row names no instrument, which is the case where the context
// records none.
db::LedgerEntry ledger(std::string stream, std::string id, std::optional<core::InstrumentKey> instrument = {}) {
  db::LedgerEntry l;
  l.stream = std::move(stream);
  l.external_id = std::move(id);
  l.instrument = std::move(instrument);
  return l;
}

// The batches of a row are pushed in order into one context. In the row "batch already pushed" the
// second batch holds the same two ids reversed: it forwards 0, and the sink sees a single call,
// because a batch with nothing left is not sent.
TEST(RunContext, ExecutionsDeduplicatedByStreamAndId) {
  const struct {
    const char* name;
    std::vector<std::vector<std::pair<const char*, const char*>>> batches;  // (stream, id)
    std::vector<std::uint64_t> forwarded;
    std::vector<std::string> calls;
    std::vector<std::string> streams;
  } cases[] = {
      {"repeat within a batch", {{{"spot", "1"}, {"spot", "1"}}}, {1}, {"executions:1"}, {"spot"}},
      {"same id in two streams", {{{"spot", "1"}, {"margin", "1"}}}, {2}, {"executions:2"}, {"spot", "margin"}},
      {"batch already pushed", {{{"spot", "1"}, {"spot", "2"}}, {{"spot", "2"}, {"spot", "1"}}}, {2, 0},
       {"executions:2"}, {"spot"}},
      {"streams in order of first appearance", {{{"b", "1"}}, {{"a", "1"}, {"b", "2"}}}, {1, 2},
       {"executions:1", "executions:2"}, {"b", "a"}},
      {"empty batch", {{}}, {0}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ConnectorCtx ctx(sink);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < c.batches.size(); ++i) {
      std::vector<db::Execution> batch;
      for (const auto& [s, id] : c.batches[i]) batch.push_back(exec(s, id));
      auto n = ctx.push_executions(std::move(batch));
      ASSERT_TRUE(n);
      // Checked per batch, since a total alone would not show in which push a repeat was dropped.
      EXPECT_EQ(*n, c.forwarded[i]);
      total += *n;
    }
    EXPECT_EQ(sink.calls, c.calls);
    EXPECT_EQ(ctx.stats().streams, c.streams);
    EXPECT_EQ(ctx.stats().executions, total);
  }
}

// Where a venue numbers fills per symbol, the same id on two symbols of one
// stream is two fills; within one scope it is still one.
TEST(RunContext, ExecutionsDeduplicatedWithinTheirIdScope) {
  RecordingSink sink;
  ConnectorCtx ctx(sink);
  // The symbol serves as both instrument and scope. It is copied into the execution first and
  // moved into the scope afterwards.
  auto scoped = [](std::string id, std::string symbol) {
    db::Execution e = exec("spot", std::move(id), symbol);
    e.id_scope = std::move(symbol);
    return e;
  };
  // The third fill repeats the first one's scope and id, so two of the three are forwarded.
  auto n = ctx.push_executions({scoped("5001", "BTCUSDT"), scoped("5001", "ETHUSDT"), scoped("5001", "BTCUSDT")});
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  // The scoped key is remembered between pushes, so a later batch with the same fill forwards
  // nothing.
  EXPECT_EQ(ctx.push_executions({scoped("5001", "ETHUSDT")}).value(), 0u);
  // An unscoped fill with the same id is not one of the scoped ones.
  EXPECT_EQ(ctx.push_executions({exec("spot", "5001")}).value(), 1u);
  // The total is 2 from the first push, 0 from the second and 1 from the unscoped fill.
  EXPECT_EQ(ctx.stats().executions, 3u);
}

TEST(RunContext, LedgerDeduplicatesWithoutCollectingStreams) {
  RecordingSink sink;
  ConnectorCtx ctx(sink);
  // Id 1 occurs in two streams: the repeat within funding is dropped and the fees row is kept.
  std::vector<db::LedgerEntry> rows{ledger("funding", "1"), ledger("funding", "1"), ledger("fees", "1")};
  auto n = ctx.push_ledger(std::move(rows));
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(ctx.stats().ledger, 2u);
  EXPECT_TRUE(ctx.stats().streams.empty());
  // Only rows naming an instrument add one.
  auto sent = ctx.add_used_instruments({});
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, 0u);
  EXPECT_TRUE(sink.warnings.empty());
}

// An empty position list is a statement that the stream holds nothing, so it must reach the sink,
// while empty lists of the other kinds carry no news. The single expected call proves both halves.
TEST(RunContext, EmptyBatchesSkipTheSinkExceptPositions) {
  RecordingSink sink;
  ConnectorCtx ctx(sink);
  ASSERT_EQ(ctx.push_orders({}).value(), 0u);
  ASSERT_TRUE(ctx.push_level_events({}));
  ASSERT_TRUE(ctx.push_balances_if_any({}));
  ASSERT_TRUE(ctx.set_stream_positions("futures", {}));
  EXPECT_EQ(sink.calls, std::vector<std::string>{"positions:futures:0"});
}

// The same order pushed twice in one batch is forwarded and counted twice; the context keeps no
// seen set for orders.
TEST(RunContext, OrdersAreNotDeduplicated) {
  RecordingSink sink;
  ConnectorCtx ctx(sink);
  db::Order o;
  o.external_id = "9";
  o.instrument = {"ETHUSDT", MarketType::Perpetual};
  ASSERT_EQ(ctx.push_orders({o, o}).value(), 2u);
  EXPECT_EQ(ctx.stats().orders, 2u);
}

// In the first row B is traded twice under different ids, so both fills are forwarded but the
// instrument is used once. That leaves 11 symbols: ten are named, L is cut and the ellipsis
// appears. The second row has exactly ten, the largest number shown in full. Symbols are pushed in
// descending order to show that the list is sorted.
TEST(RunContext, MissingInstrumentsWarning) {
  const struct {
    std::vector<const char*> symbols;
    std::string warning;
  } cases[] = {
      {{"L", "K", "J", "I", "H", "G", "F", "E", "D", "C", "B", "B"},
       "Specifiche non disponibili per 11 strumenti non più quotati (B, C, D, E, F, G, H, I, J, K, …): dimensione "
       "contratto assunta 1"},
      {{"J", "I", "H", "G", "F", "E", "D", "C", "B", "A"},
       "Specifiche non disponibili per 10 strumenti non più quotati (A, B, C, D, E, F, G, H, I, J): dimensione "
       "contratto assunta 1"},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    ConnectorCtx ctx(sink);
    std::vector<db::Execution> batch;
    int id = 0;
    // Each fill gets its own id, or deduplication would drop all but the first.
    for (const char* s : c.symbols) batch.push_back(exec("spot", std::to_string(id++), s));
    ASSERT_TRUE(ctx.push_executions(std::move(batch)));
    ASSERT_TRUE(ctx.add_used_instruments({}));
    EXPECT_EQ(sink.warnings, std::vector<std::string>{c.warning});
  }
}

// Known instruments are matched by symbol and market together: the known ETH perpetual does not
// cover ETH spot, which is built with defaults and named in the warning beside BTC.
TEST(RunContext, UsedInstrumentsOrderedBySymbolThenMarketAndTakenFromKnown) {
  RecordingSink sink;
  ConnectorCtx ctx(sink);
  ASSERT_TRUE(ctx.push_executions({exec("s", "1", "ETH", MarketType::Perpetual), exec("s", "2", "ETH", MarketType::Spot),
                                   exec("s", "3", "BTC", MarketType::Futures)}));
  KnownInstruments known;
  auto eth = core::Instrument::make("ETH", MarketType::Perpetual, core::AssetClass::Crypto);
  // A size other than the assumed 1 proves that the entry was taken from known and not rebuilt.
  eth.contract_size = core::Decimal::from_i64(10);
  insert_known_instrument(known, eth);
  auto n = ctx.add_used_instruments(known);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 3u);
  // Stops the test here if the size is wrong, because the lines below index the vector.
  ASSERT_EQ(sink.instruments.size(), 3u);
  EXPECT_EQ(sink.instruments[0].symbol, "BTC");
  EXPECT_EQ(sink.instruments[1].market, MarketType::Spot);
  EXPECT_EQ(sink.instruments[2].market, MarketType::Perpetual);
  EXPECT_EQ(sink.instruments[2].contract_size, core::Decimal::from_i64(10));
  EXPECT_EQ(sink.instruments[0].asset_class, core::AssetClass::Crypto);
  EXPECT_EQ(sink.warnings, std::vector<std::string>{"Specifiche non disponibili per 2 strumenti non più quotati "
                                                    "(BTC, ETH): dimensione contratto assunta 1"});
}

// Both warning methods share one memory, so the same text sent through each reaches the sink once.
// The second half shows the order inside a push: the id and the counter are recorded before the
// sink is called, and a failure does not undo them.
TEST(RunContext, WarnOnceAndSinkFailureKeepsCounters) {
  RecordingSink sink;
  ConnectorCtx ctx(sink);
  ctx.warn_once("lento");
  ctx.warn_once_text("lento");
  EXPECT_EQ(sink.warnings.size(), 1u);
  EXPECT_EQ(ctx.stats().warnings, std::vector<std::string>{"lento"});

  sink.fail = true;
  auto n = ctx.push_executions({exec("spot", "1")});
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, ConnectorError::Kind::Storage);
  EXPECT_EQ(ctx.stats().executions, 1u);
  sink.fail = false;
  // Pushing the failed fill again in the same run therefore forwards nothing.
  EXPECT_EQ(ctx.push_executions({exec("spot", "1")}).value(), 0u);  // remembered as seen

  SyncStats taken = ctx.take_stats();
  // The counter still holds the one execution whose delivery failed, as the repeat added 0.
  EXPECT_EQ(taken.executions, 1u);
  EXPECT_EQ(ctx.stats(), SyncStats{});
}

}  // namespace
}  // namespace kavro::connectors
