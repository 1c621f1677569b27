// The account curves (one cumulative daily result curve per account) and
// the drawdown curve of a view against its capital base.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kavro/app/analysis/capital_base.hpp"
#include "kavro/engine/series.hpp"

namespace kavro::app {

struct CurvePoint {
  std::string date;
  core::Decimal net;
  core::Decimal cumulative;
};

struct AccountCurve {
  core::Uuid account_id;
  std::string name;
  core::AccountKind kind = core::AccountKind::Personal;
  std::optional<std::string> color;
  std::uint32_t color_slot = 0;
  std::uint32_t trades = 0;
  std::vector<CurvePoint> points;
};

struct AccountCurves {
  std::string currency;
  std::vector<AccountCurve> accounts;
};

struct DrawdownCurve {
  std::string currency;
  std::optional<core::Decimal> capital_base;
  std::string capital_base_note;
  std::vector<engine::DrawdownPoint> points;
  // The closed trades the curve leaves out for want of a rate.
  std::uint32_t excluded_trades = 0;
  std::vector<engine::MissingRate> missing_rates;
};

[[nodiscard]] std::expected<AccountCurves, AppError> build_account_curves(AppContext& ctx,
                                                                          const core::ViewContext& view);
[[nodiscard]] std::expected<DrawdownCurve, AppError> build_drawdown_curve(AppContext& ctx,
                                                                          const core::ViewContext& view,
                                                                          const std::optional<core::Decimal>& capital,
                                                                          std::int64_t now_ms);

}  // namespace kavro::app
