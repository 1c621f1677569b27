// Reading an account's settings and stored credential fields, with uniform
// parsing and Italian errors, and three small rules shared by providers.
// A setting of the wrong JSON type is never an error: it reads as absent,
// false or empty.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/connectors/connector/connector.hpp"

namespace kavro::connectors {

// A string setting, trimmed; empty gives absent.
[[nodiscard]] std::optional<std::string> setting_text(const SyncRequest& request, std::string_view key);
// true/false, or a text 1, si, sì, yes, true (trimmed, any ASCII case); everything else false.
[[nodiscard]] bool setting_flag(const SyncRequest& request, std::string_view key);
// A text split at , ; space and LF, or an array's strings; upper case, sorted, without repeats.
[[nodiscard]] std::vector<std::string> setting_list(const SyncRequest& request, std::string_view key);
// The "demo" flag, or an "environment" of demo.
[[nodiscard]] bool is_demo_environment(const SyncRequest& request);

// A stored, non-empty credential; Config "credenziale '{}' mancante" otherwise.
[[nodiscard]] std::expected<std::string_view, ConnectorError> credential_field(const SyncRequest& request,
                                                                              std::string_view key);
// InvalidCredentials "campo '{}' mancante" naming the label when absent or
// empty. The text stays inside the map (valid while it lives).
[[nodiscard]] std::expected<std::string_view, ConnectorError> required_credential(
    const security::CredentialMap& credentials, std::string_view key, std::string_view label);

// The rights as stored in the account settings ("verifiedPermissions") and
// sent to the interface: {rawPermissions, canRead, canTrade, canWithdraw,
// canTransfer, notes}, an unknown right as null.
[[nodiscard]] core::json::Value key_permissions_value(const KeyPermissions& permissions);
// Whether the key may trade, withdraw or transfer: an explicit true only;
// an unknown right does not count.
[[nodiscard]] bool allows_more_than_reading(const KeyPermissions& permissions);

struct ApiCredentials {
  std::string api_key;
  std::string api_secret;
  std::string passphrase;
  // Filled by the provider's signer when it needs them.
  std::string extra_a;
  std::string extra_b;
};

[[nodiscard]] ApiCredentials credentials_from_parts(std::string_view key, std::string_view secret,
                                                    std::string_view passphrase);

struct SignedPassphraseCredentials {
  std::string api_key;
  std::string api_secret;
  std::string signed_passphrase;  // Base64 of HMAC-SHA256(secret, passphrase)
  std::string key_version;
  std::string extra;              // the caller's value, unchanged
};

[[nodiscard]] std::expected<SignedPassphraseCredentials, ConnectorError> read_api_credentials(
    const SyncRequest& request, std::string_view key_version, std::string extra);

using CodeLabels = std::map<std::string, std::string, std::less<>>;

// "first: second", or the one label found, or absent.
[[nodiscard]] std::optional<std::string> code_pair_label(const CodeLabels& first_table, const CodeLabels& second_table,
                                                         std::string_view first, std::string_view second);

// Whether a MetaTrader deal closed at its stop ("[sl") or target ("[tp"),
// read from its comment when the current value is unknown.
[[nodiscard]] std::optional<bool> mt_exit_reason_from_comment(std::optional<bool> current,
                                                              std::optional<std::string_view> comment);

}  // namespace kavro::connectors
