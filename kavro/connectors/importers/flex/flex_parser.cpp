/*
 * Reads a Flex XML statement in two passes. read_pass walks the text once, checks closing tags
 * against the open ones and keeps the attributes of each element in file order;
 * parse_flex_statement_xml then hands each row to the reader for its element name. The split is
 * needed because a row may stand before the AccountInformation element whose currency it depends
 * on. The row readers share one State; a failing row costs one row error, whereas malformed XML
 * fails the whole parse. The positions that count and the daily net asset values are settled last,
 * when all rows and exchange rates are known.
 */
#include "kavro/connectors/importers/flex/flex_parser.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "kavro/connectors/importers/flex/flex_importer.hpp"
#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/support/fields.hpp"
#include "kavro/core/fingerprint.hpp"
#include "kavro/core/money.hpp"
#include "kavro/core/utf8.hpp"
#include "kavro/engine/reconstruct/fx.hpp"

namespace kavro::connectors::importers::flex {
namespace {

using core::Decimal;
using Attrs = std::vector<std::pair<std::string, std::string>>;

// `statement` has a meaning only while `in_statement` is true: an element after a closed statement
// still carries that statement's index.
struct Element {
  bool in_statement = false;
  std::size_t statement = 0;
  std::string name;
  Attrs attrs;
};

// Changes ASCII letters only, so the bytes of other UTF-8 characters pass through and the locale
// plays no part.
std::string upper(std::string_view s) {
  std::string o(s);
  for (char& c : o) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return o;
}


// False for empty text, so that an absent part of a date is not read as zero.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and does not check for overflow; the date and time readers pass at most four
// digits.
int to_int(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// ---- the tokenizer ------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Attribute values unescaped; one that names an unknown entity keeps its raw text.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    const auto semi = raw.find(';', i);
    // A bare ampersand, as in "A & B", has no semicolon after it. The result is nothing, and
    // read_attrs then keeps the whole value as written.
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ent = raw.substr(i + 1, semi - i - 1);
    if (ent == "lt") out.push_back('<');
    else if (ent == "gt") out.push_back('>');
    else if (ent == "amp") out.push_back('&');
    else if (ent == "quot") out.push_back('"');
    else if (ent == "apos") out.push_back('\'');
    else if (ent.size() > 1 && ent[0] == '#') {
      // Both "&#65;" and "&#x41;" give "A".
      std::uint32_t cp = 0;
      const bool hex = ent[1] == 'x' || ent[1] == 'X';
      const std::string_view digits = ent.substr(hex ? 2 : 1);
      if (digits.empty()) return std::nullopt;
      for (char c : digits) {
        std::uint32_t d = 0;
        if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        cp = cp * (hex ? 16U : 10U) + d;
        // Testing after each digit also rules out overflow: a value up to 0x10FFFF times 16 plus
        // 15 still fits in 32 bits.
        if (cp > 0x10FFFF) return std::nullopt;
      }
      // Zero and the surrogate range are not characters, so they are refused before being encoded
      // as UTF-8.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      core::append_utf8(out, static_cast<char32_t>(cp));
    } else {
      return std::nullopt;
    }
    // Goes to the semicolon, and the loop steps past it. Output is not read again, so "&amp;lt;"
    // becomes "&lt;" and not "<".
    i = semi;
  }
  return out;
}

// The attributes of a tag body (after the name); a malformed one is skipped.
Attrs read_attrs(std::string_view body) {
  Attrs attrs;
  std::size_t i = 0;
  while (i < body.size()) {
    while (i < body.size() && is_space(body[i])) ++i;
    if (i >= body.size()) break;
    const std::size_t name_start = i;
    while (i < body.size() && !is_space(body[i]) && body[i] != '=') ++i;
    const std::string_view name = body.substr(name_start, i - name_start);
    while (i < body.size() && is_space(body[i])) ++i;
    if (i >= body.size() || body[i] != '=' || name.empty()) {
      while (i < body.size() && !is_space(body[i])) ++i;
      continue;
    }
    ++i;
    while (i < body.size() && is_space(body[i])) ++i;
    // A value without quotes, as in a=1, is passed over up to the next blank and gives no
    // attribute.
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) {
      while (i < body.size() && !is_space(body[i])) ++i;
      continue;
    }
    // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
    const char q = body[i++];
    const auto end = body.find(q, i);
    if (end == std::string_view::npos) break;
    const std::string_view raw = body.substr(i, end - i);
    auto value = unescape(raw);
    // Repeated names are all kept, in order; attr looks only at the first of them.
    attrs.emplace_back(std::string(name), value ? *value : std::string(raw));
    i = end + 1;
  }
  return attrs;
}

// Drops a namespace prefix, so "x:Trade" is matched as "Trade".
std::string_view local_name(std::string_view name) {
  const auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// What the first pass leaves for the second. `statements` and `positions_section` grow together,
// one entry per statement, and Element::statement indexes both.
struct ReadPass {
  std::vector<FlexStatementInfo> statements;
  std::vector<Element> elements;
  std::set<std::string> sections;
  // Per statement: whether it holds an OpenPositions section; and whether
  // one stands outside every statement.
  std::vector<bool> positions_section;
  bool loose_positions_section = false;
};

// Tries the names in order of preference, ignoring ASCII case, and returns the first trimmed value
// that is not blank. A blank value counts as absent: with currency="" and currencyPrimary="USD",
// asking for both gives "USD".
std::optional<std::string> attr(const Attrs& a, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    for (const auto& [k, v] : a) {
      if (!ascii_iequal(k, n)) continue;
      const std::string_view t = trim_white_space(v);
      if (!t.empty()) return std::string(t);
      break;
    }
  }
  return std::nullopt;
}

// Goes from one "<" to the next and ignores the text between tags, since only attributes carry
// data here. Any malformed construct ends the pass with an error.
std::expected<ReadPass, ConnectorError> read_pass(std::string_view text, const core::TimeZone&) {
  ReadPass p;
  bool in_statement = false;
  std::size_t current = 0;
  std::vector<std::string> stack;
  // The position reported is a byte offset into the decoded text, that of the "<" where the
  // construct starts.
  auto fail = [](std::size_t pos, std::string what) {
    return std::unexpected(
        ConnectorError::unexpected_response("XML Flex non valido (posizione " + std::to_string(pos) + "): " + what));
  };
  std::size_t i = 0;
  while (true) {
    const auto lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) {
      // The search starts behind the opening marker, so the dashes of "<!-->" do not close the
      // comment they open.
      const auto end = text.find("-->", lt + 4);
      if (end == std::string_view::npos) return fail(lt, "commento non chiuso");
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      // The content may hold "<" freely; it is stepped over without being read as tags.
      const auto end = text.find("]]>", lt + 9);
      if (end == std::string_view::npos) return fail(lt, "sezione CDATA non chiusa");
      i = end + 3;
      continue;
    }
    if (rest.starts_with("<?")) {
      const auto end = text.find("?>", lt + 2);
      if (end == std::string_view::npos) return fail(lt, "istruzione non chiusa");
      i = end + 2;
      continue;
    }
    if (rest.starts_with("<!")) {
      // DOCTYPE, possibly with an internal subset in brackets.
      std::size_t j = lt + 2;
      int depth = 0;
      // A ">" inside the brackets ends an inner declaration and not the DOCTYPE, as in <!DOCTYPE a
      // [<!ELEMENT b ANY>]>, so it counts only at depth zero.
      while (j < text.size() && !(text[j] == '>' && depth == 0)) {
        if (text[j] == '[') ++depth;
        if (text[j] == ']') --depth;
        ++j;
      }
      if (j >= text.size()) return fail(lt, "dichiarazione non chiusa");
      i = j + 1;
      continue;
    }
    // A tag: find its end outside quoted values.
    std::size_t j = lt + 1;
    // Holds the open quote character, or 0 outside a value. A plain search for ">" would cut a tag
    // inside description="A > B".
    char quote = 0;
    while (j < text.size()) {
      const char c = text[j];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++j;
    }
    if (j >= text.size()) return fail(lt, "tag non chiuso");
    std::string_view body = text.substr(lt + 1, j - lt - 1);
    i = j + 1;
    if (body.starts_with("/")) {
      std::string_view name = trim_white_space(body.substr(1));
      // Compared with the name exactly as opened, prefix and case included, which is why the stack
      // holds the qualified names.
      if (stack.empty() || stack.back() != name) {
        return fail(lt, "tag di chiusura inatteso '" + std::string(name) + "'");
      }
      stack.pop_back();
      if (ascii_iequal(local_name(name), "FlexStatement")) in_statement = false;
      continue;
    }
    // A self-closing tag has no closing tag to come, so it is not put on the stack. Its slash is
    // removed so that it does not stick to the name or the last attribute.
    const bool empty = body.ends_with("/");
    if (empty) body.remove_suffix(1);
    std::size_t n = 0;
    while (n < body.size() && !is_space(body[n])) ++n;
    const std::string_view qname = body.substr(0, n);
    if (qname.empty()) return fail(lt, "nome del tag mancante");
    if (!empty) stack.emplace_back(qname);
    const std::string_view name = local_name(qname);
    const std::string lname = ascii_lower(name);
    if (lname == "flexqueryresponse" || lname == "flexstatements") continue;
    if (lname == "flexstatement") {
      const Attrs a = read_attrs(body.substr(n));
      FlexStatementInfo info;
      info.account_id = attr(a, {"accountId", "acctId", "clientAccountID"});
      info.when_generated = attr(a, {"whenGenerated"});
      // A period date that cannot be read is left empty and does not fail the statement; later
      // steps treat it as not given.
      if (auto d = attr(a, {"fromDate"})) info.from_date = parse_flex_date(*d);
      if (auto d = attr(a, {"toDate"})) info.to_date = parse_flex_date(*d);
      p.statements.push_back(std::move(info));
      // Must be pushed together with the statement, because both lists are read with the same
      // index.
      p.positions_section.push_back(false);
      current = p.statements.size() - 1;
      // A self-closing statement holds no rows, so what follows it stands outside.
      in_statement = !empty;
      continue;
    }
    if (lname == "trades" || lname == "cashtransactions" || lname == "openpositions" || lname == "conversionrates" ||
        lname == "equitysummaryinbase") {
      // A section is recorded even when it has no rows. For OpenPositions that matters later: an
      // empty section says that nothing is open, a missing one says nothing.
      p.sections.insert(std::string(name));
      if (lname == "openpositions") {
        if (in_statement) p.positions_section[current] = true;
        else p.loose_positions_section = true;
      }
      continue;
    }
    Attrs a = read_attrs(body.substr(n));
    // AccountInformation is kept even without attributes; any other element without them has
    // nothing to read and is dropped.
    if (lname == "accountinformation") {
      p.sections.insert(std::string(name));
    } else if (a.empty()) {
      continue;
    }
    // Elements with names the second pass does not know are stored as well; it steps over them
    // there.
    p.elements.push_back({in_statement, current, std::string(name), std::move(a)});
  }
  return p;
}

// ---- values -------------------------------------------------------------------

// The text without its thousands separators, or nothing when a comma is
// not one: each group after a comma has exactly three digits and no comma
// follows the decimal point ("1,234.5" reads, "12,5" does not).
std::optional<std::string> without_thousands(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  if (point != std::string_view::npos && text.find(',', point) != std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t group = 0;  // digits since the last comma
  bool after_comma = false;
  for (char c : whole) {
    if (c == ',') {
      // Refuses a leading comma, a first group of more than three digits and a later group of any
      // other length than three. "1,234,567" passes with groups of 1, 3 and 3, while "1234,567"
      // fails at its comma.
      if (group == 0 || group > 3 || (after_comma && group != 3)) return std::nullopt;
      after_comma = true;
      group = 0;
      continue;
    }
    // A sign is copied without being counted, so "-1,234" has a first group of one digit. Whether
    // the other characters make a number is left to parse_decimal.
    if (c >= '0' && c <= '9') ++group;
    out.push_back(c);
  }
  // No comma follows the last group, so it is checked here; this is where "12,5" is turned down.
  if (after_comma && group != 3) return std::nullopt;
  if (point != std::string_view::npos) out.append(text.substr(point));
  return out;
}

// Three outcomes: a number, nothing when the attribute is absent or blank, and an error text
// naming `label` when the value is not a number. Callers decide for themselves whether an absent
// one is an error.
std::expected<std::optional<Decimal>, std::string> dec_attr(const Attrs& a, std::initializer_list<std::string_view> names,
                                                            std::string_view label) {
  auto v = attr(a, names);
  if (!v) return std::nullopt;
  auto s = without_thousands(*v);
  if (!s) return std::unexpected(std::string(label) + " non numerico: '" + *v + "'");
  auto d = core::parse_decimal(*s);
  if (!d) return std::unexpected(std::string(label) + " non numerico: '" + *v + "'");
  return d->normalize();
}

// The last millisecond of the day in `zone`, taken back from the next local midnight. Adding 24
// hours to the day's start would be wrong on days when the clocks change.
std::int64_t end_of_day(const core::NaiveDate& d, const core::TimeZone& zone) {
  const core::NaiveDate next = core::civil_from_days(core::days_from_civil(d) + 1);
  return core::local_to_utc_ms(next, zone) - 1;
}

// Accepts the full English name or its first three letters in any case: "Sep" and "SEPTEMBER" give
// 9, "Sept" gives nothing.
std::optional<int> month_of(std::string_view name) {
  static const char* const kNames[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
  const std::string l = ascii_lower(name);
  for (int m = 0; m < 12; ++m) {
    const std::string_view full = kNames[m];
    if (l == full || (l.size() == 3 && full.substr(0, 3) == l)) return m + 1;
  }
  return std::nullopt;
}

// Keeps empty pieces and returns at least one, so "a--b" split at "-" has three pieces. The date
// reader relies on the count to tell forms apart. The pieces point into `s` and must not outlive
// its text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

// 68 becomes 2068 and 69 becomes 1969.
int two_digit_year(int y) { return y < 69 ? 2000 + y : 1900 + y; }

}  // namespace

// Recognises the form by its separator and piece sizes: 20240131, 2024-01-31, 31-Jan-24 or
// 01/31/24. Text of another shape gives nothing.
std::optional<core::NaiveDate> parse_flex_date(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  auto small = [](std::string_view s) { return all_digits(s) && s.size() <= 2; };
  if (t.size() == 8 && all_digits(t)) {
    return core::make_date(to_int(t.substr(0, 4)), to_int(t.substr(4, 2)), to_int(t.substr(6, 2)));
  }
  if (auto p = split(t, '-'); p.size() == 3) {
    if (all_digits(p[0]) && p[0].size() <= 4 && small(p[1]) && small(p[2])) {
      return core::make_date(to_int(p[0]), to_int(p[1]), to_int(p[2]));
    }
    // Day first with the month as a name, as in "31-Jan-24"; the form with a numeric month was
    // tried above.
    if (small(p[0]) && all_digits(p[2]) && p[2].size() <= 4) {
      if (auto m = month_of(p[1])) {
        const int y = p[2].size() == 2 ? two_digit_year(to_int(p[2])) : to_int(p[2]);
        return core::make_date(y, *m, to_int(p[0]));
      }
    }
  }
  // With slashes the month comes first: "01/02/24" is 2 January 2024.
  if (auto p = split(t, '/'); p.size() == 3 && small(p[0]) && small(p[1]) && all_digits(p[2]) && p[2].size() <= 4) {
    const int y = p[2].size() <= 2 ? two_digit_year(to_int(p[2])) : to_int(p[2]);
    return core::make_date(y, to_int(p[0]), to_int(p[1]));
  }
  return std::nullopt;
}

std::optional<FlexTime> parse_flex_datetime(std::string_view text, const core::TimeZone& zone) {
  std::string_view t = trim_white_space(text);
  // Drops a last word made of letters only, such as the "EST" in "2024-01-31, 10:15:00 EST". It is
  // not used as an offset; the `zone` argument decides.
  if (const auto blank = t.find_last_of(' '); blank != std::string_view::npos) {
    const std::string_view word = t.substr(blank + 1);
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) {
      t = trim_white_space(t.substr(0, blank));
    }
  }
  // The separators are tried in this order because ", " contains a blank: cutting "2024-01-31,
  // 10:15" at the blank would leave "2024-01-31,", which is no date.
  std::size_t sep = t.find(';');
  std::size_t sep_len = 1;
  if (sep == std::string_view::npos) {
    sep = t.find(", ");
    sep_len = 2;
  }
  if (sep == std::string_view::npos) {
    sep = t.find('T');
    sep_len = 1;
  }
  if (sep == std::string_view::npos) {
    sep = t.find(' ');
    sep_len = 1;
  }
  core::NaiveDateTime local;
  // Stays false for a bare date, so callers can tell that the time of day did not come from the
  // file; read_trade then marks the fill as partial.
  bool has_time = false;
  if (sep == std::string_view::npos) {
    auto d = parse_flex_date(t);
    if (!d) return std::nullopt;
    local.date = *d;
  } else {
    auto d = parse_flex_date(trim_white_space(t.substr(0, sep)));
    if (!d) return std::nullopt;
    const std::string_view tp = trim_white_space(t.substr(sep + sep_len));
    int h = -1, m = -1, s = 0;
    auto small = [](std::string_view x) { return all_digits(x) && x.size() <= 2; };
    // Without colons the length tells the form: "101530" is 10:15:30 and "1015" is 10:15.
    if (all_digits(tp) && tp.size() == 6) {
      h = to_int(tp.substr(0, 2)), m = to_int(tp.substr(2, 2)), s = to_int(tp.substr(4, 2));
    } else if (all_digits(tp) && tp.size() == 4) {
      h = to_int(tp.substr(0, 2)), m = to_int(tp.substr(2, 2));
    } else if (auto p = split(tp, ':'); (p.size() == 3 || p.size() == 2) && small(p[0]) && small(p[1]) &&
                                        (p.size() == 2 || small(p[2]))) {
      h = to_int(p[0]), m = to_int(p[1]), s = p.size() == 3 ? to_int(p[2]) : 0;
    } else {
      return std::nullopt;
    }
    auto dt = core::make_date_time(*d, h, m, s, 0);
    if (!dt) return std::nullopt;
    local = *dt;
    has_time = true;
  }
  // This conversion can fail, and then the text counts as unreadable instead of yielding a guessed
  // instant.
  auto ms = core::local_to_utc_ms_checked(local, zone);
  if (!ms) return std::nullopt;
  return FlexTime{*ms, has_time};
}

namespace {

// The row's currency is kept beside the instrument because the two can differ: a currency pair
// takes its quote from the symbol, while P&L is in the row's currency.
struct Instr {
  core::Instrument instrument;
  std::optional<std::string> currency;
};

// Returns the market and writes the asset class into `asset`. A missing or unknown category is no
// error: it gives Other for both.
core::MarketType market_and_class(std::optional<std::string> category, core::AssetClass& asset) {
  using core::AssetClass;
  using core::MarketType;
  const std::string c = category ? upper(trim_white_space(*category)) : std::string();
  struct Row {
    std::string_view code;
    MarketType market;
    AssetClass asset;
  };
  static const Row rows[] = {{"STK", MarketType::Stocks, AssetClass::Stocks},   {"OPT", MarketType::Options, AssetClass::Stocks},
                             {"WAR", MarketType::Options, AssetClass::Stocks},  {"FOP", MarketType::Options, AssetClass::Other},
                             {"IOPT", MarketType::Options, AssetClass::Other},  {"FUT", MarketType::Futures, AssetClass::Other},
                             {"CFD", MarketType::Cfd, AssetClass::Other},       {"CASH", MarketType::Forex, AssetClass::Forex},
                             {"BOND", MarketType::Bonds, AssetClass::Rates},    {"BILL", MarketType::Bonds, AssetClass::Rates},
                             {"TBILL", MarketType::Bonds, AssetClass::Rates},   {"CMDTY", MarketType::Spot, AssetClass::Commodities},
                             {"CRYPTO", MarketType::Spot, AssetClass::Crypto}};
  for (const auto& r : rows) {
    if (r.code == c) {
      asset = r.asset;
      return r.market;
    }
  }
  asset = AssetClass::Other;
  return MarketType::Other;
}

// Only the symbol is required. A malformed multiplier fails the row, whereas an unreadable expiry
// is merely left out.
std::expected<Instr, std::string> build_instrument(const Attrs& a, const core::TimeZone& zone) {
  auto symbol = attr(a, {"symbol"});
  if (!symbol) return std::unexpected("simbolo mancante");
  core::AssetClass asset{};
  const core::MarketType market = market_and_class(attr(a, {"assetCategory", "assetClass"}), asset);
  Instr out{core::Instrument::make(*symbol, market, asset), std::nullopt};
  auto& i = out.instrument;
  if (auto c = attr(a, {"currency", "currencyPrimary"})) out.currency = upper(*c);
  auto mult = dec_attr(a, {"multiplier"}, "moltiplicatore");
  if (!mult) return std::unexpected(mult.error());
  // A multiplier that is missing or zero leaves the contract size that Instrument::make set.
  if (*mult && !(*mult)->is_zero()) i.contract_size = **mult;
  if (market == core::MarketType::Forex) {
    // "EUR.USD" gives base EUR and quote USD; a symbol without a dot leaves both as make set them.
    if (const auto dot = symbol->find('.'); dot != std::string::npos) {
      i.base = upper(symbol->substr(0, dot));
      i.quote = upper(symbol->substr(dot + 1));
    }
  } else {
    // For a derivative the base is what it is written on; a row that names no underlying uses its
    // own symbol.
    i.base = attr(a, {"underlyingSymbol"}).value_or(*symbol);
    i.quote = out.currency;
  }
  i.settle = out.currency;
  if (auto e = attr(a, {"expiry"})) {
    if (auto d = parse_flex_date(*e)) i.expiry = core::local_to_utc_ms(*d, zone);
  }
  i.description = attr(a, {"description"});
  if (i.description && (market == core::MarketType::Futures || market == core::MarketType::Options ||
                        market == core::MarketType::Bonds)) {
    i.display = *i.description;
  }
  return out;
}

// Keeps each value as text, as read from the tag, so the stored payload does not depend on how the
// numbers were understood.
core::json::Value attrs_json(const Attrs& a) {
  core::json::Object o;
  for (const auto& [k, v] : a) o.insert(k, core::json::Value::string(v));
  return core::json::Value::object(std::move(o));
}

// Where a row stands: its statement (none outside every statement) and the
// account it belongs to (upper case; empty when nothing names one).
struct RowPlace {
  // Indexes the full list of statements from the first pass, not FlexReport::statements, which
  // holds the kept ones only.
  std::optional<std::size_t> statement;
  std::string account;
};

// A NAV row as read, before the rows of several accounts and statements are
// made one figure per day.
struct NavRow {
  db::EquitySnapshot snapshot;
  core::NaiveDate day;
  RowPlace place;
};

// Everything the row readers share during one parse. It holds the options by reference, so they
// must outlive it.
struct State {
  explicit State(const FlexParseOptions& o) : opts(o) {}
  const FlexParseOptions& opts;
  FlexReport report;
  // Keyed by instrument, so each is reported once, in key order, with the details of the first row
  // that named it.
  std::map<core::InstrumentKey, core::Instrument> instruments;
  std::map<std::string, std::uint32_t> id_counts;
  std::set<std::string> unknown_cash_types;
  std::optional<std::string> base_currency;
  std::optional<core::NaiveDate> last_to_date;
  // The statement of each entry of report.positions, in the same order.
  std::vector<RowPlace> position_places;
  std::vector<NavRow> nav;

  // Makes repeated ids distinct by file order: "77", then "77#2", then "77#3". Trades and cash
  // rows share the counts, and each call counts, so it is called once per stored row.
  std::string dedup(std::string id) {
    const std::uint32_t k = ++id_counts[id];
    if (k >= 2) id += "#" + std::to_string(k);
    return id;
  }
  void enter(const core::Instrument& i) { instruments.emplace(core::instrument_key(i), i); }
};

// Evaluates `expr` and either returns its error from the enclosing function or declares `decl`
// with the value. It expands to several statements, so it cannot be the unbraced body of an `if`,
// and a name can be used once per scope.
#define FLEX_TRY(decl, expr)                                   \
  auto decl##_r = (expr);                                      \
  if (!decl##_r) return std::unexpected(decl##_r.error());     \
  auto decl = std::move(*decl##_r)

// A CASH row (EUR.USD, GBP.USD) is a currency conversion, not a position:
// it becomes the two currency movements (and its commission), never an
// execution, so reconstruction builds no trade from it.
std::expected<void, std::string> read_conversion(const Instr& inst, core::Side side, const Decimal& qty,
                                                 const Decimal& price, const std::optional<Decimal>& cash,
                                                 const std::optional<Decimal>& commission,
                                                 const std::optional<std::string>& fee_asset, const std::string& id,
                                                 std::int64_t time, core::json::Value raw, State& st) {
  const auto& base = inst.instrument.base;
  // A symbol without a dot may give no quote currency, so the row's own currency stands in.
  const auto& quote = inst.instrument.quote ? inst.instrument.quote : inst.currency;
  if (!base || !quote || base->empty() || quote->empty()) {
    return std::unexpected("coppia di valute non riconosciuta: '" + inst.instrument.symbol + "'");
  }
  // Buying 1,000 EUR.USD at 1.10 gives +1,000 EUR and -1,100 USD; selling gives the opposite
  // signs.
  const bool buy = side == core::Side::Buy;
  const Decimal base_amount = buy ? qty.abs() : -qty.abs();
  // The amount the file states is preferred to quantity times price. Its sign is dropped because
  // the side decides it.
  const Decimal quote_abs = cash ? cash->abs() : (qty * price).abs();
  const Decimal quote_amount = buy ? -quote_abs : quote_abs;
  // The suffix keeps the ids of one row's movements apart, as in "77:EUR", "77:USD" and "77:fee".
  auto movement = [&](std::string suffix, core::LedgerKind kind, const std::string& asset, const Decimal& amount) {
    db::LedgerEntry l;
    l.external_id = id + suffix;
    l.stream = "flex";
    l.kind = kind;
    l.asset = asset;
    l.amount = amount;
    l.time = time;
    l.description = "Conversione di valuta " + inst.instrument.symbol;
    l.source = st.opts.source;
    l.raw = raw;
    st.report.ledger.push_back(std::move(l));
  };
  movement(":" + *base, core::LedgerKind::Conversion, *base, base_amount);
  movement(":" + *quote, core::LedgerKind::Conversion, *quote, quote_amount);
  if (commission && !commission->is_zero()) {
    // A ledger amount keeps the file's sign, while read_trade stores the same commission on an
    // execution with the opposite sign.
    movement(":fee", core::LedgerKind::Commission, fee_asset.value_or(*quote), *commission);
  }
  return {};
}

std::expected<void, std::string> read_trade(const Attrs& a, State& st) {
  // Counted before anything can fail, because the caller uses this count as the row's number in
  // the error. The other row readers do the same.
  ++st.report.rows;
  FLEX_TRY(inst, build_instrument(a, st.opts.time_zone));
  FLEX_TRY(qty, dec_attr(a, {"quantity"}, "quantità"));
  if (!qty) return std::unexpected("quantità mancante");
  if (qty->is_zero()) return std::unexpected("quantità pari a zero");
  FLEX_TRY(price, dec_attr(a, {"tradePrice", "price"}, "prezzo"));
  if (!price) return std::unexpected("prezzo mancante");
  std::optional<FlexTime> time;
  const auto dt = attr(a, {"dateTime", "tradeDateTime"});
  if (dt) time = parse_flex_datetime(*dt, st.opts.time_zone);
  const auto td = attr(a, {"tradeDate"});
  // Without a readable combined value, date and time are joined with ";", which
  // parse_flex_datetime splits again: "20240131" and "101530" become "20240131;101530". A date
  // alone is accepted too.
  if (!time && td) {
    const auto tt = attr(a, {"tradeTime"});
    time = parse_flex_datetime(tt ? *td + ";" + *tt : *td, st.opts.time_zone);
  }
  if (!time) return std::unexpected("data/ora non riconosciuta: '" + (dt ? *dt : td.value_or("")) + "'");
  const std::string bs = upper(attr(a, {"buySell"}).value_or(""));
  // The sign of the quantity decides only when buySell begins with neither BUY nor SELL.
  core::Side side = qty->is_negative() ? core::Side::Sell : core::Side::Buy;
  if (bs.starts_with("BUY")) side = core::Side::Buy;
  else if (bs.starts_with("SELL")) side = core::Side::Sell;
  FLEX_TRY(commission, dec_attr(a, {"ibCommission", "commission"}, "commissione"));
  const auto currency = inst.currency;
  std::optional<std::string> fee_asset;
  if (auto c = attr(a, {"ibCommissionCurrency", "commissionCurrency"})) fee_asset = upper(*c);
  if (!fee_asset) fee_asset = currency;
  // Blanks are removed so that "C; O" and "C;O" are the same indicator.
  std::string oc;
  for (char c : upper(attr(a, {"openCloseIndicator"}).value_or(""))) {
    if (c != ' ') oc.push_back(c);
  }
  std::optional<core::EntryKind> entry;
  if (oc == "O") entry = core::EntryKind::In;
  else if (oc == "C") entry = core::EntryKind::Out;
  else if (oc == "C;O" || oc == "O;C") entry = core::EntryKind::InOut;
  FLEX_TRY(pnl, dec_attr(a, {"fifoPnlRealized"}, "P&L realizzato"));
  std::optional<Decimal> realized;
  // An opening fill has no realized P&L to report, so its figure is dropped. Without an indicator
  // only a non-zero figure is kept, as a zero may just mean that nothing was closed.
  if (entry == core::EntryKind::Out || entry == core::EntryKind::InOut) realized = pnl;
  else if (!entry && pnl && !pnl->is_zero()) realized = pnl;
  FLEX_TRY(money, dec_attr(a, {"tradeMoney"}, "controvalore"));
  FLEX_TRY(proceeds, dec_attr(a, {"proceeds"}, "proceeds"));
  std::optional<Decimal> quote_qty;
  if (money) quote_qty = money->abs();
  else if (proceeds) quote_qty = proceeds->abs();
  auto id = attr(a, {"tradeID", "tradeId"});
  if (!id) id = attr(a, {"ibExecID", "execID"});
  const std::string sym = inst.instrument.symbol;
  // Without any id the row is identified by time, symbol, side, quantity and price, in normalized
  // form so that 1.50 and 1.5 agree. Two equal fills get the same fingerprint and are told apart
  // by dedup.
  if (!id) {
    id = core::fingerprint({std::to_string(time->ms), sym, side == core::Side::Buy ? "buy" : "sell",
                            qty->normalize().to_string(), price->normalize().to_string()});
  }
  core::json::Value raw = attrs_json(a);
  // Leaves before the instrument is entered, so a conversion adds neither an execution nor an
  // instrument to the report.
  if (upper(trim_white_space(attr(a, {"assetCategory", "assetClass"}).value_or(""))) == "CASH") {
    return read_conversion(inst, side, *qty, *price, proceeds ? proceeds : money, commission, fee_asset,
                           st.dedup(*id), time->ms, std::move(raw), st);
  }
  raw.as_object()->insert("_pnlBasis", core::json::Value::string("net_of_commissions"));
  FLEX_TRY(taxes, dec_attr(a, {"taxes"}, "tasse"));

  // Nothing from here on can fail, so an execution is stored complete with its tax or not at all.
  db::Execution e;
  e.external_id = st.dedup(*id);
  // Reconstruction knows Flex fills by this stream: their fifoPnlRealized is
  // net of commissions, so it is compared with the computed net, never taken
  // as the gross (the raw payload's "_pnlBasis" says the same).
  e.stream = "flex";
  e.instrument = core::instrument_key(inst.instrument);
  e.order_external_id = attr(a, {"ibOrderID", "orderID"});
  e.side = side;
  e.position_side = core::PositionSide::Both;
  e.entry = entry;
  e.qty = qty->abs();
  e.price = *price;
  e.quote_qty = quote_qty;
  // A commission of -1.25 in the file becomes a fee of 1.25. A missing one leaves the fee empty,
  // which is not the same as zero.
  if (commission) e.fee = -*commission;
  e.fee_asset = fee_asset;
  e.realized_pnl = realized;
  e.pnl_asset = currency;
  e.time = time->ms;
  e.source = st.opts.source;
  // Complete needs both a commission and a time of day; a fill known only by its date is Partial.
  e.quality = commission && time->has_time ? core::DataQuality::Complete : core::DataQuality::Partial;
  e.raw = std::move(raw);
  st.enter(inst.instrument);
  if (taxes && !taxes->is_zero()) {
    db::LedgerEntry l;
    // Built on the id after dedup, so the tax rows of two fills with the same file id stay
    // distinct.
    l.external_id = e.external_id + ":tax";
    l.stream = "flex";
    l.kind = core::LedgerKind::Tax;
    l.asset = currency.value_or("");
    l.amount = *taxes;
    l.time = e.time;
    l.instrument = e.instrument;
    l.related_execution_external_id = e.external_id;  // the tax is a cost of this fill
    l.description = "Tasse sull'operazione (IBKR Taxes)";
    l.source = st.opts.source;
    // The tax entry has copied the fill's id, time and instrument above; the fill may be moved
    // away only now.
    st.report.executions.push_back(std::move(e));
    st.report.ledger.push_back(std::move(l));
  } else {
    st.report.executions.push_back(std::move(e));
  }
  return {};
}

// `own_to`: the end of the row's own statement; a row without a report date
// is as of that day, else of the latest statement's.
std::expected<void, std::string> read_position(const Attrs& a, State& st, const RowPlace& place,
                                               std::optional<core::NaiveDate> own_to) {
  std::optional<core::NaiveDate> date;
  if (auto d = attr(a, {"reportDate"})) date = parse_flex_date(*d);
  if (!date) date = own_to ? own_to : st.last_to_date;
  ++st.report.rows;
  FLEX_TRY(inst, build_instrument(a, st.opts.time_zone));
  FLEX_TRY(qty, dec_attr(a, {"position", "quantity"}, "quantità"));
  if (!qty) return std::unexpected("quantità mancante");
  const std::string side = ascii_lower(attr(a, {"side"}).value_or(""));
  // As with trades, the sign gives the direction unless the side names one. The quantity is stored
  // unsigned below.
  core::Direction dir = qty->is_negative() ? core::Direction::Short : core::Direction::Long;
  if (side.starts_with("short")) dir = core::Direction::Short;
  else if (side.starts_with("long")) dir = core::Direction::Long;
  if (!date) return std::unexpected("data del report mancante");
  FLEX_TRY(entry, dec_attr(a, {"costBasisPrice", "openPrice"}, "prezzo medio"));
  FLEX_TRY(mark, dec_attr(a, {"markPrice"}, "prezzo di mercato"));
  FLEX_TRY(upnl, dec_attr(a, {"fifoPnlUnrealized"}, "P&L non realizzato"));
  db::OpenPosition p;
  p.instrument = core::instrument_key(inst.instrument);
  p.direction = dir;
  p.qty = qty->abs();
  p.entry_price = entry;
  p.mark_price = mark;
  p.unrealized_pnl = upnl;
  p.pnl_asset = inst.currency;
  if (auto o = attr(a, {"openDateTime"})) {
    // An opening time that cannot be read is left out and does not cost the position.
    if (auto t = parse_flex_datetime(*o, st.opts.time_zone)) p.opened_at = t->ms;
  }
  // A position is reported as it stood at the close of its day, hence the day's last millisecond.
  p.updated_at = end_of_day(*date, st.opts.time_zone);
  p.source = st.opts.source;
  st.report.positions.push_back(std::move(p));
  st.position_places.push_back(place);
  st.enter(inst.instrument);
  return {};
}

// The first matching word wins, so the order matters. "Deposits/Withdrawals" names both directions
// and the sign decides: -500 is a withdrawal. An unknown type gives nothing, and the caller books
// it as Other.
std::optional<core::LedgerKind> flex_cash_kind(std::string_view type, const Decimal& amount) {
  using K = core::LedgerKind;
  const std::string t = ascii_lower(type);
  const bool neg = amount.is_negative();
  auto has = [&](std::string_view w) { return t.find(w) != std::string::npos; };
  if (has("deposit") || has("withdraw")) return neg ? K::Withdrawal : K::Deposit;
  if (has("withholding") || has("tax")) return K::Tax;
  if (has("dividend") || has("payment in lieu")) return K::Dividend;
  if (has("interest")) return K::Interest;
  if (has("commission")) return K::Commission;
  if (has("fee")) return K::Fee;
  if (has("transfer")) return neg ? K::TransferOut : K::TransferIn;
  return std::nullopt;
}

std::expected<void, std::string> read_cash(const Attrs& a, State& st) {
  ++st.report.rows;
  FLEX_TRY(amount, dec_attr(a, {"amount"}, "importo"));
  if (!amount) return std::unexpected("importo mancante");
  auto cur = attr(a, {"currency", "currencyPrimary"});
  if (!cur) return std::unexpected("valuta mancante");
  const std::string currency = upper(*cur);
  // The names go from the most precise to the least; a bare date is enough here.
  auto when = attr(a, {"dateTime", "date", "settleDate", "reportDate"});
  if (!when) return std::unexpected("data mancante");
  auto time = parse_flex_datetime(*when, st.opts.time_zone);
  if (!time) return std::unexpected("data/ora non riconosciuta: '" + *when + "'");
  const std::string type = attr(a, {"type"}).value_or("");
  auto kind = flex_cash_kind(type, *amount);
  // The row is still booked. The types are collected so that one warning can list each of them
  // once.
  if (!kind) st.unknown_cash_types.insert(type.empty() ? "(vuoto)" : type);
  const auto description = attr(a, {"description"});
  auto id = attr(a, {"transactionID", "transactionId"});
  if (!id) id = core::fingerprint({type, *when, amount->normalize().to_string(), currency, description.value_or("")});
  db::LedgerEntry l;
  l.external_id = st.dedup(*id);
  l.stream = "flex";
  l.kind = kind.value_or(core::LedgerKind::Other);
  l.asset = currency;
  l.amount = *amount;
  l.time = time->ms;
  if (auto s = attr(a, {"symbol"})) {
    core::AssetClass unused{};
    // Only the key is stored; the instrument is not added to the report's list, since a cash row
    // lacks most of its details.
    l.instrument = core::InstrumentKey{*s, market_and_class(attr(a, {"assetCategory", "assetClass"}), unused)};
  }
  if (description) l.description = type.empty() ? *description : type + ": " + *description;
  else l.description = type;
  l.source = st.opts.source;
  l.raw = attrs_json(a);
  st.report.ledger.push_back(std::move(l));
  return {};
}

// `own_base`: the base currency of the row's own statement, which its
// figures are in when the row names none.
std::expected<void, std::string> read_equity(const Attrs& a, State& st, const RowPlace& place,
                                             const std::optional<std::string>& own_base) {
  ++st.report.rows;
  FLEX_TRY(total, dec_attr(a, {"total"}, "totale NAV"));
  // A row without a total has no net asset value to give and is passed over without an error.
  if (!total) return {};
  auto d = attr(a, {"reportDate"});
  if (!d) return std::unexpected("data mancante");
  auto date = parse_flex_date(*d);
  if (!date) return std::unexpected("data non riconosciuta: '" + *d + "'");
  std::optional<std::string> currency;
  // The currency is taken from the row, then from its own statement, then from the report as a
  // whole.
  if (auto c = attr(a, {"currency", "currencyPrimary"})) currency = upper(*c);
  if (!currency) currency = own_base;
  if (!currency) currency = st.base_currency;
  if (!currency) return std::unexpected("valuta base sconosciuta (aggiungi la sezione Account Information)");
  FLEX_TRY(cash, dec_attr(a, {"cash"}, "cassa"));
  db::EquitySnapshot s;
  s.time = end_of_day(*date, st.opts.time_zone);
  s.currency = *currency;
  s.balance = cash;
  s.equity = total;
  s.source = st.opts.source;
  s.quality = core::DataQuality::Complete;
  // Held back from the report until nav_per_day has chosen and added up the rows of each day.
  st.nav.push_back({std::move(s), *date, place});
  return {};
}

std::expected<void, std::string> read_rate(const Attrs& a, State& st) {
  ++st.report.rows;
  const auto from = attr(a, {"fromCurrency"});
  const auto to = attr(a, {"toCurrency"});
  // A row that does not name both currencies is skipped without an error, and so is a rate of zero
  // or less below; a missing or malformed rate is an error.
  if (!from || !to) return {};
  FLEX_TRY(rate, dec_attr(a, {"rate"}, "tasso"));
  if (!rate) return std::unexpected("tasso mancante");
  if (!rate->is_positive()) return {};
  auto d = attr(a, {"reportDate", "date"});
  if (!d) return std::unexpected("data mancante");
  auto date = parse_flex_date(*d);
  if (!date) return std::unexpected("data non riconosciuta: '" + *d + "'");
  st.report.fx_rates.push_back({core::format_day_key(*date), upper(*from), upper(*to), *rate, "ibkr_flex"});
  return {};
}

#undef FLEX_TRY

// How statements rank as the file's latest word: by the end of their period,
// then by when they were generated, then by their place in the file. A row
// outside every statement ranks below all of them.
using StatementRank = std::tuple<bool, std::optional<std::int64_t>, std::optional<std::int64_t>, std::size_t>;

// Tuples compare from left to right and an empty optional is below any value, so a statement
// without an end date ranks under every dated one. The index comes last, so two statements never
// tie.
StatementRank statement_rank(const std::vector<FlexStatementInfo>& statements, std::optional<std::size_t> i,
                             const core::TimeZone& zone) {
  if (!i) return {false, std::nullopt, std::nullopt, 0};
  const auto& s = statements[*i];
  std::optional<std::int64_t> to;
  if (s.to_date) to = core::days_from_civil(*s.to_date);
  std::optional<std::int64_t> generated;
  if (s.when_generated) {
    if (auto t = parse_flex_datetime(*s.when_generated, zone)) generated = t->ms;
  }
  return {true, to, generated, *i};
}

// Upper case makes ids that differ only in case one account. Statements without an id share the
// empty key.
std::string account_key(const std::optional<std::string>& id) { return id ? upper(*id) : std::string(); }

// One balance and equity per day for the whole file: of each account its
// row of the latest statement reporting that day, the accounts added up.
// Where their currencies differ, each is converted into the report's base
// currency at the file's own rates; a day one of them cannot be converted
// gets no figure, and a warning names such days.
void nav_per_day(State& st, const std::vector<FlexStatementInfo>& statements) {
  // The day comes first in the key, so the walk below meets the days in order with the accounts of
  // one day side by side.
  std::map<std::pair<std::int64_t, std::string>, std::size_t> chosen;  // (day, account) -> row
  for (std::size_t k = 0; k < st.nav.size(); ++k) {
    const NavRow& row = st.nav[k];
    auto [it, fresh] = chosen.try_emplace({core::days_from_civil(row.day), row.place.account}, k);
    if (fresh) continue;
    // Of one statement the row read last, as a snapshot stored again would be.
    const auto& other = st.nav[it->second];
    // An equal rank must replace as well: it means the same statement, or two rows outside every
    // statement, and there the later row counts.
    if (statement_rank(statements, row.place.statement, st.opts.time_zone) >=
        statement_rank(statements, other.place.statement, st.opts.time_zone)) {
      it->second = k;
    }
  }
  std::set<std::string> currencies;
  for (const auto& [key, k] : chosen) currencies.insert(st.nav[k].snapshot.currency);
  // When all rows agree on a currency, that one is used even if it is not the report's base, and
  // nothing has to be converted.
  const std::string target =
      currencies.size() == 1 ? *currencies.begin() : st.base_currency.value_or(std::string());

  // The file's own rates, read as the trades' amounts are converted.
  const engine::FxConverter fx =
      currencies.size() > 1 ? engine::build_fx_converter(st.report.fx_rates) : engine::FxConverter{};
  std::set<std::int64_t> unconverted_days;
  std::set<std::string> missing_pairs;
  // Without a step of its own: the inner loop moves `it` through all accounts of the day to the
  // first of the next.
  for (auto it = chosen.begin(); it != chosen.end();) {
    const std::int64_t day = it->first.first;
    const NavRow& first = st.nav[it->second];
    db::EquitySnapshot sum;
    sum.time = first.snapshot.time;
    sum.currency = target;
    sum.source = first.snapshot.source;
    sum.quality = core::DataQuality::Complete;
    // Starts at zero and turns empty once an account lacks the figure or the arithmetic overflows,
    // so a partial sum is never shown as the total. Balance and equity are followed separately.
    std::optional<Decimal> equity = Decimal::from_i64(0);
    std::optional<Decimal> balance = Decimal::from_i64(0);
    bool converted = true;
    // The accounts in the order of their ids, whatever the file's.
    for (; it != chosen.end() && it->first.first == day; ++it) {
      const db::EquitySnapshot& s = st.nav[it->second].snapshot;
      const auto rate = engine::fx_cross_rate(fx, s.currency, target, core::civil_from_days(day));
      if (!rate) {
        converted = false;
        missing_pairs.insert(s.currency + "/" + target);
        // Goes on with the day's other accounts, both to reach the next day and to gather every
        // missing pair for the warning.
        continue;
      }
      // One estimated rate is enough to mark the whole day's sum as estimated.
      if (rate->level == core::DataQuality::Estimated) sum.quality = core::DataQuality::Estimated;
      auto in_target = [&](const std::optional<Decimal>& v) -> std::optional<Decimal> {
        if (!v) return std::nullopt;
        // A figure already in the target currency is not multiplied. With a rate of 1.10, accounts
        // of 100 USD and 200 EUR add up to 320 USD.
        return s.currency == target ? v : Decimal::checked_mul(*v, rate->rate);
      };
      const auto e = in_target(s.equity);
      equity = equity && e ? Decimal::checked_add(*equity, *e) : std::nullopt;
      const auto b = in_target(s.balance);
      balance = balance && b ? Decimal::checked_add(*balance, *b) : std::nullopt;
    }
    if (!converted) {
      unconverted_days.insert(day);
      continue;
    }
    // Without a total equity the day is left out; a missing balance alone only leaves the balance
    // empty.
    if (!equity) continue;
    sum.equity = equity->normalize();
    if (balance) sum.balance = balance->normalize();
    st.report.equity.push_back(std::move(sum));
  }
  if (unconverted_days.empty()) return;
  std::string pairs;
  for (const auto& pr : missing_pairs) pairs += (pairs.empty() ? "" : ", ") + pr;
  const std::string first = core::format_day_key(core::civil_from_days(*unconverted_days.begin()));
  const std::string last = core::format_day_key(core::civil_from_days(*unconverted_days.rbegin()));
  const std::string days =
      unconverted_days.size() == 1
          ? "del " + first
          : "di " + std::to_string(unconverted_days.size()) + " giorni (dal " + first + " al " + last + ")";
  st.report.warnings.push_back("I conti IBKR del file hanno valute base diverse e nel file " +
                               std::string(missing_pairs.size() == 1 ? "manca il cambio " : "mancano i cambi ") +
                               pairs + ": saldo e patrimonio netto " + days + " non riportati.");
}

}  // namespace

std::expected<FlexReport, ConnectorError> parse_flex_statement_xml(std::string_view text,
                                                                  const FlexParseOptions& options) {
  if (!find_flex_root(text)) {
    return std::unexpected(
        ConnectorError::config("il report Flex non è in formato XML: nella Flex Query imposta Format = XML"));
  }
  const std::string utf8 = decode_utf8_lossy(text);
  auto pass = read_pass(utf8, options.time_zone);
  if (!pass) return std::unexpected(pass.error());
  State st(options);
  std::set<std::string> ids;
  // All accounts of the file are listed, including those the account filter leaves out below.
  for (const auto& s : pass->statements) {
    if (s.account_id) ids.insert(*s.account_id);
  }
  st.report.account_ids.assign(ids.begin(), ids.end());
  st.report.sections.assign(pass->sections.begin(), pass->sections.end());
  // Done before any row is read, because net asset value rows need their statement's base currency
  // wherever it stands in the file.
  for (const auto& e : pass->elements) {
    if (!e.in_statement || !ascii_iequal(e.name, "AccountInformation")) continue;
    auto& s = pass->statements[e.statement];
    auto c = attr(e.attrs, {"currency", "baseCurrency", "currencyPrimary"});
    s.base_currency = c ? std::optional(upper(*c)) : std::nullopt;
    s.account_name = attr(e.attrs, {"name", "accountName"});
  }
  std::vector<bool> kept(pass->statements.size());
  for (std::size_t i = 0; i < pass->statements.size(); ++i) {
    const auto& s = pass->statements[i];
    // A statement that names no account is kept under a filter, since nothing shows that it
    // belongs to another one.
    kept[i] = !options.account_id || !s.account_id || ascii_iequal(*s.account_id, *options.account_id);
    if (!kept[i]) continue;
    // Copied only after the loop above has filled in currency and name; an earlier copy would lack
    // them.
    st.report.statements.push_back(s);
    if (!st.base_currency && s.base_currency) st.base_currency = s.base_currency;
    if (s.to_date && (!st.last_to_date || *s.to_date > *st.last_to_date)) st.last_to_date = s.to_date;
  }
  if (!st.base_currency) st.base_currency = options.base_currency;
  if (!st.base_currency) {
    return std::unexpected(ConnectorError::config("valuta base sconosciuta (aggiungi la sezione Account Information)"));
  }

  std::map<std::string, std::uint32_t> skipped_levels;
  // OpenPosition rows of any level, read or not: of each statement, and
  // outside every statement.
  std::vector<std::size_t> position_rows(pass->statements.size());
  std::size_t loose_position_rows = 0;
  for (const auto& e : pass->elements) {
    auto acct = attr(e.attrs, {"accountId", "acctId", "clientAccountID"});
    // The account a row names itself comes before its statement's. A row of the wanted account can
    // therefore be read from a statement that was not kept, which is why `kept` is tested again
    // below.
    if (!acct && e.in_statement) acct = pass->statements[e.statement].account_id;
    if (options.account_id && acct && !ascii_iequal(*acct, *options.account_id)) continue;
    const RowPlace place{e.in_statement ? std::optional(e.statement) : std::nullopt, account_key(acct)};
    const std::optional<std::string> level =
        attr(e.attrs, {"levelOfDetail"}) ? std::optional(upper(*attr(e.attrs, {"levelOfDetail"}))) : std::nullopt;
    const std::string name = ascii_lower(e.name);
    std::string_view prefix;
    std::expected<void, std::string> result;
    // A row without a level passes. The match is on part of the text, so "EXECUTIONS" satisfies
    // "EXECUTION", while an ORDER row is counted under "Trades:ORDER" for the warning.
    auto level_ok = [&](std::string_view want, std::string_view key) {
      if (!level || level->find(want) != std::string::npos) return true;
      ++skipped_levels[std::string(key) + ":" + *level];
      return false;
    };
    if (name == "trade") {
      if (!level_ok("EXECUTION", "Trades")) continue;
      prefix = "Trade: ";
      result = read_trade(e.attrs, st);
    } else if (name == "openposition") {
      // Counted before the level is checked, so a section with only skipped rows is not mistaken
      // for an empty one.
      ++(place.statement ? position_rows[*place.statement] : loose_position_rows);
      if (!level_ok("SUMMARY", "OpenPositions")) continue;
      prefix = "Open Position: ";
      const std::optional<core::NaiveDate> own_to =
          place.statement && kept[*place.statement] ? pass->statements[*place.statement].to_date : std::nullopt;
      result = read_position(e.attrs, st, place, own_to);
    } else if (name == "cashtransaction") {
      if (!level_ok("DETAIL", "CashTransactions")) continue;
      prefix = "Cash Transaction: ";
      result = read_cash(e.attrs, st);
    } else if (name == "conversionrate") {
      prefix = "Conversion Rate: ";
      result = read_rate(e.attrs, st);
    } else if (name == "equitysummarybyreportdateinbase") {
      prefix = "NAV: ";
      const std::optional<std::string> own_base =
          place.statement && kept[*place.statement] ? pass->statements[*place.statement].base_currency : std::nullopt;
      result = read_equity(e.attrs, st, place, own_base);
    } else {
      continue;
    }
    if (!result) {
      // The reader has just raised the count, so it is this row's number among the rows handed to
      // a reader.
      st.report.row_errors.push_back({st.report.rows, std::string(prefix) + result.error()});
      if (name == "trade") {
        // A trade that failed is also set aside with whatever can still be read of it. Each field
        // is optional, and the row number serves as label when there is no id.
        AsideFill f;
        f.id = attr(e.attrs, {"tradeID", "tradeId"});
        if (!f.id) f.id = attr(e.attrs, {"ibExecID", "execID"});
        f.label = f.id ? "id " + *f.id : "n. " + std::to_string(st.report.rows);
        f.symbol = attr(e.attrs, {"symbol"});
        std::optional<FlexTime> time;
        if (const auto dt = attr(e.attrs, {"dateTime", "tradeDateTime"})) time = parse_flex_datetime(*dt, st.opts.time_zone);
        if (const auto td = attr(e.attrs, {"tradeDate"}); !time && td) time = parse_flex_datetime(*td, st.opts.time_zone);
        if (time) f.time = time->ms;
        st.report.aside_fills.push_back(std::move(f));
      }
    }
  }

  // The positions are those of each account's latest statement that speaks
  // of them (an OpenPositions section, or rows of one); an earlier
  // statement's are history. Rows outside every statement stay.
  std::map<std::string, std::size_t> latest;  // account -> statement
  for (std::size_t i = 0; i < pass->statements.size(); ++i) {
    // A statement that does not speak of positions must not displace an older one that does.
    if (!kept[i] || (!pass->positions_section[i] && position_rows[i] == 0)) continue;
    auto [it, fresh] = latest.try_emplace(account_key(pass->statements[i].account_id), i);
    if (!fresh && statement_rank(pass->statements, i, options.time_zone) >
                      statement_rank(pass->statements, it->second, options.time_zone)) {
      it->second = i;
    }
  }
  auto is_latest = [&](std::size_t i) {
    return std::any_of(latest.begin(), latest.end(), [&](const auto& l) { return l.second == i; });
  };
  std::vector<db::OpenPosition> shown;
  for (std::size_t k = 0; k < st.report.positions.size(); ++k) {
    const auto& statement = st.position_places[k].statement;
    // Rows of a statement that was not kept also stay: they passed the account filter by
    // themselves, and such a statement cannot appear in `latest`.
    if (!statement || !kept[*statement] || is_latest(*statement)) shown.push_back(std::move(st.report.positions[k]));
  }
  st.report.positions = std::move(shown);

  // Latest statements whose OpenPositions sections hold no row: nothing is
  // open at the end of the last of their days.
  if (st.report.positions.empty() && loose_position_rows == 0) {
    bool speaks = pass->loose_positions_section;
    bool empty = true;
    // With only a section outside every statement, the latest end date of the kept statements
    // serves. Otherwise the date starts empty and takes the latest end among the chosen
    // statements.
    std::optional<core::NaiveDate> as_of = latest.empty() ? st.last_to_date : std::nullopt;
    for (const auto& [account, i] : latest) {
      speaks = true;
      // Rows that were skipped or failed still count, so an unreadable position prevents the claim
      // that nothing is open.
      empty = empty && position_rows[i] == 0;
      const auto to = pass->statements[i].to_date ? pass->statements[i].to_date : st.last_to_date;
      if (to && (!as_of || *to > *as_of)) as_of = to;
    }
    // A last statement ending on 31 March with an empty section gives the final millisecond of
    // that day in the report's zone.
    if (speaks && empty && as_of) st.report.nothing_open_at = end_of_day(*as_of, options.time_zone);
  }

  if (!skipped_levels.empty()) {
    std::string list;
    bool trades = false;
    for (const auto& [k, n] : skipped_levels) {
      if (!list.empty()) list += ", ";
      list += k + " (" + std::to_string(n) + ")";
      trades = trades || k.starts_with("Trades:");
    }
    st.report.warnings.push_back("Righe ignorate per livello di dettaglio non usato da Kavro: " + list);
    // Skipped trade rows alone are normal when execution rows were read too; the advice is given
    // only when no execution came out.
    if (trades && st.report.executions.empty()) {
      st.report.warnings.emplace_back(
          "La sezione Trades non contiene righe di livello 'Executions': nella Flex Query seleziona Level of Detail "
          "= Executions.");
    }
  }
  if (!st.unknown_cash_types.empty()) {
    std::string list;
    for (const auto& t : st.unknown_cash_types) list += (list.empty() ? "" : ", ") + t;
    st.report.warnings.push_back("Tipi di movimento di cassa IBKR non riconosciuti (registrati come 'altro'): " + list);
  }
  if (std::any_of(st.report.executions.begin(), st.report.executions.end(),
                  [](const db::Execution& x) { return x.realized_pnl.has_value(); })) {
    st.report.warnings.emplace_back(
        "IBKR: il P&L realizzato riportato (Realized PNL) include le commissioni; Kavro lo usa solo per la "
        "riconciliazione.");
  }
  // Has to wait for the end of the row loop, as the exchange rates it uses may stand after the net
  // asset value rows in the file.
  nav_per_day(st, pass->statements);
  for (auto& [k, i] : st.instruments) st.report.instruments.push_back(std::move(i));
  // `st.report` is a member and not a local variable, so without the move it would be copied.
  return std::move(st.report);
}

}  // namespace kavro::connectors::importers::flex
