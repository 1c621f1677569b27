// kavro-dev binance sign and kavro-dev fake binance.
//
//   kavro-dev binance sign --secret-file F --message TEXT
//       prints the Binance signature of TEXT (HMAC-SHA256 hex, or Ed25519
//       base64 percent-encoded) with the secret read from F, never echoed.
//   kavro-dev fake binance [--fixture DIR] [--now MS] [--fault PATH:STATUS[:CODE[:TIMES]]]... [--paging repeat|empty[:TIMES]|ignore-from] [--log FILE]
//       serves the Binance stand-in until SIGTERM; --log writes every request
//       it saw, one JSON line each, when it stops.
#include <fstream>
#include <sstream>

#include "kavro/connectors/providers/binance/client.hpp"
#include "kavro/connectors/providers/binance/testing/fake_binance.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/json/print.hpp"
#include "kavro/security/secret.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

namespace bn = connectors::binance;

int binance_sign(Args args) {
  constexpr std::string_view kUsage = "usage: binance sign --secret-file F --message TEXT";
  std::optional<std::string> file;
  std::optional<std::string> message;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The bound check is part of the condition, so a flag in last place falls through to the usage
    // error. The ++i consumes the value, which is therefore taken as it stands even if it looks
    // like a flag.
    if (args[i] == "--secret-file" && i + 1 < args.size()) {
      file = std::string(args[++i]);
    } else if (args[i] == "--message" && i + 1 < args.size()) {
      message = std::string(args[++i]);
    } else {
      return dev_fail(kUsage);
    }
  }
  if (!file || !message) return dev_fail(kUsage);
  std::ifstream in(*file, std::ios::binary);
  if (!in) return dev_fail("cannot read the secret file");
  security::SecretString secret;
  // The bytes go straight into the SecretString, with no plain std::string holding a copy on the
  // way. get() skips no whitespace, so a newline at the end of the file is handed to the signer
  // too.
  for (char c; in.get(c);) secret.push_back(c);
  auto signer = bn::binance_signer_new("kavro-dev", secret.view(), nullptr, nullptr);
  if (!signer) return dev_fail(signer.error().display());
  return dev_ok(signer->signature(*message));
}

int fake_binance(Args args) {
  constexpr std::string_view kUsage =
      "usage: fake binance [--fixture DIR] [--now MS] [--fault PATH:STATUS[:CODE[:TIMES]]]... [--paging repeat|empty[:TIMES]|ignore-from] [--log FILE]";
  std::string fixture = "testdata/binance";
  std::optional<std::int64_t> now;
  std::optional<std::string> log;
  std::vector<bn::testing::FakeFault> faults;
  std::optional<connectors::testing::FakePaging> paging;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    // False for the last argument, so an option that lacks its value matches no branch below and
    // ends in the usage error.
    const bool has_value = i + 1 < args.size();
    if (a == "--fixture" && has_value) {
      fixture = std::string(args[++i]);
    } else if (a == "--now" && has_value) {
      now = connectors::parse_i64_text(args[++i]);
      if (!now) return dev_fail(kUsage);
    } else if (a == "--fault" && has_value) {
      // May be given several times; the faults are kept in command-line order. A bad one reports
      // the parser's own message instead of the usage text.
      auto f = bn::testing::parse_fault(args[++i]);
      if (!f) return dev_fail(f.error());
      faults.push_back(std::move(*f));
    } else if (a == "--paging" && has_value) {
      paging = connectors::testing::parse_fake_paging(args[++i]);
      if (!paging) return dev_fail(kUsage);
    } else if (a == "--log" && has_value) {
      log = std::string(args[++i]);
    } else {
      return dev_fail(kUsage);
    }
  }
  auto account = bn::testing::load_account(fixture);
  if (!account) return dev_fail(account.error());
  bn::testing::FakeBinance fake(std::move(*account));
  // Clock, faults and paging are all set before serving starts, because the serving call returns
  // only at the stop. The test is for presence, not value, so "--now 0" does set the clock to 0.
  if (now) fake.set_now(*now);
  for (auto& f : faults) fake.add_fault(std::move(f));
  if (paging) fake.set_paging(*paging);
  const int rc = connectors::testing::serve_until_stopped(fake.server());
  if (log) {
    std::ofstream out(*log, std::ios::binary);
    for (const auto& r : fake.requests()) {
      core::json::Value line = core::json::Value::object();
      line.as_object()->insert("method", core::json::Value::string(r.method));
      line.as_object()->insert("target", core::json::Value::string(r.target));
      const std::string* key = r.header("X-MBX-APIKEY");
      // Only whether a non-empty key header came is logged, never the key itself. header() gives a
      // pointer that is null when the header is absent, so the null test has to come first.
      line.as_object()->insert("keyHeader", core::json::Value::boolean(key != nullptr && !key->empty()));
      out << core::json::to_text(line) << '\n';
    }
  }
  return rc;
}

}  // namespace

KAVRO_DEV_COMMAND("binance", "sign", "binance sign --secret-file F --message TEXT", binance_sign);
KAVRO_DEV_COMMAND("fake", "binance",
                  "fake binance [--fixture DIR] [--now MS] [--fault PATH:STATUS[:CODE[:TIMES]]]... [--paging repeat|empty[:TIMES]|ignore-from] [--log FILE]",
                  fake_binance);

}  // namespace kavro::dev
