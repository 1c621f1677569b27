#include "kavro/intel/query/text.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "kavro/core/unicode_props.hpp"
#include "kavro/core/utf8.hpp"
#include "kavro/intel/query/interpreter.hpp"
#include "kavro/intel/query/phrase_index.hpp"

namespace kavro::intel {
namespace {

// Plain accented vowels to their base letter; everything else unchanged.
char32_t strip_accent(char32_t cp) {
  switch (cp) {
    case U'à': case U'á': case U'â': case U'ä': return U'a';
    case U'è': case U'é': case U'ê': case U'ë': return U'e';
    case U'ì': case U'í': case U'î': case U'ï': return U'i';
    case U'ò': case U'ó': case U'ô': case U'ö': return U'o';
    case U'ù': case U'ú': case U'û': case U'ü': return U'u';
    default: return cp;
  }
}


// The text in lower case, but for ASCII capitals before the first and after
// the last other byte, which the caller lowers as it reads them: ASCII
// letters lower on their own, so only that stretch goes through the full
// mapping. The one rule that looks past a letter's neighbours (the final
// sigma) needs a capital sigma; a text holding one is mapped whole.
std::string lower_case_inside(std::string_view text) {
  const auto high = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  const auto first = std::ranges::find_if(text, high);
  if (first == text.end()) return std::string(text);
  if (text.find("\xCE\xA3") != std::string_view::npos) return core::to_lower_full(text);
  const auto begin = static_cast<std::size_t>(first - text.begin());
  const auto end = static_cast<std::size_t>(text.rend() - std::ranges::find_if(text.rbegin(), text.rend(), high));
  std::string out;
  out.reserve(text.size() + 8);
  out.append(text.substr(0, begin));
  out += core::to_lower_full(text.substr(begin, end - begin));
  out.append(text.substr(end));
  return out;
}

}  // namespace

std::string normalize_question(std::string_view text) {
  const std::string lower = lower_case_inside(text);
  // Never longer than the lower-case text: an accent stripped shortens a
  // letter, a space stands for at least one dropped character.
  std::string out(lower.size(), '\0');
  std::size_t n = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    auto b = static_cast<unsigned char>(lower[pos]);
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) {
      // The common ASCII letter or digit, without decoding.
      if (pending_space && n > 0) out[n++] = ' ';
      pending_space = false;
      out[n++] = static_cast<char>(b);
      ++pos;
      continue;
    }
    const char32_t cp = strip_accent(core::next_code_point(lower, pos));
    const bool keep = cp == U'%' || cp == U'&' || cp == U'-' || cp == U'.' || cp == U'/' ||
                      (cp != U'\'' && cp != U'\u2019' && core::is_alphanumeric(cp));
    if (!keep) {
      pending_space = true;
      continue;
    }
    if (pending_space && n > 0) out[n++] = ' ';
    pending_space = false;
    if (cp < 0x80) {
      out[n++] = static_cast<char>(cp);
    } else {
      out.resize(n);
      core::append_utf8(out, cp);
      n = out.size();
      out.resize(std::max(n, lower.size()), '\0');
    }
  }
  out.resize(n);
  return out;
}

namespace reading {

std::vector<std::string> sorted_unique(std::vector<std::string> v) {
  std::ranges::sort(v);
  const auto [first, last] = std::ranges::unique(v);
  v.erase(first, last);
  return v;
}

std::string vocabulary_text(std::string_view padded) {
  std::string out(padded.size(), '\0');
  std::size_t n = 0;
  for (const char ch : padded) {
    const char c = (ch == '-' || ch == '.' || ch == '/' || ch == '_') ? ' ' : ch;
    if (c == ' ' && n > 0 && out[n - 1] == ' ') continue;
    out[n++] = c;
  }
  out.resize(n);
  return out;
}

std::string trimmed(std::string_view phrase) {
  while (!phrase.empty() && phrase.front() == ' ') phrase.remove_prefix(1);
  while (!phrase.empty() && phrase.back() == ' ') phrase.remove_suffix(1);
  return std::string(phrase);
}

std::string quoted(std::string_view s) { return "\u00ab" + std::string(s) + "\u00bb"; }

// Spaces over every whole-word occurrence of the phrase; positions stay.
void blank_phrase(std::string& text, std::string_view phrase) {
  const PhraseForm f = form_of(phrase);
  for (std::size_t pos = find_phrase(text, f); pos != std::string::npos; pos = find_phrase(text, f, pos + 1)) {
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(pos), f.body.size(), ' ');
  }
}



// The words of a padded text, as byte spans.
std::vector<Span> words_of(std::string_view text) {
  std::vector<Span> out;
  // No more words than one in every two bytes.
  out.reserve(text.size() / 2 + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > b) out.push_back({b, i});
  }
  return out;
}

// The word of `text` that ends before `pos` (spaces skipped), or none.
std::optional<Span> word_before_span(std::string_view text, std::size_t pos) {
  std::size_t e = std::min(pos, text.size());
  while (e > 0 && text[e - 1] == ' ') --e;
  if (e == 0) return std::nullopt;
  const std::size_t sp = text.rfind(' ', e - 1);
  const std::size_t b = sp == std::string_view::npos ? 0 : sp + 1;
  return Span{b, e};
}
// The word of `text` that starts after `pos` (spaces skipped), or none.
std::optional<Span> word_after_span(std::string_view text, std::size_t pos) {
  std::size_t b = pos;
  while (b < text.size() && text[b] == ' ') ++b;
  if (b >= text.size()) return std::nullopt;
  return Span{b, std::min(text.find(' ', b), text.size())};
}
bool all_digits(std::string_view d) {
  return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace reading
}  // namespace kavro::intel
