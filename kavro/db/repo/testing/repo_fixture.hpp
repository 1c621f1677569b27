// Test fixture of the repository tests: a fresh encrypted database in a
// scratch folder, opened through the pool (so the full schema is migrated),
// and helpers to make accounts and count rows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/json/value.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/records.hpp"

namespace kavro::db::testing {

inline constexpr std::array<std::uint8_t, 32> kRepoKey = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                          11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                          22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// Fixed account ids.
inline core::Uuid account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0x1111222233334444ULL, n); }

inline Account make_account(const core::Uuid& id, core::ProviderId provider = core::ProviderId::Binance) {
  Account a;
  a.id = id;
  a.name = "Account " + id.to_string().substr(30);
  a.provider = provider;
  a.connection = core::ConnectionMethod::ApiKey;
  a.kind = core::AccountKind::Personal;
  a.base_currency = "USD";
  a.status = core::SyncStatus::Idle;
  a.created_at = 1000;
  a.settings = core::json::Value::object();
  return a;
}

class RepoTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-repo-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto pool = pool_open(dir_ / "kavro.db", kRepoKey, 1);
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    pool_.emplace(std::move(*pool));
    // Tests run on one thread; the writer is used directly for the whole test.
    conn_ = pool_->with_writer([](Connection& c) { return &c; });
  }
  void TearDown() override {
    pool_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Connection& conn() { return *conn_; }

  // Inserts an account row and returns its id.
  core::Uuid add_account(std::uint64_t n, core::ProviderId provider = core::ProviderId::Binance) {
    const core::Uuid id = account_id(n);
    auto r = account_insert(conn(), make_account(id, provider), std::nullopt);
    EXPECT_TRUE(r.has_value()) << r.error().display();
    return id;
  }

  std::int64_t count(std::string_view sql) {
    auto v = conn().query_row(sql, [](const Statement& s) { return s.col_i64(0); });
    EXPECT_TRUE(v.has_value()) << v.error().display();
    return v.value_or(-1);
  }
  std::optional<std::string> text(std::string_view sql) {
    auto v = conn().query_row(sql, [](const Statement& s) { return s.col_opt_text(0); });
    EXPECT_TRUE(v.has_value()) << v.error().display();
    return v.value_or(std::nullopt);
  }
  void exec(std::string_view sql) {
    auto r = conn().execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  std::filesystem::path dir_;
  std::optional<Pool> pool_;
  Connection* conn_ = nullptr;
};

}  // namespace kavro::db::testing
