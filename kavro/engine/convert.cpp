#include "kavro/engine/convert.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <fmt/core.h>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/parallel.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::engine {

using core::Decimal;

namespace {

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// v.normalize() without the call for amounts below 2^64, the usual kind:
// zero is the plain zero, otherwise the trailing zeros of the fraction go.
[[gnu::always_inline]] inline Decimal normalized(const Decimal& v) {
  const core::Uint128 m = v.mantissa();
  if ((m >> 64) != 0) return v.normalize();
  auto m64 = static_cast<std::uint64_t>(m);
  if (m64 == 0) return Decimal();
  std::uint32_t s = v.scale();
  if (s == 0 || m64 % 10 != 0) return v;
  do {
    m64 /= 10;
    --s;
  } while (s > 0 && m64 % 10 == 0);
  return *Decimal::from_parts(m64, s, v.is_sign_negative());
}

// 1 at scale 0: multiplying by it gives the other operand unchanged.
bool is_plain_one(const Decimal& d) { return d.scale() == 0 && d.mantissa() == 1 && !d.is_sign_negative(); }

// The rate of one trade, with whether it is the reference currency itself.
struct TradeRate {
  const Decimal* rate = nullptr;  // none: no rate found
  bool identity = false;
};

TradeRate trade_rate(const std::optional<Decimal>& rate) {
  if (!rate) return {};
  return {&*rate, is_plain_one(*rate)};
}

[[gnu::always_inline]] inline std::optional<Decimal> times_rate(const std::optional<Decimal>& value,
                                                                const TradeRate& rate) {
  if (!value || rate.rate == nullptr) return std::nullopt;
  // The reference currency itself (rate 1, scale 0): the product is the value
  // at its own scale, so only the normalisation is left.
  if (rate.identity) return normalized(*value);
  const std::optional<Decimal> p = Decimal::checked_mul(*value, *rate.rate);
  if (!p) return std::nullopt;
  return normalized(*p);
}

// Currency codes are a few characters: compared in place, not through memcmp.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Lookups of one conversion run, by source currency as written and UTC day
// (the converter's answer depends on nothing else, and a view repeats both),
// with the day texts the trades carry.
struct CachedRate {
  std::optional<FxQuote> quote;
  std::string rate_date;  // of the quote
  std::string fx_day;     // the day asked for
};

constexpr std::int64_t kMsPerDay = 86'400'000;

std::int64_t utc_day_number(std::int64_t time_ms) {
  return time_ms >= 0 ? time_ms / kMsPerDay : -((-time_ms - 1) / kMsPerDay) - 1;
}

// Every (currency, day) answer of one run, each looked up once. Filled by
// one thread; once filled it may be read by several.
class RateTable {
 public:
  RateTable(const FxConverter& fx, std::string_view reference) : fx_(fx), reference_(reference) {}

  [[nodiscard]] const CachedRate* find(std::string_view source, const FxRateMap* own, std::int64_t day) const {
    const ByDay* by_day = days_of(source, own);
    if (by_day == nullptr) return nullptr;
    auto it = by_day->find(day);
    return it == by_day->end() ? nullptr : &it->second;
  }

  const CachedRate& fill(const std::string& source, const FxRateMap* own, std::int64_t time_ms, std::int64_t day) {
    ByDay* by_day = days_of(source, own);
    if (by_day == nullptr) by_day = map_.emplace_back(Entry{source, own, std::make_unique<ByDay>()}).days.get();
    auto it = by_day->find(day);
    if (it == by_day->end()) it = by_day->emplace(day, look_up(source, own, time_ms)).first;
    return it->second;
  }

  // The answer computed afresh, for a reader that finds none.
  [[nodiscard]] CachedRate look_up(const std::string& source, const FxRateMap* own, std::int64_t time_ms) const {
    const core::NaiveDate d = utc_day_of_ms(time_ms);
    CachedRate c;
    c.quote = fx_cross_rate(fx_, source, reference_, d, own);
    if (c.quote) c.rate_date = core::format_day_key(c.quote->rate_day);
    c.fx_day = core::format_day_key(d);
    return c;
  }

  // The own rates of the trade's account, when it has any.
  [[nodiscard]] const FxRateMap* own_of(const core::Uuid& account) const { return fx_own_rates(fx_, account); }
  [[nodiscard]] bool stablecoin_parity() const { return fx_.stablecoin_parity; }

 private:
  using ByDay = std::unordered_map<std::int64_t, CachedRate>;
  struct Entry {
    std::string name;
    const FxRateMap* own;  // answers for one account's own rates are kept apart
    std::unique_ptr<ByDay> days;
  };
  ByDay* days_of(std::string_view source, const FxRateMap* own) const {
    // A view holds few source currencies: a short list beats hashing each text.
    for (const auto& e : map_) {
      if (e.own == own && same_text(e.name, source)) return e.days.get();
    }
    return nullptr;
  }
  const FxConverter& fx_;
  std::string_view reference_;
  std::vector<Entry> map_;  // elements of the maps stay put
};

// One thread's way into the table: the last answer of each use, since a view
// repeats the same source currency and day trade after trade. A filling
// cursor adds what is missing; a reading one keeps its own answers for the
// (never expected) day the table lacks.
class RateCache {
 public:
  // The P&L currency on the FX day and the quote currency on the open day
  // are asked for alternately, so each keeps its own last answer.
  enum class Use { Pnl, Notional };

  RateCache(RateTable& table, bool fills) : table_(table), fills_(fills) {}
  [[nodiscard]] const FxRateMap* own_of(const core::Uuid& account) const { return table_.own_of(account); }
  [[nodiscard]] bool stablecoin_parity() const { return table_.stablecoin_parity(); }
  const CachedRate& at_time(const std::string& source, const FxRateMap* own, std::int64_t time_ms, Use use) {
    const std::int64_t key = utc_day_number(time_ms);
    Last& last = last_[use == Use::Pnl ? 0 : 1];
    if (last.rate != nullptr && last.key == key && last.own == own && same_text(last.source, source)) {
      return *last.rate;
    }
    const CachedRate* found = fills_ ? &table_.fill(source, own, time_ms, key) : table_.find(source, own, key);
    if (found == nullptr) found = &own_.emplace_back(table_.look_up(source, own, time_ms));
    last.rate = found;
    last.key = key;
    last.own = own;
    if (!same_text(last.source, source)) last.source = source;
    return *found;
  }

 private:
  struct Last {
    const CachedRate* rate = nullptr;
    std::int64_t key = 0;
    const FxRateMap* own = nullptr;
    std::string source;
  };
  RateTable& table_;
  bool fills_;
  std::deque<CachedRate> own_;
  Last last_[2];
};

// The texts of the converted record: copied from a borrowed trade, taken
// from a loaded row (read once, then let go).
template <class Source>
void take_texts(const Source& source, AnalysisTrade& a) {
  a.key = source.trade->key;
  a.symbol = source.trade->symbol;
  a.notes_it = source.trade->quality_notes;
}
void take_texts(const StoredTradeSource& source, AnalysisTrade& a) {
  a.key = std::move(source.trade->key);
  a.symbol = std::move(source.trade->symbol);
  a.notes_it = std::move(source.trade->quality_notes);
}

struct Borrowed {
  const std::string* quote_currency = nullptr;
  bool inverse = false;
  core::ProviderId provider = core::ProviderId::Manual;
  core::AccountKind account_kind = core::AccountKind::Personal;
};

Borrowed borrowed(const AnalysisTradeSource& s) {
  return {s.quote_currency ? &*s.quote_currency : nullptr, s.inverse, s.provider, s.account_kind};
}
Borrowed borrowed(const StoredTradeSource& s) {
  return {s.quote_currency, s.inverse, s.trade->provider, s.trade->account_kind};
}

// The FX day: the close, else the latest of the opening and the partial closes.
template <class Source>
std::int64_t fx_instant(const Source& source) {
  const auto& tr = *source.trade;
  if (tr.close_time) return *tr.close_time;
  std::int64_t at = tr.open_time;
  for (const auto& r : source.realizations) at = std::max(at, r.time);
  return at;
}

// The opening notional needs a second lookup from the quote currency, on the open day.
template <class Source>
bool wants_notional(const Source& source) {
  return borrowed(source).quote_currency != nullptr && !source.trade->entry_qty.is_zero();
}

// Fills a default-constructed trade in place.
template <class Source>
void convert_into(const Source& source, const std::string& reference, RateCache& cache, AnalysisTrade& a,
                  std::optional<MissingRate>& missing);
// Asks for huge pages over a large fresh buffer: one fault per 2 MiB instead
// of one per 4 KiB page. Only a hint; nothing depends on it being honoured.
void advise_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#ifdef __linux__
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace

std::string fetchable_currency(std::string_view code, bool stablecoin_parity) {
  if (stablecoin_parity && is_usd_stablecoin(code)) return "USD";
  return ascii_upper(core::trim_white_space(code));
}

std::string rate_pair_text(std::string_view from, std::string_view to) {
  return fmt::format("{}\u2192{}", from, to);
}

std::string normalize_reference_currency(std::string_view currency) {
  return ascii_upper(core::trim_white_space(currency));
}

ConvertedTrade convert_analysis_trade(const AnalysisTradeSource& source, const FxConverter& fx,
                                      std::string_view reference_currency) {
  const std::string reference = normalize_reference_currency(reference_currency);
  RateTable table(fx, reference);
  RateCache cache(table, true);
  ConvertedTrade out;
  convert_into(source, reference, cache, out.trade, out.missing);
  return out;
}

namespace {

template <class Source>
void convert_into(const Source& source, const std::string& reference, RateCache& cache, AnalysisTrade& a,
                  std::optional<MissingRate>& missing) {
  const auto& tr = *source.trade;
  const Borrowed b = borrowed(source);

  const FxRateMap* own = cache.own_of(tr.account_id);
  const CachedRate& looked_up = cache.at_time(tr.pnl_currency, own, fx_instant(source), RateCache::Use::Pnl);
  const std::optional<FxQuote>& quote = looked_up.quote;

  a.trade_id = tr.id;
  take_texts(source, a);
  a.account_id = tr.account_id;
  a.provider = b.provider;
  a.account_kind = b.account_kind;
  a.market = tr.market;
  a.asset_class = tr.asset_class;
  a.direction = tr.direction;
  a.status = tr.status;
  a.open_time = tr.open_time;
  a.close_time = tr.close_time;
  a.currency = reference;
  a.r_multiple = tr.r_multiple;
  a.return_pct = tr.return_pct;
  a.outcome = tr.outcome;

  std::optional<Decimal> rate;
  if (quote) {
    rate = quote->rate;
    a.quality = worst_of(tr.quality, quote->level);
    if (quote->note) a.notes_it.push_back(*quote->note);
    a.fx_rate = quote->rate;
    a.rate_date = looked_up.rate_date;
  } else {
    a.quality = core::DataQuality::Unavailable;
    // The rate named is the one a user can fetch: a USD stablecoin goes at
    // par through USD, which has the reference rates a stablecoin lacks.
    missing = MissingRate{fetchable_currency(tr.pnl_currency, cache.stablecoin_parity()),
                          fetchable_currency(reference, cache.stablecoin_parity()), looked_up.fx_day};
    a.notes_it.push_back(fmt::format("Tasso di cambio {} non disponibile al {}", rate_pair_text(missing->from, missing->to),
                                     looked_up.fx_day));
    a.missing_rate = missing->from + "/" + missing->to;
    a.missing_rate_day = missing->date;
  }

  const TradeRate r = trade_rate(rate);
  a.net = times_rate(tr.net_pnl, r);
  a.gross = times_rate(tr.gross_pnl, r);
  a.commission = times_rate(tr.commission, r);
  a.funding = times_rate(tr.funding, r);
  a.swap = times_rate(tr.swap, r);
  a.other_fees = times_rate(tr.other_fees, r);
  {
    std::optional<Decimal> costs = Decimal::checked_add(tr.commission, tr.funding);
    if (costs) costs = Decimal::checked_add(*costs, tr.swap);
    if (costs) costs = Decimal::checked_add(*costs, tr.other_fees);
    a.fees = times_rate(costs, r);
  }
  a.risk = times_rate(tr.risk_amount, r);

  // Opening notional: a second lookup from the quote currency, on the open day.
  if (wants_notional(source)) {
    // Inverse contracts are sized in the quote currency already: no price.
    std::optional<Decimal> amount =
        b.inverse ? std::optional<Decimal>(tr.entry_qty) : Decimal::checked_mul(tr.entry_qty, tr.avg_entry);
    if (amount && !is_plain_one(tr.contract_size)) amount = Decimal::checked_mul(*amount, tr.contract_size);
    if (amount) {
      const std::optional<FxQuote>& nq = cache.at_time(*b.quote_currency, own, tr.open_time, RateCache::Use::Notional).quote;
      if (nq) a.notional = times_rate(amount, TradeRate{&nq->rate, is_plain_one(nq->rate)});
    }
  }

  a.realizations.reserve(source.realizations.size());
  for (const auto& re : source.realizations) {
    a.realizations.push_back(AnalysisRealization{re.time, re.qty, times_rate(re.gross, r), times_rate(re.net, r)});
  }
}

}  // namespace

namespace {

template <typename Get>
ExcludedTrades excluded_of(std::size_t n, Get get) {
  ExcludedTrades out;
  // The rates by reference into the trades, each kept once when its
  // neighbour differs (a day's trades come together), sorted and made
  // unique at the end: no text is copied per trade.
  std::vector<std::pair<std::string_view, std::string_view>> rates;
  for (std::size_t i = 0; i < n; ++i) {
    const AnalysisTrade& t = get(i);
    if (t.status != core::TradeStatus::Closed || !t.close_time || t.net) continue;
    ++out.count;
    if (!t.missing_rate) continue;
    const std::pair<std::string_view, std::string_view> rate{*t.missing_rate,
                                                             t.missing_rate_day ? *t.missing_rate_day : std::string_view()};
    if (rates.empty() || rates.back() != rate) rates.push_back(rate);
  }
  std::sort(rates.begin(), rates.end());
  rates.erase(std::unique(rates.begin(), rates.end()), rates.end());
  std::set<MissingRate> sorted;
  // Sorted by pair first: each pair comes once, in order.
  for (const auto& [pair, day] : rates) {
    if (out.missing_pairs.empty() || out.missing_pairs.back() != pair) out.missing_pairs.emplace_back(pair);
    const std::size_t slash = pair.find('/');
    if (!day.empty() && slash != std::string_view::npos) {
      sorted.insert(MissingRate{std::string(pair.substr(0, slash)), std::string(pair.substr(slash + 1)), std::string(day)});
    }
  }
  out.missing_rates.assign(sorted.begin(), sorted.end());
  return out;
}

}  // namespace

ExcludedTrades excluded_closed_trades(std::span<const AnalysisTrade> trades) {
  return excluded_of(trades.size(), [&](std::size_t i) -> const AnalysisTrade& { return trades[i]; });
}

ExcludedTrades excluded_closed_trades(std::span<const AnalysisTrade* const> trades) {
  return excluded_of(trades.size(), [&](std::size_t i) -> const AnalysisTrade& { return *trades[i]; });
}

std::string closed_trades_excluded(std::size_t n) {
  return n == 1 ? std::string("1 operazione chiusa esclusa") : fmt::format("{} operazioni chiuse escluse", n);
}

std::string excluded_trades_reason(const ExcludedTrades& excluded) {
  if (excluded.missing_pairs.empty()) {
    return closed_trades_excluded(excluded.count) + ": P&L non disponibile nella valuta di riferimento";
  }
  std::string pairs;
  for (const std::string& p : excluded.missing_pairs) {
    if (!pairs.empty()) pairs += ", ";
    const std::size_t slash = p.find('/');
    pairs += slash == std::string::npos ? p : rate_pair_text(p.substr(0, slash), p.substr(slash + 1));
  }
  return closed_trades_excluded(excluded.count) + fmt::format(": tasso di cambio {} non disponibile", pairs);
}

namespace {

// Below this many trades one thread converts them all.
constexpr std::size_t kParallelFrom = 16'384;

template <class Source>
ConvertedTrades convert_all(std::span<const Source> sources, const FxConverter& fx, std::string_view reference_currency) {
  ConvertedTrades out;
  const std::size_t n = sources.size();
  out.trades.reserve(n);
  advise_huge_pages(out.trades.data(), n * sizeof(AnalysisTrade));
  const std::string reference = normalize_reference_currency(reference_currency);
  RateTable table(fx, reference);
  std::set<MissingRate> missing;
  const unsigned hw = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t threads = n < kParallelFrom ? 1 : std::min<std::size_t>({hw, 4, n / (kParallelFrom / 2)});
  if (threads <= 1) {
    RateCache cache(table, true);
    for (const Source& s : sources) {
      std::optional<MissingRate> m;
      convert_into(s, reference, cache, out.trades.emplace_back(), m);
      if (m) missing.insert(std::move(*m));
    }
    out.missing_rates.assign(missing.begin(), missing.end());
    return out;
  }
  {
    // Every rate first, in the order one thread would ask for them; the
    // threads then only read the table.
    RateCache filler(table, true);
    for (const Source& s : sources) {
      const FxRateMap* own = table.own_of(s.trade->account_id);
      (void)filler.at_time(s.trade->pnl_currency, own, fx_instant(s), RateCache::Use::Pnl);
      if (wants_notional(s)) {
        (void)filler.at_time(*borrowed(s).quote_currency, own, s.trade->open_time, RateCache::Use::Notional);
      }
    }
  }
  out.trades.resize(n);
  std::vector<std::set<MissingRate>> found(threads);
  const auto part = [&](std::size_t k) {
    RateCache cache(table, false);
    const std::size_t from = n * k / threads;
    const std::size_t to = n * (k + 1) / threads;
    for (std::size_t i = from; i < to; ++i) {
      std::optional<MissingRate> m;
      convert_into(sources[i], reference, cache, out.trades[i], m);
      if (m) found[k].insert(std::move(*m));
    }
  };
  run_pieces(threads, part, {}, static_cast<unsigned>(threads - 1));
  for (auto& f : found) missing.merge(f);
  out.missing_rates.assign(missing.begin(), missing.end());
  return out;
}

}  // namespace

ConvertedTrades convert_analysis_trades(std::span<const AnalysisTradeSource> sources, const FxConverter& fx,
                                        std::string_view reference_currency) {
  return convert_all(sources, fx, reference_currency);
}

ConvertedTrades convert_stored_trades(std::span<const StoredTradeSource> sources, const FxConverter& fx,
                                      std::string_view reference_currency) {
  return convert_all(sources, fx, reference_currency);
}

void write_analysis_trade_json(std::string& out, const AnalysisTrade& t) {
  using namespace core::json;
  ObjectWriter w(out);
  write_i64_field(w, "tradeId", t.trade_id);
  write_string_field(w, "key", t.key);
  write_uuid_field(w, "accountId", t.account_id);
  write_code_field(w, "provider", t.provider);
  write_code_field(w, "accountKind", t.account_kind);
  write_string_field(w, "symbol", t.symbol);
  write_code_field(w, "market", t.market);
  write_code_field(w, "assetClass", t.asset_class);
  write_code_field(w, "direction", t.direction);
  write_code_field(w, "status", t.status);
  write_i64_field(w, "openTime", t.open_time);
  write_opt_i64_field(w, "closeTime", t.close_time);
  write_string_field(w, "currency", t.currency);
  write_opt_decimal_field(w, "net", t.net);
  write_opt_decimal_field(w, "gross", t.gross);
  write_opt_decimal_field(w, "commission", t.commission);
  write_opt_decimal_field(w, "funding", t.funding);
  write_opt_decimal_field(w, "swap", t.swap);
  write_opt_decimal_field(w, "otherFees", t.other_fees);
  write_opt_decimal_field(w, "fees", t.fees);
  write_opt_decimal_field(w, "risk", t.risk);
  write_opt_decimal_field(w, "rMultiple", t.r_multiple);
  write_opt_decimal_field(w, "returnPct", t.return_pct);
  write_opt_decimal_field(w, "notional", t.notional);
  write_opt_code_field(w, "outcome", t.outcome);
  write_opt_decimal_field(w, "fxRate", t.fx_rate);
  write_opt_string_field(w, "rateDate", t.rate_date);
  write_code_field(w, "quality", t.quality);
  write_string_list_field(w, "notesIt", t.notes_it);
  write_record_list_field(w, "realizations", std::span<const AnalysisRealization>(t.realizations),
                          [](std::string& o, const AnalysisRealization& r) {
                            ObjectWriter rw(o);
                            write_i64_field(rw, "time", r.time);
                            write_decimal_field(rw, "qty", r.qty);
                            write_opt_decimal_field(rw, "gross", r.gross);
                            write_opt_decimal_field(rw, "net", r.net);
                            rw.close();
                          });
  w.close();
}

}  // namespace kavro::engine
