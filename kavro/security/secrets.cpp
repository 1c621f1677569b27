/*
 * Picks where a data folder's credentials live, the desktop Secret Service or a file store, and
 * builds the matching credential store and key protector. open_secrets reads the marker file
 * first, so a recorded choice holds for later opens; otherwise it takes the caller's choice or
 * probes the service, and writes the marker last. With the service, StoreKeyProtector seals data
 * under a key-encryption key that is itself a credential in the store, made when protect first
 * finds none. That protector keeps a reference to the store, which must outlive it.
 */
#include "kavro/security/secrets.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kavro/security/fs_private.hpp"
#include "kavro/security/sodium_init.hpp"
#include "kavro/security/user_key.hpp"

#include <sodium.h>

namespace kavro::security {

namespace {

constexpr std::string_view kMarkerFile = "credentials.backend";
constexpr std::string_view kKekTarget = "Kavro/keystore-kek";
// Given to both seal and open_sealed, so the two calls must keep agreeing on it, also for blobs
// sealed earlier.
constexpr std::string_view kKeyAad = "KAVROK01Wumb/keyring/3";

// These names are written to the marker file and compared as literals in open_secrets, so both
// places must change together.
std::string_view kind_name(SecretBackendKind kind) {
  return kind == SecretBackendKind::SecretService ? "secret-service" : "file";
}

// The key-encryption key kept in a credential store, hexadecimal in the field "kek".
class StoreKeyProtector final : public KeyProtector {
 public:
  StoreKeyProtector(CredentialStore& store, std::optional<std::filesystem::path> lock_file)
      : store_(store), lock_file_(std::move(lock_file)) {}

  // May create the key-encryption key, and stores it before sealing, so data is never sealed under
  // a key that the store did not accept.
  std::expected<SecretBytes, SecurityError> protect(std::span<const std::uint8_t> data) override {
    auto kek = load(true);
    if (!kek.has_value()) return std::unexpected(SecurityError::dpapi("protect failed: " + kek.error().display()));
    return detail::seal(*kek, data, kKeyAad);
  }

  std::expected<SecretBytes, SecurityError> unprotect(std::span<const std::uint8_t> blob) override {
    // Does not create: a fresh key could not open a blob sealed under an earlier one.
    auto kek = load(false);
    if (!kek.has_value()) return std::unexpected(SecurityError::dpapi("unprotect failed: " + kek.error().display()));
    auto plain = detail::open_sealed(*kek, blob, kKeyAad);
    if (!plain.has_value()) return std::unexpected(SecurityError::dpapi("unprotect failed: " + plain.error()));
    return std::move(*plain);
  }

 private:
  // An exclusive flock held while the key is looked up and, when absent, made.
  class Lock {
   public:
    explicit Lock(int fd) : fd_(fd) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }

   private:
    int fd_;
  };

  std::expected<SecretKey, SecurityError> load(bool create) {
    // Only a call that may create a key takes the lock, and only if a lock file was given.
    if (!create || !lock_file_) return load_locked(create);
    if (lock_file_->has_parent_path()) {
      auto made = detail::create_folders(lock_file_->parent_path());
      if (!made.has_value()) return std::unexpected(made.error());
    }
    // O_NOFOLLOW refuses a symbolic link as the lock file, and O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor and with it the flock.
    int fd = ::open(lock_file_->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(SecurityError::io_text(lock_file_->string() + ": " + std::strerror(errno)));
    Lock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(SecurityError::io(errno));
    }
    // Under the lock: a second first start finds the key the first one stored.
    return load_locked(create);
  }

  std::expected<SecretKey, SecurityError> load_locked(bool create) {
    auto map = store_.read(kKekTarget);
    // Only NotFound leads to a new key. Another failure, such as an unreachable service, may hide
    // an existing key, and writing over that would make everything sealed under it unreadable.
    if (!map.has_value() && map.error().kind == SecurityError::Kind::NotFound && create) {
      detail::ensure_sodium();
      SecretKey fresh;
      randombytes_buf(fresh.data(), SecretKey::kSize);
      // 64 digits are allocated up front because sodium_bin2hex writes into the buffer; its
      // terminating zero, the 65th byte, lands on the one SecretBuffer keeps.
      SecretString hex(std::string_view(std::string(SecretKey::kSize * 2, '0')));
      sodium_bin2hex(hex.data(), hex.size() + 1, fresh.bytes().data(), SecretKey::kSize);
      CredentialMap m;
      m.set("kek", std::move(hex));
      auto stored = store_.write(kKekTarget, m);
      if (!stored.has_value()) return std::unexpected(stored.error());
      return fresh;
    }
    if (!map.has_value()) return std::unexpected(map.error());
    auto hex = map->require("kek");
    if (!hex.has_value()) return std::unexpected(hex.error());
    SecretKey key;
    std::size_t got = 0;
    // The text must be exactly 64 characters, all hexadecimal: 62 valid digits fail the first
    // test, and 64 characters with a g among them fail in sodium_hex2bin.
    if (hex->size() != SecretKey::kSize * 2 ||
        sodium_hex2bin(key.data(), SecretKey::kSize, hex->data(), hex->size(), nullptr, &got, nullptr) != 0 ||
        got != SecretKey::kSize) {
      return std::unexpected(SecurityError::invalid_format("the stored key-encryption key is damaged"));
    }
    return key;
  }

  CredentialStore& store_;
  std::optional<std::filesystem::path> lock_file_;
};

// Compares whole path components after resolving links; the file need not exist yet. With dir
// /d/kavro, /d/kavro/k/user.key is inside, while /d/kavro2/user.key is not, because kavro2 and
// kavro differ as components.
bool inside(const std::filesystem::path& file, const std::filesystem::path& dir) {
  std::error_code ec;
  auto f = std::filesystem::weakly_canonical(std::filesystem::absolute(file, ec), ec);
  auto d = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // trailing separator
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

}  // namespace

// KAVRO_SECRETS_DIR wins over XDG_DATA_HOME, which wins over HOME; a variable set to the empty
// string counts as unset. With XDG_DATA_HOME=data and HOME=/home/u the relative value is passed
// over and the result is /home/u/.local/share/kavro-secrets/user.key.
std::expected<std::filesystem::path, SecurityError> default_user_key_file() {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string_view{} : std::string_view(v);
  };
  if (auto dir = env("KAVRO_SECRETS_DIR"); !dir.empty()) {
    return std::filesystem::path(dir) / "user.key";
  }
  // XDG asks that relative values be ignored.
  if (auto dir = env("XDG_DATA_HOME"); !dir.empty() && dir.front() == '/') {
    return std::filesystem::path(dir) / "kavro-secrets" / "user.key";
  }
  if (auto home = env("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".local" / "share" / "kavro-secrets" / "user.key";
  }
  return std::unexpected(
      SecurityError::credential_manager("no folder for the user key: HOME, XDG_DATA_HOME and KAVRO_SECRETS_DIR are unset"));
}

std::unique_ptr<KeyProtector> make_store_key_protector(CredentialStore& store,
                                                       std::optional<std::filesystem::path> lock_file) {
  return std::make_unique<StoreKeyProtector>(store, std::move(lock_file));
}

std::expected<Secrets, SecurityError> open_secrets(const SecretsOptions& options) {
  const auto marker = options.data_dir / kMarkerFile;
  std::optional<SecretBackendKind> recorded;
  auto content = detail::read_private_file(marker, 256);
  if (content.has_value()) {
    std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    if (text == "secret-service") {
      recorded = SecretBackendKind::SecretService;
    } else if (text == "file") {
      recorded = SecretBackendKind::File;
    } else {
      // An unknown name stops the open; guessing a back-end could hide credentials kept in the
      // other one.
      return std::unexpected(SecurityError::credential_manager(std::string(kMarkerFile) + " names no known back-end"));
    }
  } else if (!(content.error().kind == SecurityError::Kind::Io && content.error().os_code == ENOENT)) {
    // Only ENOENT counts as a first open. A marker that exists but cannot be read must not lead to
    // a new choice.
    return std::unexpected(content.error());
  }

  SecretBackendKind kind;
  if (recorded.has_value()) {
    kind = *recorded;
    if (kind == SecretBackendKind::SecretService && !secret_service_available()) {
      // Never fall back to the weaker file store without the user knowing.
      return std::unexpected(SecurityError::credential_manager(
          "Secret Service not reachable; the credentials of this data folder are kept there"));
    }
  } else if (options.first_choice.has_value()) {
    kind = *options.first_choice;
    if (kind == SecretBackendKind::SecretService && !secret_service_available()) {
      return std::unexpected(SecurityError::credential_manager("Secret Service not reachable"));
    }
  } else {
    kind = secret_service_available() ? SecretBackendKind::SecretService : SecretBackendKind::File;
  }

  Secrets secrets{kind, nullptr, nullptr};
  if (kind == SecretBackendKind::File) {
    std::filesystem::path key_file;
    if (options.user_key_file.has_value()) {
      key_file = *options.user_key_file;
    } else {
      auto def = default_user_key_file();
      if (!def.has_value()) return std::unexpected(def.error());
      key_file = *def;
    }
    // A key file in the data folder would travel with every copy of the data it protects.
    if (inside(key_file, options.data_dir)) {
      return std::unexpected(SecurityError::credential_manager(
          "the user key file must be kept outside the data folder: " + key_file.string()));
    }
    secrets.credentials = make_file_credential_store(options.data_dir, key_file);
    secrets.key_protector = make_file_key_protector(
        key_file, {options.data_dir / "credentials.kvs", options.data_dir / "keystore.bin"});
  } else {
    secrets.credentials = make_secret_service_store();
    // The reference is to the heap object, so it stays valid when secrets is moved out to the
    // caller.
    secrets.key_protector = make_store_key_protector(*secrets.credentials, options.data_dir / "keystore-kek.lock");
  }

  // Recorded only now that the back-end checks have passed, so a first open they refuse leaves the
  // choice open.
  if (!recorded.has_value()) {
    auto made = detail::create_folders(options.data_dir);
    if (!made.has_value()) return std::unexpected(made.error());
    std::string line = std::string(kind_name(kind)) + "\n";
    auto written = detail::write_private_file(
        marker, options.data_dir / "credentials.backend.tmp",
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()),
        detail::Replace::Never);
    if (!written.has_value()) return std::unexpected(written.error());
  }
  return secrets;
}

}  // namespace kavro::security
