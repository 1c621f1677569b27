// The maintenance commands' pieces that checks reach without the route:
// the passphrase reader and the steps restart_app takes before it hands
// over to the shell.
#pragma once

#include "kavro/args/args.hpp"
#include "kavro/core/json/value.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::shell::commands {

// A string argument straight into a SecretString (no plain copy on the way).
[[nodiscard]] args::ReadResult<security::SecretString> read_passphrase(const core::json::Value& v);

// restart_app's steps 2 to 4: copies the running syncs' ids under the map
// lock, sets each cancel flag, then checkpoints the write-ahead log under
// the writer lock; the two locks one after the other, never together.
// Errors are dropped: a restart goes on whatever happens here.
void prepare_restart(app::AppContext& ctx);

}  // namespace kavro::shell::commands
