// The main window's fixed settings and its saved state.
//
// <data>/.window-state.json holds {"main":{"width","height","x","y",
// "maximized","fullscreen","visible","decorated"}}; width and height are
// the size the window has when neither maximised nor full screen. The
// file is written whole (temp file, rename, 0600). Restoring keeps the size
// at least the minimum and at most the work area of the monitor it opens
// on, and drops a position that lies on no monitor (the window is then
// centred). Nothing here talks to GTK, so the rules are tested alone.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::shell::window {

// The window's title; the same text is the <title> of ui/index.html.
inline constexpr std::string_view kMainTitle = "Kavro — Diario di trading";
inline constexpr int kDefaultWidth = 1440;
inline constexpr int kDefaultHeight = 900;
inline constexpr int kMinWidth = 1100;
inline constexpr int kMinHeight = 680;
// The page's own background, shown until its first paint.
inline constexpr unsigned kBackgroundRgb = 0x0b0e13;
inline constexpr std::string_view kStateFileName = ".window-state.json";

struct WindowState {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool decorated = true;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  [[nodiscard]] bool contains(int px, int py) const {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

[[nodiscard]] std::filesystem::path state_path(const std::filesystem::path& data_dir);

// The saved state of "main", or none when the text is not such a record
// (any field missing or of the wrong type counts as unreadable).
[[nodiscard]] std::optional<WindowState> parse_state(std::string_view text);
[[nodiscard]] std::string state_json(const WindowState& state);

// The file's state, none when missing or unreadable.
[[nodiscard]] std::optional<WindowState> load_state(const std::filesystem::path& data_dir);
// Writes the file atomically, mode 0600.
[[nodiscard]] std::expected<void, std::string> save_state(const std::filesystem::path& data_dir,
                                                          const WindowState& state);

// What the window is created with: the saved state fitted to the monitors'
// work areas (the first is the primary), or the defaults (centred) when
// nothing was saved. Positions are dropped when the desktop does not give
// them (Wayland: positions_known false).
struct Placement {
  int width = kDefaultWidth;
  int height = kDefaultHeight;
  std::optional<int> x;  // none: centred
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
  bool decorated = true;
  friend bool operator==(const Placement&, const Placement&) = default;
};
[[nodiscard]] Placement place(const std::optional<WindowState>& saved, const std::vector<Rect>& work_areas,
                              bool positions_known);

}  // namespace kavro::shell::window
