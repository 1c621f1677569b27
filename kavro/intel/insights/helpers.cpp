// The card rules shared by every check and the small helpers they use.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include <fmt/format.h>

#include "kavro/engine/common.hpp"
#include "kavro/engine/stat_tests.hpp"
#include "kavro/intel/format.hpp"
#include "kavro/intel/insights/insights.hpp"

namespace kavro::intel {

// Selects the trades that can be evaluated, fills the fields that cards share, and does the
// statistics, calendar work and text formatting for the checks. evaluable_trades sets the order
// the others build on: set_related_keys and split_recent_windows take the end of the list as the
// newest trades. Apart from two calendar limits computed once, nothing is kept between calls.
// Several functions return an empty optional when a result cannot be computed, and median_value
// returns NaN for an empty list.
TradeRefs evaluable_trades(std::span<const engine::AnalysisTrade> trades) {
  TradeRefs out;
  out.reserve(trades.size());
  for (const engine::AnalysisTrade& t : trades) {
    // Stores pointers to the span's elements, not copies, so the trades must outlive the returned
    // list.
    if (t.status == core::TradeStatus::Closed && t.close_time.has_value() && t.net.has_value()) out.push_back(&t);
  }
  const auto before = [](TradeRef a, TradeRef b) {
    const std::int64_t ca = a->close_time.value_or(a->open_time), cb = b->close_time.value_or(b->open_time);
    if (ca != cb) return ca < cb;
    // Trades closed in the same millisecond are ordered by id, so the result does not hang on the
    // order of the input.
    return a->trade_id < b->trade_id;
  };
  // Views hold their trades in close order already: one pass in memory
  // order instead of a sort's many passes chasing pointers across the history.
  if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
  return out;
}

std::string insight_id(std::initializer_list<std::string_view> parts) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (std::string_view part : parts) {
    for (char c : part) {
      // Through unsigned char, because where char is signed a byte above 127 would be
      // sign-extended and give a different id than on other platforms.
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ULL;
    }
    // Marks the end of each part, so that {"ab", "c"} and {"a", "bc"} are hashed differently.
    h ^= 0xffULL;
  }
  return fmt::format("ins-{:016x}", h);
}

// Fifty values with p = 0.009 give High, 49 with the same p only Medium. A NaN p fails both
// comparisons and ends as Low.
Reliability test_reliability(std::uint32_t n, double p) {
  if (n < 20) return Reliability::Insufficient;
  if (n > 49 && p < 0.01) return Reliability::High;
  if (p < 0.05) return Reliability::Medium;
  return Reliability::Low;
}

void set_card_scope(Insight& card, std::span<const TradeRef> trades, const InsightsInput& input) {
  // The labels of the distinct accounts give the same set as the label of
  // every trade, without copying one text per trade.
  // Views hold a handful of accounts: a short list scanned in place beats
  // hashing every trade's id; many accounts move to a set.
  std::vector<TradeRef> one_per_account;
  std::unordered_set<core::Uuid> seen;
  for (TradeRef t : trades) {
    // Neighbouring trades often share an account; this skips the lookup for such runs.
    if (!one_per_account.empty() && one_per_account.back()->account_id == t->account_id) continue;
    if (one_per_account.size() <= 16) {
      bool known = false;
      for (TradeRef o : one_per_account) known = known || o->account_id == t->account_id;
      if (known) continue;
      one_per_account.push_back(t);
      if (one_per_account.size() > 16) {
        // The seventeenth account triggers the switch. The set must first take in the accounts
        // already listed, or each of them would be added a second time.
        for (TradeRef o : one_per_account) seen.insert(o->account_id);
      }
    } else if (seen.insert(t->account_id).second) {
      one_per_account.push_back(t);
    }
  }
  std::vector<std::string> labels = trade_account_labels(one_per_account, input.account_labels);
  std::sort(labels.begin(), labels.end());
  // Two accounts can carry the same label. unique removes only neighbours, hence the sort before
  // it.
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  card.accounts = std::move(labels);
  card.period_from.reset();
  card.period_to.reset();
  for (TradeRef t : trades) {
    const std::int64_t end = t->close_time.value_or(t->open_time);
    // Close order says nothing about the earliest opening, so each trade is looked at. An empty
    // list leaves both ends of the period unset.
    if (!card.period_from || t->open_time < *card.period_from) card.period_from = t->open_time;
    if (!card.period_to || end > *card.period_to) card.period_to = end;
  }
}

void set_related_keys(Insight& card, std::span<const TradeRef> trades, std::size_t limit) {
  card.related_trade_keys.clear();
  const std::size_t n = std::min(limit, trades.size());
  card.related_trade_keys.reserve(n);
  // Walks back from the end, newest first: five trades with a limit of 3 give positions 4, 3 and
  // 2.
  for (std::size_t i = 0; i < n; ++i) card.related_trade_keys.push_back(trades[trades.size() - 1 - i]->key);
}

std::optional<RecentWindows> split_recent_windows(std::span<const TradeRef> trades) {
  const std::size_t quarter = trades.size() / 4;
  // Each window is a quarter of the history but at least 30 trades. With 200 trades w is 50, so
  // previous covers positions 100 to 149 and recent 150 to 199; 59 trades are too few for two
  // windows of 30.
  const std::size_t w = quarter >= 31 ? quarter : 30;
  if (trades.size() < 2 * w) return std::nullopt;
  RecentWindows out;
  const std::size_t start = trades.size() - 2 * w;
  out.previous.assign(trades.begin() + static_cast<std::ptrdiff_t>(start),
                      trades.begin() + static_cast<std::ptrdiff_t>(start + w));
  out.recent.assign(trades.end() - static_cast<std::ptrdiff_t>(w), trades.end());
  return out;
}

namespace {

// A stable merge sort by <: a value that does not compare with another
// (NaN) is never "less", so it keeps its place relative to what it meets.
// std::stable_sort needs a strict weak order, which NaN breaks.
void merge_sort_less(std::vector<double>& v) {
  std::vector<double> tmp(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      // The bounds are clamped because the length need not be a power of two. A last run without a
      // partner has mid equal to hi and is copied unchanged.
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = v[j] < v[i] ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    v.swap(tmp);
  }
}

}  // namespace

double median_value(std::span<const double> values) {
  if (values.empty()) return std::nan("");
  if (values.size() == 1) return values[0];
  std::vector<double> v(values.begin(), values.end());
  merge_sort_less(v);
  const std::size_t n = v.size();
  if (n % 2 == 1) return v[n / 2];
  // The mean of the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4 and gives 2.5.
  return (v[n / 2 - 1] + v[n / 2]) * 0.5;
}

// Follows the running equity and its highest point, so values must come in the order they were
// realised. From 100, the results +20, -30, +10 give equity 120, 90, 100: the largest drawdown is
// 30, or 25%, and the current one 20. An overflow in the amounts gives up the whole result rather
// than return part of it.
std::optional<RealisedDrawdown> realised_drawdown(std::vector<core::Decimal> values, std::optional<core::Decimal> start) {
  using core::Decimal;
  Decimal equity = start.value_or(Decimal());
  Decimal peak = equity;
  RealisedDrawdown out;
  // A percentage needs a positive starting balance; without one the percentage fields are not
  // filled.
  const bool track_pct = start.has_value() && start->is_positive();
  if (track_pct) out.largest_pct = Decimal();
  const Decimal hundred = Decimal::from_i64(100);
  for (const Decimal& v : values) {
    const auto next = Decimal::checked_add(equity, v);
    if (!next) return std::nullopt;
    equity = *next;
    if (equity > peak) peak = equity;
    const auto d = Decimal::checked_sub(peak, equity);
    if (!d) return std::nullopt;
    if (*d > out.largest) out.largest = *d;
    if (track_pct && peak.is_positive()) {
      const auto pct = engine::percent_of(*d, peak);
      // Tracked apart from the amount, since the two maxima can come from different falls: 50 from
      // a peak of 100 is 50%, a later 60 from 300 only 20%.
      if (pct && *pct > *out.largest_pct) out.largest_pct = *pct;
    }
  }
  const auto current = Decimal::checked_sub(peak, equity);
  if (!current) return std::nullopt;
  out.current = *current;
  if (track_pct && peak.is_positive()) {
    const auto m = Decimal::checked_mul(out.current, hundred);
    if (m) out.current_pct = Decimal::checked_div(*m, peak);
  }
  return out;
}

std::string signed_money_text(double x, std::string_view currency) {
  const bool negative = x < 0 || std::isnan(x);
  const core::Decimal magnitude = core::Decimal::from_double_exact(std::fabs(x)).value_or(core::Decimal());
  // The sign is written here and the number formatted from its absolute value, so it cannot appear
  // twice. Zero takes the plus.
  std::string out = negative ? "\u2212" : "+";
  out += format_decimal_it(magnitude, 2);
  out.push_back(' ');
  out.append(currency);
  return out;
}

std::vector<std::string> trade_account_labels(std::span<const TradeRef> trades, const AccountLabels& labels) {
  std::vector<std::string> out;
  out.reserve(trades.size());
  for (TradeRef t : trades) {
    const auto it = labels.find(t->account_id);
    // An account without a label is shown by its id. Repeats are kept, one entry per trade, and
    // callers remove them.
    out.push_back(it != labels.end() ? it->second : t->account_id.to_string());
  }
  return out;
}

std::string whole_number_text(double x) {
  if (!std::isfinite(x)) return fmt::format("{}", x);
  const double r = std::nearbyint(x);  // the default rounding: ties to even
  // A value such as -0.4 rounds to negative zero, which would otherwise print as "-0".
  if (r == 0) return "0";
  return fmt::format("{:.0f}", r);
}

LocalHourWeekday local_hour_weekday(std::int64_t ms, const core::TimeZone& zone) {
  // Instants outside the date library's calendar count as the epoch.
  static const std::int64_t kMinMs = core::days_from_civil({core::kMinYear, 1, 1}) * 86'400'000;
  static const std::int64_t kMaxMs = (core::days_from_civil({core::kMaxYear, 12, 31}) + 1) * 86'400'000 - 1;
  if (ms < kMinMs || ms > kMaxMs) ms = 0;
  const std::int64_t offset = core::utc_offset_seconds_of_ms(ms, zone);
  std::int64_t seconds = ms / 1000;
  // Division truncates toward zero, so instants before 1970 need a step down: -1 ms belongs to
  // second -1, not 0.
  if (ms % 1000 < 0) --seconds;
  const std::int64_t local = seconds + offset;
  std::int64_t days = local / 86'400;
  std::int64_t in_day = local % 86'400;
  // The same correction for days: local second -3600 becomes 82800 of day -1, which is hour 23 of
  // a Wednesday.
  if (in_day < 0) {
    in_day += 86'400;
    --days;
  }
  // 1970-01-01 was a Thursday (weekday 4).
  std::int64_t wd = (days + 3) % 7;
  if (wd < 0) wd += 7;
  return {static_cast<std::uint32_t>(in_day / 3600), static_cast<std::uint32_t>(wd + 1)};
}

// Bounds for the share k of m; 5 of 10 gives about 0.24 to 0.76. With m = 0 the default bounds are
// returned, which avoids a division by zero.
WilsonBounds wilson_bounds_95(std::uint32_t k, std::uint32_t m) {
  WilsonBounds out;
  if (m == 0) return out;
  const double z = engine::normal_quantile(0.975);
  const double n = static_cast<double>(m);
  const double p = static_cast<double>(k) / n;
  const double z2 = z * z;
  const double denom = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / denom;
  const double half = z * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / denom;
  // With no successes the lower bound is exactly 0, and below, with only successes, the upper is
  // exactly 1; testing k directly keeps rounding from leaving a tiny remainder.
  out.low = (centre - half > 0 && k > 0) ? centre - half : 0;
  out.high = (centre + half < 1 && k < m) ? centre + half : 1;
  return out;
}

std::optional<double> two_proportion_p(std::uint32_t x_recent, std::uint32_t n_recent, std::uint32_t x_previous,
                                       std::uint32_t n_previous) {
  if (n_recent == 0 || n_previous == 0) return std::nullopt;
  const double nr = n_recent, np = n_previous;
  const double pr = x_recent / nr, pp = x_previous / np;
  const double pooled = (static_cast<double>(x_recent) + static_cast<double>(x_previous)) / (nr + np);
  const double v = pooled * (1 - pooled) * (1 / np + 1 / nr);
  // Happens when both samples are all successes or all failures; the division below would have no
  // meaning.
  if (v == 0) return std::nullopt;
  const double z = std::fabs(pr - pp) / std::sqrt(v);
  // Two-sided: 30 of 50 against 20 of 50 pools to 0.5, v is 0.01, z is 2 and p about 0.046.
  return 2 * (1 - engine::normal_cdf(z));
}

}  // namespace kavro::intel
