// The breakeven-stop review of a view and the what-if of one trade. Their
// per-trade estimates await the candle loader, which blocks, so each body
// runs as the frame's blocking job.
#include <string>
#include <tuple>
#include <utility>

#include "kavro/app/breakeven/breakeven.hpp"
#include "kavro/app/context.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/candle_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;
using app::AppError;

void breakeven_review(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_view_context)}, no_checks,
      [](AppContext& ctx, core::ViewContext view) -> std::expected<results::BreakevenReview, AppError> {
        auto review = app::review_breakeven_stops(ctx, view, app::candle_env());
        if (!review) return std::unexpected(std::move(review.error()));
        return results::breakeven_review_record(std::move(*review));
      },
      [](const results::BreakevenReview& r) { return results::breakeven_review_json(r); });
}

void breakeven_what_if(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string key) { return app::breakeven_candles(ctx, key, app::candle_env()); },
      [](const engine::AfterExitEstimate& r) { return results::breakeven_what_if_json(r); });
}

}  // namespace

KAVRO_SHELL_ASYNC(breakeven_review, breakeven_review);
KAVRO_SHELL_ASYNC(breakeven_what_if, breakeven_what_if);

}  // namespace kavro::shell::commands
