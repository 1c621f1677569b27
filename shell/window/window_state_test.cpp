/*
 * Checks the window's saved state from file to placement: the round trip through disk, the records
 * that must be refused, and the fitting to monitors. The refusals and placements are tables run
 * through parse_state and place, so a new rule usually needs just another row. It also ties the
 * title constant to the interface page, which is read from the source tree.
 */
#include "shell/window/window_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace kavro::shell::window {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which the title test then reports as a
// missing <title>.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowTitle, IsTheTitleOfTheInterfacePage) {
  const std::string html = slurp(fs::path(KAVRO_SOURCE_DIR) / "ui/index.html");
  const auto open = html.find("<title>");
  ASSERT_NE(open, std::string::npos);
  const auto begin = open + std::string_view("<title>").size();
  const auto end = html.find("</title>", begin);
  ASSERT_NE(end, std::string::npos);
  // Compared byte for byte, so an entity in place of the dash or a space inside the tag would
  // fail.
  EXPECT_EQ(html.substr(begin, end - begin), kMainTitle);
}

TEST(WindowState, RoundTripsThroughItsFile) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("kavro-ws-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A negative x and flags that differ from the defaults show that the values come from the file
  // and not from a default WindowState.
  WindowState s{1500, 950, -20, 35, true, false, true, false};
  ASSERT_TRUE(save_state(dir, s));
  EXPECT_EQ(load_state(dir), s);
  struct stat st {};
  ASSERT_EQ(::stat(state_path(dir).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(state_path(dir).string() + ".tmp"));
  fs::remove_all(dir);
}

// From the row with "other" on, each record is valid but for one thing: the wrong outer key, a
// missing flag, a string, a zero, a fraction, a number out of range, or 1 in place of a boolean. A
// row can therefore fail only for the rule it is there for.
TEST(WindowState, UnreadableFilesGiveNothing) {
  const char* cases[] = {
      "",
      "{garbled",
      "[]",
      R"({"main":null})",
      R"({"other":{"width":1,"height":1,"x":0,"y":0,"maximized":false,"fullscreen":false,"visible":true,"decorated":true}})",
      R"({"main":{"width":1500,"height":950,"x":0,"y":0,"maximized":false,"fullscreen":false,"visible":true}})",
      R"({"main":{"width":"1500","height":950,"x":0,"y":0,"maximized":false,"fullscreen":false,"visible":true,"decorated":true}})",
      R"({"main":{"width":0,"height":950,"x":0,"y":0,"maximized":false,"fullscreen":false,"visible":true,"decorated":true}})",
      R"({"main":{"width":1.5,"height":950,"x":0,"y":0,"maximized":false,"fullscreen":false,"visible":true,"decorated":true}})",
      R"({"main":{"width":99999999999,"height":950,"x":0,"y":0,"maximized":false,"fullscreen":false,"visible":true,"decorated":true}})",
      R"({"main":{"width":1500,"height":950,"x":0,"y":0,"maximized":1,"fullscreen":false,"visible":true,"decorated":true}})",
  };
  for (const char* text : cases) EXPECT_EQ(parse_state(text), std::nullopt) << text;
}

TEST(WindowPlacement, FitsTheSavedStateToTheMonitors) {
  // The second monitor starts at x 1920, where the first one ends, and is smaller, so a size
  // fitted to the wrong monitor shows.
  const std::vector<Rect> one{{0, 0, 1920, 1050}};
  const std::vector<Rect> two{{0, 0, 1920, 1050}, {1920, 0, 1280, 1000}};
  auto saved = [](int w, int h, int x, int y) { return WindowState{w, h, x, y, false, false, true, true}; };
  struct Case {
    const char* name;
    std::optional<WindowState> saved;
    std::vector<Rect> areas;
    bool positions;
    Placement want;
  };
  // In the second monitor's row, 1500x1200 at 2000,0 shrinks to 1280x1000; the right edge would
  // then be 3280, past 3200, so x moves back to 1920. In the pulled back row, 1000 + 1500 passes
  // 1920 and x becomes 1920 - 1500 = 420. An empty {} for x and y means centred.
  const Case cases[] = {
      {"nothing saved: defaults, centred", std::nullopt, one, true, Placement{}},
      {"kept as saved", saved(1500, 950, 100, 50), one, true, {1500, 950, 100, 50, false, false, true}},
      {"below the minimum", saved(800, 500, 100, 50), one, true, {1100, 680, 100, 50, false, false, true}},
      {"larger than the work area", saved(4000, 3000, 0, 0), one, true, {1920, 1050, 0, 0, false, false, true}},
      {"off every monitor: centred", saved(1500, 950, 5000, 4000), one, true, {1500, 950, {}, {}, false, false, true}},
      {"negative, off screen", saved(1500, 950, -3000, 10), one, true, {1500, 950, {}, {}, false, false, true}},
      {"second monitor: its own area", saved(1500, 1200, 2000, 0), two, true, {1280, 1000, 1920, 0, false, false, true}},
      {"pulled back inside its monitor", saved(1500, 950, 1000, 500), one, true, {1500, 950, 420, 100, false, false, true}},
      {"positions unknown (Wayland)", saved(1500, 950, 100, 50), one, false, {1500, 950, {}, {}, false, false, true}},
      {"flags kept", WindowState{1500, 950, 10, 10, true, true, true, false}, one, true,
       {1500, 950, 10, 10, true, true, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(place(c.saved, c.areas, c.positions), c.want) << c.name;
}

}  // namespace
}  // namespace kavro::shell::window
