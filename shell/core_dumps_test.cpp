#include "shell/core_dumps.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace kavro::shell {
namespace {

// In a child, so the test program itself keeps its limits: the child raises
// its core limit as `ulimit -c unlimited` would, forbids dumps, checks both
// settings and then crashes in a folder of its own, which must stay empty.
TEST(CoreDumps, NoLimitNoDumpableNoCoreFile) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kavro-core-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_CORE, &unlimited);
    if (!forbid_core_dumps().empty()) ::_exit(10);
    rlimit now{};
    if (::getrlimit(RLIMIT_CORE, &now) != 0 || now.rlim_cur != 0 || now.rlim_max != 0) ::_exit(11);
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::_exit(12);
    if (::chdir(dir.c_str()) != 0) ::_exit(14);
    std::signal(SIGABRT, SIG_DFL);
    ::abort();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  EXPECT_FALSE(WCOREDUMP(status));
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kavro::shell
