// Fills as executions.
#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

using core::MarketType;

namespace {

// The pointer leads into the map and is null for an unknown instrument. Symbol and market together
// form the key, as BTC-USDT can be both a spot and a margin instrument.
const core::Instrument* lookup(const KnownInstruments& instruments, const std::string& symbol, MarketType market) {
  auto it = instruments.find(core::InstrumentKey{symbol, market});
  return it == instruments.end() ? nullptr : &it->second;
}

}  // namespace

// Each fill of non-zero size becomes one execution; the first unreadable required field fails the
// whole batch.
std::expected<std::vector<db::Execution>, ConnectorError> okx_fills_to_executions(Rows rows,
                                                                                const KnownInstruments& instruments) {
  std::vector<db::Execution> out;
  out.reserve(rows.size());
  for (Value& fill : rows) {
    KAVRO_TRY(auto inst_type, json_field_text_req(fill, "instType"));
    KAVRO_TRY(auto inst_id, json_field_text_req(fill, "instId"));
    const MarketType market = okx_market_type(inst_type);
    KAVRO_TRY(auto qty, json_field_decimal(fill, "fillSz"));
    // Tested before the id, side and price are read, so an empty fill lacking those does not stop
    // the batch.
    if (qty.is_zero()) continue;
    db::Execution e;
    // Spot fills carry no realised P&L. Margin P&L is in the quote currency, taken from the known
    // instrument or else from the id, so BTC-USDT gives USDT. For contracts feeCcy is used only
    // when the instrument is unknown.
    if (market != MarketType::Spot) {
      std::optional<std::string> pnl_asset;
      const core::Instrument* inst = lookup(instruments, inst_id, market);
      if (market == MarketType::Margin) {
        pnl_asset = inst != nullptr && inst->quote ? inst->quote : split_okx_inst_id(inst_id).quote;
      } else {
        pnl_asset = inst != nullptr ? inst->settle : json_field_text(fill, "feeCcy");
      }
      KAVRO_TRY(e.realized_pnl, json_field_decimal_opt(fill, "fillPnl"));
      // An asset without an amount would mean nothing, so it is set only along with the P&L.
      if (e.realized_pnl) e.pnl_asset = std::move(pnl_asset);
    }
    auto bill_id = json_field_text(fill, "billId");
    if (!bill_id) return std::unexpected(detail::missing("billId"));
    e.external_id = std::move(*bill_id);
    e.stream = std::string(okx_inst_type_label(inst_type));
    e.order_external_id = json_field_text(fill, "ordId");
    KAVRO_TRY(e.side, detail::read_side(fill));
    e.position_side = detail::read_position_side(fill);
    KAVRO_TRY(e.price, json_field_decimal(fill, "fillPx"));
    KAVRO_TRY(auto fee, json_field_decimal_opt(fill, "fee"));
    // OKX reports a charge as negative, while the execution holds a cost as positive: -0.08
    // becomes 0.08, and a rebate of 0.02 becomes -0.02.
    if (fee) e.fee = -*fee;
    e.fee_asset = json_field_text(fill, "feeCcy");
    auto exec_type = json_field_text(fill, "execType");
    // Any other execType, or none, leaves is_maker as it was constructed.
    if (exec_type == std::optional<std::string>("M")) e.is_maker = true;
    if (exec_type == std::optional<std::string>("T")) e.is_maker = false;
    auto time = json_field_epoch_ms(fill, "fillTime");
    if (!time) time = json_field_epoch_ms(fill, "ts");
    if (!time) {
      const auto* fo = fill.as_object();
      const Value* ft = fo != nullptr ? fo->find("fillTime") : nullptr;
      // The error names the field at fault: fillTime if it was there but unreadable, ts if
      // fillTime was absent or null.
      return std::unexpected(json_field_unread(fill, ft != nullptr && !ft->is_null() ? "fillTime" : "ts"));
    }
    e.time = *time;
    e.instrument = core::InstrumentKey{std::move(inst_id), market};
    e.qty = qty;
    e.source = core::SourceKind::Api;
    e.quality = core::DataQuality::Complete;
    // Moved last, since every field above is read from this value.
    e.raw = std::move(fill);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace kavro::connectors::okx
