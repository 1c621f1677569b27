/*
 * Turns a DialogRequest into a user's choice through one of several interchangeable providers.
 * DialogFacility picks the provider on first use and passes requests on to it; the scripted one
 * reads its answers from a file, while the zenity one runs a child process and reads the path from
 * its output. An answer is a path, an empty optional for a cancel, or a DialogFailure, whose flag
 * is set only when there is no provider. Text from either of these two becomes a path through
 * local_choice, so a relative or empty text counts as no choice.
 */
#include "shell/dialogs/dialogs.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"

extern char** environ;

namespace kavro::shell::dialogs {
namespace fs = std::filesystem;

namespace {

// The false marks a dialog that was tried and failed, as opposed to the "unsupported" answer of
// DialogFacility::show.
DialogFailure failure(std::string message) { return DialogFailure{false, std::move(message)}; }

// ---- scripted

class ScriptedProvider final : public DialogProvider {
 public:
  // log_ is built from script_, not from the moved-from parameter, so script_ must stay declared
  // before log_.
  explicit ScriptedProvider(fs::path script) : script_(std::move(script)), log_(script_.string() + ".requests") {}
  std::string_view name() const override { return "script"; }

  DialogAnswer show(const DialogRequest& request) override {
    // Holds counting and appending together: without the lock, two threads could read the same
    // count and take the same answer.
    std::lock_guard lock(mutex_);
    // The lines already logged are the index of this request; a log that does not exist yet counts
    // as 0.
    const std::size_t index = count_lines(log_);
    {
      // The inner scope closes the stream, so the record is written out before the answer is
      // looked up. A request that finds no answer has therefore still used up its index.
      std::ofstream out(log_, std::ios::app | std::ios::binary);
      out << request_json(request) << '\n';
      if (!out) return std::unexpected(failure("dialog script: cannot record the request in " + log_.string()));
    }
    auto line = answer_line(index);
    if (!line) return std::unexpected(failure(fmt::format("dialog script: no answer for request {}", index)));
    auto value = core::json::parse(*line);
    if (!value) return std::unexpected(failure(fmt::format("dialog script: answer {} is not JSON", index)));
    if (value->is_null()) return std::optional<fs::path>{};
    if (const std::string* s = value->as_string()) return local_choice(*s);
    if (const core::json::Value* e = value->find("error"); e != nullptr && e->as_string() != nullptr) {
      return std::unexpected(failure(*e->as_string()));
    }
    return std::unexpected(failure(fmt::format("dialog script: answer {} is neither a path, null nor an error", index)));
  }

 private:
  static std::size_t count_lines(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::size_t n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  }
  std::optional<std::string> answer_line(std::size_t index) const {
    std::ifstream in(script_, std::ios::binary);
    std::string line;
    std::size_t k = 0;
    while (std::getline(in, line)) {
      // Blank lines are skipped before k advances, so they shift no answer; '\r' is in the set for
      // files with CRLF line ends.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      if (k++ == index) return line;
    }
    return std::nullopt;
  }

  fs::path script_;
  fs::path log_;
  std::mutex mutex_;
};

// ---- zenity

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty PATH entries, which by convention mean the current folder, are passed over.
    if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    // The last entry has no colon after it; substr(0, npos) has already taken it whole.
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

// Keeps no state between calls, so unlike the scripted provider it needs no lock.
class ZenityProvider final : public DialogProvider {
 public:
  std::string_view name() const override { return "zenity"; }

  DialogAnswer show(const DialogRequest& request) override {
    const auto args = zenity_arguments(request);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // argv points into the strings of args, which must stay alive and unchanged until the spawn.
    // The cast only meets the signature of posix_spawnp.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int out[2];
    // O_CLOEXEC is set as the pipe is made, so a child started by another thread at that moment
    // cannot inherit the write end and hold off end of file. The dup2 action gives zenity a copy
    // on descriptor 1 without the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(failure(std::string("zenity: ") + std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, which is why the message below uses rc and not
    // errno.
    int rc = ::posix_spawnp(&pid, "zenity", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      return std::unexpected(failure(std::string("zenity: ") + std::strerror(rc)));
    }
    std::string chosen;
    char buf[4096];
    // Reads to end of file, which can only come because the parent has closed its own write end
    // above. Draining the pipe before waitpid also keeps the child from blocking on a full pipe
    // while the parent waits for it.
    for (;;) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) {
        chosen.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    ::close(out[0]);
    int status = 0;
    // A signal can interrupt the wait; it is repeated so that the child is reaped and status is
    // filled in.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return std::unexpected(failure("zenity: terminato da un segnale"));
    const int code = WEXITSTATUS(status);
    // Exit code 1 is zenity's cancel or closed window, so it is an empty answer and not a failure.
    if (code == 1) return std::optional<fs::path>{};
    if (code != 0) return std::unexpected(failure(fmt::format("zenity: uscita {}", code)));
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    return local_choice(chosen);
  }
};

}  // namespace

std::unique_ptr<DialogProvider> scripted_provider(fs::path script) {
  return std::make_unique<ScriptedProvider>(std::move(script));
}

std::unique_ptr<DialogProvider> zenity_provider() {
  if (!has_display() || !on_path("zenity")) return nullptr;
  return std::make_unique<ZenityProvider>();
}

// ---- facility

DialogFacility::DialogFacility(std::optional<fs::path> script) : script_(std::move(script)) {}
DialogFacility::~DialogFacility() = default;

// The lock covers only the choice of provider, not the dialog, so provider_name need not wait for
// an open window. The returned pointer stays good for the facility's lifetime because provider_ is
// never replaced once set.
DialogProvider* DialogFacility::provider() {
  std::lock_guard lock(mutex_);
  if (provider_) return provider_.get();
  if (script_ && kTestHooks) {
    provider_ = scripted_provider(*script_);
  } else if (auto portal = portal_provider()) {
    provider_ = std::move(portal);
  } else {
    provider_ = zenity_provider();
  }
  // Logs a provider when it is found, but "none" only the first time. Two failed looks and then
  // zenity give two lines: "none" and "zenity".
  if (provider_ || !looked_) {
    logger("kavro::shell")->info("file dialogs: {}", provider_ ? provider_->name() : std::string_view("none"));
  }
  looked_ = true;
  return provider_.get();
}

DialogAnswer DialogFacility::show(const DialogRequest& request) {
  DialogProvider* p = provider();
  if (p == nullptr) return std::unexpected(DialogFailure{true, std::string(kNoDialog)});
  return p->show(request);
}

std::string DialogFacility::provider_name() {
  DialogProvider* p = provider();
  return p != nullptr ? std::string(p->name()) : std::string("none");
}

// ---- pieces

std::string_view kind_text(DialogKind kind) {
  // Without a default label the compiler can warn when a new kind is missing here; the return
  // below covers values outside the enum.
  switch (kind) {
    case DialogKind::Save:
      return "save";
    case DialogKind::File:
      return "file";
    case DialogKind::Folder:
      return "folder";
  }
  return "file";
}

// Written by hand to keep the key order fixed, as the tests compare whole lines. JSON strings hold
// no raw newline, so a request is always one line, which the count in ScriptedProvider relies on.
std::string request_json(const DialogRequest& request) {
  std::string out = "{\"kind\":";
  core::json::write_string(out, kind_text(request.kind));
  out += ",\"title\":";
  core::json::write_string(out, request.title);
  out += ",\"name\":";
  if (request.kind == DialogKind::Save) {
    core::json::write_string(out, request.proposed_name);
  } else {
    out += "null";
  }
  out += ",\"filters\":[";
  for (std::size_t i = 0; i < request.filters.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"name\":";
    core::json::write_string(out, request.filters[i].name);
    out += ",\"extensions\":[";
    for (std::size_t j = 0; j < request.filters[i].extensions.size(); ++j) {
      if (j > 0) out += ',';
      core::json::write_string(out, request.filters[i].extensions[j]);
    }
    out += "]}";
  }
  out += "],\"folder\":";
  if (request.start_folder) {
    core::json::write_string(out, request.start_folder->string());
  } else {
    out += "null";
  }
  out += '}';
  return out;
}

std::string any_case_glob(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    // Letters become a pair, lower case first whatever the input; other characters pass unchanged,
    // so "7z" gives "*.7[zZ]".
    if (lower || upper) {
      const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
      const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
      out += '[';
      out += l;
      out += u;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> zenity_arguments(const DialogRequest& request) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + request.title};
  if (request.kind == DialogKind::Save) {
    argv.emplace_back("--save");
    argv.emplace_back("--confirm-overwrite");
    // Joining would discard the folder if the name began with '/'; save_request rules that out by
    // sanitizing the name. An empty name with a folder leaves "folder/", and with neither the flag
    // is left out.
    fs::path name = request.start_folder ? *request.start_folder / request.proposed_name : fs::path(request.proposed_name);
    if (!name.empty()) argv.push_back("--filename=" + name.string());
  } else if (request.start_folder) {
    // Joining with "" adds the trailing slash, "/home/u" to "/home/u/", so that zenity opens
    // inside the folder instead of selecting it in its parent.
    argv.push_back("--filename=" + (*request.start_folder / "").string());
  }
  if (request.kind == DialogKind::Folder) argv.emplace_back("--directory");
  for (const auto& f : request.filters) {
    // zenity splits label from patterns at '|', so a label must not hold one; the requests built
    // by save_request and file_request use a checked extension or "File".
    std::string spec = f.name + " |";
    for (const auto& e : f.extensions) spec += " " + any_case_glob(e);
    argv.push_back("--file-filter=" + spec);
  }
  return argv;
}

std::optional<fs::path> path_from_file_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = uri[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  // file:///p or file://localhost/p; any other host is not local.
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return std::nullopt;
  std::string decoded;
  decoded.reserve(rest.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    // A bare '?' or '#' would start a query or fragment; a file name holding one has it escaped as
    // %3F or %23, which passes.
    if (c == '?' || c == '#') return std::nullopt;
    if (c == '%') {
      // Both digits must exist: in "/a%2" the '%' is at 2 and the size is 4, so 2 + 2 >= 4 refuses
      // it.
      if (i + 2 >= rest.size()) return std::nullopt;
      const int hi = hex(rest[i + 1]);
      const int lo = hex(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Escapes are decoded byte by byte: %C3 is 12 * 16 + 3 = 195, and with %A8 after it the two
      // bytes form "è".
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    decoded += c;
  }
  // The check runs on the decoded text, so a NUL written as %00 is caught as well.
  return local_choice(decoded);
}

std::optional<fs::path> local_choice(std::string_view text) {
  // The empty test has to come first, since front() needs a character. A NUL would cut the path
  // short in any system call that takes a C string.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return std::nullopt;
  return fs::path(std::string(text));
}

}  // namespace kavro::shell::dialogs
