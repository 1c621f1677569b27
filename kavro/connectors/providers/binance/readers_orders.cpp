// Exchange information, the sync helpers, and the spot, margin and futures
// order, fill and conditional-order readers.
#include <algorithm>

#include <fmt/format.h>

#include "kavro/connectors/providers/binance/read_support.hpp"
#include "kavro/connectors/providers/binance/readers.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors::binance {

using namespace detail;
using core::LevelKind;
using core::OrderStatus;
using core::OrderType;

// ---- exchange information ---------------------------------------------------

std::expected<std::optional<Decimal>, ConnectorError> binance_filter_value(const Value& symbol,
                                                                          std::string_view filter_type,
                                                                          std::string_view field) {
  // The first filter of the requested type decides the result, even when its field is absent;
  // later filters of that type are not looked at. A symbol without such a filter gives an empty
  // value, not an error, while a field that cannot be read as a decimal is an error.
  for (const auto& f : json_field_array(symbol, "filters")) {
    if (!f.is_object()) continue;
    auto type = json_field_text(f, "filterType");
    if (!type || *type != filter_type) continue;
    KAVRO_TRY(auto v, opt_dec(f, field));
    return positive(v);
  }
  return std::optional<Decimal>{};
}

namespace {

// Trailing zeros are removed before the scale is taken, because the exchange pads its values:
// 0.01000000 becomes 0.01 and gives 2 decimals instead of 8.
std::uint32_t tick_decimals(const Decimal& tick) { return tick.normalize().scale(); }

}  // namespace

// Makes one Spot instrument per symbol, plus a Margin twin where margin trading is allowed. Base,
// quote, tick and step may be missing and are then left empty; only a missing symbol or an
// unreadable filter value fails the read.
std::expected<std::vector<core::Instrument>, ConnectorError> binance_spot_instruments(const Value& reply) {
  std::vector<core::Instrument> out;
  for (const auto& s : json_field_array(reply, "symbols")) {
    KAVRO_TRY(auto symbol, req_text(s, "symbol"));
    auto base = json_field_text(s, "baseAsset");
    auto quote = json_field_text(s, "quoteAsset");
    KAVRO_TRY(auto tick, binance_filter_value(s, "PRICE_FILTER", "tickSize"));
    core::Instrument i = core::Instrument::make(symbol, MarketType::Spot, core::AssetClass::Crypto);
    i.base = base;
    i.quote = quote;
    if (base && quote) i.display = fmt::format("{}/{}", *base, *quote);
    i.tick_size = tick;
    if (tick) i.price_decimals = tick_decimals(*tick);
    KAVRO_TRY(i.qty_step, binance_filter_value(s, "LOT_SIZE", "stepSize"));
    if (auto status = json_field_text(s, "status")) i.description = fmt::format("Binance spot ({})", *status);
    if (json_field_bool(s, "isMarginTradingAllowed").value_or(false)) {
      // Copied only once every field is filled in, so that the twin shares display name, tick,
      // decimals and step. It has to happen before i is moved into the list.
      core::Instrument m = i;
      m.market = MarketType::Margin;
      m.description = "Binance margin";
      out.push_back(std::move(m));
    }
    out.push_back(std::move(i));
  }
  return out;
}

// Does two jobs in one pass: it returns the instruments and records each symbol in the map.
// futures_symbol_kind and coinm_pair read that map later and fall back to guessing from the
// symbol's spelling when an entry is absent. If the read fails midway, symbols already added stay
// in the map.
std::expected<std::vector<core::Instrument>, ConnectorError> binance_futures_instruments(const Value& reply,
                                                                                       bool coinm,
                                                                                       FuturesSymbolMap& map) {
  std::vector<core::Instrument> out;
  for (const auto& s : json_field_array(reply, "symbols")) {
    KAVRO_TRY(auto symbol, req_text(s, "symbol"));
    auto contract = json_field_text(s, "contractType");
    // A missing contract type counts as perpetual. The search is for a substring, so longer type
    // names that contain PERPETUAL also match; everything else is a dated future.
    const MarketType market = (!contract || contract->find("PERPETUAL") != std::string::npos) ? MarketType::Perpetual
                                                                                              : MarketType::Futures;
    auto base = json_field_text(s, "baseAsset");
    auto quote = json_field_text(s, "quoteAsset");
    // Without a pair field the part before the underscore is used: BTCUSD_PERP gives BTCUSD. A
    // symbol with no underscore is kept whole, since find() then returns npos.
    std::string pair = json_field_text(s, "pair").value_or(symbol.substr(0, symbol.find('_')));
    KAVRO_TRY(auto tick, binance_filter_value(s, "PRICE_FILTER", "tickSize"));
    core::Instrument i = core::Instrument::make(symbol, market, core::AssetClass::Crypto);
    if (coinm) {
      KAVRO_TRY(auto size, opt_dec(s, "contractSize"));
      // A zero or missing size leaves the instrument's initial contract size in place.
      if (size && !size->is_zero()) i.contract_size = *size;
    }
    std::string_view kind_word = "Perpetual";
    if (market == MarketType::Futures) {
      // Only dated contracts get an expiry, so a delivery date sent for a perpetual is ignored.
      i.expiry = json_field_epoch_ms(s, "deliveryDate");
      kind_word = "Futures";
    }
    i.base = base;
    i.quote = quote;
    if (base && quote) i.display = fmt::format("{}/{} {}", *base, *quote, kind_word);
    // The two APIs name this field differently, so the lookup depends on coinm.
    auto status = json_field_text(s, coinm ? "contractStatus" : "status");
    i.settle = json_field_text(s, "marginAsset");
    i.tick_size = tick;
    // The stated precision is used only if it is an unsigned number that fits in 32 bits, which
    // keeps the cast below from truncating. Otherwise the decimals are derived from the tick size,
    // and with neither they stay unset.
    if (const Value* pp = s.find("pricePrecision"); pp != nullptr && pp->as_number() != nullptr &&
                                                    pp->as_number()->kind == core::json::NumberKind::Unsigned &&
                                                    pp->as_number()->u <= UINT32_MAX) {
      i.price_decimals = static_cast<std::uint32_t>(pp->as_number()->u);
    } else if (tick) {
      i.price_decimals = tick_decimals(*tick);
    }
    KAVRO_TRY(i.qty_step, binance_filter_value(s, "LOT_SIZE", "stepSize"));
    i.description = fmt::format("Binance {}{}", coinm ? "COIN-M" : "USDⓈ-M",
                                status ? fmt::format(" ({})", *status) : std::string());
    i.inverse = coinm;
    // Existing entries are overwritten, so loading the exchange information again refreshes them.
    // The pair is moved here and must not be read after this line.
    map.insert_or_assign(symbol, FuturesSymbolInfo{std::move(pair), coinm, market});
    out.push_back(std::move(i));
  }
  return out;
}

// ---- helpers --------------------------------------------------------------------

FuturesKind futures_symbol_kind(const FuturesSymbolMap& map, std::string_view symbol, bool coinm_reply) {
  // What the exchange information said takes priority over the reply's origin and over the
  // spelling rules below.
  if (auto it = map.find(symbol); it != map.end()) {
    return {it->second.coinm ? "coinm" : "usdm", it->second.market};
  }
  // Coin-margined symbols have USD directly before the underscore: BTCUSD_PERP matches, while
  // BTCUSDT_250926 does not because of the T.
  bool coinm = symbol.find("USD_") != std::string_view::npos;
  // For a symbol the first test missed, the reply's origin counts, unless the name contains USDT
  // or USDC. BTCUSD in a coin-margined reply thus becomes coinm, and BTCUSDT remains usdm.
  if (!coinm && coinm_reply) {
    coinm = symbol.find("USDT") == std::string_view::npos && symbol.find("USDC") == std::string_view::npos;
  }
  // A suffix other than _PERP marks a dated contract, and no underscore at all means perpetual:
  // ETHUSDT is Perpetual, ETHUSDT_250926 is Futures.
  const bool perpetual = symbol.ends_with("_PERP") || symbol.find('_') == std::string_view::npos;
  return {coinm ? "coinm" : "usdm", perpetual ? MarketType::Perpetual : MarketType::Futures};
}

// Gives the recorded pair, or else the text before the underscore, by the same rule that
// binance_futures_instruments applies when the pair field is absent.
std::string coinm_pair(const FuturesSymbolMap& map, std::string_view symbol) {
  if (auto it = map.find(symbol); it != map.end()) return it->second.pair;
  return std::string(symbol.substr(0, symbol.find('_')));
}

// The futures flag stands for two markets, because perpetual and dated contracts come from the
// same replies. The order of the result is fixed.
std::vector<core::MarketType> markets_from_flags(bool spot, bool margin, bool futures) {
  std::vector<core::MarketType> out;
  if (spot) out.push_back(MarketType::Spot);
  if (margin) out.push_back(MarketType::Margin);
  if (futures) {
    out.push_back(MarketType::Perpetual);
    out.push_back(MarketType::Futures);
  }
  return out;
}

// Keeps the user's currency if it is one of five accepted quote assets, ignoring case and
// surrounding white space: " btc " gives BTC. Anything else, including EUR and empty text, gives
// USDT.
std::string wallet_quote_asset(std::string_view base_currency) {
  std::string q = ascii_upper(core::trim_white_space(base_currency));
  if (q == "USDT" || q == "USDC" || q == "BTC" || q == "ETH" || q == "BNB") return q;
  return "USDT";
}

// Lists the symbols to try, most promising first: those explicitly wanted, then pairs whose base
// and quote are both held, then pairs with a held base and a common quote. Holding ETH and BTC
// puts ETHBTC in the second group and ETHUSDT in the third. Wanted symbols are not checked against
// the known instruments.
std::vector<std::string> discovery_candidates(const KnownInstruments& instruments, MarketType market,
                                              const std::set<std::string>& held, const std::set<std::string>& wanted) {
  static const std::set<std::string, std::less<>> kQuotes{"BTC",  "ETH",  "BNB",  "EUR",  "TRY",  "BRL",
                                                          "USDT", "USDC", "BUSD", "TUSD", "FDUSD"};
  std::vector<std::string> both;
  std::vector<std::string> common;
  for (const auto& [key, inst] : instruments) {
    if (key.market != market || !inst.base || !inst.quote) continue;
    // The base must be held in both groups; holding only the quote does not bring a pair in.
    if (!held.contains(*inst.base)) continue;
    if (held.contains(*inst.quote)) {
      both.push_back(key.symbol);
    } else if (kQuotes.contains(*inst.quote)) {
      common.push_back(key.symbol);
    }
  }
  // Sorting each group makes the result independent of the order in which the instruments are
  // iterated.
  std::sort(both.begin(), both.end());
  std::sort(common.begin(), common.end());
  std::vector<std::string> out;
  std::set<std::string> seen;
  // A symbol can be both wanted and found by the scan. The first insertion wins, so it keeps its
  // higher place and appears once.
  auto add = [&](const std::string& s) {
    if (seen.insert(s).second) out.push_back(s);
  };
  for (const auto& s : wanted) add(s);
  for (const auto& s : both) add(s);
  for (const auto& s : common) add(s);
  return out;
}

// Takes the stored map by value and returns the updated one. Symbols met or named now get the
// current time, and older ones drop out once they pass the age limit. The times are epoch
// milliseconds, the same unit as the limit.
std::map<std::string, std::int64_t> refresh_seen_symbols(std::map<std::string, std::int64_t> items,
                                                         const std::set<std::string>& met,
                                                         const std::vector<std::string>& named, std::int64_t now) {
  for (const auto& s : met) items.insert_or_assign(s, now);
  for (const auto& s : named) items.insert_or_assign(s, now);
  constexpr std::int64_t kExpiry = 8'640'000'000;  // 100 days
  // Runs after the updates, so a symbol that had expired but was just seen again is kept. An entry
  // exactly at the limit also stays, since the comparison is strict.
  std::erase_if(items, [&](const auto& e) { return e.second < now - kExpiry; });
  return items;
}

// ---- tables -----------------------------------------------------------------------

OrderType binance_order_type(std::string_view t) {
  if (t == "MARKET") return OrderType::Market;
  if (t == "LIMIT" || t == "LIMIT_MAKER") return OrderType::Limit;
  if (t == "STOP_LOSS" || t == "STOP_MARKET") return OrderType::Stop;
  if (t == "STOP" || t == "STOP_LOSS_LIMIT") return OrderType::StopLimit;
  if (t == "TAKE_PROFIT" || t == "TAKE_PROFIT_MARKET") return OrderType::TakeProfit;
  if (t == "TAKE_PROFIT_LIMIT") return OrderType::TakeProfitLimit;
  if (t == "TRAILING_STOP_MARKET") return OrderType::TrailingStop;
  if (t == "LIQUIDATION") return OrderType::Liquidation;
  return OrderType::Other;
}

// Differs from binance_order_type in one name: on futures TAKE_PROFIT carries a limit price, so it
// becomes TakeProfitLimit.
OrderType binance_futures_order_type(std::string_view t) {
  // TAKE_PROFIT has 11 characters, so any other length can go straight to the shared table. The
  // names of that length in the shared table are repeated below, and a new 11-character name must
  // be added in both places or it turns into Other here.
  if (t.size() != 11) return binance_order_type(t);
  if (t == "TAKE_PROFIT") return OrderType::TakeProfitLimit;
  if (t == "LIMIT_MAKER") return OrderType::Limit;
  if (t == "STOP_MARKET") return OrderType::Stop;
  if (t == "LIQUIDATION") return OrderType::Liquidation;
  return OrderType::Other;
}

// Says which protective level an order type stands for. Plain, trailing and liquidation orders
// give an empty result, so the callers record no level event for them.
std::optional<LevelKind> binance_level_kind(std::string_view t) {
  if (t == "STOP" || t == "STOP_LOSS" || t == "STOP_MARKET" || t == "STOP_LOSS_LIMIT") return LevelKind::StopLoss;
  if (t == "TAKE_PROFIT" || t == "TAKE_PROFIT_LIMIT" || t == "TAKE_PROFIT_MARKET") return LevelKind::TakeProfit;
  return std::nullopt;
}

// Collapses the exchange's states into the common ones. A pending cancel already counts as
// Canceled, and an unknown state becomes Other so that a new one does not stop the read.
OrderStatus binance_order_status(std::string_view t) {
  if (t == "NEW" || t == "PENDING_NEW") return OrderStatus::New;
  if (t == "PARTIALLY_FILLED") return OrderStatus::PartiallyFilled;
  if (t == "FILLED") return OrderStatus::Filled;
  if (t == "CANCELED" || t == "PENDING_CANCEL") return OrderStatus::Canceled;
  if (t == "REJECTED") return OrderStatus::Rejected;
  if (t == "EXPIRED" || t == "EXPIRED_IN_MATCH") return OrderStatus::Expired;
  return OrderStatus::Other;
}

// Unlike type and status, an unknown side is an error: a guess would turn a buy into a sell. Case
// is ignored.
std::expected<core::Side, ConnectorError> binance_order_side(std::string_view text) {
  const std::string u = ascii_upper(text);
  if (u == "BUY") return core::Side::Buy;
  if (u == "SELL") return core::Side::Sell;
  return std::unexpected(bad("lato ordine sconosciuto: " + u));
}

// Missing or unrecognised text means Both, the value for accounts that do not split long and short
// positions.
core::PositionSide binance_position_side(std::optional<std::string> text) {
  if (!text) return core::PositionSide::Both;
  const std::string u = ascii_upper(*text);
  if (u == "LONG") return core::PositionSide::Long;
  if (u == "SHORT") return core::PositionSide::Short;
  return core::PositionSide::Both;
}

// ---- spot and margin -------------------------------------------------------------

namespace {

// Only margin rows can be isolated; for another market the flag is not consulted. A margin row
// without the flag counts as cross margin.
std::string spot_stream(const Value& row, MarketType market) {
  if (market != MarketType::Margin) return "spot";
  return json_field_bool(row, "isIsolated").value_or(false) ? "margin_isolated" : "margin";
}

}  // namespace

// Converts spot or margin fills; the caller chooses the market because it is not taken from the
// row. Any missing required field rejects the whole reply.
std::expected<std::vector<db::Execution>, ConnectorError> binance_spot_trade_rows(Value reply,
                                                                                MarketType market) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  std::vector<db::Execution> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    db::Execution e;
    KAVRO_TRY(e.instrument.symbol, req_text(row, "symbol"));
    e.instrument.market = market;
    e.stream = spot_stream(row, market);
    auto buyer = json_field_bool(row, "isBuyer");
    // The side is derived from this flag alone, so its absence has to be an error. Treating it as
    // false would book the fill as a sell.
    if (!buyer) return std::unexpected(bad("campo 'isBuyer' mancante"));
    e.side = *buyer ? core::Side::Buy : core::Side::Sell;
    KAVRO_TRY(e.external_id, req_text(row, "id"));
    e.id_scope = e.instrument.symbol;  // trade ids are numbered per symbol
    e.order_external_id = json_field_text(row, "orderId");
    KAVRO_TRY(e.qty, json_field_decimal(row, "qty"));
    KAVRO_TRY(e.price, json_field_decimal(row, "price"));
    KAVRO_TRY(e.quote_qty, opt_dec(row, "quoteQty"));
    KAVRO_TRY(e.fee, opt_dec(row, "commission"));
    e.fee_asset = json_field_text(row, "commissionAsset");
    e.is_maker = json_field_bool(row, "isMaker");
    KAVRO_TRY(e.time, req_time(row, "time"));
    // Moved only after the last field has been read from the row, since the json_field calls above
    // need it intact.
    e.raw = std::move(row);
    e.position_side = core::PositionSide::Both;
    e.quality = core::DataQuality::Complete;
    e.source = core::SourceKind::Api;
    out.push_back(std::move(e));
  }
  return out;
}

// Converts spot or margin orders. Quantity, prices and update time are optional, whereas symbol,
// time, id, side, type and status are required.
std::expected<std::vector<db::Order>, ConnectorError> binance_spot_order_rows(Value reply, MarketType market) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  std::vector<db::Order> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    db::Order o;
    KAVRO_TRY(o.instrument.symbol, req_text(row, "symbol"));
    o.instrument.market = market;
    o.stream = spot_stream(row, market);
    KAVRO_TRY(o.filled_qty, opt_dec(row, "executedQty"));
    KAVRO_TRY(auto cum, opt_dec(row, "cummulativeQuoteQty"));
    // The average is quote spent over base filled: 50 quoted for 2 filled gives 25. It stays unset
    // when nothing was filled, which also avoids dividing by zero, and when the quote total is
    // zero or negative.
    if (o.filled_qty && cum && !o.filled_qty->is_zero() && cum->is_positive()) {
      o.avg_price = Decimal::checked_div(*cum, *o.filled_qty);
    }
    KAVRO_TRY(o.created_at, req_time(row, "time"));
    KAVRO_TRY(o.external_id, req_text(row, "orderId"));
    KAVRO_TRY(auto side, req_text(row, "side"));
    KAVRO_TRY(o.side, binance_order_side(side));
    KAVRO_TRY(auto type, req_text(row, "type"));
    o.order_type = binance_order_type(type);
    KAVRO_TRY(auto status, req_text(row, "status"));
    o.status = binance_order_status(status);
    KAVRO_TRY(auto qty, opt_dec(row, "origQty"));
    o.qty = qty.value_or(Decimal::from_i64(0));
    KAVRO_TRY(auto price, opt_dec(row, "price"));
    // An order without a limit price reports zero, which would look like a real price; non_zero
    // leaves the field empty instead. The stop price gets the same treatment.
    o.price = non_zero(price);
    KAVRO_TRY(auto stop, opt_dec(row, "stopPrice"));
    o.stop_price = non_zero(stop);
    o.updated_at = json_field_epoch_ms(row, "updateTime");
    o.raw = std::move(row);
    o.position_side = core::PositionSide::Both;
    o.source = core::SourceKind::Api;
    out.push_back(std::move(o));
  }
  return out;
}

// ---- futures ---------------------------------------------------------------------

std::expected<OrdersAndLevels, ConnectorError> binance_futures_order_rows(Value reply,
                                                                         const FuturesSymbolMap& map, bool coinm) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  OrdersAndLevels out;
  out.orders.reserve(rows->size());
  for (auto& row : *rows) {
    db::Order o;
    KAVRO_TRY(o.instrument.symbol, req_text(row, "symbol"));
    const FuturesKind kind = futures_symbol_kind(map, o.instrument.symbol, coinm);
    o.instrument.market = kind.market;
    o.stream = std::string(kind.stream);
    KAVRO_TRY(o.external_id, req_text(row, "orderId"));
    // The original type is preferred because a conditional order can show another type once
    // triggered, and the level check below needs the conditional one. With neither field the type
    // is empty text, which maps to Other and to no level.
    std::string type = json_field_text(row, "origType").value_or(json_field_text(row, "type").value_or(""));
    KAVRO_TRY(o.created_at, req_time(row, "time"));
    auto reduce = json_field_bool(row, "reduceOnly");
    auto close = json_field_bool(row, "closePosition");
    KAVRO_TRY(auto stop, opt_dec(row, "stopPrice"));
    o.stop_price = non_zero(stop);
    // Only an order that reduces or closes a position, and has a trigger price, protects anything.
    // A stop used to open a position fails this test and stays a plain order.
    if ((reduce.value_or(false) || close.value_or(false)) && o.stop_price) {
      if (auto lk = binance_level_kind(type)) {
        // The event copies instrument, id, time and price from the order, so these must be set
        // before this point and before the order is moved into the list.
        db::LevelEvent ev;
        ev.instrument = o.instrument;
        ev.kind = *lk;
        ev.time = o.created_at;
        ev.price = o.stop_price;
        ev.order_external_id = o.external_id;
        ev.source = core::LevelSource::Broker;
        out.levels.push_back(std::move(ev));
      }
    }
    KAVRO_TRY(auto side, req_text(row, "side"));
    KAVRO_TRY(o.side, binance_order_side(side));
    o.position_side = binance_position_side(json_field_text(row, "positionSide"));
    o.order_type = binance_futures_order_type(type);
    KAVRO_TRY(auto status, req_text(row, "status"));
    o.status = binance_order_status(status);
    KAVRO_TRY(auto qty, opt_dec(row, "origQty"));
    o.qty = qty.value_or(Decimal::from_i64(0));
    KAVRO_TRY(o.filled_qty, opt_dec(row, "executedQty"));
    KAVRO_TRY(auto price, opt_dec(row, "price"));
    o.price = non_zero(price);
    KAVRO_TRY(auto avg, opt_dec(row, "avgPrice"));
    o.avg_price = non_zero(avg);
    // An explicit reduceOnly is kept as sent, true or false. Only when it is missing does
    // closePosition=true imply it; with neither, the field stays unknown rather than false.
    o.reduce_only = reduce ? reduce : (close.value_or(false) ? std::optional<bool>(true) : std::nullopt);
    o.updated_at = json_field_epoch_ms(row, "updateTime");
    o.raw = std::move(row);
    o.source = core::SourceKind::Api;
    out.orders.push_back(std::move(o));
  }
  return out;
}

// Converts futures fills. The side comes as text here, not as a buyer flag as on spot, and rows
// may also carry a position side and realized PnL.
std::expected<std::vector<db::Execution>, ConnectorError> binance_futures_trade_rows(Value reply,
                                                                                   const FuturesSymbolMap& map,
                                                                                   bool coinm) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  std::vector<db::Execution> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    db::Execution e;
    KAVRO_TRY(e.instrument.symbol, req_text(row, "symbol"));
    const FuturesKind kind = futures_symbol_kind(map, e.instrument.symbol, coinm);
    e.instrument.market = kind.market;
    e.stream = std::string(kind.stream);
    // The quote amount is taken only for the usdm stream. The test uses the row's resolved stream
    // instead of the coinm argument, since the map can override the latter.
    if (kind.stream == "usdm") {
      KAVRO_TRY(auto q, opt_dec(row, "quoteQty"));
      e.quote_qty = positive(q);
    }
    KAVRO_TRY(e.external_id, req_text(row, "id"));
    e.id_scope = e.instrument.symbol;  // trade ids are numbered per symbol
    e.order_external_id = json_field_text(row, "orderId");
    KAVRO_TRY(auto side, req_text(row, "side"));
    KAVRO_TRY(e.side, binance_order_side(side));
    e.position_side = binance_position_side(json_field_text(row, "positionSide"));
    KAVRO_TRY(e.qty, json_field_decimal(row, "qty"));
    KAVRO_TRY(e.price, json_field_decimal(row, "price"));
    KAVRO_TRY(e.fee, opt_dec(row, "commission"));
    e.fee_asset = json_field_text(row, "commissionAsset");
    e.is_maker = json_field_bool(row, "maker");
    KAVRO_TRY(e.realized_pnl, opt_dec(row, "realizedPnl"));
    e.pnl_asset = json_field_text(row, "marginAsset");
    // PnL without a stated margin asset is assumed to be in the fee's asset, so fee_asset has to
    // be filled in before this.
    if (!e.pnl_asset) e.pnl_asset = e.fee_asset;
    KAVRO_TRY(e.time, req_time(row, "time"));
    e.raw = std::move(row);
    e.quality = core::DataQuality::Complete;
    e.source = core::SourceKind::Api;
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// Separate from binance_order_status because conditional orders use their own set of state names.
// Both spellings of cancelled are accepted, and a missing state becomes Other.
OrderStatus algo_status(const std::optional<std::string>& t) {
  if (!t) return OrderStatus::Other;
  if (*t == "NEW") return OrderStatus::New;
  if (*t == "CANCELED" || *t == "CANCELLED") return OrderStatus::Canceled;
  if (*t == "REJECTED") return OrderStatus::Rejected;
  if (*t == "FINISHED" || *t == "TRIGGERED") return OrderStatus::Filled;
  if (*t == "EXPIRED") return OrderStatus::Expired;
  return OrderStatus::Other;
}

}  // namespace

// Reads conditional orders from their own feed into the same shape as regular ones. Besides the
// level of the order itself, a row can carry attached stop-loss and take-profit triggers, so one
// order may add several level events.
std::expected<OrdersAndLevels, ConnectorError> binance_algo_order_rows(Value reply, const FuturesSymbolMap& map,
                                                                      bool coinm) {
  KAVRO_TRY(auto* rows, list_reply(reply));
  OrdersAndLevels out;
  for (auto& row : *rows) {
    db::Order o;
    KAVRO_TRY(o.instrument.symbol, req_text(row, "symbol"));
    const FuturesKind kind = futures_symbol_kind(map, o.instrument.symbol, coinm);
    o.instrument.market = kind.market;
    o.stream = std::string(kind.stream);
    KAVRO_TRY(auto algo_id, req_text(row, "algoId"));
    // The prefix keeps these ids apart from those of regular orders, which are numbered
    // separately: algo:123 and 123 are different orders.
    o.external_id = "algo:" + algo_id;
    const std::string type = json_field_text(row, "orderType").value_or("");
    o.status = algo_status(json_field_text(row, "algoStatus"));
    KAVRO_TRY(o.created_at, req_time(row, "createTime"));
    o.updated_at = json_field_epoch_ms(row, "updateTime");
    KAVRO_TRY(auto trigger, opt_dec(row, "triggerPrice"));
    o.stop_price = non_zero(trigger);
    auto reduce = json_field_bool(row, "reduceOnly");
    auto close = json_field_bool(row, "closePosition");
    KAVRO_TRY(auto tp, opt_dec(row, "tpTriggerPrice"));
    o.tp = non_zero(tp);
    KAVRO_TRY(auto sl, opt_dec(row, "slTriggerPrice"));
    o.sl = non_zero(sl);
    // Captures the order by reference and reads its instrument and id when called, so both must
    // already be set. An empty price means the level no longer applies.
    auto event = [&](LevelKind k, std::int64_t time, std::optional<Decimal> price) {
      db::LevelEvent ev;
      ev.instrument = o.instrument;
      ev.kind = k;
      ev.time = time;
      ev.price = price;
      ev.order_external_id = o.external_id;
      ev.source = core::LevelSource::Broker;
      out.levels.push_back(std::move(ev));
    };
    if (auto lk = binance_level_kind(type);
        lk && o.stop_price && (reduce.value_or(false) || close.value_or(false))) {
      event(*lk, o.created_at, o.stop_price);
      // A cancelled or expired order no longer protects the position, so a second event without a
      // price ends its level. Created at 1000 with price 90 and cancelled at 5000, it gives 90 at
      // 1000 and none at 5000. Without a later update time there is no moment to end it at, and
      // only the first event is written.
      if ((o.status == OrderStatus::Canceled || o.status == OrderStatus::Expired) && o.updated_at &&
          *o.updated_at > o.created_at) {
        event(*lk, *o.updated_at, std::nullopt);
      }
    }
    // The attached triggers are recorded whether or not the order itself reduces a position,
    // because they describe the protection that comes with it.
    if (o.sl) event(LevelKind::StopLoss, o.created_at, o.sl);
    if (o.tp) event(LevelKind::TakeProfit, o.created_at, o.tp);
    KAVRO_TRY(auto side, req_text(row, "side"));
    KAVRO_TRY(o.side, binance_order_side(side));
    o.position_side = binance_position_side(json_field_text(row, "positionSide"));
    o.order_type = binance_futures_order_type(type);
    KAVRO_TRY(auto qty, opt_dec(row, "quantity"));
    o.qty = qty.value_or(Decimal::from_i64(0));
    KAVRO_TRY(auto price, opt_dec(row, "price"));
    o.price = non_zero(price);
    KAVRO_TRY(auto actual, opt_dec(row, "actualPrice"));
    // The price actually obtained fills the average; for an order that has not executed it is
    // absent or zero and the field stays empty.
    o.avg_price = non_zero(actual);
    o.reduce_only = reduce ? reduce : (close.value_or(false) ? std::optional<bool>(true) : std::nullopt);
    o.raw = std::move(row);
    o.source = core::SourceKind::Api;
    out.orders.push_back(std::move(o));
  }
  return out;
}

// Hashes the symbol and position side used as a key by binance_trigger_levels. Multiplying the
// first hash by 31 makes the order of the two strings matter, so a swapped pair does not simply
// hash alike. Unsigned overflow wraps and does no harm.
std::size_t TriggerKeyHash::operator()(const std::pair<std::string, std::string>& k) const {
  return std::hash<std::string>{}(k.first) * 31U ^ std::hash<std::string>{}(k.second);
}

// Gathers the current protective levels per symbol and position side from a list of conditional
// orders. Rows that neither reduce nor close a position are ignored, and a row without a position
// side is filed under BOTH.
std::expected<TriggerLevels, ConnectorError> binance_trigger_levels(const core::json::Array& rows) {
  TriggerLevels out;
  for (const auto& row : rows) {
    if (!flag_true(row, "reduceOnly") && !flag_true(row, "closePosition")) continue;
    KAVRO_TRY(auto symbol, req_text(row, "symbol"));
    std::string side = ascii_upper(json_field_text(row, "positionSide").value_or("BOTH"));
    const std::string type = json_field_text(row, "orderType").value_or("");
    KAVRO_TRY(auto trigger, opt_dec(row, "triggerPrice"));
    // The entry is created before the type is checked, so a reducing order of another type, such
    // as a trailing stop, leaves a key with no levels set.
    auto& entry = out[{std::move(symbol), std::move(side)}];
    const auto kind = binance_level_kind(type);
    if (!kind) continue;
    auto& slot = *kind == LevelKind::StopLoss ? entry.sl : entry.tp;
    // The first non-zero trigger wins and later ones are ignored: stops at 90 and then 85 for
    // BTCUSDT LONG leave sl at 90. The result therefore depends on the order of the rows. A zero
    // or missing trigger leaves the slot open for the next row.
    if (!slot) slot = non_zero(trigger);
  }
  return out;
}

}  // namespace kavro::connectors::binance
