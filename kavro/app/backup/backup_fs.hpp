// The file steps of backups and restores, behind one small interface so
// tests can make any step fail or stop the process right after it. The
// production form is plain POSIX.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>

namespace kavro::app::backup {

class BackupFs {
 public:
  virtual ~BackupFs() = default;
  // Creates `dest` (it must not exist), writes `header` then the bytes of
  // `body`, flushes and closes it.
  virtual std::error_code write_with_header(const std::filesystem::path& dest, std::span<const std::uint8_t> header,
                                            const std::filesystem::path& body) = 0;
  // Creates or truncates, writes, flushes, closes.
  virtual std::error_code write_text(const std::filesystem::path& dest, std::string_view text) = 0;
  // Replaces an existing `to`.
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // No error when absent.
  virtual std::error_code remove(const std::filesystem::path& p) = 0;
  virtual std::error_code remove_all(const std::filesystem::path& p) = 0;
  virtual std::error_code sync_dir(const std::filesystem::path& dir) = 0;
};

// The POSIX implementation (shared, stateless).
[[nodiscard]] BackupFs& posix_backup_fs();

}  // namespace kavro::app::backup
