// The one stream engine of Classic and Unified histories: time windows from
// the 90-day floor to now, pages by id (idLessThan) or by cursor, each page
// committed with the stream's state so a stopped sync resumes at its cursor.
#include <fmt/format.h>

#include "kavro/connectors/connector/paging.hpp"
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/providers/bitget/sync.hpp"
#include "kavro/connectors/support/empty_page.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/rows.hpp"

namespace kavro::connectors::bitget {

BitgetStream bitget_uta_stream(std::string name, std::size_t endpoint, QueryPairs params, std::string_view label) {
  BitgetStream s;
  s.key = "bitget:uta:" + name;
  s.params = std::move(params);
  s.label = std::string(label);
  s.endpoint = endpoint;
  s.window = 30 * kDay;
  s.list_field = "list";
  s.limit = 100;
  return s;
}

namespace {

std::span<const Value> rows_of(const Value& data, const std::optional<std::string>& list_field) {
  if (!list_field) {
    if (const auto* a = data.as_array()) return *a;
    return {};
  }
  return json_field_array(data, *list_field);
}

template <typename T>
std::expected<void, ConnectorError> push(std::vector<T>& rows,
                                         std::expected<void, ConnectorError> (SyncSink::*add)(std::vector<T>),
                                         SyncSink& sink) {
  if (rows.empty()) return {};
  return (sink.*add)(std::move(rows));
}

}  // namespace

std::expected<void, ConnectorError> bitget_demo_rule(HistoryContext& ctx, std::string_view section,
                                                     ConnectorError error) {
  using Kind = ConnectorError::Kind;
  if (ctx.demo && (error.kind == Kind::MissingPermission || error.kind == Kind::Provider)) {
    ctx.skipped_sections.push_back(fmt::format("{} ({})", section, error.display()));
    return {};
  }
  return std::unexpected(std::move(error));
}

std::expected<void, ConnectorError> run_bitget_stream(HistoryContext& ctx, const BitgetStream& stream,
                                                      const RowReader& reader,
                                                      std::optional<std::string_view> gap_name) {
  SyncSink& sink = *ctx.sink;
  const std::int64_t now = now_ms(ctx.client->clock);
  const auto stored = sink.cursor(stream.key);
  std::int64_t floor = now - kFloorSpan;
  // A chosen history start narrows the Classic streams; the Unified ones always read the 90 days.
  const bool classic = stream.id_field.has_value();
  if (classic && ctx.request->history_start && *ctx.request->history_start > floor) {
    floor = *ctx.request->history_start;
  }
  const bool full = ctx.request->full;
  WindowRun state = window_run_from_json(stored, floor, full, kOverlap);
  const bool gap = !full && state.clamped;
  std::uint64_t rows_read = 0;
  EmptyPageRetry empty_retry(ctx.client->net);
  for (;;) {
    if (!state.run) {
      if (state.next_start >= now) break;
      state.run = WindowRunSpan{state.next_start, std::min(now, state.next_start + stream.window)};
      state.cursor.reset();
    }
    if (sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
    QueryPairs query = stream.params;
    query.emplace_back("startTime", std::to_string(state.run->start));
    query.emplace_back("endTime", std::to_string(state.run->end));
    query.emplace_back("limit", std::to_string(stream.limit));
    if (state.cursor) query.emplace_back(stream.id_field ? "idLessThan" : "cursor", *state.cursor);
    KAVRO_TRY(auto data, bitget_get(*ctx.client, ctx.signer, stream.endpoint, query));
    const auto rows = rows_of(data, stream.list_field);
    // A page asked after a full one comes back empty: a spurious empty reply
    // would end the window early, so it is asked again. Bitget gives no row
    // count, so a page still empty after that is the window's end (its rows
    // were an exact number of full pages).
    if (rows.empty() && state.cursor && empty_retry.again()) continue;
    empty_retry.reset();
    PageBatch batch;
    // An unreadable row is set aside with a warning; the others are stored
    // and the window moves on past it.
    RowPage names{{}, {"tradeId", "orderId", "billId", "execId", "id"}, {"cTime", "uTime", "ts"}};
    if (stream.id_field) names.ids.insert(names.ids.begin(), *stream.id_field);
    // A fill set aside is kept too (by the fill's own id): the trades around
    // it are marked, on the stream its fills are stored under only.
    AsideFills fills;
    if (stream.key.ends_with(":fills")) {
      static const RowPage kFillNames{{}, {"tradeId", "execId"}, {"cTime", "createdTime", "uTime"}, false, {"symbol"}};
      constexpr std::string_view kClassic = "bitget:classic:";
      constexpr std::string_view kFills = ":fills";
      if (stream.key.starts_with(kClassic)) {
        // A Classic stream's fills are stored under its product type ("spot", "usdt-futures", …).
        std::string fill_stream = stream.key.substr(kClassic.size(), stream.key.size() - kClassic.size() - kFills.size());
        const std::optional<core::MarketType> market =
            fill_stream == "spot" ? std::optional<core::MarketType>(core::MarketType::Spot) : std::nullopt;
        fills = aside_fills_to(FillAside(&sink, std::move(fill_stream), market), kFillNames);
      } else {
        // A Unified fill's stream is its category, when it reads.
        fills = [&sink](const Value& row, std::string label, std::optional<std::int64_t> bound) {
          AsideFill f = aside_fill(row, kFillNames, 0);
          f.label = std::move(label);
          if (!f.time) f.time = bound;
          if (auto category = json_field_text(row, "category")) {
            f.stream = ascii_lower(*category);
            if (*f.stream == "spot") f.market = core::MarketType::Spot;
            if (*f.stream == "margin") f.market = core::MarketType::Margin;
          }
          sink.set_aside_fill(std::move(f));
        };
      }
    }
    KAVRO_TRY_VOID(read_each_setting_aside(
        rows, names, stream.label, [&sink](std::string text) { sink.warn(std::move(text)); },
        [&](const Value& row) { return reader(row, batch); }, fills));
    ctx.counters.executions += batch.executions.size();
    ctx.counters.orders += batch.orders.size();
    ctx.counters.ledger += batch.ledger.size();
    KAVRO_TRY_VOID(push(batch.executions, &SyncSink::add_executions, sink));
    KAVRO_TRY_VOID(push(batch.orders, &SyncSink::add_orders, sink));
    KAVRO_TRY_VOID(push(batch.levels, &SyncSink::add_level_events, sink));
    KAVRO_TRY_VOID(push(batch.ledger, &SyncSink::add_ledger, sink));
    std::optional<std::string> next;
    if (rows.size() >= stream.limit) {
      if (classic) {
        next = json_field_text(data, "endId");
        if (!next) next = json_field_text(rows.back(), *stream.id_field);
      } else {
        next = json_field_text(data, "cursor");
      }
    }
    Value json = window_run_to_json(state, next);
    KAVRO_TRY_VOID(sink.commit(std::pair{stream.key, std::move(json)}));
    rows_read += rows.size();
    sink.progress(stream.label, rows_read, std::nullopt);
  }
  if (gap && gap_name) ctx.gap_sections.emplace_back(*gap_name);
  return {};
}

}  // namespace kavro::connectors::bitget
