#include "kavro/engine/breakdown.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>

#include <fmt/core.h>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/common.hpp"

namespace kavro::engine {

using core::Decimal;

namespace {

constexpr std::array<std::string_view, 16> kDimensionNames{
    "hour_of_day", "weekday", "iso_week", "month",     "quarter", "year",     "session",  "duration_bucket",
    "symbol",      "asset_class", "market", "direction", "account", "provider", "strategy", "tag"};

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

std::size_t duration_bucket_index(std::int64_t d) {
  std::size_t i = 0;
  while (i + 1 < kBuckets.size() && d >= kBuckets[i + 1].lower_ms) ++i;
  return i;
}

std::pair<std::int32_t, int> iso_year_week(const core::NaiveDate& date) {
  const std::int64_t days = core::days_from_civil(date);
  const std::int64_t thursday = days - core::weekday_of(date) + 3;
  const std::int32_t iso_year = core::civil_from_days(thursday).year;
  const std::int64_t jan1 = core::days_from_civil(core::NaiveDate{iso_year, 1, 1});
  return {iso_year, static_cast<int>((thursday - jan1) / 7 + 1)};
}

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

void insert_into_group(GroupMap& groups, std::string key, std::string_view label, const AnalysisTrade& trade) {
  auto it = groups.find(key);
  if (it == groups.end()) {
    it = groups.emplace(std::move(key), std::make_pair(std::string(label), std::vector<const AnalysisTrade*>{})).first;
  }
  it->second.second.push_back(&trade);
}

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

template <class RowOf>
BreakdownGroup aggregate_rows(std::string key, std::string label, std::size_t n, RowOf row_of) {
  BreakdownGroup g;
  g.key = std::move(key);
  g.label = std::move(label);
  std::size_t wins = 0, losses = 0, longs = 0, with_close = 0;
  Decimal sum_w, sum_l, dur;
  for (std::size_t i = 0; i < n; ++i) {
    const GroupRow& r = row_of(i);
    g.net += r.net;
    g.gross += r.gross;
    g.fees += r.fees;
    if (r.cls == core::Outcome::Win) {
      ++wins;
      sum_w += r.net;
    } else if (r.cls == core::Outcome::Loss) {
      ++losses;
      sum_l += r.net;
    }
    if (r.is_long) ++longs;
    if (r.has_close) {
      ++with_close;
      dur += Decimal::from_i64(r.duration);
    }
    g.quality = worst_of(g.quality, r.quality);
  }
  g.trades = cap_u32(n);
  g.wins = cap_u32(wins);
  g.losses = cap_u32(losses);
  g.breakevens = cap_u32(n - wins - losses);
  g.long_count = cap_u32(longs);
  g.short_count = cap_u32(n - longs);
  g.net = g.net.normalize();
  g.gross = g.gross.normalize();
  g.fees = g.fees.normalize();
  const Decimal dn = Decimal::from_u64(n);
  g.win_rate = percent_of(Decimal::from_u64(wins), dn);
  if (losses > 0) g.profit_factor = guarded_div(sum_w, sum_l.abs());
  g.expectancy = guarded_div(g.net, dn);
  if (with_close > 0) {
    const std::optional<Decimal> q = guarded_div(dur, Decimal::from_u64(with_close));
    if (q) g.avg_duration_ms = q->round_dp(0, core::RoundingMode::TowardZero).to_i64();
  }
  return g;
}

}  // namespace

BreakdownGroup aggregate_group(std::string key, std::string label, std::span<const AnalysisTrade* const> trades) {
  GroupRow row;
  return aggregate_rows(std::move(key), std::move(label), trades.size(), [&](std::size_t i) -> const GroupRow& {
    row = group_row(*trades[i]);
    return row;
  });
}

namespace {

std::vector<GroupRow> rows_of(std::span<const AnalysisTrade> trades) {
  std::vector<GroupRow> rows(trades.size());
  for (std::size_t i = 0; i < trades.size(); ++i) {
    if (has_result(trades[i])) rows[i] = group_row(trades[i]);
  }
  return rows;
}

std::vector<BreakdownGroup> breakdown_over_rows(std::span<const AnalysisTrade> trades,
                                                const std::vector<GroupRow>& rows, Dimension dim,
                                                const BreakdownOptions& o);

}  // namespace

std::vector<BreakdownGroup> breakdown_key(std::span<const AnalysisTrade> trades, Dimension dim,
                                          const BreakdownOptions& o) {
  return breakdown_over_rows(trades, rows_of(trades), dim, o);
}

std::vector<std::vector<BreakdownGroup>> breakdown_keys(std::span<const AnalysisTrade> trades,
                                                        std::span<const Dimension> dims, const BreakdownOptions& o) {
  const std::vector<GroupRow> rows = rows_of(trades);
  std::vector<std::vector<BreakdownGroup>> out;
  out.reserve(dims.size());
  for (Dimension d : dims) out.push_back(breakdown_over_rows(trades, rows, d, o));
  return out;
}

namespace {

// Groups of one dimension: found by hash while the trades are read, put in
// key order once at the end (the order a map by key would give).
class Grouper {
 public:
  template <class LabelOf>
  void add(const std::string& key, LabelOf label_of, const AnalysisTrade& t) {
    auto it = index_.find(key);
    if (it == index_.end()) {
      it = index_.emplace(key, entries_.size()).first;
      entries_.push_back(Entry{key, std::string(label_of()), {}});
    }
    entries_[it->second].members.push_back(&t);
  }

  std::vector<BreakdownGroup> finish(std::span<const AnalysisTrade> trades, const std::vector<GroupRow>& rows,
                                     bool order_prefixed) {
    std::vector<std::size_t> order(entries_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return entries_[a].key < entries_[b].key; });
    std::vector<BreakdownGroup> out;
    out.reserve(entries_.size());
    for (const std::size_t e : order) {
      const Entry& g = entries_[e];
      std::string key = visible_key(g.key, order_prefixed);
      const std::vector<const AnalysisTrade*>& members = g.members;
      out.push_back(aggregate_rows(std::move(key), g.label, members.size(), [&](std::size_t i) -> const GroupRow& {
        return rows[static_cast<std::size_t>(members[i] - trades.data())];
      }));
    }
    return out;
  }

 private:
  struct Entry {
    std::string key;
    std::string label;
    std::vector<const AnalysisTrade*> members;
  };
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Entry> entries_;
};

std::vector<BreakdownGroup> breakdown_over_rows(std::span<const AnalysisTrade> trades,
                                                const std::vector<GroupRow>& rows, Dimension dim,
                                                const BreakdownOptions& o) {
  Grouper groups;
  std::string key;  // reused for every trade
  const auto set_key = [&](std::string_view v) -> const std::string& {
    key.assign(v.data(), v.size());
    return key;
  };
  // Trades of one account usually come together: its text form is kept.
  std::optional<core::Uuid> last_account;
  std::string account_text;
  for (const AnalysisTrade& t : trades) {
    if (!has_result(t)) continue;
    const std::int64_t period_time = o.day_basis == core::DayBasis::OpenTime ? t.open_time : *t.close_time;
    switch (dim) {
      case Dimension::HourOfDay: {
        key.clear();
        fmt::format_to(std::back_inserter(key), "{:02}", core::local_hour_of_ms(t.open_time, o.zone));
        groups.add(key, [&] { return key + ":00"; }, t);
        break;
      }
      case Dimension::Weekday: {
        const int wd = core::local_weekday_of_ms(t.open_time, o.zone);
        key.clear();
        fmt::format_to(std::back_inserter(key), "{}", wd + 1);
        groups.add(key, [&] { return kWeekdays[static_cast<std::size_t>(wd)]; }, t);
        break;
      }
      case Dimension::IsoWeek:
      case Dimension::Month:
      case Dimension::Quarter:
      case Dimension::Year: {
        const int kind = static_cast<int>(dim) - 1;  // IsoWeek = 2 -> kind 1
        key = period_bucket_key(kind, core::local_date_of_ms(period_time, o.zone));
        groups.add(key, [&] { return key; }, t);
        break;
      }
      case Dimension::Session: {
        const auto sn = static_cast<std::size_t>(core::trading_session_of_ms(t.open_time));
        key.clear();
        fmt::format_to(std::back_inserter(key), "{}:{}", sn, kSessions[sn].first);
        groups.add(key, [&] { return kSessions[sn].second; }, t);
        break;
      }
      case Dimension::DurationBucket: {
        const std::size_t b = duration_bucket_index(*t.close_time - t.open_time);
        key.clear();
        fmt::format_to(std::back_inserter(key), "{}:{}", b, kBuckets[b].code);
        groups.add(key, [&] { return kBuckets[b].label; }, t);
        break;
      }
      case Dimension::Symbol: groups.add(t.symbol, [&] { return t.symbol; }, t); break;
      case Dimension::AssetClass:
        groups.add(set_key(as_str(t.asset_class)), [&] { return as_str(t.asset_class); }, t);
        break;
      case Dimension::Market: groups.add(set_key(as_str(t.market)), [&] { return as_str(t.market); }, t); break;
      case Dimension::Direction:
        groups.add(set_key(as_str(t.direction)),
                   [&] { return std::string_view(t.direction == core::Direction::Long ? "Long" : "Short"); }, t);
        break;
      case Dimension::Account: {
        if (!last_account || !(*last_account == t.account_id)) {
          account_text = t.account_id.to_string();
          last_account = t.account_id;
        }
        groups.add(account_text, [&] {
          const auto it = o.account_names.find(t.account_id);
          return it != o.account_names.end() ? it->second : account_text;
        }, t);
        break;
      }
      case Dimension::Provider:
        groups.add(set_key(as_str(t.provider)), [&] { return provider_label(t.provider); }, t);
        break;
      case Dimension::Strategy: {
        const TradeJournalInfo* info = nullptr;
        if (o.journal) {
          const auto it = o.journal->find(t.key);
          if (it != o.journal->end()) info = &it->second;
        }
        if (info && info->strategy && !core::trim_white_space(*info->strategy).empty()) {
          groups.add(*info->strategy, [&] { return *info->strategy; }, t);
        } else {
          groups.add(set_key("__none__"), [] { return std::string_view("Senza strategia"); }, t);
        }
        break;
      }
      case Dimension::Tag: {
        std::vector<std::string> tags;
        if (o.journal) {
          const auto it = o.journal->find(t.key);
          if (it != o.journal->end()) {
            for (const std::string& tag : it->second.tags) {
              if (!core::trim_white_space(tag).empty()) tags.push_back(tag);
            }
          }
        }
        std::sort(tags.begin(), tags.end());
        tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
        if (tags.empty()) {
          groups.add(set_key("__none__"), [] { return std::string_view("Senza tag"); }, t);
        } else {
          for (const std::string& tag : tags) groups.add(tag, [&] { return tag; }, t);
        }
        break;
      }
    }
  }
  return groups.finish(trades, rows, has_order_prefix(dim));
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
  write_decimal_field(w, "net", g.net);
  write_decimal_field(w, "gross", g.gross);
  write_decimal_field(w, "fees", g.fees);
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
