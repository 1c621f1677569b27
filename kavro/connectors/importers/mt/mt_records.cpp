/*
 * Converts MetaTrader 4 and 5 rows into executions, orders, ledger entries, level events and open
 * positions, and holds the server clock and text code helpers behind that. Each MT4 builder first
 * has the row's type classified as trade, pending order or other, then branches on the result; the
 * MT5 builders normalise the type text and branch on that. Row builders share no mutable state:
 * account currency, stream, known instruments, source and quality come from the MtConvertContext,
 * so its instruments must be filled before rows are converted. Optional fields carry "not
 * reported" through to the records, and some builders return an error text for a row they cannot
 * convert.
 */
#include "kavro/connectors/importers/mt/mt_records.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "kavro/connectors/support/fields.hpp"
#include "kavro/connectors/support/settings.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/core/money.hpp"

namespace kavro::connectors::importers::mt {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// In a spring gap such as 02:30 in New York, the retry reads 03:30, which is 07:30 UTC, and
// stepping back gives 06:30 UTC. The last return is reached only when both readings fail, and
// treats the clock time as UTC so that a value always comes back.
std::int64_t zone_time_to_utc(const core::TimeZone& zone, const core::NaiveDateTime& t) {
  if (auto ms = core::local_to_utc_ms_checked(t, zone)) return *ms;
  // Inside a daylight-saving gap: read an hour later, then step back.
  const core::NaiveDateTime later = core::utc_ms_to_naive(core::naive_utc_to_ms(t) + kHourMs);
  if (auto ms = core::local_to_utc_ms_checked(later, zone)) return *ms - kHourMs;
  return core::naive_utc_to_ms(t);
}

// Treats a zero like an absent cell. It is used for fields where zero means "not set", such as
// stop loss, take profit and order prices, so later code needs to test only for presence.
OptDecimal non_zero(const OptDecimal& d) {
  if (d && !d->is_zero()) return d;
  return std::nullopt;
}

// Fee and P&L assets stay unset when the account currency is not known. Ledger entries do not use
// this helper and take ctx.currency as it is, even when empty.
std::optional<std::string> currency_unless_empty(const MtConvertContext& ctx) {
  if (ctx.currency.empty()) return std::nullopt;
  return ctx.currency;
}

// The market is part of the instrument key, so a symbol missing from ctx.instruments is keyed as a
// CFD. Every builder here gets its key from this function, which keeps the executions, orders and
// positions of one symbol under the same key as long as they share a context.
core::InstrumentKey key_of(const MtConvertContext& ctx, const std::string& symbol) {
  auto it = ctx.instruments.find(symbol);
  return {symbol, it == ctx.instruments.end() ? core::MarketType::Cfd : it->second.market};
}

core::Side opposite(core::Side s) { return s == core::Side::Buy ? core::Side::Sell : core::Side::Buy; }

std::string ascii_lower_letters(std::string_view s) { return ascii_lower(s); }

// Builds one side of an MT4 trade, because MT4 reports entry and exit in a single row. `side` is
// the side of the opening trade for both calls; the exit leg reverses it, so a Buy ticket gives a
// Buy ":in" and a Sell ":out".
std::expected<db::Execution, std::string> mt4_trade_leg(const Mt4OrderRow& row, const MtConvertContext& ctx,
                                                        core::Side side, bool exit) {
  const std::string& t = row.ticket;
  if (!row.symbol || row.symbol->empty()) return std::unexpected("ticket " + t + ": simbolo mancante");
  // Zero or absent lots are an error, but a negative figure passes and loses its sign when the
  // quantity is set below.
  if (!row.lots || row.lots->is_zero()) return std::unexpected("ticket " + t + ": lotti mancanti");
  const auto time = exit ? row.close_time : row.open_time;
  if (!time) return std::unexpected("ticket " + t + ": data mancante");
  const auto price = exit ? row.close_price : row.open_price;
  if (!price) return std::unexpected("ticket " + t + ": prezzo mancante");
  db::Execution e;
  // The suffix keeps the two legs of a ticket distinct, e.g. "1001:in" and "1001:out". The tax
  // entry in mt4_history_to_records refers to the ":out" form, so the two places must change
  // together.
  e.external_id = t + (exit ? ":out" : ":in");
  e.stream = ctx.stream;
  e.instrument = key_of(ctx, *row.symbol);
  e.order_external_id = t;
  e.position_external_id = t;
  e.side = exit ? opposite(side) : side;
  e.position_side = core::PositionSide::Both;
  e.entry = exit ? core::EntryKind::Out : core::EntryKind::In;
  e.qty = row.lots->abs();
  e.price = *price;
  e.time = *time;
  // The row has one commission for the whole trade, so it is charged on the entry and the exit
  // gets an explicit zero. The sign is turned round: a commission of -7 becomes a fee of 7. With
  // no commission the entry fee stays unset instead of becoming zero.
  if (exit) {
    e.fee = Decimal::from_i64(0);
  } else if (row.commission) {
    e.fee = -*row.commission;
  }
  e.fee_asset = currency_unless_empty(ctx);
  e.pnl_asset = currency_unless_empty(ctx);
  // Results and protective levels belong to the exit leg only. For a trade still open,
  // mt4_open_trade_to_position puts profit and levels on the position instead.
  if (exit) {
    e.realized_pnl = row.profit;
    e.swap = non_zero(row.swap);
    e.sl = non_zero(row.sl);
    e.tp = non_zero(row.tp);
    if (row.comment) {
      const std::string c = ascii_lower(*row.comment);
      // The flag has three states: a "[sl]" marker sets true, "[tp]" sets false, and a comment
      // with neither leaves it unset. The lower-cased copy makes "[SL]" match too.
      if (c.find("[sl]") != std::string::npos) {
        e.closed_by_stop = true;
      } else if (c.find("[tp]") != std::string::npos) {
        e.closed_by_stop = false;
      }
    }
  }
  e.quality = ctx.quality;
  // A missing commission lowers Complete to Partial on both legs. Any quality other than these two
  // is kept, so a context with another quality is not changed to Partial.
  if (!row.commission && (ctx.quality == core::DataQuality::Complete || ctx.quality == core::DataQuality::Partial)) {
    e.quality = core::DataQuality::Partial;
  }
  e.source = ctx.source;
  // Only the entry leg keeps the raw row, so a closed trade does not store it twice.
  if (!exit) e.raw = row.raw;
  return e;
}

// Shared by both MT4 entry points, which differ only in the status they pass: Canceled for a
// history row, New for an open one.
std::expected<db::Order, std::string> mt4_pending_order(const Mt4OrderRow& row, const MtConvertContext& ctx,
                                                        const Mt4Pending& op, core::OrderStatus status) {
  const std::string& t = row.ticket;
  if (!row.symbol || row.symbol->empty()) return std::unexpected("ticket " + t + ": simbolo mancante");
  if (!row.open_time) return std::unexpected("ticket " + t + ": data mancante");
  db::Order o;
  o.external_id = t;
  o.stream = ctx.stream;
  o.instrument = key_of(ctx, *row.symbol);
  o.side = op.side;
  o.position_side = core::PositionSide::Both;
  o.order_type = op.order_type;
  o.status = status;
  // Unlike a trade leg, a pending order without lots is accepted with quantity zero.
  o.qty = row.lots ? row.lots->abs() : Decimal::from_i64(0);
  o.filled_qty = Decimal::from_i64(0);
  // MT4 has one open price column for both kinds. It is the limit price of a Limit order and the
  // trigger of a Stop order, so it must go to a different field for each.
  if (op.order_type == core::OrderType::Limit) {
    o.price = non_zero(row.open_price);
  } else {
    o.stop_price = non_zero(row.open_price);
  }
  o.sl = non_zero(row.sl);
  o.tp = non_zero(row.tp);
  o.created_at = *row.open_time;
  o.updated_at = row.close_time;
  o.source = ctx.source;
  o.raw = row.raw;
  return o;
}

}  // namespace

// A fixed offset is simply subtracted: 12:00 on a clock at +7200 seconds is 10:00 UTC. A named
// zone goes through the daylight-saving rules, and the remaining alternative is a clock running
// seven hours ahead of New York.
std::int64_t server_time_to_utc(const ServerTimezone& zone, const core::NaiveDateTime& t) {
  if (const auto* fixed = std::get_if<FixedOffset>(&zone)) {
    return core::naive_utc_to_ms(t) - static_cast<std::int64_t>(fixed->seconds) * 1000;
  }
  if (const auto* iana = std::get_if<core::TimeZone>(&zone)) return zone_time_to_utc(*iana, t);
  static const auto new_york = core::TimeZone::from_name("America/New_York");
  if (!new_york) std::abort();  // the zone table lacks New York: tzdata is broken
  // The seven hours come off before the zone lookup, so the clock changes on New York's dates.
  // Server midnight becomes 17:00 of the previous day in New York, which is 22:00 UTC in winter
  // and 21:00 UTC in summer.
  const core::NaiveDateTime shifted = core::utc_ms_to_naive(core::naive_utc_to_ms(t) - 7 * kHourMs);
  return zone_time_to_utc(*new_york, shifted);
}

// Works from a UTC instant, so there is no gap or repeated hour to settle. Negative times need
// their own rounding because integer division cuts toward zero: -1 ms must become -1000, not 0.
std::int32_t server_offset_at(const ServerTimezone& zone, std::int64_t utc_ms) {
  if (const auto* fixed = std::get_if<FixedOffset>(&zone)) return fixed->seconds;
  // Whole seconds, rounding down, before the zone is asked.
  const std::int64_t floored = (utc_ms >= 0 ? utc_ms / 1000 : -((-utc_ms + 999) / 1000)) * 1000;
  if (const auto* iana = std::get_if<core::TimeZone>(&zone)) return core::utc_offset_seconds_of_ms(floored, *iana);
  static const auto new_york = core::TimeZone::from_name("America/New_York");
  if (!new_york) std::abort();  // the zone table lacks New York: tzdata is broken
  // New York's winter offset of -18000 seconds gives 7200 here, and its summer offset of -14400
  // gives 10800.
  return core::utc_offset_seconds_of_ms(floored, *new_york) + 7 * 3600;
}

std::string format_utc_offset(std::int32_t seconds) {
  // Widening to 64 bits before negating matters for the lowest 32-bit value, whose positive
  // counterpart does not fit in 32 bits.
  const std::int64_t a = seconds < 0 ? -static_cast<std::int64_t>(seconds) : seconds;
  char buf[32];
  // For -12600 seconds the hours are 3 and the minutes 210 % 60 = 30, giving "UTC-03:30". The sign
  // is taken from the input because `a` is already positive.
  std::snprintf(buf, sizeof buf, "UTC%c%02lld:%02lld", seconds < 0 ? '-' : '+', static_cast<long long>(a / 3600),
                static_cast<long long>(a / 60 % 60));
  return buf;
}

// For example, 10000 / 900 is about 11.1, which rounds to 11 and returns 9900; 450 returns 900 and
// -450 returns -900.
std::int32_t round_offset_to_quarter_hour(double seconds) {
  const double q = std::round(seconds / 900.0);  // halves away from zero
  // NaN has to leave here: clamping would not remove it, and converting it to an integer is
  // undefined.
  if (std::isnan(q)) return 0;
  // These are integer divisions, so both bounds are whole quotients, ±2386092. Multiplying either
  // by 900 still fits in 32 bits, which a bound with a fraction would not make evident.
  constexpr double lo = std::numeric_limits<std::int32_t>::min() / 900;
  constexpr double hi = std::numeric_limits<std::int32_t>::max() / 900;
  return static_cast<std::int32_t>(std::clamp(q, lo, hi)) * 900;
}

// The match depends on the date as well as the offset. An observed 7200 seconds in January fits
// "NY+7", "Europe/Athens" and "Asia/Jerusalem"; in July "NY+7" stands at 10800 and no longer fits.
std::vector<std::string> server_timezone_suggestions(double observed_offset_sec, std::int64_t at_ms) {
  static constexpr std::string_view presets[] = {"NY+7",          "UTC",           "Europe/London",
                                                 "Europe/Berlin", "Europe/Athens", "Europe/Moscow",
                                                 "Asia/Jerusalem", "Australia/Sydney", "America/New_York"};
  const std::int32_t rounded = round_offset_to_quarter_hour(observed_offset_sec);
  std::vector<std::string> out;
  for (std::string_view p : presets) {
    // A preset that cannot be parsed is passed over, so it costs one suggestion and not the whole
    // list.
    auto clock = parse_server_utc_offset(p);
    if (clock && server_offset_at(*clock, at_ms) == rounded) out.emplace_back(p);
  }
  // Added without a condition, so the list is never empty even when no preset has this offset.
  out.push_back(format_utc_offset(rounded));
  return out;
}

// Market and asset class are decided separately: the market from the calculation mode alone, the
// class from path, base currency and mode together. A symbol in forex mode with base XAU is
// therefore market Forex but class Metals.
MtSymbolClass classify_mt_symbol(std::optional<std::string_view> calc_mode, std::optional<std::string_view> path,
                                 std::optional<std::string_view> base_currency) {
  using core::AssetClass;
  using core::MarketType;
  std::string mode;
  for (char c : trim_white_space(calc_mode.value_or(""))) {
    mode.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  const std::string p = ascii_lower(path.value_or(""));
  std::string base;
  for (char c : base_currency.value_or("")) base.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  auto has = [](const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; };
  MtSymbolClass out;
  // Mode names are searched as substrings, while the MT4 numbers must match the whole text; a
  // substring search for "2" would also accept "12".
  const bool forex_mode = has(mode, "FOREX") || mode == "0";
  if (forex_mode) out.market = MarketType::Forex;
  else if (has(mode, "EXCH_STOCKS")) out.market = MarketType::Stocks;
  else if (has(mode, "BONDS")) out.market = MarketType::Bonds;
  else if (has(mode, "FUTURES") || mode == "2") out.market = MarketType::Futures;
  else out.market = MarketType::Cfd;
  // The first match wins, so the order is a priority. Forex comes last because its mode also
  // covers metals and other symbols that a more telling path or base currency should claim first.
  // With no match the class stays Other.
  if (has(p, "crypto")) out.asset_class = AssetClass::Crypto;
  else if (has(p, "metal") || base == "XAU" || base == "XAG" || base == "XPT" || base == "XPD") out.asset_class = AssetClass::Metals;
  else if (has(p, "indic") || has(p, "index") || has(p, "indices")) out.asset_class = AssetClass::Indices;
  else if (has(p, "energ") || has(p, "oil")) out.asset_class = AssetClass::Energy;
  else if (has(p, "stock") || has(p, "share") || has(p, "equit") || has(mode, "EXCH_STOCKS")) out.asset_class = AssetClass::Stocks;
  else if (has(p, "commod") || has(p, "agri") || has(p, "soft")) out.asset_class = AssetClass::Commodities;
  else if (has(p, "forex") || forex_mode || has(p, "fx")) out.asset_class = AssetClass::Forex;
  return out;
}

// Callers must tell two layers apart: an error means text that is not a number, while a successful
// empty optional means the cell held nothing.
std::expected<OptDecimal, std::string> parse_optional_decimal_cell(std::optional<std::string_view> cell) {
  if (!cell) return std::nullopt;
  const std::string_view t = trim_white_space(*cell);
  // Only a lone dash counts as blank; "-5" goes on to the number parser.
  if (t.empty() || t == "-") return std::nullopt;
  auto d = core::parse_human_decimal(t);
  if (!d) return std::unexpected("numero non valido: '" + std::string(t) + "'");
  return *d;
}

// The prefix is compared after the conversion, so callers must pass it in upper case with
// underscores. "op_buy limit" with prefix "OP_" becomes "OP_BUY_LIMIT" and then "BUY_LIMIT".
std::string normalize_mt_code(std::string_view text, std::string_view prefix) {
  std::string out;
  for (char c : trim_white_space(text)) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == ' ' || c == '-' || c == '/') c = '_';
    out.push_back(c);
  }
  if (!prefix.empty() && out.starts_with(prefix)) out.erase(0, prefix.size());
  return out;
}

// Expects a name already normalised by normalize_mt_code, since the comparisons are
// case-sensitive. Only BALANCE looks at the amount: -100 is a Withdrawal, while 100 or zero is a
// Deposit. An unknown name gives Other and is not an error.
core::LedgerKind mt_ledger_kind(std::string_view name, const Decimal& amount) {
  using K = core::LedgerKind;
  if (name == "BALANCE") return amount.is_negative() ? K::Withdrawal : K::Deposit;
  if (name == "CREDIT" || name == "BONUS" || name == "CORRECTION") return K::Adjustment;
  if (name == "CHARGE") return K::Fee;
  if (name == "INTEREST") return K::Interest;
  if (name == "DIVIDEND" || name == "DIVIDEND_FRANKED") return K::Dividend;
  if (name == "TAX") return K::Tax;
  if (name.starts_with("COMMISSION")) return K::Commission;
  return K::Other;
}

Mt4Op parse_mt4_op_type(const Mt4OrderRow& row) {
  using core::OrderType;
  using core::Side;
  const std::string_view t = trim_white_space(row.type);
  // Accepts only a one-character code in this range, which is why the default below can mean only
  // '7'. Anything else, such as "8" or "12", is handled as text.
  if (t.size() == 1 && t[0] >= '0' && t[0] <= '7') {
    switch (t[0]) {
      case '0': return Mt4Trade{Side::Buy};
      case '1': return Mt4Trade{Side::Sell};
      case '2': return Mt4Pending{Side::Buy, OrderType::Limit};
      case '3': return Mt4Pending{Side::Sell, OrderType::Limit};
      case '4': return Mt4Pending{Side::Buy, OrderType::Stop};
      case '5': return Mt4Pending{Side::Sell, OrderType::Stop};
      case '6': return Mt4Other{"BALANCE"};
      default: return Mt4Other{"CREDIT"};
    }
  }
  const std::string n = normalize_mt_code(t, "OP_");
  if (n == "BUY") return Mt4Trade{Side::Buy};
  if (n == "SELL") return Mt4Trade{Side::Sell};
  if (n == "BUYLIMIT" || n == "BUY_LIMIT") return Mt4Pending{Side::Buy, OrderType::Limit};
  if (n == "SELLLIMIT" || n == "SELL_LIMIT") return Mt4Pending{Side::Sell, OrderType::Limit};
  if (n == "BUYSTOP" || n == "BUY_STOP") return Mt4Pending{Side::Buy, OrderType::Stop};
  if (n == "SELLSTOP" || n == "SELL_STOP") return Mt4Pending{Side::Sell, OrderType::Stop};
  // Unknown types are kept as Mt4Other and not rejected. A history row of type "8" thus becomes a
  // ledger entry of kind Other, provided it has an amount and a date.
  return Mt4Other{n};
}

// A row converts completely or not at all: if the exit leg fails, the entry leg already in the
// batch is dropped with it.
std::expected<MtRecordBatch, std::string> mt4_history_to_records(const Mt4OrderRow& row,
                                                                 const MtConvertContext& ctx) {
  MtRecordBatch batch;
  const Mt4Op op = parse_mt4_op_type(row);
  if (const auto* trade = std::get_if<Mt4Trade>(&op)) {
    auto in = mt4_trade_leg(row, ctx, trade->side, false);
    if (!in) return std::unexpected(in.error());
    batch.executions.push_back(std::move(*in));
    // Without a close time the trade yields its entry leg only.
    if (row.close_time) {
      auto out = mt4_trade_leg(row, ctx, trade->side, true);
      if (!out) return std::unexpected(out.error());
      batch.executions.push_back(std::move(*out));
    }
    // Taxes have no field on the legs, so a non-zero amount becomes its own ledger entry, with the
    // sign it has in the row.
    if (row.taxes && !row.taxes->is_zero()) {
      db::LedgerEntry l;
      l.external_id = row.ticket + ":tax";
      l.stream = ctx.stream;
      l.kind = core::LedgerKind::Tax;
      l.asset = ctx.currency;
      l.amount = *row.taxes;
      // Reading open_time unchecked relies on the entry leg built above, which fails when that
      // time is absent.
      l.time = row.close_time ? *row.close_time : *row.open_time;
      if (row.symbol && !row.symbol->empty()) l.instrument = key_of(ctx, *row.symbol);
      l.related_execution_external_id = row.ticket + ":out";
      l.related_position_external_id = row.ticket;
      l.description = "Taxes";
      l.source = ctx.source;
      batch.ledger.push_back(std::move(l));
    }
    return batch;
  }
  if (const auto* pending = std::get_if<Mt4Pending>(&op)) {
    auto o = mt4_pending_order(row, ctx, *pending, core::OrderStatus::Canceled);
    if (!o) return std::unexpected(o.error());
    batch.orders.push_back(std::move(*o));
    return batch;
  }
  const auto& other = std::get<Mt4Other>(op);
  // For a balance or credit row the profit column holds the amount moved, so the row cannot be
  // converted without it.
  if (!row.profit) return std::unexpected("ticket " + row.ticket + ": importo mancante");
  if (!row.open_time && !row.close_time) return std::unexpected("ticket " + row.ticket + ": data mancante");
  db::LedgerEntry l;
  l.external_id = row.ticket;
  l.stream = ctx.stream;
  l.kind = mt_ledger_kind(other.name, *row.profit);
  l.asset = ctx.currency;
  l.amount = *row.profit;
  // The open time comes first here, the reverse of the tax entry, which is dated at the close.
  l.time = row.open_time ? *row.open_time : *row.close_time;
  // The statement importer shows the type as MetaTrader names it (BALANCE).
  const std::string op_name = ctx.lower_case_mt4_operation ? ascii_lower_letters(other.name) : other.name;
  l.description = row.comment && !row.comment->empty() ? op_name + ": " + *row.comment : op_name;
  l.source = ctx.source;
  l.raw = row.raw;
  batch.ledger.push_back(std::move(l));
  return batch;
}

// The entry leg has the same ":in" id that mt4_history_to_records gives it later, so one ticket
// seen first open and then closed refers to the same entry execution.
std::expected<MtRecordBatch, std::string> mt4_open_trade_to_position(const Mt4OrderRow& row,
                                                                     const MtConvertContext& ctx,
                                                                     std::int64_t as_of) {
  MtRecordBatch batch;
  const Mt4Op op = parse_mt4_op_type(row);
  if (const auto* trade = std::get_if<Mt4Trade>(&op)) {
    auto in = mt4_trade_leg(row, ctx, trade->side, false);
    if (!in) return std::unexpected(in.error());
    db::OpenPosition p;
    p.instrument = in->instrument;
    p.position_external_id = row.ticket;
    p.direction = trade->side == core::Side::Buy ? core::Direction::Long : core::Direction::Short;
    p.qty = in->qty;
    p.entry_price = in->price;
    // For a trade still open, the close price column is taken as the current market price.
    p.mark_price = non_zero(row.close_price);
    p.unrealized_pnl = row.profit;
    p.pnl_asset = currency_unless_empty(ctx);
    p.sl = non_zero(row.sl);
    p.tp = non_zero(row.tp);
    p.opened_at = in->time;
    p.updated_at = as_of;
    p.source = ctx.source;
    // The execution is moved only after the position has copied its instrument, quantity, price
    // and time from it.
    batch.executions.push_back(std::move(*in));
    batch.position = std::move(p);
    return batch;
  }
  if (const auto* pending = std::get_if<Mt4Pending>(&op)) {
    auto o = mt4_pending_order(row, ctx, *pending, core::OrderStatus::New);
    if (!o) return std::unexpected(o.error());
    batch.orders.push_back(std::move(*o));
  }
  // Balance, credit and unknown rows reach this point with an empty batch, which counts as
  // success.
  return batch;
}

// Splits deals three ways: cancelled trades become a note, BUY and SELL become executions, and
// every other type falls through to a ledger entry.
std::expected<MtDealOutcome, std::string> mt5_deal_to_records(const Mt5DealRow& row, const MtConvertContext& ctx) {
  std::string name = normalize_mt_code(row.type, "DEAL_TYPE_");
  // MQL5 names the dividend and tax deals without "TYPE_" (DEAL_DIVIDEND,
  // DEAL_DIVIDEND_FRANKED, DEAL_TAX).
  if (name.starts_with("DEAL_")) name.erase(0, 5);
  if (name == "BUY_CANCELED" || name == "SELL_CANCELED" || name == "BUY_CANCELLED" || name == "SELL_CANCELLED") {
    return MtSkipNote{"deal " + row.ticket +
                      " annullato dal broker (il P&L è stornato con un'operazione di saldo separata)"};
  }
  const Decimal zero = Decimal::from_i64(0);
  if (name == "BUY" || name == "SELL") {
    const std::string& t = row.ticket;
    if (!row.symbol || row.symbol->empty()) return std::unexpected("deal " + t + ": simbolo mancante");
    if (!row.volume || row.volume->is_zero()) return std::unexpected("deal " + t + ": volume mancante");
    if (!row.price) return std::unexpected("deal " + t + ": prezzo mancante");
    // Unrecognised or absent entry text leaves this unset and does not fail the deal. Such a deal
    // is then treated as not being an exit.
    std::optional<core::EntryKind> entry;
    const std::string en = normalize_mt_code(row.entry.value_or(""), "DEAL_ENTRY_");
    if (en == "IN") entry = core::EntryKind::In;
    else if (en == "OUT") entry = core::EntryKind::Out;
    else if (en == "INOUT" || en == "IN_OUT") entry = core::EntryKind::InOut;
    else if (en == "OUTBY" || en == "OUT_BY") entry = core::EntryKind::OutBy;
    // InOut and OutBy count as exits too, since both close volume.
    const bool exit = entry && *entry != core::EntryKind::In;
    db::Execution e;
    e.external_id = t;
    e.stream = ctx.stream;
    e.instrument = key_of(ctx, *row.symbol);
    e.order_external_id = none_if_zero_text(row.order);
    e.position_external_id = none_if_zero_text(row.position);
    e.side = name == "BUY" ? core::Side::Buy : core::Side::Sell;
    e.position_side = core::PositionSide::Both;
    e.entry = entry;
    e.qty = row.volume->abs();
    e.price = *row.price;
    const bool fees_missing = !row.commission && !row.fee;
    // Commission and fee are added and the sign turned round: -3 and -0.5 give a fee of 3.5. One
    // missing part counts as zero; with both missing the fee stays unset and a Complete quality
    // drops to Partial below.
    if (!fees_missing) e.fee = -(row.commission.value_or(zero) + row.fee.value_or(zero));
    e.fee_asset = currency_unless_empty(ctx);
    // On an exit a zero profit is a real break-even result and is kept. On other deals zero says
    // nothing, so it is dropped.
    e.realized_pnl = exit ? row.profit : non_zero(row.profit);
    e.pnl_asset = currency_unless_empty(ctx);
    e.swap = non_zero(row.swap);
    e.sl = non_zero(row.sl);
    e.tp = non_zero(row.tp);
    e.time = row.time;
    e.source = ctx.source;
    e.quality = fees_missing && ctx.quality == core::DataQuality::Complete ? core::DataQuality::Partial : ctx.quality;
    if (exit) {
      std::optional<bool> by_stop;
      if (row.reason) {
        const std::string r = normalize_mt_code(*row.reason, "DEAL_REASON_");
        // Reason "SL" or its number "4" gives true, any other text gives false, and blank text
        // leaves it unset. That state is then passed on together with the comment for the final
        // decision.
        if (!r.empty()) by_stop = r == "SL" || r == "4";
      }
      std::optional<std::string_view> comment;
      if (row.comment) comment = *row.comment;
      e.closed_by_stop = mt_exit_reason_from_comment(by_stop, comment);
    }
    e.raw = row.raw;
    return e;
  }
  db::LedgerEntry l;
  l.external_id = row.ticket;
  l.stream = ctx.stream;
  // The entry carries the net of all four amounts, absent ones as zero: profit -10 with commission
  // -2 gives -12. It must be computed before the kind, because a BALANCE deal is sorted by the
  // sign of this sum.
  l.amount = row.profit.value_or(zero) + row.commission.value_or(zero) + row.swap.value_or(zero) +
             row.fee.value_or(zero);
  l.kind = mt_ledger_kind(name, l.amount);
  l.asset = ctx.currency;
  l.time = row.time;
  if (row.symbol && !row.symbol->empty()) l.instrument = key_of(ctx, *row.symbol);
  l.related_position_external_id = none_if_zero_text(row.position);
  const std::string lower = ascii_lower_letters(name);
  l.description = row.comment && !row.comment->empty() ? lower + ": " + *row.comment : lower;
  l.source = ctx.source;
  l.raw = row.raw;
  return l;
}

// Has no error path: unknown type or state text becomes Other, so each row yields an order.
Mt5OrderRecords mt5_order_to_record(const Mt5OrderRow& row, const MtConvertContext& ctx) {
  using core::OrderStatus;
  using core::OrderType;
  const std::string name = normalize_mt_code(row.type, "ORDER_TYPE_");
  db::Order o;
  o.external_id = row.ticket;
  o.stream = ctx.stream;
  o.instrument = key_of(ctx, row.symbol);
  o.position_external_id = none_if_zero_text(row.position);
  // The prefix test covers SELL_LIMIT, SELL_STOP and the like. Any type not starting with SELL,
  // including an unknown one, is recorded as Buy.
  o.side = name.size() >= 4 && name.starts_with("SELL") ? core::Side::Sell : core::Side::Buy;
  o.position_side = core::PositionSide::Both;
  if (name == "BUY" || name == "SELL") o.order_type = OrderType::Market;
  else if (name == "BUY_LIMIT" || name == "SELL_LIMIT") o.order_type = OrderType::Limit;
  else if (name == "BUY_STOP" || name == "SELL_STOP") o.order_type = OrderType::Stop;
  else if (name == "BUY_STOP_LIMIT" || name == "SELL_STOP_LIMIT") o.order_type = OrderType::StopLimit;
  else o.order_type = OrderType::Other;
  // Stays Other when the state is absent or not in the list below.
  o.status = OrderStatus::Other;
  if (row.state) {
    const std::string s = normalize_mt_code(*row.state, "ORDER_STATE_");
    if (s == "STARTED" || s == "PLACED" || s == "REQUEST_ADD" || s == "REQUEST_MODIFY" || s == "REQUEST_CANCEL") {
      o.status = OrderStatus::New;
    } else if (s == "PARTIAL") {
      o.status = OrderStatus::PartiallyFilled;
    } else if (s == "FILLED") {
      o.status = OrderStatus::Filled;
    } else if (s == "CANCELED" || s == "CANCELLED") {
      o.status = OrderStatus::Canceled;
    } else if (s == "REJECTED") {
      o.status = OrderStatus::Rejected;
    } else if (s == "EXPIRED") {
      o.status = OrderStatus::Expired;
    }
  }
  // In a stop-limit order the row's price is the trigger and stop_limit_price is the limit placed
  // once it is hit, so the two columns cross over. order_type must be settled before this step.
  if (o.order_type == OrderType::Stop) {
    o.stop_price = non_zero(row.price);
  } else if (o.order_type == OrderType::StopLimit) {
    o.price = non_zero(row.stop_limit_price);
    o.stop_price = non_zero(row.price);
  } else {
    o.price = non_zero(row.price);
  }
  o.qty = row.initial_volume;
  if (row.current_volume) {
    // The current volume is what remains unfilled: 1.00 placed with 0.40 left means 0.60 filled. A
    // negative difference is held at zero, and without a current volume filled_qty is not set
    // here.
    const Decimal diff = row.initial_volume - *row.current_volume;
    o.filled_qty = diff.is_negative() ? Decimal::from_i64(0) : diff;
  }
  o.sl = non_zero(row.sl);
  o.tp = non_zero(row.tp);
  o.created_at = row.setup_time;
  // A done time of zero means the order is not finished, so it must not be stored as an instant in
  // 1970.
  if (row.done_time && *row.done_time > 0) o.updated_at = row.done_time;
  o.source = ctx.source;
  o.raw = row.raw;
  Mt5OrderRecords out;
  const bool filled = o.status == OrderStatus::Filled || o.status == OrderStatus::PartiallyFilled;
  // Levels are recorded only for an order that at least partly filled and names its position;
  // otherwise there is no position to attach them to.
  if (filled && o.position_external_id) {
    auto level = [&](core::LevelKind kind, const Decimal& price) {
      db::LevelEvent e;
      // The event carries the order's setup time, not the time of the fill.
      e.time = o.created_at;
      e.kind = kind;
      e.price = price;
      e.instrument = o.instrument;
      e.order_external_id = o.external_id;
      e.position_external_id = o.position_external_id;
      e.source = core::LevelSource::Broker;
      out.levels.push_back(std::move(e));
    };
    if (o.sl) level(core::LevelKind::StopLoss, *o.sl);
    if (o.tp) level(core::LevelKind::TakeProfit, *o.tp);
  }
  // The move must come last, because the lambda above reads `o` by reference.
  out.order = std::move(o);
  return out;
}

// Cannot fail: a type that does not start with SELL is Long, and zero prices become unset.
db::OpenPosition mt5_position_to_record(const Mt5PositionRow& row, const MtConvertContext& ctx,
                                        std::int64_t snapshot_time) {
  const std::string type = normalize_mt_code(row.type, "POSITION_TYPE_");
  db::OpenPosition p;
  p.instrument = key_of(ctx, row.symbol);
  p.position_external_id = row.id;
  p.direction = type.size() >= 4 && type.starts_with("SELL") ? core::Direction::Short : core::Direction::Long;
  p.qty = row.volume.abs();
  p.entry_price = non_zero(row.open_price);
  p.mark_price = non_zero(row.market_price);
  p.unrealized_pnl = row.profit;
  p.pnl_asset = currency_unless_empty(ctx);
  p.sl = non_zero(row.sl);
  p.tp = non_zero(row.tp);
  p.opened_at = row.open_time;
  // A row without its own update time is dated by the snapshot it came from.
  p.updated_at = row.update_time.value_or(snapshot_time);
  p.source = ctx.source;
  return p;
}

}  // namespace kavro::connectors::importers::mt
