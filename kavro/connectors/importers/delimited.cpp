#include "kavro/connectors/importers/delimited.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kavro/connectors/importers/text_decode.hpp"
#include "kavro/connectors/importers/unicode_text.hpp"

// The reading loop's helpers share its local state and must be inlined into
// it, or that state would live in memory and be read again after every byte
// of text written.
#if defined(__GNUC__)
#define KAVRO_INLINE __attribute__((always_inline))
#else
#define KAVRO_INLINE
#endif

namespace kavro::connectors::importers {

namespace {

constexpr std::size_t kSampleRows = 30;

// Whether a quoted field read as one holds: its opening quote lies right
// before `open`, its closing quote at `close`, and its literal tail runs to
// `tail_end`. A field that spans line ends and still has text after its
// closing quote is a lone quote in a free-text cell that took the lines after
// it up to some other quote: it is read as plain text ending at its line, so
// the rows it took are read as rows. (A field whose quote is never closed is
// read so too.)
bool quote_holds(std::string_view text, std::size_t open, std::size_t close, std::size_t tail_end) {
  const std::string_view tail = text.substr(close + 1, tail_end - close - 1);
  if (tail.find_first_not_of(" \t") == std::string_view::npos) return true;
  const std::string_view inside = text.substr(open, close - open);
  return inside.find_first_of("\r\n") == std::string_view::npos;
}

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
  // the position of the delimiter or terminator after it (or the end). A
  // quote that does not hold (see quote_holds) is read as plain text.
  std::size_t quoted_field(std::size_t pos) {
    const std::size_t open = pos;
    const std::size_t begin = arena_.size();
    const std::size_t n = text_.size();
    for (;;) {
      const std::size_t q = pos < quote_free_from_ ? text_.find('"', pos) : std::string_view::npos;
      if (q == std::string_view::npos) {
        quote_free_from_ = std::min(quote_free_from_, pos);
        return plain_from(open - 1, begin);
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
      if (!quote_holds(text_, open, q, rest)) return plain_from(open - 1, begin);
      arena_.append(text_.substr(pos, rest - pos));
      pos = rest;
      break;
    }
    spans_.push_back({true, begin, arena_.size() - begin});
    return pos;
  }

  // The field from `start` read as unquoted, dropping what the arena took from `begin`.
  std::size_t plain_from(std::size_t start, std::size_t begin) {
    arena_.resize(begin);
    const std::size_t end = skip_plain(start);
    spans_.push_back({false, start, end - start});
    return end;
  }

  std::string_view text_;
  char delimiter_;
  // No quote lies at or after this position (once a search found none).
  std::size_t quote_free_from_ = std::string_view::npos;
  std::array<bool, 256> stop_{};
  std::vector<Span> spans_;
  std::string arena_;
  std::vector<std::string_view> fields_;
};

inline std::string_view trim_fast(std::string_view s) {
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

// Bit i set when p[i] is `delimiter`, CR or LF; p[0..63] must be readable.
std::uint64_t stop_mask(const char* p, char delimiter) {
#if defined(__SSE2__)
  const __m128i d = _mm_set1_epi8(delimiter);
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const auto bits = [&](int k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, d), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * k);
  };
  return bits(0) | bits(1) | bits(2) | bits(3);
#else
  std::uint64_t m = 0;
  for (int i = 0; i < 64; ++i) {
    if (p[i] == delimiter || p[i] == '\r' || p[i] == '\n') m |= std::uint64_t{1} << i;
  }
  return m;
#endif
}

// The stop mask of the `left` (< 64) bytes at `p`, the last bytes of a text.
std::uint64_t tail_stop_mask(const char* p, std::size_t left, char delimiter) {
  char tail[64] = {};
  std::memcpy(tail, p, left);
  return stop_mask(tail, delimiter) & ((std::uint64_t{1} << left) - 1);
}

// Finds the delimiters and line ends of a text 64 bytes at a time: a bit mask
// per block instead of a test per byte. Positions asked for never go back.
class StopFinder {
 public:
  StopFinder(std::string_view text, char delimiter)
      : text_(text.data()), size_(text.size()), delimiter_(delimiter) {}

  // The first position at or after `pos` holding the delimiter, CR or LF; the
  // text's size when there is none.
  std::size_t next(std::size_t pos) {
    const std::size_t block = pos & ~std::size_t{63};
    if (block != block_) load(block);
    std::uint64_t m = mask_ & (~std::uint64_t{0} << (pos - block));
    while (m == 0) {
      if (block_ + 64 >= size_) return size_;
      load(block_ + 64);
      m = mask_;
    }
    return block_ + static_cast<std::size_t>(std::countr_zero(m));
  }

 private:
  void load(std::size_t block) {
    block_ = block;
    const std::size_t left = size_ - block;
    mask_ = left >= 64 ? stop_mask(text_ + block, delimiter_) : tail_stop_mask(text_ + block, left, delimiter_);
  }

  const char* text_;
  std::size_t size_;
  char delimiter_;
  std::size_t block_ = ~std::size_t{0};
  std::uint64_t mask_ = 0;
};

}  // namespace

namespace detail {

// Splits delimited text straight into a fresh grid's data block, by the rules
// of CsvScanner with every field trimmed. A cell's text never comes out longer
// than the text it was read from, and in a row of less than 256 bytes its end
// takes the place of the delimiter after it, so a block of the input's size
// (and a little slack for copies in 16-byte steps) mostly serves a whole
// reading. Where the block ends and how far it is filled are kept in local
// variables while reading: stores of text bytes could otherwise change them
// as far as the compiler knows.
class CsvGridWriter {
 public:
  // Reads the rows of `text` from `start`, at most `max_rows` of them (none:
  // all), into the empty `grid`.
  CsvGridWriter(CellGrid& grid, std::string_view text, char delimiter, std::size_t start, std::size_t max_rows)
      : grid_(grid), text_(text), delimiter_(delimiter), start_(start), max_rows_(max_rows) {}

  // Where the reading stopped: the text's size, or the start of the first
  // row not read.
  std::size_t run() {
    const char* const t = text_.data();
    const std::size_t n = text_.size();
    const char delimiter = delimiter_;
    if (max_rows_ != 0) {
      // A part of the text: the block grows as the rows need.
      grid_.data_.reserve(std::min<std::size_t>(n - start_, 64 * max_rows_ + 16384) + kSlack);
      grid_.rows_.reserve(max_rows_);
    } else {
      grid_.data_.reserve(n - start_ + kSlack);
      grid_.rows_.reserve((n - start_) / 64 + 16);
    }
    grid_.open_ends_.reserve(64);
    StopFinder stops(text_, delimiter);
    char* out_base = grid_.data_.data();
    std::size_t out_cap = grid_.data_.capacity();
    std::size_t out = 0;
    std::size_t row_text = 0;
    // The open row's cell ends, full width, packed after its text when the
    // row closes.
    std::uint32_t* row_ends = grid_.open_ends_.data();
    std::size_t row_ends_cap = grid_.open_ends_.capacity();
    std::size_t row_cells = 0;

    // Room for `bytes` more bytes of text, and a 16-byte step beyond them.
    const auto room = [&](std::size_t bytes) KAVRO_INLINE {
      if (out_cap - out < bytes + 16) {
        out_base = grow_data(out, bytes + 16);
        out_cap = grid_.data_.capacity();
      }
    };
    const auto close_cell = [&]() KAVRO_INLINE {
      const std::size_t end = out - row_text;
      if (end > UINT32_MAX) CellGrid::row_too_long();
      if (row_cells == row_ends_cap) {
        row_ends = grow_row_ends(row_cells);
        row_ends_cap = grid_.open_ends_.capacity();
      }
      row_ends[row_cells++] = static_cast<std::uint32_t>(end);
    };
    const auto close_row = [&]() KAVRO_INLINE {
      const unsigned shift = CellGrid::width_shift(row_cells == 0 ? 0 : row_ends[row_cells - 1]);
      const std::size_t bytes = row_cells << shift;
      room(bytes);
      CellGrid::pack_ends(out_base + out, row_ends, row_cells, shift);
      out += bytes;
      grid_.rows_.push_back(CellGrid::row_start(row_text, shift));
      row_text = out;
      row_cells = 0;
    };
    const auto append = [&](std::size_t begin, std::size_t len) KAVRO_INLINE {
      room(len);
      if (len > 0) std::memcpy(out_base + out, t + begin, len);
      out += len;
    };
    // A field from `begin` to the stop at `end`.
    const auto plain_field = [&](std::size_t begin, std::size_t end) KAVRO_INLINE {
      const std::string_view cell = trim_fast(std::string_view(t + begin, end - begin));
      const std::size_t len = cell.size();
      room(len);
      // Most cells are short: whole 16-byte steps while the text has them.
      const char* src = cell.data();
      char* dst = out_base + out;
      const char* const src_end = src + len;
      while (src < src_end && t + n - src >= 16) {
        std::memcpy(dst, src, 16);
        src += 16;
        dst += 16;
      }
      if (src < src_end) std::memcpy(dst, src, static_cast<std::size_t>(src_end - src));
      out += len;
      close_cell();
    };
    // No quote lies at or after this position (once a search found none).
    std::size_t quote_free_from = n;
    // The field from its opening quote at `start` read as unquoted, dropping
    // what the quoted reading wrote from `begin`.
    const auto plain_from = [&](std::size_t start, std::size_t begin) KAVRO_INLINE {
      out = begin;
      const std::size_t end = stops.next(start);
      plain_field(start, end);
      return end;
    };
    // A quoted field whose opening quote lies right before `pos`; gives the
    // position of the delimiter or line end after it (or the end). A quote
    // that does not hold (see quote_holds) is read as plain text.
    const auto quoted_field = [&](std::size_t pos) KAVRO_INLINE {
      const std::size_t open = pos;
      const std::size_t begin = out;
      for (;;) {
        const void* hit = pos < quote_free_from ? std::memchr(t + pos, '"', n - pos) : nullptr;
        if (hit == nullptr) {
          quote_free_from = std::min(quote_free_from, pos);
          return plain_from(open - 1, begin);
        }
        const auto q = static_cast<std::size_t>(static_cast<const char*>(hit) - t);
        append(pos, q - pos);
        pos = q + 1;
        if (pos < n && t[pos] == '"') {
          append(pos, 1);
          ++pos;
          continue;
        }
        // Text after the closing quote belongs to the field, literally.
        const std::size_t rest = stops.next(pos);
        if (rest != pos && !quote_holds(text_, open, q, rest)) return plain_from(open - 1, begin);
        append(pos, rest - pos);
        pos = rest;
        break;
      }
      char* const cell = out_base + begin;
      const std::string_view trimmed = trim_fast(std::string_view(cell, out - begin));
      if (trimmed.data() != cell && !trimmed.empty()) std::memmove(cell, trimmed.data(), trimmed.size());
      out = begin + trimmed.size();
      close_cell();
      return pos;
    };

    std::size_t pos = start_;
    while (pos < n) {
      const char c = t[pos];
      if (c == '\r' || c == '\n') {
        pos += (c == '\r' && pos + 1 < n && t[pos + 1] == '\n') ? 2 : 1;
        continue;
      }
      if (max_rows_ != 0 && grid_.rows_.size() >= max_rows_) break;
      for (;;) {
        if (pos < n && t[pos] == '"') {
          pos = quoted_field(pos + 1);
        } else {
          const std::size_t end = stops.next(pos);
          plain_field(pos, end);
          pos = end;
        }
        if (pos < n && t[pos] == delimiter) {
          ++pos;
          continue;
        }
        if (pos < n) pos += (t[pos] == '\r' && pos + 1 < n && t[pos + 1] == '\n') ? 2 : 1;
        break;
      }
      close_row();
    }
    grid_.data_.set_size(out);
    grid_.open_ends_.set_size(0);
    grid_.open_row_ = out;
    return pos;
  }

 private:
  static constexpr std::size_t kSlack = 64;

  // The data block grown to hold `need` more bytes after `used`; its new start.
  char* grow_data(std::size_t used, std::size_t need) {
    grid_.data_.set_size(used);
    grid_.data_.reserve_more(need);
    return grid_.data_.data();
  }
  // The open row's cell ends grown past `used`; their new start.
  std::uint32_t* grow_row_ends(std::size_t used) {
    grid_.open_ends_.set_size(used);
    grid_.open_ends_.reserve_more(1);
    return grid_.open_ends_.data();
  }

  CellGrid& grid_;
  std::string_view text_;
  char delimiter_;
  std::size_t start_;
  std::size_t max_rows_;
};

}  // namespace detail

#undef KAVRO_INLINE

CellGrid read_csv_rows(std::string_view text, char delimiter, bool sampling) {
  CellGrid rows;
  (void)detail::CsvGridWriter(rows, text, delimiter, 0, sampling ? kSampleRows : 0).run();
  return rows;
}

std::size_t read_csv_stretch(std::string_view text, char delimiter, std::size_t start, std::size_t max_rows,
                             CellGrid& rows) {
  rows = CellGrid();
  if (start >= text.size()) return text.size();
  return detail::CsvGridWriter(rows, text, delimiter, start, max_rows == 0 ? 1 : max_rows).run();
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
  const std::string_view body = skip_byte_order_marks(text);
  if (!body.empty() && body.back() != '\n') {
    records.last_line_cut = true;
    if (!records.rows.empty()) records.rows.pop_back();
  }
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
