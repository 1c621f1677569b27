// Fill pages of /v5/execution/list (and the pre-upgrade list) and closed P&L
// pages of /v5/position/closed-pnl.
#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/read_util.hpp"

namespace kavro::connectors::bybit {

std::string bybit_spot_fee_coin(core::Side side, std::optional<bool> is_maker, std::optional<core::Decimal> fee_rate,
                                const std::string& base, const std::string& quote) {
  // A maker rebate (rate ≤ 0) is paid in the other coin.
  const bool reversed = is_maker == true && !(fee_rate && fee_rate->is_positive());
  const bool buy = side == core::Side::Buy;
  return (buy != reversed) ? base : quote;
}

namespace {

// What the venue says the fill did to the position, from how much of it the
// fill closed (`closedSize`): nothing (it opened or added), all of it (a
// reduce or close), or a part (it closed the position and opened the other
// way). The walk places a fill after a missing one by it. Absent or
// unreadable: nothing is said.
std::optional<core::EntryKind> entry_of_closed_size(const Value& row, const core::Decimal& qty) {
  // One look-up per row, and none of the decimal reading for an opening fill.
  const Value* v = row.find("closedSize");
  if (v == nullptr) return std::nullopt;
  std::optional<core::Decimal> closed;
  if (const std::string* text = v->as_string()) {
    if (text->empty()) return std::nullopt;
    if (*text == "0") return core::EntryKind::In;
    closed = core::Decimal::parse(*text);
  } else if (auto read = json_field_decimal_opt(row, "closedSize"); read) {
    closed = *read;
  }
  if (!closed || closed->is_negative()) return std::nullopt;
  if (closed->is_zero()) return core::EntryKind::In;
  if (*closed < qty) return core::EntryKind::InOut;
  return core::EntryKind::Out;
}

}  // namespace

std::expected<ExecutionPage, ConnectorError> bybit_execution_rows(const Value& result, std::string_view category,
                                                                  const BybitInstrumentMap& map,
                                                                  const PositionIdxByOrder& positions,
                                                                  bool pre_upgrade) {
  ExecutionPage page;
  const auto rows = json_field_array(result, "list");
  page.executions.reserve(rows.size());  // records are copied, not moved, when a vector grows
  for (const Value& row : rows) {
    const std::string exec_type = json_field_text(row, "execType").value_or("Trade");
    KAVRO_TRY(auto exec_id, json_field_text_req(row, "execId"));
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    core::InstrumentKey instrument{symbol, bybit_market_of(map, category, symbol)};
    KAVRO_TRY(const std::int64_t time, required_time(row, "execTime"));
    KAVRO_TRY(auto fee, json_field_decimal_opt(row, "execFee"));
    auto fee_coin = json_field_text(row, "feeCurrency");
    if (!fee_coin && category != "spot") fee_coin = bybit_settle_coin(map, category, symbol);
    if (exec_type == "Settle" || exec_type == "ForwardSplitSettle" || exec_type == "ReverseSplitSettle") continue;
    if (exec_type == "Funding") {
      if (pre_upgrade && fee_coin && fee && !fee->is_zero()) {
        page.ledger.push_back(bybit_ledger_entry("prefund:" + exec_id, category, core::LedgerKind::Funding, "",
                                                 -*fee, time, instrument, "Funding (storico pre-upgrade)", row));
        page.ledger.back().asset = *fee_coin;  // kept as found
      }
      continue;
    }
    KAVRO_TRY(auto qty, json_field_decimal(row, "execQty"));
    if (qty.is_zero()) continue;
    KAVRO_TRY(auto side_text, json_field_text_req(row, "side"));
    KAVRO_TRY(const core::Side side, bybit_side(side_text));
    const auto is_maker = json_field_bool(row, "isMaker");
    if (!fee_coin && category == "spot") {
      const auto* info = bybit_instrument_info(map, "spot", symbol);
      if (info != nullptr && info->base && info->quote) {
        auto rate = json_field_decimal_opt(row, "feeRate");
        fee_coin = bybit_spot_fee_coin(side, is_maker, rate ? *rate : std::nullopt, *info->base, *info->quote);
      }
    }
    auto order_id = json_field_text(row, "orderId");
    core::PositionSide position_side = core::PositionSide::Both;
    if (order_id) {
      if (auto it = positions.find(*order_id); it != positions.end()) {
        position_side = it->second == 1   ? core::PositionSide::Long
                        : it->second == 2 ? core::PositionSide::Short
                                          : core::PositionSide::Both;
      }
    }
    KAVRO_TRY(auto price, json_field_decimal(row, "execPrice"));
    std::optional<core::Decimal> quote_qty;
    if (category != "inverse") {
      KAVRO_TRY(quote_qty, positive_decimal(row, "execValue"));
    }
    db::Execution e;
    if (category != "spot") e.entry = entry_of_closed_size(row, qty);
    e.external_id = std::move(exec_id);
    e.stream = std::string(category);
    e.instrument = std::move(instrument);
    e.order_external_id = std::move(order_id);
    e.side = side;
    e.position_side = position_side;
    e.qty = qty;
    e.price = price;
    e.quote_qty = quote_qty;
    e.fee = fee;
    e.fee_asset = fee_coin;
    e.is_maker = is_maker;
    e.time = time;
    e.source = core::SourceKind::Api;
    e.quality = (fee && !fee_coin) ? core::DataQuality::Partial : core::DataQuality::Complete;
    e.raw = row;
    page.executions.push_back(std::move(e));
  }
  return page;
}

std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_closed_pnl_rows(const Value& result,
                                                                                  std::string_view category,
                                                                                  const BybitInstrumentMap& map) {
  std::vector<db::LedgerEntry> out;
  const auto rows = json_field_array(result, "list");
  out.reserve(rows.size());
  for (const Value& row : rows) {
    KAVRO_TRY(auto pnl, json_field_decimal(row, "closedPnl"));
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    KAVRO_TRY(auto order_id, json_field_text_req(row, "orderId"));
    KAVRO_TRY(const std::int64_t time, required_time(row, "updatedTime"));
    auto settle = bybit_settle_coin(map, category, symbol);
    if (!settle) continue;
    const std::string size = json_field_text(row, "closedSize").value_or("");
    const std::string exit = json_field_text(row, "avgExitPrice").value_or("");
    const std::string entry = json_field_text(row, "avgEntryPrice").value_or("");
    std::string description =
        fmt::format("Closed P&L Bybit: ordine {}, {} @ {} (entrata media {})", order_id, size, exit, entry);
    std::string id = fmt::format("cpnl:{}:{}", order_id, time);
    core::InstrumentKey instrument{symbol, bybit_market_of(map, category, symbol)};
    out.push_back(bybit_ledger_entry(std::move(id), category, core::LedgerKind::RealizedPnl, *settle, pnl, time,
                                     std::move(instrument), std::move(description), row));
  }
  return out;
}

}  // namespace kavro::connectors::bybit
