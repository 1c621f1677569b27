#include "kavro/app/import/import_flow.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "kavro/app/context.hpp"
#include "kavro/app/rebuild/rebuild.hpp"
#include "kavro/app/sync/progress.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/core/decimal.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro::app {
namespace {

namespace imp = connectors::importers;
namespace fs = std::filesystem;

std::string fixture(std::string_view name) { return std::string(KAVRO_SOURCE_DIR) + "/testdata/importers/" + std::string(name); }

class ImportFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kavro-import-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    emitter_ = std::make_shared<testing::RecordingEmitter>();
    OpenOptions o;
    o.data_dir = root_ / "data";
    const fs::path user_key = root_ / "user.key";
    o.credentials = std::shared_ptr<security::CredentialStore>(security::make_file_credential_store(o.data_dir, user_key));
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(user_key));
    o.emitter = emitter_;
    runtime_ = std::make_shared<testing::ThreadRuntime>();
    o.runtime = runtime_;
    auto ctx = open_app_context(std::move(o));
    ASSERT_TRUE(ctx.has_value()) << ctx.error().to_json();
    ctx_ = std::move(*ctx);
    account_ = add_account(1, core::ProviderId::Metatrader5);
    other_ = add_account(2, core::ProviderId::GenericImport);
  }
  void TearDown() override {
    ::kavro::app::testing::set_after_size_check_hook(nullptr);
    // Jobs still waiting (a rebuild tried again) end before the context.
    if (ctx_) ctx_->shutting_down.store(true);
    runtime_->wait_all();
    ctx_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  core::Uuid add_account(std::uint64_t n, core::ProviderId provider) {
    db::Account a;
    a.id = core::Uuid::from_u64_pair(0xabcdef0011223344ULL, n);
    a.name = "Conto " + std::to_string(n);
    a.provider = provider;
    a.connection = core::ConnectionMethod::FileImport;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USD";
    a.status = core::SyncStatus::Idle;
    a.created_at = 1000;
    a.settings = core::json::Value::object();
    auto ok = ctx_->with_writer([&](db::Connection& c) { return db::account_insert(c, a, std::nullopt); });
    EXPECT_TRUE(ok.has_value()) << ok.error().display();
    return a.id;
  }

  fs::path write_file(std::string_view name, std::string_view content) {
    const fs::path p = root_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  std::int64_t count(std::string_view sql) {
    auto n = ctx_->with_reader([&](db::Connection& c) {
      return c.query_row(sql, [](const db::Statement& r) { return r.col_i64(0); });
    });
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }

  void exec(std::string_view sql) {
    auto r = ctx_->with_writer([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  static imp::ImportOptions options(std::string zone) {
    imp::ImportOptions o;
    o.timezone = std::move(zone);
    return o;
  }

  fs::path root_;
  std::shared_ptr<testing::RecordingEmitter> emitter_;
  std::shared_ptr<testing::ThreadRuntime> runtime_;
  std::shared_ptr<AppContext> ctx_;
  core::Uuid account_;
  core::Uuid other_;
};

TEST_F(ImportFlowTest, FileChecksRefuseWhatCannotBeImported) {
  auto missing = check_import_file(root_ / "nope.csv");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), "invalid_input");
  EXPECT_EQ(missing.error().message(), "file non trovato");

  auto dir = check_import_file(root_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "il percorso non è un file");

  // A NUL would cut the path short (this one would read the real file);
  // a relative path would depend on the working folder.
  const fs::path real = write_file("real.csv", "a,b\n");
  for (const std::string& bad : {real.string() + std::string("\0.csv", 5), std::string("real.csv")}) {
    auto refused = check_import_file(fs::path(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message(), "percorso del file non valido");
  }

  // Sparse files: exactly the limit passes, one byte more does not.
  const fs::path big = root_ / "big.csv";
  { std::ofstream(big) << ""; }
  fs::resize_file(big, kMaxImportFileBytes + 1);
  auto over = check_import_file(big);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "file troppo grande (max 250 MB)");
  fs::resize_file(big, kMaxImportFileBytes);
  auto exact = check_import_file(big);
  ASSERT_TRUE(exact) << exact.error().to_json();
  EXPECT_EQ(exact->bytes.size(), kMaxImportFileBytes);
  EXPECT_EQ(exact->name, "big.csv");

  // A file that grows past the limit after the size check is still refused.
  fs::resize_file(big, 10);
  ::kavro::app::testing::set_after_size_check_hook(
      [&](const fs::path& p) { fs::resize_file(p, kMaxImportFileBytes + 5); });
  auto grown = check_import_file(big);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().message(), "file troppo grande (max 250 MB)");
  ::kavro::app::testing::set_after_size_check_hook(nullptr);
  fs::remove(big);

  if (::geteuid() != 0) {
    const fs::path locked = write_file("locked.csv", "a,b\n");
    fs::permissions(locked, fs::perms::none);
    auto unreadable = check_import_file(locked);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code(), "io");
  }
}

TEST_F(ImportFlowTest, ImporterAndZoneAreCheckedBeforeTheFile) {
  const fs::path csv = write_file("t.csv", "time,symbol,side,qty,price\n");
  auto unknown = run_importer(csv, "Generic-Table", options("UTC"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "unsupported");
  EXPECT_EQ(unknown.error().message(), "formato di importazione 'Generic-Table' non disponibile");

  auto zone = run_importer(csv, "generic-table", options("Mars/Olympus"));
  ASSERT_FALSE(zone);
  EXPECT_EQ(zone.error().code(), "invalid_input");
  EXPECT_EQ(zone.error().message(), "invalid timezone 'Mars/Olympus'");

  // The MetaTrader importers read the broker's server-zone forms themselves.
  auto mt5 = run_importer(fixture("mt5_report.html"), "mt5-report", options("NY+7"));
  ASSERT_TRUE(mt5) << mt5.error().to_json();
  EXPECT_FALSE(mt5->second.executions.empty());

  auto inspection = inspect_import_file(fixture("mt5_report.html"));
  ASSERT_TRUE(inspection);
  ASSERT_FALSE(inspection->candidates.empty());
  EXPECT_EQ(inspection->candidates.front().importer_id, "mt5-report");
  EXPECT_EQ(inspection->file_hash.size(), 64U);
}

TEST_F(ImportFlowTest, CommitTwiceStoresDuplicatesOnlyAndPreviewSeesTheBatch) {
  const auto path = fixture("mt5_report.html");
  auto before = preview_import(*ctx_, account_, path, "mt5-report", options("NY+7"));
  ASSERT_TRUE(before) << before.error().to_json();
  EXPECT_FALSE(before->already_imported);
  ASSERT_TRUE(before->first_time && before->last_time);
  EXPECT_LE(*before->first_time, *before->last_time);

  auto first = import_file(*ctx_, account_, path, "mt5-report", options("NY+7"));
  ASSERT_TRUE(first) << first.error().to_json();
  EXPECT_GT(first->executions_inserted, 0U);
  EXPECT_GT(first->trades, 0U);
  EXPECT_EQ(emitter_->named(kDataChangedEvent).size(), 1U);

  auto second = import_file(*ctx_, account_, path, "mt5-report", options("NY+7"));
  ASSERT_TRUE(second) << second.error().to_json();
  EXPECT_EQ(second->executions_inserted, 0U);
  EXPECT_EQ(second->executions_duplicate, first->executions_inserted);
  EXPECT_EQ(second->ledger_duplicate, first->ledger_inserted);
  EXPECT_EQ(second->trades, first->trades);

  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 2);
  EXPECT_EQ(count("SELECT rows_imported FROM import_batches ORDER BY id DESC LIMIT 1"), 0);
  EXPECT_EQ(count("SELECT rows_duplicate FROM import_batches ORDER BY id DESC LIMIT 1"),
            count("SELECT rows_imported FROM import_batches ORDER BY id LIMIT 1"));
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE category = 'import' AND message = "
                  "'importato mt5_report.html (0 esecuzioni nuove)'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE status = 'ok' AND last_sync_at IS NOT NULL"), 1);

  auto again = preview_import(*ctx_, account_, path, "mt5-report", options("NY+7"));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_imported);
  auto anonymous = preview_import(*ctx_, std::nullopt, path, "mt5-report", options("NY+7"));
  ASSERT_TRUE(anonymous);
  EXPECT_FALSE(anonymous->already_imported);
}

// A file committed again adds nothing: the account is not rebuilt, and the
// answer still counts its trades. A file that adds one row rebuilds it.
TEST_F(ImportFlowTest, RecommitWithNothingNewSkipsTheRebuild) {
  const std::string two =
      "time,symbol,side,qty,price,realized_pnl\n2024-01-02 10:00:00,EURUSD,buy,1,1.1,0\n"
      "2024-01-02 11:00:00,EURUSD,sell,1,1.2,10\n";
  const std::string three = two + "2024-01-03 10:00:00,EURUSD,buy,1,1.1,0\n";
  int rebuilds = 0;
  testing::set_before_write_hook([&](const core::Uuid&) { ++rebuilds; });
  struct Step {
    const std::string* content;
    int rebuilds;  // after the commit
  };
  const Step steps[] = {{&two, 1}, {&two, 1}, {&three, 2}, {&three, 2}};
  for (const Step& s : steps) {
    const fs::path p = write_file("righe.csv", *s.content);
    auto r = import_file(*ctx_, other_, p, "generic-table", options("UTC"));
    ASSERT_TRUE(r) << r.error().to_json();
    EXPECT_EQ(rebuilds, s.rebuilds);
    EXPECT_GT(r->trades, 0U);
    EXPECT_EQ(static_cast<std::int64_t>(r->trades),
              count("SELECT count(*) FROM trades WHERE account_id = '" + other_.to_string() + "'"));
  }
  testing::set_before_write_hook(nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE status = 'ok' AND last_sync_at IS NOT NULL"), 1);
}

// Once the program is stopping, an import rolls back whole and a rebuild
// leaves the stored trades as they were, both with the stop's own text.
TEST_F(ImportFlowTest, ImportAndRebuildStopAtShutdown) {
  const fs::path p = write_file("stop.csv",
                                "time,symbol,side,qty,price,realized_pnl\n2024-01-02 10:00:00,EURUSD,buy,1,1.1,0\n"
                                "2024-01-02 11:00:00,EURUSD,sell,1,1.2,10\n");
  ASSERT_TRUE(import_file(*ctx_, other_, p, "generic-table", options("UTC")));
  const std::string trades = "SELECT count(*) FROM trades WHERE account_id = '" + other_.to_string() + "'";
  const std::int64_t before = count(trades);
  ASSERT_GT(before, 0);
  ctx_->shutting_down.store(true);
  const fs::path more = write_file("altro.csv",
                                   "time,symbol,side,qty,price,realized_pnl\n2024-02-02 10:00:00,EURUSD,buy,1,1.1,0\n");
  auto imported = import_file(*ctx_, other_, more, "generic-table", options("UTC"));
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message(), text::kSyncInterrupted);
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
  auto rebuilt = rebuild_account_with_fx(*ctx_, other_);
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().message(), text::kSyncInterrupted);
  EXPECT_EQ(count(trades), before);
  ctx_->shutting_down.store(false);
}

// A commit the close stops keeps its mark, so the next start removes the
// empty account it was made for, with its audit line; a commit that fails
// for any other reason clears it, and its account stays.
TEST_F(ImportFlowTest, AStopAtShutdownIsSettledAtTheNextStart) {
  const core::Uuid made = add_account(3, core::ProviderId::GenericImport);
  const core::Uuid refused = add_account(4, core::ProviderId::GenericImport);
  const fs::path rows = write_file("storia.csv",
                                   "time,symbol,side,qty,price,realized_pnl\n2024-02-02 10:00:00,EURUSD,buy,1,1.1,0\n");
  const fs::path nothing = write_file("vuoto.csv", "time,symbol,side,qty,price,realized_pnl\n");
  ASSERT_FALSE(import_file(*ctx_, refused, nothing, "generic-table", options("UTC")));
  ctx_->shutting_down.store(true);
  auto cut = import_file(*ctx_, made, rows, "generic-table", options("UTC"));
  ctx_->shutting_down.store(false);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), text::kSyncInterrupted);
  auto settled = settle_interrupted_imports(*ctx_);
  ASSERT_TRUE(settled) << settled.error().message();
  EXPECT_EQ(*settled, 1u);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE id = '" + made.to_string() + "'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM accounts WHERE id = '" + refused.to_string() + "'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE category = 'import' AND message = "
                  "'importazione di storia.csv interrotta dalla chiusura: conto vuoto Conto 3 rimosso'"),
            1);
  // Settled once: nothing is left for the start after.
  EXPECT_EQ(settle_interrupted_imports(*ctx_).value_or(99), 0u);
}

// The stored trades of a MetaTrader 5 report add up to the report's own totals.
TEST_F(ImportFlowTest, MetaTrader5ReportMatchesItsOwnTotals) {
  std::ifstream in(fixture("mt5_report.html"), std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::string html;  // the report is UTF-16LE with ASCII figures
  for (char c : raw.str()) {
    if (c != '\0') html.push_back(c);
  }
  // The figure in bold after a label of the Results block.
  auto figure = [&](std::string_view label) {
    const std::string lead = std::string(label) + "</td><td colspan=\"2\"><b>";
    const auto at = html.find(lead);
    if (at == std::string::npos) return std::string();
    const auto from = at + lead.size();
    std::string text = html.substr(from, html.find('<', from) - from);
    std::erase(text, ' ');
    return text;
  };
  const std::string trades_text = figure("Total Trades:");
  ASSERT_FALSE(trades_text.empty());
  const std::int64_t want_trades = std::stoll(trades_text);
  const std::string want_net = figure("Total Net Profit:");
  ASSERT_FALSE(want_net.empty());

  auto r = import_file(*ctx_, account_, fixture("mt5_report.html"), "mt5-report", options("NY+7"));
  ASSERT_TRUE(r) << r.error().to_json();
  EXPECT_EQ(count("SELECT count(*) FROM trades WHERE status = 'closed'"), want_trades);
  auto nets = ctx_->with_reader([&](db::Connection& c) {
    return c.query_map("SELECT net_pnl FROM trades WHERE status = 'closed'",
                       [](const db::Statement& row) { return row.col_text(0); });
  });
  ASSERT_TRUE(nets);
  core::Decimal sum;
  for (const auto& text : *nets) {
    auto d = core::Decimal::parse(text);
    ASSERT_TRUE(d) << text;
    sum = *core::Decimal::checked_add(sum, *d);
  }
  auto want = core::Decimal::parse(want_net);
  ASSERT_TRUE(want);
  EXPECT_EQ(sum.round_dp(2), *want) << sum.to_string();
}

TEST_F(ImportFlowTest, RejectedRowsAreCountedAndTheReportKeepsFiveHundred) {
  std::string csv = "time,symbol,side,qty,price\n2024-01-02 10:00:00,EURUSD,buy,1,1.1\n";
  for (int i = 0; i < 900; ++i) csv += "non una data,EURUSD,buy,1,1.1\n";
  const fs::path p = write_file("rifiuti.csv", csv);
  auto opts = options("Europe/Rome");
  auto preview = preview_import(*ctx_, std::nullopt, p, "generic-table", opts);
  ASSERT_TRUE(preview) << preview.error().to_json();
  EXPECT_EQ(preview->rejected_total, 900U);
  EXPECT_EQ(preview->rejected.size(), 200U);

  auto r = import_file(*ctx_, other_, p, "generic-table", opts);
  ASSERT_TRUE(r) << r.error().to_json();
  EXPECT_EQ(r->rejected, 900U);
  EXPECT_EQ(count("SELECT rows_rejected FROM import_batches"), 900);
  EXPECT_EQ(count("SELECT json_array_length(report, '$.rejected') FROM import_batches"), 500);
  EXPECT_EQ(count("SELECT json_type(report, '$.detectedAccount') = 'null' FROM import_batches"), 1);

  // Nothing left but rejected rows: nothing importable, nothing stored.
  const fs::path bad = write_file("solo_rifiuti.csv", "time,symbol,side,qty,price\nx,EURUSD,buy,1,1.1\n");
  auto nothing = import_file(*ctx_, other_, bad, "generic-table", opts);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message(), "il file non contiene operazioni o movimenti importabili");
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
}

TEST_F(ImportFlowTest, FailuresInsideAndAfterTheBatch) {
  // A failing ledger insert rolls back the whole batch.
  exec("CREATE TRIGGER fail_ledger BEFORE INSERT ON ledger BEGIN SELECT RAISE(ABORT, 'ledger rotto'); END;");
  auto failed = import_file(*ctx_, account_, fixture("mt5_report.html"), "mt5-report", options("NY+7"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 0);
  EXPECT_TRUE(emitter_->named(kDataChangedEvent).empty());
  exec("DROP TRIGGER fail_ledger;");

  // A failing sync-state update after the commit changes nothing of what
  // was stored: the commit answers with its batch and tells the pages.
  exec("CREATE TRIGGER fail_state BEFORE UPDATE OF status ON accounts BEGIN SELECT RAISE(ABORT, 'stato rotto'); END;");
  auto after = import_file(*ctx_, account_, fixture("mt5_report.html"), "mt5-report", options("NY+7"));
  ASSERT_TRUE(after) << after.error().to_json();
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
  EXPECT_GT(count("SELECT count(*) FROM trades"), 0);
  EXPECT_EQ(static_cast<std::int64_t>(after->trades), count("SELECT count(*) FROM trades"));
  auto events = emitter_->named(kDataChangedEvent);
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(core::json::to_text(events[0].payload).find("\"import\"") != std::string::npos, true);
}

// The trades a commit or an undo rebuilds are those of the instruments its
// rows are in: the others keep their rows and ids. An account left due by a
// rebuild that did not end is rebuilt whole by the next one.
TEST_F(ImportFlowTest, CommitAndUndoRebuildOnlyTheInstrumentsTheyTouch) {
  const std::string head = "time,symbol,side,qty,price,realized_pnl\n";
  const fs::path base = write_file("base.csv", head +
                                                   "2024-01-02 10:00:00,EURUSD,buy,1,1.1,0\n"
                                                   "2024-01-02 11:00:00,EURUSD,sell,1,1.2,10\n"
                                                   "2024-01-03 10:00:00,GBPUSD,buy,1,1.3,0\n"
                                                   "2024-01-03 11:00:00,GBPUSD,sell,1,1.2,-10\n");
  const fs::path gold = write_file("gold.csv", head +
                                                   "2024-02-02 10:00:00,XAUUSD,buy,1,2000,0\n"
                                                   "2024-02-02 11:00:00,XAUUSD,sell,1,2010,10\n");
  const fs::path euro = write_file("euro.csv", head +
                                                   "2024-03-02 10:00:00,EURUSD,sell,1,1.1,0\n"
                                                   "2024-03-02 11:00:00,EURUSD,buy,1,1.0,10\n");
  const std::string account = other_.to_string();
  const auto ids = [&](std::string_view symbol) {
    auto v = ctx_->with_reader([&](db::Connection& c) {
      return c.query_row("SELECT coalesce(group_concat(id), '') FROM (SELECT id FROM trades WHERE account_id = ?1 "
                         "AND symbol = ?2 ORDER BY id)",
                         [](const db::Statement& r) { return r.col_text(0); }, account, std::string(symbol));
    });
    EXPECT_TRUE(v.has_value());
    return v.value_or("?");
  };
  // The figures rewritten for the instruments rebuilt are those of every
  // trade, as if rewritten for the whole account.
  const auto figures_agree = [&] {
    auto v = ctx_->with_reader([&](db::Connection& c) {
      return c.query_row(
          "SELECT (SELECT coalesce(group_concat(r, ';'), '') FROM (SELECT symbol || ',' || market || ',' || "
          "asset_class || ',' || trades || ',' || open_trades || ',' || first_time || ',' || last_time AS r FROM "
          "trade_figures WHERE account_id = ?1 ORDER BY r)) = (SELECT coalesce(group_concat(r, ';'), '') FROM "
          "(SELECT symbol || ',' || market || ',' || asset_class || ',' || count(*) || ',' || sum(close_time IS "
          "NULL) || ',' || min(open_time) || ',' || max(coalesce(close_time, open_time)) AS r FROM trades WHERE "
          "account_id = ?1 GROUP BY symbol, market, asset_class ORDER BY r))",
          [](const db::Statement& r) { return r.col_i64(0); }, account);
    });
    EXPECT_TRUE(v.has_value());
    return v.value_or(0) == 1;
  };
  ASSERT_TRUE(import_file(*ctx_, other_, base, "generic-table", options("UTC")));
  EXPECT_TRUE(figures_agree());
  const std::string eur = ids("EURUSD");
  const std::string gbp = ids("GBPUSD");
  ASSERT_FALSE(eur.empty());
  ASSERT_FALSE(gbp.empty());

  auto g = import_file(*ctx_, other_, gold, "generic-table", options("UTC"));
  ASSERT_TRUE(g) << g.error().to_json();
  EXPECT_EQ(g->trades, 3U);
  EXPECT_EQ(ids("EURUSD"), eur);
  EXPECT_EQ(ids("GBPUSD"), gbp);
  EXPECT_FALSE(ids("XAUUSD").empty());
  EXPECT_EQ(count("SELECT sum(trades) FROM trade_figures WHERE account_id = '" + account + "'"), 3);
  EXPECT_TRUE(figures_agree());

  auto undone = undo_import_batch(*ctx_, other_, g->batch_id);
  ASSERT_TRUE(undone) << undone.error().to_json();
  EXPECT_EQ(*undone, 2U);
  EXPECT_EQ(ids("XAUUSD"), "");
  EXPECT_EQ(ids("EURUSD"), eur);
  EXPECT_EQ(ids("GBPUSD"), gbp);
  EXPECT_EQ(count("SELECT count(*) FROM trade_figures WHERE account_id = '" + account + "' AND symbol = 'XAUUSD'"), 0);
  EXPECT_TRUE(figures_agree());

  // New rows of one instrument rebuild that one.
  auto e = import_file(*ctx_, other_, euro, "generic-table", options("UTC"));
  ASSERT_TRUE(e) << e.error().to_json();
  EXPECT_EQ(e->trades, 3U);
  EXPECT_NE(ids("EURUSD"), eur);
  EXPECT_EQ(ids("GBPUSD"), gbp);
  EXPECT_TRUE(figures_agree());

  // Left due by an earlier write: the next commit rebuilds every instrument.
  exec("INSERT INTO rebuild_due (account_id, mark) VALUES ('" + account + "', 1)");
  auto g2 = import_file(*ctx_, other_, gold, "generic-table", options("UTC"));
  ASSERT_TRUE(g2) << g2.error().to_json();
  EXPECT_EQ(g2->trades, 4U);
  EXPECT_NE(ids("GBPUSD"), gbp);
  EXPECT_EQ(count("SELECT count(*) FROM rebuild_due"), 0);
}

// A rebuild that cannot be written once the batch is stored (a full disk)
// never makes the commit a failure: it answers that the rows are stored and
// the trades will follow, keeps the account due, and builds them as soon as
// they can be written, with an event that reloads the pages.
TEST_F(ImportFlowTest, StoredImportWhoseRebuildCannotBeWrittenIsFinishedLater) {
  const fs::path p = write_file("pieno.csv",
                                "time,symbol,side,qty,price,realized_pnl\n2024-01-02 10:00:00,EURUSD,buy,1,1.1,0\n"
                                "2024-01-02 11:00:00,EURUSD,sell,1,1.2,10\n");
  const std::string account = other_.to_string();
  const std::string trades = "SELECT count(*) FROM trades WHERE account_id = '" + account + "'";
  const std::string marked = "SELECT count(*) FROM rebuild_due WHERE account_id = '" + account + "'";
  exec("CREATE TRIGGER disk_full BEFORE INSERT ON trade_figures BEGIN SELECT RAISE(ABORT, 'database or disk is "
       "full'); END;");
  auto r = import_file(*ctx_, other_, p, "generic-table", options("UTC"));
  ASSERT_TRUE(r) << r.error().to_json();
  EXPECT_GT(r->batch_id, 0);
  ASSERT_FALSE(r->warnings.empty());
  EXPECT_EQ(r->warnings.back(), rebuild_pending_text("disco pieno: il database non può salvare le modifiche"));
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
  EXPECT_EQ(count(marked), 1);
  ASSERT_FALSE(emitter_->named(kDataChangedEvent).empty());

  // A retry still meets the full disk and waits on; then space comes back.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  EXPECT_EQ(count(marked), 1);
  emitter_->clear();
  exec("DROP TRIGGER disk_full;");
  // The retry's job ends once it has rebuilt the account.
  runtime_->wait_all();
  EXPECT_EQ(count(marked), 0);
  EXPECT_EQ(count(trades), 1);
  EXPECT_EQ(count("SELECT sum(trades) FROM trade_figures WHERE account_id = '" + account + "'"), 1);
  const auto events = emitter_->named(kDataChangedEvent);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(core::json::to_text(events.back().payload).find("\"rebuild\""), std::string::npos);
}

// An undo whose batch is deleted but whose rebuild cannot be written is a
// done undo: it answers success with the trades stored meanwhile (never the
// full disk's failure, whose retry would find no batch), keeps the account
// due, and the trades follow once they can be written. An undo that cannot
// delete its batch fails and leaves it whole.
TEST_F(ImportFlowTest, UndoWhoseRebuildCannotBeWrittenIsFinishedLater) {
  const fs::path p = write_file("annulla.csv",
                                "time,symbol,side,qty,price,realized_pnl\n2024-01-02 10:00:00,EURUSD,buy,1,1.1,0\n"
                                "2024-01-02 11:00:00,EURUSD,sell,1,1.2,10\n");
  const std::string account = other_.to_string();
  const std::string trades = "SELECT count(*) FROM trades WHERE account_id = '" + account + "'";
  const std::string marked = "SELECT count(*) FROM rebuild_due WHERE account_id = '" + account + "'";
  auto r = import_file(*ctx_, other_, p, "generic-table", options("UTC"));
  ASSERT_TRUE(r) << r.error().to_json();
  ASSERT_EQ(count(trades), 1);

  // The deletion itself meets the full disk: a failure, and nothing goes.
  exec("CREATE TRIGGER disk_full BEFORE DELETE ON import_batches BEGIN SELECT RAISE(ABORT, 'database or disk is "
       "full'); END;");
  auto refused = undo_import_batch(*ctx_, other_, r->batch_id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "disco pieno: il database non può salvare le modifiche");
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 2);
  EXPECT_EQ(count(trades), 1);
  EXPECT_EQ(count(marked), 0);
  exec("DROP TRIGGER disk_full;");

  // The batch goes; the trades cannot be rewritten.
  exec("CREATE TRIGGER disk_full BEFORE DELETE ON trades BEGIN SELECT RAISE(ABORT, 'database or disk is "
       "full'); END;");
  emitter_->clear();
  auto undone = undo_import_batch(*ctx_, other_, r->batch_id);
  ASSERT_TRUE(undone) << undone.error().to_json();
  EXPECT_EQ(*undone, 1U);  // the trade still stored until the rebuild is written
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 0);
  EXPECT_EQ(count(marked), 1);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE message = 'importazione #" + std::to_string(r->batch_id) +
                  " annullata'"),
            1);
  ASSERT_FALSE(emitter_->named(kDataChangedEvent).empty());
  // Undone once: a second undo finds no batch.
  auto again = undo_import_batch(*ctx_, other_, r->batch_id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code(), "not_found");

  emitter_->clear();
  exec("DROP TRIGGER disk_full;");
  runtime_->wait_all();
  EXPECT_EQ(count(trades), 0);
  EXPECT_EQ(count(marked), 0);
  EXPECT_EQ(count("SELECT coalesce(sum(trades), 0) FROM trade_figures WHERE account_id = '" + account + "'"), 0);
  const auto events = emitter_->named(kDataChangedEvent);
  ASSERT_FALSE(events.empty());
  EXPECT_NE(core::json::to_text(events.back().payload).find("\"rebuild\""), std::string::npos);
}

TEST_F(ImportFlowTest, UndoTouchesOnlyTheAccountsOwnBatch) {
  auto mine = import_file(*ctx_, account_, fixture("mt5_report.html"), "mt5-report", options("NY+7"));
  ASSERT_TRUE(mine) << mine.error().to_json();
  const auto orders = count("SELECT count(*) FROM orders");
  const auto positions = count("SELECT count(*) FROM open_positions");
  const auto snapshots = count("SELECT count(*) FROM equity_snapshots");
  ASSERT_GT(orders, 0);
  ASSERT_GT(positions, 0);
  ASSERT_GT(snapshots, 0);

  // The same statement again, then undone: the first batch still holds all
  // of it, its open positions included.
  auto again = import_file(*ctx_, account_, fixture("mt5_report.html"), "mt5-report", options("NY+7"));
  ASSERT_TRUE(again) << again.error().to_json();
  EXPECT_GT(again->batch_id, mine->batch_id);
  const auto fills = count("SELECT count(*) FROM executions");
  ASSERT_TRUE(undo_import_batch(*ctx_, account_, again->batch_id));
  EXPECT_EQ(count("SELECT count(*) FROM executions"), fills);
  EXPECT_EQ(count("SELECT count(*) FROM orders"), orders);
  EXPECT_EQ(count("SELECT count(*) FROM open_positions"), positions);
  EXPECT_EQ(count("SELECT count(*) FROM equity_snapshots"), snapshots);

  // The id of this batch, asked for under another account: not found.
  auto wrong = undo_import_batch(*ctx_, other_, mine->batch_id);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "not_found");
  EXPECT_EQ(wrong.error().message(), "importazione non trovata per questo conto");
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 1);

  // An execution a sync stored for the same account survives the undo.
  exec("INSERT INTO executions (account_id, instrument_id, external_id, stream, side, position_side, qty, price, "
       "fee, time, source, quality, created_at) SELECT account_id, instrument_id, 'sync-1', 'sync', side, "
       "position_side, qty, price, fee, time, 'api', quality, created_at FROM executions LIMIT 1;");
  // So does a balance a sync read at the statement's own time.
  exec("INSERT INTO equity_snapshots (account_id, time, currency, balance, equity, source, quality) SELECT "
       "account_id, time, currency, balance, equity, 'api', quality FROM equity_snapshots LIMIT 1;");
  auto undone = undo_import_batch(*ctx_, account_, mine->batch_id);
  ASSERT_TRUE(undone) << undone.error().to_json();
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 1);
  // Its orders and open positions go with it.
  EXPECT_EQ(count("SELECT count(*) FROM orders"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM open_positions"), 0);
  // The balance and equity the file reported go too; the sync's stays.
  EXPECT_EQ(count("SELECT count(*) FROM equity_snapshots"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM equity_snapshots WHERE source = 'api'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_snapshots"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audit_log WHERE message = 'importazione #" + std::to_string(mine->batch_id) +
                  " annullata'"),
            1);
  auto last = emitter_->named(kDataChangedEvent);
  ASSERT_FALSE(last.empty());
  EXPECT_NE(core::json::to_text(last.back().payload).find("import_undo"), std::string::npos);
}

// Two statements of one account whose open trade moved between them: the
// account shows the later one's positions and equity whichever came last,
// an older file imported again changes nothing, undoing the statement whose
// positions are not shown leaves them, and undoing the later one brings the
// earlier one's back.
TEST_F(ImportFlowTest, OpenPositionsAreTheLatestStatementsInEitherOrder) {
  // The open trade as each statement reports it: market price, profit and
  // the report time (UTC, as the import reads them here).
  const std::vector<std::string> earlier{"USDJPY|1010|150.5|66.45|" +
                                         std::to_string(core::naive_utc_to_ms(
                                             *core::make_date_time(*core::make_date(2024, 3, 5), 14, 30, 0, 0)))};
  const std::vector<std::string> later{"USDJPY|1010|151.2|158.73|" +
                                       std::to_string(core::naive_utc_to_ms(
                                           *core::make_date_time(*core::make_date(2024, 3, 8), 17, 45, 0, 0)))};
  std::uint64_t n = 10;
  for (const bool later_first : {true, false}) {
    SCOPED_TRACE(later_first ? "later imported first" : "earlier imported first");
    const core::Uuid id = add_account(n++, core::ProviderId::Metatrader4);
    const std::string account = id.to_string();
    auto shown = [&] {
      auto r = ctx_->with_reader([&](db::Connection& c) {
        return c.query_map("SELECT i.symbol || '|' || p.position_external_id || '|' || p.mark_price || '|' || "
                           "p.unrealized_pnl || '|' || p.updated_at FROM open_positions p JOIN instruments i ON "
                           "i.id = p.instrument_id WHERE p.account_id = ?1 ORDER BY p.id",
                           [](const db::Statement& st) { return st.col_text(0); }, account);
      });
      EXPECT_TRUE(r.has_value());
      return r ? *r : std::vector<std::string>{};
    };
    auto equity = [&] {
      auto r = ctx_->with_reader([&](db::Connection& c) { return db::equity_snapshot_latest(c, id); });
      EXPECT_TRUE(r.has_value());
      return r && *r && (*r)->equity ? (*r)->equity->to_string() : std::string("none");
    };
    auto import = [&](std::string_view name) {
      auto r = import_file(*ctx_, id, fixture(name), "mt4-statement", options("UTC"));
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_json());
      return r ? r->batch_id : 0;
    };
    auto undo = [&](std::int64_t batch) {
      auto r = undo_import_batch(*ctx_, id, batch);
      ASSERT_TRUE(r.has_value()) << r.error().to_json();
    };
    std::int64_t early_batch = 0;
    std::int64_t late_batch = 0;
    if (later_first) {
      late_batch = import("mt4_statement_reported_later.htm");
      early_batch = import("mt4_statement.htm");
    } else {
      early_batch = import("mt4_statement.htm");
      late_batch = import("mt4_statement_reported_later.htm");
    }
    EXPECT_EQ(shown(), later);
    EXPECT_EQ(equity(), "10144.63");
    // The older file once more: still the later statement's.
    const std::int64_t early_again = import("mt4_statement.htm");
    EXPECT_EQ(shown(), later);
    undo(early_again);
    EXPECT_EQ(shown(), later);
    undo(late_batch);
    EXPECT_EQ(shown(), earlier);
    EXPECT_EQ(equity(), "10052.35");
    late_batch = import("mt4_statement_reported_later.htm");
    EXPECT_EQ(shown(), later);
    undo(early_batch);
    EXPECT_EQ(shown(), later);
    undo(late_batch);
    EXPECT_EQ(shown(), std::vector<std::string>{});
  }
}

// What an account shows of its statements: the imported positions, and
// every balance snapshot with its figures, without the rows' ids.
struct Shown {
  std::vector<std::string> positions;
  std::vector<std::string> snapshots;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  os << "positions:";
  for (const auto& p : s.positions) os << " [" << p << "]";
  os << " snapshots:";
  for (const auto& p : s.snapshots) os << " [" << p << "]";
  return os;
}

class StatementImportTest : public ImportFlowTest {
 protected:
  Shown shown(const core::Uuid& id) {
    Shown out;
    auto r = ctx_->with_reader([&](db::Connection& c) -> db::DbResult<int> {
      KAVRO_TRY(out.positions,
                c.query_map("SELECT i.symbol || '|' || coalesce(p.position_external_id, '-') || '|' || p.direction || "
                            "'|' || p.qty || '|' || coalesce(p.mark_price, '-') || '|' || coalesce(p.unrealized_pnl, '-') "
                            "|| '|' || p.updated_at FROM open_positions p JOIN instruments i ON i.id = p.instrument_id "
                            "WHERE p.account_id = ?1 ORDER BY 1",
                            [](const db::Statement& st) { return st.col_text(0); }, id.to_string()));
      KAVRO_TRY(out.snapshots,
                c.query_map("SELECT time || '|' || currency || '|' || coalesce(balance, '-') || '|' || "
                            "coalesce(equity, '-') || '|' || coalesce(margin_used, '-') || '|' || "
                            "coalesce(unrealized_pnl, '-') || '|' || source || '|' || quality FROM equity_snapshots "
                            "WHERE account_id = ?1 ORDER BY time",
                            [](const db::Statement& st) { return st.col_text(0); }, id.to_string()));
      return 0;
    });
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return out;
  }
  std::int64_t import(const core::Uuid& id, std::string_view file, std::string_view importer) {
    auto r = import_file(*ctx_, id, fixture(file), importer, options("UTC"));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_json());
    return r ? r->batch_id : 0;
  }
  void undo(const core::Uuid& id, std::int64_t batch) {
    auto r = undo_import_batch(*ctx_, id, batch);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().to_json());
  }
  // What a clean account shows with `file` alone.
  Shown alone(std::string_view file, std::string_view importer, core::ProviderId provider) {
    const core::Uuid id = add_account(next_++, provider);
    import(id, file, importer);
    return shown(id);
  }
  std::uint64_t next_ = 100;
};

struct StatementPair {
  const char* name;
  const char* importer;
  core::ProviderId provider;
  const char* first;   // the earlier statement, or the one corrected
  const char* second;  // the later one, or the corrected re-issue
};

// A later statement whose open-positions section is there and empty closes
// the positions an earlier one listed, whatever the order of the imports;
// undoing it brings the earlier one's back, undoing the earlier keeps none.
TEST_F(StatementImportTest, AStatementWithNothingOpenIsTheLatestWordOnPositions) {
  const StatementPair pairs[] = {
      {"MT4: ticket 1010 closed by 12 March", "mt4-statement", core::ProviderId::Metatrader4, "mt4_statement.htm",
       "mt4_statement_all_closed.htm"},
      {"Flex: SAP sold in April", "ibkr-flex-xml", core::ProviderId::InteractiveBrokers, "flex_statement_march.xml",
       "flex_statement_april_all_closed.xml"},
  };
  for (const StatementPair& p : pairs) {
    SCOPED_TRACE(p.name);
    const auto earlier = alone(p.first, p.importer, p.provider).positions;
    ASSERT_FALSE(earlier.empty());
    ASSERT_TRUE(alone(p.second, p.importer, p.provider).positions.empty());
    for (const bool later_first : {false, true}) {
      SCOPED_TRACE(later_first ? "later imported first" : "earlier imported first");
      const core::Uuid id = add_account(next_++, p.provider);
      std::int64_t early = 0;
      std::int64_t late = 0;
      if (later_first) {
        late = import(id, p.second, p.importer);
        early = import(id, p.first, p.importer);
      } else {
        early = import(id, p.first, p.importer);
        late = import(id, p.second, p.importer);
      }
      EXPECT_EQ(shown(id).positions, std::vector<std::string>{});
      undo(id, late);
      EXPECT_EQ(shown(id).positions, earlier);
      late = import(id, p.second, p.importer);
      EXPECT_EQ(shown(id).positions, std::vector<std::string>{});
      undo(id, early);
      EXPECT_EQ(shown(id).positions, std::vector<std::string>{});
      // The earlier file once more, then the later undone: the earlier's again.
      import(id, p.first, p.importer);
      undo(id, late);
      EXPECT_EQ(shown(id).positions, earlier);
    }
  }
}

// A statement and its corrected re-issue of the same report time (Flex: the
// same period), each with figures of its own: while both are imported the
// account shows the one imported last, positions and figures alike, and
// undoing either leaves exactly what the other shows alone.
TEST_F(StatementImportTest, ACorrectedStatementKeepsEachFilesOwnFigures) {
  const StatementPair pairs[] = {
      {"MT4", "mt4-statement", core::ProviderId::Metatrader4, "mt4_statement.htm", "mt4_statement_corrected.htm"},
      {"MT5 with a Summary block", "mt5-report", core::ProviderId::Metatrader5, "mt5_report.html",
       "mt5_report_corrected.html"},
      {"MT5 in the terminal's layout", "mt5-report", core::ProviderId::Metatrader5, "mt5_terminal_report.html",
       "mt5_terminal_report_corrected.html"},
      {"Flex", "ibkr-flex-xml", core::ProviderId::InteractiveBrokers, "flex_statement_march.xml",
       "flex_statement_march_corrected.xml"},
  };
  for (const StatementPair& p : pairs) {
    SCOPED_TRACE(p.name);
    const Shown first = alone(p.first, p.importer, p.provider);
    const Shown second = alone(p.second, p.importer, p.provider);
    ASSERT_FALSE(first.snapshots.empty());
    ASSERT_EQ(first.snapshots.size(), second.snapshots.size());
    for (std::size_t i = 0; i < first.snapshots.size(); ++i) {
      EXPECT_NE(first.snapshots[i], second.snapshots[i]) << "the files' figures differ on every shared time";
    }
    for (const bool corrected_first : {false, true}) {
      SCOPED_TRACE(corrected_first ? "re-issue imported first" : "re-issue imported last");
      const std::string_view a = corrected_first ? p.second : p.first;
      const std::string_view b = corrected_first ? p.first : p.second;
      const Shown& of_a = corrected_first ? second : first;
      const Shown& of_b = corrected_first ? first : second;
      const core::Uuid id = add_account(next_++, p.provider);
      std::int64_t batch_a = import(id, a, p.importer);
      std::int64_t batch_b = import(id, b, p.importer);
      EXPECT_EQ(shown(id), of_b);
      undo(id, batch_b);
      EXPECT_EQ(shown(id), of_a);
      batch_b = import(id, b, p.importer);
      EXPECT_EQ(shown(id), of_b);
      undo(id, batch_a);
      EXPECT_EQ(shown(id), of_b);
      batch_a = import(id, a, p.importer);
      EXPECT_EQ(shown(id), of_a);
      undo(id, batch_a);
      EXPECT_EQ(shown(id), of_b);
      undo(id, batch_b);
      EXPECT_EQ(shown(id), Shown{});
    }
  }
}

// Each import keeps with its batch what tells its snapshots apart from
// another file's: a MetaTrader statement's report time, a Flex statement's
// period (its days in New York time, which the Flex importer assumes). One
// statement from two files links its snapshot to both, so undoing either
// keeps it.
TEST_F(ImportFlowTest, EachImportKeepsWhatTellsItsSnapshotsApart) {
  const core::Uuid mt4 = add_account(3, core::ProviderId::Metatrader4);
  auto first = import_file(*ctx_, mt4, fixture("mt4_statement.htm"), "mt4-statement", options("UTC"));
  ASSERT_TRUE(first) << first.error().to_json();
  auto copy = import_file(*ctx_, mt4, fixture("mt4_statement_copy.htm"), "mt4-statement", options("UTC"));
  ASSERT_TRUE(copy) << copy.error().to_json();
  const std::string report_time = "1709649000000";  // 5 March 2024 14:30
  EXPECT_EQ(count("SELECT count(DISTINCT file_hash) FROM import_batches WHERE account_id = '" + mt4.to_string() + "'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM import_batches WHERE reported_from = " + report_time + " AND reported_to = " +
                  report_time),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_snapshots l JOIN equity_snapshots s ON s.id = l.snapshot_id "
                  "WHERE s.time = " + report_time + " AND l.certain = 1"),
            2);
  ASSERT_TRUE(undo_import_batch(*ctx_, mt4, first->batch_id));
  EXPECT_EQ(count("SELECT count(*) FROM equity_snapshots WHERE account_id = '" + mt4.to_string() +
                  "' AND balance = '9987.5' AND equity = '10052.35'"),
            1);

  const core::Uuid flex = add_account(4, core::ProviderId::InteractiveBrokers);
  auto march = import_file(*ctx_, flex, fixture("flex_statement_march.xml"), "ibkr-flex-xml", options("UTC"));
  ASSERT_TRUE(march) << march.error().to_json();
  const std::string id = std::to_string(march->batch_id);
  EXPECT_EQ(count("SELECT count(*) FROM import_batches WHERE id = " + id +
                  " AND reported_from = 1709269200000 AND reported_to = 1711943999999"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_snapshots l JOIN equity_snapshots s ON s.id = l.snapshot_id "
                  "WHERE l.batch_id = " + id + " AND s.time BETWEEN 1709269200000 AND 1711943999999"),
            3);
}

// A MetaTrader statement carries no contract specifications: the sizes its
// own P&L shows are taken (and the trades built with them), and a symbol
// with nothing to read them from keeps its stand-in, marked as such.
TEST_F(ImportFlowTest, ContractSizesComeFromTheStatementsOwnResults) {
  const core::Uuid mt4 = add_account(3, core::ProviderId::Metatrader4);
  auto r = import_file(*ctx_, mt4, fixture("mt4_statement.htm"), "mt4-statement", options("NY+7"));
  ASSERT_TRUE(r) << r.error().to_json();
  auto sizes = ctx_->with_reader([&](db::Connection& c) {
    return c.query_map(
        "SELECT symbol, contract_size, coalesce(description, '') FROM instruments WHERE namespace = ?1 ORDER BY symbol",
        [](const db::Statement& st) -> db::DbResult<std::string> {
          KAVRO_TRY(auto symbol, st.col_text(0));
          KAVRO_TRY(auto size, st.col_text(1));
          KAVRO_TRY(auto note, st.col_text(2));
          return symbol + " " + size + " " + note;
        },
        mt4.to_string());
  });
  ASSERT_TRUE(sizes) << sizes.error().display();
  const std::vector<std::string> want{
      "EURUSD 100000 Dimensione del contratto ricavata dal P&L del report",
      "GBPUSD 100000 Dimensione del contratto ricavata dal P&L del report",
      "USDJPY 1 Specifiche non presenti nel report (dimensione contratto sconosciuta)",
      "XAUUSD 100 Dimensione del contratto ricavata dal P&L del report",
  };
  EXPECT_EQ(*sizes, want);
  // The trades carry the size their instrument took.
  EXPECT_EQ(count("SELECT count(*) FROM trades t JOIN instruments i ON i.id = t.instrument_id WHERE i.symbol = "
                  "'EURUSD' AND t.contract_size = '100000' AND t.status = 'closed'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM trades WHERE contract_size = '1' AND status = 'closed' AND account_id = '" +
                  mt4.to_string() + "'"),
            0);
}

// Two reports of one account whose own P&L shows other GBPUSD sizes (April
// 100,000 a lot, May 1,000): the size read from the results, and every
// trade, follow the reports still imported, whatever the order of the
// imports and whichever was undone. Each sequence ends as an account that
// imported only the reports left (in either order) does.
TEST_F(ImportFlowTest, SizesReadFromResultsFollowTheReportsStillImported) {
  const std::string april = fixture("mt5_terminal_april.html");
  const std::string may = fixture("mt5_terminal_may.html");
  // Every stored column of the account's trades but their ids, and the size
  // and description of their instrument.
  auto columns = ctx_->with_reader([](db::Connection& c) {
    return c.query_map("SELECT name FROM pragma_table_info('trades') WHERE name NOT IN ('id', 'key', 'account_id', "
                       "'instrument_id') ORDER BY cid",
                       [](const db::Statement& st) { return st.col_text(0); });
  });
  ASSERT_TRUE(columns) << columns.error().display();
  std::string fields;
  for (const auto& name : *columns) fields += (fields.empty() ? "" : " || '|' || ") + ("coalesce(t." + name + ", '-')");
  const auto trades = [&](const core::Uuid& account) {
    auto out = ctx_->with_reader([&](db::Connection& c) {
      return c.query_map("SELECT " + fields +
                             " || '|' || i.contract_size || '|' || coalesce(i.description, '-') FROM trades t JOIN "
                             "instruments i ON i.id = t.instrument_id WHERE t.account_id = ?1 ORDER BY t.open_time, "
                             "t.symbol",
                         [](const db::Statement& st) { return st.col_text(0); }, account.to_string());
    });
    EXPECT_TRUE(out) << out.error().display();
    return out ? *out : std::vector<std::string>{};
  };
  const auto instrument = [&](const core::Uuid& account, std::string_view symbol) {
    auto out = ctx_->with_reader([&](db::Connection& c) {
      return c.query_row("SELECT contract_size || ' ' || coalesce(description, '') FROM instruments WHERE namespace = "
                         "?1 AND symbol = ?2",
                         [](const db::Statement& st) { return st.col_text(0); }, account.to_string(),
                         std::string(symbol));
    });
    return out ? *out : std::string("(none)");
  };
  const std::string read = "Dimensione del contratto ricavata dal P&L del report";
  const std::string stand_in = "Specifiche non presenti nel report (dimensione contratto sconosciuta)";

  struct Step {
    bool undo;
    char file;  // 'a' April, 'm' May
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string left;        // the reports still imported, in a clean account's order
    std::string gbpusd;      // the instrument's size and description at the end
  };
  const std::vector<Case> cases = {
      {"april", {{false, 'a'}}, "a", "100000 " + read},
      {"may", {{false, 'm'}}, "m", "1000 " + read},
      {"april then may", {{false, 'a'}, {false, 'm'}}, "am", "1 " + stand_in},
      {"may then april", {{false, 'm'}, {false, 'a'}}, "am", "1 " + stand_in},
      {"april undone, then may", {{false, 'a'}, {true, 'a'}, {false, 'm'}}, "m", "1000 " + read},
      {"may undone, then april", {{false, 'm'}, {true, 'm'}, {false, 'a'}}, "a", "100000 " + read},
      {"april then may, april undone", {{false, 'a'}, {false, 'm'}, {true, 'a'}}, "m", "1000 " + read},
      {"april then may, may undone", {{false, 'a'}, {false, 'm'}, {true, 'm'}}, "a", "100000 " + read},
      {"may then april, april undone", {{false, 'm'}, {false, 'a'}, {true, 'a'}}, "m", "1000 " + read},
      {"may then april, may undone", {{false, 'm'}, {false, 'a'}, {true, 'm'}}, "a", "100000 " + read},
      {"both undone", {{false, 'a'}, {false, 'm'}, {true, 'a'}, {true, 'm'}}, "", "1 " + stand_in},
  };
  std::uint64_t n = 100;
  const auto import_into = [&](const core::Uuid& account, char file) -> std::optional<std::int64_t> {
    auto r = import_file(*ctx_, account, file == 'a' ? april : may, "mt5-report", options("UTC"));
    EXPECT_TRUE(r) << r.error().to_json();
    if (!r) return std::nullopt;
    return r->batch_id;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Uuid account = add_account(++n, core::ProviderId::Metatrader5);
    std::map<char, std::int64_t> batches;
    for (const Step& s : c.steps) {
      if (s.undo) {
        auto undone = undo_import_batch(*ctx_, account, batches.at(s.file));
        ASSERT_TRUE(undone) << undone.error().to_json();
      } else {
        auto id = import_into(account, s.file);
        ASSERT_TRUE(id);
        batches[s.file] = *id;
      }
    }
    EXPECT_EQ(instrument(account, "GBPUSD"), c.gbpusd);
    // The same reports imported into clean accounts, in both orders.
    std::vector<std::string> orders{c.left};
    if (c.left.size() == 2) orders.push_back(std::string(c.left.rbegin(), c.left.rend()));
    const std::vector<std::string> got = trades(account);
    for (const std::string& order : orders) {
      SCOPED_TRACE("clean account with " + (order.empty() ? std::string("nothing") : order));
      const core::Uuid clean = add_account(++n, core::ProviderId::Metatrader5);
      for (const char file : order) ASSERT_TRUE(import_into(clean, file));
      EXPECT_EQ(got, trades(clean));
      if (!order.empty()) {
        EXPECT_EQ(instrument(clean, "GBPUSD"), c.gbpusd);
      }
    }
    // EURUSD is April's only: its size, read from April's results, is there
    // whenever April is; once April is undone the instrument stays, with its
    // stand-in.
    const bool april_imported = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.file == 'a'; });
    EXPECT_EQ(instrument(account, "EURUSD"), c.left.find('a') != std::string::npos ? "100000 " + read
                                             : april_imported                        ? "1 " + stand_in
                                                                                     : std::string("(none)"));
    EXPECT_EQ(count("SELECT count(*) FROM trades WHERE account_id = '" + account.to_string() + "'"),
              static_cast<std::int64_t>(2 * c.left.size()));
  }
}

// A large statement imported again (its fills checked against the
// account's keys read once) stores nothing new and holds every fill, so
// undoing the first import keeps them all; a file that shares only its tail
// stores the new fills and holds the shared ones.
TEST_F(ImportFlowTest, LargeReimportHoldsEveryFill) {
  auto rows = [](int from, int to) {
    std::string csv = "Time,Symbol,Side,Qty,Price,Fee,Trade ID\n";
    for (int i = from; i < to; ++i) {
      csv += "2024-03-" + std::to_string(1 + i % 28) + " 10:" + std::to_string(10 + i % 50) + ":00,SYM" +
             std::to_string(i % 7) + "," + (i % 2 == 0 ? "buy" : "sell") + ",1." + std::to_string(i % 10) + ",100." +
             std::to_string(i % 100) + ",0.5,T" + std::to_string(i) + "\n";
    }
    return csv;
  };
  const auto full = write_file("full.csv", rows(0, 1500));
  auto first = import_file(*ctx_, other_, full, "generic-table", options("UTC"));
  ASSERT_TRUE(first) << first.error().to_json();
  ASSERT_EQ(first->executions_inserted, 1500U);

  auto again = import_file(*ctx_, other_, full, "generic-table", options("UTC"));
  ASSERT_TRUE(again) << again.error().to_json();
  EXPECT_EQ(again->executions_inserted, 0U);
  EXPECT_EQ(again->executions_duplicate, 1500U);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_holds WHERE kind = 'e' AND batch_id = " +
                  std::to_string(again->batch_id)),
            1500);

  const auto later = write_file("later.csv", rows(1000, 2600));
  auto overlap = import_file(*ctx_, other_, later, "generic-table", options("UTC"));
  ASSERT_TRUE(overlap) << overlap.error().to_json();
  EXPECT_EQ(overlap->executions_inserted, 1100U);
  EXPECT_EQ(overlap->executions_duplicate, 500U);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_holds WHERE batch_id = " + std::to_string(overlap->batch_id)),
            500);

  ASSERT_TRUE(undo_import_batch(*ctx_, other_, first->batch_id));
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 2600);
  ASSERT_TRUE(undo_import_batch(*ctx_, other_, again->batch_id));
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 1600);
}

TEST_F(ImportFlowTest, FileOfManyBatchesIsStoredInItsOrderOrNotAtAll) {
  // Several batches of the reader's size, more than wait for the writer.
  const int n = static_cast<int>(imp::kExecutionBatch) * 3 + 900;
  std::string csv = "Time,Symbol,Side,Qty,Price,Fee,Trade ID\n";
  for (int i = 0; i < n; ++i) {
    csv += "2024-0" + std::to_string(1 + i % 9) + "-" + std::to_string(10 + i % 18) + " 1" + std::to_string(i % 10) +
           ":" + std::to_string(10 + i % 50) + ":00,SYM" + std::to_string(i % 5) + "," + (i % 3 == 0 ? "buy" : "sell") +
           ",0." + std::to_string(1 + i % 9) + ",2" + std::to_string(i % 97) + ".5,0.25,T" + std::to_string(i) + "\n";
  }
  const auto file = write_file("many.csv", csv);

  // A fill of the last batch refused: nothing of the file stays.
  exec("CREATE TRIGGER fail_fill BEFORE INSERT ON executions WHEN NEW.external_id = 'T" + std::to_string(n - 10) +
       "' BEGIN SELECT RAISE(ABORT, 'esecuzione rotta'); END;");
  auto failed = import_file(*ctx_, other_, file, "generic-table", options("UTC"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("esecuzione rotta"), std::string::npos) << failed.error().to_json();
  EXPECT_EQ(count("SELECT count(*) FROM import_batches"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 0);
  exec("DROP TRIGGER fail_fill;");

  auto stored = import_file(*ctx_, other_, file, "generic-table", options("UTC"));
  ASSERT_TRUE(stored) << stored.error().to_json();
  EXPECT_EQ(stored->executions_inserted, static_cast<std::uint64_t>(n));
  // Row ids follow the file's rows, and every fill keeps its row as payload.
  EXPECT_EQ(count("SELECT count(*) FROM executions a JOIN executions b ON b.id = a.id + 1 "
                  "WHERE CAST(substr(b.external_id, 2) AS INTEGER) != CAST(substr(a.external_id, 2) AS INTEGER) + 1"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM executions WHERE raw IS NULL"), 0);
  auto raw = ctx_->with_reader([](db::Connection& c) {
    return c.query_row("SELECT raw FROM executions WHERE external_id = 'T4100'",
                       [](const db::Statement& st) { return st.col_blob(0); });
  });
  ASSERT_TRUE(raw) << raw.error().display();
  auto payload = db::raw_decompress(*raw);
  ASSERT_TRUE(payload) << payload.error().display();
  EXPECT_NE(core::json::to_text(*payload).find("\"Trade ID\":\"T4100\""), std::string::npos)
      << core::json::to_text(*payload);

  // The same file again: every fill a duplicate, held by the new batch.
  auto again = import_file(*ctx_, other_, file, "generic-table", options("UTC"));
  ASSERT_TRUE(again) << again.error().to_json();
  EXPECT_EQ(again->executions_inserted, 0U);
  EXPECT_EQ(again->executions_duplicate, static_cast<std::uint64_t>(n));
  EXPECT_EQ(again->trades, stored->trades);
  EXPECT_EQ(count("SELECT count(*) FROM import_batch_holds WHERE kind = 'e' AND batch_id = " +
                  std::to_string(again->batch_id)),
            n);
}

// A statement that corrects rows of another (same trade id, other values)
// is counted and warned about; whatever files are undone, the account then
// holds what importing the remaining files alone, in the same order, gives
// a fresh account: the same fills with the same values, the same trades.
TEST_F(ImportFlowTest, CorrectingStatementsAndTheirUndo) {
  const std::string head = "Time,Symbol,Side,Qty,Price,Fee,Trade ID\n";
  // Three round trips; T4 closes the second at 1.2150 in the first
  // statement, at 1.2250 in the corrected one, which also fixes T5's fee.
  const std::string older = head +
                            "2024-03-01 10:00:00,EURUSD,buy,1000,1.2000,0.5,T1\n"
                            "2024-03-01 11:00:00,EURUSD,sell,1000,1.2100,0.5,T2\n"
                            "2024-03-02 10:00:00,EURUSD,buy,1000,1.2050,0.5,T3\n"
                            "2024-03-02 11:00:00,EURUSD,sell,1000,1.2150,0.5,T4\n"
                            "2024-03-03 10:00:00,EURUSD,buy,500,1.2100,0.5,T5\n"
                            "2024-03-03 11:00:00,EURUSD,sell,500,1.2000,0.5,T6\n";
  std::string newer = older;
  newer.replace(newer.find("1.2150"), 6, "1.2250");
  newer.replace(newer.find("500,1.2100,0.5"), 14, "500,1.2100,0.7");
  newer += "2024-03-04 10:00:00,EURUSD,buy,200,1.1900,0.5,T7\n";
  const std::string* const files[] = {&older, &newer};

  struct Case {
    const char* name;
    std::vector<int> commits;           // files, in commit order
    std::vector<std::uint64_t> differ;  // executionsDiffering of each commit
    std::vector<int> undo;              // commit positions undone, in order
  };
  const Case cases[] = {
      {"the correction undone", {0, 1}, {0, 2}, {1}},
      {"the original undone", {0, 1}, {0, 2}, {0}},
      {"the corrected file first", {1, 0}, {0, 2}, {0}},
      {"a repeat of the original kept", {0, 1, 0}, {0, 2, 0}, {0}},
      {"original and correction undone", {0, 1, 0}, {0, 2, 0}, {0, 1}},
      {"the repeat undone, then the original", {0, 1, 0}, {0, 2, 0}, {2, 0}},
  };
  // Fills and trades of an account, without its ids.
  auto state = [&](const core::Uuid& account) {
    auto text = ctx_->with_reader([&](db::Connection& c) -> db::DbResult<std::string> {
      std::string out;
      KAVRO_TRY(auto fills,
                c.query_map("SELECT external_id || ' ' || side || ' ' || qty || ' ' || price || ' ' || "
                            "coalesce(fee, '-') || ' ' || time FROM executions WHERE account_id = ?1 ORDER BY "
                            "external_id",
                            [](const db::Statement& r) { return r.col_text(0); }, account.to_string()));
      KAVRO_TRY(auto trades,
                c.query_map("SELECT direction || ' ' || open_time || ' ' || coalesce(close_time, '-') || ' ' || "
                            "entry_qty || ' ' || gross_pnl || ' ' || net_pnl || ' ' || quality FROM trades WHERE "
                            "account_id = ?1 ORDER BY open_time, direction",
                            [](const db::Statement& r) { return r.col_text(0); }, account.to_string()));
      for (const auto& l : fills) out += l + "\n";
      out += "--\n";
      for (const auto& l : trades) out += l + "\n";
      return out;
    });
    EXPECT_TRUE(text.has_value());
    return text.value_or("");
  };
  std::uint64_t n = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const core::Uuid account = add_account(++n, core::ProviderId::GenericImport);
    std::vector<std::int64_t> batches;
    for (std::size_t i = 0; i < c.commits.size(); ++i) {
      const fs::path p = write_file("statement.csv", *files[c.commits[i]]);
      auto r = import_file(*ctx_, account, p, "generic-table", options("UTC"));
      ASSERT_TRUE(r) << r.error().to_json();
      EXPECT_EQ(r->executions_differing, c.differ[i]) << "commit " << i;
      const bool warned = std::find(r->warnings.begin(), r->warnings.end(), differing_executions_text(2)) !=
                          r->warnings.end();
      EXPECT_EQ(warned, c.differ[i] == 2) << "commit " << i;
      batches.push_back(r->batch_id);
    }
    std::vector<bool> kept(c.commits.size(), true);
    for (const int u : c.undo) {
      ASSERT_TRUE(undo_import_batch(*ctx_, account, batches[static_cast<std::size_t>(u)]));
      kept[static_cast<std::size_t>(u)] = false;
    }
    const core::Uuid alone = add_account(++n, core::ProviderId::GenericImport);
    for (std::size_t i = 0; i < c.commits.size(); ++i) {
      if (!kept[i]) continue;
      const fs::path p = write_file("statement.csv", *files[c.commits[i]]);
      ASSERT_TRUE(import_file(*ctx_, alone, p, "generic-table", options("UTC")));
    }
    const std::string expected = state(alone);
    ASSERT_NE(expected.find("T4"), std::string::npos);
    EXPECT_EQ(state(account), expected);
  }
  EXPECT_EQ(differing_executions_text(2),
            "2 esecuzioni del file hanno lo stesso identificativo di esecuzioni già salvate ma valori diversi: "
            "restano i valori salvati prima, finché l'importazione che li ha portati non viene annullata.");
}

// An import whose rebuild the program's stop cut short leaves its account
// marked: the due rebuild at the next start (or before the next analysis)
// builds the trades, with the sync progress of a rebuild, and clears the
// mark; a write that lands while a rebuild runs keeps the mark for the next.
TEST_F(ImportFlowTest, InterruptedRebuildIsFinishedWhenDue) {
  const fs::path p = write_file("stop.csv",
                                "time,symbol,side,qty,price,realized_pnl\n2024-01-02 10:00:00,EURUSD,buy,1,1.1,0\n"
                                "2024-01-02 11:00:00,EURUSD,sell,1,1.2,10\n");
  const std::string trades = "SELECT count(*) FROM trades WHERE account_id = '" + other_.to_string() + "'";
  const std::string marked = "SELECT count(*) FROM rebuild_due WHERE account_id = '" + other_.to_string() + "'";
  // The stop arrives once the batch is stored, while its trades are rebuilt.
  testing::set_before_write_hook([&](const core::Uuid&) { ctx_->shutting_down.store(true); });
  auto cut = import_file(*ctx_, other_, p, "generic-table", options("UTC"));
  testing::set_before_write_hook(nullptr);
  // The rows are stored: the answer says so, and that the trades follow.
  ASSERT_TRUE(cut) << cut.error().to_json();
  EXPECT_EQ(cut->warnings.back(), rebuild_pending_text(text::kSyncInterrupted));
  EXPECT_EQ(count("SELECT count(*) FROM executions"), 2);
  EXPECT_EQ(count(trades), 0);
  EXPECT_EQ(count(marked), 1);

  // The next start: nothing else knows the account is due.
  ctx_->shutting_down.store(false);
  emitter_->clear();
  auto due = rebuild_due_accounts(*ctx_);
  ASSERT_TRUE(due) << due.error().to_json();
  EXPECT_EQ(*due, 1U);
  EXPECT_EQ(count(trades), 1);
  EXPECT_EQ(count(marked), 0);
  const auto progress = emitter_->named(kSyncEvent);
  ASSERT_EQ(progress.size(), 2U);
  EXPECT_NE(core::json::to_text(progress[0].payload).find("\"stage\":\"Ricostruzione operazioni\""), std::string::npos);
  EXPECT_NE(core::json::to_text(progress[1].payload).find("\"message\":\"1 operazioni ricostruite\""),
            std::string::npos);
  ASSERT_FALSE(emitter_->named(kDataChangedEvent).empty());
  // Nothing due now: no event.
  emitter_->clear();
  ASSERT_EQ(rebuild_due_accounts(*ctx_).value_or(9), 0U);
  EXPECT_TRUE(emitter_->named(kSyncEvent).empty());

  // A write marking the account while its rebuild runs outlives that rebuild.
  testing::set_before_write_hook([&](const core::Uuid& id) {
    auto r = ctx_->with_writer([&](db::Connection& c) { return mark_rebuild_due(*ctx_, c, id); });
    EXPECT_TRUE(r.has_value());
  });
  auto again = rebuild_account_with_fx(*ctx_, other_);
  testing::set_before_write_hook(nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(count(marked), 1);
  ASSERT_TRUE(rebuild_account_with_fx(*ctx_, other_));
  EXPECT_EQ(count(marked), 0);
}

TEST(FutureExecutions, CountedBeyondTheToleranceWithTheLatest) {
  const std::int64_t now = 1'760'000'000'000;  // 2025-10-09 08:53:20 UTC
  auto at = [](std::int64_t t) {
    db::Execution e;
    e.time = t;
    return e;
  };
  EXPECT_EQ(future_executions_warning(std::vector{at(now - 1), at(now + kFutureToleranceMs)}, now), std::nullopt);
  EXPECT_EQ(future_executions_warning(std::vector{at(now + kFutureToleranceMs + 1), at(now)}, now),
            "1 esecuzione ha una data futura (l'ultima: 2025-10-09 09:08 UTC): controlla il formato delle date "
            "(giorno/mese) e il fuso orario.");
  // Dates far ahead, as a day/month swap gives.
  const std::int64_t swapped = 1'810'000'000'000;  // 2027-05-11 01:46:40 UTC
  EXPECT_EQ(future_executions_warning(std::vector{at(swapped - 86'400'000), at(swapped), at(now)}, now),
            "2 esecuzioni hanno una data futura (l'ultima: 2027-05-11 01:46 UTC): controlla il formato delle date "
            "(giorno/mese) e il fuso orario.");
}

}  // namespace
}  // namespace kavro::app
