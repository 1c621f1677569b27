// The execution walk: one position group's executions replayed in order
// against a running signed position and cut into segments. A segment opens
// when the position leaves zero and closes when it returns to zero; an
// execution that closes one position and opens the opposite one is split;
// exits with nothing open are collected into exit-only segments (their
// opening lies before the available history). Inconsistencies become
// warnings carrying the execution's id; nothing fails.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::engine {

inline constexpr std::string_view kDustNote = "Residuo di quantità trascurabile (polvere) considerato chiuso";

// `executions` is the sorted execution list, `indices` the group's positions
// in it (ascending). Warnings are appended to `warnings`. The segments come
// back sorted by the execution index of their first leg.
// Throws detail::DecimalOverflow (caught by reconstruct_trades).
[[nodiscard]] std::vector<WalkedSegment> walk_executions(ExecutionList executions,
                                                         std::span<const std::size_t> indices,
                                                         const WalkParams& params,
                                                         std::vector<ReconstructionWarning>& warnings);

// The quantity of an execution that moves the position (see the walk).
[[nodiscard]] Decimal walk_counted_qty(const Execution& e, const WalkParams& params);

// The walk one execution at a time, for a caller that must tell it, between
// two executions, where a fill missing from the history left the position:
// `resume_at` sets the position to `position`. The trade open there goes on
// when the position keeps its side, else it ends (closed, the missing fill
// having taken the position through zero) and a trade opened by the missing
// fill starts (`opened_at_gap`). Every trade concerned carries `note`; with
// `mark_next`, so does the next trade to start (the place was a guess).
class ExecutionWalk {
 public:
  ExecutionWalk(ExecutionList executions, const WalkParams& params, std::vector<ReconstructionWarning>& warnings);
  ~ExecutionWalk();
  ExecutionWalk(const ExecutionWalk&) = delete;
  ExecutionWalk& operator=(const ExecutionWalk&) = delete;

  void step(std::size_t index);
  [[nodiscard]] const Decimal& position() const;
  void resume_at(const Decimal& position, std::string_view note, bool mark_next);
  [[nodiscard]] std::vector<WalkedSegment> finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::engine
