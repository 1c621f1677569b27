// OKX candle rows: arrays of texts, newest first.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "kavro/connectors/providers/okx/readers.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors::okx {

namespace {

// A finite number; "inf" and "nan" are refused so that no chart gets a hole.
std::optional<double> finite_number(const Value& v) {
  // Only text is accepted; a bare JSON number gives no value.
  const auto* s = v.as_string();
  if (s == nullptr || s->empty()) return std::nullopt;
  double out = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
  // Parsing has to consume the whole text: "12.5x" stops at the x and is refused.
  if (ec != std::errc() || p != s->data() + s->size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

}  // namespace

// Returns the candles oldest first. One bad time or price rejects the whole list, so no candle is
// silently skipped.
std::expected<std::vector<Candle>, ConnectorError> okx_candle_rows(const Rows& rows) {
  std::vector<Candle> out;
  out.reserve(rows.size());
  for (const Value& row : rows) {
    const auto* r = row.as_array();
    if (r == nullptr) return std::unexpected(ConnectorError::unexpected_response("candela non in formato lista"));
    std::optional<std::int64_t> time;
    if (!r->empty()) {
      if (const auto* s = (*r)[0].as_string()) time = parse_i64_text(*s);
    }
    if (!time) return std::unexpected(ConnectorError::unexpected_response("candela senza ts"));
    Candle c;
    c.time = *time;
    // The pointers follow the row layout, so elements 1 to 4 fill open, high, low and close in
    // turn.
    double* prices[] = {&c.open, &c.high, &c.low, &c.close};
    for (std::size_t i = 1; i <= 4; ++i) {
      std::optional<double> v = i < r->size() ? finite_number((*r)[i]) : std::nullopt;
      if (!v) return std::unexpected(ConnectorError::unexpected_response(fmt::format("candela: elemento {} non valido", i)));
      *prices[i - 1] = *v;
    }
    // Volume is optional: a short row or an unreadable value leaves it empty instead of failing.
    if (r->size() > 5) c.volume = finite_number((*r)[5]);
    out.push_back(c);
  }
  // Candles with equal times are both kept, in the order received.
  std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  return out;
}

}  // namespace kavro::connectors::okx
