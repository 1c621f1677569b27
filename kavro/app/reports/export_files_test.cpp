/*
 * Runs the export helpers against a real scratch folder: the destination check through a table of
 * paths, the save through its normal, failing and concurrent cases, and the writers' error texts.
 * Tests on disk make a Scratch first, and most save tests compare the folder's listing afterwards,
 * so a temporary file left behind fails them just as wrong content does.
 */
#include "kavro/app/reports/export_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kavro::app {
namespace {

namespace fs = std::filesystem;
using core::ExportFormat;

// The process id in the name keeps test processes running side by side apart. Tests of one process
// share the path, so the constructor clears what an earlier run may have left and the destructor
// removes it again.
struct Scratch {
  fs::path dir;
  Scratch() {
    dir = fs::temp_directory_path() / ("kavro-export-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
  }
  ~Scratch() { fs::remove_all(dir); }
  // Lists the top level only, which is why "sub" shows up in the expected lists. It is sorted
  // because directory_iterator gives no fixed order.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExportDestination, PathTable) {
  Scratch s;
  const std::string d = s.dir.string();
  struct Case {
    std::string path;
    ExportFormat format;
    std::string want;  // the path, or the error message
  };
  const std::vector<Case> cases = {
      {d + "/trades", ExportFormat::Csv, d + "/trades.csv"},
      {d + "/Trades.CSV", ExportFormat::Csv, d + "/Trades.CSV"},
      {d + "/trades.txt", ExportFormat::Csv, d + "/trades.txt.csv"},
      {"  " + d + "/r.xlsx \t", ExportFormat::Xlsx, d + "/r.xlsx"},
      {d + "/sub/", ExportFormat::Csv, d + "/sub.csv"},
      {d + "/sub//", ExportFormat::Pdf, d + "/sub.pdf"},
      {d + "/.csv", ExportFormat::Csv, d + "/.csv.csv"},
      {d + "/a\\b", ExportFormat::Csv, d + "/a\\b.csv"},
      {"trades.csv", ExportFormat::Csv, "percorso di destinazione non valido"},
      {"", ExportFormat::Csv, "percorso di destinazione non valido"},
      {"   ", ExportFormat::Csv, "percorso di destinazione non valido"},
      {"C:\\out\\r.csv", ExportFormat::Csv, "percorso di destinazione non valido"},
      // The system would stop at the NUL and write a file named "a".
      {d + std::string("/a\0b.csv", 8), ExportFormat::Csv, "percorso di destinazione non valido"},
      {"/", ExportFormat::Csv, "nome del file mancante"},
      {"///", ExportFormat::Csv, "nome del file mancante"},
      {d + "/..", ExportFormat::Csv, "nome del file mancante"},
      {d + "/sub", ExportFormat::Csv, d + "/sub.csv"},
      {d + "/folder.csv", ExportFormat::Csv, "la destinazione è una cartella"},
      {d + "/folder.CSV/", ExportFormat::Csv, "la destinazione è una cartella"},
      {d + "/missing/r.csv", ExportFormat::Csv, "la cartella di destinazione non esiste"},
  };
  // The table holds only text, so these folders may come after it, but they must exist before the
  // loop asks about them.
  fs::create_directories(s.dir / "folder.csv");
  fs::create_directories(s.dir / "folder.CSV");
  for (const auto& c : cases) {
    const auto got = validate_export_destination(c.path, c.format);
    // One column serves both outcomes: the accepted path or the error's message.
    EXPECT_EQ(got ? got->string() : got.error().message(), c.want) << c.path;
    if (!got) {
      EXPECT_EQ(got.error().code(), "invalid_input") << c.path;
    }
  }
}

TEST(SaveExportBytes, ReplacesTheTargetAndLeavesNoTemp) {
  Scratch s;
  const auto target = s.dir / "r.csv";
  // The unnamed stream is destroyed at the end of the statement, so "old" is flushed and the file
  // closed before the save starts.
  std::ofstream(target) << "old";
  ASSERT_TRUE(save_export_bytes(target, "new bytes"));
  EXPECT_EQ(read(target), "new bytes");
  EXPECT_EQ(s.names(), (std::vector<std::string>{"r.csv", "sub"}));
  // The mode is that of the temporary file: the rename replaces the old file instead of writing
  // into it.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SaveExportBytes, InjectedFailuresKeepTheOldFileAndRemoveTheTemp) {
  Scratch s;
  const auto target = s.dir / "r.csv";
  std::ofstream(target) << "old";
  // Fails at the first write, when the temporary file already exists and has to be removed. The
  // rename fault further down fails later, after all bytes are written and synced.
  SaveFaults write_fails;
  write_fails.write = [](int, const char*, std::size_t) -> int {
    errno = ENOSPC;
    return -1;
  };
  auto w = save_export_bytes(target, "new", &write_fails);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().code(), "io");
  // rfind from position 0 tests for a prefix; the system's own error text follows it and is not
  // compared.
  EXPECT_EQ(w.error().message().rfind("impossibile scrivere il file: ", 0), 0u) << w.error().message();
  SaveFaults rename_fails;
  rename_fails.rename = [](const char*, const char*) {
    errno = EBUSY;
    return -1;
  };
  auto r = save_export_bytes(target, "new", &rename_fails);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "io");
  EXPECT_EQ(r.error().message().rfind("impossibile salvare il file (è aperto in un altro programma?): ", 0), 0u)
      << r.error().message();
  // Checked once after both failures, so neither may have changed the target.
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(s.names(), (std::vector<std::string>{"r.csv", "sub"}));
}

TEST(SaveExportBytes, APlantedLinkIsNeverFollowed) {
  Scratch s;
  // Whatever name a planted link takes, the write goes to a fresh file; the
  // link's own target stays untouched.
  const auto victim = s.dir / "victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink(victim, s.dir / "r.csv.kavro-tmp");
  ASSERT_TRUE(save_export_bytes(s.dir / "r.csv", "data"));
  // Would read "data" if the save had written through the link.
  EXPECT_EQ(read(victim), "keep");
  EXPECT_EQ(read(s.dir / "r.csv"), "data");
}

TEST(SaveExportBytes, TwoConcurrentExportsToOnePathLeaveOneWholeFile) {
  Scratch s;
  const auto target = s.dir / "r.csv";
  // Each text repeats one letter, so a file mixed from both saves equals neither, and a shortened
  // one fails as well.
  const std::string a(2'000'000, 'a');
  const std::string b(2'000'000, 'b');
  // From the second round on, both threads replace an existing file.
  for (int round = 0; round < 5; ++round) {
    std::thread ta([&] { EXPECT_TRUE(save_export_bytes(target, a)); });
    std::thread tb([&] { EXPECT_TRUE(save_export_bytes(target, b)); });
    ta.join();
    tb.join();
    const auto got = read(target);
    EXPECT_TRUE(got == a || got == b) << "mixed file of " << got.size() << " bytes";
    EXPECT_EQ(s.names(), (std::vector<std::string>{"r.csv", "sub"}));
  }
}

TEST(MapReportError, TheWritersTexts) {
  EXPECT_EQ(map_report_error({reports::ExportError::Kind::Csv, "x"}).message(), "scrittura CSV non riuscita: x");
  const auto e = map_report_error({reports::ExportError::Kind::Xlsx, "y"});
  EXPECT_EQ(e.message(), "scrittura XLSX non riuscita: y");
  EXPECT_EQ(e.code(), "internal");
}

}  // namespace
}  // namespace kavro::app
