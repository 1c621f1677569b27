#include "kavro/connectors/importers/delimited.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

namespace kavro::connectors::importers {

namespace {

constexpr std::size_t kSampleRows = 30;

// Splits `text` into records; calls `on_record(fields)` with the fields as
// views (valid during the call) and stops when it returns false.
class CsvScanner {
 public:
  CsvScanner(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {
    stop_.fill(false);
    stop_[static_cast<unsigned char>(delimiter)] = true;
    stop_['\r'] = true;
    stop_['\n'] = true;
  }

  template <typename OnRecord>
  void run(OnRecord&& on_record) {
    const std::size_t n = text_.size();
    std::size_t pos = 0;
    while (pos < n) {
      const char c = text_[pos];
      if (c == '\r' || c == '\n') {
        pos += (c == '\r' && pos + 1 < n && text_[pos + 1] == '\n') ? 2 : 1;
        continue;
      }
      spans_.clear();
      arena_.clear();
      for (;;) {
        if (pos < n && text_[pos] == '"') {
          pos = quoted_field(pos + 1);
        } else {
          const std::size_t start = pos;
          pos = skip_plain(pos);
          spans_.push_back({false, start, pos - start});
        }
        if (pos < n && text_[pos] == delimiter_) {
          ++pos;
          continue;
        }
        if (pos < n) pos += (text_[pos] == '\r' && pos + 1 < n && text_[pos + 1] == '\n') ? 2 : 1;
        break;
      }
      fields_.clear();
      for (const Span& s : spans_) {
        fields_.push_back(s.in_arena ? std::string_view(arena_).substr(s.begin, s.len)
                                     : text_.substr(s.begin, s.len));
      }
      if (!on_record(fields_)) return;
    }
  }

 private:
  struct Span {
    bool in_arena;
    std::size_t begin;
    std::size_t len;
  };

  std::size_t skip_plain(std::size_t pos) const {
    const std::size_t n = text_.size();
    while (pos < n && !stop_[static_cast<unsigned char>(text_[pos])]) ++pos;
    return pos;
  }

  // Reads a quoted field whose opening quote lies right before `pos`; returns
  // the position of the delimiter or terminator after it (or the end).
  std::size_t quoted_field(std::size_t pos) {
    const std::size_t begin = arena_.size();
    const std::size_t n = text_.size();
    for (;;) {
      const std::size_t q = text_.find('"', pos);
      if (q == std::string_view::npos) {
        arena_.append(text_.substr(pos));
        pos = n;
        break;
      }
      arena_.append(text_.substr(pos, q - pos));
      pos = q + 1;
      if (pos < n && text_[pos] == '"') {
        arena_.push_back('"');
        ++pos;
        continue;
      }
      // Text after the closing quote belongs to the field, literally.
      const std::size_t rest = skip_plain(pos);
      arena_.append(text_.substr(pos, rest - pos));
      pos = rest;
      break;
    }
    spans_.push_back({true, begin, arena_.size() - begin});
    return pos;
  }

  std::string_view text_;
  char delimiter_;
  std::array<bool, 256> stop_{};
  std::vector<Span> spans_;
  std::string arena_;
  std::vector<std::string_view> fields_;
};

std::string_view trim_fast(std::string_view s) {
  if (s.empty()) return s;
  const auto first = static_cast<unsigned char>(s.front());
  const auto last = static_cast<unsigned char>(s.back());
  const bool plain_first = first > 0x20 && first < 0x80;
  const bool plain_last = last > 0x20 && last < 0x80;
  if (plain_first && plain_last) return s;
  return trim_white_space(s);
}

std::string_view skip_byte_order_marks(std::string_view text) {
  while (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

// An upper bound of the records in `text` good enough to size the row list
// once: a record needs a line feed unless it is the last one or ends at a
// lone carriage return (then the list just grows as it would).
std::size_t estimated_records(std::string_view text) {
  std::size_t lines = 1;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++lines;
    p = static_cast<const char*>(hit) + 1;
  }
  return lines;
}

}  // namespace

CellGrid read_csv_rows(std::string_view text, char delimiter, bool sampling) {
  CellGrid rows;
  // Sized once: regrowing a list of a million rows copies and faults in far
  // more memory than the rows themselves take.
  rows.reserve(sampling ? std::min(kSampleRows, estimated_records(text.substr(0, 65536)))
                        : estimated_records(text));
  CsvScanner scanner(text, delimiter);
  scanner.run([&](const std::vector<std::string_view>& fields) {
    auto& row = rows.emplace_back();
    row.reserve(fields.size());
    for (const std::string_view f : fields) row.emplace_back(trim_fast(f));
    return !(sampling && rows.size() >= kSampleRows);
  });
  return rows;
}

char choose_csv_delimiter(std::string_view text) {
  char best = ',';
  std::size_t best_frequency = 0;
  std::size_t best_mode = 0;
  for (const char candidate : {',', ';', '\t', '|'}) {
    const CellGrid rows = read_csv_rows(text, candidate, true);
    std::map<std::size_t, std::size_t> by_width;
    for (const auto& row : rows) {
      bool all_empty = true;
      for (const auto& cell : row) {
        if (!cell.empty()) {
          all_empty = false;
          break;
        }
      }
      if (!all_empty) ++by_width[row.size()];
    }
    if (by_width.empty()) continue;
    std::size_t mode = 0;
    std::size_t frequency = 0;
    for (const auto& [width, count] : by_width) {
      if (count >= frequency) {  // ascending widths: a tie goes to the wider
        mode = width;
        frequency = count;
      }
    }
    if (mode < 2) continue;
    if (frequency > best_frequency || (frequency == best_frequency && mode > best_mode)) {
      best = candidate;
      best_frequency = frequency;
      best_mode = mode;
    }
  }
  return best;
}

std::expected<CsvRecords, ReadError> parse_csv_records(std::string_view text) {
  CsvRecords records;
  bool header = true;
  CsvScanner scanner(skip_byte_order_marks(text), ',');
  scanner.run([&](const std::vector<std::string_view>& fields) {
    if (header) {
      header = false;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string_view name = trim_white_space(fields[i]);
        records.headers.emplace_back(name);
        records.columns[ascii_lower(name)] = i;
      }
    } else {
      records.rows.emplace_back(fields.begin(), fields.end());
    }
    return true;
  });
  return records;
}

std::optional<std::expected<CsvRecords, ReadError>> read_csv_records(const std::filesystem::path& folder,
                                                                     std::string_view file_name) {
  const std::filesystem::path path = folder / std::filesystem::path(std::string(file_name));
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return std::nullopt;
  auto fail = [&](const std::string& reason) -> std::optional<std::expected<CsvRecords, ReadError>> {
    return std::unexpected(ReadError::config("impossibile leggere " + path.string() + ": " + reason));
  };
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(std::strerror(errno));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got > 0) {
      // The size is checked while reading: the file may grow after a stat.
      if (bytes.size() + got > kMaxRecordsFileBytes) return fail("file troppo grande (max 250 MB)");
      bytes.append(buffer, got);
    }
    if (got < sizeof buffer) {
      if (std::ferror(file.get())) return fail(std::strerror(errno));
      break;
    }
  }
  return parse_csv_records(decode_utf8_lossy(bytes));
}

}  // namespace kavro::connectors::importers
