// The file back-end: credentials.kvs in the data folder, sealed under a key
// derived from the per-user key file.
//
// credentials.kvs: "KAVROC01", then the sealed records (user_key.hpp), with
// the magic as associated data. Records: for each target in ascending byte
// order, a 16-bit big-endian length and the target, then a 16-bit length and
// the credential blob.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "kavro/security/fs_private.hpp"
#include "kavro/security/secrets.hpp"
#include "kavro/security/user_key.hpp"

namespace kavro::security {

namespace {

// Used twice: as the plain prefix that load() checks, and as associated data when sealing and
// opening. Changing it makes existing files unreadable on both counts.
constexpr std::string_view kFileMagic = "KAVROC01";
// protect() and unprotect() must pass the same associated data, or opening fails; blobs already
// sealed depend on this exact text.
constexpr std::string_view kKeyAad = "KAVROK01Wumb/keyring/3";
constexpr std::size_t kMaxStoreFile = 64u * 1024u * 1024u;

using Entries = std::map<std::string, SecretString, std::less<>>;

// The key store of the data folder, sealed under the same user key.
constexpr const char* kKeystoreFile = "keystore.bin";

// Uses the CredentialManager kind, so display() yields "credential store: file store: " and then
// the message.
SecurityError store_error(const std::string& what) { return SecurityError::credential_manager("file store: " + what); }

// An flock on credentials.lock, held for one operation, so that two
// processes on one data folder do not lose each other's writes.
class FileLock {
 public:
  // Waits until the lock is granted. Exclusive is for operations that rewrite the store; shared
  // lets several readers in together.
  static std::expected<FileLock, SecurityError> take(const std::filesystem::path& path, bool exclusive) {
    // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps the descriptor
    // out of programs started later, which would otherwise hold the lock open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return std::unexpected(SecurityError::io(errno));
    }
    // A signal can interrupt the wait with EINTR, which is no failure, so the call is repeated.
    while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        // Saved first because close() may overwrite errno.
        int e = errno;
        ::close(fd);
        return std::unexpected(SecurityError::io(e));
      }
    }
    return FileLock(fd);
  }
  // The source gives up its descriptor; otherwise its destructor would close it and drop the lock
  // while the new owner still relies on it.
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the lock
    }
  }

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Big-endian, so 2560 (0x0A00) is written as 0A 00. Bits above 16 are lost, so n must not exceed
// 0xFFFF: write() checks the target's length and credential_blob() limits the blob.
void put_u16(SecretBytes& out, std::size_t n) {
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n & 0xFF));
}

// Each operation takes the mutex, then the file lock, then loads and decrypts the whole file;
// changes are made in memory and the whole file is written again. The mutex orders threads sharing
// this object, the file lock orders processes. No entries are cached between calls, so changes by
// another process are seen.
class FileCredentialStore final : public CredentialStore {
 public:
  FileCredentialStore(std::filesystem::path data_dir, std::filesystem::path key_file)
      : data_dir_(std::move(data_dir)), key_file_(std::move(key_file)) {}

  std::expected<void, SecurityError> write(std::string_view target, const CredentialMap& map) override {
    // Serialised and measured before any lock is taken, so a map that is too large leaves the disk
    // untouched.
    auto blob = credential_blob(map);
    if (!blob.has_value()) {
      return std::unexpected(blob.error());
    }
    // The record format stores the target's length in 16 bits, so 65535 bytes is the longest that
    // fits.
    if (target.size() > 0xFFFF) {
      return std::unexpected(SecurityError::invalid_format("target name too long"));
    }
    std::lock_guard guard(mutex_);
    // Exclusive from before load() until after save(). If two writers could load the same old
    // entries, the later save would discard the other's change.
    auto lock = take_lock(true);
    if (!lock.has_value()) return std::unexpected(lock.error());
    auto entries = load();
    if (!entries.has_value()) return std::unexpected(entries.error());
    auto it = entries->find(target);
    if (it != entries->end()) {
      it->second = std::move(*blob);
    } else {
      entries->emplace(std::string(target), std::move(*blob));
    }
    return save(*entries);
  }

  std::expected<CredentialMap, SecurityError> read(std::string_view target) override {
    std::lock_guard guard(mutex_);
    auto lock = take_lock(false);
    if (!lock.has_value()) return std::unexpected(lock.error());
    auto entries = load();
    if (!entries.has_value()) return std::unexpected(entries.error());
    auto it = entries->find(target);
    if (it == entries->end()) {
      return std::unexpected(SecurityError::not_found());
    }
    // Parsing builds a new map from the entry, so the result does not depend on entries, which is
    // destroyed on return.
    return parse_credential_blob(it->second.view());
  }

  std::expected<void, SecurityError> remove(std::string_view target) override {
    std::lock_guard guard(mutex_);
    auto lock = take_lock(true);
    if (!lock.has_value()) return std::unexpected(lock.error());
    auto entries = load();
    if (!entries.has_value()) return std::unexpected(entries.error());
    auto it = entries->find(target);
    if (it == entries->end()) {
      // Nothing to remove, so the store file is not rewritten.
      return {};
    }
    entries->erase(it);
    return save(*entries);
  }

  std::string_view backend_name() const override { return "file"; }

 private:
  [[nodiscard]] std::filesystem::path store_path() const { return data_dir_ / "credentials.kvs"; }

  // The folder comes first because O_CREAT makes the lock file but not its parent. Reading takes
  // this path too, so even a read can create the folder and the lock file.
  std::expected<FileLock, SecurityError> take_lock(bool exclusive) {
    auto made = detail::create_folders(data_dir_);
    if (!made.has_value()) return std::unexpected(made.error());
    return FileLock::take(data_dir_ / "credentials.lock", exclusive);
  }

  // load() passes false and save() passes true, so a key can be created only on the way to
  // writing.
  std::expected<SecretKey, SecurityError> file_key(bool create) {
    // Whatever else the key already protects forbids making a new one.
    const std::filesystem::path sealed[] = {store_path(), data_dir_ / kKeystoreFile};
    auto user = detail::load_user_key(key_file_, create, sealed);
    if (!user.has_value()) {
      return std::unexpected(user.error());
    }
    // FileKeyProtector derives with a different KeyUse from the same kind of user key, which keeps
    // the two purposes on separate subkeys.
    return detail::derive_subkey(*user, detail::KeyUse::CredentialFile);
  }

  // Absent file: no entries. Any other failure is returned, so that a file
  // that cannot be read is never replaced by a write.
  std::expected<Entries, SecurityError> load() {
    auto content = detail::read_private_file(store_path(), kMaxStoreFile);
    if (!content.has_value()) {
      // The kind is tested along with os_code, which has a meaning only for Io errors.
      if (content.error().kind == SecurityError::Kind::Io && content.error().os_code == ENOENT) {
        return Entries{};
      }
      if (content.error().kind == SecurityError::Kind::InvalidFormat) {
        return std::unexpected(store_error("credentials.kvs is not a credential file"));
      }
      return std::unexpected(content.error());
    }
    auto bytes = content->span();
    // The length is tested first so that memcmp does not read past the end of a short file.
    if (bytes.size() < kFileMagic.size() || std::memcmp(bytes.data(), kFileMagic.data(), kFileMagic.size()) != 0) {
      return std::unexpected(store_error("credentials.kvs is not a credential file"));
    }
    // The file exists at this point, and a newly made key could not open it, so creation is off.
    auto key = file_key(false);
    if (!key.has_value()) return std::unexpected(key.error());
    auto plain = detail::open_sealed(*key, bytes.subspan(kFileMagic.size()), kFileMagic);
    if (!plain.has_value()) {
      return std::unexpected(store_error("credentials.kvs cannot be opened: " + plain.error()));
    }
    Entries entries;
    auto p = plain->span();
    std::size_t pos = 0;
    // Reads a length at pos, steps past it and succeeds only if that many bytes remain. With 00 03
    // 61 62 63, n becomes 3 and pos 2, and 2 + 3 fits in 5. The caller then advances pos over the
    // data.
    auto take = [&](std::size_t& n) {
      if (pos + 2 > p.size()) return false;
      n = (static_cast<std::size_t>(p[pos]) << 8) | p[pos + 1];
      pos += 2;
      return pos + n <= p.size();
    };
    // Ends only when the records fill the text exactly; a single stray byte fails in take(). An
    // empty text gives no entries.
    while (pos < p.size()) {
      std::size_t tn = 0;
      if (!take(tn)) return std::unexpected(store_error("credentials.kvs is damaged"));
      std::string target(reinterpret_cast<const char*>(p.data() + pos), tn);
      pos += tn;
      std::size_t bn = 0;
      if (!take(bn)) return std::unexpected(store_error("credentials.kvs is damaged"));
      SecretString blob(std::string_view(reinterpret_cast<const char*>(p.data() + pos), bn));
      pos += bn;
      entries.insert_or_assign(std::move(target), std::move(blob));
    }
    return entries;
  }

  // Writes all entries, in the map's ascending order. With none left, the file still gets its
  // magic and a sealed empty text. Callers must hold the exclusive lock.
  std::expected<void, SecurityError> save(const Entries& entries) {
    SecretBytes plain;
    for (const auto& [target, blob] : entries) {
      put_u16(plain, target.size());
      plain.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(target.data()), target.size()));
      put_u16(plain, blob.size());
      plain.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
    }
    auto key = file_key(true);
    if (!key.has_value()) return std::unexpected(key.error());
    // The associated data must match what load() passes to open_sealed.
    SecretBytes sealed = detail::seal(*key, plain.span(), kFileMagic);
    SecretBytes content;
    content.append(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kFileMagic.data()), kFileMagic.size()));
    content.append(sealed.span());
    // credentials.tmp is one fixed name, so the exclusive lock is also what keeps two saves from
    // using it at once.
    return detail::write_private_file(store_path(), data_dir_ / "credentials.tmp", content.span(),
                                      detail::Replace::Allow);
  }

  std::filesystem::path data_dir_;
  std::filesystem::path key_file_;
  std::mutex mutex_;
};

// Seals and opens small blobs under the DatabaseKey subkey. It keeps just paths and loads the user
// key afresh on each call, so no key stays in the object.
class FileKeyProtector final : public KeyProtector {
 public:
  FileKeyProtector(std::filesystem::path key_file, std::vector<std::filesystem::path> sealed)
      : key_file_(std::move(key_file)), sealed_(std::move(sealed)) {}

  // May create the user key, and passes sealed_ along as the files that an existing key may
  // already protect.
  std::expected<SecretBytes, SecurityError> protect(std::span<const std::uint8_t> data) override {
    auto user = detail::load_user_key(key_file_, true, sealed_);
    if (!user.has_value()) {
      // The cause is folded into the text of a Dpapi error, so callers see its message but no
      // longer its kind or os_code.
      return std::unexpected(SecurityError::dpapi("protect failed: " + user.error().display()));
    }
    return detail::seal(detail::derive_subkey(*user, detail::KeyUse::DatabaseKey), data, kKeyAad);
  }

  std::expected<SecretBytes, SecurityError> unprotect(std::span<const std::uint8_t> blob) override {
    // A new key could not open an existing blob, so a missing key is reported as an error instead
    // of being created.
    auto user = detail::load_user_key(key_file_, false);
    if (!user.has_value()) {
      return std::unexpected(SecurityError::dpapi("unprotect failed: " + user.error().display()));
    }
    auto plain = detail::open_sealed(detail::derive_subkey(*user, detail::KeyUse::DatabaseKey), blob, kKeyAad);
    if (!plain.has_value()) {
      return std::unexpected(SecurityError::dpapi("unprotect failed: " + plain.error()));
    }
    // Moves the bytes out, since plain carries its error as text and is a different expected type
    // from the result.
    return std::move(*plain);
  }

 private:
  std::filesystem::path key_file_;
  std::vector<std::filesystem::path> sealed_;
};

}  // namespace

// Stores the two paths and touches no file; a bad path shows up at the first operation.
std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path data_dir,
                                                            std::filesystem::path user_key_file) {
  return std::make_unique<FileCredentialStore>(std::move(data_dir), std::move(user_key_file));
}

// sealed_files should list what the user key already protects, because protect() hands the list
// over whenever it may create a key.
std::unique_ptr<KeyProtector> make_file_key_protector(std::filesystem::path user_key_file,
                                                      std::vector<std::filesystem::path> sealed_files) {
  return std::make_unique<FileKeyProtector>(std::move(user_key_file), std::move(sealed_files));
}

}  // namespace kavro::security
