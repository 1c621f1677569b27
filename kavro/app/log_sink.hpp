// Where the application layer's log lines go when no program has set up
// logging (developer tools, tests): standard error, so that standard output
// carries only a tool's results.
#pragma once

namespace kavro::app {

// Replaces the default logger with one writing to standard error.
void send_logs_to_stderr();

}  // namespace kavro::app
