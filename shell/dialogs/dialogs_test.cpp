// The dialog pieces: what the commands ask for, the scripted provider's
// record and answers, zenity's arguments, file URIs, and the facility
// without any provider.
#include "shell/dialogs/dialogs.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kavro/db/testing/test_support.hpp"
#include "shell/dialogs/dialog_commands.hpp"

namespace kavro::shell::dialogs {
namespace {

namespace fs = std::filesystem;

TEST(DialogRequests, SaveExtensionAndProposedName) {
  struct Case {
    std::string extension;
    bool ok;
  };
  // Dots, spaces, dashes and slashes all fail, so an extension cannot be compound or carry a path;
  // "pdfè" fails on the two bytes of "è".
  const Case cases[] = {{"xlsx", true}, {"XLSX", true}, {"7z", true},     {"", true},       {".xlsx", false},
                        {"tar.gz", false}, {"x y", false}, {"a-b", false}, {"pdfè", false}, {"csv/", false}};
  for (const auto& c : cases) EXPECT_EQ(save_extension_ok(c.extension), c.ok) << c.extension;

  // The name holds each of the nine forbidden characters once between letters. They are removed,
  // not replaced, while the space and "è" stay.
  auto r = save_request("Esporta", R"(a\b/c:d*e?f"g<h>i|j è.xlsx)", "xlsx");
  EXPECT_EQ(r.kind, DialogKind::Save);
  EXPECT_EQ(r.proposed_name, "abcdefghij è.xlsx");
  ASSERT_EQ(r.filters.size(), 1U);
  EXPECT_EQ(r.filters[0].name, "XLSX");
  EXPECT_EQ(r.filters[0].extensions, std::vector<std::string>{"xlsx"});
  EXPECT_FALSE(r.start_folder);
  // The given case survives in the extension list, even though the label is always upper case.
  EXPECT_EQ(save_request("t", "n", "XLSX").filters[0].extensions, std::vector<std::string>{"XLSX"});
}

TEST(DialogRequests, FileFiltersKeepOnlyShortAlphanumericExtensions) {
  struct Case {
    std::vector<std::string> given;
    std::vector<std::string> kept;  // empty: no filter at all
  };
  // The limit is tested from both sides: "abcdefgh" has 8 characters and stays, "abcdefghi" has 9
  // and goes. A list left with only unfit entries gives no filter, while one holding an empty
  // string still gives one.
  const Case cases[] = {
      {{"xlsx", "htm", "a-b", "abcdefghi"}, {"xlsx", "htm"}},
      {{"abcdefgh", ".csv", "CSV"}, {"abcdefgh", "CSV"}},
      {{}, {}},
      {{"a-b", "è"}, {}},
      {{"", "csv"}, {"", "csv"}},
  };
  for (const auto& c : cases) {
    auto r = file_request("Apri", c.given);
    EXPECT_EQ(r.kind, DialogKind::File);
    if (c.kept.empty()) {
      EXPECT_TRUE(r.filters.empty());
    } else {
      ASSERT_EQ(r.filters.size(), 1U);
      EXPECT_EQ(r.filters[0].name, "File");
      EXPECT_EQ(r.filters[0].extensions, c.kept);
    }
  }
  EXPECT_EQ(folder_request("Cartella").kind, DialogKind::Folder);
}

TEST(DialogRequests, ChosenPathsAsJson) {
  EXPECT_EQ(chosen_path_json(std::nullopt), "null");
  EXPECT_EQ(chosen_path_json("/home/è/\"q\".csv"), R"("/home/è/\"q\".csv")");
  // Bytes without a text form: an invalid byte, a truncated sequence, an
  // overlong slash, a surrogate.
  EXPECT_EQ(chosen_path_json(std::string("/a\xff") + "b"), "\"/a\xef\xbf\xbd" "b\"");
  // C3 announces two bytes but the text ends after one, so the size check refuses it and one mark
  // stands for it.
  EXPECT_EQ(chosen_path_json(std::string("/a\xc3")), "\"/a\xef\xbf\xbd\"");
  // C0 is no valid first byte and AF is a stray continuation byte, so each gets its own mark.
  EXPECT_EQ(chosen_path_json(std::string("/\xc0\xaf")), "\"/\xef\xbf\xbd\xef\xbf\xbd\"");
  // ED A0 80 decodes to 0xD800, so only ED is replaced at first; A0 and 80 then cannot start a
  // sequence either, which makes three marks.
  EXPECT_EQ(chosen_path_json(std::string("/\xed\xa0\x80")), "\"/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"");
}

TEST(DialogPieces, RequestRecord) {
  auto save = save_request("Salva \"x\"", "n", "pdf");
  // save_request leaves the folder unset, so it is set by hand here to cover the non-null form.
  save.start_folder = "/tmp/dove";
  EXPECT_EQ(request_json(save),
            R"({"kind":"save","title":"Salva \"x\"","name":"n","filters":[{"name":"PDF","extensions":["pdf"]}],)"
            R"("folder":"/tmp/dove"})");
  EXPECT_EQ(request_json(folder_request("C")), R"({"kind":"folder","title":"C","name":null,"filters":[],"folder":null})");
}

TEST(DialogPieces, ZenityArguments) {
  EXPECT_EQ(any_case_glob("xlsx"), "*.[xX][lL][sS][xX]");
  // Starts with a capital to show that the lower case letter comes first in the pair all the same,
  // and that a digit gets no brackets.
  EXPECT_EQ(any_case_glob("Mq5"), "*.[mM][qQ]5");

  auto save = save_request("Esporta", "report.xlsx", "xlsx");
  EXPECT_EQ(zenity_arguments(save),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Esporta", "--save", "--confirm-overwrite",
                                      "--filename=report.xlsx", "--file-filter=XLSX | *.[xX][lL][sS][xX]"}));
  save.start_folder = "/home/u/MQL5";
  // Element 5 is the --filename argument, after the program name, the two common arguments, --save
  // and --confirm-overwrite; a change in argument order breaks this index.
  EXPECT_EQ(zenity_arguments(save)[5], "--filename=/home/u/MQL5/report.xlsx");

  // The shell characters in the title must stay inside a single argument, unquoted and unchanged.
  auto file = file_request("Apri; rm -rf ~", {"csv", "htm"});
  EXPECT_EQ(zenity_arguments(file),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Apri; rm -rf ~",
                                      "--file-filter=File | *.[cC][sS][vV] *.[hH][tT][mM]"}));
  // Without filters or a start folder, neither --file-filter nor --filename may appear.
  EXPECT_EQ(zenity_arguments(folder_request("Cartella")),
            (std::vector<std::string>{"zenity", "--file-selection", "--title=Cartella", "--directory"}));
}

TEST(DialogPieces, FileUris) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
  };
  // Covers an upper case scheme, the one accepted host name and a two-byte escape. The refusals
  // are a remote host, another scheme, an escaped NUL, a cut-off escape, non-hex digits and a
  // missing leading slash.
  const Case cases[] = {
      {"file:///home/u/a%20b.csv", "/home/u/a b.csv"},
      {"FILE:///x", "/x"},
      {"file://localhost/x/%C3%A8", "/x/è"},
      {"file://server/share/x", std::nullopt},
      {"sftp://host/x", std::nullopt},
      {"file:///a%00b", std::nullopt},
      {"file:///a%2", std::nullopt},
      {"file:///a%zz", std::nullopt},
      {"file://relative", std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = path_from_file_uri(c.uri);
    if (c.path) {
      ASSERT_TRUE(p) << c.uri;
      EXPECT_EQ(p->string(), *c.path) << c.uri;
    } else {
      EXPECT_FALSE(p) << c.uri;
    }
  }
}

class Scripted : public ::testing::Test {
 protected:
  db::testing::TempDir tmp;
  // Built from tmp, so tmp must stay declared before it; members are initialized in declaration
  // order.
  fs::path script = tmp / "dialogs.jsonl";
  void write(const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    // The temporary stream is closed at the end of the statement, so the provider sees the whole
    // text when it opens the file.
    std::ofstream(script, mode | std::ios::out) << text;
  }
  std::vector<std::string> recorded() const {
    std::ifstream in(script.string() + ".requests");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(Scripted, AnswersInOrderAndRecordsEveryRequest) {
  // The blank second line must not use up an index: request 0 gets the path, 1 the null, 2 the
  // error and 3 the relative path.
  write("\"/tmp/a.csv\"\n\nnull\n{\"error\":\"rotto\"}\n\"relativo.csv\"\n");
  auto p = scripted_provider(script);
  auto a = p->show(file_request("Uno", {"csv"}));
  ASSERT_TRUE(a);
  ASSERT_TRUE(*a);
  EXPECT_EQ((*a)->string(), "/tmp/a.csv");
  auto b = p->show(folder_request("Due"));
  ASSERT_TRUE(b);
  EXPECT_FALSE(*b);
  auto c = p->show(folder_request("Tre"));
  ASSERT_FALSE(c);
  EXPECT_FALSE(c.error().unsupported);
  EXPECT_EQ(c.error().message, "rotto");
  // A choice that is no local path is a cancel.
  auto d = p->show(folder_request("Quattro"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(*d);
  auto e = p->show(folder_request("Cinque"));
  ASSERT_FALSE(e);
  // Requests are numbered from 0, so the fifth one is reported as 4.
  EXPECT_EQ(e.error().message, "dialog script: no answer for request 4");
  const auto lines = recorded();
  // Five lines for five requests: the failed and the unanswered ones are recorded too.
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_EQ(lines[0], R"({"kind":"file","title":"Uno","name":null,"filters":[{"name":"File","extensions":["csv"]}],)"
                      R"("folder":null})");
  EXPECT_EQ(lines[4], R"({"kind":"folder","title":"Cinque","name":null,"filters":[],"folder":null})");

  // Lines appended later serve later requests, also of a new provider (a
  // restarted program): the count lives in the record, so line 4 stays
  // with the fifth request that found none.
  write("null\n\"/tmp/sei\"\n", std::ios::app);
  // The script now has six answers, 0 to 5, and the log has five lines. The new provider therefore
  // starts at index 5, "/tmp/sei", and the null appended at index 4 is never served.
  auto f = scripted_provider(script)->show(folder_request("Sei"));
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->string(), "/tmp/sei");
}

TEST(Facility, WithoutAnyProviderEveryRequestIsUnsupported) {
  // No bus address, no display: neither the portal nor zenity.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // The values are copied because the pointers from getenv may not survive the unsetenv calls;
  // afterwards the pointers only tell whether a variable was set.
  std::string saved_bus = bus != nullptr ? bus : "", saved_display = display != nullptr ? display : "",
              saved_wayland = wayland != nullptr ? wayland : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // The constructor looks for nothing; the environment is first examined in show, which must
  // therefore run while the variables are unset.
  DialogFacility facility;
  auto r = facility.show(folder_request("x"));
  // Read while the desktop is still away: with none found, each use looks again.
  const std::string name = facility.provider_name();
  // Restored before the first ASSERT, which would return from the test on failure and leave later
  // tests without a desktop. A variable that was not set before stays unset.
  if (bus != nullptr) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus.c_str(), 1);
  if (display != nullptr) ::setenv("DISPLAY", saved_display.c_str(), 1);
  if (wayland != nullptr) ::setenv("WAYLAND_DISPLAY", saved_wayland.c_str(), 1);
  ASSERT_FALSE(r);
  // This flag is what lets ask answer "unsupported" instead of an internal error.
  EXPECT_TRUE(r.error().unsupported);
  EXPECT_EQ(r.error().message, "finestra di dialogo non disponibile");
  EXPECT_EQ(name, "none");
}

}  // namespace
}  // namespace kavro::shell::dialogs
