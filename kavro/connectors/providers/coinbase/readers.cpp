/*
 * Converts Coinbase's JSON replies into the program's own records: instruments, executions, orders
 * with their stop and target levels, balances, equity, positions and ledger entries. The functions
 * do no I/O and keep no state, so the caller supplies the snapshot time and the product table.
 * Three outcomes are kept apart: a record, an empty optional for a row that is valid but not
 * wanted, and an error for a required field that is missing or unreadable. Fills, orders and
 * positions all find their market through coinbase_product_key, so one product id is classed by
 * the same rule in each of them before positions narrow it to derivatives.
 */
#include "kavro/connectors/providers/coinbase/readers.hpp"

#include <fmt/format.h>

#include "kavro/connectors/providers/coinbase/request.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/result.hpp"

namespace kavro::connectors::coinbase {

using core::Decimal;
using core::MarketType;

namespace {

// Has static lifetime, so the references that `sub` hands out stay valid after the call.
const Value kNull;

// The member when it is an object, else null (every field of it then absent).
const Value& sub(const Value& object, std::string_view key) {
  // Because a missing object reads as null, calls can be nested, as in sub(sub(a, "x"), "y"),
  // without a test at each level.
  const Value* v = object.find(key);
  return v != nullptr && v->is_object() ? *v : kNull;
}

// False for a missing member, for one that is not a string and for any difference in case, so
// callers can treat all of these as "not that value".
bool is_text(const Value& object, std::string_view key, std::string_view expected) {
  const Value* v = object.find(key);
  const std::string* s = v != nullptr ? v->as_string() : nullptr;
  return s != nullptr && *s == expected;
}

// The second name is consulted when the first yields no text.
std::optional<std::string> first_text(const Value& object, std::string_view a, std::string_view b) {
  if (auto t = json_field_text(object, a)) return t;
  return json_field_text(object, b);
}

}  // namespace

// For fields where zero means "not set": "0" gives an empty optional, "0.01" gives 0.01. Text that
// is not a number is still an error and is not turned into empty.
std::expected<std::optional<Decimal>, ConnectorError> json_field_decimal_nonzero_opt(const Value& object,
                                                                                    std::string_view key) {
  KAVRO_TRY(auto d, json_field_decimal_opt(object, key));
  if (d && d->is_zero()) return std::optional<Decimal>{};
  return d;
}

// ---- products ----------------------------------------------------------------

std::expected<core::Instrument, ConnectorError> coinbase_product_to_instrument(const Value& product) {
  KAVRO_TRY(auto id, json_field_text_req(product, "product_id"));
  const Value* details_ptr = product.find("future_product_details");
  const bool has_details = details_ptr != nullptr && details_ptr->is_object();
  // Bound to kNull when the product has no futures details, so the reads below need no branches
  // and simply find nothing.
  const Value& details = has_details ? *details_ptr : kNull;
  const auto type = json_field_text(product, "product_type");
  MarketType market = MarketType::Other;
  // `type` is optional. When it is absent none of the comparisons hold and the market stays Other.
  if (type == "SPOT") {
    market = MarketType::Spot;
  } else if (type == "FUTURE") {
    // A future without details, or with any other expiry type, becomes a dated future.
    market = is_text(details, "contract_expiry_type", "PERPETUAL") ? MarketType::Perpetual : MarketType::Futures;
  } else if (type == "EQUITY") {
    market = MarketType::Stocks;
  }
  core::Instrument inst = core::Instrument::make(
      id, market, market == MarketType::Stocks ? core::AssetClass::Stocks : core::AssetClass::Crypto);
  inst.base = first_text(product, "base_currency_id", "base_display_symbol");
  inst.quote = first_text(product, "quote_currency_id", "quote_display_symbol");
  // The product's settlement currency is taken to be its quote currency.
  inst.settle = inst.quote;
  KAVRO_TRY(auto contract, json_field_decimal_opt(details, "contract_size"));
  // Without a contract size, the value set by Instrument::make stays.
  if (contract) inst.contract_size = *contract;
  KAVRO_TRY(auto price_inc, json_field_decimal_nonzero_opt(product, "price_increment"));
  KAVRO_TRY(auto quote_inc, json_field_decimal_nonzero_opt(product, "quote_increment"));
  // price_increment wins and quote_increment fills in. With "0" for the first and "0.01" for the
  // second the tick is 0.01, since a zero increment counts as absent.
  inst.tick_size = price_inc ? price_inc : quote_inc;
  KAVRO_TRY(auto base_inc, json_field_decimal_nonzero_opt(product, "base_increment"));
  inst.qty_step = base_inc;
  if (market == MarketType::Futures) {
    // Expiry is optional: a text that cannot be read leaves it empty and does not reject the
    // product. A perpetual gets none even if the details carry a date.
    if (auto expiry = json_field_text(details, "contract_expiry")) inst.expiry = coinbase_time_text_opt(*expiry);
  }
  if (auto display = json_field_text(product, "display_name")) inst.display = *display;
  if (has_details) inst.description = json_field_text(details, "contract_root_unit");
  return inst;
}

// Looks the id up in the table first and otherwise infers from its shape. The last member of the
// result tells the two apart, and coinbase_fill_to_execution lowers the data quality when it is
// false.
CoinbaseProductKey coinbase_product_key(std::string_view product_id, const CoinbaseProductTable& table) {
  if (auto it = table.find(product_id); it != table.end()) {
    return {it->second.base, it->second.quote, it->second.market, true};
  }
  const std::size_t dash = product_id.find('-');
  // Exactly one dash means a spot pair: "BTC-USD" gives base BTC and quote USD.
  if (dash != std::string_view::npos && product_id.find('-', dash + 1) == std::string_view::npos) {
    return {std::string(product_id.substr(0, dash)), std::string(product_id.substr(dash + 1)), MarketType::Spot,
            false};
  }
  // No dash, or two and more, is taken as a future. Base and quote stay empty because they cannot
  // be read from such an id.
  return {std::nullopt, std::nullopt, MarketType::Futures, false};
}

// ---- fills and orders ---------------------------------------------------------

std::expected<core::Side, ConnectorError> coinbase_side(std::string_view text) {
  std::string upper(text);
  // Converts ASCII letters by hand, so the result does not depend on the locale. "buy" and "BUY"
  // are both accepted, and the error text shows the uppercase form.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "BUY") return core::Side::Buy;
  if (upper == "SELL") return core::Side::Sell;
  return std::unexpected(ConnectorError::unexpected_response("lato sconosciuto: " + upper));
}

// The fill amount matters for open orders only: OPEN with 0 filled is New, OPEN with 0.5 filled is
// PartiallyFilled. A cancelled order stays Canceled even when part of it was filled.
core::OrderStatus coinbase_order_status(std::string_view status, const Decimal& filled) {
  using S = core::OrderStatus;
  if (status == "OPEN" || status == "EDIT_QUEUED") return filled.is_positive() ? S::PartiallyFilled : S::New;
  if (status == "PENDING" || status == "QUEUED") return S::New;
  if (status == "FILLED") return S::Filled;
  // A queued cancel is already reported as Canceled.
  if (status == "CANCELLED" || status == "CANCEL_QUEUED") return S::Canceled;
  if (status == "EXPIRED") return S::Expired;
  if (status == "FAILED") return S::Rejected;
  // An unknown status does not reject the order, unlike an unknown side.
  return S::Other;
}

// Used for order configurations, where the member's name tells the order's kind and its value
// holds the prices. The returned name and pointer refer into `object`, which must stay alive while
// they are used.
std::optional<std::pair<std::string_view, const Value*>> first_object_member(const Value& object,
                                                                           std::string_view field) {
  const Value* v = object.find(field);
  const auto* members = v != nullptr ? v->as_object() : nullptr;
  if (members == nullptr) return std::nullopt;
  // Members are kept in ascending byte order of their names.
  for (const auto& m : *members) {
    // Members that are not objects are skipped: in {"a": null, "b": {}} the result is "b".
    if (m.value.is_object()) return std::pair<std::string_view, const Value*>{m.key, &m.value};
  }
  return std::nullopt;
}

std::expected<std::optional<db::Execution>, ConnectorError> coinbase_fill_to_execution(
    const Value& fill, const CoinbaseProductTable& table) {
  // An entry with another trade_type is left out without an error; one with no trade_type at all
  // is treated as a fill.
  if (auto type = json_field_text(fill, "trade_type"); type && *type != "FILL") {
    return std::optional<db::Execution>{};
  }
  db::Execution e;
  KAVRO_TRY(e.external_id, json_field_text_req(fill, "entry_id"));
  e.stream = "advanced";
  KAVRO_TRY(auto product, json_field_text_req(fill, "product_id"));
  const CoinbaseProductKey key = coinbase_product_key(product, table);
  e.instrument = {product, key.market};
  e.order_external_id = json_field_text(fill, "order_id");
  KAVRO_TRY(e.price, json_field_decimal(fill, "price"));
  KAVRO_TRY(Decimal size, json_field_decimal(fill, "size"));
  bool estimated = false;
  e.qty = size;
  // The size may be given in quote currency and is then divided by the price: size 100 at price 50
  // gives qty 2 and quote_qty 100. A zero price cannot be divided by, so in that case the size is
  // stored as it came.
  if (json_field_bool(fill, "size_in_quote") == true && !e.price.is_zero()) {
    auto qty = Decimal::checked_div(size, e.price);
    if (!qty) return std::unexpected(ConnectorError::unexpected_response("campo 'size': quantità fuori scala"));
    e.qty = qty->normalize();
    e.quote_qty = size;
    estimated = true;
  }
  KAVRO_TRY(e.fee, json_field_decimal_opt(fill, "commission"));
  // Fees are booked in the quote currency. For an unlisted product whose id is not a plain pair,
  // the quote is empty and the fee has no asset.
  if (e.fee) e.fee_asset = key.quote;
  KAVRO_TRY(auto side_text, json_field_text_req(fill, "side"));
  KAVRO_TRY(e.side, coinbase_side(side_text));
  e.position_side = core::PositionSide::Both;
  // is_maker stays unset for any other indicator, so "unknown" is not confused with "taker".
  if (auto liq = json_field_text(fill, "liquidity_indicator")) {
    if (*liq == "MAKER") e.is_maker = true;
    if (*liq == "TAKER") e.is_maker = false;
  }
  KAVRO_TRY(auto time_text, json_field_text_req(fill, "trade_time"));
  // The trade time is required, so a text that cannot be parsed fails the fill.
  KAVRO_TRY(e.time, parse_rfc3339_ms(time_text));
  e.source = core::SourceKind::Api;
  // A computed quantity outranks the product lookup: the fill is Estimated even if the product is
  // known. Partial is left for exact sizes whose product had to be inferred.
  e.quality = estimated ? core::DataQuality::Estimated
                        : (key.known ? core::DataQuality::Complete : core::DataQuality::Partial);
  e.raw = fill;
  return std::optional<db::Execution>(std::move(e));
}

// Takes the later of the two times: sequence 1000 and trade 900 give 1000. A missing or unreadable
// time is passed over, and the result is empty when neither can be read.
std::optional<std::int64_t> coinbase_fill_cursor_time(const Value& fill) {
  std::optional<std::int64_t> best;
  for (std::string_view key : {"sequence_timestamp", "trade_time"}) {
    if (auto text = json_field_text(fill, key)) {
      if (auto t = coinbase_time_text_opt(*text); t && (!best || *t > *best)) best = t;
    }
  }
  return best;
}

namespace {

// The fields taken from an order's configuration. All are empty when the order has none.
struct Config {
  std::optional<Decimal> base_size;
  std::optional<Decimal> limit_price;
  std::optional<Decimal> stop_price;
  std::optional<Decimal> stop_trigger_price;
  bool trigger_bracket = false;
};

std::expected<Config, ConnectorError> read_config(const Value& order, std::string_view field) {
  Config c;
  auto member = first_object_member(order, field);
  // A missing configuration is not an error; the order is then described by its other fields.
  if (!member) return c;
  const Value& v = *member->second;
  // A prefix test, so variants that differ in the ending, such as trigger_bracket_gtc and
  // trigger_bracket_gtd, are all recognised.
  c.trigger_bracket = member->first.starts_with("trigger_bracket");
  // A zero base_size is kept as a value, while zero prices are read as not set.
  KAVRO_TRY(c.base_size, json_field_decimal_opt(v, "base_size"));
  KAVRO_TRY(c.limit_price, json_field_decimal_nonzero_opt(v, "limit_price"));
  KAVRO_TRY(c.stop_price, json_field_decimal_nonzero_opt(v, "stop_price"));
  KAVRO_TRY(c.stop_trigger_price, json_field_decimal_nonzero_opt(v, "stop_trigger_price"));
  return c;
}

// TWAP and SCALED orders are filed as Limit. Other is the answer for absent or unknown text, and
// coinbase_order_to_record may still refine it.
core::OrderType order_type_of(std::optional<std::string> text) {
  using T = core::OrderType;
  if (!text) return T::Other;
  if (*text == "MARKET") return T::Market;
  if (*text == "LIMIT" || *text == "TWAP" || *text == "SCALED") return T::Limit;
  if (*text == "STOP") return T::Stop;
  if (*text == "STOP_LIMIT") return T::StopLimit;
  if (*text == "LIQUIDATION") return T::Liquidation;
  return T::Other;
}

}  // namespace

// Reads the order's own configuration and the attached one, then decides which prices are order
// prices and which are protective levels. Each stop loss or take profit found is stored on the
// order and also emitted as a level event.
std::expected<OrderRecord, ConnectorError> coinbase_order_to_record(const Value& row,
                                                                    const CoinbaseProductTable& table) {
  OrderRecord out;
  db::Order& o = out.order;
  KAVRO_TRY(o.external_id, json_field_text_req(row, "order_id"));
  o.stream = "advanced";
  KAVRO_TRY(auto product, json_field_text_req(row, "product_id"));
  o.instrument = {product, coinbase_product_key(product, table).market};
  KAVRO_TRY(auto side_text, json_field_text_req(row, "side"));
  KAVRO_TRY(o.side, coinbase_side(side_text));
  o.position_side = core::PositionSide::Both;
  KAVRO_TRY(Config own, read_config(row, "order_configuration"));
  KAVRO_TRY(Config attached, read_config(row, "attached_order_configuration"));
  // An attached configuration of another kind holds no stop loss and take profit pair, so it is
  // emptied before its prices can be picked below.
  if (!attached.trigger_bracket) attached = Config{};
  o.order_type = order_type_of(json_field_text(row, "order_type"));
  // Applies when order_type gave nothing usable; a recognised type is not overridden.
  if (o.order_type == core::OrderType::Other && own.trigger_bracket) o.order_type = core::OrderType::Limit;
  KAVRO_TRY(auto filled, json_field_decimal_opt(row, "filled_size"));
  const Decimal filled_size = filled.value_or(Decimal::from_i64(0));
  KAVRO_TRY(auto status, json_field_text_req(row, "status"));
  o.status = coinbase_order_status(status, filled_size);
  // Without a base size, the filled size is the best quantity at hand, so qty equals filled_qty
  // for such orders.
  o.qty = own.base_size.value_or(filled_size);
  o.filled_qty = filled_size;
  // In a bracket the limit price is the target and the trigger price the stop. They go to tp and
  // sl below, and price and stop_price stay empty so that they are not taken for an entry.
  if (!own.trigger_bracket) {
    o.price = own.limit_price;
    o.stop_price = own.stop_price ? own.stop_price : own.stop_trigger_price;
  }
  KAVRO_TRY(o.avg_price, json_field_decimal_nonzero_opt(row, "average_filled_price"));
  // The order's own bracket comes first, the attached one fills in. An own bracket with limit 120
  // and trigger 90 gives tp 120, sl 90 and two level events.
  auto pick = [](std::optional<Decimal> a, std::optional<Decimal> b) { return a ? a : b; };
  o.sl = pick(own.trigger_bracket ? own.stop_trigger_price : std::nullopt, attached.stop_trigger_price);
  o.tp = pick(own.trigger_bracket ? own.limit_price : std::nullopt, attached.limit_price);
  KAVRO_TRY(auto created, json_field_text_req(row, "created_time"));
  KAVRO_TRY(o.created_at, parse_rfc3339_ms(created));
  if (auto updated = json_field_text(row, "last_update_time")) o.updated_at = coinbase_time_text_opt(*updated);
  o.source = core::SourceKind::Api;
  o.raw = row;
  // Copies time, instrument and order id from `o` when it is called, so these must be set before
  // the calls below.
  auto level = [&](core::LevelKind kind, const Decimal& price) {
    db::LevelEvent ev;
    // Levels are dated at the order's creation, even if the order was updated later.
    ev.time = o.created_at;
    ev.kind = kind;
    ev.price = price;
    ev.instrument = o.instrument;
    ev.order_external_id = o.external_id;
    ev.source = core::LevelSource::Broker;
    out.levels.push_back(std::move(ev));
  };
  if (o.sl) level(core::LevelKind::StopLoss, *o.sl);
  if (o.tp) level(core::LevelKind::TakeProfit, *o.tp);
  return out;
}

// ---- balances, equity, positions, key ------------------------------------------

std::expected<std::vector<db::BalanceSnapshot>, ConnectorError> coinbase_accounts_to_balances(const Value& reply,
                                                                                              std::int64_t time) {
  std::vector<db::BalanceSnapshot> rows;
  for (const Value& account : json_field_array(reply, "accounts")) {
    db::BalanceSnapshot b;
    b.time = time;
    const auto platform = json_field_text(account, "platform");
    // A missing or unknown platform falls back to the "spot" wallet.
    b.wallet = platform == "ACCOUNT_PLATFORM_INTX" ? "intx"
               : platform == "ACCOUNT_PLATFORM_CFM_CONSUMER" ? "cfm"
                                                             : "spot";
    KAVRO_TRY(b.asset, json_field_text_req(account, "currency"));
    KAVRO_TRY(auto available, json_field_decimal_opt(sub(account, "available_balance"), "value"));
    KAVRO_TRY(auto hold, json_field_decimal_opt(sub(account, "hold"), "value"));
    // An account without one of the two amounts counts it as zero; text that is present but not a
    // number is an error.
    b.available = available.value_or(Decimal::from_i64(0));
    b.locked = hold.value_or(Decimal::from_i64(0));
    // The total is the sum of both parts: 1.5 available and 0.5 on hold give 2. A sum out of the
    // decimal range fails the whole reply.
    auto total = Decimal::checked_add(*b.available, *b.locked);
    if (!total) return std::unexpected(ConnectorError::unexpected_response("campo 'hold': saldo fuori scala"));
    b.total = *total;
    b.source = core::SourceKind::Api;
    // Empty accounts are left out, so a missing asset means a zero balance. Funds entirely on hold
    // still give a row.
    if (b.total.is_zero()) continue;
    rows.push_back(std::move(b));
  }
  return rows;
}

std::expected<std::optional<db::EquitySnapshot>, ConnectorError> coinbase_portfolio_equity(
    const Value& breakdown, const Value* balance_summary, std::int64_t time) {
  const Value& balances = sub(sub(breakdown, "breakdown"), "portfolio_balances");
  const Value& total = sub(balances, "total_balance");
  KAVRO_TRY(auto equity, json_field_decimal_opt(total, "value"));
  // Without a total there is no equity to record: an empty success, not an error.
  if (!equity) return std::optional<db::EquitySnapshot>{};
  db::EquitySnapshot s;
  s.time = time;
  s.currency = json_field_text(total, "currency").value_or("USD");
  s.equity = equity;
  KAVRO_TRY(auto futures_pnl, json_field_decimal_opt(sub(balances, "futures_unrealized_pnl"), "value"));
  KAVRO_TRY(auto perp_pnl, json_field_decimal_opt(sub(balances, "perp_unrealized_pnl"), "value"));
  // One side is enough: futures 12 with no perpetual figure gives 12. With neither, the field
  // stays empty, which differs from a known zero.
  if (futures_pnl || perp_pnl) {
    auto sum = Decimal::checked_add(futures_pnl.value_or(Decimal::from_i64(0)), perp_pnl.value_or(Decimal::from_i64(0)));
    if (!sum) return std::unexpected(ConnectorError::unexpected_response("campo 'perp_unrealized_pnl': fuori scala"));
    s.unrealized_pnl = *sum;
  }
  // The summary is optional, and a null pointer leaves margin_used empty. Its content sits under a
  // member that repeats the name "balance_summary", hence the nested lookup.
  if (balance_summary != nullptr) {
    KAVRO_TRY(s.margin_used,
              json_field_decimal_opt(sub(sub(*balance_summary, "balance_summary"), "initial_margin"), "value"));
  }
  s.source = core::SourceKind::Api;
  s.quality = core::DataQuality::Complete;
  return std::optional<db::EquitySnapshot>(std::move(s));
}

std::expected<std::vector<db::OpenPosition>, ConnectorError> coinbase_positions_to_records(
    const Value& reply, const CoinbaseProductTable& table, std::int64_t time) {
  std::vector<db::OpenPosition> rows;
  for (const Value& pos : json_field_array(reply, "positions")) {
    db::OpenPosition p;
    KAVRO_TRY(auto product, json_field_text_req(pos, "product_id"));
    // These are derivative positions, so any market other than Perpetual is stored as Futures,
    // even where coinbase_product_key would infer Spot from an id with a single dash.
    const MarketType market =
        coinbase_product_key(product, table).market == MarketType::Perpetual ? MarketType::Perpetual
                                                                             : MarketType::Futures;
    p.instrument = {product, market};
    KAVRO_TRY(Decimal contracts, json_field_decimal(pos, "number_of_contracts"));
    // Closed positions are skipped before their prices are read, so a bad price in one of them
    // does not fail the reply.
    if (contracts.is_zero()) continue;
    // Either sign of a short is enough: side "SHORT" with 3 contracts and a count of -3 both give
    // Short with qty 3. The quantity is stored without its sign.
    p.direction = is_text(pos, "side", "SHORT") || contracts.is_negative() ? core::Direction::Short
                                                                            : core::Direction::Long;
    p.qty = contracts.abs();
    KAVRO_TRY(p.entry_price, json_field_decimal_opt(pos, "avg_entry_price"));
    KAVRO_TRY(p.mark_price, json_field_decimal_opt(pos, "current_price"));
    KAVRO_TRY(p.unrealized_pnl, json_field_decimal_opt(pos, "unrealized_pnl"));
    p.pnl_asset = "USD";
    p.updated_at = time;
    p.source = core::SourceKind::Api;
    rows.push_back(std::move(p));
  }
  return rows;
}

// A missing flag is read as false, so a reply without can_view ends as a missing permission in the
// check that follows.
CoinbaseKeyPermissions coinbase_key_permissions(const Value& reply) {
  CoinbaseKeyPermissions p;
  p.can_view = json_field_bool(reply, "can_view").value_or(false);
  p.can_trade = json_field_bool(reply, "can_trade").value_or(false);
  p.can_transfer = json_field_bool(reply, "can_transfer").value_or(false);
  p.portfolio_uuid = json_field_text(reply, "portfolio_uuid");
  p.portfolio_type = json_field_text(reply, "portfolio_type");
  return p;
}

// Permissions beyond reading are tested first, so a key that can trade but not view is reported as
// not read-only. The message names every refused permission that was found, joined with " e ".
std::expected<CoinbaseKeyCheck, ConnectorError> coinbase_key_permission_check(const CoinbaseKeyPermissions& p) {
  std::vector<std::string_view> refused;
  if (p.can_trade) refused.push_back("«Trade»");
  if (p.can_transfer) refused.push_back("«Transfer»");
  if (!refused.empty()) {
    return std::unexpected(ConnectorError::not_read_only(
        fmt::format("la chiave Coinbase ha i permessi {}. Crea una nuova chiave nel CDP Portal selezionando solo «View».",
                    fmt::join(refused, " e "))));
  }
  if (!p.can_view) return std::unexpected(ConnectorError::missing_permission("la chiave Coinbase non ha il permesso «View»."));
  CoinbaseKeyCheck check;
  check.permissions.emplace_back("can_view");
  if (p.portfolio_type) check.permissions.push_back("portfolio_type:" + *p.portfolio_type);
  // These notes go with an accepted key: they tell the user what the reply cannot show.
  check.notes = {
      "Coinbase non indica se la chiave ha il permesso «Receive» (creazione di indirizzi di deposito): verifica che "
      "non sia selezionato. Kavro non usa comunque quell'endpoint.",
      "Ogni chiave Coinbase vede un solo portafoglio: per gli altri portafogli crea una chiave per ciascuno."};
  return check;
}

// ---- Coinbase App -------------------------------------------------------------------

std::optional<core::LedgerKind> coinbase_app_transaction_kind(std::string_view t, bool negative) {
  using K = core::LedgerKind;
  auto any = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (t == n) return true;
    }
    return false;
  };
  if (any({"buy", "sell", "trade", "wrap_asset", "unwrap_asset", "retail_simple_dust", "fcm_futures_usdc_sell"})) {
    return K::Conversion;
  }
  if (any({"send", "receive", "fiat_deposit", "fiat_withdrawal"})) return negative ? K::Withdrawal : K::Deposit;
  if (any({"transfer", "intx_deposit", "intx_withdrawal", "vault_withdrawal", "staking_transfer",
           "unstaking_transfer"})) {
    return negative ? K::TransferOut : K::TransferIn;
  }
  if (t == "earn_payout") return K::Interest;
  if (t == "subscription") return K::Fee;
  if (any({"subscription_rebate", "incentives_rewards_payout"})) return K::Rebate;
  if (any({"clawback", "incentives_shared_clawback", "unsupported_asset_recovery"})) return K::Adjustment;
  // Empty means "do not book". Trade fills have their own path through coinbase_fill_to_execution,
  // and a ledger entry here would record them twice.
  if (t == "advanced_trade_fill") return std::nullopt;
  return K::Other;
}

std::expected<std::optional<db::LedgerEntry>, ConnectorError> coinbase_app_transaction_to_ledger(const Value& tx) {
  // Any other status is passed over without an error, so a pending transaction yields no entry.
  if (!is_text(tx, "status", "completed")) return std::optional<db::LedgerEntry>{};
  KAVRO_TRY(auto type, json_field_text_req(tx, "type"));
  const Value* amount_obj = tx.find("amount");
  if (amount_obj == nullptr || amount_obj->is_null()) {
    return std::unexpected(ConnectorError::unexpected_response("transazione senza 'amount'"));
  }
  // "amount" is an object with its own "amount" and "currency", so the same key is read once more
  // inside it.
  KAVRO_TRY(Decimal amount, json_field_decimal(*amount_obj, "amount"));
  auto kind = coinbase_app_transaction_kind(type, amount.is_negative());
  // Checked before id, currency and time are read, so a row that will not be booked cannot fail
  // for lack of them.
  if (!kind || amount.is_zero()) return std::optional<db::LedgerEntry>{};
  db::LedgerEntry e;
  e.kind = *kind;
  // The sign is kept, although the kind may already tell the direction.
  e.amount = amount;
  auto text = first_present_text(json_field_text(tx, "description"), json_field_text(sub(tx, "details"), "title"));
  e.description = text ? coinbase_ledger_description(type, *text) : "Coinbase " + type;
  KAVRO_TRY(e.external_id, json_field_text_req(tx, "id"));
  e.stream = "app";
  KAVRO_TRY(e.asset, json_field_text_req(*amount_obj, "currency"));
  KAVRO_TRY(auto created, json_field_text_req(tx, "created_at"));
  KAVRO_TRY(e.time, parse_rfc3339_ms(created));
  e.source = core::SourceKind::Api;
  e.raw = tx;
  return std::optional<db::LedgerEntry>(std::move(e));
}

namespace {

// Returns -1 for anything that is not a hex digit; the caller tests this before using the value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the lead byte to learn how many continuation bytes must follow, then checks that they are
// there. An empty string passes, so the caller tests for that itself.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80) {
      // `n` is the number of bytes after the lead byte: zero for ASCII, up to three for the
      // longest form.
      n = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Starts at C2 because C0 and C1 could only begin an overlong form of an ASCII character.
      n = 1;
    } else if ((c >> 4) == 0xE) {
      n = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text: with a lead byte at index 4 of 5 bytes
    // and n = 1, 4 + 1 reaches the size.
    if (i + n >= s.size() + (n == 0 ? 1 : 0) && n != 0) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      // A continuation byte has 10 as its two top bits.
      if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// Finds the cursor for the next page in the query of pagination.next_uri. Empty means there is no
// page to follow: no link, no query, no such parameter, or a value that cannot be used.
std::optional<std::string> coinbase_next_starting_after(const Value& reply) {
  auto uri = json_field_text(sub(reply, "pagination"), "next_uri");
  if (!uri) return std::nullopt;
  const std::size_t q = uri->find('?');
  if (q == std::string::npos) return std::nullopt;
  // A view into `uri`, which stays alive until the function returns; the cursor itself is built as
  // a separate string.
  std::string_view query = std::string_view(*uri).substr(q + 1);
  // The "=" is part of the key, so a longer parameter name that begins the same way does not
  // match.
  constexpr std::string_view kKey = "starting_after=";
  while (true) {
    const std::size_t amp = query.find('&');
    // For the last pair `amp` is npos, and substr then takes the rest of the query.
    const std::string_view pair = query.substr(0, amp);
    if (pair.starts_with(kKey)) {
      const std::string_view raw = pair.substr(kKey.size());
      std::string value;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Needs two hex digits after the percent sign: "a%2Db" becomes "a-b", while a broken
        // escape such as "%2" at the end or "%zz" is copied as it stands.
        if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
          value.push_back(static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2])));
          i += 2;
        } else {
          value.push_back(raw[i]);
        }
      }
      // A cursor that does not decode to UTF-8 cannot be a Coinbase id.
      if (value.empty() || !valid_utf8(value)) return std::nullopt;
      return value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    // Drops the pair just tested together with its "&", so each turn works on a shorter text and
    // the loop ends.
    query.remove_prefix(amp + 1);
  }
}

}  // namespace kavro::connectors::coinbase
