// kavro-dev cred ..., keystore ..., backup-key, redact, mask: the secret
// stores of a data folder ($KAVRO_DATA_DIR), the database key store, the
// backup key and redaction. The database key itself is never printed: the
// key store commands show a short fingerprint of it.
#include <cstdlib>
#include <string>
#include <vector>

#include "kavro/security/backup_key.hpp"
#include "kavro/security/credentials.hpp"
#include "kavro/security/keystore.hpp"
#include "kavro/security/redact.hpp"
#include "kavro/security/secrets.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using namespace kavro::security;

// Runs the security library from the command line: a command checks its arguments, opens a store
// if it needs one, and hands the result to dev_ok or the error text to dev_fail. The cred commands
// find their store through secrets_from_env, while keystore load opens the folder around its key
// file with secrets_of. The backup-key, redact and mask commands open no store, so they work
// without KAVRO_DATA_DIR. Argument counts are checked before a store is opened, so a malformed
// call ends without reaching one.
int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: ") + std::string(usage)); }

std::expected<Secrets, SecurityError> secrets_of(const std::filesystem::path& data_dir) {
  return open_secrets({data_dir, std::nullopt, std::nullopt});
}

// Unset and empty are refused alike, so an empty path never reaches open_secrets from here. The
// error has the same type as one from opening the store, which lets callers report both in one
// branch.
std::expected<Secrets, SecurityError> secrets_from_env() {
  const char* dir = std::getenv("KAVRO_DATA_DIR");
  if (dir == nullptr || *dir == '\0') {
    return std::unexpected(SecurityError::invalid_format("KAVRO_DATA_DIR is not set"));
  }
  return secrets_of(dir);
}

// Writes two lowercase digits per byte, high half first: 0xaf gives 10 and 15, hence "af". Leading
// zeros stay, so the text is twice as long as the input.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

int cmd_cred_write(Args args) {
  if (args.size() < 2) return usage_fail("cred write TARGET NAME=VALUE...");
  CredentialMap map;
  // The whole map is built before the store is opened; one field without '=' ends the command with
  // nothing written.
  for (auto field : args.subspan(1)) {
    // Splits at the first '=', so a value may contain more of them: A=b=c stores b=c under A. An
    // empty value is accepted too.
    auto eq = field.find('=');
    if (eq == std::string_view::npos) return usage_fail("cred write TARGET NAME=VALUE...");
    map.set(std::string(field.substr(0, eq)), field.substr(eq + 1));
  }
  auto s = secrets_from_env();
  if (!s) return dev_fail(s.error().display());
  auto r = s->credentials->write(args[0], map);
  if (!r) return dev_fail(r.error().display());
  return dev_ok(std::string("ok ") + std::string(s->credentials->backend_name()));
}

int cmd_cred_read(Args args) {
  if (args.size() != 1) return usage_fail("cred read TARGET");
  auto s = secrets_from_env();
  if (!s) return dev_fail(s.error().display());
  auto r = s->credentials->read(args[0]);
  if (!r) return dev_fail(r.error().display());
  return dev_ok(serialize_credential_map(*r).view());
}

int cmd_cred_delete(Args args) {
  if (args.size() != 1) return usage_fail("cred delete TARGET");
  auto s = secrets_from_env();
  if (!s) return dev_fail(s.error().display());
  auto r = s->credentials->remove(args[0]);
  if (!r) return dev_fail(r.error().display());
  return dev_ok("ok");
}

// A missing target is an answer, not an error: both outcomes go through dev_ok, and a script has
// to read the printed word.
int cmd_cred_exists(Args args) {
  if (args.size() != 1) return usage_fail("cred exists TARGET");
  auto s = secrets_from_env();
  if (!s) return dev_fail(s.error().display());
  return dev_ok(s->credentials->exists(args[0]) ? "true" : "false");
}

int cmd_keystore_load(Args args) {
  if (args.size() != 1) return usage_fail("keystore load PATH");
  std::filesystem::path path(args[0]);
  // A bare file name has no parent path, so "." stands in for it. The protector thus comes from
  // the secrets opened on the key file's own folder, whatever KAVRO_DATA_DIR says.
  auto s = secrets_of(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  if (!s) return dev_fail(s.error().display());
  auto r = load_or_create_db_key(path, *s->key_protector);
  if (!r) return dev_fail(r.error().display());
  // A fingerprint (FNV-1a of the literal), enough to compare runs; not the key.
  auto lit = sqlcipher_key_literal(r->key.bytes());
  std::uint64_t h = 1469598103934665603ull;
  for (char c : lit.view()) {
    // The cast keeps a char above 127 from being sign-extended, which would flip the upper bits of
    // h. The product wraps modulo 2^64, as unsigned arithmetic defines.
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  std::array<std::uint8_t, 8> fp{};
  // Takes the lowest byte first whatever the machine's byte order, so the fingerprint compares
  // across hosts; 0x0102030405060708 prints as 0807060504030201.
  for (std::size_t i = 0; i < 8; ++i) fp[i] = static_cast<std::uint8_t>(h >> (8 * i));
  return dev_ok(std::string("created=") + (r->created ? "true" : "false") + " fingerprint=" + hex(fp) +
                " literal_length=" + std::to_string(lit.size()));
}

int cmd_backup_key(Args args) {
  if (args.size() != 2) return usage_fail("backup-key PASSPHRASE SALT_HEX");
  std::vector<std::uint8_t> salt;
  auto text = args[1];
  // An even length is what keeps text[i + 1] in range in the loop below. Empty text passes and
  // leaves the salt empty for derive_backup_key to judge.
  if (text.size() % 2 != 0) return dev_fail("salt: odd number of hexadecimal digits");
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = digit(text[i]);
    int lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return dev_fail("salt: not hexadecimal");
    // Both digits are known to be 0 to 15 here, so the sum fits a byte: "1F" gives 1 * 16 + 15 =
    // 31.
    salt.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  auto key = derive_backup_key(args[0], salt);
  if (!key) return dev_fail(key.error().display());
  return dev_ok(hex(key->bytes()));
}

int cmd_redact(Args args) {
  if (args.size() != 1) return usage_fail("redact TEXT");
  return dev_ok(redact_secrets(args[0]));
}

int cmd_mask(Args args) {
  if (args.size() != 1) return usage_fail("mask TEXT");
  return dev_ok(mask_secret(args[0]));
}

KAVRO_DEV_COMMAND("cred", "write", "TARGET NAME=VALUE...  (store of $KAVRO_DATA_DIR)", cmd_cred_write);
KAVRO_DEV_COMMAND("cred", "read", "TARGET", cmd_cred_read);
KAVRO_DEV_COMMAND("cred", "delete", "TARGET", cmd_cred_delete);
KAVRO_DEV_COMMAND("cred", "exists", "TARGET", cmd_cred_exists);
KAVRO_DEV_COMMAND("keystore", "load", "PATH  (created=… fingerprint=…)", cmd_keystore_load);
KAVRO_DEV_COMMAND("backup-key", "", "PASSPHRASE SALT_HEX", cmd_backup_key);
KAVRO_DEV_COMMAND("redact", "", "TEXT", cmd_redact);
KAVRO_DEV_COMMAND("mask", "", "TEXT", cmd_mask);

}  // namespace
}  // namespace kavro::dev
