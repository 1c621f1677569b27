// kavro-dev demo ... and backup ...: the demo and backup command bodies on
// the data folder, each opening the context as a start does (so the run
// after `backup restore` applies the staged restore). Passphrases are read
// from standard input (one line), never taken as arguments.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "kavro/app/backup/backup.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/demo/demo.hpp"
#include "kavro/app/testing/recording_emitter.hpp"
#include "kavro/core/time.hpp"
#include "kavro/security/secret.hpp"
#include "shell/results/tables.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using app::AppContext;
using app::AppError;

// Opening step shared by the commands here that touch the data folder; demo dump alone does
// without it. The result is an expected around a shared pointer, so callers test it, hand a
// failure to app_fail, and only then use **ctx: one star for the expected, one for the pointer.
std::expected<std::shared_ptr<AppContext>, AppError> open_data_dir() {
  auto emitter = std::make_shared<app::testing::RecordingEmitter>(stderr);
  return app::open_app_context_with_secrets(app::resolve_data_dir(), emitter);
}

int app_fail(const AppError& e) { return dev_fail(e.to_json()); }

// Works for any T that has a results::to_json overload. Both outcomes leave as JSON, the value
// through dev_ok and the error through app_fail.
template <class T>
int print_result(const std::expected<T, AppError>& r) {
  if (!r) return app_fail(r.error());
  return dev_ok(results::to_json(*r));
}

// Reads standard input byte by byte up to the first newline or the end of input. The bytes go
// straight into a SecretString, so no ordinary string holds the passphrase on the way. The newline
// is consumed but not stored, and empty input gives an empty secret.
security::SecretString passphrase_from_stdin() {
  security::SecretString s;
  // The variable is an int because EOF lies outside the range of byte values; a char could confuse
  // it with a real byte.
  for (int c; (c = std::getchar()) != EOF && c != '\n';) s.push_back(static_cast<char>(c));
  // A line ending in CR LF leaves the CR behind: "abc\r" has size 4 and becomes "abc". The size
  // test comes first because back() on an empty view is undefined. One CR at most is dropped.
  if (s.size() > 0 && s.view().back() == '\r') {
    security::SecretString trimmed(s.view().substr(0, s.size() - 1));
    return trimmed;
  }
  return s;
}

int demo_enable(Args argv) {
  std::int64_t now = core::now_ms();
  // Only the exact pair "--now MS" overrides the clock. No arguments keeps the current time, and
  // "--now" without a value has size 1, so it falls through to the usage failure.
  if (argv.size() == 2 && argv[0] == "--now") {
    now = std::stoll(std::string(argv[1]));
  } else if (!argv.empty()) {
    return dev_fail("usage: demo enable [--now MS]");
  }
  // Arguments are settled before the context is opened, so a usage failure never opens the data
  // folder.
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  auto n = app::demo::generate_demo_data(**ctx, now);
  if (!n) return app_fail(n.error());
  return dev_ok(std::to_string(*n));
}

// The in-memory generation as lines, for the independent model's check:
// executions, levels, ledger rows, every 401st bar of each path.
int demo_dump(Args argv) {
  // The time is required here, with no fallback to the clock, so a caller comparing two outputs
  // knows which time both were built for.
  if (argv.size() != 2 || argv[0] != "--now") return dev_fail("usage: demo dump --now MS");
  const auto data = app::demo::build_demo_data(std::stoll(std::string(argv[1])));
  std::string out;
  // A missing decimal prints as an empty field rather than being left out, so a line keeps its
  // number of separators. An execution without a fee ends "price||time".
  auto opt = [](const std::optional<core::Decimal>& d) { return d ? d->to_string() : std::string(); };
  // Each section goes through crypto first and prop second, and one section ends before the next
  // begins. The order of the lines is part of what a comparison sees, so keep it.
  for (const auto* a : {&data.crypto.activity, &data.prop.activity}) {
    for (const auto& e : a->executions) {
      out += fmt::format("x {}|{}|{}|{}|{}\n", e.external_id, e.qty.to_string(), e.price.to_string(), opt(e.fee), e.time);
    }
  }
  for (const auto* a : {&data.crypto.activity, &data.prop.activity}) {
    for (const auto& l : a->levels) {
      out += fmt::format("l {}|{}|{}\n", l.time, l.kind == core::LevelKind::StopLoss ? "sl" : "tp", opt(l.price));
    }
  }
  for (const auto* a : {&data.crypto.activity, &data.prop.activity}) {
    for (const auto& g : a->ledger) out += fmt::format("g {}|{}|{}\n", g.external_id, g.amount.to_string(), g.time);
  }
  for (const auto* account : {&data.crypto, &data.prop}) {
    for (const auto& path : account->paths) {
      // The index starts again at 0 for each path: 1000 bars give lines for bars 0, 401 and 802. A
      // path with any bars gives at least its first, an empty one gives nothing.
      for (std::size_t i = 0; i < path.bars.size(); i += 401) {
        const auto& b = path.bars[i];
        out += fmt::format("c {}|{}|{}|{}|{}|{}\n", b.time, b.open, b.high, b.low, b.close, b.volume.value_or(0));
      }
    }
  }
  // The lines are written as they stand, by explicit length, and do not pass through dev_ok as the
  // other results here do.
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

int demo_disable(Args) {
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  if (auto r = app::demo::disable_demo(**ctx); !r) return app_fail(r.error());
  // Success carries no value, so JSON null is passed on as the result.
  return dev_ok("null");
}

// Frame for the three backup commands that need a passphrase. The body is a plain function
// pointer, so the lambdas passed in must not capture anything; all they need comes through the
// three parameters.
int with_path_and_passphrase(Args argv, std::string_view usage,
                             int (*body)(AppContext&, std::string_view, const security::SecretString&)) {
  // The lone "-" is mandatory: it marks that the passphrase comes from standard input, and a
  // passphrase typed in its place fails with the usage text.
  if (argv.size() != 2 || argv[1] != "-") return dev_fail("usage: " + std::string(usage));
  // Reading comes before opening, so the context is not held open while the command waits for
  // input.
  const auto pass = passphrase_from_stdin();
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  return body(**ctx, argv[0], pass);
}

int backup_create(Args argv) {
  return with_path_and_passphrase(argv, "backup create PATH -", [](AppContext& c, std::string_view p,
                                                                   const security::SecretString& s) {
    return print_result(app::backup::create_backup(c, p, s));
  });
}
int backup_inspect(Args argv) {
  return with_path_and_passphrase(argv, "backup inspect PATH -", [](AppContext& c, std::string_view p,
                                                                    const security::SecretString& s) {
    return print_result(app::backup::inspect_backup(c, p, s));
  });
}
int backup_restore(Args argv) {
  return with_path_and_passphrase(argv, "backup restore PATH -", [](AppContext& c, std::string_view p,
                                                                    const security::SecretString& s) {
    return print_result(app::backup::stage_restore(c, p, s));
  });
}
int backup_status(Args) {
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  // Reading the status yields a plain value, so there is no error branch after the context has
  // opened.
  return dev_ok(results::to_json(app::backup::read_backup_status(**ctx)));
}
int backup_discard(Args) {
  auto ctx = open_data_dir();
  if (!ctx) return app_fail(ctx.error());
  auto r = app::backup::discard_staged_restore(**ctx);
  // This tests whether the call succeeded, not the boolean it holds. A held false is still a
  // success and is printed as "false" below.
  if (!r) return app_fail(r.error());
  return dev_ok(*r ? "true" : "false");
}

}  // namespace

KAVRO_DEV_COMMAND("demo", "enable", "demo enable [--now MS]", demo_enable);
KAVRO_DEV_COMMAND("demo", "dump", "demo dump --now MS", demo_dump);
KAVRO_DEV_COMMAND("demo", "disable", "demo disable", demo_disable);
KAVRO_DEV_COMMAND("backup", "create", "backup create PATH - (passphrase on stdin)", backup_create);
KAVRO_DEV_COMMAND("backup", "inspect", "backup inspect PATH - (passphrase on stdin)", backup_inspect);
KAVRO_DEV_COMMAND("backup", "status", "backup status", backup_status);
KAVRO_DEV_COMMAND("backup", "restore", "backup restore PATH - (passphrase on stdin)", backup_restore);
KAVRO_DEV_COMMAND("backup", "restore-discard", "backup restore-discard", backup_discard);

}  // namespace kavro::dev
