// kavro-dev fake bitget: the Bitget stand-in serving one account from a
// fixture folder until SIGTERM, with one-off error replies so a sync can be
// driven through Bitget's codes.
//
//   kavro-dev fake bitget [--fixture DIR] [--now MS] [--demo] [--log FILE]
//                         [--fail PATH=CODE[@STATUS]] ...
//
// --fail makes the next request of PATH get the Bitget error CODE (HTTP
// STATUS, 400 by default); repeat it for several replies, in order. --log
// writes every request received (method, target, headers) as JSON lines
// when the stand-in stops.
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/providers/bitget/testing/bitget_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace bg = connectors::bitget::testing;

int fake_bitget(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake bitget [--fixture DIR] [--now MS] [--demo] [--log FILE] [--fail PATH=CODE[@STATUS]] ...";
  std::string fixture = "testdata/bitget/classic";
  std::optional<std::int64_t> now;
  bool demo = false;
  std::optional<std::string> log;
  std::vector<connectors::testing::FakeFault> faults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--fixture" && has_value) {
      fixture = std::string(args[++i]);
    } else if (a == "--now" && has_value) {
      now = connectors::parse_i64_text(args[++i]);
      if (!now) return dev_fail(kUsage);
    } else if (a == "--log" && has_value) {
      log = std::string(args[++i]);
    } else if (a == "--demo") {
      demo = true;
    } else if (a == "--fail" && has_value) {
      auto f = connectors::testing::parse_fake_fault(args[++i], 400);
      if (!f) return dev_fail(kUsage);
      faults.push_back(std::move(*f));
    } else {
      return dev_fail(kUsage);
    }
  }
  auto account = bg::load_bitget_account(fixture);
  if (!account) return dev_fail(account.error());
  if (demo) account->demo = true;
  std::function<std::int64_t()> clock;
  if (now) clock = [t = *now] { return t; };
  connectors::testing::block_stop_signals();
  bg::BitgetFake fake(std::move(*account), clock);
  for (const auto& f : faults) {
    fake.fail_next(f.path, bg::BitgetFake::bitget_error_reply(f.status, f.code, "stand-in error " + f.code));
  }
  const int rc = connectors::testing::serve_until_stopped(fake.server());
  if (log) connectors::testing::write_request_log(*log, fake.requests());
  return rc;
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "bitget",
                  "fake bitget [--fixture DIR] [--now MS] [--demo] [--log FILE] [--fail PATH=CODE[@STATUS]] ...",
                  fake_bitget);

}  // namespace kavro::dev
