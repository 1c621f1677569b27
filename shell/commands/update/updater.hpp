// The updater: asks the update service whether a newer Kavro exists,
// downloads the offered package into memory and verifies its minisign
// signature, then hands it to the installation this copy can honestly do.
//
// The service, the maker's public key and the package format of this copy
// are build settings; a copy built without a host or key has no updater and
// says so. Builds with test hooks may point the feed at a loopback server
// and use another public key (--update-feed, --update-pubkey).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/app/error.hpp"

namespace kavro::shell::update {

struct UpdateSettings {
  // "https://<host>/api/v1/update/{{target}}/{{arch}}/{{current_version}}?installer={{bundle_type}}",
  // or a loopback address given to a test build; empty: not configured.
  std::string feed_template;
  std::string pubkey_base64;                // Base64 of the minisign public key file
  std::vector<std::string> download_hosts;  // besides the feed's host
  std::string bundle_type = "unknown";      // deb, appimage or unknown
  std::string current_version;
};

// The build's settings with the test overrides laid over them.
[[nodiscard]] UpdateSettings configured_update_settings();
// Test builds: a loopback feed address and the text of a public key file.
// Called once at start, before any command runs.
void set_update_test_overrides(std::optional<std::string> feed_url, std::optional<std::string> pubkey_file);

enum class UpdaterErrorKind { Signature, Transport, Other };

struct UpdaterError {
  UpdaterErrorKind kind = UpdaterErrorKind::Other;
  std::string text;  // the updater's own words
};

// The release the feed offers.
struct OfferedRelease {
  std::string version;
  std::string notes;                   // the body text as the feed gives it
  std::optional<std::string> pub_date; // a string member only
  std::string url;                     // of the package for this platform
  std::string signature;               // Base64 of the .sig file
};

// One updater per call, built from the settings with its time-out.
class Updater {
 public:
  [[nodiscard]] static std::expected<Updater, UpdaterError> build(UpdateSettings settings,
                                                                 std::chrono::seconds timeout);

  // The feed request's address with the placeholders filled in.
  [[nodiscard]] const std::string& feed_url() const { return feed_url_; }
  // The host shown when the service cannot be reached.
  [[nodiscard]] const std::string& service_host() const { return host_; }

  // None when the running version is current.
  [[nodiscard]] std::expected<std::optional<OfferedRelease>, UpdaterError> check() const;

  // The package, each received block reported with the bytes so far and
  // the announced size (Content-Length, none when missing or not a number).
  using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, UpdaterError> download(const OfferedRelease& release,
                                                                               const Progress& progress) const;

  // The package's signature holds for the configured key and names the offered version.
  [[nodiscard]] std::expected<void, UpdaterError> verify(const OfferedRelease& release,
                                                         std::span<const std::uint8_t> package) const;

  [[nodiscard]] const UpdateSettings& settings() const { return settings_; }

 private:
  UpdateSettings settings_;
  std::chrono::seconds timeout_{30};
  std::string feed_url_;
  std::string host_;
};

// Fills the feed address's placeholders, plain or percent-encoded.
[[nodiscard]] std::string fill_feed_placeholders(std::string_view templ, std::string_view version,
                                                 std::string_view bundle_type);

// How this copy installs a verified package. Unsupported verifies and
// refuses; AppImageReplace swaps the running AppImage and starts it.
enum class InstallStrategy { Unsupported, AppImageReplace };
[[nodiscard]] InstallStrategy install_strategy(std::string_view bundle_type);

// Installs the verified package. On success with AppImageReplace the new
// copy has been started and the caller ends the program.
[[nodiscard]] std::expected<void, UpdaterError> install_package(InstallStrategy strategy, const OfferedRelease& release,
                                                                std::vector<std::uint8_t> package);

// The AppError (code "update") of an updater failure; logs the warning
// "updater: <text>" on target kavro::commands::update.
[[nodiscard]] app::AppError updater_error_text(const UpdaterError& error, std::string_view service_host);

}  // namespace kavro::shell::update
