// Pending OAuth grants between the token exchange and the account creation:
// held in memory only, under a random handle, for 900 seconds.
//
// A handle is a version-4 UUID from the operating system's secure random
// source; when that source fails no handle is made ("internal"), there is no
// weaker fallback. Credential maps wipe their values when dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kavro/app/error.hpp"
#include "kavro/core/uuid.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

class AppContext;

// Fills the buffer from the system's secure random source; false on failure.
using RandomSource = std::function<bool(std::span<std::uint8_t>)>;
[[nodiscard]] bool system_random(std::span<std::uint8_t> out);

// A random version-4 UUID, or "internal" "sorgente casuale del sistema non
// disponibile".
[[nodiscard]] std::expected<core::Uuid, AppError> random_uuid_v4(const RandomSource& random = system_random);

inline constexpr std::int64_t kOAuthHandleSeconds = 900;

class PendingOAuth {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PendingOAuth(Clock clock = [] { return std::chrono::steady_clock::now(); },
                        RandomSource random = system_random)
      : clock_(std::move(clock)), random_(std::move(random)) {}

  // Drops stale entries, then keeps the grant under a new handle.
  [[nodiscard]] std::expected<std::string, AppError> store(security::CredentialMap credentials);
  // A copy of a fresh entry's map; the entry stays.
  [[nodiscard]] std::optional<security::CredentialMap> peek(std::string_view handle);
  // Removes the entry; its map when it was fresh.
  [[nodiscard]] std::optional<security::CredentialMap> take(std::string_view handle);
  [[nodiscard]] std::size_t size();

 private:
  struct Entry {
    security::CredentialMap credentials;
    std::chrono::steady_clock::time_point created;
  };
  [[nodiscard]] bool fresh(const Entry& e, std::chrono::steady_clock::time_point now) const;

  Clock clock_;
  RandomSource random_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
};

// The pending grants of a context. The context keeps no wiping store of its
// own yet, so one store per context lives here, made on first use and
// dropped with forget_pending_oauth.
[[nodiscard]] PendingOAuth& pending_oauth(const AppContext& ctx);
void forget_pending_oauth(const AppContext& ctx);

}  // namespace kavro::app
