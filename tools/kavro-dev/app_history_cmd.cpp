// kavro-dev app sync-runs and app audit: an account's newest sync runs and
// the security log of a data folder, printed exactly as the sync_runs and
// audit_log commands answer them. A failure prints "err: " and the error.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/app/context.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/log_sink.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/uuid.hpp"
#include "shell/results/record.hpp"
#include "shell/results/system_results.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int fail_app(const app::AppError& e) { return dev_fail(e.to_json()); }

// Events go to stderr here, as the logs do, so stdout carries just the answer and can be compared
// with a command's reply as it is.
std::expected<std::shared_ptr<app::AppContext>, app::AppError> open_folder(std::string_view dir) {
  app::send_logs_to_stderr();
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  return app::open_app_context_with_secrets(std::filesystem::path(std::string(dir)), emitter);
}

// The id is checked before the folder is opened, so a malformed one is reported even when the
// folder can't be opened.
int sync_runs(Args args) {
  if (args.size() != 2) return dev_fail("usage: app sync-runs DIR ID");
  auto id = core::Uuid::parse(args[1]);
  if (!id) return fail_app(app::AppError::invalid_input("identificativo non valido"));
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto runs = app::read_sync_runs(**ctx, *id);
  if (!runs) return fail_app(app::AppError::from_db(runs.error()));
  return dev_ok(results::to_json(*runs));
}

// Without LIMIT an empty optional is passed on, leaving the choice of how many entries to
// read_audit_log.
int audit(Args args) {
  if (args.empty() || args.size() > 2) return dev_fail("usage: app audit DIR [LIMIT]");
  std::optional<std::int64_t> limit;
  if (args.size() == 2) {
    std::uint64_t n = 0;
    for (char c : args[1]) {
      // The size test looks at n before the next digit is added. n can thus grow to 10'000'009 at
      // most, far from overflowing, and a longer number is refused. "250" goes through 2, 25 and
      // 250; a sign or a space is refused as a non-digit.
      if (c < '0' || c > '9' || n > 1'000'000) return dev_fail("LIMIT: a whole number");
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // An empty argument never enters the loop and would otherwise pass as a limit of 0, which a
    // typed "0" does give.
    if (args[1].empty()) return dev_fail("LIMIT: a whole number");
    limit = static_cast<std::int64_t>(n);
  }
  auto ctx = open_folder(args[0]);
  if (!ctx) return fail_app(ctx.error());
  auto entries = app::read_audit_log(**ctx, limit);
  if (!entries) return fail_app(app::AppError::from_db(entries.error()));
  return dev_ok(results::to_json(*entries));
}

}  // namespace

KAVRO_DEV_COMMAND("app", "sync-runs", "app sync-runs DIR ID", sync_runs);
KAVRO_DEV_COMMAND("app", "audit", "app audit DIR [LIMIT]", audit);

}  // namespace kavro::dev
