// kavro-dev rng demo OP...: the demo generator's draws for its fixed key, on
// one line, space-separated (words in hexadecimal, floats shortest
// round-trip), for checks against an independent model.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "kavro/app/demo/rng.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

// One text serves both the usage failure in rng_demo and the registration at the end, so a new
// draw in draw() needs describing only here.
constexpr std::string_view kUsage =
    "rng demo OP... (u32 u64 index32:N index64:N uniform:LO:HI standard bernoulli:P normal, each xK to repeat)";

// Accepts the text only if the whole of it is a number that fits T. "12a" stops early and is
// refused, as are empty text, an overflow, and a minus sign for an unsigned T.
template <class T>
std::optional<T> number(std::string_view text) {
  T v{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// One draw for `op`; nothing when the op is not understood.
std::optional<std::string> draw(app::demo::DemoRng& rng, std::string_view op) {
  // Without a colon, find gives npos and substr keeps the whole op as the name. "uniform:-1:1"
  // splits into "uniform" and "-1:1"; the second colon is left for the uniform branch.
  const auto colon = op.find(':');
  const std::string_view name = op.substr(0, colon);
  const std::string_view arg = colon == std::string_view::npos ? std::string_view() : op.substr(colon + 1);
  if (name == "u32" && arg.empty()) return fmt::format("{:08x}", rng.next_u32());
  if (name == "u64" && arg.empty()) return fmt::format("{:016x}", rng.next_u64());
  if (name == "standard" && arg.empty()) return fmt::format("{}", rng.standard());
  if (name == "normal" && arg.empty()) return fmt::format("{}", rng.normal());
  if (name == "index32") {
    auto n = number<std::uint32_t>(arg);
    if (!n || *n == 0) return std::nullopt;
    return fmt::format("{}", rng.index32(*n));
  }
  if (name == "index64") {
    auto n = number<std::uint64_t>(arg);
    if (!n || *n == 0) return std::nullopt;
    return fmt::format("{}", rng.index64(*n));
  }
  if (name == "bernoulli") {
    auto p = number<double>(arg);
    // The test is written as a negated range so that NaN, which fails both comparisons, is refused
    // too. 1.0 must stay out because the product below would be 2^64, one more than 64 bits can
    // hold; 0.5 gives 2^63.
    if (!p || !(*p >= 0.0 && *p < 1.0)) return std::nullopt;
    const auto bound = static_cast<std::uint64_t>(*p * 18446744073709551616.0);
    return rng.bernoulli(bound) ? "true" : "false";
  }
  if (name == "uniform") {
    const auto mid = arg.find(':');
    if (mid == std::string_view::npos) return std::nullopt;
    auto lo = number<double>(arg.substr(0, mid));
    auto hi = number<double>(arg.substr(mid + 1));
    if (!lo || !hi || !(*lo < *hi)) return std::nullopt;
    return fmt::format("{}", rng.uniform(*lo, *hi));
  }
  return std::nullopt;
}

int rng_demo(Args args) {
  if (args.empty()) return dev_fail(std::string("usage: ") + std::string(kUsage));
  // A single generator serves all the operations, so each draw depends on those before it.
  // Changing the order or a repeat count changes the later values.
  app::demo::DemoRng rng;
  std::string line;
  for (std::string_view op : args) {
    std::uint64_t repeat = 1;
    // The repeat count is what follows the last 'x': "u32x3" is three u32 draws. "index32:10" also
    // contains an 'x', but "32:10" is not a number, so the op stays whole. A count of 0 draws
    // nothing, and the op is then not checked either.
    if (const auto x = op.rfind('x'); x != std::string_view::npos && x + 1 < op.size()) {
      if (auto k = number<std::uint64_t>(op.substr(x + 1))) {
        repeat = *k;
        op = op.substr(0, x);
      }
    }
    for (std::uint64_t i = 0; i < repeat; ++i) {
      auto value = draw(rng, op);
      // One bad op fails the whole command; the values already gathered in line are not printed.
      if (!value) return dev_fail(fmt::format("unknown draw: {}", op));
      if (!line.empty()) line += ' ';
      line += *value;
    }
  }
  return dev_ok(line);
}

KAVRO_DEV_COMMAND("rng", "demo", kUsage, rng_demo);

}  // namespace
}  // namespace kavro::dev
