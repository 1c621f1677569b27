// Semantic versions (semver 2.0.0 syntax): MAJOR.MINOR.PATCH, an optional
// pre-release after "-" and optional build metadata after "+".
//
// Ordering: major, minor, patch, then the pre-release by semver precedence
// (a version with a pre-release is lower than the same version without one;
// identifiers compare numerically when both are numeric, numeric below
// alphanumeric, shorter list lower when all shared identifiers are equal),
// then the build metadata, compared the same way. Semver precedence ignores
// build metadata; the installer clean-up and the updater compare it too so
// that two distinct builds never count as the same version.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build metadata identifiers, empty when none

  [[nodiscard]] std::string to_string() const;
};

// Reads a whole text as a version; nullopt when it is not one (leading zeros
// in numeric parts, empty identifiers, characters outside [0-9A-Za-z-]).
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

[[nodiscard]] std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator==(const SemVer& a, const SemVer& b) { return compare(a, b) == 0; }
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare(a, b); }

}  // namespace kavro::core
