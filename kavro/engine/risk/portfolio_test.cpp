/*
 * Checks evaluate_portfolio on small hand-built books whose expected figures can be worked out on
 * paper. The builder functions make accounts, trades and ledger entries with fixed defaults, and
 * Fixture owns the data that a PortfolioInput only points to. A test fills the fixture's trades or
 * ledger first, then calls input() and evaluates the result, because the input holds views of
 * those vectors. The book is valued 100 days after the first trading day, in UTC, so day numbers
 * map directly to calendar dates. One test instead recomputes the correlation matrix from
 * generated trades and compares it cell by cell.
 */
#include "kavro/engine/risk/portfolio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace kavro::engine {
namespace {

using core::AccountKind;
using core::DataQuality;

// The parse result is dereferenced unchecked, so the text must be a valid decimal.
core::Decimal dec(std::string_view t) { return *core::Decimal::parse(t); }

// Only the last byte carries n, so ids differ for n from 0 to 255. The pairwise correlation test
// reads that byte back to find the account.
core::Uuid uuid(int n) {
  std::array<std::uint8_t, 16> b{};
  b[15] = static_cast<std::uint8_t>(n);
  return core::Uuid(b);
}

constexpr std::int64_t kDay = 86'400'000;
// Midnight UTC, so adding whole multiples of kDay always lands on the start of a UTC day.
constexpr std::int64_t kT0 = 1'735'689'600'000;  // 2025-01-01 00:00 UTC

// The base currency is always USD. An omitted value stays absent, which is different from zero:
// the account then counts as missing capital.
PortfolioAccount account(int n, std::string name, AccountKind kind, std::optional<std::string_view> value = {},
                         std::optional<std::string> value_currency = {}) {
  PortfolioAccount a;
  a.account.id = uuid(n);
  a.account.name = std::move(name);
  a.account.kind = kind;
  a.account.base_currency = "USD";
  if (value) a.value = dec(*value);
  a.value_currency = std::move(value_currency);
  return a;
}

// The close falls one hour after the open, within the same UTC day, so the day argument is also
// the day the result is booked on. Without a net the trade is closed but has no result, yet it
// still carries fees of 1.5.
AnalysisTrade trade(std::int64_t id, int account_n, std::int64_t day, std::optional<std::string_view> net,
                    std::string currency = "USD") {
  AnalysisTrade t;
  t.trade_id = id;
  t.account_id = uuid(account_n);
  t.currency = std::move(currency);
  t.open_time = kT0 + day * kDay;
  t.close_time = kT0 + day * kDay + 3'600'000;
  if (net) t.net = dec(*net);
  t.fees = dec("1.5");
  return t;
}

// The amount keeps the sign it is given, so a fee paid is passed as a negative number.
db::StoredLedgerEntry movement(int account_n, core::LedgerKind kind, std::string asset, std::string_view amount,
                               std::int64_t time) {
  db::StoredLedgerEntry e;
  e.account_id = uuid(account_n);
  e.kind = kind;
  e.asset = std::move(asset);
  e.amount = dec(amount);
  e.time = time;
  return e;
}

// input() hands out spans over trades and ledger and pointers to fx and zone. The fixture must
// outlive the input, and the vectors must be filled before the call, since a later change leaves
// the spans stale.
struct Fixture {
  FxConverter fx;
  core::TimeZone zone = *core::TimeZone::from_name("UTC");
  std::vector<AnalysisTrade> trades;
  std::vector<db::StoredLedgerEntry> ledger;
  PortfolioInput input(std::vector<PortfolioAccount> accounts, std::string currency = "USD") {
    PortfolioInput in;
    in.currency = std::move(currency);
    in.accounts = std::move(accounts);
    in.trades = trades;
    in.ledger = ledger;
    in.fx = &fx;
    in.zone = &zone;
    in.as_of_ms = kT0 + 100 * kDay;
    return in;
  }
};

TEST(Portfolio, NoAccountsIsAnEmptyBook) {
  Fixture f;
  auto r = evaluate_portfolio(f.input({}));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->contributions.empty());
  // With no closed trades the total is a real zero; it is absent only when closed trades exist and
  // none has a result.
  EXPECT_EQ(r->total_net->to_string(), "0");
  EXPECT_FALSE(r->capital.owned_capital);
  EXPECT_TRUE(r->correlation.account_ids.empty());
  EXPECT_TRUE(r->correlation.r.empty());
  EXPECT_EQ(r->correlation.min_overlap, 20u);
  EXPECT_EQ(r->drawdown.current_drawdown->to_string(), "0");
  EXPECT_EQ(r->quality, DataQuality::Complete);
}

// Of six trades three are kept. Trade 1 matches despite its lower-case currency, trade 4 is in EUR
// and trade 5 has no net, giving one note each. Trade 6 belongs to account 9, which is not in the
// book, and is dropped without a note.
TEST(Portfolio, TradeSelectionContributionsAndOrder) {
  Fixture f;
  f.trades = {trade(1, 1, 0, "100.50", "usd"), trade(2, 2, 1, "100.5"),  trade(3, 3, 2, "-0.01"),
              trade(4, 1, 3, "7", "EUR"),      trade(5, 2, 4, std::nullopt), trade(6, 9, 5, "1000")};
  f.trades[1].quality = DataQuality::Estimated;
  auto r = evaluate_portfolio(f.input(
      {account(2, "Beta", AccountKind::Personal, "10"), account(1, "Alpha", AccountKind::Personal, "10"),
       account(3, "Gamma", AccountKind::Personal, "10"), account(4, "Idle", AccountKind::Personal, "10")},
      " usd "));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->currency, "USD");
  ASSERT_EQ(r->notes_it.size(), 2u);
  EXPECT_EQ(r->notes_it[0], "1 operazione non convertita in USD esclusa");
  EXPECT_EQ(r->notes_it[1], "1 operazione chiusa senza P&L nella valuta di riferimento esclusa");
  EXPECT_EQ(r->quality, DataQuality::Estimated);  // the worst kept trade beats the notes' partial
  ASSERT_EQ(r->contributions.size(), 4u);
  // Equal nets by name; an account without trades has zeros.
  const std::vector<std::string> order{"Alpha", "Beta", "Idle", "Gamma"};
  // Beta is passed before Alpha, so their tie at 100.5 is settled by name and not by input order.
  // Idle at zero ranks above Gamma at -0.01.
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(r->contributions[i].name, order[i]) << i;
  EXPECT_EQ(r->contributions[0].net->to_string(), "100.5");
  EXPECT_EQ(r->contributions[0].share_pct->to_string(), "50.002488");  // 100.5 × 100 / 200.99, 6 places
  // A losing account gets a negative share: -0.01 × 100 / 200.99, rounded to 6 places.
  EXPECT_EQ(r->contributions[3].share_pct->to_string(), "-0.004975");
  EXPECT_EQ(r->contributions[1].quality, DataQuality::Estimated);
  EXPECT_EQ(r->contributions[2].trades, 0u);
  EXPECT_EQ(r->contributions[2].fees->to_string(), "0");
  // The share is zero and not absent, because the book's total is not zero.
  EXPECT_EQ(r->contributions[2].share_pct->to_string(), "0");
  EXPECT_EQ(r->total_net->to_string(), "200.99");
  // Fees follow the kept trades only: 3 × 1.5. The fees of excluded trades are left out as well.
  EXPECT_EQ(r->total_fees->to_string(), "4.5");
}

TEST(Portfolio, TradesThatAllLackTheRateLeaveFiguresMissingNotZero) {
  Fixture f;
  // Account 1: every closed trade without the rate; account 2: one of two.
  f.trades = {trade(1, 1, 0, std::nullopt), trade(2, 1, 1, std::nullopt), trade(3, 2, 2, "40"),
              trade(4, 2, 3, std::nullopt)};
  // The trades stay in USD, so they count as lacking a result and not as trades in another
  // currency. The pair named here is the one the note prints with an arrow.
  for (AnalysisTrade& t : f.trades) {
    if (!t.net) t.missing_rate = "USDT/USD";
  }
  auto some = evaluate_portfolio(
      f.input({account(1, "Crypto", AccountKind::Personal, "10"), account(2, "Forex", AccountKind::Personal, "10")}));
  ASSERT_TRUE(some);
  ASSERT_EQ(some->contributions.size(), 2u);
  // An absent net sorts after a known one: Forex leads although Crypto comes first both in the
  // input and by name.
  EXPECT_EQ(some->contributions[0].name, "Forex");
  EXPECT_EQ(some->contributions[0].net, dec("40"));
  EXPECT_EQ(some->contributions[0].quality, DataQuality::Partial);
  // One rule for every row: the trades with a result, the ones left out beside them.
  EXPECT_EQ(some->contributions[0].trades, 1u);
  EXPECT_EQ(some->contributions[0].excluded_trades, 1u);
  EXPECT_EQ(some->contributions[1].name, "Crypto");
  EXPECT_FALSE(some->contributions[1].net || some->contributions[1].fees || some->contributions[1].share_pct);
  EXPECT_EQ(some->contributions[1].trades, 0u);
  EXPECT_EQ(some->contributions[1].excluded_trades, 2u);
  EXPECT_EQ(some->contributions[1].quality, DataQuality::Unavailable);
  // Accounts without a net are skipped in the total; they do not make it absent.
  EXPECT_EQ(some->total_net, dec("40"));
  EXPECT_TRUE(some->drawdown.max_drawdown);

  // With no trade left that has a result, the totals and the drawdown must turn absent and not
  // fall back to zero.
  f.trades = {trade(1, 1, 0, std::nullopt), trade(2, 1, 1, std::nullopt)};
  for (AnalysisTrade& t : f.trades) t.missing_rate = "USDT/USD";
  auto none = evaluate_portfolio(f.input({account(1, "Crypto", AccountKind::Personal, "10")}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->total_net || none->total_fees);
  EXPECT_FALSE(none->drawdown.max_drawdown || none->drawdown.current_drawdown || none->drawdown.max_drawdown_pct);
  EXPECT_EQ(none->quality, DataQuality::Unavailable);
  ASSERT_FALSE(none->notes_it.empty());
  // Only the last note is pinned, so other notes may come before it. Both trades share one pair
  // and are counted in a single line.
  EXPECT_EQ(none->notes_it.back(), "2 operazioni chiuse escluse: tasso di cambio USDT→USD non disponibile");
}

// The nets 50 and -50 sum to zero, which cannot serve as a divisor, so no account gets a share.
TEST(Portfolio, ZeroTotalLeavesSharesNull) {
  Fixture f;
  f.trades = {trade(1, 1, 0, "50"), trade(2, 2, 1, "-50")};
  auto r = evaluate_portfolio(f.input({account(1, "A", AccountKind::Personal), account(2, "B", AccountKind::Personal)}));
  ASSERT_TRUE(r);
  for (const auto& c : r->contributions) EXPECT_FALSE(c.share_pct) << c.name;
}

TEST(Portfolio, CapitalOwnedPropAndMovements) {
  Fixture f;
  // 2025-04-11 is 2025-01-01 plus 100 days. There is no GBP rate, which leaves PropGbp
  // unconvertible.
  f.fx = build_fx_converter(std::vector<db::FxRate>{{"2025-04-11", "EUR", "USD", dec("1.1"), "ecb"}});  // as-of day
  const std::int64_t as_of = kT0 + 100 * kDay;
  // Only challenge fees, payouts and refunds of prop accounts up to the as-of time count. The two
  // entries in xyz cannot be converted and must yield one note between them.
  f.ledger = {
      movement(2, core::LedgerKind::ChallengeFee, "usd", "-500", kT0),
      movement(2, core::LedgerKind::Payout, "USD", "2000", kT0 + kDay),
      movement(2, core::LedgerKind::ChallengeRefund, "USD", "500", kT0 + kDay),
      movement(2, core::LedgerKind::Payout, "USD", "9999", as_of + 1),  // after the as-of time
      movement(2, core::LedgerKind::Payout, "xyz", "1", kT0),
      movement(2, core::LedgerKind::Payout, "xyz", "2", kT0),
      movement(1, core::LedgerKind::Payout, "USD", "777", kT0),  // not a prop account
      movement(2, core::LedgerKind::Deposit, "USD", "5", kT0),  // not a prop kind
  };
  auto prop = account(2, "Prop", AccountKind::PropFunded);
  prop.account.nominal_capital = dec("100000");
  auto prop_eur = account(3, "PropEur", AccountKind::PropChallenge);
  prop_eur.account.nominal_capital = dec("10000");
  prop_eur.account.base_currency = "EUR";
  auto prop_gbp = account(4, "PropGbp", AccountKind::PropChallenge);
  prop_gbp.account.nominal_capital = dec("1");
  prop_gbp.account.base_currency = "GBP";
  // Own has USD as its base currency but a value in EUR, so the value's own currency must win.
  auto r = evaluate_portfolio(f.input({account(1, "Own", AccountKind::Personal, "1000", "EUR"),
                                       account(5, "NoValue", AccountKind::Personal), prop, prop_eur, prop_gbp,
                                       account(6, "Demo", AccountKind::Demo)}));
  ASSERT_TRUE(r);
  const PortfolioCapital& c = r->capital;
  ASSERT_TRUE(c.owned_capital);
  // 1000 EUR × 1.1. NoValue adds nothing here and is listed by name below, and owned_accounts
  // counts only accounts whose value was used.
  EXPECT_EQ(c.owned_capital->to_string(), "1100");
  EXPECT_EQ(c.owned_accounts, 1u);
  EXPECT_EQ(c.owned_missing, std::vector<std::string>{"NoValue"});
  // 100000 + 10000 × 1.1. PropGbp is left out of the sum but still counted among the three prop
  // accounts.
  EXPECT_EQ(c.prop_nominal_capital->to_string(), "111000");
  EXPECT_EQ(c.prop_accounts, 3u);
  // Stored as -500 and reported as a positive cost.
  EXPECT_EQ(c.prop_challenge_fees.to_string(), "500");
  EXPECT_EQ(c.prop_payouts.to_string(), "2000");
  EXPECT_EQ(c.prop_refunds.to_string(), "500");
  // Payouts 2000 plus refunds 500 less fees 500.
  EXPECT_EQ(c.prop_net_cash.to_string(), "2000");
  EXPECT_EQ(c.demo_accounts, 1u);
  EXPECT_EQ(c.quality, DataQuality::Partial);
  EXPECT_EQ(c.notes_it, (std::vector<std::string>{"Capitale nominale di PropGbp non convertibile in USD",
                                                  "Capitale non disponibile per 1 conti personali",
                                                  "Movimenti prop in XYZ non convertibili: esclusi"}));
  EXPECT_EQ(r->quality, DataQuality::Partial);
}

// The daily results 100, -300 and 50 give cumulative figures 100, -200 and -150. From the peak of
// 100 the deepest fall is 300 and the last one 250.
TEST(Portfolio, DrawdownWithAndWithoutCapital) {
  struct Case {
    std::optional<std::string_view> capital;
    std::string max_dd, current, max_pct;
  };
  // Capital shifts the whole equity line, so the amounts stay equal and only the percentage
  // depends on it: 300 of a peak of 1100 is 27.27%. From -50 the peak is 50, and 300 / 50 would
  // give a meaningless 600%, so none is expected.
  const Case cases[] = {
      {std::nullopt, "300", "250", ""},
      {"1000", "300", "250", "27.2727272727"},
      {"-50", "300", "250", ""},  // equity starts below zero: figures from there, no percentage
  };
  for (const Case& k : cases) {
    Fixture f;
    // Two trades on the first day sum to 100.
    f.trades = {trade(1, 1, 0, "60"), trade(2, 1, 0, "40"), trade(3, 1, 2, "-300"), trade(4, 1, 5, "50")};
    auto in = f.input({account(1, "A", AccountKind::Personal)});
    if (k.capital) in.capital = dec(*k.capital);
    auto r = evaluate_portfolio(in);
    ASSERT_TRUE(r);
    const PortfolioDrawdown& d = r->drawdown;
    EXPECT_EQ(d.max_drawdown->to_string(), k.max_dd);
    EXPECT_EQ(d.current_drawdown->to_string(), k.current);
    // An empty max_pct stands for a percentage that must be absent.
    EXPECT_EQ(d.max_drawdown_pct ? d.max_drawdown_pct->to_string() : "", k.max_pct);
    // The curve is one point per traded day, measured from zero whatever the capital.
    ASSERT_EQ(d.curve.size(), 3u);
    EXPECT_EQ(d.curve[0].date, "2025-01-01");
    EXPECT_EQ(d.curve[1].date, "2025-01-03");
    // Drawdowns are positive distances below the running peak, here 100 from the first day on.
    const std::string cumulative[] = {"100", "-200", "-150"}, drawdown[] = {"0", "300", "250"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(d.curve[i].cumulative.to_string(), cumulative[i]);
      EXPECT_EQ(d.curve[i].drawdown.to_string(), drawdown[i]);
    }
  }
}

TEST(Portfolio, CorrelationOverlapAndDegenerateSeries) {
  Fixture f;
  std::int64_t id = 0;
  // A and B share 19 days; A and C share 25 days; D has 25 equal results.
  for (int d = 0; d < 25; ++d) {
    // With q = d² mod 7, A gets q - 3 and C gets 2q + 1, which is 2A + 7. The positive slope makes
    // their correlation 1.
    const std::string a = std::to_string(d * d % 7 - 3), c = std::to_string(2 * (d * d % 7) + 1);
    f.trades.push_back(trade(++id, 1, d, a));
    // Days 0 to 18 make 19 shared days, one short of kCorrelationMinOverlap.
    if (d < 19) f.trades.push_back(trade(++id, 2, d, std::to_string(d % 3)));
    f.trades.push_back(trade(++id, 3, d, c));
    f.trades.push_back(trade(++id, 4, d, "5"));
  }
  auto r = evaluate_portfolio(f.input({account(1, "A", AccountKind::Personal), account(2, "B", AccountKind::Personal),
                                       account(3, "C", AccountKind::Personal), account(4, "D", AccountKind::Personal)}));
  ASSERT_TRUE(r);
  const CorrelationMatrix& m = r->correlation;
  // The labels do not follow the ranking by net, where D (125) and C (123) would come before B
  // (18) and A (-26).
  EXPECT_EQ(m.labels, (std::vector<std::string>{"A", "B", "C", "D"}));
  EXPECT_EQ(m.common_days[0][1], 19u);
  EXPECT_EQ(m.common_days[1][0], 19u);
  EXPECT_EQ(m.common_days[1][1], 19u);
  EXPECT_FALSE(m.r[0][1]);
  EXPECT_FALSE(m.r[1][1]);  // fewer than 20 days of its own
  ASSERT_TRUE(m.r[0][0]);
  EXPECT_EQ(*m.r[0][0], 1.0);
  ASSERT_TRUE(m.r[0][2]);
  // This value is computed and may be off by rounding, while the diagonal is compared with exactly
  // 1.0.
  EXPECT_DOUBLE_EQ(*m.r[0][2], 1.0);  // C is an affine image of A
  EXPECT_EQ(m.r[2][0], m.r[0][2]);
  EXPECT_FALSE(m.r[0][3]);  // equal results have no spread
  EXPECT_FALSE(m.r[3][2]);
  // The diagonal needs only enough days of its own, so D gets 1.0 even though its results have no
  // spread.
  EXPECT_EQ(*m.r[3][3], 1.0);
}

// Every pair against a direct reading of the daily series: days held by both,
// the nets of those days in day order, Pearson's r from them. Accounts trade
// on scattered days, some several times a day, some not at all.
TEST(Portfolio, CorrelationMatchesPairwiseReading) {
  Fixture f;
  std::int64_t id = 0;
  // The fixed seed makes every run produce the same trades. It must not be zero, because the
  // shifts and xors below would then return zero forever.
  std::uint64_t x = 0x2545f4914f6cdd1dULL;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  constexpr int kAccounts = 7, kDays = 90;
  std::vector<PortfolioAccount> accounts;
  for (int a = 1; a <= kAccounts; ++a) {
    accounts.push_back(account(a, "Conto " + std::to_string(a), AccountKind::Personal));
    if (a == kAccounts) continue;  // one account with no trades
    for (int d = 0; d < kDays; ++d) {
      // About a quarter of the days are skipped per account, so two accounts share roughly 9/16 of
      // the 90 days, well above the minimum of 20.
      if (next() % 4 == 0) continue;
      const int per_day = 1 + static_cast<int>(next() % 3);
      for (int k = 0; k < per_day; ++k) {
        // Ranges from -10000 to 10000 cents, so nets run from -100.00 to 100.00.
        const std::int64_t cents = static_cast<std::int64_t>(next() % 20001) - 10000;
        f.trades.push_back(trade(++id, a, d, core::Decimal::from_scaled(cents, 2).to_string()));
      }
    }
  }
  auto r = evaluate_portfolio(f.input(accounts));
  ASSERT_TRUE(r);
  const CorrelationMatrix& m = r->correlation;
  // The daily nets of each account, summed in trade order.
  std::vector<std::map<std::int64_t, core::Decimal>> daily(kAccounts);
  for (const AnalysisTrade& t : f.trades) {
    // Reverses uuid(): accounts are numbered from 1, the vector from 0.
    const int a = t.account_id.bytes()[15] - 1;
    core::Decimal& d = daily[static_cast<std::size_t>(a)][(*t.close_time - kT0) / kDay];
    d = *core::Decimal::checked_add(d, *t.net);
  }
  ASSERT_EQ(m.r.size(), static_cast<std::size_t>(kAccounts));
  int given = 0;
  for (int i = 0; i < kAccounts; ++i) {
    for (int j = 0; j < kAccounts; ++j) {
      std::vector<double> xs, ys;
      // std::map iterates in ascending day order, so both series are paired day by day and summed
      // in that order.
      for (const auto& [day, net] : daily[static_cast<std::size_t>(i)]) {
        const auto it = daily[static_cast<std::size_t>(j)].find(day);
        if (it == daily[static_cast<std::size_t>(j)].end()) continue;
        xs.push_back(net.to_double());
        ys.push_back(it->second.to_double());
      }
      EXPECT_EQ(m.common_days[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], xs.size()) << i << "," << j;
      std::optional<double> expected;
      if (i == j) {
        if (xs.size() >= kCorrelationMinOverlap) expected = 1.0;
      } else if (xs.size() >= kCorrelationMinOverlap) {
        double sx = 0, sy = 0;
        for (std::size_t k = 0; k < xs.size(); ++k) {
          sx += xs[k];
          sy += ys[k];
        }
        const double n = static_cast<double>(xs.size()), mx = sx / n, my = sy / n;
        double sxy = 0, sxx = 0, syy = 0;
        for (std::size_t k = 0; k < xs.size(); ++k) {
          sxy += (xs[k] - mx) * (ys[k] - my);
          sxx += (xs[k] - mx) * (xs[k] - mx);
          syy += (ys[k] - my) * (ys[k] - my);
        }
        // A series without spread would divide by zero and gets no value. The clamp removes
        // rounding that would push r just past 1 or -1.
        if (sxx > 0 && syy > 0) expected = std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
      }
      // The doubles are compared exactly, so a change in the order of the floating-point steps,
      // here or in evaluate_portfolio, can fail this in the last bit.
      EXPECT_EQ(m.r[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)], expected) << i << "," << j;
      given += expected && i != j ? 1 : 0;
    }
  }
  // Six trading accounts give 6 × 5 = 30 ordered pairs. Without this count the test could pass
  // with every coefficient absent.
  EXPECT_EQ(given, (kAccounts - 1) * (kAccounts - 2));  // every pair of trading accounts shares enough days
}

// Each net fits the decimal range alone and only their sum exceeds it. The trades close on
// different days, so no single day's result overflows.
TEST(Portfolio, DecimalOverflowIsAnErrorValue) {
  Fixture f;
  const std::string big = core::Decimal::max().to_string();
  f.trades = {trade(1, 1, 0, big), trade(2, 1, 1, big)};
  auto r = evaluate_portfolio(f.input({account(1, "A", AccountKind::Personal)}));
  EXPECT_FALSE(r);
}

}  // namespace
}  // namespace kavro::engine
