/*
 * Splits trades into groups by hour, period, session, account, tag and other dimensions, and works
 * out counts, sums and ratios for each group. breakdown_keys first reduces each trade with a
 * result to a GroupRow; then breakdown_over_rows makes one pass per dimension, picks the group of
 * each trade and lets Grouper add its row to running GroupSums, which group_of_sums turns into the
 * finished figures. aggregate_group reaches the same sums from a ready list of trades. Rows and
 * journal entries run parallel to the trade span by index and are only read during the passes,
 * which may therefore run on several threads.
 */
#include "kavro/engine/breakdown.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <optional>

#include <fmt/core.h>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/decimal_sum.hpp"
#include "kavro/engine/local_clock.hpp"

namespace kavro::engine {

using core::Decimal;

namespace {

// The position of a name is its Dimension value: dimension_name indexes the table and
// dimension_from_name casts the position back, so the names must follow the order of the
// enumeration.
constexpr std::array<std::string_view, 16> kDimensionNames{
    "hour_of_day", "weekday", "iso_week", "month",     "quarter", "year",     "session",  "duration_bucket",
    "symbol",      "asset_class", "market", "direction", "account", "provider", "strategy", "tag"};

// Lower bounds ascend; a bucket ends where the next begins and the last one is open. The position
// becomes the leading digit of the stored key, so it must stay below ten for the keys to sort in
// bucket order as text.
constexpr std::array<DurationBucketDef, 8> kBuckets{{{"lt_1m", "< 1 min", 0},
                                                     {"1m_5m", "1–5 min", 60'000},
                                                     {"5m_15m", "5–15 min", 300'000},
                                                     {"15m_60m", "15–60 min", 900'000},
                                                     {"1h_4h", "1–4 ore", 3'600'000},
                                                     {"4h_24h", "4–24 ore", 14'400'000},
                                                     {"1d_7d", "1–7 giorni", 86'400'000},
                                                     {"gt_7d", "> 7 giorni", 604'800'000}}};

constexpr std::array<std::string_view, 7> kWeekdays{"Lunedì",  "Martedì", "Mercoledì", "Giovedì",
                                                    "Venerdì", "Sabato",  "Domenica"};

// Indexed by the TradingSession value, so the order must match the enumeration. The first text
// goes into the key, the second is the label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kSessions{{{"asia", "Asia"},
                                                                                  {"london", "Londra"},
                                                                                  {"new_york", "New York"},
                                                                                  {"london_new_york", "Londra + New York"},
                                                                                  {"off_hours", "Fuori sessione"}}};

std::string_view provider_label(core::ProviderId p) {
  using core::ProviderId;
  switch (p) {
    case ProviderId::Binance: return "Binance";
    case ProviderId::Bybit: return "Bybit";
    case ProviderId::Okx: return "OKX";
    case ProviderId::Kraken: return "Kraken";
    case ProviderId::Coinbase: return "Coinbase";
    case ProviderId::Bitget: return "Bitget";
    case ProviderId::Kucoin: return "KuCoin";
    case ProviderId::InteractiveBrokers: return "Interactive Brokers";
    case ProviderId::Metatrader4: return "MetaTrader 4";
    case ProviderId::Metatrader5: return "MetaTrader 5";
    case ProviderId::Ctrader: return "cTrader";
    case ProviderId::Oanda: return "OANDA";
    case ProviderId::Tradovate: return "Tradovate";
    case ProviderId::Ninjatrader: return "NinjaTrader";
    case ProviderId::GenericImport: return "Import";
    case ProviderId::Manual: return "Manual";
    case ProviderId::Demo: return "Demo";
    case ProviderId::ReferenceData: return "Dati di riferimento";
  }
  std::abort();
}

// Pads the digits and not the sign: 987 gives "0987" and -5 gives "-0005". Equal width makes the
// years 0 to 9999 sort correctly as text.
std::string year4(std::int32_t y) { return y >= 0 ? fmt::format("{:04}", y) : fmt::format("-{:04}", -y); }

}  // namespace

std::string_view dimension_name(Dimension d) { return kDimensionNames[static_cast<std::size_t>(d)]; }

std::optional<Dimension> dimension_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kDimensionNames.size(); ++i) {
    if (kDimensionNames[i] == name) return static_cast<Dimension>(i);
  }
  return std::nullopt;
}

std::span<const DurationBucketDef> duration_bucket_defs() { return kBuckets; }

// Climbs while the next bucket's lower bound is reached, so a bound belongs to the upper bucket:
// 59,999 ms stays at 0 and 60,000 ms gives 1. A negative duration also stays at 0, and the size
// check stops the climb at the last bucket.
std::size_t duration_bucket_index(std::int64_t d) {
  std::size_t i = 0;
  while (i + 1 < kBuckets.size() && d >= kBuckets[i + 1].lower_ms) ++i;
  return i;
}

// A week belongs to the year that holds its Thursday, so the date is first moved to the Thursday
// of its week. 1 January 2021 was a Friday (weekday 4): it moves back a day to 31 December 2020,
// 365 days after that year's 1 January, and 365 / 7 + 1 gives week 53 of 2020.
std::pair<std::int32_t, int> iso_year_week(const core::NaiveDate& date) {
  const std::int64_t days = core::days_from_civil(date);
  const std::int64_t thursday = days - core::weekday_of(date) + 3;
  const std::int32_t iso_year = core::civil_from_days(thursday).year;
  const std::int64_t jan1 = core::days_from_civil(core::NaiveDate{iso_year, 1, 1});
  return {iso_year, static_cast<int>((thursday - jan1) / 7 + 1)};
}

// kind is 0 for day, 1 for ISO week, 2 for month, 3 for quarter, and any other value means year.
// Week keys carry the ISO year, which can differ from date.year around New Year. May falls in
// quarter (5 - 1) / 3 + 1 = 2.
std::string period_bucket_key(int kind, const core::NaiveDate& date) {
  switch (kind) {
    case 0: return core::format_day_key(date);
    case 1: {
      const auto [y, w] = iso_year_week(date);
      return fmt::format("{}-W{:02}", year4(y), w);
    }
    case 2: return fmt::format("{}-{:02}", year4(date.year), date.month);
    case 3: return fmt::format("{}-Q{}", year4(date.year), (date.month - 1) / 3 + 1);
    default: return year4(date.year);
  }
}

// The label is stored only when the key is new; later labels for the same key are ignored. The
// group keeps a pointer to the trade, which must stay alive as long as the map is read.
void insert_into_group(GroupMap& groups, std::string key, std::string_view label, const AnalysisTrade& trade) {
  auto it = groups.find(key);
  if (it == groups.end()) {
    it = groups.emplace(std::move(key), std::make_pair(std::string(label), std::vector<const AnalysisTrade*>{})).first;
  }
  it->second.second.push_back(&trade);
}

// These two dimensions store their keys as "position:code". Without the position, text order would
// put "1d_7d" ahead of "lt_1m".
bool has_order_prefix(Dimension d) { return d == Dimension::Session || d == Dimension::DurationBucket; }

namespace {

// The key a client sees: the stored key without its order prefix when the
// dimension has one, else the stored key as it is.
std::string visible_key(const std::string& stored, bool order_prefixed) {
  if (!order_prefixed) return stored;
  const std::size_t colon = stored.find(':');
  return colon == std::string::npos ? stored : stored.substr(colon + 1);
}

}  // namespace

std::vector<BreakdownGroup> collect_breakdown_groups(const GroupMap& groups, bool order_prefixed) {
  std::vector<BreakdownGroup> out;
  out.reserve(groups.size());
  for (const auto& [stored, group] : groups) {
    out.push_back(aggregate_group(visible_key(stored, order_prefixed), group.first, group.second));
  }
  return out;
}

namespace {

// The figures of a trade that a group sums, side by side so that sixteen
// passes over a large view stay in cache.
struct GroupRow {
  Decimal net;
  Decimal gross;
  Decimal fees;
  std::int64_t duration = 0;
  core::Outcome cls = core::Outcome::Breakeven;
  core::DataQuality quality = core::DataQuality::Complete;
  bool is_long = true;
  bool has_close = true;
};

// An amount the trade does not have counts as zero in its sum. Without a close time the duration
// stays 0 and has_close keeps it out of the average.
GroupRow group_row(const AnalysisTrade& t) {
  GroupRow r;
  if (t.net) r.net = *t.net;
  if (t.gross) r.gross = *t.gross;
  if (t.fees) r.fees = *t.fees;
  r.has_close = t.close_time.has_value();
  if (r.has_close) r.duration = *t.close_time - t.open_time;
  r.cls = outcome_class(t);
  r.quality = t.quality;
  r.is_long = t.direction == core::Direction::Long;
  return r;
}

// A group's running sums, added to in the order of its trades.
// The Decimal sums are exact running sums (DecimalSum), so a group's
// figures are those of adding its trades' amounts one after the other.
struct GroupSums {
  std::size_t n = 0, wins = 0, losses = 0, longs = 0, with_close = 0;
  DecimalSum net, gross, fees, sum_w, sum_l, dur;
  core::DataQuality quality = core::DataQuality::Complete;

  // A trade is a win, a loss or neither, never both, and sum_w and sum_l take the net of their own
  // class only, with its sign. The group's quality sinks to the worst among its trades.
  void add(const GroupRow& r) {
    ++n;
    net.add(r.net);
    gross.add(r.gross);
    fees.add(r.fees);
    const bool win = r.cls == core::Outcome::Win;
    const bool loss = r.cls == core::Outcome::Loss;
    wins += win ? 1 : 0;
    losses += loss ? 1 : 0;
    sum_w.add_if(r.net, win);
    sum_l.add_if(r.net, loss);
    longs += r.is_long ? 1 : 0;
    with_close += r.has_close ? 1 : 0;
    dur.add_if(Decimal::from_i64(r.duration), r.has_close);
    quality = worst_of(quality, r.quality);
  }
};

BreakdownGroup group_of_sums(std::string key, std::string label, const GroupSums& s) {
  BreakdownGroup g;
  g.key = std::move(key);
  g.label = std::move(label);
  g.quality = s.quality;
  g.trades = cap_u32(s.n);
  g.wins = cap_u32(s.wins);
  g.losses = cap_u32(s.losses);
  // Cannot wrap below zero, as each trade adds to at most one of wins and losses.
  g.breakevens = cap_u32(s.n - s.wins - s.losses);
  g.long_count = cap_u32(s.longs);
  g.short_count = cap_u32(s.n - s.longs);
  g.net = s.net.value().normalize();
  g.gross = s.gross.value().normalize();
  g.fees = s.fees.value().normalize();
  const Decimal dn = Decimal::from_u64(s.n);
  g.win_rate = percent_of(Decimal::from_u64(s.wins), dn);
  if (s.losses > 0) g.profit_factor = guarded_div(s.sum_w.value(), s.sum_l.value().abs());
  g.expectancy = guarded_div(g.net, dn);
  if (s.with_close > 0) {
    // Averages only over trades with a close time and drops the fraction: 1000 ms and 1001 ms give
    // 1000.5, stored as 1000.
    const std::optional<Decimal> q = guarded_div(s.dur.value(), Decimal::from_u64(s.with_close));
    if (q) g.avg_duration_ms = q->round_dp(0, core::RoundingMode::TowardZero).to_i64();
  }
  return g;
}

template <class RowOf>
BreakdownGroup aggregate_rows(std::string key, std::string label, std::size_t n, RowOf row_of) {
  GroupSums sums;
  for (std::size_t i = 0; i < n; ++i) sums.add(row_of(i));
  return group_of_sums(std::move(key), std::move(label), sums);
}

}  // namespace

BreakdownGroup aggregate_group(std::string key, std::string label, std::span<const AnalysisTrade* const> trades) {
  // row outlives each callback and is overwritten by the next, so the returned reference holds one
  // trade's figures at a time; aggregate_rows adds them before it asks for another.
  GroupRow row;
  return aggregate_rows(std::move(key), std::move(label), trades.size(), [&](std::size_t i) -> const GroupRow& {
    row = group_row(*trades[i]);
    return row;
  });
}

namespace {

// One row per trade at the same index. Trades without a result keep a default row instead of being
// left out, because dropping them would shift the indexes; the passes skip them by asking
// has_result again.
std::vector<GroupRow> rows_of(std::span<const AnalysisTrade> trades) {
  std::vector<GroupRow> rows(trades.size());
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (has_result(trades[i])) rows[i] = group_row(trades[i]);
  }
  return rows;
}

std::vector<BreakdownGroup> breakdown_over_rows(std::span<const AnalysisTrade> trades,
                                                const std::vector<GroupRow>& rows,
                                                std::span<const TradeJournalInfo* const> journal_of, Dimension dim,
                                                const BreakdownOptions& o);

bool reads_journal(Dimension d) { return d == Dimension::Strategy || d == Dimension::Tag; }

// Each trade's journal entry (null without one), looked up once for every
// dimension that reads it.
std::vector<const TradeJournalInfo*> journal_entries(std::span<const AnalysisTrade> trades,
                                                     const BreakdownOptions& o) {
  std::vector<const TradeJournalInfo*> out(trades.size(), nullptr);
  if (!o.journal || o.journal->empty()) return out;
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (!has_result(trades[i])) continue;
    const auto it = o.journal->find(trades[i].key);
    if (it != o.journal->end()) out[i] = &it->second;
  }
  return out;
}

}  // namespace

std::vector<BreakdownGroup> breakdown_key(std::span<const AnalysisTrade> trades, Dimension dim,
                                          const BreakdownOptions& o) {
  const std::vector<const TradeJournalInfo*> journal =
      reads_journal(dim) ? journal_entries(trades, o) : std::vector<const TradeJournalInfo*>{};
  return breakdown_over_rows(trades, rows_of(trades), journal, dim, o);
}

// Works through several dimensions with one set of rows and journal entries. Each result stands at
// the index of its dimension in dims, also when a dimension is repeated.
std::vector<std::vector<BreakdownGroup>> breakdown_keys(std::span<const AnalysisTrade> trades,
                                                        std::span<const Dimension> dims, const BreakdownOptions& o,
                                                        const BreakdownRun& run) {
  const std::vector<GroupRow> rows = rows_of(trades);
  std::vector<std::vector<BreakdownGroup>> out(dims.size());
  const bool journal_needed = std::any_of(dims.begin(), dims.end(), reads_journal);
  const std::vector<const TradeJournalInfo*> journal =
      journal_needed ? journal_entries(trades, o) : std::vector<const TradeJournalInfo*>{};
  // Without any journal entry the strategy and tag dimensions hold the same
  // single group of every trade, named differently: the tags take the
  // strategy's figures.
  const bool no_entries = journal_needed && std::all_of(journal.begin(), journal.end(),
                                                        [](const TradeJournalInfo* i) { return i == nullptr; });
  // Indexes into dims that need a pass of their own. Tags are left out when their groups can be
  // copied afterwards, and strategy_at remembers the first strategy slot to copy from.
  std::vector<std::size_t> computed;
  std::optional<std::size_t> strategy_at;
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (no_entries && dims[i] == Dimension::Tag) continue;
    if (dims[i] == Dimension::Strategy && !strategy_at) strategy_at = i;
    computed.push_back(i);
  }
  // Each piece writes one slot of out, which already has its full size, and reads the rest, so
  // pieces need no lock. That depends on computed holding no index twice.
  const std::function<void(std::size_t)> piece = [&](std::size_t k) {
    const std::size_t i = computed[k];
    out[i] = breakdown_over_rows(trades, rows, journal, dims[i], o);
  };
  // The work is measured as trades times passes: 1,000 trades over 16 dimensions count as 16,000
  // against parallel_from. Below that limit there are no helpers, whatever run.helpers says.
  const bool spread = trades.size() * computed.size() >= run.parallel_from;
  const unsigned helpers = !spread ? 0 : run.helpers ? *run.helpers : helper_threads(7);
  if (helpers == 0) {
    for (std::size_t k = 0; k < computed.size(); ++k) piece(k);
  } else {
    run_pieces(computed.size(), piece, run.spawn, helpers);
  }
  // Has to follow the passes, since it copies a finished strategy result. The key "__none__" is
  // the same in both dimensions and only the label differs; without a strategy dimension to copy
  // from, the tag pass is run here.
  if (no_entries) {
    for (std::size_t i = 0; i < dims.size(); ++i) {
      if (dims[i] != Dimension::Tag) continue;
      if (strategy_at) {
        out[i] = out[*strategy_at];
        for (BreakdownGroup& g : out[i]) g.label = "Senza tag";
      } else {
        out[i] = breakdown_over_rows(trades, rows, journal, dims[i], o);
      }
    }
  }
  return out;
}

namespace {

// Groups of one dimension: found by hash while the trades are read, put in
// key order once at the end (the order a map by key would give).
class Grouper {
 public:
  // Both arguments are held by reference or view and must outlive the Grouper; rows[i] must belong
  // to trades[i].
  explicit Grouper(const std::vector<GroupRow>& rows, std::span<const AnalysisTrade> trades)
      : rows_(rows), trades_(trades) {}
  // The group of a stored key, created with its label on first sight.
  template <class LabelOf>
  std::size_t entry(const std::string& key, LabelOf label_of) {
    // The returned number is a position in entries_, which stays valid when the vector grows; a
    // pointer would not.
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(key, entries_.size()).first;
      entries_.push_back(Entry{key, std::string(label_of()), {}});
    }
    return it->second;
  }
  // Each group sums its trades as they come, in trade order, which is the
  // order a list of its members would be summed in.
  void push(std::size_t entry, const AnalysisTrade& t) {
    // The row is found from the trade's address, so t must be the element of trades_ itself, never
    // a copy.
    entries_[entry].sums.add(rows_[static_cast<std::size_t>(&t - trades_.data())]);
  }
  template <class LabelOf>
  void add(const std::string& key, LabelOf label_of, const AnalysisTrade& t) {
    push(entry(key, label_of), t);
  }

  // Sorts positions rather than entries, so no entry with its sums has to be moved. Keys are
  // distinct, so the order is fully determined. The sort uses the stored key, and the prefix comes
  // off only after it.
  std::vector<BreakdownGroup> finish(bool order_prefixed) {
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries_[a].key < entries_[b].key; });
    std::vector<BreakdownGroup> out;
    out.reserve(entries_.size());
    for (const std::size_t e : order) {
      const Entry& g = entries_[e];
      out.push_back(group_of_sums(visible_key(g.key, order_prefixed), g.label, g.sums));
    }
    return out;
  }

 private:
  struct Entry {
    std::string key;
    std::string label;
    GroupSums sums;
  };
  const std::vector<GroupRow>& rows_;
  std::span<const AnalysisTrade> trades_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Entry> entries_;
};

// Groups of a dimension whose key is a function of a small integer (an hour,
// a month number, an enumeration value): the integer finds the group, and the
// key text is formed only when a group is first seen. Distinct integers give
// distinct keys, so the groups are those the key texts would give.
class IntGroups {
 public:
  explicit IntGroups(Grouper& groups) : groups_(groups) {}
  template <class KeyOf, class LabelOf>
  void add(std::int64_t code, KeyOf key_of, LabelOf label_of, const AnalysisTrade& t) {
    // Runs of equal codes skip the hash lookup. has_last_ is needed because last_code_ starts at
    // 0, which is a real code, the hour of midnight for one.
    if (!has_last_ || code != last_code_) {
      auto it = slots_.find(code);
      if (it == slots_.end()) {
        const std::string key = key_of();
        it = slots_.emplace(code, groups_.entry(key, label_of)).first;
      }
      last_code_ = code;
      last_entry_ = it->second;
      has_last_ = true;
    }
    groups_.push(last_entry_, t);
  }

 private:
  Grouper& groups_;
  // Codes mean something only within one dimension, so one IntGroups must not serve two.
  std::unordered_map<std::int64_t, std::size_t> slots_;
  std::int64_t last_code_ = 0;
  std::size_t last_entry_ = 0;
  bool has_last_ = false;
};

// The trading session of core::trading_session_of_ms, with each of its three
// zones' offsets looked up once per stretch between clock changes.
class SessionClock {
 public:
  SessionClock()
      : london_(zone("Europe/London")), new_york_(zone("America/New_York")), tokyo_(zone("Asia/Tokyo")) {}

  core::TradingSession of_ms(std::int64_t ms) {
    // Outside the calendar the clocks serve, the core's own reading.
    if (ms < kFromMs || ms >= kToMs) return core::trading_session_of_ms(ms);
    // London counts from 08:00 to 16:30 and New York from 08:00 to 17:00, each in its own local
    // time. At 14:00 UTC on a winter Wednesday it is 14:00 and 09:00 there, so the overlap is
    // returned.
    const bool london = in_window(london_.date_time_of_ms(ms), 8, 16, 30);
    const bool new_york = in_window(new_york_.date_time_of_ms(ms), 8, 17, 0);
    if (london && new_york) return core::TradingSession::LondonNewYork;
    if (london) return core::TradingSession::London;
    if (new_york) return core::TradingSession::NewYork;
    // Tokyo is asked last, so London wins where the two meet: 08:00 UTC in winter is 08:00 in
    // London and 17:00 in Tokyo.
    if (in_window(tokyo_.date_time_of_ms(ms), 9, 18, 0)) return core::TradingSession::Asia;
    return core::TradingSession::OffHours;
  }

 private:
  static core::TimeZone zone(std::string_view name) {
    auto z = core::TimeZone::from_name(name);
    if (!z) std::abort();  // the zone table ships with the system
    return *z;
  }
  // Local Monday to Friday, minute of day in [start_hour:00, end_hour:end_minute).
  static bool in_window(const core::NaiveDateTime& local, int start_hour, int end_hour, int end_minute) {
    // Weekdays count from Monday = 0, so 5 and 6 are the weekend. The end below is exclusive:
    // 16:30 is minute 990, which is not less than 16 * 60 + 30.
    if (core::weekday_of(local.date) > 4) return false;
    const int minute_of_day = local.hour * 60 + local.minute;
    return minute_of_day >= start_hour * 60 && minute_of_day < end_hour * 60 + end_minute;
  }
  static constexpr std::int64_t kMsPerDay = 86'400'000;
  const std::int64_t kFromMs = core::days_from_civil({1800, 1, 1}) * kMsPerDay;
  const std::int64_t kToMs = core::days_from_civil({2400, 1, 1}) * kMsPerDay;
  LocalClock london_, new_york_, tokyo_;
};

// The remainder in C++ takes the sign of v; this brings it into 0 to 6, so -1 gives 6.
std::int64_t floor_mod7(std::int64_t v) {
  const std::int64_t m = v % 7;
  return m < 0 ? m + 7 : m;
}

// One pass over the trades for one dimension. Dimensions with an integer code go through by_code;
// texts such as symbol, account, strategy and tag go straight to groups. rows must run parallel to
// trades, and for Strategy and Tag journal_of must too; other dimensions do not read it, so it may
// be empty for them.
std::vector<BreakdownGroup> breakdown_over_rows(std::span<const AnalysisTrade> trades,
                                                const std::vector<GroupRow>& rows,
                                                std::span<const TradeJournalInfo* const> journal_of, Dimension dim,
                                                const BreakdownOptions& o) {
  Grouper groups(rows, trades);
  IntGroups by_code(groups);
  LocalClock clock(o.zone);
  std::optional<SessionClock> sessions;
  if (dim == Dimension::Session) sessions.emplace();
  std::string key;  // reused for every trade
  // Reuses one buffer; the Grouper copies the text when it makes a new group, so overwriting it
  // later does no harm.
  const auto set_key = [&](std::string_view v) -> const std::string& {
    key.assign(v.data(), v.size());
    return key;
  };
  const auto code_text = [](std::string_view v) { return [v] { return std::string(v); }; };
  // Trades of one account usually come together: its text form is kept.
  std::optional<core::Uuid> last_account;
  std::string account_text;
  std::vector<const std::string*> tags;
  std::int64_t last_day = 0;
  core::NaiveDate last_date;
  bool has_day = false;
  for (const AnalysisTrade& t : trades) {
    if (!has_result(t)) continue;
    // Only week, month, quarter and year follow day_basis; hour, weekday and session go by the
    // open time whatever it says.
    const std::int64_t period_time = o.day_basis == core::DayBasis::OpenTime ? t.open_time : *t.close_time;
    switch (dim) {
      case Dimension::HourOfDay: {
        const int hour = clock.hour_of_ms(t.open_time);
        by_code.add(
            hour, [&] { return fmt::format("{:02}", hour); }, [&] { return fmt::format("{:02}:00", hour); }, t);
        break;
      }
      case Dimension::Weekday: {
        // Day 0, 1 January 1970, was a Thursday: (0 + 3) mod 7 = 3, the fourth name in kWeekdays,
        // stored under the key "4".
        const auto wd = static_cast<std::size_t>(floor_mod7(clock.day_number_of_ms(t.open_time) + 3));
        by_code.add(
            static_cast<std::int64_t>(wd), [&] { return fmt::format("{}", wd + 1); },
            [&] { return kWeekdays[wd]; }, t);
        break;
      }
      case Dimension::IsoWeek:
      case Dimension::Month:
      case Dimension::Quarter:
      case Dimension::Year: {
        const int kind = static_cast<int>(dim) - 1;  // IsoWeek = 2 -> kind 1
        // Neighbouring trades mostly share a day: its date is kept.
        const std::int64_t day = clock.day_number_of_ms(period_time);
        if (!has_day || day != last_day) {
          last_date = core::civil_from_days(day);
          last_day = day;
          has_day = true;
        }
        const core::NaiveDate date = last_date;
        // The code must be different for each period. Weeks reach 53 at most, so year * 100 + week
        // works; months run from 1 to 12, so December 2024 is 24300 and January 2025 is 24301;
        // quarter offsets 0 to 3 fit in year * 4.
        std::int64_t code = 0;
        if (kind == 1) {
          const auto [y, w] = iso_year_week(date);
          code = std::int64_t{y} * 100 + w;
        } else if (kind == 2) {
          code = std::int64_t{date.year} * 12 + date.month;
        } else if (kind == 3) {
          code = std::int64_t{date.year} * 4 + (date.month - 1) / 3;
        } else {
          code = date.year;
        }
        by_code.add(
            code, [&] { return period_bucket_key(kind, date); }, [&] { return period_bucket_key(kind, date); }, t);
        break;
      }
      case Dimension::Session: {
        const auto sn = static_cast<std::size_t>(sessions->of_ms(t.open_time));
        by_code.add(
            static_cast<std::int64_t>(sn), [&] { return fmt::format("{}:{}", sn, kSessions[sn].first); },
            [&] { return kSessions[sn].second; }, t);
        break;
      }
      case Dimension::DurationBucket: {
        const std::size_t b = duration_bucket_index(*t.close_time - t.open_time);
        by_code.add(
            static_cast<std::int64_t>(b), [&] { return fmt::format("{}:{}", b, kBuckets[b].code); },
            [&] { return kBuckets[b].label; }, t);
        break;
      }
      case Dimension::Symbol: groups.add(t.symbol, [&] { return t.symbol; }, t); break;
      case Dimension::AssetClass:
        by_code.add(static_cast<std::int64_t>(t.asset_class), code_text(as_str(t.asset_class)),
                    code_text(as_str(t.asset_class)), t);
        break;
      case Dimension::Market:
        by_code.add(static_cast<std::int64_t>(t.market), code_text(as_str(t.market)), code_text(as_str(t.market)),
                    t);
        break;
      case Dimension::Direction:
        by_code.add(static_cast<std::int64_t>(t.direction), code_text(as_str(t.direction)),
                    [&] { return std::string_view(t.direction == core::Direction::Long ? "Long" : "Short"); }, t);
        break;
      case Dimension::Account: {
        if (!last_account || !(*last_account == t.account_id)) {
          account_text = t.account_id.to_string();
          last_account = t.account_id;
        }
        // The stored key is the account id; a name from o.account_names only labels the group, and
        // the id stands in when there is none.
        groups.add(account_text, [&] {
          const auto it = o.account_names.find(t.account_id);
          return it != o.account_names.end() ? it->second : account_text;
        }, t);
        break;
      }
      case Dimension::Provider:
        by_code.add(static_cast<std::int64_t>(t.provider), code_text(as_str(t.provider)),
                    [&] { return provider_label(t.provider); }, t);
        break;
      case Dimension::Strategy: {
        const TradeJournalInfo* info = journal_of[static_cast<std::size_t>(&t - trades.data())];
        // Trimming only decides whether the name is blank. The key is the name as written, so "A"
        // and "A " form two groups.
        if (info && info->strategy && !core::trim_white_space(*info->strategy).empty()) {
          groups.add(*info->strategy, [&] { return *info->strategy; }, t);
        } else {
          groups.add(set_key("__none__"), [] { return std::string_view("Senza strategia"); }, t);
        }
        break;
      }
      case Dimension::Tag: {
        // The trade's distinct non-blank tags, each once, in byte order.
        tags.clear();
        if (const TradeJournalInfo* info = journal_of[static_cast<std::size_t>(&t - trades.data())]) {
          for (const std::string& tag : info->tags) {
            if (!core::trim_white_space(tag).empty()) tags.push_back(&tag);
          }
        }
        // The pointers are sorted and compared by the strings they point to. Sorting comes first
        // because unique drops only neighbours: b, a, b becomes a, b, b and then a, b.
        std::sort(tags.begin(), tags.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        tags.erase(std::unique(tags.begin(), tags.end(),
                               [](const std::string* a, const std::string* b) { return *a == *b; }),
                   tags.end());
        if (tags.empty()) {
          groups.add(set_key("__none__"), [] { return std::string_view("Senza tag"); }, t);
        } else {
          // A trade with two tags counts in both groups, so the totals over all tag groups can
          // exceed those of the trades.
          for (const std::string* tag : tags) groups.add(*tag, [&] { return *tag; }, t);
        }
        break;
      }
    }
  }
  return groups.finish(has_order_prefix(dim));
}

}  // namespace

void write_breakdown_group_json(std::string& out, const BreakdownGroup& g) {
  using namespace core::json;
  ObjectWriter w(out);
  write_string_field(w, "key", g.key);
  write_string_field(w, "label", g.label);
  write_u32_field(w, "trades", g.trades);
  write_u32_field(w, "wins", g.wins);
  write_u32_field(w, "losses", g.losses);
  write_u32_field(w, "breakevens", g.breakevens);
  // Unavailable amounts go through the optional writer without a value instead of the numbers held
  // in g. The ratios further down are written as they stand, whatever this flag says.
  if (g.money_unavailable) {
    write_opt_decimal_field(w, "net", std::nullopt);
    write_opt_decimal_field(w, "gross", std::nullopt);
    write_opt_decimal_field(w, "fees", std::nullopt);
  } else {
    write_decimal_field(w, "net", g.net);
    write_decimal_field(w, "gross", g.gross);
    write_decimal_field(w, "fees", g.fees);
  }
  write_opt_decimal_field(w, "winRate", g.win_rate);
  write_opt_decimal_field(w, "profitFactor", g.profit_factor);
  write_opt_decimal_field(w, "expectancy", g.expectancy);
  write_opt_i64_field(w, "avgDurationMs", g.avg_duration_ms);
  write_u32_field(w, "longCount", g.long_count);
  write_u32_field(w, "shortCount", g.short_count);
  write_code_field(w, "quality", g.quality);
  w.close();
}

}  // namespace kavro::engine
