/*
 * Splits the P&L of converted trades by local calendar day and builds the full detail of a single
 * day. The trades first become P&L events, which day_buckets sums per day and, within a day, per
 * trade. long_short_split takes one bucket and derives from it the totals, the two sides, the
 * groups by account and symbol, the intraday curve and the order of the trades;
 * calendar_day_detail_json then writes that result. Buckets and entries point to the caller's
 * trades, which must outlive them. Sums keep their raw scale while they grow and are normalised
 * once, when they are handed out.
 */
#include "kavro/engine/days.hpp"

#include <algorithm>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/periods.hpp"

namespace kavro::engine {

using core::Decimal;

std::map<std::int64_t, DayBucket> day_buckets(std::span<const AnalysisTrade> trades, const core::TimeZone& zone,
                                              core::DayBasis basis) {
  std::map<std::int64_t, DayBucket> out;
  for (const PnlEvent& e : pnl_events(trades, basis)) {
    // The day is the local date in the given zone, so an event shortly before midnight UTC can
    // belong to the next day in a zone ahead of it.
    const std::int64_t day = core::days_from_civil(core::local_date_of_ms(e.time, zone));
    DayBucket& b = out[day];
    b.events.push_back({e.time, e.trade->trade_id, e.net});
    b.net += e.net;
    b.gross += e.gross;
    b.fees += e.fees;
    // A trade with several events on one day gets a single entry. Its first_time is that of the
    // first event met here, not a minimum taken over all of them.
    auto [it, fresh] = b.trades.try_emplace(e.trade->trade_id);
    TradeDay& td = it->second;
    if (fresh) {
      td.trade = e.trade;
      td.first_time = e.time;
    }
    td.net += e.net;
    td.gross += e.gross;
    td.fees += e.fees;
    const std::optional<Decimal>& trade_fees = e.trade->fees;
    // The share is the part of the trade's fees that falls on this day: an event with fees of 0.5
    // out of 2 adds 0.25. Without fees to divide by, the whole trade counts on the day of its last
    // event, with a share of 1.
    if (trade_fees && !trade_fees->is_zero()) {
      if (const std::optional<Decimal> s = Decimal::checked_div(e.fees, *trade_fees)) td.share += *s;
    } else if (e.last) {
      td.share += Decimal::from_i64(1);
    }
  }
  return out;
}

namespace {

// Wins and losses follow the outcome of the whole trade, not its net on this day, so a trade
// spread over two days counts on both. A trade with neither outcome nor net adds to the trade
// count only.
void add_to_group(DayGroup& g, const TradeDay& e) {
  ++g.trades;
  g.net += e.net;
  g.fees += e.fees;
  const AnalysisTrade& t = *e.trade;
  if (t.outcome || t.net) {
    switch (outcome_class(t)) {
      case core::Outcome::Win: ++g.wins; break;
      case core::Outcome::Loss: ++g.losses; break;
      case core::Outcome::Breakeven: break;
    }
  }
}

DayGroup finish(DayGroup g) {
  g.net = g.net.normalize();
  g.fees = g.fees.normalize();
  return g;
}

}  // namespace

// The returned function holds the names by reference, so they must live as long as it is used. An
// account without a name is labelled with its id.
DayGroupKey account_group_key(const AccountNames& names) {
  return [&names](const TradeDay& e) {
    std::string id = e.trade->account_id.to_string();
    const auto it = names.find(e.trade->account_id);
    std::string label = it != names.end() ? it->second : id;
    return std::make_pair(std::move(id), std::move(label));
  };
}

DayGroupKey symbol_group_key() {
  return [](const TradeDay& e) { return std::make_pair(e.trade->symbol, e.trade->symbol); };
}

// Groups come out in ascending order of key, not of label, and each takes its label from the first
// entry that opens it.
std::vector<DayGroup> group_day_trades(std::span<const TradeDay* const> entries, const DayGroupKey& key_of) {
  std::map<std::string, DayGroup> groups;
  for (const TradeDay* e : entries) {
    auto [key, label] = key_of(*e);
    auto it = groups.find(key);
    if (it == groups.end()) {
      DayGroup g;
      // The key is copied here because the original is moved into the map two lines below.
      g.key = key;
      g.label = std::move(label);
      it = groups.emplace(std::move(key), std::move(g)).first;
    }
    add_to_group(it->second, *e);
  }
  std::vector<DayGroup> out;
  out.reserve(groups.size());
  for (auto& [k, g] : groups) out.push_back(finish(std::move(g)));
  return out;
}

CalendarDayDetail long_short_split(std::span<const AnalysisTrade> trades, const core::NaiveDate& date,
                                   const core::TimeZone& zone, core::DayBasis basis,
                                   const AccountNames& account_names) {
  const std::map<std::int64_t, DayBucket> buckets = day_buckets(trades, zone, basis);
  // A day without events reads this empty bucket, so its detail has zero totals and empty lists
  // instead of failing. It is static so that the reference stays valid.
  static const DayBucket kEmpty;
  const auto found = buckets.find(core::days_from_civil(date));
  const DayBucket& b = found != buckets.end() ? found->second : kEmpty;

  CalendarDayDetail d;
  d.date = core::format_day_key(date);
  d.net = b.net.normalize();
  d.gross = b.gross.normalize();
  d.fees = b.fees.normalize();
  std::vector<const TradeDay*> entries;
  entries.reserve(b.trades.size());
  for (const auto& [id, e] : b.trades) entries.push_back(&e);

  // Each cost in the day's share; absent as soon as one trade lacks it.
  const auto cost_total = [&](std::optional<Decimal> AnalysisTrade::*field) -> std::optional<Decimal> {
    // Each cost is weighted by the share worked out in day_buckets: a commission of 2 with a share
    // of 0.25 gives 0.5. With no entries the total is zero, not absent.
    Decimal sum;
    for (const TradeDay* e : entries) {
      const std::optional<Decimal>& v = e->trade->*field;
      if (!v) return std::nullopt;
      const std::optional<Decimal> part = Decimal::checked_mul(*v, e->share);
      if (!part) return std::nullopt;
      sum += *part;
    }
    // Rounding removes the tail left by the division: a commission of 3 with a share of 1/3 sums
    // to 0.999… and comes out as 1.
    return sum.round_dp(12).normalize();
  };
  d.commission = cost_total(&AnalysisTrade::commission);
  d.funding = cost_total(&AnalysisTrade::funding);
  d.swap = cost_total(&AnalysisTrade::swap);
  d.other_fees = cost_total(&AnalysisTrade::other_fees);

  d.long_side.key = "long";
  d.long_side.label = "Long";
  d.short_side.key = "short";
  d.short_side.label = "Short";
  // Only the counts of this group are used; the day's money totals come from the bucket. A trade
  // counts once here however many events it had that day.
  DayGroup all;
  for (const TradeDay* e : entries) {
    add_to_group(e->trade->direction == core::Direction::Long ? d.long_side : d.short_side, *e);
    add_to_group(all, *e);
    d.quality = worst_of(d.quality, e->trade->quality);
  }
  d.long_side = finish(std::move(d.long_side));
  d.short_side = finish(std::move(d.short_side));
  d.trades = all.trades;
  d.wins = all.wins;
  d.losses = all.losses;
  d.by_account = group_day_trades(entries, account_group_key(account_names));
  d.by_symbol = group_day_trades(entries, symbol_group_key());

  // Sorted as a copy, since the bucket is const. Trade id and net break ties, so events at the
  // same instant give the same curve whatever order they arrived in.
  std::vector<DayEvent> events = b.events;
  std::stable_sort(events.begin(), events.end(), [](const DayEvent& x, const DayEvent& y) {
    if (x.time != y.time) return x.time < y.time;
    if (x.trade_id != y.trade_id) return x.trade_id < y.trade_id;
    return x.net < y.net;
  });
  Decimal running;
  for (const DayEvent& e : events) {
    // Each point holds the running sum after its event: nets of 5 and -2 give the values 5 and 3.
    // The last value equals the day's net.
    running += e.net;
    d.intraday.push_back({e.time, running.normalize(), e.net.normalize(), e.trade_id});
  }
  // Trades are listed by their first event of the day, with the id deciding ties.
  std::vector<const TradeDay*> by_first = entries;
  std::stable_sort(by_first.begin(), by_first.end(), [](const TradeDay* x, const TradeDay* y) {
    if (x->first_time != y->first_time) return x->first_time < y->first_time;
    return x->trade->trade_id < y->trade->trade_id;
  });
  for (const TradeDay* e : by_first) d.trade_ids.push_back(e->trade->trade_id);
  return d;
}

namespace {
void write_day_group(std::string& out, const DayGroup& g) {
  using namespace core::json;
  ObjectWriter w(out);
  write_string_field(w, "key", g.key);
  write_string_field(w, "label", g.label);
  write_u32_field(w, "trades", g.trades);
  write_u32_field(w, "wins", g.wins);
  write_u32_field(w, "losses", g.losses);
  write_decimal_field(w, "net", g.net);
  write_decimal_field(w, "fees", g.fees);
  w.close();
}
}  // namespace

std::string calendar_day_detail_json(const CalendarDayDetail& d) {
  using namespace core::json;
  std::string out;
  ObjectWriter w(out);
  write_string_field(w, "date", d.date);
  write_opt_decimal_field(w, "net", d.net);
  write_opt_decimal_field(w, "gross", d.gross);
  write_opt_decimal_field(w, "fees", d.fees);
  write_opt_decimal_field(w, "commission", d.commission);
  write_opt_decimal_field(w, "funding", d.funding);
  write_opt_decimal_field(w, "swap", d.swap);
  write_opt_decimal_field(w, "otherFees", d.other_fees);
  write_u32_field(w, "trades", d.trades);
  write_u32_field(w, "wins", d.wins);
  write_u32_field(w, "losses", d.losses);
  // The key goes through the writer and the group is appended straight to the same string, so the
  // two calls must stay together and in this order. The trade ids below work the same way.
  w.key("long");
  write_day_group(out, d.long_side);
  w.key("short");
  write_day_group(out, d.short_side);
  write_record_list_field(w, "byAccount", std::span<const DayGroup>(d.by_account), write_day_group);
  write_record_list_field(w, "bySymbol", std::span<const DayGroup>(d.by_symbol), write_day_group);
  write_record_list_field(w, "intraday", std::span<const IntradayPoint>(d.intraday),
                          [](std::string& o, const IntradayPoint& p) {
                            ObjectWriter pw(o);
                            write_i64_field(pw, "time", p.time);
                            write_decimal_field(pw, "value", p.value);
                            write_decimal_field(pw, "delta", p.delta);
                            write_i64_field(pw, "tradeId", p.trade_id);
                            pw.close();
                          });
  w.key("tradeIds");
  write_i64_array(out, d.trade_ids);
  write_code_field(w, "quality", d.quality);
  w.close();
  return out;
}

}  // namespace kavro::engine
