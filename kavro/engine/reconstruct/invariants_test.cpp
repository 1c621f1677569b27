// Properties of whole reconstructions over randomly generated histories, and
// the indexed ledger attribution checked against a plain scan of the drafts.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/reconstruct/testing/fixtures.hpp"
#include "kavro/engine/reconstruct/testing/random_history.hpp"
#include "kavro/engine/reconstruct/walk.hpp"

namespace kavro::engine {
namespace {

using core::DataQuality;
using core::EntryKind;
using core::LedgerKind;
using core::LegRole;
using core::ProviderId;
using namespace testing;

// ---- the plain scan, written straight from the attribution rules ----------------

bool plain_open_at(const TradeDraft& d, std::int64_t t) {
  // The opening instant is excluded and the closing instant included. A trade from 100 to 200 is
  // open at 101 and at 200, but not at 100. When one trade closes and the next opens at 200, a row
  // of that time belongs to the first only.
  return d.open_time < t && (!d.close_time || *d.close_time >= t);
}

// Ledger amounts are cash movements and costs are positive when paid, hence the minus sign: an
// amount of -2 is a cost of 2, and a rebate of +1 is a cost of -1.
void plain_cost(const ReconstructionInput& in, TradeDraft& d, const LedgerEntry& e) {
  CostEntry c = account_trade_fees(fee_context(in, d), -e.amount, std::string_view(e.asset), std::nullopt, e.time);
  switch (e.kind) {
    case LedgerKind::Commission:
    // A rebate lands in the commission and lowers it there.
    case LedgerKind::Rebate: merge_cost_item(d.commission, std::move(c)); break;
    case LedgerKind::Funding: merge_cost_item(d.funding, std::move(c)); break;
    case LedgerKind::Swap: merge_cost_item(d.swap, std::move(c)); break;
    // Interest and Fee end up here, the two remaining kinds that the caller lets through.
    default: merge_cost_item(d.other_fees, std::move(c)); break;
  }
  d.ledger_ids.push_back(e.id);
}

// Applies the rules to one row at a time, the strongest link first: the execution the row names,
// then the position it names, then the trades open at its time. It searches all drafts for each
// row and builds no index, so that it can serve as the reference for attribute_ledger.
void attribute_ledger_plain(const ReconstructionInput& in, ExecutionList execs, std::vector<TradeDraft>& drafts,
                            std::vector<ReconstructionWarning>& warnings, std::vector<std::int64_t>& unattributed) {
  std::vector<LedgerEntry> entries(in.ledger_entries.begin(), in.ledger_entries.end());
  // Sorting by time and then id makes the result independent of the input order, including the
  // order in which costs and notes are merged.
  std::stable_sort(entries.begin(), entries.end(), [](const LedgerEntry& a, const LedgerEntry& b) {
    return a.time != b.time ? a.time < b.time : a.id < b.id;
  });
  const std::set<LedgerKind> kinds{LedgerKind::Commission, LedgerKind::Funding, LedgerKind::Swap,
                                   LedgerKind::Interest,   LedgerKind::Rebate,  LedgerKind::Fee};
  for (const LedgerEntry& e : entries) {
    if (!kinds.contains(e.kind) || e.account_id != in.account->id) continue;
    std::optional<std::size_t> match;
    if (e.related_execution_external_id) {
      // The first draft holding the fill wins. A fill that closes one trade and opens the next has
      // legs in both, and its ledger row then goes to the earlier draft.
      for (std::size_t d = 0; d < drafts.size() && !match; ++d) {
        for (const auto& l : drafts[d].segment.legs) {
          if (execs[l.execution_index]->external_id == *e.related_execution_external_id) {
            match = d;
            break;
          }
        }
      }
    }
    if (!e.instrument_id || *e.instrument_id != in.instrument->id) {
      // A row without this instrument's id is kept only through a matched fill or an equal symbol,
      // case ignored. Otherwise it is dropped silently and does not count as unattributed.
      if (!match && !(e.symbol && ascii_iequals(*e.symbol, in.instrument->symbol))) continue;
    }
    if (match) {
      // When the fill already carries a fee, a commission or rebate row for it describes the same
      // money. Its id is linked but its amount is not added: a fill fee of 2 with a row of -2
      // stays a cost of 2. Funding or swap on the same fill is still charged.
      bool own_fee = false;
      for (const auto& l : drafts[*match].segment.legs) {
        const Execution& x = *execs[l.execution_index];
        if (x.external_id == *e.related_execution_external_id && x.fee) own_fee = true;
      }
      if ((e.kind == LedgerKind::Commission || e.kind == LedgerKind::Rebate) && own_fee) {
        drafts[*match].ledger_ids.push_back(e.id);
      } else {
        plain_cost(in, drafts[*match], e);
      }
      continue;
    }
    if (!e.related_position_external_id) {
      // These kinds are not placed by time alone; without a fill or a position to point to, they
      // stay unattributed.
      if (e.kind == LedgerKind::Commission || e.kind == LedgerKind::Rebate || e.kind == LedgerKind::Fee) {
        unattributed.push_back(e.id);
        continue;
      }
      std::vector<std::size_t> open;
      for (std::size_t d = 0; d < drafts.size(); ++d) {
        if (plain_open_at(drafts[d], e.time)) open.push_back(d);
      }
      if (open.size() == 1) {
        // Funding, swap and interest go to the position held at that time, which is clear only
        // when exactly one is open.
        plain_cost(in, drafts[open[0]], e);
        continue;
      }
      // With two or more trades open, for instance a long and a short, the amount is charged to
      // none of them. Each open trade drops to Partial or worse and gets the note once, however
      // many such rows follow, while the warning is repeated for every row.
      if (open.size() > 1) {
        warnings.push_back(make_warning(warning::kAmbiguousLedger));
        for (std::size_t d : open) {
          drafts[d].quality = worse_quality(drafts[d].quality, DataQuality::Partial);
          auto& n = drafts[d].quality_notes;
          if (std::find(n.begin(), n.end(), kAmbiguousFundingNote) == n.end()) n.emplace_back(kAmbiguousFundingNote);
        }
      }
      // Reached with no open trade as well as with several.
      unattributed.push_back(e.id);
      continue;
    }
    std::vector<std::size_t> cands;
    for (std::size_t d = 0; d < drafts.size(); ++d) {
      // Several drafts may share one position id, so all of them are gathered. A draft without an
      // id cannot match, because the row's id is set here.
      if (drafts[d].position_external_id == e.related_position_external_id) cands.push_back(d);
    }
    if (cands.empty()) {
      unattributed.push_back(e.id);
      continue;
    }
    // The first candidate is the fallback when none was open at the row's time, such as a swap
    // booked after the close. Otherwise the first one open at that time takes the row.
    std::size_t chosen = cands[0];
    for (std::size_t d : cands) {
      if (plain_open_at(drafts[d], e.time)) {
        chosen = d;
        break;
      }
    }
    plain_cost(in, drafts[chosen], e);
  }
  // One warning covers all unattributed rows and comes after the ambiguity warnings; the
  // comparison test checks this order too.
  if (!unattributed.empty()) warnings.push_back(make_warning(warning::kUnattributedLedger));
}

// Every field, decimals at their own scale, so equal texts mean identical results.
std::string dump(const ReconstructionOutput& out) {
  std::string s;
  // An absent value prints as a dash, so it can't be mistaken for a zero.
  auto dec = [&](const std::optional<Decimal>& d) { s += d ? d->to_string() : "-"; s += ','; };
  for (const Trade& t : out.trades) {
    s += t.key + ',' + std::to_string(t.open_time) + ',' + (t.close_time ? std::to_string(*t.close_time) : "-") + ',';
    for (const auto* d : {&t.entry_qty, &t.exit_qty, &t.max_qty, &t.avg_entry, &t.contract_size, &t.commission,
                          &t.funding, &t.swap, &t.other_fees}) {
      dec(*d);
    }
    // A second list, because the pointers in one braced list must share a type: these fields are
    // optional, those above are plain decimals.
    for (const auto* d : {&t.avg_exit, &t.gross_pnl, &t.net_pnl, &t.reported_pnl, &t.return_pct, &t.initial_sl,
                          &t.initial_tp, &t.risk_amount, &t.r_multiple}) {
      dec(*d);
    }
    s += t.pnl_currency + ',' + std::to_string(static_cast<int>(t.quality)) + ',' + std::to_string(t.fill_count) +
         ',' + (t.outcome ? std::string(core::as_str(*t.outcome)) : "-") + (t.be_stop_auto ? ",be" : ",") + '\n';
    for (const auto& n : t.quality_notes) s += " n:" + n + '\n';
    for (const auto& l : t.legs) {
      s += " l:" + std::to_string(l.execution_id) + (l.role == LegRole::Entry ? "E" : "X") + l.qty.to_string();
      dec(l.fee);
      s += '\n';
    }
    for (const auto& r : t.realizations) {
      s += " r:" + std::to_string(r.execution_id) + ',' + r.qty.to_string() + ',';
      dec(r.gross);
      dec(r.net);
      s += '\n';
    }
    for (auto id : t.ledger_ids) s += " g:" + std::to_string(id);
    s += '\n';
  }
  // Warnings are written in the order they were raised, so a change of order alone makes two dumps
  // differ.
  for (const auto& w : out.warnings) s += "w:" + w.code + ':' + (w.execution_id ? std::to_string(*w.execution_id) : "-") + '\n';
  for (auto id : out.unattributed_ledger_ids) s += "u:" + std::to_string(id) + '\n';
  s += std::string(core::as_str(out.method));
  return s;
}

// Seeds run from 1 to this number, and each test puts the seed in its trace, so a failing history
// can be generated again.
constexpr std::uint64_t kHistories = 300;

TEST(Invariants, RandomHistories) {
  for (std::uint64_t seed = 1; seed <= kHistories; ++seed) {
    SCOPED_TRACE(seed);
    const bool simple = seed % 3 == 0;
    const Fixture f = random_history(seed, simple);
    const auto out = f.run();
    ASSERT_NE(out.warnings.empty() ? "" : out.warnings.back().code, "arithmetic_overflow");

    // Each execution: foreign ones warned and never used; qty <= 0 warned;
    // every other one in one or two trades whose legs add up to its quantity.
    std::map<std::int64_t, Decimal> leg_qty;
    // Holds trade indices rather than a count, so several legs of one fill inside the same trade
    // count once.
    std::map<std::int64_t, std::set<std::size_t>> trades_of;
    std::map<std::int64_t, Decimal> leg_fee;
    for (std::size_t k = 0; k < out.trades.size(); ++k) {
      for (const auto& l : out.trades[k].legs) {
        leg_qty[l.execution_id] = leg_qty[l.execution_id] + l.qty;
        trades_of[l.execution_id].insert(k);
        if (l.fee) leg_fee[l.execution_id] = leg_fee[l.execution_id] + *l.fee;
      }
    }
    std::set<std::int64_t> warned;
    for (const auto& w : out.warnings) {
      if (w.execution_id) warned.insert(*w.execution_id);
    }
    // Sums the fees of usable fills only; skipped executions must not contribute to the cost
    // balance at the end.
    Decimal fees_of_fills;
    for (const Execution& e : f.executions) {
      const bool foreign = e.account_id != kAccountId || e.instrument_id != 10;
      // An inverse contract divides quantity by price, so there a fill at zero or below is
      // unusable, just like one without a positive quantity.
      if (foreign || !e.qty.is_positive() || (f.instrument.inverse && !e.price.is_positive())) {
        EXPECT_FALSE(trades_of.contains(e.id)) << e.id;
        if (!foreign) {
          EXPECT_TRUE(warned.contains(e.id)) << e.id;
        }
        continue;
      }
      ASSERT_TRUE(trades_of.contains(e.id)) << e.id;
      // Two trades are the case of a fill that reverses a position: selling 5 against a long of 3
      // gives an exit of 3 and an entry of 2, which add up to 5 again.
      EXPECT_LE(trades_of[e.id].size(), 2u);
      EXPECT_TRUE(leg_qty[e.id].identical(e.qty) || leg_qty[e.id] == e.qty) << e.id;
      EXPECT_EQ(leg_qty[e.id], e.qty) << e.id;
      if (e.fee) {
        // A fee split over two legs must add up to the original exactly, with no rounding residue.
        EXPECT_EQ(leg_fee[e.id], *e.fee) << e.id;
        fees_of_fills = fees_of_fills + *e.fee;
      }
    }

    // Ledger rows: every cost row of the account is linked once or unattributed; others leave no trace.
    std::multiset<std::int64_t> seen(out.unattributed_ledger_ids.begin(), out.unattributed_ledger_ids.end());
    // The multiset keeps duplicates, so a row linked to two trades, or both linked and
    // unattributed, shows up as a count of 2.
    for (const Trade& t : out.trades) seen.insert(t.ledger_ids.begin(), t.ledger_ids.end());
    for (const LedgerEntry& l : f.ledger_entries) {
      const bool cost = l.kind != LedgerKind::Deposit && l.account_id == kAccountId;
      const bool of_instrument = l.instrument_id == 10 || l.related_execution_external_id ||
                                 (l.symbol && ascii_iequals(*l.symbol, "BTCUSDT"));
      if (!cost || !of_instrument) {
        EXPECT_EQ(seen.count(l.id), 0u) << l.id;
      } else if (l.instrument_id == 10 || (l.symbol && ascii_iequals(*l.symbol, "BTCUSDT"))) {
        EXPECT_EQ(seen.count(l.id), 1u) << l.id;
      } else {
        // Such a row names only an execution. If that fill is in no trade here, the row is dropped
        // without a trace, so zero is as valid as one.
        EXPECT_LE(seen.count(l.id), 1u) << l.id;
      }
    }

    std::set<std::string> keys;
    Decimal costs;
    Decimal attributed;
    for (const Trade& t : out.trades) {
      EXPECT_TRUE(keys.insert(t.key).second);
      // Realised P&L of the exits adds up to the trade's.
      Decimal gross;
      Decimal net;
      bool all_gross = true;
      for (const auto& r : t.realizations) {
        if (r.gross) gross = gross + *r.gross;
        all_gross = all_gross && r.gross.has_value();
        if (r.net) net = net + *r.net;
      }
      if (t.gross_pnl) {
        EXPECT_EQ(gross, *t.gross_pnl) << t.key;
      }
      // The net check needs a closed trade and a known gross on every exit; one missing gross
      // would leave the sum short.
      if (t.status == core::TradeStatus::Closed && t.gross_pnl && all_gross && !t.realizations.empty()) {
        // Exact up to the last of the 28 significant digits (costs converted
        // at non-terminating rates fill every digit).
        EXPECT_LE((net - *t.net_pnl).abs(), D("0.00000000000000000001"))
            << t.key << ' ' << net.to_string() << ' ' << t.net_pnl->to_string();
      }
      // Quality is never better than the worst fill.
      for (const auto& l : t.legs) {
        for (const Execution& e : f.executions) {
          if (e.id == l.execution_id) {
            // A larger enum value means worse quality.
            EXPECT_GE(static_cast<int>(t.quality), static_cast<int>(e.quality));
          }
        }
      }
      costs = costs + t.commission + t.funding + t.swap + t.other_fees;
      for (auto id : t.ledger_ids) {
        for (const auto& l : f.ledger_entries) {
          // Subtracting turns cash amounts into costs: a funding row of -3 adds 3.
          if (l.id == id) attributed = attributed - l.amount;
        }
      }
    }
    // The exact balance holds only where every linked row is also charged. A commission row whose
    // fill has its own fee is linked without adding cost, which would upset the sum in a general
    // history.
    if (simple) {
      EXPECT_EQ(costs, fees_of_fills + attributed);
    }
  }
}

TEST(Invariants, ClosedSegmentsBalance) {
  for (std::uint64_t seed = 1; seed <= kHistories; ++seed) {
    SCOPED_TRACE(seed);
    const Fixture f = random_history(seed, false);
    const auto in = f.input();
    std::vector<ReconstructionWarning> warnings;
    // Legs refer to fills by their index in this sorted list, so the same list has to go to every
    // later step.
    const auto sorted = select_executions(in, warnings);
    const auto drafts = walk_and_finalize(in, sorted, choose_method(in, sorted), warnings);
    for (const auto& d : drafts) {
      const auto& s = d.segment;
      // A position opened before the history starts lacks its first entries, so its legs cannot
      // cancel out.
      if (!s.closed || s.opened_before_history) continue;
      // A segment closed with a negligible residue keeps that residue in its legs. It is
      // recognised by the exact text of its note, so this string must change together with the
      // wording used by the walk.
      if (std::find(s.notes.begin(), s.notes.end(), "Residuo di quantità trascurabile (polvere) considerato chiuso") !=
          s.notes.end()) {
        continue;
      }
      Decimal balance;
      // Entries add and exits subtract: entries of 2 and 1 with an exit of 3 come to zero.
      for (const auto& l : s.legs) balance = l.role == LegRole::Entry ? balance + l.counted_qty : balance - l.counted_qty;
      EXPECT_TRUE(balance.is_zero());
    }
  }
}

// Nothing of a fill's money is lost or doubled by the walk, whatever the
// group's restriction: the swap of all legs is the fill's swap, and so is the
// fee; the realised P&L of a fill that reduces a position (it has an exit
// leg) lies whole in its legs.
TEST(Invariants, WalkKeepsFeesRealisedPnlAndSwapOfEveryFill) {
  for (std::uint64_t seed = 1; seed <= kHistories; ++seed) {
    SCOPED_TRACE(seed);
    const Fixture f = random_history(seed, false);
    const auto in = f.input();
    std::vector<ReconstructionWarning> warnings;
    const auto sorted = select_executions(in, warnings);
    std::vector<std::size_t> indices(sorted.size());
    // Passes every selected fill as one group, so no fill is left out of the sums by grouping.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    for (const DirectionRestriction r :
         {DirectionRestriction::Any, DirectionRestriction::LongOnly, DirectionRestriction::ShortOnly}) {
      SCOPED_TRACE(static_cast<int>(r));
      const auto segments = walk_executions(sorted, indices, WalkParams{std::nullopt, std::nullopt, r}, warnings);
      // Totals for one fill over all segments, found by the fill's index in the sorted list.
      struct Sums {
        Decimal fee, pnl, swap;
        bool exit = false;
      };
      std::vector<Sums> sums(sorted.size());
      for (const auto& seg : segments) {
        for (const auto& l : seg.legs) {
          Sums& x = sums[l.execution_index];
          if (l.fee) x.fee = x.fee + *l.fee;
          if (l.realized_pnl) x.pnl = x.pnl + *l.realized_pnl;
          if (l.swap) x.swap = x.swap + *l.swap;
          if (l.role == LegRole::Exit) x.exit = true;
          if (l.role == LegRole::Entry) {
            // Realised P&L belongs to exits; on an entry leg of a reversing fill it would be
            // counted in the wrong trade.
            EXPECT_FALSE(l.realized_pnl.has_value());
          }
        }
      }
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        const Execution& e = *sorted[i];
        // Fills without a positive quantity get no legs, so there is nothing to add up.
        if (!e.qty.is_positive()) continue;
        SCOPED_TRACE(e.id);
        EXPECT_EQ(sums[i].fee, e.fee.value_or(Decimal()));
        EXPECT_EQ(sums[i].swap, e.swap.value_or(Decimal()));
        // A fill that only opens or adds has no exit leg to carry realised P&L, so its reported
        // amount is not compared.
        if (sums[i].exit) {
          EXPECT_EQ(sums[i].pnl, e.realized_pnl.value_or(Decimal()));
        }
      }
    }
  }
}

TEST(Invariants, DeterministicUnderPermutationAndRepeat) {
  for (std::uint64_t seed = 1; seed <= kHistories; ++seed) {
    SCOPED_TRACE(seed);
    Fixture f = random_history(seed, seed % 2 == 0);
    const std::string first = dump(f.run());
    // A second run on unchanged input, before the shuffle, separates state kept between runs from
    // dependence on input order.
    EXPECT_EQ(dump(f.run()), first);
    // Seeding from the history's own seed gives each history its own shuffle and keeps a failure
    // repeatable.
    std::mt19937_64 rng(seed * 7919);
    std::shuffle(f.executions.begin(), f.executions.end(), rng);
    std::shuffle(f.ledger_entries.begin(), f.ledger_entries.end(), rng);
    EXPECT_EQ(dump(f.run()), first);
  }
}

TEST(Invariants, IndexedAttributionEqualsPlainScan) {
  std::size_t attributed = 0;
  std::size_t ambiguous = 0;
  for (std::uint64_t seed = 1; seed <= kHistories; ++seed) {
    SCOPED_TRACE(seed);
    const Fixture f = random_history(seed, false);
    const auto in = f.input();
    std::vector<ReconstructionWarning> warnings;
    const auto sorted = select_executions(in, warnings);
    const auto drafts = walk_and_finalize(in, sorted, choose_method(in, sorted), warnings);
    // Both versions start from copies of the same drafts, so any difference comes from the
    // attribution itself.
    auto fast = drafts;
    auto plain = drafts;
    std::vector<ReconstructionWarning> wf, wp;
    std::vector<std::int64_t> uf, up;
    attribute_ledger(in, sorted, fast, wf, uf);
    attribute_ledger_plain(in, sorted, plain, wp, up);
    // Compares order as well as content, for the warnings and for the unattributed ids below.
    EXPECT_EQ(wf, wp);
    EXPECT_EQ(uf, up);
    ASSERT_EQ(fast.size(), plain.size());
    for (std::size_t d = 0; d < fast.size(); ++d) {
      EXPECT_EQ(fast[d].ledger_ids, plain[d].ledger_ids);
      EXPECT_EQ(fast[d].quality, plain[d].quality);
      EXPECT_EQ(fast[d].quality_notes, plain[d].quality_notes);
      for (auto pair : {std::pair{&fast[d].commission, &plain[d].commission}, std::pair{&fast[d].funding, &plain[d].funding},
                        std::pair{&fast[d].swap, &plain[d].swap}, std::pair{&fast[d].other_fees, &plain[d].other_fees}}) {
        // The totals must have the same form, not just equal values, so costs have to be merged in
        // the same order and way.
        EXPECT_TRUE(pair.first->total.identical(pair.second->total));
        EXPECT_EQ(pair.first->mark, pair.second->mark);
        EXPECT_EQ(pair.first->notes, pair.second->notes);
      }
      attributed += fast[d].ledger_ids.size();
    }
    for (const auto& w : wf) ambiguous += w.code == "ambiguous_ledger";
  }
  // The generated histories reach the interesting paths.
  EXPECT_GT(attributed, 1000u);
  // Guards against an empty success: if the generator rarely produced linked or ambiguous rows,
  // the two versions would agree without having been tested.
  EXPECT_GT(ambiguous, 20u);
}

}  // namespace
}  // namespace kavro::engine
