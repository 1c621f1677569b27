/*
 * Reads the tables of an HTML text into one grid of cell texts with a single forward pass and no
 * document tree. The scanner hops from tag to tag, adds the text between them to the open cell,
 * and lets row and cell tags close whatever was open before, so missing end tags do no harm. A
 * closing cell has its character references decoded, then its white space folded, and is padded to
 * its column span. Rows from several tables follow one another in the result, and rows without any
 * text are left out.
 */
#include "kavro/connectors/importers/html_table.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

// Bounds the columns one cell can add, whatever its tag asks for.
constexpr std::size_t kMaxSpan = 64;

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Finds `needle` (lower case ASCII) in `text` from `from`, ASCII case-insensitively.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  // The search jumps from one '<' to the next, so `needle` has to begin with '<'; any other needle
  // would never be found.
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    const void* hit = std::memchr(text.data() + i, '<', text.size() - i);
    if (hit == nullptr) return std::string_view::npos;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
    if (i + needle.size() > text.size()) return std::string_view::npos;
    bool match = true;
    for (std::size_t k = 0; k < needle.size(); ++k) {
      if (lower(text[i + k]) != needle[k]) {
        match = false;
        break;
      }
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

std::optional<char32_t> numeric_reference(std::string_view name) {
  // name starts after '#'
  int base = 10;
  // A leading x selects hexadecimal: "x41" and "65" both give the letter A.
  if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (!name.empty() && name[0] == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : name) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return std::nullopt;  // at most 8 digits fit the name, so no overflow
  }
  // Surrogate values are not characters by themselves and have no valid UTF-8 form, so the
  // reference is refused and stays as plain text.
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  // A numeric no-break space becomes the same space that &nbsp; gives.
  if (value == 0xA0) return U' ';
  return static_cast<char32_t>(value);
}

// Closes the open cell into `row` (started when `has_row` is false).
void close_cell(std::vector<std::string>& row, bool& has_row, std::optional<OpenHtmlCell>& cell);

// Holds a view of the text, which must outlive the scanner. run() moves the rows out, so an
// instance serves for one run.
class HtmlScanner {
 public:
  explicit HtmlScanner(std::string_view text) : text_(text) {}

  CellGrid run() {
    std::size_t pos = 0;
    const std::size_t n = text_.size();
    while (pos < n) {
      const void* hit = std::memchr(text_.data() + pos, '<', n - pos);
      if (hit == nullptr) {
        add_text(text_.substr(pos));
        break;
      }
      const auto lt = static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
      add_text(text_.substr(pos, lt - pos));
      const void* gt_hit = std::memchr(text_.data() + lt + 1, '>', n - lt - 1);
      // A '<' with no '>' after it ends the reading, and the text from there on is dropped.
      if (gt_hit == nullptr) break;
      const auto gt = static_cast<std::size_t>(static_cast<const char*>(gt_hit) - text_.data());
      const std::string_view tag = text_.substr(lt + 1, gt - lt - 1);
      pos = gt + 1;
      if (!act(tag, pos)) break;
    }
    // Input may stop in the middle of a table. Closing the cell before the row keeps what was read
    // so far, as the cell has to be in the row when the row is judged.
    close_cell(row_, has_row_, cell_);
    end_row();
    return std::move(rows_);
  }

 private:
  void add_text(std::string_view s) {
    // Text outside a cell is ignored. The raw text is kept undecoded, since a reference may only
    // be decoded once the cell is complete.
    if (cell_) cell_->raw.append(s);
  }

  // Closes the open row; only rows with text are kept.
  void end_row() {
    if (has_row_) {
      if (std::any_of(row_.begin(), row_.end(), [](const std::string& c) { return !c.empty(); })) {
        rows_.push_back(row_);
      }
      row_.clear();
      has_row_ = false;
    }
  }

  // Acts on one tag; returns false when reading ends. `pos` is where scanning
  // goes on and may be moved by a skipped script or style block.
  bool act(std::string_view tag, std::size_t& pos) {
    std::size_t i = 0;
    const bool closing = !tag.empty() && tag[0] == '/';
    while (i < tag.size() && tag[i] == '/') ++i;
    const std::size_t name_begin = i;
    while (i < tag.size() && ascii_alnum(tag[i]) && i - name_begin < 16) ++i;
    // Names are compared whole, so "thead" is not mistaken for "th".
    if (i < tag.size() && ascii_alnum(tag[i])) return true;  // longer than any name acted on
    std::string name;
    for (std::size_t k = name_begin; k < i; ++k) name.push_back(lower(tag[k]));
    if (name.empty()) return true;
    if (name == "td" || name == "th") {
      // A new cell ends the previous one even without its end tag: "<td>a<td>b" gives two cells.
      close_cell(row_, has_row_, cell_);
      if (!closing) cell_ = OpenHtmlCell{std::string(), html_colspan(tag)};
    } else if (name == "tr" || (name == "table" && closing)) {
      close_cell(row_, has_row_, cell_);
      end_row();
      // An opening tr starts a row and the closing tags leave none open. A cell that turns up
      // outside a row starts one itself, in close_cell.
      has_row_ = !closing;
    } else if (name == "br" || name == "p" || name == "div") {
      // Keeps words on either side of a break apart: "a<br>b" becomes "a b".
      if (cell_) cell_->raw.push_back(' ');
    } else if ((name == "script" || name == "style") && !closing) {
      const std::string end_tag = "</" + name;
      // Script and style bodies may contain '<' and would be misread as tags. Scanning resumes at
      // the end tag itself, which is then read as a tag with no effect; without an end tag,
      // reading stops.
      const std::size_t end = find_ci(text_, end_tag, pos);
      if (end == std::string_view::npos) return false;
      pos = end;
    }
    return true;
  }

  std::string_view text_;
  CellGrid rows_;
  std::vector<std::string> row_;
  bool has_row_ = false;
  std::optional<OpenHtmlCell> cell_;
};

void close_cell(std::vector<std::string>& row, bool& has_row, std::optional<OpenHtmlCell>& cell) {
  if (!cell) return;
  has_row = true;
  // Decoding comes before folding, so spaces written as references are folded too.
  row.push_back(fold_white_space(decode_html_references(cell->raw)));
  const std::size_t span = std::min(std::max<std::size_t>(cell->span, 1), kMaxSpan);
  // Empty cells stand in for the spanned columns and keep later cells under their headings: a span
  // of 3 adds two.
  for (std::size_t i = 1; i < span; ++i) row.emplace_back();
  cell.reset();
}

}  // namespace

// Decodes in one pass, so the result of a reference is not decoded again: "&amp;lt;" gives "&lt;".
std::string decode_html_references(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t pos = 0;
  while (pos < raw.size()) {
    const std::size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(pos));
      break;
    }
    out.append(raw.substr(pos, amp - pos));
    pos = amp + 1;
    const std::size_t semi = raw.find(';', amp + 1);
    // A semicolon more than ten characters away does not belong to this ampersand, which is then
    // kept as ordinary text.
    if (semi == std::string_view::npos || semi - amp > 10) {
      out.push_back('&');
      continue;
    }
    const std::string_view name = raw.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> cp;
    if (name == "lt") {
      cp = U'<';
    } else if (name == "gt") {
      cp = U'>';
    } else if (name == "amp") {
      cp = U'&';
    } else if (name == "quot") {
      cp = U'"';
    } else if (name == "apos") {
      cp = U'\'';
    } else if (name == "nbsp") {
      cp = U' ';
    } else if (!name.empty() && name[0] == '#') {
      cp = numeric_reference(name.substr(1));
    }
    if (!cp) {
      // An unknown name yields just the '&'. Since `pos` is right behind it, the name itself is
      // copied as text by the next turn.
      out.push_back('&');
      continue;
    }
    append_utf8(out, *cp);
    pos = semi + 1;
  }
  return out;
}

// Gives a span from 1 to 64. A missing or unreadable value, one too large for 64 bits, and zero
// all give 1, while "500" is cut to 64.
std::size_t html_colspan(std::string_view tag) {
  std::string lower_tag(tag);
  for (char& c : lower_tag) c = lower(c);
  const std::string_view t = lower_tag;
  static constexpr std::string_view kWord = "colspan";
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = t.find(kWord, from);
    if (at == std::string_view::npos) return 1;
    from = at + kWord.size();
    // The word must not be the tail of a longer name, as in "xcolspan"; the search goes on behind
    // it.
    if (at > 0 && ascii_alnum(t[at - 1])) continue;
    std::size_t p = from;
    while (p < t.size() && ascii_ws(t[p])) ++p;
    if (p >= t.size() || t[p] != '=') continue;
    ++p;
    while (p < t.size() && ascii_ws(t[p])) ++p;
    std::string_view value;
    if (p < t.size() && (t[p] == '"' || t[p] == '\'')) {
      const std::size_t close = t.find(t[p], p + 1);
      value = t.substr(p + 1, close == std::string_view::npos ? std::string_view::npos : close - p - 1);
    } else {
      std::size_t e = p;
      while (e < t.size() && !ascii_ws(t[e])) ++e;
      value = t.substr(p, e - p);
    }
    value = trim_white_space(value);
    if (!value.empty() && value[0] == '+') value.remove_prefix(1);
    std::uint64_t span = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), span);
    // The whole value has to be digits, so "2px" counts as unreadable and not as 2.
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) return 1;
    return span == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(span, kMaxSpan));
  }
}

// For callers that hold their open row as an optional: the row is created if there is none, and
// with no open cell nothing changes.
void finish_html_cell(std::optional<std::vector<std::string>>& row, std::optional<OpenHtmlCell>& cell) {
  if (!cell) return;
  bool has_row = row.has_value();
  if (!has_row) row.emplace();
  close_cell(*row, has_row, cell);
}

CellGrid read_html_tables(std::string_view text) { return HtmlScanner(text).run(); }

}  // namespace kavro::connectors::importers
