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

namespace {

// A regular file that is not a link.
bool plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  return !entry.is_symlink(ec) && entry.is_regular_file(ec);
}

}  // namespace

std::vector<std::string> remove_older_copies(const fs::path& folder, const CopyOrder& order,
                                             std::span<const std::string_view> companion_suffixes, std::size_t kept,
                                             std::string_view made) {
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return {};
  std::vector<std::pair<std::string, fs::path>> found;
  // Companions seen by the name of the copy they belong to.
  std::vector<std::pair<std::string, fs::path>> companions;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!plain_file(*it)) continue;
    const std::string name = it->path().filename().native();
    if (auto key = order(name)) {
      found.emplace_back(std::move(*key), it->path());
      continue;
    }
    for (std::string_view suffix : companion_suffixes) {
      if (suffix.empty() || !std::string_view(name).ends_with(suffix)) continue;
      std::string copy = name.substr(0, name.size() - suffix.size());
      if (order(copy)) companions.emplace_back(std::move(copy), it->path());
    }
  }
  // A folder that cannot be read to the end is left as it is: the copies
  // not seen might be the newest.
  if (ec) return {};
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (!made.empty()) {
    const auto at = std::find_if(found.begin(), found.end(),
                                 [&](const auto& f) { return f.second.filename().native() == made; });
    if (at != found.end()) {
      kept = std::max<std::size_t>(kept, 1);
      // The copy just made takes the last place kept when the stamps put it
      // lower; the others keep their order.
      if (static_cast<std::size_t>(at - found.begin()) >= kept) {
        std::rotate(found.begin() + static_cast<std::ptrdiff_t>(kept - 1), at, at + 1);
      }
    }
  }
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
  // Companions a removal that took only the copy left behind. One whose
  // copy's name holds anything (a copy kept, a link, a folder) stays.
  for (const auto& [copy, companion] : companions) {
    std::error_code c_ec;
    const auto held = fs::symlink_status(companion.parent_path() / copy, c_ec);
    if (c_ec && c_ec != std::errc::no_such_file_or_directory) continue;
    if (fs::exists(held)) continue;
    if (fs::is_symlink(companion, c_ec) || !fs::is_regular_file(companion, c_ec)) continue;
    if (fs::remove(companion, c_ec) && !c_ec) removed.push_back(companion.filename().string());
  }
  return removed;
}

}  // namespace kavro::db
