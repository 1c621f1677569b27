// kavro-dev decimal ... and kavro-dev fingerprint ...: the decimal readers,
// the arithmetic and the fingerprint, one result line each.
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "kavro/core/decimal.hpp"
#include "kavro/core/fingerprint.hpp"
#include "kavro/core/money.hpp"
#include "tools/kavro-dev/registry.hpp"

namespace kavro::dev {
namespace {

using core::Decimal;

int usage_fail(std::string_view usage) { return dev_fail(std::string("usage: ") + std::string(usage)); }

// Exactly one argument is accepted, so text containing spaces must be quoted in the shell. The
// reader's own error text is shown on failure.
int cmd_parse(Args args) {
  if (args.size() != 1) return usage_fail("decimal parse TEXT");
  const auto d = core::parse_decimal(args[0]);
  if (!d) return dev_fail(d.error().display());
  return dev_ok(d->to_string());
}

int cmd_parse_optional(Args args) {
  if (args.size() != 1) return usage_fail("decimal parse-optional TEXT");
  const auto d = core::parse_optional_decimal(args[0]);
  if (!d) return dev_fail(d.error().display());
  // The outer result says whether the text was readable, the inner optional whether it held a
  // number. An absent number is a success and prints "none".
  return dev_ok(d->has_value() ? (*d)->to_string() : "none");
}

int cmd_parse_human(Args args) {
  if (args.size() != 1) return usage_fail("decimal parse-human TEXT");
  const auto d = core::parse_human_decimal(args[0]);
  if (!d) return dev_fail(d.error().display());
  return dev_ok(d->to_string());
}

// Operands are read keeping their scale, so the result shows the scale the
// arithmetic gives.
std::optional<Decimal> operand(std::string_view text) { return Decimal::parse(text); }

// Both operands are read before the operator is looked at, so an invalid number is reported ahead
// of an unknown operator.
int cmd_eval(Args args) {
  if (args.size() != 3) return usage_fail("decimal eval A OP B   (OP: + - * /)");
  const auto a = operand(args[0]);
  if (!a) return dev_fail("invalid decimal '" + std::string(args[0]) + "'");
  const auto b = operand(args[2]);
  if (!b) return dev_fail("invalid decimal '" + std::string(args[2]) + "'");
  std::optional<Decimal> r;
  const std::string_view op = args[1];
  if (op == "+") {
    r = Decimal::checked_add(*a, *b);
  } else if (op == "-") {
    r = Decimal::checked_sub(*a, *b);
  } else if (op == "*") {
    r = Decimal::checked_mul(*a, *b);
  } else if (op == "/") {
    // Tested ahead of the division so that a zero divisor gets its own message; an empty result
    // after this point is reported as overflow.
    if (b->is_zero()) return dev_fail("division by zero");
    r = Decimal::checked_div(*a, *b);
  } else {
    return usage_fail("decimal eval A OP B   (OP: + - * /)");
  }
  // The checked operations return an empty optional instead of a wrong number, and that is what is
  // tested here. An unknown operator has already returned above.
  if (!r) return dev_fail("decimal overflow");
  return dev_ok(r->to_string());
}

int cmd_round(Args args) {
  if (args.size() != 2) return usage_fail("decimal round A N");
  const auto a = operand(args[0]);
  if (!a) return dev_fail("invalid decimal '" + std::string(args[0]) + "'");
  unsigned n = 0;
  const auto* end = args[1].data() + args[1].size();
  const auto res = std::from_chars(args[1].data(), end, n);
  // Reading into an unsigned value refuses a minus sign, and the end comparison refuses trailing
  // text, so "-1" and "2x" both fail. The upper bound keeps the number of places within the scale
  // that Decimal supports.
  if (res.ec != std::errc() || res.ptr != end || n > Decimal::kMaxScale) {
    return dev_fail("invalid number of places '" + std::string(args[1]) + "'");
  }
  return dev_ok(a->round_dp(n).to_string());
}

// Each argument is passed as a separate part, not joined into one text. The vector holds views, so
// the argument text must outlive the call. No count is required: with no arguments the fingerprint
// of an empty list is printed.
int cmd_fingerprint(Args args) {
  const std::vector<std::string_view> parts(args.begin(), args.end());
  return dev_ok(core::fingerprint(std::span<const std::string_view>(parts)));
}

}  // namespace

KAVRO_DEV_COMMAND("decimal", "parse", "TEXT  -> the normalised decimal", cmd_parse);
KAVRO_DEV_COMMAND("decimal", "parse-optional", "TEXT  -> the decimal, or none", cmd_parse_optional);
KAVRO_DEV_COMMAND("decimal", "parse-human", "TEXT  -> the normalised decimal", cmd_parse_human);
KAVRO_DEV_COMMAND("decimal", "eval", "A OP B  -> A OP B (OP: + - * /) at the scale the arithmetic gives", cmd_eval);
KAVRO_DEV_COMMAND("decimal", "round", "A N  -> A rounded half to even to N places", cmd_round);
KAVRO_DEV_COMMAND("fingerprint", "", "PART...  -> 32 hexadecimal characters", cmd_fingerprint);

}  // namespace kavro::dev
