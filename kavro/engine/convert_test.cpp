/*
 * Checks the conversion of trades against figures worked out by hand. The tests share a small
 * table of EUR rates and one base trade, which each test changes only where its case needs it.
 * Single trades cover a found rate, a missing rate, the choice of the rate day and the notional; a
 * list then covers input order, the collected missing rates and the count of excluded trades. The
 * last test fixes the order of the JSON fields. Sources only borrow their trade and realizations,
 * so each test keeps those alive until the conversion is done.
 */
#include "kavro/engine/convert.hpp"

#include <gtest/gtest.h>

#include "kavro/core/time.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::engine {
namespace {

using core::Decimal;

// The result is dereferenced unchecked, so only valid decimal literals may be passed.
Decimal D(std::string_view s) { return *Decimal::parse(s); }

std::int64_t utc(int y, int mo, int d, int h, int mi) {
  return core::naive_utc_to_ms(*core::make_date_time(*core::make_date(y, mo, d), h, mi, 0));
}

// The rate differs on each day, so an expected figure shows which day was used. 3 March has no
// row, and GBP and JPY have none at all, which makes them the currencies of the missing-rate
// cases.
FxConverter rates() {
  std::vector<db::FxRate> rows{{"2024-03-01", "EUR", "USD", D("1.1"), "ecb"},
                               {"2024-03-02", "EUR", "USD", D("1.2"), "ecb"},
                               {"2024-03-04", "EUR", "USD", D("1.25"), "ecb"}};
  return build_fx_converter(rows);
}

// Despite the name the P&L currency is "usd"; tests that want a conversion set EUR themselves. The
// figures agree with each other: 12.50 less costs of 1.75 is 10.75, and 10.75 over a risk of 5 is
// 2.15. The trade opens on 1 March and closes late on 2 March, so the open day and the close day
// have different rates.
Trade eur_trade() {
  Trade t;
  t.id = 7;
  t.key = "k";
  t.symbol = "EURUSD";
  t.status = core::TradeStatus::Closed;
  t.open_time = utc(2024, 3, 1, 10, 0);
  t.close_time = utc(2024, 3, 2, 23, 30);
  t.pnl_currency = "usd";
  t.gross_pnl = D("12.50");
  t.commission = D("1");
  t.funding = D("0.5");
  t.swap = D("0");
  t.other_fees = D("0.25");
  t.net_pnl = D("10.75");
  t.risk_amount = D("5");
  t.r_multiple = D("2.15");
  t.return_pct = D("0.3");
  t.outcome = core::Outcome::Win;
  t.entry_qty = D("2");
  t.avg_entry = D("100");
  t.contract_size = D("1");
  t.quality_notes = {"nota"};
  return t;
}

TEST(ConvertAnalysisTrade, ConvertsMoneyWithTheRateOfTheUtcCloseDay) {
  const FxConverter fx = rates();
  Trade t = eur_trade();
  t.pnl_currency = "EUR";
  AnalysisTradeSource s{&t, std::string("EUR"), false, t.realizations, core::ProviderId::Binance,
                        core::AccountKind::Personal};
  // Declared in the test because the source holds only a span over it. Its net of 4.50 at 1.2
  // gives the 5.4 expected below.
  std::vector<TradeRealization> reals{{1, utc(2024, 3, 2, 12, 0), D("1"), D("5"), D("4.50")}};
  s.realizations = reals;
  const ConvertedTrade c = convert_analysis_trade(s, fx, " usd");
  const AnalysisTrade& a = c.trade;
  EXPECT_FALSE(c.missing);
  EXPECT_EQ(a.currency, "USD");
  EXPECT_EQ(a.fx_rate, D("1.2"));
  EXPECT_EQ(a.rate_date, "2024-03-02");
  EXPECT_EQ(a.net->to_string(), "12.9");     // 10.75 x 1.2
  EXPECT_EQ(a.gross->to_string(), "15");     // 12.50 x 1.2, normalised
  EXPECT_EQ(a.swap->to_string(), "0");
  EXPECT_EQ(a.fees->to_string(), "2.1");     // (1 + 0.5 + 0 + 0.25) x 1.2
  EXPECT_EQ(a.risk->to_string(), "6");
  EXPECT_EQ(a.r_multiple, D("2.15"));
  EXPECT_EQ(a.notional->to_string(), "220");  // 2 x 100 x 1 at the open day's 1.1
  ASSERT_EQ(a.realizations.size(), 1u);
  EXPECT_EQ(a.realizations[0].net->to_string(), "5.4");
  EXPECT_EQ(a.provider, core::ProviderId::Binance);
  EXPECT_EQ(a.notes_it, std::vector<std::string>{"nota"});
}

TEST(ConvertAnalysisTrade, WithoutARateLosesMoneyFiguresButKeepsTheRest) {
  const FxConverter fx = rates();
  Trade t = eur_trade();
  // Lower case on purpose: the note and the missing rate must both name the currency as GBP.
  t.pnl_currency = "gbp";
  // The quote currency is GBP as well, so the notional's own lookup fails too and it can be
  // checked with the other absent figures.
  AnalysisTradeSource s{&t, std::string("GBP"), false, t.realizations, core::ProviderId::Manual,
                        core::AccountKind::Personal};
  const ConvertedTrade c = convert_analysis_trade(s, fx, "USD");
  const AnalysisTrade& a = c.trade;
  for (const auto* v : {&a.net, &a.gross, &a.commission, &a.funding, &a.swap, &a.other_fees, &a.fees, &a.risk,
                        &a.fx_rate, &a.notional}) {
    EXPECT_FALSE(v->has_value());
  }
  EXPECT_FALSE(a.rate_date);
  EXPECT_EQ(a.quality, core::DataQuality::Unavailable);
  EXPECT_EQ(a.notes_it.back(), "Tasso di cambio GBP→USD non disponibile al 2024-03-02");
  ASSERT_TRUE(c.missing);
  EXPECT_EQ(*c.missing, (MissingRate{"GBP", "USD", "2024-03-02"}));
  EXPECT_EQ(a.r_multiple, D("2.15"));
  EXPECT_EQ(a.return_pct, D("0.3"));
  EXPECT_EQ(a.outcome, core::Outcome::Win);
  EXPECT_EQ(a.close_time, t.close_time);
}

TEST(ConvertAnalysisTrade, FxDayAndNotionalCases) {
  const FxConverter fx = rates();
  struct Case {
    const char* name;
    bool closed;
    std::vector<std::int64_t> realization_times;
    bool inverse;
    const char* entry_qty;
    std::optional<std::string> quote;
    const char* expect_day;
    std::optional<std::string> expect_notional;
  };
  // The notional stays at 220 whichever day the P&L rate comes from, because it uses the open
  // day's 1.1. The inverse case drops the price of 100: 2 x 1 x 1.1 = 2.2. The same realization of
  // 4 March moves the rate day of the open trade and leaves that of the closed one alone.
  const std::vector<Case> cases{
      {"open without realisations: open day", false, {}, false, "2", "EUR", "2024-03-01", "220"},
      {"open with a later partial close", false, {utc(2024, 3, 4, 9, 0)}, false, "2", "EUR", "2024-03-04", "220"},
      {"closed: close day whatever the realisations", true, {utc(2024, 3, 4, 9, 0)}, false, "2", "EUR",
       "2024-03-02", "220"},
      {"inverse: no price", true, {}, true, "2", "EUR", "2024-03-02", "2.2"},
      {"zero entry quantity", true, {}, false, "0", "EUR", "2024-03-02", std::nullopt},
      {"unknown instrument", true, {}, false, "2", std::nullopt, "2024-03-02", std::nullopt},
  };
  for (const Case& c : cases) {
    Trade t = eur_trade();
    t.pnl_currency = "EUR";
    if (!c.closed) {
      t.status = core::TradeStatus::Open;
      // The close time has to go as well as the status, since a trade that kept it would still be
      // dated by its close.
      t.close_time.reset();
    }
    t.entry_qty = D(c.entry_qty);
    std::vector<TradeRealization> reals;
    for (std::int64_t time : c.realization_times) reals.push_back({1, time, D("1"), D("1"), D("1")});
    AnalysisTradeSource s{&t, c.quote, c.inverse, reals, core::ProviderId::Manual, core::AccountKind::Personal};
    const AnalysisTrade a = convert_analysis_trade(s, fx, "USD").trade;
    EXPECT_EQ(a.rate_date, c.expect_day) << c.name;
    // Compared as text, so that trailing zeros would show as a difference.
    std::optional<std::string> notional;
    if (a.notional) notional = a.notional->to_string();
    EXPECT_EQ(notional, c.expect_notional) << c.name;
  }
}

TEST(ConvertAnalysisTrades, MissingRatesOnceAndSortedTradesInInputOrder) {
  const FxConverter fx = rates();
  std::vector<Trade> ts;
  const auto add = [&](std::int64_t id, const char* cur, std::int64_t close) {
    Trade t = eur_trade();
    t.id = id;
    t.pnl_currency = cur;
    t.close_time = close;
    ts.push_back(t);
  };
  // JPY comes first in the input and last among the missing rates, which tells input order apart
  // from sorted order.
  add(1, "JPY", utc(2024, 3, 2, 23, 30));
  add(2, "GBP", utc(2024, 3, 2, 23, 30));
  add(3, "gbp", utc(2024, 3, 2, 10, 0));   // same day and currency: one missing rate
  add(4, "GBP", utc(2024, 3, 3, 0, 30));   // the next UTC day
  add(5, "EUR", utc(2024, 3, 2, 1, 0));
  // Addresses are taken only after the last add, because push_back may move the trades.
  std::vector<AnalysisTradeSource> sources;
  for (const Trade& t : ts) {
    sources.push_back({&t, std::nullopt, false, t.realizations, core::ProviderId::Manual, core::AccountKind::Personal});
  }
  const ConvertedTrades out = convert_analysis_trades(sources, fx, "usd");
  ASSERT_EQ(out.trades.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(out.trades[i].trade_id, static_cast<std::int64_t>(i + 1));
  const std::vector<MissingRate> want{
      {"GBP", "USD", "2024-03-02"}, {"GBP", "USD", "2024-03-03"}, {"JPY", "USD", "2024-03-02"}};
  EXPECT_EQ(out.missing_rates, want);
  EXPECT_TRUE(out.trades[4].net);
  // Counted over any part of the list, the trades left out give back the
  // rates they lacked: the whole list its own missing rates, one day only its.
  const ExcludedTrades all = excluded_closed_trades(out.trades);
  // Four trades lack a rate but only three rates are missing, since trades 2 and 3 share the one
  // for GBP on 2 March.
  EXPECT_EQ(all.count, 4u);
  EXPECT_EQ(all.missing_rates, want);
  // Pairs carry no day, so the two GBP rates become one pair.
  EXPECT_EQ(all.missing_pairs, (std::vector<std::string>{"GBP/USD", "JPY/USD"}));
  // Trade 5 has its rate and must not be counted, which leaves trade 4 and its single day.
  const std::vector<const AnalysisTrade*> late{&out.trades[3], &out.trades[4]};
  const ExcludedTrades one = excluded_closed_trades(late);
  EXPECT_EQ(one.count, 1u);
  EXPECT_EQ(one.missing_rates, (std::vector<MissingRate>{{"GBP", "USD", "2024-03-03"}}));
}

TEST(ConvertAnalysisTrade, JsonFormFieldOrder) {
  const FxConverter fx = rates();
  Trade t = eur_trade();
  t.pnl_currency = "EUR";
  AnalysisTradeSource s{&t, std::nullopt, false, t.realizations, core::ProviderId::Manual,
                        core::AccountKind::Personal};
  std::string out;
  write_analysis_trade_json(out, convert_analysis_trade(s, fx, "USD").trade);
  // The expected text is exactly 30 characters long; changing it means changing the length passed
  // to substr.
  EXPECT_EQ(out.substr(0, 30), R"({"tradeId":7,"key":"k","accoun)");
  EXPECT_NE(out.find(R"("net":"12.9","gross":"15",)"), std::string::npos) << out;
  // The closing brace is part of the text, so realizations must remain the last field. The
  // notional is null because the source names no quote currency.
  EXPECT_NE(out.find(R"("notional":null,"outcome":"win","fxRate":"1.2","rateDate":"2024-03-02","quality":"complete","notesIt":["nota"],"realizations":[]})"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace kavro::engine
