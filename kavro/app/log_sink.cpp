/*
 * Makes one registered spdlog logger, writing to standard error, the process default; repeated
 * calls reuse it.
 */
#include "kavro/app/log_sink.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kavro::app {

void send_logs_to_stderr() {
  auto logger = spdlog::get("kavro-stderr");
  if (!logger) logger = spdlog::stderr_logger_mt("kavro-stderr");
  spdlog::set_default_logger(logger);
}

}  // namespace kavro::app
