// Trading-account balances and equity, and open positions with their attached levels.
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

// Turns the rows of a balance reply and of a positions reply into storage records, without
// requests or shared state. The two readers are independent of each other, and in both a field
// that fails to parse ends the call, so the caller never holds half a page. One gives a snapshot
// per currency plus at most one equity record. The other gives each open position, along with a
// level event for each stop-loss or take-profit trigger found on it.
std::expected<TradingBalances, ConnectorError> okx_trading_balances(const Rows& rows, std::int64_t snapshot_time) {
  TradingBalances out;
  for (const Value& account : rows) {
    for (const Value& detail_row : json_field_array(account, "details")) {
      KAVRO_TRY(auto cash, json_field_decimal_opt(detail_row, "cashBal"));
      KAVRO_TRY(auto eq, json_field_decimal_opt(detail_row, "eq"));
      // Dropped only when cash and equity are both absent or zero. A currency with cashBal 0 and
      // eq 5 is kept, with a total of 0. The test comes before ccy is read, so an empty row
      // without a currency does not fail the page.
      if ((!cash || cash->is_zero()) && (!eq || eq->is_zero())) continue;
      auto ccy = json_field_text(detail_row, "ccy");
      if (!ccy) return std::unexpected(detail::missing("ccy"));
      db::BalanceSnapshot b;
      b.wallet = "trading";
      b.asset = detail::ascii_upper(*ccy);
      b.time = snapshot_time;
      b.total = cash.value_or(core::Decimal{});
      KAVRO_TRY(b.available, json_field_decimal_opt(detail_row, "availBal"));
      KAVRO_TRY(b.locked, json_field_decimal_opt(detail_row, "frozenBal"));
      b.source = core::SourceKind::Api;
      out.balances.push_back(std::move(b));
    }
    // The first account row with a totalEq supplies the equity; a row without one leaves the slot
    // open for the next. Balances are still collected from every row.
    if (!out.equity) {
      KAVRO_TRY(auto total_eq, json_field_decimal_opt(account, "totalEq"));
      if (total_eq) {
        db::EquitySnapshot e;
        e.time = json_field_epoch_ms(account, "uTime").value_or(snapshot_time);
        KAVRO_TRY(e.margin_used, json_field_decimal_opt(account, "imr"));
        KAVRO_TRY(e.unrealized_pnl, json_field_decimal_opt(account, "upl"));
        e.currency = "USD";
        e.equity = total_eq;
        e.source = core::SourceKind::Api;
        e.quality = core::DataQuality::Complete;
        out.equity = std::move(e);
      }
    }
  }
  return out;
}

std::expected<PositionRecords, ConnectorError> okx_positions(const Rows& rows) {
  PositionRecords out;
  for (const Value& row : rows) {
    auto inst_type = json_field_text(row, "instType");
    if (!inst_type) return std::unexpected(detail::missing("instType"));
    auto inst_id = json_field_text(row, "instId");
    if (!inst_id) return std::unexpected(detail::missing("instId"));
    KAVRO_TRY(auto pos_opt, json_field_decimal_opt(row, "pos"));
    const core::Decimal pos = pos_opt.value_or(core::Decimal{});
    // A flat row leaves here, before its price, margin or levels are parsed, so bad values in
    // those cannot fail the page.
    if (pos.is_zero()) continue;
    KAVRO_TRY(auto entry, detail::positive_decimal(row, "avgPx"));
    db::OpenPosition p;
    p.qty = pos.abs();
    if (*inst_type == "MARGIN") {
      const InstIdParts parts = split_okx_inst_id(*inst_id);
      auto pos_ccy = json_field_text(row, "posCcy");
      // A margin position held in the quote currency is a short, and its size is then in quote
      // units. For BTC-USDT with posCcy USDT, pos 30000 and avgPx 60000, the quantity becomes
      // 30000 / 60000 = 0.5 BTC. The divisor is above zero because positive_decimal yields no
      // other value.
      if (pos_ccy && parts.quote && *pos_ccy == *parts.quote) {
        p.direction = core::Direction::Short;
        if (entry) {
          if (auto q = core::Decimal::checked_div(p.qty, *entry)) p.qty = q->normalize();
        }
      } else {
        p.direction = core::Direction::Long;
      }
    } else {
      auto side = json_field_text(row, "posSide");
      if (side == std::optional<std::string>("long")) {
        p.direction = core::Direction::Long;
      } else if (side == std::optional<std::string>("short")) {
        p.direction = core::Direction::Short;
      } else {
        // Without an explicit long or short side the sign decides: pos -3 is a short of 3, the
        // quantity having already been made absolute.
        p.direction = pos.is_negative() ? core::Direction::Short : core::Direction::Long;
      }
    }
    p.position_external_id = json_field_text(row, "posId");
    p.updated_at = json_field_epoch_ms(row, "uTime").value_or(0);
    // Moves the text out of inst_id, so anything that needs the id, like the split above, must
    // come earlier. The key is copied into each level event and moved into the position only after
    // the loop.
    core::InstrumentKey instrument{std::move(*inst_id), okx_market_type(*inst_type)};
    for (const Value& algo : json_field_array(row, "closeOrderAlgo")) {
      auto algo_id = json_field_text(algo, "algoId");
      // One algo order can carry both triggers and then yields two events with the same order id.
      for (auto [member, kind] : {std::pair{std::string_view("slTriggerPx"), core::LevelKind::StopLoss},
                                  std::pair{std::string_view("tpTriggerPx"), core::LevelKind::TakeProfit}}) {
        KAVRO_TRY(auto price, detail::positive_decimal(algo, member));
        if (!price) continue;
        db::LevelEvent e;
        e.instrument = instrument;
        if (algo_id) e.order_external_id = "algo:" + *algo_id;
        e.position_external_id = p.position_external_id;
        e.time = p.updated_at;
        e.price = price;
        e.kind = kind;
        e.source = core::LevelSource::Broker;
        out.levels.push_back(std::move(e));
        auto& keep = kind == core::LevelKind::StopLoss ? p.sl : p.tp;
        // The position keeps the first price of each kind. With stops at 90 and then 85, both
        // become events and p.sl stays 90.
        if (!keep) keep = price;
      }
    }
    KAVRO_TRY(auto margin, detail::positive_decimal(row, "margin"));
    KAVRO_TRY(auto imr, detail::positive_decimal(row, "imr"));
    // A margin of zero counts as absent here, so imr takes its place.
    p.margin = margin ? margin : imr;
    KAVRO_TRY(p.mark_price, detail::positive_decimal(row, "markPx"));
    // Read without the above-zero rule, since a loss is negative and must be kept.
    KAVRO_TRY(p.unrealized_pnl, json_field_decimal_opt(row, "upl"));
    p.pnl_asset = json_field_text(row, "ccy");
    KAVRO_TRY(p.leverage, detail::positive_decimal(row, "lever"));
    KAVRO_TRY(p.liquidation_price, detail::positive_decimal(row, "liqPx"));
    p.opened_at = json_field_epoch_ms(row, "cTime");
    p.entry_price = entry;
    p.instrument = std::move(instrument);
    p.source = core::SourceKind::Api;
    out.positions.push_back({std::string(okx_inst_type_label(*inst_type)), std::move(p)});
  }
  return out;
}

}  // namespace kavro::connectors::okx
