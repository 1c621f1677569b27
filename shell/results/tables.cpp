/*
 * Writes, reads and fills the statistics summary's metrics as members of the summary object
 * itself, and passes trade filters to their codec. The three metric functions follow
 * engine::summary_metric_keys(), whose ids match the cached camelCase keys index by index.
 */
#include "shell/results/tables.hpp"

#include <array>

namespace kavro::results {

namespace {

// The camelCase keys of the summary's metrics, made once.
const std::vector<std::string>& summary_camel_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (std::string_view id : engine::summary_metric_keys()) out.push_back(engine::camel_case_key(id));
    return out;
  }();
  return keys;
}

}  // namespace

void write_summary_metrics(Members& m, const engine::StatsSummary& s) {
  const auto ids = engine::summary_metric_keys();
  const auto& keys = summary_camel_keys();
  for (std::size_t k = 0; k < ids.size(); ++k) {
    // The engine keeps the metrics in key order; look further only when a
    // summary was put together otherwise.
    const engine::MetricValue* metric = nullptr;
    if (k < s.metrics.size() && s.metrics[k].id == ids[k]) {
      metric = &s.metrics[k];
    } else {
      // There is no break, so the last of several metrics with the same id wins.
      for (const auto& candidate : s.metrics) {
        if (candidate.id == ids[k]) metric = &candidate;
      }
    }
    m.key(keys[k]);
    if (metric != nullptr) {
      write_record(m.out(), *metric);
    } else {
      m.out() += "null";
    }
  }
}

std::expected<std::size_t, std::string> read_summary_metrics(const json::Object& o, engine::StatsSummary& s,
                                                             ReadContext& ctx) {
  const auto& keys = summary_camel_keys();
  s.metrics.clear();
  std::size_t taken = 0;
  for (const std::string& key : keys) {
    const json::Value* x = o.find(key);
    if (x == nullptr) continue;
    // A null counts as taken but adds no metric. With 38 keys, two of them null, the result is 38
    // and s.metrics holds 36; later ids shift, and the writer finds them by searching.
    ++taken;
    if (x->is_null()) continue;
    engine::MetricValue metric;
    auto r = read_record(*x, metric, ctx);
    if (!r) return std::unexpected(key + ": " + r.error());
    s.metrics.push_back(std::move(metric));
  }
  return taken;
}

void fill_summary_metrics(engine::StatsSummary& s) {
  ReadContext ctx;
  s.metrics.clear();
  for (std::string_view id : engine::summary_metric_keys()) {
    engine::MetricValue metric;
    fill_record(metric, ctx);
    // Replaces the sample id, since the writer looks metrics up by id.
    metric.id = std::string(id);
    s.metrics.push_back(std::move(metric));
  }
}

void write_trade_filter_value(std::string& out, const core::TradeFilter& f) { core::trade_filter_to_json(f, out); }

ReadResult read_trade_filter_value(const json::Value& x, core::TradeFilter& f) {
  return take_codec(core::read_trade_filter(x), f);
}

}  // namespace kavro::results
