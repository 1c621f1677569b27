// The list conversion against a direct reading of its rule (one rate lookup
// per trade, no cache, every product normalised by Decimal::normalize), on
// random trades: the JSON of every converted trade and the missing rates
// must be the same text.
#include <random>
#include <set>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "kavro/core/time.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/convert.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;

constexpr std::int64_t kMsPerDay = 86'400'000;

// One money figure by the plain rule: it is absent when the value or the rate is absent or the
// product overflows, and otherwise normalised. So 12.50 at a rate of 1.2 gives 15, without
// trailing zeros.
std::optional<Decimal> direct_times_rate(const std::optional<Decimal>& value, const std::optional<Decimal>& rate) {
  if (!value || !rate) return std::nullopt;
  // Only a rate stored as exactly 1 with no decimals skips the product. The value is still
  // normalised, so 12.00 becomes 12 here too.
  if (rate->scale() == 0 && rate->mantissa() == 1 && !rate->is_sign_negative()) return value->normalize();
  const std::optional<Decimal> p = Decimal::checked_mul(*value, *rate);
  if (!p) return std::nullopt;
  return p->normalize();
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

core::NaiveDate day_of(std::int64_t ms) {
  // Division in C++ rounds toward zero, so negative instants need their own branch to round down.
  // At -1 ms the formula gives -(0 / 86'400'000) - 1 = -1, the day before the epoch, where plain
  // division would give day 0.
  const std::int64_t d = ms >= 0 ? ms / kMsPerDay : -((-ms - 1) / kMsPerDay) - 1;
  return core::civil_from_days(d);
}

AnalysisTrade direct_convert(const AnalysisTradeSource& source, const FxConverter& fx, const std::string& reference,
                             std::set<MissingRate>& missing) {
  const Trade& tr = *source.trade;
  std::int64_t fx_instant = tr.open_time;
  // The day of the P&L rate is the close day. A trade without a close time takes the latest of its
  // opening and its realizations; starting from the open time means a list without realizations
  // falls back to the open day.
  if (tr.close_time) {
    fx_instant = *tr.close_time;
  } else {
    for (const TradeRealization& r : source.realizations) fx_instant = std::max(fx_instant, r.time);
  }
  const core::NaiveDate day = day_of(fx_instant);
  const std::optional<FxQuote> quote = fx_cross_rate(fx, tr.pnl_currency, reference, day);
  AnalysisTrade a;
  a.trade_id = tr.id;
  a.key = tr.key;
  a.account_id = tr.account_id;
  a.provider = source.provider;
  a.account_kind = source.account_kind;
  a.symbol = tr.symbol;
  a.market = tr.market;
  a.asset_class = tr.asset_class;
  a.direction = tr.direction;
  a.status = tr.status;
  a.open_time = tr.open_time;
  a.close_time = tr.close_time;
  a.currency = reference;
  // These three are copied as they are, so they survive a missing rate.
  a.r_multiple = tr.r_multiple;
  a.return_pct = tr.return_pct;
  a.outcome = tr.outcome;
  a.notes_it = tr.quality_notes;
  std::optional<Decimal> rate;
  if (quote) {
    rate = quote->rate;
    a.quality = worst_of(tr.quality, quote->level);
    // The quote's note goes after the trade's own notes. The order matters because the notes are
    // compared as part of the JSON text.
    if (quote->note) a.notes_it.push_back(*quote->note);
    a.fx_rate = quote->rate;
    a.rate_date = core::format_day_key(quote->rate_day);
  } else {
    a.quality = core::DataQuality::Unavailable;
    // Named by the rate a user can fetch: a USD stablecoin as USD.
    const auto named = [&](const std::string& code) {
      return fx.stablecoin_parity && is_usd_stablecoin(code) ? std::string("USD") : upper(code);
    };
    const std::string from = named(tr.pnl_currency);
    const std::string to = named(reference);
    a.notes_it.push_back(fmt::format("Tasso di cambio {}\u2192{} non disponibile al {}", from, to, core::format_day_key(day)));
    // The set sorts the rates and drops repeats, which is the form the list conversion promises
    // for its missing rates.
    missing.insert(MissingRate{from, to, core::format_day_key(day)});
  }
  // Without a quote the rate is empty, and each figure down to the risk comes out absent with no
  // branch of its own.
  a.net = direct_times_rate(tr.net_pnl, rate);
  a.gross = direct_times_rate(tr.gross_pnl, rate);
  a.commission = direct_times_rate(tr.commission, rate);
  a.funding = direct_times_rate(tr.funding, rate);
  a.swap = direct_times_rate(tr.swap, rate);
  a.other_fees = direct_times_rate(tr.other_fees, rate);
  // The costs are added first and converted once as a sum. If the sum overflows only the total is
  // lost, since the four single costs were converted before it.
  std::optional<Decimal> costs = Decimal::checked_add(tr.commission, tr.funding);
  if (costs) costs = Decimal::checked_add(*costs, tr.swap);
  if (costs) costs = Decimal::checked_add(*costs, tr.other_fees);
  a.fees = direct_times_rate(costs, rate);
  a.risk = direct_times_rate(tr.risk_amount, rate);
  // The notional needs a known quote currency and a quantity other than zero. An inverse
  // instrument leaves the price out: quantity 2 at price 100 and contract size 1 counts as 2, not
  // 200.
  if (source.quote_currency && !tr.entry_qty.is_zero()) {
    std::optional<Decimal> amount =
        source.inverse ? std::optional<Decimal>(tr.entry_qty) : Decimal::checked_mul(tr.entry_qty, tr.avg_entry);
    if (amount) amount = Decimal::checked_mul(*amount, tr.contract_size);
    if (amount) {
      // This second lookup uses the quote currency and the open day, so the notional can exist
      // when the P&L rate is missing, and the reverse. A failure here only leaves the notional
      // absent: it adds no note and no missing rate.
      const std::optional<FxQuote> nq = fx_cross_rate(fx, *source.quote_currency, reference, day_of(tr.open_time));
      if (nq) a.notional = direct_times_rate(amount, nq->rate);
    }
  }
  for (const TradeRealization& r : source.realizations) {
    a.realizations.push_back(
        AnalysisRealization{r.time, r.qty, direct_times_rate(r.gross, rate), direct_times_rate(r.net, rate)});
  }
  return a;
}

// Amounts as statements carry them, with trailing zeros, zeros, negatives,
// long fractions and mantissas near the 96-bit limit.
Decimal random_amount(std::mt19937_64& rng) {
  // Kinds 5 to 7 keep the plain draw of up to six digits with at most eight decimals; the lower
  // kinds replace part of it.
  const int kind = static_cast<int>(rng() % 8);
  const bool neg = rng() % 2 == 0;
  std::uint32_t scale = static_cast<std::uint32_t>(rng() % 9);
  core::Uint128 m = rng() % 1'000'000;
  if (kind == 0) m = 0;
  if (kind == 1) m = (rng() % 10'000) * 100;  // 12.00, 3.50
  if (kind == 2) scale = static_cast<std::uint32_t>(rng() % 29);
  // Shifting 128 random bits right by 33 to 40 leaves at most 95, so the mantissa still fits in 96
  // bits and from_parts can be dereferenced below.
  if (kind == 3) m = ((static_cast<core::Uint128>(rng()) << 64) | rng()) >> (33 + rng() % 8);
  if (kind == 4) m = 1, scale = 0;
  // A zero mantissa is never given a minus sign.
  return *Decimal::from_parts(m, scale, neg && m != 0);
}

std::optional<Decimal> maybe_amount(std::mt19937_64& rng) {
  if (rng() % 6 == 0) return std::nullopt;
  return random_amount(rng);
}

TEST(ConvertAnalysisTrades, MatchesOneLookupPerTradeOnRandomTrades) {
  const std::int64_t first_day = core::days_from_civil({2024, 1, 1});
  std::vector<db::FxRate> rows;
  // The fixed seed lets a reported trade number be reproduced on the next run.
  std::mt19937_64 rng(2026);
  for (int d = 0; d < 60; ++d) {
    const std::string day = core::format_day_key(core::civil_from_days(first_day + d));
    // The rows leave gaps on purpose: EUR lacks every seventh day, GBP every fifth and JPY every
    // second, so many trades fall on a day without a rate of its own.
    if (d % 7 != 3) rows.push_back({day, "EUR", "USD", Decimal::from_scaled(10800 + d, 4), "ecb"});
    if (d % 5 != 1) rows.push_back({day, "GBP", "USD", Decimal::from_scaled(12650 + 10 * d, 4), "ecb"});
    if (d % 2 == 0) rows.push_back({day, "JPY", "USD", Decimal::from_scaled(6700 + d, 6), "ecb"});
    if (d == 20) rows.push_back({day, "CHF", "USD", *Decimal::parse("1.0000"), "ecb"});
  }
  const FxConverter fx = build_fx_converter(rows);
  // XYZ and USDT have no row at all, and "eur" beside "EUR" checks that case makes no difference.
  const char* const currencies[] = {"USD", "EUR", "eur", "GBP", "JPY", "CHF", "XYZ", "USDT"};
  const char* const quotes[] = {"USD", "EUR", "usd", "JPY", "XYZ"};
  const char* const contract_sizes[] = {"1", "1.0", "0.01", "100", "0.000001"};

  constexpr std::size_t kTrades = 3000;
  // Both vectors get their full size here because the sources keep pointers and spans into them;
  // growing them later would leave those dangling.
  std::vector<Trade> trades(kTrades);
  std::vector<std::vector<TradeRealization>> reals(kTrades);
  std::vector<AnalysisTradeSource> sources;
  for (std::size_t i = 0; i < kTrades; ++i) {
    Trade& t = trades[i];
    t.id = static_cast<std::int64_t>(i + 1);
    t.key = fmt::format("{:032x}", rng());
    t.symbol = i % 2 ? "BTCUSDT" : "EURUSD";
    t.direction = rng() % 2 ? core::Direction::Long : core::Direction::Short;
    // Runs of trades on one currency and day, as a view has them, broken often.
    t.pnl_currency = currencies[rng() % 3 == 0 ? rng() % 8 : (i / 16) % 8];
    // Openings run from three days before the first rate to three days after the last, so both
    // ends of the table are crossed.
    t.open_time = (first_day - 3) * kMsPerDay + static_cast<std::int64_t>(rng() % (66 * kMsPerDay));
    const bool closed = rng() % 5 != 0;
    t.status = closed ? core::TradeStatus::Closed : core::TradeStatus::Open;
    if (closed) t.close_time = t.open_time + static_cast<std::int64_t>(rng() % (3 * kMsPerDay));
    t.net_pnl = maybe_amount(rng);
    t.gross_pnl = maybe_amount(rng);
    t.commission = random_amount(rng);
    t.funding = random_amount(rng);
    t.swap = random_amount(rng);
    t.other_fees = random_amount(rng);
    t.risk_amount = maybe_amount(rng);
    t.r_multiple = maybe_amount(rng);
    t.return_pct = maybe_amount(rng);
    if (rng() % 3 == 0) t.outcome = core::Outcome::Win;
    t.entry_qty = rng() % 10 == 0 ? Decimal() : random_amount(rng).abs();
    t.avg_entry = random_amount(rng).abs();
    t.contract_size = *Decimal::parse(contract_sizes[rng() % 5]);
    t.quality = rng() % 4 == 0 ? core::DataQuality::Partial : core::DataQuality::Complete;
    if (rng() % 4 == 0) t.quality_notes = {"nota"};
    // Only open trades get realizations, as these decide the rate day only when there is no close
    // time.
    if (!closed) {
      for (int r = static_cast<int>(rng() % 3); r > 0; --r) {
        reals[i].push_back({0, t.open_time + static_cast<std::int64_t>(rng() % (2 * kMsPerDay)), random_amount(rng),
                            maybe_amount(rng), maybe_amount(rng)});
      }
    }
    std::optional<std::string> quote;
    if (rng() % 5 != 0) quote = quotes[rng() % 5];
    // The span over the realizations is taken now that the inner vector is filled; a later
    // push_back could move its buffer.
    sources.push_back({&t, quote, rng() % 4 == 0, reals[i], core::ProviderId::Binance, core::AccountKind::Personal});
  }

  // The second reference has a space and lower-case letters, so the conversion must normalise it
  // by itself, while direct_convert receives it already normalised.
  for (const std::string_view reference : {"USD", " eur"}) {
    const ConvertedTrades got = convert_analysis_trades(sources, fx, reference);
    const std::string ref = normalize_reference_currency(reference);
    std::set<MissingRate> missing;
    ASSERT_EQ(got.trades.size(), kTrades);
    std::size_t without_rate = 0;
    for (std::size_t i = 0; i < kTrades; ++i) {
      const AnalysisTrade want = direct_convert(sources[i], fx, ref, missing);
      if (!want.fx_rate) ++without_rate;
      // Comparing JSON covers the fields that are sent. The trade's missing_rate and
      // missing_rate_day are not, which is why direct_convert can leave them empty.
      std::string want_json, got_json;
      write_analysis_trade_json(want_json, want);
      write_analysis_trade_json(got_json, got.trades[i]);
      ASSERT_EQ(got_json, want_json) << "reference " << reference << " trade " << i;
    }
    EXPECT_EQ(got.missing_rates, std::vector<MissingRate>(missing.begin(), missing.end())) << reference;
    // Both kinds of trade are in the sample.
    EXPECT_GT(without_rate, kTrades / 20) << reference;
    // Of the 3000 trades, more than 150 and fewer than 1500 must lack a rate, or one of the two
    // paths would hardly be tested.
    EXPECT_LT(without_rate, kTrades / 2) << reference;
  }
}

}  // namespace
}  // namespace kavro::engine
