// The capital that percentage figures of a view are measured against: the
// user's own figure, else the nominal capital of the prop accounts that
// traded in the view, never the balances of personal accounts; always with
// an Italian note saying which.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/capital/error.hpp"

namespace kavro::app {

struct CapitalBase {
  std::optional<core::Decimal> amount;
  std::string note;
};

inline constexpr std::string_view kCapitalByUser = "Capitale indicato dall'utente";
inline constexpr std::string_view kCapitalPropNominal = "Capitale nominale dei conti prop (non capitale posseduto)";
inline constexpr std::string_view kCapitalUnknown =
    "Base di capitale non nota: le percentuali non sono calcolabili. Indica un capitale di riferimento per stimarle.";
inline constexpr std::string_view kCapitalNotPositive = "il capitale deve essere positivo";

// now_ms gives the conversion day.
[[nodiscard]] std::expected<CapitalBase, AppError> resolve_capital_base(AppContext& ctx,
                                                                        const core::ViewContext& view,
                                                                        const std::optional<core::Decimal>& capital,
                                                                        std::int64_t now_ms);

}  // namespace kavro::app
