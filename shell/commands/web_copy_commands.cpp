// The web-access commands that publish or change the data key: the
// activation start and its confirmation, the take-over (this PC becomes the
// one that publishes) and publish-now. Each runs as the frame's blocking job
// and holds the publish lock while it works.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <tuple>

#include "kavro/app/context.hpp"
#include "kavro/app/web_sync/key_commands.hpp"
#include "kavro/app/web_sync/sync_run.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/time.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/service_results.hpp"

namespace kavro::shell::commands {
namespace {

using app::AppContext;

// The password leaves the plain string at once; the string is overwritten.
security::SecretString take_secret(std::string& text) {
  // The secret must be built before the fill, which leaves the caller's string at its old length
  // but holding only NULs. The parameter is a non-const reference so that the caller's own
  // characters are overwritten, not those of a copy.
  security::SecretString out(text);
  std::fill(text.begin(), text.end(), '\0');
  return out;
}

// The password is required and the e-mail code optional; a missing code reaches the service call
// as an empty optional.
void web_access_activate_start(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string password, std::optional<std::string> email_code) {
        // The service is created inside the job and passed on by reference, so this local has to
        // live until the call below has returned.
        auto service = app::web_sync::account_key_service(ctx);
        // The password is the job's own by-value parameter, which is why take_secret may wipe it
        // in place.
        return app::web_sync::start_web_activation(ctx, *service, take_secret(password), email_code);
      },
      [](const app::WebKeyResult& v) { return results::web_access_keys_json(v); });
}

// Takes the same arguments as the activation start and also answers with a WebKeyResult, so both
// share one JSON form.
void web_access_new_recovery_key(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string password, std::optional<std::string> email_code) {
        auto service = app::web_sync::account_key_service(ctx);
        return app::web_sync::start_new_recovery_key(ctx, *service, take_secret(password), email_code);
      },
      [](const app::WebKeyResult& v) { return results::web_access_keys_json(v); });
}

// Unlike the two commands above, this one answers with the web-access status and returns no key
// result.
void web_access_rewrap(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string password, std::optional<std::string> email_code) {
        auto service = app::web_sync::account_key_service(ctx);
        return app::web_sync::rewrap_data_key(ctx, *service, take_secret(password), email_code);
      },
      [](const app::WebAccessStatus& v) { return results::web_access_status_json(v); });
}

// Here the group comes first and is required, while password and e-mail code may each be missing.
void web_access_activate_confirm(Call& call) {
  run_async_command(
      call, std::tuple{arg(0, args::read_text), opt(1, args::read_text), opt(2, args::read_text)}, no_checks,
      [](AppContext& ctx, std::string group, std::optional<std::string> password,
         std::optional<std::string> email_code) {
        std::optional<security::SecretString> secret;
        // No password leaves the secret empty, whereas an empty string still produces a secret.
        // The called function can thus tell "not given" from "given but blank".
        if (password) secret.emplace(take_secret(*password));
        auto service = app::web_sync::account_key_service(ctx);
        // The current time is read when the job runs and is passed in as an argument.
        return app::web_sync::confirm_web_activation(ctx, *service, group, std::move(secret), email_code,
                                                     core::now_ms());
      },
      [](const app::WebAccessStatus& v) { return results::web_access_status_json(v); });
}

// Taking over and publishing need no password from the user. They use the sync service instead of
// the key service of the commands above.
void web_access_take_over(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](AppContext& ctx) {
        auto service = app::web_sync::account_sync_service(ctx);
        return app::web_sync::take_over_publishing(ctx, *service);
      },
      [](const app::WebAccessStatus& v) { return results::web_access_status_json(v); });
}

// The answer is a PublishResult with its own JSON form, not the web-access status.
void web_access_publish_now(Call& call) {
  run_async_command(
      call, std::tuple{}, no_checks,
      [](AppContext& ctx) {
        auto service = app::web_sync::account_sync_service(ctx);
        return app::web_sync::publish_web_copy_now(ctx, *service);
      },
      [](const app::PublishResult& v) { return results::publish_result_json(v); });
}

}  // namespace

// All six are registered as asynchronous because their handlers return nothing themselves: the
// result or error is delivered through run_async_command. A handler that returns an Outcome
// belongs under KAVRO_SHELL_SYNC, as in web_access.cpp.
KAVRO_SHELL_ASYNC(web_access_activate_start, web_access_activate_start);
KAVRO_SHELL_ASYNC(web_access_activate_confirm, web_access_activate_confirm);
KAVRO_SHELL_ASYNC(web_access_new_recovery_key, web_access_new_recovery_key);
KAVRO_SHELL_ASYNC(web_access_rewrap, web_access_rewrap);
KAVRO_SHELL_ASYNC(web_access_take_over, web_access_take_over);
KAVRO_SHELL_ASYNC(web_access_publish_now, web_access_publish_now);

}  // namespace kavro::shell::commands
