/*
 * Fills the store with two synthetic accounts, one crypto and one prop challenge, and removes them
 * again. A load or removal spans several transactions, so a mark is first saved in the settings
 * and cleared only when the change is complete; settle_interrupted_demo_change looks for a
 * leftover mark and, if there is one, removes the demo. Loading writes accounts and executions,
 * rebuilds the accounts, then derives daily snapshots and journal entries from the resulting
 * trades, and last turns demo mode on. Loading, disabling and settling hold one mutex, while the
 * helpers they call expect it to be held already.
 */
#include "kavro/app/demo/demo.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

#include "kavro/app/events.hpp"
#include "kavro/app/import/batch_store.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/candles.hpp"
#include "kavro/db/repo/day_notes.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/repo/trades.hpp"

namespace kavro::app::demo {

namespace {

using core::Decimal;
namespace json = core::json;

// demo_enable and demo_disable run one at a time: a removal interleaved
// with a generation would leave half of either.
std::mutex& demo_mutex() {
  // Built on first use, which C++ makes thread-safe for a local static. The mutex is not
  // recursive, so nothing called under it may lock it again; that is why generate_locked,
  // roll_back_demo and remove_demo_data take no lock themselves.
  static std::mutex m;
  return m;
}

// The account id in the key keeps two accounts that trade the same symbol from sharing one candle
// series.
std::string candle_key(const db::Account& account, std::string_view symbol) {
  return account.id.to_string() + ":" + std::string(symbol);
}

core::PropRuleSet demo_rules(const core::Uuid& account, std::int64_t prop_start) {
  core::PropRuleSet r;
  r.account_id = account;
  r.valid_from = prop_start;
  r.firm_name = "Prop firm DEMO";
  r.program = "Challenge 2 fasi (esempio)";
  r.phase = core::PropPhase::Evaluation1;
  // This figure also appears in generate_locked, as the prop account's nominal capital, its
  // opening equity and the starting balance of its daily snapshots; change them together.
  r.nominal_capital = Decimal::from_i64(100000);
  r.currency = "USD";
  r.profit_target = core::LimitValue{std::nullopt, Decimal::from_i64(10)};
  r.daily_loss_limit = core::LimitValue{std::nullopt, Decimal::from_i64(5)};
  r.daily_loss_basis = core::DailyLossBasis::StartOfDayMaxBalanceEquity;
  r.daily_reset_timezone = "Europe/Prague";
  r.daily_reset_time = "00:00";
  r.max_loss_limit = core::LimitValue{std::nullopt, Decimal::from_i64(10)};
  r.max_loss_type = core::MaxLossType::Static;
  r.trailing_locks_at_initial = false;
  r.min_trading_days = 4;
  r.profit_split_pct = Decimal::from_i64(80);
  r.challenge_status = core::ChallengeStatus::Active;
  r.custom_rules = {"Nessuna posizione aperta durante le news ad alto impatto (esempio)"};
  r.notes = "Regole di esempio della modalità demo.";
  return r;
}

// One account's daily snapshots from its trades' nets and its deposits and
// withdrawals.
std::expected<void, AppError> write_daily_snapshots(AppContext& ctx, const db::Account& account, Decimal balance,
                                                    std::int64_t first_day, std::int64_t now_ms) {
  struct Event {
    std::int64_t time;
    Decimal amount;
  };
  auto events = pool_read(ctx, [&](db::Connection& c) -> db::DbResult<std::vector<Event>> {
    std::vector<Event> out;
    core::TradeFilter filter;
    filter.account_ids = {account.id};
    // Demo and archived trades are asked for explicitly, so that neither property keeps a trade
    // out of the balance.
    filter.include_demo = true;
    filter.include_archived = true;
    KAVRO_TRY(auto trades, db::trades_matching(c, filter, core::TimeZone::utc()));
    for (const auto& t : trades) {
      // A trade without a close time or a net result has not changed the balance yet and is left
      // out.
      if (t.close_time && t.net_pnl) out.push_back({*t.close_time, *t.net_pnl});
    }
    KAVRO_TRY(auto ledger, db::ledger_range(c, account.id, std::nullopt, std::nullopt));
    for (const auto& l : ledger) {
      if (l.kind == core::LedgerKind::Deposit || l.kind == core::LedgerKind::Withdrawal) {
        // The amount is added to the balance as it stands, so a withdrawal has to carry a negative
        // amount to lower it.
        out.push_back({l.time, l.amount});
      }
    }
    return out;
  });
  if (!events) return std::unexpected(AppError::from_db(events.error()));
  // The loop below walks the events once with a single forward index, so they must be in time
  // order; trades and ledger rows were appended as two separate runs.
  std::stable_sort(events->begin(), events->end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  std::vector<db::EquitySnapshot> snapshots;
  std::size_t next = 0;
  // Only days that have fully passed get a snapshot: with first_day at 0 and now_ms at 2.4 days,
  // days 0 and 1 are written and day 2 is not. Events older than first_day are not lost, as they
  // are added into the first day's balance.
  for (std::int64_t day = first_day; day + kDayMs <= now_ms; day += kDayMs) {
    while (next < events->size() && (*events)[next].time < day + kDayMs) balance = balance + (*events)[next++].amount;
    db::EquitySnapshot s;
    // The last millisecond of the day. An event at exactly day + kDayMs fails the strict
    // comparison above and counts for the next day, so the snapshot never includes anything later
    // than its own time.
    s.time = day + kDayMs - 1;
    s.currency = account.base_currency;
    s.balance = balance.normalize();
    // Equity repeats the balance, so open positions have no effect on the curve.
    s.equity = balance.normalize();
    s.source = core::SourceKind::Demo;
    s.quality = core::DataQuality::Complete;
    snapshots.push_back(std::move(s));
  }
  auto stored = pool_write(ctx, [&](db::Connection& c) { return write_demo_equity_txn(c, snapshots, account); });
  if (!stored) return std::unexpected(AppError::from_db(stored.error()));
  return {};
}

// Saved through a pool_write of its own before any data changes, so that a stop later on still
// finds it. Settling looks only at whether the mark exists; "load" and "remove" lead to the same
// result.
std::expected<void, AppError> mark_demo_change(AppContext& ctx, std::string_view what) {
  json::Object mark;
  mark.insert("change", json::Value::string(std::string(what)));
  mark.insert("startedAt", json::Value::integer(core::now_ms()));
  auto r = pool_write(ctx, [&](db::Connection& c) {
    return settings_put_json(c, kDemoChangeKey, json::Value::object(mark));
  });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return {};
}

std::expected<void, AppError> clear_demo_change(AppContext& ctx) {
  auto r = pool_write(ctx, [](db::Connection& c) { return delete_setting(c, kDemoChangeKey); });
  if (!r) return std::unexpected(AppError::from_db(r.error()));
  return {};
}

// No demo at all: data removed, demo mode off, the mark cleared last so that
// a stop part-way through is taken up again at the next start.
std::expected<void, AppError> roll_back_demo(AppContext& ctx) {
  // When the removal fails, the function returns with demo mode and the mark untouched, so the
  // whole rollback can be tried again.
  if (auto r = remove_demo_data(ctx); !r) return r;
  auto settings = app_settings_snapshot(ctx);
  if (settings.demo_mode) {
    settings.demo_mode = false;
    if (auto r = save_app_settings(ctx, settings); !r) return std::unexpected(r.error());
  }
  return clear_demo_change(ctx);
}

// The caller must hold demo_mutex. An error returns at once and leaves the steps done so far in
// place; undoing them is up to generate_demo_data.
std::expected<std::uint64_t, AppError> generate_locked(AppContext& ctx, std::int64_t now_ms) {
  if (auto marked = mark_demo_change(ctx, "load"); !marked) return std::unexpected(marked.error());
  // Removing any earlier demo first makes a repeated load replace the data instead of adding two
  // more accounts.
  if (auto removed = remove_demo_data(ctx); !removed) return std::unexpected(removed.error());
  DemoData data = build_demo_data(now_ms);
  auto crypto = new_demo_account("DEMO — Crypto Futures", core::AccountKind::Personal, "USDT",
                                 {core::MarketType::Perpetual}, core::PositionMode::Netting, std::nullopt, "crypto");
  if (!crypto) return std::unexpected(crypto.error());
  auto prop = new_demo_account("DEMO — Prop 100K Challenge", core::AccountKind::PropChallenge, "USD",
                               {core::MarketType::Forex, core::MarketType::Cfd}, core::PositionMode::Hedging,
                               Decimal::from_i64(100000), "prop");
  if (!prop) return std::unexpected(prop.error());

  // Each account is written in its own transaction, so the first stays stored if the second fails.
  // The batches hold pointers into data, which therefore has to outlive the loop.
  for (const DemoAccountBatch& batch : {DemoAccountBatch{*crypto, &data.crypto}, DemoAccountBatch{*prop, &data.prop}}) {
    auto written = pool_write(ctx, [&](db::Connection& c) { return write_demo_account_txn(c, batch); });
    if (!written) return std::unexpected(AppError::from_db(written.error()));
  }
  const std::uint64_t count = data.crypto.activity.executions.size() + data.prop.activity.executions.size();
  if (auto r = write_demo_prop_rules(ctx, demo_rules(prop->id, data.prop_start)); !r) {
    return std::unexpected(AppError::from_db(r.error()));
  }
  // The helper places the snapshot one day before the time it is given.
  if (auto r = write_demo_equity(ctx, prop->id, data.prop_start, Decimal::from_i64(100000)); !r) {
    return std::unexpected(AppError::from_db(r.error()));
  }
  // The snapshots and the journal below read trades, whereas the batches above stored executions,
  // so the rebuild has to come between them.
  for (const auto* account : {&*crypto, &*prop}) {
    if (auto r = rebuild_account_with_fx(ctx, account->id); !r) return std::unexpected(r.error());
  }
  // The crypto account starts from zero and gets its balance from its deposits. The prop account
  // starts from its nominal capital one day before prop_start, so its first daily snapshot falls
  // one millisecond before prop_start.
  if (auto r = write_daily_snapshots(ctx, *crypto, Decimal(), data.crypto_start, now_ms); !r) return std::unexpected(r.error());
  if (auto r = write_daily_snapshots(ctx, *prop, Decimal::from_i64(100000), data.prop_start - kDayMs, now_ms); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = seed_demo_journal(ctx, crypto->id, prop->id); !r) return std::unexpected(r.error());
  auto settings = app_settings_snapshot(ctx);
  // Demo mode goes on only after the data is stored, so a load that fails earlier never reaches
  // this switch.
  settings.demo_mode = true;
  if (auto r = save_app_settings(ctx, settings); !r) return std::unexpected(r.error());
  // Only now is the demo whole; a stop before this line is rolled back.
  if (auto r = clear_demo_change(ctx); !r) return std::unexpected(r.error());
  write_audit_entry(ctx, "demo", "modalità demo attivata (dati sintetici)", std::nullopt);
  notify_data_changed(ctx, "demo");
  return count;
}

}  // namespace

// Builds the account in memory only; write_demo_account_txn stores it. Each call draws a new
// random id, so accounts from two loads never rely on a fixed one.
std::expected<db::Account, AppError> new_demo_account(std::string name, core::AccountKind kind,
                                                      std::string base_currency, std::vector<core::MarketType> markets,
                                                      core::PositionMode mode, std::optional<Decimal> nominal_capital,
                                                      std::string market_tag) {
  std::array<std::uint8_t, 16> b{};
  if (getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) {
    return std::unexpected(AppError::internal("sorgente casuale del sistema non disponibile"));
  }
  // Sets the version and variant bits of a random (version 4) UUID and keeps the other bits: F7 in
  // byte 6 becomes 47, and FF in byte 8 becomes BF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  db::Account a;
  a.id = core::Uuid(b);
  a.name = std::move(name);
  // remove_demo_data finds the accounts to delete by this provider value, not by name or tag.
  a.provider = core::ProviderId::Demo;
  a.connection = core::ConnectionMethod::Demo;
  a.kind = kind;
  a.base_currency = std::move(base_currency);
  a.markets = std::move(markets);
  a.position_mode = mode;
  a.external_ref = "DEMO";
  a.tags = {"demo", std::move(market_tag)};
  a.nominal_capital = nominal_capital;
  a.status = core::SyncStatus::Ok;
  a.last_sync_at = core::now_ms();
  a.created_at = core::now_ms();
  // The parse result is used without a check because the text is a fixed literal; an edit that
  // breaks its JSON would show up only at run time.
  a.settings = *json::parse(R"({"connectorId":"demo","demo":true})");
  a.notes = "Dati sintetici generati da Kavro per la modalità demo. Non rappresentano operazioni reali.";
  return a;
}

// Account, instruments, activity and candles go in together: an error returns before the commit.
// The order matters, since the rows carry the account's id and the resolver gets the instruments
// before the inserts that use it.
db::DbResult<void> write_demo_account_txn(db::Connection& conn, const DemoAccountBatch& batch) {
  const auto& data = *batch.data;
  KAVRO_TRY(auto txn, db::Transaction::begin(conn));
  KAVRO_TRY_VOID(db::account_insert(conn, batch.account, std::nullopt));
  db::InstrumentResolver resolver(core::ProviderId::Demo, batch.account.id);
  KAVRO_TRY_VOID(resolver.upsert_all(conn, data.instruments));
  KAVRO_TRY(auto e, db::executions_insert(conn, batch.account.id, resolver, data.activity.executions, std::nullopt));
  KAVRO_TRY(auto l, db::ledger_insert(conn, batch.account.id, resolver, data.activity.ledger, std::nullopt));
  KAVRO_TRY(auto v, db::level_events_insert(conn, batch.account.id, resolver, data.activity.levels));
  (void)e;
  (void)l;
  (void)v;
  for (std::size_t i = 0; i < data.paths.size(); ++i) {
    // Paths and instruments are matched by position, so data.instruments needs at least as many
    // entries as data.paths, in the same order. The stored range ends where the last bar ends: 4
    // bars cover path.start up to path.start + 4 * kBarMs.
    const auto& path = data.paths[i];
    KAVRO_TRY_VOID(db::candles_store(conn, "demo", candle_key(batch.account, data.instruments[i].symbol),
                                     core::Timeframe::M15, path.bars, path.start,
                                     path.start + static_cast<std::int64_t>(path.bars.size()) * kBarMs));
  }
  return txn.commit();
}

// The rollback runs under the same lock, so no other load or removal can slip in between. The
// caller gets the error of the load itself, even when the rollback fails as well.
std::expected<std::uint64_t, AppError> generate_demo_data(AppContext& ctx, std::int64_t now_ms) {
  std::lock_guard lock(demo_mutex());
  auto n = generate_locked(ctx, now_ms);
  // A load that failed part-way leaves no demo rather than half of one.
  if (!n) {
    if (auto undone = roll_back_demo(ctx); !undone) {
      spdlog::warn("[kavro_app::demo] demo load failed and its rollback too: {}; taken up at the next start",
                   undone.error().message());
    }
  }
  return n;
}

// ---- journal, day notes, removal

db::JournalEntry demo_journal_entry(std::string trade_key, bool won, std::size_t k) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTemplates{{
      {"Breakout", "Rottura del massimo"},
      {"Pullback", "Ritracciamento al 50%"},
      {"Range", "Rimbalzo sul supporto"},
      {"Trend", "Continuazione dopo consolidamento"},
  }};
  static constexpr std::array<std::string_view, 3> kMistakes{"Ingresso anticipato", "Stop troppo stretto",
                                                             "Fuori dal piano"};
  // The texts depend on k alone, so equal input gives equal entries. A lost trade with k = 5 gets
  // template 1 (Pullback), the tag London, mistake 2 (Fuori dal piano) and rating 3.
  const auto& [strategy, setup] = kTemplates[k % 4];
  const bool even = k % 2 == 0;
  db::JournalEntry e;
  e.trade_key = std::move(trade_key);
  e.strategy = std::string(strategy);
  e.setup = std::string(setup);
  e.entry_reason = std::string(setup) + " con volume in aumento";
  e.tags = {even ? "A+" : "London"};
  // The caller passes true only for Outcome::Win, so any other outcome gets the stop-loss texts.
  if (won) {
    e.exit_reason = "Target raggiunto";
    e.notes = "Setup pulito, gestione secondo il piano (demo).";
    e.emotions = {"Calmo", "Concentrato"};
    e.rating = even ? 4 : 5;
  } else {
    e.exit_reason = "Stop loss";
    e.notes = "Ingresso prima della conferma: andava attesa la chiusura della candela (demo).";
    e.mistakes = {std::string(kMistakes[k % 3])};
    e.lessons = "Aspettare la conferma prima di entrare.";
    e.emotions = {even ? "FOMO" : "Impaziente"};
    e.rating = even ? 2 : 3;
  }
  return e;
}

db::DayNote demo_day_note(std::string day, std::size_t position) {
  // Positions 1, 4 and 7 become off-plan days, so a full set of eight notes has three of them,
  // with a low mood, broken rules and a lesson.
  const bool off_plan = position % 3 == 1;
  db::DayNote n;
  n.day = std::move(day);
  n.plan = "Solo setup A+ nelle prime due ore; massimo 3 operazioni (demo).";
  n.review = off_plan ? "Due ingressi fuori piano dopo la prima perdita." : "Piano rispettato, nessuna operazione impulsiva.";
  if (off_plan) n.lessons = "Dopo una perdita, pausa di 15 minuti.";
  n.mood = off_plan ? 2 : 4;
  n.rules_followed = !off_plan;
  n.tags = {"Demo"};
  return n;
}

// Needs the rebuilt trades of both accounts. The time zone from the settings decides which
// calendar day a close belongs to: 23:30 UTC is already the next day in Rome.
std::expected<void, AppError> seed_demo_journal(AppContext& ctx, const core::Uuid& crypto, const core::Uuid& prop) {
  const auto settings = app_settings_snapshot(ctx);
  auto zone = core::TimeZone::from_name(settings.timezone);
  if (!zone) return std::unexpected(AppError::invalid_input("fuso orario non valido: " + settings.timezone));
  core::TradeFilter filter;
  filter.account_ids = {crypto, prop};
  filter.status = core::TradeStatus::Closed;
  filter.include_demo = true;
  auto trades = read_trades_matching(ctx, filter, *zone);
  if (!trades) return std::unexpected(AppError::from_db(trades.error()));
  // The sample is taken by close time, then key, so it never depends on the
  // store's row order.
  std::stable_sort(trades->begin(), trades->end(), [](const db::Trade& a, const db::Trade& b) {
    // A missing close time counts as 0, which puts such a trade among the oldest and so last in
    // line for the sample.
    const auto ca = a.close_time.value_or(0), cb = b.close_time.value_or(0);
    return ca != cb ? ca < cb : a.key < b.key;
  });
  std::vector<const db::Trade*> list;
  // Walks backwards to take the newest 90 trades. The list holds pointers into trades, so that
  // vector must not be changed or resorted from here on.
  for (auto it = trades->rbegin(); it != trades->rend() && list.size() < 90; ++it) list.push_back(&*it);
  std::vector<db::JournalEntry> entries;
  // Every third trade gets an entry, so 90 trades give 30, and p / 3 numbers them 0 to 29 without
  // gaps so that the templates rotate evenly.
  for (std::size_t p = 0; p < list.size(); p += 3) {
    entries.push_back(demo_journal_entry(list[p]->key, list[p]->outcome == core::Outcome::Win, p / 3));
  }
  std::vector<std::string> days;
  for (const auto* t : list) {
    if (!t->close_time) continue;
    auto key = core::format_day_key(core::local_date_of_ms(*t->close_time, *zone));
    // Comparing with the last day is enough to drop duplicates: the list runs from newest to
    // oldest, so trades of one day stand next to each other.
    if (!days.empty() && days.back() == key) continue;
    days.push_back(std::move(key));
  }
  // The days are newest first, so the cut keeps the eight most recent.
  if (days.size() > 8) days.resize(8);
  auto created = pool_write(ctx, [&](db::Connection& c) { return write_demo_journal_txn(c, entries, days); });
  if (!created) return std::unexpected(AppError::from_db(created.error()));
  spdlog::debug("[kavro_app::demo] demo journal seeded entries={} day_notes={}", entries.size(), created->size());
  return {};
}

// Entries, day notes and the list of created days share one transaction, so no demo note can be
// stored without being listed for removal.
db::DbResult<std::vector<std::string>> write_demo_journal_txn(db::Connection& conn,
                                                              const std::vector<db::JournalEntry>& entries,
                                                              const std::vector<std::string>& days) {
  KAVRO_TRY(auto txn, db::Transaction::begin(conn));
  for (const auto& e : entries) KAVRO_TRY_VOID(db::journal_save_tracked(conn, e));
  std::vector<std::string> created;
  for (std::size_t j = 0; j < days.size(); ++j) {
    KAVRO_TRY(auto existing, db::day_note_load(conn, days[j]));
    // A day that already has a note keeps it and stays off the list, so removing the demo does not
    // delete that note.
    if (existing) continue;
    KAVRO_TRY_VOID(db::day_note_save_tracked(conn, demo_day_note(days[j], j)));
    created.push_back(days[j]);
  }
  json::Array list;
  for (const auto& d : created) list.push_back(json::Value::string(d));
  // This replaces any earlier list, even with an empty one. No days are forgotten, because
  // generate_locked has already run remove_demo_data, which deletes the listed notes and the
  // setting.
  KAVRO_TRY_VOID(settings_put_json(conn, kDemoDayNotesKey, json::Value::array(std::move(list))));
  KAVRO_TRY_VOID(txn.commit());
  return created;
}

// A missing setting means no demo notes and gives an empty list. A value of the wrong shape is an
// error instead of a partial list, which makes the removal stop before its commit.
db::DbResult<std::vector<std::string>> read_demo_day_notes(db::Connection& conn) {
  KAVRO_TRY(auto value, settings_get_json(conn, kDemoDayNotesKey));
  std::vector<std::string> days;
  if (!value) return days;
  const auto* list = value->as_array();
  if (!list) return std::unexpected(db::DbError::serialization("demo_day_notes: not an array of texts"));
  for (const auto& v : *list) {
    const auto* s = v.as_string();
    if (!s) return std::unexpected(db::DbError::serialization("demo_day_notes: not an array of texts"));
    days.push_back(*s);
  }
  return days;
}

// Finds the journal keys through the trades table, so it has to run while the accounts' trades are
// still there. The notes and the list naming them go in the same transaction.
db::DbResult<void> delete_demo_marks_and_notes(db::Connection& conn, const std::vector<core::Uuid>& ids) {
  KAVRO_TRY(auto txn, db::Transaction::begin(conn));
  for (const auto& id : ids) {
    std::vector<std::string> keys;
    {
      KAVRO_TRY(auto st, conn.prepare("SELECT key FROM trades WHERE account_id = ?1"));
      KAVRO_TRY_VOID(st.bind_all(id.to_string()));
      for (;;) {
        KAVRO_TRY(bool row, st.step());
        if (!row) break;
        // Each key is copied into a string of its own, as the statement moves on to the next row.
        // Collecting them first also ends the query before the deletes begin.
        keys.emplace_back(st.text_view(0));
      }
    }
    for (const auto& key : keys) {
      KAVRO_TRY_VOID(db::journal_entry_delete(conn, key));
      KAVRO_TRY_VOID(conn.execute("DELETE FROM trade_marks WHERE trade_key = ?1", key));
    }
  }
  KAVRO_TRY(auto days, read_demo_day_notes(conn));
  for (const auto& d : days) KAVRO_TRY_VOID(db::day_note_remove(conn, d));
  KAVRO_TRY_VOID(delete_setting(conn, kDemoDayNotesKey));
  return txn.commit();
}

db::DbResult<void> delete_demo_candles(db::Connection& conn) {
  // Candles are matched by source, not by account, so they are found even when the accounts are
  // already gone. The coverage rows go too; otherwise they would still claim ranges whose bars no
  // longer exist.
  KAVRO_TRY_VOID(conn.execute("DELETE FROM candles WHERE source = ?1", std::string_view("demo")));
  KAVRO_TRY_VOID(conn.execute("DELETE FROM candle_coverage WHERE source = ?1", std::string_view("demo")));
  return {};
}

// Works in several separate writes and can be repeated after a failure. Marks and notes go first
// because they need the account ids: if a later step fails, the accounts still present are found
// again on the next run. With no demo accounts, it still clears listed notes and demo candles.
std::expected<void, AppError> remove_demo_data(AppContext& ctx) {
  auto accounts = read_all_accounts(ctx);
  if (!accounts) return std::unexpected(AppError::from_db(accounts.error()));
  std::vector<core::Uuid> ids;
  for (const auto& a : *accounts) {
    if (a.provider == core::ProviderId::Demo) ids.push_back(a.id);
  }
  if (auto r = pool_write(ctx, [&](db::Connection& c) { return delete_demo_marks_and_notes(c, ids); }); !r) {
    return std::unexpected(AppError::from_db(r.error()));
  }
  for (const auto& id : ids) {
    if (auto r = delete_account_txn(ctx, id); !r) return std::unexpected(AppError::from_db(r.error()));
  }
  if (auto r = pool_write(ctx, [](db::Connection& c) { return delete_demo_candles(c); }); !r) {
    return std::unexpected(AppError::from_db(r.error()));
  }
  return {};
}

std::expected<void, AppError> disable_demo(AppContext& ctx) {
  std::lock_guard lock(demo_mutex());
  // An error after this point leaves the mark in place, so settle_interrupted_demo_change can
  // finish the removal later.
  if (auto r = mark_demo_change(ctx, "remove"); !r) return r;
  if (auto r = remove_demo_data(ctx); !r) return r;
  auto settings = app_settings_snapshot(ctx);
  settings.demo_mode = false;
  if (auto r = save_app_settings(ctx, settings); !r) return std::unexpected(r.error());
  if (auto r = clear_demo_change(ctx); !r) return r;
  write_audit_entry(ctx, "demo", "modalità demo disattivata: dati sintetici eliminati", std::nullopt);
  notify_data_changed(ctx, "demo");
  return {};
}

// Returns true when an unfinished change was found and undone, false when there was no mark. An
// interrupted load is not resumed; it ends with no demo, just like an interrupted removal.
std::expected<bool, AppError> settle_interrupted_demo_change(AppContext& ctx) {
  std::lock_guard lock(demo_mutex());
  auto mark = pool_read(ctx, [](db::Connection& c) { return settings_get_json(c, kDemoChangeKey); });
  if (!mark) return std::unexpected(AppError::from_db(mark.error()));
  // The outer check above is for a failed read; this one is for a setting that does not exist.
  if (!*mark) return false;
  if (auto r = roll_back_demo(ctx); !r) return std::unexpected(r.error());
  write_audit_entry(ctx, "demo", "caricamento o rimozione dei dati demo interrotti: dati demo rimossi all'avvio",
                    std::nullopt);
  notify_data_changed(ctx, "demo");
  return true;
}

}  // namespace kavro::app::demo
