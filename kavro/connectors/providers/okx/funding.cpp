// The funding account: its bills as ledger rows and its balances.
#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

using core::LedgerKind;

namespace {

// Only types 20 to 23 look at the sign: type 20 with -5 is a TransferOut, with 5 a TransferIn. For
// the rest the type alone decides, and an unlisted type becomes Other, so its amount is not lost
// from the ledger.
LedgerKind funding_kind(std::string_view type, const core::Decimal& amount) {
  if (type == "1") return LedgerKind::Deposit;
  if (type == "2") return LedgerKind::Withdrawal;
  if (type == "13") return LedgerKind::Adjustment;
  if (type == "20" || type == "21" || type == "22" || type == "23") {
    return amount.is_negative() ? LedgerKind::TransferOut : LedgerKind::TransferIn;
  }
  if (type == "68" || type == "222") return LedgerKind::Rebate;
  if (type == "130") return LedgerKind::TransferIn;
  if (type == "131") return LedgerKind::TransferOut;
  if (type == "135" || type == "272" || type == "273") return LedgerKind::Conversion;
  if (type == "221") return LedgerKind::Fee;
  return LedgerKind::Other;
}

}  // namespace

// Bills are converted in the order received. A bill that changes the balance must have billId, ccy
// and a readable ts, or the whole call fails.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> okx_funding_bills_to_ledger(Rows rows) {
  std::vector<db::LedgerEntry> out;
  for (Value& bill : rows) {
    KAVRO_TRY(auto bal_chg, json_field_decimal_opt(bill, "balChg"));
    // Skipped before the required fields are checked, so a bill with no change cannot fail the
    // batch.
    if (!bal_chg || bal_chg->is_zero()) continue;
    const std::string type = json_field_text(bill, "type").value_or("");
    auto notes = json_field_text(bill, "notes");
    std::string description =
        notes ? fmt::format("OKX Funding tipo {}: {}", type, *notes) : fmt::format("OKX Funding tipo {}", type);
    auto bill_id = json_field_text(bill, "billId");
    if (!bill_id) return std::unexpected(detail::missing("billId"));
    const LedgerKind kind = funding_kind(type, *bal_chg);
    auto ccy = json_field_text(bill, "ccy");
    if (!ccy) return std::unexpected(detail::missing("ccy"));
    auto ts = json_field_epoch_ms(bill, "ts");
    if (!ts) return std::unexpected(detail::missing_or_invalid("ts"));
    // The prefix marks the id as a funding bill, so bill 12 is stored as fbill:12. The amount
    // keeps its sign, and there is no instrument because these bills concern a currency only.
    out.push_back(okx_ledger_row("fbill:" + *bill_id, "funding", kind, *ccy, *bal_chg, *ts, std::nullopt,
                                 std::move(description), std::move(bill)));
  }
  return out;
}

// All snapshots get the caller's one time, so the balances of a run belong together.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> okx_funding_balances(const Rows& rows,
                                                                                   std::int64_t snapshot_time) {
  std::vector<db::BalanceSnapshot> out;
  for (const Value& row : rows) {
    KAVRO_TRY(auto bal, json_field_decimal_opt(row, "bal"));
    // Only missing and zero balances are left out; a negative one is kept.
    if (!bal || bal->is_zero()) continue;
    auto ccy = json_field_text(row, "ccy");
    if (!ccy) return std::unexpected(detail::missing("ccy"));
    db::BalanceSnapshot b;
    b.wallet = "funding";
    // Upper case makes usdt and USDT the same asset.
    b.asset = detail::ascii_upper(*ccy);
    b.time = snapshot_time;
    b.total = *bal;
    // Available and locked may be absent, but a value that cannot be read fails the whole call.
    KAVRO_TRY(b.available, json_field_decimal_opt(row, "availBal"));
    KAVRO_TRY(b.locked, json_field_decimal_opt(row, "frozenBal"));
    b.source = core::SourceKind::Api;
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace kavro::connectors::okx
