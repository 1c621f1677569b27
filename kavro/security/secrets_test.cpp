#include "kavro/security/secrets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

using testing::TempDir;

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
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
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DefaultUserKeyFile, EnvironmentOrder) {
  struct Case {
    const char* secrets_dir;
    const char* xdg;
    const char* home;
    std::optional<std::string> expected;
  };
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
    auto s = open_secrets(opts);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    EXPECT_EQ(s->kind, SecretBackendKind::File);
    EXPECT_EQ(s->credentials->backend_name(), "file");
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
  EnvVar no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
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
  auto inside = open_secrets({data.path(), data.path() / "sub" / "user.key", SecretBackendKind::File});
  ASSERT_FALSE(inside.has_value());
  EXPECT_NE(inside.error().display().find("outside the data folder"), std::string::npos);
  auto dotted = open_secrets({data.path(), data.path() / "." / "user.key", SecretBackendKind::File});
  EXPECT_FALSE(dotted.has_value());

  testing::write_all(data.path() / "credentials.backend", "cloud\n");
  TempDir keys;
  auto unknown = open_secrets({data.path(), keys.path() / "user.key", SecretBackendKind::File});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, SecurityError::Kind::CredentialManager);
}

}  // namespace
}  // namespace kavro::security
