// The command dispatcher and the command table.
//
// The table (command_table.cpp) is data: for each of the program's 137
// commands its name, whether it runs in the dispatcher call (Sync, on the
// main executor) or as a detached task (Async, on the workers), the managed
// values it takes and its JSON keys in reading order with their optional
// flags. Bodies attach to rows from their own files:
//
//   KAVRO_SHELL_SYNC(app_info, app_info_body);     // Outcome (*)(Call&)
//   KAVRO_SHELL_ASYNC(query_trades, query_body);   // void (*)(Call&)
//
// A row without a body answers like an unknown name ("Command X not
// found"). Names match byte for byte: rows are sorted by (length, bytes),
// so a lookup compares only names of the same length.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "shell/call.hpp"

namespace kavro::shell {

enum class Mode : std::uint8_t { Sync, Async };

// Managed values (never read from JSON), as flags.
namespace managed {
inline constexpr std::uint8_t kState = 1;      // S: AppState
inline constexpr std::uint8_t kExportLog = 2;  // L: ExportLog
inline constexpr std::uint8_t kPrintJobs = 4;  // J: PrintJobs
inline constexpr std::uint8_t kApp = 8;        // H: the application handle
}  // namespace managed

struct ArgKey {
  std::string_view key;
  bool optional = false;
};

struct CommandRow {
  std::string_view name;
  Mode mode;
  std::uint8_t managed;
  std::span<const ArgKey> keys;
};

using SyncBody = Outcome (*)(Call&);
using AsyncBody = void (*)(Call&);

// The 137 rows, in the order of the reference table.
[[nodiscard]] std::span<const CommandRow> command_table();
// The test hook rows (test_echo, ...), empty in release builds.
[[nodiscard]] std::span<const CommandRow> test_hook_table();

// Registers a body at static initialisation; mismatches (unknown name,
// wrong mode, two bodies) are reported when the dispatcher is built.
struct BodyRegistration {
  BodyRegistration(std::string_view name, SyncBody body) noexcept;
  BodyRegistration(std::string_view name, AsyncBody body) noexcept;
};

// A command outside the table with its body (benchmarks and tests).
struct ExtraCommand {
  CommandRow row;
  SyncBody sync = nullptr;
  AsyncBody async = nullptr;
};

class Dispatcher {
 public:
  // Builds the lookup over the table (and the hooks when built with them,
  // and `extra`). Panics on a body that names no row or has the wrong mode.
  explicit Dispatcher(Services services, std::span<const ExtraCommand> extra = {});

  // On the main executor. True when the name is a command with a body: the
  // call was moved out and is answered (sync) or will be (async). False
  // leaves the call untouched; the caller answers "Command X not found".
  bool dispatch(Call& call);

  [[nodiscard]] const CommandRow* find(std::string_view name) const;
  [[nodiscard]] Services& services() { return services_; }

 private:
  struct Entry {
    const CommandRow* row;
    SyncBody sync;
    AsyncBody async;
  };
  Services services_;
  std::vector<Entry> entries_;  // sorted by (length, name)
};

// "Command <name> not found"
[[nodiscard]] std::string not_found_text(std::string_view name);

}  // namespace kavro::shell

#define KAVRO_SHELL_BODY_CAT2(a, b) a##b
#define KAVRO_SHELL_BODY_CAT(a, b) KAVRO_SHELL_BODY_CAT2(a, b)
#define KAVRO_SHELL_SYNC(name, fn)                                                               \
  static const ::kavro::shell::BodyRegistration KAVRO_SHELL_BODY_CAT(kavro_body_, __LINE__){     \
      #name, static_cast<::kavro::shell::SyncBody>(fn)}
#define KAVRO_SHELL_ASYNC(name, fn)                                                              \
  static const ::kavro::shell::BodyRegistration KAVRO_SHELL_BODY_CAT(kavro_body_, __LINE__){     \
      #name, static_cast<::kavro::shell::AsyncBody>(fn)}
