// The challenge evaluation: inputs prepared once (selection, ledger pass,
// one stable sort of the balance events, kept snapshots), then one pass over
// the reset days for the two loss limits, then the remaining rules and the
// verdict.
#include "kavro/engine/prop/prop_rules.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include <date/tz.h>

namespace kavro::engine {

namespace {

using core::Decimal;

// ---- fixed texts

constexpr std::string_view kNotConfigured = "Regola non configurata";
constexpr std::string_view kClockFallback = "Fuso orario o orario di reset non validi: usato UTC 00:00";
constexpr std::string_view kEstimatedCosts = "Alcune operazioni hanno costi stimati o parziali";
constexpr std::string_view kForeignBalance = "Movimenti di saldo in altra valuta esclusi: saldo stimato";
constexpr std::string_view kNoCurrentEquity =
    "Equity attuale non disponibile con posizioni aperte: valore attuale = saldo delle chiusure";
constexpr std::string_view kIntradayUnavailable =
    "Equity intraday non disponibile: impossibile verificare che i limiti non siano stati superati durante le "
    "posizioni aperte";
// Appended to kIntradayUnavailable, hence the leading semicolon.
constexpr std::string_view kIntradayPeakSuffix = "; il massimo intraday dell'equity può essere più alto di quello osservato";
constexpr std::string_view kOpenAtTarget =
    "Posizioni ancora aperte: molte prop richiedono la chiusura per considerare raggiunto l'obiettivo";
constexpr std::string_view kTradingDaysNote =
    "Conteggiati i giorni di reset con almeno un'operazione aperta o chiusa: verificare la definizione della prop";
constexpr std::string_view kProfitNotPositive = "Calcolabile solo con profitto totale positivo";
constexpr std::string_view kSizeNote =
    "Confronto sulla quantità massima per operazione (lotti/contratti dello strumento)";
constexpr std::string_view kSomeDaysUnknown = "Dati insufficienti per alcuni giorni";

constexpr std::string_view kKeyTarget = "prop_profit_target";
constexpr std::string_view kKeyDaily = "prop_daily_loss";
constexpr std::string_view kKeyMax = "prop_max_loss";
constexpr std::string_view kKeyDays = "prop_trading_days";
constexpr std::string_view kKeyConsistency = "prop_consistency";
constexpr std::string_view kKeySize = "prop_max_position_size";
constexpr std::string_view kLabelTarget = "Obiettivo di profitto";
constexpr std::string_view kLabelDaily = "Perdita giornaliera massima";
constexpr std::string_view kLabelMax = "Perdita massima";
constexpr std::string_view kLabelDays = "Giorni di trading minimi";
constexpr std::string_view kLabelConsistency = "Regola di consistenza";
constexpr std::string_view kLabelSize = "Dimensione massima della posizione";

// Start equity is looked for up to 15 minutes before the reset.
constexpr std::int64_t kStartEquityWindowMs = 900'000;

// ---- checked arithmetic: an overflow unwinds to evaluate_prop_rules, which
// turns it into the error value.

struct Overflow {
  // Holds a string literal, so the pointer stays valid while the exception unwinds.
  const char* what;
};

// Turns an empty result of a checked operation into a throw, so that steps can be nested as plain
// expressions. `what` ends up in the error text, as in "decimal overflow: daily floor".
Decimal checked(std::optional<Decimal> r, const char* what) {
  if (!r) throw Overflow{what};
  return *r;
}
Decimal add(const Decimal& a, const Decimal& b, const char* what) { return checked(Decimal::checked_add(a, b), what); }
Decimal sub(const Decimal& a, const Decimal& b, const char* what) { return checked(Decimal::checked_sub(a, b), what); }
// a × 100 ÷ whole, rounded half to even at `places`, normalised.
Decimal percent(const Decimal& a, const Decimal& whole, std::uint32_t places, const char* what) {
  const Decimal hundred = Decimal::from_i64(100);
  // Multiplying first leaves the rounding to the end: 250 of 2000 is 25000 / 2000 = 12.5. Callers
  // must keep `whole` from being zero.
  const Decimal product = checked(Decimal::checked_mul(a, hundred), what);
  return checked(Decimal::checked_div(product, whole), what).round_dp(places).normalize();
}

// ---- ordered lists of texts without repeats

void add_text(std::vector<std::string>& list, std::string text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(std::move(text));
}

bool same_currency(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; other bytes must match as they are.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A limit against the nominal capital: the amount, else the percentage of
// the capital, else none.
std::optional<Decimal> resolve_limit(const std::optional<core::LimitValue>& limit, const Decimal& nominal) {
  if (!limit) return std::nullopt;
  // The amount wins when both are set. An empty result makes the callers treat the rule as not
  // configured.
  if (limit->amount) return limit->amount->normalize();
  if (limit->percent) {
    // 5 percent of 100000 is 500000 / 100 = 5000.
    const Decimal product = checked(Decimal::checked_mul(nominal, *limit->percent), "limit");
    return checked(Decimal::checked_div(product, Decimal::from_i64(100)), "limit").normalize();
  }
  return std::nullopt;
}

// Costs move the balance only when their id is not among the attributed ones. They are not
// capital, so they also count against the loss limits.
bool is_cost_kind(core::LedgerKind k) {
  using K = core::LedgerKind;
  return k == K::Commission || k == K::Funding || k == K::Swap || k == K::Interest || k == K::Rebate || k == K::Fee;
}
// These kinds move the balance and are marked as capital, so the loss limits leave them out.
// Challenge fees and refunds are in neither list: they reach the net cash alone.
bool is_balance_kind(core::LedgerKind k) {
  using K = core::LedgerKind;
  return k == K::Deposit || k == K::Withdrawal || k == K::TransferIn || k == K::TransferOut || k == K::Payout ||
         k == K::Dividend || k == K::Tax || k == K::Conversion || k == K::Adjustment || k == K::Other;
}

std::string day_text(std::int64_t day_number) { return core::format_day_key(core::civil_from_days(day_number)); }

// reset_day_of_ms for many instants: the zone's offset is looked up once per
// stretch of constant offset instead of once per instant.
class DayCutter {
 public:
  // The reset time becomes milliseconds after local midnight: 17:00:00 gives 61'200'000.
  explicit DayCutter(const ResetClock& clock)
      : clock_(clock),
        reset_ms_(((static_cast<std::int64_t>(clock.hour) * 60 + clock.minute) * 60 + clock.second) * 1000),
        reset_has_ns_(clock.nanosecond > 0) {}

  // Days since 1970-01-01 of the reset day of `ms`.
  std::int64_t day_of(std::int64_t ms) {
    constexpr std::int64_t kSafe = 8'000'000'000'000'000'000;  // far inside the calendar and int64
    // At such extremes the local arithmetic below could overflow, so the slower general function
    // answers.
    if (ms < -kSafe || ms > kSafe) return core::days_from_civil(reset_day_of_ms(clock_, ms).day);
    const std::int64_t seconds = floor_div(ms, 1000);
    // begin_ and end_ both start at 0, an empty stretch, so the first call looks the offset up.
    if (seconds < begin_ || seconds >= end_) refresh(seconds);
    const std::int64_t local = ms + offset_ * 1000;
    std::int64_t days = floor_div(local, kDayMs);
    const std::int64_t time_of_day = local - days * kDayMs;
    // An instant before the reset still belongs to the day before: with a reset at 17:00, 16:59 on
    // the 5th counts for the 4th. If the reset has a fraction below a millisecond, an instant
    // equal to its whole milliseconds is still before it.
    if (time_of_day < reset_ms_ || (time_of_day == reset_ms_ && reset_has_ns_)) --days;
    return days;
  }

 private:
  static constexpr std::int64_t kDayMs = 86'400'000;
  static std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division cuts toward zero; one millisecond before 1970 must fall on day -1, not day 0.
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
  }
  void refresh(std::int64_t seconds) {
    const date::sys_info info = clock_.zone.native().get_info(date::sys_seconds{std::chrono::seconds{seconds}});
    begin_ = info.begin.time_since_epoch().count();
    end_ = info.end.time_since_epoch().count();
    offset_ = info.offset.count();
  }
  ResetClock clock_;
  std::int64_t reset_ms_;
  bool reset_has_ns_;
  std::int64_t begin_ = 0;
  std::int64_t end_ = 0;
  std::int64_t offset_ = 0;
};

// ---- the prepared inputs

struct Event {
  std::int64_t time = 0;
  Decimal amount;
  bool trade = false;
  // Money moved into or out of the account (a deposit, a withdrawal, a
  // payout): it moves the balance but is no result of trading.
  bool capital = false;
};

struct KeptSnapshot {
  std::int64_t time = 0;
  Decimal equity;
  bool estimated = false;
};

// The three vectors run in parallel, one entry per event. With a nominal of 1000, a trade of +50
// at time 10 and a withdrawal of 200 at time 20, `after` is 1050, 850 and `moved` is 0, -200. Then
// before(20) is 1050, at(20) is 850 and traded_after(1) is 850 + 200 = 1050.
struct Timeline {
  Decimal nominal;
  std::vector<std::int64_t> times;  // events, sorted
  std::vector<Decimal> after;       // balance after each event
  std::vector<Decimal> moved;       // money moved in (+) or out (−) up to each event
  // Balance after the last event with time < t (before) or <= t (at).
  [[nodiscard]] Decimal before(std::int64_t t) const {
    // n is the number of events before t; with none the balance is still the nominal capital.
    const auto n = std::lower_bound(times.begin(), times.end(), t) - times.begin();
    return n == 0 ? nominal : after[static_cast<std::size_t>(n - 1)];
  }
  [[nodiscard]] Decimal at(std::int64_t t) const {
    // With several events at t this takes the last of them, so the result includes the whole
    // instant.
    const auto n = std::upper_bound(times.begin(), times.end(), t) - times.begin();
    return n == 0 ? nominal : after[static_cast<std::size_t>(n - 1)];
  }
  // Money moved by the events with time < t (before) or <= t (at).
  [[nodiscard]] Decimal moved_before(std::int64_t t) const {
    const auto n = std::lower_bound(times.begin(), times.end(), t) - times.begin();
    return n == 0 ? Decimal() : moved[static_cast<std::size_t>(n - 1)];
  }
  [[nodiscard]] Decimal moved_at(std::int64_t t) const {
    const auto n = std::upper_bound(times.begin(), times.end(), t) - times.begin();
    return n == 0 ? Decimal() : moved[static_cast<std::size_t>(n - 1)];
  }
  // The balance after event i as trading alone made it: the money moved in
  // or out is taken away, so the loss limits read only trades and costs.
  [[nodiscard]] Decimal traded_after(std::size_t i) const { return sub(after[i], moved[i], "traded balance"); }
};

// Positions of the selected trades by instant. A close before its own open
// is read as the open (such a trade is never open).
struct OpenBook {
  std::vector<std::int64_t> opens;
  std::vector<std::int64_t> closes;  // trades that have a close time
  [[nodiscard]] std::int64_t open_at(std::int64_t t) const {
    // Opened up to t less closed up to t, so a trade closing exactly at t is no longer open. With
    // opens at 10 and 20 and a close at 20, open_at(20) is 2 - 1 = 1. Both lists must be sorted.
    return (std::upper_bound(opens.begin(), opens.end(), t) - opens.begin()) -
           (std::upper_bound(closes.begin(), closes.end(), t) - closes.begin());
  }
  // Some trade opened before window_end and not closed by start.
  [[nodiscard]] bool open_during(std::int64_t start, std::int64_t window_end) const {
    if (window_end <= start) return false;
    // Closes are never earlier than their opens, so whatever closed by `start` is also among the
    // opens counted here, and the difference is the number of trades open at some point in the
    // window.
    return (std::lower_bound(opens.begin(), opens.end(), window_end) - opens.begin()) -
               (std::upper_bound(closes.begin(), closes.end(), start) - closes.begin()) >
           0;
  }
};

// While a position is open the balance lacks its floating result, so a value read from it is no
// more than an estimate.
Certainty event_certainty(const OpenBook& book, std::int64_t t) {
  return book.open_at(t) > 0 ? Certainty::Estimated : Certainty::Verified;
}
Certainty snapshot_certainty(const KeptSnapshot& s) { return s.estimated ? Certainty::Estimated : Certainty::Verified; }

// ---- maximum loss across the days

struct MaxLossState {
  // `peak`, `floor` and the values given to point() are all net of money moved in or out, so a
  // withdrawal neither breaches the floor nor lowers the peak.
  Decimal limit;
  Decimal nominal;
  core::MaxLossType type = core::MaxLossType::Static;
  bool locks = false;
  Decimal peak;
  Decimal floor;
  std::optional<std::pair<std::int64_t, Certainty>> breach;
  bool any_open_day = false;

  // With a nominal of 100000 and a limit of 10000 the static floor is 90000. A trailing floor with
  // its peak at 112000 would be 102000, and `locks` holds it at 100000. The peak never falls, so
  // neither does the floor.
  [[nodiscard]] Decimal floor_rule() const {
    if (type == core::MaxLossType::Static) return sub(nominal, limit, "max loss floor");
    Decimal f = sub(peak, limit, "max loss floor");
    if (locks && f > nominal) f = nominal;
    return f;
  }
  void point(std::int64_t day, const Decimal& value, Certainty point_certainty, Certainty base) {
    // Intraday trailing moves the peak before the test, so the order of the points matters. The
    // other types keep the floor that the day loop set before the day's first point.
    if (type == core::MaxLossType::TrailingIntraday) {
      if (value > peak) peak = value;
      floor = floor_rule();
    }
    // Touching the floor exactly is not a breach.
    if (value < floor) {
      const Certainty c = worse(point_certainty, base);
      // A later breach replaces the stored one only with a smaller certainty value; among equals
      // the earliest stays, and its day goes into the note.
      if (!breach || c < breach->second) breach = std::pair{day, c};
    }
  }
};

// One object serves the whole day loop: its index ranges carry over from day to day, so the search
// resumes where the last day ended.
struct DayWindow {
  std::int64_t number = 0;  // days since the epoch of the reset day
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t window_end = 0;
  std::size_t ev_lo = 0, ev_hi = 0;  // events in [start, window_end)
  std::size_t sn_lo = 0, sn_hi = 0;  // kept snapshots in [start, window_end)
  bool had_open = false;
};

// Moves a cursor to the first element not below t, in either direction.
void seek(const std::vector<std::int64_t>& times, std::size_t& i, std::int64_t t) {
  while (i < times.size() && times[i] < t) ++i;
  while (i > 0 && times[i - 1] >= t) --i;
}

// ---- the verdict

PropVerdict make_verdict(const PropEvaluation& e, Certainty base, std::vector<std::string> missing,
                         core::ChallengeStatus declared) {
  // The order here is the order in which the notes appear in missing_it.
  const std::array<const PropRuleResult*, 6> noted{&e.daily_loss,    &e.max_loss,     &e.consistency,
                                                   &e.position_size, &e.trading_days, &e.profit_target};
  for (const PropRuleResult* r : noted) {
    if (r->configured && r->certainty != Certainty::Verified && r->note_it) add_text(missing, *r->note_it);
  }
  // Failing one of these keeps the challenge from passing but does not fail it; they also supply
  // the list of unmet rules below.
  const std::array<const PropRuleResult*, 3> side{&e.consistency, &e.position_size, &e.trading_days};
  for (const PropRuleResult* r : side) {
    if (r->configured && r->ok == false) add_text(missing, "Regola non soddisfatta: " + r->label_it);
  }

  PropVerdict v;
  v.declared_status = declared;
  v.missing_it = std::move(missing);
  const auto failed = [](const PropRuleResult& r) { return r.configured && r.ok == false; };
  // Comes before the limits: without a known result for some closed trade, not even a breach is
  // reported as one.
  if (base == Certainty::Unknown) {
    v.status = VerdictStatus::Unknown;
    v.certainty = Certainty::Unknown;
    v.summary_it = "Valutazione non possibile: mancano dati di P&L";
    return v;
  }
  // Both limits are searched for a verified breach before an estimated one is considered: an
  // estimated daily breach with a verified maximum loss breach gives Failed, not AtRisk.
  for (const PropRuleResult* r : {&e.daily_loss, &e.max_loss}) {
    if (failed(*r) && r->certainty == Certainty::Verified) {
      v.status = VerdictStatus::Failed;
      v.certainty = Certainty::Verified;
      v.summary_it = "Limite superato (verificato): " + r->label_it;
      v.missing_it.clear();
      return v;
    }
  }
  // Unlike a verified breach, this keeps missing_it, which tells what data would settle the
  // matter.
  for (const PropRuleResult* r : {&e.daily_loss, &e.max_loss}) {
    if (failed(*r)) {
      v.status = VerdictStatus::AtRisk;
      v.certainty = r->certainty;
      v.summary_it = "Probabile superamento del limite (dato stimato): " + r->label_it;
      return v;
    }
  }
  const auto verified_ok = [](const PropRuleResult& r) { return r.ok == true && r.certainty == Certainty::Verified; };
  // The target must be met with verified data in any case; the five other rules count only where
  // they are configured. An empty `ok` is not enough.
  bool all_held = verified_ok(e.profit_target);
  for (const PropRuleResult* r : {&e.daily_loss, &e.max_loss, &e.consistency, &e.position_size, &e.trading_days}) {
    if (r->configured && !verified_ok(*r)) all_held = false;
  }
  if (all_held) {
    v.status = VerdictStatus::Passed;
    v.certainty = Certainty::Verified;
    v.summary_it = "Obiettivo raggiunto e regole rispettate (verificato)";
    v.missing_it.clear();
    return v;
  }
  // Here the target is reached but something is failed or unverified. A failed side rule means the
  // challenge goes on; otherwise the status says that compliance could not be confirmed.
  if (e.profit_target.ok == true) {
    std::string unmet;
    for (const PropRuleResult* r : side) {
      if (!failed(*r)) continue;
      if (!unmet.empty()) unmet += ", ";
      unmet += r->label_it;
    }
    v.certainty = e.profit_target.certainty;
    if (!unmet.empty()) {
      v.status = VerdictStatus::InProgress;
      v.summary_it = "Obiettivo raggiunto ma regole non soddisfatte: " + unmet;
    } else {
      v.status = VerdictStatus::TargetReached;
      v.summary_it = "Obiettivo raggiunto: il rispetto di tutte le regole non è verificabile con i dati disponibili";
    }
    return v;
  }
  v.status = VerdictStatus::InProgress;
  // The weakest of the target and the two loss limits decides how sure this verdict is.
  v.certainty = worse(e.profit_target.certainty, worse(e.daily_loss.certainty, e.max_loss.certainty));
  v.summary_it = "Challenge in corso";
  return v;
}

PropEvaluation evaluate(const core::PropRuleSet& rules, std::span<const db::Trade> trades,
                        std::span<const db::StoredLedgerEntry> ledger, std::span<const db::EquitySnapshot> snapshots,
                        const std::set<std::int64_t>& attributed, std::int64_t now) {
  PropEvaluation e;
  std::vector<std::string> notes;
  std::vector<std::string> missing;
  // How far the closed results and the balance can be relied on. Only the trade selection and the
  // ledger pass lower it; the later steps read it, so they must come after both.
  Certainty base = Certainty::Verified;
  const Decimal& nominal = rules.nominal_capital;

  // 1. Reset clock.
  ResetClock clock;
  if (auto c = reset_clock_of(rules.daily_reset_timezone, rules.daily_reset_time)) {
    clock = *c;
  } else {
    // The default-made clock stays in use, and the result says so.
    add_text(notes, std::string(kClockFallback));
  }
  DayCutter cutter(clock);
  const auto day_of = [&cutter](std::int64_t ms) { return cutter.day_of(ms); };

  // 2. Currency.
  const std::string currency = ascii_upper(rules.currency);

  // 3. Trade selection.
  std::vector<const db::Trade*> selected;
  std::vector<const db::Trade*> counted;
  std::uint64_t open_count = 0;
  std::uint64_t missing_pnl = 0;
  for (const db::Trade& t : trades) {
    // A trade opened before valid_from stays out even if it closed later; one opened exactly at
    // `now` is in.
    if (t.account_id != rules.account_id || t.open_time < rules.valid_from || t.open_time > now) continue;
    selected.push_back(&t);
    // A close after `now` does not count yet, so an evaluation for a past instant treats that
    // trade as still open.
    const bool closed = t.status == core::TradeStatus::Closed && t.close_time && *t.close_time <= now;
    if (!closed) {
      ++open_count;
      continue;
    }
    if (t.net_pnl && same_currency(t.pnl_currency, currency)) {
      counted.push_back(&t);
      if (t.quality != core::DataQuality::Complete) {
        base = worse(base, Certainty::Estimated);
        add_text(notes, std::string(kEstimatedCosts));
      }
    } else {
      // A result in another currency is treated like a missing one; nothing is converted.
      ++missing_pnl;
    }
  }
  if (missing_pnl > 0) {
    add_text(missing, (missing_pnl == 1 ? std::string("1 operazione chiusa") : std::to_string(missing_pnl) + " operazioni chiuse") +
                           " senza P&L noto in " + currency);
    // One such trade is enough: the profit and the balance would both lack an unknown amount.
    base = Certainty::Unknown;
  }
  e.open_trades = static_cast<std::uint32_t>(std::min<std::uint64_t>(open_count, std::numeric_limits<std::uint32_t>::max()));

  // 4. Ledger pass. The firm's deposits that fund the nominal capital are
  // that capital, not more of it: they are absorbed up to the nominal amount
  // in time order, and only what goes beyond moves the balance.
  std::vector<const db::StoredLedgerEntry*> funding;
  for (const db::StoredLedgerEntry& row : ledger) {
    using K = core::LedgerKind;
    if (row.account_id != rules.account_id || row.time > now || row.time < rules.valid_from) continue;
    // Funding is money coming in, in the challenge's currency, from valid_from on. Other deposits
    // skip this list and meet the general rules of the second loop.
    if ((row.kind == K::Deposit || row.kind == K::TransferIn) && row.amount.is_positive() &&
        same_currency(row.asset, currency)) {
      funding.push_back(&row);
    }
  }
  std::stable_sort(funding.begin(), funding.end(),
                   [](const db::StoredLedgerEntry* a, const db::StoredLedgerEntry* b) { return a->time < b->time; });
  // Keyed by the row's address, which the span keeps fixed between the two loops. A row that is
  // not in the map is no funding row.
  std::map<const db::StoredLedgerEntry*, Decimal> beyond_funding;  // the part of a funding row that moves the balance
  {
    // With a nominal of 100000 and deposits of 60000, 50000 and 5000, the first is absorbed whole
    // and leaves 40000 unfunded; the second passes 10000 on, the third all its 5000.
    Decimal unfunded = nominal.is_positive() ? nominal : Decimal();
    for (const db::StoredLedgerEntry* row : funding) {
      if (!unfunded.is_positive()) {
        beyond_funding.emplace(row, row->amount);
      } else if (row->amount > unfunded) {
        beyond_funding.emplace(row, sub(row->amount, unfunded, "funding"));
        unfunded = Decimal();
      } else {
        beyond_funding.emplace(row, Decimal());
        unfunded = sub(unfunded, row->amount, "funding");
      }
    }
  }
  std::vector<Event> events;
  for (const db::StoredLedgerEntry& row : ledger) {
    // valid_from is not tested yet: payouts, challenge fees and refunds from before it still
    // belong to the net cash. The test follows below, before the balance is touched.
    if (row.account_id != rules.account_id || row.time > now) continue;
    using K = core::LedgerKind;
    if (row.kind == K::Payout || row.kind == K::ChallengeFee || row.kind == K::ChallengeRefund) {
      if (same_currency(row.asset, currency)) {
        Decimal& sum = row.kind == K::Payout ? e.payouts : (row.kind == K::ChallengeFee ? e.challenge_fees : e.challenge_refunds);
        // The absolute value makes the sign the ledger gives a payout or fee irrelevant here; the
        // signs are applied once, in the net cash.
        sum = add(sum, row.amount.abs(), "cash");
      } else {
        add_text(notes, "Movimenti in " + ascii_upper(row.asset) + " esclusi dalla cassa netta");
      }
    }
    if (row.time < rules.valid_from) continue;
    // A payout passes through both parts: it adds to the cash above and moves the balance here.
    const bool moves = is_balance_kind(row.kind) || (is_cost_kind(row.kind) && !attributed.contains(row.id));
    if (!moves) continue;
    if (!same_currency(row.asset, currency)) {
      // Skipping the amount leaves the balance incomplete, hence the note and the lowered
      // certainty.
      add_text(notes, std::string(kForeignBalance));
      base = worse(base, Certainty::Estimated);
      continue;
    }
    if (const auto f = beyond_funding.find(&row); f != beyond_funding.end()) {
      // A deposit absorbed whole leaves no event at all: the timeline already starts at the
      // nominal capital, and adding it would count it twice.
      if (!f->second.is_zero()) events.push_back({row.time, f->second, false, true});
      continue;
    }
    // Costs are stored with `capital` false, so they lower the traded balance as a losing trade
    // would.
    events.push_back({row.time, row.amount, false, is_balance_kind(row.kind)});
  }

  // 5. Timeline: ledger events first at equal times, each kind in its order.
  for (const db::Trade* t : counted) events.push_back({*t->close_time, *t->net_pnl, true});
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    if (a.time != b.time) return a.time < b.time;
    return !a.trade && b.trade;
  });
  Timeline line;
  line.nominal = nominal.normalize();
  line.times.reserve(events.size());
  line.after.reserve(events.size());
  line.moved.reserve(events.size());
  {
    Decimal running = nominal;
    Decimal moved;
    for (const Event& ev : events) {
      running = add(running, ev.amount, "balance");
      // Only capital enters `moved`; the difference between the two running sums is the balance as
      // trading and costs made it.
      if (ev.capital) moved = add(moved, ev.amount, "money moved");
      line.times.push_back(ev.time);
      line.after.push_back(running.normalize());
      line.moved.push_back(moved.normalize());
    }
  }
  e.balance = line.at(now).normalize();

  // 6. Equity snapshots.
  for (const db::EquitySnapshot& s : snapshots) {
    // A loop of its own, so that one note is enough whatever the number of foreign snapshots.
    if (!same_currency(s.currency, currency)) {
      add_text(notes, "Snapshot di equity in valute diverse da " + currency + " ignorati");
      break;
    }
  }
  std::vector<KeptSnapshot> kept;
  for (const db::EquitySnapshot& s : snapshots) {
    // A snapshot without equity says nothing about the limits and is dropped.
    if (s.time < rules.valid_from || s.time > now || !same_currency(s.currency, currency) || !s.equity) continue;
    kept.push_back({s.time, *s.equity, s.quality != core::DataQuality::Complete});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const KeptSnapshot& a, const KeptSnapshot& b) { return a.time < b.time; });
  std::vector<std::int64_t> kept_times;
  kept_times.reserve(kept.size());
  // The bare times, index for index with `kept`, let the same cursor and binary searches serve
  // events and snapshots.
  for (const KeptSnapshot& s : kept) kept_times.push_back(s.time);
  if (!kept.empty()) {
    e.equity = kept.back().equity.normalize();
    e.equity_time = kept.back().time;
  }

  // 7. Open positions.
  OpenBook book;
  for (const db::Trade* t : selected) {
    book.opens.push_back(t->open_time);
    // A close before its open is raised to the open; otherwise the trade would be subtracted
    // before it was added, and another open position would go unseen. Closes after `now` may stay,
    // since no query reaches that far.
    if (t->close_time) book.closes.push_back(std::max(*t->close_time, t->open_time));
  }
  std::sort(book.opens.begin(), book.opens.end());
  std::sort(book.closes.begin(), book.closes.end());

  // 8. Current value.
  if (!kept.empty() && (line.times.empty() || kept.back().time >= line.times.back())) {
    // A snapshot older than the last balance event would lack that event's amount, so one is used
    // only if it is at that event's time or later.
    e.current_value = kept.back().equity.normalize();
    e.current_value_certainty = snapshot_certainty(kept.back());
  } else {
    e.current_value = e.balance;
    if (e.open_trades > 0) {
      add_text(missing, std::string(kNoCurrentEquity));
      // The closed balance leaves out the floating result of the open positions.
      e.current_value_certainty = Certainty::Estimated;
    } else {
      e.current_value_certainty = base;
    }
  }

  // 9. Days to examine and the loss limits in one pass.
  const std::optional<Decimal> daily_limit = resolve_limit(rules.daily_loss_limit, nominal);
  const std::optional<Decimal> max_limit = resolve_limit(rules.max_loss_limit, nominal);
  const std::int64_t today = day_of(now);
  std::optional<std::int64_t> earliest;
  const auto consider = [&earliest](std::int64_t t) { earliest = earliest ? std::min(*earliest, t) : t; };
  for (const db::Trade* t : selected) consider(t->open_time);
  if (!line.times.empty()) consider(line.times.front());
  if (!kept.empty()) consider(kept.front().time);
  // Never later than today, so the day loop runs at least once; an account without activity has
  // just today.
  const std::int64_t first_day = earliest ? std::min(day_of(*earliest), today) : today;

  MaxLossState ml;
  if (max_limit) {
    ml.limit = *max_limit;
    ml.nominal = nominal;
    ml.type = rules.max_loss_type;
    ml.locks = rules.trailing_locks_at_initial;
    // Starting the peak at the nominal gives a trailing floor of nominal less limit until trading
    // makes a new high.
    ml.peak = nominal;
    ml.floor = ml.floor_rule();
  }

  if (daily_limit || max_limit) {
    DayWindow w;
    // Each day's end becomes the next day's start, so the windows neither overlap nor leave a gap.
    // The zone is asked for each reset, so a day around a clock change may last 23 or 25 hours.
    std::int64_t next_start = local_reset_to_utc_ms(clock, core::civil_from_days(first_day));
    for (std::int64_t d = first_day; d <= today; ++d) {
      w.number = d;
      w.start = next_start;
      next_start = local_reset_to_utc_ms(clock, core::civil_from_days(d + 1));
      w.end = next_start;
      // The windows leave out their end, so now + 1 is what lets an event at exactly `now` count
      // today.
      w.window_end = std::min(w.end, now + 1);
      seek(line.times, w.ev_lo, w.start);
      w.ev_hi = std::max(w.ev_hi, w.ev_lo);
      seek(line.times, w.ev_hi, w.window_end);
      // An empty window must give an empty range, not one that ends before it begins.
      if (w.ev_hi < w.ev_lo) w.ev_hi = w.ev_lo;
      seek(kept_times, w.sn_lo, w.start);
      w.sn_hi = std::max(w.sn_hi, w.sn_lo);
      seek(kept_times, w.sn_hi, w.window_end);
      if (w.sn_hi < w.sn_lo) w.sn_hi = w.sn_lo;
      w.had_open = book.open_during(w.start, w.window_end);

      if (max_limit) {
        // Uses the peak as the days before left it; for end-of-day trailing this floor holds for
        // the whole day.
        ml.floor = ml.floor_rule();
        if (w.had_open) ml.any_open_day = true;
        std::size_t i = w.ev_lo;
        std::size_t j = w.sn_lo;
        while (i < w.ev_hi || j < w.sn_hi) {
          // Merges events and snapshots by time, the event first at a tie. Intraday trailing
          // depends on this order: the peak may be raised only by what came earlier.
          if (j >= w.sn_hi || (i < w.ev_hi && line.times[i] <= kept[j].time)) {
            ml.point(d, line.traded_after(i), event_certainty(book, line.times[i]), base);
            ++i;
          } else {
            // moved_at includes capital events at the snapshot's own instant, which its equity is
            // taken to contain.
            ml.point(d, sub(kept[j].equity, line.moved_at(kept[j].time), "traded equity"),
                     snapshot_certainty(kept[j]), base);
            ++j;
          }
        }
        // Only a finished day may raise the peak. With a nominal of 100000 and a limit of 5000, a
        // close at 103000 lifts the floor from 95000 to 98000 for the next day.
        if (ml.type == core::MaxLossType::TrailingEndOfDay && now >= w.end) {
          const Decimal close = sub(line.before(w.end), line.moved_before(w.end), "traded close");
          if (close > ml.peak) ml.peak = close;
        }
        // Taken again after the close so that, once the loop ends, ml.floor holds the floor in
        // force now.
        ml.floor = ml.floor_rule();
      }

      if (daily_limit) {
        const bool empty_day = w.ev_lo == w.ev_hi && w.sn_lo == w.sn_hi && !w.had_open;
        // Must stay after the maximum loss part, which still needs the day's close. Today keeps
        // its row even when empty, because the daily distance is read from it.
        if (empty_day && d != today) continue;
        DailyLossDay row;
        row.day = day_text(d);
        row.start_time = w.start;
        row.end_time = w.end;
        // Excludes an event exactly at the reset; that one belongs to the new day.
        row.start_balance = line.before(w.start);
        {
          const auto k = std::upper_bound(kept_times.begin(), kept_times.end(), w.start) - kept_times.begin();
          // The latest snapshot up to the reset is taken if it is recent enough: for a reset at
          // 00:00 one from 23:50 serves, one from 23:40 does not.
          if (k > 0 && kept_times[static_cast<std::size_t>(k - 1)] >= w.start - kStartEquityWindowMs) {
            row.start_equity = kept[static_cast<std::size_t>(k - 1)].equity.normalize();
          }
        }
        const bool open_at_start = book.open_at(w.start) > 0;
        // Within the day the balances and equities are read net of the money
        // moved since the day began: a withdrawal lowers the balance, never
        // the room left for trading.
        const Decimal moved_before_day = line.moved_before(w.start);
        const auto traded_in_day = [&](const Decimal& value, const Decimal& moved_by) {
          // If the day starts at 1000, 200 is withdrawn and trading loses 50, the balance is 750;
          // 200 has left since the reset, so the value read is 750 + 200 = 950.
          return sub(value, sub(moved_by, moved_before_day, "moved in day"), "traded in day").normalize();
        };
        switch (rules.daily_loss_basis) {
          case core::DailyLossBasis::StartOfDayBalance:
            row.reference = row.start_balance;
            row.reference_certainty = base;
            break;
          case core::DailyLossBasis::InitialBalance:
            // Money taken out or paid in before the day moves the balance
            // the limit is measured from.
            row.reference = add(nominal, moved_before_day, "daily reference").normalize();
            row.reference_certainty = Certainty::Verified;
            break;
          case core::DailyLossBasis::StartOfDayMaxBalanceEquity:
            if (row.start_equity) {
              row.reference = std::max(row.start_balance, *row.start_equity);
              row.reference_certainty = base;
            } else {
              row.reference = row.start_balance;
              // With positions open at the reset and no snapshot near it, the equity may have been
              // above the balance, so the reference is at best an estimate. With none open the two
              // are the same.
              row.reference_certainty = open_at_start ? worse(base, Certainty::Estimated) : base;
            }
            break;
        }
        row.limit = *daily_limit;
        row.floor = sub(row.reference, *daily_limit, "daily floor").normalize();
        // Starts from the opening balance, so a day of gains reports that balance as its lowest.
        row.min_balance = row.start_balance;
        std::optional<Certainty> breach;
        for (std::size_t i = w.ev_lo; i < w.ev_hi; ++i) {
          const Decimal value = traded_in_day(line.after[i], line.moved[i]);
          if (value < row.min_balance) row.min_balance = value;
          if (value < row.floor) {
            const Certainty c = event_certainty(book, line.times[i]);
            // The smallest certainty value among the day's breaches is kept, as in the maximum
            // loss, so one breach on firm data is not weakened by others on estimates.
            breach = breach ? std::min(*breach, c) : c;
          }
        }
        for (std::size_t j = w.sn_lo; j < w.sn_hi; ++j) {
          const Decimal q = traded_in_day(kept[j].equity, line.moved_at(kept[j].time));
          if (!row.min_equity || q < *row.min_equity) row.min_equity = q.normalize();
          if (q < row.floor) {
            const Certainty c = snapshot_certainty(kept[j]);
            breach = breach ? std::min(*breach, c) : c;
          }
        }
        Decimal low = row.min_balance;
        if (row.min_equity && *row.min_equity < low) low = *row.min_equity;
        const Decimal loss = sub(row.reference, low, "daily loss");
        // The lowest value can lie above the reference: 103000 against an initial balance of
        // 100000 gives -3000, shown as no loss.
        row.max_loss = loss.is_negative() ? Decimal() : loss.normalize();
        // A limit of zero has no usage; the division would have no result. A loss of 1500 against
        // 5000 gives 30.
        if (!daily_limit->is_zero()) row.usage_pct = percent(row.max_loss, *daily_limit, 6, "daily usage");
        row.had_open_positions = w.had_open;
        if (breach) {
          row.certainty = worse(*breach, worse(row.reference_certainty, base));
        } else if (w.had_open) {
          // No recorded point went below the floor, but between the points an open position may
          // have, so the day cannot count as verified.
          row.certainty = worse(Certainty::Estimated, worse(row.reference_certainty, base));
          row.note_it = std::string(kIntradayUnavailable);
        } else {
          row.certainty = worse(row.reference_certainty, base);
        }
        // Left empty when the certainty is Unknown; the summary below reads an empty value as a
        // day it cannot judge.
        if (row.certainty != Certainty::Unknown) row.breached = breach.has_value();
        e.daily_loss_days.push_back(std::move(row));
      }
    }
  }

  // 10. Results in their order: daily loss, maximum loss, target, trading
  // days, consistency, position size, trader share, net cash, verdict.
  if (daily_limit) {
    std::optional<Decimal> worst;
    const DailyLossDay* deciding = nullptr;
    bool any_null = false;
    Certainty largest = Certainty::Verified;
    for (const DailyLossDay& row : e.daily_loss_days) {
      if (!worst || row.max_loss > *worst) worst = row.max_loss;
      // The breach with the smallest certainty value decides; at equal certainty the first day
      // stays, since the rows are in date order.
      if (row.breached == true && (!deciding || row.certainty < deciding->certainty)) deciding = &row;
      if (!row.breached) any_null = true;
      largest = worse(largest, row.certainty);
    }
    // A day with a breach outweighs days that could not be judged.
    if (deciding) {
      e.daily_loss = prop_rule_result_new(kKeyDaily, kLabelDaily, daily_limit, worst, false, deciding->certainty,
                                          "Limite superato il " + deciding->day);
    } else if (any_null) {
      e.daily_loss = prop_rule_result_new(kKeyDaily, kLabelDaily, daily_limit, worst, std::nullopt, Certainty::Unknown,
                                          std::string(kSomeDaysUnknown));
    } else {
      std::optional<std::string> note;
      if (largest != Certainty::Verified) note = std::string(kIntradayUnavailable);
      e.daily_loss = prop_rule_result_new(kKeyDaily, kLabelDaily, daily_limit, worst, true, largest, note);
    }
    for (const DailyLossDay& row : e.daily_loss_days) {
      if (row.day != day_text(today)) continue;
      // Today's floor moves with the money moved since the day began.
      const Decimal moved_today = sub(line.moved_at(now), line.moved_before(row.start_time), "moved today");
      // The floor was set in the terms of the day's start. With a floor of 95000 and 2000
      // withdrawn today it becomes 93000, so a current value of 97000 leaves 4000.
      e.daily_loss_distance =
          sub(e.current_value, add(row.floor, moved_today, "daily floor now"), "daily distance").normalize();
    }
  } else {
    e.daily_loss = prop_rule_not_configured(kKeyDaily, kLabelDaily);
  }

  if (max_limit) {
    // The floor in the account's own terms: trading's floor moved by the
    // money moved in or out up to now.
    const Decimal floor = add(ml.floor, line.moved_at(now), "max loss floor").normalize();
    e.max_loss_floor = floor;
    e.max_loss_distance = sub(e.current_value, floor, "max distance").normalize();
    // Locked once the trailing floor would reach the nominal. The peak, not the floor, is
    // compared, because the floor is already capped there.
    e.max_loss_locked = ml.locks && ml.type != core::MaxLossType::Static &&
                        sub(ml.peak, ml.limit, "max loss lock") >= nominal;
    if (ml.breach) {
      e.max_loss = prop_rule_result_new(kKeyMax, kLabelMax, max_limit, floor, false, ml.breach->second,
                                        "Soglia minima superata il " + day_text(ml.breach->first));
    } else if (base == Certainty::Unknown) {
      e.max_loss = prop_rule_result_new(kKeyMax, kLabelMax, max_limit, floor, std::nullopt, Certainty::Unknown,
                                        std::nullopt);
    } else if (!ml.any_open_day && ml.type != core::MaxLossType::TrailingIntraday) {
      // No day had an open position and the peak moves only at closes, so the recorded balances
      // tell the whole story and `base` alone sets the certainty.
      e.max_loss = prop_rule_result_new(kKeyMax, kLabelMax, max_limit, floor, true, base, std::nullopt);
    } else {
      std::string note(kIntradayUnavailable);
      // Intraday trailing also depends on highs between the recorded points: a missed one would
      // mean a higher floor.
      if (ml.type == core::MaxLossType::TrailingIntraday) note += kIntradayPeakSuffix;
      e.max_loss =
          prop_rule_result_new(kKeyMax, kLabelMax, max_limit, floor, true, worse(base, Certainty::Estimated), note);
    }
  } else {
    e.max_loss = prop_rule_not_configured(kKeyMax, kLabelMax);
  }

  // Profit and target.
  Decimal profit;
  // Profit is the net of the counted trades; ledger rows move the balance but never this sum.
  for (const db::Trade* t : counted) profit = add(profit, *t->net_pnl, "profit");
  e.profit = profit.normalize();
  const std::optional<Decimal> target = resolve_limit(rules.profit_target, nominal);
  // A target of zero or less counts as not configured, which also keeps the progress from dividing
  // by zero.
  if (!target || !target->is_positive()) {
    e.profit_target = prop_rule_not_configured(kKeyTarget, kLabelTarget);
  } else {
    const bool reached = e.profit >= *target;
    std::optional<bool> ok;
    // With the base unknown the profit is still shown, but whether it meets the target stays open.
    if (base != Certainty::Unknown) ok = reached;
    std::optional<std::string> note;
    if (reached && e.open_trades > 0) note = std::string(kOpenAtTarget);
    e.profit_target = prop_rule_result_new(kKeyTarget, kLabelTarget, target, e.profit, ok, base, note);
    e.profit_target_progress_pct = percent(e.profit, *target, 6, "target progress");
  }

  // Trading days.
  {
    std::vector<std::int64_t> days;
    days.reserve(selected.size() * 2);
    // A trade gives the day of its opening and, once closed, the day of its closing; days it was
    // merely held in between do not count. Open trades count by their opening.
    for (const db::Trade* t : selected) {
      days.push_back(day_of(t->open_time));
      if (t->close_time && *t->close_time <= now) days.push_back(day_of(*t->close_time));
    }
    std::sort(days.begin(), days.end());
    // unique removes only neighbouring repeats, so the sort must come first.
    days.erase(std::unique(days.begin(), days.end()), days.end());
    e.trading_days_completed =
        static_cast<std::uint32_t>(std::min<std::size_t>(days.size(), std::numeric_limits<std::uint32_t>::max()));
    const Decimal count = Decimal::from_u64(e.trading_days_completed);
    if (rules.min_trading_days) {
      e.trading_days = prop_rule_result_new(kKeyDays, kLabelDays, Decimal::from_u64(*rules.min_trading_days), count,
                                            e.trading_days_completed >= *rules.min_trading_days, Certainty::Verified,
                                            std::string(kTradingDaysNote));
    } else {
      e.trading_days = prop_rule_not_configured(kKeyDays, kLabelDays);
      // The count is shown even without a minimum to compare it with.
      e.trading_days.value = count;
    }
  }

  // Consistency.
  {
    std::map<std::int64_t, Decimal> by_day;
    for (const db::Trade* t : counted) {
      Decimal& sum = by_day[day_of(*t->close_time)];
      sum = add(sum, *t->net_pnl, "day result");
    }
    std::optional<std::pair<std::int64_t, Decimal>> best;
    for (const auto& [day, sum] : by_day) {
      // The map runs in date order, so of two equal days the earlier is the best one.
      if (!best || sum > best->second) best = std::pair{day, sum};
    }
    if (best) e.best_day = day_text(best->first);
    if (!rules.consistency_max_day_pct) {
      e.consistency = prop_rule_not_configured(kKeyConsistency, kLabelConsistency);
    } else if (!e.profit.is_positive()) {
      // Without a positive total a day's share of it has no meaning, and a zero total could not be
      // divided by.
      e.consistency = prop_rule_result_new(kKeyConsistency, kLabelConsistency, rules.consistency_max_day_pct,
                                           std::nullopt, std::nullopt, base, std::string(kProfitNotPositive));
    } else {
      // profit > 0 means a counted trade, hence a best day.
      const Decimal best_sum = best->second.is_negative() ? Decimal() : best->second;
      std::optional<Decimal> share;
      // Unlike the other steps, an overflow here only leaves the share and `ok` empty instead of
      // ending the evaluation. A best day of 600 in a profit of 1000 gives a share of 60.
      const auto product = Decimal::checked_mul(best_sum, Decimal::from_i64(100));
      if (product) {
        if (auto q = Decimal::checked_div(*product, e.profit)) share = q->round_dp(6).normalize();
      }
      std::optional<bool> ok;
      if (share && base != Certainty::Unknown) ok = *share <= *rules.consistency_max_day_pct;
      e.consistency = prop_rule_result_new(kKeyConsistency, kLabelConsistency, rules.consistency_max_day_pct, share,
                                           ok, base,
                                           "Giorno migliore " + *e.best_day + ": " + best->second.normalize().to_string());
    }
  }

  // Position size.
  if (!rules.max_position_size) {
    e.position_size = prop_rule_not_configured(kKeySize, kLabelSize);
  } else {
    Decimal largest;
    // Runs over the selected trades, so open positions and trades without a known result are
    // measured too.
    for (const db::Trade* t : selected) {
      if (t->max_qty > largest) largest = t->max_qty;
    }
    largest = largest.normalize();
    e.position_size = prop_rule_result_new(kKeySize, kLabelSize, rules.max_position_size, largest,
                                           largest <= *rules.max_position_size, Certainty::Verified,
                                           std::string(kSizeNote));
  }

  // Trader share and net cash.
  if (rules.profit_split_pct) {
    // A loss gives a share of zero, not a negative one. At 80 percent a profit of 2500 gives
    // 200000 / 100 = 2000.
    const Decimal gain = e.profit.is_negative() ? Decimal() : e.profit;
    const Decimal product = checked(Decimal::checked_mul(gain, *rules.profit_split_pct), "trader share");
    e.trader_share = checked(Decimal::checked_div(product, Decimal::from_i64(100)), "trader share").round_dp(8).normalize();
  }
  // The three sums were gathered without signs, so fees are taken off here and refunds added back.
  e.net_cash = add(sub(e.payouts, e.challenge_fees, "net cash"), e.challenge_refunds, "net cash").normalize();
  e.payouts = e.payouts.normalize();
  e.challenge_fees = e.challenge_fees.normalize();
  e.challenge_refunds = e.challenge_refunds.normalize();

  // 11. Assembly.
  e.account_id = rules.account_id;
  e.rules_version = rules.version;
  e.currency = currency;
  e.nominal_capital = nominal;
  e.evaluated_at = now;
  e.balance_certainty = base;
  e.custom_rules = rules.custom_rules;
  // The verdict reads the rule results from `e`, so it comes after they are filled in.
  e.verdict = make_verdict(e, base, std::move(missing), rules.challenge_status);
  e.notes_it = std::move(notes);
  return e;
}

}  // namespace

// An empty `ok` stands for a configured rule that the data cannot decide; make_verdict treats it
// as neither held nor failed.
PropRuleResult prop_rule_result_new(std::string_view key, std::string_view label, std::optional<core::Decimal> limit,
                                    std::optional<core::Decimal> value, std::optional<bool> ok, Certainty certainty,
                                    std::optional<std::string> note) {
  PropRuleResult r;
  r.id = std::string(key);
  r.label_it = std::string(label);
  r.configured = true;
  r.limit = std::move(limit);
  r.value = std::move(value);
  r.ok = ok;
  r.certainty = certainty;
  r.note_it = std::move(note);
  return r;
}

PropRuleResult prop_rule_not_configured(std::string_view key, std::string_view label) {
  PropRuleResult r;
  r.id = std::string(key);
  r.label_it = std::string(label);
  r.configured = false;
  // Verified rather than Unknown, so that a rule nobody set does not drag down the certainty of
  // the verdict.
  r.certainty = Certainty::Verified;
  r.note_it = std::string(kNotConfigured);
  return r;
}

std::expected<PropEvaluation, PropError> evaluate_prop_rules(const core::PropRuleSet& rules,
                                                             std::span<const db::Trade> trades,
                                                             std::span<const db::StoredLedgerEntry> ledger,
                                                             std::span<const db::EquitySnapshot> snapshots,
                                                             const std::set<std::int64_t>& attributed_ledger_ids,
                                                             std::int64_t now) {
  try {
    return evaluate(rules, trades, ledger, snapshots, attributed_ledger_ids, now);
  } catch (const Overflow& o) {
    // Only arithmetic overflow becomes an error value, and the partly filled evaluation is
    // discarded with it; other exceptions, such as a failed allocation, pass through to the
    // caller.
    return std::unexpected(PropError{std::string("decimal overflow: ") + o.what});
  }
}

}  // namespace kavro::engine
