// kavro-dev filter normalize JSON and kavro-dev prop normalize JSON: read a
// text with the record's reader and
// print what its writer makes of it (the stored, compact form), or
// "err: <reader message>".
#include <string>

#include "kavro/core/codec/prop_rule_set.hpp"
#include "kavro/core/codec/trade_filter.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: ") + std::string(usage)); }

int cmd_filter_normalize(Args args) {
  if (args.size() != 1) return usage_fail("filter normalize JSON");
  auto f = core::trade_filter_from_json(args[0]);
  if (!f) return dev_fail(f.error().display());
  return dev_ok(core::trade_filter_to_json(*f));
}

int cmd_prop_normalize(Args args) {
  if (args.size() != 1) return usage_fail("prop normalize JSON");
  auto p = core::prop_rule_set_from_json(args[0]);
  if (!p) return dev_fail(p.error().display());
  return dev_ok(core::prop_rule_set_to_json(*p));
}

KAVRO_DEV_COMMAND("filter", "normalize", "JSON  (trade filter text -> its stored form)", cmd_filter_normalize);
KAVRO_DEV_COMMAND("prop", "normalize", "JSON  (prop rule set text -> its stored form)", cmd_prop_normalize);

}  // namespace
}  // namespace kavro::dev
