/*
 * Holds the helpers the report tables share: text cut and counted by code point, lower-casing,
 * bracketed headers, decimals for display and sheet names for a workbook. Builders start from a
 * table context or an empty key-value table and fill in rows. The sheet names are settled last,
 * over the whole set of tables, because a name is unique only in relation to the others. Text is
 * taken as UTF-8 throughout, and cuts fall between sequences so that no character is split.
 */
#include "kavro/reports/table_model.hpp"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cctype>

#include "kavro/core/white_space.hpp"
#include "kavro/engine/catalogue.hpp"

namespace kavro::reports {
namespace {

// The byte length of the UTF-8 sequence a lead byte opens (1 for a stray
// continuation byte, so a walk always advances).
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  // The top bits of the lead byte give the length: 110 for two bytes, 1110 for three, 11110 for
  // four. The byte 0xC3, which opens "à", shifted right by five is 0x6, so two.
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

// Only ASCII letters are folded: "Trades" equals "TRADES", but "à" and "À" differ. Bytes from 0x80
// up must match exactly, as they are parts of longer sequences and not letters of their own.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    if (x < 0x80 && y < 0x80 && std::tolower(x) == std::tolower(y)) continue;
    return false;
  }
  return true;
}

// Counted in code points, and it includes any numbering suffix.
constexpr std::size_t kSheetNameMax = 31;

}  // namespace

std::string first_code_points(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    // The clamp handles text that ends in the middle of a sequence: a last byte of 0xE2 asks for
    // three bytes where one is left.
    i = std::min(text.size(), i + sequence_length(static_cast<unsigned char>(text[i])));
  }
  return std::string(text.substr(0, i));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += sequence_length(static_cast<unsigned char>(text[i]));
  }
  return count;
}

std::string lower_text(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Full lower-casing through ICU (root locale), UTF-8 to UTF-16 and back.
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than the UTF-8 text has bytes (four bytes become two units at
  // most), and one more leaves room for the terminator.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                static_cast<int32_t>(text.size()), &status);
  // Malformed UTF-8 ends here, and the text is returned unchanged instead of being lost.
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<std::size_t>(wide_len));
  // Lower-casing can lengthen text: "İ" is one unit and becomes two, an "i" and a combining dot.
  std::u16string lowered(wide.size() * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  const int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                                           static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<std::size_t>(lowered_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(), lowered_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

std::string with_currency(std::string_view label, std::string_view currency) {
  std::string out;
  out.reserve(label.size() + currency.size() + 3);
  out.append(label).append(" (").append(currency).push_back(')');
  return out;
}

std::string plain_decimal(const core::Decimal& d) {
  if (d.is_zero()) return "0";
  return d.normalize().to_string();
}

TableContext new_table_context(std::string currency, ReportLang lang) {
  TableContext ctx;
  ctx.currency = std::move(currency);
  ctx.lang = lang;
  for (auto& def : engine::metric_catalogue()) {
    // The names are moved out of the catalogue's entries, which relies on metric_catalogue()
    // returning a fresh list on each call. From a shared list, a second context would find the
    // names already taken.
    ctx.metric_labels.emplace(def.id, MetricLabels{std::move(def.name_it), std::move(def.name_en)});
  }
  return ctx;
}

ReportTable new_key_value_table(ReportLang lang, std::string sheet_name, std::string title) {
  ReportTable t;
  t.sheet_name = std::move(sheet_name);
  t.title = std::move(title);
  t.layout = TableLayout::KeyValue;
  const bool en = lang == ReportLang::En;
  t.columns = {{en ? "Field" : "Voce", 34}, {en ? "Value" : "Valore", 90}};
  return t;
}

void push_key_value_row(ReportTable& table, std::string label, ReportCell value) {
  table.rows.push_back({ReportCell::text(std::move(label)), std::move(value)});
}

// Drops the characters a sheet name can't hold, then trims, then cuts. Trimming comes after the
// removal because that can expose a space: "/ Fees" becomes " Fees" and then "Fees". Checking byte
// by byte is enough, as no byte of a longer UTF-8 sequence equals an ASCII character.
std::string sanitize_sheet_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '[': case ']': case ':': case '*': case '?': case '/': case '\\': break;
      default: kept.push_back(c);
    }
  }
  auto out = first_code_points(core::trim_white_space(kept), kSheetNameMax);
  if (out.empty()) out = "Foglio";
  return out;
}

// The first table with a name keeps it and later ones are numbered, so the result depends on the
// order of the tables. "Trades", "trades", "Trades" become "Trades", "trades (2)", "Trades (3)".
void unique_sheet_names(std::span<ReportTable> tables) {
  std::vector<std::string> used;
  used.reserve(tables.size());
  auto taken = [&](std::string_view candidate) {
    return std::any_of(used.begin(), used.end(),
                       [&](const std::string& u) { return equal_ignoring_ascii_case(u, candidate); });
  };
  for (auto& table : tables) {
    const auto base = sanitize_sheet_name(table.sheet_name);
    auto name = base;
    for (std::size_t n = 2; taken(name); ++n) {
      const auto suffix = " (" + std::to_string(n) + ")";
      // Each try starts again from `base`, so suffixes don't pile up. The base is cut to make
      // room: " (2)" takes four places and leaves 27. The suffix is ASCII, so its byte size is
      // also its length in code points.
      name = first_code_points(base, kSheetNameMax - suffix.size()) + suffix;
    }
    used.push_back(name);
    table.sheet_name = std::move(name);
  }
}

// Shortens a quotient for display only when it has more than kShownPlaces decimals; a shorter one
// comes back as it is, without padding.
core::Decimal shown(const core::Decimal& quotient) {
  return quotient.scale() > kShownPlaces ? quotient.round_dp(kShownPlaces) : quotient;
}

// A quotient that doesn't exist stays absent and doesn't become zero.
std::optional<core::Decimal> shown(const std::optional<core::Decimal>& quotient) {
  if (!quotient) return std::nullopt;
  return shown(*quotient);
}

}  // namespace kavro::reports
