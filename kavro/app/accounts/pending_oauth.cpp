/*
 * Keeps OAuth credential maps in memory under random handles and hands them back while they are
 * fresh. store adds an entry and purges stale ones, peek copies a map out, and take removes it, so
 * a grant can be taken once. A mutex in each store guards its entries; a global one guards the
 * table of stores by context.
 */
#include "kavro/app/accounts/pending_oauth.hpp"

#include <sys/random.h>

#include <array>
#include <map>
#include <memory>

namespace kavro::app {

bool system_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop resumes
  // after the bytes already filled.
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<core::Uuid, AppError> random_uuid_v4(const RandomSource& random) {
  std::array<std::uint8_t, 16> b{};
  if (!random || !random(b)) return std::unexpected(AppError::internal("sorgente casuale del sistema non disponibile"));
  // The masks set the version and variant bits and keep the rest random: 0xFF becomes 0x4F here
  // and 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return core::Uuid(b);
}

bool PendingOAuth::fresh(const Entry& e, std::chrono::steady_clock::time_point now) const {
  // A clock that reads earlier than the creation cannot age the entry.
  if (now < e.created) return true;
  // Fractions are cut off first: 899.9 s counts as 899 and is fresh, 900 s is not.
  return std::chrono::duration_cast<std::chrono::seconds>(now - e.created).count() < kOAuthHandleSeconds;
}

std::expected<std::string, AppError> PendingOAuth::store(security::CredentialMap credentials) {
  auto id = random_uuid_v4(random_);
  if (!id) return std::unexpected(id.error());
  std::string handle = id->to_string();
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  std::erase_if(entries_, [&](const auto& kv) { return !fresh(kv.second, now); });
  entries_.insert_or_assign(handle, Entry{std::move(credentials), now});
  return handle;
}

std::optional<security::CredentialMap> PendingOAuth::peek(std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(handle));
  if (it == entries_.end() || !fresh(it->second, clock_())) return std::nullopt;
  return it->second.credentials;
}

std::optional<security::CredentialMap> PendingOAuth::take(std::string_view handle) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(std::string(handle));
  if (it == entries_.end()) return std::nullopt;
  // The entry goes before its age is checked, so a stale one is removed too.
  Entry e = std::move(it->second);
  entries_.erase(it);
  if (!fresh(e, clock_())) return std::nullopt;
  return std::move(e.credentials);
}

std::size_t PendingOAuth::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

namespace {
std::mutex g_stores_mutex;
std::map<const AppContext*, std::unique_ptr<PendingOAuth>>& stores() {
  static std::map<const AppContext*, std::unique_ptr<PendingOAuth>> m;
  return m;
}
}  // namespace

PendingOAuth& pending_oauth(const AppContext& ctx) {
  std::lock_guard lock(g_stores_mutex);
  // The table holds pointers, so a returned reference survives the adding of other contexts, but
  // not forget_pending_oauth for its own.
  auto& slot = stores()[&ctx];
  if (!slot) slot = std::make_unique<PendingOAuth>();
  return *slot;
}

void forget_pending_oauth(const AppContext& ctx) {
  std::lock_guard lock(g_stores_mutex);
  stores().erase(&ctx);
}

}  // namespace kavro::app
