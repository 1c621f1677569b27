#include "kavro/security/user_key.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kavro/security/fs_private.hpp"
#include "kavro/security/sodium_init.hpp"

namespace kavro::security::detail {

namespace {

constexpr std::uint8_t kSealVersion = 1;
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;

SecurityError refused(const std::filesystem::path& key_file, const char* why) {
  return SecurityError::credential_manager("user key file " + key_file.string() + " refused: " + why);
}

// `short_file` is set when the file holds fewer than 32 bytes: a key another
// program may still be writing.
std::expected<SecretKey, SecurityError> read_key_fd(int fd, const std::filesystem::path& key_file, bool& short_file) {
  short_file = false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return std::unexpected(SecurityError::io(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(refused(key_file, "not a regular file"));
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(refused(key_file, "owned by another user"));
  }
  if ((st.st_mode & 077) != 0) {
    return std::unexpected(refused(key_file, "readable or writable by group or others"));
  }
  if (st.st_size != static_cast<off_t>(SecretKey::kSize)) {
    short_file = st.st_size < static_cast<off_t>(SecretKey::kSize);
    return std::unexpected(refused(key_file, "not 32 bytes long"));
  }
  SecretKey key;
  std::size_t done = 0;
  while (done < SecretKey::kSize) {
    ssize_t n = ::read(fd, key.data() + done, SecretKey::kSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(SecurityError::io(errno));
    if (n == 0) {
      short_file = true;
      return std::unexpected(refused(key_file, "shorter than 32 bytes"));
    }
    done += static_cast<std::size_t>(n);
  }
  return key;
}

// Bounds of the wait for a key file another program is writing: about half
// a second in all, far beyond a 32-byte write.
constexpr int kShortReadRetries = 50;
constexpr auto kShortReadPause = std::chrono::milliseconds(10);
constexpr int kOpenAttempts = kShortReadRetries + 4;

void sync_folder(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Puts the file written aside at `temp` under the key's name unless a key is
// there already (EEXIST). A file system without hard links gets a rename
// that equally refuses to replace.
int link_into_place(const std::filesystem::path& temp, const std::filesystem::path& key_file) {
  if (::link(temp.c_str(), key_file.c_str()) == 0) {
    ::unlink(temp.c_str());
    return 0;
  }
  int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, key_file.c_str(), RENAME_NOREPLACE) == 0) return 0;
    err = errno;
  }
  ::unlink(temp.c_str());
  return err;
}

// A new random key, written whole and synced under a fresh private name
// beside the key file, then given the key file's name, so that no program
// ever reads a key file that is not whole, and a key another program made
// meanwhile is never replaced: Io with EEXIST then.
std::expected<SecretKey, SecurityError> create_key_file(const std::filesystem::path& key_file) {
  ensure_sodium();
  const std::filesystem::path dir = key_file.parent_path();
  std::array<std::uint8_t, 8> tag{};
  std::array<char, 2 * tag.size() + 1> hex{};
  int fd = -1;
  std::filesystem::path temp;
  for (int tries = 0; fd < 0 && tries < 8; ++tries) {
    randombytes_buf(tag.data(), tag.size());
    sodium_bin2hex(hex.data(), hex.size(), tag.data(), tag.size());
    temp = dir / ("." + key_file.filename().string() + "." + hex.data() + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(SecurityError::io(errno));
  }
  if (fd < 0) return std::unexpected(SecurityError::io_text(temp.string() + ": " + std::strerror(EEXIST)));
  SecretKey key;
  randombytes_buf(key.data(), SecretKey::kSize);
  int failure = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  std::size_t done = 0;
  while (failure == 0 && done < SecretKey::kSize) {
    ssize_t n = ::write(fd, key.bytes().data() + done, SecretKey::kSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) {
    failure = errno;
  }
  if (::close(fd) != 0 && failure == 0) {
    failure = errno;
  }
  if (failure != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(SecurityError::io(failure));
  }
  if (int err = link_into_place(temp, key_file); err != 0) {
    return std::unexpected(SecurityError::io(err));
  }
  sync_folder(dir);
  return key;
}

SecurityError missing_key(const std::filesystem::path& key_file, const std::filesystem::path* dependent) {
  std::string text = "chiave utente mancante: " + key_file.string();
  if (dependent != nullptr) {
    // A new key would not open it, and would hide why once the old key is restored.
    text += " (" + dependent->string() + " è protetto da quella chiave: nessuna nuova chiave viene creata)";
  }
  return SecurityError::credential_manager(std::move(text));
}

}  // namespace

std::expected<SecretKey, SecurityError> load_user_key(const std::filesystem::path& key_file, bool create,
                                                      std::span<const std::filesystem::path> protected_files) {
  int short_reads = 0;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    int fd = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      bool short_file = false;
      auto key = read_key_fd(fd, key_file, short_file);
      ::close(fd);
      // A key file is made whole before it takes its name, but an older
      // program writes it in place: a short one may be half-written yet.
      if (!key.has_value() && short_file && short_reads < kShortReadRetries) {
        ++short_reads;
        std::this_thread::sleep_for(kShortReadPause);
        continue;
      }
      return key;
    }
    if (errno == ELOOP) {
      return std::unexpected(refused(key_file, "a symbolic link"));
    }
    if (errno != ENOENT) {
      return std::unexpected(SecurityError::io(errno));
    }
    if (!create) {
      return std::unexpected(missing_key(key_file, nullptr));
    }
    for (const auto& dependent : protected_files) {
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(dependent, ec))) {
        return std::unexpected(missing_key(key_file, &dependent));
      }
    }
    if (key_file.has_parent_path()) {
      auto made = create_folders(key_file.parent_path());
      if (!made.has_value()) {
        return std::unexpected(made.error());
      }
    }
    auto made = create_key_file(key_file);
    if (made.has_value()) {
      return std::move(*made);
    }
    if (made.error().kind == SecurityError::Kind::Io && made.error().os_code == EEXIST) {
      continue;  // another program made it first: read theirs
    }
    return std::unexpected(made.error());
  }
  return std::unexpected(SecurityError::io(EEXIST));
}

SecretKey derive_subkey(const SecretKey& user_key, KeyUse use) {
  ensure_sodium();
  SecretKey sub;
  crypto_kdf_derive_from_key(sub.data(), SecretKey::kSize, static_cast<std::uint64_t>(use), "KavroKey",
                             user_key.bytes().data());
  return sub;
}

SecretBytes seal(const SecretKey& key, std::span<const std::uint8_t> plain, std::string_view aad) {
  ensure_sodium();
  SecretBytes out(1 + kNonce + plain.size() + kTag);
  out.data()[0] = kSealVersion;
  randombytes_buf(out.data() + 1, kNonce);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 1 + kNonce, &written, plain.data(), plain.size(),
                                             reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), nullptr,
                                             out.data() + 1, key.bytes().data());
  return out;
}

std::expected<SecretBytes, std::string> open_sealed(const SecretKey& key, std::span<const std::uint8_t> blob,
                                                    std::string_view aad) {
  if (blob.size() < 1 + kNonce + kTag) {
    return std::unexpected("sealed data too short");
  }
  if (blob[0] != kSealVersion) {
    return std::unexpected("unknown sealed data version " + std::to_string(blob[0]));
  }
  ensure_sodium();
  SecretBytes plain(blob.size() - 1 - kNonce - kTag);
  unsigned long long got = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &got, nullptr, blob.data() + 1 + kNonce,
                                                 blob.size() - 1 - kNonce,
                                                 reinterpret_cast<const unsigned char*>(aad.data()), aad.size(),
                                                 blob.data() + 1, key.bytes().data()) != 0) {
    return std::unexpected("authentication failed (another user's key or damaged data)");
  }
  plain.resize(static_cast<std::size_t>(got));
  return plain;
}

}  // namespace kavro::security::detail
