/*
 * Loads the database key from its protected file, or makes and stores a random one on first use.
 * load_or_create_db_key decides between the two by looking at the path and at the database beside
 * it, then hands over to read_db_key or write_db_key. Encryption is left to the KeyProtector and
 * file handling to the detail functions; the code here adds the leading magic and the check of the
 * key's length. A key is handed out as new only after its file has been written.
 */
#include "kavro/security/keystore.hpp"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "kavro/core/result.hpp"
#include "kavro/security/fs_private.hpp"
#include "kavro/security/sodium_init.hpp"

namespace kavro::security {

namespace {

constexpr std::string_view kMagic = "KAVROK01";
// Far above any real key file; a larger file is not one of ours.
constexpr std::size_t kMaxKeyFile = 64 * 1024;

SecurityError unrecognised() { return SecurityError::db_key("file keystore non riconosciuto"); }

}  // namespace

std::expected<SecretKey, SecurityError> read_db_key(const std::filesystem::path& path, KeyProtector& protector) {
  auto content = detail::read_private_file(path, kMaxKeyFile);
  if (!content.has_value()) {
    // Here InvalidFormat means a file above kMaxKeyFile, which gets the same answer as a wrong
    // magic. Other errors, such as ENOENT, pass unchanged.
    if (content.error().kind == SecurityError::Kind::InvalidFormat) {
      return std::unexpected(unrecognised());
    }
    return std::unexpected(content.error());
  }
  auto bytes = content->span();
  // The length is tested first, since memcmp reads all eight bytes.
  if (bytes.size() < kMagic.size() || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) {
    return std::unexpected(unrecognised());
  }
  auto plain = protector.unprotect(bytes.subspan(kMagic.size()));
  if (!plain.has_value()) {
    // The platform-neutral form of "...con l'utente Windows corrente".
    return std::unexpected(
        SecurityError::db_key("impossibile sbloccare la chiave con l'utente corrente: " + plain.error().display()));
  }
  // The fixed-size span below requires exactly kSize bytes, so both shorter and longer results
  // must stop here.
  if (plain->size() != SecretKey::kSize) {
    return std::unexpected(SecurityError::db_key("lunghezza chiave non valida"));  // plain is wiped on return
  }
  return SecretKey(std::span<const std::uint8_t, SecretKey::kSize>(plain->data(), SecretKey::kSize));
}

std::expected<void, SecurityError> write_db_key(const SecretKey& key, const std::filesystem::path& path,
                                                KeyProtector& protector) {
  // Protecting comes first, so a failure here leaves neither folders nor files behind.
  auto blob = protector.protect(key.bytes());
  if (!blob.has_value()) {
    return std::unexpected(blob.error());
  }
  SecretBytes content;
  content.reserve(kMagic.size() + blob->size());
  content.append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size()));
  content.append(blob->span());
  if (path.has_parent_path()) {
    KAVRO_TRY_VOID(detail::create_folders(path.parent_path()));
  }
  auto temp = path;
  // "keystore.bin" gives "keystore.tmp" in the same folder, which keeps the rename within one file
  // system.
  temp.replace_extension("tmp");
  return detail::write_private_file(path, temp, content.span(), detail::Replace::Never);
}

std::expected<DbKeyLoad, SecurityError> load_or_create_db_key(const std::filesystem::path& path,
                                                              KeyProtector& protector) {
  // A dangling link counts as present and so leads to a read error, not to a new key.
  auto present = detail::entry_exists(path);
  if (present.has_value()) {
    auto key = read_db_key(path, protector);
    if (!key.has_value()) {
      return std::unexpected(key.error());
    }
    return DbKeyLoad{*key, false};
  }
  // Only ENOENT proves absence; with a denied folder, for instance, a key store might be there
  // unseen.
  if (present.error().os_code != ENOENT) {
    return std::unexpected(present.error());
  }
  // A database without its key store cannot be opened with a new key; making
  // one would only hide that the old key is gone.
  auto database = path.parent_path() / "kavro.db";
  auto db_present = detail::entry_exists(database);
  if (db_present.has_value()) {
    return std::unexpected(
        SecurityError::db_key("kavro.db esiste ma il file keystore manca: nessuna nuova chiave viene creata"));
  }
  if (db_present.error().os_code != ENOENT) {
    return std::unexpected(db_present.error());
  }
  detail::ensure_sodium();
  DbKeyLoad made;
  randombytes_buf(made.key.data(), SecretKey::kSize);
  // If another process creates the file after the check above, this fails with EEXIST and the key
  // made here is dropped.
  auto written = write_db_key(made.key, path, protector);
  if (!written.has_value()) {
    return std::unexpected(written.error());  // made.key is wiped on return
  }
  made.created = true;
  return made;
}

}  // namespace kavro::security
