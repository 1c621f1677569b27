// kavro-dev fake okx: the OKX stand-in serving one account from a fixture
// folder until SIGTERM, with optional one-off error replies so a sync can
// be driven through OKX's error codes.
//
//   kavro-dev fake okx [--fixture DIR] [--now MS] [--demo] [--log FILE]
//                      [--fail PATH=CODE[@STATUS]] ... [--paging repeat|empty[:TIMES]|ignore-from]
//
// --fail makes the next request of PATH get the OKX error CODE (HTTP
// STATUS, 200 by default); the code "html" sends an HTML page instead.
// Repeat it for several replies, in order. --log writes every request the
// stand-in received (method, target, headers) as JSON lines when it stops.
#include <signal.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/providers/okx/testing/okx_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace okx_testing = connectors::okx::testing;

int fake_okx(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake okx [--fixture DIR] [--now MS] [--demo] [--log FILE] [--fail PATH=CODE[@STATUS]] ... [--paging repeat|empty[:TIMES]|ignore-from]";
  std::string fixture = "testdata/okx/account";
  std::optional<std::int64_t> now;
  bool demo = false;
  std::optional<std::string> log;
  std::vector<connectors::testing::FakeFault> faults;
  std::optional<connectors::testing::FakePaging> paging;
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
      auto f = connectors::testing::parse_fake_fault(args[++i]);
      if (!f) return dev_fail(kUsage);
      faults.push_back(std::move(*f));
    } else if (a == "--paging" && has_value) {
      paging = connectors::testing::parse_fake_paging(args[++i]);
      if (!paging) return dev_fail(kUsage);
    } else {
      return dev_fail(kUsage);
    }
  }
  auto account = okx_testing::load_okx_account(fixture);
  if (!account) return dev_fail(account.error());
  if (demo) account->demo = true;
  std::function<std::int64_t()> clock;
  if (now) clock = [t = *now] { return t; };
  connectors::testing::block_stop_signals();
  okx_testing::OkxFake fake(std::move(*account), clock);
  if (paging) fake.set_paging(*paging);
  for (const auto& f : faults) {
    if (f.code == "html") {
      fake.fail_next(f.path, connectors::testing::json_reply(f.status, "<html><body>error</body></html>",
                                                             {{"X-Kind", "html"}}));
    } else {
      fake.fail_next(f.path, okx_testing::OkxFake::okx_error(f.status, f.code, "stand-in error " + f.code));
    }
  }
  const int rc = connectors::testing::serve_until_stopped(fake.server());
  if (log) connectors::testing::write_request_log(*log, fake.requests());
  return rc;
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "okx",
                  "fake okx [--fixture DIR] [--now MS] [--demo] [--log FILE] [--fail PATH=CODE[@STATUS]] ... [--paging repeat|empty[:TIMES]|ignore-from]",
                  fake_okx);

}  // namespace kavro::dev
