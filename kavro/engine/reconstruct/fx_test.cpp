/*
 * Checks currency conversion from a small hand-written rate table: building the converter, then
 * direct, inverse and chained lookups, then conversion of amounts at a timestamp. Each test feeds
 * raw rows to build_fx_converter and queries the result, so row cleaning, rate age, choice of path
 * and rounding are exercised together. The expected values also pin the quality level, the Italian
 * notes and the day a rate is dated to. Account rates are added after the build and take part in a
 * lookup only when their map is passed in.
 */
#include "kavro/engine/reconstruct/fx.hpp"

#include <gtest/gtest.h>

#include "kavro/engine/reconstruct/testing/fixtures.hpp"

namespace kavro::engine {
namespace {

using core::DataQuality;
using core::NaiveDate;
using testing::D;

// Dates and codes go in as raw text, so a test can pass blanks, lower case or an impossible date
// and see what the builder does with them.
db::FxRate row(const char* date, const char* base, const char* quote, const char* rate, const char* source = "ecb") {
  return db::FxRate{date, base, quote, D(rate), source};
}
// The result of make_date is dereferenced unchecked, so pass only real calendar dates.
NaiveDate day(int y, int m, int d) { return *core::make_date(y, m, d); }

// One Friday rate is asked for at growing distances. Three days later it is still Complete, at
// seven and ten days it is Estimated with a note giving the age, and at eleven days there is no
// rate. A day before the rate finds nothing, since rates are not applied backwards.
TEST(Fx, PairLookupAgeAndDirection) {
  // 2024-01-05 is a Friday.
  const auto fx = build_fx_converter(std::vector{row("2024-01-05", "EUR", "USD", "1.10")});
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    NaiveDate on;
    // Empty means that no rate is expected; the level and note of such a case are then not
    // compared.
    std::optional<Decimal> rate;
    DataQuality level;
    std::optional<std::string> note;
  };
  const Case cases[] = {
      {"monday after", "EUR", "USD", day(2024, 1, 8), D("1.10"), DataQuality::Complete, std::nullopt},
      {"inverse", "USD", "EUR", day(2024, 1, 8), D("1") / D("1.10"), DataQuality::Complete, std::nullopt},
      {"seven days", "EUR", "USD", day(2024, 1, 12), D("1.10"), DataQuality::Estimated,
       "Tasso EUR/USD del 2024-01-05 (7 giorni prima): stima"},
      {"ten days", "EUR", "USD", day(2024, 1, 15), D("1.10"), DataQuality::Estimated,
       "Tasso EUR/USD del 2024-01-05 (10 giorni prima): stima"},
      {"eleven days", "EUR", "USD", day(2024, 1, 16), std::nullopt, DataQuality::Complete, std::nullopt},
      {"day before the only rate", "EUR", "USD", day(2024, 1, 4), std::nullopt, DataQuality::Complete, std::nullopt},
      {"same code, case and blanks", " eur", "EUR ", day(2000, 1, 1), D("1"), DataQuality::Complete, std::nullopt},
      {"empty target", "EUR", "  ", day(2024, 1, 8), std::nullopt, DataQuality::Complete, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = fx_cross_rate(fx, c.from, c.to, c.on);
    ASSERT_EQ(q.has_value(), c.rate.has_value());
    // Both sides are empty here, because the assertion above has already matched their presence.
    if (!q) continue;
    // Uses identical rather than ==, so the form of the decimal is pinned as well as its value.
    EXPECT_TRUE(q->rate.identical(*c.rate)) << q->rate.to_string();
    EXPECT_EQ(q->level, c.level);
    EXPECT_EQ(q->note, c.note);
  }
}

// Six rows leave one rate. The second GBP row is trimmed and upper-cased to the same day and pair
// as the first and replaces 0.80. The others fall out for month 13, a zero rate, a pair of one
// currency with itself and an unreadable date.
TEST(Fx, BuildingSkipsBadRowsAndLaterRowWinsTheDay) {
  const auto fx = build_fx_converter(std::vector{
      row("2024-01-05", "EUR", "GBP", "0.80", "a"), row(" 2024-01-05 ", "eur", "gbp ", "0.85", "b"),
      row("2024-13-01", "EUR", "CHF", "0.9"), row("2024-01-05", "EUR", "JPY", "0"),
      row("2024-01-05", "USD", "usd", "1"), row("not a date", "EUR", "SEK", "11")});
  // The outer map is keyed by base currency. A kept USD/usd row would add a second key, and a kept
  // CHF, JPY or SEK row a second entry under EUR.
  ASSERT_EQ(fx.rates.size(), 1u);
  ASSERT_EQ(fx.rates.at("EUR").size(), 1u);
  const auto r = fx_rate_on_or_before(fx, "EUR", "GBP", day(2024, 1, 5));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->second, D("0.85"));
  // A newer inverse rate wins over an older direct one; on the same day the direct one wins.
  const auto both = build_fx_converter(std::vector{row("2024-01-03", "EUR", "USD", "1.10"),
                                                   row("2024-01-04", "USD", "EUR", "0.8"),
                                                   row("2024-01-05", "EUR", "CHF", "0.9"),
                                                   row("2024-01-05", "CHF", "EUR", "2")});
  // The direct EUR/USD row is of 3 January and the USD/EUR row of 4 January, so the answer is 1 /
  // 0.8 = 1.25 and not 1.10.
  EXPECT_EQ(fx_pair_rate(both, "EUR", "USD", day(2024, 1, 5))->rate, D("1.25"));
  // Both CHF rows are of 5 January, so the direct 0.9 is used and not 1 / 2 = 0.5.
  EXPECT_EQ(fx_pair_rate(both, "EUR", "CHF", day(2024, 1, 5))->rate, D("0.9"));
}

TEST(Fx, PivotsAndStablecoinParity) {
  auto fx = build_fx_converter(std::vector{row("2024-01-04", "EUR", "GBP", "0.85"),
                                           row("2024-01-05", "EUR", "JPY", "160"),
                                           row("2024-01-05", "EUR", "USD", "1.10")});
  const auto gbp_jpy = fx_cross_rate(fx, "GBP", "JPY", day(2024, 1, 5));
  ASSERT_TRUE(gbp_jpy.has_value());
  // Written in the order the legs multiply: 1 / 0.85 does not terminate and is rounded, so 160 /
  // 0.85 could differ in the last digit.
  EXPECT_EQ(gbp_jpy->rate, (D("1") / D("0.85")) * D("160"));
  // A cross rate is as old as its oldest leg: GBP is of the 4th and JPY of the 5th, so the 4th is
  // reported.
  EXPECT_EQ(gbp_jpy->rate_day, day(2024, 1, 4));
  EXPECT_EQ(gbp_jpy->level, DataQuality::Complete);

  const std::string parity = "Parità 1:1 tra stablecoin e USD assunta (stima)";
  // No row quotes USDT; the rate of 1 comes from the parity assumption alone, which makes it
  // Estimated even on a day with fresh rates.
  const auto usdt_usd = fx_cross_rate(fx, "usdt", "USD", day(2024, 1, 5));
  ASSERT_TRUE(usdt_usd.has_value());
  EXPECT_EQ(usdt_usd->rate, D("1"));
  EXPECT_EQ(usdt_usd->level, DataQuality::Estimated);
  EXPECT_EQ(usdt_usd->note, parity);
  EXPECT_EQ(fx_cross_rate(fx, "USDT", "USDC", day(2024, 1, 5))->note, parity);
  const auto usdt_eur = fx_cross_rate(fx, "USDT", "EUR", day(2024, 1, 5));
  ASSERT_TRUE(usdt_eur.has_value());
  // The parity leg times the inverted EUR/USD row, 1 * (1 / 1.10). The row is of the same day, yet
  // the result stays Estimated because the worse leg sets the level.
  EXPECT_EQ(usdt_eur->rate, D("1") / D("1.10"));
  EXPECT_EQ(usdt_eur->level, DataQuality::Estimated);
  EXPECT_EQ(usdt_eur->note, parity);

  // The flag is read at lookup, so changing it on a built converter takes effect without a
  // rebuild.
  fx.stablecoin_parity = false;
  EXPECT_FALSE(fx_cross_rate(fx, "usdt", "USD", day(2024, 1, 5)).has_value());
  EXPECT_FALSE(fx_cross_rate(fx, "USDT", "EUR", day(2024, 1, 5)).has_value());
  EXPECT_TRUE(is_usd_stablecoin(" fdusd "));
  EXPECT_FALSE(is_usd_stablecoin("USD"));
}

TEST(Fx, CrossNotesJoinAndConvertAtTimeUsesUtcDay) {
  // Two estimated legs with different notes: joined, the earlier day kept.
  const auto fx = build_fx_converter(std::vector{row("2023-11-07", "GBP", "USD", "1.25"),
                                                 row("2023-11-08", "USD", "JPY", "150"),
                                                 row("2023-11-14", "EUR", "CHF", "0.95"),
                                                 row("2023-11-15", "EUR", "CHF", "0.96"),
                                                 row("1969-12-31", "EUR", "SEK", "11")});
  const auto q = fx_cross_rate(fx, "GBP", "JPY", day(2023, 11, 14));
  ASSERT_TRUE(q.has_value());
  // 1.25 * 150 = 187.5, through USD. The legs are seven and six days old, so both add a note, in
  // leg order.
  EXPECT_EQ(q->rate, D("187.5"));
  EXPECT_EQ(q->rate_day, day(2023, 11, 7));
  EXPECT_EQ(q->note, "Tasso GBP/USD del 2023-11-07 (7 giorni prima): stima; "
                     "Tasso USD/JPY del 2023-11-08 (6 giorni prima): stima");

  // This timestamp is 2023-11-14 22:13:20 UTC. A clock two hours ahead would already be on the
  // 15th and take 0.96; the UTC day gives 10 * 0.95 = 9.50.
  const auto c = convert_at_time(fx, D("10"), "EUR", "CHF", 1'700'000'000'000);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->rate_day, "2023-11-14");
  EXPECT_TRUE(c->amount.identical(D("9.50")));
  // One millisecond before the epoch, which falls on 1969-12-31: negative times are valid input.
  const auto before_epoch = convert_at_time(fx, D("1"), "EUR", "SEK", -1);
  ASSERT_TRUE(before_epoch.has_value());
  EXPECT_EQ(before_epoch->rate_day, "1969-12-31");
  // An amount whose product leaves the decimal range converts to nothing.
  EXPECT_FALSE(convert_at_time(fx, Decimal::max(), "EUR", "SEK", -1).has_value());
}

TEST(Fx, ChainsWhereOnePivotDoesNotReach) {
  // EUR is the only link between GBP, JPY and USD, and BTC is quoted only in USDT. BTC to GBP
  // therefore has to pass through USDT, USD and EUR.
  auto fx = build_fx_converter(std::vector{row("2024-01-04", "EUR", "GBP", "0.85"),
                                           row("2024-01-05", "EUR", "JPY", "160"),
                                           row("2024-01-05", "EUR", "USD", "1.10"),
                                           row("2024-01-05", "BTC", "USDT", "42000", "binance-1d-close")});
  const std::string parity = "Parità 1:1 tra stablecoin e USD assunta (stima)";
  const Decimal one = D("1");
  struct Case {
    const char* from;
    const char* to;
    std::optional<Decimal> rate;  // as the legs multiply, in leg order
    // The oldest leg's day: 4 January wherever the EUR/GBP row is used, otherwise the 5th.
    NaiveDate rate_day;
  };
  const Case cases[] = {
      // USDT -> USD (parity) -> EUR -> GBP
      {"USDT", "GBP", (one * (one / D("1.10"))) * D("0.85"), day(2024, 1, 4)},
      {"GBP", "USDT", ((one / D("0.85")) * D("1.10")) * one, day(2024, 1, 4)},
      {"usdc", "JPY", (one * (one / D("1.10"))) * D("160"), day(2024, 1, 5)},
      // BTC -> USDT (close) -> USD (parity) -> EUR
      {"BTC", "EUR", (D("42000") * one) * (one / D("1.10")), day(2024, 1, 5)},
      {"EUR", "BTC", (D("1.10") * one) * (one / D("42000")), day(2024, 1, 5)},
      // BTC -> USDT -> USD -> EUR -> GBP: three pivots
      {"BTC", "GBP", ((D("42000") * one) * (one / D("1.10"))) * D("0.85"), day(2024, 1, 4)},
      {"BTC", "JPY", ((D("42000") * one) * (one / D("1.10"))) * D("160"), day(2024, 1, 5)},
      {"ETH", "GBP", std::nullopt, day(2024, 1, 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + "->" + c.to);
    const auto q = fx_cross_rate(fx, c.from, c.to, day(2024, 1, 5));
    ASSERT_EQ(q.has_value(), c.rate.has_value());
    if (!q) continue;
    EXPECT_EQ(q->rate, *c.rate) << q->rate.to_string();
    EXPECT_EQ(q->rate_day, c.rate_day);
    // Each case that has a rate crosses the stablecoin parity, so none can be Complete although
    // the rows are at most a day old.
    EXPECT_EQ(q->level, DataQuality::Estimated);
    EXPECT_EQ(q->note, parity);  // one copy of the parity note
  }
  // A chain leg that is estimated by age carries its note beside the parity's.
  const auto late = fx_cross_rate(fx, "USDT", "GBP", day(2024, 1, 10));
  ASSERT_TRUE(late.has_value());
  // Notes follow leg order and name the direction travelled, so the EUR/USD row appears as
  // USD/EUR.
  EXPECT_EQ(late->note, parity + "; Tasso USD/EUR del 2024-01-05 (5 giorni prima): stima; "
                                 "Tasso EUR/GBP del 2024-01-04 (6 giorni prima): stima");
  // Where one pivot reaches, the answer is the one-pivot answer.
  EXPECT_EQ(fx_cross_rate(fx, "GBP", "JPY", day(2024, 1, 5))->rate, (one / D("0.85")) * D("160"));
  EXPECT_EQ(fx_cross_rate(fx, "USDT", "EUR", day(2024, 1, 5))->rate, one / D("1.10"));
  // Without the parity no chain passes through a stablecoin.
  fx.stablecoin_parity = false;
  EXPECT_FALSE(fx_cross_rate(fx, "USDT", "GBP", day(2024, 1, 5)).has_value());
  // BTC has a rate to USDT only, so with the parity off it has no way on to USD.
  EXPECT_FALSE(fx_cross_rate(fx, "BTC", "GBP", day(2024, 1, 5)).has_value());
}

TEST(Fx, AnAccountsOwnRatesServeItAloneAndTheEcbWinsAmongSharedRows) {
  // Shared rows of one day from two sources: the ECB's wins in either order.
  for (bool ecb_first : {true, false}) {
    std::vector<db::FxRate> rows{row("2024-03-01", "EUR", "USD", "1.0576"),
                                 row("2024-03-01", "EUR", "USD", "1.2", "zz-other")};
    // The swap puts the ECB row last and then first, so a plain rule that the later row wins would
    // fail one of the two rounds.
    if (!ecb_first) std::swap(rows[0], rows[1]);
    EXPECT_EQ(fx_cross_rate(build_fx_converter(rows), "EUR", "USD", day(2024, 3, 1))->rate, D("1.0576"));
  }
  auto fx = build_fx_converter(std::vector{row("2024-03-01", "EUR", "USD", "1.0576"),
                                           row("2024-03-04", "EUR", "USD", "1.0600"),
                                           row("2024-03-04", "EUR", "GBP", "0.85")});
  const auto broker = core::Uuid::from_u64_pair(1, 1);
  const auto other = core::Uuid::from_u64_pair(2, 2);
  // The account's 0.9 is deliberately not the inverse of its 1.0839 (about 0.9226), so a result
  // shows which of the two rows was used.
  fx_add_account_rates(fx, broker, std::vector{row("2024-03-01", "EUR", "USD", "1.0839", "ibkr_flex@batch:1"),
                                               row("2024-03-01", "USD", "EUR", "0.9", "ibkr_flex@batch:1")});
  ASSERT_NE(fx_own_rates(fx, broker), nullptr);
  // An account without rates gets a null map, which a lookup accepts and treats as shared rates
  // only.
  EXPECT_EQ(fx_own_rates(fx, other), nullptr);
  const auto* own = fx_own_rates(fx, broker);
  struct Case {
    const char* name;
    const FxRateMap* own;
    const char* from;
    const char* to;
    NaiveDate on;
    Decimal rate;
  };
  // An own rate wins over a shared one of the same day, but not over a newer one. On 2 March the
  // account's USD/EUR row of the 1st gives 0.9 where the shared row would give 1 / 1.0576; on 4
  // March the shared 1.0600 is newer than its 1.0839.
  const Case cases[] = {
      {"another account: the ECB", fx_own_rates(fx, other), "USD", "EUR", day(2024, 3, 1), D("1") / D("1.0576")},
      {"no account: the ECB", nullptr, "EUR", "USD", day(2024, 3, 1), D("1.0576")},
      {"its own, same day: the broker's", own, "EUR", "USD", day(2024, 3, 1), D("1.0839")},
      {"its own direct pair of the day", own, "USD", "EUR", day(2024, 3, 2), D("0.9")},
      {"a newer shared rate wins", own, "EUR", "USD", day(2024, 3, 4), D("1.0600")},
      {"a pivot leg takes the newer shared rate", own, "USD", "GBP", day(2024, 3, 4), D("1") / D("1.0600") * D("0.85")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto q = fx_cross_rate(fx, c.from, c.to, c.on, c.own);
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->rate, c.rate) << q->rate.to_string();
  }
  // Converting for the account, and for nobody.
  EXPECT_EQ(convert_at_time(fx, D("100"), "USD", "EUR", 1'709'251'200'000, own)->amount, D("90"));
  // The timestamp is midnight UTC at the start of 1 March, so that day's rates already apply: 100
  // * 1.0576 = 105.76 without an account map, and 100 * 0.9 = 90 with it.
  EXPECT_EQ(convert_at_time(fx, D("100"), "EUR", "USD", 1'709'251'200'000)->amount, D("105.76"));
}

}  // namespace
}  // namespace kavro::engine
