// After a sync run the reference engine (SQLite3 Multiple Ciphers, as a
// Node module) reads the run's rows from the encrypted database.
#include <gtest/gtest.h>

#include "kavro/app/data_dir.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/testing/app_fixture.hpp"
#include "kavro/app/testing/memory_credentials.hpp"
#include "kavro/app/testing/scripted_connector.hpp"
#include "kavro/app/testing/thread_runtime.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::app {
namespace {

using db::testing::run_command;
using db::testing::shell_quote;

std::string module_dir() {
  std::string out;
  if (run_command(std::string(KAVRO_SOURCE_DIR) + "/kavro/db/testing/install_node_interop.sh", out) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  auto nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

class SyncInterop : public testing::AppTest {};

TEST_F(SyncInterop, ReferenceEngineReadsTheRun) {
  const auto modules = module_dir();
  ASSERT_FALSE(modules.empty()) << "the reference engine could not be installed";
  auto store = std::make_shared<testing::MemoryCredentialStore>();
  auto runtime = std::make_shared<testing::ThreadRuntime>();
  auto o = options(data);
  o.credentials = store;
  o.runtime = runtime;
  auto ctx = open_app_context(o);
  ASSERT_TRUE(ctx.has_value());
  const auto id = testing::account_id(1);
  add_account(**ctx, id, R"({"connectorId":"fake"})");
  const auto script = core::json::parse(
      R"([{"op":"add_executions","records":[{"externalId":"x1","symbol":"ETHUSDT","side":"buy","qty":"2",)"
      R"("price":"1800.5","time":1700000000000}]},{"op":"commit","key":"fills","value":"c1"},{"op":"return"}])");
  SyncHooks hooks;
  hooks.connector_factory = [&](core::ProviderId, std::string_view) -> std::unique_ptr<connectors::Connector> {
    return std::make_unique<testing::ScriptedConnector>(*script);
  };
  set_sync_hooks(hooks);
  ASSERT_TRUE(start_sync(*ctx, id, "scheduled", false).has_value());
  runtime->wait_all();
  set_sync_hooks({});

  std::string hex;
  for (auto b : (*ctx)->db_key()) {
    static constexpr char kHex[] = "0123456789abcdef";
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  const auto file = database_file_path(data);
  ctx->reset();

  std::string out;
  const std::string cmd = "node " + shell_quote(std::string(KAVRO_SOURCE_DIR) + "/kavro/db/testing/ref_engine.js") +
                          " " + shell_quote(modules) + " query " + shell_quote(file.string()) + " " + hex + " " +
                          shell_quote("SELECT external_id, qty, price FROM executions") + " " +
                          shell_quote("SELECT key, value FROM sync_cursors") + " " +
                          shell_quote("SELECT trigger, status FROM sync_runs") + " 2>&1";
  ASSERT_EQ(run_command(cmd, out), 0) << out;
  EXPECT_EQ(out, "x1\t2\t1800.5\nfills\t\"c1\"\nscheduled\tok\n");
}

}  // namespace
}  // namespace kavro::app
