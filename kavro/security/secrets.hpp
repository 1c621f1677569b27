// The secret back-ends of this platform and the choice between them.
//
// Two back-ends keep credentials and the key that protects the database key:
//   - "secret-service": the desktop's Secret Service (GNOME Keyring, KWallet,
//     KeePassXC...) over D-Bus, used when one answers;
//   - "file": credentials.kvs in the data folder, encrypted with
//     XChaCha20-Poly1305 under a random per-user key file kept outside the
//     data folder (default $XDG_DATA_HOME/kavro-secrets/user.key, that is
//     ~/.local/share/kavro-secrets/user.key; $KAVRO_SECRETS_DIR replaces the
//     folder). The file protects against copies of the data folder that leave
//     the key file behind; it does not protect against other programs of the
//     same user or root, which makes it weaker than a desktop secret store.
// The first open of a data folder records the back-end in
// credentials.backend; later opens use the recorded one and fail, rather
// than switch, when it is not available.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/security/credentials.hpp"
#include "kavro/security/error.hpp"
#include "kavro/security/keystore.hpp"

namespace kavro::security {

enum class SecretBackendKind { SecretService, File };

struct SecretsOptions {
  std::filesystem::path data_dir;
  // The per-user key file of the file back-end; default_user_key_file() when empty.
  std::optional<std::filesystem::path> user_key_file;
  // Used only when the data folder has no recorded back-end yet; none means
  // the Secret Service when one answers, else the file store.
  std::optional<SecretBackendKind> first_choice;
};

struct Secrets {
  SecretBackendKind kind;
  std::unique_ptr<CredentialStore> credentials;
  // Protects the database key for load_or_create_db_key.
  std::unique_ptr<KeyProtector> key_protector;
};

// $KAVRO_SECRETS_DIR/user.key, else $XDG_DATA_HOME/kavro-secrets/user.key,
// else $HOME/.local/share/kavro-secrets/user.key.
[[nodiscard]] std::expected<std::filesystem::path, SecurityError> default_user_key_file();

[[nodiscard]] std::expected<Secrets, SecurityError> open_secrets(const SecretsOptions& options);

// The back-ends themselves, for the choice above and for tests.
[[nodiscard]] bool secret_service_available();
[[nodiscard]] std::unique_ptr<CredentialStore> make_secret_service_store();
[[nodiscard]] std::unique_ptr<CredentialStore> make_file_credential_store(std::filesystem::path data_dir,
                                                                          std::filesystem::path user_key_file);
// The user key is never made anew while one of sealed_files (files sealed
// under it: the data folder's credentials.kvs and keystore.bin) exists.
[[nodiscard]] std::unique_ptr<KeyProtector> make_file_key_protector(std::filesystem::path user_key_file,
                                                                    std::vector<std::filesystem::path> sealed_files = {});
// Keeps a random key under the target "Kavro/keystore-kek" of the store. It
// is made only when absent, under an exclusive lock on lock_file when one is
// given, so two first starts cannot each store their own.
[[nodiscard]] std::unique_ptr<KeyProtector> make_store_key_protector(
    CredentialStore& store, std::optional<std::filesystem::path> lock_file = std::nullopt);

}  // namespace kavro::security
