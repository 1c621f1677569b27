// The Secret Service back-end through libsecret. Each credential is one item
// of the default (persistent) collection with the attributes application
// "kavro", target and user "Kavro"; its secret is the credential blob.

#include <libsecret/secret.h>

#include <cstdlib>
#include <mutex>

#include "kavro/security/secrets.hpp"

namespace kavro::security {

namespace {

constexpr const char* kUser = "Kavro";
constexpr const char* kComment = "Kavro read-only provider credential";

// Built once, on the first call, and kept for the life of the process, so the returned pointer
// stays valid. The initialisation of a function-local static is thread-safe.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.kavro.Credential";
    // With no flags set, a lookup also matches on the schema name, so items stored under another
    // name are not found.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // A null name ends the attribute list.
    s.attributes[4] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Takes ownership of error and frees it after copying its message; the caller must not touch it
// again. Null is accepted: the text is then just the prefix and what, as in "Secret Service: store
// failed".
SecurityError service_error(GError* error, const char* what) {
  std::string text = std::string("Secret Service: ") + what;
  if (error != nullptr) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return SecurityError::credential_manager(text);
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<void, SecurityError> write(std::string_view target_view, const CredentialMap& map) override {
    auto blob = credential_blob(map);
    if (!blob.has_value()) {
      return std::unexpected(blob.error());
    }
    // libsecret reads NUL-terminated strings, which a string_view does not promise, hence the
    // copy.
    std::string target(target_view);
    std::string label = "Kavro: " + target;
    GError* error = nullptr;
    std::lock_guard guard(mutex_);
    // An item with the same attributes is updated, so a second write to a target replaces its
    // secret. The final null ends the variable argument list.
    gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             blob->c_str(), nullptr, &error, "application", "kavro", "target",
                                             target.c_str(), "user", kUser, "comment", kComment, nullptr);
    if (!ok || error != nullptr) {
      return std::unexpected(service_error(error, "store failed"));
    }
    return {};
  }

  std::expected<CredentialMap, SecurityError> read(std::string_view target_view) override {
    std::string target(target_view);
    GError* error = nullptr;
    std::lock_guard guard(mutex_);
    // Non-pageable memory, wiped again by secret_password_free.
    gchar* secret = secret_password_lookup_nonpageable_sync(credential_schema(), nullptr, &error, "application",
                                                            "kavro", "target", target.c_str(), "user", kUser, nullptr);
    // error is examined before secret, since a null secret without an error means that no item
    // matched.
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return std::unexpected(service_error(error, "lookup failed"));
    }
    if (secret == nullptr) {
      return std::unexpected(SecurityError::not_found());
    }
    // Parsed before the free, because the blob is read straight from libsecret's buffer. A parse
    // failure is returned as it is.
    auto map = parse_credential_blob(secret);
    secret_password_free(secret);
    return map;
  }

  std::expected<void, SecurityError> remove(std::string_view target_view) override {
    std::string target(target_view);
    GError* error = nullptr;
    std::lock_guard guard(mutex_);
    // FALSE without an error means there was nothing to remove.
    secret_password_clear_sync(credential_schema(), nullptr, &error, "application", "kavro", "target",
                               target.c_str(), "user", kUser, nullptr);
    // Only error decides the result, so removing an absent target succeeds.
    if (error != nullptr) {
      return std::unexpected(service_error(error, "clear failed"));
    }
    return {};
  }

  std::string_view backend_name() const override { return "secret-service"; }

 private:
  // Lets one thread at a time talk to the service through this store; other stores and processes
  // are not held back.
  std::mutex mutex_;
};

}  // namespace

bool secret_service_available() {
  // Without a session bus libsecret would try to start one through X11;
  // there is then no desktop secret store to find.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    return false;
  }
  GError* error = nullptr;
  // Opening a session as part of the probe means that true stands for a service that secrets can
  // be exchanged with, not just a name on the bus.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
  }
  if (service == nullptr) {
    return false;
  }
  g_object_unref(service);
  return true;
}

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace kavro::security
