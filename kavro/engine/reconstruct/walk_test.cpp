#include "kavro/engine/reconstruct/walk.hpp"

#include <gtest/gtest.h>

#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine {
namespace {

using core::Direction;
using core::EntryKind;
using core::LegRole;
using namespace testing;

struct WalkRun {
  std::vector<WalkedSegment> segments;
  std::vector<ReconstructionWarning> warnings;
};

WalkRun walk(const std::vector<Execution>& execs, DirectionRestriction restriction,
             std::optional<std::string> base = std::nullopt, std::optional<Decimal> dust = std::nullopt) {
  std::vector<const Execution*> list;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < execs.size(); ++i) {
    list.push_back(&execs[i]);
    indices.push_back(i);
  }
  WalkParams p{std::move(base), dust, restriction};
  WalkRun r;
  r.segments = walk_executions(list, indices, p, r.warnings);
  return r;
}

std::vector<std::string> codes(const WalkRun& r) {
  std::vector<std::string> out;
  for (const auto& w : r.warnings) out.push_back(w.code);
  return out;
}

// Shape of a segment: direction, closed, opened before history, legs as
// (role, execution index, qty, counted).
struct LegShape {
  LegRole role;
  std::size_t index;
  const char* qty;
  const char* counted;
};
void expect_segment(const WalkedSegment& s, Direction dir, bool closed, bool before, const char* max_qty,
                    std::vector<LegShape> legs) {
  EXPECT_EQ(s.direction, dir);
  EXPECT_EQ(s.closed, closed);
  EXPECT_EQ(s.opened_before_history, before);
  EXPECT_EQ(s.max_qty, D(max_qty));
  ASSERT_EQ(s.legs.size(), legs.size());
  for (std::size_t i = 0; i < legs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.legs[i].role, legs[i].role);
    EXPECT_EQ(s.legs[i].execution_index, legs[i].index);
    EXPECT_EQ(s.legs[i].qty, D(legs[i].qty));
    EXPECT_EQ(s.legs[i].counted_qty, D(legs[i].counted));
  }
}

TEST(Walk, RoundTripAndOpenRemainder) {
  const auto r = walk({buy(1, "1", "100", 1), sell(2, "1", "110", 2), buy(3, "2", "100", 3)},
                      DirectionRestriction::Any);
  ASSERT_EQ(r.segments.size(), 2u);
  expect_segment(r.segments[0], Direction::Long, true, false, "1",
                 {{LegRole::Entry, 0, "1", "1"}, {LegRole::Exit, 1, "1", "1"}});
  expect_segment(r.segments[1], Direction::Long, false, false, "2", {{LegRole::Entry, 2, "2", "2"}});
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Walk, FlipInOneFillSplitsFeeAndKeepsPnlOnClosedPart) {
  auto s = sell(2, "3", "110", 2);
  s.fee = D("1");
  s.realized_pnl = D("3");
  s.swap = D("0.6");
  const auto r = walk({buy(1, "1", "100", 1), s}, DirectionRestriction::Any);
  ASSERT_EQ(r.segments.size(), 2u);
  expect_segment(r.segments[0], Direction::Long, true, false, "1",
                 {{LegRole::Entry, 0, "1", "1"}, {LegRole::Exit, 1, "1", "1"}});
  expect_segment(r.segments[1], Direction::Short, false, false, "2", {{LegRole::Entry, 1, "2", "2"}});
  const WalkLeg& exit = r.segments[0].legs[1];
  const WalkLeg& entry = r.segments[1].legs[0];
  EXPECT_TRUE(exit.fee->identical(D("0.3333333333333333")));
  EXPECT_TRUE(entry.fee->identical(D("0.6666666666666667")));
  EXPECT_EQ(*exit.realized_pnl, D("1"));
  EXPECT_EQ(*exit.swap, D("0.2"));
  EXPECT_FALSE(entry.realized_pnl.has_value());
  EXPECT_FALSE(entry.swap.has_value());
  EXPECT_TRUE(r.warnings.empty());
}

TEST(Walk, ExcessThatCannotReverseBecomesExitOnlySegment) {
  struct Case {
    const char* name;
    std::optional<EntryKind> entry;
    DirectionRestriction restriction;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"marked out", EntryKind::Out, DirectionRestriction::Any, {"exit_exceeds_position"}},
      {"spot long only", std::nullopt, DirectionRestriction::LongOnly, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = sell(2, "3", "110", 2);
    s.entry = c.entry;
    const auto r = walk({buy(1, "1", "100", 1), s}, c.restriction);
    ASSERT_EQ(r.segments.size(), 2u);
    expect_segment(r.segments[0], Direction::Long, true, false, "1",
                   {{LegRole::Entry, 0, "1", "1"}, {LegRole::Exit, 1, "1", "1"}});
    expect_segment(r.segments[1], Direction::Long, true, true, "2", {{LegRole::Exit, 1, "2", "2"}});
    EXPECT_EQ(codes(r), c.warnings);
  }
}

TEST(Walk, OrphanExitsCollectByDirection) {
  // A spot sell before any buy: an exit-only long that the next buy releases.
  {
    const auto r = walk({sell(1, "1", "100", 1), buy(2, "1", "100", 2)}, DirectionRestriction::LongOnly);
    ASSERT_EQ(r.segments.size(), 2u);
    expect_segment(r.segments[0], Direction::Long, true, true, "1", {{LegRole::Exit, 0, "1", "1"}});
    expect_segment(r.segments[1], Direction::Long, false, false, "1", {{LegRole::Entry, 1, "1", "1"}});
  }
  // Three sells marked out while flat, then a buy marked out.
  {
    std::vector<Execution> xs{sell(1, "1", "100", 1), sell(2, "0.5", "100", 2), sell(3, "1.5", "100", 3),
                              buy(4, "2", "100", 4)};
    for (auto& x : xs) x.entry = EntryKind::Out;
    const auto r = walk(xs, DirectionRestriction::Any);
    ASSERT_EQ(r.segments.size(), 2u);
    expect_segment(r.segments[0], Direction::Long, true, true, "3",
                   {{LegRole::Exit, 0, "1", "1"}, {LegRole::Exit, 1, "0.5", "0.5"}, {LegRole::Exit, 2, "1.5", "1.5"}});
    expect_segment(r.segments[1], Direction::Short, true, true, "2", {{LegRole::Exit, 3, "2", "2"}});
    EXPECT_TRUE(r.warnings.empty());
  }
}

TEST(Walk, SpotFeeInBaseAssetAndDust) {
  auto b = buy(1, "1", "100", 1);
  b.fee = D("0.001");
  b.fee_asset = "btc";
  {
    const auto r = walk({b, sell(2, "0.999", "110", 2)}, DirectionRestriction::LongOnly, "BTC");
    ASSERT_EQ(r.segments.size(), 1u);
    expect_segment(r.segments[0], Direction::Long, true, false, "0.999",
                   {{LegRole::Entry, 0, "1", "0.999"}, {LegRole::Exit, 1, "0.999", "0.999"}});
  }
  // The same fee does not count off a position outside spot.
  {
    const auto r = walk({b, sell(2, "0.999", "110", 2)}, DirectionRestriction::LongOnly);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_FALSE(r.segments[0].closed);
  }
  struct DustCase {
    const char* step;
    bool closed;
  };
  for (const DustCase c : {DustCase{"0.0001", true}, DustCase{"0.00004", false}}) {
    SCOPED_TRACE(c.step);
    const auto r = walk({buy(1, "1", "100", 1), sell(2, "0.99996", "110", 2)}, DirectionRestriction::LongOnly,
                        "BTC", D(c.step));
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].closed, c.closed);
    EXPECT_EQ(r.segments[0].notes.size(), c.closed ? 1u : 0u);
    if (c.closed) {
      EXPECT_EQ(r.segments[0].notes[0], kDustNote);
    }
  }
  // Dust never closes a position of a two-way group.
  const auto r = walk({buy(1, "1", "100", 1), sell(2, "0.99996", "110", 2)}, DirectionRestriction::Any, "BTC",
                      D("0.0001"));
  EXPECT_FALSE(r.segments[0].closed);
}

TEST(Walk, InconsistentEntryKindsWarnWithExecutionId) {
  struct Case {
    const char* name;
    std::vector<Execution> execs;
    std::vector<std::string> warnings;
    std::size_t segments;
  };
  auto with = [](Execution e, std::optional<EntryKind> k) {
    e.entry = k;
    return e;
  };
  const std::vector<Case> cases = {
      {"qty zero and negative", {buy(1, "0", "100", 1), buy(2, "-1", "100", 2)}, {"qty_not_positive", "qty_not_positive"}, 0},
      {"in_out while flat", {with(buy(1, "1", "100", 1), EntryKind::InOut)}, {"inout_while_flat"}, 1},
      {"in_out only reduces",
       {buy(1, "2", "100", 1), with(sell(2, "1", "100", 2), EntryKind::InOut)},
       {"inout_without_reversal"},
       1},
      {"exit adds", {buy(1, "1", "100", 1), with(buy(2, "1", "100", 2), EntryKind::Out)}, {"exit_increases_position"}, 1},
      {"entry reduces", {buy(1, "1", "100", 1), with(sell(2, "1", "100", 2), EntryKind::In)}, {"entry_reduces_position"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = walk(c.execs, DirectionRestriction::Any);
    EXPECT_EQ(codes(r), c.warnings);
    EXPECT_EQ(r.segments.size(), c.segments);
    for (const auto& w : r.warnings) {
      ASSERT_TRUE(w.execution_id.has_value());
      EXPECT_GE(*w.execution_id, 1);
    }
  }
  // An execution that adds updates max_qty to the largest open quantity.
  const auto r = walk({buy(1, "1", "100", 1), buy(2, "2", "100", 2), sell(3, "2.5", "100", 3)},
                      DirectionRestriction::Any);
  EXPECT_EQ(r.segments[0].max_qty, D("3"));
}

}  // namespace
}  // namespace kavro::engine
