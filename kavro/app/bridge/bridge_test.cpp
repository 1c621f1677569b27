/*
 * Tests the MetaTrader bridge on temporary folders: finding terminals, installing and compiling
 * the bridge, reading its exports and linking them to accounts. TempDir and AppData give a test
 * its own file tree and APPDATA, which make_terminal and make_editor fill with a data folder and a
 * shell script run as MetaEditor. The last group reads the MQL sources as text and checks the
 * embedded copies against them, then their words, inputs and messages, then that their CSV headers
 * and JSON keys equal the lists used by the export writer of the tests.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kavro/app/bridge/exports.hpp"
#include "kavro/app/bridge/terminals.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/providers/metatrader/testing/export_writer.hpp"
#include "kavro/core/json/parse.hpp"

namespace kavro::app {
namespace {

namespace tw = connectors::metatrader::testing;

// Owns a new folder under /tmp and removes it with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char tmpl[] = "/tmp/kavro-bridge-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    // The overload with an error code does not throw on a failed removal; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// APPDATA pointed at a folder for the test's lifetime.
class AppData {
 public:
  explicit AppData(const fs::path& dir) {
    // Copied into a string before setenv, since the pointer from getenv may no longer be valid
    // once the variable changes.
    if (const char* old = std::getenv("APPDATA")) old_ = old;
    ::setenv("APPDATA", dir.c_str(), 1);
  }
  // Tells a variable that was unset from one that was empty, and puts back exactly that state. The
  // environment belongs to the whole process, so tests using this class cannot run side by side in
  // threads.
  ~AppData() {
    if (old_) {
      ::setenv("APPDATA", old_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
  }

 private:
  // Empty when APPDATA was not set before.
  std::optional<std::string> old_;
};

// Creates the parent folders first. The stream is a temporary, closed at the end of the statement,
// so the bytes are written out before the caller goes on.
void write_bytes(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Follows each character with a zero byte, which is right for ASCII input only. The two leading
// bytes are the little-endian byte order mark.
std::string utf16le(std::string_view ascii, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A terminal data folder whose origin.txt names `install` (when given).
fs::path make_terminal(const fs::path& root, std::string_view hash, std::string_view mql,
                       std::optional<std::string> origin) {
  // The layout under APPDATA, so a test that points APPDATA at root lets scan_terminals find the
  // folder.
  const fs::path d = root / "MetaQuotes" / "Terminal" / std::string(hash);
  fs::create_directories(d / std::string(mql));
  // No origin means no origin.txt at all, which differs from an empty one.
  if (origin) write_bytes(d / "origin.txt", *origin);
  return d;
}

// A MetaEditor stand-in: a shell script that gets /compile:SRC and /log:LOG.
void make_editor(const fs::path& install, std::string_view name, std::string_view body, bool executable = true) {
  const fs::path p = install / std::string(name);
  // The lines before the body strip the prefixes from the two arguments and work out the compiled
  // path, so a body can use $src, $log and $out. With /compile:/a/Kavro_Bridge.mq5, $out is
  // /a/Kavro_Bridge.ex5.
  write_bytes(p, "#!/bin/sh\nsrc=\"${1#/compile:}\"\nlog=\"${2#/log:}\"\nout=\"${src%.*}.ex5\"\n" + std::string(body));
  ::chmod(p.c_str(), executable ? 0755 : 0644);
}

TEST(BridgeTerminals, PlatformAndScripts) {
  // Spaces at the ends and letter case are ignored, but a space inside, as in "MT5 bridge" below,
  // is not accepted.
  for (std::string_view ok : {" MT5 ", "Mt5-Bridge", "metatrader5"}) EXPECT_EQ(parse_mt_platform(ok).value(), "MT5");
  for (std::string_view ok : {"METATRADER4", "mt4", "mt4-bridge"}) EXPECT_EQ(parse_mt_platform(ok).value(), "MT4");
  for (std::string_view bad : {"mt6", "", "MT5 bridge"}) {
    EXPECT_EQ(parse_mt_platform(bad).error().message(), "piattaforma MetaTrader non valida") << bad;
  }
  TempDir tmp;
  const BridgeScript ea5 = bridge_ea_source("MT5");
  EXPECT_EQ(ea5.file_name, "Kavro_Bridge.mq5");
  EXPECT_EQ(export_script_source("MT4").file_name, "Kavro_Export.mq4");
  // The path is trimmed and its extension compared without regard to case, so padding and .MQ5
  // both pass.
  auto saved = save_bridge_script(ea5, "  " + (tmp.path() / "bridge.MQ5").string() + " ");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(read_bytes(*saved), ea5.text);
  // The wrong platform's extension, none at all, a name that is just ".mq5" (which the filesystem
  // library treats as a name without extension) and a path with no file name give the same error.
  for (const std::string bad : {"bridge.mq4", "bridge", ".mq5", "/"}) {
    auto r = save_bridge_script(ea5, bad == "/" ? bad : (tmp.path() / bad).string());
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(), "il file deve avere estensione .mq5") << bad;
  }
  // The extension is right but the parent folder does not exist. It is not created, and the
  // failure is an io error and not the one about the extension.
  auto unwritable = save_bridge_script(ea5, (tmp.path() / "missing" / "x.mq5").string());
  ASSERT_FALSE(unwritable.has_value());
  EXPECT_EQ(unwritable.error().code(), "io");
  EXPECT_TRUE(unwritable.error().message().starts_with("impossibile salvare lo script: "));
}

TEST(BridgeTerminals, OriginTextAndScanOrder) {
  TempDir tmp;
  const fs::path f = tmp.path() / "origin.txt";
  // The same path as UTF-16 with a mark, as UTF-8 with a mark, as plain text, and with trailing
  // space, newline and zero bytes. The length 33 is the path's 29 characters plus those 4; without
  // it the string would stop at the first zero byte. Blank or empty content gives no value, not an
  // empty string.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {utf16le("C:\\Program Files\\MetaTrader 5\r\n"), "C:\\Program Files\\MetaTrader 5"},
      {"\xEF\xBB\xBF" "C:\\Program Files\\MetaTrader 5", "C:\\Program Files\\MetaTrader 5"},
      {"C:\\Program Files\\MetaTrader 5", "C:\\Program Files\\MetaTrader 5"},
      {std::string("C:\\Program Files\\MetaTrader 5 \n\0\0", 33), "C:\\Program Files\\MetaTrader 5"},
      {utf16le("  \r\n"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [bytes, want] : cases) {
    write_bytes(f, bytes);
    EXPECT_EQ(read_text_file_trimmed(f), want) << bytes.size();
  }

  // Declared after tmp, so APPDATA is restored before the folder it points at is removed.
  AppData env(tmp.path());
  make_terminal(tmp.path(), "A1", "MQL4", std::string("C:\\Apps\\Aaa"));
  make_terminal(tmp.path(), "B2", "MQL5", std::string("C:\\Apps\\Beta\\"));
  // Has both an MQL5 and an MQL4 folder; the scan below lists it once, as MT5.
  const fs::path both = make_terminal(tmp.path(), "C3", "MQL5", std::string("D:\\alpha"));
  fs::create_directories(both / "MQL4");
  // Neither MQL folder, so it is missing from the scan, and inspecting it directly gives no value
  // either.
  make_terminal(tmp.path(), "D4", "Other", std::nullopt);
  // A drive root has no last folder to name the terminal after, so the name falls back to the
  // platform's, "MetaTrader 5".
  make_terminal(tmp.path(), "E5", "MQL5", std::string("C:\\"));
  auto list = scan_terminals();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& t : list) got.emplace_back(t.platform, t.name);
  // MT5 comes before MT4, and within a platform names sort without regard to case, which puts
  // alpha before Beta. The trailing backslash in Beta's origin leaves no trace in its name.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"MT5", "alpha"}, {"MT5", "Beta"}, {"MT5", "MetaTrader 5"}, {"MT4", "Aaa"}}));
  EXPECT_FALSE(inspect_terminal_folder(tmp.path() / "MetaQuotes" / "Terminal" / "D4").has_value());
}

TEST(BridgeTerminals, MetaEditorOnlyInALocalInstallFolder) {
  TempDir tmp;
  const fs::path install = tmp.path() / "MetaTrader 5";
  fs::create_directories(install);
  // Lower case here, while the install tests use MetaEditor64.exe; both spellings must be found
  // even where file names are case-sensitive.
  write_bytes(install / "metaeditor64.exe", "x");
  EXPECT_EQ(find_metaeditor(install.string(), "MT5"), install / "metaeditor64.exe");
  EXPECT_FALSE(find_metaeditor(install.string(), "MT4").has_value());  // MT4 wants metaeditor.exe
  EXPECT_FALSE(find_metaeditor("MetaTrader 5", "MT5").has_value());     // relative
  // A network share is refused in both spellings, with backslashes and with slashes.
  EXPECT_FALSE(find_metaeditor("\\\\server\\share\\MT5", "MT5").has_value());
  EXPECT_FALSE(find_metaeditor("//server/share/MT5", "MT5").has_value());
}

TEST(BridgeTerminals, InstallAndCompile) {
  TempDir tmp;
  const fs::path install = tmp.path() / "Program Files" / "Broker 5";
  fs::create_directories(install);
  // The origin is written as UTF-16, so finding the install folder depends on decoding it as well.
  const fs::path data = make_terminal(tmp.path(), "T5", "MQL5", utf16le(install.string()));
  const fs::path source = data / "MQL5" / "Experts" / "Kavro" / "Kavro_Bridge.mq5";
  const fs::path compiled = data / "MQL5" / "Experts" / "Kavro" / "Kavro_Bridge.ex5";
  // Much shorter than the 90 seconds named in the message, so the editor that never ends does not
  // hold up the test.
  const CompileLimits fast{std::chrono::milliseconds(1500), std::chrono::milliseconds(20)};

  // No MetaEditor yet: copied, not compiled, with the not-found text.
  auto r = install_bridge(data.string(), fast);
  // A missing MetaEditor is not a failed install: the result has a value, and problem carries the
  // advice to compile by hand.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->path, source.string());
  EXPECT_FALSE(r->compiled);
  EXPECT_EQ(r->problem, "MetaEditor non trovato: apri MetaEditor dal terminale (F4) e compila Kavro_Bridge (F7).");
  EXPECT_TRUE(r->terminal.bridge_installed);
  EXPECT_FALSE(r->terminal.bridge_outdated);
  EXPECT_EQ(read_bytes(source), bridge_ea_source("MT5").text);

  // Writes the compiled file (and exits non-zero: the exit code is not consulted).
  make_editor(install, "MetaEditor64.exe",
              "[ \"$1\" = \"/compile:" + source.string() + "\" ] || exit 9\nprintf ex5 > \"$out\"\nexit 3\n");
  // The script leaves with 9 before writing anything unless its first argument is /compile: plus
  // the installed source, so a true compiled also proves what was passed.
  r = install_bridge(data.string(), fast);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->compiled) << r->problem.value_or("");
  EXPECT_FALSE(r->problem.has_value());
  EXPECT_TRUE(r->terminal.bridge_compiled);
  EXPECT_TRUE(r->terminal.can_compile);

  // Leaves the old compiled file as it was: the log's first "error" line.
  write_bytes(install / "log.txt", utf16le("Kavro_Bridge.mq5 : information: compiling\r\nKavro_Bridge.mq5(12,5) : error 256: undeclared identifier\r\nResult: 1 errors, 0 warnings\r\n"));
  // Only copies the log, so the .ex5 of the run before is still there. Its mere presence must not
  // count as success.
  make_editor(install, "MetaEditor64.exe", "cp \"" + (install / "log.txt").string() + "\" \"$log\"\n");
  r = install_bridge(data.string(), fast);
  EXPECT_FALSE(r->compiled);
  // The text is the log's second line. The first has no "error" in it, and the result line, which
  // has, comes later.
  EXPECT_EQ(r->problem, "compilazione non riuscita: Kavro_Bridge.mq5(12,5) : error 256: undeclared identifier");
  // A log with only "Error" (capital E) gives the general text.
  write_bytes(install / "log.txt", "Error somewhere\n");
  // The editor script is the one from before and copies the new log when it runs. This log is
  // plain text, where the one before was UTF-16.
  r = install_bridge(data.string(), fast);
  EXPECT_EQ(r->problem,
            "compilazione non riuscita: apri MetaEditor (F4) e compila Kavro_Bridge (F7) per vedere l'errore.");

  // A MetaEditor that never ends is killed at the deadline.
  make_editor(install, "MetaEditor64.exe", "exec sleep 30\n");
  // The exec above makes sleep take over the shell's own process, so killing the process that was
  // started ends the sleep too.
  const auto start = std::chrono::steady_clock::now();
  r = install_bridge(data.string(), fast);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r->problem, "MetaEditor non ha terminato la compilazione entro 90 secondi.");
  EXPECT_FALSE(r->compiled);
  // Well above the 1.5-second limit to allow for a slow machine, yet below the 30 seconds of
  // sleep, so it tells a kill from waiting for the end.
  EXPECT_LT(took, std::chrono::seconds(10));

  // One that cannot start.
  make_editor(install, "MetaEditor64.exe", "exit 0\n", false);
  // The file has mode 0644, so it is found but cannot be started. The bridge is still installed,
  // and the reason goes into problem.
  r = install_bridge(data.string(), fast);
  ASSERT_TRUE(r->problem.has_value());
  EXPECT_TRUE(r->problem->starts_with("MetaEditor non avviabile: ")) << *r->problem;

  // Not a terminal.
  auto bad = install_bridge((tmp.path() / "nothing").string(), fast);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "la cartella non è la cartella dati di un terminale MetaTrader 4 o 5");
}

// A link planted in the terminal's folder is never written through, a
// folder that leads out of it is refused before anything is made, and a
// MetaEditor that is a link to a program elsewhere is not run, with a text
// saying so.
TEST(BridgeTerminals, WritesAndRunsOnlyInsideTheirFolders) {
  TempDir tmp;
  const fs::path install = tmp.path() / "Broker 5";
  fs::create_directories(install);
  const fs::path data = make_terminal(tmp.path(), "T5", "MQL5", install.string());
  const fs::path kavro_dir = data / "MQL5" / "Experts" / "Kavro";
  const fs::path outside = tmp.path() / "outside.txt";
  // The content is compared after the install, to show that nothing was written through the link.
  write_bytes(outside, "precious");
  const CompileLimits fast{std::chrono::milliseconds(1500), std::chrono::milliseconds(20)};

  fs::create_directories(kavro_dir);
  // The link sits exactly where the bridge source would be written.
  fs::create_symlink(outside, kavro_dir / "Kavro_Bridge.mq5");
  auto r = install_bridge(data.string(), fast);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "io");
  EXPECT_EQ(read_bytes(outside), "precious");
  // Taken away so that the next step meets just one obstacle, the linked folder.
  fs::remove(kavro_dir / "Kavro_Bridge.mq5");

  // Experts -> a folder outside: refused, nothing created there.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The real Experts folder has to go before a link can take its name.
  fs::remove_all(data / "MQL5" / "Experts");
  fs::create_directory_symlink(elsewhere, data / "MQL5" / "Experts");
  r = install_bridge(data.string(), fast);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("esce dalla cartella dati del terminale"), std::string::npos) << r.error().message();
  // Still empty, so not even the Kavro subfolder was made before the refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Removes the link and not the folder it leads to, so the next install can make a real Experts
  // folder.
  fs::remove(data / "MQL5" / "Experts");

  // MetaEditor64.exe is a link to a program outside the install folder.
  const fs::path foreign = tmp.path() / "foreign.sh";
  const fs::path ran = tmp.path() / "ran";
  // Leaves a file behind if it is ever started; the check that "ran" does not exist relies on it.
  write_bytes(foreign, "#!/bin/sh\ntouch \"" + ran.string() + "\"\n");
  fs::permissions(foreign, fs::perms::owner_all);
  fs::create_symlink(foreign, install / "MetaEditor64.exe");
  // The search gives nothing for a link, yet the install below names the link in its message and
  // does not report a missing MetaEditor.
  EXPECT_FALSE(find_metaeditor(install.string(), "MT5").has_value());
  r = install_bridge(data.string(), fast);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->compiled);
  ASSERT_TRUE(r->problem.has_value());
  EXPECT_TRUE(r->problem->starts_with("MetaEditor non avviato: " + (install / "MetaEditor64.exe").string() +
                                      " non è un file regolare")) << *r->problem;
  EXPECT_FALSE(fs::exists(ran));
  // Refusing to run the editor does not undo the copy: the source is in place for compiling by
  // hand.
  EXPECT_EQ(read_bytes(kavro_dir / "Kavro_Bridge.mq5"), bridge_ea_source("MT5").text);
}

// ------------------------------------------------------------------ exports

db::Account bridge_account(std::string name, std::optional<std::string> login, std::string settings) {
  db::Account a;
  a.name = std::move(name);
  a.provider = core::ProviderId::Metatrader5;
  a.connection = core::ConnectionMethod::LocalBridge;
  a.external_ref = std::move(login);
  // The parse result is used unchecked, so settings must be valid JSON, at least "{}".
  a.settings = *core::json::parse(settings);
  return a;
}

TEST(BridgeExports, ScanPreviewAndLinks) {
  TempDir tmp;
  // Three MT5 exports and one for MT4, each overriding account.json fields to reach one edge of
  // the reader.
  tw::ExportSpec a;
  a.login = 1;
  a.server = "Broker-Live";
  a.time_gmt = 1'751'364'000;  // 12:00 local … later first
  // A contest account counts as demo. The other exports give "REAL", which is read regardless of
  // case as not demo, and the number 3, which leaves it unknown.
  a.json_override = {{"trade_mode", "\"account_trade_mode_contest\""}, {"trade_allowed", "true"}};
  tw::ExportSpec b;
  b.login = 2;
  // One hour earlier than the first export, so it must come second in the scan.
  b.time_gmt = 1'751'360'400;
  b.writer = tw::Writer::S5;
  // An offset of zero is a real value and must not be taken for a missing one, while a company of
  // blanks is treated as absent.
  b.json_override = {{"trade_mode", "\"REAL\""}, {"server_gmt_offset_sec", "0"}, {"company", "\"  \""}};
  tw::ExportSpec c;
  c.login = 3;
  // A time of zero means no export time, and an offset that is not a whole number is dropped,
  // which leaves no timezone to suggest.
  c.json_override = {{"time_gmt", "0"}, {"trade_mode", "3"}, {"server_gmt_offset_sec", "7200.5"}};
  tw::ExportSpec d;
  d.login = 4;
  d.writer = tw::Writer::E4;
  const auto fa = tw::write_export(tmp.path(), a);
  const auto fb = tw::write_export(tmp.path(), b);
  const auto fc = tw::write_export(tmp.path(), c);
  tw::write_export(tmp.path(), d);
  // The time passed in is in milliseconds, while time_gmt in the exports is in seconds.
  auto scan = read_bridge_account("mt5", tmp.path().string(), 1'751'400'000'000);
  ASSERT_TRUE(scan.has_value());
  // The MT4 export is counted here and kept out of the list.
  EXPECT_EQ(scan->other_platform, 1U);
  ASSERT_EQ(scan->exports.size(), 3U);
  // Newest first, with the export that has no time at the end.
  EXPECT_EQ(scan->exports[0].folder, fa.string());
  EXPECT_EQ(scan->exports[1].folder, fb.string());
  EXPECT_EQ(scan->exports[2].folder, fc.string());
  EXPECT_EQ(scan->exports[0].demo, true);
  EXPECT_TRUE(scan->exports[0].trading_enabled);
  EXPECT_TRUE(scan->exports[0].live);
  EXPECT_EQ(scan->exports[1].demo, false);
  EXPECT_FALSE(scan->exports[1].live);
  EXPECT_FALSE(scan->exports[1].company.has_value());
  EXPECT_EQ(scan->exports[1].server_offset_sec, 0);
  EXPECT_EQ(scan->exports[1].timezone_suggestions.back(), "UTC+00:00");
  EXPECT_FALSE(scan->exports[2].demo.has_value());
  EXPECT_FALSE(scan->exports[2].exported_at.has_value());
  EXPECT_FALSE(scan->exports[2].server_offset_sec.has_value());
  EXPECT_TRUE(scan->exports[2].timezone_suggestions.empty());

  // Links: a folder named differently, the login with a matching server,
  // the login without a server only when the account names no folder.
  std::string upper = fa.string();
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Order matters in this list: "other method" has the second export's login and stands first, so
  // it would win if its connection were not checked. The folder of the next account differs from
  // the real one in case, outer spaces and a trailing slash, and must still match.
  std::vector<db::Account> accounts = {
      bridge_account("other method", "2", "{}"),
      bridge_account("by folder", std::nullopt, "{\"bridgeFolder\": " + tw::json_string(" " + upper + "/ ") + "}"),
      bridge_account("by login", "2", "{\"server\": \"demo-server\"}"),
      bridge_account("wrong server", "3", "{\"server\": \"Broker-Demo\"}"),
      bridge_account("login, folder elsewhere", "3", "{\"bridgeFolder\": \"/elsewhere\"}"),
  };
  // Makes the first account one that does not use the bridge.
  accounts[0].connection = core::ConnectionMethod::ApiKey;
  mark_linked_bridge_exports(*scan, accounts);
  EXPECT_EQ(scan->exports[0].linked_account, "by folder");
  EXPECT_EQ(scan->exports[1].linked_account, "by login");
  // Two accounts have login 3, but one names another server and the other another folder, so
  // neither is linked.
  EXPECT_FALSE(scan->exports[2].linked_account.has_value());
  // With neither folder nor server set, the login alone is enough. Marking the same scan again
  // picks up the added account.
  accounts.push_back(bridge_account("login only", "3", "{}"));
  mark_linked_bridge_exports(*scan, accounts);
  EXPECT_EQ(scan->exports[2].linked_account, "login only");

  // Outer spaces, the kind of slash, letter case and a trailing slash all drop out of the
  // comparison.
  EXPECT_EQ(normalize_bridge_folder(" C:/Users/Zoz/Kavro/Srv_1/ "), normalize_bridge_folder("c:\\users\\ZOZ\\kavro\\srv_1"));
  auto id = read_bridge_export_identity(fa.string());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->login, "1");
  EXPECT_EQ(id->server, "Broker-Live");
  EXPECT_FALSE(read_bridge_export_identity((tmp.path() / "none").string()).has_value());
  EXPECT_EQ(read_bridge_account("mt6", std::nullopt, 0).error().message(), "piattaforma MetaTrader non valida");
}

TEST(BridgeExports, AccountJsonPathForTheWatcher) {
  TempDir tmp;
  AppData env(tmp.path());
  // The shared folder under APPDATA, where the account is looked up because its settings name no
  // bridgeFolder.
  const fs::path root = tmp.path() / "MetaQuotes" / "Terminal" / "Common" / "Files" / "Kavro";
  tw::ExportSpec s;
  s.login = 9;
  const auto folder = tw::write_export(root, s);
  auto a = bridge_account("a", "9", "{}");
  EXPECT_EQ(bridge_account_json_path(a), folder / "account.json");
  // The export for login 9 is still there, but another login must not be given its path.
  a.external_ref = "10";
  EXPECT_FALSE(bridge_account_json_path(a).has_value());
  a.external_ref = "9";
  // The login matches again, so the connection method alone is what rules the account out.
  a.connection = core::ConnectionMethod::FileImport;
  EXPECT_FALSE(bridge_account_json_path(a).has_value());
}

// ------------------------------------------------------------------ the MQL programs

struct Program {
  std::string_view file;
  bool mt5;
  bool expert;
  // Selects the list of account.json keys that this program has to write, in account_json_keys.
  tw::Writer writer;
};
// Each pairing of platform and kind, expert or script, appears once. The tests below loop over
// this table, so a new program has to be added here to be checked.
constexpr Program kPrograms[] = {{"Kavro_Bridge.mq5", true, true, tw::Writer::E5},
                                 {"Kavro_Bridge.mq4", false, true, tw::Writer::E4},
                                 {"Kavro_Export.mq5", true, false, tw::Writer::S5},
                                 {"Kavro_Export.mq4", false, false, tw::Writer::S4}};

// Reads from the source tree and not from the embedded copy. A missing file gives an empty text,
// which the byte order mark check then reports.
std::string mql_source(std::string_view file) {
  return read_bytes(fs::path(KAVRO_SOURCE_DIR) / "kavro/app/bridge/mql" / std::string(file));
}

// Keeps empty pieces: "a,,b" gives three, and an empty text gives one empty piece. A stray comma
// in a CSV header therefore shows up as a difference.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(sep, start);
    out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// The text after each `prefix` up to the next double quote, in order.
std::vector<std::string> literals_after(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  // With the prefix KavroJsonAdd(" the text KavroJsonAdd("login" gives login. The search goes on
  // one character after each hit, so the results stay in source order.
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
    const std::size_t from = at + prefix.size();
    out.push_back(text.substr(from, text.find('"', from) - from));
  }
  return out;
}

// The cast keeps bytes above 127, as in accented letters, from reaching isalnum as negative
// values.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The identifiers of the text that the read-only programs must never use.
std::vector<std::string> forbidden_words(const std::string& text) {
  // Compared with whole identifiers, so OrderSendAsync needs its own entry beside OrderSend, and a
  // longer name that merely contains one of these is not reported.
  static const std::vector<std::string_view> exact = {
      "OrderSend",     "OrderSendAsync", "OrderModify",    "OrderClose",      "OrderCloseBy", "OrderDelete",
      "PositionOpen",  "PositionClose",  "PositionModify", "CTrade",          "MqlTradeRequest", "OrderCheck",
      "WebRequest",    "SendFTP",        "SendMail",       "SendNotification"};
  std::vector<std::string> out;
  // Takes the longest run of identifier characters at each step. Comments and strings are not
  // skipped, so a forbidden name is reported there too.
  for (std::size_t i = 0; i < text.size();) {
    if (!ident_char(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ident_char(text[j])) ++j;
    const std::string word = text.substr(i, j - i);
    // Matched by their beginning, which covers whole families of functions such as SocketCreate
    // and ShellExecuteW.
    bool bad = word.starts_with("Socket") || word.starts_with("ShellExecute");
    for (auto e : exact) bad = bad || word == e;
    if (bad) out.push_back(word);
    i = j;
  }
  // These hold characters that no identifier has, so the word scan would miss them and they are
  // searched as plain text.
  for (std::string_view token : {"#include", "#import", ".dll"}) {
    if (text.find(token) != std::string::npos) out.emplace_back(token);
  }
  return out;
}

// "name type default label" of each input line, in order.
std::vector<std::string> input_lines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : split(text, '\n')) {
    if (!line.starts_with("input ")) continue;
    std::vector<std::string> words;
    std::string_view rest = line;
    // Expects a // label on each input line; the label is taken from after the two slashes.
    const std::size_t comment = rest.find("//");
    std::string label(rest.substr(comment + 2));
    while (!label.empty() && (label.front() == ' ')) label.erase(0, 1);
    while (!label.empty() && (label.back() == '\r' || label.back() == ' ')) label.pop_back();
    // Six is the length of "input ". A line such as input int InpFineDays = 30; // Label comes out
    // as "InpFineDays int 30 Label".
    std::string decl(rest.substr(6, comment - 6));
    for (char& ch : decl) {
      if (ch == '=' || ch == ';') ch = ' ';
    }
    for (const auto& w : split(decl, ' ')) {
      if (!w.empty()) words.push_back(w);
    }
    // A declaration of another shape is left out, so it shows up as a missing entry in the
    // comparison with the expected inputs.
    if (words.size() != 3) continue;
    out.push_back(words[1] + " " + words[0] + " " + words[2] + " " + label);
  }
  return out;
}

TEST(BridgePrograms, EmbeddedByteForByte) {
  for (const auto& p : kPrograms) {
    const std::string text = mql_source(p.file);
    const BridgeScript s = p.expert ? bridge_ea_source(p.mt5 ? "MT5" : "MT4") : export_script_source(p.mt5 ? "MT5" : "MT4");
    EXPECT_EQ(s.file_name, p.file);
    // Compared inside EXPECT_TRUE so that a mismatch prints the file name and not two whole
    // programs.
    EXPECT_TRUE(s.text == text) << p.file;
    EXPECT_TRUE(text.starts_with("\xEF\xBB\xBF")) << p.file;
    EXPECT_TRUE(connectors::importers::is_valid_utf8(text)) << p.file;
  }
}

TEST(BridgePrograms, LintReadOnlyAndSelfContained) {
  for (const auto& p : kPrograms) {
    const std::string text = mql_source(p.file);
    // Compared with an empty list, so a failure prints the offending words.
    EXPECT_EQ(forbidden_words(text), std::vector<std::string>{}) << p.file;
    EXPECT_NE(text.find("#property version     \"1.00\""), std::string::npos) << p.file;
    const std::string description =
        p.expert ? (p.mt5 ? "Kavro Bridge: esporta in sola lettura storico, posizioni e simboli e li tiene aggiornati. Non opera mai."
                          : "Kavro Bridge: esporta in sola lettura storico e posizioni e li tiene aggiornati. Non opera mai.")
                 : (p.mt5 ? "Kavro: esportazione in sola lettura di storico, posizioni e simboli."
                          : "Kavro: esportazione in sola lettura di storico e posizioni.");
    EXPECT_NE(text.find("#property description \"" + description + "\""), std::string::npos) << p.file;
    // Works in both directions: the line must be present in the MT4 programs and absent from the
    // MT5 ones.
    EXPECT_EQ(text.find("#property strict") != std::string::npos, !p.mt5) << p.file;
    if (!p.expert) {
      // The scripts need this property for their inputs to be shown before they run, and its name
      // differs between the two platforms.
      EXPECT_NE(text.find(p.mt5 ? "#property script_show_inputs" : "#property show_inputs"), std::string::npos);
    }
    // The experts and the scripts have separate version numbers, so raising one means changing its
    // value here alone.
    EXPECT_NE(text.find(std::string("#define KAVRO_EXPORTER_VERSION \"") + (p.expert ? "1.2.0" : "1.0.0") + "\""),
              std::string::npos)
        << p.file;
    // The experts must write this key and the scripts must not, so its presence in account.json
    // tells the two apart.
    EXPECT_EQ(text.find("KavroJsonAdd(\"exporter\"") != std::string::npos, p.expert) << p.file;

    // Inputs: name, type, default and label (the trailing comment), in order.
    const std::vector<std::string> inputs = input_lines(text);
    // Built in the order of the source lines, since the comparison covers order as well as
    // content. The two refresh intervals belong to the experts, and the history limit to MT5.
    std::vector<std::string> want;
    if (p.expert) {
      want.push_back("InpIntervalMin int 5 Aggiornamento periodico (minuti)");
      want.push_back("InpRatesEveryMin int 60 Candele: riesporta ogni (minuti)");
    }
    if (p.mt5) want.push_back("InpHistoryDays int 0 Giorni di storico (0 = tutto)");
    want.push_back("InpRatesTF ENUM_TIMEFRAMES PERIOD_H1 Timeframe candele principale");
    want.push_back("InpRatesMaxBars int 50000 Barre massime per simbolo (timeframe principale)");
    want.push_back("InpFineTF ENUM_TIMEFRAMES PERIOD_M5 Timeframe candele fine");
    want.push_back("InpFineDays int 30 Giorni di candele fini (0 = nessuna)");
    EXPECT_EQ(inputs, want) << p.file;

    // Handlers and timer.
    const std::vector<std::string> handlers =
        p.expert ? std::vector<std::string>{"int OnInit()", "void OnDeinit(const int reason)", "void OnTimer()",
                                            p.mt5 ? "void OnTrade()" : "void OnTick()"}
                 : std::vector<std::string>{"void OnStart()"};
    // Looks for the signatures as exact text, so a change of spacing or parameter name in the MQL
    // source fails here too.
    for (const auto& h : handlers) EXPECT_NE(text.find(h), std::string::npos) << p.file << " " << h;
    if (p.expert) {
      EXPECT_NE(text.find("#define KAVRO_CHECK_SEC        10"), std::string::npos);
      EXPECT_NE(text.find("#define KAVRO_SETTLE_SEC       10"), std::string::npos);
      EXPECT_NE(text.find("EventSetTimer(KAVRO_CHECK_SEC)"), std::string::npos);
    }

    // Log texts.
    std::vector<std::string> logs = {"Kavro: impossibile creare %s (errore %d)",
                                     "Kavro: impossibile rinominare %s (errore %d)"};
    if (p.expert) {
      logs.push_back("Kavro: gli intervalli devono essere di almeno 1 minuto");
      logs.push_back(p.mt5 ? "Kavro: il trading algoritmico è consentito per questo Expert. Kavro Bridge non opera mai: "
                             "puoi disattivarlo."
                           : "Kavro: il trading automatico è consentito per questo Expert. Kavro Bridge non opera mai: "
                             "puoi disattivarlo.");
      logs.push_back(p.mt5 ? "Kavro Bridge attivo: aggiornamento ogni %d minuti e dopo ogni operazione, in %s"
                           : "Kavro Bridge attivo: aggiornamento ogni %d minuti e quando cambiano gli ordini, in %s");
      logs.push_back("Kavro: nessuna barra %s %s (errore %d): saranno esportate al prossimo aggiornamento");
      if (!p.mt5) logs.push_back("Kavro: storico vuoto. Nella scheda Cronologia conto scegli 'Tutta la cronologia'.");
    } else {
      logs.push_back("Kavro: il terminale non è connesso al conto. Attendi la connessione e riesegui lo script.");
      logs.push_back(p.mt5 ? "Kavro: ATTENZIONE - il terminale può operare. Lo script non opera, ma si consiglia la "
                             "password investitore e Algo Trading disattivato."
                           : "Kavro: ATTENZIONE - il terminale può operare. Lo script non opera, ma si consiglia la "
                             "password investitore e AutoTrading disattivato.");
      logs.push_back("Kavro: nessuna barra %s %s (errore %d): riesegui lo script dopo il download dei dati");
      logs.push_back(p.mt5 ? "Kavro: esportati %d deal, %d ordini, %d posizioni, %d simboli in %s"
                           : "Kavro: esportati %d ordini storici, %d ordini aperti, %d simboli in %s");
      if (!p.mt5) {
        logs.push_back("Kavro: storico vuoto. Nella scheda Cronologia conto scegli 'Tutta la cronologia' e riesegui lo "
                       "script.");
      }
    }
    if (p.mt5) logs.push_back("Kavro: HistorySelect non riuscita (errore %d)");
    // Matched with their format specifiers, so a message must stand in the source as one unbroken
    // literal.
    for (const auto& l : logs) EXPECT_NE(text.find(l), std::string::npos) << p.file << ": " << l;

    // Balanced braces and parentheses outside strings, characters and comments.
    int braces = 0;
    int parens = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char ch = text[i];
      if (in_string) {
        // Steps over the escaped character, so an escaped quote does not end the string.
        if (ch == '\\') ++i;
        else if (ch == '"') in_string = false;
        continue;
      }
      if (ch == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        // Jumps to the end of the line, because a brace or quote inside a comment must not count.
        // A comment on a last line without a newline ends the scan.
        i = text.find('\n', i);
        if (i == std::string::npos) break;
        continue;
      }
      if (ch == '\'') {
        // The closing quote of '{' is two characters on, and that of an escape such as '\n' is
        // three. Starting the search there keeps the escaped quote in '\'' from being taken for
        // the end.
        i = text.find('\'', i + (text[i + 1] == '\\' ? 3 : 2));
        continue;
      }
      if (ch == '"') in_string = true;
      braces += ch == '{' ? 1 : ch == '}' ? -1 : 0;
      parens += ch == '(' ? 1 : ch == ')' ? -1 : 0;
      // Checked at each character because "}{" would also end at zero. ASSERT stops at the first
      // fault, which would otherwise be reported again at each position after it.
      ASSERT_GE(braces, 0) << p.file << " at " << i;
      ASSERT_GE(parens, 0) << p.file << " at " << i;
    }
    EXPECT_EQ(braces, 0) << p.file;
    EXPECT_EQ(parens, 0) << p.file;
    // An unclosed string would hide the rest of the file from the counts above.
    EXPECT_FALSE(in_string) << p.file;
  }
}

TEST(BridgePrograms, WritersAgreeWithTheReader) {
  // Copies a span of views into strings, so that it compares with the headers split out of the
  // source.
  auto cols = [](std::span<const std::string_view> c) { return std::vector<std::string>(c.begin(), c.end()); };
  for (const auto& p : kPrograms) {
    const std::string text = mql_source(p.file);
    std::vector<std::vector<std::string>> headers;
    // The lines written to h are gathered first and the index header after them, wherever they
    // stand in the file; the expected list below ends with the index for the same reason.
    for (const auto& h : literals_after(text, "KavroLine(h, \"")) headers.push_back(split(h, ','));
    for (const auto& h : literals_after(text, "KavroLine(index, \"")) headers.push_back(split(h, ','));
    std::vector<std::vector<std::string>> want;
    if (p.mt5) {
      want = {cols(tw::deals_columns()), cols(tw::orders_columns()), cols(tw::positions_columns()),
              cols(tw::symbols_columns())};
    } else {
      want = {cols(tw::mt4_orders_columns()), cols(tw::symbols_columns())};
    }
    want.push_back(cols(tw::rates_columns()));
    want.push_back(cols(tw::rates_index_columns()));
    // The order of columns counts as well as their names, and so does the order in which the files
    // are written.
    EXPECT_EQ(headers, want) << p.file;
    const auto keys = literals_after(text, "KavroJsonAdd(\"");
    const auto expected = tw::account_json_keys(p.writer);
    EXPECT_EQ(keys, std::vector<std::string>(expected.begin(), expected.end())) << p.file;
  }
  // The totals are fixed as well, because a key added to both the program and the list would
  // otherwise go unnoticed. On each platform the expert writes three keys more than the script: 41
  // against 38, and 36 against 33.
  EXPECT_EQ(tw::account_json_keys(tw::Writer::E5).size(), 41U);
  EXPECT_EQ(tw::account_json_keys(tw::Writer::E4).size(), 36U);
  EXPECT_EQ(tw::account_json_keys(tw::Writer::S5).size(), 38U);
  EXPECT_EQ(tw::account_json_keys(tw::Writer::S4).size(), 33U);
}

}  // namespace
}  // namespace kavro::app
