/*
 * Finds MetaTrader data folders under APPDATA, reports the state of the bridge program in each,
 * and installs and compiles it. An install inspects the folder, checks that the target directory
 * resolves inside it, creates that directory, writes the embedded source, runs MetaEditor when an
 * acceptable one is found, and inspects the folder again for the result. A compile problem travels
 * inside a successful result, while a bad folder or a failed write is returned as an error. State
 * is read from disk on each call, and the platform text "MT4" or "MT5" selects the file names and
 * subfolders throughout.
 */
#include "kavro/app/bridge/terminals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <span>
#include <system_error>
#include <thread>

#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

// POSIX leaves this declaration to the program; compile_bridge passes it on so that MetaEditor
// inherits this process's environment.
extern char** environ;

namespace kavro::app {
namespace detail {
// Defined by the build from kavro/app/bridge/mql: Kavro_Bridge.mq5,
// Kavro_Bridge.mq4, Kavro_Export.mq5, Kavro_Export.mq4, in this order.
extern const std::string_view kMqlTexts[4];
}  // namespace detail

namespace {

namespace imp = connectors::importers;

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
// Links are followed.
bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Binary mode matters because inspect_terminal_folder compares these bytes with the embedded
// program. An empty file gives an empty string, not none.
std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return out;
}

// Example: U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not checked here;
// decode_utf16le replaces lone ones before calling.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Expects the FF FE mark to be removed already. The division drops an odd last byte, so unit()
// never reads past the end.
std::string decode_utf16le(std::string_view bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    // The casts to unsigned char stop a byte of 0x80 or more from being sign-extended and
    // overwriting the other half of the unit.
    return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        put_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
        // Steps over the low half; the loop's own increment then moves past the pair.
        ++i;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD and consumes one unit only, so the unit after
    // it is still decoded normally.
    if (u >= 0xD800 && u <= 0xDFFF) {
      put_utf8(out, 0xFFFD);
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

// A NUL or U+FEFF left at either end of origin.txt would otherwise become part of the install
// path.
bool trimmable(char32_t cp) { return cp == 0 || cp == 0xFEFF || imp::is_white_space(cp); }

// Works on whole code points so that a multi-byte character is never cut in half. The first loop
// relies on next_code_point moving pos forward.
std::string trim_text(std::string_view s) {
  // Code point boundaries of the text, then drop trimmable ones at both ends.
  std::vector<std::pair<std::size_t, char32_t>> cps;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t cp = imp::next_code_point(s, pos);
    cps.emplace_back(start, cp);
  }
  std::size_t b = 0;
  std::size_t e = cps.size();
  while (b < e && trimmable(cps[b].second)) ++b;
  while (e > b && trimmable(cps[e - 1].second)) --e;
  // Also keeps cps[b] below from being read out of range when the text is empty or wholly
  // trimmable.
  if (b == e) return {};
  const std::size_t from = cps[b].first;
  // The end is where the first dropped trailing code point starts, or the end of the text when
  // none was dropped.
  const std::size_t to = e < cps.size() ? cps[e].first : s.size();
  return std::string(s.substr(from, to - from));
}

// The last component of an install folder text, at "\" or "/"; none for a drive root.
std::optional<std::string> last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // "C:\" has shrunk to "C:" by now and "/" to nothing; neither is usable as a terminal name.
  if (name.empty() || (name.size() == 2 && name[1] == ':')) return std::nullopt;
  return std::string(name);
}

// Swaps the last extension in the same folder: Kavro_Bridge.mq5 with "ex5" gives Kavro_Bridge.ex5.
fs::path with_extension(const fs::path& p, std::string_view ext) {
  fs::path out = p;
  out.replace_extension(std::string(".") + std::string(ext));
  return out;
}

// None stands for a file that is absent or unreadable; compile_bridge counts on that to recognise
// a first build.
std::optional<fs::file_time_type> mtime(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto t = fs::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return t;
}

// Changes A to Z only, whatever the locale; the bytes of multi-byte UTF-8 characters pass through
// untouched.
std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text after the last "." of a name; none without one or when it is the first character.
std::optional<std::string> extension_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A name ending in a dot gives an empty text, not none.
  return std::string(name.substr(dot + 1));
}

// An absolute local folder: a POSIX path or a drive path, never a share.
bool absolute_local(std::string_view dir) {
  // Shares must be ruled out first, in all four slash spellings, because "//server" would pass the
  // leading slash test below.
  if (dir.starts_with("\\\\") || dir.starts_with("//") || dir.starts_with("\\/") || dir.starts_with("/\\")) {
    return false;
  }
  if (dir.starts_with('/')) return true;
  // The separator after the colon is required: "C:\MT5" passes, while "C:MT5" depends on the
  // drive's current folder and is refused.
  return dir.size() >= 3 && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z')) &&
         dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
}

}  // namespace

// Trims and ignores ASCII case, so " MT5-Bridge " gives "MT5". The functions below compare
// platforms exactly and need this normalised form.
std::expected<std::string, AppError> parse_mt_platform(std::string_view text) {
  const std::string t = lower_ascii(imp::trim_white_space(text));
  if (t == "mt4" || t == "mt4-bridge" || t == "metatrader4") return std::string("MT4");
  if (t == "mt5" || t == "mt5-bridge" || t == "metatrader5") return std::string("MT5");
  return std::unexpected(AppError::invalid_input("piattaforma MetaTrader non valida"));
}

// The indexes depend on the order in which the build defines kMqlTexts; a change there would write
// one program under another's name. A lower-case "mt5" falls through to the MetaTrader 4 program.
BridgeScript bridge_ea_source(std::string_view platform) {
  return platform == "MT5" ? BridgeScript{"Kavro_Bridge.mq5", detail::kMqlTexts[0]}
                           : BridgeScript{"Kavro_Bridge.mq4", detail::kMqlTexts[1]};
}

BridgeScript export_script_source(std::string_view platform) {
  return platform == "MT5" ? BridgeScript{"Kavro_Export.mq5", detail::kMqlTexts[2]}
                           : BridgeScript{"Kavro_Export.mq4", detail::kMqlTexts[3]};
}

// The extension is compared without case, so "Copy.MQ5" is accepted for an mq5 program. The check
// comes before the open, because opening truncates a file that already exists.
std::expected<std::string, AppError> save_bridge_script(const BridgeScript& script, std::string_view destination) {
  const std::string target(imp::trim_white_space(destination));
  const std::string want = extension_of(script.file_name).value_or("");
  const auto name = last_component(target);
  const auto got = name ? extension_of(*name) : std::nullopt;
  if (!got || lower_ascii(*got) != lower_ascii(want)) {
    return std::unexpected(AppError::invalid_input("il file deve avere estensione ." + want));
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (out) out.write(script.text.data(), static_cast<std::streamsize>(script.text.size()));
  // Closing is part of the test: buffered bytes may reach the disk only here, and a failure sets
  // the stream's state.
  if (out) out.close();
  if (!out) {
    return std::unexpected(
        AppError::from_string(code::kIo, "impossibile salvare lo script: " + std::string(std::strerror(errno))));
  }
  return target;
}

std::optional<fs::path> terminal_data_root() {
  const char* appdata = std::getenv("APPDATA");
  if (appdata == nullptr) return std::nullopt;
  return fs::path(appdata) / "MetaQuotes" / "Terminal";
}

// Used for both origin.txt and the compile log. A file holding nothing but trimmable characters
// counts as having no text.
std::optional<std::string> read_text_file_trimmed(const fs::path& path) {
  auto bytes = read_all(path);
  if (!bytes) return std::nullopt;
  // The size is tested before the two bytes are read. The mark is cut off before decoding, and
  // bytes without it are taken as UTF-8.
  std::string text = bytes->size() >= 2 && static_cast<unsigned char>((*bytes)[0]) == 0xFF &&
                             static_cast<unsigned char>((*bytes)[1]) == 0xFE
                         ? decode_utf16le(std::string_view(*bytes).substr(2))
                         : imp::decode_utf8_lossy(*bytes);
  std::string t = trim_text(text);
  if (t.empty()) return std::nullopt;
  return t;
}

namespace {
// Each list holds two spellings because the file system may distinguish case. The arrays are
// static, so the returned span stays valid.
std::span<const std::string_view> metaeditor_names(std::string_view platform) {
  static constexpr std::string_view mt5[] = {"MetaEditor64.exe", "metaeditor64.exe"};
  static constexpr std::string_view mt4[] = {"metaeditor.exe", "MetaEditor.exe"};
  return platform == "MT5" ? std::span<const std::string_view>(mt5) : std::span<const std::string_view>(mt4);
}

// A regular file itself (not a link to one) lying directly in `dir`.
bool regular_file_in(const fs::path& candidate, const fs::path& dir) {
  struct stat st {};
  // lstat looks at the entry itself, so a link is refused even when it points to a regular file in
  // the same folder.
  if (::lstat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::error_code ec1, ec2;
  const fs::path real = fs::canonical(candidate, ec1);
  const fs::path real_dir = fs::canonical(dir, ec2);
  // Both sides are resolved, so the install folder may itself be reached through a link as long as
  // the file ends up directly inside it.
  return !ec1 && !ec2 && real.parent_path() == real_dir;
}
}  // namespace

// Tries the names in order and returns the first acceptable candidate as a path under install_dir,
// not its resolved form.
std::optional<fs::path> find_metaeditor(std::string_view install_dir, std::string_view platform) {
  if (!absolute_local(install_dir)) return std::nullopt;
  const fs::path dir{std::string(install_dir)};
  for (std::string_view name : metaeditor_names(platform)) {
    const fs::path candidate = dir / std::string(name);
    if (regular_file_in(candidate, dir)) return candidate;
  }
  return std::nullopt;
}

// Meant to be asked after find_metaeditor has found nothing, so that the user learns why a program
// that is plainly there was not started.
std::optional<std::string> refused_metaeditor(std::string_view install_dir, std::string_view platform) {
  if (!absolute_local(install_dir)) return std::nullopt;
  const fs::path dir{std::string(install_dir)};
  for (std::string_view name : metaeditor_names(platform)) {
    const fs::path candidate = dir / std::string(name);
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is reported
    // instead of skipped.
    if (fs::symlink_status(candidate, ec).type() == fs::file_type::not_found) continue;
    if (!regular_file_in(candidate, dir)) {
      return "MetaEditor non avviato: " + candidate.string() +
             " non è un file regolare della cartella di installazione indicata da origin.txt; apri MetaEditor dal "
             "terminale (F4) e compila Kavro_Bridge (F7).";
    }
  }
  return std::nullopt;
}

fs::path bridge_experts_dir(const fs::path& data_dir, std::string_view platform) {
  return data_dir / (platform == "MT5" ? "MQL5" : "MQL4") / "Experts" / "Kavro";
}

// Read-only, so install_bridge can call it before and after its work. A folder with neither MQL5
// nor MQL4 is not a terminal; with both it counts as MetaTrader 5.
std::optional<BridgeTerminal> inspect_terminal_folder(const fs::path& folder) {
  std::string platform;
  if (is_dir(folder / "MQL5")) {
    platform = "MT5";
  } else if (is_dir(folder / "MQL4")) {
    platform = "MT4";
  } else {
    return std::nullopt;
  }
  BridgeTerminal t;
  t.data_dir = folder.string();
  t.platform = platform;
  t.install_dir = read_text_file_trimmed(folder / "origin.txt");
  const auto name = t.install_dir ? last_component(*t.install_dir) : std::nullopt;
  // Without a usable origin.txt the name falls back to "MetaTrader 5" or "MetaTrader 4".
  t.name = name ? *name : std::string("MetaTrader ") + (platform == "MT5" ? "5" : "4");
  const BridgeScript ea = bridge_ea_source(platform);
  const fs::path source = bridge_experts_dir(folder, platform) / std::string(ea.file_name);
  const fs::path compiled = with_extension(source, platform == "MT5" ? "ex5" : "ex4");
  t.bridge_installed = is_file(source);
  // Tests presence only: the compiled file may be older than the source, or there without it.
  t.bridge_compiled = is_file(compiled);
  if (t.bridge_installed) {
    auto bytes = read_all(source);
    // Any byte of difference counts as outdated, and so does a source that exists but cannot be
    // read.
    t.bridge_outdated = !bytes || *bytes != ea.text;
  }
  // install_dir is tested first because it is dereferenced in the second half.
  t.can_compile = t.install_dir && find_metaeditor(*t.install_dir, platform).has_value();
  return t;
}

std::vector<BridgeTerminal> scan_terminals() {
  std::vector<BridgeTerminal> out;
  const auto root = terminal_data_root();
  if (!root) return out;
  std::error_code ec;
  // A root folder that does not exist sets ec, and the answer is an empty list, not an error.
  fs::directory_iterator it(*root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A read error midway ends the walk but keeps the terminals found so far.
    if (ec) break;
    std::error_code dec;
    // An entry whose type cannot be read is skipped without stopping the walk.
    if (!it->is_directory(dec)) continue;
    if (auto t = inspect_terminal_folder(it->path())) out.push_back(std::move(*t));
  }
  std::stable_sort(out.begin(), out.end(), [](const BridgeTerminal& a, const BridgeTerminal& b) {
    // "MT5" is greater than "MT4" as text, so the descending comparison puts MetaTrader 5 first.
    if (a.platform != b.platform) return a.platform > b.platform;
    const std::string la = imp::to_lower_full(a.name);
    const std::string lb = imp::to_lower_full(b.name);
    if (la != lb) return la < lb;
    // Two installs with the same name would otherwise appear in whatever order the directory lists
    // them.
    return a.data_dir < b.data_dir;
  });
  return out;
}

// Starts MetaEditor, polls until it ends or the deadline passes, then judges success by the
// compiled file's modification time; the exit status is not consulted.
std::optional<std::string> compile_bridge(const fs::path& metaeditor, const fs::path& source,
                                          const fs::path& compiled, const CompileLimits& limits) {
  // Must be read before the program starts, or there would be nothing to compare the new time
  // with.
  const auto before = mtime(compiled);
  const fs::path log = with_extension(source, "log");
  std::string exe = metaeditor.string();
  // Option and path form a single argument, so spaces in the path need no quoting. The strings are
  // non-const locals because argv needs writable pointers that stay valid through the spawn.
  std::string a1 = "/compile:" + source.string();
  std::string a2 = "/log:" + log.string();
  char* argv[] = {exe.data(), a1.data(), a2.data(), nullptr};
  pid_t pid = 0;
  // An argument array, never a shell: the paths are data.
  const int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return "MetaEditor non avviabile: " + std::string(std::strerror(rc));
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  bool exited = false;
  for (;;) {
    int status = 0;
    // With WNOHANG a result of 0 means the child is still running, and the loop goes on to the
    // deadline test and the sleep.
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
      break;
    }
    if (w < 0) break;
    // Tested after waitpid, so a child that finished during the last sleep still counts as exited.
    // The deadline can be overrun by about one poll interval.
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(limits.poll);
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    // The killed child still has to be waited for, or it would remain as a zombie process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return std::string("MetaEditor non ha terminato la compilazione entro 90 secondi.");
  }
  const auto after = mtime(compiled);
  // A first build needs only the file to exist; a rebuild needs a strictly later time, so an old
  // compiled file left in place does not pass for success.
  if (after && (!before || *after > *before)) return std::nullopt;
  // The first log line containing "error", matched by case, becomes the problem text; without one
  // the general advice below is returned.
  if (auto text = read_text_file_trimmed(log)) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.find("error") != std::string_view::npos) return "compilazione non riuscita: " + std::string(line);
      // The last line may lack a newline. Without this break npos + 1 would wrap to 0, nothing
      // would be removed and the loop would never end.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return std::string(
      "compilazione non riuscita: apri MetaEditor (F4) e compila Kavro_Bridge (F7) per vedere l'errore.");
}

namespace {
// Writes `name` in `dir`, which must lie inside the terminal's data folder
// `root` once every link on the way is followed; the file itself is never
// a link followed (a link planted there is refused, not written through).
std::expected<void, AppError> write_inside(const fs::path& root, const fs::path& dir, const std::string& name,
                                           std::string_view text) {
  const auto io = [](std::string why) { return AppError::from_string(code::kIo, "impossibile copiare Kavro Bridge: " + why); };
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(io(ec.message()));
  // Holding the directory open ties the check and the later openat to the same directory, even if
  // the path is changed in between.
  const int dfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(io(std::strerror(errno)));
  // The kernel's link for the descriptor gives the real path of the directory that was opened.
  const fs::path real_dir = fs::read_symlink("/proc/self/fd/" + std::to_string(dfd), ec);
  const auto rel = ec ? fs::path() : real_dir.lexically_relative(real_root);
  // Example: under root /d/T, /d/T/MQL5/Experts gives "MQL5/Experts" and passes, while /d/X gives
  // "../X" and is refused.
  if (ec || rel.empty() || *rel.begin() == "..") {
    ::close(dfd);
    return std::unexpected(io(dir.string() + " esce dalla cartella dati del terminale"));
  }
  // O_NOFOLLOW makes a link at the final name fail with ELOOP. O_TRUNC empties an older copy
  // first, so a write that fails later leaves a partial file.
  const int fd = ::openat(dfd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Saved at once because the close below may change errno.
  const int open_err = errno;
  ::close(dfd);
  if (fd < 0) {
    return std::unexpected(io(open_err == ELOOP ? name + " è un collegamento simbolico" : std::strerror(open_err)));
  }
  std::size_t off = 0;
  // write may accept fewer bytes than asked, so off advances by the count returned; an interrupted
  // call is simply repeated.
  while (off < text.size()) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno ? errno : EIO;
      ::close(fd);
      return std::unexpected(io(std::strerror(err)));
    }
    off += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result decides success too.
  if (::close(fd) != 0) return std::unexpected(io(std::strerror(errno)));
  return {};
}
}  // namespace

// Once the source is written the call succeeds, even if MetaEditor is missing, refused or fails;
// problem then says why and the source stays in place.
std::expected<BridgeInstallResult, AppError> install_bridge(std::string_view data_dir, const CompileLimits& limits) {
  const fs::path folder{std::string(imp::trim_white_space(data_dir))};
  auto terminal = inspect_terminal_folder(folder);
  if (!terminal) {
    return std::unexpected(
        AppError::invalid_input("la cartella non è la cartella dati di un terminale MetaTrader 4 o 5"));
  }
  auto platform = parse_mt_platform(terminal->platform);
  if (!platform) return std::unexpected(std::move(platform.error()));
  const BridgeScript ea = bridge_ea_source(*platform);
  const fs::path dir = bridge_experts_dir(folder, *platform);
  std::error_code ec;
  {
    // Nothing is made outside the terminal's folder, whatever links lie on the way.
    std::error_code ec1, ec2;
    // weakly_canonical resolves the part of the path that exists and keeps the rest, so this works
    // before Experts/Kavro is there. It must come before create_directories; write_inside checks
    // again on the opened directory.
    const auto rel = fs::weakly_canonical(dir, ec1).lexically_relative(fs::canonical(folder, ec2));
    if (ec1 || ec2 || rel.empty() || *rel.begin() == "..") {
      return std::unexpected(AppError::from_string(
          code::kIo, "impossibile copiare Kavro Bridge: " + dir.string() + " esce dalla cartella dati del terminale"));
    }
  }
  fs::create_directories(dir, ec);
  if (ec || !is_dir(dir)) {
    const std::string why = ec ? ec.message() : std::string(std::strerror(ENOTDIR));
    return std::unexpected(AppError::from_string(code::kIo, "impossibile creare " + dir.string() + ": " + why));
  }
  const fs::path source = dir / std::string(ea.file_name);
  if (auto written = write_inside(folder, dir, std::string(ea.file_name), ea.text); !written) {
    return std::unexpected(std::move(written.error()));
  }
  const fs::path compiled = with_extension(source, *platform == "MT5" ? "ex5" : "ex4");
  std::optional<std::string> problem;
  const auto editor = terminal->install_dir ? find_metaeditor(*terminal->install_dir, *platform) : std::nullopt;
  // An acceptable MetaEditor is looked for first; the refusal text is sought only when there is
  // none, and the "not found" text is the last resort.
  if (editor) {
    problem = compile_bridge(*editor, source, compiled, limits);
  } else if (auto refused = terminal->install_dir ? refused_metaeditor(*terminal->install_dir, *platform)
                                                  : std::nullopt) {
    problem = std::move(refused);
  } else {
    problem = "MetaEditor non trovato: apri MetaEditor dal terminale (F4) e compila Kavro_Bridge (F7).";
  }
  BridgeInstallResult r;
  // Inspected again so that the flags show the state after the install; the earlier record serves
  // if the folder can no longer be recognised.
  r.terminal = inspect_terminal_folder(folder).value_or(*terminal);
  r.path = source.string();
  // The file alone proves nothing, since one from an earlier build may remain after a failed
  // compile.
  r.compiled = is_file(compiled) && !problem;
  r.problem = std::move(problem);
  return r;
}

}  // namespace kavro::app
