// Closed positions as realised-P&L ledger rows.
#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

// Rows without a pnl are skipped, but a pnl of zero still makes an entry. A kept row must carry
// instType, posId, uTime, ccy and instId; the first one missing fails the whole call, and the
// entries built so far go with it.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> okx_positions_history_to_ledger(Rows rows) {
  std::vector<db::LedgerEntry> out;
  for (Value& row : rows) {
    KAVRO_TRY(auto pnl, json_field_decimal_opt(row, "pnl"));
    if (!pnl) continue;
    auto inst_type = json_field_text(row, "instType");
    if (!inst_type) return std::unexpected(detail::missing("instType"));
    auto pos_id = json_field_text(row, "posId");
    if (!pos_id) return std::unexpected(detail::missing("posId"));
    auto u_time = json_field_epoch_ms(row, "uTime");
    if (!u_time) return std::unexpected(detail::missing_or_invalid("uTime"));
    // These four optional fields only feed the text, so a missing one leaves a gap there and
    // raises no error.
    std::string description = fmt::format(
        "Posizione chiusa OKX (tipo {}): P&L {} esclusi costi; commissioni {}, funding {}, P&L realizzato netto {}",
        json_field_text(row, "type").value_or(""), pnl->to_string(), json_field_text(row, "fee").value_or(""),
        json_field_text(row, "fundingFee").value_or(""), json_field_text(row, "realizedPnl").value_or(""));
    // The time is part of the id so that two rows of one position with different uTime stay two
    // entries: posId 7 at 1700000000000 gives pos:7:1700000000000.
    std::string external_id = fmt::format("pos:{}:{}", *pos_id, *u_time);
    auto ccy = json_field_text(row, "ccy");
    if (!ccy) return std::unexpected(detail::missing("ccy"));
    auto inst_id = json_field_text(row, "instId");
    if (!inst_id) return std::unexpected(detail::missing("instId"));
    // The amount is the pnl before costs. The row is given away here as the raw record, so every
    // field has to be read before this call.
    out.push_back(okx_ledger_row(std::move(external_id), okx_inst_type_label(*inst_type),
                                 core::LedgerKind::RealizedPnl, *ccy, *pnl, *u_time,
                                 core::InstrumentKey{std::move(*inst_id), okx_market_type(*inst_type)},
                                 std::move(description), std::move(row)));
  }
  return out;
}

}  // namespace kavro::connectors::okx
