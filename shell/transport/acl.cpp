/*
 * Sorts a command name into not a plugin command, one of the permitted actions, or a refusal with
 * its JSON text. The group is checked before the window label, so an unknown group reads "not
 * found" in every window.
 */
#include "shell/transport/acl.hpp"

#include <array>

#include "shell/call.hpp"
#include "shell/transport/security.hpp"

namespace kavro::shell {

AclDecision check_plugin(std::string_view name, std::string_view label) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return {};
  std::string_view rest = name.substr(kPrefix.size());
  // "plugin:window|set_theme" gives "window"; without a '|' find returns npos and the whole rest
  // is the group.
  std::string_view group = rest.substr(0, rest.find('|'));
  // The shell's command groups; any other names no facility.
  static constexpr std::array<std::string_view, 13> kGroups = {
      "app",    "event",   "image",  "menu",         "path",   "resources",      "tray",
      "webview", "window", "dialog", "updater", "window-state", "single-instance"};
  bool known = false;
  for (auto g : kGroups) known = known || g == group;
  if (!known) return {PluginAction::Refused, Outcome::text("plugin " + std::string(group) + " not found").json};
  if (label == kMainLabel) {
    // Whole names are compared, so a longer name or other letter case falls through to the
    // refusal.
    if (name == "plugin:app|version") return {PluginAction::Version, {}};
    if (name == "plugin:event|listen") return {PluginAction::Listen, {}};
    if (name == "plugin:event|unlisten") return {PluginAction::Unlisten, {}};
    if (name == "plugin:window|set_theme") return {PluginAction::SetTheme, {}};
  }
  return {PluginAction::Refused, Outcome::text("Command " + std::string(name) + " not allowed by ACL").json};
}

}  // namespace kavro::shell
