/*
 * Picks the program's data folder from environment variables, creates it with its sub-folders and
 * names the files inside it. Choosing only computes a path; ensure_data_folders is the step that
 * writes to disk, so it has to succeed before the folder is used. It asks is_temp_fallback whether
 * the path is the temporary location, and the answer decides how strictly make_folder judges
 * folders that already exist.
 */
#include "kavro/app/data_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "kavro/core/white_space.hpp"

namespace kavro::app {

namespace fs = std::filesystem;

namespace {

// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // The narrowed range binds only the first continuation byte: E0 80 would start an overlong
      // form and ED A0 a surrogate, so E0 needs at least A0 and ED at most 9F.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto b = static_cast<unsigned char>(s[i + k]);
      const unsigned first_lo = k == 1 ? lo : 0x80, first_hi = k == 1 ? hi : 0xBF;
      if (b < first_lo || b > first_hi) return false;
    }
    i += n + 1;
  }
  return true;
}

// An unset variable and one with malformed UTF-8 look the same to callers, which then try their
// next source. The view points into the environment itself, so it must be used before that
// variable changes.
std::optional<std::string_view> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

// One folder, 0700. An existing folder is fine; when `strict`, it must be a
// real folder (no symbolic link) owned by this user.
std::expected<void, std::error_code> make_folder(const fs::path& dir, bool strict) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(ec);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (strict) {
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      return std::unexpected(std::make_error_code(std::errc::permission_denied));
    }
  } else if (!fs::is_directory(dir, ec)) {
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  }
  // create_directories leaves the mode to the umask, so a new folder may come out as 0755 and is
  // narrowed here. Without strict, a folder of another user is accepted with the mode it has.
  if (strict || st.st_uid == ::geteuid()) {
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
  return {};
}

}  // namespace

fs::path temp_fallback_dir() {
  if (auto runtime = env_text("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && fs::path(*runtime).is_absolute()) {
    return fs::path(*runtime) / "Kavro";
  }
  return fs::path("/tmp") / ("Kavro-" + std::to_string(::getuid()));
}

fs::path resolve_data_dir() {
  if (auto dir = env_text("KAVRO_DATA_DIR"); dir && !core::trim_white_space(*dir).empty()) {
    return fs::path(std::string(*dir));
  }
  // An empty value is not an absolute path, so it falls through just as a relative one does.
  if (auto data_home = env_text("XDG_DATA_HOME"); data_home && fs::path(*data_home).is_absolute()) {
    return fs::path(*data_home) / "Kavro";
  }
  if (auto home = env_text("HOME"); home && fs::path(*home).is_absolute()) {
    return fs::path(*home) / ".local" / "share" / "Kavro";
  }
  return temp_fallback_dir();
}

bool is_temp_fallback(const fs::path& data_dir) {
  // Compares text without touching the disk: for uid 1000, /tmp/./Kavro-1000 matches
  // /tmp/Kavro-1000. How the path was chosen plays no part, so KAVRO_DATA_DIR naming the fallback
  // gets the strict checks too.
  return data_dir.lexically_normal() == temp_fallback_dir().lexically_normal();
}

std::expected<void, std::error_code> ensure_data_folders(const fs::path& data_dir) {
  const bool strict = is_temp_fallback(data_dir);
  if (strict) {
    // A name another user planted before us is never followed.
    struct stat st {};
    if (::lstat(data_dir.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()) {
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
      }
    }
  }
  if (auto r = make_folder(data_dir, strict); !r) return r;
  // These names must stay equal to those in logs_dir, backups_dir, exports_dir and tmp_dir below.
  for (const char* sub : {"logs", "backups", "exports", "tmp"}) {
    if (auto r = make_folder(data_dir / sub, strict); !r) return r;
  }
  return {};
}

fs::path database_file_path(const fs::path& data_dir) { return data_dir / "kavro.db"; }
fs::path keystore_file_path(const fs::path& data_dir) { return data_dir / "keystore.bin"; }
fs::path logs_dir(const fs::path& data_dir) { return data_dir / "logs"; }
fs::path backups_dir(const fs::path& data_dir) { return data_dir / "backups"; }
fs::path exports_dir(const fs::path& data_dir) { return data_dir / "exports"; }
fs::path tmp_dir(const fs::path& data_dir) { return data_dir / "tmp"; }

}  // namespace kavro::app
