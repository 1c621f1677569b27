// Open positions (/v5/position/list) and wallet balances (/v5/account/wallet-balance,
// /v5/asset/transfer/query-account-coins-balance).
#include "kavro/connectors/providers/bybit/parsers.hpp"
#include "kavro/connectors/providers/bybit/read_util.hpp"

namespace kavro::connectors::bybit {

// Builds the open positions and, beside them, a level event for each stop loss or take profit. A
// field that fails to parse in a kept row fails the whole page, dropping the rows already read.
std::expected<PositionPage, ConnectorError> bybit_position_rows(const Value& result, std::string_view category,
                                                                const BybitInstrumentMap& map) {
  PositionPage page;
  for (const Value& row : json_field_array(result, "list")) {
    // A missing side differs from both texts, so that row is skipped as well.
    const auto side = json_field_text(row, "side");
    if (side != "Buy" && side != "Sell") continue;  // UTA 2.0 lists empty positions with side ""
    KAVRO_TRY(auto size, json_field_decimal(row, "size"));
    // Skipped before the symbol is required, so a flat row without one cannot fail the page.
    if (size.is_zero()) continue;
    KAVRO_TRY(auto symbol, json_field_text_req(row, "symbol"));
    db::OpenPosition p;
    p.instrument = {symbol, bybit_market_of(map, category, symbol)};
    p.direction = side == "Buy" ? core::Direction::Long : core::Direction::Short;
    // The sign is carried by `direction` alone: a Sell of size -2 becomes Short with quantity 2.
    p.qty = size.abs();
    // 0 stands for an unknown time, and the level loop below tests for it.
    p.updated_at = json_field_epoch_ms(row, "updatedTime").value_or(0);
    KAVRO_TRY(p.sl, positive_decimal(row, "stopLoss"));
    KAVRO_TRY(p.tp, positive_decimal(row, "takeProfit"));
    for (const auto& [kind, value] :
         {std::pair{core::LevelKind::StopLoss, p.sl}, std::pair{core::LevelKind::TakeProfit, p.tp}}) {
      // A level event needs both a price and a time. With a stop loss but no updatedTime, the
      // position still keeps `sl` while no event is added.
      if (!value || p.updated_at <= 0) continue;
      db::LevelEvent e;
      e.time = p.updated_at;
      e.kind = kind;
      e.price = value;
      e.instrument = p.instrument;
      e.source = core::LevelSource::Broker;
      page.levels.push_back(std::move(e));
    }
    KAVRO_TRY(p.entry_price, positive_decimal(row, "avgPrice"));
    KAVRO_TRY(p.mark_price, positive_decimal(row, "markPrice"));
    KAVRO_TRY(p.unrealized_pnl, json_field_decimal_opt(row, "unrealisedPnl"));
    p.pnl_asset = bybit_settle_coin(map, category, symbol);
    KAVRO_TRY(p.leverage, positive_decimal(row, "leverage"));
    KAVRO_TRY(p.margin, positive_decimal(row, "positionIM"));
    KAVRO_TRY(p.liquidation_price, positive_decimal(row, "liqPrice"));
    p.opened_at = json_field_epoch_ms(row, "openTime");
    p.source = core::SourceKind::Api;
    page.positions.push_back(std::move(p));
  }
  return page;
}

namespace {
// An absent amount counts as zero.
bool nonzero(const std::optional<core::Decimal>& d) { return d && !d->is_zero(); }
}  // namespace

// Coins are gathered from every account entry, while the equity snapshot comes from a single one.
// `time` and `wallet` are the caller's and are stamped on the rows unchanged.
std::expected<WalletPage, ConnectorError> bybit_wallet_balance_rows(const Value& result, std::int64_t time,
                                                                    std::string_view wallet) {
  WalletPage page;
  for (const Value& entry : json_field_array(result, "list")) {
    for (const Value& row : json_field_array(entry, "coin")) {
      KAVRO_TRY(auto coin, json_field_text_req(row, "coin"));
      KAVRO_TRY(auto balance, json_field_decimal_opt(row, "walletBalance"));
      KAVRO_TRY(auto equity, json_field_decimal_opt(row, "equity"));
      KAVRO_TRY(auto borrow, json_field_decimal_opt(row, "borrowAmount"));
      // A coin stays if any of the three amounts is non-zero. With a wallet balance of 0 and a
      // borrow of 5 it is kept with total 0, so the debt's coin does not vanish from the snapshot.
      if (!nonzero(balance) && !nonzero(equity) && !nonzero(borrow)) continue;
      db::BalanceSnapshot b;
      b.wallet = std::string(wallet);
      b.asset = ascii_upper(coin);
      b.time = time;
      b.total = balance.value_or(core::Decimal{});
      KAVRO_TRY(b.locked, json_field_decimal_opt(row, "locked"));
      b.source = core::SourceKind::Api;
      page.balances.push_back(std::move(b));
    }
    // Only the first UNIFIED entry fills the equity, once its coins are read; later ones leave it
    // alone. These totals belong to the account entry, not to a coin row.
    if (!page.equity && json_field_text(entry, "accountType") == "UNIFIED") {
      db::EquitySnapshot e;
      e.time = time;
      e.currency = "USD";
      KAVRO_TRY(e.balance, json_field_decimal_opt(entry, "totalWalletBalance"));
      KAVRO_TRY(e.equity, json_field_decimal_opt(entry, "totalEquity"));
      KAVRO_TRY(e.margin_used, json_field_decimal_opt(entry, "totalInitialMargin"));
      KAVRO_TRY(e.unrealized_pnl, json_field_decimal_opt(entry, "totalPerpUPL"));
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      page.equity = std::move(e);
    }
  }
  return page;
}

// Works like the wallet rows, but on a flat "balance" list, with walletBalance alone deciding
// whether a row is kept.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> bybit_fund_balance_rows(const Value& result,
                                                                                        std::int64_t time) {
  std::vector<db::BalanceSnapshot> out;
  for (const Value& row : json_field_array(result, "balance")) {
    KAVRO_TRY(auto balance, json_field_decimal_opt(row, "walletBalance"));
    // Comes before the coin is required, so an empty row without a coin name is skipped instead of
    // failing the call. It also guarantees that `balance` holds a value when it is dereferenced
    // for the total.
    if (!nonzero(balance)) continue;
    KAVRO_TRY(auto coin, json_field_text_req(row, "coin"));
    db::BalanceSnapshot b;
    b.wallet = "funding";
    b.asset = ascii_upper(coin);
    b.time = time;
    b.total = *balance;
    // Here the transferable part fills `available` and `locked` is left unset; the wallet rows do
    // the reverse.
    KAVRO_TRY(b.available, json_field_decimal_opt(row, "transferBalance"));
    b.source = core::SourceKind::Api;
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace kavro::connectors::bybit
