// Order pages of /v5/order/realtime and /v5/order/history.
#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/read_util.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::bybit {

using core::OrderStatus;
using core::OrderType;

namespace {

struct StatusRow {
  OrderStatus status;
  bool cancelled;
};

StatusRow order_status(const std::optional<std::string>& s) {
  if (!s) return {OrderStatus::Other, false};
  if (*s == "New" || *s == "Created" || *s == "Untriggered") return {OrderStatus::New, false};
  if (*s == "PartiallyFilled") return {OrderStatus::PartiallyFilled, false};
  if (*s == "Filled") return {OrderStatus::Filled, false};
  if (*s == "Cancelled" || *s == "Deactivated" || *s == "PartiallyFilledCanceled") return {OrderStatus::Canceled, true};
  if (*s == "Rejected") return {OrderStatus::Rejected, false};
  return {OrderStatus::Other, false};
}


OrderType order_type(std::string_view stop_type, std::string_view type) {
  const bool limit = ascii_iequal(type, "Limit");
  if (stop_type == "Stop" || stop_type == "StopLoss" || stop_type == "PartialStopLoss" || stop_type == "tpslOrder") {
    return limit ? OrderType::StopLimit : OrderType::Stop;
  }
  if (stop_type == "TakeProfit" || stop_type == "PartialTakeProfit") {
    return limit ? OrderType::TakeProfitLimit : OrderType::TakeProfit;
  }
  if (stop_type == "TrailingStop") return OrderType::TrailingStop;
  if (limit) return OrderType::Limit;
  return ascii_iequal(type, "Market") ? OrderType::Market : OrderType::Other;
}

core::PositionSide position_side_of(std::optional<std::int64_t> idx) {
  if (idx == 1) return core::PositionSide::Long;
  if (idx == 2) return core::PositionSide::Short;
  return core::PositionSide::Both;
}

db::LevelEvent level(core::LevelKind kind, std::int64_t time, std::optional<core::Decimal> price,
                     const core::InstrumentKey& instrument, const std::string& order_id) {
  db::LevelEvent e;
  e.time = time;
  e.kind = kind;
  e.price = price;
  e.instrument = instrument;
  e.order_external_id = order_id;
  e.source = core::LevelSource::Broker;
  return e;
}

}  // namespace

std::expected<OrderPage, ConnectorError> bybit_order_rows(const Value& result, std::string_view category,
                                                          const BybitInstrumentMap& map) {
  OrderPage page;
  const auto rows = json_field_array(result, "list");
  page.orders.reserve(rows.size());  // records are copied, not moved, when a vector grows
  for (const Value& row : rows) {
    KAVRO_TRY(auto order_id, json_field_text_req(row, "orderId"));
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    const core::InstrumentKey instrument{symbol, bybit_market_of(map, category, symbol)};
    KAVRO_TRY(const std::int64_t created, required_time(row, "createdTime"));
    const auto updated = json_field_epoch_ms(row, "updatedTime");
    const std::string stop_type = json_field_text(row, "stopOrderType").value_or("");
    const StatusRow status = order_status(json_field_text(row, "orderStatus"));
    KAVRO_TRY(auto trigger, positive_decimal(row, "triggerPrice"));
    KAVRO_TRY(auto sl, positive_decimal(row, "stopLoss"));
    KAVRO_TRY(auto tp, positive_decimal(row, "takeProfit"));
    const auto idx = json_field_i64_opt(row, "positionIdx");
    if (idx) page.position_idx.insert_or_assign(order_id, *idx);
    if (sl) page.levels.push_back(level(core::LevelKind::StopLoss, created, sl, instrument, order_id));
    if (tp) page.levels.push_back(level(core::LevelKind::TakeProfit, created, tp, instrument, order_id));
    std::optional<core::LevelKind> conditional;
    if (stop_type == "StopLoss" || stop_type == "PartialStopLoss") conditional = core::LevelKind::StopLoss;
    if (stop_type == "TakeProfit" || stop_type == "PartialTakeProfit") conditional = core::LevelKind::TakeProfit;
    if (conditional && trigger) {
      page.levels.push_back(level(*conditional, created, trigger, instrument, order_id));
      if (status.cancelled && updated && *updated > created) {
        page.levels.push_back(level(*conditional, *updated, std::nullopt, instrument, order_id));
      }
    }
    KAVRO_TRY(auto cum, json_field_decimal_opt(row, "cumExecQty"));
    KAVRO_TRY(auto qty, json_field_decimal_opt(row, "qty"));
    core::Decimal order_qty = qty.value_or(core::Decimal{});
    if (json_field_text(row, "marketUnit") == "quoteCoin" && cum && cum->is_positive()) order_qty = *cum;
    KAVRO_TRY(auto side_text, json_field_text_req(row, "side"));
    KAVRO_TRY(const core::Side side, bybit_side(side_text));
    const OrderType type = order_type(stop_type, json_field_text(row, "orderType").value_or(""));
    KAVRO_TRY(auto price, positive_decimal(row, "price"));
    KAVRO_TRY(auto avg, positive_decimal(row, "avgPrice"));
    db::Order o;
    o.external_id = std::move(order_id);
    o.stream = std::string(category);
    o.instrument = instrument;
    o.side = side;
    o.position_side = position_side_of(idx);
    o.order_type = type;
    o.status = status.status;
    o.qty = order_qty;
    o.filled_qty = cum;
    o.price = price;
    o.avg_price = avg;
    o.stop_price = trigger;
    o.sl = sl;
    o.tp = tp;
    o.reduce_only = json_field_bool(row, "reduceOnly");
    o.created_at = created;
    o.updated_at = updated;
    o.source = core::SourceKind::Api;
    o.raw = row;
    page.orders.push_back(std::move(o));
  }
  return page;
}

}  // namespace kavro::connectors::bybit
