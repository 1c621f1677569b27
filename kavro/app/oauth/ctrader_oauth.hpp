// Linking a cTrader account by the OAuth code grant of the user's own Open
// API application: the consent address with an issued state, the loopback
// listener that catches the browser's return, the code exchange and the
// token refresh that runs before every cTrader sync.
//
// The listener completes only on the redirect path, a loopback Host and a
// state this process issued (and still holds); any other request gets a
// bare 404 and the wait goes on, so a local page cannot end or hijack it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kavro/app/error.hpp"
#include "kavro/app/records/oauth_records.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

class AppContext;

namespace oauth {

inline constexpr std::string_view kDefaultRedirect = "http://127.0.0.1:53682/kavro/ctrader";
inline constexpr std::int64_t kStateSeconds = 900;
inline constexpr std::string_view kRedirectPage =
    "<html><body style=\"font-family:sans-serif;background:#0b0e13;color:#e7ebf1;padding:40px\"><h2>Kavro</h2>"
    "<p>Autorizzazione ricevuta. Puoi chiudere questa scheda e tornare a Kavro.</p></body></html>";

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The states issued with consent addresses, each live for 900 seconds.
class OAuthStates {
 public:
  explicit OAuthStates(SteadyClock clock = [] { return std::chrono::steady_clock::now(); }) : clock_(std::move(clock)) {}
  // 16 random bytes, base64url without padding; "internal" when the system's
  // random source fails.
  [[nodiscard]] std::expected<std::string, AppError> issue();
  [[nodiscard]] bool live(std::string_view state);
  // Removes a live state; false when it was not live.
  bool consume(std::string_view state);
  // Takes a state issued elsewhere (the developer tool's wait).
  void admit(std::string state);

 private:
  SteadyClock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> issued_;
};

// The process-wide list the commands use.
[[nodiscard]] OAuthStates& oauth_states();

// Checks the client id (1–200 bytes trimmed) and the redirect (default when
// absent; a given blank one is refused), and builds the consent address with
// "&state=…" appended.
[[nodiscard]] std::expected<OAuthStart, AppError> ctrader_authorize_url(std::string_view client_id,
                                                                        std::optional<std::string_view> redirect_uri,
                                                                        OAuthStates& states = oauth_states());

// The code of a return address or a pasted bare code; nothing when there is none.
[[nodiscard]] std::optional<std::string> oauth_code_from_redirect(std::string_view text);

struct WaitOptions {
  SteadyClock clock;                                  // empty: the steady clock
  std::chrono::milliseconds limit{300'000};           // from the bind
  std::chrono::milliseconds read_bound{10'000};       // per connection
  OAuthStates* states = nullptr;                      // empty: oauth_states()
  std::function<void(std::uint16_t port)> on_listening;  // tests
};

// Listens on 127.0.0.1 at the redirect's port until the browser's return
// comes; gives "http://127.0.0.1:{port}{target}".
[[nodiscard]] std::expected<std::string, AppError> wait_for_oauth_redirect(std::string_view redirect_uri,
                                                                           WaitOptions options = {});

struct TokenOptions {
  std::optional<std::string> base_url;     // a loopback token endpoint (tests, developer tool)
  std::function<std::int64_t()> now_ms;    // UTC ms; empty: the system clock
};

struct ExchangeResult {
  security::CredentialMap credentials;  // clientId, clientSecret, accessToken, refreshToken?, expiresAt?
  std::optional<std::int64_t> expires_at;
};

[[nodiscard]] std::expected<ExchangeResult, AppError> exchange_ctrader_code(std::string_view client_id,
                                                                            std::string_view client_secret,
                                                                            std::string_view code_or_url,
                                                                            std::string_view redirect_uri,
                                                                            const TokenOptions& options = {});

// The result of a refresh, for the developer tool: whether a new set was written.
enum class RefreshOutcome { NotDue, Refreshed };

// Renews the stored tokens of an account when they expire within 48 hours.
// A refresh invalidates the old tokens at cTrader, so a failed write of the
// new set is tried once more before it fails.
[[nodiscard]] std::expected<RefreshOutcome, AppError> refresh_ctrader_token(AppContext& ctx, const core::Uuid& account,
                                                                            const TokenOptions& options = {});

// The refresh of a credential set itself, without storage: the updated set,
// or nothing when it is not due or cannot be refreshed.
[[nodiscard]] std::expected<std::optional<security::CredentialMap>, AppError> refreshed_ctrader_set(
    const security::CredentialMap& stored, const TokenOptions& options = {});

}  // namespace oauth
}  // namespace kavro::app
