/*
 * Turns stored rate rows into sorted daily tables per currency pair and converts amounts with
 * them. Rows pass through add_rows, which filters, sorts and merges them into the shared table or
 * an account's own. A conversion goes from fx_convert_amount to fx_cross_rate, which tries the
 * pair itself through fx_pair_rate and then longer and longer chains, stopping at the first that
 * has a rate for each leg. Tables must be filled before lookups start, since lookups only read
 * them and fx_own_rates hands out a pointer into the converter.
 */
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

// The order matters: fx_cross_rate tries these as pivots from left to right and the first chain
// that works wins. Its pivot array of 9 holds USD, EUR and these 7, so a longer list needs a
// larger array there.
constexpr std::array<std::string_view, 7> kStablecoins{"USDT", "USDC", "FDUSD", "TUSD", "DAI", "USDP", "BUSD"};

// "%Y-%m-%d": a year of digits, a month and a day of one or two digits.
std::optional<NaiveDate> parse_day(std::string_view text) {
  // Takes digits off the front of text, which both lambdas share by reference, so each call goes
  // on where the last one stopped. The digit limit also keeps the value within 32 bits.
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
  // Undashed text fails: from "20240105" the year takes "202401" and the next character is no
  // dash.
  const auto year = take_number(6);
  if (!year || !take_dash()) return std::nullopt;
  const auto month = take_number(2);
  if (!month || !take_dash()) return std::nullopt;
  const auto day = take_number(2);
  // Leftover text refuses the row, so "2024-01-05T00:00" is not read as a day.
  if (!day || !text.empty()) return std::nullopt;
  return core::make_date(*year, *month, *day);
}

const std::vector<FxDayRate>* pair_list(const FxRateMap& map, std::string_view base, std::string_view quote) {
  const auto b = map.find(std::string(base));
  if (b == map.end()) return nullptr;
  const auto q = b->second.find(std::string(quote));
  if (q == b->second.end()) return nullptr;
  return &q->second;
}

// With entries on days 10, 12 and 15, day 14 gives the entry of 12 and day 9 gives nullptr. The
// binary search needs the day order that add_rows sets up.
const FxDayRate* on_or_before(const FxRateMap& map, std::string_view base, std::string_view quote, std::int64_t day) {
  const auto* list = pair_list(map, base, quote);
  if (list == nullptr) return nullptr;
  // First entry after the day; the one before it is the answer.
  const auto it = std::upper_bound(list->begin(), list->end(), day,
                                   [](std::int64_t d, const FxDayRate& e) { return d < e.day; });
  if (it == list->begin()) return nullptr;
  return &*std::prev(it);
}

// The newer of the direct and the inverted rate of one table, the direct one
// on the same day.
std::optional<FxDayRate> newest_of_pair(const FxRateMap& map, std::string_view source, std::string_view target,
                                        std::int64_t day) {
  const FxDayRate* direct = on_or_before(map, source, target, day);
  const FxDayRate* inverse = on_or_before(map, target, source, day);
  if (direct != nullptr && (inverse == nullptr || direct->day >= inverse->day)) return *direct;
  if (inverse != nullptr) {
    // The inverted rate keeps the day of its source entry: a stored 0.8 for target/source answers
    // 1.25 for source/target.
    if (auto r = Decimal::checked_div(Decimal::from_i64(1), inverse->rate)) return FxDayRate{inverse->day, *r};
  }
  return std::nullopt;
}

// Rows of one pair and day from two sources: the ECB's reference rate wins
// over any other source; between two others the row read later wins.
int source_rank(std::string_view source) { return core::trim_white_space(source) == "ecb" ? 1 : 0; }

// Works in two passes: rows are first grouped by pair together with their source rank, then each
// group is sorted and reduced to one entry per day. The rank is needed only while merging, so it
// never reaches the map.
void add_rows(FxRateMap& map, std::span<const db::FxRate> rows) {
  struct Ranked {
    FxDayRate entry;
    int rank;
  };
  std::unordered_map<std::string, std::unordered_map<std::string, std::vector<Ranked>>> read;
  for (const auto& row : rows) {
    const auto day = parse_day(core::trim_white_space(row.date));
    // Requiring a rate above 0 also keeps newest_of_pair from dividing by zero when it inverts an
    // entry.
    if (!day || !row.rate.is_positive()) continue;
    std::string base = trim_upper(row.base);
    std::string quote = trim_upper(row.quote);
    if (base == quote) continue;
    read[std::move(base)][std::move(quote)].push_back(
        Ranked{FxDayRate{core::days_from_civil(*day), row.rate}, source_rank(row.source)});
  }
  for (auto& [base, quotes] : read) {
    for (auto& [quote, list] : quotes) {
      // The sort must be stable: rows of one day stay in reading order, which is what lets the
      // later one win below.
      std::stable_sort(list.begin(), list.end(),
                       [](const Ranked& a, const Ranked& b) { return a.entry.day < b.entry.day; });
      std::vector<FxDayRate>& merged = map[base][quote];
      // Runs parallel to merged, one rank per entry, and starts empty. The pair must therefore
      // have no entries in the map beforehand, which is why an account's rows are added once.
      std::vector<int> ranks;
      merged.reserve(list.size());
      for (auto& e : list) {
        if (!merged.empty() && merged.back().day == e.entry.day) {
          // An "ecb" row (1) replaces another source (0) and is not replaced by one; equal ranks
          // let the later row through.
          if (e.rank >= ranks.back()) {
            merged.back() = e.entry;
            ranks.back() = e.rank;
          }
        } else {
          merged.push_back(e.entry);
          ranks.push_back(e.rank);
        }
      }
    }
  }
}

// Compares with "USD" exactly, so callers pass upper case. USD against itself is not covered, as
// fx_pair_rate has answered equal codes before.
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
  add_rows(fx.rates, rows);
  return fx;
}

void fx_add_account_rates(FxConverter& fx, const core::Uuid& account, std::span<const db::FxRate> rows) {
  add_rows(fx.account_rates[account], rows);
}

// The pointer leads into fx.account_rates, so the converter must outlive its use.
const FxRateMap* fx_own_rates(const FxConverter& fx, const core::Uuid& account) {
  if (fx.account_rates.empty()) return nullptr;
  const auto it = fx.account_rates.find(account);
  return it == fx.account_rates.end() ? nullptr : &it->second;
}

// Reads the shared table in the stored direction only: no inverse, no account rates, no parity and
// no age limit, unlike fx_pair_rate.
std::optional<std::pair<NaiveDate, Decimal>> fx_rate_on_or_before(const FxConverter& fx, std::string_view base,
                                                                  std::string_view quote, const NaiveDate& day) {
  const auto* e = on_or_before(fx.rates, base, quote, core::days_from_civil(day));
  if (e == nullptr) return std::nullopt;
  return std::pair{core::civil_from_days(e->day), e->rate};
}

std::optional<FxQuote> fx_pair_rate(const FxConverter& fx, std::string_view source, std::string_view target,
                                    const NaiveDate& day, const FxRateMap* own) {
  if (source == target) return FxQuote{Decimal::from_i64(1), day, std::nullopt, DataQuality::Complete};
  const std::int64_t d = core::days_from_civil(day);
  std::optional<FxDayRate> found = newest_of_pair(fx.rates, source, target, d);
  if (own != nullptr) {
    // The account's own rate unless the shared one is newer.
    if (auto mine = newest_of_pair(*own, source, target, d); mine && (!found || mine->day >= found->day)) found = mine;
  }
  if (found) {
    // Never negative, since lookups return no later day. A Friday rate still counts as complete on
    // Tuesday, 4 days on, and as estimated from Wednesday.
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
  // Also reached when a stored rate is more than 10 days old: USDT/USD then falls back to 1, while
  // EUR/USD gives nothing. The rate day is the requested one, as no stored rate is behind it.
  if (fx.stablecoin_parity && pair_has_parity(source, target)) {
    return FxQuote{Decimal::from_i64(1), day, std::string("Parità 1:1 tra stablecoin e USD assunta (stima)"),
                   DataQuality::Estimated};
  }
  return std::nullopt;
}

namespace {

// The legs source -> pivots... -> target multiplied out; nothing when a leg
// has no rate. A pivot equal to the source or the target makes no chain.
std::optional<FxQuote> chain(const FxConverter& fx, const FxRateMap* own, std::string_view source,
                             std::string_view target, std::span<const std::string_view> pivots, const NaiveDate& day) {
  for (auto p : pivots) {
    if (p == source || p == target) return std::nullopt;
  }
  FxQuote out;
  out.rate = Decimal::from_i64(1);
  out.rate_day = day;
  std::vector<std::string> notes;
  std::string_view from = source;
  // One more leg than pivots: USDT to GBP over USD and EUR makes three. With legs of 1, 0.9 and
  // 0.85 the rate is 0.765.
  for (std::size_t i = 0; i <= pivots.size(); ++i) {
    const std::string_view to = i < pivots.size() ? pivots[i] : target;
    const auto leg = fx_pair_rate(fx, from, to, day, own);
    if (!leg) return std::nullopt;
    const auto rate = i == 0 ? std::optional<Decimal>(leg->rate) : Decimal::checked_mul(out.rate, leg->rate);
    if (!rate) return std::nullopt;
    out.rate = *rate;
    // The first leg replaces the requested day set above; later legs can only move it back.
    out.rate_day = i == 0 ? leg->rate_day : std::min(out.rate_day, leg->rate_day);
    // Works only while the DataQuality values rise from better to worse.
    if (static_cast<int>(leg->level) > static_cast<int>(out.level)) out.level = leg->level;
    // Two parity legs carry the same text, which should appear once.
    if (leg->note && std::find(notes.begin(), notes.end(), *leg->note) == notes.end()) notes.push_back(*leg->note);
    from = to;
  }
  for (auto& n : notes) out.note = out.note ? *out.note + "; " + n : n;
  return out;
}

}  // namespace

std::optional<FxQuote> fx_cross_rate(const FxConverter& fx, std::string_view source_in, std::string_view target_in,
                                     const NaiveDate& day, const FxRateMap* own) {
  // These strings own the text that the views in chain point to, so they must live until the
  // lookup ends.
  const std::string source = trim_upper(source_in);
  const std::string target = trim_upper(target_in);
  // Comes before the pair lookup, where two empty codes would be equal and give a rate of 1.
  if (source.empty() || target.empty()) return std::nullopt;
  // Any answer for the pair ends the search, so an estimated rate 7 days old is used even where a
  // chain would have fresh legs.
  if (auto q = fx_pair_rate(fx, source, target, day, own)) return q;
  // One pivot: USD, EUR, then (with parity) each stablecoin.
  std::array<std::string_view, 9> pivots{"USD", "EUR"};
  std::size_t n = 2;
  if (fx.stablecoin_parity) {
    for (auto s : kStablecoins) pivots[n++] = s;
  }
  // The first working pivot wins without comparing quality, so an estimated chain over USD goes
  // before a complete one over EUR.
  for (std::size_t i = 0; i < n; ++i) {
    if (auto q = chain(fx, own, source, target, std::span(&pivots[i], 1), day)) return q;
  }
  // Where one pivot does not reach: USD and EUR in either order, then each
  // stablecoin with USD or EUR, then stablecoin, USD and EUR (USDT -> USD by
  // the parity, USD -> EUR -> GBP by the ECB's rates; BTC -> USDT by a close).
  using Chain = std::array<std::string_view, 3>;
  // The third slot is unused; the span of 2 keeps it out of the chain.
  static constexpr std::array<Chain, 2> kFiat{{{"USD", "EUR", {}}, {"EUR", "USD", {}}}};
  for (const auto& c : kFiat) {
    if (auto q = chain(fx, own, source, target, std::span(c.data(), 2), day)) return q;
  }
  if (!fx.stablecoin_parity) return std::nullopt;
  // Serves BTC to EUR, for example, when only BTC/USDT and EUR/USD are stored: BTC to USDT, USDT
  // to USD by parity, USD to EUR.
  for (auto s : kStablecoins) {
    const std::array<Chain, 4> twos{{{s, "USD", {}}, {"USD", s, {}}, {s, "EUR", {}}, {"EUR", s, {}}}};
    for (const auto& c : twos) {
      if (auto q = chain(fx, own, source, target, std::span(c.data(), 2), day)) return q;
    }
  }
  for (auto s : kStablecoins) {
    // The two orders mirror each other: BTC to GBP goes over the stablecoin, USD and EUR, and GBP
    // to BTC comes back over EUR, USD and the stablecoin.
    const std::array<Chain, 2> threes{{{s, "USD", "EUR"}, {"EUR", "USD", s}}};
    for (const auto& c : threes) {
      if (auto q = chain(fx, own, source, target, std::span(c.data(), 3), day)) return q;
    }
  }
  return std::nullopt;
}

std::optional<FxConversion> fx_convert_amount(const FxConverter& fx, const Decimal& amount, std::string_view source,
                                              std::string_view target, const NaiveDate& day, const FxRateMap* own) {
  const auto q = fx_cross_rate(fx, source, target, day, own);
  if (!q) return std::nullopt;
  const auto converted = Decimal::checked_mul(amount, q->rate);
  if (!converted) return std::nullopt;
  // Reports the day of the rate used, which may be earlier than the day asked for.
  return FxConversion{core::format_day_key(q->rate_day), q->note, *converted, q->rate, q->level};
}

std::optional<FxConversion> convert_at_time(const FxConverter& fx, const Decimal& amount, std::string_view source,
                                            std::string_view target, std::int64_t time_ms, const FxRateMap* own) {
  return fx_convert_amount(fx, amount, source, target, utc_day_of_ms(time_ms), own);
}

}  // namespace kavro::engine
