#include "kavro/engine/reconstruct/fx.hpp"

#include <algorithm>
#include <array>

#include <fmt/core.h>

#include "kavro/core/white_space.hpp"
#include "kavro/engine/reconstruct/text.hpp"

namespace kavro::engine {

using core::DataQuality;
using core::Decimal;
using core::NaiveDate;

namespace {

constexpr std::array<std::string_view, 7> kStablecoins{"USDT", "USDC", "FDUSD", "TUSD", "DAI", "USDP", "BUSD"};

// "%Y-%m-%d": a year of digits, a month and a day of one or two digits.
std::optional<NaiveDate> parse_day(std::string_view text) {
  auto take_number = [&](std::size_t max_digits) -> std::optional<std::int32_t> {
    std::size_t n = 0;
    std::int64_t v = 0;
    while (n < text.size() && n < max_digits && text[n] >= '0' && text[n] <= '9') {
      v = v * 10 + (text[n] - '0');
      ++n;
    }
    if (n == 0) return std::nullopt;
    text.remove_prefix(n);
    return static_cast<std::int32_t>(v);
  };
  auto take_dash = [&]() {
    if (text.empty() || text.front() != '-') return false;
    text.remove_prefix(1);
    return true;
  };
  const auto year = take_number(6);
  if (!year || !take_dash()) return std::nullopt;
  const auto month = take_number(2);
  if (!month || !take_dash()) return std::nullopt;
  const auto day = take_number(2);
  if (!day || !text.empty()) return std::nullopt;
  return core::make_date(*year, *month, *day);
}

const std::vector<FxDayRate>* pair_list(const FxConverter& fx, std::string_view base, std::string_view quote) {
  const auto b = fx.rates.find(std::string(base));
  if (b == fx.rates.end()) return nullptr;
  const auto q = b->second.find(std::string(quote));
  if (q == b->second.end()) return nullptr;
  return &q->second;
}

const FxDayRate* on_or_before(const FxConverter& fx, std::string_view base, std::string_view quote,
                              std::int64_t day) {
  const auto* list = pair_list(fx, base, quote);
  if (list == nullptr) return nullptr;
  // First entry after the day; the one before it is the answer.
  const auto it = std::upper_bound(list->begin(), list->end(), day,
                                   [](std::int64_t d, const FxDayRate& e) { return d < e.day; });
  if (it == list->begin()) return nullptr;
  return &*std::prev(it);
}

bool pair_has_parity(std::string_view a, std::string_view b) {
  const bool sa = is_usd_stablecoin(a);
  const bool sb = is_usd_stablecoin(b);
  return (sa && sb) || (sa && b == "USD") || (sb && a == "USD");
}

}  // namespace

NaiveDate utc_day_of_ms(std::int64_t time_ms) { return core::utc_ms_to_naive(time_ms).date; }

bool is_usd_stablecoin(std::string_view code) {
  const std::string_view t = core::trim_white_space(code);
  return std::any_of(kStablecoins.begin(), kStablecoins.end(),
                     [&](std::string_view s) { return ascii_iequals(s, t); });
}

FxConverter build_fx_converter(std::span<const db::FxRate> rows) {
  FxConverter fx;
  for (const auto& row : rows) {
    const auto day = parse_day(core::trim_white_space(row.date));
    if (!day || !row.rate.is_positive()) continue;
    std::string base = trim_upper(row.base);
    std::string quote = trim_upper(row.quote);
    if (base == quote) continue;
    fx.rates[std::move(base)][std::move(quote)].push_back(FxDayRate{core::days_from_civil(*day), row.rate});
  }
  for (auto& [base, quotes] : fx.rates) {
    for (auto& [quote, list] : quotes) {
      std::stable_sort(list.begin(), list.end(), [](const FxDayRate& a, const FxDayRate& b) { return a.day < b.day; });
      // Keep the last entry of each day (the row read later).
      std::vector<FxDayRate> merged;
      merged.reserve(list.size());
      for (auto& e : list) {
        if (!merged.empty() && merged.back().day == e.day) {
          merged.back() = e;
        } else {
          merged.push_back(e);
        }
      }
      list = std::move(merged);
    }
  }
  return fx;
}

std::optional<std::pair<NaiveDate, Decimal>> fx_rate_on_or_before(const FxConverter& fx, std::string_view base,
                                                                  std::string_view quote, const NaiveDate& day) {
  const auto* e = on_or_before(fx, base, quote, core::days_from_civil(day));
  if (e == nullptr) return std::nullopt;
  return std::pair{core::civil_from_days(e->day), e->rate};
}

std::optional<FxQuote> fx_pair_rate(const FxConverter& fx, std::string_view source, std::string_view target,
                                    const NaiveDate& day) {
  if (source == target) return FxQuote{Decimal::from_i64(1), day, std::nullopt, DataQuality::Complete};
  const std::int64_t d = core::days_from_civil(day);
  const FxDayRate* direct = on_or_before(fx, source, target, d);
  const FxDayRate* inverse = on_or_before(fx, target, source, d);
  std::optional<FxDayRate> found;
  if (direct != nullptr && (inverse == nullptr || direct->day >= inverse->day)) {
    found = *direct;
  } else if (inverse != nullptr) {
    if (auto r = Decimal::checked_div(Decimal::from_i64(1), inverse->rate)) found = FxDayRate{inverse->day, *r};
  }
  if (found) {
    const std::int64_t age = d - found->day;
    const NaiveDate rate_day = core::civil_from_days(found->day);
    if (age <= 4) return FxQuote{found->rate, rate_day, std::nullopt, DataQuality::Complete};
    if (age <= 10) {
      return FxQuote{found->rate, rate_day,
                     fmt::format("Tasso {}/{} del {} ({} giorni prima): stima", source, target,
                                 core::format_day_key(rate_day), age),
                     DataQuality::Estimated};
    }
  }
  if (fx.stablecoin_parity && pair_has_parity(source, target)) {
    return FxQuote{Decimal::from_i64(1), day, std::string("Parità 1:1 tra stablecoin e USD assunta (stima)"),
                   DataQuality::Estimated};
  }
  return std::nullopt;
}

std::optional<FxQuote> fx_cross_rate(const FxConverter& fx, std::string_view source_in, std::string_view target_in,
                                     const NaiveDate& day) {
  const std::string source = trim_upper(source_in);
  const std::string target = trim_upper(target_in);
  if (source.empty() || target.empty()) return std::nullopt;
  if (auto q = fx_pair_rate(fx, source, target, day)) return q;
  std::array<std::string_view, 9> pivots{"USD", "EUR"};
  std::size_t n = 2;
  if (fx.stablecoin_parity) {
    for (auto s : kStablecoins) pivots[n++] = s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view p = pivots[i];
    if (p == source || p == target) continue;
    const auto first = fx_pair_rate(fx, source, p, day);
    if (!first) continue;
    const auto second = fx_pair_rate(fx, p, target, day);
    if (!second) continue;
    const auto rate = Decimal::checked_mul(first->rate, second->rate);
    if (!rate) continue;
    FxQuote q;
    q.rate = *rate;
    q.rate_day = std::min(first->rate_day, second->rate_day);
    q.level = static_cast<int>(first->level) >= static_cast<int>(second->level) ? first->level : second->level;
    if (first->note && second->note) {
      q.note = *first->note == *second->note ? *first->note : fmt::format("{}; {}", *first->note, *second->note);
    } else if (first->note) {
      q.note = first->note;
    } else {
      q.note = second->note;
    }
    return q;
  }
  return std::nullopt;
}

std::optional<FxConversion> fx_convert_amount(const FxConverter& fx, const Decimal& amount, std::string_view source,
                                              std::string_view target, const NaiveDate& day) {
  const auto q = fx_cross_rate(fx, source, target, day);
  if (!q) return std::nullopt;
  const auto converted = Decimal::checked_mul(amount, q->rate);
  if (!converted) return std::nullopt;
  return FxConversion{core::format_day_key(q->rate_day), q->note, *converted, q->rate, q->level};
}

std::optional<FxConversion> convert_at_time(const FxConverter& fx, const Decimal& amount, std::string_view source,
                                            std::string_view target, std::int64_t time_ms) {
  return fx_convert_amount(fx, amount, source, target, utc_day_of_ms(time_ms));
}

}  // namespace kavro::engine
