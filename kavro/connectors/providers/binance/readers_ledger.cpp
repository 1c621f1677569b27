// Futures income and the wallet and margin history readers.
#include <array>

#include <fmt/format.h>

#include "kavro/connectors/providers/binance/read_support.hpp"
#include "kavro/connectors/providers/binance/readers.hpp"
#include "kavro/core/time.hpp"

namespace kavro::connectors::binance {

using namespace detail;
using core::LedgerKind;

// Shared last step of the ledger readers below. It does no checks and cannot report an error, so
// callers must have validated the fields first. The amount keeps the sign it arrives with, which
// means the caller decides the direction: a withdrawal of 5 has to be passed as -5. The row is
// taken by value, so a caller that builds two entries from one row copies it for the first and
// moves it for the second.
db::LedgerEntry binance_ledger_entry(std::string external_id, std::string_view stream, LedgerKind kind,
                                     std::string_view asset, Decimal amount, std::int64_t time,
                                     std::optional<core::InstrumentKey> instrument,
                                     std::optional<std::string> description, Value row) {
  db::LedgerEntry e;
  e.external_id = std::move(external_id);
  e.stream = std::string(stream);
  e.kind = kind;
  // Uppercasing here gives assets one spelling even when a reader passes the exchange's text
  // straight through, as the income, transfer and interest readers do.
  e.asset = ascii_upper(asset);
  e.amount = amount;
  e.time = time;
  e.instrument = std::move(instrument);
  e.description = std::move(description);
  e.source = core::SourceKind::Api;
  e.raw = std::move(row);
  return e;
}

// Maps an income type to a ledger kind. An empty result tells binance_income_rows to drop the row,
// which differs from LedgerKind::Other, where the row is kept without a specific kind. The
// comparison is exact and case-sensitive.
std::optional<LedgerKind> binance_income_kind(std::string_view t, const Decimal& income) {
  struct Row {
    std::string_view type;
    LedgerKind kind;
  };
  // The array size is part of the type, so a new row also needs the count raised. The kinds listed
  // here do not depend on the sign of the income; types whose kind does depend on it are handled
  // before the lookup.
  static constexpr std::array<Row, 19> kTable{{
      {"COMMISSION", LedgerKind::Commission},
      {"API_REBATE", LedgerKind::Rebate},
      {"FEE_RETURN", LedgerKind::Rebate},
      {"REFERRAL_KICKBACK", LedgerKind::Rebate},
      {"COMMISSION_REBATE", LedgerKind::Rebate},
      {"FUNDING_FEE", LedgerKind::Funding},
      {"SPECIAL_FUNDING_FEE", LedgerKind::Funding},
      {"REALIZED_PNL", LedgerKind::RealizedPnl},
      {"DELIVERED_SETTELMENT", LedgerKind::RealizedPnl},
      {"OPTIONS_SETTLE_PROFIT", LedgerKind::RealizedPnl},
      {"INSURANCE_CLEAR", LedgerKind::Fee},
      {"OPTIONS_PREMIUM_FEE", LedgerKind::Fee},
      {"POSITION_LIMIT_INCREASE_FEE", LedgerKind::Fee},
      {"AUTO_EXCHANGE", LedgerKind::Conversion},
      {"COIN_SWAP_DEPOSIT", LedgerKind::Conversion},
      {"COIN_SWAP_WITHDRAW", LedgerKind::Conversion},
      {"WELCOME_BONUS", LedgerKind::Adjustment},
      {"CONTEST_REWARD", LedgerKind::Adjustment},
      {"BFUSD_REWARD", LedgerKind::Adjustment},
  }};
  // Plain transfers give no ledger entry from the income feed. binance_transfer_rows is the reader
  // that writes both legs of a wallet transfer.
  if (t == "TRANSFER") return std::nullopt;
  // These types carry their direction only in the sign: an income of -20 becomes TransferOut and
  // 20 becomes TransferIn. Zero would count as TransferIn here, but binance_income_rows drops zero
  // rows anyway.
  if (t == "INTERNAL_TRANSFER" || t == "CROSS_COLLATERAL_TRANSFER" || t == "STRATEGY_UMFUTURES_TRANSFER") {
    return income.is_negative() ? LedgerKind::TransferOut : LedgerKind::TransferIn;
  }
  for (const auto& r : kTable) {
    if (r.type == t) return r.kind;
  }
  // A type that is not in the table is still recorded, so a new income type does not make the read
  // fail or lose money from the ledger.
  return LedgerKind::Other;
}

// Turns a futures income reply into ledger entries, keeping the sign of each income as sent. The
// map supplies the market and stream of known symbols, while coinm says which API the reply came
// from and decides the stream when a row names no symbol. One row with a bad required field fails
// the whole reply, so the caller never gets a partial list.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> binance_income_rows(Value reply,
                                                                              const FuturesSymbolMap& map,
                                                                              bool coinm) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  std::vector<db::LedgerEntry> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    KAVRO_TRY(auto type, req_text(row, "incomeType"));
    KAVRO_TRY(auto income, json_field_decimal(row, "income"));
    const auto kind = binance_income_kind(type, income);
    // Skipped before the remaining fields are read, so a dropped row cannot fail the reply over a
    // missing tranId, asset or time.
    if (!kind || income.is_zero()) continue;
    std::optional<core::InstrumentKey> instrument;
    // Starting value for rows without a symbol; a symbol replaces it below, since the symbol can
    // point to the other stream than the reply does.
    std::string_view stream = coinm ? "coinm" : "usdm";
    if (auto symbol = json_field_text(row, "symbol")) {
      const FuturesKind k = futures_symbol_kind(map, *symbol, coinm);
      stream = k.stream;
      instrument = core::InstrumentKey{*symbol, k.market};
    }
    KAVRO_TRY(auto tran, req_text(row, "tranId"));
    KAVRO_TRY(auto asset, req_text(row, "asset"));
    KAVRO_TRY(auto time, req_time(row, "time"));
    std::optional<std::string> description;
    if (auto info = json_field_text(row, "info")) description = fmt::format("{} ({})", type, *info);
    std::optional<std::string> trade;
    // Only commissions and realized PnL are tied to a fill. This must be read before the row is
    // moved into the entry below.
    if (*kind == LedgerKind::Commission || *kind == LedgerKind::RealizedPnl) trade = json_field_text(row, "tradeId");
    // The id joins type and tranId, so two rows that share a tranId but differ in type stay apart:
    // COMMISSION:77 and REALIZED_PNL:77 are separate entries.
    auto e = binance_ledger_entry(fmt::format("{}:{}", type, tran), stream, *kind, asset, income, time,
                                  std::move(instrument), std::move(description), std::move(row));
    e.related_execution_external_id = std::move(trade);
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// True only when status is a JSON unsigned number equal to one of the wanted values. A missing
// status, a negative number or a status sent as text such as "6" gives false, and the readers then
// skip the row.
bool status_number_is(const Value& row, std::initializer_list<std::uint64_t> wanted) {
  const Value* s = row.is_object() ? row.find("status") : nullptr;
  const auto* n = s == nullptr ? nullptr : s->as_number();
  if (n == nullptr || n->kind != core::json::NumberKind::Unsigned) return false;
  for (auto w : wanted) {
    if (n->u == w) return true;
  }
  return false;
}

// Reads a textual date as UTC and returns epoch milliseconds. A missing field and an unparsable
// one both come back empty, which lets the withdrawal reader try a second field before it gives
// up.
std::optional<std::int64_t> text_time(const Value& row, std::string_view key) {
  auto t = json_field_text(row, key);
  if (!t) return std::nullopt;
  auto ms = core::parse_timestamp(*t, core::TimeZone::utc(), true);
  if (!ms) return std::nullopt;
  return *ms;
}

}  // namespace

// Books each successful conversion as two Conversion entries, one leaving the source asset and one
// entering the target. The bool in the result is the reply's moreData flag, false when absent, so
// the caller can tell whether to ask for more. A reply without a list yields no rows rather than
// an error.
std::expected<std::pair<WalletRows, bool>, ConnectorError> binance_convert_rows(Value reply) {
  WalletRows out;
  if (auto* rows = rows_of(reply, "list")) {
    for (auto& row : *rows) {
      KAVRO_TRY(auto from, req_text(row, "fromAsset"));
      KAVRO_TRY(auto to, req_text(row, "toAsset"));
      from = ascii_upper(from);
      to = ascii_upper(to);
      // Assets are collected before the status check, so even a conversion that did not succeed
      // reports the assets it named.
      out.assets.insert(from);
      out.assets.insert(to);
      if (json_field_text(row, "orderStatus").value_or("") != "SUCCESS") continue;
      KAVRO_TRY(auto id, req_text(row, "orderId"));
      KAVRO_TRY(auto time, req_time(row, "createTime"));
      const std::string desc = fmt::format("Convert {}→{}", from, to);
      KAVRO_TRY(auto from_amount, json_field_decimal(row, "fromAmount"));
      KAVRO_TRY(auto to_amount, json_field_decimal(row, "toAmount"));
      // Taking abs() first fixes the sign whatever the reply used: converting 100 USDT to 0.002
      // BTC gives -100 USDT under conv:ID:out and +0.002 BTC under conv:ID:in. The row is copied
      // here because the second leg still needs it.
      out.entries.push_back(binance_ledger_entry(fmt::format("conv:{}:out", id), "spot", LedgerKind::Conversion, from,
                                                 -from_amount.abs(), time, std::nullopt, desc, row));
      out.entries.push_back(binance_ledger_entry(fmt::format("conv:{}:in", id), "spot", LedgerKind::Conversion, to,
                                                 to_amount.abs(), time, std::nullopt, desc, std::move(row)));
    }
  }
  return std::pair{std::move(out), json_field_bool(reply, "moreData").value_or(false)};
}

// Builds one Deposit entry per accepted row. The coin of a row that is skipped for its status
// still reaches the asset set.
std::expected<WalletRows, ConnectorError> binance_deposit_rows(Value reply) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  WalletRows out;
  out.entries.reserve(rows->size());
  for (auto& row : *rows) {
    KAVRO_TRY(auto coin, req_text(row, "coin"));
    coin = ascii_upper(coin);
    out.assets.insert(coin);
    if (!status_number_is(row, {1, 6})) continue;
    auto id = json_field_text(row, "id");
    // The row's own id is preferred and txId is only a fallback. With neither, the read fails,
    // because the entry would have nothing to be identified by.
    if (!id) id = json_field_text(row, "txId");
    if (!id) return std::unexpected(bad("deposito senza id"));
    std::optional<std::string> desc;
    if (auto network = json_field_text(row, "network")) desc = "Deposito via " + *network;
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    KAVRO_TRY(auto time, req_time(row, "insertTime"));
    out.entries.push_back(binance_ledger_entry("dep:" + *id, "spot", LedgerKind::Deposit, coin, amount, time,
                                               std::nullopt, std::move(desc), std::move(row)));
  }
  return out;
}

// Builds a Withdrawal entry and, when a positive fee is present, a separate Fee entry in the same
// coin. Withdrawing 10 with a fee of 0.5 gives -10 under wd:ID and -0.5 under wdfee:ID.
std::expected<WalletRows, ConnectorError> binance_withdrawal_rows(Value reply) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  WalletRows out;
  // Room for the largest case, in which every row yields both a withdrawal and a fee.
  out.entries.reserve(rows->size() * 2);
  for (auto& row : *rows) {
    KAVRO_TRY(auto coin, req_text(row, "coin"));
    coin = ascii_upper(coin);
    out.assets.insert(coin);
    if (!status_number_is(row, {6})) continue;
    KAVRO_TRY(auto id, req_text(row, "id"));
    auto time = text_time(row, "applyTime");
    // The time of application wins, with the completion time as a stand-by; a row with neither
    // readable fails the read, since an entry needs a time.
    if (!time) time = text_time(row, "completeTime");
    if (!time) return std::unexpected(bad("prelievo senza data"));
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    std::optional<std::string> desc;
    if (auto network = json_field_text(row, "network")) desc = "Prelievo via " + *network;
    KAVRO_TRY(auto fee, opt_dec(row, "transactionFee"));
    const bool with_fee = fee && fee->is_positive();
    // The row is copied only if the fee entry will use it afterwards; otherwise it is moved.
    // Moving it in both cases would leave the fee entry with an emptied raw value.
    out.entries.push_back(binance_ledger_entry("wd:" + id, "spot", LedgerKind::Withdrawal, coin, -amount.abs(), *time,
                                               std::nullopt, std::move(desc), with_fee ? row : std::move(row)));
    if (with_fee) {
      out.entries.push_back(binance_ledger_entry("wdfee:" + id, "spot", LedgerKind::Fee, coin, -*fee, *time,
                                                 std::nullopt, "Commissione di prelievo", std::move(row)));
    }
  }
  return out;
}

// Walks a two-level reply: groups, each with its own detail rows. Every detail becomes an outgoing
// entry in the source asset and an incoming one in the target. A missing group list gives an empty
// result, and a group without details is passed over.
std::expected<WalletRows, ConnectorError> binance_dust_rows(Value reply) {
  WalletRows out;
  auto* groups = rows_of(reply, "userAssetDribblets");
  if (groups == nullptr) return out;
  for (auto& group : *groups) {
    auto* details = rows_of(group, "userAssetDribbletDetails");
    if (details == nullptr) continue;
    for (const auto& row : *details) {
      KAVRO_TRY(auto trans, req_text(row, "transId"));
      KAVRO_TRY(auto from, req_text(row, "fromAsset"));
      // Binance's dust log carries no target asset: dust is always converted to BNB.
      std::string target = json_field_text(row, "targetAsset").value_or("BNB");
      from = ascii_upper(from);
      target = ascii_upper(target);
      out.assets.insert(from);
      out.assets.insert(target);
      auto time = json_field_epoch_ms(row, "operateTime");
      // The detail's own time comes first, then the time of the enclosing group.
      if (!time) time = json_field_epoch_ms(group, "operateTime");
      if (!time) return std::unexpected(bad("campo 'operateTime' mancante o non valido"));
      const std::string charge = json_field_text(row, "serviceChargeAmount").value_or("");
      const std::string desc =
          fmt::format("Conversione polvere {}→{} (commissione di servizio {} {})", from, target, charge, target);
      KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
      KAVRO_TRY(auto got, json_field_decimal(row, "transferedAmount"));
      // The source asset is part of the id because one transId can cover several assets:
      // dust:9:ADA:out and dust:9:XRP:out must not collide.
      out.entries.push_back(binance_ledger_entry(fmt::format("dust:{}:{}:out", trans, from), "spot",
                                                 LedgerKind::Conversion, from, -amount.abs(), *time, std::nullopt,
                                                 desc, row));
      // The transferred amount is booked as sent. The service charge appears only in the
      // description and is not subtracted or written as a Fee entry.
      out.entries.push_back(binance_ledger_entry(fmt::format("dust:{}:{}:in", trans, from), "spot",
                                                 LedgerKind::Conversion, target, got.abs(), *time, std::nullopt,
                                                 desc, std::move(row)));
    }
  }
  return out;
}

// Builds one Dividend entry per row with the amount's sign untouched. The English info text, when
// there is one, becomes the description.
std::expected<WalletRows, ConnectorError> binance_dividend_rows(Value reply) {
  WalletRows out;
  auto* rows = rows_of(reply, "rows");
  if (rows == nullptr) return out;
  for (auto& row : *rows) {
    KAVRO_TRY(auto asset, req_text(row, "asset"));
    asset = ascii_upper(asset);
    out.assets.insert(asset);
    KAVRO_TRY(auto id, req_text(row, "id"));
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    KAVRO_TRY(auto time, req_time(row, "divTime"));
    auto info = json_field_text(row, "enInfo");
    out.entries.push_back(binance_ledger_entry("div:" + id, "spot", LedgerKind::Dividend, asset, amount, time,
                                               std::nullopt, std::move(info), std::move(row)));
  }
  return out;
}

// Splits a transfer type into its source and target streams: MAIN_UMFUTURE gives spot and usdm. An
// unknown code on either side gives an empty result.
std::optional<std::pair<std::string, std::string>> binance_transfer_wallets(std::string_view type) {
  struct Wallet {
    std::string_view code;
    std::string_view stream;
  };
  static constexpr std::array<Wallet, 8> kWallets{{{"PORTFOLIO_MARGIN", "portfolio_margin"},
                                                   {"ISOLATEDMARGIN", "margin_isolated"},
                                                   {"UMFUTURE", "usdm"},
                                                   {"CMFUTURE", "coinm"},
                                                   {"MARGIN", "margin"},
                                                   {"FUNDING", "funding"},
                                                   {"OPTION", "options"},
                                                   {"MAIN", "spot"}}};
  for (const auto& from : kWallets) {
    // A code counts as the source only if an underscore follows it and something follows that.
    // Splitting at the first underscore would not work, because PORTFOLIO_MARGIN contains one
    // itself.
    if (!type.starts_with(from.code) || type.size() <= from.code.size() || type[from.code.size()] != '_') continue;
    const std::string_view rest = type.substr(from.code.size() + 1);
    for (const auto& to : kWallets) {
      // The remainder must equal a code in full, so trailing text makes the type unknown.
      if (rest == to.code) return std::pair{std::string(from.stream), std::string(to.stream)};
    }
  }
  return std::nullopt;
}

// Writes two entries per confirmed transfer, one in each wallet's stream, with amounts that cancel
// out. The requested type is used for rows that do not state their own.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> binance_transfer_rows(Value reply,
                                                                                std::string_view requested_type) {
  std::vector<db::LedgerEntry> out;
  auto* rows = rows_of(reply, "rows");
  if (rows == nullptr) return out;
  for (auto& row : *rows) {
    // A row without a status is accepted; only one with a status other than CONFIRMED is skipped.
    if (auto status = json_field_text(row, "status"); status && *status != "CONFIRMED") continue;
    const std::string type = json_field_text(row, "type").value_or(std::string(requested_type));
    auto wallets = binance_transfer_wallets(type);
    // With unknown wallets there is no stream to book either leg in, so the row is left out
    // instead of failing the reply.
    if (!wallets) continue;
    KAVRO_TRY(auto tran, req_text(row, "tranId"));
    KAVRO_TRY(auto asset, req_text(row, "asset"));
    KAVRO_TRY(auto amount, json_field_decimal(row, "amount"));
    KAVRO_TRY(auto time, req_time(row, "timestamp"));
    const std::string desc = "Trasferimento interno " + type;
    out.push_back(binance_ledger_entry(fmt::format("tr:{}:out", tran), wallets->first, LedgerKind::TransferOut, asset,
                                       -amount.abs(), time, std::nullopt, desc, row));
    out.push_back(binance_ledger_entry(fmt::format("tr:{}:in", tran), wallets->second, LedgerKind::TransferIn, asset,
                                       amount.abs(), time, std::nullopt, desc, std::move(row)));
  }
  return out;
}

// Books interest as a cost: the amount is made negative whatever sign was sent. Rows with zero
// interest are dropped before their other fields are checked.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> binance_margin_interest_rows(Value reply) {
  std::vector<db::LedgerEntry> out;
  auto* rows = rows_of(reply, "rows");
  if (rows == nullptr) return out;
  for (auto& row : *rows) {
    KAVRO_TRY(auto interest, json_field_decimal(row, "interest"));
    if (interest.is_zero()) continue;
    auto isolated = json_field_text(row, "isolatedSymbol");
    KAVRO_TRY(auto tx, req_text(row, "txId"));
    KAVRO_TRY(auto asset, req_text(row, "asset"));
    KAVRO_TRY(auto time, req_time(row, "interestAccuredTime"));
    std::optional<std::string> desc;
    if (auto type = json_field_text(row, "type")) desc = fmt::format("Interessi margin ({})", *type);
    std::optional<core::InstrumentKey> instrument;
    // Only isolated margin names a symbol, and that same field selects the margin_isolated stream
    // below; cross margin interest stays without an instrument.
    if (isolated) instrument = core::InstrumentKey{*isolated, MarketType::Margin};
    out.push_back(binance_ledger_entry(fmt::format("mint:{}:{}", tx, asset), isolated ? "margin_isolated" : "margin",
                                       LedgerKind::Interest, asset, -interest.abs(), time, std::move(instrument),
                                       std::move(desc), std::move(row)));
  }
  return out;
}

}  // namespace kavro::connectors::binance
