// A fresh data folder holding many linked accounts, for the benchmarks of
// what runs over all accounts (scheduler, watcher, sync-all, bridge scan).
#pragma once

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>

#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/testing/recording_emitter.hpp"

namespace kavro::bench {

// An empty folder of its own under the temporary folder.
inline std::filesystem::path fresh_bench_dir(const char* name) {
  std::random_device rd;
  auto p = std::filesystem::temp_directory_path() / fmt::format("kavro-bench-{}-{:x}", name, rd());
  std::filesystem::create_directories(p);
  return p;
}

struct LinkedAccounts {
  std::size_t count = 0;
  core::ProviderId provider = core::ProviderId::Binance;
  core::ConnectionMethod method = core::ConnectionMethod::ApiKey;
  std::optional<std::int64_t> last_sync_at;
  core::json::Value settings = core::json::Value::object({});
};

// A context on `dir` with the accounts, each with a credential target.
inline std::shared_ptr<app::AppContext> context_with_accounts(const std::filesystem::path& dir,
                                                              const LinkedAccounts& spec,
                                                              std::shared_ptr<app::Runtime> runtime) {
  auto ctx = app::open_app_context_with_secrets(dir, std::make_shared<app::testing::RecordingEmitter>(),
                                                std::move(runtime));
  if (!ctx) std::abort();
  for (std::size_t i = 0; i < spec.count; ++i) {
    db::Account a;
    a.id = *app::random_uuid_v4();
    a.name = fmt::format("Conto {}", i);
    a.provider = spec.provider;
    a.connection = spec.method;
    a.kind = core::AccountKind::Personal;
    a.base_currency = "USD";
    a.last_sync_at = spec.last_sync_at;
    a.settings = spec.settings;
    if (!app::insert_account_record(**ctx, a, fmt::format("kavro.account.{}", a.id.to_string()))) std::abort();
  }
  return *ctx;
}

}  // namespace kavro::bench
