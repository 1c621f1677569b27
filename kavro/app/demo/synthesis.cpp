/*
 * Builds the demo in memory from a single random stream: price paths first, then trades whose
 * prices are read back from those paths. build_demo_data drives the order, crypto before prop, and
 * hands the same DemoRng to every step. Since each draw moves the stream on, adding, removing or
 * reordering one changes everything drawn after it. Doubles carry the price simulation, and
 * amounts become Decimal when records are made. Specs, paths and instruments are parallel lists,
 * joined by row number.
 */
#include "kavro/app/demo/synthesis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "kavro/core/time.hpp"

namespace kavro::app::demo {

namespace {

using core::Decimal;

// Exact powers of ten for q(x); pow() need not be exact.
constexpr std::array<double, 6> kScale{1.0, 10.0, 100.0, 1e3, 1e4, 1e5};

// Contract sizes, night counts and the opening ledger amounts enter Decimal arithmetic here as
// whole numbers, with no detour through a double.
Decimal dec_i(std::int64_t v) { return Decimal::from_i64(v); }
// Small decimal constants written as text, so they are exact.
Decimal dec_text(std::string_view text) { return *Decimal::parse(text); }

// The zone is looked up once, on the first call, and kept for the life of the process. The
// optional is dereferenced unchecked, so the name must be known to the time zone data.
const core::TimeZone& prague() {
  static const core::TimeZone zone = *core::TimeZone::from_name("Europe/Prague");
  return zone;
}

// Days D = first, first + 1 day, ... with D < end.
std::size_t day_count(std::int64_t first, std::int64_t end) {
  // A partial last day counts as a whole one, matching loops that run while day < end: a span of
  // 1.5 days gives 2. An empty or reversed span gives 0, which also keeps a negative difference
  // out of the unsigned cast.
  if (end <= first) return 0;
  return static_cast<std::size_t>((end - first + kDayMs - 1) / kDayMs);
}

// Crypto levels pass no position id, while prop levels pass the ticket that their two deals also
// carry.
db::LevelEvent level(const core::Instrument& inst, std::int64_t time, core::LevelKind kind, const Decimal& price,
                     std::optional<std::string> position_id) {
  db::LevelEvent e;
  e.time = time;
  e.kind = kind;
  e.price = price;
  e.instrument = core::instrument_key(inst);
  e.position_external_id = std::move(position_id);
  e.source = core::LevelSource::Broker;
  return e;
}

}  // namespace

// Row order is part of the demo: a random index picks the row, and the same index selects the path
// and the instrument. In the first row, 1, 1, 64000, 0.55 are contract size, price decimals, start
// price and annual volatility; 3, 3 are the quantity and partial-exit decimals. The last four are
// factors on the entry price: stop long and short, then target long and short.
const std::vector<DemoInstrumentSpec>& demo_crypto_specs() {
  using core::AssetClass;
  using core::MarketType;
  static const std::vector<DemoInstrumentSpec> specs{
      {"BTCUSDT", MarketType::Perpetual, AssetClass::Crypto, "BTC", "USDT", "USDT", 1, 1, 64000, 0.55, 3, 3, 0.985,
       1.015, 1.03, 0.97},
      {"ETHUSDT", MarketType::Perpetual, AssetClass::Crypto, "ETH", "USDT", "USDT", 1, 2, 3100, 0.70, 2, 2, 0.985,
       1.015, 1.03, 0.97},
      {"SOLUSDT", MarketType::Perpetual, AssetClass::Crypto, "SOL", "USDT", "USDT", 1, 3, 140, 0.90, 1, 2, 0.985,
       1.015, 1.03, 0.97},
  };
  return specs;
}

// The two target factors are 0 because synthesize_prop_trades never reads them: it sets the target
// at twice the stop distance. The missing base makes demo_instrument show the bare symbol.
const std::vector<DemoInstrumentSpec>& demo_prop_specs() {
  using core::AssetClass;
  using core::MarketType;
  static const std::vector<DemoInstrumentSpec> specs{
      {"EURUSD", MarketType::Forex, AssetClass::Forex, std::nullopt, "USD", std::nullopt, 100000, 5, 1.085, 0.08, 2,
       2, 0.996, 1.004, 0, 0},
      {"XAUUSD", MarketType::Cfd, AssetClass::Metals, std::nullopt, "USD", std::nullopt, 100, 2, 2350, 0.16, 2, 2,
       0.992, 1.008, 0, 0},
  };
  return specs;
}

// Only a spec with a base gets the long display name, so BTC gives "BTC/USDT Perpetual" and EURUSD
// stays "EURUSD".
core::Instrument demo_instrument(const DemoInstrumentSpec& spec) {
  auto inst = core::Instrument::make(std::string(spec.symbol), spec.market, spec.asset_class);
  if (spec.base) inst.base = std::string(*spec.base);
  if (spec.quote) inst.quote = std::string(*spec.quote);
  if (spec.settle) inst.settle = std::string(*spec.settle);
  inst.contract_size = dec_i(spec.contract_size);
  inst.price_decimals = spec.price_decimals;
  inst.display = spec.base ? fmt::format("{}/USDT Perpetual", *spec.base) : std::string(spec.symbol);
  return inst;
}

// Times before the path use bar 0 and times after it the last bar. A time 20 minutes after start
// gives 1200000 / 900000 = 1. The path must hold at least one bar, since closes.size() - 1 wraps
// on an empty one.
std::size_t PricePath::index_of(std::int64_t t) const {
  const std::int64_t i = (t - start) / kBarMs;
  if (i < 1) return 0;
  return std::min(static_cast<std::size_t>(i), closes.size() - 1);
}

// Ties go away from zero here but to even in demo_decimal: 0.125 at 2 places gives 0.13 here and
// 0.12 there. More than 5 places throws std::out_of_range from at().
double demo_round(double x, std::uint32_t places) {
  const double scale = kScale.at(places);
  return round_half_away(x * scale) / scale;
}

Decimal demo_decimal(double x, std::uint32_t places) {
  auto d = Decimal::from_double(x);
  if (!d) return Decimal();
  return d->round_dp(places).normalize();
}

std::int64_t demo_hold_ms(double seconds) {
  // NaN has to leave first: it fails both range checks below, and converting it to an integer is
  // undefined.
  if (std::isnan(seconds)) return 0;
  // Whole seconds, truncated and held inside int64 before the milliseconds.
  constexpr double kMaxSeconds = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1000);
  // The limit, 9223372036854775, rounds up to 9223372036854776 as a double. The comparison is
  // therefore >=, and the next double below it still fits int64 after the multiplication by 1000.
  if (seconds >= kMaxSeconds) return std::numeric_limits<std::int64_t>::max() / 1000 * 1000;
  if (seconds <= -kMaxSeconds) return std::numeric_limits<std::int64_t>::min() / 1000 * 1000;
  // The cast drops the fraction before scaling, so 5431.66 seconds become 5431000 ms, not 5431660.
  return static_cast<std::int64_t>(seconds) * 1000;
}

// Walks the price as a geometric random walk, one step per bar. Each bar takes exactly three
// normals and one uniform, whatever their values. The close comes from the first normal, and the
// wicks above and below from the other two.
PricePath demo_price_path(DemoRng& rng, std::int64_t start, double start_price, double annual_volatility,
                          std::uint32_t price_decimals) {
  PricePath path;
  path.start = start;
  path.closes.reserve(kPathBars);
  path.bars.reserve(kPathBars);
  // sigma is the standard deviation of one bar's log return; a volatility of 0.55 gives about
  // 0.00294. Subtracting drift, half its square, offsets the upward pull of the exponential, so
  // the expected next price equals the current one.
  const double sigma = annual_volatility * 0.005342173039633602;
  const double drift = sigma * sigma / 2;
  const double scale = kScale.at(price_decimals);
  // demo_round with the scale looked up once.
  const auto q = [scale](double x) { return round_half_away(x * scale) / scale; };
  double previous = start_price;
  std::int64_t time = start;
  for (std::size_t i = 0; i < kPathBars; ++i, time += kBarMs) {
    // Each draw has its own statement because C++ leaves the evaluation order of function
    // arguments open, and the order decides which value gets which number.
    const double z1 = rng.normal();
    const double z2 = rng.normal();
    const double z3 = rng.normal();
    const double volume = round_half_away(rng.uniform(50, 500));
    const double next = previous * std::exp(z1 * sigma - drift);
    // Multiplied left to right, as (|z| * 0.6) * sigma: rounding depends on it.
    const double up = std::exp(std::abs(z2) * 0.6 * sigma);
    // Both factors are at least 1, so after rounding the high is never below the open or close,
    // and the low never above them.
    const double down = std::exp(std::abs(z3) * 0.6 * sigma);
    const double close = q(next);
    path.bars.push_back(db::Candle{time, q(previous), q(std::max(previous, next) * up),
                                   q(std::min(previous, next) / down), close, volume});
    path.closes.push_back(close);
    // The unrounded price is carried on, so rounding errors do not build up along the path.
    // Rounded again, it makes the next bar open exactly at this bar's close.
    previous = next;
  }
  return path;
}

// Fills the fields common to crypto fills and prop deals. Order id, quote quantity, stop and
// target are not set here; the prop code adds stops and targets afterwards.
db::Execution demo_execution(std::string external_id, const core::Instrument& instrument, core::Side side,
                             std::optional<core::EntryKind> entry, Decimal qty, Decimal price, Decimal fee,
                             std::string_view fee_asset, std::int64_t time, std::optional<std::string> position_id,
                             std::optional<Decimal> realized_pnl, std::optional<Decimal> swap) {
  db::Execution e;
  e.external_id = std::move(external_id);
  e.stream = "demo";
  e.instrument = core::instrument_key(instrument);
  e.position_external_id = std::move(position_id);
  e.side = side;
  e.position_side = core::PositionSide::Both;
  e.entry = entry;
  e.qty = qty;
  e.price = price;
  e.fee = fee;
  e.fee_asset = std::string(fee_asset);
  e.is_maker = false;
  // The profit asset is set just when a profit is given, even a zero one. Crypto fills pass none,
  // so both fields stay as the record's defaults.
  if (realized_pnl) {
    e.realized_pnl = realized_pnl;
    e.pnl_asset = std::string(fee_asset);
  }
  e.swap = swap;
  e.time = time;
  e.source = core::SourceKind::Demo;
  e.quality = core::DataQuality::Complete;
  return e;
}

// Draws 0 to 3 trades a day, each with an entry fill, an optional partial exit, a final exit,
// optional levels and funding rows. paths and instruments must follow the row order of
// demo_crypto_specs.
void synthesize_crypto_trades(DemoRng& rng, const std::vector<PricePath>& paths,
                              const std::vector<core::Instrument>& instruments, std::int64_t crypto_start,
                              std::int64_t now_ms, DemoActivity& out) {
  const auto& specs = demo_crypto_specs();
  const Decimal fee_rate = dec_text("0.0005");
  const Decimal min_partial = dec_text("0.002");
  const Decimal two = dec_i(2);
  std::uint64_t counter = 0;
  // At most 3 trades a day with up to 3 fills and 2 levels each; funding
  // rows average well under two a trade. Growing the vectors instead would
  // move thousands of records into fresh memory several times over.
  const std::size_t days = day_count(crypto_start + kDayMs, now_ms - kDayMs);
  out.executions.reserve(out.executions.size() + days * 3 * 3);
  out.levels.reserve(out.levels.size() + days * 3 * 2);
  out.ledger.reserve(out.ledger.size() + days * 3 * 2);
  // The account nets per symbol: a trade drawn while its symbol still holds
  // one would merge with it into one position, so it makes no records. It
  // still takes all its draws, which keeps every other trade as drawn.
  std::array<std::vector<std::pair<std::int64_t, std::int64_t>>, 3> held;
  DemoActivity discarded;
  // Stopping a day before now_ms keeps exits after entries: an entry lies within the first 22
  // hours of its day, hence over two hours before now_ms, while exits are capped at one hour
  // before it.
  for (std::int64_t day = crypto_start + kDayMs; day < now_ms - kDayMs; day += kDayMs) {
    // A span that ended before this day cannot meet any entry from here on, so dropping it changes
    // no result and keeps the overlap search short.
    for (auto& spans : held) std::erase_if(spans, [day](const auto& span) { return span.second < day; });
    const std::uint32_t n = rng.index32(4);
    for (std::uint32_t t = 0; t < n; ++t) {
      const auto row = static_cast<std::size_t>(rng.index64(3));
      const auto& spec = specs[row];
      const auto& path = paths[row];
      const auto& inst = instruments[row];
      const auto o = static_cast<std::int64_t>(rng.index64(79'200'000));
      // Entries fall on whole minutes: o = 69438049 loses 18049 ms and becomes 69420000, which is
      // 19:17 UTC.
      const std::int64_t entry = day + o - (o % 60'000);
      // The hold is log-normal with a median of exp(8.6), about 5431 seconds or 1.5 hours, held
      // between 2 minutes and 4 days.
      const std::int64_t hold =
          std::clamp<std::int64_t>(demo_hold_ms(std::exp(1.1 * rng.normal() + 8.6)), 120'000, 345'600'000);
      const std::int64_t exit = std::min(entry + hold, now_ms - 3'600'000);
      const double p_in = path.close_at(entry);
      const double p_out = path.close_at(exit);
      bool long_side = false;
      bool decided = false;
      // The session test stands first, so the 0.92 draw is taken only for entries in that session.
      // If it succeeds, the side follows the move already known from the path; otherwise a second
      // draw picks long with probability 0.55.
      if (core::trading_session_of_ms(entry) == core::TradingSession::LondonNewYork && rng.bernoulli(kP092)) {
        long_side = p_in < p_out;
        decided = true;
      }
      if (!decided) long_side = rng.bernoulli(kP055);
      const double notional = rng.uniform(1500, 7000);
      // The notional is in USDT, so 3000 at a price of 64000 is 0.046875, rounded to 0.047 BTC.
      const Decimal qty = demo_decimal(notional / p_in, spec.qty_decimals);
      if (qty.is_zero()) continue;  // dropped: no more draws, no id used
      // Both ends are inclusive: a trade that enters in the very millisecond another one exits
      // counts as overlapping.
      const bool clash = std::ranges::any_of(
          held[row], [&](const auto& span) { return entry <= span.second && span.first <= exit; });
      // Cleared for each trade, so skipped records do not pile up over the run.
      discarded.executions.clear();
      discarded.levels.clear();
      discarded.ledger.clear();
      DemoActivity& sink = clash ? discarded : out;
      // Only kept trades occupy the symbol, and only they advance the counter below, so ids run
      // d1-1, d1-2 without gaps.
      if (!clash) held[row].emplace_back(entry, exit);
      const std::string id = clash ? std::string("d1-skipped") : fmt::format("d1-{}", ++counter);
      const core::Side in_side = long_side ? core::Side::Buy : core::Side::Sell;
      const core::Side out_side = long_side ? core::Side::Sell : core::Side::Buy;
      const Decimal price_in = demo_decimal(p_in, spec.price_decimals);
      const Decimal price_out = demo_decimal(p_out, spec.price_decimals);
      // The fee uses the rounded quantity and price that the record shows: 0.047 * 64000 * 0.0005
      // = 1.504 USDT.
      sink.executions.push_back(demo_execution(id + "-in", inst, in_side, std::nullopt, qty, price_in,
                                              (qty * price_in * fee_rate).round_dp(6).normalize(), "USDT", entry,
                                              std::nullopt, std::nullopt, std::nullopt));
      // Levels are records only and do not move the exit. A long entered at 64000 with a stop
      // factor of 0.985 gets its stop at 63040.
      if (rng.bernoulli(kP070)) {
        sink.levels.push_back(level(inst, entry, core::LevelKind::StopLoss,
                                   demo_decimal(p_in * (long_side ? spec.stop_long : spec.stop_short),
                                                spec.price_decimals),
                                   std::nullopt));
      }
      if (rng.bernoulli(kP055)) {
        sink.levels.push_back(level(inst, entry, core::LevelKind::TakeProfit,
                                   demo_decimal(p_in * (long_side ? spec.target_long : spec.target_short),
                                                spec.price_decimals),
                                   std::nullopt));
      }
      Decimal remaining = qty;
      // The draw stands before the size test, so it is taken for small quantities too and the
      // stream does not depend on them.
      if (rng.bernoulli(kP030) && qty > min_partial) {
        const Decimal half = (qty / two).round_dp(spec.partial_decimals).normalize();
        // Rounding the half could give zero or the whole quantity, and this check keeps both exit
        // fills positive. For 0.047 the half is 0.0235, rounded to 0.024, which leaves 0.023 for
        // the final exit.
        if (half.is_positive() && half < qty) {
          const std::int64_t at = entry + (exit - entry) / 2;
          const Decimal price_p = demo_decimal(path.close_at(at), spec.price_decimals);
          sink.executions.push_back(demo_execution(id + "-p", inst, out_side, std::nullopt, half, price_p,
                                                  (half * price_p * fee_rate).round_dp(6).normalize(), "USDT", at,
                                                  std::nullopt, std::nullopt, std::nullopt));
          remaining = (qty - half).normalize();
        }
      }
      sink.executions.push_back(demo_execution(id + "-out", inst, out_side, std::nullopt, remaining, price_out,
                                              (price_out * remaining * fee_rate).round_dp(6).normalize(), "USDT",
                                              exit, std::nullopt, std::nullopt, std::nullopt));
      constexpr std::int64_t kFundingMs = 28'800'000;
      const double qty_f = qty.to_double();
      int k = 0;
      // Funding falls on multiples of 8 hours since the epoch, strictly after entry and strictly
      // before exit. A trade from 07:30 to 17:00 UTC gets rows at 08:00 and 16:00. Each row takes
      // one draw, so the length of a hold shifts all later draws.
      for (std::int64_t at = (entry / kFundingMs + 1) * kFundingMs; at < exit; at += kFundingMs, ++k) {
        const double rate = rng.uniform(-0.00005, 0.00015);
        // With a positive rate longs pay and shorts receive: at 64000, 0.047 and 0.0001 a long
        // gets -0.3008.
        const double amount = long_side ? -p_in * rate * qty_f : p_in * rate * qty_f;
        db::LedgerEntry f;
        f.external_id = fmt::format("{}-f{}", id, k);
        f.stream = "demo";
        f.kind = core::LedgerKind::Funding;
        f.asset = "USDT";
        f.amount = demo_decimal(amount, 6);
        f.time = at;
        f.instrument = core::InstrumentKey{std::string(spec.symbol), core::MarketType::Perpetual};
        f.source = core::SourceKind::Demo;
        sink.ledger.push_back(std::move(f));
      }
    }
  }
}

// Draws 1 to 4 trades on each accepted day, each an opening and a closing deal tied to two levels
// by one ticket. Unlike the crypto trades, these may overlap on one symbol, since each ticket is
// its own position.
void synthesize_prop_trades(DemoRng& rng, const std::vector<PricePath>& paths,
                            const std::vector<core::Instrument>& instruments, std::int64_t prop_start,
                            std::int64_t now_ms, DemoActivity& out) {
  const auto& specs = demo_prop_specs();
  const Decimal commission_rate = dec_text("3.5");
  const Decimal swap_rate = dec_text("-1.8");
  std::uint64_t ticket_counter = 50'000'000;
  // At most 4 trades a day, two deals and two levels each.
  const std::size_t days = day_count(prop_start, now_ms - kDayMs);
  out.executions.reserve(out.executions.size() + days * 4 * 2);
  out.levels.reserve(out.levels.size() + days * 4 * 2);
  for (std::int64_t day = prop_start; day < now_ms - kDayMs; day += kDayMs) {
    // day is midnight UTC, which is 01:00 or 02:00 on the same date in Prague. A rejected day
    // takes no draws at all.
    if (core::local_weekday_of_ms(day, prague()) > 4) continue;
    const std::uint32_t n = 1 + rng.index32(4);
    for (std::uint32_t t = 0; t < n; ++t) {
      const auto row = static_cast<std::size_t>(rng.index64(2));
      const auto& spec = specs[row];
      const auto& path = paths[row];
      const auto& inst = instruments[row];
      const auto o = static_cast<std::int64_t>(rng.index64(36'000'000));
      // Entries lie between 07:00 and 17:00 UTC, on whole minutes.
      const std::int64_t entry = day + 25'200'000 + o - (o % 60'000);
      const std::int64_t hold =
          std::clamp<std::int64_t>(demo_hold_ms(std::exp(0.9 * rng.normal() + 8.2)), 60'000, 172'800'000);
      std::int64_t exit = std::min(entry + hold, now_ms - 3'600'000);
      const double p_in = path.close_at(entry);
      double p_out = path.close_at(exit);
      const bool overlap = core::trading_session_of_ms(entry) == core::TradingSession::LondonNewYork;
      bool long_side = false;
      bool decided = false;
      if (overlap && rng.bernoulli(kP092)) {
        long_side = p_in < p_out;
        decided = true;
      }
      if (!decided) long_side = rng.bernoulli(kP050);
      const Decimal lots = demo_decimal(rng.uniform(0.2, 2.5), 2);
      const std::string ticket = std::to_string(++ticket_counter);
      // For a EURUSD long at 1.085 the stop is 1.08066, the distance 0.00434 and the target
      // 1.09368; a short mirrors this.
      const double stop = p_in * (long_side ? spec.stop_long : spec.stop_short);
      const double distance = std::abs(p_in - stop);
      const double target = long_side ? p_in + 2 * distance : p_in - 2 * distance;
      bool breakeven = false;
      // Outside the overlap session, a trade that first gains 15% of the stop distance and later
      // returns to its entry price is closed there. The scan covers the bars strictly between
      // those of entry and exit, so it can only bring the exit forward.
      if (!overlap) {
        const std::size_t e = path.index_of(entry);
        const std::size_t x = std::min(path.index_of(exit), path.bars.size());
        bool armed = false;
        for (std::size_t j = e + 1; j < x; ++j) {
          const auto& bar = path.bars[j];
          // Tested before arming, so one bar cannot both arm and close the trade: a bar does not
          // tell whether its high or its low came first.
          if (armed && (long_side ? bar.low <= p_in : bar.high >= p_in)) {
            // Half of a 15-minute bar, which places the exit in the middle of the bar that touched
            // the entry price.
            exit = bar.time + 450'000;
            p_out = p_in;
            breakeven = true;
            break;
          }
          if ((long_side ? bar.high - p_in : p_in - bar.low) >= 0.15 * distance) armed = true;
        }
      }
      const Decimal commission = (lots * commission_rate).round_dp(2).normalize();
      // Counts UTC midnights passed, using the exit as the scan above left it. From 16:30 to 09:00
      // the next day is one night, and 1.5 lots then cost -2.7. Without a night the swap stays
      // absent instead of zero.
      const std::int64_t nights = exit / kDayMs - entry / kDayMs;
      std::optional<Decimal> swap;
      if (nights != 0) swap = (dec_i(nights) * swap_rate * lots).round_dp(2).normalize();
      const Decimal price_in = demo_decimal(p_in, spec.price_decimals);
      const Decimal price_out = demo_decimal(p_out, spec.price_decimals);
      const Decimal stop_d = demo_decimal(stop, spec.price_decimals);
      const Decimal target_d = demo_decimal(target, spec.price_decimals);
      const core::Side in_side = long_side ? core::Side::Buy : core::Side::Sell;
      const core::Side out_side = long_side ? core::Side::Sell : core::Side::Buy;
      auto in = demo_execution(ticket + "-in", inst, in_side, core::EntryKind::In, lots, price_in, commission, "USD",
                               entry, ticket, Decimal(), std::nullopt);
      in.sl = stop_d;
      in.tp = target_d;
      out.executions.push_back(std::move(in));
      out.levels.push_back(level(inst, entry, core::LevelKind::StopLoss, stop_d, ticket));
      out.levels.push_back(level(inst, entry, core::LevelKind::TakeProfit, target_d, ticket));
      // Taken from the rounded prices, so the profit agrees with the two recorded deals. A EURUSD
      // gain of 0.002 on 1.5 lots is 100000 * 0.002 * 1.5 = 300, and a breakeven exit gives 0.
      const Decimal move = long_side ? price_out - price_in : price_in - price_out;
      const Decimal profit = (inst.contract_size * move * lots).round_dp(2).normalize();
      auto exit_deal = demo_execution(ticket + "-out", inst, out_side, core::EntryKind::Out, lots, price_out,
                                      commission, "USD", exit, ticket, profit, swap);
      // The closing deal carries a stop only here, at the entry price it was closed at.
      if (breakeven) exit_deal.sl = price_in;
      out.executions.push_back(std::move(exit_deal));
    }
  }
}

// One DemoRng serves, in this order, the crypto paths, crypto trades, prop paths and prop trades.
// The ledger rows added here take no draws.
DemoData build_demo_data(std::int64_t now_ms) {
  DemoData data;
  DemoRng rng;
  // 420 days back, cut down to midnight UTC. The path is 420 days long, so it ends at now_ms or
  // less than a day before it, and later exits read its last close.
  data.crypto_start = ((now_ms - 36'288'000'000) / kDayMs) * kDayMs;
  for (const auto& spec : demo_crypto_specs()) {
    data.crypto.paths.push_back(
        demo_price_path(rng, data.crypto_start, spec.start_price, spec.annual_volatility, spec.price_decimals));
    data.crypto.instruments.push_back(demo_instrument(spec));
  }
  auto opening = [](std::string id, std::string_view asset, core::LedgerKind kind, Decimal amount, std::int64_t time,
                    std::string description) {
    db::LedgerEntry e;
    e.external_id = std::move(id);
    e.stream = "demo";
    e.kind = kind;
    e.asset = std::string(asset);
    e.amount = amount;
    e.time = time;
    e.description = std::move(description);
    e.source = core::SourceKind::Demo;
    return e;
  };
  data.crypto.activity.ledger.push_back(opening("dep-1", "USDT", core::LedgerKind::Deposit, dec_i(25000),
                                                data.crypto_start + 3'600'000, "Deposito iniziale (demo)"));
  // 17280000000 ms puts the withdrawal 200 days after the start.
  data.crypto.activity.ledger.push_back(opening("wd-1", "USDT", core::LedgerKind::Withdrawal, dec_i(-3000),
                                                data.crypto_start + 17'280'000'000, "Prelievo (demo)"));
  synthesize_crypto_trades(rng, data.crypto.paths, data.crypto.instruments, data.crypto_start, now_ms,
                           data.crypto.activity);
  for (const auto& spec : demo_prop_specs()) {
    // Prop paths also begin at crypto_start, although their trades start only 75 days before
    // now_ms.
    data.prop.paths.push_back(
        demo_price_path(rng, data.crypto_start, spec.start_price, spec.annual_volatility, spec.price_decimals));
    data.prop.instruments.push_back(demo_instrument(spec));
  }
  data.prop_start = ((now_ms - 6'480'000'000) / kDayMs) * kDayMs;
  synthesize_prop_trades(rng, data.prop.paths, data.prop.instruments, data.prop_start, now_ms, data.prop.activity);
  data.prop.activity.ledger.push_back(opening("fee-1", "USD", core::LedgerKind::ChallengeFee, dec_i(-590),
                                              data.prop_start - kDayMs, "Costo challenge (demo)"));
  return data;
}

}  // namespace kavro::app::demo
