/*
 * Keeps what identifies this PC to the service, and removes it at sign-out. The installation id
 * lives in a file of the data directory and is cached in the context; the key seed lives in the
 * credential store and becomes a DeviceSigner together with the session's handle. Signed calls get
 * their signer through device_key_or_sign_out, which ends the session when no usable key is found.
 * That path and a revoked device both go through sign_out_locally, which clears the key, the web
 * access and the session in that order.
 */
#include "kavro/app/service_account/device_key.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "kavro/app/context.hpp"
#include "kavro/app/events.hpp"
#include "kavro/app/platform_texts.hpp"
#include "kavro/app/service_account/input_rules.hpp"
#include "kavro/app/service_account/replies.hpp"
#include "kavro/app/web_access/web_keys.hpp"
#include "kavro/core/time.hpp"
#include "kavro/security/credentials.hpp"

namespace kavro::app {

namespace {

bool is_device_id(std::string_view t) {
  // 19 is "pc_" plus the 16 digits of 8 random bytes. Upper-case digits are refused, as the id is
  // written in lower case.
  if (t.size() != 19 || !t.starts_with("pc_")) return false;
  for (char c : t.substr(3)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string device_key_target(const AppContext& ctx) {
  // With service_base_url set, the entries get names of their own, so keys for that service do not
  // replace the ordinary ones.
  return ctx.service_base_url ? "Kavro/account/device-dev" : "Kavro/account/device";
}

std::string data_key_target(const AppContext& ctx) {
  return ctx.service_base_url ? "Kavro/account/adk-dev" : "Kavro/account/adk";
}

std::expected<std::string, AppError> installation_device_id(AppContext& ctx) {
  // Held until the id is cached, so two threads on a new installation cannot create two different
  // ids.
  std::lock_guard lock(ctx.device_id_mutex);
  if (!ctx.device_id_cache.empty()) return ctx.device_id_cache;
  const auto path = ctx.data_dir() / "device-id";
  {
    std::ifstream in(path);
    std::string line;
    // A missing file or a malformed first line is not an error: a new id is made below and
    // replaces the file.
    if (in && std::getline(in, line) && is_device_id(line)) {
      ctx.device_id_cache = line;
      return line;
    }
  }
  std::array<std::uint8_t, 8> bytes{};
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return std::unexpected(AppError::internal("generatore casuale non disponibile"));
  }
  std::string id = "pc_";
  // Two digits per byte, with a leading zero: 0x0a gives "0a". Without it the id could be shorter
  // than 19 characters and be rejected at the next start.
  for (auto b : bytes) id += fmt::format("{:02x}", b);
  // A unique temporary beside the file, then one rename: a crash leaves the
  // old file or the new one, never half of one.
  const auto tmp = path.string() + fmt::format(".{}.tmp", ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(AppError::from_errno(errno));
  const std::string text = id + "\n";
  // The data is flushed before the rename, so the final name does not come to stand for content
  // that is not on disk yet.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Kept now because close may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // If the write succeeded, it was the rename that failed and errno is still its own; it has to
    // be read before unlink.
    const int err = written ? errno : saved;
    ::unlink(tmp.c_str());
    return std::unexpected(AppError::from_errno(err));
  }
  // Cached only once the file is in place, so after a failure the next call tries again.
  ctx.device_id_cache = id;
  return id;
}

AppError missing_device_key_error() {
  return AppError("account_missing_device_key", platform::text(platform::kDeviceKeyMissingMessage));
}

// An empty optional means there is no usable key: no store, no entry, an empty value or a seed
// that is not 32 bytes. Other read failures are returned as errors, so that device_key_or_sign_out
// does not end the session because of them.
std::expected<std::optional<DeviceSigner>, AppError> load_device_key(AppContext& ctx, const core::Session& session) {
  security::CredentialStore* store = ctx.credentials();
  if (store == nullptr) return std::optional<DeviceSigner>();
  auto map = store->read(device_key_target(ctx));
  if (!map) {
    if (map.error().kind == security::SecurityError::Kind::NotFound) return std::optional<DeviceSigner>();
    return std::unexpected(AppError::from_security(map.error()));
  }
  const security::SecretString* sk = map->get("sk");
  if (sk == nullptr || sk->empty()) return std::optional<DeviceSigner>();
  auto seed = base64url_decode_secret(sk->view());
  if (!seed || seed->size() != 32) return std::optional<DeviceSigner>();
  return DeviceSigner::from_seed(session.handle, seed->span());
}

// The seed must be 32 bytes, as load_device_key takes no other length. Here a missing store is an
// error, since the key would be lost.
std::expected<void, AppError> store_device_key(AppContext& ctx, std::span<const std::uint8_t> seed) {
  security::CredentialStore* store = ctx.credentials();
  if (store == nullptr) return std::unexpected(AppError(code::kSecurity, "archivio delle credenziali non disponibile"));
  security::CredentialMap map;
  security::SecretString sk(base64url_encode(seed));
  map.set("sk", std::move(sk));
  auto written = store->write(device_key_target(ctx), map);
  if (!written) return std::unexpected(AppError::from_security(written.error()));
  return {};
}

std::expected<DeviceSigner, AppError> device_key_or_sign_out(AppContext& ctx, const core::Session& session) {
  auto key = load_device_key(ctx, session);
  if (!key) return std::unexpected(std::move(key.error()));
  if (*key) return std::move(**key);
  // The same message goes into the stored `ended` and to the caller. If the local sign-out itself
  // fails, that error is returned instead.
  const AppError err = missing_device_key_error();
  auto out = sign_out_locally(ctx, core::StateIssue{"missing_device_key", err.message(), core::now_ms()},
                              "missing_device_key");
  if (!out) return std::unexpected(std::move(out.error()));
  return std::unexpected(err);
}

std::expected<DeviceSigner, AppError> require_account_session(AppContext& ctx) {
  auto session = ctx.stored_account.read([](const core::StoredAccount& a) { return a.session; });
  if (!session) return std::unexpected(signed_out_error());
  return device_key_or_sign_out(ctx, *session);
}

std::expected<void, AppError> sign_out_locally(AppContext& ctx, std::optional<core::StateIssue> end,
                                               std::string_view reason) {
  if (security::CredentialStore* store = ctx.credentials(); store != nullptr) {
    // An entry that is already gone counts as removed, so a sign-out that stopped halfway can be
    // run again. The session is cleared last: a failure in an earlier step leaves it stored.
    auto removed = store->remove(device_key_target(ctx));
    if (!removed && removed.error().kind != security::SecurityError::Kind::NotFound) {
      return std::unexpected(AppError::from_security(removed.error()));
    }
  }
  if (auto forgot = forget_web_access(ctx); !forgot) return std::unexpected(std::move(forgot.error()));
  // Read before the update below, which destroys the session holding the address.
  auto email = ctx.stored_account.read([](const core::StoredAccount& a) -> std::optional<std::string> {
    if (!a.session) return std::nullopt;
    return a.session->email;
  });
  auto stored = update_stored_account(ctx, [&](core::StoredAccount& a) {
    a.session.reset();
    a.ended = end;
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Without a stored session there is no audit entry, but the account event is still sent.
  if (email) {
    write_audit_entry(ctx, "account",
                      fmt::format("PC scollegato dall'account Kavro {} ({})", mask_email(*email), reason),
                      std::nullopt);
  }
  emit_account_event(ctx, reason);
  return {};
}

AppError handle_device_revoked(AppContext& ctx, std::string_view service_message) {
  // The service's own text is stored as the reason the session ended and is also passed to the
  // error returned to the caller.
  auto out = sign_out_locally(ctx, core::StateIssue{"device_revoked", std::string(service_message), core::now_ms()},
                              "device_revoked");
  if (!out) return std::move(out.error());
  return service_refusal_error(ServiceErrorCode::DeviceRevoked, service_message);
}

}  // namespace kavro::app
