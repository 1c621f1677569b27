// The reset clock (edges, and every day of 2020-2030 against Python's
// zoneinfo), the overflow error value, and invariants of the evaluation over
// random challenges.
#include "kavro/engine/prop/prop_rules.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kavro::engine {
namespace {

using core::Decimal;

// The parse result is dereferenced unchecked, so s must be a literal that parses as a decimal.
Decimal dec(const char* s) { return *Decimal::parse(s); }

// Expected instants are built from UTC parts, so they do not pass through the zone code under
// test. The date is dereferenced unchecked: y, mo and d must name a real day.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0) {
  return core::naive_utc_to_ms(core::NaiveDateTime{*core::make_date(y, mo, d), h, mi, 0, 0});
}

// EXPECT_TRUE lets the test go on after a refusal, so a default clock is returned instead of
// reading an empty optional. The printed zone and time tell which case failed.
ResetClock clock_of(const char* zone, const char* time) {
  auto c = reset_clock_of(zone, time);
  EXPECT_TRUE(c.has_value()) << zone << " " << time;
  return c.value_or(ResetClock{});
}

TEST(PropResetClock, EdgesOfTheDay) {
  struct Case {
    const char* zone;
    const char* time;
    std::int64_t instant;
    const char* day;
    // The flag compares the local time of day with the reset time, not the instant with the start
    // of a day. With a reset at 00:00 it is therefore true even at 23:59:59.999, as the second UTC
    // case shows.
    bool after;
  };
  // New York is UTC-4 in July, so 13:05 UTC is 09:05 there. Writing it "9:5" also checks that hour
  // and minute are accepted without leading zeros.
  const Case cases[] = {
      // Rome is UTC+1 in January: 16:59 local belongs to the day before, 17:00 starts the date.
      {"Europe/Rome", "17:00", utc(2025, 1, 15, 15, 59), "2025-01-14", false},
      {"Europe/Rome", "17:00", utc(2025, 1, 15, 16, 0), "2025-01-15", true},
      {"Europe/Rome", "17:00", utc(2025, 1, 15, 16, 0) - 1, "2025-01-14", false},
      {"UTC", "00:00", utc(2025, 1, 15), "2025-01-15", true},
      {"UTC", "00:00", utc(2025, 1, 15) - 1, "2025-01-14", true},
      {"America/New_York", "9:5", utc(2025, 7, 1, 13, 5), "2025-07-01", true},
  };
  for (const Case& c : cases) {
    const ResetDay r = reset_day_of_ms(clock_of(c.zone, c.time), c.instant);
    EXPECT_EQ(core::format_day_key(r.day), c.day) << c.zone << " " << c.instant;
    EXPECT_EQ(r.at_or_after_reset, c.after) << c.zone << " " << c.instant;
  }
}

TEST(PropResetClock, StartsOfDaysAcrossClockChanges) {
  struct Case {
    const char* zone;
    const char* time;
    core::NaiveDate day;
    std::int64_t start;
  };
  // Berlin's missing 02:30 is moved on minute by minute, 30 steps, to 03:00 at UTC+2, which is
  // 01:00 UTC. A day later 02:30 exists again and gives 00:30 UTC. Lord Howe's 02:00 becomes 02:30
  // at UTC+11, which is 15:30 UTC of the day before.
  const Case cases[] = {
      // 02:30 does not exist on 2025-03-30 in Berlin: the day starts at 03:00 CEST.
      {"Europe/Berlin", "02:30", *core::make_date(2025, 3, 30), utc(2025, 3, 30, 1, 0)},
      {"Europe/Berlin", "02:30", *core::make_date(2025, 3, 31), utc(2025, 3, 31, 0, 30)},
      // 01:30 happens twice on 2025-11-02 in New York: the earlier (EDT) instant.
      {"America/New_York", "01:30", *core::make_date(2025, 11, 2), utc(2025, 11, 2, 5, 30)},
      // Lord Howe moves 02:00 to 02:30 on 2025-10-05.
      {"Australia/Lord_Howe", "02:00", *core::make_date(2025, 10, 5), utc(2025, 10, 4, 15, 30)},
      {"UTC", "00:00", *core::make_date(2024, 2, 29), utc(2024, 2, 29)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(local_reset_to_utc_ms(clock_of(c.zone, c.time), c.day), c.start)
        << c.zone << " " << core::format_day_key(c.day);
  }
}

TEST(PropResetClock, RefusesWhatTheStoreRefuses) {
  // The first element spells out std::pair because the loop takes its element type from it; the
  // braced ones after it convert to that type. The wrong-case "europe/rome" is there because zone
  // names must match exactly.
  for (auto [zone, time] : {std::pair{"Europe/Rome", "25:00"}, {"Europe/Rome", "12:60"}, {"Europe/Rome", "1200"},
                            {"Europe/Rome", "12:00 "}, {"Mars/Base", "12:00"}, {"europe/rome", "12:00"},
                            {"../../etc/passwd", "00:00"}}) {
    EXPECT_FALSE(reset_clock_of(zone, time).has_value()) << zone << " " << time;
  }
  EXPECT_TRUE(reset_clock_of("Europe/Rome", "23:59").has_value());
}

// Every day of 2020-2030 for five clocks, as Python's zoneinfo computes it.
TEST(PropResetClock, MatchesZoneinfoOverElevenYears) {
  const std::filesystem::path script =
      std::filesystem::path(KAVRO_SOURCE_DIR) / "kavro/engine/prop/testing/reset_clock_check.py";
  // The skip comes before the temporary file is opened, so a machine without the interpreter is
  // left with no file behind.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
  // The process id keeps test processes that run at the same time from writing to one file.
  const std::filesystem::path lines = std::filesystem::temp_directory_path() /
                                      ("kavro-reset-clock-" + std::to_string(::getpid()) + ".txt");
  {
    // The stream lives in its own block so that it is flushed and closed before the script reads
    // the file.
    std::ofstream out(lines);
    const std::pair<const char*, const char*> clocks[] = {{"Europe/Rome", "17:00"},
                                                          {"Europe/Prague", "00:00"},
                                                          {"America/New_York", "17:00"},
                                                          {"Australia/Lord_Howe", "02:00"},
                                                          {"Europe/Berlin", "02:30"}};
    const std::int64_t first = core::days_from_civil(*core::make_date(2020, 1, 1));
    const std::int64_t last = core::days_from_civil(*core::make_date(2030, 12, 31));
    for (auto [zone, time] : clocks) {
      const ResetClock clock = clock_of(zone, time);
      // Both ends are included: 4,018 days for each clock, so 20,090 lines for the five.
      for (std::int64_t n = first; n <= last; ++n) {
        const core::NaiveDate d = core::civil_from_days(n);
        const std::int64_t start = local_reset_to_utc_ms(clock, d);
        out << zone << ' ' << time << ' ' << core::format_day_key(d) << ' ' << start;
        // The three probes sit around the boundary, where an off-by-one would show: the last
        // millisecond before the start, the start itself and the one after it.
        for (std::int64_t t : {start - 1, start, start + 1}) {
          out << ' ' << core::format_day_key(reset_day_of_ms(clock, t).day);
        }
        out << '\n';
      }
    }
  }
  const std::string command = "/usr/bin/python3 " + script.string() + " " + lines.string();
  const int status = std::system(command.c_str());
  // Removal comes before the expectation on the status, so the file goes whether or not the script
  // agrees.
  std::filesystem::remove(lines);
  EXPECT_EQ(status, 0) << command;
}

// ---- evaluation inputs

const core::Uuid kAccount = *core::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
// Rows of this account must leave the evaluation of kAccount unchanged. random_challenge gives it
// to about one trade and one ledger row in ten.
const core::Uuid kOther = *core::Uuid::parse("00000000-0000-4000-8000-0000000000b2");

db::Trade closed_trade(std::int64_t open, std::int64_t close, const char* net) {
  db::Trade t;
  t.account_id = kAccount;
  t.status = core::TradeStatus::Closed;
  t.open_time = open;
  t.close_time = close;
  // The sign carries the outcome: a loss is passed as a negative amount.
  t.net_pnl = dec(net);
  t.pnl_currency = "USD";
  t.max_qty = dec("1");
  return t;
}

TEST(PropEvaluate, OverflowIsAnErrorValue) {
  core::PropRuleSet rules;
  rules.account_id = kAccount;
  // Capital already at the largest Decimal means that adding the trade's 1000 cannot be
  // represented. The evaluation must report this in its return value.
  rules.nominal_capital = Decimal::max();
  rules.currency = "USD";
  rules.daily_reset_timezone = "UTC";
  rules.daily_reset_time = "00:00";
  const std::vector<db::Trade> trades{closed_trade(utc(2025, 1, 2), utc(2025, 1, 2, 1), "1000")};
  auto r = evaluate_prop_rules(rules, trades, {}, {}, {}, utc(2025, 1, 3));
  // This has to be an ASSERT: the next line reads error(), which is valid only when there is no
  // value.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().what.find("overflow"), std::string::npos);
}

// ---- money moved in and out of a challenge

db::StoredLedgerEntry ledger_row(std::int64_t id, core::LedgerKind kind, std::int64_t time, const char* amount) {
  db::StoredLedgerEntry e;
  e.id = id;
  e.account_id = kAccount;
  e.kind = kind;
  e.asset = "USD";
  // The amount is signed and kind does not change it, so withdrawals and payouts are passed as
  // negative numbers.
  e.amount = dec(amount);
  e.time = time;
  return e;
}

// A 5,000 $ challenge as an MT5 statement shows it: the firm's deposit of
// the nominal capital, four trades, a withdrawal on a day without trades.
core::PropRuleSet small_challenge() {
  core::PropRuleSet r;
  r.account_id = kAccount;
  r.version = 1;
  // Validity begins at midnight, before the 08:00 deposits of the cases, so the funding counts as
  // part of the challenge.
  r.valid_from = utc(2024, 4, 1);
  r.nominal_capital = dec("5000");
  r.currency = "USD";
  r.daily_reset_timezone = "UTC";
  r.daily_reset_time = "00:00";
  // The second member is a percentage of the nominal capital: 5 allows a loss of 250 in a day, and
  // 10 on the next line a loss of 500 overall. The expected floors below rest on these two
  // amounts.
  r.daily_loss_limit = core::LimitValue{std::nullopt, dec("5")};
  r.max_loss_limit = core::LimitValue{std::nullopt, dec("10")};
  return r;
}

// The pointer leads into e.daily_loss_days, so e must outlive it. Null is a normal answer, since a
// past day on which nothing happened has no row.
const DailyLossDay* row_of(const PropEvaluation& e, const char* day) {
  for (const DailyLossDay& row : e.daily_loss_days) {
    if (row.day == day) return &row;
  }
  return nullptr;
}

TEST(PropEvaluate, MoneyMovedIsNoTradingLoss) {
  using K = core::LedgerKind;
  // Together these net 996.46, which brings 5000 to 5996.46 before any money is moved; less the
  // 1200 taken out, that is the 4796.46 of the cases.
  const std::vector<db::Trade> trades{closed_trade(utc(2024, 4, 2, 9), utc(2024, 4, 2, 12), "1077.88"),
                                      closed_trade(utc(2024, 4, 3, 9), utc(2024, 4, 3, 15), "-180.4"),
                                      closed_trade(utc(2024, 4, 4, 9), utc(2024, 4, 4, 11), "120.5"),
                                      closed_trade(utc(2024, 4, 8, 9), utc(2024, 4, 8, 10), "-21.52")};
  // On 8 April the day starts at 6077.88, so its floor is 5827.88. The loss of 300 takes the
  // value, with the withdrawal added back, to 5777.88, which is below it.
  const std::vector<db::Trade> losing{closed_trade(utc(2024, 4, 2, 9), utc(2024, 4, 2, 12), "1077.88"),
                                      closed_trade(utc(2024, 4, 8, 9), utc(2024, 4, 8, 10), "-300")};
  const std::int64_t now = utc(2024, 4, 9, 12);
  struct Case {
    const char* name;
    core::DailyLossBasis basis;
    core::MaxLossType max_type;
    std::vector<db::StoredLedgerEntry> ledger;
    // Points at one of the two vectors above, which outlive the cases.
    const std::vector<db::Trade>* trades;
    const char* balance;
    // The static floor is 5000 - 500 = 4500 and follows money moved: 3300 after 1200 leaves, 5100
    // after 600 beyond the capital arrives. The trailing one starts from the highest end-of-day
    // balance: 6077.88 - 500 - 1200 = 4377.88.
    const char* max_floor;
    bool daily_ok;
    const char* deciding_note;  // of the daily loss, when breached
  };
  const std::vector<Case> cases{
      // The deposit is the nominal capital: the balance is the statement's.
      {"deposit and withdrawal", core::DailyLossBasis::StartOfDayBalance, core::MaxLossType::Static,
       {ledger_row(1, K::Deposit, utc(2024, 4, 1, 8), "5000"),
        ledger_row(2, K::Withdrawal, utc(2024, 4, 5, 14), "-1200")},
       &trades, "4796.46", "3300", true, nullptr},
      {"from the initial balance", core::DailyLossBasis::InitialBalance, core::MaxLossType::Static,
       {ledger_row(1, K::Deposit, utc(2024, 4, 1, 8), "5000"),
        ledger_row(2, K::Withdrawal, utc(2024, 4, 5, 14), "-1200")},
       &trades, "4796.46", "3300", true, nullptr},
      // A payout lowers the trailing floor with the balance.
      {"payout under a trailing floor", core::DailyLossBasis::StartOfDayMaxBalanceEquity,
       core::MaxLossType::TrailingEndOfDay,
       {ledger_row(1, K::Deposit, utc(2024, 4, 1, 8), "5000"), ledger_row(2, K::Payout, utc(2024, 4, 5, 14), "-1200")},
       &trades, "4796.46", "4377.88", true, nullptr},
      // Funding paid in two parts, then a top-up beyond the nominal capital.
      {"funding in parts and a top-up", core::DailyLossBasis::StartOfDayBalance, core::MaxLossType::Static,
       {ledger_row(1, K::Deposit, utc(2024, 4, 1, 8), "3000"), ledger_row(2, K::TransferIn, utc(2024, 4, 1, 9), "2500"),
        ledger_row(3, K::Deposit, utc(2024, 4, 6, 9), "100")},
       &trades, "6596.46", "5100", true, nullptr},
      // A trade's loss still breaches on the day it is made, the withdrawal
      // before it notwithstanding.
      {"a real loss after a withdrawal", core::DailyLossBasis::StartOfDayBalance, core::MaxLossType::Static,
       {ledger_row(1, K::Deposit, utc(2024, 4, 1, 8), "5000"),
        ledger_row(2, K::Withdrawal, utc(2024, 4, 8, 8), "-1200")},
       &losing, "4577.88", "3300", false, "Limite superato il 2024-04-08"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::PropRuleSet rules = small_challenge();
    rules.daily_loss_basis = c.basis;
    rules.max_loss_type = c.max_type;
    // Snapshots and attributed ids are empty here, so the results come from trades and ledger rows
    // alone.
    auto r = evaluate_prop_rules(rules, *c.trades, c.ledger, {}, {}, now);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->balance, dec(c.balance));
    ASSERT_TRUE(r->max_loss_floor.has_value());
    EXPECT_EQ(*r->max_loss_floor, dec(c.max_floor));
    // Comparing with a filled optional makes an undecided result fail as well, not just a false
    // one.
    EXPECT_EQ(r->max_loss.ok, std::optional<bool>(true));
    EXPECT_EQ(r->daily_loss.ok, std::optional<bool>(c.daily_ok));
    if (c.deciding_note) {
      EXPECT_EQ(r->daily_loss.note_it, std::optional<std::string>(c.deciding_note));
    }
    // No day lost money to a deposit or a withdrawal.
    for (const char* day : {"2024-04-01", "2024-04-05", "2024-04-06"}) {
      // Not every case has a row for these days, so a missing one is passed over and only an
      // existing one must show no loss.
      if (const DailyLossDay* row = row_of(*r, day)) {
        EXPECT_TRUE(row->max_loss.is_zero()) << day << " " << row->max_loss.to_string();
        EXPECT_EQ(row->breached, std::optional<bool>(false)) << day;
      }
    }
    // For a sound challenge just the two bad verdicts are ruled out; which of the others applies
    // is left open.
    if (c.daily_ok) {
      EXPECT_NE(r->verdict.status, VerdictStatus::Failed);
      EXPECT_NE(r->verdict.status, VerdictStatus::AtRisk);
    } else {
      EXPECT_EQ(r->verdict.status, VerdictStatus::Failed);
    }
  }
}

TEST(PropEvaluate, WithdrawalDayRowReadsTheStatementsBalances) {
  using K = core::LedgerKind;
  // The trade takes 5000 to 6996.46, the balance on the morning of the 5th, and the withdrawal
  // takes that to 5796.46.
  const std::vector<db::Trade> trades{closed_trade(utc(2024, 4, 2, 9), utc(2024, 4, 2, 12), "1996.46")};
  const std::vector<db::StoredLedgerEntry> ledger{ledger_row(1, K::Deposit, utc(2024, 4, 1, 8), "5000"),
                                                  ledger_row(2, K::Withdrawal, utc(2024, 4, 5, 14), "-1200")};
  // The statement's closing equity, after the withdrawal, on that same day.
  db::EquitySnapshot closing;
  closing.time = utc(2024, 4, 5, 20);
  closing.currency = "USD";
  closing.equity = dec("5796.46");
  closing.quality = core::DataQuality::Complete;
  const std::vector<db::EquitySnapshot> snapshots{closing};
  // One hour after the snapshot and still the same reset day, so the row examined below is
  // today's.
  const std::int64_t now = utc(2024, 4, 5, 21);
  auto r = evaluate_prop_rules(small_challenge(), trades, ledger, snapshots, {}, now);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->balance, dec("5796.46"));
  EXPECT_EQ(r->current_value, dec("5796.46"));
  const DailyLossDay* row = row_of(*r, "2024-04-05");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->start_balance, dec("6996.46"));
  // The floor is 6996.46 - 250 and stays at the level of the day's start. The equity of 5796.46
  // lies below it, yet is no breach: with the 1200 added back it reads 6996.46, no loss at all.
  EXPECT_EQ(row->floor, dec("6746.46"));
  EXPECT_TRUE(row->max_loss.is_zero()) << row->max_loss.to_string();
  EXPECT_EQ(row->breached, std::optional<bool>(false));
  // The room left today is the full limit, measured from the lowered balance.
  ASSERT_TRUE(r->daily_loss_distance.has_value());
  EXPECT_EQ(*r->daily_loss_distance, dec("250"));
  EXPECT_EQ(r->daily_loss.ok, std::optional<bool>(true));
  EXPECT_EQ(r->verdict.status, VerdictStatus::InProgress);
}

// ---- invariants over random challenges

struct RandomChallenge {
  core::PropRuleSet rules;
  std::vector<db::Trade> trades;
  // Sorted by time, which the funding of the nominal capital depends on. Snapshots are sorted too;
  // trades stay in the order drawn.
  std::vector<db::StoredLedgerEntry> ledger;
  std::vector<db::EquitySnapshot> snapshots;
  // Ids of ledger rows that the balance must not count again when they are costs. Rows of other
  // kinds may be in the set too, and it has no effect on them.
  std::set<std::int64_t> attributed;
  std::int64_t now = 0;
};

// Everything comes from one generator, so the order of the draws matters: adding, removing or
// moving one changes all that follow, in this challenge and in later rounds.
RandomChallenge random_challenge(std::mt19937_64& rng) {
  // Both ends are included, so pick(0, 9) == 0 holds about once in ten.
  auto pick = [&rng](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  // lo and hi are in hundredths: 10'000 stands for 100.00.
  auto money = [&](std::int64_t lo, std::int64_t hi) { return Decimal::from_scaled(pick(lo, hi), 2); };
  RandomChallenge c;
  // Around the spring clock change of 2025 in Europe and America.
  const std::int64_t t0 = utc(2025, 3, 1);
  // The LL suffix is needed, as 50 days are 4,320,000,000 ms, more than a 32-bit int holds.
  const std::int64_t span = 50LL * 86'400'000;
  // now falls 25 to 50 days after t0 while events are drawn over all 50, so some lie in the future
  // and must be ignored.
  c.now = t0 + pick(span / 2, span);
  core::PropRuleSet& r = c.rules;
  r.account_id = kAccount;
  r.version = 1;
  // Up to three days after t0, while trades and ledger rows start a day before it, so some events
  // precede the rules and must not count.
  r.valid_from = t0 + pick(0, 3) * 86'400'000;
  r.nominal_capital = Decimal::from_i64(pick(1, 20) * 5'000);
  // The rows are written in upper case, so the lower-case spelling checks that currencies match
  // regardless of case.
  r.currency = pick(0, 1) ? "USD" : "usd";
  const char* zones[] = {"UTC", "Europe/Rome", "America/New_York", "Australia/Lord_Howe", "Europe/Berlin"};
  r.daily_reset_timezone = zones[pick(0, 4)];
  // Hours below ten have no leading zero, as in "2:30". The half hours let a reset fall inside a
  // clock-change gap.
  r.daily_reset_time = std::to_string(pick(0, 23)) + ":" + (pick(0, 1) ? "00" : "30");
  // Yields no limit, an amount from 100.00 to 10,000.00, or a percentage from 0.1 to 20.0, each
  // about a third of the time.
  auto limit = [&]() -> std::optional<core::LimitValue> {
    switch (pick(0, 2)) {
      case 0: return std::nullopt;
      case 1: return core::LimitValue{money(10'000, 1'000'000), std::nullopt};
      default: return core::LimitValue{std::nullopt, Decimal::from_scaled(pick(1, 200), 1)};
    }
  };
  r.profit_target = limit();
  r.daily_loss_limit = limit();
  r.max_loss_limit = limit();
  r.daily_loss_basis = static_cast<core::DailyLossBasis>(pick(0, 2));
  r.max_loss_type = static_cast<core::MaxLossType>(pick(0, 2));
  r.trailing_locks_at_initial = pick(0, 1) == 1;
  if (pick(0, 1)) r.min_trading_days = static_cast<std::uint32_t>(pick(1, 10));
  if (pick(0, 1)) r.consistency_max_day_pct = Decimal::from_i64(pick(20, 60));
  if (pick(0, 1)) r.max_position_size = Decimal::from_i64(pick(1, 5));
  if (pick(0, 1)) r.profit_split_pct = Decimal::from_i64(80);

  const std::int64_t n_trades = pick(0, 25);
  for (std::int64_t i = 0; i < n_trades; ++i) {
    db::Trade t;
    t.id = i + 1;
    t.account_id = pick(0, 9) == 0 ? kOther : kAccount;
    t.open_time = t0 + pick(-86'400'000, span);
    t.max_qty = Decimal::from_i64(pick(1, 6));
    t.pnl_currency = pick(0, 19) == 0 ? "EUR" : "USD";
    t.quality = pick(0, 4) == 0 ? core::DataQuality::Estimated : core::DataQuality::Complete;
    // Positions stay open for minutes up to three days, across reset days.
    if (pick(0, 5) != 0) {
      t.status = core::TradeStatus::Closed;
      t.close_time = t.open_time + pick(60'000, 3 * 86'400'000);
      // Now and then a closed trade has no result. It adds nothing to the balance but still counts
      // for trading days.
      if (pick(0, 24) != 0) t.net_pnl = money(-300'000, 300'000);
    }
    c.trades.push_back(t);
  }
  const std::int64_t n_ledger = pick(0, 15);
  for (std::int64_t i = 0; i < n_ledger; ++i) {
    db::StoredLedgerEntry e;
    e.id = 100 + i;
    e.account_id = pick(0, 9) == 0 ? kOther : kAccount;
    // The range covers kinds 0 to 18; a kind added with a higher number is not drawn until the
    // bound is raised.
    e.kind = static_cast<core::LedgerKind>(pick(0, 18));
    e.asset = pick(0, 9) == 0 ? "EUR" : "USD";
    e.amount = money(-50'000, 50'000);
    e.time = t0 + pick(-86'400'000, span);
    if (pick(0, 1)) c.attributed.insert(e.id);
    c.ledger.push_back(e);
  }
  std::sort(c.ledger.begin(), c.ledger.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const std::int64_t n_snap = pick(0, 12);
  for (std::int64_t i = 0; i < n_snap; ++i) {
    db::EquitySnapshot s;
    s.time = t0 + pick(0, span);
    s.currency = pick(0, 14) == 0 ? "EUR" : "USD";
    if (pick(0, 9) != 0) s.equity = r.nominal_capital + money(-1'500'000, 1'500'000);
    s.quality = pick(0, 2) == 0 ? core::DataQuality::Estimated : core::DataQuality::Complete;
    c.snapshots.push_back(s);
  }
  std::sort(c.snapshots.begin(), c.snapshots.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return c;
}

// A moment at which the account's worth is known: the balance after an event, or the equity of a
// snapshot.
struct Point {
  std::int64_t time;
  Decimal value;
  Decimal moved;  // money moved in or out up to the point
};

TEST(PropEvaluate, InvariantsOverRandomChallenges) {
  // A fixed seed repeats the same challenges on a given standard library, so a failing round can
  // be run again by its number.
  std::mt19937_64 rng(20260301);
  for (int round = 0; round < 300; ++round) {
    const RandomChallenge c = random_challenge(rng);
    auto evaluated = evaluate_prop_rules(c.rules, c.trades, c.ledger, c.snapshots, c.attributed, c.now);
    // The round is printed by hand because SCOPED_TRACE is set up only after this check.
    ASSERT_TRUE(evaluated.has_value()) << round;
    const PropEvaluation& e = *evaluated;
    SCOPED_TRACE("round " + std::to_string(round));

    // The balance, recomputed from its definition.
    // Deposits fund the nominal capital first (in time order): only what
    // goes beyond it moves the balance. Money moved in or out is marked.
    using K = core::LedgerKind;
    struct Move {
      std::int64_t time;
      Decimal amount;
      // True for money moved in or out, false for costs and trades, which are results of trading
      // and may cause a loss.
      bool capital;
    };
    std::vector<Move> ledger_moves;
    std::vector<std::pair<std::int64_t, Decimal>> trade_moves;
    // The part of the nominal capital not yet paid in. With 5000 and deposits of 3000 and 2500,
    // the first is absorbed whole and leaves no move; the second loses 2000 and is recorded as
    // 500.
    Decimal unfunded = c.rules.nominal_capital;
    for (const auto& row : c.ledger) {
      if (row.account_id != kAccount || row.time > c.now || row.time < c.rules.valid_from || row.asset != "USD") continue;
      const bool cost = row.kind == K::Commission || row.kind == K::Funding || row.kind == K::Swap ||
                        row.kind == K::Interest || row.kind == K::Rebate || row.kind == K::Fee;
      const bool never = row.kind == K::RealizedPnl || row.kind == K::ChallengeFee || row.kind == K::ChallengeRefund;
      // Membership in attributed excludes cost rows only; a withdrawal in the set still moves the
      // balance.
      if (never || (cost && c.attributed.contains(row.id))) continue;
      Decimal amount = row.amount;
      if ((row.kind == K::Deposit || row.kind == K::TransferIn) && amount.is_positive()) {
        const Decimal absorbed = std::min(amount, unfunded);
        unfunded -= absorbed;
        amount -= absorbed;
        if (amount.is_zero()) continue;
      }
      ledger_moves.push_back({row.time, amount, !cost});
    }
    for (const auto& t : c.trades) {
      // A trade belongs to the challenge by its opening time. One opened before valid_from is left
      // out even when it closes later.
      if (t.account_id != kAccount || t.open_time < c.rules.valid_from || t.open_time > c.now) continue;
      if (t.status != core::TradeStatus::Closed || !t.close_time || *t.close_time > c.now) continue;
      if (!t.net_pnl || t.pnl_currency != "USD") continue;
      // The result enters the balance at the close, not at the opening.
      trade_moves.emplace_back(*t.close_time, *t.net_pnl);
    }
    Decimal expected = c.rules.nominal_capital;
    for (const auto& m : ledger_moves) expected += m.amount;
    for (const auto& m : trade_moves) expected += m.second;
    EXPECT_EQ(e.balance, expected);

    // Trading days through the reset clock itself, instant by instant.
    {
      const ResetClock clock = reset_clock_of(c.rules.daily_reset_timezone, c.rules.daily_reset_time).value();
      // A set, so opening and closing on one reset day count once. Days on which a position is
      // merely held are not added: a trade kept open for three days gives two.
      std::set<std::string> days;
      for (const auto& t : c.trades) {
        if (t.account_id != kAccount || t.open_time < c.rules.valid_from || t.open_time > c.now) continue;
        days.insert(core::format_day_key(reset_day_of_ms(clock, t.open_time).day));
        if (t.close_time && *t.close_time <= c.now) {
          days.insert(core::format_day_key(reset_day_of_ms(clock, *t.close_time).day));
        }
      }
      EXPECT_EQ(e.trading_days_completed, days.size());
    }

    // Money moved in or out by events at or before t (before: strictly).
    const auto moved = [&](std::int64_t t, bool inclusive) {
      Decimal sum;
      for (const auto& m : ledger_moves) {
        // Costs are left out of the sum, so what they take from the balance remains a loss.
        if (m.capital && (inclusive ? m.time <= t : m.time < t)) sum += m.amount;
      }
      return sum;
    };
    // Balance points with the balance after each, ledger first at equal
    // times, each with the money moved up to it.
    std::vector<std::pair<std::pair<std::int64_t, int>, Move>> ordered;
    for (const auto& m : ledger_moves) ordered.push_back({{m.time, 0}, m});
    for (const auto& m : trade_moves) ordered.push_back({{m.first, 1}, Move{m.first, m.second, false}});
    // Only time and rank are compared. Stability keeps ledger rows of the same instant in ledger
    // order, which decides the running balance at each point.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Point> points;
    Decimal running = c.rules.nominal_capital;
    Decimal moved_so_far;
    for (const auto& o : ordered) {
      running += o.second.amount;
      if (o.second.capital) moved_so_far += o.second.amount;
      points.push_back({o.first.first, running, moved_so_far});
    }
    for (const auto& s : c.snapshots) {
      // Snapshot points go after the balance points, so the list is not in time order; the checks
      // below search it whole and do not rely on order.
      if (s.equity && s.currency == "USD" && s.time >= c.rules.valid_from && s.time <= c.now) {
        points.push_back({s.time, *s.equity, moved(s.time, true)});
      }
    }

    // No certainty that reads the base is better than it.
    const Certainty base = e.balance_certainty;
    // Larger certainty values are the worse ones, so "at least base" means no better than the
    // balance it was read from.
    for (const DailyLossDay& row : e.daily_loss_days) EXPECT_GE(row.certainty, base) << row.day;
    for (const PropRuleResult* r : {&e.max_loss, &e.profit_target, &e.consistency, &e.daily_loss}) {
      if (r->configured) {
        EXPECT_GE(r->certainty, base) << r->id;
      }
    }
    // Without a daily limit there must be no rows, and the rest of the round, which examines rows,
    // is skipped.
    if (!c.rules.daily_loss_limit) {
      EXPECT_TRUE(e.daily_loss_days.empty());
      continue;
    }
    // Today always has a row, and it is the last.
    auto clock = reset_clock_of(c.rules.daily_reset_timezone, c.rules.daily_reset_time);
    ASSERT_TRUE(clock.has_value());
    const std::string today = core::format_day_key(reset_day_of_ms(*clock, c.now).day);
    ASSERT_FALSE(e.daily_loss_days.empty());
    EXPECT_EQ(e.daily_loss_days.back().day, today);
    for (const DailyLossDay& row : e.daily_loss_days) {
      // Today's window would run past now. The end is exclusive, so now + 1 still lets in an event
      // at now itself.
      const std::int64_t window_end = std::min(row.end_time, c.now + 1);
      const auto in_window = [&](std::int64_t t) { return t >= row.start_time && t < window_end; };
      // A breached row has a point strictly below its floor, read net of
      // the money moved since the day began; no loss comes from money moved.
      const Decimal moved_before_day = moved(row.start_time, false);
      // Adds back what was moved since the day began. With 6996.46 at the start and 1200
      // withdrawn, an equity of 5796.46 gives 5796.46 - (-1200 - 0) = 6996.46. An event at the
      // very start of the day counts as moved during it.
      const auto traded = [&](const Point& p) { return p.value - (p.moved - moved_before_day); };
      // breached is optional: when it is empty, neither this check nor the opposite one below
      // applies.
      if (row.breached == true) {
        EXPECT_TRUE(std::any_of(points.begin(), points.end(),
                                [&](const Point& p) { return in_window(p.time) && traded(p) < row.floor; }))
            << row.day;
      }
      if (row.breached == false) {
        EXPECT_FALSE(std::any_of(points.begin(), points.end(),
                                 [&](const Point& p) { return in_window(p.time) && traded(p) < row.floor; }))
            << row.day;
      }
      // A past day without facts has no row.
      if (row.day != today) {
        const bool facts = std::any_of(points.begin(), points.end(), [&](const Point& p) { return in_window(p.time); });
        // A trade closed exactly at the day's start was not open in that day, hence the strict
        // comparison. One without a close time counts as open from its opening onward.
        const bool open = std::any_of(c.trades.begin(), c.trades.end(), [&](const db::Trade& t) {
          return t.account_id == kAccount && t.open_time >= c.rules.valid_from && t.open_time <= c.now &&
                 t.open_time < window_end && (!t.close_time || *t.close_time > row.start_time);
        });
        EXPECT_TRUE(facts || open) << row.day;
        EXPECT_EQ(row.had_open_positions, open) << row.day;
      }
    }
  }
}

}  // namespace
}  // namespace kavro::engine
