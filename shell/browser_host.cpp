/*
 * Connects the program with the user's browser: it proposes and remembers the local port, mints
 * addresses that carry an access code, and starts xdg-open. Nothing can be minted until attach has
 * supplied a server with a port. Opening the interface mints an address, puts it into a small
 * redirect page where possible and hands that page to the opener; once the code is redeemed, or
 * the host is destroyed, the page is deleted. Leaving goes through the executors: exit code and
 * restart flag are stored first, then the executors are stopped.
 */
#include "shell/browser_host.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "shell/dialogs/dialogs.hpp"
#include "shell/executors.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/spawn.hpp"
#include "shell/transport/server.hpp"

namespace kavro::shell {
namespace fs = std::filesystem;

namespace {
constexpr std::uint16_t kFirstPort = 49152;
// The range ends at 49152 + 15999 = 65151, so a candidate always fits into 16 bits.
constexpr std::uint16_t kPortSpan = 16000;
// Ports other programs of this system (or common local tools) rely on.
bool reserved_port(std::uint16_t p) { return p == 53682 || p == 11434 || p == 1420; }

fs::path shell_json(const fs::path& data_dir) { return data_dir / ".shell.json"; }
}  // namespace

// The saved port comes first, then a walk through the range from a start derived from user and
// data folder. The same pair therefore gets the same order on each start, while different pairs
// tend to begin apart.
std::vector<std::uint16_t> port_candidates(const fs::path& data_dir, unsigned uid, std::optional<std::uint16_t> saved,
                                           std::size_t count) {
  std::vector<std::uint16_t> out;
  if (saved && *saved >= 1024 && !reserved_port(*saved)) out.push_back(*saved);
  std::string digest = sha256(fmt::format("{}\n{}", uid, data_dir.string()));
  std::uint32_t h = 0;
  // Joins the first four digest bytes, highest first. The cast matters where char is signed: a
  // byte above 127 would otherwise set all the higher bits. Bytes 00 00 3E 81 give 16001, so the
  // offset is 1 and the walk starts at 49153.
  for (int i = 0; i < 4; ++i) h = (h << 8) | static_cast<unsigned char>(digest[static_cast<std::size_t>(i)]);
  std::uint32_t offset = h % kPortSpan;
  // The bound on i ends the walk after one full round, and the modulo wraps it: offset 15999
  // yields 65151, then 49152.
  for (std::uint32_t i = 0; out.size() < count && i < kPortSpan; ++i) {
    auto p = static_cast<std::uint16_t>(kFirstPort + (offset + i) % kPortSpan);
    if (reserved_port(p) || (saved && p == *saved)) continue;
    out.push_back(p);
  }
  return out;
}

std::optional<std::uint16_t> read_saved_port(const fs::path& data_dir) {
  std::ifstream in(shell_json(data_dir));
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto v = core::json::parse(text);
  const core::json::Value* p = v ? v->find("port") : nullptr;
  // The kind is checked before u is read, and the range before the cast below, which would
  // otherwise cut 65537 down to 1.
  if (p == nullptr || p->as_number() == nullptr || p->as_number()->kind != core::json::NumberKind::Unsigned ||
      p->as_number()->u == 0 || p->as_number()->u > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(p->as_number()->u);
}

void save_port(const fs::path& data_dir, std::uint16_t port) {
  // The temporary file lies in the same folder, so the rename stays within one file system and
  // replaces the old file in one step.
  fs::path tmp = shell_json(data_dir).string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "{\"port\":" << port << "}\n";
    if (!out) return;
  }
  std::error_code ec;
  // A failure is ignored: the previous file stays, and the port is only a preference for the next
  // start.
  fs::rename(tmp, shell_json(data_dir), ec);
}

BrowserHost::BrowserHost(Executors& executors, SecretStore& secrets, fs::path data_dir, bool open_pages)
    : executors_(executors),
      secrets_(secrets),
      data_dir_(std::move(data_dir)),
      open_pages_(open_pages),
      dialogs_(std::make_unique<dialogs::DialogFacility>()) {}

BrowserHost::~BrowserHost() { code_redeemed(); }

// A null server detaches: emit then does nothing, and port 0 stops the minting of addresses.
void BrowserHost::attach(Server* server) {
  server_ = server;
  port_ = server != nullptr ? server->port() : 0;
}

void BrowserHost::emit(std::string_view event, std::string payload_json) {
  // Loads the pointer once, so the check and the call use the same value even if attach runs in
  // between.
  if (Server* s = server_.load()) s->emit(event, std::move(payload_json));
}

std::expected<void, std::string> BrowserHost::open_url(const std::string& url) {
  auto r = spawn_detached({"xdg-open", url});
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<void, std::string> BrowserHost::open_folder(const fs::path& dir) {
  auto r = spawn_detached({"xdg-open", dir.string()});
  if (!r) return std::unexpected(r.error());
  return {};
}

// main() sees the flag after the event loop ended: the server has stopped
// and the log is flushed before the program execs itself again.
void BrowserHost::restart() {
  // Set before exit, since main() may go on as soon as the executors stop.
  restart_ = true;
  exit(0);
}

DialogAnswer BrowserHost::show_dialog(const DialogRequest& request) { return dialogs_->show(request); }

void BrowserHost::use_dialog_script(const fs::path& script) {
  dialogs_ = std::make_unique<dialogs::DialogFacility>(script);
}

void BrowserHost::exit(int code) {
  exit_code_ = code;
  executors_.stop();
}

void BrowserHost::activate_main() {
  if (open_pages_) {
    open_interface();
  } else {
    logger("kavro::shell")->info("second copy started: interface not opened (--no-open)");
  }
}

std::optional<std::string> BrowserHost::mint_url(std::string_view label) {
  // Checked before minting, so no code is issued for an address that cannot exist.
  if (port_ == 0) return std::nullopt;
  std::string code = secrets_.mint_code(label);
  std::string url = fmt::format("http://127.0.0.1:{}/?k={}", port_, code);
  if (label == kMainLabel) url += "#/";
  return url;
}

std::optional<std::string> BrowserHost::mint_print_url(std::uint64_t job) {
  if (port_ == 0) return std::nullopt;
  return fmt::format("http://127.0.0.1:{}/?k={}", port_, secrets_.mint_print_code(job));
}

void BrowserHost::end_print_job(std::uint64_t job) { secrets_.end_print_job(job); }

std::string_view BrowserHost::app_version() const { return kVersion; }

void BrowserHost::open_interface() {
  auto url = mint_url(kMainLabel);
  if (!url) return;
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  std::string target = *url;
  // Only an absolute path is used. Without one, or if any step below fails, target remains the
  // address itself.
  if (rt != nullptr && *rt == '/') {
    std::string digest = sha256(data_dir_.string());
    std::string h;
    // Six bytes become twelve hex digits, which gives each data folder a page folder of its own.
    for (std::size_t i = 0; i < 6; ++i) h += fmt::format("{:02x}", static_cast<unsigned char>(digest[i]));
    fs::path dir = fs::path(rt) / "kavro" / h;
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.parent_path().c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    fs::path page = dir / "open.html";
    // A page left from before has to go, because O_EXCL refuses an existing name.
    fs::remove(page, ec);
    int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      std::string html = fmt::format(
          "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
          "<meta http-equiv=\"refresh\" content=\"0;url={}\"><title>Kavro</title>\n",
          *url);
      bool ok = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
      ::close(fd);
      if (ok) {
        // The path is recorded before the opener starts, so code_redeemed can find the page
        // however quickly the browser answers.
        std::lock_guard lock(trampoline_mutex_);
        trampoline_ = page;
        target = page.string();
      }
    }
  }
  const std::uint16_t port = port_;
  // xdg-open starts without a display too and only then fails: its exit
  // status says whether a browser was reached.
  auto r = spawn_detached({"xdg-open", target}, [port](int status) {
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first. The warning
    // prints the raw wait status: exit code 3 shows as 768.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      logger("kavro::shell")->info("interface opened in the browser port={}", port);
    } else {
      logger("kavro::shell")->warn("the browser opener failed status={}; the address is printed at start, `kavro --open-url` gives a new one", status);
    }
  });
  if (!r) {
    logger("kavro::shell")->warn("could not open the browser: {}; run `kavro --open-url` for an address", r.error());
    return;
  }
}

// May be called repeatedly: after the first removal the path is empty and further calls do
// nothing.
void BrowserHost::code_redeemed() {
  std::lock_guard lock(trampoline_mutex_);
  if (trampoline_) {
    std::error_code ec;
    fs::remove(*trampoline_, ec);
    trampoline_.reset();
  }
}

}  // namespace kavro::shell
