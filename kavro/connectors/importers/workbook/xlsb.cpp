// XLSB: BIFF12 records in a ZIP archive. Every length read from a record is
// checked against the record's own size before it is used.
#include <cstring>
#include <map>

#include "kavro/connectors/importers/unicode_text.hpp"
#include "kavro/connectors/importers/workbook/workbook.hpp"
#include "kavro/connectors/importers/workbook/xml_stream.hpp"
#include "kavro/connectors/importers/workbook/zip_archive.hpp"

namespace kavro::connectors::importers::workbook {

namespace {

// Record types used here.
enum : std::uint32_t {
  kRowHdr = 0x00,
  kCellBlank = 0x01,
  kCellRk = 0x02,
  kCellError = 0x03,
  kCellBool = 0x04,
  kCellReal = 0x05,
  kCellSt = 0x06,
  kCellIsst = 0x07,
  kFmlaString = 0x08,
  kFmlaNum = 0x09,
  kFmlaBool = 0x0A,
  kFmlaError = 0x0B,
  // Cells without a column: they follow the previous cell of the row.
  kShortBlank = 0x0C,
  // The short types keep the order of kCellBlank to kCellIsst, because the sheet reader subtracts
  // a constant 0x0B to map them: 0x0D becomes 0x02 and 0x12 becomes 0x07. kShortIsst must stay the
  // highest cell type, since the reader ignores types above it.
  kShortRk = 0x0D,
  kShortError = 0x0E,
  kShortBool = 0x0F,
  kShortReal = 0x10,
  kShortSt = 0x11,
  kShortIsst = 0x12,
  kSstItem = 0x13,
  kFmt = 0x2C,
  kXf = 0x2F,
  kWbProp = 0x99,
  kBundleSh = 0x9C,
  kBeginCellXfs = 0x269,
  kEndCellXfs = 0x26A,
};

// A bounds-checked view of one record's payload.
class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool u8(std::uint8_t& v) {
    if (pos_ + 1 > data_.size()) return false;
    v = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (pos_ + 2 > data_.size()) return false;
    v = static_cast<std::uint16_t>(byte(0) | (byte(1) << 8));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (pos_ + 4 > data_.size()) return false;
    v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
    pos_ += 4;
    return true;
  }
  bool f64(double& v) {
    if (pos_ + 8 > data_.size()) return false;
    std::uint64_t bits = 0;
    // Builds the little-endian value from the last byte to the first, so the result doesn't depend
    // on the host's byte order. memcpy then reinterprets the bits without breaking aliasing rules.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | byte(static_cast<std::size_t>(i));
    std::memcpy(&v, &bits, 8);
    pos_ += 8;
    return true;
  }
  // XLWideString: a count of UTF-16 units and the units. `nullable` accepts
  // the count 0xFFFFFFFF as an absent string.
  bool wide(std::string& out, bool nullable = false) {
    std::uint32_t count = 0;
    if (!u32(count)) return false;
    out.clear();
    if (nullable && count == 0xFFFFFFFFu) return true;
    // Dividing the remaining bytes avoids the overflow that doubling a large count could cause.
    // With 10 bytes left, a count of 5 passes and 6 fails.
    if (count > (data_.size() - pos_) / 2) return false;
    char32_t lead = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto cu = static_cast<char32_t>(byte(0) | (byte(1) << 8));
      pos_ += 2;
      // A high surrogate waits in `lead` for its partner. D83D then DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600. If another unit follows instead, U+FFFD stands for the lone half
      // and the unit is then handled on its own below.
      if (lead != 0) {
        if (cu >= 0xDC00 && cu <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((lead - 0xD800) << 10) + (cu - 0xDC00));
          lead = 0;
          continue;
        }
        append_utf8(out, 0xFFFD);
        lead = 0;
      }
      if (cu >= 0xD800 && cu <= 0xDBFF) {
        lead = cu;
      } else if (cu >= 0xDC00 && cu <= 0xDFFF) {
        append_utf8(out, 0xFFFD);
      } else {
        append_utf8(out, cu);
      }
    }
    // The text may end right after a high surrogate, which is still pending here.
    if (lead != 0) append_utf8(out, 0xFFFD);
    return true;
  }

 private:
  // Does no bounds check; callers test the size first. The cast to unsigned char keeps bytes from
  // 0x80 up from being sign-extended into the higher bits.
  std::uint32_t byte(std::size_t i) const { return static_cast<unsigned char>(data_[pos_ + i]); }
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Splits a stream of records; `on_record(type, payload)` returns false to stop.
class RecordSplitter {
 public:
  // Appends a chunk and calls `on_record` for each complete record; false on a malformed header.
  template <typename F>
  bool feed(std::string_view chunk, F&& on_record) {
    // Chunks can end inside a header or payload. The unfinished tail stays in buffer_ and is
    // parsed again from its header when more data arrives.
    buffer_.append(chunk);
    std::size_t pos = 0;
    for (;;) {
      std::size_t p = pos;
      std::uint32_t type = 0;
      std::uint32_t size = 0;
      bool complete = true;
      // The type takes one or two bytes of seven bits, low bits first, with the high bit marking a
      // continuation. E9 04 gives 0x69 | (4 << 7) = 0x269, kBeginCellXfs. A second byte that still
      // asks for more is malformed.
      for (int i = 0; i < 2; ++i) {
        if (p >= buffer_.size()) {
          complete = false;
          break;
        }
        const auto b = static_cast<unsigned char>(buffer_[p++]);
        type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) break;
        if (i == 1) return false;
      }
      if (!complete) break;
      bool size_done = false;
      // The size uses the same coding with up to four bytes, so it is at most 268435455. A fourth
      // byte with the high bit set leaves size_done false and fails below.
      for (int i = 0; i < 4 && !size_done; ++i) {
        if (p >= buffer_.size()) {
          complete = false;
          break;
        }
        const auto b = static_cast<unsigned char>(buffer_[p++]);
        size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) size_done = true;
      }
      if (!complete) break;
      if (!size_done) return false;
      if (buffer_.size() - p < size) break;
      // The payload is a view into buffer_, valid only during the call; a handler must copy what
      // it keeps.
      if (!on_record(type, std::string_view(buffer_).substr(p, size))) {
        stopped_ = true;
        // Dropping the rest makes leftover() false, so a deliberate stop isn't taken for a
        // truncated stream.
        buffer_.clear();
        return true;
      }
      pos = p + size;
    }
    // Consumed records are removed once per chunk, not after each record, which would move the
    // remaining bytes every time.
    buffer_.erase(0, pos);
    return true;
  }
  [[nodiscard]] bool stopped() const { return stopped_; }
  // True at the end of the stream means that the last record was cut off.
  [[nodiscard]] bool leftover() const { return !buffer_.empty(); }

 private:
  std::string buffer_;
  bool stopped_ = false;
};

// rel_id is the key into the workbook's relationships, which give the path of the sheet's part.
struct SheetRef {
  std::string name;
  std::string rel_id;
};

class RelsHandler final : public XmlHandler {
 public:
  std::map<std::string, std::pair<std::string, std::string>> rels;  // id → (type, target)
  void start(XmlName name, const char** attrs) override {
    if (name.local != "Relationship") return;
    const char* id = xml_attr(attrs, "Id");
    const char* target = xml_attr(attrs, "Target");
    const char* type = xml_attr(attrs, "Type");
    // An entry without an id or target can't be resolved and is dropped. When an id repeats, the
    // last entry wins.
    if (id != nullptr && target != nullptr) rels[id] = {type != nullptr ? type : "", target};
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
};

// Bit 1 selects a signed 30-bit integer over the top 30 bits of a double, and bit 0 divides by
// 100. 0xC0E7 has both set: 49383 >> 2 = 12345, giving 123.45. 0x3FF00000 has neither and gives
// 1.0.
double rk_number(std::uint32_t rk) {
  double v;
  if ((rk & 0x2) != 0) {
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if ((rk & 0x1) != 0) v /= 100;
  return v;
}

// load must run once before sheet_with_rows, as it fills the relationships, the sheet list and the
// date system. Shared strings and styles are read again on each sheet_with_rows call, and the
// sheets are streamed one at a time.
class XlsbWorkbook final : public Workbook {
 public:
  XlsbWorkbook(ZipArchive zip, const Limits& limits) : zip_(std::move(zip)), limits_(limits) {}

  std::expected<void, std::string> load() {
    RelsHandler rels;
    {
      XmlStream xml(rels);
      // A missing relationships part is tolerated here; the sheets then have no path and are
      // passed over later.
      auto s = zip_.stream("xl/_rels/workbook.bin.rels", [&](std::string_view c) { return xml.feed(c); });
      if (s && !*s) return std::unexpected(s->error());
      if (s) {
        if (auto done = xml.finish(); !done) return std::unexpected("xl/_rels/workbook.bin.rels: " + done.error());
      }
    }
    rels_ = std::move(rels.rels);
    std::string error;
    auto r = records("xl/workbook.bin", [&](std::uint32_t type, std::string_view payload) {
      Reader in(payload);
      if (type == kWbProp) {
        std::uint32_t flags = 0;
        if (in.u32(flags)) date1904_ = (flags & 1) != 0;
      } else if (type == kBundleSh) {
        std::uint32_t state = 0;
        std::uint32_t tab = 0;
        SheetRef ref;
        // The reads follow the payload's field order. state and tab only move the reader forward,
        // so a sheet is listed whatever its state value.
        if (in.u32(state) && in.u32(tab) && in.wide(ref.rel_id, true) && in.wide(ref.name)) {
          sheets_.push_back(std::move(ref));
        } else {
          // Returning false only tells records to stop, so the reason is kept in `error` and
          // checked after the stream ends.
          error = "xl/workbook.bin: record del foglio troncato";
          return false;
        }
      }
      return true;
    });
    if (!r) return std::unexpected(std::string("manca xl/workbook.bin"));
    if (!*r) return std::unexpected(r->error());
    if (!error.empty()) return std::unexpected(error);
    return {};
  }

  SheetSearch sheet_with_rows(std::size_t skip) override {
    std::vector<std::string> strings;
    std::vector<std::uint8_t> xf_kinds;
    // Strings and cell formats must be complete before a sheet is read, because cells refer to
    // them by index. If either part is missing, string-index cells are skipped and numbers stay
    // plain.
    for (const auto& [id, rel] : rels_) {
      const std::string path = resolve_part("xl/workbook.bin", rel.second);
      if (rel.first.ends_with("/sharedStrings")) {
        bool too_many = false;
        auto r = records(path, [&](std::uint32_t type, std::string_view payload) {
          if (type != kSstItem) return true;
          if (strings.size() >= limits_.max_cells) {
            too_many = true;
            return false;
          }
          Reader in(payload);
          std::uint8_t flags = 0;
          std::string s;
          // An unreadable string is stored as empty, not dropped; otherwise later strings would
          // move down one place and cells would show the wrong text.
          if (!in.u8(flags) || !in.wide(s)) s.clear();
          strings.push_back(std::move(s));
          return true;
        });
        if (r && !*r) return std::unexpected(r->error());
        if (too_many) return std::unexpected(std::string("troppe stringhe condivise"));
      } else if (rel.first.ends_with("/styles")) {
        std::map<std::uint32_t, std::uint8_t> custom;
        bool in_cell_xfs = false;
        auto r = records(path, [&](std::uint32_t type, std::string_view payload) {
          Reader in(payload);
          if (type == kFmt) {
            std::uint16_t fmt_id = 0;
            std::string code;
            if (in.u16(fmt_id) && in.wide(code)) {
              bool elapsed = false;
              const bool date = is_date_format(code, elapsed);
              // 0 is a plain number, 1 a date and 2 an elapsed time. Storing 0 matters too: it
              // stops the built-in lookup for an id that the workbook defines itself.
              custom[fmt_id] = date ? (elapsed ? 2 : 1) : 0;
            }
          } else if (type == kBeginCellXfs) {
            in_cell_xfs = true;
          } else if (type == kEndCellXfs) {
            in_cell_xfs = false;
          } else if (type == kXf && in_cell_xfs) {
            // Only records between the begin and end markers count, as cells index that table
            // alone. A truncated one is still pushed with kind 0 to keep later indexes in place.
            std::uint16_t parent = 0;
            std::uint16_t fmt = 0;
            std::uint8_t kind = 0;
            if (in.u16(parent) && in.u16(fmt)) {
              bool elapsed = false;
              if (const auto it = custom.find(fmt); it != custom.end()) {
                kind = it->second;
              } else if (is_builtin_date_format(fmt, elapsed)) {
                kind = elapsed ? 2 : 1;
              }
            }
            xf_kinds.push_back(kind);
          }
          return true;
        });
        if (r && !*r) return std::unexpected(r->error());
      }
    }
    for (const auto& sheet : sheets_) {
      const auto rel = rels_.find(sheet.rel_id);
      if (rel == rels_.end()) continue;
      const std::string path = resolve_part("xl/workbook.bin", rel->second.second);
      SheetCollector cells(limits_);
      std::uint32_t row = 0;
      // Signed and wider than a column, so that -1 can mean no cell yet and a short cell at the
      // start of a row gets column 0.
      std::int64_t last_col = -1;
      bool limit = false;
      auto r = records(path, [&](std::uint32_t type, std::string_view payload) {
        Reader in(payload);
        if (type == kRowHdr) {
          std::uint32_t rw = 0;
          if (in.u32(rw)) row = rw;
          last_col = -1;
          return true;
        }
        if (type > kShortIsst) return true;
        const bool short_cell = type >= kShortBlank;
        std::uint32_t col = 0;
        std::uint32_t style = 0;
        if (short_cell) {
          // Past the largest 32-bit column there is no next one, so the cell is ignored instead of
          // wrapping to column 0.
          if (last_col >= 0xFFFFFFFF || !in.u32(style)) return true;
          col = static_cast<std::uint32_t>(last_col + 1);
          type -= kShortBlank - kCellBlank;  // the same payload as the full record
        } else if (!in.u32(col) || !in.u32(style)) {
          return true;  // a truncated cell is skipped
        }
        // Set before the value is read, so blank and unreadable cells keep their place: after a
        // full cell in column 3, a short blank takes 4 and the next short cell 5.
        last_col = col;
        // The low 24 bits are the index into xf_kinds; the top byte is dropped, so 0x01000005
        // selects format 5.
        style &= 0xFFFFFF;
        CellValue v;
        switch (type) {
          case kCellBlank:
            return true;
          case kCellRk: {
            std::uint32_t rk = 0;
            if (!in.u32(rk)) return true;
            number_value(v, rk_number(rk), style, xf_kinds);
            break;
          }
          case kCellReal:
          case kFmlaNum: {
            double d = 0;
            if (!in.f64(d)) return true;
            number_value(v, d, style, xf_kinds);
            break;
          }
          case kCellError:
          case kFmlaError:
            v.kind = CellValue::Kind::Error;
            break;
          case kCellBool:
          case kFmlaBool: {
            std::uint8_t b = 0;
            if (!in.u8(b)) return true;
            v.kind = CellValue::Kind::Bool;
            v.boolean = b != 0;
            break;
          }
          case kCellSt:
          case kFmlaString:
            if (!in.wide(v.text)) return true;
            v.kind = CellValue::Kind::Text;
            break;
          case kCellIsst: {
            std::uint32_t index = 0;
            // An index beyond the loaded strings skips the cell.
            if (!in.u32(index) || index >= strings.size()) return true;
            v.kind = CellValue::Kind::Text;
            v.text = strings[index];
            break;
          }
          default:
            return true;
        }
        if (!cells.add(row, col, v)) {
          limit = true;
          return false;
        }
        return true;
      });
      // Tested before the stream's result, so that exceeding the limit is reported as such and not
      // treated as a finished sheet.
      if (limit) return std::unexpected(cells.limit_error());
      if (!r) continue;
      if (!*r) {
        // Recognized by the end of the message, so the error built in records must keep kTruncated
        // last. Cells gathered before the damage are discarded with the sheet; other errors end
        // the search.
        if (r->error().ends_with(kTruncated)) continue;  // a broken sheet is skipped
        return std::unexpected(r->error());
      }
      auto grid = cells.build();
      if (!grid) return std::unexpected(grid.error());
      if (grid->empty()) continue;
      // Only sheets with content reach this point, so `skip` counts those alone.
      if (skip == 0) return NamedGrid{sheet.name, std::move(*grid), cells.take_number_cells()};
      --skip;
    }
    return std::optional<NamedGrid>();
  }

 private:
  static constexpr std::string_view kTruncated = "record troncato o non valido";

  void number_value(CellValue& v, double d, std::uint32_t style, const std::vector<std::uint8_t>& kinds) const {
    // A style outside the table counts as a plain number.
    const std::uint8_t kind = style < kinds.size() ? kinds[style] : 0;
    if (kind == 1) {
      v.kind = CellValue::Kind::DateTime;
      // Moves a serial from the 1904 date system to the 1900 one: 0 becomes 1462, which is 1
      // January 1904 in both. Durations are lengths, not dates, and aren't shifted.
      v.number = date1904_ ? d + 1462 : d;
    } else if (kind == 2) {
      v.kind = CellValue::Kind::Duration;
      v.number = d;
    } else {
      v.kind = CellValue::Kind::Float;
      v.number = d;
    }
  }

  // Has three outcomes: nullopt when the archive gives no stream for the path, an error for a
  // failed read or malformed records, or success, which includes a stop requested by the handler.
  template <typename F>
  std::optional<std::expected<void, std::string>> records(const std::string& path, F&& on_record) {
    RecordSplitter splitter;
    bool malformed = false;
    auto s = zip_.stream(path, [&](std::string_view chunk) {
      if (!splitter.feed(chunk, on_record)) {
        malformed = true;
        return false;
      }
      return !splitter.stopped();
    });
    if (!s) return std::nullopt;
    if (!*s) return s;
    // Bytes left after the last chunk mean a cut-off record, unless the handler stopped early on
    // purpose.
    if (malformed || (!splitter.stopped() && splitter.leftover())) {
      return std::unexpected(path + ": " + std::string(kTruncated));
    }
    return s;
  }

  ZipArchive zip_;
  const Limits& limits_;
  std::map<std::string, std::pair<std::string, std::string>> rels_;
  std::vector<SheetRef> sheets_;
  bool date1904_ = false;
};

}  // namespace

// Another kind of ZIP file also opens as an archive, so the presence of xl/workbook.bin decides
// the format. The book is returned only after load succeeds, and it keeps a reference to `limits`,
// which must outlive it.
Opened open_xlsb(std::string_view bytes, const Limits& limits) {
  auto zip = ZipArchive::open(bytes, limits);
  if (!zip) return std::unexpected(zip.error());
  if (!zip->has("xl/workbook.bin")) return std::unexpected(std::string("non è un file XLSB (manca xl/workbook.bin)"));
  auto book = std::make_unique<XlsbWorkbook>(std::move(*zip), limits);
  if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
  return book;
}

}  // namespace kavro::connectors::importers::workbook
