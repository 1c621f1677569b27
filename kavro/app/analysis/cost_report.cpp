/*
 * Turns the closed trades and the ledger charges of a view into one cost report. The figures drawn
 * from trades are worked out once per dataset and kept with it, while the ledger charges are read
 * and converted on each call. For the trade figures, fill legs are read on several readers while
 * the trades are grouped beside them; the legs then feed the maker/taker split and the groups are
 * summed and sorted. Database and conversion-setup errors end the build, but a single amount that
 * can't be converted is only counted and noted.
 */
#include "kavro/app/analysis/cost_report.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <atomic>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "kavro/app/analysis/pool_spawner.hpp"
#include "kavro/app/analysis/view_dataset.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/common.hpp"
#include "kavro/engine/decimal_sum.hpp"
#include "kavro/engine/parallel.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::app {

namespace {

// Atomic because the parts of one report run their statements on several threads at once. Relaxed
// order is enough: no other data is published through the count.
std::atomic<std::uint64_t> g_fee_leg_statements{0};

// The context's pool has three readers.
constexpr std::size_t kFeeLegReaders = 3;

// The order here is the order of other_charges in the report, and the index is the slot a charge
// is summed in. A kind missing from the table, such as Deposit, never enters the report.
constexpr core::LedgerKind kChargeKinds[] = {
    core::LedgerKind::Commission, core::LedgerKind::Funding, core::LedgerKind::Swap, core::LedgerKind::Interest,
    core::LedgerKind::Rebate,     core::LedgerKind::Fee,     core::LedgerKind::Tax,
};

// Funding gives 1; a kind outside the table gives nullopt, which makes the caller skip the row.
std::optional<std::size_t> charge_slot(core::LedgerKind kind) {
  for (std::size_t i = 0; i < std::size(kChargeKinds); ++i) {
    if (kChargeKinds[i] == kind) return i;
  }
  return std::nullopt;
}

// The static zero outlives the call, so an absent amount can be returned by reference too. When d
// holds a value the result points into d and is valid only as long as d is.
const core::Decimal& or_zero(const std::optional<core::Decimal>& d) {
  static const core::Decimal zero;
  return d ? *d : zero;
}

// Trims blanks and raises ASCII letters, so " usdt " becomes "USDT"; text of blanks alone gives an
// empty string. Other bytes pass unchanged, whatever the locale.
std::string report_currency(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  std::string out(text.substr(first, last - first + 1));
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Highest fees first. The key settles ties: keys are distinct within a list, so the order is the
// same on every run although the sort isn't stable.
void sort_groups(std::vector<CostGroup>& groups) {
  std::ranges::sort(groups, [](const CostGroup& a, const CostGroup& b) {
    if (a.fees != b.fees) return a.fees > b.fees;
    return a.key < b.key;
  });
}

}  // namespace

// An empty span runs no statement and gives an empty result. The first error drops the rows read
// so far. An id repeated within a chunk matches its legs once, but repeated across two chunks it
// would give them twice, so the ids should be distinct.
db::DbResult<std::vector<TradeFeeLeg>> read_trade_fee_legs(db::Connection& conn,
                                                           std::span<const std::int64_t> trade_ids) {
  std::vector<TradeFeeLeg> out;
  for (std::size_t start = 0; start < trade_ids.size(); start += kFeeLegChunk) {
    // The last chunk takes what is left: 1,234 ids give chunks of 500, 500 and 234.
    const auto chunk = trade_ids.subspan(start, std::min(kFeeLegChunk, trade_ids.size() - start));
    std::string sql =
        "SELECT e.is_maker, l.fee, l.fee_asset, l.time FROM trade_legs l JOIN executions e ON e.id = l.execution_id "
        "WHERE l.trade_id IN (";
    for (std::size_t i = 0; i < chunk.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto st = conn.prepare(sql);
    if (!st) return std::unexpected(st.error());
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      // Bound parameters count from 1, whereas the columns read below count from 0.
      if (auto b = st->bind(static_cast<int>(i + 1), chunk[i]); !b) return std::unexpected(b.error());
    }
    // Counted after binding and before the first step, so a statement that fails to prepare or
    // bind is not in the count.
    g_fee_leg_statements.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      TradeFeeLeg leg;
      auto maker = st->col_opt_i64(0);
      auto fee = st->col_opt_text(1);
      auto asset = st->col_opt_text(2);
      auto time = st->col_i64(3);
      if (!maker) return std::unexpected(maker.error());
      if (!fee) return std::unexpected(fee.error());
      if (!asset) return std::unexpected(asset.error());
      if (!time) return std::unexpected(time.error());
      // A null role stays unset and is later counted as unknown; it must not fall to false, which
      // means taker.
      if (*maker) leg.is_maker = **maker != 0;
      leg.fee = std::move(*fee);
      leg.fee_asset = std::move(*asset);
      leg.time = *time;
      out.push_back(std::move(leg));
    }
  }
  return out;
}

std::uint64_t fee_leg_statements() { return g_fee_leg_statements.load(std::memory_order_relaxed); }

// Sums first and rounds last: the ratios are taken from the full sums and rounded once, never from
// rounded parts. A ratio without a usable denominator stays unset, so a reader can tell "not
// computable" from zero.
CostGroup build_cost_group(std::string key, std::string label, std::span<const engine::AnalysisTrade* const> rows) {
  CostGroup g;
  g.key = std::move(key);
  g.label = std::move(label);
  // Exact running sums: the same figures as adding the amounts one by one.
  engine::DecimalSum gross, commission, funding, swap, other_fees, fees, net, volume_sum, covered_sum;
  std::size_t covered = 0;
  for (const engine::AnalysisTrade* t : rows) {
    gross.add(or_zero(t->gross));
    commission.add(or_zero(t->commission));
    funding.add(or_zero(t->funding));
    swap.add(or_zero(t->swap));
    other_fees.add(or_zero(t->other_fees));
    fees.add(or_zero(t->fees));
    net.add(or_zero(t->net));
    // The fees of the same trades go into covered_sum, so the basis points below compare fees and
    // volume over one set of trades. Fees of a trade without a positive notional would otherwise
    // inflate the ratio.
    if (t->notional && t->notional->is_positive()) {
      volume_sum.add(*t->notional);
      covered_sum.add(or_zero(t->fees));
      ++covered;
    }
  }
  g.gross = gross.value();
  g.commission = commission.value();
  g.funding = funding.value();
  g.swap = swap.value();
  g.other_fees = other_fees.value();
  g.fees = fees.value();
  g.net = net.value();
  const core::Decimal volume = volume_sum.value();
  const core::Decimal covered_fees = covered_sum.value();
  g.trades = engine::cap_u32(rows.size());
  // Fees as a share of gross make sense only against a gain: 0.75 over a gross of 8 gives 9.375,
  // while a zero or negative gross leaves the figure unset.
  if (g.gross.is_positive()) {
    if (auto p = engine::percent_of(g.fees, g.gross)) g.cost_drag_pct = p->round_dp(4).normalize();
  }
  // Stays unset when no trade has a usable notional, instead of reporting a volume of zero.
  if (covered > 0) g.volume = volume.normalize();
  if (!rows.empty()) {
    // One covered trade out of three gives 100 / 3, rounded to 33.33. Rows with no covered trade
    // give 0; no rows at all leave it unset, which also avoids dividing by zero.
    const auto share = core::Decimal::from_i64(static_cast<std::int64_t>(covered)) * core::Decimal::from_i64(100);
    if (auto p = core::Decimal::checked_div(share, core::Decimal::from_i64(static_cast<std::int64_t>(rows.size())))) {
      g.volume_coverage_pct = p->round_dp(2).normalize();
    }
  }
  if (volume.is_positive()) {
    // Covered fees of 0.5 on a volume of 1,000 give 0.5 x 10,000 / 1,000 = 5. If the checked
    // product or quotient has no result, only this ratio is missing; the rest of the group stands.
    if (auto scaled = core::Decimal::checked_mul(covered_fees, core::Decimal::from_i64(10'000))) {
      if (auto bps = core::Decimal::checked_div(*scaled, volume)) g.fees_bps = bps->round_dp(4).normalize();
    }
  }
  g.gross = g.gross.normalize();
  g.commission = g.commission.normalize();
  g.funding = g.funding.normalize();
  g.swap = g.swap.normalize();
  g.other_fees = g.other_fees.normalize();
  g.fees = g.fees.normalize();
  g.net = g.net.normalize();
  return g;
}

namespace {

// What the report takes from the view's trades and their fill legs: a
// function of the dataset alone, so it is worked out once per dataset and
// kept with it; a later call reads no fill leg.
struct CostTradeFigures {
  CostGroup total;
  std::vector<CostGroup> by_account, by_symbol, by_market;  // sorted
  MakerTakerSplit maker_taker;
  core::DataQuality quality = core::DataQuality::Complete;
  std::vector<std::string> notes_it;
};

// Selects the trades that count, reads their legs and groups them in parallel, then builds the
// split and the groups on the calling thread. The result is kept with the dataset, so a per-call
// input used here would freeze at the first caller's value.
std::expected<CostTradeFigures, AppError> cost_trade_figures(AppContext& ctx, const capital::ViewDataset& d,
                                                             const std::string& currency,
                                                             const engine::FxConverter& fx) {
  CostTradeFigures report;
  std::unordered_map<core::Uuid, std::string> names;
  for (const db::Account& a : d.accounts) names.emplace(a.id, a.name);

  // Points into d.converted, so the dataset must stay alive and unchanged until the groups are
  // built.
  std::vector<const engine::AnalysisTrade*> included;
  bool excluded_note = false;
  bool estimated_note = false;
  for (const engine::AnalysisTrade& t : d.converted) {
    if (t.status != core::TradeStatus::Closed || !t.close_time) continue;
    // A closed trade without a net result is left out whole; or_zero would otherwise count it as a
    // trade with a result of zero. The flag keeps the note to a single line however many trades
    // are dropped.
    if (!t.net) {
      if (!excluded_note) {
        report.notes_it.emplace_back(
            "Alcune operazioni chiuse sono escluse: P&L non convertibile nella valuta di riferimento.");
        excluded_note = true;
      }
      continue;
    }
    included.push_back(&t);
    // Unlike the case above, the trade still counts; only the note and the report's quality tell
    // that its figures are less than complete.
    if (t.quality != core::DataQuality::Complete && !estimated_note) {
      report.notes_it.emplace_back("Parte dei costi deriva da conversioni stimate o da dati parziali del provider.");
      estimated_note = true;
    }
  }
  // When both cases occur, Estimated wins over Partial, while both notes stay in the list.
  report.quality = estimated_note   ? core::DataQuality::Estimated
                   : excluded_note ? core::DataQuality::Partial
                                   : core::DataQuality::Complete;

  // Maker/taker split over the included trades' fill legs.
  std::vector<std::int64_t> ids;
  ids.reserve(included.size());
  for (const auto* t : included) ids.push_back(t->trade_id);
  // The fee legs are read in parts of whole statements on the pool's
  // readers at once, and the trade groups are summed beside them; the parts'
  // rows are then taken in order, as one read would give them.
  const std::size_t chunks = (ids.size() + kFeeLegChunk - 1) / kFeeLegChunk;
  // 1,234 ids make 3 chunks and so 3 parts; 400 ids make 1 and 1. Without ids both are 0 and the
  // read branch below, which divides by parts, is never entered.
  const std::size_t parts = std::min<std::size_t>(chunks, kFeeLegReaders);
  // Sized before the pieces start: each one writes its own slot, so no lock is needed and nothing
  // is reallocated under them.
  std::vector<db::DbResult<std::vector<TradeFeeLeg>>> read(parts);
  std::unordered_map<core::Uuid, std::vector<const engine::AnalysisTrade*>> account_rows;
  // The symbol keys borrow their text from the trades, which outlive these maps; they are copied
  // into strings only for the final groups.
  std::unordered_map<std::string_view, std::vector<const engine::AnalysisTrade*>> symbol_rows, market_rows;
  // Indexes below parts read legs; the four after them build the total and the three groupings.
  // Each piece writes an object no other piece touches, a rule any added piece has to keep.
  const std::function<void(std::size_t)> piece = [&](std::size_t p) {
    if (p < parts) {
      // Multiplying before dividing spreads the chunks evenly: 7 chunks in 3 parts start at chunks
      // 0, 2 and 4, giving 2, 2 and 3. Bounds fall on whole chunks, so splitting adds no
      // statement; only the end of the last part is cut to the number of ids.
      const std::size_t from = p * chunks / parts * kFeeLegChunk;
      const std::size_t to = std::min(ids.size(), (p + 1) * chunks / parts * kFeeLegChunk);
      const std::span<const std::int64_t> part = std::span<const std::int64_t>(ids).subspan(from, to - from);
      read[p] = ctx.with_reader([&](db::Connection& c) { return read_trade_fee_legs(c, part); });
      return;
    }
    switch (p - parts) {
      case 0: report.total = build_cost_group("total", "Totale", included); break;
      case 1:
        for (const auto* t : included) account_rows[t->account_id].push_back(t);
        break;
      case 2:
        for (const auto* t : included) symbol_rows[t->symbol].push_back(t);
        break;
      default:
        for (const auto* t : included) market_rows[core::as_str(t->market)].push_back(t);
        break;
    }
  };
  // The 4 must match the non-reading cases of the switch. Every piece has to be finished when this
  // returns, because they hold references to locals and their results are read right below without
  // a lock.
  engine::run_pieces(parts + 4, piece, blocking_pool_spawner(ctx), static_cast<unsigned>(parts + 3));
  std::vector<TradeFeeLeg> all_legs;
  for (auto& r : read) {
    // With several failed parts the error reported is that of the lowest part, not of the one that
    // failed first in time.
    if (!r) return std::unexpected(AppError::from_db(r.error()));
    if (all_legs.empty()) {
      all_legs = std::move(*r);
    } else {
      all_legs.insert(all_legs.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
    }
  }
  MakerTakerSplit& mt = report.maker_taker;
  for (const TradeFeeLeg& leg : all_legs) {
    // Count and sum are picked by the same role. The fill is counted before its fee is looked at,
    // so a fill without a fee still shows in its role's count.
    std::uint32_t& fills = !leg.is_maker ? mt.unknown_fills : *leg.is_maker ? mt.maker_fills : mt.taker_fills;
    core::Decimal& sum = !leg.is_maker ? mt.unknown_fees : *leg.is_maker ? mt.maker_fees : mt.taker_fees;
    // Stops at the largest value instead of wrapping round to 0.
    fills = fills == 0xFFFF'FFFFu ? fills : fills + 1;
    const auto fee = leg.fee ? core::Decimal::parse(*leg.fee) : std::nullopt;
    // A missing or zero fee has nothing to convert, so it doesn't count as unconverted.
    if (!fee || fee->is_zero()) continue;
    std::optional<engine::FxConversion> converted;
    // Converted at the time of the fill, not of the trade's close. A fee without an asset can't be
    // converted and falls into the unconverted count.
    if (leg.fee_asset) converted = engine::convert_at_time(fx, *fee, *leg.fee_asset, currency, leg.time);
    if (!converted) {
      if (mt.unconverted_fills != 0xFFFF'FFFFu) ++mt.unconverted_fills;
      continue;
    }
    sum = sum + converted->amount;
  }
  // Rounded once after the last leg, so roundings of single legs can't add up.
  mt.maker_fees = mt.maker_fees.round_dp(8).normalize();
  mt.taker_fees = mt.taker_fees.round_dp(8).normalize();
  mt.unknown_fees = mt.unknown_fees.round_dp(8).normalize();
  if (mt.unconverted_fills > 0) {
    report.notes_it.push_back(mt.unconverted_fills == 1
                                  ? "1 esecuzione con commissione non convertibile in " + currency +
                                        ": esclusa dalla ripartizione maker/taker."
                                  : std::to_string(mt.unconverted_fills) + " esecuzioni con commissione non convertibile in " +
                                        currency + ": escluse dalla ripartizione maker/taker.");
  }

  // Groups, in key order (each keeps its trades in view order).
  std::map<std::string, std::vector<const engine::AnalysisTrade*>> by_account, by_symbol, by_market;
  // The hashed maps have no fixed order; moving their rows into ordered maps gives one. The
  // vectors left behind are not used again.
  for (auto& [id, rows] : account_rows) by_account.emplace(id.to_string(), std::move(rows));
  for (auto& [symbol, rows] : symbol_rows) by_symbol.emplace(std::string(symbol), std::move(rows));
  for (auto& [market, rows] : market_rows) by_market.emplace(std::string(market), std::move(rows));
  for (const auto& [id, rows] : by_account) {
    // The key is the id as text, so it is parsed back to find the name. An account the dataset
    // doesn't list is labelled with its id.
    auto parsed = core::Uuid::parse(id);
    auto name = parsed ? names.find(*parsed) : names.end();
    report.by_account.push_back(build_cost_group(id, name != names.end() ? name->second : id, rows));
  }
  for (const auto& [symbol, rows] : by_symbol) report.by_symbol.push_back(build_cost_group(symbol, symbol, rows));
  for (const auto& [market, rows] : by_market) report.by_market.push_back(build_cost_group(market, market, rows));
  sort_groups(report.by_account);
  sort_groups(report.by_symbol);
  sort_groups(report.by_market);
  return report;
}

}  // namespace

// Takes the trade figures from the dataset, then adds the charges found in the ledger for the
// view's accounts and dates. The local dataset handle keeps d and the figures alive until the
// return.
std::expected<CostReport, AppError> build_cost_report(AppContext& ctx, const core::ViewContext& view) {
  auto dataset = load_view_dataset(ctx, view);
  if (!dataset) return std::unexpected(dataset.error());
  const capital::ViewDataset& d = **dataset;
  CostReport report;
  report.currency = report_currency(view.currency);
  // Needed even when the trade figures are already kept, because the charges below are converted
  // on every call.
  auto fx = load_fx_converter(ctx);
  if (!fx) return std::unexpected(fx.error());
  // The dataset's key holds the view's currency text: one figure per dataset.
  auto figures = d.derived_figure<CostTradeFigures>(
      "cost-report", [&] { return cost_trade_figures(ctx, d, report.currency, *fx); });
  if (!figures) return std::unexpected(figures.error());
  const CostTradeFigures& traded = **figures;
  // Copied, not moved: the kept figures serve later calls too. The note and quality changed at the
  // end therefore touch this report alone.
  report.total = traded.total;
  report.by_account = traded.by_account;
  report.by_symbol = traded.by_symbol;
  report.by_market = traded.by_market;
  report.maker_taker = traded.maker_taker;
  report.quality = traded.quality;
  report.notes_it = traded.notes_it;

  // Account charges no trade carries. Demo accounts named in accountIds
  // stay out unless demo mode is on: the setting alone decides whether demo
  // data enters an analysis.
  std::unordered_set<core::Uuid> demo_accounts;
  for (const db::Account& a : d.accounts) {
    if (a.provider == core::ProviderId::Demo) demo_accounts.insert(a.id);
  }
  std::vector<core::Uuid> accounts = capital::traded_account_ids(d);
  // An account named in the filter may have charges but no trades in the view, so the traded
  // accounts alone would miss it.
  for (const core::Uuid& id : view.filter.account_ids) {
    if (d.filter.include_demo || !demo_accounts.contains(id)) accounts.push_back(id);
  }
  // unique drops only neighbours that are equal, hence the sort. An account both traded and named
  // in the filter must appear once.
  std::ranges::sort(accounts);
  accounts.erase(std::unique(accounts.begin(), accounts.end()), accounts.end());
  struct Charges {
    std::vector<db::StoredLedgerEntry> rows;
    std::unordered_set<std::int64_t> attributed;
  };
  auto charges = ctx.with_reader([&](db::Connection& c) -> db::DbResult<Charges> {
    Charges out;
    if (accounts.empty()) return out;
    auto rows = db::ledger_range_multi(c, accounts, view.filter.from, view.filter.to);
    if (!rows) return std::unexpected(rows.error());
    out.rows = std::move(*rows);
    for (const core::Uuid& a : accounts) {
      // Asked for by account alone, without the view's dates, so a charge within the dates is
      // recognised even if its trade lies outside them.
      auto linked = db::ledger_ids_of_account_trades(c, a);
      if (!linked) return std::unexpected(linked.error());
      out.attributed.insert(linked->begin(), linked->end());
    }
    return out;
  });
  if (!charges) return std::unexpected(AppError::from_db(charges.error()));
  OtherCharge slots[std::size(kChargeKinds)];
  bool any_unconverted = false;
  for (const db::StoredLedgerEntry& row : charges->rows) {
    const auto slot = charge_slot(row.kind);
    // An entry linked to a trade is skipped, as it would be charged twice: once in the trade's
    // costs and once here.
    if (!slot || charges->attributed.contains(row.id)) continue;
    OtherCharge& oc = slots[*slot];
    oc.kind = row.kind;
    // Counts unconverted entries too, so count minus unconverted is the number of entries behind
    // the amount.
    ++oc.count;
    auto converted = engine::convert_at_time(*fx, row.amount, row.asset, report.currency, row.time,
                                             engine::fx_own_rates(*fx, row.account_id));
    if (!converted) {
      ++oc.unconverted;
      any_unconverted = true;
      continue;
    }
    oc.amount = oc.amount + converted->amount;
  }
  for (OtherCharge& oc : slots) {
    // Kinds without entries are dropped; the others keep the table's order, so Funding comes
    // before Interest.
    if (oc.count == 0) continue;
    oc.amount = oc.amount.normalize();
    report.other_charges.push_back(oc);
  }
  if (any_unconverted) {
    report.notes_it.push_back("Alcuni addebiti del conto non sono convertibili in " + report.currency +
                              ": esclusi dai totali.");
    // Merged with the quality of the trades, not written over it; a Complete report becomes
    // Partial.
    report.quality = engine::worst_of(report.quality, core::DataQuality::Partial);
  }

  return report;
}

}  // namespace kavro::app
