/*
 * Exercises the file-backed credential store against real folders: secrecy on disk, refusal of
 * damaged files, checks on the user key file, and several writers at once. The fixture gives a
 * test one folder for the data and another for the key, and its store() builds a new store object
 * over the same paths on each call. What one object wrote reaches another through the files, which
 * is how separate processes are imitated. The damage and key tests first write a good entry,
 * because the refusals they look for need an existing store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "kavro/security/secrets.hpp"
#include "kavro/security/store_contract.hpp"
#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

using testing::TempDir;

struct FileStoreFixture : ::testing::Test {
  TempDir data;
  TempDir secrets;
  // The fixture does not make the "kavro-secrets" folder, so the store has to create it; the
  // contract test then expects mode 0700 on it.
  std::filesystem::path key_file() const { return secrets.path() / "kavro-secrets" / "user.key"; }
  std::unique_ptr<CredentialStore> store() const { return make_file_credential_store(data.path(), key_file()); }
};

TEST_F(FileStoreFixture, ContractNoPlaintextOnDiskAndPrivateModes) {
  const std::string sentinel = "SENTINEL_9f3c1e";
  auto s = store();
  testing::check_store_contract(*s, "", sentinel);
  ASSERT_TRUE(s->write("Kavro/account/device", testing::fields({{"sk", sentinel}})).has_value());
  // A second store object (another process) reads what the first wrote.
  auto again = store()->read("Kavro/account/device");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get("sk")->view(), sentinel);

  EXPECT_TRUE(std::filesystem::exists(data.path() / "credentials.kvs"));
  EXPECT_TRUE(testing::files_containing({data.path(), secrets.path()}, sentinel).empty());
  // Entry names are held to the same rule as values: they must not be readable in the files
  // either.
  EXPECT_TRUE(testing::files_containing({data.path(), secrets.path()}, "Kavro/account/device").empty());
  EXPECT_TRUE(testing::files_not_0600(data.path()).empty());
  EXPECT_TRUE(testing::files_not_0600(secrets.path()).empty());
  EXPECT_EQ(testing::mode_of(key_file().parent_path()), 0700u);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "credentials.tmp"));
}

TEST_F(FileStoreFixture, DamagedFileIsReportedAndNeverReplaced) {
  auto s = store();
  ASSERT_TRUE(s->write("a", testing::fields({{"k", "v"}})).has_value());
  const auto kvs = data.path() / "credentials.kvs";
  std::string original = testing::read_all(kvs);

  struct Damage {
    const char* name;
    std::string content;
  };
  std::string flipped = original;
  // XOR with 1 changes one bit of the last byte, so the length and the leading magic stay right.
  flipped[flipped.size() - 1] = static_cast<char>(flipped.back() ^ 1);
  const Damage damages[] = {
      {"flipped tag byte", flipped},
      {"truncated", original.substr(0, original.size() / 2)},
      {"foreign magic", "KAVROX01" + original.substr(8)},
      {"empty", ""},
  };
  for (const auto& d : damages) {
    // The mode is set to 0600 after this, so that the content is the only thing wrong with the
    // file.
    testing::write_all(kvs, d.content);
    ::chmod(kvs.c_str(), 0600);
    auto r = s->read("a");
    ASSERT_FALSE(r.has_value()) << d.name;
    EXPECT_EQ(r.error().kind, SecurityError::Kind::CredentialManager) << d.name;
    EXPECT_FALSE(s->exists("a"));
    // A write must fail as well: starting again from an empty store would drop the entries the
    // damaged file may still hold.
    EXPECT_FALSE(s->write("b", testing::fields({{"k", "v"}})).has_value()) << d.name;
    EXPECT_FALSE(s->remove("a").has_value()) << d.name;
    EXPECT_EQ(testing::read_all(kvs), d.content) << d.name;
  }
}

TEST_F(FileStoreFixture, UserKeyFileIsCheckedAndNeverRemade) {
  auto s = store();
  ASSERT_TRUE(s->write("a", testing::fields({{"k", "v"}})).has_value());
  // Kept so that the same bytes can be put back further down, to show that the old entry opens
  // again once its key returns.
  const std::string key = testing::read_all(key_file());
  ASSERT_EQ(key.size(), 32u);

  ::chmod(key_file().c_str(), 0640);
  auto loose = s->read("a");
  ASSERT_FALSE(loose.has_value());
  EXPECT_NE(loose.error().display().find("group or others"), std::string::npos) << loose.error().display();
  ::chmod(key_file().c_str(), 0600);

  // Another user's key (another key file) cannot open the file.
  TempDir elsewhere;
  auto foreign = make_file_credential_store(data.path(), elsewhere.path() / "user.key");
  ASSERT_FALSE(foreign->read("a").has_value());
  EXPECT_FALSE(foreign->write("b", testing::fields({{"k", "v"}})).has_value());

  // A missing key with an existing store is an error, not a fresh key.
  std::filesystem::remove(key_file());
  auto missing = s->read("a");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().display().find("chiave utente mancante: " + key_file().string()), std::string::npos);
  EXPECT_FALSE(s->write("b", testing::fields({{"k", "v"}})).has_value());
  EXPECT_FALSE(std::filesystem::exists(key_file()));

  testing::write_all(key_file(), key);
  ::chmod(key_file().c_str(), 0600);
  EXPECT_TRUE(s->exists("a"));
  std::filesystem::remove(key_file());
  std::filesystem::create_symlink(elsewhere.path() / "user.key", key_file());
  EXPECT_FALSE(s->exists("a"));  // links are not followed
}

TEST_F(FileStoreFixture, ConcurrentWritersFromSeparateStoresLoseNothing) {
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w) {
    // w is captured by value because the loop changes it while the threads run. With one store per
    // thread, a lock living inside a single object would not be enough to pass.
    threads.emplace_back([this, w] {
      auto s = store();
      for (int i = 0; i < 10; ++i) {
        auto r = s->write("t" + std::to_string(w) + "-" + std::to_string(i),
                          testing::fields({{"k", std::to_string(w * 100 + i)}}));
        // A fatal assertion in a lambda leaves only that lambda, so the other threads carry on.
        ASSERT_TRUE(r.has_value()) << r.error().display();
      }
    });
  }
  for (auto& t : threads) t.join();
  auto s = store();
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 10; ++i) {
      auto r = s->read("t" + std::to_string(w) + "-" + std::to_string(i));
      ASSERT_TRUE(r.has_value()) << w << "/" << i;
      // The value follows from the name: "t2-7" must hold 2 * 100 + 7, that is "207". A mix-up is
      // thus caught as well as a loss among the 40 entries.
      EXPECT_EQ(r->get("k")->view(), std::to_string(w * 100 + i));
    }
  }
}

}  // namespace
}  // namespace kavro::security
