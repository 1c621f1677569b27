// The account commands: starting syncs, the read-only check of credentials,
// linking, editing and re-keying accounts, and the short ones: the account
// list, deleting an account by its typed name and unlinking it, sync run
// history, stopping a running sync, reconstruction warnings, prop rule
// versions, account groups and saved filter presets.
// Writes hold the pool's writer only for their own statements; the
// data-changed event follows the write.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kavro/app/accounts/account_list.hpp"
#include "kavro/app/accounts/accounts.hpp"
#include "kavro/app/accounts/linking.hpp"
#include "kavro/app/sync/run.hpp"
#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/pool_access.hpp"
#include "kavro/app/prop/prop.hpp"
#include "kavro/args/documents.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/repo/accounts.hpp"
#include "kavro/db/repo/settings.hpp"
#include "kavro/connectors/connector/factory.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/reader.hpp"
#include "kavro/security/credentials.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/results/account_results.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/system_results.hpp"
#include "shell/results/tables.hpp"
#if KAVRO_TEST_HOOKS
#include "kavro/app/testing/scripted_connector.hpp"
#endif

namespace kavro::shell::sync_commands {
namespace {

// Each handler reads its arguments, takes the application context, parses any account id, calls
// the app layer and turns the result into JSON or an error. The order is fixed: an unreadable
// argument answers before a closed context, and a closed context before a malformed id. The void
// handlers answer the call themselves or pass it to a blocking job, while the ones returning
// Outcome leave the answer to their caller. Handlers share state only through the context, where
// cancel_sync sets the flag of a running sync. In test-hook builds an initialiser at the end can
// also replace the connector factory.
constexpr std::size_t kMaxGroupNameChars = 60;

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. "Città" is 6
// bytes, but the second byte of "à" (0xA0) masks to 0x80 and is skipped, which gives 5. The text
// is not validated.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A credentials argument: an object whose values are all strings, held in
// the wiping map from the start.
args::ReadResult<security::CredentialMap> read_credentials(const core::json::Value& v) {
  return args::read_with(v, [](core::json::TreeReader& r) -> core::json::Result<security::CredentialMap> {
    KAVRO_TRY(core::json::Kind kind, r.peek());
    // Anything but an object, null included, is refused before the reader enters it. An empty
    // object passes and gives an empty map, since no particular key is required here.
    if (kind != core::json::Kind::Object) return std::unexpected(r.invalid_type("a map"));
    KAVRO_TRY_VOID(r.begin_object());
    security::CredentialMap map;
    for (;;) {
      KAVRO_TRY(std::optional<std::string_view> key, r.next_key());
      if (!key) return map;
      // The key is only a view from the reader, so it is copied before the reader moves on to the
      // value.
      std::string name(*key);
      // One value that is not a string fails the whole argument, so a partly filled map is never
      // returned.
      KAVRO_TRY(std::string_view value, r.read_string("a string"));
      map.set(std::move(name), value);
    }
  });
}

// These two wrappers give the frame a writer with one concrete type. The bare name
// results::to_json serves several types, so the Writer template parameter could not be deduced
// from it.
std::string check_json(const connectors::CredentialCheck& c) { return results::to_json(c); }
std::string account_json(const db::Account& a) { return results::to_json(a); }

// Both start runs and return at once, on the command's task; a run reports
// through its own events.
void sync_account(Call& call) {
  // The body is a lambda called on the spot: the early returns of the KAVRO_TRY macros leave the
  // lambda, not the handler, so each path yields one Outcome for finish.
  call.finish([&]() -> Outcome {
    KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
    KAVRO_TRY_ARG(auto full, call.opt(1, args::read_boolean));
    KAVRO_TRY_CTX(auto ctx, call.context());
    KAVRO_TRY_APP(auto id, parse_id_arg(account));
    // The shared handle itself is passed, not a reference to the context, so the run can keep the
    // context after this command has returned. An absent or null second argument means false.
    if (auto started = app::start_sync(ctx, id, "manual", full.value_or(false)); !started) {
      return Outcome::error(started.error());
    }
    // Null says that the run was started; it tells nothing of how the run ends.
    return Outcome::null();
  }());
}

void sync_all(Call& call) {
  call.finish([&]() -> Outcome {
    KAVRO_TRY_CTX(auto ctx, call.context());
    KAVRO_TRY_APP(auto started, app::start_all_syncs(ctx));
    // The decimal text of the number is already valid JSON, so it needs no writer.
    return Outcome::value(std::to_string(started));
  }());
}

void verify_account(Call& call) {
  // The draft carries no id to parse, hence no_checks. A check that completes is answered as a
  // value through check_json, while an AppError from the body goes out as the command's error.
  commands::run_async_command(
      call, std::tuple{commands::arg(0, args::read_account_draft), commands::arg(1, read_credentials)},
      commands::no_checks,
      [](app::AppContext& ctx, core::AccountDraft draft, security::CredentialMap credentials) {
        return app::verify_credentials(ctx, draft, credentials);
      },
      check_json);
}

// The first sync needs a shared handle of the context, so this one runs
// the frame's steps itself: arguments, context, one blocking job.
void create_account(Call& call) {
  auto read = commands::read_args(call, std::tuple{commands::arg(0, args::read_account_draft),
                                                   commands::arg(1, read_credentials),
                                                   commands::opt(2, args::read_boolean)});
  // Outside the frame nothing else answers for this handler, so every early exit has to refuse the
  // call before returning.
  if (!read) {
    call.refuse(read.error().to_json());
    return;
  }
  auto ctx = call.context();
  if (!ctx) {
    call.refuse(ctx.error());
    return;
  }
  // The draft and credentials live once in a shared job. Copying the closure then copies a pointer
  // and not the secrets.
  auto job = std::make_shared<std::pair<std::shared_ptr<app::AppContext>, decltype(read)::value_type>>(
      std::move(*ctx), std::move(*read));
  // The call is given away here and must not be used afterwards; the Outcome returned by the job
  // becomes its answer.
  std::move(call).blocking([job]() -> Outcome {
    auto& [draft, credentials, start] = job->second;
    // With the third argument absent or null, start is true; only an explicit false turns it off.
    auto created = app::create_account_from_draft(job->first, draft, credentials, start.value_or(true));
    // The context handle is released as soon as the work is done, instead of living until the last
    // copy of the closure goes. Nothing below may use job->first.
    job->first.reset();
    if (!created) return Outcome::error(created.error());
    return Outcome::value(account_json(*created));
  });
}

void update_account(Call& call) {
  // The answer is written from the account that the app call returns, not from the argument, so
  // the page should take its new state from the reply.
  commands::run_async_command(
      call, std::tuple{commands::arg(0, args::read_account_arg)}, commands::no_checks,
      [](app::AppContext& ctx, db::Account account) { return app::update_account_and_rebuild(ctx, account); },
      account_json);
}

void replace_credentials(Call& call) {
  // The check step changes the tuple's type: text and credentials go in, a Uuid and the
  // credentials come out, and the body's parameters must match the second form. A malformed id is
  // answered here, before any job starts.
  commands::run_async_command(
      call, std::tuple{commands::arg(0, args::read_text), commands::arg(1, read_credentials)},
      [](std::tuple<std::string, security::CredentialMap>&& values)
          -> std::expected<std::tuple<core::Uuid, security::CredentialMap>, app::AppError> {
        auto id = parse_id_arg(std::get<0>(values));
        if (!id) return std::unexpected(id.error());
        // The credentials are moved into the new tuple, so the check makes no second copy of them.
        return std::tuple<core::Uuid, security::CredentialMap>{*id, std::move(std::get<1>(values))};
      },
      [](app::AppContext& ctx, core::Uuid id, security::CredentialMap credentials) {
        return app::replace_account_credentials(ctx, id, credentials);
      },
      check_json);
}

Outcome sync_runs(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  KAVRO_TRY_DB(auto runs, app::read_sync_runs(*ctx, id));
  return result(runs);
}

Outcome cancel_sync(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  // The run sees the flag at its next check and ends as cancelled.
  bool found = false;
  {
    // The mutex guards the map of running syncs. It is held across both lookup and store, so that
    // the entry cannot be removed between them by other code that takes the same lock.
    std::lock_guard lock(ctx->running_syncs_mutex);
    // The map is keyed by the text that the parsed Uuid produces, so the lookup does not depend on
    // how the argument was spelled.
    auto it = ctx->running_syncs.find(id.to_string());
    // An entry without a flag counts as not running, which also protects the dereference below.
    if (it != ctx->running_syncs.end() && it->second) {
      it->second->store(true);
      found = true;
    }
  }
  // True means that a flag was set, not that the run has already stopped; false means that no run
  // was found for the account.
  return Outcome::value(found ? "true" : "false");
}

Outcome reconstruction_warnings(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  // The number of rows is capped by the app layer's constant; the caller cannot ask for more.
  KAVRO_TRY_APP(auto rows, app::list_reconstruction_warnings(*ctx, id, app::kReconstructionWarningsLimit));
  return result(rows);
}

Outcome list_accounts(Call& call) {
  KAVRO_TRY_ARG(auto include_archived, call.opt(0, args::read_boolean));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // Absent or null lists the archived accounts too.
  KAVRO_TRY_APP(auto items, app::list_account_views(*ctx, include_archived.value_or(true)));
  return result(items);
}

Outcome delete_account(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto confirm, call.arg(1, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  // The comparison uses the name stored now, not one sent by the page. For a stored "Conto A",
  // typing "  Conto A " passes and "conto a" is refused.
  KAVRO_TRY_DB(auto stored, app::read_account(*ctx, id));
  // The typed name, trimmed, must equal the stored name byte for byte.
  if (core::trim_white_space(confirm) != stored.name) {
    return Outcome::error(app::AppError::invalid_input("per confermare digita esattamente il nome del conto"));
  }
  if (auto done = app::delete_account_record(*ctx, id); !done) return Outcome::error(done.error());
  return Outcome::null();
}

// Unlike delete_account, this asks for no typed name; a well-formed id is enough to go ahead.
Outcome unlink_account(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  if (auto done = app::unlink_account_record(*ctx, id); !done) return Outcome::error(done.error());
  return Outcome::null();
}

// The account's stored prop rule sets, oldest version first.
Outcome prop_rule_versions(Call& call) {
  KAVRO_TRY_ARG(auto account, call.arg(0, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_APP(auto id, parse_id_arg(account));
  KAVRO_TRY_APP(auto versions, app::list_prop_rule_versions(*ctx, id));
  return result(versions);
}

Outcome list_groups(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto groups, app::read_account_groups(*ctx));
  return result(groups);
}

Outcome save_group(Call& call) {
  KAVRO_TRY_ARG(auto group, call.arg(0, args::read_account_group_arg));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // Judged on the trimmed name, stored as received.
  const std::size_t chars = code_points(core::trim_white_space(group.name));
  // A name of spaces alone trims to 0 characters and is refused; 60 characters pass and 61 do not.
  // Sixty two-byte letters pass too, although they take 120 bytes.
  if (chars == 0 || chars > kMaxGroupNameChars) {
    return Outcome::error(app::AppError::invalid_input("nome del gruppo non valido"));
  }
  KAVRO_TRY_DB(auto id, app::pool_write(*ctx, [&](db::Connection& c) { return db::account_group_save(c, group); }));
  // Reached only when the write succeeded, since a database error has already returned above.
  app::notify_data_changed(*ctx, "groups");
  return Outcome::value(std::to_string(id));
}

Outcome delete_group(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // The row count is dropped on purpose: deleting an id that does not exist also answers null and
  // still sends the event, so a repeated delete is harmless.
  KAVRO_TRY_DB(auto n, app::pool_write(*ctx, [&](db::Connection& c) {
                 return c.execute("DELETE FROM account_groups WHERE id = ?1", id);
               }));
  (void)n;
  app::notify_data_changed(*ctx, "groups");
  return Outcome::null();
}

Outcome save_preset(Call& call) {
  KAVRO_TRY_ARG(auto name, call.arg(0, args::read_text));
  // The filter is parsed in full before the context is taken, so a malformed one never reaches the
  // database.
  KAVRO_TRY_ARG(auto filter, call.arg(1, args::read_trade_filter));
  KAVRO_TRY_CTX(auto ctx, call.context());
  KAVRO_TRY_DB(auto id,
               app::pool_write(*ctx, [&](db::Connection& c) { return db::filter_preset_save(c, name, filter); }));
  app::notify_data_changed(*ctx, "presets");
  return Outcome::value(std::to_string(id));
}

Outcome delete_preset(Call& call) {
  KAVRO_TRY_ARG(auto id, call.arg(0, args::read_i64));
  KAVRO_TRY_CTX(auto ctx, call.context());
  // As with groups, an unknown id is not an error: the count is ignored and the event is sent
  // anyway.
  KAVRO_TRY_DB(auto n, app::pool_write(*ctx, [&](db::Connection& c) {
                 return c.execute("DELETE FROM filter_presets WHERE id = ?1", id);
               }));
  (void)n;
  app::notify_data_changed(*ctx, "presets");
  return Outcome::null();
}

#if KAVRO_TEST_HOOKS
// Test-hook builds: when KAVRO_TEST_CONNECTOR_SCRIPT names a file of
// scripted connector steps, accounts whose connector id is "fake" (any
// provider) are served by a scripted connector playing that file, read again
// for every connector built, so a check may change the script between
// calls. Every other id goes to the program's own factory.
const bool kFakeConnectorInstalled = [] {
  // This runs as the initialiser of a namespace-scope constant, so the hook is installed without
  // any explicit call. With the variable unset or empty, the hooks stay untouched.
  const char* path = std::getenv("KAVRO_TEST_CONNECTOR_SCRIPT");
  if (path == nullptr || *path == '\0') return false;
  app::SyncHooks hooks;
  // The path is copied into the closure because the pointer from getenv may not survive later
  // changes to the environment.
  hooks.connector_factory = [file = std::string(path)](core::ProviderId provider,
                                                       std::string_view id) -> std::unique_ptr<connectors::Connector> {
    if (id != "fake") return connectors::connector_by_id(provider, id);
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto script = core::json::parse(text);
    // A file that cannot be opened reads as empty text. Text that does not parse gives the
    // connector a default Value instead of failing the factory.
    return std::make_unique<app::testing::ScriptedConnector>(script ? std::move(*script) : core::json::Value());
  };
  app::set_sync_hooks(std::move(hooks));
  return true;
}();
#endif

// The macro has to fit the handler's shape: the ASYNC ones return void and see to their own
// answer, the SYNC ones below return an Outcome. The argument positions used in the handlers
// follow the key order of the command's row.
KAVRO_SHELL_ASYNC(sync_account, sync_account);
KAVRO_SHELL_ASYNC(sync_all, sync_all);
KAVRO_SHELL_ASYNC(verify_account, verify_account);
KAVRO_SHELL_ASYNC(create_account, create_account);
KAVRO_SHELL_ASYNC(update_account, update_account);
KAVRO_SHELL_ASYNC(replace_credentials, replace_credentials);
KAVRO_SHELL_SYNC(sync_runs, sync_runs);
KAVRO_SHELL_SYNC(cancel_sync, cancel_sync);
KAVRO_SHELL_SYNC(reconstruction_warnings, reconstruction_warnings);
KAVRO_SHELL_SYNC(list_accounts, list_accounts);
KAVRO_SHELL_SYNC(delete_account, delete_account);
KAVRO_SHELL_SYNC(unlink_account, unlink_account);
KAVRO_SHELL_SYNC(prop_rule_versions, prop_rule_versions);
KAVRO_SHELL_SYNC(list_groups, list_groups);
KAVRO_SHELL_SYNC(save_group, save_group);
KAVRO_SHELL_SYNC(delete_group, delete_group);
KAVRO_SHELL_SYNC(save_preset, save_preset);
KAVRO_SHELL_SYNC(delete_preset, delete_preset);

}  // namespace
}  // namespace kavro::shell::sync_commands
