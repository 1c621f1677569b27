#include "kavro/app/rebuild/rebuild.hpp"

#include <unordered_map>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <limits>
#include <mutex>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/sync/progress.hpp"
#include "kavro/connectors/importers/mt_common.hpp"
#include "kavro/core/heap.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/codec.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/fx.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/rebuild_due.hpp"
#include "kavro/db/repo/sync.hpp"
#include "kavro/db/repo/trade_figures.hpp"
#include "kavro/db/repo/trades.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "kavro/engine/reconstruct/levels.hpp"
#include "kavro/engine/reconstruct/reconstruct.hpp"
#include "kavro/engine/reconstruct/records.hpp"

namespace kavro::app {

namespace {

// Instruments from this many fills on give their freed memory back when rebuilt.
constexpr std::size_t kLargeInstrumentFills = 16384;

std::mutex g_hook_mutex;
std::function<void(const core::Uuid&)> g_before_write;
std::function<void(double, double)> g_write_timer;

void run_before_write_hook(const core::Uuid& id) {
  std::function<void(const core::Uuid&)> hook;
  {
    std::lock_guard lock(g_hook_mutex);
    hook = g_before_write;
  }
  if (hook) hook(id);
}

db::RebuiltTrade to_stored(engine::Trade&& t) {
  db::RebuiltTrade r;
  r.key = std::move(t.key);
  r.symbol = std::move(t.symbol);
  r.market = t.market;
  r.asset_class = t.asset_class;
  r.direction = t.direction;
  r.status = t.status;
  r.open_time = t.open_time;
  r.close_time = t.close_time;
  r.entry_qty = t.entry_qty;
  r.exit_qty = t.exit_qty;
  r.max_qty = t.max_qty;
  r.avg_entry = t.avg_entry;
  r.avg_exit = t.avg_exit;
  r.contract_size = t.contract_size;
  r.gross_pnl = t.gross_pnl;
  r.commission = t.commission;
  r.funding = t.funding;
  r.swap = t.swap;
  r.other_fees = t.other_fees;
  r.net_pnl = t.net_pnl;
  r.pnl_currency = std::move(t.pnl_currency);
  r.reported_pnl = t.reported_pnl;
  r.return_pct = t.return_pct;
  r.initial_sl = t.initial_sl;
  r.initial_tp = t.initial_tp;
  r.level_source = t.level_source;
  r.risk_amount = t.risk_amount;
  r.r_multiple = t.r_multiple;
  r.mae = t.mae;
  r.mfe = t.mfe;
  r.leverage = t.leverage;
  r.outcome = t.outcome;
  r.method = t.method;
  r.quality = t.quality;
  r.quality_notes = std::move(t.quality_notes);
  r.fill_count = t.fill_count;
  r.position_external_id = std::move(t.position_external_id);
  r.be_stop_auto = t.be_stop_auto;
  r.legs.reserve(t.legs.size());
  for (auto& l : t.legs) {
    r.legs.push_back({l.execution_id, l.role, l.qty, l.price, l.time, l.fee, std::move(l.fee_asset)});
  }
  r.realizations.reserve(t.realizations.size());
  for (const auto& z : t.realizations) r.realizations.push_back({z.execution_id, z.time, z.qty, z.gross, z.net});
  r.ledger_ids = std::move(t.ledger_ids);
  return r;
}

struct InstrumentResult {
  std::int64_t instrument_id = 0;
  std::vector<db::RebuiltTrade> trades;
  std::vector<db::ReconstructionWarning> warnings;
};

AppError db_error(const db::DbError& e) { return AppError::from_db(e); }

// Runs the rebuilds in order; stops at the first failure. Sends "rebuild"
// when any account committed, also when a later one failed.
template <class Ids>
std::expected<std::uint64_t, AppError> rebuild_many(AppContext& ctx, const Ids& ids, const engine::FxConverter& fx,
                                                    bool event_when_empty) {
  std::uint64_t total = 0;
  bool any_committed = false;
  for (const core::Uuid& id : ids) {
    auto n = rebuild_account_trades(ctx, id, fx);
    if (!n) {
      if (any_committed) notify_data_changed(ctx, "rebuild");
      return std::unexpected(std::move(n.error()));
    }
    any_committed = true;
    total += *n;
  }
  if (any_committed || event_when_empty) notify_data_changed(ctx, "rebuild");
  return total;
}

}  // namespace

namespace testing {
void set_before_write_hook(std::function<void(const core::Uuid&)> hook) {
  std::lock_guard lock(g_hook_mutex);
  g_before_write = std::move(hook);
}
void set_write_timer(std::function<void(double, double)> timer) {
  std::lock_guard lock(g_hook_mutex);
  g_write_timer = std::move(timer);
}
}  // namespace testing

std::optional<core::BreakevenRule> load_breakeven_rule(const db::Account& account) {
  const core::json::Object* o = account.settings.as_object();
  if (o == nullptr) return std::nullopt;
  const core::json::Value* be = o->find("breakeven");
  if (be == nullptr || be->is_null()) return std::nullopt;
  auto rule = core::read_breakeven_rule(*be);
  if (!rule || engine::validate_breakeven_rule(*rule)) return std::nullopt;
  return *rule;
}

db::DbResult<InstrumentBundle> load_instrument_bundle(db::Connection& conn, std::int64_t instrument_id,
                                                      const core::Uuid& account_id) {
  InstrumentBundle b;
  KAVRO_TRY(auto instrument, db::instrument_by_id(conn, instrument_id));
  b.instrument = std::move(instrument);
  KAVRO_TRY(auto execs, db::executions_for_instrument(conn, account_id, instrument_id));
  b.executions = std::move(execs);
  KAVRO_TRY(auto levels, db::level_events_for_instrument(conn, account_id, instrument_id));
  b.level_events = std::move(levels);
  KAVRO_TRY(auto orders, db::orders_for_instrument(conn, account_id, instrument_id));
  b.orders = std::move(orders);
  return b;
}

std::expected<engine::FxConverter, AppError> load_fx_converter(AppContext& ctx) {
  auto rates = ctx.with_reader([](db::Connection& c) { return db::fx_rates_all(c); });
  if (!rates) return std::unexpected(db_error(rates.error()));
  // Shared rates serve everyone; a broker's rates only the account whose
  // statement brought them (db/repo/fx.hpp says how the source tells).
  // Of an account's own rows of one pair and day the newest statement's
  // wins: rows of before (unattributed) first, then the import batches in
  // the order they were stored, then the synced statements' rows.
  constexpr std::int64_t kLegacyRank = -1;
  constexpr std::int64_t kSyncedRank = std::numeric_limits<std::int64_t>::max();
  std::vector<db::FxRate> shared;
  std::unordered_map<core::Uuid, std::vector<std::pair<std::int64_t, db::FxRate>>> own;
  std::optional<std::unordered_map<std::int64_t, core::Uuid>> batches;
  std::optional<std::vector<core::Uuid>> brokers;
  shared.reserve(rates->size());
  for (auto& row : *rates) {
    const db::FxSourceOwner owner = db::fx_source_owner(row.source);
    switch (owner.kind) {
      case db::FxSourceOwner::Kind::Shared: shared.push_back(std::move(row)); break;
      case db::FxSourceOwner::Kind::Account: own[owner.account].emplace_back(kSyncedRank, std::move(row)); break;
      case db::FxSourceOwner::Kind::Batch: {
        if (!batches) {
          auto list = ctx.with_reader([](db::Connection& c) { return db::fx_import_batch_accounts(c); });
          if (!list) return std::unexpected(db_error(list.error()));
          batches.emplace(list->begin(), list->end());
        }
        // A batch undone takes its rates out of use; they stay stored.
        if (auto b = batches->find(owner.batch_id); b != batches->end()) {
          own[b->second].emplace_back(owner.batch_id, std::move(row));
        }
        break;
      }
      case db::FxSourceOwner::Kind::LegacyBroker: {
        if (!brokers) {
          auto accounts = ctx.with_reader([](db::Connection& c) { return db::accounts_list(c, true); });
          if (!accounts) return std::unexpected(db_error(accounts.error()));
          brokers.emplace();
          for (const auto& a : *accounts) {
            if (a.provider == core::ProviderId::InteractiveBrokers) brokers->push_back(a.id);
          }
        }
        for (const auto& id : *brokers) own[id].emplace_back(kLegacyRank, row);
        break;
      }
    }
  }
  engine::FxConverter fx = engine::build_fx_converter(shared);
  for (auto& [account, ranked] : own) {
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<db::FxRate> rows;
    rows.reserve(ranked.size());
    for (auto& r : ranked) rows.push_back(std::move(r.second));
    // The converter keeps the row read later of one day.
    engine::fx_add_account_rates(fx, account, rows);
  }
  fx.stablecoin_parity = ctx.settings.read([](const core::AppSettings& s) { return s.stablecoin_parity; });
  return fx;
}

namespace {

// A venue's symbol compared loosely: letters in upper case, digits, nothing
// else ("pf_xbtusd" and "PF_XBTUSD", "BTC-USD" and "BTCUSD" are one).
std::string symbol_key(std::string_view symbol) {
  std::string out;
  for (char c : symbol) {
    if (c >= 'a' && c <= 'z') out.push_back(static_cast<char>(c - 'a' + 'A'));
    else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// What a set-aside fill is matched against: an instrument's symbol, its
// market code and the streams its fills are stored under.
struct AsideTarget {
  std::string symbol;
  std::string market;
  std::vector<std::string> streams;
};

// The set-aside fills that concern each instrument. A row that knows its
// stream cuts the walk of the instrument of its symbol with fills in that
// stream (and of its market, when known) only: a spot row never cuts a
// derivatives position of the same name. One that knows no stream (kept
// before streams were recorded) goes to every instrument naming its symbol.
// A row whose instrument is unknown (no symbol, or none of the account's
// when it knows no stream) cannot be placed and marks every instrument's
// trades without a cut; a row with a stream whose instrument has no stored
// fill has no trade to mark.
std::vector<std::vector<engine::SetAsideFill>> set_aside_by_instrument(std::span<const db::SetAsideRow> rows,
                                                                       std::span<const AsideTarget> targets) {
  std::vector<std::vector<engine::SetAsideFill>> out(targets.size());
  for (const auto& r : rows) {
    const std::string want = r.symbol ? symbol_key(*r.symbol) : std::string();
    bool placed = false;
    for (std::size_t i = 0; i < targets.size() && !want.empty(); ++i) {
      const AsideTarget& t = targets[i];
      if (symbol_key(t.symbol) != want) continue;
      if (r.stream && std::find(t.streams.begin(), t.streams.end(), *r.stream) == t.streams.end()) continue;
      if (r.stream && r.market && *r.market != t.market) continue;
      out[i].push_back({r.label, r.time});
      placed = true;
    }
    if (placed || (r.stream && !want.empty())) continue;
    for (auto& v : out) v.push_back({r.label, std::nullopt});
  }
  return out;
}

// The instruments a rebuild of the whole account goes through: those with
// executions, and those still holding trades or warnings (their executions
// are gone, so their trades go too).
db::DbResult<std::vector<std::int64_t>> account_instrument_ids(db::Connection& c, const std::string& id_text) {
  return c.query_map(
      "SELECT instrument_id FROM executions WHERE account_id = ?1 UNION SELECT instrument_id FROM trades WHERE "
      "account_id = ?1 UNION SELECT instrument_id FROM reconstruction_warnings WHERE account_id = ?1 "
      "ORDER BY 1",
      [](const db::Statement& s) { return s.col_i64(0); }, id_text);
}

// Whether the instrument is the account's own rather than shared with other
// accounts: only then is a size read from results read again from this
// account's fills alone (a shared one keeps the size read first, which
// other accounts' trades stand on too).
db::DbResult<bool> account_owns_instrument(db::Connection& c, std::int64_t instrument_id, const std::string& id_text) {
  KAVRO_TRY(const std::int64_t n, c.query_row("SELECT count(*) FROM instruments WHERE id = ?1 AND namespace = ?2",
                                              [](const db::Statement& st) { return st.col_i64(0); }, instrument_id,
                                              id_text));
  return n > 0;
}

// The rebuild under the account's lock; with `only_if_due`, nothing (none)
// when the account carries no rebuild-due mark once the lock is held. With
// `scope`, only those instruments are rebuilt: the trades of the others, and
// their ids, stay as they are.
std::expected<std::optional<std::uint64_t>, AppError> rebuild_locked(AppContext& ctx, const core::Uuid& account_id,
                                                                     const engine::FxConverter& fx,
                                                                     bool only_if_due,
                                                                     const std::vector<std::int64_t>* scope) {
  const core::BreakevenRule default_rule =
      ctx.settings.read([](const core::AppSettings& s) { return s.breakeven; });
  const std::string id_text = account_id.to_string();
  const std::shared_ptr<std::mutex> account_lock = ctx.account_rebuild_lock(id_text);
  std::lock_guard serial(*account_lock);

  // Read before anything is loaded: a write committed after this read marks
  // the account again, so the mark outlives this rebuild.
  auto due = ctx.with_reader([&](db::Connection& c) { return db::rebuild_due_read(c, account_id); });
  if (!due) return std::unexpected(db_error(due.error()));
  if (only_if_due && !*due) return std::optional<std::uint64_t>();

  auto account = ctx.with_reader([&](db::Connection& c) { return db::account_by_id(c, account_id); });
  if (!account) return std::unexpected(db_error(account.error()));
  const core::BreakevenRule rule = load_breakeven_rule(*account).value_or(default_rule);
  // Marked more than once: an earlier write's rebuild did not end, or another
  // write came meanwhile; what they touched is not known here.
  if (scope != nullptr && *due && **due > 1) scope = nullptr;

  run_before_write_hook(account_id);
  // At shutdown the rebuild stops between instruments and before its last
  // step: the account stays marked due and is rebuilt whole at the next start.
  const auto stopped = [&] { return ctx.shutting_down.load(std::memory_order_acquire); };
  if (stopped()) return std::unexpected(AppError(code::kInternal, text::kSyncInterrupted));
  std::function<void(double, double)> timer;
  {
    std::lock_guard lock(g_hook_mutex);
    timer = g_write_timer;
  }
  using Clock = std::chrono::steady_clock;
  double longest_hold = 0;
  double writing = 0;

  // What every instrument's walk shares, read once.
  struct Shared {
    std::vector<std::int64_t> instrument_ids;
    std::vector<db::StoredLedgerEntry> ledger;
    std::vector<std::vector<engine::SetAsideFill>> aside;  // by position in instrument_ids
    std::vector<std::int64_t> all_ids;                      // of the aside lists
  };
  auto shared = ctx.with_reader([&](db::Connection& c) -> db::DbResult<Shared> {
    Shared s;
    if (scope != nullptr) {
      s.instrument_ids = *scope;
      std::sort(s.instrument_ids.begin(), s.instrument_ids.end());
      s.instrument_ids.erase(std::unique(s.instrument_ids.begin(), s.instrument_ids.end()), s.instrument_ids.end());
    } else {
      KAVRO_TRY(s.instrument_ids, account_instrument_ids(c, id_text));
    }
    KAVRO_TRY(s.ledger, db::ledger_range(c, account_id, std::nullopt, std::nullopt));
    // Fills a sync could not read, each placed on the instruments it may
    // belong to: the walk is cut there instead of merging across the gap.
    KAVRO_TRY(auto aside_rows, db::set_aside_fills_unread(c, account_id));
    if (!aside_rows.empty()) {
      // Placed among all the account's instruments, whatever is rebuilt.
      KAVRO_TRY(s.all_ids, db::execution_instrument_ids(c, account_id));
      std::vector<AsideTarget> targets;
      targets.reserve(s.all_ids.size());
      for (const std::int64_t id : s.all_ids) {
        KAVRO_TRY(auto inst, db::instrument_by_id(c, id));
        targets.push_back({std::move(inst.symbol), std::string(core::as_str(inst.market)), {}});
      }
      KAVRO_TRY(auto streams, c.query_map(
                                  "SELECT DISTINCT instrument_id, stream FROM executions WHERE account_id = ?1",
                                  [](const db::Statement& r) -> db::DbResult<std::pair<std::int64_t, std::string>> {
                                    KAVRO_TRY(auto id, r.col_i64(0));
                                    KAVRO_TRY(auto stream, r.col_text(1));
                                    return std::pair{id, std::move(stream)};
                                  },
                                  id_text));
      for (auto& [id, stream] : streams) {
        const auto at = std::find(s.all_ids.begin(), s.all_ids.end(), id);
        if (at != s.all_ids.end()) {
          targets[static_cast<std::size_t>(at - s.all_ids.begin())].streams.push_back(std::move(stream));
        }
      }
      s.aside = set_aside_by_instrument(aside_rows, targets);
    }
    return s;
  });
  if (!shared) return std::unexpected(db_error(shared.error()));
  // A view into the shared lists: the walk reads it while they live.
  const auto aside_for = [&](std::int64_t instrument_id) -> std::span<const engine::SetAsideFill> {
    for (std::size_t i = 0; i < shared->all_ids.size(); ++i) {
      if (shared->all_ids[i] == instrument_id) return shared->aside[i];
    }
    // An instrument without executions has no trades to cut.
    return {};
  };

  // One instrument per writer transaction: a day note or another short write
  // waits for one instrument at most, not for the whole account, and an
  // instrument's executions and trades are let go once its rows are written.
  // The executions are loaded under the writer, so nothing writes them
  // between the load and the replace. A failure or a stop leaves the account
  // marked due: its next rebuild redoes it whole.
  for (const std::int64_t instrument_id : shared->instrument_ids) {
    if (stopped()) return std::unexpected(AppError(code::kInternal, text::kSyncInterrupted));
    Clock::time_point locked, begun, committed;
    std::size_t fills = 0;
    auto written = ctx.with_writer([&](db::Connection& c) -> db::DbResult<void> {
      locked = Clock::now();
      begun = locked;
      KAVRO_TRY(auto txn, db::Transaction::begin(c));
      auto loaded = load_instrument_bundle(c, instrument_id, account_id);
      // A rebuild of some instruments rewrites the figures of the trades it
      // replaces, before and after, in the same transaction; a whole one
      // rewrites the account's once at its end.
      std::vector<db::FigureKey> keys;
      if (scope != nullptr) {
        KAVRO_TRY(keys, db::figure_keys_of_instrument(c, account_id, instrument_id));
      }
      const auto refresh_figures = [&]() -> db::DbResult<void> {
        if (scope == nullptr) return {};
        KAVRO_TRY(auto after, db::figure_keys_of_instrument(c, account_id, instrument_id));
        keys.insert(keys.end(), after.begin(), after.end());
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return db::trade_figures_refresh_keys(c, account_id, keys);
      };
      if (!loaded && loaded.error().kind == db::DbError::Kind::NotFound) {
        // Trades or warnings left on an instrument no longer stored: nothing
        // can be rebuilt there, so they go; the account's rebuild goes on.
        KAVRO_TRY_VOID(db::trades_replace_instrument(c, account_id, instrument_id, {}));
        KAVRO_TRY_VOID(db::reconstruction_warnings_replace(c, account_id, instrument_id, {}));
        KAVRO_TRY_VOID(refresh_figures());
        auto done = txn.commit();
        committed = Clock::now();
        return done;
      }
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      InstrumentBundle bundle = std::move(*loaded);
      fills = bundle.executions.size();
      std::vector<db::StoredLedgerEntry> entries;
      for (const auto& e : shared->ledger) {
        if (e.instrument_id && *e.instrument_id == instrument_id) entries.push_back(e);
      }
      std::vector<engine::OrderLevel> levels;
      for (const auto& o : bundle.orders) {
        if (o.stop_price || o.sl || o.tp) {
          levels.push_back({o.external_id, o.position_external_id, o.created_at, o.stop_price, o.sl, o.tp});
        }
      }
      engine::ReconstructionInput input;
      input.executions = bundle.executions;
      input.ledger_entries = entries;
      input.level_events = bundle.level_events;
      input.order_levels = levels;
      if (!shared->aside.empty()) input.set_aside = aside_for(instrument_id);
      input.fx = &fx;
      input.account = &*account;
      input.instrument = &bundle.instrument;
      input.breakeven = rule;
      // A size read from the statements' results is read again from the
      // fills stored now, starting from the stand-in: it follows the
      // statements still imported, whatever order they came in and whichever
      // were undone.
      std::optional<core::Decimal> read_before;
      if (bundle.instrument.description == engine::kReportedContractSizeText) {
        KAVRO_TRY(const bool own, account_owns_instrument(c, instrument_id, id_text));
        if (own) {
          read_before = bundle.instrument.contract_size;
          bundle.instrument.contract_size = core::Decimal::from_i64(1);
          bundle.instrument.description = std::string(connectors::importers::kMtStandInSizeText);
        }
      }
      engine::ReconstructionOutput out = engine::reconstruct_trades(input);
      // A statement without contract specifications leaves a stand-in size
      // of 1; where the statement's own P&L shows the real size, the
      // instrument takes it and its trades are built again with it. Where
      // the fills left show none, a size read before goes back to the
      // stand-in.
      if (engine::contract_size_stand_in(bundle.instrument.description)) {
        if (auto size = engine::contract_size_from_reported(out.trades, bundle.instrument.quote)) {
          bundle.instrument.contract_size = *size;
          bundle.instrument.description = std::string(engine::kReportedContractSizeText);
          if (!read_before || read_before->to_string() != size->to_string()) {
            KAVRO_TRY_VOID(c.execute("UPDATE instruments SET contract_size = ?1, description = ?2 WHERE id = ?3",
                                     size->to_string(), *bundle.instrument.description, instrument_id));
          }
          out = engine::reconstruct_trades(input);
        } else if (read_before) {
          KAVRO_TRY_VOID(c.execute("UPDATE instruments SET contract_size = ?1, description = ?2 WHERE id = ?3",
                                   bundle.instrument.contract_size.to_string(), *bundle.instrument.description,
                                   instrument_id));
        }
      }
      bundle = {};
      InstrumentResult r;
      r.instrument_id = instrument_id;
      r.trades.reserve(out.trades.size());
      for (auto& t : out.trades) {
        r.trades.push_back(to_stored(std::move(t)));
        t = engine::Trade{};  // its legs go now, not with the whole list
      }
      r.warnings.reserve(out.warnings.size());
      for (auto& w : out.warnings) r.warnings.push_back({std::move(w.code), std::move(w.message), w.execution_id});
      out = {};
      KAVRO_TRY_VOID(db::trades_replace_instrument(c, account_id, r.instrument_id, r.trades));
      KAVRO_TRY_VOID(db::reconstruction_warnings_replace(c, account_id, r.instrument_id, r.warnings));
      KAVRO_TRY_VOID(refresh_figures());
      auto done = txn.commit();
      committed = Clock::now();
      return done;
    });
    if (!written) return std::unexpected(db_error(written.error()));
    // A large instrument's fills and trades, freed, stay in the heap, and the
    // next instrument's do not fit in the holes they leave: hand them back.
    if (fills >= kLargeInstrumentFills) core::release_free_heap();
    // Trades stored so far are already visible: the web copy's reused parts
    // must not stand on the ones replaced.
    ctx.web_history_version.fetch_add(1);
    const auto released = Clock::now();
    longest_hold = std::max(longest_hold, std::chrono::duration<double>(released - locked).count());
    writing += std::chrono::duration<double>(committed - begun).count();
  }
  if (stopped()) return std::unexpected(AppError(code::kInternal, text::kSyncInterrupted));
  std::uint64_t count = 0;
  Clock::time_point locked, committed;
  auto finished = ctx.with_writer([&](db::Connection& c) -> db::DbResult<void> {
    locked = Clock::now();
    KAVRO_TRY(auto txn, db::Transaction::begin(c));
    if (scope == nullptr) KAVRO_TRY_VOID(db::trade_figures_refresh(c, account_id));
    // The figures hold every trade of the account by now: counted there, not
    // over the account's trades.
    KAVRO_TRY(const std::int64_t n,
              c.query_row("SELECT coalesce(sum(trades), 0) FROM trade_figures WHERE account_id = ?1",
                          [](const db::Statement& st) { return st.col_i64(0); }, id_text));
    count = static_cast<std::uint64_t>(n);
    if (*due) KAVRO_TRY_VOID(db::rebuild_due_clear(c, account_id, **due));
    // A statement's figures said nothing is open only while these trades
    // agree: the positions shown follow them.
    KAVRO_TRY_VOID(db::import_batch_positions_follow_trades(c, account_id));
    auto done = txn.commit();
    committed = Clock::now();
    return done;
  });
  if (!finished) return std::unexpected(db_error(finished.error()));
  if (timer) {
    const auto released = Clock::now();
    longest_hold = std::max(longest_hold, std::chrono::duration<double>(released - locked).count());
    writing += std::chrono::duration<double>(committed - locked).count();
    timer(longest_hold, writing);
  }
  ctx.web_history_version.fetch_add(1);
  return std::optional<std::uint64_t>(count);
}

}  // namespace

std::expected<std::uint64_t, AppError> rebuild_account_trades(AppContext& ctx, const core::Uuid& account_id,
                                                              const engine::FxConverter& fx) {
  KAVRO_TRY(auto n, rebuild_locked(ctx, account_id, fx, false, nullptr));
  return *n;
}

std::expected<std::uint64_t, AppError> rebuild_account_instruments(AppContext& ctx, const core::Uuid& account_id,
                                                                   const engine::FxConverter& fx,
                                                                   const std::vector<std::int64_t>& instrument_ids) {
  KAVRO_TRY(auto n, rebuild_locked(ctx, account_id, fx, false, &instrument_ids));
  return *n;
}

namespace {
std::mutex g_retry_mutex;
std::set<std::string> g_retrying;
// Between two tries while the disk stays full.
constexpr auto kRetryPause = std::chrono::seconds(3);
constexpr auto kRetryTick = std::chrono::milliseconds(100);
// SQLite's result code for a full disk.
constexpr int kSqliteFull = 13;

bool disk_full(const AppError& e) {
  static const std::string full = AppError::from_db(db::DbError::sqlite(kSqliteFull, {})).message();
  return e.message() == full;
}
}  // namespace

bool retry_rebuild_later(AppContext& ctx, const core::Uuid& account_id) {
  Runtime* runtime = ctx.runtime();
  if (runtime == nullptr) return false;
  const std::string id = account_id.to_string();
  {
    std::lock_guard lock(g_retry_mutex);
    if (!g_retrying.insert(id).second) return true;  // one is already waiting
  }
  const auto forget = [id] {
    std::lock_guard lock(g_retry_mutex);
    g_retrying.erase(id);
  };
  const bool queued = runtime->spawn(Runtime::Executor::Blocking, [&ctx, account_id, forget] {
    const auto stopped = [&] { return ctx.shutting_down.load(std::memory_order_acquire); };
    for (;;) {
      for (auto waited = std::chrono::milliseconds(0); waited < kRetryPause && !stopped(); waited += kRetryTick) {
        std::this_thread::sleep_for(kRetryTick);
      }
      if (stopped()) break;
      // Rebuilt meanwhile (a sync's rebuild, an analysis of the account).
      auto due = ctx.with_reader([&](db::Connection& c) { return db::rebuild_due_read(c, account_id); });
      if (due && !*due) break;
      auto n = rebuild_account_with_fx(ctx, account_id);
      if (n) {
        spdlog::info("[kavro_app::rebuild] trades rebuilt after an earlier failure account={} trades={}",
                     account_id.to_string(), *n);
        notify_data_changed(ctx, "rebuild");
        break;
      }
      // Only a full disk is waited out; the mark rebuilds the rest at the
      // next analysis or start.
      if (!disk_full(n.error())) {
        spdlog::warn("[kavro_app::rebuild] rebuild not tried again account={} error={}", account_id.to_string(),
                     n.error().message());
        break;
      }
    }
    forget();
  });
  if (!queued) forget();
  return queued;
}

db::DbResult<void> mark_rebuild_due(AppContext&, db::Connection& conn, const core::Uuid& account_id) {
  return db::rebuild_due_mark(conn, account_id);
}

std::expected<std::uint64_t, AppError> rebuild_due_accounts(AppContext& ctx) {
  auto ids = ctx.with_reader([](db::Connection& c) { return db::rebuild_due_accounts(c); });
  if (!ids) return std::unexpected(db_error(ids.error()));
  // A running sync rebuilds its account when it ends: its mark is left to it.
  std::erase_if(*ids, [&](const core::Uuid& id) {
    std::lock_guard lock(ctx.running_syncs_mutex);
    return ctx.running_syncs.contains(id.to_string());
  });
  if (ids->empty()) return 0;
  KAVRO_TRY(auto fx, load_fx_converter(ctx));
  std::uint64_t rebuilt = 0;
  std::optional<AppError> failed;
  for (const core::Uuid& id : *ids) {
    // Another rebuild may have finished it since the list was read.
    auto still = ctx.with_reader([&](db::Connection& c) { return db::rebuild_due_read(c, id); });
    if (still && !*still) continue;
    // One that failed on this very data is not tried again before the next
    // start: every analysis would pay for the same failure.
    if (still) {
      std::lock_guard lock(ctx.failed_due_rebuilds_mutex);
      const auto it = ctx.failed_due_rebuilds.find(id.to_string());
      if (it != ctx.failed_due_rebuilds.end() && it->second == **still) continue;
    }
    SyncProgress p;
    p.account_id = id;
    p.status = "running";
    p.stage = "Ricostruzione operazioni";
    send_sync_progress(ctx, p);
    auto n = rebuild_locked(ctx, id, fx, true, nullptr);
    if (!n) {
      p.status = "error";
      p.stage = "Interrotta";
      p.message = n.error().message();
      send_sync_progress(ctx, p);
      spdlog::warn("[kavro_app::rebuild] due rebuild failed account={} error={}; not tried again until its data "
                   "changes or the next start",
                   id.to_string(), n.error().message());
      if (still && *still) {
        std::lock_guard lock(ctx.failed_due_rebuilds_mutex);
        ctx.failed_due_rebuilds[id.to_string()] = **still;
      }
      if (!failed) failed = std::move(n.error());
      continue;
    }
    p.status = "ok";
    p.stage = "Completata";
    p.message = std::to_string(n->value_or(0)) + " operazioni ricostruite";
    send_sync_progress(ctx, p);
    if (*n) ++rebuilt;
  }
  if (rebuilt > 0) notify_data_changed(ctx, "rebuild");
  if (failed) return std::unexpected(std::move(*failed));
  return rebuilt;
}

std::expected<std::uint64_t, AppError> rebuild_all_accounts(AppContext& ctx) {
  KAVRO_TRY(auto fx, load_fx_converter(ctx));
  auto accounts = ctx.with_reader([](db::Connection& c) { return db::accounts_list(c, true); });
  if (!accounts) return std::unexpected(db_error(accounts.error()));
  std::vector<core::Uuid> ids;
  ids.reserve(accounts->size());
  for (const auto& a : *accounts) ids.push_back(a.id);
  return rebuild_many(ctx, ids, fx, true);
}

std::expected<std::uint64_t, AppError> rebuild_account_with_fx(AppContext& ctx, const core::Uuid& account_id) {
  KAVRO_TRY(auto fx, load_fx_converter(ctx));
  return rebuild_account_trades(ctx, account_id, fx);
}

std::expected<std::uint64_t, AppError> rebuild_after_sync(AppContext& ctx, const core::Uuid& account_id) {
  return rebuild_account_with_fx(ctx, account_id);
}

db::DbResult<std::vector<std::string>> accounts_with_currencies(db::Connection& conn,
                                                                std::span<const std::string> upper) {
  std::string placeholders;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (i > 0) placeholders += ',';
    placeholders += '?';
  }
  const std::string sql = "SELECT DISTINCT account_id FROM executions WHERE upper(fee_asset) IN (" + placeholders +
                          ") UNION SELECT DISTINCT account_id FROM trades WHERE upper(pnl_currency) IN (" +
                          placeholders + ")";
  KAVRO_TRY(auto st, conn.prepare(sql));
  int index = 1;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : upper) KAVRO_TRY_VOID(st.bind(index++, c));
  }
  std::vector<std::string> out;
  for (;;) {
    KAVRO_TRY(bool row, st.step());
    if (!row) return out;
    KAVRO_TRY(std::string id, st.col_text(0));
    out.push_back(std::move(id));
  }
}

std::expected<std::uint64_t, AppError> rebuild_accounts_with_currencies(AppContext& ctx,
                                                                        std::span<const std::string> currencies,
                                                                        std::span<const core::Uuid> already_rebuilt) {
  if (currencies.empty()) return 0;
  std::vector<std::string> upper;
  upper.reserve(currencies.size());
  for (const auto& c : currencies) {
    std::string u = c;
    for (char& ch : u) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    upper.push_back(std::move(u));
  }
  auto ids = ctx.with_reader([&](db::Connection& c) { return accounts_with_currencies(c, upper); });
  if (!ids) return std::unexpected(db_error(ids.error()));
  if (ids->empty()) return 0;
  KAVRO_TRY(auto fx, load_fx_converter(ctx));
  std::vector<core::Uuid> parsed;
  for (const auto& text : *ids) {
    auto id = core::Uuid::parse(text);
    if (id && std::find(already_rebuilt.begin(), already_rebuilt.end(), *id) == already_rebuilt.end()) {
      parsed.push_back(*id);
    }
  }
  if (parsed.empty()) return 0;
  return rebuild_many(ctx, parsed, fx, true);
}

namespace {

// "Costo in {code} non convertibile in {pnl}: escluso dal totale" as written
// by the reconstruction: the two currencies, or nothing.
std::optional<std::pair<std::string, std::string>> unconverted_cost(std::string_view note) {
  constexpr std::string_view kHead = "Costo in ";
  constexpr std::string_view kMid = " non convertibile in ";
  constexpr std::string_view kTail = ": escluso dal totale";
  if (!note.starts_with(kHead) || !note.ends_with(kTail)) return std::nullopt;
  note = note.substr(kHead.size(), note.size() - kHead.size() - kTail.size());
  const auto mid = note.find(kMid);
  if (mid == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(note.substr(0, mid)), std::string(note.substr(mid + kMid.size()))};
}

// One cost of a trade whose notes say a cost stayed out for want of a rate:
// its currency and time, from the trade's fills and linked ledger rows.
struct UnconvertedCost {
  core::Uuid account;
  std::vector<std::string> notes;
  std::string asset;
  std::int64_t time = 0;
};

db::DbResult<std::vector<UnconvertedCost>> costs_of_unconverted_trades(db::Connection& conn) {
  return conn.query_map(
      "SELECT t.account_id, t.quality_notes, c.asset, c.time FROM trades t JOIN ("
      "SELECT trade_id, fee_asset AS asset, time FROM trade_legs WHERE fee_asset IS NOT NULL "
      "UNION ALL SELECT tl.trade_id, l.asset, l.time FROM trade_ledger tl JOIN ledger l ON l.id = tl.ledger_id"
      ") c ON c.trade_id = t.id WHERE t.quality_notes LIKE '%non convertibile in%'",
      [](const db::Statement& r) -> db::DbResult<UnconvertedCost> {
        UnconvertedCost c;
        KAVRO_TRY(c.account, db::row_uuid_at(r, 0));
        KAVRO_TRY(c.notes, db::row_string_list_at(r, 1));
        KAVRO_TRY(c.asset, r.col_text(2));
        KAVRO_TRY(c.time, r.col_i64(3));
        return c;
      });
}

std::int64_t utc_day_of(std::int64_t ms) {
  constexpr std::int64_t kDay = 86'400'000;
  return ms >= 0 ? ms / kDay : -((-ms - 1) / kDay) - 1;
}

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return out;
}

}  // namespace

std::expected<std::vector<core::Uuid>, AppError> rebuild_accounts_lacking_rates(AppContext& ctx) {
  auto costs = ctx.with_reader([](db::Connection& c) { return costs_of_unconverted_trades(c); });
  if (!costs) return std::unexpected(db_error(costs.error()));
  if (costs->empty()) return std::vector<core::Uuid>{};
  KAVRO_TRY(auto fx, load_fx_converter(ctx));
  std::vector<core::Uuid> due;
  for (const auto& c : *costs) {
    if (std::find(due.begin(), due.end(), c.account) != due.end()) continue;
    // A cost its trade could not convert that the stored rates convert now,
    // whichever stored rate or chain reaches it: rates stored earlier count
    // as much as the new ones (a pivot's rate may have been the missing link).
    const std::int64_t day = utc_day_of(c.time);
    const std::string asset = upper_ascii(core::trim_white_space(c.asset));
    for (const auto& note : c.notes) {
      const auto pair = unconverted_cost(note);
      if (!pair || pair->first != asset) continue;
      if (engine::fx_cross_rate(fx, pair->first, pair->second, core::civil_from_days(day),
                                engine::fx_own_rates(fx, c.account))) {
        due.push_back(c.account);
        break;
      }
    }
  }
  if (due.empty()) return due;
  KAVRO_TRY(auto n, rebuild_many(ctx, due, fx, false));
  (void)n;
  spdlog::info("[kavro_app::rebuild] accounts rebuilt after new rates: accounts={}", due.size());
  return due;
}

db::DbResult<std::optional<std::int64_t>> read_reconstruct_rev(db::Connection& conn) {
  KAVRO_TRY(auto text, conn.query_optional("SELECT value FROM settings WHERE key = ?1",
                                           [](const db::Statement& s) { return s.col_text(0); }, kReconstructRevKey));
  if (!text) return std::optional<std::int64_t>();
  auto v = core::json::parse(*text);
  if (!v) return std::unexpected(db::DbError::serialization(v.error().display()));
  const core::json::Number* n = v->as_number();
  if (n == nullptr || !n->is_integer() ||
      (n->kind == core::json::NumberKind::Unsigned &&
       n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return std::unexpected(db::DbError::serialization("invalid type: " + core::json::describe_value(*v) +
                                                      ", expected i64"));
  }
  return std::optional<std::int64_t>(n->kind == core::json::NumberKind::Signed ? n->i : static_cast<std::int64_t>(n->u));
}

std::expected<std::optional<std::uint64_t>, AppError> rebuild_after_upgrade(AppContext& ctx) {
  auto rev = ctx.with_reader([](db::Connection& c) { return read_reconstruct_rev(c); });
  if (!rev) return std::unexpected(db_error(rev.error()));
  if (*rev && **rev >= kReconstructRevision) return std::optional<std::uint64_t>();
  KAVRO_TRY(std::uint64_t trades, rebuild_all_accounts(ctx));
  auto stored = ctx.with_writer([](db::Connection& c) {
    return settings_put_json(c, kReconstructRevKey, std::string_view("2"));
  });
  if (!stored) return std::unexpected(db_error(stored.error()));
  spdlog::info("[kavro_app::rebuild] trades rebuilt after an upgrade from={} to={} trades={}", rev->value_or(0),
               kReconstructRevision, trades);
  return std::optional<std::uint64_t>(trades);
}

}  // namespace kavro::app
