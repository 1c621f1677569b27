// Access control for the shell's own "plugin:<group>|<command>" commands.
// Pages get exactly four of them, and only in the window labelled main:
// plugin:app|version, plugin:event|listen, plugin:event|unlisten and
// plugin:window|set_theme. The program's own commands are open to every
// page of our origin in any window and never pass through here.
#pragma once

#include <string>
#include <string_view>

namespace kavro::shell {

enum class PluginAction { NotPlugin, Version, Listen, Unlisten, SetTheme, Refused };

struct AclDecision {
  PluginAction action = PluginAction::NotPlugin;
  std::string refusal;  // JSON string text when Refused
};

[[nodiscard]] AclDecision check_plugin(std::string_view name, std::string_view label);

}  // namespace kavro::shell
