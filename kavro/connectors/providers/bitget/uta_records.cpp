// Unified-account (v3) fills, orders, financial records and assets. Items of
// all categories share one shape; the category tells spot from futures.
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::bitget {

using core::Decimal;
using core::LedgerKind;
using core::MarketType;
using core::OrderType;
using core::PositionSide;
using core::Side;

namespace {

ConnectorError missing(std::string_view key) {
  return ConnectorError::unexpected_response("campo '" + std::string(key) + "' mancante");
}

// Gives ownership of the text to the caller, or an error that names the key, such as "campo
// 'symbol' mancante".
std::expected<std::string, ConnectorError> required_text(const Value& item, std::string_view key) {
  auto t = json_field_text(item, key);
  if (!t) return std::unexpected(missing(key));
  return std::move(*t);
}

// Spot and margin fall outside this group, so their fills get neither a realized PnL nor a long or
// short position side.
bool is_derivative(MarketType m) {
  return m == MarketType::Perpetual || m == MarketType::Futures || m == MarketType::Options ||
         m == MarketType::Forex || m == MarketType::Cfd;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

const Value* fee_detail_of(const Value& item) { return item.is_object() ? item.find("feeDetail") : nullptr; }

// Financial-record types that restate a fill: the fill itself carries them.
bool is_trade_record(std::string_view type) {
  // Expects upper-case text, which the caller prepares. The listed words count only at the start,
  // while "_DEAL" counts anywhere: "OPEN_LONG" is a trade record, "TRANSFER_IN" is not, and
  // "CONTRACT_MAIN_SETTLE_FEE" passes through to be booked as funding.
  for (std::string_view prefix : {"ORDER_", "OPEN_", "CLOSE_", "BUY", "SELL", "FORCE_", "BURST_", "OFFSET_",
                                  "REDUCE_", "DELIVERY_", "EXCHANGE_"}) {
    if (type.starts_with(prefix)) return true;
  }
  return contains(type, "_DEAL");
}

// The first match wins, so the order of the tests matters: a type holding both INTEREST and REBATE
// is interest. For transfers, deposits and withdrawals the sign of the amount sets the direction,
// not the word: a type containing "WITHDRAW" with amount 5 becomes a Deposit, and with -5 a
// Withdrawal.
LedgerKind record_kind(std::string_view type, const Decimal& amount) {
  const bool down = amount.is_negative();
  if (type.starts_with("CONTRACT_MAIN_SETTLE_FEE")) return LedgerKind::Funding;
  if (contains(type, "TRANSFER")) return down ? LedgerKind::TransferOut : LedgerKind::TransferIn;
  if (contains(type, "DEPOSIT") || contains(type, "WITHDRAW")) return down ? LedgerKind::Withdrawal : LedgerKind::Deposit;
  if (contains(type, "INTEREST")) return LedgerKind::Interest;
  if (contains(type, "REBATE") || contains(type, "REWARD") || contains(type, "BONUS")) return LedgerKind::Rebate;
  if (contains(type, "CONVERT")) return LedgerKind::Conversion;
  return LedgerKind::Other;
}

}  // namespace

CategoryMarket bitget_category_market(std::string_view category, const std::string& symbol,
                                      const FuturesCatalogue& catalogue) {
  const std::string up = ascii_upper(category);
  // Spot and margin are settled before the catalogue is consulted, because a symbol such as
  // BTCUSDT can name both a spot pair and a futures contract, and the lookup is by symbol alone.
  if (up == "SPOT") return {MarketType::Spot, std::nullopt};
  if (up == "MARGIN") return {MarketType::Margin, std::nullopt};
  CategoryMarket out;
  // A symbol that is not in the catalogue keeps the default market of CategoryMarket.
  if (auto it = catalogue.find(symbol); it != catalogue.end()) {
    out.market = it->second.market;
    out.settle = it->second.settle;
  }
  // Fallback for when the catalogue gave no settlement coin. COIN-FUTURES stays empty, since the
  // category alone does not tell which coin a contract settles in.
  if (!out.settle) {
    if (up == "USDT-FUTURES") out.settle = "USDT";
    if (up == "USDC-FUTURES") out.settle = "USDC";
  }
  return out;
}

std::expected<db::Execution, ConnectorError> parse_bitget_uta_fill(const Value& item,
                                                                  const FuturesCatalogue& catalogue, bool hedge) {
  KAVRO_TRY(auto category, required_text(item, "category"));
  KAVRO_TRY(auto symbol, required_text(item, "symbol"));
  const CategoryMarket market = bitget_category_market(category, symbol, catalogue);
  const bool derivative = is_derivative(market.market);
  KAVRO_TRY(auto side_text, required_text(item, "side"));
  KAVRO_TRY(Side side, bitget_side(side_text));
  // Stays Both in one-way mode, for spot and margin, and when tradeSide is neither "open" nor
  // "close".
  PositionSide position = PositionSide::Both;
  if (hedge && derivative) {
    const auto trade_side = json_field_text(item, "tradeSide");
    // In hedge mode a buy either opens a long or closes a short, so the side alone is not enough.
    // Buy with "open" gives Long, buy with "close" gives Short; sell with "open" gives Short, sell
    // with "close" gives Long.
    const PositionSide own = side == Side::Buy ? PositionSide::Long : PositionSide::Short;
    const PositionSide other = side == Side::Buy ? PositionSide::Short : PositionSide::Long;
    if (trade_side == std::optional<std::string>("open")) position = own;
    if (trade_side == std::optional<std::string>("close")) position = other;
  }
  KAVRO_TRY(auto fee, bitget_fee_detail(fee_detail_of(item), "fee", false));
  db::Execution e;
  KAVRO_TRY(e.external_id, json_field_text_req(item, "execId"));
  e.order_external_id = json_field_text(item, "orderId");
  KAVRO_TRY(e.qty, json_field_decimal(item, "execQty"));
  KAVRO_TRY(e.price, json_field_decimal(item, "execPrice"));
  KAVRO_TRY(e.quote_qty, json_field_decimal_opt(item, "execValue"));
  // Without tradeScope the field keeps its default; with it, every text other than "maker" means
  // not maker.
  if (auto scope = json_field_text(item, "tradeScope")) e.is_maker = *scope == "maker";
  // The PnL asset is the settlement coin found above, and it is set even when execPnl is absent.
  if (derivative) {
    KAVRO_TRY(e.realized_pnl, json_field_decimal_opt(item, "execPnl"));
    e.pnl_asset = market.settle;
  }
  KAVRO_TRY(e.time, bitget_time(item, "createdTime"));
  e.stream = ascii_lower(category);
  // Moves the symbol out, so the market lookup that needs it has to come earlier.
  e.instrument = db::InstrumentKey{std::move(symbol), market.market};
  e.side = side;
  e.position_side = position;
  e.fee = fee.total;
  e.fee_asset = fee.coin;
  e.source = core::SourceKind::Api;
  // The execution holds one fee and one fee coin, so a fee detail flagged as mixed lowers the
  // quality to Partial.
  e.quality = fee.mixed ? core::DataQuality::Partial : core::DataQuality::Complete;
  e.raw = item;
  return e;
}

std::expected<OrderWithLevels, ConnectorError> parse_bitget_uta_order(const Value& item,
                                                                     const FuturesCatalogue& catalogue) {
  db::Order o;
  KAVRO_TRY(o.external_id, required_text(item, "orderId"));
  KAVRO_TRY(auto category, required_text(item, "category"));
  KAVRO_TRY(auto symbol, required_text(item, "symbol"));
  const MarketType market = bitget_category_market(category, symbol, catalogue).market;
  // Read early because both the status and the quantity fallback below depend on it. A missing
  // cumExecQty counts as zero.
  KAVRO_TRY(auto filled_opt, json_field_decimal_opt(item, "cumExecQty"));
  const Decimal filled = filled_opt.value_or(Decimal{});
  KAVRO_TRY(o.created_at, bitget_time(item, "createdTime"));
  KAVRO_TRY(o.sl, json_field_decimal_nonzero(item, "stopLoss"));
  KAVRO_TRY(o.tp, json_field_decimal_nonzero(item, "takeProfit"));
  const bool hedge = json_field_text(item, "holdMode") == std::optional<std::string>("hedge_mode");
  KAVRO_TRY(auto side_text, json_field_text_req(item, "side"));
  KAVRO_TRY(o.side, bitget_side(side_text));
  o.position_side = PositionSide::Both;
  // Unlike a fill, an order names its position side directly, so posSide is copied rather than
  // derived from buy or sell. Outside hedge mode it is ignored and the side stays Both.
  if (hedge) {
    const auto pos = json_field_text(item, "posSide");
    if (pos == std::optional<std::string>("long")) o.position_side = PositionSide::Long;
    if (pos == std::optional<std::string>("short")) o.position_side = PositionSide::Short;
  }
  const std::string order_type = json_field_text(item, "orderType").value_or("");
  // Tested before orderType, so a liquidation that also says "market" is still recorded as
  // Liquidation.
  if (json_field_text(item, "execType") == std::optional<std::string>("liquidation")) {
    o.order_type = OrderType::Liquidation;
  } else if (order_type == "limit") {
    o.order_type = OrderType::Limit;
  } else if (order_type == "market") {
    o.order_type = OrderType::Market;
  } else {
    o.order_type = OrderType::Other;
  }
  o.status = bitget_order_status(json_field_text(item, "orderStatus").value_or(""), filled);
  KAVRO_TRY(auto qty, json_field_decimal_opt(item, "qty"));
  // An order without qty takes its filled amount: with cumExecQty 0.5 it gets 0.5, and with
  // neither field it gets zero.
  o.qty = qty.value_or(filled);
  KAVRO_TRY(o.price, json_field_decimal_nonzero(item, "price"));
  KAVRO_TRY(o.avg_price, json_field_decimal_nonzero(item, "avgPrice"));
  // Only "yes", in any letter case, sets the flag; an absent field leaves the default.
  if (auto reduce = json_field_text(item, "reduceOnly")) o.reduce_only = ascii_lower(*reduce) == "yes";
  o.updated_at = bitget_time_opt(item, "updatedTime");
  o.stream = ascii_lower(category);
  o.instrument = db::InstrumentKey{std::move(symbol), market};
  o.filled_qty = filled;
  o.source = core::SourceKind::Api;
  o.raw = item;
  OrderWithLevels out;
  // Needs the time, instrument, id, stop and target already set on the order, and must run before
  // the order is moved into the result.
  out.levels = bitget_order_levels(o.created_at, o.instrument, o.external_id, o.sl, o.tp);
  out.order = std::move(o);
  return out;
}

// Returns the ledger rows for one record: none for a trade record or when both amount and fee are
// zero, otherwise one for the amount, one for the fee, or both.
std::expected<std::vector<db::LedgerEntry>, ConnectorError> parse_bitget_uta_financial_record(
    const Value& item, const FuturesCatalogue& catalogue) {
  std::vector<db::LedgerEntry> out;
  // Uppercased because the type tests compare upper-case words. An absent type becomes empty text,
  // matches none of them and is booked as Other.
  const std::string type = ascii_upper(json_field_text(item, "type").value_or(""));
  // Comes before the required fields are read, so a trade record lacking an id or an amount is
  // dropped instead of failing.
  if (is_trade_record(type)) return out;
  KAVRO_TRY(auto id, json_field_text_req(item, "id"));
  KAVRO_TRY(auto amount, json_field_decimal(item, "amount"));
  KAVRO_TRY(auto coin, json_field_text_req(item, "coin"));
  KAVRO_TRY(auto time, bitget_time(item, "ts"));
  // With "other" a symbol is still looked up in the catalogue, because only SPOT and MARGIN bypass
  // it.
  const std::string category = json_field_text(item, "category").value_or("other");
  std::optional<db::InstrumentKey> instrument;
  if (auto symbol = json_field_text(item, "symbol")) {
    const MarketType market = bitget_category_market(category, *symbol, catalogue).market;
    instrument = db::InstrumentKey{std::move(*symbol), market};
  }
  const std::string stream = ascii_lower(category);
  const std::string description = "Bitget UTA " + type;
  KAVRO_TRY(auto fee, json_field_decimal_nonzero(item, "fee"));
  // Builds a row from the values the two possible entries share; only id, kind, amount and
  // description differ. It captures by reference, so it must be used within this call.
  const auto row = [&](std::string external_id, LedgerKind kind, Decimal value, std::string text) {
    db::LedgerEntry e;
    e.external_id = std::move(external_id);
    e.stream = stream;
    e.kind = kind;
    e.asset = coin;
    e.amount = value;
    e.time = time;
    e.instrument = instrument;
    e.description = std::move(text);
    e.source = core::SourceKind::Api;
    e.raw = item;
    return e;
  };
  // Record "77" of type "TRANSFER_OUT" with amount -5 and fee 0.1 gives "77" as TransferOut -5 and
  // "77:fee" as Fee -0.1. The suffix keeps the two ids distinct, and negating the absolute value
  // books the fee as a cost whichever sign was reported.
  if (!amount.is_zero()) out.push_back(row(id, record_kind(type, amount), amount, description));
  if (fee) out.push_back(row(id + ":fee", LedgerKind::Fee, -fee->abs(), description + " (commissione)"));
  return out;
}

std::expected<UtaAssets, ConnectorError> parse_bitget_uta_assets(const Value& data, std::int64_t snapshot_time) {
  UtaAssets out;
  for (const Value& element : json_field_array(data, "assets")) {
    KAVRO_TRY(auto balance, json_field_decimal_opt(element, "balance"));
    // Skips absent and zero balances before the coin is required, so an empty entry without a coin
    // does not fail the snapshot.
    if (!balance || balance->is_zero()) continue;
    db::BalanceSnapshot b;
    KAVRO_TRY(b.asset, required_text(element, "coin"));
    KAVRO_TRY(b.available, json_field_decimal_opt(element, "available"));
    KAVRO_TRY(b.locked, json_field_decimal_opt(element, "locked"));
    b.wallet = "unified";
    b.time = snapshot_time;
    b.total = *balance;
    b.source = core::SourceKind::Api;
    out.balances.push_back(std::move(b));
  }
  // One equity row is filled in even when no balance was kept. Its three figures are optional, so
  // a missing one stays empty, but an unreadable one fails the call.
  out.equity.currency = "USD";
  out.equity.time = snapshot_time;
  KAVRO_TRY(out.equity.equity, json_field_decimal_opt(data, "accountEquity"));
  KAVRO_TRY(out.equity.margin_used, json_field_decimal_opt(data, "imr"));
  KAVRO_TRY(out.equity.unrealized_pnl, json_field_decimal_opt(data, "unrealisedPnl"));
  out.equity.quality = core::DataQuality::Complete;
  out.equity.source = core::SourceKind::Api;
  return out;
}

}  // namespace kavro::connectors::bitget
