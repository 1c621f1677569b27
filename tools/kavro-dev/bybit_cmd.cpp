// kavro-dev fake bybit: the Bybit stand-in serving one account from a
// fixture file until SIGTERM, with optional one-off error replies so a sync
// can be driven through Bybit's return codes and HTTP errors.
//
//   kavro-dev fake bybit [--fixture FILE] [--now MS] [--log FILE]
//                        [--fail PATH=CODE[@STATUS]] ... [--paging repeat|empty[:TIMES]|ignore-from]
//
// --now sets Bybit's clock (the fixture's "serverTime" otherwise). --fail
// makes the next request of PATH get the return code CODE (HTTP STATUS, 200
// by default); the code "html" sends an HTML page instead. Repeat it for
// several replies, in order. --log writes every request the stand-in
// received (method, target, headers) as JSON lines when it stops.
#include <signal.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kavro/connectors/providers/bybit/testing/fake_bybit.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using Fault = connectors::testing::FakeFault;

// Bybit faults name a return code or "html".
std::optional<Fault> parse_fault(std::string_view text) {
  auto f = connectors::testing::parse_fake_fault(text);
  if (!f || (f->code != "html" && !connectors::parse_i64_text(f->code))) return std::nullopt;
  return f;
}

int fake_bybit(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake bybit [--fixture FILE] [--now MS] [--log FILE] [--fail PATH=CODE[@STATUS]] ... [--paging repeat|empty[:TIMES]|ignore-from]";
  std::string fixture = "testdata/bybit/account.json";
  std::optional<std::int64_t> now;
  std::optional<std::string> log;
  std::vector<Fault> faults;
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
    } else if (a == "--fail" && has_value) {
      auto f = parse_fault(args[++i]);
      if (!f) return dev_fail(kUsage);
      faults.push_back(std::move(*f));
    } else if (a == "--paging" && has_value) {
      paging = connectors::testing::parse_fake_paging(args[++i]);
      if (!paging) return dev_fail(kUsage);
    } else {
      return dev_fail(kUsage);
    }
  }
  std::string error;
  auto account = connectors::testing::load_fake_bybit_account(fixture, &error);
  if (!account) return dev_fail(error);
  if (now) account->server_time = *now;
  const std::int64_t server_time = account->server_time;
  auto mutex = std::make_shared<std::mutex>();
  auto queue = std::make_shared<std::deque<Fault>>(faults.begin(), faults.end());
  auto intercept = [mutex, queue, server_time](const connectors::testing::FakeRequest& r)
      -> std::optional<net::testing::ScriptedReply> {
    std::lock_guard lock(*mutex);
    for (auto it = queue->begin(); it != queue->end(); ++it) {
      if (it->path != r.path) continue;
      Fault f = *it;
      queue->erase(it);
      if (f.code == "html") {
        net::testing::ScriptedReply html;
        html.status = f.status;
        html.body = "<html><body><h1>" + std::to_string(f.status) + "</h1></body></html>";
        html.headers = {{"Content-Type", "text/html"}};
        return html;
      }
      return connectors::testing::json_reply(
          f.status, connectors::testing::bybit_envelope_text(*connectors::parse_i64_text(f.code),
                                                             "stand-in error " + f.code, "{}", server_time));
    }
    return std::nullopt;
  };
  connectors::testing::block_stop_signals();
  connectors::testing::FakeBybit fake(std::move(*account), intercept);
  if (paging) fake.set_paging(*paging);
  const int rc = connectors::testing::serve_until_stopped(fake.server());
  if (log) connectors::testing::write_request_log(*log, fake.requests());
  return rc;
}

KAVRO_DEV_COMMAND("fake", "bybit", "fake bybit [--fixture FILE] [--now MS] [--log FILE] [--fail PATH=CODE[@STATUS]] ... [--paging repeat|empty[:TIMES]|ignore-from]",
                  fake_bybit);

}  // namespace
}  // namespace kavro::dev
