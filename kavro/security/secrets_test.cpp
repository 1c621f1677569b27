/*
 * Tests the choice of back-end, the handling of the user key file and the sharing of one
 * key-encryption key, using the public functions on real files in temporary folders. Where the
 * file store is meant to work, data and user key sit in separate folders, because open_secrets
 * refuses a key inside the data folder. The checks look at the files left on disk as well as at
 * the returned values. Environment changes go through a scoped guard that puts the old values
 * back. In the long user-key test each step starts from the files the step before it left, so its
 * order matters.
 */
#include "kavro/security/secrets.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "kavro/security/store_contract.hpp"
#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

using testing::TempDir;

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A copy would restore the variable a second time, perhaps over a newer setting.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  // Empty means the variable was not set at all, which the destructor restores differently from an
  // empty value.
  std::optional<std::string> old_;
};

TEST(DefaultUserKeyFile, EnvironmentOrder) {
  struct Case {
    const char* secrets_dir;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
  // The third row shows the fallbacks: an empty KAVRO_SECRETS_DIR counts as unset and a relative
  // XDG_DATA_HOME is passed over, so HOME=/h decides and gives
  // /h/.local/share/kavro-secrets/user.key. With no variable set, the call must fail.
  const Case cases[] = {
      {"/s", "/x", "/h", "/s/user.key"},
      {nullptr, "/x", "/h", "/x/kavro-secrets/user.key"},
      {"", "relative", "/h", "/h/.local/share/kavro-secrets/user.key"},
      {nullptr, nullptr, "/h", "/h/.local/share/kavro-secrets/user.key"},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvVar a("KAVRO_SECRETS_DIR", c.secrets_dir);
    EnvVar b("XDG_DATA_HOME", c.xdg);
    EnvVar h("HOME", c.home);
    auto p = default_user_key_file();
    // Once both sides agree on having a value, *c.expected below is valid whenever p holds a path.
    ASSERT_EQ(p.has_value(), c.expected.has_value());
    if (p) {
      EXPECT_EQ(p->string(), *c.expected);
    }
  }
}

TEST(OpenSecrets, RecordsTheBackEndAndNeverSwitches) {
  TempDir data;
  TempDir keys;
  SecretsOptions opts{data.path(), keys.path() / "user.key", SecretBackendKind::File};
  {
    // The inner scope destroys this first Secrets before the folder is opened again, so the later
    // open can learn the back-end only from disk.
    auto s = open_secrets(opts);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    EXPECT_EQ(s->kind, SecretBackendKind::File);
    EXPECT_EQ(s->credentials->backend_name(), "file");
    // An empty map is enough, because the later check only asks whether the target exists.
    ASSERT_TRUE(s->credentials->write("t", CredentialMap::from_pairs({})).has_value());
    auto key = load_or_create_db_key(data.path() / "keystore.bin", *s->key_protector);
    ASSERT_TRUE(key.has_value()) << key.error().display();
  }
  EXPECT_EQ(testing::read_all(data.path() / "credentials.backend"), "file\n");
  EXPECT_EQ(testing::mode_of(data.path() / "credentials.backend"), 0600u);

  // A later open asking for the Secret Service still gets the recorded file store.
  opts.first_choice = SecretBackendKind::SecretService;
  auto again = open_secrets(opts);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, SecretBackendKind::File);
  EXPECT_TRUE(again->credentials->exists("t"));

  // A folder recorded for the Secret Service fails without one, and no file
  // store appears.
  TempDir ss_data;
  testing::write_all(ss_data.path() / "credentials.backend", "secret-service\n");
  // The guard lasts to the end of the test, so the automatic choice further down runs without the
  // bus address too.
  EnvVar no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // File is offered as first choice on purpose: the record must win even when its own back-end
  // cannot be reached.
  auto refused = open_secrets({ss_data.path(), keys.path() / "user.key", SecretBackendKind::File});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SecurityError::Kind::CredentialManager);
  EXPECT_FALSE(std::filesystem::exists(ss_data.path() / "credentials.kvs"));
  EXPECT_EQ(testing::read_all(ss_data.path() / "credentials.backend"), "secret-service\n");

  // Without a bus and without a record, the file store is chosen.
  TempDir auto_data;
  auto chosen = open_secrets({auto_data.path(), keys.path() / "user.key", std::nullopt});
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->kind, SecretBackendKind::File);
}

TEST(OpenSecrets, RefusesKeyInsideDataFolderAndUnknownRecords) {
  TempDir data;
  // The folder "sub" does not exist, so the refusal must also work for a path that is not on disk
  // yet.
  auto inside = open_secrets({data.path(), data.path() / "sub" / "user.key", SecretBackendKind::File});
  ASSERT_FALSE(inside.has_value());
  EXPECT_NE(inside.error().display().find("outside the data folder"), std::string::npos);
  // The "." makes the parent path differ as text from the data folder although it is the same
  // place.
  auto dotted = open_secrets({data.path(), data.path() / "." / "user.key", SecretBackendKind::File});
  EXPECT_FALSE(dotted.has_value());

  // An unknown name in the record is an error even though a usable first choice is given.
  testing::write_all(data.path() / "credentials.backend", "cloud\n");
  TempDir keys;
  auto unknown = open_secrets({data.path(), keys.path() / "user.key", SecretBackendKind::File});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, SecurityError::Kind::CredentialManager);
}

// The file back-end's user key against what can happen to its file: gone,
// swapped for another key, replaced by a link. Each case has its error text,
// no new key appears, and the files sealed under the key stay byte for byte.
TEST(OpenSecrets, UserKeyMissingSwappedOrLinkedNeverBecomesANewKey) {
  TempDir data;
  TempDir keys;
  const auto key_file = keys.path() / "user.key";
  const auto kvs = data.path() / "credentials.kvs";
  const auto keystore = data.path() / "keystore.bin";
  // This one object serves the whole test while the files change beneath it. The failures expected
  // below come about only if the store and the protector go back to the key file on each call
  // instead of keeping the key in memory.
  auto s = open_secrets({data.path(), key_file, SecretBackendKind::File});
  ASSERT_TRUE(s.has_value()) << s.error().display();
  ASSERT_TRUE(s->credentials->write("Kavro/a", testing::fields({{"k", "v"}})).has_value());
  auto made = load_or_create_db_key(keystore, *s->key_protector);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  // Taken while everything is intact; key_bytes is also used later to put the right key back.
  const std::string key_bytes = testing::read_all(key_file);
  const std::string kvs_bytes = testing::read_all(kvs);
  const std::string keystore_bytes = testing::read_all(keystore);
  // The text missing_key builds when no dependent file is named; the cases that name one add the
  // part in brackets.
  const std::string missing = "credential store: chiave utente mancante: " + key_file.string();
  const auto unchanged = [&] {
    EXPECT_EQ(testing::read_all(keystore), keystore_bytes);
    // One step moves credentials.kvs aside, so it is compared only when present. keystore.bin must
    // be back in place before each call.
    if (std::filesystem::exists(kvs)) {
      EXPECT_EQ(testing::read_all(kvs), kvs_bytes);
    }
  };

  // Missing, with both sealed files present.
  std::filesystem::remove(key_file);
  auto read = s->credentials->read("Kavro/a");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), missing);
  auto wrote = s->credentials->write("Kavro/b", testing::fields({{"k", "v"}}));
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().display(), missing);
  auto db_key = read_db_key(keystore, *s->key_protector);
  ASSERT_FALSE(db_key.has_value());
  // The prefix is left out of the search, as this error comes through read_db_key and need not
  // start the same way.
  EXPECT_NE(db_key.error().display().find("chiave utente mancante: " + key_file.string()), std::string::npos)
      << db_key.error().display();
  EXPECT_FALSE(std::filesystem::exists(key_file));
  unchanged();

  // Missing, with only the key store left: a credential write used to make a
  // new key here, which could never open the key store again.
  std::filesystem::rename(kvs, data.path() / "credentials.kvs.aside");
  // With credentials.kvs gone, the write would need a new user key, and load_user_key stops at the
  // existing keystore.bin and names it.
  wrote = s->credentials->write("Kavro/b", testing::fields({{"k", "v"}}));
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().display(), missing + " (" + keystore.string() +
                                         " è protetto da quella chiave: nessuna nuova chiave viene creata)");
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_FALSE(std::filesystem::exists(kvs));
  unchanged();

  // Missing, with only the credentials left: no new key store key either.
  std::filesystem::rename(data.path() / "credentials.kvs.aside", kvs);
  std::filesystem::rename(keystore, data.path() / "keystore.bin.aside");
  // The key store path is new, so a database key would have to be made and sealed; credentials.kvs
  // in the data folder still blocks a new user key.
  auto fresh = load_or_create_db_key(data.path() / "other" / "keystore.bin", *s->key_protector);
  ASSERT_FALSE(fresh.has_value());
  EXPECT_NE(fresh.error().display().find(missing + " (" + kvs.string() + " è protetto"), std::string::npos)
      << fresh.error().display();
  EXPECT_FALSE(std::filesystem::exists(key_file));
  EXPECT_FALSE(std::filesystem::exists(data.path() / "other" / "keystore.bin"));
  std::filesystem::rename(data.path() / "keystore.bin.aside", keystore);
  unchanged();

  // Swapped for another valid key file: refused, and left as it is.
  const std::string other(32, '\x5a');
  // The replacement has the 32 bytes and, after chmod, the mode that read_key_fd demands, so the
  // mismatch shows only when the sealed data fails to authenticate. Without chmod the umask could
  // leave it readable by others, and it would be refused for that instead.
  testing::write_all(key_file, other);
  ::chmod(key_file.c_str(), 0600);
  read = s->credentials->read("Kavro/a");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(),
            "credential store: file store: credentials.kvs cannot be opened: authentication failed (another user's "
            "key or damaged data)");
  EXPECT_FALSE(s->credentials->write("Kavro/b", testing::fields({{"k", "v"}})).has_value());
  db_key = read_db_key(keystore, *s->key_protector);
  ASSERT_FALSE(db_key.has_value());
  EXPECT_EQ(db_key.error().kind, SecurityError::Kind::DbKey);
  EXPECT_EQ(testing::read_all(key_file), other);
  unchanged();

  // A link to the right key is still refused, naming the file.
  testing::write_all(keys.path() / "real.key", key_bytes);
  ::chmod((keys.path() / "real.key").c_str(), 0600);
  std::filesystem::remove(key_file);
  // The target has the right bytes and mode, so the link alone causes the refusal: O_NOFOLLOW
  // makes open fail with ELOOP, which load_user_key turns into this text.
  std::filesystem::create_symlink(keys.path() / "real.key", key_file);
  const std::string linked = "credential store: user key file " + key_file.string() + " refused: a symbolic link";
  read = s->credentials->read("Kavro/a");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().display(), linked);
  wrote = s->credentials->write("Kavro/b", testing::fields({{"k", "v"}}));
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().display(), linked);
  db_key = read_db_key(keystore, *s->key_protector);
  ASSERT_FALSE(db_key.has_value());
  EXPECT_NE(db_key.error().display().find(linked.substr(std::string("credential store: ").size())), std::string::npos)
      << db_key.error().display();
  EXPECT_TRUE(std::filesystem::is_symlink(key_file));
  unchanged();

  // A linked key store is refused naming it.
  std::filesystem::remove(key_file);
  // The link had to go first, as writing through it would have changed real.key and left the link
  // standing.
  testing::write_all(key_file, key_bytes);
  ::chmod(key_file.c_str(), 0600);
  // The user key is right again and the content is the valid key store, so only the link can
  // explain the refusal.
  std::filesystem::rename(keystore, data.path() / "keystore.real");
  std::filesystem::create_symlink(data.path() / "keystore.real", keystore);
  db_key = read_db_key(keystore, *s->key_protector);
  ASSERT_FALSE(db_key.has_value());
  EXPECT_EQ(db_key.error().display(), "I/O: " + keystore.string() + " is a symbolic link: refused");
  EXPECT_EQ(testing::read_all(data.path() / "keystore.real"), keystore_bytes);

  // With the right key back everything opens again.
  std::filesystem::remove(keystore);
  std::filesystem::rename(data.path() / "keystore.real", keystore);
  auto back = read_db_key(keystore, *s->key_protector);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  // Equality with the key made at the start shows that the refused calls did not replace the
  // database key.
  EXPECT_TRUE(*back == made->key);
  EXPECT_TRUE(s->credentials->read("Kavro/a").has_value());
}

// Two first starts at once: the key-encryption key is made once, and every
// key sealed by either start opens under the key that was kept.
TEST(StoreKeyProtector, FirstStartsAtOnceShareOneKey) {
  TempDir data;
  TempDir keys;
  const auto lock = data.path() / "keystore-kek.lock";
  // Repeating gives a race more chances to show. Removing the target makes each round a first
  // start again, while the folders carry over.
  for (int round = 0; round < 5; ++round) {
    auto store = make_file_credential_store(data.path(), keys.path() / "user.key");
    (void)store->remove("Kavro/keystore-kek");
    constexpr int kStarts = 6;
    // Each thread writes only its own preallocated slot, so no mutex is needed, and join makes the
    // results visible to the checks.
    std::vector<std::optional<SecretBytes>> sealed(kStarts);
    std::vector<std::thread> starts;
    const std::uint8_t plain[4] = {1, 2, 3, 4};
    for (int i = 0; i < kStarts; ++i) {
      starts.emplace_back([&, i] {
        // Every thread has its own store object, as separate programs would, so they meet only in
        // the files and the lock.
        auto own = make_file_credential_store(data.path(), keys.path() / "user.key");
        auto blob = make_store_key_protector(*own, lock)->protect(plain);
        // A failed protect leaves the slot empty, which the assertion after the joins reports with
        // round and index.
        if (blob.has_value()) sealed[static_cast<std::size_t>(i)] = std::move(*blob);
      });
    }
    for (auto& t : starts) t.join();
    auto reader = make_store_key_protector(*store);
    for (int i = 0; i < kStarts; ++i) {
      ASSERT_TRUE(sealed[static_cast<std::size_t>(i)].has_value()) << round << "/" << i;
      // Had two starts each stored a key, the blobs sealed under the overwritten one would fail to
      // open here.
      auto opened = reader->unprotect(sealed[static_cast<std::size_t>(i)]->span());
      ASSERT_TRUE(opened.has_value()) << round << "/" << i << ": " << opened.error().display();
      EXPECT_EQ(opened->size(), 4u);
    }
  }
}

}  // namespace
}  // namespace kavro::security
