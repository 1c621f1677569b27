#include "kavro/security/user_key.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kavro/security/secrets.hpp"
#include "kavro/security/test_support.hpp"

namespace kavro::security {
namespace {

using testing::TempDir;

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool write_fd(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string read_fd(int fd) {
  std::string out;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// First starts of separate programs at the same moment, each with its own
// data folder and no user key yet, all under one fresh user data folder
// (XDG_DATA_HOME): each seals its database key under the user key, and every
// sealed key opens under the one key file left, which is whole, private and
// alone in its folder.
TEST(UserKeyFile, FirstStartsOfSeparateProgramsAtOnceShareOneWholeKey) {
  constexpr int kRounds = 25;
  constexpr int kPrograms = 3;
  const std::uint8_t plain[32] = {7, 1, 7, 2, 7, 3};
  for (int round = 0; round < kRounds; ++round) {
    TempDir home;
    const auto user_data = home.path() / "share";
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    std::vector<int> outputs;
    for (int i = 0; i < kPrograms; ++i) {
      int out[2];
      ASSERT_EQ(::pipe(out), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(go[1]);
        ::close(out[0]);
        ::setenv("XDG_DATA_HOME", user_data.c_str(), 1);
        ::unsetenv("KAVRO_SECRETS_DIR");
        char c;
        while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        auto key_file = default_user_key_file();
        if (!key_file) ::_exit(2);
        const auto data = home.path() / ("data" + std::to_string(i));
        auto protector = make_file_key_protector(*key_file, {data / "credentials.kvs", data / "keystore.bin"});
        auto sealed = protector->protect(plain);
        if (!sealed) {
          const std::string text = "ERR " + sealed.error().display();
          write_fd(out[1], text.data(), text.size());
          ::_exit(1);
        }
        write_fd(out[1], sealed->data(), sealed->size());
        ::_exit(0);
      }
      ::close(out[1]);
      children.push_back(pid);
      outputs.push_back(out[0]);
    }
    ::close(go[0]);
    ::close(go[1]);  // every program starts now
    std::vector<std::string> sealed;
    for (int i = 0; i < kPrograms; ++i) {
      sealed.push_back(read_fd(outputs[static_cast<std::size_t>(i)]));
      ::close(outputs[static_cast<std::size_t>(i)]);
      int status = 0;
      ASSERT_EQ(::waitpid(children[static_cast<std::size_t>(i)], &status, 0), children[static_cast<std::size_t>(i)]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "round " << round << ", program " << i << ": " << sealed.back();
    }
    const auto key_file = user_data / "kavro-secrets" / "user.key";
    EXPECT_EQ(names_in(key_file.parent_path()), std::vector<std::string>{"user.key"}) << round;
    struct stat st {};
    ASSERT_EQ(::lstat(key_file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    auto reader = make_file_key_protector(key_file);
    for (int i = 0; i < kPrograms; ++i) {
      const auto& blob = sealed[static_cast<std::size_t>(i)];
      auto opened = reader->unprotect(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
      ASSERT_TRUE(opened.has_value()) << "round " << round << ", program " << i << ": " << opened.error().display();
      EXPECT_EQ(opened->size(), sizeof plain);
    }
  }
}

// A program of an earlier version writes the key file in place: made empty,
// its 32 bytes a moment later. Programs starting meanwhile read that key
// once it is whole, make none of their own and keep no failure.
TEST(UserKeyFile, AKeyStillBeingWrittenInPlaceIsReadOnceWhole) {
  for (int pause_ms : {0, 20, 150}) {
    SCOPED_TRACE(pause_ms);
    TempDir keys;
    const auto key_file = keys.path() / "user.key";
    const int fd = ::open(key_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string written(32, '\0');
    for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>(0x40 + i);
    constexpr int kReaders = 4;
    std::vector<std::expected<SecretKey, SecurityError>> got(kReaders, std::unexpected(SecurityError::not_found()));
    std::vector<std::thread> readers;
    for (int i = 0; i < kReaders; ++i) {
      readers.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = detail::load_user_key(key_file, i % 2 == 0); });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    ASSERT_TRUE(write_fd(fd, written.data(), written.size()));
    ::close(fd);
    for (auto& t : readers) t.join();
    for (int i = 0; i < kReaders; ++i) {
      const auto& key = got[static_cast<std::size_t>(i)];
      ASSERT_TRUE(key.has_value()) << i << ": " << key.error().display();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(key->bytes().data()), 32), written) << i;
    }
    EXPECT_EQ(testing::read_all(key_file), written);
    EXPECT_EQ(names_in(keys.path()), std::vector<std::string>{"user.key"});
  }
}

// A whole key file of another length is still refused, naming it, and is
// left as it was; a readable key file is never made anew.
TEST(UserKeyFile, AWholeFileOfAnotherLengthIsRefusedAndKept) {
  for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
    SCOPED_TRACE(size);
    TempDir keys;
    const auto key_file = keys.path() / "user.key";
    const std::string content(size, 'k');
    testing::write_all(key_file, content);
    ::chmod(key_file.c_str(), 0600);
    for (bool create : {false, true}) {
      auto key = detail::load_user_key(key_file, create);
      ASSERT_FALSE(key.has_value());
      EXPECT_NE(key.error().display().find("user key file " + key_file.string() + " refused: not 32 bytes long"),
                std::string::npos)
          << key.error().display();
    }
    EXPECT_EQ(testing::read_all(key_file), content);
    EXPECT_EQ(names_in(keys.path()), std::vector<std::string>{"user.key"});
  }
}

}  // namespace
}  // namespace kavro::security
