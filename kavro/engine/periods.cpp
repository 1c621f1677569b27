/*
 * Turns trades into totals per day, week, month, quarter or year. Trades first become dated events
 * sorted by time and then trade id; one pass then maps each event to its local day, finds the
 * bucket of that day and adds the amounts. Money is summed per event, while a trade is counted and
 * classed as win or loss once per bucket, however many of its events fall there. The close-time
 * shortcut forms no event list, so it relies on its caller for the order.
 */
#include "kavro/engine/periods.hpp"

#include <algorithm>
#include <map>

#include "kavro/core/json/field_writer.hpp"
#include "kavro/engine/breakdown.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/local_clock.hpp"

namespace kavro::engine {

using core::Decimal;

std::string_view period_kind_name(PeriodKind kind) {
  // Indexed by the enum's value, so the names must stay in the order of PeriodKind; there is no
  // range check.
  static constexpr std::string_view kNames[] = {"day", "week", "month", "quarter", "year"};
  return kNames[static_cast<std::size_t>(kind)];
}

namespace {

// Each element of `trades` reads as an AnalysisTrade through `at`.
template <class Trades, class At>
std::vector<PnlEvent> events_of(const Trades& trades, core::DayBasis basis, At at) {
  std::vector<PnlEvent> out;
  out.reserve(trades.size());
  for (const auto& element : trades) {
    const AnalysisTrade& t = at(element);
    if (!has_result(t)) continue;
    // Missing gross or fees add zero to their totals; the net still counts.
    const Decimal gross = t.gross ? *t.gross : Decimal();
    const Decimal fees = t.fees ? *t.fees : Decimal();
    if (basis == core::DayBasis::OpenTime) {
      out.push_back({&t, t.open_time, *t.net, gross, fees, true});
      continue;
    }
    if (basis == core::DayBasis::Realization) {
      Decimal sum;
      std::size_t with_net = 0;
      for (const AnalysisRealization& r : t.realizations) {
        if (r.net) {
          sum += *r.net;
          ++with_net;
        }
      }
      // Realisations that do not add up to the trade's net would misplace part of it.
      if (with_net > 0 && sum == *t.net) {
        // Only realisations with a net become events, so the last one is found by counting those:
        // with nets on the first and third of four, the third gets `last`.
        std::size_t seen = 0;
        for (const AnalysisRealization& r : t.realizations) {
          if (!r.net) continue;
          ++seen;
          // Without a gross the net stands in for it and the fees come out as 0; a gross of 7 and
          // a net of 6 give fees of 1.
          const Decimal g = r.gross ? *r.gross : *r.net;
          out.push_back({&t, r.time, *r.net, g, g - *r.net, seen == with_net});
        }
        continue;
      }
    }
    // Reached for the close-time basis and for a trade whose realisations have no net or do not
    // add up: one event carries the whole result at the close.
    out.push_back({&t, *t.close_time, *t.net, gross, fees, true});
  }
  const auto before = [](const PnlEvent& a, const PnlEvent& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.trade->trade_id < b.trade->trade_id;
  };
  // Events of a view in close order arrive sorted; a sorted list stays as is.
  if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
  return out;
}

}  // namespace

std::vector<PnlEvent> pnl_events(std::span<const AnalysisTrade> trades, core::DayBasis basis) {
  return events_of(trades, basis, [](const AnalysisTrade& t) -> const AnalysisTrade& { return t; });
}

std::vector<PnlEvent> pnl_events(std::span<const AnalysisTrade* const> trades, core::DayBasis basis) {
  return events_of(trades, basis, [](const AnalysisTrade* t) -> const AnalysisTrade& { return *t; });
}

std::vector<PeriodRow> period_results(std::span<const AnalysisTrade* const> trades, const core::TimeZone& zone,
                                      core::DayBasis basis, PeriodKind kind) {
  return period_results_of_events(pnl_events(trades, basis), zone, kind);
}

core::NaiveDate period_start(PeriodKind kind, const core::NaiveDate& date) {
  switch (kind) {
    case PeriodKind::Day: return date;
    case PeriodKind::Week: {
      // weekday_of counts from Monday as 0: Thursday 2 January 2025 goes back 3 days to 30
      // December 2024.
      const std::int64_t days = core::days_from_civil(date) - core::weekday_of(date);
      const core::NaiveDate monday = core::civil_from_days(days);
      return core::is_valid(monday) ? monday : date;
    }
    case PeriodKind::Month: return core::NaiveDate{date.year, date.month, 1};
    // Integer division drops the month to its quarter: August gives 7 / 3 = 2, then 2 * 3 + 1 = 7,
    // July.
    case PeriodKind::Quarter: return core::NaiveDate{date.year, (date.month - 1) / 3 * 3 + 1, 1};
    case PeriodKind::Year: return core::NaiveDate{date.year, 1, 1};
  }
  return date;
}

namespace {

// The trade ids a period has counted: a flat table per period, so that the
// period being filled stays in cache and no trade costs an allocation.
class SeenIds {
 public:
  // True when the id was not there yet.
  bool insert(std::int64_t id) {
    // Kept at most half full, so the probing in place() meets a free slot and ends. With 16 slots
    // the ninth insert doubles the table first, even if its id turns out to be a repeat.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    return place(slots_, id);
  }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  // `used` marks a taken slot because 0 may itself be a trade id.
  struct Slot {
    std::int64_t id = 0;
    bool used = false;
  };
  static std::size_t hash(std::int64_t id) {
    const std::uint64_t h = static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull;
    // The mask in place() keeps only low bits, so the high ones are folded into them.
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
  bool place(std::vector<Slot>& slots, std::int64_t id) {
    // The mask works as a remainder only for a power of two; sizes start at 16 and double.
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash(id) & mask;; i = (i + 1) & mask) {
      Slot& s = slots[i];
      if (!s.used) {
        s = Slot{id, true};
        ++size_;
        return true;
      }
      if (s.id == id) return false;
    }
  }
  void grow() {
    std::vector<Slot> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    // place() counts each id again as it moves over.
    size_ = 0;
    for (const Slot& s : slots_) {
      if (s.used) place(bigger, s.id);
    }
    slots_ = std::move(bigger);
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace

std::vector<PeriodRow> period_results(std::span<const AnalysisTrade> trades, const core::TimeZone& zone,
                                      core::DayBasis basis, PeriodKind kind) {
  return period_results_of_events(pnl_events(trades, basis), zone, kind);
}

namespace {

// The rows of n events in time order, the i-th given by event_at(i).
template <class EventAt>
std::vector<PeriodRow> rows_of_events(std::size_t n, EventAt event_at, const core::TimeZone& zone, PeriodKind kind) {
  struct Acc {
    PeriodRow row;
    SeenIds seen;
    std::size_t wins = 0, losses = 0;
  };
  // The map returns the rows in key order, and its nodes stay put on insertion, so `current`
  // remains valid while other periods are added.
  std::map<std::string, Acc> accs;
  // Consecutive events mostly share a day: reuse the last day's key.
  std::int64_t last_day = INT64_MIN;
  Acc* current = nullptr;
  LocalClock clock(zone);
  for (std::size_t i = 0; i < n; ++i) {
    const PnlEvent& e = event_at(i);
    const std::int64_t day_no = clock.day_number_of_ms(e.time);
    if (current == nullptr || day_no != last_day) {
      const core::NaiveDate day = clock.date_of_ms(e.time);
      std::string key = period_bucket_key(static_cast<int>(kind), day);
      auto it = accs.find(key);
      if (it == accs.end()) {
        it = accs.emplace(key, Acc{}).first;
        it->second.row.key = key;
        it->second.row.start = core::format_day_key(period_start(kind, day));
      }
      current = &it->second;
      last_day = day_no;
    }
    Acc& a = *current;
    a.row.net += e.net;
    a.row.gross += e.gross;
    a.row.fees += e.fees;
    // Amounts and quality are taken before the repeat check: a second event of the same trade adds
    // its money here but not another trade, win or loss.
    a.row.quality = worst_of(a.row.quality, e.trade->quality);
    if (!a.seen.insert(e.trade->trade_id)) continue;
    // The outcome is that of the whole trade, not of this event's part, so a winning trade is a
    // win in each period it touches, even one where its part lost.
    switch (outcome_class(*e.trade)) {
      case core::Outcome::Win: ++a.wins; break;
      case core::Outcome::Loss: ++a.losses; break;
      case core::Outcome::Breakeven: break;
    }
  }
  std::vector<PeriodRow> out;
  out.reserve(accs.size());
  for (auto& [key, a] : accs) {
    // Breakeven trades are in this count too, so wins and losses may add up to less.
    a.row.trades = cap_u32(a.seen.size());
    a.row.wins = cap_u32(a.wins);
    a.row.losses = cap_u32(a.losses);
    a.row.net = a.row.net.normalize();
    a.row.gross = a.row.gross.normalize();
    a.row.fees = a.row.fees.normalize();
    out.push_back(std::move(a.row));
  }
  return out;
}

}  // namespace

std::vector<PeriodRow> period_results_of_events(std::span<const PnlEvent> events, const core::TimeZone& zone,
                                                PeriodKind kind) {
  return rows_of_events(events.size(), [&](std::size_t i) -> const PnlEvent& { return events[i]; }, zone, kind);
}

std::vector<PeriodRow> period_results_by_close(std::span<const AnalysisTrade* const> ordered,
                                               const core::TimeZone& zone, PeriodKind kind) {
  // One event is refilled for each index, which spares the list; the reference handed out holds
  // only until the next call, and rows_of_events asks for one at a time.
  PnlEvent e;
  return rows_of_events(
      ordered.size(),
      [&](std::size_t i) -> const PnlEvent& {
        const AnalysisTrade& t = *ordered[i];
        // Net and close time are read unchecked, so `ordered` must hold only trades that have
        // both.
        e = {&t, *t.close_time, *t.net, t.gross ? *t.gross : Decimal(), t.fees ? *t.fees : Decimal(), true};
        return e;
      },
      zone, kind);
}

void write_period_row_json(std::string& out, const PeriodRow& r) {
  using namespace core::json;
  ObjectWriter w(out);
  write_string_field(w, "key", r.key);
  write_string_field(w, "start", r.start);
  write_decimal_field(w, "net", r.net);
  write_decimal_field(w, "gross", r.gross);
  write_decimal_field(w, "fees", r.fees);
  write_u32_field(w, "trades", r.trades);
  write_u32_field(w, "wins", r.wins);
  write_u32_field(w, "losses", r.losses);
  write_code_field(w, "quality", r.quality);
  w.close();
}

}  // namespace kavro::engine
