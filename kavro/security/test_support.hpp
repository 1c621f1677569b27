// Helpers shared by the tests of this folder.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kavro::security::testing {

// Owns a fresh folder and deletes it with its contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-sec-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so path_ is set only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::abort();
    }
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // A test may have removed permissions, and remove_all needs them to list and empty the folder.
    // The error_code overloads report failures without throwing from the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A new file gets its mode from the umask, so callers needing 0600 must call chmod.
inline void write_all(const std::filesystem::path& p, const std::string& data) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << data;
}

// Every regular file under the folders whose bytes contain the needle.
inline std::vector<std::filesystem::path> files_containing(const std::vector<std::filesystem::path>& roots,
                                                           const std::string& needle) {
  std::vector<std::filesystem::path> hits;
  for (const auto& root : roots) {
    // A fresh ec for each root lets the search go on after one that cannot be walked.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file() && read_all(it->path()).find(needle) != std::string::npos) {
        hits.push_back(it->path());
      }
    }
  }
  return hits;
}

// Every regular file under the folder whose mode is not exactly 0600.
inline std::vector<std::string> files_not_0600(const std::filesystem::path& root) {
  std::vector<std::string> bad;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    // The mask keeps the setuid, setgid and sticky bits, so 04600 is listed too.
    if (it->is_regular_file() && ::stat(it->path().c_str(), &st) == 0 && (st.st_mode & 07777) != 0600) {
      bad.push_back(it->path().string());
    }
  }
  return bad;
}

// Gives 0 when stat fails, the same as for a file with no permission bits.
inline unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

}  // namespace kavro::security::testing
