/*
 * Reads and writes small secret files with direct POSIX calls, so that links, partial writes and
 * crashes have defined outcomes. A write goes to a temporary file, is synced and closed, takes its
 * final name in one step, and then the folder is synced; this order must be kept. A read checks
 * the opened descriptor rather than the path and collects the data in a buffer that is bounded by
 * the caller's limit. Failures come back as SecurityError values, in most places built from errno
 * before another call can change it.
 */
#include "kavro/security/fs_private.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kavro::security::detail {

namespace {

// Sole owner of a descriptor, closing it on every way out of a scope. A negative value means there
// is nothing to close, so the result of a failed open can be wrapped directly.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now and reports the result.
  int close() {
    int r = ::close(fd_);
    // Without this the destructor would close the number a second time, and it may by then belong
    // to another open file.
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

std::expected<void, SecurityError> sync_folder(const std::filesystem::path& dir) {
  // The parent path of a bare file name such as "x.bin" is empty, which stands for the current
  // folder.
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return std::unexpected(SecurityError::io(errno));
  }
  // EINVAL is let through because some file systems do not support syncing a folder.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) {
    return std::unexpected(SecurityError::io(errno));
  }
  return {};
}

}  // namespace

std::expected<SecretBytes, SecurityError> read_private_file(const std::filesystem::path& path, std::size_t max_size) {
  // O_NOFOLLOW concerns only the last part of the path; links among the parent folders are still
  // followed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP) {
      return std::unexpected(SecurityError::io_text(path.string() + " is a symbolic link: refused"));
    }
    return std::unexpected(SecurityError::io(errno));
  }
  struct stat st {};
  // Asking about the descriptor ensures that the file checked is the file read, even if the path
  // is changed meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(SecurityError::io(errno));
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(SecurityError::io_text(path.string() + " is not a regular file"));
  }
  if (static_cast<std::size_t>(st.st_size) > max_size) {
    return std::unexpected(SecurityError::invalid_format(path.filename().string() + " is larger than expected"));
  }
  SecretBytes data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  // Holds secret bytes in passing, so the exits from here on wipe it.
  std::uint8_t chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      wipe(chunk, sizeof chunk);
      return std::unexpected(SecurityError::io(e));
    }
    if (n == 0) break;
    data.append(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(n)));
    // Checked again because the file can grow after fstat; at most one chunk beyond the limit is
    // ever taken in.
    if (data.size() > max_size) {
      wipe(chunk, sizeof chunk);
      return std::unexpected(SecurityError::invalid_format(path.filename().string() + " is larger than expected"));
    }
  }
  wipe(chunk, sizeof chunk);
  return data;
}

std::expected<void, SecurityError> create_folders(const std::filesystem::path& dir) {
  if (dir.empty()) {
    return {};
  }
  std::filesystem::path current;
  for (const auto& part : dir) {
    // For "/a/b" this tries "/", "/a" and "/a/b" in turn; parts already there answer EEXIST and
    // are passed over.
    current /= part;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(SecurityError::io(errno));
    }
  }
  struct stat st {};
  // EEXIST is also the answer for a plain file, so the final path is checked here. stat follows
  // links, so a link to a folder is accepted.
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(SecurityError::io(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(SecurityError::io(ENOTDIR));
  }
  return {};
}

std::expected<void, SecurityError> write_private_file(const std::filesystem::path& path,
                                                      const std::filesystem::path& temp_path,
                                                      std::span<const std::uint8_t> data, Replace replace) {
  if (replace == Replace::Never) {
    // An early answer that spares the writing; the final rename or link is what enforces the rule
    // if the name is taken in between.
    auto present = entry_exists(path);
    if (present.has_value()) {
      return std::unexpected(SecurityError::io(EEXIST));
    }
    if (present.error().os_code != ENOENT) {
      return std::unexpected(present.error());
    }
  }
  // O_EXCL below refuses an existing name, so a leftover would otherwise block every later write.
  if (::unlink(temp_path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(SecurityError::io(errno));
  }
  {
    Fd fd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      return std::unexpected(SecurityError::io(errno));
    }
    std::size_t done = 0;
    while (done < data.size()) {
      // write may take fewer bytes than asked: if 4096 of 10000 are taken, the next round starts
      // at offset 4096 with 5904 left.
      ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::unlink(temp_path.c_str());
        return std::unexpected(SecurityError::io(e));
      }
      done += static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file. Closing by hand lets an error reported at close count as a failed write.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
      int e = errno;
      ::unlink(temp_path.c_str());
      return std::unexpected(SecurityError::io(e));
    }
  }
  if (replace == Replace::Allow) {
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
      return std::unexpected(SecurityError::io(errno));
    }
  } else if (::renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return std::unexpected(SecurityError::io(errno));
    }
    // The file system cannot rename without replacing: a hard link fails
    // when the name is taken, which gives the same guarantee.
    if (::link(temp_path.c_str(), path.c_str()) != 0) {
      return std::unexpected(SecurityError::io(errno));
    }
    ::unlink(temp_path.c_str());
  }
  // Makes the new name itself durable. An error here is reported although the file already stands
  // at path.
  return sync_folder(path.parent_path());
}

std::expected<void, SecurityError> entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a dangling link counts as present.
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(SecurityError::io(errno));
  }
  return {};
}

}  // namespace kavro::security::detail
