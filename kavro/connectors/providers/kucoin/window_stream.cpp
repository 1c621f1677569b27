#include <fmt/format.h>

#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/providers/kucoin/sync.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::kucoin {

namespace {
constexpr std::int64_t kOverlapMs = 600'000;
const RowPage kRowNames{
    {}, {"tradeId", "id", "orderId"}, {"createdAt", "tradeTime", "ts", "executionTime"}, false, {"symbol"}};
// Spot fills are stored under their own id.
const RowPage kIdRowNames{{}, {"id", "tradeId", "orderId"}, {"createdAt", "tradeTime", "ts"}, false, {"symbol"}};
}

std::expected<StreamOutcome, ConnectorError> run_window_stream(const WindowStreamConfig& config,
                                                              const ItemParser& parser, KucoinSyncStep& step,
                                                              SymbolSet* symbols,
                                                              std::optional<std::string> symbols_key) {
  SyncSink& sink = step.sink;
  const std::int64_t now = now_ms(step.clock);
  std::int64_t floor = now - config.look_back_ms + kOverlapMs;
  if (step.history_start && *step.history_start > floor) floor = *step.history_start;
  WindowRun state = window_run_from_json(sink.cursor(config.cursor_key), floor, step.full, kOverlapMs);
  StreamOutcome outcome{state.clamped, false};
  std::uint64_t rows = 0;
  EmptyPageRetry empty_retry(step.client);
  while (true) {
    if (!state.run) {
      if (state.next_start >= now) return outcome;
      state.run = WindowRunSpan{state.next_start, std::min(state.next_start + config.window_ms, now)};
      state.cursor.reset();
    }
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    QueryPairs query = config.extra;
    query.emplace_back("startAt", std::to_string(state.run->start));
    query.emplace_back("endAt", std::to_string(state.run->end));
    switch (config.mode) {
      case PagingMode::CurrentPage:
        query.emplace_back("currentPage", state.cursor.value_or("1"));
        query.emplace_back("pageSize", std::to_string(config.page_size));
        break;
      case PagingMode::LastId:
        if (state.cursor) query.emplace_back("lastId", *state.cursor);
        query.emplace_back(config.page_size_key, std::to_string(config.page_size));
        break;
      case PagingMode::MaxCount:
        query.emplace_back("maxCount", "1500");
        break;
    }
    auto reply = kucoin_get(step.client, config.endpoint, std::move(query), &step.signer);
    if (!reply) {
      if (config.skip_refused && reply.error().kind == ConnectorError::Kind::Provider) {
        outcome.incomplete = true;
        Value json = window_run_to_json(state, std::nullopt);
        KAVRO_TRY_VOID(sink.commit(std::make_pair(config.cursor_key, std::move(json))));
        continue;
      }
      return std::unexpected(std::move(reply).error());
    }
    const Value& data = *reply;
    std::span<const Value> items;
    if (!config.list_field.empty()) {
      items = json_field_array(data, config.list_field);
    } else if (const auto* a = data.as_array()) {
      items = *a;
    }
    // A page at or below `totalPage` that comes back empty is asked again;
    // still empty, the stream stops for this run with its cursor unmoved.
    if (config.mode == PagingMode::CurrentPage && items.empty()) {
      const std::int64_t current = json_field_i64_opt(data, "currentPage").value_or(1);
      const std::int64_t total = json_field_i64_opt(data, "totalPage").value_or(0);
      if (current <= total) {
        if (empty_retry.again()) continue;
        sink.warn(empty_page_warning(config.progress_label, fmt::format("(pagina {} di {})", current, total)));
        return outcome;
      }
    }
    empty_retry.reset();
    StreamBatch batch;
    // An unreadable row is set aside with a warning; the others are stored
    // and the window moves on past it.
    // A fill set aside is kept too: the trades around it are marked.
    AsideFills fills;
    const RowPage& names = config.fill_stream.empty() || config.fill_id_with_symbol ? kRowNames : kIdRowNames;
    if (!config.fill_stream.empty()) {
      fills = aside_fills_to(
          FillAside(&sink, config.fill_stream, config.fill_market, false, config.fill_id_with_symbol), names);
    }
    KAVRO_TRY_VOID(read_each_setting_aside(
        items, names, config.progress_label, [&sink](std::string text) { sink.warn(std::move(text)); },
        [&](const Value& item) { return parser(item, batch); }, fills));
    bool grew = false;
    if (symbols != nullptr) {
      for (auto& s : batch.symbols) grew = symbols->insert(std::move(s)).second || grew;
    }
    step.counters.executions += batch.executions.size();
    step.counters.orders += batch.orders.size();
    step.counters.ledger += batch.ledger.size();
    if (!batch.executions.empty()) KAVRO_TRY_VOID(sink.add_executions(std::move(batch.executions)));
    if (!batch.orders.empty()) KAVRO_TRY_VOID(sink.add_orders(std::move(batch.orders)));
    if (!batch.levels.empty()) KAVRO_TRY_VOID(sink.add_level_events(std::move(batch.levels)));
    if (!batch.ledger.empty()) KAVRO_TRY_VOID(sink.add_ledger(std::move(batch.ledger)));
    const std::size_t n = items.size();
    std::optional<std::string> next;
    switch (config.mode) {
      case PagingMode::CurrentPage: {
        const std::int64_t current = json_field_i64_opt(data, "currentPage").value_or(1);
        const std::int64_t total = json_field_i64_opt(data, "totalPage").value_or(1);
        if (current < total && n > 0) next = std::to_string(current + 1);
        break;
      }
      case PagingMode::LastId:
        if (n >= config.page_size) {
          auto last = json_field_text(data, "lastId");
          if (last && *last != "0") next = std::move(last);
        }
        break;
      case PagingMode::MaxCount:
        if (const Value* more = data.find("hasMore"); more != nullptr && more->as_bool() && *more->as_bool()) {
          outcome.incomplete = true;
        }
        break;
    }
    if (grew && symbols_key) KAVRO_TRY_VOID(sink.commit(std::make_pair(*symbols_key, symbol_set_json(*symbols))));
    Value json = window_run_to_json(state, next);
    KAVRO_TRY_VOID(sink.commit(std::make_pair(config.cursor_key, std::move(json))));
    rows += n;
    sink.progress(config.progress_label, rows, std::nullopt);
  }
}

}  // namespace kavro::connectors::kucoin
