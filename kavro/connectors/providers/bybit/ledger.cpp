// Cash movements: the unified account's transaction log (and its
// pre-upgrade USDC form), transfers between account types, deposits,
// internal deposits and withdrawals.
#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/read_util.hpp"

namespace kavro::connectors::bybit {

using core::LedgerKind;

namespace {

LedgerKind log_kind(std::string_view type) {
  if (type == "INTEREST") return LedgerKind::Interest;
  if (type == "FEE_REFUND") return LedgerKind::Rebate;
  if (type == "TRANSFER_IN" || type == "BONUS_TRANSFER_IN") return LedgerKind::TransferIn;
  if (type == "TRANSFER_OUT" || type == "BONUS_TRANSFER_OUT") return LedgerKind::TransferOut;
  if (type == "CONVERT" || type == "CURRENCY_BUY" || type == "CURRENCY_SELL" || type == "SPOT_REPAYMENT_BUY" ||
      type == "SPOT_REPAYMENT_SELL" || type == "EARNING_REDEMPTION_BUY" || type == "EARNING_REDEMPTION_SELL") {
    return LedgerKind::Conversion;
  }
  if (type == "BONUS" || type == "AIRDROP" || type == "BONUS_RECOLLECT") return LedgerKind::Adjustment;
  return LedgerKind::Other;
}

}  // namespace

std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_transaction_log_rows(const Value& result,
                                                                                       const BybitInstrumentMap& map,
                                                                                       bool pre_upgrade) {
  std::vector<db::LedgerEntry> out;
  const auto rows = json_field_array(result, "list");
  out.reserve(rows.size() + rows.size() / 4);  // SETTLEMENT rows give two entries
  for (const Value& row : rows) {
    KAVRO_TRY(auto type, json_field_text_req(row, "type"));
    KAVRO_TRY(const std::int64_t time, required_time(row, "transactionTime"));
    KAVRO_TRY(auto currency, json_field_text_req(row, "currency"));
    const auto category = json_field_text(row, "category");
    const auto symbol = json_field_text(row, "symbol");
    std::optional<core::InstrumentKey> instrument;
    if (category && symbol) instrument = core::InstrumentKey{*symbol, bybit_market_of(map, *category, *symbol)};
    const std::string stream = category.value_or("unified");
    const auto id = json_field_text(row, "id");
    // One id can cover a SETTLEMENT row and a TRADE row, hence type and time in the key.
    const std::string base =
        (!pre_upgrade && id) ? fmt::format("{}:{}:{}", *id, type, time)
                             : fmt::format("pre:{}:{}:{}:{}:{}:{}", type, time, symbol.value_or(""), currency,
                                           json_field_text(row, "change").value_or(""),
                                           json_field_text(row, "cashBalance").value_or(""));
    if (type == "TRADE" || type == "ADL" || type == "LIQUIDATION") continue;
    KAVRO_TRY(auto cash_flow, json_field_decimal_opt(row, "cashFlow"));
    const core::Decimal cash = cash_flow.value_or(core::Decimal{});
    if (type == "SETTLEMENT") {
      KAVRO_TRY(auto funding, json_field_decimal_opt(row, "funding"));
      if (funding && !funding->is_zero()) {
        out.push_back(bybit_ledger_entry(base + ":funding", stream, LedgerKind::Funding, currency, *funding, time,
                                         instrument, "Funding", row));
      }
      if (!cash.is_zero()) {
        out.push_back(bybit_ledger_entry(base + ":cash", stream, LedgerKind::RealizedPnl, currency, cash, time,
                                         instrument, "Regolamento di sessione (8 ore)", row));
      }
      continue;
    }
    if (type == "DELIVERY") {
      if (!cash.is_zero()) {
        out.push_back(bybit_ledger_entry(base, stream, LedgerKind::RealizedPnl, currency, cash, time, instrument,
                                         "Consegna futures", row));
      }
      continue;
    }
    KAVRO_TRY(auto change, json_field_decimal_opt(row, "change"));
    const core::Decimal amount = change.value_or(cash);
    if (amount.is_zero()) continue;
    out.push_back(bybit_ledger_entry(base, stream, log_kind(type), currency, amount, time, instrument, type, row));
  }
  return out;
}

std::optional<std::string> bybit_transfer_stream(std::string_view account_type) {
  if (account_type == "FUND") return "funding";
  if (account_type == "SPOT") return "spot_classic";
  if (account_type == "CONTRACT") return "contract";
  if (account_type == "UNIFIED") return std::nullopt;  // the unified side comes from the transaction log
  return ascii_lower_text(account_type);
}

std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_transfer_rows(const Value& result) {
  std::vector<db::LedgerEntry> out;
  for (const Value& row : json_field_array(result, "list")) {
    if (json_field_text(row, "status") != "SUCCESS") continue;
    KAVRO_TRY(auto id, json_field_text_req(row, "transferId"));
    KAVRO_TRY(auto coin, json_field_text_req(row, "coin"));
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    KAVRO_TRY(const std::int64_t time, required_time(row, "timestamp"));
    const std::string from = json_field_text(row, "fromAccountType").value_or("");
    const std::string to = json_field_text(row, "toAccountType").value_or("");
    const std::string description = fmt::format("Trasferimento {} → {}", from, to);
    if (auto s = bybit_transfer_stream(from)) {
      out.push_back(bybit_ledger_entry(fmt::format("tr:{}:out", id), *s, LedgerKind::TransferOut, coin,
                                       -amount.abs(), time, std::nullopt, description, row));
    }
    if (auto s = bybit_transfer_stream(to)) {
      out.push_back(bybit_ledger_entry(fmt::format("tr:{}:in", id), *s, LedgerKind::TransferIn, coin, amount.abs(),
                                       time, std::nullopt, description, row));
    }
  }
  return out;
}

std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_deposit_rows(const Value& result) {
  std::vector<db::LedgerEntry> out;
  for (const Value& row : json_field_array(result, "rows")) {
    if (json_field_i64_opt(row, "status") != 3) continue;
    auto id = json_field_text(row, "id");
    if (!id) id = json_field_text(row, "txID");
    if (!id) return std::unexpected(ConnectorError::unexpected_response("deposito senza id"));
    const auto chain = json_field_text(row, "chain");
    KAVRO_TRY(auto coin, json_field_text_req(row, "coin"));
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    KAVRO_TRY(const std::int64_t time, required_time(row, "successAt"));
    std::optional<std::string> description;
    if (chain) description = "Deposito via " + *chain;
    out.push_back(bybit_ledger_entry("dep:" + *id, "funding", LedgerKind::Deposit, coin, amount, time, std::nullopt,
                                     std::move(description), row));
  }
  return out;
}

std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_internal_deposit_rows(const Value& result) {
  std::vector<db::LedgerEntry> out;
  for (const Value& row : json_field_array(result, "rows")) {
    if (json_field_i64_opt(row, "status") != 2) continue;
    KAVRO_TRY(auto id, json_field_text_req(row, "id"));
    KAVRO_TRY(auto coin, json_field_text_req(row, "coin"));
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    KAVRO_TRY(const std::int64_t time, required_time(row, "createdTime"));
    out.push_back(bybit_ledger_entry("idep:" + id, "funding", LedgerKind::Deposit, coin, amount, time, std::nullopt,
                                     "Deposito interno Bybit", row));
  }
  return out;
}

std::expected<std::vector<db::LedgerEntry>, ConnectorError> bybit_withdrawal_rows(const Value& result) {
  std::vector<db::LedgerEntry> out;
  for (const Value& row : json_field_array(result, "rows")) {
    if (json_field_text(row, "status") != "success") continue;
    KAVRO_TRY(auto id, json_field_text_req(row, "withdrawId"));
    KAVRO_TRY(auto coin, json_field_text_req(row, "coin"));
    KAVRO_TRY(const std::int64_t time, required_time(row, "createTime"));
    const auto chain = json_field_text(row, "chain");
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    std::optional<std::string> description;
    if (chain) description = "Prelievo via " + *chain;
    out.push_back(bybit_ledger_entry("wd:" + id, "funding", LedgerKind::Withdrawal, coin, -amount.abs(), time,
                                     std::nullopt, std::move(description), row));
    KAVRO_TRY(auto fee, json_field_decimal_opt(row, "withdrawFee"));
    if (fee && fee->is_positive()) {
      out.push_back(bybit_ledger_entry("wdfee:" + id, "funding", LedgerKind::Fee, coin, -*fee, time, std::nullopt,
                                       "Commissione di prelievo", row));
    }
  }
  return out;
}

}  // namespace kavro::connectors::bybit
