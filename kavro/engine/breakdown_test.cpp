/*
 * Tests the grouping of closed trades by dimension, the period keys, the figures of one group and
 * its JSON. Trades come from closed(), which takes a number, the net result, the closing instant
 * and, where given, the holding time; the tests then change single fields and pass the trades to
 * breakdown_key as a span. The number also sets the trade key, so journal entries are found under
 * k1, k2 and so on. Expected lists are compared in order, so a change in sorting fails a test just
 * as a wrong group does.
 */
#include "kavro/engine/breakdown.hpp"

#include <gtest/gtest.h>

#include "kavro/engine/testing/stats_support.hpp"

namespace kavro::engine {
namespace {

using namespace kavro::engine::testing;

// Keeps the order of the groups, so comparing its result checks sorting and membership at once.
std::vector<std::string> keys(const std::vector<BreakdownGroup>& gs) {
  std::vector<std::string> out;
  for (const BreakdownGroup& g : gs) out.push_back(g.key);
  return out;
}

TEST(PeriodBucketKey, Kinds) {
  const core::NaiveDate d{2024, 12, 30};
  EXPECT_EQ(period_bucket_key(0, d), "2024-12-30");
  // ISO weeks belong to the year of their Thursday. 2024-12-30 is a Monday whose Thursday is
  // 2025-01-02, hence week 1 of 2025, while the month, quarter and year keys of the same date stay
  // in 2024.
  EXPECT_EQ(period_bucket_key(1, d), "2025-W01");
  EXPECT_EQ(period_bucket_key(2, d), "2024-12");
  EXPECT_EQ(period_bucket_key(3, d), "2024-Q4");
  EXPECT_EQ(period_bucket_key(4, d), "2024");
  // The opposite case: 2021-01-01 is a Friday and its week's Thursday is 2020-12-31, so the key
  // names the year before.
  EXPECT_EQ(period_bucket_key(1, core::NaiveDate{2021, 1, 1}), "2020-W53");
  // Years are padded to four digits, which keeps the text order of keys equal to date order.
  EXPECT_EQ(period_bucket_key(4, core::NaiveDate{5, 1, 1}), "0005");
}

TEST(Breakdown, HourWeekdayAndPeriodsAcrossMidnight) {
  const core::TimeZone rome = *core::TimeZone::from_name("Europe/Rome");
  // Opened Wednesday 2024-01-31 23:30 local, closed 2024-02-01 00:10 local.
  AnalysisTrade t = closed(1, "5", utc_ms(2024, 1, 31, 23, 10), 40 * 60'000);
  BreakdownOptions o;
  o.zone = rome;
  // The hour is that of the opening in the chosen zone, although day_basis is CloseTime here:
  // 22:30 UTC is 23:30 in Rome. The closing would give 00 and the UTC opening 22.
  EXPECT_EQ(keys(breakdown_key({&t, 1}, Dimension::HourOfDay, o)), std::vector<std::string>{"23"});
  EXPECT_EQ(breakdown_key({&t, 1}, Dimension::HourOfDay, o)[0].label, "23:00");
  // The weekday follows the opening as well: Wednesday, not the Thursday of the local close.
  const auto wd = breakdown_key({&t, 1}, Dimension::Weekday, o);
  EXPECT_EQ(wd[0].key, "3");
  EXPECT_EQ(wd[0].label, "Mercoledì");
  // Month does obey day_basis: the close falls on 1 February local time, the opening on 31
  // January, so the same trade changes month with the option.
  EXPECT_EQ(keys(breakdown_key({&t, 1}, Dimension::Month, o)), std::vector<std::string>{"2024-02"});
  o.day_basis = core::DayBasis::OpenTime;
  EXPECT_EQ(keys(breakdown_key({&t, 1}, Dimension::Month, o)), std::vector<std::string>{"2024-01"});
}

TEST(Breakdown, DurationBucketBoundsAndOrder) {
  struct Case {
    std::int64_t hold;
    const char* key;
  };
  // Lower bounds are inclusive: 60'000 ms already leaves the first bucket and 604'800'000 ms (7
  // days) enters the last. A negative holding time lands in the first bucket.
  for (const Case& c : {Case{59'999, "lt_1m"}, Case{60'000, "1m_5m"}, Case{-5, "lt_1m"},
                        Case{604'799'999, "1d_7d"}, Case{604'800'000, "gt_7d"}}) {
    AnalysisTrade t = closed(1, "1", utc_ms(2024, 5, 1, 12), c.hold);
    const auto g = breakdown_key({&t, 1}, Dimension::DurationBucket, BreakdownOptions{});
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].key, c.key) << c.hold;
  }
  std::vector<AnalysisTrade> ts{closed(1, "1", utc_ms(2024, 5, 1, 12), 700'000'000),
                                closed(2, "1", utc_ms(2024, 5, 1, 12), 1000),
                                closed(3, "1", utc_ms(2024, 5, 1, 12), 4'000'000)};
  // 4'000'000 ms is about 67 minutes. The result runs from short to long; plain text order of the
  // codes would put 1h_4h first and lt_1m last, so the stored order prefix is what sorts them.
  const auto g = breakdown_key(ts, Dimension::DurationBucket, BreakdownOptions{});
  EXPECT_EQ(keys(g), (std::vector<std::string>{"lt_1m", "1h_4h", "gt_7d"}));
  EXPECT_EQ(g[1].label, "1–4 ore");
}

// The times named below are openings: each trade closes 30 minutes later, at the instant passed to
// closed().
TEST(Breakdown, SessionsInTableOrder) {
  // 13:30 UTC on a Wednesday: London and New York; 02:00 UTC: Asia; 18:00 UTC Saturday: off hours.
  std::vector<AnalysisTrade> ts{closed(1, "1", utc_ms(2024, 5, 1, 14), 30 * 60'000),
                                closed(2, "1", utc_ms(2024, 5, 1, 2, 30), 30 * 60'000),
                                closed(3, "1", utc_ms(2024, 5, 4, 18, 30), 30 * 60'000)};
  const auto g = breakdown_key(ts, Dimension::Session, BreakdownOptions{});
  EXPECT_EQ(keys(g), (std::vector<std::string>{"asia", "london_new_york", "off_hours"}));
  EXPECT_EQ(g[1].label, "Londra + New York");
}

TEST(Breakdown, TagsStrategiesSymbolsAndAccounts) {
  std::vector<AnalysisTrade> ts{closed(1, "10", utc_ms(2024, 5, 1, 12)), closed(2, "-4", utc_ms(2024, 5, 1, 13)),
                                closed(3, "2", utc_ms(2024, 5, 1, 14))};
  ts[1].symbol = "btcusdt";
  ts[2].account_id = *core::Uuid::parse("00000000-0000-0000-0000-0000000000aa");
  BreakdownOptions o;
  // The journal is optional and must be emplaced before entries are added. Trade 3 gets no entry,
  // trade 1 a blank strategy and a blank, repeated tag.
  o.journal.emplace();
  (*o.journal)["k1"] = TradeJournalInfo{std::string("   "), {"b", "a", "b", "  "}};
  (*o.journal)["k2"] = TradeJournalInfo{std::string("Breakout"), {}};
  o.account_names[ts[0].account_id] = "Principale";

  const auto tags = breakdown_key(ts, Dimension::Tag, o);
  EXPECT_EQ(keys(tags), (std::vector<std::string>{"__none__", "a", "b"}));
  // Trades 2 (empty tag list) and 3 (no journal entry) count as untagged. Trade 1 does not, since
  // its blank tag is dropped and real ones remain.
  EXPECT_EQ(tags[0].trades, 2u);
  EXPECT_EQ(tags[0].label, "Senza tag");
  EXPECT_EQ(tags[1].trades, 1u);
  const auto strategies = breakdown_key(ts, Dimension::Strategy, o);
  // A blank strategy counts as none. Keys sort by byte value, where capitals precede the
  // underscore and the underscore precedes small letters, so __none__ comes after Breakout but
  // before the tag a.
  EXPECT_EQ(keys(strategies), (std::vector<std::string>{"Breakout", "__none__"}));
  EXPECT_EQ(strategies[1].label, "Senza strategia");
  // Symbols are not case-folded: two spellings make two groups.
  EXPECT_EQ(keys(breakdown_key(ts, Dimension::Symbol, o)), (std::vector<std::string>{"BTCUSDT", "btcusdt"}));
  const auto accounts = breakdown_key(ts, Dimension::Account, o);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].label, "Principale");
  // An account without a configured name is labelled with its id.
  EXPECT_EQ(accounts[1].label, "00000000-0000-0000-0000-0000000000aa");
  const auto provider = breakdown_key(ts, Dimension::Provider, o);
  EXPECT_EQ(provider[0].key, "manual");
  // Several dimensions at once give the lists of the single calls.
  std::vector<Dimension> dims;
  // Asked in reverse enum order, so the lists must follow the request. With 16 dimensions times 3
  // trades, 48 is far below the default parallel_from and the work stays on the calling thread.
  for (int d = 15; d >= 0; --d) dims.push_back(static_cast<Dimension>(d));
  const auto all = breakdown_keys(ts, dims, o);
  ASSERT_EQ(all.size(), 16u);
  for (std::size_t i = 0; i < dims.size(); ++i) {
    const auto single = breakdown_key(ts, dims[i], o);
    ASSERT_EQ(all[i].size(), single.size());
    for (std::size_t j = 0; j < single.size(); ++j) {
      // BreakdownGroup declares no equality operator, so groups are compared through their JSON
      // text.
      std::string a, b;
      write_breakdown_group_json(a, all[i][j]);
      write_breakdown_group_json(b, single[j]);
      EXPECT_EQ(a, b);
    }
  }
}

// Only session and duration keys carry an order prefix; a colon inside a
// symbol, strategy, tag or account name is part of the key.
TEST(Breakdown, ColonsInNamesStayInTheKey) {
  std::vector<AnalysisTrade> ts{closed(1, "10", utc_ms(2024, 5, 1, 12)), closed(2, "-4", utc_ms(2024, 5, 1, 13)),
                                closed(3, "2", utc_ms(2024, 5, 1, 14)), closed(4, "1", utc_ms(2024, 5, 1, 15))};
  // The names are chosen to collide if cut at the first colon: ES:CME would merge with CME, and
  // x:y and z:y with y.
  ts[0].symbol = "ES:CME";
  ts[1].symbol = "ES";
  ts[2].symbol = "ES:CBOT";
  ts[3].symbol = "CME";
  ts[3].account_id = *core::Uuid::parse("00000000-0000-0000-0000-0000000000aa");
  BreakdownOptions o;
  o.journal.emplace();
  (*o.journal)["k1"] = TradeJournalInfo{std::string("mean:rev"), {"x:y", "z:y"}};
  (*o.journal)["k2"] = TradeJournalInfo{std::string("rev"), {"y"}};
  (*o.journal)["k3"] = TradeJournalInfo{std::string("a:rev"), {"z:y"}};
  o.account_names[ts[0].account_id] = "Conto: principale";
  o.account_names[ts[3].account_id] = "Conto: prop";

  const auto symbols = breakdown_key(ts, Dimension::Symbol, o);
  EXPECT_EQ(keys(symbols), (std::vector<std::string>{"CME", "ES", "ES:CBOT", "ES:CME"}));
  for (const auto& g : symbols) {
    EXPECT_EQ(g.trades, 1u) << g.key;
  }
  EXPECT_EQ(symbols[3].label, "ES:CME");
  EXPECT_EQ(symbols[3].net.to_string(), "10");

  const auto strategies = breakdown_key(ts, Dimension::Strategy, o);
  EXPECT_EQ(keys(strategies), (std::vector<std::string>{"__none__", "a:rev", "mean:rev", "rev"}));
  EXPECT_EQ(strategies[2].label, "mean:rev");
  EXPECT_EQ(strategies[2].net.to_string(), "10");

  const auto tags = breakdown_key(ts, Dimension::Tag, o);
  EXPECT_EQ(keys(tags), (std::vector<std::string>{"__none__", "x:y", "y", "z:y"}));
  EXPECT_EQ(tags[1].trades, 1u);
  EXPECT_EQ(tags[3].trades, 2u);  // trades 1 and 3
  // A trade counts with its whole net under each of its tags: 10 from trade 1 plus 2 from trade 3.
  // Tag groups can therefore add up to more than the view's total.
  EXPECT_EQ(tags[3].net.to_string(), "12");

  const auto accounts = breakdown_key(ts, Dimension::Account, o);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].key, ts[0].account_id.to_string());
  EXPECT_EQ(accounts[0].label, "Conto: principale");
  EXPECT_EQ(accounts[0].trades, 3u);
  EXPECT_EQ(accounts[1].key, ts[3].account_id.to_string());
  EXPECT_EQ(accounts[1].label, "Conto: prop");

  // The map form: only an order-prefixed map loses its prefixes.
  GroupMap m;
  // Inserted out of order on purpose, as the map sorts by stored key. Only the text through the
  // first colon is cut, so 1:b:c becomes b:c.
  insert_into_group(m, "1:b:c", "B", ts[0]);
  insert_into_group(m, "0:a", "A", ts[1]);
  EXPECT_EQ(keys(collect_breakdown_groups(m, true)), (std::vector<std::string>{"a", "b:c"}));
  EXPECT_EQ(keys(collect_breakdown_groups(m, false)), (std::vector<std::string>{"0:a", "1:b:c"}));
  EXPECT_TRUE(has_order_prefix(Dimension::Session));
  EXPECT_TRUE(has_order_prefix(Dimension::DurationBucket));
  EXPECT_FALSE(has_order_prefix(Dimension::Symbol));
  EXPECT_FALSE(has_order_prefix(Dimension::HourOfDay));
}

TEST(AggregateGroup, FiguresAndJson) {
  std::vector<AnalysisTrade> ts{closed(1, "10.50", utc_ms(2024, 5, 1, 12), 1001),
                                closed(2, "5", utc_ms(2024, 5, 1, 13), 1000),
                                closed(3, "-3", utc_ms(2024, 5, 1, 14), 1000)};
  // A trade without a gross figure still counts in trades, wins and net, but adds nothing to
  // gross.
  ts[0].gross.reset();
  ts[2].direction = core::Direction::Short;
  std::vector<const AnalysisTrade*> ptrs{&ts[0], &ts[1]};
  BreakdownGroup wins_only = aggregate_group("k", "K", ptrs);
  // With no losing trade there is nothing to divide by, so the profit factor stays empty rather
  // than zero or infinite.
  EXPECT_FALSE(wins_only.profit_factor);
  EXPECT_EQ(wins_only.win_rate->to_string(), "100");
  EXPECT_EQ(wins_only.avg_duration_ms, 1000);  // 2001 / 2 truncated
  EXPECT_EQ(wins_only.gross.to_string(), "5");
  ptrs.push_back(&ts[2]);
  const BreakdownGroup g = aggregate_group("k", "K", ptrs);
  // Winning net over the absolute losing net: (10.50 + 5) / 3.
  EXPECT_EQ(g.profit_factor->to_string(), "5.1666666666666666666666666667");
  std::string out;
  write_breakdown_group_json(out, g);
  // The exact text fixes field order and form: money and ratios are strings, counts and
  // milliseconds numbers. Win rate is a percentage (2 of 3), expectancy is 12.5 / 3, gross is 5 -
  // 3, and the average duration is 3001 / 3 cut to 1000.
  EXPECT_EQ(out, R"({"key":"k","label":"K","trades":3,"wins":2,"losses":1,"breakevens":0,"net":"12.5","gross":"2","fees":"0","winRate":"66.666666666666666666666666667","profitFactor":"5.1666666666666666666666666667","expectancy":"4.1666666666666666666666666667","avgDurationMs":1000,"longCount":2,"shortCount":1,"quality":"complete"})");
}

}  // namespace
}  // namespace kavro::engine
