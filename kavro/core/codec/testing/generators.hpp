// Seeded generators of records for the codec tests (round trips, mutations).
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/trade_filter.hpp"

namespace kavro::core::codec::testing {

// Builds random records from one engine that every draw advances. What a seed yields therefore
// depends on the exact sequence of calls: adding, removing or reordering a draw changes the values
// after it, in this record and in later ones from the same Gen.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t u64() { return rng_(); }
  bool coin() { return (rng_() & 1) != 0; }
  // Gives 0 to n - 1; n must not be 0, since the remainder would be undefined.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // Mixes four kinds of value with equal weight: any 64-bit pattern, 0 down to -999, the lowest
  // int64, and 0 up to just under 2'000'000'000'000, a span that includes present-day millisecond
  // timestamps.
  std::int64_t i64() {
    switch (below(4)) {
      case 0: return static_cast<std::int64_t>(rng_());
      case 1: return -static_cast<std::int64_t>(below(1000));
      case 2: return INT64_MIN;
      default: return static_cast<std::int64_t>(below(2'000'000'000'000));
    }
  }
  Decimal decimal() {
    // About one draw in ten is a zero with a sign or trailing digits, forms that from_scaled would
    // rarely give. The parse result is dereferenced unchecked, so both literals must stay
    // parseable.
    if (below(10) == 0) return *Decimal::parse(coin() ? "-0.00" : "0.000");
    // The random shift spreads the magnitudes: a shift of 59 leaves five bits, at most 31, while a
    // shift of 0 keeps all 64. Without it nearly all values would be huge.
    auto m = static_cast<std::int64_t>(rng_() >> below(60));
    if (coin()) m = -m;
    return Decimal::from_scaled(m, static_cast<std::uint32_t>(below(12)));
  }
  std::string text() {
    // Holds characters that JSON must escape, others it may leave alone, and UTF-8 sequences of
    // two, three and four bytes. Each sequence is one piece and is appended whole, so the text
    // stays valid UTF-8.
    static const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f",
                                                    "\x7f", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "%", "_"};
    std::string s;
    std::size_t n = below(8);
    for (std::size_t k = 0; k < n; ++k) s += pieces[below(pieces.size())];
    return s;
  }
  Uuid uuid() { return Uuid::from_u64_pair(rng_(), rng_()); }
  // T has to be named by the caller, as only F can be deduced. make runs once per element, for 0
  // to 3 elements, so empty lists are common.
  template <class T, class F>
  std::vector<T> list(F&& make) {
    std::vector<T> v;
    std::size_t n = below(4);
    for (std::size_t k = 0; k < n; ++k) v.push_back(make());
    return v;
  }
  // When the coin gives nullopt, make is not called and draws nothing, so the number of draws
  // varies from record to record.
  template <class T, class F>
  std::optional<T> maybe(F&& make) {
    if (coin()) return std::nullopt;
    return make();
  }
  // Picks from the enum's own table, so the value always has an entry there; the table must not be
  // empty.
  template <CodedEnum E>
  E code() {
    const auto& entries = EnumTable<E>::entries;
    return entries[below(entries.size())].value;
  }

  // Fields are drawn independently, so from may lie after to and hours may reach 255. That suits
  // codec tests, since reading checks neither range nor consistency, but not code that expects a
  // sensible filter.
  TradeFilter filter() {
    TradeFilter f;
    f.account_ids = list<Uuid>([&] { return uuid(); });
    f.group_ids = list<std::int64_t>([&] { return i64(); });
    f.providers = list<ProviderId>([&] { return code<ProviderId>(); });
    f.account_kinds = list<AccountKind>([&] { return code<AccountKind>(); });
    f.markets = list<MarketType>([&] { return code<MarketType>(); });
    f.asset_classes = list<AssetClass>([&] { return code<AssetClass>(); });
    f.symbols = list<std::string>([&] { return text(); });
    f.strategies = list<std::string>([&] { return text(); });
    f.tags = list<std::string>([&] { return text(); });
    f.mistakes = list<std::string>([&] { return text(); });
    f.has_journal = maybe<bool>([&] { return coin(); });
    f.min_rating = maybe<std::uint8_t>([&] { return static_cast<std::uint8_t>(below(256)); });
    f.direction = maybe<Direction>([&] { return code<Direction>(); });
    f.outcome = maybe<Outcome>([&] { return code<Outcome>(); });
    f.outcome_manual = maybe<bool>([&] { return coin(); });
    f.be_stop = maybe<bool>([&] { return coin(); });
    f.status = maybe<TradeStatus>([&] { return code<TradeStatus>(); });
    f.from = maybe<std::int64_t>([&] { return i64(); });
    f.to = maybe<std::int64_t>([&] { return i64(); });
    f.time_basis = maybe<DayBasis>([&] { return code<DayBasis>(); });
    f.min_duration_ms = maybe<std::int64_t>([&] { return i64(); });
    f.max_duration_ms = maybe<std::int64_t>([&] { return i64(); });
    f.min_pnl = maybe<Decimal>([&] { return decimal(); });
    f.max_pnl = maybe<Decimal>([&] { return decimal(); });
    f.min_fees = maybe<Decimal>([&] { return decimal(); });
    f.max_fees = maybe<Decimal>([&] { return decimal(); });
    f.hour_from = maybe<std::uint8_t>([&] { return static_cast<std::uint8_t>(below(256)); });
    f.hour_to = maybe<std::uint8_t>([&] { return static_cast<std::uint8_t>(below(256)); });
    f.weekdays = list<std::uint8_t>([&] { return static_cast<std::uint8_t>(below(256)); });
    f.sessions = list<TradingSession>([&] { return code<TradingSession>(); });
    f.text = maybe<std::string>([&] { return text(); });
    f.include_archived = coin();
    f.include_demo = coin();
    return f;
  }

  // The two halves are independent, so one limit in four on average has neither. Braces evaluate
  // left to right, which fixes the order of the draws.
  LimitValue limit() { return LimitValue{maybe<Decimal>([&] { return decimal(); }), maybe<Decimal>([&] { return decimal(); })}; }

  // Zone, reset time and currency are arbitrary text, not valid names or times, so these rules are
  // fit for round trips and not for evaluation.
  PropRuleSet rules() {
    PropRuleSet p;
    p.id = i64();
    p.account_id = uuid();
    p.version = static_cast<std::uint32_t>(rng_());
    p.valid_from = i64();
    p.firm_name = text();
    p.program = maybe<std::string>([&] { return text(); });
    p.phase = code<PropPhase>();
    p.nominal_capital = decimal();
    p.currency = text();
    p.profit_target = maybe<LimitValue>([&] { return limit(); });
    p.daily_loss_limit = maybe<LimitValue>([&] { return limit(); });
    p.daily_loss_basis = code<DailyLossBasis>();
    p.daily_reset_timezone = text();
    p.daily_reset_time = text();
    p.max_loss_limit = maybe<LimitValue>([&] { return limit(); });
    p.max_loss_type = code<MaxLossType>();
    p.trailing_locks_at_initial = coin();
    p.min_trading_days = maybe<std::uint32_t>([&] { return static_cast<std::uint32_t>(rng_()); });
    p.consistency_max_day_pct = maybe<Decimal>([&] { return decimal(); });
    p.max_position_size = maybe<Decimal>([&] { return decimal(); });
    p.profit_split_pct = maybe<Decimal>([&] { return decimal(); });
    p.challenge_status = code<ChallengeStatus>();
    p.custom_rules = list<std::string>([&] { return text(); });
    p.notes = maybe<std::string>([&] { return text(); });
    return p;
  }

 private:
  std::mt19937_64 rng_;
};

}  // namespace kavro::core::codec::testing
