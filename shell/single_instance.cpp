/*
 * Lets one process at a time hold a data folder and gives other starts a way to reach it. A file
 * lock decides who the holder is; a Unix socket carries one JSON line each way. acquire_instance
 * takes the lock before it touches the socket, serve then answers on a thread, and stop_answering
 * ends that. Other processes work out the same paths from the folder and ask through
 * send_instance_op.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "kavro/core/json/parse.hpp"
#include "kavro/core/json/print.hpp"
#include "shell/generated/version.hpp"
#include "shell/logging.hpp"
#include "shell/transport/security.hpp"

namespace kavro::shell {
namespace fs = std::filesystem;

InstancePaths instance_paths(const fs::path& data_dir) {
  std::error_code ec;
  // Two spellings of one folder, such as through a symbolic link, must give the same hash, or each
  // would get its own lock. The folder need not exist yet.
  fs::path real = fs::weakly_canonical(data_dir, ec);
  if (ec) real = fs::absolute(data_dir);
  std::string digest = sha256(real.string());
  std::string h;
  // Eight bytes make 16 hex digits, which keeps the name short for a socket address. The cast
  // stops bytes from 0x80 up counting as negative.
  for (std::size_t i = 0; i < 8; ++i) h += fmt::format("{:02x}", static_cast<unsigned char>(digest[i]));
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt != nullptr && *rt == '/') {
    fs::path base = fs::path(rt) / (std::string(kIdentifier) + "-" + h);
    return {base.string() + ".lock", base.string() + ".sock"};
  }
  return {data_dir / ".instance.lock", data_dir / ".instance.sock"};
}

// A descriptor of -1 means none. stop is atomic because the answering thread reads it while
// another sets it.
struct InstanceHolder::Impl {
  int lock_fd = -1;
  int listen_fd = -1;
  fs::path socket_path;
  std::thread thread;
  std::atomic<bool> stop{false};
};

InstanceHolder::InstanceHolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The lock goes last. Were it freed first, a new holder could bind its socket and stop_answering
// would then remove that one's path.
InstanceHolder::~InstanceHolder() {
  stop_answering();
  if (impl_->lock_fd >= 0) ::close(impl_->lock_fd);
}

void InstanceHolder::stop_answering() {
  impl_->stop = true;
  if (impl_->listen_fd < 0) return;
  // The path goes first, so no new start finds it while the thread ends.
  std::error_code ec;
  fs::remove(impl_->socket_path, ec);
  ::shutdown(impl_->listen_fd, SHUT_RDWR);
  // The shutdown above wakes the thread from accept. It must have ended before the descriptor is
  // closed, or it could accept on a number already reused.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->listen_fd);
  impl_->listen_fd = -1;
}

namespace {
int unix_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

bool fill_addr(sockaddr_un& addr, const fs::path& p) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // An equal length is refused too, to leave room for the closing zero.
  if (p.string().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.string().size());
  return true;
}

// Ends at a newline, 4096 bytes, end of stream, an error or a timeout, and returns what came so
// far, so the line may be empty or cut short.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 4096 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}
}  // namespace

void InstanceHolder::serve(UrlFn url, ActivateFn activate) {
  Impl* impl = impl_.get();
  impl->thread = std::thread([impl, url = std::move(url), activate = std::move(activate)] {
    set_thread_name("instance");
    while (!impl->stop) {
      int c = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR) continue;
        // The usual way out: accept fails once stop_answering has shut the socket down.
        return;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      // Processes of other users are hung up on without an answer.
      if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
        ::close(c);
        continue;
      }
      // Clients are served one after another, so one that connects and stays silent would
      // otherwise hold up those behind it.
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string line = read_line(c);
      auto msg = core::json::parse(line);
      const core::json::Value* op = msg ? msg->find("op") : nullptr;
      // Also the answer to activate, to an unknown op and to a line that does not parse.
      std::string answer = "{}";
      if (op != nullptr && op->as_string() != nullptr && *op->as_string() == "url") {
        std::string u = url();
        answer.clear();
        answer = R"({"url":)";
        core::json::write_string(answer, u);
        answer += "}";
      } else if (op != nullptr && op->as_string() != nullptr && *op->as_string() == "activate") {
        activate();
      }
      answer += "\n";
      [[maybe_unused]] auto n = ::write(c, answer.data(), answer.size());
      ::close(c);
    }
  });
}

std::expected<std::unique_ptr<InstanceHolder>, std::string> acquire_instance(const fs::path& data_dir) {
  InstancePaths paths = instance_paths(data_dir);
  std::error_code ec;
  fs::create_directories(paths.lock.parent_path(), ec);
  int fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot open {}: {}", paths.lock.string(), std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may change errno, so it is kept first.
    int err = errno;
    ::close(fd);
    // A null holder without an error means that another process has the folder.
    if (err == EWOULDBLOCK) return std::unique_ptr<InstanceHolder>();
    return std::unexpected(fmt::format("cannot lock {}: {}", paths.lock.string(), std::strerror(err)));
  }
  auto impl = std::make_unique<InstanceHolder::Impl>();
  impl->lock_fd = fd;
  impl->socket_path = paths.socket;
  fs::remove(paths.socket, ec);  // stale: we hold the lock
  int s = unix_socket();
  sockaddr_un addr{};
  if (s >= 0 && fill_addr(addr, paths.socket)) {
    // Gives the socket file mode 0600 from the moment it exists. The umask belongs to the whole
    // process, so it is put back at once.
    mode_t old = ::umask(0177);
    bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 8) == 0;
    ::umask(old);
    if (ok) {
      impl->listen_fd = s;
    } else {
      ::close(s);
    }
  } else if (s >= 0) {
    ::close(s);
  }
  return std::make_unique<InstanceHolder>(std::move(impl));
}

std::expected<std::unique_ptr<InstanceHolder>, std::string> wait_for_instance(const fs::path& data_dir,
                                                                              std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto got = acquire_instance(data_dir);
    // Tries at least once, even with a limit of zero. An error ends the wait early; at the
    // deadline the null holder is returned.
    if (!got || *got || std::chrono::steady_clock::now() >= deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::expected<std::string, std::string> send_instance_op(const fs::path& data_dir, const std::string& op) {
  InstancePaths paths = instance_paths(data_dir);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::string last = "no answer";
  // Tries again for two seconds, because a holder that is still starting may have the lock but no
  // socket yet.
  while (std::chrono::steady_clock::now() < deadline) {
    int s = unix_socket();
    sockaddr_un addr{};
    if (s >= 0 && fill_addr(addr, paths.socket) && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string msg = R"({"op":)";
      core::json::write_string(msg, op);
      msg += "}\n";
      timeval tv{2, 0};
      ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      if (::write(s, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size())) {
        // Comes back empty when the holder hangs up or sends nothing within two seconds; that
        // still counts as an answer.
        std::string line = read_line(s);
        ::close(s);
        return line;
      }
    }
    last = std::strerror(errno);
    if (s >= 0) ::close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::unexpected(last);
}

}  // namespace kavro::shell
