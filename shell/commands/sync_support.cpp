/*
 * Starts helper programs and turns a page path into a full website address. Both functions answer
 * through std::expected, so a command such as open_website first gets its address from
 * site_page_allowed and then passes it to launch.
 */
#include "shell/commands/sync_support.hpp"

#include <array>

#include "shell/spawn.hpp"

#ifndef KAVRO_SITE_ORIGIN
// The build may name another origin (scheme and host, https only).
#define KAVRO_SITE_ORIGIN "https://kavro.app"
#endif

namespace kavro::shell::sync_commands {

namespace {
constexpr std::string_view kSiteOrigin = KAVRO_SITE_ORIGIN;
// Pages begin with a slash and are appended as they are, so a trailing slash here would double it.
static_assert(kSiteOrigin.starts_with("https://") && !kSiteOrigin.ends_with("/"),
              "the website origin is https:// and a host, without a trailing slash");

constexpr std::array<std::string_view, 6> kSitePages = {"/",         "/privacy", "/termini",
                                                        "/download", "/supporto", "/account/password"};
}  // namespace

std::expected<void, std::string> launch(const std::vector<std::string>& argv) {
  auto pid = spawn_detached(argv);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

// Matches the whole text exactly: "/privacy" gives the origin followed by "/privacy", while
// "/privacy/" is refused.
std::expected<std::string, app::AppError> site_page_allowed(std::string_view page) {
  for (auto p : kSitePages) {
    if (p == page) return std::string(kSiteOrigin) + std::string(page);
  }
  return std::unexpected(app::AppError::invalid_input("pagina del sito non consentita"));
}

}  // namespace kavro::shell::sync_commands
