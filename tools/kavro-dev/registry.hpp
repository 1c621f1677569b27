// kavro-dev: a developer tool over the libraries, for scripts and checks.
// It is built with the tests and never installed.
//
// Each *_cmd.cpp file registers its subcommands at static-initialisation
// time. A subcommand prints one line on success; on failure it prints
// "err: " and the error's display text and returns 1 (use dev_fail).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::dev {

using Args = std::span<const std::string_view>;
using Handler = int (*)(Args args);

struct Command {
  std::string_view group;  // first word: "decimal", "tz", "db", ...
  std::string_view name;   // second word, or "" when the group alone is the command
  std::string_view usage;  // shown by `kavro-dev help`
  Handler run;
};

std::vector<Command>& registry();

struct Registrar {
  explicit Registrar(Command c) { registry().push_back(c); }
};

// Prints "err: <text>" and returns the failing exit status.
int dev_fail(std::string_view text);
// Prints one line and returns 0.
int dev_ok(std::string_view line);

}  // namespace kavro::dev

#define KAVRO_DEV_CAT2(a, b) a##b
#define KAVRO_DEV_CAT(a, b) KAVRO_DEV_CAT2(a, b)
#define KAVRO_DEV_COMMAND(group, name, usage, fn) \
  static const ::kavro::dev::Registrar KAVRO_DEV_CAT(kavro_dev_reg_, __LINE__)({group, name, usage, fn})
