// ODS: the OpenDocument spreadsheet's content.xml in a ZIP archive.
#include <charconv>
#include <cstring>

#include "kavro/connectors/importers/workbook/workbook.hpp"
#include "kavro/connectors/importers/workbook/xml_stream.hpp"
#include "kavro/connectors/importers/workbook/zip_archive.hpp"

namespace kavro::connectors::importers::workbook {

namespace {

constexpr std::string_view kTableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view kTextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kOfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";

// Spaces written as a count (text:s) could otherwise grow one cell without
// bound; no spreadsheet cell holds more than this.
constexpr std::size_t kMaxCellTextBytes = 1 << 20;

// Missing, unreadable, zero and negative counts, and those beyond 64 bits, become 1. Counts beyond
// 32 bits are held at 4294967295, and add_block later cuts them to the sheet.
std::uint32_t repeat_count(const char* v) {
  if (v == nullptr) return 1;
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || n == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 0xFFFFFFFFu));
}

// Turns the parse events of content.xml into the grid of one sheet. Start tags reset the state of
// a table, row or cell, text() gathers paragraph text, and end tags hand the result upward: cell
// to row_cells_, row to the collector, table to finish_table(). Only the outermost table is read;
// nested ones just move table_depth_.
class ContentHandler final : public XmlHandler {
 public:
  // `stream` is a reference to a pointer because the stream is itself built from this handler. The
  // pointer must be set before any data is fed, since stop() is called through it.
  ContentHandler(const Limits& limits, XmlStream*& stream, std::size_t skip)
      : limits_(limits), stream_(stream), skip_(skip) {}

  void start(XmlName name, const char** attrs) override {
    if (name.uri == kTableNs && name.local == "table") {
      ++table_depth_;
      if (table_depth_ == 1) {
        const char* n = xml_attr(attrs, "name");
        sheet_name_ = n != nullptr ? n : "";
        cells_.emplace(limits_);
        row_ = 0;
      }
      return;
    }
    if (table_depth_ != 1) return;
    // Notes carry text:p elements of their own. Counting the depth keeps those paragraphs out of
    // the text of the cell around them.
    if (name.uri == kOfficeNs && name.local == "annotation") {
      ++annotation_;
      return;
    }
    if (annotation_ > 0) return;
    if (name.uri == kTableNs && name.local == "table-row") {
      row_repeat_ = repeat_count(xml_attr(attrs, "number-rows-repeated"));
      col_ = 0;
      // Covered cells, hidden under a merged one, still take up columns, so they are counted like
      // ordinary cells.
      row_cells_.clear();
    } else if (name.uri == kTableNs && (name.local == "table-cell" || name.local == "covered-table-cell")) {
      in_cell_ = true;
      col_repeat_ = repeat_count(xml_attr(attrs, "number-columns-repeated"));
      value_ = CellValue();
      paragraphs_ = 0;
      text_.clear();
      const char* type = xml_attr(attrs, "value-type");
      const std::string_view t = type != nullptr ? type : "";
      if (t == "float" || t == "percentage" || t == "currency") {
        const char* v = xml_attr(attrs, "value");
        double d = 0;
        // An unreadable number leaves the value Empty, and the displayed paragraphs are not used
        // in its place. Percentages and currencies are kept as their plain number.
        if (v != nullptr && std::from_chars(v, v + std::strlen(v), d).ec == std::errc()) {
          value_.kind = CellValue::Kind::Float;
          value_.number = d;
        }
      } else if (t == "boolean") {
        const char* v = xml_attr(attrs, "boolean-value");
        value_.kind = CellValue::Kind::Bool;
        value_.boolean = v != nullptr && std::string_view(v) == "true";
      } else if (t == "date") {
        const char* v = xml_attr(attrs, "date-value");
        if (v != nullptr) {
          value_.kind = CellValue::Kind::IsoDateTime;
          value_.text = v;
        }
      } else if (t == "time") {
        const char* v = xml_attr(attrs, "time-value");
        if (v != nullptr) {
          value_.kind = CellValue::Kind::IsoDuration;
          value_.text = v;
        }
      } else {
        // String and untyped cells stay Empty until the end tag, when it is known whether a
        // paragraph came.
        text_cell_ = true;
      }
    } else if (in_cell_ && name.uri == kTextNs) {
      if (name.local == "p") {
        // The break goes between paragraphs only: "a" and "b" give "a\nb".
        if (paragraphs_ > 0) text_.push_back('\n');
        ++paragraphs_;
        ++in_p_;
      } else if (in_p_ > 0 && name.local == "s") {
        // The inner min keeps the subtraction from wrapping if the text is already past the cap.
        // With 6 bytes of room, a count of 10 adds 6 blanks.
        const std::size_t room = kMaxCellTextBytes - std::min(text_.size(), kMaxCellTextBytes);
        text_.append(std::min<std::size_t>(repeat_count(xml_attr(attrs, "c")), room), ' ');
      } else if (in_p_ > 0 && name.local == "tab") {
        text_.push_back('\t');
      } else if (in_p_ > 0 && name.local == "line-break") {
        text_.push_back('\n');
      }
    }
  }

  void end(XmlName name) override {
    if (name.uri == kTableNs && name.local == "table") {
      if (table_depth_ == 1) finish_table();
      if (table_depth_ > 0) --table_depth_;
      return;
    }
    if (table_depth_ != 1) return;
    if (name.uri == kOfficeNs && name.local == "annotation") {
      if (annotation_ > 0) --annotation_;
      return;
    }
    if (annotation_ > 0) return;
    if (name.uri == kTableNs && (name.local == "table-cell" || name.local == "covered-table-cell")) {
      // A cell without paragraphs stays Empty, while one with an empty paragraph becomes an empty
      // Text that still widens the used range.
      if (text_cell_ && paragraphs_ > 0) {
        value_.kind = CellValue::Kind::Text;
        value_.text = std::move(text_);
      }
      text_cell_ = false;
      in_cell_ = false;
      // Empty cells are not kept, so a long blank repeat up to the sheet's edge does not widen the
      // grid. It still moves col_.
      if (value_.kind != CellValue::Kind::Empty) row_cells_.push_back({col_, col_repeat_, std::move(value_)});
      // The sum saturates. Column 5 plus a repeat of 4294967295 would wrap to 4 and put the
      // following cells in the wrong place.
      col_ = col_repeat_ > 0xFFFFFFFFu - col_ ? 0xFFFFFFFFu : col_ + col_repeat_;
    } else if (name.uri == kTableNs && name.local == "table-row") {
      // Cells wait for the row's end and are then added as blocks. With a repeated row of several
      // cells the collector receives them out of row order, which build() sorts.
      for (const auto& cell : row_cells_) {
        if (!cells_->add_block(row_, cell.column, row_repeat_, cell.repeat, cell.value)) {
          fatal_ = cells_->limit_error();
          stream_->stop();
          return;
        }
      }
      row_cells_.clear();
      row_ = row_repeat_ > 0xFFFFFFFFu - row_ ? 0xFFFFFFFFu : row_ + row_repeat_;
    } else if (name.uri == kTextNs && name.local == "p") {
      if (in_p_ > 0) --in_p_;
    }
  }

  void text(std::string_view data) override {
    // Character data can arrive in several pieces, so it is appended. The size test also keeps the
    // subtraction below from going negative.
    if (in_cell_ && in_p_ > 0 && annotation_ == 0 && text_.size() < kMaxCellTextBytes) {
      text_.append(data.substr(0, kMaxCellTextBytes - text_.size()));
    }
  }

  std::optional<NamedGrid> found;
  std::string fatal_;

 private:
  struct RowCell {
    std::uint32_t column;
    std::uint32_t repeat;
    CellValue value;
  };

  void finish_table() {
    if (!cells_) return;
    auto grid = cells_->build();
    // build() fills the list of number cells, so it has to run before this call.
    auto number_cells = cells_->take_number_cells();
    cells_.reset();
    if (!grid) {
      fatal_ = grid.error();
      stream_->stop();
      return;
    }
    // A sheet without rows does not use up `skip`. With a skip of 1, the first sheet that has rows
    // is passed over and the second is returned.
    if (grid->empty()) return;
    if (skip_ > 0) {
      --skip_;
      return;
    }
    found = NamedGrid{sheet_name_, std::move(*grid), std::move(number_cells)};
    stream_->stop();
  }

  const Limits& limits_;
  XmlStream*& stream_;
  std::size_t skip_;
  int table_depth_ = 0;
  int annotation_ = 0;
  std::string sheet_name_;
  std::optional<SheetCollector> cells_;
  std::uint32_t row_ = 0;
  std::uint32_t row_repeat_ = 1;
  std::uint32_t col_ = 0;
  std::uint32_t col_repeat_ = 1;
  std::vector<RowCell> row_cells_;
  bool in_cell_ = false;
  bool text_cell_ = false;
  int in_p_ = 0;
  int paragraphs_ = 0;
  CellValue value_;
  std::string text_;
};

// Each search parses content.xml again from the start, so calls do not depend on one another.
// `limits` is held by reference and must outlive the workbook.
class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(ZipArchive zip, const Limits& limits) : zip_(std::move(zip)), limits_(limits) {}

  SheetSearch sheet_with_rows(std::size_t skip) override {
    XmlStream* stream = nullptr;
    ContentHandler handler(limits_, stream, skip);
    XmlStream xml(handler);
    stream = &xml;
    auto streamed = zip_.stream("content.xml", [&](std::string_view chunk) { return xml.feed(chunk); });
    // A limit error from the handler comes before the outcome of the stream. A found sheet is
    // taken before finish(), because the parse was stopped before the document's end.
    if (!handler.fatal_.empty()) return std::unexpected(handler.fatal_);
    if (!streamed) return std::unexpected(std::string("manca content.xml"));
    if (!*streamed) return std::unexpected(streamed->error());
    if (handler.found) return std::move(handler.found);
    if (auto done = xml.finish(); !done) return std::unexpected("content.xml: " + done.error());
    return std::optional<NamedGrid>();
  }

 private:
  ZipArchive zip_;
  const Limits& limits_;
};

}  // namespace

Opened open_ods(std::string_view bytes, const Limits& limits) {
  auto zip = ZipArchive::open(bytes, limits);
  if (!zip) return std::unexpected(zip.error());
  if (!zip->has("content.xml")) return std::unexpected(std::string("non è un file ODS (manca content.xml)"));
  std::string mimetype;
  auto streamed = zip->stream("mimetype", [&](std::string_view chunk) {
    // At most 128 bytes are kept, so the subtraction cannot wrap, and returning false asks for no
    // more data.
    mimetype.append(chunk.substr(0, 128 - mimetype.size()));
    return mimetype.size() < 128;
  });
  // A missing or unreadable mimetype entry is accepted, and only one that names another type is
  // refused. The prefix match also admits spreadsheet templates.
  if (streamed && *streamed && !mimetype.starts_with("application/vnd.oasis.opendocument.spreadsheet")) {
    return std::unexpected(std::string("non è un foglio di calcolo OpenDocument"));
  }
  return std::make_unique<OdsWorkbook>(std::move(*zip), limits);
}

}  // namespace kavro::connectors::importers::workbook
