/*
 * Turns loosely typed JSON members and venue text into checked values: an optional where a value
 * may be absent, a ConnectorError where it must be there. The text, integer and decimal readers go
 * through json_field_text, which flattens strings, booleans and numbers to one text form, so a
 * price sent as 1.5 or as "1.5" takes the same path. The epoch, boolean and array readers look at
 * the JSON type themselves. The rest parses times, cuts time windows, orders ids and filters text.
 * The functions share no state and need no order of calls.
 */
#include "kavro/connectors/support/fields.hpp"

#include <charconv>
#include <limits>

#include "kavro/core/money.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"

namespace kavro::connectors {

namespace {

// Folds a JSON null into "absent", so the readers built on it need one null-pointer test for both
// cases.
const Value* field(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr || v->is_null()) return nullptr;
  return v;
}

// Plain range tests do not depend on the locale and accept negative char values, which
// std::isdigit does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Byte length of a UTF-8 character, told from the high bits of its first byte: 0xC3 >> 5 is 6, so
// 2 bytes. A stray continuation or invalid byte counts as 1, so loops that step by this length
// keep advancing. The result may reach past a cut text; callers clamp it.
std::size_t utf8_len(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

ConnectorError field_missing(std::string_view key) {
  return ConnectorError::unexpected_response("campo '" + std::string(key) + "' mancante");
}

ConnectorError field_invalid(std::string_view key) {
  return ConnectorError::unexpected_response("campo '" + std::string(key) + "' non valido");
}

// Folds A-Z alone, so bytes of non-ASCII letters must match exactly and the locale plays no part.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Checked before from_chars so that a second sign, as in "+-5", or inner white space is refused
  // here.
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Read as unsigned magnitude so that the minimum value fits.
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive: "-9223372036854775808" has
    // magnitude kMax + 1. That magnitude is returned as the minimum directly, since negating it as
    // a signed value would overflow.
    if (mag > kMax + 1) return std::nullopt;
    return mag == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
  }
  if (mag > kMax) return std::nullopt;
  return static_cast<std::int64_t>(mag);
}

// Empty text, objects and arrays give nothing, just as an absent key does. A caller that must tell
// these apart has to look at the member again, as json_field_decimal does.
std::optional<std::string> json_field_text(const Value& object, std::string_view key) {
  const Value* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* s = v->as_string()) {
    if (s->empty()) return std::nullopt;
    return *s;
  }
  if (const auto* b = v->as_bool()) return std::string(*b ? "true" : "false");
  if (const auto* n = v->as_number()) return std::string(n->lexeme());
  return std::nullopt;
}

std::expected<std::string, ConnectorError> json_field_text_req(const Value& object, std::string_view key) {
  auto t = json_field_text(object, key);
  if (!t) return std::unexpected(ConnectorError::unexpected_response("campo '" + std::string(key) + "' mancante"));
  return std::move(*t);
}

// Meant for use after a reader has returned nothing: it looks the member up again to choose the
// wording. "" gives "mancante", "abc" or a list gives "non valido". An `object` that is no JSON
// object counts as lacking the key.
ConnectorError json_field_unread(const Value& object, std::string_view key) {
  const auto* o = object.as_object();
  const Value* v = o != nullptr ? o->find(key) : nullptr;
  const auto* text = v != nullptr ? v->as_string() : nullptr;
  const bool absent = v == nullptr || v->is_null() || (text != nullptr && text->empty());
  return ConnectorError::unexpected_response("campo '" + std::string(key) + (absent ? "' mancante" : "' non valido"));
}

std::optional<std::int64_t> json_field_i64_opt(const Value& object, std::string_view key) {
  auto t = json_field_text(object, key);
  if (!t) return std::nullopt;
  return parse_i64_text(*t);
}

std::optional<std::int64_t> json_field_epoch_ms(const Value& object, std::string_view key) {
  const Value* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  std::optional<std::int64_t> raw;
  if (const auto* s = v->as_string()) {
    raw = parse_i64_text(core::trim_white_space(*s));
  } else if (const auto* n = v->as_number()) {
    // A number with a fraction or exponent that is not an integer leaves `raw` empty and so reads
    // as absent.
    if (n->is_integer()) raw = parse_i64_text(n->lexeme());
  }
  if (!raw || *raw <= 0) return std::nullopt;
  const std::int64_t x = *raw;
  // The unit is judged by magnitude and the result is in milliseconds. 1700000000 is under 10^11,
  // so it is seconds and becomes 1700000000000; that value itself is under 10^14 and stays;
  // 1700000000000000 is under 10^17, so it is microseconds and is divided by 1000. Larger values
  // are nanoseconds. The tests must run from small to large.
  if (x < 100'000'000'000) return x * 1000;
  if (x < 100'000'000'000'000) return x;
  if (x < 100'000'000'000'000'000) return x / 1000;
  return x / 1'000'000;
}

std::expected<core::Decimal, ConnectorError> json_field_decimal(const Value& object, std::string_view key) {
  auto t = json_field_text(object, key);
  // json_field_text has nothing for "", objects and arrays too, so a second look separates them:
  // absent or null is missing, anything else is invalid.
  if (!t) return std::unexpected(field(object, key) == nullptr ? field_missing(key) : field_invalid(key));
  auto d = core::parse_decimal(*t);
  if (!d) return std::unexpected(field_invalid(key));
  return *d;
}

std::expected<std::optional<core::Decimal>, ConnectorError> json_field_decimal_opt(const Value& object,
                                                                                   std::string_view key) {
  auto t = json_field_text(object, key);
  if (!t) {
    // A price sent as an object or a list is not an absent one.
    const Value* v = field(object, key);
    if (v != nullptr && (v->is_object() || v->is_array())) return std::unexpected(field_invalid(key));
    return std::optional<core::Decimal>{};
  }
  auto d = core::parse_optional_decimal(*t);
  if (!d) return std::unexpected(field_invalid(key));
  return *d;
}

std::optional<bool> json_field_bool(const Value& object, std::string_view key) {
  const Value* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  if (const auto* b = v->as_bool()) return *b;
  if (const auto* n = v->as_number()) {
    if (!n->is_integer()) return std::nullopt;
    // The value sits in `u` or `i` according to `kind`, so the kind is tested before either is
    // read. Any nonzero integer is true.
    return n->kind == core::json::NumberKind::Unsigned ? n->u != 0 : n->i != 0;
  }
  if (const auto* s = v->as_string()) {
    std::string l;
    for (char c : *s) l.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
    // Case is folded first, so "Yes" reads as true. White space is not trimmed, and any other word
    // gives nothing rather than false.
    if (l == "1" || l == "yes" || l == "true") return true;
    if (l == "0" || l == "no" || l == "false") return false;
  }
  return std::nullopt;
}

// The span views the array held inside `object`, so it must not outlive that value; do not pass a
// temporary and keep the result.
std::span<const Value> json_field_array(const Value& object, std::string_view key) {
  const Value* v = field(object, key);
  if (v == nullptr) return {};
  if (const auto* a = v->as_array()) return *a;
  return {};
}

std::optional<std::int64_t> json_number_as_i64(std::optional<Value> value) {
  if (!value) return std::nullopt;
  const auto* n = value->as_number();
  if (n == nullptr || !n->is_integer()) return std::nullopt;
  if (n->kind == core::json::NumberKind::Signed) return n->i;
  // Unsigned values above the signed maximum would turn negative in the cast, so they are refused.
  if (n->u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(n->u);
}

// Reads fixed positions up to the seconds, then an optional fraction, then a required zone, and
// demands that nothing follows. White space around the text is ignored, though the error quotes
// the text as given.
std::expected<std::int64_t, ConnectorError> parse_rfc3339_ms(std::string_view text) {
  const auto fail = [&] { return std::unexpected(ConnectorError::unexpected_response("data non valida: " +
                                                                                     std::string(text))); };
  std::string_view s = core::trim_white_space(text);
  // Reads exactly `len` digits at `pos`. Signs and positions past the end give nothing, so callers
  // need no bounds test of their own.
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (!is_digit(s[i])) return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':') {
    return fail();
  }
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return fail();
  std::size_t pos = 19;
  std::int64_t millis = 0;
  if (s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && is_digit(s[pos])) {
      // Three digits make the milliseconds and later ones are skipped: ".123456" gives 123. Short
      // fractions are scaled up below, so ".5" gives 5, then 500.
      if (digits < 3) millis = millis * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return fail();
    for (std::size_t k = digits; k < 3; ++k) millis *= 10;
  }
  if (pos >= s.size()) return fail();
  std::int64_t offset_s = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const int sign = s[pos] == '-' ? -1 : 1;
    auto oh = num(pos + 1, 2);
    // The length is tested before the colon is read, because the text may end right after the
    // offset hours.
    if (!oh || pos + 3 >= s.size() || s[pos + 3] != ':') return fail();
    auto om = num(pos + 4, 2);
    if (!om || *oh > 23 || *om > 59) return fail();
    offset_s = sign * (*oh * 3600 + *om * 60);
    pos += 6;
  } else {
    return fail();
  }
  // Refuses trailing text, such as a second zone after "Z".
  if (pos != s.size()) return fail();
  // Leap seconds (":60") are not accepted.
  if (*se > 59) return fail();
  // `num` checks digits alone, so a month of 13 gets this far; the core constructors judge the
  // calendar and clock ranges.
  auto date = core::make_date(*y, *mo, *d);
  if (!date) return fail();
  auto dt = core::make_date_time(*date, *h, *mi, *se);
  if (!dt) return fail();
  // The fields are local time read as if UTC, so the offset is subtracted: 12:00:00.5+02:00 is
  // 12:00:00 plus 500 ms minus 7200000 ms, which is 10:00:00.500 UTC.
  return core::naive_utc_to_ms(*dt) + millis - offset_s * 1000;
}

// Each window starts where the one before ended, so no instant is lost or covered twice: 0 to 25
// by 10 gives (0,10), (10,20), (20,25). When start is not before end the list is empty.
std::vector<std::pair<std::int64_t, std::int64_t>> split_time_range(std::int64_t start, std::int64_t end,
                                                                    std::int64_t step) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  if (step <= 0) return out;  // callers guarantee a positive step
  std::int64_t from = start;
  while (from < end) {
    // Comparing the remaining length with `step` means from + step is computed only when it lies
    // before `end`.
    const std::int64_t to = (end - from > step) ? from + step : end;
    out.emplace_back(from, to);
    from = to;
  }
  return out;
}

std::strong_ordering cmp_numeric_text(std::string_view a, std::string_view b) {
  auto all_digits = [](std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
      if (!is_digit(c)) return false;
    }
    return true;
  };
  if (all_digits(a) && all_digits(b)) {
    auto strip = [](std::string_view t) {
      while (!t.empty() && t.front() == '0') t.remove_prefix(1);
      return t;
    };
    a = strip(a);
    b = strip(b);
    // Without leading zeros the longer number is the larger, and equal lengths order bytewise as
    // they do numerically. No conversion takes place, so ids of any length work. "000" strips to
    // empty and equals "0".
    if (a.size() != b.size()) return a.size() <=> b.size();
  }
  const int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::string keep_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_digit(text[n])) ++n;
  return std::string(text.substr(0, n));
}

std::string keep_letters(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_letter(text[n])) ++n;
  return std::string(text.substr(0, n));
}

// Stops at the first other character, whereas keep_alphanumeric skips it and goes on: "AB-1" gives
// "AB" here and "AB1" there.
std::string keep_alphanumeric_b(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (is_letter(text[n]) || is_digit(text[n]))) ++n;
  return std::string(text.substr(0, n));
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t k = 0; k < n && end < text.size(); ++k) {
    // Clamped because a text cut inside a character announces more bytes than remain. Stepping by
    // whole characters keeps the result from ending mid-character.
    end = std::min(text.size(), end + utf8_len(static_cast<unsigned char>(text[end])));
  }
  return std::string(text.substr(0, end));
}

// A filter, not a parser: "EUR 1.234,50" gives "1.234,50", and signs or separators stay wherever
// they stood.
std::string keep_number_chars(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_digit(c) || c == '+' || c == ',' || c == '-' || c == '.') out.push_back(c);
  }
  return out;
}

std::string keep_alphanumeric(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_digit(c) || is_letter(c)) out.push_back(c);
  }
  return out;
}

std::string remove_whitespace(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t w = core::white_space_prefix(text.substr(i)); w > 0) {
      i += w;
      continue;
    }
    // Copies the whole character, so the white space test is not tried on its continuation bytes.
    const std::size_t len = std::min(text.size() - i, utf8_len(static_cast<unsigned char>(text[i])));
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

// `digits` must hold at least 16 characters, as the index runs from 0 to 15 unchecked. With
// lower-case hexadecimal digits, byte 0x4B gives "4b".
std::string collect_chars(std::span<const std::uint8_t> bytes, std::string_view digits) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::optional<std::string> none_if_empty(std::optional<std::string> text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<std::string> none_if_zero_text(std::optional<std::string> text) {
  // Matches the exact text "0"; "0.0", "00" and "" pass through unchanged.
  if (text && *text == "0") return std::nullopt;
  return text;
}

// Copies keys and values so that the result can outlive the viewed texts. Order and repeated keys
// are kept.
std::vector<std::pair<std::string, std::string>> owned_query_pairs(
    std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(pairs.size());
  for (const auto& [k, v] : pairs) out.emplace_back(std::string(k), std::string(v));
  return out;
}

}  // namespace kavro::connectors
