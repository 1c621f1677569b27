/*
 * Copies a fixed warning text into an owned warning and checks a breakeven rule, stopping at the
 * first breach, so a negative value is reported before an r that is too large.
 */
#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::engine {

ReconstructionWarning make_warning(const WarningText& text, std::optional<std::int64_t> execution_id) {
  return ReconstructionWarning{std::string(text.code), std::string(text.message), execution_id};
}

std::optional<std::string> validate_breakeven_rule(const BreakevenRule& rule) {
  if (rule.amount.is_negative() || rule.r.is_negative()) {
    return std::string("la tolleranza di pareggio non può essere negativa");
  }
  // Strictly greater: an r of exactly 1 passes.
  if (rule.r > Decimal::from_i64(1)) {
    return std::string("la tolleranza in R deve essere al massimo 1");
  }
  return std::nullopt;
}

}  // namespace kavro::engine
