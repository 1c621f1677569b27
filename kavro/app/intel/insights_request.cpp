/*
 * Loads the view's dataset, resolves its time zone and hands both to the insights generator as one
 * input; the first step that fails ends the request with its own error.
 */
#include "kavro/app/intel/insights_request.hpp"

#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/intel/insights/insights.hpp"
#include "kavro/intel/lookup.hpp"

namespace kavro::app {

std::expected<std::vector<intel::Insight>, AppError> compute_insights_for_view(AppContext& ctx,
                                                                              const core::ViewContext& view) {
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  intel::AnswerLookupTables tables = intel::answer_lookup_tables(**dataset);
  // The zone is read after the dataset is loaded, so when both would fail the caller gets the
  // loader's error.
  auto zone = parse_timezone(view.timezone);
  if (!zone) return std::unexpected(zone.error());
  intel::InsightsInput input;
  input.trades = (*dataset)->converted;
  input.currency = view.currency;
  input.account_labels = std::move(tables.account_labels);
  input.journal_strategies = std::move(tables.journal_strategies);
  input.timezone = *zone;
  // The dataset stays held by this frame while the generator reads it.
  return intel::generate_insights(input);
}

}  // namespace kavro::app
