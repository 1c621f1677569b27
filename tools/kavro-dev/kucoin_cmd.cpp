// kavro-dev fake kucoin: the KuCoin stand-in on a loopback port, serving the
// account of a fixture folder until SIGTERM.
#include <string>

#include "kavro/connectors/providers/kucoin/testing/fake_kucoin.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int fake_kucoin(Args args) {
  std::string dir = "testdata/kucoin/classic";  // relative to the working folder
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fixture" && i + 1 < args.size()) {
      dir = std::string(args[++i]);
    } else {
      return dev_fail("unknown argument: " + std::string(args[i]));
    }
  }
  auto fake = connectors::testing::FakeKucoin::from_dir(dir);
  if (!fake) return dev_fail(fake.error());
  return connectors::testing::serve_until_stopped((*fake)->server());
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "kucoin", "[--fixture DIR] (DIR/account.json; default testdata/kucoin/classic)", fake_kucoin);

}  // namespace kavro::dev
