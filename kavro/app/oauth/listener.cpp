// The loopback listener of the OAuth return. Every connection is read on its
// own, with its own bound, so an idle preconnect of a browser (or a local
// page keeping a socket open) cannot hold the wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kavro/app/oauth/ctrader_oauth.hpp"
#include "kavro/app/platform_texts.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::app::oauth {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one socket descriptor, with -1 meaning none. Moving hands the descriptor over and leaves -1
// behind, so exactly one owner closes it. The vector of clients relies on this whenever it grows
// or drops elements.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor before taking it over.
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    // Zero is a valid descriptor, so the test is for >= 0. Setting -1 afterwards makes a second
    // reset harmless.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// One accepted connection with the bytes read so far. The deadline is fixed at accept and arriving
// bytes do not extend it, so a slow sender cannot stay longer than read_bound.
struct Client {
  Fd fd;
  std::string data;
  Clock::time_point deadline;
};

// Loops because send may take only part of the text; each pass drops what was sent. MSG_NOSIGNAL
// turns a closed peer into an error return instead of a SIGPIPE, which by default would end the
// process.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // the browser went away: nothing to do
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Lowers A to Z only and ignores the locale, which is enough for comparing header names.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The request line's target when the request is the browser's return for
// this wait; nothing otherwise.
std::optional<std::string> accepted_target(std::string_view request, std::string_view path, std::uint16_t port,
                                           OAuthStates& states, bool consume) {
  const auto eol = request.find("\r\n");
  if (eol == std::string_view::npos) return std::nullopt;
  const std::string_view line = request.substr(0, eol);
  const auto sp1 = line.find(' ');
  // The method must be exactly GET, in capitals.
  if (sp1 == std::string_view::npos || line.substr(0, sp1) != "GET") return std::nullopt;
  const auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return std::nullopt;
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = target.find('?');
  // With no '?' the substr yields the whole target, and the second test then refuses it. For path
  // /cb, the target /cb?code=1 passes while /cb and /cb/x?code=1 do not.
  if (target.substr(0, q) != path || q == std::string_view::npos) return std::nullopt;
  // Host: exactly one of the two loopback names with this port.
  std::optional<std::string> host;
  std::string_view rest = request.substr(eol + 2);
  while (!rest.empty()) {
    const auto e = rest.find("\r\n");
    const std::string_view h = rest.substr(0, e);
    // An empty line ends the headers, so nothing in a body can pass for a Host header.
    if (h.empty()) break;
    // The first colon splits name from value, so "Host: localhost:8080" keeps its port in the
    // value.
    const auto colon = h.find(':');
    if (colon != std::string_view::npos && ascii_lower(h.substr(0, colon)) == "host") {
      if (host) return std::nullopt;  // two Host headers
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      host = std::string(value);
    }
    if (e == std::string_view::npos) break;
    rest.remove_prefix(e + 2);
  }
  const std::string p = ":" + std::to_string(port);
  if (!host || (*host != "127.0.0.1" + p && *host != "localhost" + p)) return std::nullopt;
  const std::string_view query = target.substr(q + 1);
  std::optional<std::string> state;
  bool code_or_error = false;
  // Walks the pieces between '&' signs, running once even for an empty query. The text is compared
  // as sent, with no percent-decoding.
  for (std::string_view qs = query;;) {
    const auto amp = qs.find('&');
    const std::string_view piece = qs.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // The first state that has an '=' counts and later ones are ignored.
    if (key == "state" && !state && eq != std::string_view::npos) state = std::string(piece.substr(eq + 1));
    // An error return is accepted as well as a code, so a refusal in the browser also ends the
    // wait.
    if (key == "code" || key == "error") code_or_error = true;
    if (amp == std::string_view::npos) break;
    qs.remove_prefix(amp + 1);
  }
  if (!state || !code_or_error) return std::nullopt;
  // This stays the last check: consume changes the state store, so a request that fails on path,
  // host or query must not reach it.
  if (consume ? !states.consume(*state) : !states.live(*state)) return std::nullopt;
  return std::string(target);
}

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

// Binds the port named in the redirect, then polls the listener and its clients together until one
// request passes accepted_target or the limit runs out. The result is the full return address,
// query included. Every socket closes on return through Fd.
std::expected<std::string, AppError> wait_for_oauth_redirect(std::string_view redirect_uri, WaitOptions options) {
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  constexpr std::string_view kLocalhost = "http://localhost:";
  // Both prefixes are 17 characters long, so the same offset finds the port after either one.
  if (redirect_uri.size() < 17 || (!redirect_uri.starts_with(kLoopback) && !redirect_uri.starts_with(kLocalhost)))
    return std::unexpected(AppError::invalid_input("il redirect non è un indirizzo locale"));
  const std::string_view after = redirect_uri.substr(17);
  const auto slash = after.find('/');
  std::string_view port_text = after.substr(0, slash);
  if (port_text.starts_with('+')) port_text.remove_prefix(1);
  std::uint32_t port = 0;
  bool port_ok = !port_text.empty();
  for (char c : port_text) {
    // Testing port before it is multiplied keeps the number from overflowing: the largest value it
    // can reach is 65535 * 10 + 9 = 655359. A value such as 65536 leaves the loop normally and is
    // refused by the range check below.
    if (c < '0' || c > '9' || port > 65535) {
      port_ok = false;
      break;
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  // Port 0 would bind a port no browser is sent to.
  if (!port_ok || port > 65535 || port == 0) return std::unexpected(AppError::invalid_input("porta del redirect non valida"));
  // Reduced to the bare path, because that is what the request target is compared with: /cb?x=1#y
  // becomes /cb, and an address with no slash gives "/".
  std::string path = slash == std::string_view::npos ? std::string("/") : std::string(after.substr(slash));
  if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
  if (auto h = path.find('#'); h != std::string::npos) path.resize(h);

  const SteadyClock clock = options.clock ? options.clock : [] { return Clock::now(); };
  OAuthStates& states = options.states != nullptr ? *options.states : oauth_states();

  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) return std::unexpected(AppError::from_errno(errno));
  // The port is fixed (it is in the registered return address): a link made
  // a minute after the last one must not wait for its TIME-WAIT to pass.
  // (Two listeners at once stay impossible: that would take SO_REUSEPORT.)
  const int one = 1;
  ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // Bound to the loopback address alone, so other machines cannot connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd, 16) != 0) {
    // The error text is taken first, before later calls can change errno.
    const std::string reason = std::strerror(errno);
    return std::unexpected(
        AppError(code::kIo, "porta " + std::to_string(port) + " non disponibile: " + reason)
            .with_remediation(std::string(platform::text(platform::kOAuthPortRemediation))));
  }
  // The limit runs from the moment the port listens, read before anyone is
  // told, so a caller that moves the clock on at once is seen.
  const Clock::time_point end = clock() + options.limit;
  // Called once listen has succeeded, so a browser opened from this callback can already connect
  // and waits in the backlog until the loop accepts it.
  if (options.on_listening) options.on_listening(static_cast<std::uint16_t>(port));
  std::vector<Client> clients;
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(kRedirectPage.size()) + "\r\nConnection: close\r\n\r\n" +
                             std::string(kRedirectPage);
  for (;;) {
    const auto now = clock();
    if (now >= end)
      return std::unexpected(AppError(
          "timeout", "nessuna risposta dal browser entro il tempo previsto: incolla manualmente l'indirizzo di ritorno"));
    // Dropping a client closes its socket. This must come before fds is built, since the loop
    // below pairs fds[i] with clients[i - 1].
    std::erase_if(clients, [&](const Client& c) { return now >= c.deadline; });
    std::vector<pollfd> fds;
    fds.push_back({listener.fd, POLLIN, 0});
    for (const auto& c : clients) fds.push_back({c.fd.fd, POLLIN, 0});
    // Short slices, so an injected clock is seen promptly.
    const int rc = ::poll(fds.data(), fds.size(), 50);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(AppError(code::kIo, std::strerror(errno)));
    }
    // A quiet slice goes back to the top, where the limit and the client deadlines are checked
    // again.
    if (rc == 0) continue;
    if ((fds[0].revents & POLLIN) != 0) {
      // Takes all pending connections until accept4 would block. New clients go at the end of the
      // vector, so the pairing with fds holds, and they are first polled on the next pass.
      for (;;) {
        const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) break;
          return std::unexpected(AppError(code::kIo, std::strerror(errno)));
        }
        clients.push_back({Fd(fd), {}, clock() + options.read_bound});
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Client& c = clients[i - 1];
      char buf[8192];
      // Reads at most what is left of 8192 bytes. With 8000 stored, 192 more are asked for, so
      // data never passes the cap.
      const ssize_t n = ::recv(c.fd.fd, buf, sizeof buf - std::min(sizeof buf, c.data.size()), 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n > 0) c.data.append(buf, static_cast<std::size_t>(n));
      // A request is judged once its headers end, the cap is reached, or the peer closes or fails.
      // Until then the client stays in the list with its partial data.
      const bool complete = c.data.find("\r\n\r\n") != std::string::npos || c.data.size() >= 8192 || n <= 0;
      if (!complete) continue;
      if (auto target = accepted_target(c.data, path, static_cast<std::uint16_t>(port), states, true)) {
        write_all(c.fd.fd, answer);
        return "http://127.0.0.1:" + std::to_string(port) + *target;
      }
      write_all(c.fd.fd, kNotFound);
      // Closed here but left in the vector, because erasing inside the loop would shift the
      // indexes that fds depends on. The sweep after the loop removes it.
      c.fd.reset();
    }
    std::erase_if(clients, [](const Client& c) { return c.fd.fd < 0; });
  }
}

}  // namespace kavro::app::oauth
