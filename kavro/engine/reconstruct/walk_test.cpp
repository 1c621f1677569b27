/*
 * Feeds short hand-written fill lists through walk_executions and checks the segments and warnings
 * that come back. The walk helper builds the execution list, indices and parameters, and
 * expect_segment compares the shape of one segment with its expected legs. Fee, P&L and swap
 * shares are checked in the table of closing fills, and the other tests cover exit-only segments,
 * counted quantities, dust and contradictory entry kinds.
 */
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

// The list holds pointers into execs, which stays alive for the whole call. Left at their
// defaults, base takes no fee off a quantity and dust closes no remainder.
WalkRun walk(const std::vector<Execution>& execs, DirectionRestriction restriction,
             std::optional<std::string> base = std::nullopt, std::optional<Decimal> dust = std::nullopt) {
  std::vector<const Execution*> list;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < execs.size(); ++i) {
    list.push_back(&execs[i]);
    // Every execution is walked in the order given, so the index in a leg is the zero-based place
    // in the test's list.
    indices.push_back(i);
  }
  WalkParams p{std::move(base), dust, restriction};
  WalkRun r;
  r.segments = walk_executions(list, indices, p, r.warnings);
  return r;
}

// Codes keep the order in which the walk raised them, so comparing the vectors checks order and
// repeats as well.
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
// The maximum is in counted quantity, so it can be lower than the raw quantity of the entry leg.
void expect_segment(const WalkedSegment& s, Direction dir, bool closed, bool before, const char* max_qty,
                    std::vector<LegShape> legs) {
  EXPECT_EQ(s.direction, dir);
  EXPECT_EQ(s.closed, closed);
  EXPECT_EQ(s.opened_before_history, before);
  EXPECT_EQ(s.max_qty, D(max_qty));
  // A failed assertion returns from this helper only, which is enough to keep the loop from
  // indexing past the segment's legs.
  ASSERT_EQ(s.legs.size(), legs.size());
  for (std::size_t i = 0; i < legs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.legs[i].role, legs[i].role);
    EXPECT_EQ(s.legs[i].execution_index, legs[i].index);
    EXPECT_EQ(s.legs[i].qty, D(legs[i].qty));
    EXPECT_EQ(s.legs[i].counted_qty, D(legs[i].counted));
  }
}

// The sell brings the position back to exactly zero, so the second buy starts a new segment, which
// is still open at the end.
TEST(Walk, RoundTripAndOpenRemainder) {
  const auto r = walk({buy(1, "1", "100", 1), sell(2, "1", "110", 2), buy(3, "2", "100", 3)},
                      DirectionRestriction::Any);
  ASSERT_EQ(r.segments.size(), 2u);
  expect_segment(r.segments[0], Direction::Long, true, false, "1",
                 {{LegRole::Entry, 0, "1", "1"}, {LegRole::Exit, 1, "1", "1"}});
  expect_segment(r.segments[1], Direction::Long, false, false, "2", {{LegRole::Entry, 2, "2", "2"}});
  EXPECT_TRUE(r.warnings.empty());
}

// A fill against the position: the fee is shared by quantity, while the
// broker's realised P&L and swap stay whole with the exit leg when the fill
// reverses (they belong to the position it closes). An excess that cannot
// reverse keeps the quantity split, so the orphan exit carries the rest.
TEST(Walk, ReducingAndReversingFillsShareFeeKeepPnlAndSwap) {
  using O = std::optional<const char*>;
  // An empty optional means the leg must leave that field unset, which is not the same as zero.
  struct Case {
    const char* name;
    const char* position;  // bought first
    const char* closing;   // then sold in one fill
    std::optional<EntryKind> entry;
    O fee, pnl, swap;
    // exit leg of the first segment
    const char* exit_qty;
    O exit_fee, exit_pnl, exit_swap;
    // what the excess becomes: a new short entry, an orphan exit, or nothing
    const char* rest_kind;
    O rest_fee, rest_pnl, rest_swap;
  };
  // Selling 3 against a long of 1 closes one third of the fill. The fee of 1 becomes
  // 0.3333333333333333 with 0.6666666666666667 left over, while a reversal keeps the P&L of 3 and
  // the swap of 0.6 whole on the exit leg. Marked as an exit, the same fill divides them too: P&L
  // 1 and 2, swap 0.2 and 0.4.
  const Case cases[] = {
      {"equal", "1", "1", std::nullopt, "1", "3", "0.6", "1", "1", "3", "0.6", "none", {}, {}, {}},
      {"smaller", "3", "1", std::nullopt, "1", "3", "0.6", "1", "1", "3", "0.6", "none", {}, {}, {}},
      {"larger reverses", "1", "3", std::nullopt, "1", "3", "0.6", "1", "0.3333333333333333", "3", "0.6", "entry",
       "0.6666666666666667", {}, {}},
      {"larger in/out reverses", "1", "3", EntryKind::InOut, "1", "3", "0.6", "1", "0.3333333333333333", "3", "0.6",
       "entry", "0.6666666666666667", {}, {}},
      {"larger, no P&L or swap", "1", "3", std::nullopt, "1", {}, {}, "1", "0.3333333333333333", {}, {}, "entry",
       "0.6666666666666667", {}, {}},
      {"larger, swap only, no fee", "1", "4", std::nullopt, {}, {}, "-0.8", "1", {}, {}, "-0.8", "entry", {}, {}, {}},
      {"larger marked out: orphan keeps the split", "1", "3", EntryKind::Out, "1", "3", "0.6", "1",
       "0.3333333333333333", "1", "0.2", "orphan", "0.6666666666666667", "2", "0.4"},
  };
  const auto expect_opt = [](const std::optional<Decimal>& got, O want, const char* what) {
    SCOPED_TRACE(what);
    // Presence is compared first, so an unset value cannot pass for zero and the dereference below
    // is valid.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_TRUE(got->identical(D(*want))) << got->to_string() << " != " << *want;
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = sell(2, c.closing, "110", 2);
    s.entry = c.entry;
    if (c.fee) s.fee = D(*c.fee);
    if (c.pnl) s.realized_pnl = D(*c.pnl);
    if (c.swap) s.swap = D(*c.swap);
    // The buy has index 0 and the closing sell index 1; the sums further down select the sell's
    // legs by that index.
    const auto r = walk({buy(1, c.position, "100", 1), s}, DirectionRestriction::Any);
    ASSERT_FALSE(r.segments.empty());
    const WalkedSegment& first = r.segments[0];
    ASSERT_EQ(first.legs.size(), 2u);
    const WalkLeg& exit = first.legs[1];
    EXPECT_EQ(exit.role, LegRole::Exit);
    EXPECT_EQ(exit.qty, D(c.exit_qty));
    expect_opt(exit.fee, c.exit_fee, "exit fee");
    expect_opt(exit.realized_pnl, c.exit_pnl, "exit pnl");
    expect_opt(exit.swap, c.exit_swap, "exit swap");
    const std::string kind = c.rest_kind;
    // Covers an exact close as well as a partial one: neither leaves an excess, so no second
    // segment may appear.
    if (kind == "none") {
      EXPECT_EQ(r.segments.size(), 1u);
      continue;
    }
    ASSERT_EQ(r.segments.size(), 2u);
    const WalkedSegment& second = r.segments[1];
    ASSERT_EQ(second.legs.size(), 1u);
    const WalkLeg& rest = second.legs[0];
    // No base asset is given, so raw and counted quantities agree and the excess is a plain
    // difference, such as 3 - 1 = 2.
    EXPECT_EQ(rest.qty, D(c.closing) - D(c.exit_qty));
    if (kind == "entry") {
      EXPECT_EQ(second.direction, Direction::Short);
      EXPECT_FALSE(second.opened_before_history);
      EXPECT_EQ(rest.role, LegRole::Entry);
    } else {
      // The excess is still a sell, and a sell with nothing open is taken as the exit of an
      // earlier long.
      EXPECT_EQ(second.direction, Direction::Long);
      EXPECT_TRUE(second.opened_before_history);
      EXPECT_EQ(rest.role, LegRole::Exit);
    }
    expect_opt(rest.fee, c.rest_fee, "rest fee");
    expect_opt(rest.realized_pnl, c.rest_pnl, "rest pnl");
    expect_opt(rest.swap, c.rest_swap, "rest swap");
    // Nothing of the fill is lost or counted twice.
    const auto total = [&](auto field) {
      // The field arrives as a pointer to member, so one lambda sums fee, P&L and swap. Unset
      // values are skipped, which is why an absent input is expected to total zero.
      Decimal t;
      for (const auto& seg : r.segments) {
        for (const auto& l : seg.legs) {
          if (l.execution_index == 1 && (l.*field)) t = t + *(l.*field);
        }
      }
      return t;
    };
    EXPECT_EQ(total(&WalkLeg::fee), c.fee ? D(*c.fee) : Decimal());
    EXPECT_EQ(total(&WalkLeg::realized_pnl), c.pnl ? D(*c.pnl) : Decimal());
    EXPECT_EQ(total(&WalkLeg::swap), c.swap ? D(*c.swap) : Decimal());
  }
}

// Either an exit mark in a two-way group or a long-only group stops the reversal. Only the marked
// fill warns, since an unmarked sell beyond the position makes no contradictory claim about
// itself.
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
    // Of the 3 sold, 1 closes the long and the other 2 form a long segment of their own that has
    // only an exit.
    expect_segment(r.segments[1], Direction::Long, true, true, "2", {{LegRole::Exit, 1, "2", "2"}});
    EXPECT_EQ(codes(r), c.warnings);
  }
}

TEST(Walk, OrphanExitsCollectByDirection) {
  // A spot sell before any buy: an exit-only long that the next buy releases.
  {
    // The sell has no entry kind; the long-only restriction alone keeps it from opening a short.
    const auto r = walk({sell(1, "1", "100", 1), buy(2, "1", "100", 2)}, DirectionRestriction::LongOnly);
    ASSERT_EQ(r.segments.size(), 2u);
    expect_segment(r.segments[0], Direction::Long, true, true, "1", {{LegRole::Exit, 0, "1", "1"}});
    expect_segment(r.segments[1], Direction::Long, false, false, "1", {{LegRole::Entry, 1, "1", "1"}});
  }
  // Three sells marked out while flat, then a buy marked out.
  {
    std::vector<Execution> xs{sell(1, "1", "100", 1), sell(2, "0.5", "100", 2), sell(3, "1.5", "100", 3),
                              buy(4, "2", "100", 4)};
    // Without the mark, the first sell would open a short in this two-way group.
    for (auto& x : xs) x.entry = EntryKind::Out;
    const auto r = walk(xs, DirectionRestriction::Any);
    ASSERT_EQ(r.segments.size(), 2u);
    // All three sells share one segment, whose maximum is their sum, 1 + 0.5 + 1.5 = 3. The buy
    // closes a short instead, so it starts another.
    expect_segment(r.segments[0], Direction::Long, true, true, "3",
                   {{LegRole::Exit, 0, "1", "1"}, {LegRole::Exit, 1, "0.5", "0.5"}, {LegRole::Exit, 2, "1.5", "1.5"}});
    expect_segment(r.segments[1], Direction::Short, true, true, "2", {{LegRole::Exit, 3, "2", "2"}});
    // Exits with nothing open raise no warning by themselves.
    EXPECT_TRUE(r.warnings.empty());
  }
}

TEST(Walk, SpotFeeInBaseAssetAndDust) {
  auto b = buy(1, "1", "100", 1);
  b.fee = D("0.001");
  // Lower case on purpose: the base asset is passed as "BTC" and must match regardless of ASCII
  // case.
  b.fee_asset = "btc";
  {
    // The buy delivers 1 - 0.001 = 0.999, so selling 0.999 closes the trade exactly. The entry leg
    // still shows the raw quantity of 1.
    const auto r = walk({b, sell(2, "0.999", "110", 2)}, DirectionRestriction::LongOnly, "BTC");
    ASSERT_EQ(r.segments.size(), 1u);
    expect_segment(r.segments[0], Direction::Long, true, false, "0.999",
                   {{LegRole::Entry, 0, "1", "0.999"}, {LegRole::Exit, 1, "0.999", "0.999"}});
  }
  // The same fee does not count off a position outside spot.
  {
    // With no base asset the buy counts in full, so 0.001 remains, and without a dust threshold it
    // keeps the trade open.
    const auto r = walk({b, sell(2, "0.999", "110", 2)}, DirectionRestriction::LongOnly);
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_FALSE(r.segments[0].closed);
  }
  struct DustCase {
    const char* step;
    bool closed;
  };
  // The remainder is 1 - 0.99996 = 0.00004. It is below 0.0001 and gets closed, but a threshold of
  // exactly 0.00004 leaves it open, because the comparison is strict.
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
  // Takes the execution by value, so the mark goes on a copy that can be used directly in the
  // table.
  auto with = [](Execution e, std::optional<EntryKind> k) {
    e.entry = k;
    return e;
  };
  // The table is walked without a restriction, so each warning comes from the quantity or the
  // entry kind. Fills with a bad quantity are skipped and give no segment; the others are still
  // applied by their side, which is why they leave one.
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
      // Checked before the dereference on the next line.
      ASSERT_TRUE(w.execution_id.has_value());
      EXPECT_GE(*w.execution_id, 1);
    }
  }
  // An execution that adds updates max_qty to the largest open quantity.
  const auto r = walk({buy(1, "1", "100", 1), buy(2, "2", "100", 2), sell(3, "2.5", "100", 3)},
                      DirectionRestriction::Any);
  // The position peaks at 1 + 2 = 3, and the later sell of 2.5 leaves 0.5 open without lowering
  // the maximum.
  EXPECT_EQ(r.segments[0].max_qty, D("3"));
}

}  // namespace
}  // namespace kavro::engine
