/*
 * Replays executions against a signed position and cuts them into segments made of legs. Each fill
 * opens a trade, adds to it, or is divided into a closing part and an excess, which either starts
 * the opposite trade or joins a pending exit-only segment. The walker holds at most one open and
 * one pending segment and moves both to the output list as they end. Steps must come in ascending
 * index order and finish comes last, since it hands the list away. walk_executions drives a whole
 * group, while ExecutionWalk exposes the same walker so that a caller can correct the position
 * between steps.
 */
#include "kavro/engine/reconstruct/walk.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "kavro/engine/reconstruct/arith.hpp"
#include "kavro/engine/reconstruct/text.hpp"

namespace kavro::engine {

using core::Direction;
using core::EntryKind;
using core::LegRole;
using core::Side;
using namespace detail;

namespace {

// An execution without an entry kind does not count as an exit, so it may open or reverse a trade.
bool is_exit_kind(const Execution& e) {
  return e.entry && (*e.entry == EntryKind::Out || *e.entry == EntryKind::OutBy);
}

bool is_kind(const Execution& e, EntryKind k) { return e.entry && *e.entry == k; }

}  // namespace

// The quantity that moves the position: on spot, a buy whose fee was taken in
// the base asset delivers qty - fee.
Decimal walk_counted_qty(const Execution& e, const WalkParams& p) {
  // The fee must be positive and below the quantity, so a positive quantity stays positive: 1
  // bought with a fee of 0.001 counts as 0.999.
  if (p.base_asset && e.side == Side::Buy && e.fee && e.fee_asset && ascii_iequals(*e.fee_asset, *p.base_asset) &&
      e.fee->is_positive() && *e.fee < e.qty) {
    return sub(e.qty, *e.fee);
  }
  return e.qty;
}

namespace {

Decimal counted_qty(const Execution& e, const WalkParams& p) { return walk_counted_qty(e, p); }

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
  if (whole) return value;
  return div(mul(value, closing), c).round_dp(16).normalize();
}

struct Splitted {
  std::optional<Decimal> part;
  std::optional<Decimal> rest;
};

Splitted split_opt(const std::optional<Decimal>& v, const Decimal& closing, const Decimal& c, bool whole) {
  if (!v) return {};
  Decimal part = split_part(*v, closing, c, whole);
  // Subtracting instead of rounding a second share makes both parts add up to the value: 1 split 1
  // to 2 gives 0.3333333333333333 and 0.6666666666666667. For a whole value the rest is zero, not
  // unset.
  Decimal rest = sub(*v, part);
  return {part, rest};
}

void add_note(WalkedSegment& s, std::string_view note) {
  if (std::find(s.notes.begin(), s.notes.end(), note) == s.notes.end()) s.notes.emplace_back(note);
}

// Between steps, open_ is set exactly when pos_ is not zero, and pending_ is empty while a trade
// is open. The unchecked uses of open_ in step rely on the first rule.
class Walker {
 public:
  Walker(ExecutionList execs, const WalkParams& params, std::vector<ReconstructionWarning>& warnings)
      : execs_(execs), params_(params), warnings_(warnings) {}

  void step(std::size_t index) {
    const Execution& e = *execs_[index];
    // This also keeps the counted quantity above zero, which the divisions by it further down
    // need.
    if (!e.qty.is_positive()) {
      warn(warning::kQtyNotPositive, e);
      return;
    }
    const Decimal c = counted_qty(e, params_);
    const bool buy = e.side == Side::Buy;
    const bool exit_kind = is_exit_kind(e);

    // With nothing open, a fill marked as an exit, or on a side the group may not open, can only
    // close something from before the history.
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

    // From here on the side decides what the fill does; a contradicting entry kind only adds a
    // warning.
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
    // Long 1 and a sell of 3 give closing 1 and excess 2, so the closing part can never carry the
    // position past zero.
    const Decimal closing = std::min(c, abs_pos);
    const Decimal excess = sub(c, closing);
    const bool whole = excess.is_zero();
    const bool reversal = !exit_kind && excess.is_positive() && params_.restriction == DirectionRestriction::Any;

    Decimal raw_close = e.qty;
    Decimal raw_rest = kZero;
    if (!whole) {
      // The closing share is measured in counted quantity, which can be smaller than e.qty, so the
      // raw quantity is scaled by the same ratio.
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

    // Only a group limited to one side drops dust, and only strictly below the threshold: with
    // 0.0001, a remainder of 0.00004 is closed.
    if (params_.dust_threshold && params_.restriction != DirectionRestriction::Any && !pos_.is_zero() &&
        pos_.abs() < *params_.dust_threshold) {
      pos_ = kZero;
      add_note(*open_, kDustNote);
    }
    // The closed trade has to be stored before the excess is handled, because open_segment
    // overwrites open_.
    if (pos_.is_zero()) {
      open_->closed = true;
      push_open();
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

  const Decimal& position() const { return pos_; }

  // Pending exits are flushed first, so exits from before and after the gap never share a segment.
  void resume_at(const Decimal& position, std::string_view note, bool mark_next) {
    flush_pending();
    if (mark_next) next_note_ = std::string(note);
    if (open_) {
      add_note(*open_, note);
      // is_positive() is false for zero, so without the zero test a short trade would seem to keep
      // its side at a flat position.
      if (!position.is_zero() && position.is_positive() == pos_.is_positive()) {
        pos_ = position;
        open_->max_qty = std::max(open_->max_qty, pos_.abs());
        return;
      }
      open_->closed = true;
      push_open();
    }
    pos_ = position;
    if (position.is_zero()) return;
    // This trade starts without legs; later steps add them. It gets the note directly and leaves
    // next_note_ for the next trade or exit-only segment.
    WalkedSegment s;
    s.direction = position.is_positive() ? Direction::Long : Direction::Short;
    s.max_qty = position.abs();
    s.opened_before_history = true;
    s.opened_at_gap = true;
    add_note(s, note);
    open_ = std::move(s);
  }

  std::vector<WalkedSegment> finish() {
    flush_pending();
    if (open_) push_open();
    const auto before = [](const WalkedSegment& a, const WalkedSegment& b) {
      // Taking the first leg is valid: push_open drops segments without legs, and a pending one
      // gets its first leg as soon as it is created.
      return a.legs.front().execution_index < b.legs.front().execution_index;
    };
    // A trade opened at a gap whose first fill is split shares its first index with the excess; a
    // stable sort keeps the closed part ahead.
    if (!std::is_sorted(out_.begin(), out_.end(), before)) std::stable_sort(out_.begin(), out_.end(), before);
    return std::move(out_);
  }

 private:
  void warn(const WarningText& w, const Execution& e) { warnings_.push_back(make_warning(w, e.id)); }

  // A trade opened at a gap that no stored fill ever touched has no leg to
  // show and is left out.
  void push_open() {
    if (!open_->legs.empty()) out_.push_back(std::move(*open_));
    // Moving the value out leaves the optional engaged, so it must be reset to mean that nothing
    // is open.
    open_.reset();
  }

  void take_next_note(WalkedSegment& s) {
    if (next_note_.empty()) return;
    add_note(s, next_note_);
    next_note_.clear();
  }

  void open_segment(std::size_t index, bool buy, const Decimal& qty, const Decimal& counted,
                    const std::optional<Decimal>& fee, const std::optional<Decimal>& swap) {
    WalkedSegment s;
    take_next_note(s);
    s.direction = buy ? Direction::Long : Direction::Short;
    // Most round trips have a few fills: one allocation instead of three.
    s.legs.reserve(4);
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

  void add_orphan_exit(std::size_t index, bool buy, const Decimal& qty, const Decimal& counted,
                       const std::optional<Decimal>& fee, const std::optional<Decimal>& pnl,
                       const std::optional<Decimal>& swap) {
    // The segment has the direction of the position being closed: a sell closes a long.
    const Direction dir = buy ? Direction::Short : Direction::Long;
    if (pending_ && pending_->direction != dir) flush_pending();
    if (!pending_) {
      WalkedSegment s;
      s.direction = dir;
      s.closed = true;
      s.opened_before_history = true;
      take_next_note(s);
      pending_ = std::move(s);
      pending_counted_ = kZero;
    }
    pending_->legs.push_back(WalkLeg{qty, counted, index, fee, pnl, swap, LegRole::Exit});
    // The opening size is unknown, so the running sum of exits serves as the largest quantity: 1,
    // 0.5 and 1.5 give 3.
    pending_counted_ = add(pending_counted_, counted);
    pending_->max_qty = std::max(pending_->max_qty, pending_counted_);
  }

  ExecutionList execs_;
  // Parameters and warnings are held by reference and must outlive the walker.
  const WalkParams& params_;
  std::vector<ReconstructionWarning>& warnings_;
  Decimal pos_;
  std::optional<WalkedSegment> open_;
  std::optional<WalkedSegment> pending_;
  Decimal pending_counted_;
  std::vector<WalkedSegment> out_;
  // Empty means that no note is waiting.
  std::string next_note_;
};

}  // namespace

class ExecutionWalk::Impl : public Walker {
 public:
  using Walker::Walker;
};

ExecutionWalk::ExecutionWalk(ExecutionList executions, const WalkParams& params,
                             std::vector<ReconstructionWarning>& warnings)
    : impl_(std::make_unique<Impl>(executions, params, warnings)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
ExecutionWalk::~ExecutionWalk() = default;
void ExecutionWalk::step(std::size_t index) { impl_->step(index); }
// The reference points at the walker's own position, so a later step or resume_at changes the
// value seen through it.
const Decimal& ExecutionWalk::position() const { return impl_->position(); }
void ExecutionWalk::resume_at(const Decimal& position, std::string_view note, bool mark_next) {
  impl_->resume_at(position, note, mark_next);
}
std::vector<WalkedSegment> ExecutionWalk::finish() { return impl_->finish(); }

std::vector<WalkedSegment> walk_executions(ExecutionList executions,
                                           std::span<const std::size_t> indices, const WalkParams& params,
                                           std::vector<ReconstructionWarning>& warnings) {
  Walker w(executions, params, warnings);
  for (const std::size_t i : indices) w.step(i);
  return w.finish();
}

}  // namespace kavro::engine
