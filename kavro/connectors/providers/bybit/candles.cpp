// Rows of a /v5/market/kline reply: ["start", "open", "high", "low", "close",
// "volume", "turnover"], newest first, every element a JSON string.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "kavro/connectors/providers/bybit/request.hpp"
#include "kavro/connectors/support/fields.hpp"

namespace kavro::connectors {

namespace {

// A finite float: "nan" and "inf" would poison every figure drawn from candles.
std::optional<double> finite_float(const core::json::Value& v) {
  // Takes only a JSON string that is a number from end to end: "101.5" passes, while "101.5x", "
  // 101.5" and an unquoted 101.5 give nothing. Comparing p with the end of the text is what
  // catches trailing characters.
  const auto* s = v.as_string();
  if (s == nullptr || s->empty()) return std::nullopt;
  double out = 0;
  auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), out);
  if (ec != std::errc() || p != s->data() + s->size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

}  // namespace

// All or nothing: one row with a bad start or price rejects the whole reply. An empty list gives
// an empty vector.
std::expected<std::vector<Candle>, ConnectorError> bybit_kline_rows(const core::json::Value& result) {
  std::vector<Candle> out;
  const auto rows = json_field_array(result, "list");
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const auto* r = row.as_array();
    if (r == nullptr) return std::unexpected(ConnectorError::unexpected_response("candela non in formato lista"));
    std::optional<std::int64_t> start;
    if (!r->empty()) {
      if (const auto* s = (*r)[0].as_string()) start = parse_i64_text(*s);
    }
    if (!start) return std::unexpected(ConnectorError::unexpected_response("candela senza startTime"));
    Candle c;
    c.time = *start;
    // Maps row elements 1 to 4 onto the price fields, so element i lands in fields[i - 1]. A row
    // that ends early fails like an unreadable price, and the error names the element.
    double* fields[4] = {&c.open, &c.high, &c.low, &c.close};
    for (std::size_t i = 1; i <= 4; ++i) {
      std::optional<double> v = i < r->size() ? finite_float((*r)[i]) : std::nullopt;
      if (!v) {
        return std::unexpected(ConnectorError::unexpected_response(fmt::format("candela: elemento {} non valido", i)));
      }
      *fields[i - 1] = *v;
    }
    // Volume is optional: if missing or unreadable it stays empty and the candle is kept.
    if (r->size() > 5) c.volume = finite_float((*r)[5]);
    out.push_back(c);
  }
  if (out.size() > 1) {
    // Turns the reply into ascending time. Rows with equal start times keep their reply order and
    // are not merged.
    std::stable_sort(out.begin(), out.end(), [](const Candle& a, const Candle& b) { return a.time < b.time; });
  }
  return out;
}

}  // namespace kavro::connectors
