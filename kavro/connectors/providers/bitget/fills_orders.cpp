// Classic fills, orders and plan orders, with the helpers every Bitget reader shares.
#include "kavro/connectors/providers/bitget/parsers.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::bitget {

using core::Decimal;
using core::MarketType;
using core::OrderStatus;
using core::OrderType;
using core::PositionSide;
using core::Side;

namespace {

ConnectorError missing(std::string_view key) {
  return ConnectorError::unexpected_response("campo '" + std::string(key) + "' mancante");
}

// The view points into the optional passed in. With a temporary, as in the order parsers, it holds
// until the end of the full expression, so it must not be stored in a variable.
std::string_view or_empty(const std::optional<std::string>& t) { return t ? std::string_view(*t) : std::string_view(); }

// The catalogue entry of an upper-cased symbol, and whether it was there.
std::pair<CatalogueEntry, bool> lookup(const FuturesCatalogue& catalogue, const std::string& symbol) {
  auto it = catalogue.find(symbol);
  // A miss returns a default-built entry. The flag tells it apart from a real one: the fill parser
  // reads it to grade quality, while the order and plan parsers take just the entry.
  if (it == catalogue.end()) return {CatalogueEntry{}, false};
  return {it->second, true};
}

// Fails both when the field is absent and when its text is unknown. The futures parsers read the
// side themselves, since there it has to be combined with tradeSide.
std::expected<Side, ConnectorError> required_side(const Value& item) {
  auto side = json_field_text(item, "side");
  if (!side) return std::unexpected(missing("side"));
  return bitget_side(*side);
}

}  // namespace

// Changes the bytes A to Z alone, whatever the locale, so UTF-8 text outside ASCII passes through
// intact.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Brings a timestamp of unknown unit to milliseconds by its magnitude: up to 1e11 it is read as
// seconds, up to 1e14 as milliseconds, up to 1e17 as microseconds, above that as nanoseconds. So
// 1700000000 becomes 1700000000000, and 1700000000000000 is divided by 1000 to the same value.
std::optional<std::int64_t> bitget_time_opt(const Value& item, std::string_view key) {
  auto v = json_field_i64_opt(item, key);
  if (!v) return std::nullopt;
  const std::int64_t x = *v;
  // Absolute value without signed overflow: adding 1 before the negation and again after the cast
  // to unsigned lets even the smallest int64 through, which has no positive counterpart.
  const std::uint64_t a = x < 0 ? static_cast<std::uint64_t>(-(x + 1)) + 1 : static_cast<std::uint64_t>(x);
  // The bound also protects the product: at most 1e11 * 1000 = 1e14, far inside int64.
  if (a <= 100'000'000'000ULL) return x * 1000;
  if (a <= 100'000'000'000'000ULL) return x;
  if (a <= 100'000'000'000'000'000ULL) return x / 1000;
  return x / 1'000'000;
}

std::expected<std::int64_t, ConnectorError> bitget_time(const Value& item, std::string_view key) {
  auto t = bitget_time_opt(item, key);
  if (!t) return std::unexpected(missing(key));
  return *t;
}

// Reads a zero as "not set", for prices where 0 stands for no level or no limit. Absent and zero
// both come back empty, while a value that can't be read as a decimal stays an error.
std::expected<std::optional<Decimal>, ConnectorError> json_field_decimal_nonzero(const Value& item,
                                                                                std::string_view key) {
  KAVRO_TRY(auto d, json_field_decimal_opt(item, key));
  if (d && d->is_zero()) return std::optional<Decimal>{};
  return d;
}

std::expected<Side, ConnectorError> bitget_side(std::string_view text) {
  const std::string l = ascii_lower(text);
  if (l == "buy") return Side::Buy;
  if (l == "sell") return Side::Sell;
  return std::unexpected(ConnectorError::unexpected_response("lato sconosciuto: " + l));
}

// Works out the executed side and the position it acts on from Bitget's side and tradeSide. The
// order of the tests matters: one-way fills are taken out first, then the exact words, then the
// longer names by their ending.
std::expected<std::pair<Side, PositionSide>, ConnectorError> bitget_trade_side(std::string_view side,
                                                                               std::optional<std::string_view> trade) {
  KAVRO_TRY(Side s, bitget_side(side));
  const std::string t = ascii_lower(trade.value_or(""));
  const auto own = s == Side::Buy ? PositionSide::Long : PositionSide::Short;
  const auto ends_with = [&](std::string_view suffix) { return t.ends_with(suffix); };
  // One-way mode, or no tradeSide at all: the side is taken as written and the position has no
  // direction of its own.
  if (t.find("single") != std::string::npos || t.empty()) return std::pair{s, PositionSide::Both};
  // With a plain "close" the side names the position being closed, not the trade, so it is
  // flipped: buy + close gives Sell on Long, sell + close gives Buy on Short.
  if (t == "close") return std::pair{s == Side::Buy ? Side::Sell : Side::Buy, own};
  if (t == "open") return std::pair{s, own};
  // These endings fix both values by themselves, so the incoming side is ignored, though it still
  // had to be a valid one. A prefix in front of close_long makes no difference.
  if (ends_with("close_long")) return std::pair{Side::Sell, PositionSide::Long};
  if (ends_with("close_short")) return std::pair{Side::Buy, PositionSide::Short};
  return std::pair{s, PositionSide::Both};
}

// The filled quantity matters just for the statuses of an open order: "live" with 0.5 filled
// becomes PartiallyFilled, with 0 it stays New. Matching is case-sensitive, and unknown text
// becomes Other rather than an error.
OrderStatus bitget_order_status(std::string_view status, const Decimal& filled) {
  if (status == "new" || status == "live" || status == "init" || status == "not_trigger") {
    return filled.is_positive() ? OrderStatus::PartiallyFilled : OrderStatus::New;
  }
  if (status == "filled" || status == "full_fill") return OrderStatus::Filled;
  if (status == "canceled" || status == "cancelled") return OrderStatus::Canceled;
  if (status == "partial_fill" || status == "partially_filled") return OrderStatus::PartiallyFilled;
  return OrderStatus::Other;
}

// Adds up the fee entries that share one coin. Accepts an object, an array, or either of them as
// JSON text; no detail at all gives an empty summary. With negate the sign is turned, so a
// reported -0.1 becomes a fee of 0.1.
std::expected<FeeSummary, ConnectorError> bitget_fee_detail(const Value* detail, std::string_view amount_key,
                                                            bool negate) {
  FeeSummary out;
  // Bitget writes the detail as JSON inside a string in its order replies ("[]", "[{...}]").
  std::optional<Value> unpacked;
  if (detail != nullptr && detail->is_string()) {
    const std::string& text = *detail->as_string();
    if (text.empty()) return out;
    auto parsed = core::json::parse(text);
    // A bare number, string or boolean inside the text is refused like broken JSON, while a JSON
    // null passes and yields no entries.
    if (!parsed || !(parsed->is_object() || parsed->is_array() || parsed->is_null())) {
      return std::unexpected(field_invalid("feeDetail"));
    }
    unpacked = std::move(*parsed);
    // From here detail points into unpacked, which is declared outside this block so that the
    // entries viewed below stay alive through the loop.
    detail = &*unpacked;
  }
  std::span<const Value> entries;
  if (detail != nullptr && detail->is_object()) {
    // A lone object is viewed as an array of one, so the loop handles both shapes.
    entries = std::span<const Value>(detail, 1);
  } else if (detail != nullptr && detail->as_array() != nullptr) {
    entries = *detail->as_array();
  }
  bool coin_set = false;
  for (const Value& entry : entries) {
    KAVRO_TRY(auto amount, json_field_decimal_opt(entry, amount_key));
    if (!amount) continue;
    auto coin = json_field_text(entry, "feeCoin");
    // The first coin found names the total. An entry with an amount but no coin is added to the
    // total and leaves the choice open for a later entry.
    if (!coin_set) {
      out.coin = std::move(coin);
      coin_set = out.coin.has_value();
    } else if (coin && coin != out.coin) {
      // Amounts in another coin can't be added, so they are left out and flagged. With negate, BNB
      // -1, USDT -2, BNB -3 gives a total of 4 BNB and mixed set, which the fill parsers turn into
      // Partial quality.
      out.mixed = true;
      continue;
    }
    const Decimal add = negate ? -*amount : *amount;
    if (!out.total) {
      out.total = add;
    } else if (auto sum = out.total->checked_add(add)) {
      out.total = *sum;
    } else {
      return std::unexpected(ConnectorError::unexpected_response("campo '" + std::string(amount_key) +
                                                                 "': somma fuori intervallo"));
    }
  }
  return out;
}

// Turns the stop loss and take profit preset on an order into level events dated at the given
// time, stop loss first. An absent price gives no event, because an event without a price marks
// the end of a level in parse_bitget_plan_order.
std::vector<db::LevelEvent> bitget_order_levels(std::int64_t time, const db::InstrumentKey& instrument,
                                                const std::string& order_id, std::optional<Decimal> sl,
                                                std::optional<Decimal> tp) {
  std::vector<db::LevelEvent> out;
  const auto push = [&](std::optional<Decimal> price, core::LevelKind kind) {
    if (!price) return;
    db::LevelEvent e;
    e.time = time;
    e.kind = kind;
    e.price = price;
    e.instrument = instrument;
    e.order_external_id = order_id;
    e.source = core::LevelSource::Broker;
    out.push_back(std::move(e));
  };
  push(sl, core::LevelKind::StopLoss);
  push(tp, core::LevelKind::TakeProfit);
  return out;
}

namespace {

// The guard keeps find from being called on a value that isn't an object; null means no detail,
// which bitget_fee_detail accepts.
const Value* fee_detail_of(const Value& item) { return item.is_object() ? item.find("feeDetail") : nullptr; }

// Absent stays unknown instead of becoming false; a present value other than the exact text
// "maker" counts as taker.
std::optional<bool> maker_of(const Value& item) {
  auto scope = json_field_text(item, "tradeScope");
  if (!scope) return std::nullopt;
  return *scope == "maker";
}

}  // namespace

// One bad or missing required field fails the whole fill instead of yielding a half-filled row.
// Optional here are the order id, the quote amount, the maker flag and the fee.
std::expected<db::Execution, ConnectorError> parse_bitget_spot_fill(const Value& item) {
  KAVRO_TRY(auto fee, bitget_fee_detail(fee_detail_of(item), "totalFee", true));
  db::Execution e;
  KAVRO_TRY(e.external_id, json_field_text_req(item, "tradeId"));
  KAVRO_TRY(auto symbol, json_field_text_req(item, "symbol"));
  e.order_external_id = json_field_text(item, "orderId");
  KAVRO_TRY(e.side, required_side(item));
  KAVRO_TRY(e.qty, json_field_decimal(item, "size"));
  KAVRO_TRY(e.price, json_field_decimal(item, "priceAvg"));
  KAVRO_TRY(e.quote_qty, json_field_decimal_opt(item, "amount"));
  e.is_maker = maker_of(item);
  KAVRO_TRY(e.time, bitget_time(item, "cTime"));
  e.stream = "spot";
  e.instrument = db::InstrumentKey{std::move(symbol), MarketType::Spot};
  e.position_side = PositionSide::Both;
  e.fee = fee.total;
  e.fee_asset = fee.coin;
  e.source = core::SourceKind::Api;
  e.quality = fee.mixed ? core::DataQuality::Partial : core::DataQuality::Complete;
  e.raw = item;
  return e;
}

// Differs from the spot fill in taking its market from the catalogue and its sides from side and
// tradeSide together. A symbol the catalogue lacks does not fail the fill: it gets the default
// entry's market and Partial quality.
std::expected<db::Execution, ConnectorError> parse_bitget_futures_fill(const Value& item,
                                                                      std::string_view product_type,
                                                                      const FuturesCatalogue& catalogue) {
  KAVRO_TRY(auto raw_symbol, json_field_text_req(item, "symbol"));
  std::string symbol = ascii_upper(raw_symbol);
  auto [entry, known] = lookup(catalogue, symbol);
  KAVRO_TRY(auto fee, bitget_fee_detail(fee_detail_of(item), "totalFee", true));
  auto side = json_field_text(item, "side");
  if (!side) return std::unexpected(missing("side"));
  auto trade_side = json_field_text(item, "tradeSide");
  KAVRO_TRY(auto sides, bitget_trade_side(*side, trade_side ? std::optional<std::string_view>(*trade_side)
                                                            : std::optional<std::string_view>()));
  // The settlement coin is sought in three steps: the catalogue, the row's own marginCoin, then
  // the product type. The last gives USDT or USDC for those two products and nothing for
  // COIN-FUTURES, as no base coin is passed.
  std::optional<std::string> settle = entry.settle;
  if (!settle) {
    if (auto margin = json_field_text(item, "marginCoin")) {
      settle = ascii_upper(*margin);
    } else {
      settle = bitget_settle_coin(product_type, std::nullopt);
    }
  }
  db::Execution e;
  KAVRO_TRY(e.external_id, json_field_text_req(item, "tradeId"));
  e.order_external_id = json_field_text(item, "orderId");
  KAVRO_TRY(e.qty, json_field_decimal(item, "baseVolume"));
  KAVRO_TRY(e.price, json_field_decimal(item, "price"));
  KAVRO_TRY(e.quote_qty, json_field_decimal_opt(item, "quoteVolume"));
  e.is_maker = maker_of(item);
  KAVRO_TRY(e.realized_pnl, json_field_decimal_opt(item, "profit"));
  KAVRO_TRY(e.time, bitget_time(item, "cTime"));
  e.stream = ascii_lower(product_type);
  e.instrument = db::InstrumentKey{std::move(symbol), entry.market};
  e.side = sides.first;
  e.position_side = sides.second;
  e.fee = fee.total;
  e.fee_asset = fee.coin;
  e.pnl_asset = std::move(settle);
  e.source = core::SourceKind::Api;
  e.quality = (!known || fee.mixed) ? core::DataQuality::Partial : core::DataQuality::Complete;
  e.raw = item;
  return e;
}

// Builds the order and, from its preset prices, the level events that go with it. A missing
// baseVolume counts as nothing filled, and a missing size falls back to the filled quantity.
std::expected<OrderWithLevels, ConnectorError> parse_bitget_spot_order(const Value& item) {
  db::Order o;
  KAVRO_TRY(o.external_id, json_field_text_req(item, "orderId"));
  KAVRO_TRY(auto symbol, json_field_text_req(item, "symbol"));
  KAVRO_TRY(o.side, required_side(item));
  const std::string order_type = json_field_text(item, "orderType").value_or("");
  KAVRO_TRY(auto filled_opt, json_field_decimal_opt(item, "baseVolume"));
  const Decimal filled = filled_opt.value_or(Decimal{});
  KAVRO_TRY(auto size, json_field_decimal_opt(item, "size"));
  o.qty = size.value_or(filled);
  // Bitget states the size of a market buy in quote coin, so the filled base volume is used
  // instead. With size 100 USDT and baseVolume 0.002 the quantity is 0.002, not 100.
  if (order_type == "market" && o.side == Side::Buy) o.qty = filled;
  KAVRO_TRY(o.created_at, bitget_time(item, "cTime"));
  KAVRO_TRY(o.sl, json_field_decimal_nonzero(item, "presetStopLossPrice"));
  KAVRO_TRY(o.tp, json_field_decimal_nonzero(item, "presetTakeProfitPrice"));
  KAVRO_TRY(o.stop_price, json_field_decimal_nonzero(item, "triggerPrice"));
  o.status = bitget_order_status(or_empty(json_field_text(item, "status")), filled);
  KAVRO_TRY(o.price, json_field_decimal_nonzero(item, "price"));
  KAVRO_TRY(o.avg_price, json_field_decimal_nonzero(item, "priceAvg"));
  o.updated_at = bitget_time_opt(item, "uTime");
  if (order_type == "limit") {
    // A trigger price turns a limit order into a stop-limit and, below, a market order into a
    // stop. This relies on zero triggers having been dropped when stop_price was read.
    o.order_type = o.stop_price ? OrderType::StopLimit : OrderType::Limit;
  } else if (order_type == "market") {
    o.order_type = o.stop_price ? OrderType::Stop : OrderType::Market;
  } else {
    o.order_type = OrderType::Other;
  }
  o.stream = "spot";
  o.instrument = db::InstrumentKey{std::move(symbol), MarketType::Spot};
  o.position_side = PositionSide::Both;
  o.filled_qty = filled;
  o.source = core::SourceKind::Api;
  o.raw = item;
  OrderWithLevels out;
  // Must come before the move of o below, since the levels are built from its instrument, id and
  // prices.
  out.levels = bitget_order_levels(o.created_at, o.instrument, o.external_id, o.sl, o.tp);
  out.order = std::move(o);
  return out;
}

// Follows the spot parser, but reads the take profit from presetStopSurplusPrice, resolves the
// sides through tradeSide and takes size as the quantity for market buys too.
std::expected<OrderWithLevels, ConnectorError> parse_bitget_futures_order(const Value& item,
                                                                         std::string_view product_type,
                                                                         const FuturesCatalogue& catalogue) {
  db::Order o;
  KAVRO_TRY(o.external_id, json_field_text_req(item, "orderId"));
  KAVRO_TRY(auto raw_symbol, json_field_text_req(item, "symbol"));
  std::string symbol = ascii_upper(raw_symbol);
  const auto entry = lookup(catalogue, symbol).first;
  auto side = json_field_text(item, "side");
  if (!side) return std::unexpected(missing("side"));
  auto trade_side = json_field_text(item, "tradeSide");
  KAVRO_TRY(auto sides, bitget_trade_side(*side, trade_side ? std::optional<std::string_view>(*trade_side)
                                                            : std::optional<std::string_view>()));
  KAVRO_TRY(auto filled_opt, json_field_decimal_opt(item, "baseVolume"));
  const Decimal filled = filled_opt.value_or(Decimal{});
  KAVRO_TRY(o.created_at, bitget_time(item, "cTime"));
  KAVRO_TRY(o.sl, json_field_decimal_nonzero(item, "presetStopLossPrice"));
  KAVRO_TRY(o.tp, json_field_decimal_nonzero(item, "presetStopSurplusPrice"));
  const bool liquidation = json_field_text(item, "orderSource") == std::optional<std::string>("liquidation");
  const std::string order_type = json_field_text(item, "orderType").value_or("");
  auto status = json_field_text(item, "status");
  // The status may come under either of two names; "state" is read just when "status" is absent.
  if (!status) status = json_field_text(item, "state");
  o.status = bitget_order_status(or_empty(status), filled);
  KAVRO_TRY(auto size, json_field_decimal_opt(item, "size"));
  o.qty = size.value_or(filled);
  KAVRO_TRY(o.price, json_field_decimal_nonzero(item, "price"));
  KAVRO_TRY(o.avg_price, json_field_decimal_nonzero(item, "priceAvg"));
  if (auto reduce = json_field_text(item, "reduceOnly")) o.reduce_only = ascii_lower(*reduce) == "yes";
  o.updated_at = bitget_time_opt(item, "uTime");
  // Liquidation is tested first, so a forced order keeps that type even when orderType says market
  // or limit.
  if (liquidation) {
    o.order_type = OrderType::Liquidation;
  } else if (order_type == "limit") {
    o.order_type = OrderType::Limit;
  } else if (order_type == "market") {
    o.order_type = OrderType::Market;
  } else {
    o.order_type = OrderType::Other;
  }
  o.stream = ascii_lower(product_type);
  o.instrument = db::InstrumentKey{std::move(symbol), entry.market};
  o.side = sides.first;
  o.position_side = sides.second;
  o.filled_qty = filled;
  o.source = core::SourceKind::Api;
  o.raw = item;
  OrderWithLevels out;
  out.levels = bitget_order_levels(o.created_at, o.instrument, o.external_id, o.sl, o.tp);
  out.order = std::move(o);
  return out;
}

// Turns a trigger order into the history of one level: an event that sets the price and, once the
// order has ended, a second one without a price that clears it. Plan types that are neither take
// profit nor stop loss give an empty list, not an error.
std::expected<std::vector<db::LevelEvent>, ConnectorError> parse_bitget_plan_order(const Value& item,
                                                                                  const FuturesCatalogue& catalogue) {
  std::vector<db::LevelEvent> out;
  const std::string plan_type = json_field_text(item, "planType").value_or("");
  core::LevelKind kind{};
  if (plan_type.find("profit") != std::string::npos) {
    // Matching by part of the name covers variants such as pos_profit and profit_plan alike.
    kind = core::LevelKind::TakeProfit;
  } else if (plan_type.find("loss") != std::string::npos || plan_type == "moving_plan") {
    kind = core::LevelKind::StopLoss;
  } else {
    return out;
  }
  KAVRO_TRY(auto trigger, json_field_decimal_nonzero(item, "triggerPrice"));
  // Without a trigger price there is no level to record. This test comes before the required
  // fields, so such a row is skipped even if its symbol is missing.
  if (!trigger) return out;
  KAVRO_TRY(auto raw_symbol, json_field_text_req(item, "symbol"));
  std::string symbol = ascii_upper(raw_symbol);
  const auto entry = lookup(catalogue, symbol).first;
  db::LevelEvent first;
  first.order_external_id = json_field_text(item, "orderId");
  KAVRO_TRY(first.time, bitget_time(item, "cTime"));
  first.instrument = db::InstrumentKey{std::move(symbol), entry.market};
  first.price = trigger;
  first.kind = kind;
  first.source = core::LevelSource::Broker;
  // Pushed as a copy, because first is used again below as the base of the closing event.
  out.push_back(first);
  const std::string plan_status = json_field_text(item, "planStatus").value_or("");
  if (plan_status == "executed" || plan_status == "cancelled" || plan_status == "fail_execute") {
    // The closing event needs an update time not earlier than the creation time; otherwise the
    // clearing would sort before the level it ends, so it is left out.
    if (auto u = bitget_time_opt(item, "uTime"); u && *u >= first.time) {
      db::LevelEvent end = first;
      end.time = *u;
      end.price.reset();
      out.push_back(std::move(end));
    }
  }
  return out;
}

}  // namespace kavro::connectors::bitget
