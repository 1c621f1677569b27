// The cTrader OAuth commands: the consent address (opened in the browser
// when asked), the wait for the browser's return on the loopback redirect,
// and the code exchange, whose tokens stay in the pending grants under a
// handle so they never travel back to the interface.
#include <cstdlib>
#include <optional>
#include <string>

#include "kavro/app/accounts/pending_oauth.hpp"
#include "kavro/app/oauth/ctrader_oauth.hpp"
#include "kavro/args/values.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/commands/analysis_frame.hpp"
#include "shell/commands/sync_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/results/tables.hpp"

namespace kavro::shell::commands {
namespace {

// The consent page is opened only on cTrader's identity host.
constexpr std::string_view kConsentPrefix = "https://id.ctrader.com/";

Outcome ctrader_oauth_start(Call& call) {
  KAVRO_TRY_ARG(auto client_id, call.arg(0, args::read_text));
  KAVRO_TRY_ARG(auto redirect, call.opt(1, args::read_text));
  KAVRO_TRY_ARG(auto open_browser, call.opt(2, args::read_boolean));
  std::optional<std::string_view> given;
  if (redirect) given = *redirect;
  KAVRO_TRY_APP(auto start, app::oauth::ctrader_authorize_url(client_id, given));
  if (open_browser.value_or(false)) {
    if (!start.authorization_url.starts_with(kConsentPrefix))
      return Outcome::error(app::AppError::invalid_input("indirizzo di autorizzazione non consentito"));
    auto started = sync_commands::launch({"xdg-open", start.authorization_url});
    if (!started)
      return Outcome::error(app::AppError(app::code::kIo, "impossibile aprire il browser: " + started.error()));
  }
  return sync_commands::result(start);
}

std::string json_string(const std::string& s) {
  std::string out;
  core::json::write_string(out, s);
  return out;
}

void ctrader_oauth_wait(Call& call) {
  run_stateless_command(
      call, std::tuple{arg(0, args::read_text)},
      [](std::string redirect) { return app::oauth::wait_for_oauth_redirect(redirect); }, json_string);
}

// Test-hook builds may point the token endpoint at a loopback stand-in.
app::oauth::TokenOptions token_options() {
  app::oauth::TokenOptions o;
#if KAVRO_TEST_HOOKS
  if (const char* url = std::getenv("KAVRO_TEST_CTRADER_TOKEN_URL"); url != nullptr && *url != '\0') o.base_url = url;
#endif
  return o;
}

void ctrader_oauth_exchange(Call& call) {
  run_async_command(
      call,
      std::tuple{arg(0, args::read_text), arg(1, args::read_text), arg(2, args::read_text), arg(3, args::read_text)},
      no_checks,
      [](app::AppContext& ctx, std::string client_id, std::string client_secret, std::string code_or_url,
         std::string redirect) -> std::expected<app::OAuthGrant, app::AppError> {
        auto exchanged = app::oauth::exchange_ctrader_code(client_id, client_secret, code_or_url, redirect, token_options());
        std::fill(client_secret.begin(), client_secret.end(), '\0');
        std::fill(code_or_url.begin(), code_or_url.end(), '\0');
        if (!exchanged) return std::unexpected(exchanged.error());
        auto handle = app::pending_oauth(ctx).store(std::move(exchanged->credentials));
        if (!handle) return std::unexpected(handle.error());
        return app::OAuthGrant{std::move(*handle), exchanged->expires_at};
      },
      [](const app::OAuthGrant& g) { return results::to_json(g); });
}

}  // namespace

KAVRO_SHELL_SYNC(ctrader_oauth_start, ctrader_oauth_start);
KAVRO_SHELL_ASYNC(ctrader_oauth_wait, ctrader_oauth_wait);
KAVRO_SHELL_ASYNC(ctrader_oauth_exchange, ctrader_oauth_exchange);

}  // namespace kavro::shell::commands
