// Credentials kept outside the database: the map of one entry, its stored
// JSON form and the store interface. Back-ends: credential_backends.hpp.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/core/uuid.hpp"
#include "kavro/security/error.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::security {

// Largest stored form of one credential, in bytes.
inline constexpr std::size_t kMaxCredentialBlob = 2560;

// Field names to secret values, in ascending byte order of the names. Values
// are wiped when dropped or replaced; names are not secret.
class CredentialMap {
 public:
  using Storage = std::map<std::string, SecretString, std::less<>>;

  CredentialMap() = default;
  // A repeated name keeps its last value; the earlier ones are wiped.
  static CredentialMap from_pairs(std::vector<std::pair<std::string, SecretString>> pairs);

  void set(std::string name, SecretString value);
  void set(std::string name, std::string_view value) { set(std::move(name), SecretString(value)); }
  [[nodiscard]] const SecretString* get(std::string_view name) const;
  // The value, or MissingField naming the field.
  [[nodiscard]] std::expected<std::string_view, SecurityError> require(std::string_view name) const;
  bool erase(std::string_view name);

  [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }
  [[nodiscard]] bool empty() const noexcept { return fields_.empty(); }
  [[nodiscard]] Storage::const_iterator begin() const noexcept { return fields_.begin(); }
  [[nodiscard]] Storage::const_iterator end() const noexcept { return fields_.end(); }

  friend bool operator==(const CredentialMap&, const CredentialMap&) = default;

 private:
  Storage fields_;
};

// The stored form: a compact JSON object, members in ascending byte order of
// their names, every value a string. Cannot fail.
[[nodiscard]] SecretString serialize_credential_map(const CredentialMap& map);

// The stored form, or TooLarge (nothing kept) when it exceeds kMaxCredentialBlob.
[[nodiscard]] std::expected<SecretString, SecurityError> credential_blob(const CredentialMap& map);

// Reads a stored form: exactly one JSON object whose members are all strings,
// followed by nothing but white space. A repeated name keeps its last value.
// Anything else is InvalidFormat with the line and column of the fault.
[[nodiscard]] std::expected<CredentialMap, SecurityError> parse_credential_blob(std::string_view blob);

// "Kavro/account/" + the account's id in its 36-character lower-case form.
[[nodiscard]] std::string account_credential_target_name(const core::Uuid& account_id);

// One credential per target text. Implementations are safe to call from
// several threads at once.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Creates or replaces the credential of the target.
  [[nodiscard]] virtual std::expected<void, SecurityError> write(std::string_view target,
                                                                 const CredentialMap& map) = 0;
  // The stored map; NotFound when the target has none (never an empty map).
  [[nodiscard]] virtual std::expected<CredentialMap, SecurityError> read(std::string_view target) = 0;
  // Removes the credential; a target without one is success.
  [[nodiscard]] virtual std::expected<void, SecurityError> remove(std::string_view target) = 0;
  // True exactly when read succeeds.
  [[nodiscard]] bool exists(std::string_view target) { return read(target).has_value(); }
  // A short name of the back-end ("secret-service", "file").
  [[nodiscard]] virtual std::string_view backend_name() const = 0;
};

}  // namespace kavro::security
