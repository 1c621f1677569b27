/*
 * Turns KuCoin JSON values into the records the program stores: ledger entries, balances,
 * instruments, fills, orders and open positions. The functions send no requests and keep no state;
 * snapshots take their time from the caller. A required field that is missing or unreadable ends
 * the call with an error, also in the middle of a list, while zero balances and empty positions
 * are skipped. Classic and unified accounts have separate parsers or a flag, because their field
 * names differ. The contract parser supplies the instruments behind the contract map, so it has to
 * run before the futures and unified parsers that look symbols up.
 */
#include "kavro/connectors/providers/kucoin/readers.hpp"

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::kucoin {

namespace {

using core::Decimal;
using OptDec = std::optional<Decimal>;

// Changes A to Z and leaves other bytes as they are, so the result does not depend on the locale.
std::string ascii_lower(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An optional decimal where zero (at any scale) also counts as absent.
std::expected<OptDec, ConnectorError> opt_dec_nz(const Value& o, std::string_view key) {
  KAVRO_TRY(OptDec d, json_field_decimal_opt(o, key));
  // A price sent as "0.00" ends up absent, so a stop order carrying it is classed as Stop and not
  // as StopLimit.
  if (d && d->is_zero()) return OptDec{};
  return d;
}

// A prefix test, so "MARGIN_TRADE" and "MARGIN_ISOLATED_TRADE" both count. It is case-sensitive,
// and a missing trade type is not margin.
bool margin_rule(const std::optional<std::string>& trade_type) {
  return trade_type && trade_type->starts_with("MARGIN");
}

// Expects a key already reduced to lower-case letters and digits. The tests look for parts of
// words and the first match wins, so their order is part of the rule. No value means that the item
// must not become a ledger row, which differs from Other, the kind given to types that are not
// recognised.
std::optional<core::LedgerKind> ledger_kind(std::string_view key, bool incoming) {
  using K = core::LedgerKind;
  auto has = [&](std::string_view w) { return key.find(w) != std::string_view::npos; };
  // Comes first so that a returned charge is not taken for the charge itself: a key with both
  // "refund" and "deductionfee" is a Rebate here, but would be dropped by the third test.
  if (has("rebate") || has("bonus") || has("reward") || has("airdrop") || has("refund") || has("returnedfee")) {
    return K::Rebate;
  }
  // Must stay ahead of the next test, since "instantexchange" and "autoexchange" also contain
  // "exchange" and would otherwise be dropped.
  if (has("instantexchange") || has("autoexchange") || has("convert")) return K::Conversion;
  // Trades and funding have their own parsers in this file, so a ledger row for them would record
  // the same movement a second time.
  if (has("exchange") || key == "margintrade" || has("fundingfee") || has("deductionfee") || key == "kcspayfees") {
    return std::nullopt;
  }
  if (has("deposit") || has("withdraw")) return incoming ? K::Deposit : K::Withdrawal;
  if (has("transfer")) return incoming ? K::TransferIn : K::TransferOut;
  if (has("interest")) return K::Interest;
  if (has("liquidationfee")) return K::Fee;
  // An unknown type is kept as Other, so its amount still shows in the ledger.
  return K::Other;
}

// Fills the fields common to ledger items and funding. The amount is stored with the sign it is
// given, so the caller must settle the sign first. The source item is kept in raw.
db::LedgerEntry ledger_row(const std::string& stream, const std::string& asset, std::int64_t time, const Value& raw,
                           std::string external_id, core::LedgerKind kind, Decimal amount, std::string description) {
  db::LedgerEntry e;
  e.external_id = std::move(external_id);
  e.stream = stream;
  e.kind = kind;
  e.asset = asset;
  e.amount = amount;
  e.time = time;
  e.description = std::move(description);
  e.source = core::SourceKind::Api;
  e.raw = raw;
  return e;
}

}  // namespace

// Gives no row, one row or two for an item. An incoming item becomes one positive row with its
// amount. An outgoing one is split into principal and fee: amount 10 with fee 0.1 gives -9.9 under
// the item's id and -0.1 under "id:fee", together -10.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_kucoin_ledger_item(const Value& item, bool unified) {
  const std::string biz = json_field_text(item, unified ? "businessType" : "bizType").value_or(std::string());
  const auto direction = json_field_text(item, "direction");
  // A missing direction counts as incoming. Text other than "in", in whatever case, counts as
  // outgoing.
  const bool incoming = !direction || (direction->size() == 2 && ascii_lower(*direction) == "in");
  std::string key;
  // Drops spaces, underscores and punctuation, so that "Funding_Fee" and "Funding Fee" both become
  // "fundingfee" and one spelling is enough in ledger_kind.
  for (char c : biz) {
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) key.push_back(l);
  }
  const auto kind = ledger_kind(key, incoming);
  std::vector<db::LedgerEntry> rows;
  // Returns before the required fields are read, so an item that is left out cannot fail the call
  // through a bad amount or time.
  if (!kind) return rows;
  KAVRO_TRY(std::string id, json_field_text_req(item, "id"));
  KAVRO_TRY(Decimal amount, json_field_decimal(item, "amount"));
  KAVRO_TRY(OptDec fee_opt, json_field_decimal_opt(item, "fee"));
  KAVRO_TRY(std::string currency, json_field_text_req(item, "currency"));
  KAVRO_TRY(std::int64_t time, kucoin_time_req(item, unified ? "ts" : "createdAt"));
  const std::string account = ascii_lower(json_field_text(item, "accountType").value_or(std::string()));
  // The "uta:" prefix keeps unified streams apart from classic ones with the same account type.
  const std::string stream = unified ? "uta:" + account : account;
  const std::string description = fmt::format("KuCoin {} {}", account, biz);
  // The direction alone decides the sign, so an outgoing amount gives the same rows whether it is
  // sent as 5 or as -5. The fee is treated likewise.
  const Decimal abs_amount = amount.abs();
  const Decimal abs_fee = fee_opt ? fee_opt->abs() : Decimal();
  if (incoming) {
    if (abs_amount.is_zero()) return rows;
    rows.push_back(ledger_row(stream, currency, time, item, id, *kind, abs_amount, description));
    return rows;
  }
  // The amount is taken to include the fee, hence the subtraction. A result that the decimal type
  // cannot hold is reported as an error on the amount.
  auto principal = Decimal::checked_sub(abs_amount, abs_fee);
  if (!principal) return std::unexpected(ConnectorError::unexpected_response("campo 'amount': fuori intervallo"));
  // When the fee equals the whole amount the principal is zero, and the fee row alone is written.
  if (!principal->is_zero()) rows.push_back(ledger_row(stream, currency, time, item, id, *kind, -*principal, description));
  if (!abs_fee.is_zero()) {
    // The suffix gives the fee row an id of its own, distinct from the principal row made from the
    // same item.
    rows.push_back(ledger_row(stream, currency, time, item, fmt::format("{}:fee", id), core::LedgerKind::Fee, -abs_fee,
                              fmt::format("{} (commissione)", description)));
  }
  return rows;
}

// The context field is a string that itself holds JSON, so it is parsed a second time here. A
// missing context, text that does not parse or a document without a symbol gives no value and no
// error.
std::optional<std::string> ledger_context_symbol(const Value& item) {
  auto context = json_field_text(item, "context");
  if (!context) return std::nullopt;
  auto doc = core::json::parse(*context);
  if (!doc) return std::nullopt;
  return json_field_text(*doc, "symbol");
}

namespace {

// Shared by the classic and unified funding parsers; the flag selects field names, id and stream.
// The amount keeps the sign it was sent with, so funding paid and funding received stay apart
// without a direction field. A zero amount gives no entry, and is tested before the other fields
// are required.
std::expected<std::optional<db::LedgerEntry>, ConnectorError> funding_row(const Value& item, bool unified) {
  const std::string_view amount_key = unified ? "fundingFee" : "funding";
  KAVRO_TRY(Decimal amount, json_field_decimal(item, amount_key));
  if (amount.is_zero()) return std::optional<db::LedgerEntry>{};
  KAVRO_TRY(std::string symbol, json_field_text_req(item, "symbol"));
  std::string id;
  std::int64_t time = 0;
  std::string settle;
  if (unified) {
    KAVRO_TRY(time, kucoin_time_req(item, "settlementTime"));
    KAVRO_TRY(settle, json_field_text_req(item, "settleCurrency"));
    // The id is built from the symbol and the settlement time in milliseconds, so reading the same
    // settlement again gives the same id.
    id = fmt::format("funding:{}:{}", symbol, time);
  } else {
    KAVRO_TRY(std::string raw_id, json_field_text_req(item, "id"));
    KAVRO_TRY(settle, json_field_text_req(item, "settleCurrency"));
    KAVRO_TRY(time, kucoin_time_req(item, "timePoint"));
    id = fmt::format("funding:{}", raw_id);
  }
  db::LedgerEntry e = ledger_row(unified ? "uta:futures" : "futures", normalize_kucoin_currency(settle), time, item,
                                 std::move(id), core::LedgerKind::Funding, amount, fmt::format("KuCoin funding {}", symbol));
  // Funding belongs to perpetual contracts, so the market is set without a map lookup. The symbol
  // is moved here, after the id and the description have used it.
  e.instrument = core::InstrumentKey{std::move(symbol), core::MarketType::Perpetual};
  return std::optional<db::LedgerEntry>(std::move(e));
}

}  // namespace

std::expected<std::optional<db::LedgerEntry>, ConnectorError> parse_kucoin_funding_item(const Value& item) {
  return funding_row(item, false);
}
std::expected<std::optional<db::LedgerEntry>, ConnectorError> parse_kucoin_uta_funding_item(const Value& item) {
  return funding_row(item, true);
}

// Data that is not an array gives an empty list and no error. The rows share the caller's time, so
// one reading forms one snapshot. A zero balance is skipped before its currency is required, which
// means an emptied wallet has no row.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_kucoin_balances(const Value& data,
                                                                                    std::int64_t time) {
  std::vector<db::BalanceSnapshot> out;
  const auto* items = data.as_array();
  if (items == nullptr) return out;
  for (const auto& item : *items) {
    KAVRO_TRY(Decimal balance, json_field_decimal(item, "balance"));
    if (balance.is_zero()) continue;
    db::BalanceSnapshot b;
    b.wallet = json_field_text(item, "type").value_or("trade");
    KAVRO_TRY(b.asset, json_field_text_req(item, "currency"));
    KAVRO_TRY(b.available, json_field_decimal_opt(item, "available"));
    KAVRO_TRY(b.locked, json_field_decimal_opt(item, "holds"));
    b.time = time;
    b.total = balance;
    b.source = core::SourceKind::Api;
    out.push_back(std::move(b));
  }
  return out;
}

// Walks two levels, accounts and then their currencies. An account without its own type takes the
// type of the whole reply, or "unified" if that is missing too. An account without a currency
// array is passed over, and the others are still read.
std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> parse_kucoin_uta_balances(const Value& data,
                                                                                        std::int64_t time) {
  std::vector<db::BalanceSnapshot> out;
  const Value* accounts = data.find("accounts");
  if (accounts == nullptr || !accounts->is_array()) return out;
  const std::string top_type = json_field_text(data, "accountType").value_or("unified");
  for (const auto& account : *accounts->as_array()) {
    const std::string wallet = "uta:" + ascii_lower(json_field_text(account, "accountType").value_or(top_type));
    const Value* currencies = account.find("currencies");
    if (currencies == nullptr || !currencies->is_array()) continue;
    for (const auto& c : *currencies->as_array()) {
      KAVRO_TRY(OptDec total, json_field_decimal_opt(c, "balance"));
      // Equity stands in only when the balance is absent. A balance of zero is a value, so it does
      // not fall through to equity and the currency is skipped.
      if (!total) {
        KAVRO_TRY(total, json_field_decimal_opt(c, "equity"));
      }
      if (!total || total->is_zero()) continue;
      db::BalanceSnapshot b;
      b.wallet = wallet;
      KAVRO_TRY(b.asset, json_field_text_req(c, "currency"));
      KAVRO_TRY(b.available, json_field_decimal_opt(c, "available"));
      KAVRO_TRY(b.locked, json_field_decimal_opt(c, "hold"));
      b.time = time;
      b.total = *total;
      b.source = core::SourceKind::Api;
      out.push_back(std::move(b));
    }
  }
  return out;
}

// Gives one snapshot for the futures account, with its equity as the total; locked is left unset.
// An absent or zero equity gives no snapshot, and the currency is then not required.
std::expected<std::optional<db::BalanceSnapshot>, ConnectorError> parse_kucoin_futures_overview(const Value& data,
                                                                                              std::int64_t time) {
  KAVRO_TRY(OptDec equity, json_field_decimal_opt(data, "accountEquity"));
  if (!equity || equity->is_zero()) return std::optional<db::BalanceSnapshot>{};
  db::BalanceSnapshot b;
  KAVRO_TRY(std::string currency, json_field_text_req(data, "currency"));
  b.asset = normalize_kucoin_currency(currency);
  KAVRO_TRY(b.available, json_field_decimal_opt(data, "availableBalance"));
  b.wallet = "futures";
  b.time = time;
  b.total = *equity;
  b.source = core::SourceKind::Api;
  return std::optional<db::BalanceSnapshot>(std::move(b));
}

// Base and quote are optional, the symbol is not. Zero increments are left unset, so that no
// caller divides or rounds by a zero step.
std::expected<std::vector<core::Instrument>, ConnectorError> parse_kucoin_spot_symbols(const Value& data) {
  std::vector<core::Instrument> out;
  const auto* items = data.as_array();
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    core::Instrument i;
    KAVRO_TRY(i.symbol, json_field_text_req(item, "symbol"));
    i.base = json_field_text(item, "baseCurrency");
    i.quote = json_field_text(item, "quoteCurrency");
    i.display = json_field_text(item, "name").value_or(i.symbol);
    KAVRO_TRY(i.tick_size, opt_dec_nz(item, "priceIncrement"));
    KAVRO_TRY(i.qty_step, opt_dec_nz(item, "baseIncrement"));
    // A spot trade settles in its quote currency. Together with the contract size of 1 set below,
    // quantities stand for units of the base currency.
    i.settle = i.quote;
    i.market = core::MarketType::Spot;
    i.asset_class = core::AssetClass::Crypto;
    i.contract_size = Decimal::from_i64(1);
    out.push_back(std::move(i));
  }
  return out;
}

std::expected<std::vector<core::Instrument>, ConnectorError> parse_kucoin_contracts(const Value& data) {
  std::vector<core::Instrument> out;
  const auto* items = data.as_array();
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    core::Instrument i;
    KAVRO_TRY(i.symbol, json_field_text_req(item, "symbol"));
    // Contracts of this type are dated deliveries; other types, or a missing one, are treated as
    // perpetual. The choice sets the market, the display name and whether an expiry is read.
    const bool delivery = json_field_text(item, "type") == std::optional<std::string>("FFICSX");
    i.inverse = json_field_bool(item, "isInverse").value_or(false);
    if (auto b = json_field_text(item, "baseCurrency")) i.base = normalize_kucoin_currency(*b);
    if (auto q = json_field_text(item, "quoteCurrency")) i.quote = normalize_kucoin_currency(*q);
    if (auto s = json_field_text(item, "settleCurrency")) i.settle = normalize_kucoin_currency(*s);
    KAVRO_TRY(OptDec multiplier, opt_dec_nz(item, "multiplier"));
    // The size is kept positive: a multiplier of -1 becomes 1, and the inverse flag is carried
    // separately. A missing or zero multiplier also gives 1, so the size cannot be zero.
    i.contract_size = multiplier ? multiplier->abs() : Decimal::from_i64(1);
    KAVRO_TRY(i.tick_size, opt_dec_nz(item, "tickSize"));
    KAVRO_TRY(i.qty_step, opt_dec_nz(item, "lotSize"));
    if (delivery) {
      if (auto e = json_field_i64_opt(item, "expireDate")) i.expiry = epoch_to_ms(*e);
    }
    // Uses the normalized codes, so base XBT and quote USDT show as "BTC/USDT perpetuo". The plain
    // symbol is used if either code is missing.
    const std::string pair = (i.base && i.quote) ? fmt::format("{}/{}", *i.base, *i.quote) : i.symbol;
    i.display = fmt::format("{} {}{}", pair, delivery ? "consegna" : "perpetuo", i.inverse ? " (inverso)" : "");
    i.market = delivery ? core::MarketType::Futures : core::MarketType::Perpetual;
    i.asset_class = core::AssetClass::Crypto;
    out.push_back(std::move(i));
  }
  return out;
}

std::expected<db::Execution, ConnectorError> parse_kucoin_spot_fill(const Value& row) {
  db::Execution e;
  const auto trade_type = json_field_text(row, "tradeType");
  KAVRO_TRY(e.external_id, json_field_text_req(row, "id"));
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  e.order_external_id = json_field_text(row, "orderId");
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(e.side, parse_kucoin_side(side));
  KAVRO_TRY(e.qty, json_field_decimal(row, "size"));
  KAVRO_TRY(e.price, json_field_decimal(row, "price"));
  KAVRO_TRY(e.quote_qty, json_field_decimal_opt(row, "funds"));
  KAVRO_TRY(e.fee, json_field_decimal_opt(row, "fee"));
  e.fee_asset = json_field_text(row, "feeCurrency");
  // With no liquidity field is_maker stays unset, which keeps "unknown" distinct from "taker".
  if (auto l = json_field_text(row, "liquidity")) e.is_maker = is_maker_text(*l);
  KAVRO_TRY(e.time, kucoin_time_req(row, "createdAt"));
  e.stream = "spot";
  // The same reply can hold spot and margin fills, told apart by trade type. Both stay in the
  // "spot" stream.
  e.instrument = {std::move(symbol), margin_rule(trade_type) ? core::MarketType::Margin : core::MarketType::Spot};
  e.position_side = core::PositionSide::Both;
  e.source = core::SourceKind::Api;
  e.quality = core::DataQuality::Complete;
  e.raw = row;
  return e;
}

// Builds an order from fields that may be partly absent, then derives its status from the active
// flag and the two quantities, since no status text is read.
std::expected<db::Order, ConnectorError> parse_kucoin_spot_order(const Value& row) {
  db::Order o;
  KAVRO_TRY(OptDec deal, json_field_decimal_opt(row, "dealSize"));
  const Decimal filled = deal.value_or(Decimal());
  KAVRO_TRY(OptDec size, opt_dec_nz(row, "size"));
  // A market order placed by funds may have no size, so the filled amount stands in. With dealSize
  // 0.5 and size 0 the quantity is 0.5, and the finished order is then Filled.
  const Decimal qty = size.value_or(filled);
  bool active = json_field_bool(row, "active").value_or(false);
  if (!active) active = json_field_bool(row, "isActive").value_or(false);
  KAVRO_TRY(OptDec deal_funds, json_field_decimal_opt(row, "dealFunds"));
  KAVRO_TRY(o.external_id, json_field_text_req(row, "id"));
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(o.side, parse_kucoin_side(side));
  const auto type = json_field_text(row, "type");
  o.order_type = type == std::optional<std::string>("limit")    ? core::OrderType::Limit
                 : type == std::optional<std::string>("market") ? core::OrderType::Market
                                                                : core::OrderType::Other;
  KAVRO_TRY(o.price, opt_dec_nz(row, "price"));
  KAVRO_TRY(o.created_at, kucoin_time_req(row, "createdAt"));
  o.updated_at = kucoin_time_opt(row, "lastUpdatedAt");
  const Decimal zero;
  if (active) {
    o.status = filled > zero ? core::OrderStatus::PartiallyFilled : core::OrderStatus::New;
  } else if (filled < qty) {
    o.status = core::OrderStatus::Canceled;
  } else {
    o.status = filled > zero ? core::OrderStatus::Filled : core::OrderStatus::Canceled;
  }
  // The average is funds over quantity, for example 150 / 0.5 = 300. The zero test avoids a
  // division by zero, and a division that fails leaves the average unset without failing the
  // order.
  if (deal_funds && !filled.is_zero()) {
    if (auto avg = Decimal::checked_div(*deal_funds, filled)) o.avg_price = avg->normalize();
  }
  o.stream = "spot";
  o.instrument = {std::move(symbol), core::MarketType::Spot};
  o.position_side = core::PositionSide::Both;
  o.qty = qty;
  o.filled_qty = filled;
  o.source = core::SourceKind::Api;
  o.raw = row;
  return o;
}

// Reads a stop order that is still waiting, so the status is New and the filled quantity zero
// whatever the row says. A missing size becomes a quantity of zero.
std::expected<db::Order, ConnectorError> parse_kucoin_stop_order(const Value& row) {
  db::Order o;
  KAVRO_TRY(o.price, opt_dec_nz(row, "price"));
  const auto trade_type = json_field_text(row, "tradeType");
  KAVRO_TRY(o.external_id, json_field_text_req(row, "id"));
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(o.side, parse_kucoin_side(side));
  KAVRO_TRY(OptDec size, json_field_decimal_opt(row, "size"));
  KAVRO_TRY(o.stop_price, opt_dec_nz(row, "stopPrice"));
  KAVRO_TRY(o.created_at, kucoin_time_req(row, "createdAt"));
  // Depends on the zero price having been dropped above: a remaining price means that the
  // triggered order is a limit one.
  o.order_type = o.price ? core::OrderType::StopLimit : core::OrderType::Stop;
  o.status = core::OrderStatus::New;
  o.qty = size.value_or(Decimal());
  o.filled_qty = Decimal();
  o.stream = "spot";
  o.instrument = {std::move(symbol), margin_rule(trade_type) ? core::MarketType::Margin : core::MarketType::Spot};
  o.position_side = core::PositionSide::Both;
  o.source = core::SourceKind::Api;
  o.raw = row;
  return o;
}

// Looks the contract up first to learn its market and settlement currency. A symbol not found in
// the map still gives a fill, but with Partial quality.
std::expected<db::Execution, ConnectorError> parse_kucoin_futures_fill(const Value& row, const KucoinContractMap& map) {
  db::Execution e;
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  const ContractLookup c = kucoin_contract_lookup(map, symbol);
  KAVRO_TRY(std::string trade_id, json_field_text_req(row, "tradeId"));
  e.order_external_id = json_field_text(row, "orderId");
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(e.side, parse_kucoin_side(side));
  e.position_side = parse_kucoin_position_side(json_field_text(row, "positionSide"));
  KAVRO_TRY(e.qty, json_field_decimal(row, "size"));
  KAVRO_TRY(e.price, json_field_decimal(row, "price"));
  KAVRO_TRY(e.quote_qty, json_field_decimal_opt(row, "value"));
  KAVRO_TRY(e.fee, json_field_decimal_opt(row, "fee"));
  if (auto f = json_field_text(row, "feeCurrency")) e.fee_asset = normalize_kucoin_currency(*f);
  if (auto l = json_field_text(row, "liquidity")) e.is_maker = is_maker_text(*l);
  // The contract's settlement currency wins, and the row's own is used when the map has none. If
  // both are missing pnl_asset stays unset.
  if (c.settle) {
    e.pnl_asset = c.settle;
  } else if (auto s = json_field_text(row, "settleCurrency")) {
    e.pnl_asset = normalize_kucoin_currency(*s);
  }
  auto time = kucoin_time_opt(row, "tradeTime");
  // The creation time is a fallback for a trade time that is missing or unreadable. An error
  // follows only when neither can be read.
  if (!time) time = kucoin_time_opt(row, "createdAt");
  if (!time) {
    // A time that is there but does not read is named as such.
    const Value* given = row.find("tradeTime");
    if (given != nullptr && !given->is_null()) return std::unexpected(json_field_unread(row, "tradeTime"));
    return std::unexpected(fill_without_time_error());
  }
  e.time = *time;
  // The symbol is part of the id, so equal trade ids on two contracts do not collide. It must be
  // built before the symbol is moved below.
  e.external_id = fmt::format("{}:{}", symbol, trade_id);
  e.stream = "futures";
  e.instrument = {std::move(symbol), c.market};
  e.source = core::SourceKind::Api;
  e.quality = c.found ? core::DataQuality::Complete : core::DataQuality::Partial;
  e.raw = row;
  return e;
}

// Returns the order and, for a stop that reduces a position, the protective level it stands for.
// Several facts are looked for under two names: filled size, active state and the reduce flag each
// have a second field that is tried when the first does not settle them.
std::expected<KucoinFuturesOrderRecords, ConnectorError> parse_kucoin_futures_order(const Value& row,
                                                                                   const KucoinContractMap& map) {
  db::Order o;
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  const ContractLookup c = kucoin_contract_lookup(map, symbol);
  KAVRO_TRY(o.external_id, json_field_text_req(row, "id"));
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(o.side, parse_kucoin_side(side));
  KAVRO_TRY(OptDec size, json_field_decimal_opt(row, "size"));
  const Decimal q = size.value_or(Decimal());
  KAVRO_TRY(OptDec filled_size, json_field_decimal_opt(row, "filledSize"));
  if (!filled_size) {
    KAVRO_TRY(filled_size, json_field_decimal_opt(row, "dealSize"));
  }
  const Decimal f = filled_size.value_or(Decimal());
  bool active = json_field_bool(row, "isActive").value_or(false);
  if (!active) active = json_field_text(row, "status") == std::optional<std::string>("open");
  const std::string stop = json_field_text(row, "stop").value_or(std::string());
  KAVRO_TRY(o.stop_price, opt_dec_nz(row, "stopPrice"));
  KAVRO_TRY(o.price, opt_dec_nz(row, "price"));
  bool reduce = json_field_bool(row, "reduceOnly").value_or(false);
  if (!reduce) reduce = json_field_bool(row, "closeOrder").value_or(false);
  KAVRO_TRY(o.created_at, kucoin_time_req(row, "createdAt"));
  o.position_side = parse_kucoin_position_side(json_field_text(row, "positionSide"));
  const auto type = json_field_text(row, "type").value_or(std::string());
  KAVRO_TRY(o.avg_price, opt_dec_nz(row, "avgDealPrice"));
  o.updated_at = kucoin_time_opt(row, "updatedAt");
  using T = core::OrderType;
  // A stop price turns a plain limit or market type into its stop form. The two "_stop" types are
  // stop orders even when no stop price can be read.
  const bool has_stop = o.stop_price.has_value();
  if (type == "limit") {
    o.order_type = has_stop ? T::StopLimit : T::Limit;
  } else if (type == "market") {
    o.order_type = has_stop ? T::Stop : T::Market;
  } else if (type == "limit_stop") {
    o.order_type = T::StopLimit;
  } else if (type == "market_stop") {
    o.order_type = T::Stop;
  } else {
    o.order_type = T::Other;
  }
  const Decimal zero;
  if (active) {
    o.status = f > zero ? core::OrderStatus::PartiallyFilled : core::OrderStatus::New;
  } else if (f < q) {
    // Differs from the spot parser: an inactive order of size 10 with 4 filled is PartiallyFilled
    // here, and Canceled there. With nothing filled it is Canceled.
    o.status = f <= zero ? core::OrderStatus::Canceled : core::OrderStatus::PartiallyFilled;
  } else {
    o.status = f > zero ? core::OrderStatus::Filled : core::OrderStatus::Canceled;
  }
  o.stream = "futures";
  o.instrument = {symbol, c.market};
  o.qty = q;
  o.filled_qty = f;
  o.reduce_only = reduce;
  o.source = core::SourceKind::Api;
  o.raw = row;
  KucoinFuturesOrderRecords out{std::move(o), std::nullopt};
  // A stop that can open a position is an entry, not a protection, so the reduce flag is required.
  // The side and the stop direction together decide the kind; if they give none, the order is
  // returned without a level. The fields are read from out.order because o has been moved from.
  if (has_stop && reduce) {
    if (auto kind = kucoin_stop_level_kind(out.order.side == core::Side::Sell, stop)) {
      db::LevelEvent l;
      l.time = out.order.created_at;
      l.kind = *kind;
      l.price = out.order.stop_price;
      l.instrument = out.order.instrument;
      l.order_external_id = out.order.external_id;
      l.source = core::LevelSource::Broker;
      out.level = std::move(l);
    }
  }
  return out;
}

// Lists the open positions of a classic futures account. A zero quantity is skipped before the
// symbol is required, and data that is not an array gives an empty list.
std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_kucoin_futures_positions(
    const Value& data, const KucoinContractMap& map, std::int64_t time) {
  std::vector<db::OpenPosition> out;
  const auto* rows = data.as_array();
  if (rows == nullptr) return out;
  for (const auto& row : *rows) {
    KAVRO_TRY(Decimal qty, json_field_decimal(row, "currentQty"));
    if (qty.is_zero()) continue;
    // Only an explicit false closes the position. A row without the flag is kept.
    if (json_field_bool(row, "isOpen") == std::optional<bool>(false)) continue;
    db::OpenPosition p;
    KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
    const ContractLookup c = kucoin_contract_lookup(map, symbol);
    bool cross = json_field_bool(row, "crossMode").value_or(false);
    if (!cross) cross = json_field_text(row, "marginMode") == std::optional<std::string>("CROSS");
    // Either sign marks a short: a quantity of -3, or a positive 3 with position side "SHORT". In
    // both cases the stored quantity is 3 and the direction carries the side.
    bool short_side = qty.is_negative();
    if (!short_side) short_side = json_field_text(row, "positionSide") == std::optional<std::string>("SHORT");
    p.position_external_id = json_field_text(row, "id");
    KAVRO_TRY(p.entry_price, json_field_decimal_opt(row, "avgEntryPrice"));
    KAVRO_TRY(p.mark_price, json_field_decimal_opt(row, "markPrice"));
    KAVRO_TRY(p.unrealized_pnl, json_field_decimal_opt(row, "unrealisedPnl"));
    // Here the row's own currency comes first and the map is the fallback, the reverse of the
    // order used for futures fills.
    if (auto s = json_field_text(row, "settleCurrency")) {
      p.pnl_asset = normalize_kucoin_currency(*s);
    } else {
      p.pnl_asset = c.settle;
    }
    KAVRO_TRY(p.leverage, opt_dec_nz(row, "leverage"));
    KAVRO_TRY(OptDec real_leverage, opt_dec_nz(row, "realLeverage"));
    // realLeverage is used only when leverage is missing or zero.
    if (!p.leverage) p.leverage = real_leverage;
    KAVRO_TRY(p.margin, json_field_decimal_opt(row, "posMargin"));
    // Under cross margin the liquidation point depends on the whole account and not on this
    // position alone, so the field is left unset.
    if (!cross) {
      KAVRO_TRY(p.liquidation_price, opt_dec_nz(row, "liquidationPrice"));
    }
    p.opened_at = kucoin_time_opt(row, "openingTimestamp");
    p.instrument = {std::move(symbol), c.market};
    p.direction = short_side ? core::Direction::Short : core::Direction::Long;
    p.qty = qty.abs();
    p.updated_at = time;
    p.source = core::SourceKind::Api;
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// What a unified account category means for a record. The settlement currency stays empty for spot
// and margin.
struct Category {
  core::MarketType market;
  std::optional<std::string> settle;
  std::string stream;
};

// Category names are compared in upper case as sent. SPOT and MARGIN are settled without the map;
// any other category takes its market and settlement currency from the contract found for the
// symbol. The stream is the lower-cased name with a prefix, so "FUTURES" gives "uta:futures".
Category category_of(std::string_view category, std::string_view symbol, const KucoinContractMap& map) {
  Category c{core::MarketType::Spot, std::nullopt, "uta:" + ascii_lower(category)};
  if (category == "SPOT") return c;
  if (category == "MARGIN") {
    c.market = core::MarketType::Margin;
    return c;
  }
  const ContractLookup l = kucoin_contract_lookup(map, symbol);
  c.market = l.market;
  c.settle = l.settle;
  return c;
}

}  // namespace

// One parser serves the unified categories. The category is resolved while the symbol is still
// intact, because the symbol is moved into the instrument near the end.
std::expected<db::Execution, ConnectorError> parse_kucoin_uta_fill(const Value& row, std::string_view category,
                                                                 const KucoinContractMap& map) {
  db::Execution e;
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  Category cat = category_of(category, symbol, map);
  KAVRO_TRY(std::string trade_id, json_field_text_req(row, "tradeId"));
  e.order_external_id = json_field_text(row, "orderId");
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(e.side, parse_kucoin_side(side));
  e.position_side = parse_kucoin_position_side(json_field_text(row, "positionSide"));
  KAVRO_TRY(e.qty, json_field_decimal(row, "size"));
  KAVRO_TRY(e.price, json_field_decimal(row, "price"));
  KAVRO_TRY(e.quote_qty, json_field_decimal_opt(row, "value"));
  KAVRO_TRY(e.fee, json_field_decimal_opt(row, "fee"));
  if (auto f = json_field_text(row, "feeCurrency")) e.fee_asset = normalize_kucoin_currency(*f);
  if (auto l = json_field_text(row, "liquidityRole")) e.is_maker = is_maker_text_upper(*l);
  // Spot and margin fills leave the realized profit and its currency unset, which is not the same
  // as a profit of zero.
  if (category == "FUTURES") {
    KAVRO_TRY(e.realized_pnl, json_field_decimal_opt(row, "fillPnl"));
    e.pnl_asset = cat.settle;
  }
  KAVRO_TRY(e.time, kucoin_time_req(row, "executionTime"));
  e.external_id = fmt::format("{}:{}", symbol, trade_id);
  e.stream = std::move(cat.stream);
  e.instrument = {std::move(symbol), cat.market};
  e.source = core::SourceKind::Api;
  e.quality = core::DataQuality::Complete;
  e.raw = row;
  return e;
}

// Returns the order with up to two levels, one for its stop-loss and one for its take-profit.
// Unlike the classic parsers it takes the status from a numeric code and does not derive it from
// the quantities.
std::expected<KucoinUtaOrderRecords, ConnectorError> parse_kucoin_uta_order(const Value& row, std::string_view category,
                                                                           const KucoinContractMap& map) {
  db::Order o;
  KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
  Category cat = category_of(category, symbol, map);
  KAVRO_TRY(o.external_id, json_field_text_req(row, "orderId"));
  KAVRO_TRY(OptDec filled, json_field_decimal_opt(row, "filledSize"));
  const Decimal f = filled.value_or(Decimal());
  const auto status = json_field_i64_opt(row, "status");
  KAVRO_TRY(o.stop_price, opt_dec_nz(row, "triggerPrice"));
  KAVRO_TRY(o.sl, opt_dec_nz(row, "slTriggerPrice"));
  KAVRO_TRY(o.tp, opt_dec_nz(row, "tpTriggerPrice"));
  KAVRO_TRY(o.created_at, kucoin_time_req(row, "orderTime"));
  const bool market = json_field_text(row, "orderType") == std::optional<std::string>("MARKET");
  KAVRO_TRY(std::string side, json_field_text_req(row, "side"));
  KAVRO_TRY(o.side, parse_kucoin_side(side));
  o.position_side = parse_kucoin_position_side(json_field_text(row, "positionSide"));
  KAVRO_TRY(OptDec size, json_field_decimal_opt(row, "size"));
  KAVRO_TRY(o.price, opt_dec_nz(row, "price"));
  KAVRO_TRY(o.avg_price, opt_dec_nz(row, "avgPrice"));
  o.reduce_only = json_field_bool(row, "reduceOnly");
  o.updated_at = kucoin_time_opt(row, "updatedTime");
  using S = core::OrderStatus;
  // A missing status becomes -1, which no case matches, so it ends as Other together with unknown
  // codes.
  switch (status.value_or(-1)) {
    case 0:
    case 2: o.status = S::New; break;
    case 1:
    case 3: o.status = S::Filled; break;
    case 4: o.status = S::PartiallyFilled; break;
    case 5:
    case 6: o.status = S::Canceled; break;
    default: o.status = S::Other; break;
  }
  const bool trigger = o.stop_price.has_value();
  // Anything but "MARKET" is treated as a limit order. A trigger price then selects the stop form:
  // MARKET with a trigger is Stop, the rest with one are StopLimit.
  o.order_type = market ? (trigger ? core::OrderType::Stop : core::OrderType::Market)
                        : (trigger ? core::OrderType::StopLimit : core::OrderType::Limit);
  // The filled quantity replaces a size that is absent. A size sent as zero is kept as zero.
  o.qty = size.value_or(f);
  o.filled_qty = f;
  o.stream = std::move(cat.stream);
  o.instrument = {std::move(symbol), cat.market};
  o.source = core::SourceKind::Api;
  o.raw = row;
  KucoinUtaOrderRecords out{std::move(o), {}};
  // Copies time, instrument and id from out.order, so the order must be complete before the first
  // call. An absent price adds nothing, and opt_dec_nz has already turned a zero trigger into an
  // absent one.
  auto level = [&](core::LevelKind kind, const OptDec& price) {
    if (!price) return;
    db::LevelEvent l;
    l.time = out.order.created_at;
    l.kind = kind;
    l.price = price;
    l.instrument = out.order.instrument;
    l.order_external_id = out.order.external_id;
    l.source = core::LevelSource::Broker;
    out.levels.push_back(std::move(l));
  };
  level(core::LevelKind::StopLoss, out.order.sl);
  level(core::LevelKind::TakeProfit, out.order.tp);
  return out;
}

// Takes a span of rows, so the caller can pass rows gathered from several replies. The sign of the
// size alone gives the direction: -2 is a short of 2. The profit currency comes from the contract
// map and stays unset when the map has none.
std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_kucoin_uta_positions(std::span<const Value> rows,
                                                                                      const KucoinContractMap& map,
                                                                                      std::int64_t time) {
  std::vector<db::OpenPosition> out;
  for (const auto& row : rows) {
    KAVRO_TRY(Decimal size, json_field_decimal(row, "size"));
    if (size.is_zero()) continue;
    db::OpenPosition p;
    KAVRO_TRY(std::string symbol, json_field_text_req(row, "symbol"));
    const ContractLookup c = kucoin_contract_lookup(map, symbol);
    p.position_external_id = json_field_text(row, "id");
    KAVRO_TRY(p.entry_price, json_field_decimal_opt(row, "entryPrice"));
    KAVRO_TRY(p.mark_price, json_field_decimal_opt(row, "markPrice"));
    KAVRO_TRY(p.unrealized_pnl, json_field_decimal_opt(row, "unrealizedPnL"));
    KAVRO_TRY(p.leverage, opt_dec_nz(row, "leverage"));
    KAVRO_TRY(p.margin, json_field_decimal_opt(row, "positionMargin"));
    KAVRO_TRY(p.liquidation_price, opt_dec_nz(row, "liquidationPrice"));
    p.opened_at = kucoin_time_opt(row, "creationTime");
    p.pnl_asset = c.settle;
    p.instrument = {std::move(symbol), c.market};
    p.direction = size.is_negative() ? core::Direction::Short : core::Direction::Long;
    p.qty = size.abs();
    // The reading time given by the caller, whereas opened_at comes from the row and may be
    // absent.
    p.updated_at = time;
    p.source = core::SourceKind::Api;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kavro::connectors::kucoin
