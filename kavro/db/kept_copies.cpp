#include "kavro/db/kept_copies.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace kavro::db {

namespace fs = std::filesystem;

bool is_copy_stamp(std::string_view text) {
  if (text.size() != 15) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 8 ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::vector<std::string> remove_older_copies(const fs::path& folder, const CopyOrder& order,
                                             std::span<const std::string_view> companion_suffixes, std::size_t kept) {
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return {};
  std::vector<std::pair<std::string, fs::path>> found;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || !it->is_regular_file(type_ec)) continue;
    if (auto key = order(it->path().filename().native())) found.emplace_back(std::move(*key), it->path());
  }
  // A folder that cannot be read to the end is left as it is: the copies
  // not seen might be the newest.
  if (ec || found.size() <= kept) return {};
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> removed;
  for (std::size_t i = kept; i < found.size(); ++i) {
    const fs::path& copy = found[i].second;
    std::error_code rm;
    if (!fs::remove(copy, rm) || rm) continue;
    removed.push_back(copy.filename().string());
    for (std::string_view suffix : companion_suffixes) {
      const fs::path companion(copy.native() + std::string(suffix));
      std::error_code c_ec;
      if (fs::is_symlink(companion, c_ec) || !fs::is_regular_file(companion, c_ec)) continue;
      fs::remove(companion, c_ec);
    }
  }
  return removed;
}

}  // namespace kavro::db
