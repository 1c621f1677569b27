#include "kavro/app/storage/disk_space.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro::app {
namespace {

namespace fs = std::filesystem;

class DiskSpace : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kavro-space-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    open();
  }
  void TearDown() override {
    ctx_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void open() {
    OpenOptions o;
    o.data_dir = root_ / "data";
    const fs::path user_key = root_ / "user.key";
    o.credentials =
        std::shared_ptr<security::CredentialStore>(security::make_file_credential_store(o.data_dir, user_key));
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(user_key));
    o.emitter = std::make_shared<testing::RecordingEmitter>();
    auto ctx = open_app_context(std::move(o));
    ASSERT_TRUE(ctx.has_value()) << ctx.error().to_json();
    ctx_ = std::move(*ctx);
  }
  std::int64_t value(const std::string& sql) {
    auto n = ctx_->with_writer(
        [&](db::Connection& c) { return c.query_row(sql, [](const db::Statement& r) { return r.col_i64(0); }); });
    EXPECT_TRUE(n.has_value()) << n.error().display();
    return n.value_or(-1);
  }
  void exec(const std::string& sql) {
    auto r = ctx_->with_writer([&](db::Connection& c) { return c.execute_batch(sql); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  // About 40 MiB of rows in a table of their own, then deleted.
  void fill_and_delete() {
    exec("CREATE TABLE IF NOT EXISTS filler (b BLOB)");
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
         "INSERT INTO filler SELECT randomblob(4000) FROM n");
    exec("DELETE FROM filler");
  }
  std::uintmax_t file_size(const char* name) {
    std::error_code ec;
    const auto n = fs::file_size(root_ / "data" / name, ec);
    return ec ? 0 : n;
  }

  fs::path root_;
  std::shared_ptr<AppContext> ctx_;
};

// A new database gives deleted pages back step by step; one made before
// (no auto-vacuum) is compacted once and gives them back from then on. The
// encrypted file still opens and reads after either.
TEST_F(DiskSpace, FreedPagesGoBackInNewAndOlderDatabases) {
  EXPECT_EQ(value("PRAGMA auto_vacuum"), 2);
  const std::int64_t accounts = value("SELECT count(*) FROM sqlite_master");
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "older database" : "new database");
    if (older) {
      exec("PRAGMA auto_vacuum = NONE; VACUUM;");
      ASSERT_EQ(value("PRAGMA auto_vacuum"), 0);
    }
    const std::int64_t pages_before = value("PRAGMA page_count");
    fill_and_delete();
    ASSERT_GT(value("PRAGMA freelist_count"), 5000);
    reclaim_free_pages(*ctx_);
    EXPECT_EQ(value("PRAGMA freelist_count"), 0);
    EXPECT_LE(value("PRAGMA page_count"), pages_before + 16);
    EXPECT_EQ(value("PRAGMA auto_vacuum"), 2);
    EXPECT_EQ(file_size("kavro.db-wal"), 0U);
    EXPECT_LT(file_size("kavro.db"), std::uintmax_t{4} << 20);
    ctx_.reset();
    open();
    EXPECT_EQ(value("SELECT count(*) FROM sqlite_master"), accounts + 1);  // the filler table
    auto check = ctx_->with_writer([](db::Connection& c) {
      return c.query_row("PRAGMA integrity_check", [](const db::Statement& r) { return r.col_text(0); });
    });
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(*check, "ok");
    exec("DROP TABLE filler");
  }
}

// A log cut back while nothing reads is empty; the rows it held are in the
// database file.
TEST_F(DiskSpace, WriteLogIsCutBackAfterALargeWrite) {
  exec("CREATE TABLE filler (b BLOB)");
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
       "INSERT INTO filler SELECT randomblob(4000) FROM n");
  EXPECT_GT(file_size("kavro.db-wal"), std::uintmax_t{1} << 20);
  truncate_write_log(*ctx_);
  EXPECT_EQ(file_size("kavro.db-wal"), 0U);
  EXPECT_EQ(value("SELECT count(*) FROM filler"), 5000);
  EXPECT_EQ(value("PRAGMA busy_timeout"), 10000);
}

}  // namespace
}  // namespace kavro::app
