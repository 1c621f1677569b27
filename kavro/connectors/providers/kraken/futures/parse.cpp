#include "kavro/connectors/providers/kraken/futures/parse.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors::kraken {

namespace {

using core::Decimal;
using LK = core::LedgerKind;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <typename T>
std::unexpected<ConnectorError> fail(std::expected<T, ConnectorError>& e) {
  return std::unexpected(std::move(e).error());
}

ConnectorError unexpected(std::string text) { return ConnectorError::unexpected_response(std::move(text)); }

std::expected<std::optional<Decimal>, ConnectorError> nonzero(const Value& o, std::string_view key) {
  auto d = json_field_decimal_opt(o, key);
  if (!d) return d;
  if (*d && (*d)->is_zero()) return std::optional<Decimal>{};
  return d;
}

const Value* object_member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  return (m != nullptr && m->is_object()) ? m : nullptr;
}

const core::json::Value kNull;

}  // namespace

std::string futures_symbol(std::string_view text) {
  std::string out(core::trim_white_space(text));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string normalize_futures_asset(std::string_view text) {
  std::string out = futures_symbol(text);
  return out == "XBT" ? "BTC" : out;
}

// ---- account log -------------------------------------------------------------------

bool is_futures_trade_log(std::string_view info) {
  static constexpr std::string_view kTrade[] = {
      "rfq", "futures trade", "options trade", "hedging trade", "futures_unwind", "futures assignor",
      "futures assignee", "futures assignment", "futures liquidation", "covered liquidation",
      "futures unwind bankrupt", "futures partial liquidation", "futures unwind counterparty"};
  return std::find(std::begin(kTrade), std::end(kTrade), info) != std::end(kTrade);
}

LK futures_log_kind(std::string_view info, bool negative) {
  if (info == "deposit" || info == "withdrawal") return negative ? LK::Withdrawal : LK::Deposit;
  static constexpr std::string_view kTransfers[] = {"transfer",           "loan transfer",
                                                    "admin transfer",     "position transfer",
                                                    "subaccount transfer", "cross-exchange transfer",
                                                    "cross-exchange transfer failed"};
  if (std::find(std::begin(kTransfers), std::end(kTransfers), info) != std::end(kTransfers)) {
    return negative ? LK::TransferOut : LK::TransferIn;
  }
  struct Row {
    std::string_view info;
    LK kind;
  };
  static constexpr Row kRows[] = {
      {"referral", LK::Rebate},
      {"fee credit", LK::Rebate},
      {"revenue share", LK::Rebate},
      {"spot fee credit", LK::Rebate},
      {"conversion credit", LK::Rebate},
      {"interest payment credit", LK::Rebate},
      {"transfers fee", LK::Fee},
      {"settlement", LK::RealizedPnl},
      {"margin position settlement", LK::RealizedPnl},
      {"conversion", LK::Conversion},
      {"spot trade", LK::Conversion},
      {"margin trade", LK::Conversion},
      {"tax conversion", LK::Conversion},
      {"interest payment", LK::Interest},
      {"futures tax refund", LK::Tax},
      {"futures tax withheld", LK::Tax},
      {"funding rate change", LK::Funding},
      {"funding rate payment - cashflow", LK::Funding},
      {"funding rate payment - spin off", LK::Funding},
      {"funding rate payment - rights distribution", LK::Funding},
      {"funding rate payment - cash dividend", LK::Dividend},
  };
  for (const auto& r : kRows) {
    if (r.info == info) return r.kind;
  }
  return LK::Other;
}

std::expected<FuturesLogRows, ConnectorError> parse_futures_log_entry(const Value& entry) {
  auto id = json_field_text_req(entry, "id");
  if (!id) return fail(id);
  auto info_raw = json_field_text_req(entry, "info");
  if (!info_raw) return fail(info_raw);
  const std::string info = ascii_lower(*info_raw);
  auto asset_raw = json_field_text_req(entry, "asset");
  if (!asset_raw) return fail(asset_raw);
  FuturesLogRows out;
  // Per-contract accounts (pf_xbtusd…) mirror the margin wallet: nothing of their own.
  if (asset_raw->find('_') != std::string::npos) return out;
  const std::string asset = normalize_futures_asset(*asset_raw);
  auto date = json_field_text_req(entry, "date");
  if (!date) return fail(date);
  auto time = parse_rfc3339_ms(*date);
  if (!time) return fail(time);
  auto old_balance = json_field_decimal_opt(entry, "old_balance");
  if (!old_balance) return fail(old_balance);
  auto new_balance = json_field_decimal_opt(entry, "new_balance");
  if (!new_balance) return fail(new_balance);
  auto change = new_balance->value_or(Decimal::from_i64(0)).checked_sub(old_balance->value_or(Decimal::from_i64(0)));
  if (!change) return std::unexpected(unexpected("campo 'new_balance': fuori intervallo"));
  auto funding = nonzero(entry, "realized_funding");
  if (!funding) return fail(funding);
  const auto execution = json_field_text(entry, "execution");
  const std::string description = "Kraken Futures: " + info;
  auto row = [&](std::string external_id, LK kind, Decimal amount, std::string descr, bool related) {
    db::LedgerEntry e;
    e.stream = "futures";
    e.external_id = std::move(external_id);
    e.kind = kind;
    e.asset = asset;
    e.amount = amount;
    e.time = *time;
    if (related) e.related_execution_external_id = execution;
    e.description = std::move(descr);
    e.source = core::SourceKind::Api;
    e.raw = entry;
    return e;
  };
  if (!is_futures_trade_log(info)) {
    const LK kind = futures_log_kind(info, change->is_negative());
    const Decimal amount = (kind == LK::Funding && *funding) ? **funding : *change;
    if (!amount.is_zero()) out.rows.push_back(row(*id, kind, amount, description, false));
    return out;
  }
  if (*funding) {
    out.rows.push_back(row(*id + ":funding", LK::Funding, **funding, description + " (funding realizzato)", true));
  }
  auto liquidation = nonzero(entry, "liquidation_fee");
  if (!liquidation) return fail(liquidation);
  if (*liquidation) {
    out.rows.push_back(row(*id + ":liquidation_fee", LK::Fee, -**liquidation,
                           description + " (commissione di liquidazione)", true));
  }
  if (!execution) return out;
  auto fee = json_field_decimal_opt(entry, "fee");
  if (!fee) return fail(fee);
  auto pnl = json_field_decimal_opt(entry, "realized_pnl");
  if (!pnl) return fail(pnl);
  out.annotation = FuturesFillAnnotation{*execution, asset, *fee, *pnl, *time};
  return out;
}

// ---- contracts -------------------------------------------------------------------------

bool is_dated_futures_symbol(std::string_view symbol) {
  std::size_t parts = 1;
  for (char c : symbol) parts += c == '_' ? 1 : 0;
  if (parts < 3) return false;
  const std::string_view last = symbol.substr(symbol.rfind('_') + 1);
  return last.size() == 6 && std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::pair<ContractInfo, bool> futures_contract_info(const FuturesContractMap& map, std::string_view symbol) {
  if (auto it = map.find(std::string(symbol)); it != map.end()) return {it->second, true};
  ContractInfo c;
  c.market = is_dated_futures_symbol(symbol) ? core::MarketType::Futures : core::MarketType::Perpetual;
  return {c, false};
}

std::expected<std::optional<core::Instrument>, ConnectorError> parse_futures_instrument(const Value& entry) {
  auto raw_symbol = json_field_text_req(entry, "symbol");
  if (!raw_symbol) return fail(raw_symbol);
  const std::string symbol = futures_symbol(*raw_symbol);
  const auto type = json_field_text(entry, "type");
  if (!type) return std::optional<core::Instrument>{};
  std::optional<std::int64_t> expiry;
  if (auto ltt = json_field_text(entry, "lastTradingTime")) {
    auto t = parse_rfc3339_ms(*ltt);
    if (!t) return fail(t);
    expiry = *t;
  }
  const core::MarketType market = *type == "options" ? core::MarketType::Options
                                  : expiry           ? core::MarketType::Futures
                                                     : core::MarketType::Perpetual;
  const bool inverse = *type == "futures_inverse";
  core::Instrument i = core::Instrument::make(symbol, market, core::AssetClass::Crypto);
  if (auto b = json_field_text(entry, "base")) i.base = normalize_futures_asset(*b);
  if (auto q = json_field_text(entry, "quote")) i.quote = normalize_futures_asset(*q);
  i.settle = inverse ? i.base : i.quote;
  i.inverse = inverse;
  i.expiry = expiry;
  if (auto p = json_field_i64_opt(entry, "contractValueTradePrecision")) {
    if (*p >= 0) {
      i.qty_step = Decimal::from_scaled(1, static_cast<std::uint32_t>(std::min<std::int64_t>(*p, 28)));
    } else {
      std::int64_t v = 1;
      for (std::int64_t k = 0; k < std::min<std::int64_t>(-*p, 18); ++k) v *= 10;
      i.qty_step = Decimal::from_i64(v);
    }
  }
  const std::string pair = (i.base && i.quote) ? *i.base + "/" + *i.quote : symbol;
  std::string kind;
  if (market == core::MarketType::Futures) {
    kind = "scadenza " + core::format_day_key(core::utc_ms_to_naive(*expiry).date);
  } else if (market == core::MarketType::Options) {
    kind = "opzione";
  } else {
    kind = "perpetuo";
  }
  i.display = pair + " " + kind + (inverse ? " (inverso)" : "");
  if (json_field_bool(entry, "tradfi") == true) i.asset_class = core::AssetClass::Other;
  auto size = json_field_decimal_opt(entry, "contractSize");
  if (!size) return fail(size);
  i.contract_size = size->value_or(Decimal::from_i64(1));
  auto tick = json_field_decimal_opt(entry, "tickSize");
  if (!tick) return fail(tick);
  i.tick_size = *tick;
  i.description = json_field_text(entry, "underlying");
  return std::optional<core::Instrument>(std::move(i));
}

std::expected<std::vector<core::Instrument>, ConnectorError> parse_futures_instruments(const Value& reply) {
  std::vector<core::Instrument> out;
  for (const auto& e : json_field_array(reply, "instruments")) {
    auto i = parse_futures_instrument(e);
    if (!i) return fail(i);
    if (*i) out.push_back(std::move(**i));
  }
  return out;
}

FuturesContractMap index_futures_contracts(const std::vector<core::Instrument>& contracts) {
  FuturesContractMap map;
  for (const auto& c : contracts) {
    map.insert_or_assign(c.symbol, ContractInfo{c.base, c.quote, c.settle, c.inverse, c.market});
  }
  return map;
}

std::expected<FuturesMarkPrices, ConnectorError> parse_futures_mark_prices(const Value& reply) {
  FuturesMarkPrices out;
  for (const auto& t : json_field_array(reply, "tickers")) {
    auto symbol = json_field_text(t, "symbol");
    auto mark = json_field_decimal_opt(t, "markPrice");
    if (!mark) return fail(mark);
    if (symbol && *mark) out.insert_or_assign(futures_symbol(*symbol), **mark);
  }
  return out;
}

// ---- history events ---------------------------------------------------------------------

std::expected<core::Side, ConnectorError> parse_futures_direction(std::string_view text) {
  const std::string l = ascii_lower(text);
  if (l == "sell") return core::Side::Sell;
  if (l == "buy") return core::Side::Buy;
  return std::unexpected(unexpected("direzione sconosciuta: " + l));
}

core::OrderType futures_event_order_type(std::optional<std::string_view> text) {
  using OT = core::OrderType;
  if (!text) return OT::Other;
  const std::string_view t = *text;
  if (t == "Market") return OT::Market;
  if (t == "Limit" || t == "Post" || t == "IoC" || t == "FillOrKill" || t == "HedgeImmediateOrCancel") return OT::Limit;
  if (t == "Stop") return OT::Stop;
  if (t == "Liquidation" || t == "PartialLiquidation" || t == "CoveredLiquidation") return OT::Liquidation;
  return OT::Other;
}

const Value* futures_execution_object(const Value& element) {
  const Value* event = object_member(element, "event");
  if (event == nullptr) return nullptr;
  const Value* wrapper = object_member(*event, "execution");
  if (wrapper == nullptr) wrapper = object_member(*event, "Execution");
  if (wrapper == nullptr) return nullptr;
  return object_member(*wrapper, "execution");
}

std::expected<std::optional<db::Execution>, ConnectorError> parse_futures_fill_event(
    const Value& element, const FuturesContractMap& contracts, const FuturesFillAnnotation* annotation,
    std::optional<std::string_view> account_uid) {
  const Value* x = element.is_object() ? futures_execution_object(element) : nullptr;
  if (x == nullptr) return std::optional<db::Execution>{};
  // The own order: `order`, or the side of maker and taker that carries this account.
  const Value* own = x->find("order");
  const Value* own_data = nullptr;
  std::optional<bool> maker_side;
  if (own == nullptr) {
    const Value* maker = x->find("makerOrder");
    const Value* taker = x->find("takerOrder");
    if (maker == nullptr && taker == nullptr) return std::unexpected(unexpected("esecuzione senza 'order'"));
    auto is_own = [&](const Value* o) {
      if (o == nullptr || !account_uid) return false;
      auto uid = json_field_text(*o, "accountUid");
      return uid && *uid == *account_uid;
    };
    if (is_own(taker)) {
      own = taker;
      own_data = x->find("takerOrderData");
      maker_side = false;
    } else if (is_own(maker)) {
      own = maker;
      own_data = x->find("makerOrderData");
      maker_side = true;
    } else {
      return std::optional<db::Execution>{};  // neither side is this account's: not one we can read
    }
  }
  auto tradeable = json_field_text_req(*own, "tradeable");
  if (!tradeable) return fail(tradeable);
  const std::string symbol = futures_symbol(*tradeable);
  const auto [contract, found] = futures_contract_info(contracts, symbol);
  const Value* data = x->find("orderData");
  if (data == nullptr) data = own_data != nullptr ? own_data : &kNull;
  auto fee = json_field_decimal_opt(*data, "fee");
  if (!fee) return fail(fee);
  std::optional<std::string> settle;
  if (annotation != nullptr) {
    settle = annotation->asset;
  } else if (contract.inverse && contract.base) {
    settle = contract.base;
  }
  auto uid = json_field_text_req(*x, "uid");
  if (!uid) return fail(uid);
  db::Execution e;
  e.order_external_id = json_field_text(*own, "uid");
  auto direction = json_field_text_req(*own, "direction");
  if (!direction) return fail(direction);
  auto side = parse_futures_direction(*direction);
  if (!side) return fail(side);
  auto qty = json_field_decimal(*x, "quantity");
  if (!qty) return fail(qty);
  auto price = json_field_decimal(*x, "price");
  if (!price) return fail(price);
  if (*fee) e.fee_asset = settle;
  if (auto t = json_field_text(*x, "executionType")) {
    e.is_maker = ascii_lower(*t) == "maker";
  } else {
    e.is_maker = maker_side;
  }
  auto pnl = json_field_decimal_opt(*data, "realizedPnl");
  if (!pnl) return fail(pnl);
  auto time = json_field_i64_opt(*x, "timestamp");
  if (!time) time = json_field_i64_opt(element, "timestamp");
  if (!time) {
    // A time that is there but does not read is named as such.
    for (const Value* o : {x, &element}) {
      const Value* given = o->find("timestamp");
      if (given != nullptr && !given->is_null()) return std::unexpected(json_field_unread(*o, "timestamp"));
    }
    return std::unexpected(unexpected("esecuzione senza timestamp"));
  }
  e.stream = "futures";
  e.external_id = *uid;
  e.instrument = {symbol, contract.market};
  e.side = *side;
  e.position_side = core::PositionSide::Both;
  e.qty = *qty;
  e.price = *price;
  e.fee = *fee;
  e.realized_pnl = *pnl;
  e.pnl_asset = settle;
  e.time = *time;
  e.source = core::SourceKind::Api;
  e.quality = (annotation != nullptr && found) ? core::DataQuality::Complete : core::DataQuality::Partial;
  e.raw = element;
  return std::optional<db::Execution>(std::move(e));
}

std::expected<std::optional<db::Order>, ConnectorError> parse_futures_order_event(const Value& element,
                                                                                const FuturesContractMap& contracts) {
  const Value* event = element.is_object() ? object_member(element, "event") : nullptr;
  if (event == nullptr || event->as_object()->empty()) return std::optional<db::Order>{};
  const auto& first = event->as_object()->members().front();
  if (!first.value.is_object()) return std::optional<db::Order>{};
  const Value* order = nullptr;
  if (first.key == "OrderUpdated") {
    order = first.value.find("newOrder");
  } else if (first.key == "OrderPlaced" || first.key == "OrderCancelled" || first.key == "OrderRejected") {
    order = first.value.find("order");
  }
  if (order == nullptr || order->is_null()) return std::optional<db::Order>{};
  auto qty = json_field_decimal(*order, "quantity");
  if (!qty) return fail(qty);
  auto filled_opt = json_field_decimal_opt(*order, "filled");
  if (!filled_opt) return fail(filled_opt);
  const Decimal filled = filled_opt->value_or(Decimal::from_i64(0));
  core::OrderStatus status;
  if (first.key == "OrderRejected") {
    status = core::OrderStatus::Rejected;
  } else if (first.key == "OrderCancelled") {
    status = core::OrderStatus::Canceled;
  } else if (filled >= *qty) {
    status = filled.is_positive() ? core::OrderStatus::Filled : core::OrderStatus::New;
  } else {
    status = filled.is_positive() ? core::OrderStatus::PartiallyFilled : core::OrderStatus::New;
  }
  auto tradeable = json_field_text_req(*order, "tradeable");
  if (!tradeable) return fail(tradeable);
  const std::string symbol = futures_symbol(*tradeable);
  const auto [contract, found] = futures_contract_info(contracts, symbol);
  (void)found;
  auto direction = json_field_text_req(*order, "direction");
  if (!direction) return fail(direction);
  if (*direction == "Unknown") return std::optional<db::Order>{};
  auto created = json_field_i64_opt(*order, "timestamp");
  if (!created) created = json_field_i64_opt(element, "timestamp");
  if (!created) return std::unexpected(unexpected("ordine senza timestamp"));
  auto uid = json_field_text_req(*order, "uid");
  if (!uid) return fail(uid);
  db::Order o;
  o.position_external_id = json_field_text(*order, "positionUid");
  auto side = parse_futures_direction(*direction);
  if (!side) return fail(side);
  const auto order_type = json_field_text(*order, "orderType");
  o.order_type = futures_event_order_type(order_type ? std::optional<std::string_view>(*order_type) : std::nullopt);
  auto limit = nonzero(*order, "limitPrice");
  if (!limit) return fail(limit);
  o.reduce_only = json_field_bool(*order, "reduceOnly");
  o.updated_at = json_field_i64_opt(*order, "lastUpdateTimestamp");
  o.stream = "futures";
  o.external_id = *uid;
  o.instrument = {symbol, contract.market};
  o.side = *side;
  o.position_side = core::PositionSide::Both;
  o.status = status;
  o.qty = *qty;
  o.filled_qty = filled;
  o.price = *limit;
  o.created_at = *created;
  o.source = core::SourceKind::Api;
  o.raw = element;
  return std::optional<db::Order>(std::move(o));
}

std::expected<std::optional<db::LevelEvent>, ConnectorError> parse_futures_trigger_event(const Value& element) {
  const Value* event = element.is_object() ? object_member(element, "event") : nullptr;
  if (event == nullptr || event->as_object()->empty()) return std::optional<db::LevelEvent>{};
  const auto& first = event->as_object()->members().front();
  const Value* order = first.value.is_object() ? object_member(first.value, "order") : nullptr;
  if (order == nullptr) return std::optional<db::LevelEvent>{};
  if (json_field_bool(*order, "reduceOnly") != true) return std::optional<db::LevelEvent>{};
  const auto type = json_field_text(*order, "orderType");
  if (!type) return std::optional<db::LevelEvent>{};
  const std::string t = ascii_lower(*type);
  core::LevelKind kind;
  if (t == "stp" || t == "stop" || t == "trailingstop" || t == "trailing_stop") {
    kind = core::LevelKind::StopLoss;
  } else if (t == "takeprofit" || t == "take_profit") {
    kind = core::LevelKind::TakeProfit;
  } else {
    return std::optional<db::LevelEvent>{};
  }
  std::optional<Decimal> price;
  if (first.key == "OrderTriggerPlaced" || first.key == "OrderTriggerUpdated") {
    if (const Value* opts = order->find("triggerOptions")) {
      auto p = json_field_decimal_opt(*opts, "triggerPrice");
      if (!p) return fail(p);
      price = *p;
    }
  } else if (first.key != "OrderTriggerCancelled" && first.key != "OrderTriggerActivated") {
    return std::optional<db::LevelEvent>{};
  }
  auto time = json_field_i64_opt(element, "timestamp");
  if (!time) time = json_field_i64_opt(*order, "lastUpdateTimestamp");
  if (!time) return std::unexpected(unexpected("trigger senza timestamp"));
  auto tradeable = json_field_text_req(*order, "tradeable");
  if (!tradeable) return fail(tradeable);
  const std::string symbol = futures_symbol(*tradeable);
  db::LevelEvent l;
  l.instrument = {symbol, is_dated_futures_symbol(symbol) ? core::MarketType::Futures : core::MarketType::Perpetual};
  l.time = *time;
  l.kind = kind;
  l.price = price;
  l.order_external_id = json_field_text(*order, "uid");
  l.source = core::LevelSource::Broker;
  return std::optional<db::LevelEvent>(std::move(l));
}

// ---- snapshots ----------------------------------------------------------------------------

core::OrderType futures_open_order_type(std::string_view text) {
  using OT = core::OrderType;
  if (text == "lmt") return OT::Limit;
  if (text == "mkt") return OT::Market;
  if (text == "stp" || text == "stop") return OT::Stop;
  if (text == "take_profit") return OT::TakeProfit;
  if (text == "trailing_stop") return OT::TrailingStop;
  return OT::Other;
}

std::expected<FuturesOpenOrder, ConnectorError> parse_futures_open_order(const Value& entry,
                                                                       const FuturesContractMap& contracts) {
  auto raw_symbol = json_field_text_req(entry, "symbol");
  if (!raw_symbol) return fail(raw_symbol);
  const std::string symbol = futures_symbol(*raw_symbol);
  const auto [contract, found] = futures_contract_info(contracts, symbol);
  (void)found;
  auto filled_opt = json_field_decimal_opt(entry, "filledSize");
  if (!filled_opt) return fail(filled_opt);
  auto unfilled_opt = json_field_decimal_opt(entry, "unfilledSize");
  if (!unfilled_opt) return fail(unfilled_opt);
  const Decimal filled = filled_opt->value_or(Decimal::from_i64(0));
  const Decimal unfilled = unfilled_opt->value_or(Decimal::from_i64(0));
  auto type_text = json_field_text_req(entry, "orderType");
  if (!type_text) return fail(type_text);
  const core::OrderType type = futures_open_order_type(*type_text);
  auto received_text = json_field_text_req(entry, "receivedTime");
  if (!received_text) return fail(received_text);
  auto received = parse_rfc3339_ms(*received_text);
  if (!received) return fail(received);
  auto stop = nonzero(entry, "stopPrice");
  if (!stop) return fail(stop);
  const auto reduce_only = json_field_bool(entry, "reduceOnly");
  auto id = json_field_text_req(entry, "order_id");
  if (!id) return fail(id);
  auto side_text = json_field_text_req(entry, "side");
  if (!side_text) return fail(side_text);
  auto side = parse_futures_direction(*side_text);
  if (!side) return fail(side);
  auto status = json_field_text_req(entry, "status");
  if (!status) return fail(status);
  auto qty = filled.checked_add(unfilled);
  if (!qty) return std::unexpected(unexpected("campo 'unfilledSize': fuori intervallo"));
  auto limit = nonzero(entry, "limitPrice");
  if (!limit) return fail(limit);
  std::optional<std::int64_t> updated;
  if (auto t = json_field_text(entry, "lastUpdateTime")) {
    auto ms = parse_rfc3339_ms(*t);
    if (!ms) return fail(ms);
    updated = *ms;
  }
  FuturesOpenOrder out;
  db::Order& o = out.order;
  o.stream = "futures";
  o.external_id = *id;
  o.instrument = {symbol, contract.market};
  o.side = *side;
  o.position_side = core::PositionSide::Both;
  o.order_type = type;
  o.status = (*status == "partiallyFilled" || filled.is_positive()) ? core::OrderStatus::PartiallyFilled
                                                                    : core::OrderStatus::New;
  o.qty = *qty;
  o.filled_qty = filled;
  o.price = *limit;
  o.stop_price = *stop;
  o.reduce_only = reduce_only;
  o.created_at = *received;
  o.updated_at = updated;
  o.source = core::SourceKind::Api;
  o.raw = entry;
  const bool level_type = type == core::OrderType::Stop || type == core::OrderType::TrailingStop ||
                          type == core::OrderType::TakeProfit;
  if (level_type && reduce_only == true && *stop) {
    db::LevelEvent l;
    l.instrument = o.instrument;
    l.time = *received;
    l.kind = type == core::OrderType::TakeProfit ? core::LevelKind::TakeProfit : core::LevelKind::StopLoss;
    l.price = *stop;
    l.order_external_id = *id;
    l.source = core::LevelSource::Broker;
    out.level = std::move(l);
  }
  return out;
}

std::expected<std::vector<db::OpenPosition>, ConnectorError> parse_futures_open_positions(
    const Value& reply, const FuturesContractMap& contracts, const FuturesMarkPrices& marks, std::int64_t time) {
  std::vector<db::OpenPosition> out;
  for (const auto& e : json_field_array(reply, "openPositions")) {
    auto raw_symbol = json_field_text_req(e, "symbol");
    if (!raw_symbol) return fail(raw_symbol);
    const std::string symbol = futures_symbol(*raw_symbol);
    const auto [contract, found] = futures_contract_info(contracts, symbol);
    (void)found;
    db::OpenPosition p;
    if (auto c = json_field_text(e, "pnlCurrency")) {
      p.pnl_asset = normalize_futures_asset(*c);
    } else if (contract.inverse && contract.base) {
      p.pnl_asset = contract.base;
    }
    auto side = json_field_text_req(e, "side");
    if (!side) return fail(side);
    auto size = json_field_decimal(e, "size");
    if (!size) return fail(size);
    auto price = json_field_decimal_opt(e, "price");
    if (!price) return fail(price);
    auto pnl = json_field_decimal_opt(e, "unrealizedPnl");
    if (!pnl) return fail(pnl);
    p.instrument = {symbol, contract.market};
    p.direction = ascii_lower(*side) == "short" ? core::Direction::Short : core::Direction::Long;
    p.qty = size->abs();
    p.entry_price = *price;
    if (auto m = marks.find(symbol); m != marks.end()) p.mark_price = m->second;
    p.unrealized_pnl = *pnl;
    p.updated_at = time;
    p.source = core::SourceKind::Api;
    out.push_back(std::move(p));
  }
  return out;
}

std::expected<FuturesAccountsSnapshot, ConnectorError> parse_futures_accounts(const Value& reply,
                                                                            std::int64_t time) {
  FuturesAccountsSnapshot out;
  const Value* accounts = reply.is_object() ? object_member(reply, "accounts") : nullptr;
  if (accounts == nullptr) return out;
  for (const auto& account : *accounts->as_object()) {
    if (!account.value.is_object()) continue;
    const std::string wallet = "futures:" + account.key;
    if (const Value* currencies = object_member(account.value, "currencies")) {
      for (const auto& c : *currencies->as_object()) {
        auto qty = json_field_decimal(c.value, "quantity");
        if (!qty) return fail(qty);
        if (qty->is_zero()) continue;
        auto available = json_field_decimal_opt(c.value, "available");
        if (!available) return fail(available);
        db::BalanceSnapshot b;
        b.wallet = wallet;
        b.asset = normalize_futures_asset(c.key);
        b.total = *qty;
        b.available = *available;
        b.time = time;
        b.source = core::SourceKind::Api;
        out.balances.push_back(std::move(b));
      }
      db::EquitySnapshot s;
      s.currency = "USD";
      s.time = time;
      std::optional<Decimal>* targets[] = {&s.balance, &s.equity, &s.margin_used, &s.unrealized_pnl};
      const std::string_view keys[] = {"balanceValue", "portfolioValue", "initialMargin", "pnl"};
      for (std::size_t i = 0; i < 4; ++i) {
        auto d = json_field_decimal_opt(account.value, keys[i]);
        if (!d) return fail(d);
        *targets[i] = *d;
      }
      s.source = core::SourceKind::Api;
      s.quality = core::DataQuality::Complete;
      out.equity = std::move(s);
    }
    if (const Value* balances = object_member(account.value, "balances")) {
      for (const auto& m : *balances->as_object()) {
        if (m.key.find('_') != std::string::npos) continue;
        auto amount = json_field_decimal(*balances, m.key);
        if (!amount) return fail(amount);
        if (amount->is_zero()) continue;
        db::BalanceSnapshot b;
        b.wallet = wallet;
        b.asset = normalize_futures_asset(m.key);
        b.total = *amount;
        b.time = time;
        b.source = core::SourceKind::Api;
        out.balances.push_back(std::move(b));
      }
    }
  }
  return out;
}

// ---- key, time, errors ---------------------------------------------------------------------

std::expected<std::int64_t, ConnectorError> parse_futures_server_time(const Value& reply) {
  auto t = json_field_text_req(reply, "serverTime");
  if (!t) return fail(t);
  return parse_rfc3339_ms(*t);
}

std::expected<FuturesKeyReply, ConnectorError> parse_futures_key_reply(const Value& reply) {
  const Value* permissions = reply.is_object() ? reply.find("permissions") : nullptr;
  if (permissions == nullptr) return std::unexpected(unexpected("risposta senza 'permissions'"));
  FuturesKeyReply k;
  if (const Value* blocks = reply.find("allowedCidrBlocks")) {
    if (const auto* a = blocks->as_array()) k.allowed_cidrs = a->size();
  }
  if (const Value* one = reply.find("allowedCidrBlock"); one != nullptr && one->is_string()) ++k.allowed_cidrs;
  auto general = json_field_text_req(*permissions, "general");
  if (!general) return fail(general);
  auto transfer = json_field_text_req(*permissions, "transfer");
  if (!transfer) return fail(transfer);
  k.general = *general;
  k.transfer = *transfer;
  k.account_uid = json_field_text(reply, "accountUid");
  return k;
}

std::expected<KeyPermissions, ConnectorError> futures_key_permissions(const FuturesKeyReply& key) {
  if (key.general == "FULL_ACCESS" || key.transfer == "FULL_ACCESS") {
    std::string what;
    if (key.general == "FULL_ACCESS") what = "«General API» è «Full Access» (deve essere «Read Only»)";
    if (key.transfer == "FULL_ACCESS") {
      if (!what.empty()) what += "; ";
      what += "«Withdrawal API» è «Full Access» (deve essere «No Access»)";
    }
    return std::unexpected(ConnectorError::not_read_only(fmt::format(
        "la chiave Kraken Futures consente operazioni dispositive: {}. Crea una nuova chiave in Settings → API.",
        what)));
  }
  if (key.general != "READ_ONLY") {
    return std::unexpected(ConnectorError::missing_permission(
        "la chiave Kraken Futures ha «General API» = «No Access»: impostala su «Read Only»."));
  }
  KeyPermissions p;
  p.raw_permissions = {"general:" + key.general, "transfer:" + key.transfer};
  p.can_read = true;
  p.can_trade = false;
  p.can_withdraw = false;
  p.can_transfer = false;
  p.notes.emplace_back(
      "Kraken Futures consente le chiamate POST /assignmentprogram/add|delete anche a chiavi in sola lettura: Kavro "
      "le blocca a livello di codice.");
  if (key.allowed_cidrs > 0) {
    p.notes.push_back(fmt::format("Chiave limitata a {} blocchi di indirizzi IP.", key.allowed_cidrs));
  }
  return p;
}

std::optional<ConnectorError> futures_reply_error(const Value& reply) {
  const Value* result = reply.is_object() ? reply.find("result") : nullptr;
  if (result == nullptr || !result->is_string() || *result->as_string() != "error") return std::nullopt;
  const Value* error = reply.find("error");
  const std::string code = (error != nullptr && error->is_string()) ? *error->as_string() : "unknownError";
  return futures_error_from_code(code);
}

ConnectorError futures_error_from_code(std::string_view code) {
  if (code == "nonceDuplicate" || code == "api_key_not_found" || code == "authenticationError" ||
      code == "nonceBelowThreshold") {
    return ConnectorError::invalid_credentials(fmt::format("Kraken Futures: {} (chiave o firma non valida)", code));
  }
  if (code == "invalidAccount" || code == "accountInactive") {
    return ConnectorError::missing_permission(fmt::format("Kraken Futures: {}", code));
  }
  if (code == "apiLimitExceeded") return ConnectorError::rate_limited(fmt::format("Kraken Futures: {}", code));
  return ConnectorError::provider(std::string(code), "Kraken Futures");
}

}  // namespace kavro::connectors::kraken
