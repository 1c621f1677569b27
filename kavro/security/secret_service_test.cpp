// The Secret Service back-end against a real GNOME Keyring on a private
// session bus. The outer test starts dbus-run-session with a headless,
// unlocked gnome-keyring-daemon and a scratch HOME, and runs this binary's
// SecretServiceSession tests inside it; they skip when run on their own.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kavro/security/secrets.hpp"
#include "kavro/security/store_contract.hpp"
#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

// Set to 1 by the outer test for the inner process; its presence alone decides what in_session
// returns.
constexpr const char* kInSession = "KAVRO_TEST_SECRET_SERVICE_SESSION";
const std::string kSentinel = "SENTINEL_5ecre7_ss";

bool in_session() { return std::getenv(kInSession) != nullptr; }

// name goes into a shell command unquoted, so it must be a plain word.
bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// status receives the raw wait status from pclose, to be read with WIFEXITED and WEXITSTATUS, or
// -1 when popen fails. Only standard output is captured, so callers add 2>&1 where they want
// errors too.
std::string run(const std::string& cmd, int* status) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    *status = ::pclose(p);
  } else {
    *status = -1;
  }
  return out;
}

TEST(SecretService, PassesInPrivateSession) {
  if (in_session()) {
    GTEST_SKIP() << "already inside the private session";
  }
  for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"}) {
    if (!have_tool(tool)) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  testing::TempDir home;
  char self[4096];
  // readlink adds no terminator, so one byte is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  // The inner shell gets this binary's path as $0 and replaces itself with it, so the tests' exit
  // status becomes the shell's. Clearing XDG_DATA_HOME makes the keyring files land under the
  // scratch HOME, where the scan at the end looks. The paths stand inside single quotes and must
  // contain none.
  std::string cmd = "cd '" + home.path().string() + "' && env -u XDG_DATA_HOME -u XDG_RUNTIME_DIR HOME='" +
                    home.path().string() + "' " + kInSession +
                    "=1 timeout 120 dbus-run-session -- sh -c '"
                    "printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || exit 97; "
                    "exec \"$0\" --gtest_filter=SecretServiceSession.*' '" +
                    std::string(self) + "' 2>&1";
  int status = 0;
  std::string out = run(cmd, &status);
  // 97 is the code the shell script above uses when the daemon fails to start, which keeps that
  // case apart from failing tests.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 97) {
    GTEST_SKIP() << "gnome-keyring-daemon could not start headless here:\n" << out;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  // Exit status 0 alone proves little: googletest also returns it when tests skip. The count has
  // to follow the number of SecretServiceSession tests in this file.
  EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  // The keyring files written under HOME never hold a secret in the clear.
  EXPECT_TRUE(testing::files_containing({home.path()}, kSentinel).empty());
}

TEST(SecretServiceSession, StoreContract) {
  if (!in_session()) GTEST_SKIP() << "runs inside SecretService.PassesInPrivateSession";
  ASSERT_TRUE(secret_service_available());
  auto store = make_secret_service_store();
  EXPECT_EQ(store->backend_name(), "secret-service");
  testing::check_store_contract(*store, "", kSentinel);

  // The item carries its attributes; a blob another program wrote in a
  // foreign shape reads as InvalidFormat and does not exist.
  ASSERT_TRUE(store->write("T-attrs", testing::fields({{"a", kSentinel}})).has_value());
  int status = 0;
  // secret-tool reads the item independently of this back-end, so the label and attributes are
  // checked as other programs see them.
  std::string found = run("secret-tool search --all application kavro target T-attrs 2>&1", &status);
  EXPECT_NE(found.find("attribute.user = Kavro"), std::string::npos) << found;
  EXPECT_NE(found.find("label = Kavro: T-attrs"), std::string::npos) << found;
  // The value 1 is a JSON number where credential fields hold strings. The attributes match what
  // read looks up, so the item is found and then fails to parse.
  run("printf '{\"a\":1}' | secret-tool store --label=x xdg:schema org.kavro.Credential application kavro "
      "target T-foreign user Kavro",
      &status);
  ASSERT_EQ(status, 0);
  auto foreign = store->read("T-foreign");
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind, SecurityError::Kind::InvalidFormat);
  EXPECT_FALSE(store->exists("T-foreign"));
  // Removal goes by attributes and does not parse the blob, so an unreadable item can still be
  // deleted.
  EXPECT_TRUE(store->remove("T-foreign").has_value());
}

TEST(SecretServiceSession, KeyStoreUnderTheServiceKey) {
  if (!in_session()) GTEST_SKIP() << "runs inside SecretService.PassesInPrivateSession";
  testing::TempDir data;
  auto store = make_secret_service_store();
  // The first call makes the key-encryption key through protect; the second finds it in the same
  // store, so the same database key comes back.
  auto first = load_or_create_db_key(data.path() / "keystore.bin", *make_store_key_protector(*store));
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_TRUE(first->created);
  auto second = load_or_create_db_key(data.path() / "keystore.bin", *make_store_key_protector(*store));
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_FALSE(second->created);
  EXPECT_TRUE(second->key == first->key);
  // Without the service's key the file does not open.
  ASSERT_TRUE(store->remove("Kavro/keystore-kek").has_value());
  // unprotect looks the key up without creating one, so the loss surfaces as an error instead of a
  // fresh key that could not open the file.
  auto lost = read_db_key(data.path() / "keystore.bin", *make_store_key_protector(*store));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind, SecurityError::Kind::DbKey);
}

TEST(SecretServiceSession, FirstOpenChoosesAndRecordsTheService) {
  if (!in_session()) GTEST_SKIP() << "runs inside SecretService.PassesInPrivateSession";
  testing::TempDir data;
  testing::TempDir keys;
  // No back-end is recorded or preferred here, so open_secrets probes and picks the service.
  auto s = open_secrets({data.path(), keys.path() / "user.key", std::nullopt});
  ASSERT_TRUE(s.has_value()) << s.error().display();
  EXPECT_EQ(s->kind, SecretBackendKind::SecretService);
  EXPECT_EQ(testing::read_all(data.path() / "credentials.backend"), "secret-service\n");
  ASSERT_TRUE(s->credentials->write("T-open", testing::fields({{"k", kSentinel}})).has_value());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "credentials.kvs"));
  EXPECT_TRUE(testing::files_containing({data.path(), keys.path()}, kSentinel).empty());
  EXPECT_TRUE(s->credentials->remove("T-open").has_value());
}

}  // namespace
}  // namespace kavro::security
