// Floating-point figures as JSON numbers.
//
// The digits are the shortest that read back to the same double; they are
// laid out as ECMAScript's Number.prototype.toString lays them out, so that
// the page's String(x) and the text agree: plain notation for
// 1e-6 <= |x| < 1e21 ("0.000001", "123.45", "100000000000000000000"),
// exponent notation otherwise ("1e+21", "1e-7", "5e-324", "1.5e-10"). An
// integral value in plain notation carries ".0" ("100.0", "-0.0"), which
// keeps it a float to every JSON reader. NaN and the infinities are null.
#pragma once

#include <string>

namespace kavro::results {

// The longest text put_float writes.
inline constexpr std::size_t kMaxFloatText = 32;

// Writes the number (or null) at p; gives the end.
char* put_float(char* p, double v);
void write_float(std::string& out, double v);
[[nodiscard]] std::string float_text(double v);

}  // namespace kavro::results
