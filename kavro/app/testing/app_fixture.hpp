// Helpers of the application tests: a scratch data folder with a per-test
// user key file, opening the context over it with a recording emitter, and
// seeding accounts and executions.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "kavro/app/context.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/ingest.hpp"
#include "kavro/db/testing/test_support.hpp"
#include "kavro/security/secrets.hpp"

namespace kavro::app::testing {

using db::testing::TempDir;

// The first half is fixed, so the same n names the same account throughout a test and different
// values of n give different accounts.
inline core::Uuid account_id(std::uint64_t n) { return core::Uuid::from_u64_pair(0xabcdef0012345678ULL, n); }

// GoogleTest builds a new fixture object for each test, so folder, key path and emitter are not
// shared between tests. Within one test they are: contexts opened one after another over the same
// folder see the same data and use the same key file.
class AppTest : public ::testing::Test {
 protected:
  // Must stay the first member: data and user_key are built from it, and members are initialised
  // in declaration order.
  TempDir tmp;
  std::filesystem::path data = tmp / "data";
  std::filesystem::path user_key = tmp / "secrets" / "user.key";
  // Shared by every context the test opens, so what it records adds up across a reopening.
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();

  [[nodiscard]] OpenOptions options(const std::filesystem::path& dir) const {
    OpenOptions o;
    o.data_dir = dir;
    // Each call makes a new protector over the same user_key path, whichever dir is asked for.
    o.key_protector = std::shared_ptr<security::KeyProtector>(security::make_file_key_protector(user_key));
    o.emitter = emitter;
    return o;
  }
  // Hands the error back unchecked, for tests that expect opening to fail; open_ok is the variant
  // that records a failure.
  [[nodiscard]] std::expected<std::shared_ptr<AppContext>, AppError> open(const std::filesystem::path& dir) const {
    return open_app_context(options(dir));
  }
  std::shared_ptr<AppContext> open_ok() {
    auto ctx = open(data);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return. On failure the test goes on with a null pointer.
    EXPECT_TRUE(ctx.has_value()) << (ctx ? "" : ctx.error().to_json());
    return ctx ? *ctx : nullptr;
  }

  static void exec(AppContext& ctx, const std::string& sql) {
    auto r = ctx.with_writer([&](db::Connection& c) { return c.execute_batch(sql); });
    // A failed ASSERT leaves only this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
  static std::int64_t count(AppContext& ctx, const std::string& sql) {
    auto r = ctx.with_reader(
        [&](db::Connection& c) { return c.query_row(sql, [](const db::Statement& s) { return s.col_i64(0); }); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    // A failed query gives -1, which no row count can equal, so a comparison in the test fails as
    // well.
    return r.value_or(-1);
  }
  static std::optional<std::string> text(AppContext& ctx, const std::string& sql) {
    auto r = ctx.with_reader([&](db::Connection& c) {
      return c.query_optional(sql, [](const db::Statement& s) { return s.col_opt_text(0); });
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    // The result nests two optionals: the outer one is empty when no row matched, the inner one
    // when the column is NULL. Both reach the caller as nullopt, as does a failed query, which is
    // also recorded as a failure.
    if (!r || !*r) return std::nullopt;
    return **r;
  }

  static void add_account(AppContext& ctx, const core::Uuid& id, const std::string& settings = "{}") {
    db::Account a;
    a.id = id;
    // The text form of a UUID has 36 characters, so this keeps the last six: an id ending in
    // 000001 is named "Conto 000001".
    a.name = "Conto " + id.to_string().substr(30);
    a.provider = core::ProviderId::Binance;
    a.connection = core::ConnectionMethod::ApiKey;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USDT";
    a.status = core::SyncStatus::Idle;
    a.settings = core::json::parse(settings).value();
    auto r = ctx.with_writer([&](db::Connection& c) { return db::account_insert(c, a, std::nullopt); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // A round trip on `symbol`: buy qty at `open`, sell it at `close`, one
  // minute apart, starting at `t`.
  static void add_round_trip(AppContext& ctx, const core::Uuid& account, const std::string& symbol,
                             const std::string& tag, std::int64_t t, const char* open, const char* close,
                             const char* fee_asset = "USDT") {
    db::InstrumentResolver resolver(core::ProviderId::Binance, account);
    std::vector<db::Execution> fills;
    for (int k = 0; k < 2; ++k) {
      db::Execution e;
      // The tag "a" yields the ids "a-in" and "a-out". Give each round trip on an account its own
      // tag, so that their external ids differ.
      e.external_id = tag + (k == 0 ? "-in" : "-out");
      e.stream = "spot";
      e.instrument = {symbol, core::MarketType::Spot};
      e.side = k == 0 ? core::Side::Buy : core::Side::Sell;
      e.position_side = core::PositionSide::Both;
      // Both legs carry quantity 1, so the sell closes the buy exactly and no position stays open.
      e.qty = core::Decimal::from_i64(1);
      // The parse result is dereferenced unchecked, so open and close must be valid decimal text.
      e.price = *core::Decimal::parse(k == 0 ? open : close);
      e.fee = core::Decimal::from_scaled(1, 1);
      e.fee_asset = fee_asset;
      // Times are in milliseconds: with t = 0 the buy is at 0 and the sell at 60000.
      e.time = t + k * 60'000;
      e.source = core::SourceKind::Api;
      e.quality = core::DataQuality::Complete;
      fills.push_back(e);
    }
    // Writes the fills directly, without the mark_rebuild_due call that RunSink::flush makes
    // beside its insert.
    auto r = ctx.with_writer(
        [&](db::Connection& c) { return db::executions_insert(c, account, resolver, fills, std::nullopt); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }

  // An open position on `symbol`: a buy of `qty` at `price` at `t` with no
  // sell after it, its fill "<tag>-in" carrying `raw` as its raw record.
  static void add_open_buy(AppContext& ctx, const core::Uuid& account, const std::string& symbol,
                           const std::string& tag, std::int64_t t, std::int64_t qty, std::int64_t price,
                           std::optional<core::json::Value> raw = std::nullopt) {
    db::InstrumentResolver resolver(core::ProviderId::Binance, account);
    // Fee and fee asset are not set here, unlike in add_round_trip, and keep the defaults of
    // Execution.
    db::Execution e;
    e.external_id = tag + "-in";
    e.stream = "spot";
    e.instrument = {symbol, core::MarketType::Spot};
    e.side = core::Side::Buy;
    e.position_side = core::PositionSide::Both;
    e.qty = core::Decimal::from_i64(qty);
    e.price = core::Decimal::from_i64(price);
    e.time = t;
    e.source = core::SourceKind::Api;
    e.quality = core::DataQuality::Complete;
    e.raw = std::move(raw);
    std::vector<db::Execution> fills{e};
    auto r = ctx.with_writer(
        [&](db::Connection& c) { return db::executions_insert(c, account, resolver, fills, std::nullopt); });
    ASSERT_TRUE(r.has_value()) << r.error().display();
  }
};

}  // namespace kavro::app::testing
