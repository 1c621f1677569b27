/*
 * Picks the accounts a view covers and turns their stored amounts into one capital summary in the
 * dataset's currency. The overview walks a list of accounts such as the selection returns, builds
 * one line for each, and then adds the open positions and ledger rows held in the inputs.
 * Snapshots and ledger rows convert on the UTC day of their own time, nominal capitals and open
 * positions on that of now_ms. Totals are optional so that an unknown sum stays absent and is not
 * shown as zero. The separate nominal total is stricter: one account it cannot count leaves no
 * total at all.
 */
#include "kavro/capital/accounts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kavro/engine/common.hpp"
#include "kavro/engine/convert.hpp"

namespace kavro::capital {

using core::Decimal;

namespace {

// An account's amounts convert with its own broker rates where it has them.
std::optional<Decimal> convert_on(const engine::FxConverter& fx, const core::Uuid& account, const Decimal& amount,
                                  std::string_view from, std::string_view to, std::int64_t time_ms) {
  // The rate is that of the UTC day of time_ms, so the caller decides whether an amount is valued
  // in the past or today. The conversion's quality level is dropped here; code that needs it calls
  // fx_convert_amount itself, as the balance does.
  auto c = engine::fx_convert_amount(fx, amount, from, to, engine::utc_day_of_ms(time_ms),
                                     engine::fx_own_rates(fx, account));
  if (!c) return std::nullopt;
  return c->amount;
}

// Adds into an optional sum that absence or an overflow ends for good.
void add_or_end(std::optional<Decimal>& sum, const std::optional<Decimal>& x) {
  // Tested first so that a sum once absent stays so: 100, then an absent amount, then 50 ends
  // absent, not at 50.
  if (!sum) return;
  if (!x) {
    sum.reset();
    return;
  }
  // checked_add gives no value on overflow, so this one assignment also ends the sum.
  sum = Decimal::checked_add(*sum, *x);
}

// Adds into a sum that starts at 0 when first met; an overflow ends it.
void add_present(std::optional<Decimal>& sum, bool& ended, const Decimal& x) {
  // An empty sum has two meanings here, nothing met yet or overflowed, and the flag tells them
  // apart. Without it the amount after an overflow would start again from 0.
  if (ended) return;
  const std::optional<Decimal> s = Decimal::checked_add(sum.value_or(Decimal()), x);
  if (!s) {
    ended = true;
    sum.reset();
    return;
  }
  sum = *s;
}

}  // namespace

std::vector<db::Account> select_view_accounts(const ViewDataset& dataset, std::span<const db::AccountGroup> groups,
                                              bool demo_mode) {
  const core::TradeFilter& f = dataset.filter;
  // With no account and no group in the filter, the naming test is skipped. A filter whose groups
  // are not found in `groups`, and that names no account, selects nothing.
  const bool names_accounts = !f.account_ids.empty() || !f.group_ids.empty();
  const auto contains = [](const auto& list, const auto& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  std::vector<db::Account> out;
  for (const db::Account& a : dataset.accounts) {
    // This gate stands before the filter, so naming a demo-provider account explicitly does not
    // bring it in outside demo mode.
    if (a.provider == core::ProviderId::Demo && !demo_mode) continue;
    if (names_accounts) {
      bool named = contains(f.account_ids, a.id);
      for (std::size_t i = 0; !named && i < groups.size(); ++i) {
        // The group must be chosen by the filter and also hold the account; belonging to some
        // other group does not count.
        named = contains(f.group_ids, groups[i].id) && contains(groups[i].account_ids, a.id);
      }
      if (!named) continue;
    }
    if (!f.providers.empty() && !contains(f.providers, a.provider)) continue;
    if (!f.account_kinds.empty() && !contains(f.account_kinds, a.kind)) continue;
    out.push_back(a);
  }
  return out;
}

CapitalOverview account_balances_overview(const ViewDataset& dataset, std::span<const db::Account> accounts,
                                          const CapitalInputs& inputs, const engine::FxConverter& fx,
                                          std::int64_t now_ms) {
  CapitalOverview o;
  o.currency = dataset.currency;
  const std::string& ref = dataset.currency;
  // Owned sums start at 0 because add_or_end can only extend a sum that is present. The prop sums
  // stay absent until add_present meets a first amount.
  o.owned_balance = Decimal();
  o.owned_equity = Decimal();
  bool prop_nominal_ended = false;
  bool prop_equity_ended = false;
  bool any_personal = false;
  bool personal_without_snapshot = false;
  std::vector<std::string> missing_pairs;  // personal balances left out for lack of a rate
  std::vector<std::string> notes;

  for (const db::Account& a : accounts) {
    CapitalLine line;
    line.account_id = a.id;
    line.name = a.name;
    line.kind = a.kind;
    line.nominal_capital = a.nominal_capital;
    if (auto s = inputs.snapshots.find(a.id); s != inputs.snapshots.end()) {
      const db::EquitySnapshot& snap = s->second;
      line.currency = snap.currency;
      line.balance = snap.balance;
      line.equity = snap.equity;
      line.unrealized_pnl = snap.unrealized_pnl;
      line.as_of = snap.time;
      line.quality = snap.quality;
      if (snap.balance) {
        // Converted directly and not through convert_on, because the level of the rate is needed
        // to lower the line's quality to the worse of the two.
        if (auto c = engine::fx_convert_amount(fx, *snap.balance, snap.currency, ref,
                                               engine::utc_day_of_ms(snap.time), engine::fx_own_rates(fx, a.id))) {
          line.balance_view = c->amount;
          line.quality = engine::worst_of(snap.quality, c->level);
        } else {
          // The balance is known but left out: the rate is missing, and the
          // line says so rather than reading as complete.
          const std::string pair = engine::rate_pair_text(engine::fetchable_currency(snap.currency, fx.stablecoin_parity),
                                                          engine::fetchable_currency(ref, fx.stablecoin_parity));
          line.quality = core::DataQuality::Unavailable;
          line.note = fmt::format("Tasso di cambio {} non disponibile: saldo escluso dai totali", pair);
          // Pairs are collected for personal accounts alone, since they explain a missing owned
          // capital; for other kinds the line's own note is enough.
          if (a.kind == core::AccountKind::Personal) missing_pairs.push_back(pair);
        }
      }
      if (snap.equity) line.equity_view = convert_on(fx, a.id, *snap.equity, snap.currency, ref, snap.time);
    } else {
      line.currency = a.base_currency;
      line.note = std::string(kNoBalanceNote);
      line.quality = core::DataQuality::Unavailable;
      if (a.kind == core::AccountKind::Personal) personal_without_snapshot = true;
    }
    // The balance stands in for an equity that is missing or has no rate. With no equity and a
    // balance of 1,000, the account still adds 1,000 to its equity total.
    const std::optional<Decimal> equity_or_balance = line.equity_view ? line.equity_view : line.balance_view;
    switch (a.kind) {
      case core::AccountKind::Personal:
        // One personal account without a converted balance ends the owned balance for all of them,
        // so that a partial sum is not taken for the whole. Owned equity can outlive it, when that
        // account has a converted equity.
        any_personal = true;
        add_or_end(o.owned_balance, line.balance_view);
        add_or_end(o.owned_equity, equity_or_balance);
        break;
      case core::AccountKind::PropChallenge:
      case core::AccountKind::PropFunded:
        // A prop account without a nominal capital or a rate is passed over and the sum goes on,
        // unlike in prop_nominal_total.
        if (a.nominal_capital) {
          if (auto c = convert_on(fx, a.id, *a.nominal_capital, a.base_currency, ref, now_ms)) {
            add_present(o.prop_nominal, prop_nominal_ended, *c);
          }
        }
        if (equity_or_balance) add_present(o.prop_equity, prop_equity_ended, *equity_or_balance);
        break;
      case core::AccountKind::Demo: break;
    }
    // Demo accounts get their line but enter no total, so their gaps must not lower the overall
    // quality either.
    if (a.kind != core::AccountKind::Demo) o.quality = engine::worst_of(o.quality, line.quality);
    o.lines.push_back(std::move(line));
  }
  if (any_personal && !o.owned_balance) {
    // The note names the real cause: a balance not given, or a missing rate.
    if (personal_without_snapshot || missing_pairs.empty()) notes.emplace_back(kOwnedNotComputableNote);
    // unique removes only neighbours that are equal, hence the sort: two accounts lacking the same
    // rate then give one note.
    std::sort(missing_pairs.begin(), missing_pairs.end());
    missing_pairs.erase(std::unique(missing_pairs.begin(), missing_pairs.end()), missing_pairs.end());
    for (const std::string& pair : missing_pairs) {
      notes.push_back(
          fmt::format("Il capitale posseduto non è calcolabile: tasso di cambio {} non disponibile.", pair));
    }
  }

  // Open positions.
  if (!inputs.positions.empty()) {
    // Starts at 0 only when there are positions; with none the total stays absent.
    o.unrealized_pnl = Decimal();
    for (const db::StoredOpenPosition& p : inputs.positions) {
      std::string currency;
      if (p.position.pnl_asset) {
        // The position's own asset comes first, and the base currency of its account is the
        // fallback.
        currency = *p.position.pnl_asset;
      } else {
        for (const db::Account& a : accounts) {
          if (a.id == p.account_id) {
            currency = a.base_currency;
            break;
          }
        }
      }
      if (!p.position.unrealized_pnl) {
        // One position without a result makes the whole total unknown. add_or_end then leaves it
        // absent through the remaining positions.
        o.unrealized_pnl.reset();
        continue;
      }
      const std::optional<Decimal> c = convert_on(fx, p.account_id, *p.position.unrealized_pnl, currency, ref, now_ms);
      add_or_end(o.unrealized_pnl, c);
    }
  }

  // Money movements of the period.
  for (const db::StoredLedgerEntry& row : inputs.ledger) {
    using core::LedgerKind;
    // Each movement is valued at the rate of its own day, so a period's total can mix the rates of
    // many days.
    const std::optional<Decimal> c = convert_on(fx, row.account_id, row.amount, row.asset, ref, row.time);
    if (!c) {
      // These four kinds leave a note when they cannot be converted; a row of another kind is
      // passed over without one.
      if (row.kind == LedgerKind::Deposit || row.kind == LedgerKind::Withdrawal || row.kind == LedgerKind::Payout ||
          row.kind == LedgerKind::ChallengeFee) {
        notes.push_back(fmt::format("Movimento in {} non convertibile in {}: escluso dai totali", row.asset, ref));
      }
      continue;
    }
    Decimal* target = nullptr;
    Decimal amount = *c;
    switch (row.kind) {
      case LedgerKind::Deposit:
      case LedgerKind::TransferIn: target = &o.deposits; break;
      case LedgerKind::Withdrawal:
      case LedgerKind::TransferOut:
        target = &o.withdrawals;
        // Negated so that an amount below zero raises the total: a row of -200 adds 200 to the
        // withdrawals.
        amount = -amount;
        break;
      case LedgerKind::Payout: target = &o.payouts; break;
      case LedgerKind::ChallengeFee:
        target = &o.challenge_fees;
        amount = -amount;
        break;
      case LedgerKind::ChallengeRefund:
        // The same negation as for a fee lets a refund reduce it: a fee row of -300 and a refund
        // row of 100 leave 200.
        target = &o.challenge_fees;
        amount = -amount;
        break;
      default: break;
    }
    // Kinds without a target, such as those reaching the default case, belong to none of the four
    // totals.
    if (target == nullptr) continue;
    // A row that would overflow its total is left out of it.
    if (auto s = Decimal::checked_add(*target, amount)) *target = *s;
  }
  for (std::optional<Decimal>* x : {&o.owned_balance, &o.owned_equity, &o.prop_nominal, &o.prop_equity,
                                     &o.unrealized_pnl}) {
    // Absent sums are skipped, as dereferencing an empty optional is undefined.
    if (*x) **x = (*x)->normalize();
  }
  o.deposits = o.deposits.normalize();
  o.withdrawals = o.withdrawals.normalize();
  o.payouts = o.payouts.normalize();
  o.challenge_fees = o.challenge_fees.normalize();

  // Ten rows in the same asset without a rate produce ten equal notes; sorting and unique leave
  // one. The notes therefore come out in text order, not in the order of their causes.
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  o.notes_it = std::move(notes);
  // Without a personal account the two sums still hold their starting 0, which would read as an
  // owned capital of zero, so they are made absent.
  if (!any_personal) {
    o.owned_balance.reset();
    o.owned_equity.reset();
  }
  return o;
}

std::optional<Decimal> prop_nominal_total(std::span<const db::Account> accounts, const engine::FxConverter& fx,
                                          std::string_view currency, std::int64_t now_ms) {
  // Without this guard an empty list would give a total of 0 instead of none.
  if (accounts.empty()) return std::nullopt;
  // Kinds are checked for the whole list before any conversion, so a mixed list ends without
  // looking up a rate.
  for (const db::Account& a : accounts) {
    if (!is_prop(a.kind)) return std::nullopt;
  }
  Decimal sum;
  // All or nothing: 50,000 and 100,000 give 150,000, but if the second has no rate the result is
  // absent, not 50,000. A percentage measured against a partial base would come out too large.
  for (const db::Account& a : accounts) {
    if (!a.nominal_capital) return std::nullopt;
    const std::optional<Decimal> c = convert_on(fx, a.id, *a.nominal_capital, a.base_currency, currency, now_ms);
    if (!c) return std::nullopt;
    const std::optional<Decimal> s = Decimal::checked_add(sum, *c);
    if (!s) return std::nullopt;
    sum = *s;
  }
  return sum.normalize();
}

}  // namespace kavro::capital
