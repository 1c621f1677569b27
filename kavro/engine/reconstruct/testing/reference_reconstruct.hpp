// The reconstruction stages as they were before the walk, the finalisation
// and the trade building were made to allocate and divide less: kept only as
// the reference that the differential test compares the engine with, on
// random histories, field by field. Not built into the library.
#pragma once

#include <algorithm>
#include <optional>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

#include "kavro/core/fingerprint.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/reconstruct/arith.hpp"
#include "kavro/engine/reconstruct/levels.hpp"
#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/reconstruct/text.hpp"
#include "kavro/engine/reconstruct/walk.hpp"

namespace kavro::engine::reference {

// Declared ahead: the helpers at the top use them.
inline FeeContext old_fee_context(const ReconstructionInput& input, const TradeDraft& draft);
inline CostEntry old_account_trade_fees(const FeeContext& ctx, const Decimal& amount,
                                        std::optional<std::string_view> asset, std::optional<Decimal> price,
                                        std::int64_t time_ms);
inline void old_merge_cost_item(CostBucket& bucket, CostEntry entry);
inline bool old_is_crypto_exchange(core::ProviderId provider);

using core::Direction;
using core::EntryKind;
using core::LegRole;
using core::Side;
using namespace detail;

namespace {

// An execution without an entry kind is no exit kind: the walk then decides from its side and the
// current position alone.
bool is_exit_kind(const Execution& e) {
  return e.entry && (*e.entry == EntryKind::Out || *e.entry == EntryKind::OutBy);
}

bool is_kind(const Execution& e, EntryKind k) { return e.entry && *e.entry == k; }

// The quantity that moves the position: on spot, a buy whose fee was taken in
// the base asset delivers qty - fee.
Decimal counted_qty(const Execution& e, const WalkParams& p) {
  // A buy of 1 with a fee of 0.001 in the base asset counts as 0.999. A fee that is zero, negative
  // or not below the quantity is ignored here, so a positive quantity always gives a positive
  // result.
  if (p.base_asset && e.side == Side::Buy && e.fee && e.fee_asset && ascii_iequals(*e.fee_asset, *p.base_asset) &&
      e.fee->is_positive() && *e.fee < e.qty) {
    return sub(e.qty, *e.fee);
  }
  return e.qty;
}

// Tells whether a fill of this side may open a position from flat. In a long-only group a sell
// cannot, so the walk takes it as an exit of something opened earlier.
bool allows(DirectionRestriction r, Side side) {
  switch (r) {
    case DirectionRestriction::Any: return true;
    case DirectionRestriction::LongOnly: return side == Side::Buy;
    case DirectionRestriction::ShortOnly: return side == Side::Sell;
  }
  return false;
}

// value x closing / c at 16 places, normalised; the whole value when the
// execution is not split.
Decimal split_part(const Decimal& value, const Decimal& closing, const Decimal& c, bool whole) {
  // Multiplies before dividing, so rounding comes last. A fee of 3 on a fill of 5 that closes 2
  // gives 3 x 2 / 5 = 1.2.
  if (whole) return value;
  return div(mul(value, closing), c).round_dp(16).normalize();
}

struct Splitted {
  std::optional<Decimal> part;
  std::optional<Decimal> rest;
};

// The rest is a difference, not a second quotient, so part and rest add up to the value whatever
// the rounding. An absent value leaves both absent; a whole one gives a rest of zero, not an
// absent rest.
Splitted split_opt(const std::optional<Decimal>& v, const Decimal& closing, const Decimal& c, bool whole) {
  if (!v) return {};
  Decimal part = split_part(*v, closing, c, whole);
  Decimal rest = sub(*v, part);
  return {part, rest};
}

// Notes are kept once each, in the order first added.
void add_note(WalkedSegment& s, std::string_view note) {
  if (std::find(s.notes.begin(), s.notes.end(), note) == s.notes.end()) s.notes.emplace_back(note);
}

// Walks one group of executions in order and cuts it into segments that run from flat to flat. A
// signed position decides whether each fill opens, adds, reduces or reverses. Exits with nothing
// to close gather in a separate pending segment. Call step once per index, ascending, then finish
// once. The parameters and the warning list are held by reference and must outlive the walker.
class Walker {
 public:
  Walker(ExecutionList execs, const WalkParams& params, std::vector<ReconstructionWarning>& warnings)
      : execs_(execs), params_(params), warnings_(warnings) {}

  // Handles one execution and may produce two legs: a fill of 5 against a position of 3 closes 3
  // and leaves an excess of 2, which either starts a reversed segment or becomes an orphan exit.
  void step(std::size_t index) {
    const Execution& e = *execs_[index];
    if (!e.qty.is_positive()) {
      warn(warning::kQtyNotPositive, e);
      return;
    }
    // From here c moves the position while e.qty stays the raw figure; they differ when a
    // base-asset fee was deducted.
    const Decimal c = counted_qty(e, params_);
    const bool buy = e.side == Side::Buy;
    const bool exit_kind = is_exit_kind(e);

    // Flat: a fill that may open starts a segment, after any pending orphan exits are flushed so
    // that the output keeps time order. An exit kind, or a side the group does not allow, closes a
    // position whose opening is not in the history.
    if (pos_.is_zero()) {
      if (!exit_kind && allows(params_.restriction, e.side)) {
        flush_pending();
        if (is_kind(e, EntryKind::InOut)) warn(warning::kInoutWhileFlat, e);
        open_segment(index, buy, e.qty, c, e.fee, e.swap);
      } else {
        add_orphan_exit(index, buy, e.qty, c, e.fee, e.realized_pnl, e.swap);
      }
      return;
    }

    // A buy adds to a long and a sell to a short. The position sign rules over the entry kind, so
    // an exit kind that adds is kept as an entry with a warning, and the leg carries no realised
    // P&L.
    const bool adds = pos_.is_positive() == buy;
    if (adds) {
      if (exit_kind) warn(warning::kExitIncreasesPosition, e);
      open_->legs.push_back(WalkLeg{e.qty, c, index, e.fee, std::nullopt, e.swap, LegRole::Entry});
      pos_ = buy ? add(pos_, c) : sub(pos_, c);
      open_->max_qty = std::max(open_->max_qty, pos_.abs());
      return;
    }

    if (is_kind(e, EntryKind::In)) warn(warning::kEntryReducesPosition, e);
    const Decimal abs_pos = pos_.abs();
    // Closing never exceeds the open quantity, so the position reaches zero at most and does not
    // cross it. Whatever remains is handled further down as excess.
    const Decimal closing = std::min(c, abs_pos);
    const Decimal excess = sub(c, closing);
    const bool whole = excess.is_zero();
    // A reversal needs an unrestricted group and a fill not marked as an exit. In a long-only or
    // short-only group the excess cannot open the opposite side.
    const bool reversal = !exit_kind && excess.is_positive() && params_.restriction == DirectionRestriction::Any;

    Decimal raw_close = e.qty;
    Decimal raw_rest = kZero;
    // The raw quantity is shared in the ratio closing / c, and the rest is found by subtraction,
    // so both raw parts add up to e.qty.
    if (!whole) {
      raw_close = div(mul(e.qty, closing), c);
      raw_rest = sub(e.qty, raw_close);
    }
    // A broker's realised P&L and swap on a reversing fill belong to the
    // position the fill closes: the exit leg keeps them whole, so nothing is
    // lost when the new trade starts. The fee is still shared by quantity; an
    // excess that cannot reverse keeps its split as an orphan exit.
    const Splitted fee = split_opt(e.fee, closing, c, whole);
    const Splitted pnl = split_opt(e.realized_pnl, closing, c, whole || reversal);
    const Splitted swap = split_opt(e.swap, closing, c, whole || reversal);

    open_->legs.push_back(WalkLeg{raw_close, closing, index, fee.part, pnl.part, swap.part, LegRole::Exit});
    pos_ = buy ? add(pos_, closing) : sub(pos_, closing);

    // A remainder below the threshold counts as flat: with 0.001, a leftover of 0.0005 closes the
    // segment and adds a note. This is tested only after a reduction, so a tiny opening buy stays
    // open. A nonzero remainder also means no excess, so the steps below start no second segment.
    if (params_.dust_threshold && params_.restriction != DirectionRestriction::Any && !pos_.is_zero() &&
        pos_.abs() < *params_.dust_threshold) {
      pos_ = kZero;
      add_note(*open_, kDustNote);
    }
    // The closed segment must leave open_ before the excess is handled, because open_segment
    // overwrites open_.
    if (pos_.is_zero()) {
      open_->closed = true;
      out_.push_back(std::move(*open_));
      open_.reset();
    }
    if (excess.is_positive()) {
      if (reversal) {
        // The reversed trade starts with its share of the fee only.
        open_segment(index, buy, raw_rest, excess, fee.rest, std::nullopt);
      } else {
        if (exit_kind) warn(warning::kExitExceedsPosition, e);
        add_orphan_exit(index, buy, raw_rest, excess, fee.rest, pnl.rest, swap.rest);
      }
    } else if (is_kind(e, EntryKind::InOut)) {
      warn(warning::kInoutWithoutReversal, e);
    }
  }

  // Flushes what is left and hands over the segments. One that is still open keeps closed = false
  // and becomes an open trade. Every segment has at least one leg, since both places that create
  // one push a leg at once; the sort relies on that when it reads legs.front(). The list is moved
  // out, so the walker is spent afterwards.
  std::vector<WalkedSegment> finish() {
    flush_pending();
    if (open_) {
      out_.push_back(std::move(*open_));
      open_.reset();
    }
    std::stable_sort(out_.begin(), out_.end(), [](const WalkedSegment& a, const WalkedSegment& b) {
      return a.legs.front().execution_index < b.legs.front().execution_index;
    });
    return std::move(out_);
  }

 private:
  void warn(const WarningText& w, const Execution& e) { warnings_.push_back(make_warning(w, e.id)); }

  // Starts a segment with one entry leg and sets the position outright instead of adding to it, so
  // it must be called while flat and with open_ empty.
  void open_segment(std::size_t index, bool buy, const Decimal& qty, const Decimal& counted,
                    const std::optional<Decimal>& fee, const std::optional<Decimal>& swap) {
    WalkedSegment s;
    s.direction = buy ? Direction::Long : Direction::Short;
    s.legs.push_back(WalkLeg{qty, counted, index, fee, std::nullopt, swap, LegRole::Entry});
    s.max_qty = counted;
    open_ = std::move(s);
    pos_ = buy ? counted : -counted;
  }

  void flush_pending() {
    if (pending_) {
      out_.push_back(std::move(*pending_));
      pending_.reset();
    }
  }

  // Adds an exit whose opening is unknown. A sell implies an earlier long, a buy an earlier short.
  // Successive orphan exits of the same direction share one segment, and a change of direction
  // starts another. The position itself is not touched, so the walker stays flat.
  void add_orphan_exit(std::size_t index, bool buy, const Decimal& qty, const Decimal& counted,
                       const std::optional<Decimal>& fee, const std::optional<Decimal>& pnl,
                       const std::optional<Decimal>& swap) {
    const Direction dir = buy ? Direction::Short : Direction::Long;
    if (pending_ && pending_->direction != dir) flush_pending();
    if (!pending_) {
      WalkedSegment s;
      s.direction = dir;
      s.closed = true;
      s.opened_before_history = true;
      pending_ = std::move(s);
      pending_counted_ = kZero;
    }
    pending_->legs.push_back(WalkLeg{qty, counted, index, fee, pnl, swap, LegRole::Exit});
    // With no known entry, the sum of the exits is the least the position must have held: exits of
    // 2 and 3 give a max_qty of 5.
    pending_counted_ = add(pending_counted_, counted);
    pending_->max_qty = std::max(pending_->max_qty, pending_counted_);
  }

  ExecutionList execs_;
  const WalkParams& params_;
  std::vector<ReconstructionWarning>& warnings_;
  // Signed counted quantity: above zero long, below zero short. Between steps it is zero exactly
  // when open_ is empty.
  Decimal pos_;
  std::optional<WalkedSegment> open_;
  // Orphan exits being gathered. It is flushed before a segment opens from flat, so it is not
  // filled at the same time as open_.
  std::optional<WalkedSegment> pending_;
  Decimal pending_counted_;
  std::vector<WalkedSegment> out_;
};

}  // namespace

// Runs one group through a fresh walker. The indices must be ascending, because the position is
// built fill by fill in that order.
inline std::vector<WalkedSegment> old_walk_executions(ExecutionList executions,
                                           std::span<const std::size_t> indices, const WalkParams& params,
                                           std::vector<ReconstructionWarning>& warnings) {
  Walker w(executions, params, warnings);
  for (const std::size_t i : indices) w.step(i);
  return w.finish();
}

using core::Direction;
using core::LedgerKind;
using core::LegRole;
using core::MarketType;
using core::PositionSide;
using core::ProviderId;
using core::ReconstructionMethod;
using namespace detail;

namespace {

bool is_metatrader_like(ProviderId p) {
  return p == ProviderId::Metatrader4 || p == ProviderId::Metatrader5 || p == ProviderId::Ctrader;
}

// Brokers whose contract specifications are checked only on forex and CFDs.
bool is_spec_checked_broker(ProviderId p) {
  switch (p) {
    case ProviderId::InteractiveBrokers:
    case ProviderId::Oanda:
    case ProviderId::Tradovate:
    case ProviderId::Ninjatrader:
    case ProviderId::GenericImport:
    case ProviderId::Manual:
    case ProviderId::Demo:
    case ProviderId::ReferenceData: return true;
    default: return false;
  }
}

// Can only make the quality worse: lowering an estimated draft to partial leaves it estimated.
void lower_quality(DataQuality& q, DataQuality to) { q = worse_quality(q, to); }

void push_unique(std::vector<std::string>& notes, std::string_view note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.emplace_back(note);
}

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Returns a reference, so -1 is held in a function static that outlives the call.
const Decimal& sign_of(Direction d) {
  static const Decimal kMinusOne = Decimal::from_i64(-1);
  return d == Direction::Long ? kOne : kMinusOne;
}

// The currency of P&L computed from prices.
std::string instrument_pnl_currency(const Instrument& inst, const Account& acct) {
  const std::optional<std::string>& first = inst.inverse ? inst.base : inst.settle;
  if (first) return trim_upper(*first);
  const std::optional<std::string>& second = inst.inverse ? inst.settle : inst.quote;
  if (second) return trim_upper(*second);
  return trim_upper(acct.base_currency);
}

bool is_cost_kind(LedgerKind k) {
  switch (k) {
    case LedgerKind::Commission:
    case LedgerKind::Funding:
    case LedgerKind::Swap:
    case LedgerKind::Interest:
    case LedgerKind::Rebate:
    case LedgerKind::Fee: return true;
    default: return false;
  }
}

// Rebates go to the commission bucket and reduce it through their sign. Interest and fees fall to
// the default, as would a non-cost kind, so callers filter with is_cost_kind first.
CostBucket& bucket_for(TradeDraft& d, LedgerKind k) {
  switch (k) {
    case LedgerKind::Commission:
    case LedgerKind::Rebate: return d.commission;
    case LedgerKind::Funding: return d.funding;
    case LedgerKind::Swap: return d.swap;
    default: return d.other_fees;
  }
}

// The interval excludes the opening and includes the close: a draft open from 1000 to 2000 holds
// an entry at 2000 but not one at 1000. The sweep in old_attribute_ledger uses the same edges, and
// the two must stay alike.
bool open_at(const TradeDraft& d, std::int64_t t) {
  return d.open_time < t && (!d.close_time || *d.close_time >= t);
}

// Costs are positive in the buckets and ledger debits negative, hence the minus sign: -5 becomes a
// cost of 5. No fill price is passed, so another currency is converted through the rate table. The
// id is recorded even when the conversion fails.
void add_ledger_cost(const ReconstructionInput& in, TradeDraft& d, const LedgerEntry& e) {
  const FeeContext ctx = old_fee_context(in, d);
  CostEntry c = old_account_trade_fees(ctx, -e.amount, std::string_view(e.asset), std::nullopt, e.time);
  old_merge_cost_item(bucket_for(d, e.kind), std::move(c));
  d.ledger_ids.push_back(e.id);
}

}  // namespace

inline bool old_is_crypto_exchange(ProviderId p) {
  switch (p) {
    case ProviderId::Binance:
    case ProviderId::Bybit:
    case ProviderId::Okx:
    case ProviderId::Kraken:
    case ProviderId::Coinbase:
    case ProviderId::Bitget:
    case ProviderId::Kucoin: return true;
    default: return false;
  }
}

inline bool old_reports_pnl_net_of_commissions(const Execution& e) { return e.stream == kNetOfCommissionStream; }

// ---- entry ------------------------------------------------------------------------

inline std::vector<const Execution*> old_select_executions(const ReconstructionInput& in,
                                                std::vector<ReconstructionWarning>& warnings) {
  const Instrument& inst = *in.instrument;
  std::vector<const Execution*> kept;
  kept.reserve(in.executions.size());
  std::size_t of_instrument = 0;
  bool foreign_account = false;
  for (const Execution& e : in.executions) {
    // A row with another instrument id still matches when market and symbol agree, ignoring letter
    // case.
    const bool same = e.instrument_id == inst.id || (e.market == inst.market && ascii_iequals(e.symbol, inst.symbol));
    if (!same) continue;
    // Counted before the account test, so a row of another account on this instrument raises the
    // account warning but not the instrument one. Each of these two warnings is raised at most
    // once.
    ++of_instrument;
    if (e.account_id != in.account->id) {
      foreign_account = true;
      continue;
    }
    kept.push_back(&e);
  }
  if (foreign_account) warnings.push_back(make_warning(warning::kForeignAccount));
  if (of_instrument < in.executions.size()) warnings.push_back(make_warning(warning::kForeignInstrument));
  std::stable_sort(kept.begin(), kept.end(), [](const Execution* a, const Execution* b) {
    return a->time != b->time ? a->time < b->time : a->id < b->id;
  });
  // Inverse figures divide by the price, so these fills must go before the walk. Filtering after
  // the sort puts the warnings in time order.
  if (inst.inverse) {
    std::vector<const Execution*> priced;
    priced.reserve(kept.size());
    for (const Execution* e : kept) {
      if (e->price.is_positive()) {
        priced.push_back(e);
      } else {
        warnings.push_back(make_warning(warning::kInversePriceNotPositive, e->id));
      }
    }
    kept = std::move(priced);
  }
  return kept;
}

// Picks how executions are grouped, trying position ids first, then hedge sides, then one net
// position. Grouping by id needs an id on every execution, since old_form_groups reads it
// unchecked. A crypto exchange must also show at least one entry kind before its ids are used. An
// empty list gives the net method.
inline ReconstructionMethod old_choose_method(const ReconstructionInput& in, ExecutionList execs) {
  const auto& mode = in.account->position_mode;
  const bool hedging_or_absent = !mode || *mode == core::PositionMode::Hedging;
  const bool all_ids = !execs.empty() && std::all_of(execs.begin(), execs.end(), [](const Execution* e) {
    return e->position_external_id.has_value();
  });
  const bool any_entry_kind =
      std::any_of(execs.begin(), execs.end(), [](const Execution* e) { return e->entry.has_value(); });
  if (all_ids && hedging_or_absent && (any_entry_kind || !old_is_crypto_exchange(in.account->provider))) {
    return ReconstructionMethod::PositionId;
  }
  if (mode && *mode == core::PositionMode::Hedging &&
      std::any_of(execs.begin(), execs.end(),
                  [](const Execution* e) { return e->position_side != PositionSide::Both; })) {
    return ReconstructionMethod::HedgeSide;
  }
  return ReconstructionMethod::NetFlatToFlat;
}

inline std::vector<PositionGroup> old_form_groups(const ReconstructionInput& in, ExecutionList execs,
                                       ReconstructionMethod method) {
  const bool spot = in.instrument->market == MarketType::Spot;
  const DirectionRestriction net_restriction = spot ? DirectionRestriction::LongOnly : DirectionRestriction::Any;
  std::vector<PositionGroup> groups;
  if (method == ReconstructionMethod::PositionId) {
    // Maps each id to its place in groups. The keys view strings inside the executions, and groups
    // come out in the order their ids first appear.
    std::unordered_map<std::string_view, std::size_t> by_id;
    for (std::size_t i = 0; i < execs.size(); ++i) {
      const std::string& id = *execs[i]->position_external_id;
      auto [it, inserted] = by_id.try_emplace(id, groups.size());
      if (inserted) groups.push_back(PositionGroup{{}, DirectionRestriction::Any, id});
      groups[it->second].indices.push_back(i);
    }
    return groups;
  }
  if (method == ReconstructionMethod::HedgeSide) {
    // Fixed slots: long, short, and a third for executions without a side, which follows the net
    // rule. Empty slots are dropped.
    PositionGroup sides[3] = {{{}, DirectionRestriction::LongOnly, std::nullopt},
                              {{}, DirectionRestriction::ShortOnly, std::nullopt},
                              {{}, net_restriction, std::nullopt}};
    for (std::size_t i = 0; i < execs.size(); ++i) {
      const PositionSide ps = execs[i]->position_side;
      sides[ps == PositionSide::Long ? 0 : ps == PositionSide::Short ? 1 : 2].indices.push_back(i);
    }
    for (auto& g : sides) {
      if (!g.indices.empty()) groups.push_back(std::move(g));
    }
    return groups;
  }
  // A single group holds every index. With no executions it is still returned, but empty, and the
  // walk yields no segments from it.
  PositionGroup all{{}, net_restriction, std::nullopt};
  all.indices.resize(execs.size());
  for (std::size_t i = 0; i < execs.size(); ++i) all.indices[i] = i;
  groups.push_back(std::move(all));
  return groups;
}

// ---- costs --------------------------------------------------------------------------

inline FeeContext old_fee_context(const ReconstructionInput& in, const TradeDraft& draft) {
  return FeeContext{draft.pnl_currency, in.fx, opt_view(in.instrument->base), opt_view(in.instrument->quote),
                    !old_is_crypto_exchange(in.account->provider)};
}

// Converts through the rate table for the day of the cost. With a rate of 1.1, 2 EUR become an
// estimated 2.2 USDT, and the note names the day of the rate used. Without a converter or a rate
// the result is missing, not zero.
inline CostEntry old_fee_note_text(const FeeContext& ctx, const Decimal& amount, std::string_view asset, std::int64_t time_ms) {
  const std::string code = trim_upper(asset);
  std::optional<FxQuote> q;
  if (ctx.fx != nullptr) q = fx_cross_rate(*ctx.fx, asset, ctx.pnl_currency, utc_day_of_ms(time_ms));
  if (!q) {
    return CostMissing{fmt::format("Costo in {} non convertibile in {}: escluso dal totale", code, ctx.pnl_currency)};
  }
  return CostEstimated{fmt::format("Costo in {} convertito in {} con prezzo storico del {} (stima)", code,
                                   ctx.pnl_currency, core::format_day_key(q->rate_day)),
                       mul(amount, q->rate)};
}

// Turns one cost into the P&L currency, trying the exact ways first: nothing to convert, same
// currency, then the fill's own price. The rate table comes last and gives an estimate or a
// missing cost.
inline CostEntry old_account_trade_fees(const FeeContext& ctx, const Decimal& amount, std::optional<std::string_view> asset,
                             std::optional<Decimal> price, std::int64_t time_ms) {
  // Comes first so that a zero fee in an unknown or unconvertible currency does not lower the
  // quality.
  if (amount.is_zero()) return CostExact{kZero};
  if (!asset || core::trim_white_space(*asset).empty()) {
    if (ctx.no_currency_is_pnl) return CostExact{amount};
    return CostMissing{"Valuta della commissione non indicata: commissione esclusa dal totale"};
  }
  if (currency_eq(*asset, ctx.pnl_currency)) return CostExact{amount};
  if (price && price->is_positive() && ctx.base) {
    if (currency_eq(*asset, *ctx.base)) {
      // A fee in the base asset is valued at the fill price: 0.001 at 50000 is 50 in the quote.
      // That is exact when the quote is the P&L currency; otherwise the 50 is converted from the
      // quote.
      const Decimal v = mul(amount, *price);
      if (ctx.quote) {
        if (currency_eq(*ctx.quote, ctx.pnl_currency)) return CostExact{v};
        return old_fee_note_text(ctx, v, *ctx.quote, time_ms);
      }
      // Without a quote the currency of the product is unknown, so the untouched amount is
      // converted from its own asset.
      return old_fee_note_text(ctx, amount, *asset, time_ms);
    }
    // The opposite case, with P&L in the base asset: a quote fee of 5 at 50000 is 0.0001.
    if (ctx.quote && currency_eq(*asset, *ctx.quote) && currency_eq(*ctx.base, ctx.pnl_currency)) {
      return CostExact{div(amount, *price)};
    }
  }
  return old_fee_note_text(ctx, amount, *asset, time_ms);
}

// Adds one costed amount to a bucket. A missing cost leaves the total alone and shows up only in
// the mark and the note. Estimated ranks worse than partial, so a bucket with both kinds ends as
// estimated in either order.
inline void old_merge_cost_item(CostBucket& bucket, CostEntry entry) {
  if (auto* e = std::get_if<CostExact>(&entry)) {
    bucket.total = add(bucket.total, e->amount);
  } else if (auto* s = std::get_if<CostEstimated>(&entry)) {
    bucket.total = add(bucket.total, s->amount);
    bucket.mark = worse_quality(bucket.mark.value_or(DataQuality::Complete), DataQuality::Estimated);
    bucket.notes.push_back(std::move(s->note));
  } else {
    auto& m = std::get<CostMissing>(entry);
    bucket.mark = worse_quality(bucket.mark.value_or(DataQuality::Complete), DataQuality::Partial);
    bucket.notes.push_back(std::move(m.note));
  }
}

// ---- finalisation -------------------------------------------------------------------

inline TradeDraft old_finalize_trade(const ReconstructionInput& in, ExecutionList execs, WalkedSegment segment,
                          const std::optional<std::string>& position_key) {
  const Instrument& inst = *in.instrument;
  const Account& acct = *in.account;
  const ProviderId provider = acct.provider;
  TradeDraft d;
  d.segment = std::move(segment);
  const WalkedSegment& seg = d.segment;
  const auto& legs = seg.legs;
  // Runs parallel to the legs by index; entries keep an absent value.
  d.leg_pnl.assign(legs.size(), std::nullopt);

  // 1. contract size and starting quality
  const bool cs_valid = inst.contract_size.is_positive();
  const Decimal cs = cs_valid ? inst.contract_size : kOne;
  // The draft is at most as good as its worst execution.
  for (const auto& l : legs) lower_quality(d.quality, execs[l.execution_index]->quality);
  std::vector<std::string> notes = seg.notes;
  if (!cs_valid) {
    lower_quality(d.quality, DataQuality::Partial);
    notes.emplace_back("Dimensione del contratto non valida: usato 1");
  }

  // 2. P&L source and currency. A reported P&L that is net of commissions
  // does not count as a gross: such exits leave the source to the prices.
  std::size_t exits = 0;
  std::size_t reported = 0;
  std::size_t reported_net = 0;
  for (const auto& l : legs) {
    if (l.role != LegRole::Exit) continue;
    ++exits;
    if (!l.realized_pnl) continue;
    ++reported;
    if (old_reports_pnl_net_of_commissions(*execs[l.execution_index])) ++reported_net;
  }
  // A segment without exits has nothing reported, so the test for exits > 0 keeps 0 == 0 from
  // counting as fully reported.
  const bool all_reported = exits > 0 && reported == exits;
  const bool all_reported_net = all_reported && reported_net == exits;
  const std::size_t reported_gross = reported - reported_net;
  const bool all_reported_gross = exits > 0 && reported_gross == exits;
  const bool some_reported_gross = reported_gross > 0;
  // Exchanges and demo accounts are computed from prices even when every exit reports a figure;
  // that figure then serves the comparison in step 6.
  if (old_is_crypto_exchange(provider) || provider == ProviderId::Demo) {
    d.pnl_source = PnlSource::FromPrices;
    d.pnl_currency = instrument_pnl_currency(inst, acct);
  } else if (all_reported_gross) {
    d.pnl_source = PnlSource::Reported;
    // The first exit that names a P&L currency decides for the whole trade; if none does, the
    // account's base currency is used.
    std::optional<std::string> asset;
    for (const auto& l : legs) {
      if (l.role == LegRole::Exit && execs[l.execution_index]->pnl_asset) {
        asset = execs[l.execution_index]->pnl_asset;
        break;
      }
    }
    d.pnl_currency = trim_upper(asset ? *asset : acct.base_currency);
  } else if (exits == 0 && is_metatrader_like(provider)) {
    d.pnl_source = PnlSource::Reported;
    d.pnl_currency = trim_upper(acct.base_currency);
  } else if (some_reported_gross) {
    d.pnl_source = PnlSource::Incomplete;
    d.pnl_currency = instrument_pnl_currency(inst, acct);
  } else {
    d.pnl_source = PnlSource::FromPrices;
    d.pnl_currency = instrument_pnl_currency(inst, acct);
  }

  // 3. gross P&L per exit leg
  bool gross_computed = false;
  if (d.pnl_source == PnlSource::Reported) {
    for (std::size_t i = 0; i < legs.size(); ++i) {
      if (legs[i].role == LegRole::Exit) d.leg_pnl[i] = legs[i].realized_pnl;
    }
    gross_computed = true;
  } else if (d.pnl_source == PnlSource::Incomplete) {
    lower_quality(d.quality, DataQuality::Partial);
    notes.emplace_back("P&L riportato dal broker mancante su alcune chiusure: P&L lordo non determinabile");
  } else if (!seg.opened_before_history) {
    gross_computed = true;
    const Decimal& s = sign_of(seg.direction);
    Decimal entry_qty;
    Decimal entry_value;
    Decimal open_qty;
    std::size_t last_exit = legs.size();
    for (std::size_t i = 0; i < legs.size(); ++i) {
      const WalkLeg& l = legs[i];
      const Decimal& price = execs[l.execution_index]->price;
      if (l.role == LegRole::Entry) {
        entry_qty = add(entry_qty, l.qty);
        // For an inverse contract the value is quantity / price, so the average below is a mean of
        // 1 / price, not a price.
        entry_value = add(entry_value, inst.inverse ? div(l.qty, price) : mul(l.qty, price));
        open_qty = add(open_qty, l.counted_qty);
        continue;
      }
      last_exit = i;
      // Nothing is left to close: the leg's P&L stays absent and the divisions below are not
      // reached with a zero divisor.
      if (!open_qty.is_positive() || entry_qty.is_zero()) continue;
      const Decimal closed = std::min(l.counted_qty, open_qty);
      const Decimal average = div(entry_value, entry_qty);
      // The inverse move is 1 / entry - 1 / exit: 100 contracts of size 1 bought at 10000 and sold
      // at 12500 give 0.00002 x 100 = 0.002 in the base coin.
      const Decimal move = inst.inverse ? sub(average, div(kOne, price)) : sub(price, average);
      d.leg_pnl[i] = mul(mul(mul(closed, cs), move), s).round_dp(16);
      // A full close sets plain zeros, so no rounding residue of the fraction below stays behind.
      if (closed >= open_qty) {
        entry_qty = kZero;
        entry_value = kZero;
        open_qty = kZero;
      } else {
        // Entry quantity and value shrink by the same fraction, which keeps the average. Buying 2
        // at 100 and 2 at 110 gives 420 / 4 = 105; selling 1 leaves 3 and 315, still 105.
        const Decimal f = div(closed, open_qty);
        entry_qty = sub(entry_qty, mul(entry_qty, f));
        entry_value = sub(entry_value, mul(entry_value, f));
        open_qty = sub(open_qty, closed);
      }
    }
    // A closed linear trade whose quantities balance: the exits add up to the
    // exact price difference.
    if (!inst.inverse && seg.closed && last_exit < legs.size()) {
      bool plain = true;
      Decimal entries_qty;
      Decimal exits_qty;
      Decimal entries_value;
      Decimal exits_value;
      // Raw and counted quantity must agree on every leg; a base-asset fee breaks the simple
      // balance and leaves the averaged figures as they are.
      for (const auto& l : legs) {
        if (l.qty != l.counted_qty) {
          plain = false;
          break;
        }
        const Decimal v = mul(l.qty, execs[l.execution_index]->price);
        if (l.role == LegRole::Entry) {
          entries_qty = add(entries_qty, l.qty);
          entries_value = add(entries_value, v);
        } else {
          exits_qty = add(exits_qty, l.qty);
          exits_value = add(exits_value, v);
        }
      }
      if (plain && entries_qty == exits_qty) {
        // The last exit takes whatever the others leave. Buy 1 at 100 and 2 at 101, sell 1 at 102
        // and 2 at 103: the total is 6, the first exit has 1.3333333333333333 and the last gets
        // 4.6666666666666667.
        const Decimal total = mul(mul(cs, s), sub(exits_value, entries_value));
        Decimal others;
        for (std::size_t i = 0; i < legs.size(); ++i) {
          if (i != last_exit && d.leg_pnl[i]) others = add(others, *d.leg_pnl[i]);
        }
        d.leg_pnl[last_exit] = sub(total, others);
      }
    }
    if (is_metatrader_like(provider) ||
        (is_spec_checked_broker(provider) && (inst.market == MarketType::Forex || inst.market == MarketType::Cfd))) {
      lower_quality(d.quality, DataQuality::Estimated);
      notes.emplace_back("P&L calcolato dai prezzi: specifiche del contratto non verificate");
    }
  }

  // 4. gross and reported totals
  if (gross_computed) {
    Decimal g;
    for (const auto& p : d.leg_pnl) {
      if (p) g = add(g, *p);
    }
    d.gross_pnl = g.normalize();
  }
  // Kept whatever the P&L source is. Reading the optional unchecked relies on all_reported, which
  // means every exit has a figure.
  if (all_reported) {
    Decimal r;
    for (const auto& l : legs) {
      if (l.role == LegRole::Exit) r = add(r, *l.realized_pnl);
    }
    d.reported_pnl = r;
  }

  // 5. history note
  if (seg.opened_before_history) {
    lower_quality(d.quality, DataQuality::Partial);
    notes.emplace_back(seg.direction == Direction::Long && inst.market == MarketType::Spot
                           ? "Storico incompleto: acquisti precedenti all'inizio dello storico"
                           : "Storico incompleto: apertura della posizione precedente all'inizio dello storico");
  }

  // 8. costs from the fills
  const FeeContext ctx = old_fee_context(in, d);
  bool missing_fee = false;
  for (const auto& l : legs) {
    const Execution& e = *execs[l.execution_index];
    if (l.fee) {
      old_merge_cost_item(d.commission, old_account_trade_fees(ctx, *l.fee, opt_view(e.fee_asset), e.price, e.time));
    } else {
      missing_fee = true;
    }
    // A swap on a fill is signed as a credit, so -3 becomes a cost of 3. It is taken to be in the
    // account's base currency, and the fill price is not offered for conversion.
    if (l.swap) {
      old_merge_cost_item(d.swap, old_account_trade_fees(ctx, -*l.swap, std::string_view(acct.base_currency), std::nullopt,
                                                 e.time));
    }
  }
  // An absent fee is unknown, not zero, so the commission total counts as partial. One note covers
  // all such legs.
  if (missing_fee) {
    d.commission.mark = worse_quality(d.commission.mark.value_or(DataQuality::Complete), DataQuality::Partial);
    push_unique(d.commission.notes, "Commissione non riportata per alcuni eseguiti");
  }

  // 6. computed against reported (after the fill costs: a reported P&L net
  // of commissions is compared with the gross less the fills' commissions).
  // The note is the last of the draft's own notes.
  if (d.pnl_source == PnlSource::FromPrices && d.gross_pnl && d.reported_pnl) {
    // An exit reported in another currency makes the sum incomparable, so no comparison is made.
    // Exits that name no currency do not prevent it.
    bool same_currency = true;
    for (const auto& l : legs) {
      const auto& asset = execs[l.execution_index]->pnl_asset;
      if (l.role == LegRole::Exit && asset && !currency_eq(*asset, d.pnl_currency)) {
        same_currency = false;
        break;
      }
    }
    if (same_currency) {
      const Decimal computed = all_reported_net ? sub(*d.gross_pnl, d.commission.total) : *d.gross_pnl;
      // The larger tolerance wins. A reported 200 at 0.5 per cent allows 1.00; a reported 1 would
      // allow 0.005, so the absolute 0.01 applies. A mismatch adds a note but does not lower the
      // quality.
      const Decimal pct = div(mul(d.reported_pnl->abs(), in.pnl_pct_tolerance), Decimal::from_i64(100));
      const Decimal tol = std::max(in.pnl_abs_tolerance, pct);
      if (sub(computed, *d.reported_pnl).abs() > tol) {
        notes.push_back(fmt::format("P&L calcolato ({}) diverso dal P&L riportato dal provider ({})",
                                    computed.normalize(), d.reported_pnl->normalize()));
      }
    }
  }
  d.quality_notes = std::move(notes);

  // 12. position id and times
  if (position_key) {
    d.position_external_id = position_key;
  } else {
    for (const auto& l : legs) {
      if (execs[l.execution_index]->position_external_id) {
        d.position_external_id = execs[l.execution_index]->position_external_id;
        break;
      }
    }
  }
  d.open_time = legs.empty() ? 0 : execs[legs.front().execution_index]->time;
  // Left absent for an open segment, which the ledger step reads as still open at any later time.
  if (seg.closed && !legs.empty()) d.close_time = execs[legs.back().execution_index]->time;
  return d;
}

// ---- ledger attribution ---------------------------------------------------------------

inline void old_attribute_ledger(const ReconstructionInput& in, ExecutionList execs, std::vector<TradeDraft>& drafts,
                      std::vector<ReconstructionWarning>& warnings, std::vector<std::int64_t>& unattributed) {
  const Instrument& inst = *in.instrument;
  std::vector<const LedgerEntry*> entries;
  entries.reserve(in.ledger_entries.size());
  for (const auto& e : in.ledger_entries) entries.push_back(&e);
  // Ascending time is required by advance_to, which only moves forward.
  std::stable_sort(entries.begin(), entries.end(), [](const LedgerEntry* a, const LedgerEntry* b) {
    return a->time != b->time ? a->time < b->time : a->id < b->id;
  });

  // External id -> the first draft (in draft order) with a leg of it, and
  // whether in that draft one of its executions carries its own fee.
  struct FirstDraft {
    std::size_t draft;
    bool has_fee;
  };
  std::unordered_map<std::string_view, FirstDraft> by_external;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_position;
  for (std::size_t d = 0; d < drafts.size(); ++d) {
    for (const auto& l : drafts[d].segment.legs) {
      const Execution& e = *execs[l.execution_index];
      // A reversing fill has legs in two drafts, and the earlier one keeps the id. A fee seen
      // later updates has_fee only while still inside that same draft.
      auto [it, inserted] = by_external.try_emplace(e.external_id, FirstDraft{d, e.fee.has_value()});
      if (!inserted && it->second.draft == d && e.fee) it->second.has_fee = true;
    }
    if (drafts[d].position_external_id) by_position[*drafts[d].position_external_id].push_back(d);
  }

  // Sweep over time for "open at t": drafts join once open_time < t and
  // leave once close_time < t. Entries come in ascending time.
  std::vector<std::size_t> by_open(drafts.size());
  for (std::size_t d = 0; d < drafts.size(); ++d) by_open[d] = d;
  std::stable_sort(by_open.begin(), by_open.end(),
                   [&](std::size_t a, std::size_t b) { return drafts[a].open_time < drafts[b].open_time; });
  using Closing = std::pair<std::int64_t, std::size_t>;
  // std::greater puts the earliest close on top, so the drafts to retire come first.
  std::priority_queue<Closing, std::vector<Closing>, std::greater<>> closing;
  // An ordered set, so ambiguous drafts are visited in draft order.
  std::set<std::size_t> active;
  std::size_t next_open = 0;
  // Brings the active set to time t. Joining runs before leaving, so a draft that both opened and
  // closed since the last call is added and removed again within one call. Open drafts never enter
  // the closing queue and stay active.
  auto advance_to = [&](std::int64_t t) {
    while (next_open < by_open.size() && drafts[by_open[next_open]].open_time < t) {
      const std::size_t d = by_open[next_open++];
      active.insert(d);
      if (drafts[d].close_time) closing.emplace(*drafts[d].close_time, d);
    }
    while (!closing.empty() && closing.top().first < t) {
      active.erase(closing.top().second);
      closing.pop();
    }
  };

  for (const LedgerEntry* e : entries) {
    // Entries of other accounts or of non-cost kinds are passed over silently; they do not count
    // as unattributed.
    if (!is_cost_kind(e->kind) || e->account_id != in.account->id) continue;
    std::optional<std::size_t> match;
    if (e->related_execution_external_id) {
      const auto it = by_external.find(*e->related_execution_external_id);
      if (it != by_external.end()) match = it->second.draft;
    }
    // An entry without this instrument's id needs other evidence: a matching execution or the
    // instrument's symbol.
    if (!e->instrument_id || *e->instrument_id != inst.id) {
      if (!match && !(e->symbol && ascii_iequals(*e->symbol, inst.symbol))) continue;
    }
    if (match) {
      TradeDraft& d = drafts[*match];
      const bool commission_like = e->kind == LedgerKind::Commission || e->kind == LedgerKind::Rebate;
      // The fill's own fee is already in the draft, so only the id is recorded. With a fee of 0.5
      // and a ledger commission of -0.5 the cost stays 0.5 instead of becoming 1.0.
      if (commission_like && by_external.find(*e->related_execution_external_id)->second.has_fee) {
        d.ledger_ids.push_back(e->id);
      } else {
        add_ledger_cost(in, d, *e);
      }
      continue;
    }
    if (!e->related_position_external_id) {
      // These kinds belong to a particular fill, and time alone does not tell which. Funding, swap
      // and interest arise from holding a position, so they go on to the test by time.
      if (e->kind == LedgerKind::Commission || e->kind == LedgerKind::Rebate || e->kind == LedgerKind::Fee) {
        unattributed.push_back(e->id);
        continue;
      }
      advance_to(e->time);
      if (active.empty()) {
        unattributed.push_back(e->id);
      } else if (active.size() > 1) {
        warnings.push_back(make_warning(warning::kAmbiguousLedger));
        // The cost is given to none of the candidates, but each is marked partial because any of
        // them may lack it. The warning is raised per entry, the note once per draft.
        for (const std::size_t d : active) {
          lower_quality(drafts[d].quality, DataQuality::Partial);
          push_unique(drafts[d].quality_notes, kAmbiguousFundingNote);
        }
        unattributed.push_back(e->id);
      } else {
        add_ledger_cost(in, drafts[*active.begin()], *e);
      }
      continue;
    }
    const auto it = by_position.find(*e->related_position_external_id);
    if (it == by_position.end()) {
      unattributed.push_back(e->id);
      continue;
    }
    // Several trades can share a position id. The first one open at the entry's time wins; if none
    // was, the first trade of that position takes the cost.
    std::size_t chosen = it->second.front();
    for (const std::size_t d : it->second) {
      if (open_at(drafts[d], e->time)) {
        chosen = d;
        break;
      }
    }
    add_ledger_cost(in, drafts[chosen], *e);
  }
  // One summary warning, however many entries are left over.
  if (!unattributed.empty()) warnings.push_back(make_warning(warning::kUnattributedLedger));
}

// ---- trade building --------------------------------------------------------------------

inline std::optional<Decimal> old_average_fill_price(std::span<const WalkLeg* const> legs, ExecutionList execs, bool inverse) {
  // The harmonic mean of inverse contracts is exact now, no longer a sum of
  // rounded quotients; the reference follows it (its own tests are the
  // reconstruction tests' inverse table).
  if (inverse) return average_fill_price(legs, execs, inverse);
  // For linear contracts, the quantity-weighted mean over raw quantities: 1 at 100 and 3 at 104
  // give 412 / 4 = 103. With no quantity there is no average, and the result is absent.
  Decimal q;
  Decimal acc;
  for (const WalkLeg* l : legs) {
    q = add(q, l->qty);
    const Decimal& price = execs[l->execution_index]->price;
    if (inverse) {
      if (price.is_zero()) return std::nullopt;
      acc = add(acc, div(l->qty, price));
    } else {
      acc = add(acc, mul(l->qty, price));
    }
  }
  if (q.is_zero()) return std::nullopt;
  if (inverse) {
    if (acc.is_zero()) return std::nullopt;
    return div(q, acc);
  }
  return div(acc, q);
}

// Makes one Trade per draft, in draft order. That order matters when two trades share a key,
// because the later one is renamed. The drafts are owned here, and their ledger ids are moved out
// at the end.
inline std::vector<Trade> old_build_trades(const ReconstructionInput& in, ExecutionList execs, ReconstructionMethod method,
                                std::vector<TradeDraft> drafts, std::vector<ReconstructionWarning>& warnings) {
  const Instrument& inst = *in.instrument;
  const Account& acct = *in.account;
  const Decimal cs = inst.contract_size.is_positive() ? inst.contract_size : kOne;
  const std::string account_text = acct.id.to_string();
  const std::string instrument_text = fmt::format("{}:{}", inst.symbol, core::as_str(inst.market));

  // Order levels by order id: the earliest (first on equal times) and the first listed.
  std::unordered_map<std::string_view, const OrderLevel*> earliest;
  std::unordered_map<std::string_view, const OrderLevel*> first_listed;
  for (const auto& ol : in.order_levels) {
    auto [it, inserted] = earliest.try_emplace(ol.order_external_id, &ol);
    if (!inserted && ol.created_at < it->second->created_at) it->second = &ol;
    first_listed.try_emplace(ol.order_external_id, &ol);
  }
  const bool events_ordered = events_sorted(in.level_events);

  std::vector<Trade> trades;
  trades.reserve(drafts.size());
  std::unordered_set<std::string> keys;
  std::vector<const WalkLeg*> entry_legs;
  std::vector<const WalkLeg*> exit_legs;
  for (TradeDraft& d : drafts) {
    const WalkedSegment& seg = d.segment;
    entry_legs.clear();
    exit_legs.clear();
    // The pointers lead into this draft's legs and both vectors are reused, so they are valid only
    // for this pass of the loop.
    for (const auto& l : seg.legs) (l.role == LegRole::Entry ? entry_legs : exit_legs).push_back(&l);

    Trade& t = trades.emplace_back();
    t.account_id = acct.id;
    t.instrument_id = inst.id;
    t.symbol = inst.symbol;
    t.market = inst.market;
    t.asset_class = inst.asset_class;
    t.direction = seg.direction;
    t.status = seg.closed ? core::TradeStatus::Closed : core::TradeStatus::Open;
    t.open_time = d.open_time;
    t.close_time = d.close_time;
    t.contract_size = cs;
    t.method = method;

    // 2. quantities and averages
    Decimal entry_qty;
    for (const WalkLeg* l : entry_legs) entry_qty = add(entry_qty, l->qty);
    Decimal exit_qty;
    for (const WalkLeg* l : exit_legs) exit_qty = add(exit_qty, l->qty);
    t.entry_qty = entry_qty.normalize();
    t.exit_qty = exit_qty.normalize();
    t.max_qty = seg.max_qty.normalize();
    const auto avg_entry = old_average_fill_price(entry_legs, execs, inst.inverse);
    t.avg_entry = avg_entry ? avg_entry->normalize() : kZero;
    if (!exit_legs.empty()) {
      if (auto a = old_average_fill_price(exit_legs, execs, inst.inverse)) t.avg_exit = a->normalize();
    }

    // 3. notes and quality
    t.quality_notes = d.quality_notes;
    t.quality = d.quality;
    // The fixed bucket order decides the order of the notes. A text already present is not
    // repeated, and each mark can only worsen the trade's quality.
    for (const CostBucket* b : {&d.commission, &d.funding, &d.swap, &d.other_fees}) {
      for (const auto& n : b->notes) push_unique(t.quality_notes, n);
      if (b->mark) t.quality = worse_quality(t.quality, *b->mark);
    }

    // 4. costs and net
    t.commission = d.commission.total.normalize();
    t.funding = d.funding.total.normalize();
    t.swap = d.swap.total.normalize();
    t.other_fees = d.other_fees.total.normalize();
    // Costs are positive and credits negative: gross 100 with commission 2 and funding -0.5 gives
    // a net of 98.5. Without a gross there is no net, though the costs are still filled in.
    const Decimal total_costs = add(add(add(t.commission, t.funding), t.swap), t.other_fees);
    t.gross_pnl = d.gross_pnl;
    if (d.gross_pnl) t.net_pnl = sub(*d.gross_pnl, total_costs).normalize();
    t.pnl_currency = d.pnl_currency;
    if (d.reported_pnl) t.reported_pnl = d.reported_pnl->normalize();

    // 5. realisations
    Decimal w;
    // Costs are shared among the exits by counted quantity. The check for a zero sum protects the
    // division below.
    for (const WalkLeg* l : exit_legs) w = add(w, l->counted_qty);
    const bool with_net = seg.closed && d.gross_pnl && !w.is_zero();
    Decimal shared;
    std::size_t exits_seen = 0;
    for (std::size_t i = 0; i < seg.legs.size(); ++i) {
      const WalkLeg& l = seg.legs[i];
      if (l.role != LegRole::Exit) continue;
      ++exits_seen;
      const Execution& e = *execs[l.execution_index];
      TradeRealization r;
      r.execution_id = e.id;
      r.time = e.time;
      r.qty = l.qty;
      if (d.leg_pnl[i]) r.gross = d.leg_pnl[i]->normalize();
      if (with_net) {
        Decimal share;
        // The last exit takes the remainder so the shares add up to the total. A cost of 1 over
        // three equal exits gives 0.3333333333333333 twice and then 0.3333333333333334.
        if (exits_seen == exit_legs.size()) {
          share = sub(total_costs, shared);
        } else {
          share = div(mul(total_costs, l.counted_qty), w).round_dp(16);
          shared = add(shared, share);
        }
        if (r.gross) r.net = sub(*r.gross, share).normalize();
      }
      t.realizations.push_back(std::move(r));
    }

    // 6. legs
    t.legs.reserve(seg.legs.size());
    for (const auto& l : seg.legs) {
      const Execution& e = *execs[l.execution_index];
      t.legs.push_back(TradeLeg{e.id, l.role, l.qty, e.price, e.time, l.fee, e.fee_asset});
    }

    // 7. initial levels
    if (!entry_legs.empty()) {
      TradeLevelContext ctx;
      ctx.first_entry = execs[entry_legs.front()->execution_index];
      for (const WalkLeg* l : entry_legs) {
        const auto& oid = execs[l->execution_index]->order_external_id;
        if (oid) ctx.entry_order_ids.emplace_back(*oid);
      }
      ctx.symbol = inst.symbol;
      ctx.market = inst.market;
      ctx.position_key = opt_view(d.position_external_id);
      ctx.open_time = d.open_time;
      ctx.close_time = d.close_time;
      ctx.net_mode = method == ReconstructionMethod::NetFlatToFlat;
      ctx.order_levels = in.order_levels;
      ctx.level_events = in.level_events;
      ctx.earliest_order_level = &earliest;
      ctx.events_time_ordered = events_ordered;
      auto [sl, tp] = copy_initial_sl_tp(ctx);
      t.initial_sl = sl;
      t.initial_tp = tp;
      if (sl || tp) t.level_source = core::LevelSource::Broker;
    }

    // 8. risk, R multiple and return
    TradeFigures f;
    f.avg_entry = t.avg_entry;
    f.avg_exit = t.avg_exit;
    f.entry_qty = t.entry_qty;
    f.exit_qty = t.exit_qty;
    f.contract_size = cs;
    f.contract_size_known = contract_size_known(inst);
    f.direction = t.direction;
    f.initial_sl = t.initial_sl;
    f.gross_pnl = t.gross_pnl;
    f.net_pnl = t.net_pnl;
    f.pnl_currency = d.pnl_currency;
    f.pnl_source = d.pnl_source;
    f.opened_before_history = seg.opened_before_history;
    f.quote = opt_view(inst.quote);
    f.inverse = inst.inverse;
    if (inst.inverse) {
      for (const WalkLeg* l : entry_legs) f.entry_legs.emplace_back(l->qty, execs[l->execution_index]->price);
    }
    // One rate serves both risk and return. The R multiple needs the risk amount, so it follows
    // it.
    const auto rate = pnl_rate(f);
    t.risk_amount = risk_amount(f, rate);
    t.r_multiple = r_multiple(t.net_pnl, t.risk_amount);
    t.return_pct = return_pct(f, rate);

    // 9. status, outcome, breakeven stop
    if (seg.closed) {
      t.outcome = classify_outcome(in.breakeven, t.gross_pnl, t.net_pnl, t.r_multiple);
      if (!exit_legs.empty()) {
        const Execution& last = *execs[exit_legs.back()->execution_index];
        // The stop on the closing execution takes precedence; its order's stop price is only the
        // fallback.
        std::optional<Decimal> stop = last.sl;
        if (!stop && last.order_external_id) {
          const auto it = first_listed.find(*last.order_external_id);
          if (it != first_listed.end()) stop = it->second->stop_price;
        }
        t.be_stop_auto = detect_be_stop(t.avg_entry, t.avg_exit, t.initial_sl, stop, last.closed_by_stop);
      }
    }

    // 10. stable key; a key already given in this output is made unique
    std::string part3;
    std::optional<std::int64_t> key_execution;
    if (!entry_legs.empty()) {
      const Execution& e = *execs[entry_legs.front()->execution_index];
      part3 = e.external_id;
      key_execution = e.id;
    } else if (!exit_legs.empty()) {
      const Execution& e = *execs[exit_legs.front()->execution_index];
      part3 = "orphan:" + e.external_id;
      key_execution = e.id;
    } else {
      part3 = "orphan:";
    }
    const std::string_view dir = t.direction == Direction::Long ? "long" : "short";
    t.key = core::fingerprint({account_text, instrument_text, part3, dir});
    // Tries "#2", "#3" and so on until the fingerprint is new among the keys of this run. Every
    // key is stored afterwards, including a renamed one, so a third duplicate moves on to the next
    // number.
    if (keys.contains(t.key)) {
      for (int n = 2;; ++n) {
        const std::string suffix = fmt::format("#{}", n);
        std::string candidate = core::fingerprint({account_text, instrument_text, part3, dir, suffix});
        if (!keys.contains(candidate)) {
          t.key = std::move(candidate);
          break;
        }
      }
      warnings.push_back(make_warning(warning::kDuplicateTradeKey, key_execution));
    }
    keys.insert(t.key);

    // 11. fill count
    std::uint64_t fills = 0;
    // Neighbouring legs of one execution count as a single fill; this relies on the legs being in
    // execution order.
    for (std::size_t i = 0; i < seg.legs.size(); ++i) {
      if (i == 0 || seg.legs[i].execution_index != seg.legs[i - 1].execution_index) ++fills;
    }
    t.fill_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(fills, 0xFFFFFFFFu));

    // 12. copies
    t.position_external_id = d.position_external_id;
    t.ledger_ids = std::move(d.ledger_ids);
    std::sort(t.ledger_ids.begin(), t.ledger_ids.end());
  }
  return trades;
}

// Walks every group, then merges the segments by first execution, which sets the order of drafts
// and trades. Keyed points at the position key inside groups, so groups must stay alive and
// unmoved until the drafts are built.
inline std::vector<TradeDraft> old_walk_and_finalize(const ReconstructionInput& in, ExecutionList execs,
                                          ReconstructionMethod method, std::vector<ReconstructionWarning>& warnings) {
  const std::vector<PositionGroup> groups = old_form_groups(in, execs, method);
  const bool spot = in.instrument->market == MarketType::Spot;
  struct Keyed {
    WalkedSegment segment;
    const std::optional<std::string>* key;
  };
  std::vector<Keyed> segments;
  for (const PositionGroup& g : groups) {
    WalkParams p;
    p.restriction = g.restriction;
    // The base asset enables the fee deduction in counted_qty, and a positive quantity step
    // becomes the dust threshold. Other markets leave both absent, so neither rule applies there.
    if (spot) {
      p.base_asset = in.instrument->base;
      if (in.instrument->qty_step && in.instrument->qty_step->is_positive()) p.dust_threshold = in.instrument->qty_step;
    }
    for (auto& s : old_walk_executions(execs, g.indices, p, warnings)) segments.push_back(Keyed{std::move(s), &g.position_key});
  }
  std::stable_sort(segments.begin(), segments.end(), [](const Keyed& a, const Keyed& b) {
    return a.segment.legs.front().execution_index < b.segment.legs.front().execution_index;
  });
  std::vector<TradeDraft> drafts;
  drafts.reserve(segments.size());
  for (auto& s : segments) drafts.push_back(old_finalize_trade(in, execs, std::move(s.segment), *s.key));
  return drafts;
}

// ---- the entry point ----------------------------------------------------------------------

inline ReconstructionOutput old_reconstruct_trades(const ReconstructionInput& in) {
  ReconstructionOutput out;
  // Declared outside the try block so that warnings raised before an overflow are still returned.
  std::vector<ReconstructionWarning> warnings;
  try {
    const std::vector<const Execution*> sorted = old_select_executions(in, warnings);
    const ExecutionList execs(sorted);
    out.method = old_choose_method(in, execs);
    std::vector<TradeDraft> drafts = old_walk_and_finalize(in, execs, out.method, warnings);
    old_attribute_ledger(in, execs, drafts, warnings, out.unattributed_ledger_ids);
    out.trades = old_build_trades(in, execs, out.method, std::move(drafts), warnings);
    out.warnings = std::move(warnings);
  } catch (const DecimalOverflow&) {
    // An overflow may strike halfway through attribution, so the ids gathered so far are dropped
    // along with the trades. The overflow warning comes after the earlier ones, and the chosen
    // method is kept.
    out.trades.clear();
    out.unattributed_ledger_ids.clear();
    out.warnings = std::move(warnings);
    out.warnings.push_back(make_warning(warning::kArithmeticOverflow));
  }
  return out;
}

}  // namespace kavro::engine::reference
