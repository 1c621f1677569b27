/*
 * Picks a command from a shared registry by the first one or two arguments, hands it the remaining
 * ones and returns its result as the exit status. The two print helpers give commands one output
 * form: a result line with status 0 or an "err:" line with status 1, both on stdout. The usage
 * list goes to stderr with status 2.
 */
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/core/heap.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {

// A function-local static is built on first use, so code that registers a command during static
// initialization finds the list ready.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

int dev_fail(std::string_view text) {
  std::fprintf(stdout, "err: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

int dev_ok(std::string_view line) {
  std::fprintf(stdout, "%.*s\n", static_cast<int>(line.size()), line.data());
  return 0;
}

namespace {

int usage() {
  std::fprintf(stderr, "usage: kavro-dev GROUP [NAME] ARGS...\n");
  for (const auto& c : registry()) {
    std::fprintf(stderr, "  kavro-dev %.*s%s%.*s %.*s\n", static_cast<int>(c.group.size()), c.group.data(),
                 c.name.empty() ? "" : " ", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.usage.size()), c.usage.data());
  }
  return 2;
}

}  // namespace
}  // namespace kavro::dev

int main(int argc, char** argv) {
  kavro::core::keep_freed_heap();
  using namespace kavro::dev;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "help" || args[0] == "--help") return usage();
  // A named subcommand wins over a group-only command of the same group.
  if (args.size() >= 2) {
    for (const auto& c : registry()) {
      if (c.group == args[0] && !c.name.empty() && c.name == args[1]) {
        return c.run(Args(args).subspan(2));
      }
    }
  }
  for (const auto& c : registry()) {
    if (c.group == args[0] && c.name.empty()) return c.run(Args(args).subspan(1));
  }
  return usage();
}
