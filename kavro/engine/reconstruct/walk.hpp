// The execution walk: one position group's executions replayed in order
// against a running signed position and cut into segments. A segment opens
// when the position leaves zero and closes when it returns to zero; an
// execution that closes one position and opens the opposite one is split;
// exits with nothing open are collected into exit-only segments (their
// opening lies before the available history). Inconsistencies become
// warnings carrying the execution's id; nothing fails.
#pragma once

#include <cstddef>
#include <span>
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

}  // namespace kavro::engine
