/*
 * Tests the database key store end to end with a file-based protector: creation, reloading, exact
 * error messages, and above all that a file already present is left as it was. The tests write a
 * chosen state into fresh folders, call load_or_create_db_key, and compare both the error and the
 * bytes or entry type on disk afterwards. The key store and the user key sit in separate folders,
 * so either can be changed alone. A new protector is built for nearly every call, so nothing kept
 * in memory can make a later load succeed.
 */
#include "kavro/security/keystore.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include "kavro/security/backup_key.hpp"
#include "kavro/security/secrets.hpp"
#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

using testing::TempDir;

// The text before the second colon comes with the DbKey error kind, the rest from read_db_key; the
// protector's own message follows it.
constexpr std::string_view kUnlockPrefix = "chiave del database: impossibile sbloccare la chiave con l'utente corrente: ";

struct KeystoreFixture : ::testing::Test {
  TempDir data;
  TempDir secrets;
  std::filesystem::path key_file() const { return secrets.path() / "user.key"; }
  std::filesystem::path keystore() const { return data.path() / "keystore.bin"; }
  std::unique_ptr<KeyProtector> protector() const { return make_file_key_protector(key_file()); }
};

// The explicit length matters: a random key may contain zero bytes, which would otherwise cut the
// string short.
std::string raw(const SecretKey& k) { return {reinterpret_cast<const char*>(k.bytes().data()), SecretKey::kSize}; }

TEST_F(KeystoreFixture, CreatedOnceThenStableAcrossRuns) {
  auto first = load_or_create_db_key(keystore(), *protector());
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_TRUE(first->created);
  const std::string content = testing::read_all(keystore());
  EXPECT_EQ(content.substr(0, 8), "KAVROK01");
  // 81 bytes in all: the 8-byte magic, then a blob of 73 bytes, of which 32 are the length of the
  // key itself and 41 are the protector's overhead.
  EXPECT_EQ(content.size(), 8u + 1 + 24 + 32 + 16);

  auto second = load_or_create_db_key(keystore(), *protector());  // a new run: new protector object
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_FALSE(second->created);
  EXPECT_TRUE(second->key == first->key);
  EXPECT_EQ(testing::read_all(keystore()), content);

  // The key is never on disk in the clear, neither raw nor as its literal.
  const std::string literal(sqlcipher_key_literal(first->key.bytes()).view());
  // The literal has the form x'...', so skipping two characters and taking 64 leaves the bare hex
  // digits, two for each of the 32 key bytes. The search would thus find the key whatever quoting
  // surrounds it.
  for (const auto& needle : {raw(first->key), literal.substr(2, 64)}) {
    EXPECT_TRUE(testing::files_containing({data.path(), secrets.path()}, needle).empty());
  }
  EXPECT_TRUE(testing::files_not_0600(data.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "keystore.tmp"));

  // Another data folder gets another key.
  TempDir other;
  auto third = load_or_create_db_key(other.path() / "keystore.bin", *protector());
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(third->key == first->key);
}

TEST_F(KeystoreFixture, DamagedOrForeignFilesGiveExactMessagesAndStayUntouched) {
  auto made = load_or_create_db_key(keystore(), *protector());
  ASSERT_TRUE(made.has_value());
  const std::string good = testing::read_all(keystore());

  // A blob that opens to 31 bytes.
  const std::uint8_t short_key[31] = {};
  // Protected with the right user key, so it opens properly and only the length check in
  // read_db_key can refuse it.
  auto blob31 = protector()->protect(short_key);
  ASSERT_TRUE(blob31.has_value());
  std::string wrong_len = "KAVROK01" + std::string(reinterpret_cast<const char*>(blob31->data()), blob31->size());
  std::string tampered = good;
  // Offset 20 lies past the magic (0 to 7) and the single byte at 8, within the 24 bytes from 9 to
  // 32. The magic still matches, so the failure has to come from unprotect.
  tampered[20] = static_cast<char>(tampered[20] ^ 0x40);

  struct Case {
    const char* name;
    std::string content;
    std::string expected;  // exact display, or the prefix of it when ends_open
    bool ends_open;
  };
  // The first three cases stop at the magic check, the next two inside the protector, and the last
  // at the key length. "five bytes" is a true prefix of the magic, so it shows that the length is
  // tested and not just the content.
  const Case cases[] = {
      {"five bytes", "KAVRO", "chiave del database: file keystore non riconosciuto", false},
      {"empty", "", "chiave del database: file keystore non riconosciuto", false},
      {"other magic", "KAVROK02" + good.substr(8), "chiave del database: file keystore non riconosciuto", false},
      {"magic only", "KAVROK01", std::string(kUnlockPrefix) + "DPAPI: unprotect failed: ", true},
      {"tampered nonce", tampered, std::string(kUnlockPrefix) + "DPAPI: unprotect failed: ", true},
      {"wrong key length", wrong_len, "chiave del database: lunghezza chiave non valida", false},
  };
  for (const auto& c : cases) {
    testing::write_all(keystore(), c.content);
    auto r = load_or_create_db_key(keystore(), *protector());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, SecurityError::Kind::DbKey) << c.name;
    // What follows the prefix is detail from the protector, which this test does not fix.
    if (c.ends_open) {
      EXPECT_EQ(r.error().display().substr(0, c.expected.size()), c.expected) << c.name;
    } else {
      EXPECT_EQ(r.error().display(), c.expected) << c.name;
    }
    // A refused load must not repair or replace the file, since its content may be the only copy
    // of the key.
    EXPECT_EQ(testing::read_all(keystore()), c.content) << c.name;
  }

  // A key store made for another user (another user key) does not open.
  testing::write_all(keystore(), good);
  TempDir stranger;
  // The temporary protector lives until the end of the full expression, so passing it by reference
  // is fine here.
  auto foreign = load_or_create_db_key(keystore(), *make_file_key_protector(stranger.path() / "user.key"));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().display().substr(0, kUnlockPrefix.size()), kUnlockPrefix);
  EXPECT_EQ(testing::read_all(keystore()), good);
}

TEST_F(KeystoreFixture, UnreadableKeystoreIsNeverReplaced) {
  // Each case puts something at the key store path that cannot be read as a
  // file; the answer must be an I/O error with the entry left as it was.
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path& p);
  };
  // Both links are seen by lstat, then refused on opening because links are not followed. The
  // folder can be opened for reading but is not a regular file.
  const Case cases[] = {
      {"dangling link", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p.string() + ".gone", p); }},
      {"link loop", [](const std::filesystem::path& p) { std::filesystem::create_symlink(p, p); }},
      {"folder", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.path() / "keystore.bin";
    c.make(path);
    // symlink_status describes the entry and not its target; following the links would fail or
    // report "not found" for them.
    auto before = std::filesystem::symlink_status(path).type();
    auto r = load_or_create_db_key(path, *protector());
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, SecurityError::Kind::Io) << c.name << ": " << r.error().display();
    EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "keystore.tmp")) << c.name;
  }
  // A path below a file cannot be looked at: not "absent".
  TempDir dir;
  testing::write_all(dir.path() / "plain", "x");
  auto r = load_or_create_db_key(dir.path() / "plain" / "keystore.bin", *protector());
  // Looking below a plain file gives ENOTDIR rather than ENOENT, so it must not be taken as leave
  // to create a key.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SecurityError::Kind::Io);
  EXPECT_EQ(testing::read_all(dir.path() / "plain"), "x");
}

TEST_F(KeystoreFixture, NoNewKeyBesideAnExistingDatabaseNorOverAKeyFile) {
  // Any content will do, as only the presence of kavro.db is looked at.
  testing::write_all(data.path() / "kavro.db", "database");
  auto r = load_or_create_db_key(keystore(), *protector());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SecurityError::Kind::DbKey);
  EXPECT_FALSE(std::filesystem::exists(keystore()));
  // With the database gone the same call must succeed, which shows that it alone caused the
  // refusal.
  std::filesystem::remove(data.path() / "kavro.db");

  auto made = load_or_create_db_key(keystore(), *protector());
  ASSERT_TRUE(made.has_value());
  const std::string content = testing::read_all(keystore());
  // Calls the writer directly, past the presence check in load_or_create_db_key, to show that
  // write_db_key refuses to overwrite by itself.
  auto again = write_db_key(SecretKey(), keystore(), *protector());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, SecurityError::Kind::Io);
  EXPECT_EQ(testing::read_all(keystore()), content);
}

TEST_F(KeystoreFixture, StaleTemporaryFileAndMissingFoldersAreHandled) {
  auto nested = data.path() / "a" / "b" / "keystore.bin";
  std::filesystem::create_directories(nested.parent_path());
  // Without the removal of stale files, the exclusive creation of the temporary file would fail on
  // this one.
  testing::write_all(nested.parent_path() / "keystore.tmp", "left by a failed run");
  auto made = load_or_create_db_key(nested, *protector());
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_FALSE(std::filesystem::exists(nested.parent_path() / "keystore.tmp"));
  // Neither "x" nor "y" exists, so both lookups give ENOENT and the folders are made only when the
  // key is written.
  auto deeper = data.path() / "x" / "y" / "keystore.bin";
  ASSERT_TRUE(load_or_create_db_key(deeper, *protector()).has_value());
  auto read = read_db_key(deeper, *protector());
  ASSERT_TRUE(read.has_value());
}

}  // namespace
}  // namespace kavro::security
