// TLS is verified: a server with a certificate no system authority signed is
// refused. The server is `openssl s_server` on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "kavro/net/client.hpp"
#include "kavro/net/policies.hpp"
#include "kavro/net/testing/fake_timer.hpp"

namespace kavro::net {
namespace {

// Binds to port 0 to have the kernel choose a port, then closes the socket so that the server
// process can bind the same number.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Probes with a bare TCP connect and hangs up without starting TLS, which is enough to show that
// the server is listening.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(TlsTest, SelfSignedCertificateIsRefused) {
  const auto dir = std::filesystem::path(KAVRO_BINARY_DIR) / "net-tls-test";
  std::filesystem::create_directories(dir);
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);

  const std::uint16_t port = free_port();
  const std::string accept = std::to_string(port);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child becomes the openssl server. _exit is reached only if exec fails, and it skips the
  // exit handlers inherited from the test process.
  if (pid == 0) {
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Waits in real time for at most 100 tries 50 ms apart, about 5 seconds, then goes on either
  // way.
  for (int i = 0; i < 100 && !accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  auto made = net_client_new(ecb_rates_policy());
  ASSERT_TRUE(made);
  auto client = client_with_base_url(std::move(*made), "https://127.0.0.1:" + accept);
  ASSERT_TRUE(client);
  // Sleeps made through this timer return at once.
  client->timer = std::make_shared<testing::FakeTimer>();
  client->max_retries = 0;
  auto got = send_with_retry(*client, net_request(ecb_rates_policy().reads[0]), nullptr);

  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Checked only after the server is stopped and reaped, because a failed ASSERT leaves the test
  // immediately.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, NetError::Kind::Network);
  // The error kind does not say what went wrong, so the text must show that the certificate was
  // the cause.
  EXPECT_NE(got.error().text.find("certificate"), std::string::npos) << got.error().text;
}

}  // namespace
}  // namespace kavro::net
