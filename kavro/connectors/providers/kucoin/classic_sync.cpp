#include <fmt/format.h>

#include "kavro/connectors/providers/kucoin/readers.hpp"
#include "kavro/connectors/providers/kucoin/sync.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::kucoin {

namespace {

constexpr std::string_view kSpotSymbolsKey = "kucoin:classic:spot:symbols";
constexpr std::string_view kFuturesSymbolsKey = "kucoin:classic:futures:symbols";
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kWeek = 7 * kDay;

bool is_missing_permission(const ConnectorError& e) { return e.kind == ConnectorError::Kind::MissingPermission; }

std::expected<void, ConnectorError> ledger_stage(KucoinSyncStep& step, SymbolSet& spot) {
  WindowStreamConfig c;
  c.mode = PagingMode::CurrentPage;
  c.page_size = 500;
  c.cursor_key = "kucoin:classic:ledger";
  c.list_field = "items";
  c.progress_label = "KuCoin: movimenti";
  c.endpoint = "/api/v1/accounts/ledgers";
  c.window_ms = kDay;
  c.look_back_ms = 365 * kDay;
  ItemParser parser = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
    KAVRO_TRY(auto rows, parse_kucoin_ledger_item(item, false));
    for (auto& r : rows) b.ledger.push_back(std::move(r));
    if (auto s = ledger_context_symbol(item)) b.symbols.push_back(std::move(*s));
    return {};
  };
  KAVRO_TRY(StreamOutcome o, run_window_stream(c, parser, step, &spot, std::string(kSpotSymbolsKey)));
  if (o.clamped) step.incomplete_notes.emplace_back("movimenti (conservati 1 anno)");
  return step.sink.commit(std::make_pair(std::string(kSpotSymbolsKey), symbol_set_json(spot)));
}

std::expected<void, ConnectorError> spot_stage(KucoinSyncStep& step, const SymbolSet& spot) {
  for (const auto& s : spot) {
    WindowStreamConfig c;
    c.mode = PagingMode::LastId;
    c.page_size = 100;
    c.page_size_key = "limit";
    c.extra = {{"symbol", s}};
    c.list_field = "items";
    c.window_ms = kWeek;
    c.look_back_ms = kWeek;
    c.cursor_key = "kucoin:classic:spot:fills:" + s;
    c.progress_label = "KuCoin: eseguiti spot";
    c.endpoint = "/api/v1/hf/fills";
    c.fill_stream = "spot";
    ItemParser fills = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto e, parse_kucoin_spot_fill(item));
      b.executions.push_back(std::move(e));
      return {};
    };
    KAVRO_TRY(StreamOutcome o, run_window_stream(c, fills, step, nullptr, std::nullopt));
    if (o.clamped) step.incomplete_notes.push_back(fmt::format("eseguiti spot {} (conservati 7 giorni)", s));
    c.fill_stream.clear();
    c.cursor_key = "kucoin:classic:spot:orders:" + s;
    c.progress_label = "KuCoin: ordini spot";
    c.endpoint = "/api/v1/hf/orders/done";
    ItemParser orders = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto o2, parse_kucoin_spot_order(item));
      b.orders.push_back(std::move(o2));
      return {};
    };
    KAVRO_TRY_VOID(run_window_stream(c, orders, step, nullptr, std::nullopt));
  }
  return {};
}

std::expected<void, ConnectorError> futures_stage(KucoinSyncStep& step, SymbolSet& futures) {
  WindowStreamConfig c;
  c.mode = PagingMode::CurrentPage;
  c.page_size = 1000;
  c.list_field = "items";
  c.window_ms = kWeek;
  c.look_back_ms = 90 * kDay;
  c.cursor_key = "kucoin:classic:futures:fills";
  c.progress_label = "KuCoin: eseguiti futures";
  c.endpoint = "/api/v1/fills";
  c.fill_stream = "futures";
  c.fill_id_with_symbol = true;
  const KucoinContractMap& map = step.contracts;
  ItemParser fills = [&map](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
    KAVRO_TRY(auto e, parse_kucoin_futures_fill(item, map));
    b.symbols.push_back(e.instrument.symbol);
    b.executions.push_back(std::move(e));
    return {};
  };
  KAVRO_TRY(StreamOutcome fo, run_window_stream(c, fills, step, &futures, std::string(kFuturesSymbolsKey)));
  if (fo.clamped) step.incomplete_notes.emplace_back("eseguiti futures (conservati 3 mesi)");
  c.fill_stream.clear();
  c.cursor_key = "kucoin:classic:futures:orders";
  c.progress_label = "KuCoin: ordini futures";
  c.endpoint = "/api/v1/orders";
  c.extra = {{"status", "done"}};
  c.skip_refused = true;
  ItemParser orders = [&map](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
    KAVRO_TRY(auto r, parse_kucoin_futures_order(item, map));
    b.orders.push_back(std::move(r.order));
    if (r.level) b.levels.push_back(std::move(*r.level));
    return {};
  };
  KAVRO_TRY(StreamOutcome oo, run_window_stream(c, orders, step, nullptr, std::nullopt));
  if (oo.incomplete) step.incomplete_notes.emplace_back("ordini futures (finestra rifiutata da KuCoin)");
  return {};
}

// The open positions; KuCoin keeps them for keys with «Futures», which a
// read-only key lacks, so a refusal keeps the stored positions and notes it.
std::expected<void, ConnectorError> positions_stage(KucoinSyncStep& step, SymbolSet& futures, SymbolSet& settles,
                                                    std::int64_t snapshot) {
  if (step.sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  auto data = kucoin_get(step.client, "/api/v1/positions", {}, &step.signer);
  if (!data && is_missing_permission(data.error())) {
    step.key_notes.emplace_back("posizioni futures (KuCoin le riserva alle chiavi con permesso «Futures»)");
  } else {
    if (!data) return std::unexpected(std::move(data).error());
    KAVRO_TRY(auto positions, read_page_setting_aside(*data, kSnapshotRows, "KuCoin: posizioni futures", warner(step),
                                                      [&](const Value& v) {
                                                        return parse_kucoin_futures_positions(v, step.contracts, snapshot);
                                                      }));
    for (const auto& p : positions) futures.insert(p.instrument.symbol);
    if (const auto* rows = data->as_array()) {
      for (const auto& r : *rows) {
        if (auto s = json_field_text(r, "settleCurrency")) settles.insert(std::move(*s));
      }
    }
    KAVRO_TRY_VOID(step.sink.set_positions("futures", std::move(positions)));
  }
  settles.insert("USDT");
  return step.sink.commit(std::make_pair(std::string(kFuturesSymbolsKey), symbol_set_json(futures)));
}

std::expected<void, ConnectorError> funding_stage(KucoinSyncStep& step, const SymbolSet& futures) {
  for (const auto& s : futures) {
    if (kucoin_contract_lookup(step.contracts, s).market != core::MarketType::Perpetual) continue;
    WindowStreamConfig c;
    c.mode = PagingMode::MaxCount;
    c.cursor_key = "kucoin:classic:funding:" + s;
    c.extra = {{"symbol", s}};
    c.list_field = "dataList";
    c.progress_label = "KuCoin: funding";
    c.endpoint = "/api/v1/funding-history";
    c.window_ms = 30 * kDay;
    c.look_back_ms = 180 * kDay;
    ItemParser parser = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto row, parse_kucoin_funding_item(item));
      if (row) b.ledger.push_back(std::move(*row));
      return {};
    };
    auto o = run_window_stream(c, parser, step, nullptr, std::nullopt);
    if (!o && is_missing_permission(o.error())) {
      // Funding history also needs «Futures»: no other symbol would fare better.
      step.key_notes.emplace_back("funding (KuCoin lo riserva alle chiavi con permesso «Futures»)");
      return {};
    }
    if (!o) return std::unexpected(std::move(o).error());
    if (o->clamped) step.incomplete_notes.push_back(fmt::format("funding {} (conservato 6 mesi)", s));
    if (o->incomplete) step.incomplete_notes.push_back(fmt::format("funding {} (oltre 1500 righe in 30 giorni)", s));
  }
  return {};
}

std::expected<void, ConnectorError> orders_stage(KucoinSyncStep& step, const SymbolSet& spot) {
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  KAVRO_TRY(auto futures_stops, kucoin_get_pages(step.client, "/api/v1/stopOrders", {}, "items", &step.signer));
  KAVRO_TRY_VOID(read_each_setting_aside(futures_stops, kSnapshotRows, "KuCoin: ordini stop futures", warner(step),
                                         [&](const Value& item) -> std::expected<void, ConnectorError> {
                                           KAVRO_TRY(auto r, parse_kucoin_futures_order(item, step.contracts));
                                           orders.push_back(std::move(r.order));
                                           if (r.level) levels.push_back(std::move(*r.level));
                                           return {};
                                         }));
  KAVRO_TRY(auto spot_stops, kucoin_get_pages(step.client, "/api/v1/stop-order", {}, "items", &step.signer));
  KAVRO_TRY_VOID(read_each_setting_aside(spot_stops, kSnapshotRows, "KuCoin: ordini stop spot", warner(step),
                                         [&](const Value& item) -> std::expected<void, ConnectorError> {
                                           KAVRO_TRY(auto o, parse_kucoin_stop_order(item));
                                           orders.push_back(std::move(o));
                                           return {};
                                         }));
  for (const auto& s : spot) {
    KAVRO_TRY(Value data, kucoin_get(step.client, "/api/v1/hf/orders/active", {{"symbol", s}}, &step.signer));
    if (const auto* rows = data.as_array()) {
      KAVRO_TRY_VOID(read_each_setting_aside(*rows, kSnapshotRows, "KuCoin: ordini aperti " + s, warner(step),
                                             [&](const Value& item) -> std::expected<void, ConnectorError> {
                                               KAVRO_TRY(auto o, parse_kucoin_spot_order(item));
                                               orders.push_back(std::move(o));
                                               return {};
                                             }));
    }
  }
  step.counters.orders += orders.size();
  KAVRO_TRY_VOID(step.sink.add_orders(std::move(orders)));
  return step.sink.add_level_events(std::move(levels));
}

std::expected<void, ConnectorError> balances_stage(KucoinSyncStep& step, const SymbolSet& settles,
                                                   std::int64_t snapshot) {
  KAVRO_TRY(Value data, kucoin_get(step.client, "/api/v1/accounts", {}, &step.signer));
  KAVRO_TRY(auto balances, read_page_setting_aside(data, kSnapshotRows, "KuCoin: saldi", warner(step),
                                                   [&](const Value& v) { return parse_kucoin_balances(v, snapshot); }));
  for (const auto& c : settles) {
    auto overview = kucoin_get(step.client, "/api/v1/account-overview", {{"currency", c}}, &step.signer);
    if (!overview && is_missing_permission(overview.error())) {
      step.key_notes.emplace_back("saldo futures (KuCoin lo riserva alle chiavi con permesso «Futures»)");
      break;
    }
    if (!overview) return std::unexpected(std::move(overview).error());
    KAVRO_TRY(auto row, parse_kucoin_futures_overview(*overview, snapshot));
    if (row) balances.push_back(std::move(*row));
  }
  return step.sink.add_balances(std::move(balances));
}

}  // namespace

std::expected<void, ConnectorError> kucoin_classic_sync(KucoinSyncStep& step) {
  SymbolSet spot = cursor_text_set(step.sink, kSpotSymbolsKey);
  KAVRO_TRY_VOID(ledger_stage(step, spot));
  KAVRO_TRY_VOID(spot_stage(step, spot));
  SymbolSet futures = cursor_text_set(step.sink, kFuturesSymbolsKey);
  KAVRO_TRY_VOID(futures_stage(step, futures));
  const std::int64_t snapshot = now_ms(step.clock);
  SymbolSet settles;
  KAVRO_TRY_VOID(positions_stage(step, futures, settles, snapshot));
  KAVRO_TRY_VOID(funding_stage(step, futures));
  KAVRO_TRY_VOID(orders_stage(step, spot));
  return balances_stage(step, settles, snapshot);
}

}  // namespace kavro::connectors::kucoin
