// Algo (stop-loss, take-profit, trigger, trailing) orders and their levels.
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

using core::OrderStatus;
using core::OrderType;

namespace {

// The match is exact and case-sensitive. An absent or unknown state gives Other, a paused order
// still counts as New, and a partial failure counts as Rejected.
OrderStatus algo_status(const std::optional<std::string>& state) {
  if (!state) return OrderStatus::Other;
  const std::string& s = *state;
  if (s == "live" || s == "pause") return OrderStatus::New;
  if (s == "effective") return OrderStatus::Filled;
  if (s == "partially_effective") return OrderStatus::PartiallyFilled;
  if (s == "canceled") return OrderStatus::Canceled;
  if (s == "order_failed" || s == "partially_failed") return OrderStatus::Rejected;
  return OrderStatus::Other;
}

// Absent or the two-character "-1": the market variant.
bool market_variant(const Value& row, std::string_view member) {
  // The comparison is on text, not on value, so "-1.0" would count as a limit price.
  auto text = json_field_text(row, member);
  return !text || *text == "-1";
}

// For conditional and oco orders the single leg present decides the type: a stop-loss alone with
// slOrdPx "-1" is Stop, with "95" it is StopLimit. Both legs or neither give Other, since one type
// cannot describe them.
OrderType algo_type(const Value& row, std::string_view ord_type, bool has_sl, bool has_tp) {
  if (ord_type == "conditional" || ord_type == "oco") {
    if (has_sl && !has_tp) return market_variant(row, "slOrdPx") ? OrderType::Stop : OrderType::StopLimit;
    if (has_tp && !has_sl) return market_variant(row, "tpOrdPx") ? OrderType::TakeProfit : OrderType::TakeProfitLimit;
    return OrderType::Other;
  }
  if (ord_type == "trigger") return market_variant(row, "ordPx") ? OrderType::Stop : OrderType::StopLimit;
  if (ord_type == "move_order_stop") return OrderType::TrailingStop;
  return OrderType::Other;
}

}  // namespace

// Each row becomes one order plus up to four level events. The rows are taken by value so that
// each can be moved into its order. An error in one row ends the whole conversion, and the records
// built so far are not returned.
std::expected<OrderRecords, ConnectorError> okx_algo_orders_to_records(Rows rows) {
  OrderRecords out;
  out.orders.reserve(rows.size());
  for (Value& row : rows) {
    KAVRO_TRY(auto inst_type, json_field_text_req(row, "instType"));
    KAVRO_TRY(auto inst_id, json_field_text_req(row, "instId"));
    KAVRO_TRY(auto algo_id, json_field_text_req(row, "algoId"));
    // The order and its level events carry the same prefixed id, which ties them together.
    std::string external_id = "algo:" + algo_id;
    auto c_time = json_field_epoch_ms(row, "cTime");
    if (!c_time) return std::unexpected(detail::missing_or_invalid("cTime"));
    auto u_time = json_field_epoch_ms(row, "uTime");
    auto state = json_field_text(row, "state");
    const bool canceled = state == std::optional<std::string>("canceled");
    KAVRO_TRY(auto sl, detail::positive_decimal(row, "slTriggerPx"));
    KAVRO_TRY(auto tp, detail::positive_decimal(row, "tpTriggerPx"));
    KAVRO_TRY(auto trigger, detail::positive_decimal(row, "triggerPx"));
    const OrderType type = algo_type(row, json_field_text(row, "ordType").value_or(""), sl.has_value(), tp.has_value());
    core::InstrumentKey instrument{std::move(inst_id), okx_market_type(inst_type)};
    // A cancellation closes the levels only when its time is known and later than creation;
    // otherwise the closing event could not be ordered after the opening one.
    const bool withdrawn = canceled && u_time && *u_time > *c_time;
    // The lambda copies instrument and external_id, which are moved into the order further down,
    // so the events have to be emitted before that.
    auto event = [&](std::int64_t time, std::optional<core::Decimal> price, core::LevelKind kind) {
      db::LevelEvent e;
      e.instrument = instrument;
      e.order_external_id = external_id;
      e.time = time;
      e.price = price;
      e.kind = kind;
      e.source = core::LevelSource::Broker;
      out.levels.push_back(std::move(e));
    };
    if (sl) {
      event(*c_time, sl, core::LevelKind::StopLoss);
      // An event without a price ends the level. Created at 1000 with a stop of 95 and canceled at
      // 1500, the order gives 95 at 1000 and no price at 1500.
      if (withdrawn) event(*u_time, std::nullopt, core::LevelKind::StopLoss);
    }
    if (tp) {
      event(*c_time, tp, core::LevelKind::TakeProfit);
      if (withdrawn) event(*u_time, std::nullopt, core::LevelKind::TakeProfit);
    }
    db::Order o;
    KAVRO_TRY(o.side, detail::read_side(row));
    o.position_side = detail::read_position_side(row);
    KAVRO_TRY(auto sz, json_field_decimal_opt(row, "sz"));
    // A missing size becomes zero instead of an error.
    o.qty = sz.value_or(core::Decimal{});
    KAVRO_TRY(o.filled_qty, detail::positive_decimal(row, "actualSz"));
    KAVRO_TRY(o.price, detail::positive_decimal(row, "ordPx"));
    KAVRO_TRY(o.avg_price, detail::positive_decimal(row, "actualPx"));
    // An explicit trigger price wins; otherwise the only leg present supplies the stop price. With
    // both legs and no trigger it stays empty, and the two levels remain in sl and tp.
    o.stop_price = trigger ? trigger : (sl && !tp) ? sl : (tp && !sl) ? tp : std::nullopt;
    o.reduce_only = json_field_bool(row, "reduceOnly");
    o.external_id = std::move(external_id);
    o.stream = std::string(okx_inst_type_label(inst_type));
    o.instrument = std::move(instrument);
    o.order_type = type;
    o.status = algo_status(state);
    o.sl = sl;
    o.tp = tp;
    o.created_at = *c_time;
    o.updated_at = u_time;
    o.source = core::SourceKind::Api;
    // The row is given away here, so reads of its fields have to come earlier.
    o.raw = std::move(row);
    out.orders.push_back(std::move(o));
  }
  return out;
}

}  // namespace kavro::connectors::okx
