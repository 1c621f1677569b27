/*
 * Builds the figures of a group of accounts in one reference currency: each account's
 * contribution, capital, drawdown, correlation between accounts and open exposure. evaluate runs
 * the steps in order, first choosing the trades, then passing the same sorted list of closed
 * trades and a parallel list of their closing days to the helpers. Sums are kept in Decimal and
 * turn into doubles just for the correlation. Missing data is marked by an empty optional, a note
 * and a lower quality grade, so that it can't be mistaken for zero. evaluate_portfolio is the way
 * in and returns decimal overflow as an error value.
 */
#include "kavro/engine/risk/portfolio.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

#include "kavro/engine/common.hpp"
#include "kavro/engine/risk/risk_arith.hpp"

namespace kavro::engine {
namespace {

using core::DataQuality;
using core::Decimal;
using risk_arith::add;
using risk_arith::sub;

// Changes ASCII letters alone and leaves other bytes as they are: " eur\n" becomes "EUR", and a
// blank string becomes empty.
std::string upper_trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  std::string out(s.substr(b, e - b + 1));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Ignores ASCII case but does not trim, so "eur" matches "EUR" and "EUR " does not.
bool same_code_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Keeps the first copy of a text, so several ledger entries failing for the same asset leave one
// note.
void add_note(std::vector<std::string>& notes, std::string note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(std::move(note));
}

std::uint32_t count_u32(std::size_t n) { return n > 0xffffffffu ? 0xffffffffu : static_cast<std::uint32_t>(n); }

bool is_prop(core::AccountKind k) { return k == core::AccountKind::PropChallenge || k == core::AccountKind::PropFunded; }

// amount × the cross rate of the day, or nothing without a rate.
struct Converted {
  // The quote travels with the amount because callers also need its quality level and note.
  Decimal amount;
  FxQuote quote;
};
// An account's amount, with its own broker rates where it has them.
std::optional<Converted> convert(const FxConverter& fx, const core::Uuid& account, const Decimal& amount,
                                 std::string_view from, std::string_view to, const core::NaiveDate& day) {
  auto q = fx_cross_rate(fx, from, to, day, fx_own_rates(fx, account));
  if (!q) return std::nullopt;
  // Braced initialisers are evaluated left to right, so the rate is read before the quote is moved
  // away.
  return Converted{risk_arith::mul(amount, q->rate), std::move(*q)};
}

std::vector<AccountContribution> portfolio_contributions(const std::vector<PortfolioAccount>& accounts,
                                                         std::span<const AnalysisTrade* const> closed) {
  Decimal total;
  // Needs net on each trade in closed, which evaluate makes sure of. The total is signed, so
  // shares can pass 100 or be negative: accounts at +300 and -100 total 200 and get 150% and -50%.
  for (const AnalysisTrade* t : closed) total = add(total, *t->net);
  std::vector<AccountContribution> out;
  out.reserve(accounts.size());
  for (const PortfolioAccount& a : accounts) {
    AccountContribution c;
    c.account_id = a.account.id;
    c.name = a.account.name;
    c.kind = a.account.kind;
    std::size_t trades = 0;
    for (const AnalysisTrade* t : closed) {
      if (t->account_id != a.account.id) continue;
      ++trades;
      // Relies on a new AccountContribution holding a value in net and fees; an account without
      // trades keeps that starting value.
      c.net = add(*c.net, *t->net);
      if (t->fees) c.fees = add(*c.fees, *t->fees);
      c.quality = worst_of(c.quality, t->quality);
    }
    c.trades = count_u32(trades);
    // A total of zero leaves the share unset, as there is nothing to divide by.
    if (!total.is_zero()) {
      // The checked operations turn an overflow here into a missing share instead of failing the
      // whole evaluation.
      auto hundred = Decimal::checked_mul(*c.net, Decimal::from_i64(100));
      auto share = hundred ? Decimal::checked_div(*hundred, total) : std::nullopt;
      if (share) c.share_pct = share->round_dp(6).normalize();
    }
    out.push_back(std::move(c));
  }
  // Highest net first, then by name. Accounts equal in both keep their input order, as the sort is
  // stable.
  std::stable_sort(out.begin(), out.end(), [](const AccountContribution& x, const AccountContribution& y) {
    // An account whose figures are missing goes after the others.
    if (x.net.has_value() != y.net.has_value()) return x.net.has_value();
    const int cmp = x.net ? Decimal::compare(*x.net, *y.net) : 0;
    if (cmp != 0) return cmp > 0;
    return x.name < y.name;
  });
  return out;
}

// Accounts fall into three groups: demo ones are counted, prop ones add nominal capital, and all
// others count as owned. Prop cash flow then comes from the ledger.
PortfolioCapital portfolio_capital(const PortfolioInput& in, const std::string& currency) {
  PortfolioCapital cap;
  cap.currency = currency;
  // Capital is converted at the rate for this one day, whereas the ledger entries further down use
  // the day each was booked.
  const core::NaiveDate today = utc_day_of_ms(in.as_of_ms);
  std::unordered_set<core::Uuid> prop_ids;
  Decimal owned;
  std::size_t nominal_given = 0, nominal_converted = 0;
  for (const PortfolioAccount& pa : in.accounts) {
    const db::Account& a = pa.account;
    if (a.kind == core::AccountKind::Demo) {
      ++cap.demo_accounts;
    } else if (is_prop(a.kind)) {
      ++cap.prop_accounts;
      // Collected here for the ledger loop, which must therefore run after this one.
      prop_ids.insert(a.id);
      if (a.nominal_capital) {
        // The two counters tell "no nominal capital given", which stays a sum, from "given but not
        // convertible", which is reported as missing.
        ++nominal_given;
        auto c = convert(*in.fx, a.id, *a.nominal_capital, a.base_currency, currency, today);
        if (!c) {
          add_note(cap.notes_it, fmt::format("Capitale nominale di {} non convertibile in {}", a.name, currency));
          cap.quality = worst_of(cap.quality, DataQuality::Partial);
        } else {
          cap.prop_nominal_capital = add(*cap.prop_nominal_capital, c->amount);
          ++nominal_converted;
        }
      }
    } else {
      std::optional<Converted> c;
      // c stays empty both when the account has no value and when no rate is found; either way the
      // account is listed as missing.
      if (pa.value) c = convert(*in.fx, a.id, *pa.value, pa.value_currency.value_or(a.base_currency), currency, today);
      if (c) {
        owned = add(owned, c->amount);
        ++cap.owned_accounts;
        cap.quality = worst_of(cap.quality, c->quote.level);
        if (c->quote.note) add_note(cap.notes_it, *c->quote.note);
      } else {
        cap.owned_missing.push_back(a.name);
        cap.quality = worst_of(cap.quality, DataQuality::Partial);
      }
    }
  }
  if (!cap.owned_missing.empty()) {
    add_note(cap.notes_it, fmt::format("Capitale non disponibile per {} conti personali", cap.owned_missing.size()));
  }
  // Left unset when no owned account could be valued, so unknown capital does not show as zero.
  if (cap.owned_accounts > 0) cap.owned_capital = owned.normalize();
  for (const db::StoredLedgerEntry& e : in.ledger) {
    // An entry booked exactly at as_of_ms still counts; later ones do not.
    if (!prop_ids.contains(e.account_id) || e.time > in.as_of_ms) continue;
    // Points at the total this kind of entry belongs to. Other kinds give null and are skipped
    // before any conversion.
    Decimal* sum = e.kind == core::LedgerKind::Payout           ? &cap.prop_payouts
                   : e.kind == core::LedgerKind::ChallengeFee    ? &cap.prop_challenge_fees
                   : e.kind == core::LedgerKind::ChallengeRefund ? &cap.prop_refunds
                                                                 : nullptr;
    if (sum == nullptr) continue;
    // The sign is dropped, so a fee booked as -150 or as 150 adds 150 to the fees; the subtraction
    // happens once, in prop_net_cash.
    auto c = convert(*in.fx, e.account_id, e.amount.abs(), e.asset, currency, utc_day_of_ms(e.time));
    if (!c) {
      add_note(cap.notes_it, fmt::format("Movimenti prop in {} non convertibili: esclusi", upper_trimmed(e.asset)));
      cap.quality = worst_of(cap.quality, DataQuality::Partial);
      continue;
    }
    *sum = add(*sum, c->amount);
    cap.quality = worst_of(cap.quality, c->quote.level);
  }
  // Payouts of 1000 and refunds of 150 against fees of 300 give 850.
  cap.prop_net_cash = sub(add(cap.prop_payouts, cap.prop_refunds), cap.prop_challenge_fees).normalize();
  // No nominal capital could be converted: missing, not zero.
  if (nominal_given > 0 && nominal_converted == 0) {
    cap.prop_nominal_capital.reset();
  } else {
    cap.prop_nominal_capital = cap.prop_nominal_capital->normalize();
  }
  cap.prop_payouts = cap.prop_payouts.normalize();
  cap.prop_challenge_fees = cap.prop_challenge_fees.normalize();
  cap.prop_refunds = cap.prop_refunds.normalize();
  return cap;
}

// Each closed trade's local calendar day of the close, worked out once for
// the whole portfolio and for every account.
std::vector<core::NaiveDate> close_days(std::span<const AnalysisTrade* const> closed, const core::TimeZone& zone) {
  // Entry i belongs to closed[i], so the list must not be reordered or filtered afterwards.
  std::vector<core::NaiveDate> days;
  days.reserve(closed.size());
  for (const AnalysisTrade* t : closed) days.push_back(core::local_date_of_ms(*t->close_time, zone));
  return days;
}

// Net results summed by local calendar day of the close (days[i] is
// closed[i]'s), only days with a closed trade, ascending.
std::map<core::NaiveDate, Decimal> by_day(std::span<const AnalysisTrade* const> closed,
                                          std::span<const core::NaiveDate> days) {
  std::map<core::NaiveDate, Decimal> out;
  for (std::size_t i = 0; i < closed.size(); ++i) {
    // The first trade of a day creates its entry at zero. Trades within a day offset each other:
    // +500 and -300 leave +200, and the fall between them does not appear in the drawdown.
    Decimal& d = out[days[i]];
    d = add(d, *closed[i]->net);
  }
  return out;
}

PortfolioDrawdown portfolio_drawdown(std::span<const AnalysisTrade* const> closed,
                                     std::span<const core::NaiveDate> close_day, const std::optional<Decimal>& capital) {
  // With capital 1000 and days of +200, -300 and +50, equity goes 1200, 900, 950: the largest
  // drawdown is 300, or 25% of the peak of 1200, and the current one is 250.
  PortfolioDrawdown dd;
  const auto days = by_day(closed, close_day);
  // Two running curves: cumulative starts at zero and feeds the chart, equity starts at the
  // capital and feeds the maximum. Both peaks include their start, so a loss on the first day
  // counts as a fall.
  Decimal cumulative, curve_peak;
  Decimal equity = capital.value_or(Decimal{});
  Decimal peak = equity;
  // A percentage needs positive capital; without it max_drawdown_pct stays unset while the amounts
  // are still worked out.
  const bool with_pct = capital && capital->is_positive();
  std::optional<Decimal> max_pct;
  for (const auto& [day, pnl] : days) {
    cumulative = add(cumulative, pnl);
    if (Decimal::compare(cumulative, curve_peak) > 0) curve_peak = cumulative;
    dd.curve.push_back({core::format_day_key(day), pnl.normalize(), cumulative.normalize(),
                        sub(curve_peak, cumulative).normalize()});
    equity = add(equity, pnl);
    if (Decimal::compare(equity, peak) > 0) peak = equity;
    const Decimal drawdown = sub(peak, equity);
    if (Decimal::compare(drawdown, *dd.max_drawdown) > 0) dd.max_drawdown = drawdown;
    if (with_pct && peak.is_positive()) {
      auto hundred = Decimal::checked_mul(drawdown, Decimal::from_i64(100));
      auto pct = hundred ? Decimal::checked_div(*hundred, peak) : std::nullopt;
      // Has its own maximum, because the largest percentage and the largest amount can fall on
      // different days. A day whose percentage overflows is passed over.
      if (pct && (!max_pct || Decimal::compare(*pct, *max_pct) > 0)) max_pct = pct;
    }
  }
  // Rounded once at the end, so days are compared at full precision.
  if (with_pct && max_pct) dd.max_drawdown_pct = max_pct->round_dp(10).normalize();
  dd.max_drawdown = dd.max_drawdown->normalize();
  dd.current_drawdown = days.empty() ? Decimal{} : sub(peak, equity).normalize();
  return dd;
}

// One account's daily nets in day order, each day as a sortable number.
struct DaySeries {
  // The two vectors run in parallel: nets[i] belongs to days[i].
  std::vector<std::int64_t> days;
  std::vector<double> nets;
};

// A key for ordering, not a count of days. A day fits below 32 and month × 32 + day reaches at
// most 415, below 512, so keys sort as dates do: 15 March 2024 gives 1,036,399. Differences
// between keys mean nothing.
std::int64_t day_number(const core::NaiveDate& d) {
  return static_cast<std::int64_t>(d.year) * 512 + d.month * 32 + d.day;
}

// Days both series hold, walked in day order (the series are sorted).
template <class F>
void common_days_of(const DaySeries& a, const DaySeries& b, F&& on_common) {
  // Advances whichever side is behind, so one pass over both is enough. Days don't repeat within a
  // series, and each shared day is reported once.
  std::size_t i = 0, j = 0;
  while (i < a.days.size() && j < b.days.size()) {
    if (a.days[i] < b.days[j]) {
      ++i;
    } else if (b.days[j] < a.days[i]) {
      ++j;
    } else {
      on_common(i++, j++);
    }
  }
}

// Pearson correlation of daily net results for each pair of accounts, over the days on which both
// closed a trade. An empty cell means no figure could be given, which differs from a correlation
// of 0.
CorrelationMatrix account_correlation(const std::vector<PortfolioAccount>& accounts,
                                      std::span<const AnalysisTrade* const> closed,
                                      std::span<const core::NaiveDate> close_day) {
  CorrelationMatrix m;
  m.min_overlap = kCorrelationMinOverlap;
  // One pass over the trades for every account: each account's days summed
  // in the trades' order, as a pass of its own would.
  std::unordered_map<core::Uuid, std::size_t> slot;
  std::vector<std::map<core::NaiveDate, Decimal>> daily;
  std::vector<std::size_t> slot_of;
  slot_of.reserve(accounts.size());
  for (const PortfolioAccount& a : accounts) {
    m.account_ids.push_back(a.account.id);
    m.labels.push_back(a.account.name);
    // An account id listed twice shares one slot of daily sums, while slot_of still gets an entry
    // per listed account, so the matrix keeps the size and order of the input.
    const auto [it, fresh] = slot.try_emplace(a.account.id, daily.size());
    if (fresh) daily.emplace_back();
    slot_of.push_back(it->second);
  }
  for (std::size_t i = 0; i < closed.size(); ++i) {
    const auto it = slot.find(closed[i]->account_id);
    if (it == slot.end()) continue;
    Decimal& d = daily[it->second][close_day[i]];
    d = add(d, *closed[i]->net);
  }
  std::vector<DaySeries> series;
  series.reserve(accounts.size());
  for (std::size_t a = 0; a < accounts.size(); ++a) {
    DaySeries s;
    for (const auto& [day, net] : daily[slot_of[a]]) {
      s.days.push_back(day_number(day));
      // Days are summed exactly first and rounded to double once, after the last trade.
      s.nets.push_back(net.to_double());
    }
    series.push_back(std::move(s));
  }
  const std::size_t n = accounts.size();
  m.r.assign(n, std::vector<std::optional<double>>(n));
  m.common_days.assign(n, std::vector<std::uint32_t>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    // The diagonal holds the number of days on which the account itself closed trades.
    m.common_days[i][i] = count_u32(series[i].days.size());
    for (std::size_t j = i + 1; j < n; ++j) {
      std::size_t common = 0;
      common_days_of(series[i], series[j], [&](std::size_t, std::size_t) { ++common; });
      // Counting is symmetric, so each pair is walked once and written to both halves.
      m.common_days[i][j] = m.common_days[j][i] = count_u32(common);
    }
    if (series[i].days.size() >= kCorrelationMinOverlap) m.r[i][i] = 1.0;
  }
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (m.common_days[i][j] < kCorrelationMinOverlap) continue;
      xs.clear();
      ys.clear();
      // The two callbacks' indices point at the same day in each series, which keeps xs and ys
      // paired.
      common_days_of(series[i], series[j], [&](std::size_t a, std::size_t b) {
        xs.push_back(series[i].nets[a]);
        ys.push_back(series[j].nets[b]);
      });
      double sx = 0, sy = 0;
      for (std::size_t k = 0; k < xs.size(); ++k) {
        sx += xs[k];
        sy += ys[k];
      }
      const double count = static_cast<double>(xs.size());
      // Means come first and deviations in a second pass. For 1, 2, 3 against 2, 4, 6 the sums are
      // sxy = 4, sxx = 2 and syy = 8, so r = 4 / √16 = 1.
      const double mx = sx / count, my = sy / count;
      double sxy = 0, sxx = 0, syy = 0;
      for (std::size_t k = 0; k < xs.size(); ++k) {
        const double dx = xs[k] - mx, dy = ys[k] - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
      }
      // A series with no variation has no correlation and would divide by zero. Written as a
      // negated test so that NaN is skipped as well.
      if (!(sxx > 0) || !(syy > 0)) continue;
      // Rounding can push the quotient slightly beyond 1 in size; the clamp brings it back into
      // range.
      const double r = std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0);
      m.r[i][j] = r;
      m.r[j][i] = r;
    }
  }
  return m;
}

PortfolioResult evaluate(const PortfolioInput& in) {
  PortfolioResult r;
  // Cleaned once here, since the trade filter, the conversions and the notes below all use this
  // form.
  r.currency = upper_trimmed(in.currency);
  std::unordered_set<core::Uuid> ids;
  for (const PortfolioAccount& a : in.accounts) ids.insert(a.account.id);

  // Trade selection: the portfolio's accounts, in the reference currency.
  std::vector<const AnalysisTrade*> kept;
  std::size_t unconverted = 0;
  for (const AnalysisTrade& t : in.trades) {
    // Tested before the currency, so trades of accounts outside the portfolio don't raise the
    // count of unconverted ones.
    if (!ids.contains(t.account_id)) continue;
    // Trades are not converted here: one in another currency is counted, left out and noted.
    if (!same_code_ascii(t.currency, r.currency)) {
      ++unconverted;
      continue;
    }
    kept.push_back(&t);
  }
  if (unconverted > 0) {
    r.notes_it.push_back(unconverted == 1 ? fmt::format("1 operazione non convertita in {} esclusa", r.currency)
                                         : fmt::format("{} operazioni non convertite in {} escluse", unconverted, r.currency));
    r.quality = DataQuality::Partial;
  }
  std::vector<const AnalysisTrade*> closed;
  std::size_t without_net = 0;
  for (const AnalysisTrade* t : kept) {
    // Trades that are not closed drop out silently. A closed one without net is counted, because
    // its absence makes the figures incomplete.
    if (t->status != core::TradeStatus::Closed || !t->close_time) continue;
    if (!t->net) {
      ++without_net;
      continue;
    }
    closed.push_back(t);
    r.quality = worst_of(r.quality, t->quality);
  }
  if (without_net > 0) {
    r.notes_it.push_back(
        without_net == 1 ? std::string("1 operazione chiusa senza P&L nella valuta di riferimento esclusa")
                         : fmt::format("{} operazioni chiuse senza P&L nella valuta di riferimento escluse", without_net));
    r.quality = worst_of(r.quality, DataQuality::Partial);
  }
  const auto by_close = [](const AnalysisTrade* a, const AnalysisTrade* b) {
    if (*a->close_time != *b->close_time) return *a->close_time < *b->close_time;
    return a->trade_id < b->trade_id;
  };
  // Usually in close order already: a sorted list stays as it is, for one pass.
  if (!std::is_sorted(closed.begin(), closed.end(), by_close)) std::stable_sort(closed.begin(), closed.end(), by_close);

  // Accounts whose closed trades all lack a result: their figures are missing.
  std::unordered_map<core::Uuid, std::uint32_t> excluded_of;
  if (without_net > 0) {
    for (const AnalysisTrade* t : kept) {
      // Goes back to kept, since these trades were never put into closed.
      if (t->status == core::TradeStatus::Closed && t->close_time && !t->net) ++excluded_of[t->account_id];
    }
  }
  r.contributions = portfolio_contributions(in.accounts, closed);
  for (AccountContribution& c : r.contributions) {
    // Totals must be added up before the resets below, which empty the net and fees read here.
    r.total_net = add(*r.total_net, *c.net);
    r.total_fees = add(*r.total_fees, *c.fees);
    c.net = c.net->normalize();
    c.fees = c.fees->normalize();
    if (const auto x = excluded_of.find(c.account_id); x != excluded_of.end()) {
      c.excluded_trades = x->second;
      // With three trades excluded and none counted, the figures are missing and not zero; with
      // three excluded and five counted they stand, marked as partial.
      if (c.trades == 0) {
        c.net.reset();
        c.fees.reset();
        c.share_pct.reset();
        c.quality = DataQuality::Unavailable;
      } else {
        c.quality = worst_of(c.quality, DataQuality::Partial);
      }
    }
  }
  // The resets above came after the contributions were sorted, so accounts without figures are
  // moved to the end again. The stable form keeps the rest in order.
  std::stable_partition(r.contributions.begin(), r.contributions.end(),
                        [](const AccountContribution& c) { return c.net.has_value(); });
  r.total_net = r.total_net->normalize();
  r.total_fees = r.total_fees->normalize();
  // True when no closed trade has a usable result but some exist. A portfolio with no closed
  // trades at all keeps its zero figures.
  const bool all_excluded = closed.empty() && without_net > 0;
  if (all_excluded) {
    r.total_net.reset();
    r.total_fees.reset();
    r.notes_it.push_back(excluded_trades_reason(excluded_closed_trades(kept)));
    r.quality = DataQuality::Unavailable;
  }
  r.capital = portfolio_capital(in, r.currency);
  r.quality = worst_of(r.quality, r.capital.quality);
  // Worked out after sorting, because drawdown and correlation read days[i] as the day of
  // closed[i].
  const std::vector<core::NaiveDate> days = close_days(closed, *in.zone);
  r.drawdown = portfolio_drawdown(closed, days, in.capital);
  // The calculation over an empty list yields zeros, which would read as "no drawdown", so they
  // are cleared.
  if (all_excluded) {
    r.drawdown.max_drawdown.reset();
    r.drawdown.max_drawdown_pct.reset();
    r.drawdown.current_drawdown.reset();
  }
  r.correlation = account_correlation(in.accounts, closed, days);

  std::vector<PositionValuationInput> positions;
  for (const PositionValuationInput& p : in.positions) {
    // Open positions pass the same account filter as trades, so exposure covers the same accounts.
    if (ids.contains(p.position->account_id)) positions.push_back(p);
  }
  auto exposure = value_open_positions(positions, *in.fx, r.currency, in.as_of_ms);
  // An empty result is raised as an overflow, so that it leaves evaluate the same way as one in
  // the sums.
  if (!exposure) throw DecimalOverflow();
  r.exposure = std::move(*exposure);
  return r;
}

}  // namespace

// Runs evaluate inside guarded, so a caller gets a decimal overflow as an error value and never a
// half-filled result.
std::expected<PortfolioResult, DecimalOverflowError> evaluate_portfolio(const PortfolioInput& input) {
  return risk_arith::guarded([&] { return evaluate(input); });
}

}  // namespace kavro::engine
