/*
 * Runs a headless Chromium as a child process and drives it over DevTools messages to turn one
 * page into PDF bytes. The host expects launch, open, print and close in that order; launch builds
 * the process and the pipe object, and open leaves behind the session id that the later commands
 * carry. Callers block in call() on their own thread while a reader thread collects answers by id
 * and hands events back to the host, which answers paused requests and logs page messages.
 * Failures travel as error values, and close ends the process group before it tears down the
 * pipes.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/logging.hpp"
#include "shell/print/print_host.hpp"

// Passed to the spawn calls, so the browser inherits this process's environment.
extern char** environ;

namespace kavro::shell {
namespace {

namespace json = core::json;
using Clock = std::chrono::steady_clock;
constexpr std::string_view kLog = "kavro::print";

// Gives the string as a JSON literal with its quotes, so callers splice the result straight after
// a colon.
std::string json_text(std::string_view s) {
  std::string out;
  json::write_string(out, s);
  return out;
}

std::string errno_text(int e) { return std::system_category().message(e); }

// Appends to out rather than replacing it, so print can decode chunk after chunk into one buffer.
// On a bad character it returns false and leaves the bytes decoded so far in out.
bool base64_decode(std::string_view in, std::string& out) {
  static const auto table = [] {
    std::array<int, 256> t{};
    // -1 marks characters outside the alphabet; 0 could not, since it is the value of 'A'.
    t.fill(-1);
    const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(a[i])] = i;
    return t;
  }();
  unsigned acc = 0;
  int bits = 0;
  for (char c : in) {
    // Padding and line breaks carry no bits. After the last full byte the leftover bits in acc are
    // simply dropped.
    if (c == '=' || c == '\n' || c == '\r') continue;
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    // For "TWFu", T is 19 and W is 22, so acc becomes 19 * 64 + 22 = 1238 with 12 bits; shifting
    // right by the 4 left over gives 77, the letter M. Old bits run off the top of the unsigned,
    // which does no harm because at most 12 are pending here.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return true;
}

// One DevTools connection over two pipes: NUL-terminated JSON each way.
class CdpPipe {
 public:
  using EventHandler = std::function<void(const std::string& method, const json::Value& msg)>;

  // Takes ownership of both descriptors; the destructor closes them.
  CdpPipe(int to_browser, int from_browser, EventHandler on_event)
      : out_(to_browser), in_(from_browser), on_event_(std::move(on_event)) {
    // Started in the constructor body, once the mutexes, the map and closed_ exist, because the
    // thread may use them at once.
    reader_ = std::thread([this] { read_loop(); });
  }
  ~CdpPipe() {
    ::close(out_);
    // The browser's end closes when it exits; the reader ends then.
    if (reader_.joinable()) reader_.join();
    ::close(in_);
  }

  // Sends without waiting for the answer.
  int send(std::string_view method, std::string_view params, std::string_view session) {
    // Held for the whole message: callers and the reader thread both send, and two partial writes
    // must not interleave. It also guards next_id_, so ids are unique and start at 1.
    std::lock_guard lock(write_mutex_);
    const int id = ++next_id_;
    std::string msg = "{\"id\":" + std::to_string(id) + ",\"method\":" + json_text(method) + ",\"params\":" +
                      std::string(params.empty() ? "{}" : params);
    if (!session.empty()) msg += ",\"sessionId\":" + json_text(session);
    msg += '}';
    // The NUL ends the message for the browser; without it the browser would keep waiting for more
    // text.
    msg.push_back('\0');
    std::size_t done = 0;
    // A pipe may accept only part of a large message, so the loop goes on from the first unwritten
    // byte.
    while (done < msg.size()) {
      // A browser gone mid-message gives EPIPE (the process ignores
      // SIGPIPE); its answer then never comes and call() ends on the close.
      const auto n = ::write(out_, msg.data() + done, msg.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    return id;
  }

  // The browser's end has closed: it exited or died.
  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // The result object of the call, or the error text.
  std::expected<json::Value, std::string> call(std::string_view method, std::string_view params,
                                               std::string_view session, Clock::time_point deadline) {
    // Must not run on the reader thread, and so not from an event handler: that thread is the one
    // that stores the answer, and the wait would last until the deadline. Handlers use send()
    // instead.
    const int id = send(method, params, session);
    std::unique_lock lock(mutex_);
    // Wakes for this id or for the close. Other calls' answers also notify, and the predicate
    // sends the waiter back to sleep.
    if (!cv_.wait_until(lock, deadline, [&] { return closed_ || answers_.contains(id); })) {
      return std::unexpected(std::string(method) + ": nessuna risposta in tempo");
    }
    // The lookup comes before any word about the close, so an answer that arrived just before the
    // browser went is still returned.
    auto it = answers_.find(id);
    if (it == answers_.end()) return std::unexpected(std::string("il browser ha chiuso la connessione"));
    json::Value msg = std::move(it->second);
    // Each answer is taken once; erasing it keeps the map from growing over the many reads of a
    // long PDF.
    answers_.erase(it);
    if (const auto* err = msg.find("error")) {
      const auto* m = err->find("message");
      return std::unexpected(m && m->as_string() ? *m->as_string() : std::string("errore del browser"));
    }
    const auto* result = msg.find("result");
    // An answer without a result counts as success and yields an empty object.
    return result ? *result : json::Value::object();
  }

 private:
  // Body of the reader thread. A read can end anywhere in a message, so buf keeps the unfinished
  // tail for the next round: from {"id":1}, a NUL and {"id", the NUL at index 8 yields one
  // message, start becomes 9 and the last five characters stay.
  void read_loop() {
    std::string buf;
    std::array<char, 65536> chunk{};
    for (;;) {
      const auto n = ::read(in_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      // Zero means that every write end is closed; an error other than EINTR ends the loop the
      // same way.
      if (n <= 0) break;
      buf.append(chunk.data(), static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (auto nul = buf.find('\0', start); nul != std::string::npos; nul = buf.find('\0', start)) {
        dispatch(std::string_view(buf).substr(start, nul - start));
        start = nul + 1;
      }
      buf.erase(0, start);
    }
    // Set under the mutex and then announced, so that a waiting call() cannot miss it and sit out
    // its whole deadline.
    std::lock_guard lock(mutex_);
    closed_ = true;
    cv_.notify_all();
  }

  // Sorts a message by shape: a numeric id makes it an answer, a method without such an id makes
  // it an event. Text that does not parse is dropped.
  void dispatch(std::string_view text) {
    auto msg = json::parse(text);
    if (!msg) return;
    if (const auto* id = msg->find("id"); id && id->as_number()) {
      int v = 0;
      const auto lex = id->as_number()->lexeme();
      std::from_chars(lex.data(), lex.data() + lex.size(), v);
      std::lock_guard lock(mutex_);
      answers_.emplace(v, std::move(*msg));
      cv_.notify_all();
      return;
    }
    // The handler runs on the reader thread with no lock held, so it may call send(). While it
    // runs, no further answer is read, so it should stay short.
    if (const auto* method = msg->find("method"); method && method->as_string()) on_event_(*method->as_string(), *msg);
  }

  int out_;
  int in_;
  EventHandler on_event_;
  std::mutex write_mutex_;
  // Guarded by write_mutex_, whereas answers_ and closed_ are guarded by mutex_.
  int next_id_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, json::Value> answers_;
  // Goes from false to true once, when the reader ends, and stays so.
  bool closed_ = false;
  std::thread reader_;
};

// Looks up v[a], or v[a][b] when b is given. The result is null if a step is absent or the value
// is no string; otherwise it points into v and is valid only as long as v is.
const std::string* text_at(const json::Value& v, std::string_view a, std::string_view b = {}) {
  const json::Value* x = v.find(a);
  if (x && !b.empty()) x = x->find(b);
  return x ? x->as_string() : nullptr;
}

class ChromiumPrintHost final : public PrintHost {
 public:
  explicit ChromiumPrintHost(PrintConfig config) : config_(std::move(config)) {}
  ~ChromiumPrintHost() override { close(); }

  // Starts the browser with its commands on one pipe and its answers on the other. Success means
  // only that the process was spawned; the first call in open() shows whether it really answers.
  std::expected<void, std::string> launch(const std::filesystem::path& profile) override {
    int to_browser[2];
    int from_browser[2];
    // Close-on-exec keeps these descriptors out of other programs this process may start; a stray
    // copy of a write end would hide the end of file from its reader.
    if (::pipe2(to_browser, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    if (::pipe2(from_browser, O_CLOEXEC) != 0) {
      ::close(to_browser[0]);
      ::close(to_browser[1]);
      return std::unexpected(errno_text(errno));
    }
    // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes answers to
    // descriptor 4, which the spawn actions below set up.
    std::vector<std::string> args = {"--headless",
                                     "--remote-debugging-pipe",
                                     "--user-data-dir=" + profile.string(),
                                     "--no-first-run",
                                     "--disable-gpu",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--no-default-browser-check",
                                     "about:blank"};
    if (::geteuid() == 0) {
      // Chromium refuses to run as root with its sandbox.
      logger(kLog)->warn("running as root: Chromium starts without its sandbox");
      args.insert(args.begin(), "--no-sandbox");
    }
    std::vector<std::string> candidates;
    if (!config_.chromium.empty()) {
      // A configured path is the only candidate: if it fails, no other browser is tried in its
      // place.
      candidates = {config_.chromium};
    } else {
      candidates = {"/usr/bin/chromium", "chromium", "chromium-browser"};
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    // The copies at 3 and 4 do not inherit close-on-exec, so they survive into the browser;
    // everything from 5 up is closed.
    posix_spawn_file_actions_adddup2(&fa, to_browser[0], 3);
    posix_spawn_file_actions_adddup2(&fa, from_browser[1], 4);
    posix_spawn_file_actions_addclosefrom_np(&fa, 5);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child leads a new process group whose id is its pid, which lets close() signal the
    // helpers too. Signal mask and dispositions are reset because an ignored SIGPIPE would
    // otherwise carry over into the browser.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    int rc = ENOENT;
    // Stops at the first candidate that starts; if none does, rc holds the error of the last one.
    for (const auto& exe : candidates) {
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(exe.c_str()));
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // A name with a slash is used as a path, a bare one is searched in PATH. Both calls return
      // the error number itself and do not report it through errno.
      rc = exe.find('/') != std::string::npos ? ::posix_spawn(&pid_, exe.c_str(), &fa, &attr, argv.data(), environ)
                                              : ::posix_spawnp(&pid_, exe.c_str(), &fa, &attr, argv.data(), environ);
      if (rc == 0) break;
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    if (rc != 0) {
      pid_ = -1;
      ::close(to_browser[1]);
      ::close(from_browser[0]);
      return std::unexpected("Chromium non avviato (" + (config_.chromium.empty() ? std::string("chromium") : config_.chromium) +
                             "): " + errno_text(rc));
    }
    // From here the pipe object owns the two remaining ends. The parent's copies of the child's
    // ends are already closed; if one stayed open, the reader would not see end of file when the
    // browser exits.
    cdp_ = std::make_unique<CdpPipe>(to_browser[1], from_browser[0],
                                     [this](const std::string& method, const json::Value& msg) { on_event(method, msg); });
    return {};
  }

  std::expected<void, std::string> open(const std::string& url, const std::string& origin) override {
    if (!cdp_) return std::unexpected(std::string("browser non avviato"));
    origin_ = origin + "/";
    // One limit of 20 seconds shared by all the calls below, not 20 seconds for each.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    auto target = cdp_->call("Target.createTarget", "{\"url\":\"about:blank\"}", "", deadline);
    if (!target) return std::unexpected(target.error());
    const auto* id = text_at(*target, "targetId");
    if (id == nullptr) return std::unexpected(std::string("nessuna scheda creata"));
    auto attached =
        cdp_->call("Target.attachToTarget", "{\"targetId\":" + json_text(*id) + ",\"flatten\":true}", "", deadline);
    if (!attached) return std::unexpected(attached.error());
    const auto* session = text_at(*attached, "sessionId");
    if (session == nullptr) return std::unexpected(std::string("nessuna sessione"));
    {
      std::lock_guard lock(session_mutex_);
      session_ = *session;
    }
    // These go before the navigation. Fetch.enable makes the browser pause requests from the very
    // first, the page itself included, and on_event must release them. The 794 by 1123 viewport is
    // A4 at 96 pixels per inch: 8.27 * 96 is about 794 and 11.69 * 96 about 1123.
    for (auto [method, params] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"Fetch.enable", "{\"patterns\":[{\"urlPattern\":\"*\"}]}"},
             {"Emulation.setDeviceMetricsOverride",
              "{\"width\":794,\"height\":1123,\"deviceScaleFactor\":1,\"mobile\":false}"},
             {"Page.enable", "{}"},
             {"Runtime.enable", "{}"},
             {"Log.enable", "{}"}}) {
      if (auto r = cdp_->call(method, params, *session, deadline); !r) return std::unexpected(r.error());
    }
    auto nav = cdp_->call("Page.navigate", "{\"url\":" + json_text(url) + "}", *session, deadline);
    if (!nav) return std::unexpected(nav.error());
    // A navigation that fails still comes back as a normal answer, with the reason in errorText,
    // so checking nav alone is not enough.
    if (const auto* err = text_at(*nav, "errorText")) return std::unexpected(*err);
    return {};
  }

  // Needs a successful launch() and open(), as it uses cdp_ and the session without checking them.
  // One deadline covers the print command and every chunk read after it.
  std::expected<std::string, PrintFailure> print(std::chrono::milliseconds limit) override {
    const auto deadline = Clock::now() + limit;
    std::string session;
    {
      std::lock_guard lock(session_mutex_);
      session = session_;
    }
    auto timed_out = [&] { return Clock::now() >= deadline; };
    auto started = cdp_->call("Page.printToPDF",
                              "{\"landscape\":false,\"displayHeaderFooter\":false,\"printBackground\":true,"
                              "\"scale\":1,\"paperWidth\":8.267716535433072,\"paperHeight\":11.692913385826772,"
                              "\"marginTop\":0,\"marginBottom\":0,\"marginLeft\":0,\"marginRight\":0,"
                              "\"preferCSSPageSize\":false,\"transferMode\":\"ReturnAsStream\"}",
                              session, deadline);
    // The clock decides the kind: a call that fails once the deadline has passed is a Timeout. An
    // earlier failure is NotStarted before a stream exists, and Incomplete after that.
    if (!started) {
      if (timed_out()) return std::unexpected(PrintFailure{PrintFailure::Kind::Timeout, started.error()});
      return std::unexpected(PrintFailure{PrintFailure::Kind::NotStarted, started.error()});
    }
    const auto* stream = text_at(*started, "stream");
    if (stream == nullptr) return std::unexpected(PrintFailure{PrintFailure::Kind::NotStarted, "nessuno stream"});
    const std::string handle = *stream;
    std::string bytes;
    for (;;) {
      // Asks for up to 1 MiB at a time, so a large PDF does not have to arrive as one huge
      // message.
      auto chunk = cdp_->call("IO.read", "{\"handle\":" + json_text(handle) + ",\"size\":1048576}", session, deadline);
      if (!chunk) {
        return std::unexpected(
            PrintFailure{timed_out() ? PrintFailure::Kind::Timeout : PrintFailure::Kind::Incomplete, chunk.error()});
      }
      const auto* data = text_at(*chunk, "data");
      const auto* b64 = chunk->find("base64Encoded");
      // Data is taken before eof is looked at, since the last chunk may carry both.
      if (data != nullptr) {
        if (b64 && b64->as_bool() && *b64->as_bool()) {
          if (!base64_decode(*data, bytes)) {
            return std::unexpected(PrintFailure{PrintFailure::Kind::Incomplete, "dati base64 non validi"});
          }
        } else {
          bytes += *data;
        }
      }
      const auto* eof = chunk->find("eof");
      if (eof && eof->as_bool() && *eof->as_bool()) break;
    }
    (void)cdp_->call("IO.close", "{\"handle\":" + json_text(handle) + "}", session, deadline);
    return bytes;
  }

  bool exited() override { return cdp_ && cdp_->closed(); }

  // A diagnostic snapshot: address without its query, start of the body, and resources with their
  // status. It allows itself 2 seconds, and a failed call gives its error text as the state.
  std::string page_state() override {
    if (!cdp_) return {};
    std::string session;
    {
      std::lock_guard lock(session_mutex_);
      session = session_;
    }
    auto r = cdp_->call("Runtime.evaluate",
                        "{\"expression\":\"location.origin + location.pathname + location.hash + ' | ' + (document.body ? document.body.innerHTML.slice(0, 300) : '') + ' | ' + performance.getEntriesByType('resource').map(e => e.name.slice(-40) + ':' + e.responseStatus).join(' ')\","
                        "\"returnByValue\":true}",
                        session, Clock::now() + std::chrono::seconds(2));
    if (!r) return r.error();
    const auto* result = r->find("result");
    const auto* value = result ? result->find("value") : nullptr;
    return value && value->as_string() ? *value->as_string() : json::to_text(*r);
  }

  void close() override {
    // No process is running: launch failed or was not called, or close() has already been through.
    // This lets the destructor call close() again, and keeps kill() below from getting a group id
    // of 0, which would mean this process's own group.
    if (pid_ <= 0) {
      cdp_.reset();
      return;
    }
    // Sent without waiting for an answer; the exit itself is what the loop below watches for,
    // polling every 20 ms for up to 5 seconds.
    if (cdp_) cdp_->send("Browser.close", "{}", "");
    const auto until = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    bool gone = false;
    while (Clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Its helpers too: the whole group goes.
    ::kill(-pid_, SIGKILL);
    // After the kill the wait is short, and it reaps the child so that no zombie remains.
    if (!gone) ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Comes after the kill because the pipe's destructor joins the reader, which ends only when no
    // browser process holds the write end any more.
    cdp_.reset();
  }

 private:
  // Runs on the reader thread, so it answers with send() and does not wait.
  void on_event(const std::string& method, const json::Value& msg) {
    const json::Value* params = msg.find("params");
    if (params == nullptr) return;
    if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown" || method == "Log.entryAdded") {
      log_page_message(method, *params);
      return;
    }
    if (method != "Fetch.requestPaused") return;
    const auto* id = text_at(*params, "requestId");
    const auto* url = text_at(*params, "request", "url");
    // The session id sits at the top of the message, beside params, and the reply must name the
    // same session.
    const auto* session = text_at(msg, "sessionId");
    if (id == nullptr || url == nullptr) return;
    const std::string s = session ? *session : std::string();
    // A paused request stays paused until it is answered, so both branches send a reply.
    if (url->starts_with(origin_)) {
      cdp_->send("Fetch.continueRequest", "{\"requestId\":" + json_text(*id) + "}", s);
    } else {
      logger(kLog)->info("print page request outside the program refused: {}", url->substr(0, 200));
      cdp_->send("Fetch.failRequest", "{\"requestId\":" + json_text(*id) + ",\"errorReason\":\"BlockedByClient\"}", s);
    }
  }

  // The page's console and the browser's own messages about it (a refused
  // script, a blocked connection): the one way to see why a page stalls.
  static void log_page_message(const std::string& method, const json::Value& params) {
    std::string text;
    if (method == "Runtime.consoleAPICalled") {
      const auto* type = text_at(params, "type");
      text = "console." + (type ? *type : std::string("log")) + ":";
      if (const auto* args = params.find("args"); args && args->as_array()) {
        for (const auto& a : *args->as_array()) {
          const auto* v = a.find("value");
          const auto* d = text_at(a, "description");
          text += ' ';
          // Strings are logged bare, other values as JSON. Objects come without a value, so their
          // description is used, and "?" stands in when there is neither.
          text += v ? (v->as_string() ? *v->as_string() : json::to_text(*v)) : (d ? *d : std::string("?"));
        }
      }
    } else if (method == "Runtime.exceptionThrown") {
      const json::Value* details = params.find("exceptionDetails");
      const auto* desc = details ? text_at(*details, "exception", "description") : nullptr;
      const auto* plain = details ? text_at(*details, "text") : nullptr;
      text = "exception: " + (desc ? *desc : plain ? *plain : std::string("?"));
    } else {
      const json::Value* entry = params.find("entry");
      const auto* t = entry ? text_at(*entry, "text") : nullptr;
      const auto* url = entry ? text_at(*entry, "url") : nullptr;
      // The address without its query: the page's one-time code stays out of the log.
      text = "browser: " + (t ? *t : std::string("?")) + (url ? " (" + url->substr(0, url->find('?')) + ")" : std::string());
    }
    logger(kLog)->info("print page {}", text.substr(0, 600));
  }

  PrintConfig config_;
  // -1 while no browser runs; otherwise the pid, which is also the id of its process group.
  pid_t pid_ = -1;
  std::unique_ptr<CdpPipe> cdp_;
  std::string origin_;
  std::mutex session_mutex_;
  std::string session_;
};

}  // namespace

PrintConfig& print_config() {
  // One mutable instance for the process, built on first use. A host copies it when constructed,
  // so later changes reach only hosts made after them.
  static PrintConfig config;
  return config;
}

std::unique_ptr<PrintHost> make_chromium_print_host(const PrintConfig& config) {
  return std::make_unique<ChromiumPrintHost>(config);
}

}  // namespace kavro::shell
