// The loopback interface's gatekeeping: per-run secrets, the request
// checks and the content security policy.
//
// Secrets are 32 random bytes written as 43 base64url characters. A *code*
// is single use, bound to a window label and short-lived (60 s for main,
// 150 s for report-print); it travels in the page address and is redeemed
// for a *token*, which lasts the run and travels only in the WebSocket
// subprotocol or an Authorization header, never in a URL or a cookie. Only
// SHA-256 digests of secrets are kept, and a presented secret is looked up
// by its digest, so no byte-wise comparison of secrets happens. Secrets are
// never logged.
//
// A report-print code is bound to one print job as well: the session it
// opens prints that job only, and both the code and the session's token stop
// working when the job ends, however it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "shell/assets.hpp"

namespace kavro::shell {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPrintLabel = "report-print";

struct Session {
  std::string token;
  std::string label;
  std::optional<std::uint64_t> print_job;
};

// What a live token opens: its page's label and, for a print page, its job.
struct Grant {
  std::string label;
  std::optional<std::uint64_t> print_job;
};

class SecretStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit SecretStore(Clock clock = {});

  // A new code for the label; expires after the label's time to live.
  [[nodiscard]] std::string mint_code(std::string_view label);
  // A new report-print code for one print job.
  [[nodiscard]] std::string mint_print_code(std::uint64_t job);
  // The job has ended: its unused codes and its sessions' tokens are dropped.
  void end_print_job(std::uint64_t job);
  // Redeems a code once: the new session, or nothing for a used, expired
  // or unknown code.
  [[nodiscard]] std::optional<Session> redeem(std::string_view code);
  // The label of a live token.
  [[nodiscard]] std::optional<std::string> token_label(std::string_view token) const;
  [[nodiscard]] std::optional<Grant> token_grant(std::string_view token) const;
  // Whether any unexpired, unused code is left.
  [[nodiscard]] bool has_live_codes();

  [[nodiscard]] static std::chrono::seconds code_ttl(std::string_view label);

 private:
  struct Code {
    Grant grant;
    std::chrono::steady_clock::time_point expires;
  };
  void sweep(std::chrono::steady_clock::time_point now);
  [[nodiscard]] std::string mint(Grant grant);
  Clock clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Code> codes_;    // digest -> code
  std::unordered_map<std::string, Grant> tokens_;  // digest -> what it opens
};

// 32 random bytes as 43 base64url characters.
[[nodiscard]] std::string random_secret();
// SHA-256 digest (raw bytes) of a text.
[[nodiscard]] std::string sha256(std::string_view text);

// Host must be exactly 127.0.0.1:<port>.
[[nodiscard]] bool host_allowed(std::string_view host, std::uint16_t port);

enum class OriginVerdict { Allowed, Forbidden };
// On /ipc/*: an Origin, when sent, must be our own origin (or the dev
// origin, debug builds only); Sec-Fetch-Site, when sent, must be
// same-origin. A request without Origin is allowed here; it then needs a
// valid token, which the caller checks.
[[nodiscard]] OriginVerdict check_origin(std::optional<std::string_view> origin,
                                         std::optional<std::string_view> sec_fetch_site, std::uint16_t port,
                                         std::string_view dev_origin);

// "http://127.0.0.1:<port>"
[[nodiscard]] std::string own_origin(std::uint16_t port);

// The eleven directives for an HTML page, with this run's port; script-src
// gets every packed script's hash and the page's inline hashes.
[[nodiscard]] std::string build_csp(std::uint16_t port, const AssetTable& table, const AssetEntry& page);

// The Bearer token of an Authorization value.
[[nodiscard]] std::optional<std::string_view> bearer_token(std::string_view authorization);
// The token of a Sec-WebSocket-Protocol list "kavro.v1, kavro.token.<t>";
// none unless kavro.v1 is offered too.
[[nodiscard]] std::optional<std::string_view> subprotocol_token(std::string_view protocols);

}  // namespace kavro::shell
