// Opening the context over real folders and the encrypted database, the
// data folder rules, the cached records under concurrent updates, events and
// the audit trail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "kavro/app/data_dir.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/settings.hpp"
#include "kavro/app/stored_state.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/core/time.hpp"
#include "kavro/db/repo/audit.hpp"

namespace kavro::app {
namespace {

using testing::AppTest;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDir, ResolveOrder) {
  ScopedEnv data_home("XDG_DATA_HOME", "/srv/xdg");
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv dir("KAVRO_DATA_DIR", " \t ");
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/srv/xdg/Kavro"));
  }
  {
    // Used as given: not trimmed, no sub-folder.
    ScopedEnv dir("KAVRO_DATA_DIR", " /data/kavro ");
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path(" /data/kavro "));
  }
  ScopedEnv dir("KAVRO_DATA_DIR", nullptr);
  {
    ScopedEnv relative("XDG_DATA_HOME", "relative/path");
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/home/someone/.local/share/Kavro"));
  }
  {
    ScopedEnv none("XDG_DATA_HOME", nullptr);
    ScopedEnv no_home("HOME", nullptr);
    ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/tmp/Kavro-" + std::to_string(::getuid())));
  }
  {
    ScopedEnv invalid("KAVRO_DATA_DIR", "/data/\xff");
    EXPECT_EQ(resolve_data_dir(), std::filesystem::path("/srv/xdg/Kavro"));
  }
}

TEST(DataDir, FoldersArePrivate) {
  testing::TempDir t;
  const auto dir = t / "a" / "b";
  ASSERT_TRUE(ensure_data_folders(dir).has_value());
  for (const auto& p : {dir, logs_dir(dir), backups_dir(dir), exports_dir(dir), tmp_dir(dir)}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(ensure_data_folders(dir).has_value());  // existing folders are fine
  std::ofstream(t / "file") << "x";
  EXPECT_FALSE(ensure_data_folders(t / "file").has_value());
}

TEST(DataDir, TempFallbackThatIsALinkIsRefused) {
  testing::TempDir t;
  ScopedEnv runtime("XDG_RUNTIME_DIR", t.path().c_str());
  const auto fallback = temp_fallback_dir();
  EXPECT_EQ(fallback, t / "Kavro");
  std::filesystem::create_directory(t / "elsewhere");
  std::filesystem::create_directory_symlink(t / "elsewhere", fallback);
  auto made = ensure_data_folders(fallback);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), std::make_error_code(std::errc::permission_denied));
  EXPECT_FALSE(std::filesystem::exists(t / "elsewhere" / "logs"));
  // A real folder of ours is accepted.
  std::filesystem::remove(fallback);
  EXPECT_TRUE(ensure_data_folders(fallback).has_value());
}

class OpenTest : public AppTest {};

TEST_F(OpenTest, FirstStartCreatesEverything) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_TRUE(ctx->key_created());
  for (const char* sub : {"logs", "backups", "exports", "tmp"}) EXPECT_TRUE(std::filesystem::is_directory(data / sub));
  EXPECT_TRUE(std::filesystem::exists(data / "keystore.bin"));
  EXPECT_TRUE(std::filesystem::exists(data / "kavro.db"));
  EXPECT_EQ(app_settings_snapshot(*ctx), core::AppSettings{});
  EXPECT_EQ(stored_account_snapshot(*ctx), core::StoredAccount{});
  EXPECT_EQ(web_state_snapshot(*ctx), core::WebState{});
  EXPECT_EQ(ctx->restore_outcome().kind, RestoreOutcome::Kind::NothingStaged);
  EXPECT_EQ(ctx->data_version.load(), 0u);
  ctx.reset();
  auto again = open(data);
  ASSERT_TRUE(again.has_value()) << again.error().to_json();
  EXPECT_FALSE((*again)->key_created());
}

TEST_F(OpenTest, LostKeyIsNeverReplaced) {
  ASSERT_TRUE(open_ok());
  std::filesystem::remove(data / "keystore.bin");
  auto ctx = open(data);
  ASSERT_FALSE(ctx.has_value());
  EXPECT_EQ(ctx.error().code(), "db_locked");
  EXPECT_EQ(ctx.error().message(),
            "Esiste un database Kavro ma la sua chiave non è disponibile per questo utente del sistema.");
  EXPECT_EQ(ctx.error().remediation(),
            "Ripristina un backup cifrato da Impostazioni → Backup, oppure sposta il vecchio kavro.db e riavvia.");
  EXPECT_FALSE(std::filesystem::exists(data / "keystore.bin"));
  EXPECT_FALSE(std::filesystem::exists(data / "keystore.tmp"));
}

TEST_F(OpenTest, AnotherFoldersDatabaseIsTheWrongKey) {
  ASSERT_TRUE(open_ok());
  const auto other = tmp / "other";
  ASSERT_TRUE(open(other).has_value());
  std::filesystem::copy_file(data / "kavro.db", other / "kavro.db", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(other / "kavro.db-wal");
  std::filesystem::remove(other / "kavro.db-shm");
  bool wiped = false;
  OpenOptions o = options(other);
  o.after_key_wipe = [&](std::span<const std::uint8_t, 32> key) {
    wiped = std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
  };
  auto ctx = open_app_context(std::move(o));
  ASSERT_FALSE(ctx.has_value());
  EXPECT_EQ(ctx.error().code(), "db_locked");
  EXPECT_EQ(ctx.error().message(),
            "Il database non può essere aperto con la chiave di questo utente del sistema (file danneggiato o di un "
            "altro profilo).");
  EXPECT_EQ(ctx.error().remediation(), "Ripristina un backup cifrato da Impostazioni → Backup.");
  EXPECT_TRUE(wiped);
}

TEST_F(OpenTest, StoredSettingsDocuments) {
  struct Case {
    const char* stored;
    std::optional<std::string> error;  // nullopt: opens with defaults
  };
  const Case cases[] = {
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {"\"x\"", "impostazioni non leggibili: invalid type: string \"x\", expected struct AppSettings at line 1 column 3"},
      {"{\"autoSyncMinutes\":\"30\"}",
       "impostazioni non leggibili: invalid type: string \"30\", expected u32 at line 1 column 23"},
      {"{\"theme\":\"light\",\"theme\":\"dark\"}",
       "impostazioni non leggibili: duplicate field `theme` at line 1 column 24"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto dir = tmp / ("case" + std::to_string(++n));
    {
      auto ctx = open(dir);
      ASSERT_TRUE(ctx.has_value());
      auto& ctx_ref = *ctx;
      exec(*ctx_ref, std::string("INSERT OR REPLACE INTO settings(key, value) VALUES ('app', '") + c.stored + "')");
    }
    bool wiped = false;
    OpenOptions o = options(dir);
    o.after_key_wipe = [&](std::span<const std::uint8_t, 32> key) {
      wiped = std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
    };
    auto ctx = open_app_context(std::move(o));
    if (!c.error) {
      ASSERT_TRUE(ctx.has_value()) << ctx.error().to_json();
      EXPECT_EQ(app_settings_snapshot(**ctx), core::AppSettings{});
    } else {
      ASSERT_FALSE(ctx.has_value());
      EXPECT_EQ(ctx.error().code(), "internal");
      EXPECT_EQ(ctx.error().message(), *c.error);
      EXPECT_TRUE(wiped);
    }
  }
}

TEST_F(OpenTest, SettingsRowThatIsNotJson) {
  {
    auto ctx = open_ok();
    exec(*ctx, "INSERT INTO settings(key, value) VALUES ('app', 'not json')");
  }
  auto ctx = open(data);
  ASSERT_FALSE(ctx.has_value());
  EXPECT_EQ(ctx.error().code(), "db_error");
  EXPECT_TRUE(ctx.error().message().starts_with("serializzazione: ")) << ctx.error().message();
}

TEST_F(OpenTest, StoredStatesOfAnotherShapeGiveDefaults) {
  core::WebState web;
  web.account_id = "acc";
  web.high_generation = 9;
  {
    auto ctx = open_ok();
    exec(*ctx, "INSERT INTO settings(key, value) VALUES ('account_state', '{\"session\":[1,2,3]}')");
    auto r = ctx->with_writer([&](db::Connection& c) { return save_web_state(c, web); });
    ASSERT_TRUE(r.has_value());
  }
  auto ctx = open_ok();
  EXPECT_EQ(stored_account_snapshot(*ctx), core::StoredAccount{});
  EXPECT_EQ(web_state_snapshot(*ctx), web);
}

TEST_F(OpenTest, InterruptedRunsAndTheirAccountsEndInError) {
  const auto a = testing::account_id(1);
  const auto b = testing::account_id(2);
  {
    auto ctx = open_ok();
    add_account(*ctx, a);
    add_account(*ctx, b);
    exec(*ctx, "UPDATE accounts SET status = 'running' WHERE id = '" + a.to_string() + "'");
    exec(*ctx,
         "INSERT INTO sync_runs(account_id, trigger, started_at, status) VALUES ('" + a.to_string() +
             "', 'manual', 1, 'running'), ('" + a.to_string() + "', 'auto', 2, 'running'), ('" + b.to_string() +
             "', 'auto', 3, 'ok')");
  }
  const std::int64_t before = core::now_ms();
  auto ctx = open_ok();
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs WHERE status = 'error' AND finished_at >= " +
                            std::to_string(before) + " AND error = 'Interrotta (chiusura dell''applicazione)'"),
            2);
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM sync_runs WHERE status = 'ok'"), 1);
  EXPECT_EQ(text(*ctx, "SELECT status || '|' || last_sync_error FROM accounts WHERE id = '" + a.to_string() + "'"),
            "error|Interrotta (chiusura dell'applicazione)");
  EXPECT_EQ(text(*ctx, "SELECT status FROM accounts WHERE id = '" + b.to_string() + "'"), "idle");
}

TEST_F(OpenTest, FailingRunCloseLeavesBothUnchanged) {
  const auto a = testing::account_id(1);
  {
    auto ctx = open_ok();
    add_account(*ctx, a);
    exec(*ctx, "UPDATE accounts SET status = 'running'");
    exec(*ctx, "INSERT INTO sync_runs(account_id, trigger, started_at, status) VALUES ('" + a.to_string() +
                   "', 'manual', 1, 'running')");
    exec(*ctx, "CREATE TRIGGER fail_close BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'boom'); END");
  }
  auto ctx = open(data);
  ASSERT_FALSE(ctx.has_value());
  EXPECT_EQ(ctx.error().code(), "db_error");
  EXPECT_NE(ctx.error().message().find("boom"), std::string::npos);
  // A plain pool shows the run still running: the transaction rolled back.
  auto key = security::read_db_key(data / "keystore.bin", *options(data).key_protector);
  ASSERT_TRUE(key.has_value());
  auto pool = db::pool_open(data / "kavro.db", key->bytes(), 1);
  ASSERT_TRUE(pool.has_value());
  auto status = pool->with_reader([](db::Connection& c) {
    return c.query_row("SELECT status FROM sync_runs", [](const db::Statement& s) { return s.col_text(0); });
  });
  EXPECT_EQ(status.value_or(""), "running");
}

TEST_F(OpenTest, EventsAndDirtyFlag) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_EQ(notify_data_changed(*ctx, "phone_edit"), 1u);
  EXPECT_FALSE(ctx->web_dirty.load());
  EXPECT_EQ(ctx->last_data_change_at.load(), 0);
  emitter->set_failing(true);  // an emitter error never reaches the caller
  EXPECT_EQ(notify_data_changed(*ctx, "import"), 2u);
  EXPECT_TRUE(ctx->web_dirty.load());
  EXPECT_GT(ctx->last_data_change_at.load(), 0);
  const auto events = emitter->named("kavro://data-changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(core::json::to_text(events[1].payload), R"({"reason":"import","version":2})");

  set_publish_progress(*ctx, PublishProgress{"upload", 3, 9, 1024});
  set_publish_progress(*ctx, std::nullopt);
  const auto progress = emitter->named("kavro://web-access");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(core::json::to_text(progress[0].payload),
            R"({"progress":{"bytes":1024,"done":3,"phase":"upload","total":9},"reason":"progress"})");
  EXPECT_EQ(core::json::to_text(progress[1].payload), R"({"progress":null,"reason":"progress"})");
  EXPECT_FALSE(ctx->publish_progress.has_value());
}

TEST_F(OpenTest, AuditEntriesAreRedactedAndFailuresOnlyLogged) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  write_audit_entry(*ctx, "account", "chiave sostituita api_key=abcdef123456", std::nullopt);
  auto entries = ctx->with_reader([](db::Connection& c) { return db::audit_list(c, 10); });
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].message.find("abcdef123456"), std::string::npos) << (*entries)[0].message;
  exec(*ctx, "CREATE TRIGGER no_audit BEFORE INSERT ON audit_log BEGIN SELECT RAISE(ABORT, 'locked'); END");
  write_audit_entry(*ctx, "backup", "lost", std::nullopt);  // returns normally
  EXPECT_EQ(count(*ctx, "SELECT count(*) FROM audit_log"), 1);
}

TEST_F(OpenTest, AuditUnderTheWriterLockAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_DEATH(
      {
        (void)ctx->with_writer([&](db::Connection&) -> db::DbResult<void> {
          write_audit_entry(*ctx, "account", "x", std::nullopt);
          return {};
        });
      },
      "write_audit_entry called while holding the writer lock");
}

TEST_F(OpenTest, ConcurrentSavesEndWithMemoryEqualToDisk) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  constexpr int kSaves = 1000;
  auto worker = [&](bool first) {
    for (int i = 0; i < kSaves; ++i) {
      auto ok = update_web_state(*ctx, [&](core::WebState& s) {
        (first ? s.generation : s.high_generation) += 1;
      });
      ASSERT_TRUE(ok.has_value());
    }
  };
  std::thread a(worker, true);
  std::thread b(worker, false);
  a.join();
  b.join();
  const core::WebState memory = web_state_snapshot(*ctx);
  EXPECT_EQ(memory.generation, static_cast<std::uint64_t>(kSaves));
  EXPECT_EQ(memory.high_generation, static_cast<std::uint64_t>(kSaves));
  auto disk = load_web_state(ctx->pool());
  ASSERT_TRUE(disk.has_value());
  EXPECT_EQ(*disk, memory);
}

TEST_F(OpenTest, ConcurrentSettingsSaves) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  constexpr int kSaves = 1000;
  auto worker = [&](const char* theme, const char* language) {
    core::AppSettings s;
    s.theme = theme;
    s.language = language;
    for (int i = 0; i < kSaves; ++i) ASSERT_TRUE(save_app_settings(*ctx, s).has_value());
  };
  std::thread a(worker, "light", "en");
  std::thread b(worker, "system", "it");
  a.join();
  b.join();
  const auto memory = app_settings_snapshot(*ctx);
  auto disk = ctx->with_reader([](db::Connection& c) { return settings_get_json(c, "app"); });
  ASSERT_TRUE(disk.has_value() && disk->has_value());
  EXPECT_EQ(core::read_app_settings(**disk).value(), memory);
  EXPECT_EQ(emitter->named("kavro://data-changed").size(), 2u * kSaves);
  EXPECT_EQ(ctx->data_version.load(), 2u * kSaves);
}

TEST_F(OpenTest, FailedStoreLeavesTheCacheAndSendsNothing) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  exec(*ctx, "CREATE TRIGGER no_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'full'); END");
  core::AppSettings s;
  s.theme = "light";
  auto saved = save_app_settings(*ctx, s);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code(), "db_error");
  EXPECT_EQ(app_settings_snapshot(*ctx), core::AppSettings{});
  EXPECT_TRUE(emitter->events().empty());
  auto upd = update_stored_account(*ctx, [](core::StoredAccount& a) { a.ended = core::StateIssue{"x", "y", 1}; });
  ASSERT_FALSE(upd.has_value());
  EXPECT_EQ(stored_account_snapshot(*ctx), core::StoredAccount{});
}

TEST_F(OpenTest, PublishLockAndHttpClientSlot) {
  auto ctx = open_ok();
  ASSERT_TRUE(ctx);
  EXPECT_FALSE(web_publish_lock_busy(*ctx));
  ctx->web_publish_lock.acquire();
  EXPECT_TRUE(web_publish_lock_busy(*ctx));
  ctx->web_publish_lock.release();
  EXPECT_FALSE(web_publish_lock_busy(*ctx));
  auto client = shared_http_client(*ctx);
  ASSERT_FALSE(client.has_value());
  EXPECT_EQ(client.error().code(), "network");
  EXPECT_TRUE(client.error().message().starts_with("client di rete non disponibile: "));
  EXPECT_EQ(ctx->http_client, nullptr);
}

}  // namespace
}  // namespace kavro::app
