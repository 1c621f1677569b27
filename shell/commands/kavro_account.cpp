// The Kavro account commands: registration, sign-in, token refresh,
// sign-out, the overview, browsers and PCs, the status and its notices.
//
// Each asynchronous command is one job on the blocking pool (the Argon2id
// stretching of sign-in and registration included, so no worker thread
// ever runs it); the password and device flows take account_lock inside.
// The typed password is moved into a wiped buffer before the job starts.
#include <optional>
#include <string>
#include <tuple>

#include "kavro/app/context.hpp"
#include "kavro/args/values.hpp"
#include "kavro/app/service_account/account_flows.hpp"
#include "kavro/security/secret.hpp"
#include "shell/call.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/service_results.hpp"

namespace kavro::shell::commands {

namespace {

// The password leaves the argument string for a buffer that is wiped.
security::SecretString take_secret(std::string& text) {
  // The order matters: the secret must be built before the wipe destroys the characters, and the
  // wipe must come before clear(), which would set the size to 0 and leave nothing to overwrite.
  security::SecretString out(text);
  security::wipe(text.data(), text.size());
  text.clear();
  return out;
}

// Shared by the commands whose flow ends in a new account status, so they answer in the same JSON
// shape as kavro_account_status.
const auto status_writer = [](const app::AccountStatusView& v) { return results::account_status_json(v); };

// The job's parameters follow the order of the tuple. Email and password are both strings, so
// swapping them in one place would still compile.
void kavro_account_sign_in(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_text), opt(2, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string email, std::string password, std::optional<std::string> code) {
        // The password comes in as an ordinary string and goes on only as a SecretString; the
        // string is empty after this call. An absent code is passed on as an empty optional.
        return app::sign_in_account(ctx, email, take_secret(password), code);
      },
      status_writer);
}

// Only starts the registration: the answer is null, and the account status first comes back from
// kavro_account_register_finish.
void kavro_account_register_start(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string email) { return app::register_start(ctx, email); }, null_result);
}

// Here the password is the third argument, after the code, while sign-in takes it second.
void kavro_account_register_finish(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_text), arg(2, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string email, std::string code, std::string password) {
        return app::register_account(ctx, email, code, take_secret(password));
      },
      status_writer);
}

void kavro_account_refresh(Call& call) {
  // The flag is required: a call without it fails in argument reading instead of counting as
  // false.
  run_async_command(
      call, std::tuple{arg(0, args::read_boolean)}, no_checks,
      [](app::AppContext& ctx, bool manual) { return app::refresh_device_token(ctx, manual); }, status_writer);
}

// Has its own result type and writer, so the page does not get the usual status here.
void kavro_account_sign_out(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks, [](app::AppContext& ctx) { return app::sign_out(ctx); },
      [](const app::SignOutResult& r) { return results::sign_out_result_json(r); });
}

void kavro_account_overview(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks, [](app::AppContext& ctx) { return app::account_overview(ctx); },
      [](const app::AccountOverview& o) { return results::account_overview_json(o); });
}

void kavro_account_set_browser_approval(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_boolean)}, no_checks,
      [](app::AppContext& ctx, bool required) { return app::set_browser_approval(ctx, required); }, status_writer);
}

// Without a handle the flow receives an empty optional, not an empty string, so the two cases stay
// distinct.
void kavro_account_revoke_browsers(Call& call) {
  run_async_command(
      call, std::tuple{opt(0, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::optional<std::string> handle) { return app::revoke_browsers(ctx, handle); },
      [](std::uint32_t n) { return std::to_string(n); });
}

void kavro_account_approve_browser(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string handle) { return app::approve_browser(ctx, handle); }, status_writer);
}

// Answers null, so a page that shows the device list has to ask for the overview again.
void kavro_account_remove_device(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string handle) { return app::remove_device(ctx, handle); }, null_result);
}

void kavro_account_rename_device(Call& call) {
  // Handle and name are both strings; keep their order the same in the tuple, the parameters and
  // the call.
  run_async_command(
      call, std::tuple{arg(0, args::read_text), arg(1, args::read_text)}, no_checks,
      [](app::AppContext& ctx, std::string handle, std::string name) { return app::rename_device(ctx, handle, name); },
      null_result);
}

// Runs synchronously, with no job and no arguments. The view comes back as a plain value, so
// fetching the context is the only step with an error path.
Outcome kavro_account_status(Call& call) {
  KAVRO_TRY_CTX(auto ctx, call.context());
  return Outcome::value(results::account_status_json(app::account_status_view(*ctx)));
}

Outcome kavro_account_dismiss(Call& call) {
  // Both arguments are read before the context is fetched, so a malformed call changes nothing.
  KAVRO_TRY_ARG(auto notice, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto handle, call.opt(1, args::read_text));
  KAVRO_TRY_CTX(auto ctx, call.context());
  auto view = app::dismiss_account_notice(*ctx, notice, handle);
  if (!view) return Outcome::error(view.error());
  // Answers with the view the dismissal returned, which saves the page a second status call.
  return Outcome::value(results::account_status_json(*view));
}

}  // namespace

// The macro must fit the handler's form: the async ones return void and reply through
// run_async_command, while the two sync ones return their Outcome directly.
KAVRO_SHELL_ASYNC(kavro_account_sign_in, kavro_account_sign_in);
KAVRO_SHELL_ASYNC(kavro_account_register_start, kavro_account_register_start);
KAVRO_SHELL_ASYNC(kavro_account_register_finish, kavro_account_register_finish);
KAVRO_SHELL_ASYNC(kavro_account_refresh, kavro_account_refresh);
KAVRO_SHELL_ASYNC(kavro_account_sign_out, kavro_account_sign_out);
KAVRO_SHELL_ASYNC(kavro_account_overview, kavro_account_overview);
KAVRO_SHELL_ASYNC(kavro_account_set_browser_approval, kavro_account_set_browser_approval);
KAVRO_SHELL_ASYNC(kavro_account_revoke_browsers, kavro_account_revoke_browsers);
KAVRO_SHELL_ASYNC(kavro_account_approve_browser, kavro_account_approve_browser);
KAVRO_SHELL_ASYNC(kavro_account_remove_device, kavro_account_remove_device);
KAVRO_SHELL_ASYNC(kavro_account_rename_device, kavro_account_rename_device);
KAVRO_SHELL_SYNC(kavro_account_status, kavro_account_status);
KAVRO_SHELL_SYNC(kavro_account_dismiss, kavro_account_dismiss);

}  // namespace kavro::shell::commands
