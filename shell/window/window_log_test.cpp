#include <gtest/gtest.h>

#include "shell/logging.hpp"

namespace kavro::shell {
namespace {

// The window toolkit ("gtk": GLib and GTK) and the web view ("webkit") log
// warnings and errors by default; KAVRO_LOG=debug lets everything through.
TEST(WindowLogFilter, ToolkitAndWebViewAtWarnByDefault) {
  const LogFilter f = LogFilter::default_filter();
  for (const char* target : {"gtk", "webkit"}) {
    EXPECT_FALSE(f.enabled(target, spdlog::level::info)) << target;
    EXPECT_TRUE(f.enabled(target, spdlog::level::warn)) << target;
    EXPECT_TRUE(f.enabled(target, spdlog::level::err)) << target;
  }
  EXPECT_TRUE(f.enabled("kavro::shell::window", spdlog::level::info));
  const LogFilter debug = LogFilter::from_env("debug");
  EXPECT_TRUE(debug.enabled("gtk", spdlog::level::debug));
  EXPECT_TRUE(debug.enabled("webkit", spdlog::level::debug));
}

}  // namespace
}  // namespace kavro::shell
