// kavro-dev fake coinbase: the Coinbase stand-in serving one account from a
// fixture folder until SIGTERM, for `kavro-dev sync --provider coinbase`.
//
//   kavro-dev fake coinbase [--fixture DIR] [--now MS] [--page-size N]
//                           [--proof-token] [--fail PATH=CODE[@STATUS]] ...
//
// --now fixes Coinbase's clock (the time endpoint); --proof-token makes the
// fills history ask for a proof token; --fail answers the next request of
// PATH with the Coinbase error CODE (HTTP STATUS, 400 by default), in the v2
// errors[] shape under /v2/ and the v3 {error, message} shape elsewhere;
// repeat it for several replies, in order.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "kavro/connectors/providers/coinbase/testing/coinbase_fake.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace cb = connectors::coinbase::testing;

struct Fault {
  std::string code;
  int status = 400;
};

int fake_coinbase(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake coinbase [--fixture DIR] [--now MS] [--page-size N] [--proof-token] [--fail PATH=CODE[@STATUS]] ...";
  std::string fixture = "testdata/coinbase/account";
  std::optional<std::int64_t> now;
  std::optional<std::int64_t> page_size;
  bool proof_token = false;
  std::map<std::string, std::deque<Fault>> faults;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--fixture" && has_value) {
      fixture = std::string(args[++i]);
    } else if (a == "--now" && has_value) {
      now = connectors::parse_i64_text(args[++i]);
      if (!now) return dev_fail(kUsage);
    } else if (a == "--page-size" && has_value) {
      page_size = connectors::parse_i64_text(args[++i]);
      if (!page_size || *page_size < 1 || *page_size > 1000) return dev_fail(kUsage);
    } else if (a == "--proof-token") {
      proof_token = true;
    } else if (a == "--fail" && has_value) {
      auto parsed = connectors::testing::parse_fake_fault(args[++i], 400);
      if (!parsed) return dev_fail(kUsage);
      Fault f;
      f.status = parsed->status;
      f.code = parsed->code;
      faults[parsed->path].push_back(std::move(f));
    } else {
      return dev_fail(kUsage);
    }
  }
  auto data = cb::load_coinbase_fixture(fixture);
  if (!data) return dev_fail(data.error());
  if (now) data->server_time_ms = *now;
  if (page_size) data->page_size = static_cast<std::size_t>(*page_size);
  cb::CoinbaseFake fake(std::move(*data));
  fake.set_intercept([faults = std::move(faults), proof_token](const connectors::testing::FakeRequest& r) mutable
                     -> std::optional<net::testing::ScriptedReply> {
    if (auto it = faults.find(r.path); it != faults.end() && !it->second.empty()) {
      Fault f = it->second.front();
      it->second.pop_front();
      const std::string message = "stand-in error " + f.code;
      return r.path.starts_with("/v2/") ? cb::v2_error(f.status, f.code, message)
                                        : cb::v3_error(f.status, f.code, message);
    }
    if (proof_token && r.path == "/api/v3/brokerage/orders/historical/fills") {
      return connectors::testing::json_reply(200, R"({"fills":[],"proof_token_required":true})");
    }
    return std::nullopt;
  });
  return connectors::testing::serve_until_stopped(fake.server());
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "coinbase",
                  "fake coinbase [--fixture DIR] [--now MS] [--page-size N] [--proof-token] [--fail PATH=CODE[@STATUS]] ...",
                  fake_coinbase);

}  // namespace kavro::dev
