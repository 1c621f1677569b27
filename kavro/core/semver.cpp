/*
 * Reads, orders and prints semantic versions. parse_semver cuts the text from the back, first the
 * build, then the pre-release, then the three numbers, and gives up at the first part that breaks
 * the syntax. compare walks the same fields from the front and returns at the first difference,
 * leaving the identifier lists to compare_list and compare_ident. Identifiers stay strings
 * throughout, so their leading zeros and length survive.
 */
#include "kavro/core/semver.hpp"

#include <algorithm>

namespace kavro::core {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses an empty string, a sign and a leading zero, though "0" itself passes.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. At 1844674407370955161 a next digit of 5 still fits
    // and gives the 64-bit maximum, while a 6 is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Splits at the dots and refuses the whole list if one identifier is bad. The flag is set for
// pre-releases, where "01" is an error, and clear for build metadata, where "07" is allowed.
std::optional<std::vector<std::string>> parse_idents(std::string_view s, bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty text, a doubled dot and a trailing dot all show up here as an empty part, since a
    // substr that starts at the end yields an empty view.
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_ident_char)) return std::nullopt;
    if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

std::strong_ordering compare_ident(const std::string& a, const std::string& b) {
  bool an = all_digits(a);
  bool bn = all_digits(b);
  if (an && bn) {
    // Equal-length digit strings compare as numbers; shorter (no leading
    // zeros in pre-release) is smaller. Build metadata may carry leading
    // zeros, so strip them before comparing lengths.
    auto strip = [](const std::string& s) {
      std::size_t i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string_view{} : std::string_view(s).substr(i);
    };
    auto sa = strip(a);
    auto sb = strip(b);
    // Without leading zeros the longer digit string is the larger number, so 11 ranks above 2.
    // Nothing is converted to an integer, so identifiers of any length can be compared without
    // overflow.
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // Equal numbers with different zero padding still need an order: "07" ranks above "7".
    // Returning equal here would make two different builds compare as the same version.
    return a.size() <=> b.size();
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_list(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build is cut off first because it may contain hyphens itself: in "1.0.0+a-b" the hyphen
  // must not start a pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = parse_idents(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    v.build = std::move(*build);
    core = text.substr(0, plus);
  }
  // The first hyphen ends the numbers, and later ones belong to the identifiers, as in
  // "1.0.0-x-y".
  std::size_t dash = core.find('-');
  if (dash != std::string_view::npos) {
    auto pre = parse_idents(core.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }
  std::size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  auto ma = parse_number(core.substr(0, d1));
  auto mi = parse_number(core.substr(d1 + 1, d2 - d1 - 1));
  auto pa = parse_number(core.substr(d2 + 1));
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // This case must come before the list comparison, which would rank an empty list lowest and so
  // put 1.0.0 below 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  return compare_list(a.build, b.build);
}

// Gives back the exact text that parse_semver accepted, because numbers with leading zeros are
// refused and identifiers are stored unchanged.
std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&s](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    s += lead;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i) s += '.';
      s += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return s;
}

}  // namespace kavro::core
