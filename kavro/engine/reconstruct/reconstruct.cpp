#include "kavro/engine/reconstruct/reconstruct.hpp"

#include <algorithm>
#include <queue>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/core.h>

#include "kavro/core/fingerprint.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/engine/reconstruct/arith.hpp"
#include "kavro/engine/reconstruct/harmonic.hpp"
#include "kavro/engine/reconstruct/levels.hpp"
#include "kavro/engine/reconstruct/walk.hpp"

namespace kavro::engine {

using core::Direction;
using core::LedgerKind;
using core::LegRole;
using core::MarketType;
using core::PositionSide;
using core::ProviderId;
using core::ReconstructionMethod;
using namespace detail;

namespace {

bool is_metatrader_like(ProviderId p) {
  return p == ProviderId::Metatrader4 || p == ProviderId::Metatrader5 || p == ProviderId::Ctrader;
}

// Brokers whose contract specifications are checked only on forex and CFDs.
bool is_spec_checked_broker(ProviderId p) {
  switch (p) {
    case ProviderId::InteractiveBrokers:
    case ProviderId::Oanda:
    case ProviderId::Tradovate:
    case ProviderId::Ninjatrader:
    case ProviderId::GenericImport:
    case ProviderId::Manual:
    case ProviderId::Demo:
    case ProviderId::ReferenceData: return true;
    default: return false;
  }
}

void lower_quality(DataQuality& q, DataQuality to) { q = worse_quality(q, to); }

void push_unique(std::vector<std::string>& notes, std::string_view note) {
  if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.emplace_back(note);
}

std::optional<std::string_view> opt_view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

const Decimal& sign_of(Direction d) {
  static const Decimal kMinusOne = Decimal::from_i64(-1);
  return d == Direction::Long ? kOne : kMinusOne;
}

// The currency of P&L computed from prices.
std::string instrument_pnl_currency(const Instrument& inst, const Account& acct) {
  const std::optional<std::string>& first = inst.inverse ? inst.base : inst.settle;
  if (first) return trim_upper(*first);
  const std::optional<std::string>& second = inst.inverse ? inst.settle : inst.quote;
  if (second) return trim_upper(*second);
  return trim_upper(acct.base_currency);
}

bool is_cost_kind(LedgerKind k) {
  switch (k) {
    case LedgerKind::Commission:
    case LedgerKind::Funding:
    case LedgerKind::Swap:
    case LedgerKind::Interest:
    case LedgerKind::Rebate:
    case LedgerKind::Fee: return true;
    default: return false;
  }
}

CostBucket& bucket_for(TradeDraft& d, LedgerKind k) {
  switch (k) {
    case LedgerKind::Commission:
    case LedgerKind::Rebate: return d.commission;
    case LedgerKind::Funding: return d.funding;
    case LedgerKind::Swap: return d.swap;
    default: return d.other_fees;
  }
}

bool open_at(const TradeDraft& d, std::int64_t t) {
  return d.open_time < t && (!d.close_time || *d.close_time >= t);
}

void add_ledger_cost(const ReconstructionInput& in, TradeDraft& d, const LedgerEntry& e) {
  const FeeContext ctx = fee_context(in, d);
  CostEntry c = account_trade_fees(ctx, -e.amount, std::string_view(e.asset), std::nullopt, e.time);
  merge_cost_item(bucket_for(d, e.kind), std::move(c));
  d.ledger_ids.push_back(e.id);
}

}  // namespace

bool is_crypto_exchange(ProviderId p) {
  switch (p) {
    case ProviderId::Binance:
    case ProviderId::Bybit:
    case ProviderId::Okx:
    case ProviderId::Kraken:
    case ProviderId::Coinbase:
    case ProviderId::Bitget:
    case ProviderId::Kucoin: return true;
    default: return false;
  }
}

bool reports_pnl_net_of_commissions(const Execution& e) { return e.stream == kNetOfCommissionStream; }

// ---- entry ------------------------------------------------------------------------

std::vector<const Execution*> select_executions(const ReconstructionInput& in,
                                                std::vector<ReconstructionWarning>& warnings) {
  const Instrument& inst = *in.instrument;
  std::vector<const Execution*> kept;
  kept.reserve(in.executions.size());
  std::size_t of_instrument = 0;
  bool foreign_account = false;
  for (const Execution& e : in.executions) {
    const bool same = e.instrument_id == inst.id || (e.market == inst.market && ascii_iequals(e.symbol, inst.symbol));
    if (!same) continue;
    ++of_instrument;
    if (e.account_id != in.account->id) {
      foreign_account = true;
      continue;
    }
    kept.push_back(&e);
  }
  if (foreign_account) warnings.push_back(make_warning(warning::kForeignAccount));
  if (of_instrument < in.executions.size()) warnings.push_back(make_warning(warning::kForeignInstrument));
  // The loaders give (time, id) order already; sorting then only allocates.
  const auto before = [](const Execution* a, const Execution* b) {
    return a->time != b->time ? a->time < b->time : a->id < b->id;
  };
  if (!std::is_sorted(kept.begin(), kept.end(), before)) std::stable_sort(kept.begin(), kept.end(), before);
  if (inst.inverse) {
    std::vector<const Execution*> priced;
    priced.reserve(kept.size());
    for (const Execution* e : kept) {
      if (e->price.is_positive()) {
        priced.push_back(e);
      } else {
        warnings.push_back(make_warning(warning::kInversePriceNotPositive, e->id));
      }
    }
    kept = std::move(priced);
  }
  return kept;
}

ReconstructionMethod choose_method(const ReconstructionInput& in, ExecutionList execs) {
  const auto& mode = in.account->position_mode;
  const bool hedging_or_absent = !mode || *mode == core::PositionMode::Hedging;
  const bool all_ids = !execs.empty() && std::all_of(execs.begin(), execs.end(), [](const Execution* e) {
    return e->position_external_id.has_value();
  });
  const bool any_entry_kind =
      std::any_of(execs.begin(), execs.end(), [](const Execution* e) { return e->entry.has_value(); });
  if (all_ids && hedging_or_absent && (any_entry_kind || !is_crypto_exchange(in.account->provider))) {
    return ReconstructionMethod::PositionId;
  }
  if (mode && *mode == core::PositionMode::Hedging &&
      std::any_of(execs.begin(), execs.end(),
                  [](const Execution* e) { return e->position_side != PositionSide::Both; })) {
    return ReconstructionMethod::HedgeSide;
  }
  return ReconstructionMethod::NetFlatToFlat;
}

namespace {

// The wallet of a fill or a ledger row of `stream` on `symbol`.
std::string wallet_scope(std::string_view stream, std::string_view symbol) {
  if (stream != kIsolatedMarginStream) return {};
  return fmt::format("{}:{}", kIsolatedMarginStream, trim_upper(symbol));
}

}  // namespace

std::string position_scope(const Execution& e) { return wallet_scope(e.stream, e.symbol); }

namespace {

// The method's groups of the fills at `indices` (one wallet's).
void add_groups(const ReconstructionInput& in, ExecutionList execs, ReconstructionMethod method,
                std::span<const std::size_t> indices, std::vector<PositionGroup>& groups) {
  const bool spot = in.instrument->market == MarketType::Spot;
  const DirectionRestriction net_restriction = spot ? DirectionRestriction::LongOnly : DirectionRestriction::Any;
  if (method == ReconstructionMethod::PositionId) {
    std::unordered_map<std::string_view, std::size_t> by_id;
    for (const std::size_t i : indices) {
      const std::string& id = *execs[i]->position_external_id;
      auto [it, inserted] = by_id.try_emplace(id, groups.size());
      if (inserted) groups.push_back(PositionGroup{{}, DirectionRestriction::Any, id});
      groups[it->second].indices.push_back(i);
    }
    return;
  }
  if (method == ReconstructionMethod::HedgeSide) {
    PositionGroup sides[3] = {{{}, DirectionRestriction::LongOnly, std::nullopt},
                              {{}, DirectionRestriction::ShortOnly, std::nullopt},
                              {{}, net_restriction, std::nullopt}};
    for (const std::size_t i : indices) {
      const PositionSide ps = execs[i]->position_side;
      sides[ps == PositionSide::Long ? 0 : ps == PositionSide::Short ? 1 : 2].indices.push_back(i);
    }
    for (auto& g : sides) {
      if (!g.indices.empty()) groups.push_back(std::move(g));
    }
    return;
  }
  groups.push_back(PositionGroup{{indices.begin(), indices.end()}, net_restriction, std::nullopt});
}

}  // namespace

std::vector<PositionGroup> form_groups(const ReconstructionInput& in, ExecutionList execs,
                                       ReconstructionMethod method) {
  // Separate wallets hold separate positions: the fills of each wallet are
  // grouped on their own, wallets in the order of their first fill.
  std::vector<std::string> scopes;
  std::vector<std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < execs.size(); ++i) {
    std::string scope = position_scope(*execs[i]);
    auto it = std::find(scopes.begin(), scopes.end(), scope);
    if (it == scopes.end()) {
      scopes.push_back(std::move(scope));
      members.emplace_back();
      it = scopes.end() - 1;
    }
    members[static_cast<std::size_t>(it - scopes.begin())].push_back(i);
  }
  std::vector<PositionGroup> groups;
  if (members.empty()) members.emplace_back();
  for (const auto& m : members) add_groups(in, execs, method, m, groups);
  return groups;
}

// ---- costs --------------------------------------------------------------------------

FeeContext fee_context(const ReconstructionInput& in, const TradeDraft& draft) {
  FeeContext ctx{draft.pnl_currency, in.fx, opt_view(in.instrument->base), opt_view(in.instrument->quote),
                 !is_crypto_exchange(in.account->provider)};
  if (in.fx != nullptr && in.account != nullptr) ctx.own_fx = fx_own_rates(*in.fx, in.account->id);
  return ctx;
}

CostEntry fee_note_text(const FeeContext& ctx, const Decimal& amount, std::string_view asset, std::int64_t time_ms) {
  const std::string code = trim_upper(asset);
  std::optional<FxQuote> q;
  if (ctx.fx != nullptr) q = fx_cross_rate(*ctx.fx, asset, ctx.pnl_currency, utc_day_of_ms(time_ms), ctx.own_fx);
  if (!q) {
    return CostMissing{fmt::format("Costo in {} non convertibile in {}: escluso dal totale", code, ctx.pnl_currency)};
  }
  return CostEstimated{fmt::format("Costo in {} convertito in {} con prezzo storico del {} (stima)", code,
                                   ctx.pnl_currency, core::format_day_key(q->rate_day)),
                       mul(amount, q->rate)};
}

CostEntry account_trade_fees(const FeeContext& ctx, const Decimal& amount, std::optional<std::string_view> asset,
                             std::optional<Decimal> price, std::int64_t time_ms) {
  if (amount.is_zero()) return CostExact{kZero};
  if (!asset || core::trim_white_space(*asset).empty()) {
    if (ctx.no_currency_is_pnl) return CostExact{amount};
    return CostMissing{"Valuta della commissione non indicata: commissione esclusa dal totale"};
  }
  if (currency_eq(*asset, ctx.pnl_currency)) return CostExact{amount};
  if (price && price->is_positive() && ctx.base) {
    if (currency_eq(*asset, *ctx.base)) {
      const Decimal v = mul(amount, *price);
      if (ctx.quote) {
        if (currency_eq(*ctx.quote, ctx.pnl_currency)) return CostExact{v};
        return fee_note_text(ctx, v, *ctx.quote, time_ms);
      }
      return fee_note_text(ctx, amount, *asset, time_ms);
    }
    if (ctx.quote && currency_eq(*asset, *ctx.quote) && currency_eq(*ctx.base, ctx.pnl_currency)) {
      return CostExact{div(amount, *price)};
    }
  }
  return fee_note_text(ctx, amount, *asset, time_ms);
}

void merge_cost_item(CostBucket& bucket, CostEntry entry) {
  if (auto* e = std::get_if<CostExact>(&entry)) {
    bucket.total = add(bucket.total, e->amount);
  } else if (auto* s = std::get_if<CostEstimated>(&entry)) {
    bucket.total = add(bucket.total, s->amount);
    bucket.mark = worse_quality(bucket.mark.value_or(DataQuality::Complete), DataQuality::Estimated);
    bucket.notes.push_back(std::move(s->note));
  } else {
    auto& m = std::get<CostMissing>(entry);
    bucket.mark = worse_quality(bucket.mark.value_or(DataQuality::Complete), DataQuality::Partial);
    bucket.notes.push_back(std::move(m.note));
  }
}

// ---- finalisation -------------------------------------------------------------------

TradeDraft finalize_trade(const ReconstructionInput& in, ExecutionList execs, WalkedSegment segment,
                          const std::optional<std::string>& position_key) {
  const Instrument& inst = *in.instrument;
  const Account& acct = *in.account;
  const ProviderId provider = acct.provider;
  TradeDraft d;
  d.segment = std::move(segment);
  const WalkedSegment& seg = d.segment;
  const auto& legs = seg.legs;
  d.leg_pnl.assign(legs.size(), std::nullopt);

  // 1. contract size and starting quality
  const bool cs_valid = inst.contract_size.is_positive();
  const Decimal cs = cs_valid ? inst.contract_size : kOne;
  for (const auto& l : legs) lower_quality(d.quality, execs[l.execution_index]->quality);
  std::vector<std::string> notes = seg.notes;
  if (!cs_valid) {
    lower_quality(d.quality, DataQuality::Partial);
    notes.emplace_back("Dimensione del contratto non valida: usato 1");
  }

  // 2. P&L source and currency. A reported P&L that is net of commissions
  // does not count as a gross: such exits leave the source to the prices.
  std::size_t exits = 0;
  std::size_t reported = 0;
  std::size_t reported_net = 0;
  for (const auto& l : legs) {
    if (l.role != LegRole::Exit) continue;
    ++exits;
    if (!l.realized_pnl) continue;
    ++reported;
    if (reports_pnl_net_of_commissions(*execs[l.execution_index])) ++reported_net;
  }
  const bool all_reported = exits > 0 && reported == exits;
  const bool all_reported_net = all_reported && reported_net == exits;
  const std::size_t reported_gross = reported - reported_net;
  const bool all_reported_gross = exits > 0 && reported_gross == exits;
  const bool some_reported_gross = reported_gross > 0;
  if (is_crypto_exchange(provider) || provider == ProviderId::Demo) {
    d.pnl_source = PnlSource::FromPrices;
    d.pnl_currency = instrument_pnl_currency(inst, acct);
  } else if (all_reported_gross) {
    d.pnl_source = PnlSource::Reported;
    std::optional<std::string> asset;
    for (const auto& l : legs) {
      if (l.role == LegRole::Exit && execs[l.execution_index]->pnl_asset) {
        asset = execs[l.execution_index]->pnl_asset;
        break;
      }
    }
    d.pnl_currency = trim_upper(asset ? *asset : acct.base_currency);
  } else if (exits == 0 && is_metatrader_like(provider)) {
    d.pnl_source = PnlSource::Reported;
    d.pnl_currency = trim_upper(acct.base_currency);
  } else if (some_reported_gross) {
    d.pnl_source = PnlSource::Incomplete;
    d.pnl_currency = instrument_pnl_currency(inst, acct);
  } else {
    d.pnl_source = PnlSource::FromPrices;
    d.pnl_currency = instrument_pnl_currency(inst, acct);
  }

  // 3. gross P&L per exit leg
  bool gross_computed = false;
  if (d.pnl_source == PnlSource::Reported) {
    for (std::size_t i = 0; i < legs.size(); ++i) {
      if (legs[i].role == LegRole::Exit) d.leg_pnl[i] = legs[i].realized_pnl;
    }
    gross_computed = true;
  } else if (d.pnl_source == PnlSource::Incomplete) {
    lower_quality(d.quality, DataQuality::Partial);
    notes.emplace_back("P&L riportato dal broker mancante su alcune chiusure: P&L lordo non determinabile");
  } else if (!seg.opened_before_history) {
    gross_computed = true;
    const Decimal& s = sign_of(seg.direction);
    Decimal entry_qty;
    Decimal entry_value;
    Decimal open_qty;
    std::size_t last_exit = legs.size();
    for (std::size_t i = 0; i < legs.size(); ++i) {
      const WalkLeg& l = legs[i];
      const Decimal& price = execs[l.execution_index]->price;
      if (l.role == LegRole::Entry) {
        entry_qty = add(entry_qty, l.qty);
        entry_value = add(entry_value, inst.inverse ? div(l.qty, price) : mul(l.qty, price));
        open_qty = add(open_qty, l.counted_qty);
        continue;
      }
      last_exit = i;
      if (!open_qty.is_positive() || entry_qty.is_zero()) continue;
      const Decimal closed = std::min(l.counted_qty, open_qty);
      const Decimal average = div(entry_value, entry_qty);
      const Decimal move = inst.inverse ? sub(average, div(kOne, price)) : sub(price, average);
      d.leg_pnl[i] = mul(mul(mul(closed, cs), move), s).round_dp(16);
      if (closed >= open_qty) {
        entry_qty = kZero;
        entry_value = kZero;
        open_qty = kZero;
      } else {
        const Decimal f = div(closed, open_qty);
        entry_qty = sub(entry_qty, mul(entry_qty, f));
        entry_value = sub(entry_value, mul(entry_value, f));
        open_qty = sub(open_qty, closed);
      }
    }
    // A closed linear trade whose quantities balance: the exits add up to the
    // exact price difference.
    if (!inst.inverse && seg.closed && last_exit < legs.size()) {
      bool plain = true;
      Decimal entries_qty;
      Decimal exits_qty;
      Decimal entries_value;
      Decimal exits_value;
      for (const auto& l : legs) {
        if (l.qty != l.counted_qty) {
          plain = false;
          break;
        }
        const Decimal v = mul(l.qty, execs[l.execution_index]->price);
        if (l.role == LegRole::Entry) {
          entries_qty = add(entries_qty, l.qty);
          entries_value = add(entries_value, v);
        } else {
          exits_qty = add(exits_qty, l.qty);
          exits_value = add(exits_value, v);
        }
      }
      if (plain && entries_qty == exits_qty) {
        const Decimal total = mul(mul(cs, s), sub(exits_value, entries_value));
        Decimal others;
        for (std::size_t i = 0; i < legs.size(); ++i) {
          if (i != last_exit && d.leg_pnl[i]) others = add(others, *d.leg_pnl[i]);
        }
        d.leg_pnl[last_exit] = sub(total, others);
      }
    }
    if (is_metatrader_like(provider) ||
        (is_spec_checked_broker(provider) && (inst.market == MarketType::Forex || inst.market == MarketType::Cfd))) {
      lower_quality(d.quality, DataQuality::Estimated);
      notes.emplace_back("P&L calcolato dai prezzi: specifiche del contratto non verificate");
    }
  }

  // 4. gross and reported totals
  if (gross_computed) {
    Decimal g;
    for (const auto& p : d.leg_pnl) {
      if (p) g = add(g, *p);
    }
    d.gross_pnl = g.normalize();
  }
  if (all_reported) {
    Decimal r;
    for (const auto& l : legs) {
      if (l.role == LegRole::Exit) r = add(r, *l.realized_pnl);
    }
    d.reported_pnl = r;
  }

  // 5. history note
  if (seg.opened_before_history && !seg.opened_at_gap) {
    lower_quality(d.quality, DataQuality::Partial);
    notes.emplace_back(seg.direction == Direction::Long && inst.market == MarketType::Spot
                           ? "Storico incompleto: acquisti precedenti all'inizio dello storico"
                           : "Storico incompleto: apertura della posizione precedente all'inizio dello storico");
  }

  // 8. costs from the fills
  const FeeContext ctx = fee_context(in, d);
  bool missing_fee = false;
  for (const auto& l : legs) {
    const Execution& e = *execs[l.execution_index];
    if (l.fee) {
      merge_cost_item(d.commission, account_trade_fees(ctx, *l.fee, opt_view(e.fee_asset), e.price, e.time));
    } else {
      missing_fee = true;
    }
    if (l.swap) {
      merge_cost_item(d.swap, account_trade_fees(ctx, -*l.swap, std::string_view(acct.base_currency), std::nullopt,
                                                 e.time));
    }
  }
  if (missing_fee) {
    d.commission.mark = worse_quality(d.commission.mark.value_or(DataQuality::Complete), DataQuality::Partial);
    push_unique(d.commission.notes, "Commissione non riportata per alcuni eseguiti");
  }

  // 6. computed against reported (after the fill costs: a reported P&L net
  // of commissions is compared with the gross less the fills' commissions).
  // The note is the last of the draft's own notes.
  if (d.pnl_source == PnlSource::FromPrices && d.gross_pnl && d.reported_pnl) {
    bool same_currency = true;
    for (const auto& l : legs) {
      const auto& asset = execs[l.execution_index]->pnl_asset;
      if (l.role == LegRole::Exit && asset && !currency_eq(*asset, d.pnl_currency)) {
        same_currency = false;
        break;
      }
    }
    if (same_currency) {
      const Decimal computed = all_reported_net ? sub(*d.gross_pnl, d.commission.total) : *d.gross_pnl;
      const Decimal pct = div(mul(d.reported_pnl->abs(), in.pnl_pct_tolerance), Decimal::from_i64(100));
      const Decimal tol = std::max(in.pnl_abs_tolerance, pct);
      if (sub(computed, *d.reported_pnl).abs() > tol) {
        notes.push_back(fmt::format("P&L calcolato ({}) diverso dal P&L riportato dal provider ({})",
                                    computed.normalize(), d.reported_pnl->normalize()));
      }
    }
  }
  d.quality_notes = std::move(notes);

  // 12. position id and times
  if (position_key) {
    d.position_external_id = position_key;
  } else {
    for (const auto& l : legs) {
      if (execs[l.execution_index]->position_external_id) {
        d.position_external_id = execs[l.execution_index]->position_external_id;
        break;
      }
    }
  }
  d.open_time = legs.empty() ? 0 : execs[legs.front().execution_index]->time;
  if (seg.closed && !legs.empty()) d.close_time = execs[legs.back().execution_index]->time;
  return d;
}

// ---- ledger attribution ---------------------------------------------------------------

void attribute_ledger(const ReconstructionInput& in, ExecutionList execs, std::vector<TradeDraft>& drafts,
                      std::vector<ReconstructionWarning>& warnings, std::vector<std::int64_t>& unattributed) {
  const Instrument& inst = *in.instrument;
  std::vector<const LedgerEntry*> entries;
  entries.reserve(in.ledger_entries.size());
  for (const auto& e : in.ledger_entries) entries.push_back(&e);
  const auto before = [](const LedgerEntry* a, const LedgerEntry* b) {
    return a->time != b->time ? a->time < b->time : a->id < b->id;
  };
  if (!std::is_sorted(entries.begin(), entries.end(), before)) std::stable_sort(entries.begin(), entries.end(), before);

  // External id -> the first draft (in draft order) with a leg of it, and
  // whether in that draft one of its executions carries its own fee.
  struct FirstDraft {
    std::size_t draft;
    bool has_fee;
  };
  // Each map is built only when some entry names a fill or a position: most
  // ledgers (funding by time) need neither, and the fill map holds every fill.
  const bool names_fills = std::any_of(entries.begin(), entries.end(), [](const LedgerEntry* e) {
    return e->related_execution_external_id.has_value();
  });
  const bool names_positions = std::any_of(entries.begin(), entries.end(), [](const LedgerEntry* e) {
    return e->related_position_external_id.has_value();
  });
  std::unordered_map<std::string_view, FirstDraft> by_external;
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_position;
  for (std::size_t d = 0; d < drafts.size(); ++d) {
    if (names_fills) {
      for (const auto& l : drafts[d].segment.legs) {
        const Execution& e = *execs[l.execution_index];
        auto [it, inserted] = by_external.try_emplace(e.external_id, FirstDraft{d, e.fee.has_value()});
        if (!inserted && it->second.draft == d && e.fee) it->second.has_fee = true;
      }
    }
    if (names_positions && drafts[d].position_external_id) by_position[*drafts[d].position_external_id].push_back(d);
  }

  // The wallet of each draft, kept only when some fill lies in a wallet of
  // its own (position_scope): elsewhere every draft shares the one wallet.
  std::vector<std::string> draft_scopes;
  for (std::size_t d = 0; d < drafts.size(); ++d) {
    std::string scope = position_scope(*execs[drafts[d].segment.legs.front().execution_index]);
    if (!scope.empty() && draft_scopes.empty()) draft_scopes.resize(drafts.size());
    if (!draft_scopes.empty()) draft_scopes[d] = std::move(scope);
  }
  const auto ledger_scope = [&](const LedgerEntry& e) {
    return wallet_scope(e.stream, e.symbol ? *e.symbol : inst.symbol);
  };

  // Sweep over time for "open at t": drafts join once open_time < t and
  // leave once close_time < t. Entries come in ascending time.
  std::vector<std::size_t> by_open(drafts.size());
  for (std::size_t d = 0; d < drafts.size(); ++d) by_open[d] = d;
  std::stable_sort(by_open.begin(), by_open.end(),
                   [&](std::size_t a, std::size_t b) { return drafts[a].open_time < drafts[b].open_time; });
  using Closing = std::pair<std::int64_t, std::size_t>;
  std::priority_queue<Closing, std::vector<Closing>, std::greater<>> closing;
  std::set<std::size_t> active;
  std::size_t next_open = 0;
  auto advance_to = [&](std::int64_t t) {
    while (next_open < by_open.size() && drafts[by_open[next_open]].open_time < t) {
      const std::size_t d = by_open[next_open++];
      active.insert(d);
      if (drafts[d].close_time) closing.emplace(*drafts[d].close_time, d);
    }
    while (!closing.empty() && closing.top().first < t) {
      active.erase(closing.top().second);
      closing.pop();
    }
  };

  for (const LedgerEntry* e : entries) {
    const bool tax = e->kind == LedgerKind::Tax;
    if ((!is_cost_kind(e->kind) && !tax) || e->account_id != in.account->id) continue;
    std::optional<std::size_t> match;
    if (e->related_execution_external_id) {
      const auto it = by_external.find(*e->related_execution_external_id);
      if (it != by_external.end()) match = it->second.draft;
    }
    // A tax is a cost of the fill it names; one that names none stays a
    // plain ledger row of the account.
    if (tax && !match) continue;
    if (!e->instrument_id || *e->instrument_id != inst.id) {
      if (!match && !(e->symbol && ascii_iequals(*e->symbol, inst.symbol))) continue;
    }
    if (match) {
      TradeDraft& d = drafts[*match];
      const bool commission_like = e->kind == LedgerKind::Commission || e->kind == LedgerKind::Rebate;
      if (commission_like && by_external.find(*e->related_execution_external_id)->second.has_fee) {
        d.ledger_ids.push_back(e->id);
      } else {
        add_ledger_cost(in, d, *e);
      }
      continue;
    }
    if (!e->related_position_external_id) {
      if (e->kind == LedgerKind::Commission || e->kind == LedgerKind::Rebate || e->kind == LedgerKind::Fee) {
        unattributed.push_back(e->id);
        continue;
      }
      advance_to(e->time);
      // Interest of an isolated pair is that wallet's; the other wallet's
      // position open beside it is no candidate.
      std::set<std::size_t> of_wallet;
      const std::set<std::size_t>* candidates = &active;
      if (!draft_scopes.empty() && !active.empty()) {
        const std::string scope = ledger_scope(*e);
        for (const std::size_t d : active) {
          if (draft_scopes[d] == scope) of_wallet.insert(d);
        }
        candidates = &of_wallet;
      }
      if (candidates->empty()) {
        unattributed.push_back(e->id);
      } else if (candidates->size() > 1) {
        warnings.push_back(make_warning(warning::kAmbiguousLedger));
        for (const std::size_t d : *candidates) {
          lower_quality(drafts[d].quality, DataQuality::Partial);
          push_unique(drafts[d].quality_notes, kAmbiguousFundingNote);
        }
        unattributed.push_back(e->id);
      } else {
        add_ledger_cost(in, drafts[*candidates->begin()], *e);
      }
      continue;
    }
    const auto it = by_position.find(*e->related_position_external_id);
    if (it == by_position.end()) {
      unattributed.push_back(e->id);
      continue;
    }
    std::size_t chosen = it->second.front();
    for (const std::size_t d : it->second) {
      if (open_at(drafts[d], e->time)) {
        chosen = d;
        break;
      }
    }
    add_ledger_cost(in, drafts[chosen], *e);
  }
  if (!unattributed.empty()) warnings.push_back(make_warning(warning::kUnattributedLedger));
}

// ---- trade building --------------------------------------------------------------------

std::optional<Decimal> average_fill_price(std::span<const WalkLeg* const> legs, ExecutionList execs, bool inverse) {
  if (inverse) {
    // Fills all at one price average to that price; otherwise the exact
    // harmonic mean (harmonic.hpp), never a sum of rounded quotients.
    Decimal q;
    bool one_price = true;
    for (const WalkLeg* l : legs) {
      const Decimal& price = execs[l->execution_index]->price;
      if (price.is_zero()) return std::nullopt;
      q = add(q, l->qty);
      one_price = one_price && price == execs[legs.front()->execution_index]->price;
    }
    if (q.is_zero()) return std::nullopt;
    if (one_price) return execs[legs.front()->execution_index]->price;
    HarmonicMean mean;
    for (const WalkLeg* l : legs) mean.add(l->qty, execs[l->execution_index]->price);
    return mean.value();
  }
  Decimal q;
  Decimal acc;
  for (const WalkLeg* l : legs) {
    q = add(q, l->qty);
    acc = add(acc, mul(l->qty, execs[l->execution_index]->price));
  }
  if (q.is_zero()) return std::nullopt;
  return div(acc, q);
}

std::vector<Trade> build_trades(const ReconstructionInput& in, ExecutionList execs, ReconstructionMethod method,
                                std::vector<TradeDraft> drafts, std::vector<ReconstructionWarning>& warnings) {
  const Instrument& inst = *in.instrument;
  const Account& acct = *in.account;
  const Decimal cs = inst.contract_size.is_positive() ? inst.contract_size : kOne;
  const std::string account_text = acct.id.to_string();
  const std::string instrument_text = fmt::format("{}:{}", inst.symbol, core::as_str(inst.market));

  // Order levels by order id: the earliest (first on equal times) and the first listed.
  std::unordered_map<std::string_view, const OrderLevel*> earliest;
  std::unordered_map<std::string_view, const OrderLevel*> first_listed;
  for (const auto& ol : in.order_levels) {
    auto [it, inserted] = earliest.try_emplace(ol.order_external_id, &ol);
    if (!inserted && ol.created_at < it->second->created_at) it->second = &ol;
    first_listed.try_emplace(ol.order_external_id, &ol);
  }
  const bool events_ordered = events_sorted(in.level_events);

  std::vector<Trade> trades;
  trades.reserve(drafts.size());
  // Views of the keys already given: the output's capacity is reserved, so
  // the strings they point into never move.
  std::unordered_set<std::string_view> keys;
  keys.reserve(drafts.size());
  std::vector<const WalkLeg*> entry_legs;
  std::vector<const WalkLeg*> exit_legs;
  for (TradeDraft& d : drafts) {
    const WalkedSegment& seg = d.segment;
    entry_legs.clear();
    exit_legs.clear();
    for (const auto& l : seg.legs) (l.role == LegRole::Entry ? entry_legs : exit_legs).push_back(&l);

    Trade& t = trades.emplace_back();
    t.account_id = acct.id;
    t.instrument_id = inst.id;
    t.symbol = inst.symbol;
    t.market = inst.market;
    t.asset_class = inst.asset_class;
    t.direction = seg.direction;
    t.status = seg.closed ? core::TradeStatus::Closed : core::TradeStatus::Open;
    t.open_time = d.open_time;
    t.close_time = d.close_time;
    t.contract_size = cs;
    t.method = method;

    // 2. quantities and averages
    Decimal entry_qty;
    for (const WalkLeg* l : entry_legs) entry_qty = add(entry_qty, l->qty);
    Decimal exit_qty;
    for (const WalkLeg* l : exit_legs) exit_qty = add(exit_qty, l->qty);
    t.entry_qty = entry_qty.normalize();
    t.exit_qty = exit_qty.normalize();
    t.max_qty = seg.max_qty.normalize();
    const auto avg_entry = average_fill_price(entry_legs, execs, inst.inverse);
    t.avg_entry = avg_entry ? avg_entry->normalize() : kZero;
    if (!exit_legs.empty()) {
      if (auto a = average_fill_price(exit_legs, execs, inst.inverse)) t.avg_exit = a->normalize();
    }

    // 3. notes and quality
    t.quality_notes = std::move(d.quality_notes);
    t.quality = d.quality;
    for (const CostBucket* b : {&d.commission, &d.funding, &d.swap, &d.other_fees}) {
      for (const auto& n : b->notes) push_unique(t.quality_notes, n);
      if (b->mark) t.quality = worse_quality(t.quality, *b->mark);
    }

    // 4. costs and net
    t.commission = d.commission.total.normalize();
    t.funding = d.funding.total.normalize();
    t.swap = d.swap.total.normalize();
    t.other_fees = d.other_fees.total.normalize();
    const Decimal total_costs = add(add(add(t.commission, t.funding), t.swap), t.other_fees);
    t.gross_pnl = d.gross_pnl;
    if (d.gross_pnl) t.net_pnl = sub(*d.gross_pnl, total_costs).normalize();
    t.pnl_currency = d.pnl_currency;
    if (d.reported_pnl) t.reported_pnl = d.reported_pnl->normalize();

    // 5. realisations
    t.realizations.reserve(exit_legs.size());
    Decimal w;
    for (const WalkLeg* l : exit_legs) w = add(w, l->counted_qty);
    const bool with_net = seg.closed && d.gross_pnl && !w.is_zero();
    Decimal shared;
    std::size_t exits_seen = 0;
    for (std::size_t i = 0; i < seg.legs.size(); ++i) {
      const WalkLeg& l = seg.legs[i];
      if (l.role != LegRole::Exit) continue;
      ++exits_seen;
      const Execution& e = *execs[l.execution_index];
      TradeRealization r;
      r.execution_id = e.id;
      r.time = e.time;
      r.qty = l.qty;
      if (d.leg_pnl[i]) r.gross = d.leg_pnl[i]->normalize();
      if (with_net) {
        Decimal share;
        if (exits_seen == exit_legs.size()) {
          share = sub(total_costs, shared);
        } else {
          share = div(mul(total_costs, l.counted_qty), w).round_dp(16);
          shared = add(shared, share);
        }
        if (r.gross) r.net = sub(*r.gross, share).normalize();
      }
      t.realizations.push_back(std::move(r));
    }

    // 6. legs
    t.legs.reserve(seg.legs.size());
    for (const auto& l : seg.legs) {
      const Execution& e = *execs[l.execution_index];
      t.legs.push_back(TradeLeg{e.id, l.role, l.qty, e.price, e.time, l.fee, e.fee_asset});
    }

    // 7. initial levels
    if (!entry_legs.empty()) {
      TradeLevelContext ctx;
      ctx.first_entry = execs[entry_legs.front()->execution_index];
      for (const WalkLeg* l : entry_legs) {
        const auto& oid = execs[l->execution_index]->order_external_id;
        if (oid) ctx.entry_order_ids.emplace_back(*oid);
      }
      ctx.symbol = inst.symbol;
      ctx.market = inst.market;
      ctx.position_key = opt_view(d.position_external_id);
      ctx.open_time = d.open_time;
      ctx.close_time = d.close_time;
      ctx.net_mode = method == ReconstructionMethod::NetFlatToFlat;
      ctx.order_levels = in.order_levels;
      ctx.level_events = in.level_events;
      ctx.earliest_order_level = &earliest;
      ctx.events_time_ordered = events_ordered;
      auto [sl, tp] = copy_initial_sl_tp(ctx);
      t.initial_sl = sl;
      t.initial_tp = tp;
      if (sl || tp) t.level_source = core::LevelSource::Broker;
    }

    // 8. risk, R multiple and return
    TradeFigures f;
    f.avg_entry = t.avg_entry;
    f.avg_exit = t.avg_exit;
    f.entry_qty = t.entry_qty;
    f.exit_qty = t.exit_qty;
    f.contract_size = cs;
    f.contract_size_known = contract_size_known(inst);
    f.direction = t.direction;
    f.initial_sl = t.initial_sl;
    f.gross_pnl = t.gross_pnl;
    f.net_pnl = t.net_pnl;
    f.pnl_currency = d.pnl_currency;
    f.pnl_source = d.pnl_source;
    f.opened_before_history = seg.opened_before_history;
    f.quote = opt_view(inst.quote);
    f.inverse = inst.inverse;
    if (inst.inverse) {
      for (const WalkLeg* l : entry_legs) f.entry_legs.emplace_back(l->qty, execs[l->execution_index]->price);
    }
    const auto rate = pnl_rate(f);
    t.risk_amount = risk_amount(f, rate);
    t.r_multiple = r_multiple(t.net_pnl, t.risk_amount);
    t.return_pct = return_pct(f, rate);

    // 9. status, outcome, breakeven stop
    if (seg.closed) {
      t.outcome = classify_outcome(in.breakeven, t.gross_pnl, t.net_pnl, t.r_multiple);
      if (!exit_legs.empty()) {
        const Execution& last = *execs[exit_legs.back()->execution_index];
        std::optional<Decimal> stop = last.sl;
        if (!stop && last.order_external_id) {
          const auto it = first_listed.find(*last.order_external_id);
          if (it != first_listed.end()) stop = it->second->stop_price;
        }
        t.be_stop_auto = detect_be_stop(t.avg_entry, t.avg_exit, t.initial_sl, stop, last.closed_by_stop);
      }
    }

    // 10. stable key; a key already given in this output is made unique
    std::string part3;
    std::optional<std::int64_t> key_execution;
    if (!entry_legs.empty()) {
      const Execution& e = *execs[entry_legs.front()->execution_index];
      part3 = e.external_id;
      key_execution = e.id;
    } else if (!exit_legs.empty()) {
      const Execution& e = *execs[exit_legs.front()->execution_index];
      part3 = "orphan:" + e.external_id;
      key_execution = e.id;
    } else {
      part3 = "orphan:";
    }
    const std::string_view dir = t.direction == Direction::Long ? "long" : "short";
    t.key = core::fingerprint({account_text, instrument_text, part3, dir});
    if (keys.contains(t.key)) {
      for (int n = 2;; ++n) {
        const std::string suffix = fmt::format("#{}", n);
        std::string candidate = core::fingerprint({account_text, instrument_text, part3, dir, suffix});
        if (!keys.contains(candidate)) {
          t.key = std::move(candidate);
          break;
        }
      }
      warnings.push_back(make_warning(warning::kDuplicateTradeKey, key_execution));
    }
    keys.insert(t.key);

    // 11. fill count
    std::uint64_t fills = 0;
    for (std::size_t i = 0; i < seg.legs.size(); ++i) {
      if (i == 0 || seg.legs[i].execution_index != seg.legs[i - 1].execution_index) ++fills;
    }
    t.fill_count = static_cast<std::uint32_t>(std::min<std::uint64_t>(fills, 0xFFFFFFFFu));

    // 12. copies
    t.position_external_id = d.position_external_id;
    t.ledger_ids = std::move(d.ledger_ids);
    std::sort(t.ledger_ids.begin(), t.ledger_ids.end());
  }
  return trades;
}

namespace {

// "Eseguito non letto dalla sincronizzazione ({label})": the note a trade
// next to a set-aside fill carries.
std::string set_aside_note(const SetAsideFill& f) {
  return std::string(warning::kSetAsideFill.message.substr(0, warning::kSetAsideFill.message.find(':'))) + " (" +
         f.label + ")";
}

// "Eseguito non letto dalla sincronizzazione (": how every such note begins.
std::string_view set_aside_prefix() {
  static const std::string prefix =
      std::string(warning::kSetAsideFill.message.substr(0, warning::kSetAsideFill.message.find(':'))) + " (";
  return prefix;
}

// What a fill itself says of the position before it: it reduced one (a
// realised P&L the venue reports), reduced it without going past zero (a
// closing kind), closed it and opened the other way (a reversing kind), it
// opened or added (an opening kind), most likely opened (a realised P&L of
// exactly zero: what venues report on an opening fill, and on a close at
// break-even too), or nothing.
enum class FillSays { Nothing, Reduces, Closes, Reverses, Opens, LikelyOpens };

FillSays fill_says(const Execution& e) {
  if (e.entry) {
    if (*e.entry == core::EntryKind::Out || *e.entry == core::EntryKind::OutBy) return FillSays::Closes;
    if (*e.entry == core::EntryKind::InOut) return FillSays::Reverses;
    if (*e.entry == core::EntryKind::In) return FillSays::Opens;
  }
  if (e.realized_pnl) return e.realized_pnl->is_zero() ? FillSays::LikelyOpens : FillSays::Reduces;
  return FillSays::Nothing;
}

struct GapGuess {
  Decimal position;
  bool confirmed = false;  // the fills after the gap agree with it
};

// Where the position stands right after a missing fill, from the position
// before it and the fills after it (up to the next gap). A fill moves the
// position, so it is not where it was; with the position flat again after
// the k-th fill that follows, it stood at minus their sum. A start is kept
// only when every fill's own account agrees with it (each fill said to
// reduce a position finds one on the other side, no smaller when it says it
// closed, smaller when it says it reversed; each said to open finds none
// there; the group's side allows it) through the round trip that follows
// the flat point. A zero P&L most likely says the fill opened, but a close
// at break-even says it too: of the starts kept, the ones the fewest zero
// P&Ls speak against come first. Among those, the fills after the gap are
// the witness: a wrong start leaves the position off by the same amount for
// good, so it is rarely flat again, while the true one comes back flat at
// the end of every round trip. The start that brings it flat most often is
// taken (the earliest on a tie), confirmed when no other start does as well
// and either some fill said something or it is flat again after the round
// trip that follows. None kept: flat, unconfirmed (the next trade is marked
// as well). Several fills missing one after the other (`several`) may
// together bring the position back where it was (a whole round trip): then
// that start is weighed too.
GapGuess gap_position(ExecutionList execs, std::span<const std::size_t> after, const WalkParams& p,
                      const Decimal& before, bool several) {
  std::vector<Decimal> moves;  // signed counted quantity of each fill after the gap
  std::vector<FillSays> says;
  moves.reserve(after.size());
  says.reserve(after.size());
  bool any_says = false;  // some fill says what it did
  bool any_hint = false;  // or has a zero P&L, weighed against a start
  for (const std::size_t i : after) {
    const Execution& e = *execs[i];
    if (!e.qty.is_positive()) continue;
    const Decimal c = walk_counted_qty(e, p);
    moves.push_back(e.side == core::Side::Buy ? c : -c);
    says.push_back(fill_says(e));
    // In a one-direction group (spot) the side says it: a sell can only
    // reduce a long, a buy only open or add to one.
    if ((says.back() == FillSays::Nothing || says.back() == FillSays::LikelyOpens) &&
        p.restriction != DirectionRestriction::Any) {
      const bool opening_side = (e.side == core::Side::Buy) == (p.restriction == DirectionRestriction::LongOnly);
      says.back() = opening_side ? FillSays::Opens : FillSays::Reduces;
    }
    any_says = any_says || (says.back() != FillSays::Nothing && says.back() != FillSays::LikelyOpens);
    any_hint = any_hint || says.back() != FillSays::Nothing;
  }
  const auto side_allowed = [&](const Decimal& pos) {
    switch (p.restriction) {
      case DirectionRestriction::Any: return true;
      case DirectionRestriction::LongOnly: return !pos.is_negative();
      case DirectionRestriction::ShortOnly: return !pos.is_positive();
    }
    return true;
  };
  // Bounded: a long stretch with nothing agreeing ends unconfirmed, and
  // starts are weighed only within a stretch after the first one kept.
  constexpr std::size_t kMaxTried = 4096;
  constexpr std::size_t kRoundTripFills = 256;
  constexpr std::size_t kWeighed = 256;
  constexpr std::size_t kWitnessFills = 1024;
  const std::size_t witness = std::min(moves.size(), kWitnessFills);
  std::optional<Decimal> best;
  std::size_t best_against = 0;
  std::size_t best_flats = 0;
  std::size_t first_kept = 0;
  bool tie = false;
  Decimal flat_after;  // minus the sum of the first k moves
  for (std::size_t k = 0; k <= moves.size() && k <= kMaxTried; ++k) {
    if (k > 0) flat_after = sub(flat_after, moves[k - 1]);
    if (best && k > first_kept + kWeighed) break;
    const Decimal& start = flat_after;
    if ((start == before && !several) || !side_allowed(start)) continue;
    bool agrees = true;
    std::size_t against = 0;  // zero P&Ls on fills that would reduce
    Decimal pos = start;
    std::size_t back_flat = 0;  // flat points met after k
    for (std::size_t i = 0; i < moves.size() && agrees && any_hint; ++i) {
      if (i > k + kRoundTripFills) break;
      const bool reducing = !pos.is_zero() && pos.is_positive() != moves[i].is_positive();
      if (says[i] == FillSays::Reduces && !reducing) {
        agrees = false;
      } else if (says[i] == FillSays::Closes && (!reducing || pos.abs() < moves[i].abs())) {
        agrees = false;
      } else if (says[i] == FillSays::Reverses && (!reducing || !(pos.abs() < moves[i].abs()))) {
        agrees = false;
      } else if (says[i] == FillSays::Opens && reducing) {
        agrees = false;
      } else if (says[i] == FillSays::LikelyOpens && reducing) {
        ++against;
      }
      pos = add(pos, moves[i]);
      if (!side_allowed(pos) && p.restriction != DirectionRestriction::Any && !p.dust_threshold) agrees = false;
      if (i >= k && pos.is_zero() && ++back_flat == 2) break;
    }
    if (!agrees) continue;
    pos = start;
    std::size_t flats = 0;
    for (std::size_t i = 0; i < witness; ++i) {
      pos = add(pos, moves[i]);
      if (pos.is_zero()) ++flats;
    }
    if (!best) {
      first_kept = k;
    } else if (against > best_against || (against == best_against && flats < best_flats)) {
      continue;
    } else if (against == best_against && flats == best_flats) {
      if (start != *best) tie = true;  // each flat point of one trajectory gives the same start: no tie with itself
      continue;
    } else {
      tie = false;
    }
    best = start;
    best_against = against;
    best_flats = flats;
  }
  if (!best) return {kZero, false};
  return {*best, !tie && (any_says || best_flats >= 2)};
}

std::int64_t first_time(const WalkedSegment& s, ExecutionList execs) {
  return execs[s.legs.front().execution_index]->time;
}
std::int64_t last_time(const WalkedSegment& s, ExecutionList execs) {
  return execs[s.legs.back().execution_index]->time;
}

}  // namespace

std::vector<TradeDraft> walk_and_finalize(const ReconstructionInput& in, ExecutionList execs,
                                          ReconstructionMethod method, std::vector<ReconstructionWarning>& warnings) {
  const std::vector<PositionGroup> groups = form_groups(in, execs, method);
  const bool spot = in.instrument->market == MarketType::Spot;
  struct Keyed {
    WalkedSegment segment;
    const std::optional<std::string>* key;
    std::vector<std::string> gap_notes;  // set-aside fills this trade borders on
  };
  // A fill missing from a netted position leaves it off by that fill for
  // good: every later round trip would merge into one, or, started again
  // flat, an orphan closing fill would open the other way and shift every
  // later trade. At each set-aside fill's time the walk is told where the
  // position most likely stands (gap_position); the trades that cross the
  // gap are marked incomplete, and the walk goes on exact from the next
  // flat point. Fills grouped by a position id are walked whole: only the
  // trades spanning the missing fill's time are marked.
  std::vector<const SetAsideFill*> timed;
  std::vector<std::string> untimed;
  for (const auto& f : in.set_aside) {
    warnings.push_back(make_warning(warning::kSetAsideFill));
    warnings.back().message += " (" + f.label + ")";
    if (f.time) {
      timed.push_back(&f);
    } else {
      untimed.push_back(set_aside_note(f));
    }
  }
  std::sort(timed.begin(), timed.end(), [](const SetAsideFill* a, const SetAsideFill* b) { return *a->time < *b->time; });
  const bool cut = method != ReconstructionMethod::PositionId;
  std::vector<Keyed> segments;
  for (const PositionGroup& g : groups) {
    WalkParams p;
    p.restriction = g.restriction;
    if (spot) {
      p.base_asset = in.instrument->base;
      if (in.instrument->qty_step && in.instrument->qty_step->is_positive()) p.dust_threshold = in.instrument->qty_step;
    }
    if (!cut || timed.empty()) {
      for (auto& s : walk_executions(execs, g.indices, p, warnings)) {
        segments.push_back(Keyed{std::move(s), &g.position_key, untimed});
      }
      continue;
    }
    ExecutionWalk walk(execs, p, warnings);
    std::size_t at = 0;
    for (std::size_t c = 0; c <= timed.size(); ++c) {
      std::size_t to = at;
      while (to < g.indices.size() && (c == timed.size() || execs[g.indices[to]]->time < *timed[c]->time)) ++to;
      for (; at < to; ++at) walk.step(g.indices[at]);
      if (c == timed.size()) break;
      // Set-aside fills with no stored fill of the group between them are
      // one gap: weighed one at a time, the first would find no fill after
      // it to agree with, and the next a position already moved.
      std::size_t last = c;
      std::size_t next = to;
      for (;;) {
        next = to;
        while (next < g.indices.size() &&
               (last + 1 == timed.size() || execs[g.indices[next]]->time < *timed[last + 1]->time)) {
          ++next;
        }
        if (next != to || last + 1 == timed.size()) break;
        ++last;
      }
      const GapGuess guess = gap_position(execs, std::span<const std::size_t>(g.indices.data() + to, next - to), p,
                                          walk.position(), last > c);
      for (std::size_t i = c; i <= last; ++i) {
        walk.resume_at(guess.position, set_aside_note(*timed[i]), !guess.confirmed);
      }
      c = last;
    }
    for (auto& s : walk.finish()) segments.push_back(Keyed{std::move(s), &g.position_key, untimed});
  }
  if (!cut) {
    for (auto& seg : segments) {
      for (const auto* f : timed) {
        if (first_time(seg.segment, execs) <= *f->time && (!seg.segment.closed || last_time(seg.segment, execs) >= *f->time)) {
          seg.gap_notes.push_back(set_aside_note(*f));
        }
      }
    }
    // A position missing one of its opening fills walks to a trade of exits
    // alone after the gap: every trade of that position is the gap's, also
    // those that start after it. Its opening is the set-aside fill, not one
    // before the history's start: it carries the gap's note, not the
    // history's.
    for (auto& orphan : segments) {
      if (timed.empty()) break;
      if (!orphan.segment.opened_before_history || orphan.segment.opened_at_gap) continue;
      for (const auto* f : timed) {
        if (first_time(orphan.segment, execs) < *f->time) continue;
        orphan.segment.opened_at_gap = true;
        for (auto& seg : segments) {
          if (seg.key == orphan.key && first_time(seg.segment, execs) >= *f->time) {
            push_unique(seg.gap_notes, set_aside_note(*f));
          }
        }
      }
    }
  }
  // Each group's segments come sorted; only several groups need merging.
  const auto before = [](const Keyed& a, const Keyed& b) {
    return a.segment.legs.front().execution_index < b.segment.legs.front().execution_index;
  };
  if (!std::is_sorted(segments.begin(), segments.end(), before)) {
    std::stable_sort(segments.begin(), segments.end(), before);
  }
  std::vector<TradeDraft> drafts;
  drafts.reserve(segments.size());
  const std::string_view gap_prefix = set_aside_prefix();
  for (auto& s : segments) {
    const bool walked_gap = std::any_of(s.segment.notes.begin(), s.segment.notes.end(),
                                        [&](const std::string& n) { return n.starts_with(gap_prefix); });
    drafts.push_back(finalize_trade(in, execs, std::move(s.segment), *s.key));
    if (walked_gap) lower_quality(drafts.back().quality, DataQuality::Partial);
    if (s.gap_notes.empty()) continue;
    TradeDraft& d = drafts.back();
    lower_quality(d.quality, DataQuality::Partial);
    for (const auto& n : s.gap_notes) push_unique(d.quality_notes, n);
  }
  return drafts;
}

// ---- the entry point ----------------------------------------------------------------------

ReconstructionOutput reconstruct_trades(const ReconstructionInput& in) {
  ReconstructionOutput out;
  std::vector<ReconstructionWarning> warnings;
  try {
    const std::vector<const Execution*> sorted = select_executions(in, warnings);
    const ExecutionList execs(sorted);
    out.method = choose_method(in, execs);
    std::vector<TradeDraft> drafts = walk_and_finalize(in, execs, out.method, warnings);
    attribute_ledger(in, execs, drafts, warnings, out.unattributed_ledger_ids);
    out.trades = build_trades(in, execs, out.method, std::move(drafts), warnings);
    out.warnings = std::move(warnings);
  } catch (const DecimalOverflow&) {
    out.trades.clear();
    out.unattributed_ledger_ids.clear();
    out.warnings = std::move(warnings);
    out.warnings.push_back(make_warning(warning::kArithmeticOverflow));
  }
  return out;
}

}  // namespace kavro::engine
