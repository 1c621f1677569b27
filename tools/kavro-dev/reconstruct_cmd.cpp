// kavro-dev fx convert: the exchange-rate converter over rates given on the
// command line, for checking conversions by hand.
#include <string>
#include <vector>

#include <fmt/core.h>

#include "kavro/core/decimal.hpp"
#include "kavro/engine/reconstruct/fx.hpp"
#include "registry.hpp"

namespace {

using kavro::core::Decimal;

// AMOUNT FROM TO TIME_MS [BASE/QUOTE=RATE@YYYY-MM-DD ...] [--no-parity]
int fx_convert(kavro::dev::Args args) {
  // The four fixed arguments come first. Everything after them is a rate or --no-parity, in any
  // order. The rates come from the command line alone.
  if (args.size() < 4) return kavro::dev::dev_fail("usage: fx convert AMOUNT FROM TO TIME_MS [B/Q=RATE@DATE ...]");
  const auto amount = Decimal::parse(args[0]);
  if (!amount) return kavro::dev::dev_fail(fmt::format("invalid amount '{}'", args[0]));
  std::int64_t time_ms = 0;
  // stoll throws on text without a number and on one out of range; the catch turns both into the
  // usual err line.
  try {
    time_ms = std::stoll(std::string(args[3]));
  } catch (...) {
    return kavro::dev::dev_fail(fmt::format("invalid time '{}'", args[3]));
  }
  std::vector<kavro::db::FxRate> rows;
  bool parity = true;
  for (std::size_t i = 4; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--no-parity") {
      parity = false;
      continue;
    }
    // For EUR/USD=1.08@2024-03-01 the marks are at 3, 7 and 12: base is the 3 characters from 0,
    // quote 7 - 3 - 1 = 3 from 4, rate 12 - 7 - 1 = 4 from 8. The marks must come in this order,
    // or the unsigned lengths would wrap around.
    const auto slash = a.find('/');
    const auto eq = a.find('=');
    const auto at = a.find('@');
    if (slash == std::string_view::npos || eq == std::string_view::npos || at == std::string_view::npos ||
        !(slash < eq && eq < at)) {
      return kavro::dev::dev_fail(fmt::format("invalid rate '{}' (expected B/Q=RATE@YYYY-MM-DD)", a));
    }
    const auto rate = Decimal::parse(a.substr(eq + 1, at - eq - 1));
    if (!rate) return kavro::dev::dev_fail(fmt::format("invalid rate '{}'", a));
    rows.push_back({std::string(a.substr(at + 1)), std::string(a.substr(0, slash)),
                    std::string(a.substr(slash + 1, eq - slash - 1)), *rate, "cli"});
  }
  auto fx = kavro::engine::build_fx_converter(rows);
  // Set on the finished converter, before the conversion that uses it.
  fx.stablecoin_parity = parity;
  const auto c = kavro::engine::convert_at_time(fx, *amount, args[1], args[2], time_ms);
  if (!c) return kavro::dev::dev_fail("no rate");
  return kavro::dev::dev_ok(fmt::format("amount={} rate={} day={} level={} note={}", c->amount, c->rate, c->rate_day,
                                        kavro::core::as_str(c->level), c->note.value_or("")));
}

KAVRO_DEV_COMMAND("fx", "convert", "fx convert AMOUNT FROM TO TIME_MS [B/Q=RATE@YYYY-MM-DD ...] [--no-parity]",
                  fx_convert);

}  // namespace
