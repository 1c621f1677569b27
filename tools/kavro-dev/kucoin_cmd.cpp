// kavro-dev fake kucoin: the KuCoin stand-in on a loopback port, serving the
// account of a fixture folder until SIGTERM. With --log, the requests it
// received are written on exit, one JSON line each, so a script can check
// their signatures on its own.
#include <cstdio>
#include <string>

#include "kavro/connectors/providers/kucoin/testing/fake_kucoin.hpp"
#include "kavro/connectors/providers/testing/fake_venue.hpp"
#include "kavro/core/json/print.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using core::json::Object;
using core::json::Value;

int fake_kucoin(Args args) {
  std::string dir = "testdata/kucoin/classic";  // relative to the working folder
  std::string log;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fixture" && i + 1 < args.size()) {
      dir = std::string(args[++i]);
    } else if (args[i] == "--log" && i + 1 < args.size()) {
      log = std::string(args[++i]);
    } else {
      return dev_fail("unknown argument: " + std::string(args[i]));
    }
  }
  auto fake = connectors::testing::FakeKucoin::from_dir(dir);
  if (!fake) return dev_fail(fake.error());
  const int rc = connectors::testing::serve_until_stopped((*fake)->server());
  if (!log.empty()) {
    std::FILE* f = std::fopen(log.c_str(), "w");
    if (f == nullptr) return dev_fail("cannot write " + log);
    for (const auto& r : (*fake)->requests()) {
      Object headers;
      for (const auto& [k, v] : r.headers) {
        if (k.starts_with("KC-")) headers.insert(k, Value::string(v));
      }
      Object o;
      o.insert("method", Value::string(r.method));
      o.insert("target", Value::string(r.target));
      o.insert("body", Value::string(r.body));
      o.insert("headers", Value::object(std::move(headers)));
      std::fprintf(f, "%s\n", core::json::to_text(Value::object(std::move(o))).c_str());
    }
    std::fclose(f);
  }
  return rc;
}

}  // namespace

KAVRO_DEV_COMMAND("fake", "kucoin",
                  "[--fixture DIR] [--log FILE] (DIR/account.json, default testdata/kucoin/classic; FILE: the "
                  "requests received, one JSON line each, written on SIGTERM)",
                  fake_kucoin);

}  // namespace kavro::dev
