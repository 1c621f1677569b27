// Words of the connectors' texts that state a fact of the platform: which
// clock the user should set. Each has the Windows wording, kept for a
// Windows build, and the wording this build shows.
#pragma once

#include <string_view>

namespace kavro::connectors::platform {

struct PlatformText {
  std::string_view windows_text;
  std::string_view linux_text;
};

// "… sincronizza {}" in the clock warnings of the credential checks.
inline constexpr PlatformText kSystemTime{"l'ora di Windows", "l'ora del sistema"};
// "… {}" in the venues' clock errors.
inline constexpr PlatformText kSystemClock{"l'orologio di Windows", "l'orologio del sistema"};

// The wording of this build.
[[nodiscard]] constexpr std::string_view text(const PlatformText& t) {
#if defined(_WIN32)
  return t.windows_text;
#else
  return t.linux_text;
#endif
}

}  // namespace kavro::connectors::platform
