#include <fmt/format.h>

#include "kavro/connectors/providers/kucoin/readers.hpp"
#include "kavro/connectors/providers/kucoin/sync.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::kucoin {

namespace {

constexpr std::int64_t kWeek = 604'800'000;
constexpr std::int64_t kNinetyDays = 7'776'000'000;
constexpr std::string_view kTradeTypes[] = {"SPOT", "FUTURES", "MARGIN"};

std::string lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

WindowStreamConfig uta_stream(std::string cursor_key, std::string_view endpoint, std::uint64_t page_size,
                              QueryPairs extra, std::string label, std::int64_t window, std::int64_t look_back,
                              bool skip_refused) {
  WindowStreamConfig c;
  c.mode = PagingMode::LastId;
  c.page_size = page_size;
  c.page_size_key = "pageSize";
  c.cursor_key = std::move(cursor_key);
  c.extra = std::move(extra);
  c.list_field = "items";
  c.progress_label = std::move(label);
  c.endpoint = endpoint;
  c.window_ms = window;
  c.look_back_ms = look_back;
  c.skip_refused = skip_refused;
  return c;
}

std::expected<void, ConnectorError> snapshots(KucoinSyncStep& step) {
  const std::int64_t snapshot = now_ms(step.clock);
  if (step.sink.is_cancelled()) return std::unexpected(ConnectorError::cancelled());
  KAVRO_TRY(Value balance, kucoin_get(step.client, "/api/ua/v2/unified/account/balance", {}, &step.signer));
  KAVRO_TRY(auto balances, parse_kucoin_uta_balances(balance, snapshot));
  KAVRO_TRY_VOID(step.sink.add_balances(std::move(balances)));
  KAVRO_TRY(Value positions_data, kucoin_get(step.client, "/api/ua/v2/unified/position/open-list",
                                             {{"pageNumber", "1"}, {"pageSize", "200"}}, &step.signer));
  std::span<const Value> rows;
  if (const auto* a = positions_data.as_array()) rows = *a;
  KAVRO_TRY(auto positions, parse_kucoin_uta_positions(rows, step.contracts, snapshot));
  KAVRO_TRY_VOID(step.sink.set_positions("uta:futures", std::move(positions)));
  std::vector<db::Order> orders;
  std::vector<db::LevelEvent> levels;
  for (std::string_view t : kTradeTypes) {
    KAVRO_TRY(Value data,
              kucoin_get(step.client, "/api/ua/v2/unified/order/open-list",
                         {{"tradeType", std::string(t)}, {"pageNumber", "1"}, {"pageSize", "200"}}, &step.signer));
    KAVRO_TRY_VOID(read_each_setting_aside(json_field_array(data, "items"), kSnapshotRows,
                                           fmt::format("KuCoin: ordini aperti {}", t), warner(step),
                                           [&](const Value& item) -> std::expected<void, ConnectorError> {
                                             KAVRO_TRY(auto r, parse_kucoin_uta_order(item, t, step.contracts));
                                             orders.push_back(std::move(r.order));
                                             for (auto& l : r.levels) levels.push_back(std::move(l));
                                             return {};
                                           }));
  }
  step.counters.orders += orders.size();
  KAVRO_TRY_VOID(step.sink.add_orders(std::move(orders)));
  return step.sink.add_level_events(std::move(levels));
}

}  // namespace

std::expected<void, ConnectorError> kucoin_unified_sync(KucoinSyncStep& step) {
  for (std::string_view account : {std::string_view("UNIFIED"), std::string_view("FUNDING")}) {
    auto c = uta_stream("kucoin:uta:ledger:" + lower(account), "/api/ua/v2/account/ledger", 50,
                        {{"accountType", std::string(account)}}, "KuCoin: movimenti", kWeek, kNinetyDays, true);
    ItemParser parser = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto rows, parse_kucoin_ledger_item(item, true));
      for (auto& r : rows) b.ledger.push_back(std::move(r));
      return {};
    };
    KAVRO_TRY(StreamOutcome o, run_window_stream(c, parser, step, nullptr, std::nullopt));
    if (o.incomplete) step.incomplete_notes.push_back(fmt::format("movimenti {} (finestra rifiutata da KuCoin)", account));
  }
  const KucoinContractMap& map = step.contracts;
  for (std::string_view t : kTradeTypes) {
    auto fills = uta_stream("kucoin:uta:fills:" + lower(t), "/api/ua/v2/unified/order/execution", 200,
                            {{"tradeType", std::string(t)}}, "KuCoin: eseguiti", kWeek, kNinetyDays, true);
    // As the fills of the category are stored (a futures contract's market is its own).
    fills.fill_stream = "uta:" + lower(t);
    if (t == "SPOT") fills.fill_market = core::MarketType::Spot;
    if (t == "MARGIN") fills.fill_market = core::MarketType::Margin;
    fills.fill_id_with_symbol = true;
    ItemParser fill_parser = [t, &map](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto e, parse_kucoin_uta_fill(item, t, map));
      b.executions.push_back(std::move(e));
      return {};
    };
    KAVRO_TRY(StreamOutcome fo, run_window_stream(fills, fill_parser, step, nullptr, std::nullopt));
    if (fo.incomplete) step.incomplete_notes.push_back(fmt::format("eseguiti {} (finestra rifiutata da KuCoin)", t));
    auto orders = uta_stream("kucoin:uta:orders:" + lower(t), "/api/ua/v2/unified/order/history", 200,
                             {{"tradeType", std::string(t)}}, "KuCoin: ordini", kWeek, kWeek, false);
    ItemParser order_parser = [t, &map](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
      KAVRO_TRY(auto r, parse_kucoin_uta_order(item, t, map));
      b.orders.push_back(std::move(r.order));
      for (auto& l : r.levels) b.levels.push_back(std::move(l));
      return {};
    };
    KAVRO_TRY_VOID(run_window_stream(orders, order_parser, step, nullptr, std::nullopt));
  }
  auto funding = uta_stream("kucoin:uta:funding", "/api/ua/v2/position/funding-history", 200, {}, "KuCoin: funding",
                            kNinetyDays, kNinetyDays, true);
  ItemParser funding_parser = [](const Value& item, StreamBatch& b) -> std::expected<void, ConnectorError> {
    KAVRO_TRY(auto row, parse_kucoin_uta_funding_item(item));
    if (row) b.ledger.push_back(std::move(*row));
    return {};
  };
  KAVRO_TRY_VOID(run_window_stream(funding, funding_parser, step, nullptr, std::nullopt));
  return snapshots(step);
}

}  // namespace kavro::connectors::kucoin
