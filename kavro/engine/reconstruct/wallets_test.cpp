// Positions of separate wallets on one instrument (Binance cross and
// isolated margin) and the average price of inverse contracts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavro/core/fingerprint.hpp"
#include "kavro/engine/reconstruct/harmonic.hpp"
#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine {
namespace {

using core::Direction;
using core::TradeStatus;
using namespace testing;

// What one trade must show; decimals as normalised text.
struct Want {
  // Direction, status, quantities and prices must match exactly; only the gross is compared with a
  // tolerance.
  Direction direction;
  TradeStatus status;
  // The quantities and averages are matched with to_string() output, so scale counts: "0.10" would
  // not match "0.1".
  const char* entry_qty;
  const char* avg_entry;
  const char* exit_qty;
  const char* avg_exit;  // "" for none
  const char* gross;
  std::vector<std::string> legs;  // external ids, in leg order
};

// Strips trailing zeros so that a failure message shows a short number. The comparisons themselves
// do not go through it.
std::string text(const Decimal& d) { return d.normalize().to_string(); }

// `gross_tolerance`: 0 where the gross is exact; inverse P&L is rounded to
// 16 places per exit, so it is compared with the exact fraction within that.
void expect_trades(const ReconstructionOutput& out, const std::vector<Want>& want, const std::string& name,
                   const std::string& instrument, const char* gross_tolerance = "0") {
  // A fatal assertion leaves only this helper, not the calling test. It has to come before the
  // loop, which indexes out.trades by the size of want.
  ASSERT_EQ(out.trades.size(), want.size()) << name;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Trade& t = out.trades[i];
    const Want& w = want[i];
    // Every failure inside this pass of the loop carries the case name and the trade's index,
    // which a table-driven test needs to show the row that broke.
    SCOPED_TRACE(name + " trade " + std::to_string(i));
    EXPECT_EQ(t.direction, w.direction);
    EXPECT_EQ(t.status, w.status);
    // Stored as built: the text itself, not only the number, must be exact.
    EXPECT_EQ(t.entry_qty.to_string(), w.entry_qty);
    EXPECT_EQ(t.avg_entry.to_string(), w.avg_entry);
    EXPECT_EQ(t.exit_qty.to_string(), w.exit_qty);
    // A trade without exits has no average at all, not an average of zero, so an absent value is
    // mapped to the empty text used in the tables.
    EXPECT_EQ(t.avg_exit ? t.avg_exit->to_string() : "", w.avg_exit);
    // Open trades must have a gross too, "0" before the first exit. The assertion is fatal because
    // the next line dereferences the value.
    ASSERT_TRUE(t.gross_pnl.has_value());
    // With the default tolerance of "0" this demands numeric equality; the scale of the gross is
    // not checked, unlike that of the averages.
    EXPECT_LE((*t.gross_pnl - D(w.gross)).abs(), D(gross_tolerance)) << text(*t.gross_pnl) << " vs " << w.gross;
    std::vector<std::string> legs;
    // Order matters here: the legs are compared as a sequence, so a trade with the right fills in
    // the wrong order fails.
    for (const TradeLeg& l : t.legs) legs.push_back(std::to_string(l.execution_id));
    EXPECT_EQ(legs, w.legs);
    // The key names the trade's first entry fill, whatever else the
    // instrument holds.
    const std::string first = "x" + w.legs.front();
    // The key is rebuilt from account, instrument text, first entry and direction. The wallet is
    // not a part of it, so two wallets' trades on one pair differ through their first fills.
    EXPECT_EQ(t.key, core::fingerprint({kAccountId.to_string(), instrument, first,
                                         w.direction == Direction::Long ? "long" : "short"}));
  }
}

// A fill of the margin pair. Both wallets share symbol and market type, so the stream is the one
// field that tells a cross fill from an isolated one.
Execution margin_fill(std::int64_t id, bool isolated, core::Side side, const char* qty, const char* price,
                      std::int64_t time) {
  Execution e = exec(id, side, qty, price, time);
  e.stream = isolated ? "margin_isolated" : "margin";
  e.symbol = "ETHUSDT";
  e.market = core::MarketType::Margin;
  return e;
}
// Names for the bool of margin_fill, so that each row of a table shows which wallet a fill belongs
// to.
constexpr bool kIso = true;
constexpr bool kCross = false;
constexpr auto kBuy = core::Side::Buy;
constexpr auto kSell = core::Side::Sell;

// The spot-like margin instrument for the wallet tests: it has no settle currency, and its account
// nets, so a sell reduces an open long instead of opening a second position beside it.
Fixture margin_pair() {
  Fixture f;
  f.instrument.symbol = "ETHUSDT";
  f.instrument.market = core::MarketType::Margin;
  f.instrument.base = "ETH";
  f.instrument.quote = "USDT";
  f.instrument.settle.reset();
  f.account.position_mode = core::PositionMode::Netting;
  return f;
}

// Each row lists fills in time order and the trades they must give, sorted by the time of their
// first fill and not by wallet. Where the cross buy comes at 10 and the isolated one at 12, the
// cross trade is therefore expected first.
TEST(Wallets, CrossAndIsolatedMarginArePositionsApart) {
  using enum Direction;
  const auto Open = TradeStatus::Open;
  const auto Closed = TradeStatus::Closed;
  struct Case {
    std::string name;
    std::vector<Execution> fills;
    std::vector<Want> trades;
  };
  // In the last row the isolated exits average (0.04 × 3000 + 0.06 × 3020) / 0.1 = 3012. The cross
  // trade adds 0.05 at 2940 after its partial exit, which moves its average to 443 / 0.15 =
  // 2953.33…, yet its gross stays 0.05 × (3010 − 2960) = 2.5: an exit is measured against the
  // average held when it happened.
  const std::vector<Case> cases = {
      {"cross only, closed",
       {margin_fill(6002, kCross, kBuy, "0.05", "2960", 10), margin_fill(6003, kCross, kSell, "0.05", "3010", 20)},
       {{Long, Closed, "0.05", "2960", "0.05", "3010", "2.5", {"6002", "6003"}}}},
      {"cross only, open",
       {margin_fill(6002, kCross, kBuy, "0.05", "2960", 10)},
       {{Long, Open, "0.05", "2960", "0", "", "0", {"6002"}}}},
      {"isolated only, open",
       {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5)},
       {{Long, Open, "0.05", "2950", "0", "", "0", {"6101"}}}},
      {"isolated only, closed",
       {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5), margin_fill(6102, kIso, kSell, "0.05", "3000", 30)},
       {{Long, Closed, "0.05", "2950", "0.05", "3000", "2.5", {"6101", "6102"}}}},
      // What merged the two wallets into one open trade averaged at 2955.
      {"both: isolated open, cross closed",
       {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5), margin_fill(6002, kCross, kBuy, "0.05", "2960", 10),
        margin_fill(6003, kCross, kSell, "0.05", "3010", 20)},
       {{Long, Open, "0.05", "2950", "0", "", "0", {"6101"}},
        {Long, Closed, "0.05", "2960", "0.05", "3010", "2.5", {"6002", "6003"}}}},
      {"both: isolated closed, cross open",
       {margin_fill(6002, kCross, kBuy, "0.05", "2960", 10), margin_fill(6101, kIso, kBuy, "0.05", "2950", 12),
        margin_fill(6102, kIso, kSell, "0.05", "2990", 20)},
       {{Long, Open, "0.05", "2960", "0", "", "0", {"6002"}},
        {Long, Closed, "0.05", "2950", "0.05", "2990", "2", {"6101", "6102"}}}},
      {"both closed, interleaved",
       {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5), margin_fill(6002, kCross, kBuy, "0.05", "2960", 10),
        margin_fill(6102, kIso, kSell, "0.05", "3000", 15), margin_fill(6003, kCross, kSell, "0.05", "3010", 20)},
       {{Long, Closed, "0.05", "2950", "0.05", "3000", "2.5", {"6101", "6102"}},
        {Long, Closed, "0.05", "2960", "0.05", "3010", "2.5", {"6002", "6003"}}}},
      // A cross sell beside an isolated long opens a short of its own, it
      // does not close the isolated position.
      {"both: cross short beside isolated long",
       {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5), margin_fill(6002, kCross, kSell, "0.05", "2990", 10),
        margin_fill(6003, kCross, kBuy, "0.05", "2970", 20)},
       {{Long, Open, "0.05", "2950", "0", "", "0", {"6101"}},
        {Short, Closed, "0.05", "2990", "0.05", "2970", "1", {"6002", "6003"}}}},
      {"both with partial closes",
       {margin_fill(6101, kIso, kBuy, "0.1", "2950", 5), margin_fill(6002, kCross, kBuy, "0.1", "2960", 10),
        margin_fill(6102, kIso, kSell, "0.04", "3000", 15), margin_fill(6003, kCross, kSell, "0.05", "3010", 20),
        margin_fill(6103, kIso, kSell, "0.06", "3020", 25), margin_fill(6004, kCross, kBuy, "0.05", "2940", 30)},
       {{Long, Closed, "0.1", "2950", "0.1", "3012", "6.2", {"6101", "6102", "6103"}},
        {Long, Open, "0.15", "2953.3333333333333333333333333", "0.05", "3010", "2.5", {"6002", "6003", "6004"}}}},
  };
  // Every case starts from a new fixture, so no fills carry over from the row before.
  for (const Case& c : cases) {
    Fixture f = margin_pair();
    f.executions = c.fills;
    // Both wallets expect the same instrument text; being separate positions does not make them
    // separate instruments.
    expect_trades(f.run(), c.trades, c.name, "ETHUSDT:margin");
  }
}

// The scope is the text that keeps positions apart. Cross fills get the empty scope, while
// isolated ones get the stream name and the pair, since each isolated pair holds a position of its
// own.
TEST(Wallets, EachIsolatedPairIsItsOwnScope) {
  Execution cross = margin_fill(1, kCross, kBuy, "1", "1", 1);
  Execution iso = margin_fill(2, kIso, kBuy, "1", "1", 1);
  EXPECT_EQ(position_scope(cross), "");
  EXPECT_EQ(position_scope(iso), "margin_isolated:ETHUSDT");
  // The symbol is upper-cased in the scope; otherwise two spellings of one pair would split a
  // single position in two.
  iso.symbol = "ethusdt";
  EXPECT_EQ(position_scope(iso), "margin_isolated:ETHUSDT");
  iso.symbol = "BTCUSDT";
  EXPECT_EQ(position_scope(iso), "margin_isolated:BTCUSDT");
}

// A trade whose first entry fill stays the same keeps its key when the
// wallets are walked apart: the isolated trade keeps the merged trade's.
TEST(Wallets, KeysOfTradesWithTheSameFirstEntryStay) {
  Fixture f = margin_pair();
  f.executions = {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5), margin_fill(6002, kCross, kBuy, "0.05", "2960", 10),
                  margin_fill(6003, kCross, kSell, "0.05", "3010", 20)};
  const auto apart = f.run();
  // Moving the isolated fill to the cross stream puts all three fills into one position. The fills
  // are otherwise unchanged, so any difference between the two runs comes from the wallet alone.
  for (auto& e : f.executions) e.stream = "margin";
  const auto merged = f.run();
  // Both sizes are checked fatally because the lines below index the trades.
  ASSERT_EQ(merged.trades.size(), 1u);
  ASSERT_EQ(apart.trades.size(), 2u);
  // Both trades start with fill 6101, so their keys agree. The cross trade starts with 6002, which
  // was only a later entry of the merged trade, and so gets a key of its own.
  EXPECT_EQ(apart.trades[0].key, merged.trades[0].key);
  EXPECT_NE(apart.trades[1].key, merged.trades[0].key);
  // (0.05 × 2950 + 0.05 × 2960) / 0.1 = 2955, which proves that the second run really merged the
  // wallets.
  EXPECT_EQ(merged.trades[0].avg_entry.to_string(), "2955");
}

// Interest of an isolated pair falls while both wallets hold a position:
// it is the isolated trade's, not an ambiguous cost of two trades.
TEST(Wallets, IsolatedInterestGoesToTheIsolatedPosition) {
  // The cross trade stays open until 100 and the isolated one is never closed, so at 50 and 60
  // both are held. Time alone cannot assign the interest; the stream of the entry has to.
  Fixture f = margin_pair();
  f.executions = {margin_fill(6101, kIso, kBuy, "0.05", "2950", 5), margin_fill(6002, kCross, kBuy, "0.05", "2960", 10),
                  margin_fill(6003, kCross, kSell, "0.05", "3010", 100)};
  LedgerEntry interest = ledger(1, core::LedgerKind::Interest, "-0.01", 50);
  interest.stream = "margin_isolated";
  interest.symbol = "ETHUSDT";
  LedgerEntry other = ledger(2, core::LedgerKind::Interest, "-0.02", 60);
  other.stream = "margin";
  other.symbol = "ETHUSDT";
  f.ledger_entries = {interest, other};
  const auto out = f.run();
  ASSERT_EQ(out.trades.size(), 2u);
  // The ledger amounts are negative and the fees positive: interest of -0.01 is a cost of 0.01.
  EXPECT_EQ(out.trades[0].other_fees.to_string(), "0.01");
  EXPECT_EQ(out.trades[0].ledger_ids, std::vector<std::int64_t>{1});
  EXPECT_EQ(out.trades[1].other_fees.to_string(), "0.02");
  EXPECT_EQ(out.trades[1].ledger_ids, std::vector<std::int64_t>{2});
  for (const auto& w : out.warnings) EXPECT_NE(w.code, "ambiguous_ledger");
  // Together with the id lists above this shows that each entry is booked once, to one trade, with
  // none left over.
  EXPECT_TRUE(out.unattributed_ledger_ids.empty());
}

// ---- inverse contracts ------------------------------------------------------------

Fixture inverse_perp(const char* symbol, const char* size) {
  Fixture f;
  f.instrument.symbol = symbol;
  f.instrument.inverse = true;
  // Takes the first three characters as the base asset, "BTC" from "BTCUSD_PERP", so the helper
  // suits only symbols with a three-letter base.
  f.instrument.base = std::string(symbol).substr(0, 3);
  f.instrument.quote = "USD";
  // Inverse contracts settle in the base coin, which is why the expected gross figures are tiny
  // coin amounts and not dollars.
  f.instrument.settle = f.instrument.base;
  f.instrument.contract_size = D(size);
  return f;
}

// A long earns contracts × size × (1/entry − 1/exit): 1 × 100 × (1/91000 − 1/92000) =
// 0.0000119445…. The contract size cancels out of the average. Two equal fills at 3001 and 3007
// average 2 × 3001 × 3007 / 6008 = 3003.997…, a little below the arithmetic mean of 3004, so a
// plain weighted mean would fail these rows.
TEST(InverseAverage, OneFillIsItsPriceSeveralTheirTrueQuotient) {
  using enum Direction;
  const auto Open = TradeStatus::Open;
  const auto Closed = TradeStatus::Closed;
  struct Case {
    std::string name;
    const char* symbol;
    const char* size;
    std::vector<Execution> fills;
    Want trade;
  };
  // Expected averages: Σq / Σ(q/p) as exact fractions, rounded once as a
  // Decimal division rounds (28 places at most, mantissa below 2^96).
  const std::vector<Case> cases = {
      {"one fill, open", "BTCUSD_PERP", "100", {buy(1, "1", "92500", 1)},
       {Long, Open, "1", "92500", "0", "", "0", {"1"}}},
      {"one fill each way", "BTCUSD_PERP", "100", {buy(1, "1", "91000", 1), sell(2, "1", "92000", 2)},
       {Long, Closed, "1", "91000", "1", "92000", "0.000011944577161968466316", {"1", "2"}}},
      {"one fill each way, short", "ETHUSD_PERP", "10", {sell(1, "2", "3000", 1), buy(2, "2", "3050", 2)},
       {Short, Closed, "2", "3000", "2", "3050", "-0.000109289617486338797814", {"1", "2"}}},
      {"two fills", "ETHUSD_PERP", "10", {buy(1, "1", "3001", 1), buy(2, "1", "3007", 2), sell(3, "2", "3013", 3)},
       {Long, Closed, "2", "3003.9970039946737683089214381", "2", "3013", "0.000019893831091393870187", {"1", "2", "3"}}},
      {"two fills at tick prices", "BTCUSD_PERP", "100",
       {buy(1, "1", "91000.5", 1), buy(2, "2", "92999.9", 2)},
       {Long, Open, "3", "92323.74221266184947031082444", "0", "", "0", {"1", "2"}}},
      {"three fills, two partial exits", "ETHUSD_PERP", "10",
       {buy(1, "1", "3001", 1), buy(2, "2", "3007", 2), buy(3, "4", "3011", 3), sell(4, "2", "3023", 4),
        sell(5, "1", "3029", 5)},
       {Long, Open, "7", "3008.4244957307431304865779033", "3", "3024.99735711925999339279815",
        "0.000054632948159279780704", {"1", "2", "3", "4", "5"}}},
      {"three fills at tick prices, closed", "BTCUSD_PERP", "100",
       {buy(1, "1", "90000.3", 1), buy(2, "2", "91234.7", 2), buy(3, "3", "92500.1", 3), sell(4, "6", "92000", 4)},
       {Long, Closed, "6", "91652.09042949430383191734363", "6", "92000", "0.000024756396162782828876", {"1", "2", "3", "4"}}},
      {"three exits", "BTCUSD_PERP", "100",
       {sell(1, "3", "92000", 1), buy(2, "1", "91000", 2), buy(3, "1", "91007", 3), buy(4, "1", "91013", 4)},
       {Short, Closed, "3", "92000", "3", "91006.66635655337548874386358", "0.000035592243686095115710", {"1", "2", "3", "4"}}},
  };
  for (const Case& c : cases) {
    Fixture f = inverse_perp(c.symbol, c.size);
    f.executions = c.fills;
    // The fills must name the instrument of the case, so their symbol is overwritten before the
    // run.
    for (auto& e : f.executions) e.symbol = c.symbol;
    // Only the gross gets a tolerance, for the rounding of up to three exits in a row of the
    // table; the averages must still match digit for digit.
    expect_trades(f.run(), {c.trade}, c.name, std::string(c.symbol) + ":perpetual", "0.0000000000000005");
  }
}

TEST(InverseAverage, HarmonicMeanEdges) {
  // Nothing to average.
  EXPECT_FALSE(HarmonicMean().value().has_value());
  // Fills at one price in different scales: that price, whatever the count.
  HarmonicMean same;
  // Forty additions of 1/3000, which has no finite decimal form, would show drift if the terms
  // were rounded and added up.
  for (int i = 0; i < 40; ++i) same.add(D("0.37"), i % 2 ? D("3000.0") : D("3000"));
  EXPECT_EQ(same.value()->normalize().to_string(), "3000");
  // A quotient below one keeps 28 places; a large one as many as fit.
  HarmonicMean small;
  small.add(D("1"), D("0.3"));
  small.add(D("2"), D("0.7"));
  EXPECT_EQ(small.value()->to_string(), "0.4846153846153846153846153846");  // 3 / (1/0.3 + 2/0.7) = 63/130
  HarmonicMean big;
  // These prices are close to the Decimal limit of about 7.9 × 10^28, so their product does not
  // fit in a Decimal. The result does: 2 × 7 / (7 + 1) × 10^28 = 1.75 × 10^28.
  big.add(D("1"), D("70000000000000000000000000000"));
  big.add(D("1"), D("10000000000000000000000000000"));
  EXPECT_EQ(big.value()->to_string(), "17500000000000000000000000000");
  // Thousands of fills at prices with no common factor: the sum carried on
  // at 120 places (from the first fill, or once the exact denominator is
  // long) gives what the exact fraction gives.
  HarmonicMean exact(std::size_t{1} << 30);
  // The constructor argument limits how long the exact denominator may grow. The huge limit above
  // keeps the sum exact to the end, the default switches at some point, and 1 switches at once.
  HarmonicMean bounded;
  HarmonicMean fixed_at_once(1);
  for (int i = 0; i < 3000; ++i) {
    // Quantities run through 0.01 to 0.07 and prices rise by 0.02 from 90000.01 to 90059.99, so
    // the weights differ from fill to fill.
    const Decimal qty = Decimal::from_scaled(1 + i % 7, 2);
    const Decimal price = Decimal::from_scaled(9000001 + 2 * i, 2);
    exact.add(qty, price);
    bounded.add(qty, price);
    fixed_at_once.add(qty, price);
  }
  ASSERT_TRUE(exact.value().has_value());
  EXPECT_EQ(bounded.value()->to_string(), exact.value()->to_string());
  EXPECT_EQ(fixed_at_once.value()->to_string(), exact.value()->to_string());
  // A mean must lie between the lowest and highest price. This guards against all three sums
  // agreeing on a wrong number.
  EXPECT_GT(*exact.value(), D("90000.01"));
  EXPECT_LT(*exact.value(), D("90060.01"));
  // The same fills as the row of three tick prices above, now on the rounded path from the first
  // one; the 28 places must not change.
  HarmonicMean three(1);
  three.add(D("1"), D("90000.3"));
  three.add(D("2"), D("91234.7"));
  three.add(D("3"), D("92500.1"));
  EXPECT_EQ(three.value()->to_string(), "91652.09042949430383191734363");
}

}  // namespace
}  // namespace kavro::engine
