/*
 * Turns the window's state into a small JSON file and back, and fits a saved state to the monitors
 * present. Loading goes through parse_state, which accepts a complete record or nothing, so place
 * sees either eight usable fields or no saved state at all. Saving goes through state_json and
 * replaces the file by a rename. place does no file work and depends on its arguments alone.
 */
#include "shell/window/window_state.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"

namespace kavro::shell::window {
namespace fs = std::filesystem;
namespace json = kavro::core::json;

namespace {

// A missing key, a string, a fraction such as 1.5 and a value beyond one million either way all
// give none. The bound is tested before the cast, so 99999999999 is refused and not cut down to an
// int.
std::optional<int> int_field(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  const json::Number* n = v != nullptr ? v->as_number() : nullptr;
  if (n == nullptr) return std::nullopt;
  if (n->kind == json::NumberKind::Unsigned && n->u <= 1'000'000) return static_cast<int>(n->u);
  if (n->kind == json::NumberKind::Signed && n->i >= -1'000'000 && n->i <= 1'000'000) return static_cast<int>(n->i);
  return std::nullopt;
}

// None is kept apart from false, so parse_state can tell a missing flag from one that is off. A
// number such as 1 does not count as true.
std::optional<bool> bool_field(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  const bool* b = v != nullptr ? v->as_bool() : nullptr;
  if (b == nullptr) return std::nullopt;
  return *b;
}

}  // namespace

fs::path state_path(const fs::path& data_dir) { return data_dir / std::string(kStateFileName); }

std::optional<WindowState> parse_state(std::string_view text) {
  auto root = json::parse(text);
  if (!root || root->as_object() == nullptr) return std::nullopt;
  const json::Value* main = root->find("main");
  if (main == nullptr || main->as_object() == nullptr) return std::nullopt;
  auto w = int_field(*main, "width");
  auto h = int_field(*main, "height");
  auto x = int_field(*main, "x");
  auto y = int_field(*main, "y");
  auto maximized = bool_field(*main, "maximized");
  auto fullscreen = bool_field(*main, "fullscreen");
  auto visible = bool_field(*main, "visible");
  auto decorated = bool_field(*main, "decorated");
  // One bad field discards the whole record. Width and height must be above zero, while x and y
  // may be negative, as on a monitor left of the primary one.
  if (!w || !h || !x || !y || !maximized || !fullscreen || !visible || !decorated || *w <= 0 || *h <= 0) {
    return std::nullopt;
  }
  // Filled by position, so this order must follow the order of the fields in WindowState.
  return WindowState{*w, *h, x, y, *maximized, *fullscreen, *visible, *decorated};
}

// An unset position is written as 0, because parse_state refuses a record without whole numbers
// for x and y; it is read back as 0, not as none. Doubled braces are literal ones.
std::string state_json(const WindowState& s) {
  return fmt::format(
      "{{\"main\":{{\"width\":{},\"height\":{},\"x\":{},\"y\":{},\"maximized\":{},\"fullscreen\":{},"
      "\"visible\":{},\"decorated\":{}}}}}\n",
      s.width, s.height, s.x.value_or(0), s.y.value_or(0), s.maximized, s.fullscreen, s.visible, s.decorated);
}

std::optional<WindowState> load_state(const fs::path& data_dir) {
  std::ifstream in(state_path(data_dir), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // More than 65,536 bytes counts as unreadable and is not parsed.
  if (text.size() > 64 * 1024) return std::nullopt;
  return parse_state(text);
}

std::expected<void, std::string> save_state(const fs::path& data_dir, const WindowState& state) {
  const fs::path path = state_path(data_dir);
  const fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", tmp.string(), std::strerror(errno)));
  const std::string text = state_json(state);
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The mode given to open applies only when the file is created, so a temp file left by an
  // earlier run would keep its old one. Here and below the call stands before "&& ok", so that it
  // runs, close included, even after an earlier step failed.
  ok = ::fchmod(fd, 0600) == 0 && ok;
  // The data is flushed before the rename, so that the final name is not given to contents still
  // waiting to be written.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{}: write failed", tmp.string()));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Taken before unlink, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("{}: {}", path.string(), why));
  }
  return {};
}

Placement place(const std::optional<WindowState>& saved, const std::vector<Rect>& work_areas,
                bool positions_known) {
  Placement p;
  if (!saved) return p;
  p.width = std::max(saved->width, kMinWidth);
  p.height = std::max(saved->height, kMinHeight);
  p.maximized = saved->maximized;
  p.fullscreen = saved->fullscreen;
  p.decorated = saved->decorated;
  // The primary monitor bounds the size unless the saved corner lies on another one. With no
  // monitors listed, only the minimum size applies.
  const Rect* area = work_areas.empty() ? nullptr : &work_areas.front();
  bool positioned = false;
  if (positions_known && saved->x && saved->y) {
    for (const Rect& r : work_areas) {
      // Only the top left corner decides which monitor the window belongs to; the first match
      // wins.
      if (r.contains(*saved->x, *saved->y)) {
        area = &r;
        positioned = true;
        break;
      }
    }
  }
  if (area != nullptr) {
    // The minimum wins over a monitor smaller than it.
    p.width = std::max(std::min(p.width, area->width), kMinWidth);
    p.height = std::max(std::min(p.height, area->height), kMinHeight);
  }
  if (positioned) {
    int x = *saved->x;
    int y = *saved->y;
    // Pulled back so the whole window lies on the monitor where it fits.
    if (x + p.width > area->x + area->width) x = std::max(area->x, area->x + area->width - p.width);
    // With y 500, height 950 and an area 1050 high from 0, the bottom would be at 1450, so y
    // becomes 100. If the area is only 600 high, the minimum height 680 would give -80, and the
    // outer max keeps the top edge at 0.
    if (y + p.height > area->y + area->height) y = std::max(area->y, area->y + area->height - p.height);
    p.x = x;
    p.y = y;
  }
  return p;
}

}  // namespace kavro::shell::window
