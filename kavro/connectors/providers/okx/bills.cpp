// Trading-account bills as ledger rows, and the one OKX ledger row builder.
#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

using core::LedgerKind;

// The asset is stored in upper case and the source is set to Api; the other values are kept as
// passed. Zero amounts are not filtered here, so a caller that wants them dropped has to do it
// first.
db::LedgerEntry okx_ledger_row(std::string external_id, std::string_view stream, core::LedgerKind kind,
                               std::string_view asset, core::Decimal amount, std::int64_t time,
                               std::optional<core::InstrumentKey> instrument, std::string description,
                               Value raw) {
  db::LedgerEntry row;
  row.external_id = std::move(external_id);
  row.stream = std::string(stream);
  row.kind = kind;
  row.asset = detail::ascii_upper(asset);
  row.amount = amount;
  row.time = time;
  row.instrument = std::move(instrument);
  row.description = std::move(description);
  row.source = core::SourceKind::Api;
  row.raw = std::move(raw);
  return row;
}

// Builds two code-to-description maps for okx_bills_to_ledger. When a code repeats, the later row
// wins. Sub-type codes share one map across the types.
OkxBillTypeNames okx_bill_type_names(const Rows& rows) {
  OkxBillTypeNames names;
  for (const Value& row : rows) {
    auto type = json_field_text(row, "type");
    auto desc = json_field_text(row, "typeDesc");
    if (type && desc) names.types.insert_or_assign(std::move(*type), std::move(*desc));
    // Sub-types are read even when the row's own type or description is missing.
    for (const Value& sub : json_field_array(row, "subTypeDetails")) {
      if (!sub.is_object()) continue;
      auto code = json_field_text(sub, "subType");
      auto sub_desc = json_field_text(sub, "subTypeDesc");
      if (code && sub_desc) names.sub_types.insert_or_assign(std::move(*code), std::move(*sub_desc));
    }
  }
  return names;
}

// Bills that are skipped leave the loop before billId, ccy and ts are required, so a missing one
// there does not fail the batch. In a bill that is kept, it ends the conversion with an error.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> okx_bills_to_ledger(Rows rows,
                                                                               const OkxBillTypeNames& names) {
  std::vector<db::LedgerEntry> out;
  for (Value& bill : rows) {
    const std::string type = json_field_text(bill, "type").value_or("");
    const std::string sub_type = json_field_text(bill, "subType").value_or("");
    KAVRO_TRY(auto bal_chg, json_field_decimal_opt(bill, "balChg"));
    core::Decimal amount = bal_chg.value_or(core::Decimal{});
    if (type == "8") {
      KAVRO_TRY(auto pnl, json_field_decimal_opt(bill, "pnl"));
      // For this type a non-zero pnl replaces the balance change: balChg 0 with pnl -0.5 gives a
      // funding row of -0.5. An absent or zero pnl keeps balChg.
      if (pnl && !pnl->is_zero()) amount = *pnl;
    }
    // A type not listed below keeps Other and still produces a row.
    LedgerKind kind = LedgerKind::Other;
    if (type == "1") {
      // The sign picks the direction and stays in the amount: -20 is a TransferOut of -20.
      kind = amount.is_negative() ? LedgerKind::TransferOut : LedgerKind::TransferIn;
    } else if (type == "7") {
      kind = LedgerKind::Interest;
    } else if (type == "8") {
      kind = LedgerKind::Funding;
    } else if (type == "34") {
      kind = LedgerKind::RealizedPnl;
    } else if (type == "11" || type == "27" || type == "28" || type == "30") {
      kind = LedgerKind::Conversion;
    } else if (type == "2" || type == "3" || type == "5" || type == "6" || type == "9") {
      continue;  // trading itself: the fills carry it
    }
    // The test runs after the pnl replacement, so a funding bill with a zero balance change can
    // still be kept.
    if (amount.is_zero()) continue;
    const std::string inst_type = json_field_text(bill, "instType").value_or("");
    std::optional<core::InstrumentKey> instrument;
    if (auto inst_id = json_field_text(bill, "instId")) {
      instrument = core::InstrumentKey{std::move(*inst_id), okx_market_type(inst_type)};
    }
    // Without a label for the codes, the text shows them as they are, for example "bill type
    // 8/173".
    std::string description = code_pair_label(names.types, names.sub_types, type, sub_type)
                                  .value_or(fmt::format("bill type {}/{}", type, sub_type));
    auto bill_id = json_field_text(bill, "billId");
    if (!bill_id) return std::unexpected(detail::missing("billId"));
    auto ccy = json_field_text(bill, "ccy");
    if (!ccy) return std::unexpected(detail::missing("ccy"));
    auto ts = json_field_epoch_ms(bill, "ts");
    if (!ts) return std::unexpected(detail::missing_or_invalid("ts"));
    // The bill is moved into the call, and arguments have no fixed evaluation order, so the other
    // arguments use values read beforehand.
    out.push_back(okx_ledger_row("bill:" + *bill_id, okx_inst_type_label(inst_type), kind, *ccy, amount, *ts,
                                 std::move(instrument), std::move(description), std::move(bill)));
  }
  return out;
}

}  // namespace kavro::connectors::okx
