// Ordinary orders, with their stop-loss and take-profit levels.
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

using core::OrderStatus;
using core::OrderType;

namespace {

OrderType order_type_of(std::string_view ord_type, const std::optional<std::string>& category) {
  if (category == std::optional<std::string>("full_liquidation") ||
      category == std::optional<std::string>("partial_liquidation")) {
    return OrderType::Liquidation;
  }
  if (ord_type == "market" || ord_type == "optimal_limit_ioc") return OrderType::Market;
  for (std::string_view limit : {"limit", "post_only", "fok", "ioc", "mmp", "mmp_and_post_only", "op_fok", "rpi", "elp"}) {
    if (ord_type == limit) return OrderType::Limit;
  }
  return OrderType::Other;
}

OrderStatus status_of(const std::optional<std::string>& state) {
  if (!state) return OrderStatus::Other;
  if (*state == "live") return OrderStatus::New;
  if (*state == "partially_filled") return OrderStatus::PartiallyFilled;
  if (*state == "filled") return OrderStatus::Filled;
  if (*state == "canceled" || *state == "mmp_canceled") return OrderStatus::Canceled;
  return OrderStatus::Other;
}

db::LevelEvent level(const core::InstrumentKey& instrument, const std::string& order_id, std::int64_t time,
                     std::optional<core::Decimal> price, core::LevelKind kind) {
  db::LevelEvent e;
  e.instrument = instrument;
  e.order_external_id = order_id;
  e.time = time;
  e.price = price;
  e.kind = kind;
  e.source = core::LevelSource::Broker;
  return e;
}

}  // namespace

std::expected<std::optional<core::Decimal>, ConnectorError> okx_attached_tp_sl(const Value& row,
                                                                              std::string_view member) {
  KAVRO_TRY(auto own, detail::positive_decimal(row, member));
  if (own) return own;
  for (const Value& algo : json_field_array(row, "attachAlgoOrds")) {
    KAVRO_TRY(auto v, detail::positive_decimal(algo, member));
    if (v) return v;
  }
  return std::optional<core::Decimal>{};
}

std::expected<OrderRecords, ConnectorError> okx_orders_to_records(Rows rows) {
  OrderRecords out;
  out.orders.reserve(rows.size());
  for (Value& row : rows) {
    KAVRO_TRY(auto inst_type, json_field_text_req(row, "instType"));
    KAVRO_TRY(auto inst_id, json_field_text_req(row, "instId"));
    core::InstrumentKey instrument{std::move(inst_id), okx_market_type(inst_type)};
    KAVRO_TRY(auto ord_id, json_field_text_req(row, "ordId"));
    auto c_time = json_field_epoch_ms(row, "cTime");
    if (!c_time) return std::unexpected(detail::missing_or_invalid("cTime"));
    KAVRO_TRY(auto sl, okx_attached_tp_sl(row, "slTriggerPx"));
    KAVRO_TRY(auto tp, okx_attached_tp_sl(row, "tpTriggerPx"));
    if (sl) out.levels.push_back(level(instrument, ord_id, *c_time, sl, core::LevelKind::StopLoss));
    if (tp) out.levels.push_back(level(instrument, ord_id, *c_time, tp, core::LevelKind::TakeProfit));
    KAVRO_TRY(auto acc_fill, json_field_decimal_opt(row, "accFillSz"));
    KAVRO_TRY(auto sz, json_field_decimal_opt(row, "sz"));
    db::Order o;
    o.qty = sz.value_or(core::Decimal{});
    if (json_field_text(row, "tgtCcy") == std::optional<std::string>("quote_ccy") && acc_fill &&
        acc_fill->is_positive()) {
      o.qty = *acc_fill;
    }
    o.filled_qty = acc_fill;
    o.stream = std::string(okx_inst_type_label(inst_type));
    KAVRO_TRY(o.side, detail::read_side(row));
    o.position_side = detail::read_position_side(row);
    o.order_type = order_type_of(json_field_text(row, "ordType").value_or(""), json_field_text(row, "category"));
    o.status = status_of(json_field_text(row, "state"));
    KAVRO_TRY(o.price, detail::positive_decimal(row, "px"));
    KAVRO_TRY(o.avg_price, detail::positive_decimal(row, "avgPx"));
    o.reduce_only = json_field_bool(row, "reduceOnly");
    o.updated_at = json_field_epoch_ms(row, "uTime");
    o.external_id = std::move(ord_id);
    o.instrument = std::move(instrument);
    o.sl = sl;
    o.tp = tp;
    o.created_at = *c_time;
    o.source = core::SourceKind::Api;
    o.raw = std::move(row);
    out.orders.push_back(std::move(o));
  }
  return out;
}

}  // namespace kavro::connectors::okx
