/*
 * Runs the file steps of backups and restores on raw POSIX descriptors and returns each failure as
 * its errno value in the generic category. A written file counts as done only after its bytes, the
 * fsync and the close have each succeeded. Renaming and syncing a folder are steps of their own,
 * so making a replacement last takes the caller a write, a rename and a sync_dir, in that order.
 */
#include "kavro/app/backup/backup_fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace kavro::app::backup {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// write may take fewer bytes than asked, so the pointer and the count move on by what it took: 100
// bytes accepted as 60 and then 40 need two rounds. A call stopped by a signal is repeated.
std::error_code write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  std::error_code close_now() {
    const int rc = ::close(fd_);
    // Cleared so that the destructor does not close the same number again, which another open may
    // have been given by then.
    fd_ = -1;
    return rc == 0 ? std::error_code() : last_error();
  }

 private:
  int fd_;
};

class PosixFs final : public BackupFs {
 public:
  std::error_code write_with_header(const std::filesystem::path& dest, std::span<const std::uint8_t> header,
                                    const std::filesystem::path& body) override {
    // Opened before the destination is created, so an unreadable body leaves no new file.
    Fd in(::open(body.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.ok()) return last_error();
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.ok()) return last_error();
    if (auto ec = write_all(out.get(), header.data(), header.size())) return ec;
    std::array<std::uint8_t, 1 << 16> buf{};
    for (;;) {
      const ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      if (auto ec = write_all(out.get(), buf.data(), static_cast<std::size_t>(n))) return ec;
    }
    if (::fsync(out.get()) != 0) return last_error();
    return out.close_now();
  }
  std::error_code write_text(const std::filesystem::path& dest, std::string_view text) override {
    Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.ok()) return last_error();
    if (auto ec = write_all(out.get(), text.data(), text.size())) return ec;
    if (::fsync(out.get()) != 0) return last_error();
    return out.close_now();
  }
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
  }
  std::error_code remove(const std::filesystem::path& p) override {
    if (::unlink(p.c_str()) == 0 || errno == ENOENT) return {};
    return last_error();
  }
  std::error_code remove_all(const std::filesystem::path& p) override {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    return ec;
  }
  std::error_code sync_dir(const std::filesystem::path& dir) override {
    // A bare file name has an empty parent path, which stands for the current folder.
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) return last_error();
    if (::fsync(fd.get()) != 0) return last_error();
    return {};
  }
};

}  // namespace

BackupFs& posix_backup_fs() {
  static PosixFs fs;
  return fs;
}

}  // namespace kavro::app::backup
