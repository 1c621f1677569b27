// kavro-dev service: the device signature of a request, and the stand-in for
// the maker's service that the suite and the route checks talk to.
//
//   service sign --seed HEX --handle H --method M --path P --ts T --nonce HEX [--body FILE]
//       prints the Authorization value
//   service standin --port 0 --url-file F [--host NAME] [--device-limit N]
//       serves until SIGTERM or SIGINT; writes its base address to F
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "kavro/app/service_account/signer.hpp"
#include "kavro/app/testing/service_standin.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

std::optional<std::map<std::string, std::string, std::less<>>> options(Args args) {
  std::map<std::string, std::string, std::less<>> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A name without a value fails the whole parse. The value itself is not inspected, so "--path
    // --x" stores "--x" under path.
    if (!args[i].starts_with("--") || i + 1 >= args.size()) return std::nullopt;
    // emplace keeps the first value when a name is repeated. Names nobody asks for are stored and
    // then ignored.
    out.emplace(std::string(args[i].substr(2)), std::string(args[i + 1]));
    ++i;
  }
  return out;
}

// Accepts both letter cases and returns nullopt on an odd length or a foreign character. Empty
// text gives an empty vector, so callers check the length themselves.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    for (char c : hex.substr(i, 2)) {
      // Makes room for the next digit: "1f" goes from 1 to 16, then 16 | 15 = 31.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return std::nullopt;
    }
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

int sign(Args args) {
  constexpr std::string_view usage =
      "usage: service sign --seed HEX --handle H --method M --path P --ts T --nonce HEX [--body FILE]";
  auto o = options(args);
  if (!o) return dev_fail(usage);
  // With these names present, the at() calls below cannot throw.
  for (auto k : {"seed", "handle", "method", "path", "ts", "nonce"}) {
    if (!o->contains(k)) return dev_fail(usage);
  }
  auto seed = from_hex(o->at("seed"));
  auto nonce = from_hex(o->at("nonce"));
  if (!seed || seed->size() != 32) return dev_fail("--seed takes 32 bytes in hex");
  // The fixed-extent span built from the nonce further down requires exactly 16 bytes, that is 32
  // digits.
  if (!nonce || nonce->size() != 16) return dev_fail("--nonce takes 16 bytes in hex");
  std::int64_t ts = 0;
  // stoll throws both for text without a number and for one out of range; either ends in the same
  // message.
  try {
    ts = std::stoll(o->at("ts"));
  } catch (...) {
    return dev_fail("--ts takes milliseconds");
  }
  std::string body;
  bool has_body = false;
  if (auto it = o->find("body"); it != o->end()) {
    // Binary mode keeps line endings as they are, since the hash has to cover the exact bytes.
    std::ifstream in(it->second, std::ios::binary);
    if (!in) return dev_fail("file non leggibile: " + it->second);
    std::stringstream ss;
    ss << in.rdbuf();
    body = ss.str();
    has_body = true;
  }
  auto signer = app::DeviceSigner::from_seed(o->at("handle"), *seed);
  if (!signer) return dev_fail("--seed takes 32 bytes in hex");
  std::span<const std::uint8_t, 16> n(nonce->data(), 16);
  const std::string hash = app::sha256_hex(has_body ? std::string_view(body) : std::string_view());
  return dev_ok(signer->authorization(o->at("method"), o->at("path"), ts, n, hash));
}

// The handler does nothing but store this flag, which is what a signal handler may do portably;
// the wait loop polls it every 50 ms.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int standin(Args args) {
  constexpr std::string_view usage = "usage: service standin --port 0 --url-file F [--host NAME] [--device-limit N]";
  auto o = options(args);
  if (!o || !o->contains("url-file")) return dev_fail(usage);
  if (auto p = o->find("port"); p != o->end() && p->second != "0") return dev_fail("--port takes 0 (any free port)");
  app::testing::StandinOptions opts;
  if (auto h = o->find("host"); h != o->end()) opts.host = h->second;
  if (auto d = o->find("device-limit"); d != o->end()) opts.device_limit = static_cast<std::uint32_t>(std::stoul(d->second));
  app::testing::ServiceStandin server(opts);
  {
    const std::string file = o->at("url-file");
    // The address is written beside the target and renamed into place, so a process waiting for
    // the file never reads half a line.
    const std::string tmp = file + ".tmp";
    std::ofstream out(tmp);
    out << server.base_url() << "\n";
    // Closing flushes the stream, so a failed write shows in the check below, before the rename.
    out.close();
    if (!out || std::rename(tmp.c_str(), file.c_str()) != 0) return dev_fail("url-file non scrivibile: " + file);
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  while (g_stop == 0) ::usleep(50'000);
  return 0;
}

KAVRO_DEV_COMMAND("service", "sign", "--seed HEX --handle H --method M --path P --ts T --nonce HEX [--body FILE]",
                  sign);
KAVRO_DEV_COMMAND("service", "standin", "--port 0 --url-file F [--host NAME] [--device-limit N]", standin);

}  // namespace
}  // namespace kavro::dev
