/*
 * Writes report tables as CSV text, gathered in one string that starts with a byte order mark. The
 * whole-report path builds all the tables and writes each as a titled block with its notes, while
 * the two grid paths write one table with a single header row. All of them share a small writer
 * that places delimiters, quotes and line ends, and one function that turns a cell into text. The
 * writer keeps a reference to the string and remembers whether a record is open, so a record must
 * be ended before anything else is appended to the string.
 */
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <string>

#include "kavro/reports/export_writers.hpp"
#include "kavro/reports/report_tables.hpp"

namespace kavro::reports {
namespace {

// The UTF-8 byte order mark, by which spreadsheet programs recognise the encoding. It counts as
// such only as the first bytes of the output, so each writer appends it before any record.
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kInitialCapacity = 65536;

// Appends fields and records to a string it does not own. The string must outlive the writer.
// Several writers may work on the same string in turn, as in write_report_csv, as long as each has
// ended its last record.
class CsvOut {
 public:
  CsvOut(std::string& out, const core::CsvOptions& options)
      : out_(out), delimiter_(options.delimiter == core::CsvDelimiter::Semicolon ? ';' : ',') {
    // Flags the four bytes that force quotes, so needs_quotes does one lookup for each byte. The
    // delimiter in use is flagged and the other one is not: 1,5 stays bare in a semicolon file and
    // becomes "1,5" in a comma file.
    for (unsigned char c : {static_cast<unsigned char>(delimiter_), static_cast<unsigned char>('"'),
                            static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')}) {
      special_[c] = true;
    }
  }

  void field(std::string_view text) {
    separate();
    // Kept for end_record, so it has to be set before the early return below.
    last_empty_ = text.empty();
    if (!needs_quotes(text)) {
      out_ += text;
      return;
    }
    quote(text);
  }

  // The cell's text written in place; quoted afterwards in the rare case
  // it holds a delimiter, a quote or a line break.
  void cell(const ReportCell& cell, const core::TimeZone& zone, const core::CsvOptions& options) {
    separate();
    // Taken after separate(), so the delimiter just written is not counted as part of the cell's
    // text.
    const std::size_t start = out_.size();
    append_csv_cell_text(out_, cell, zone, options);
    last_empty_ = out_.size() == start;
    // Only texts, and numbers written with a decimal comma, can hold a
    // character that needs quotes.
    const bool texty = cell.kind() == CellKind::Text || cell.kind() == CellKind::Date;
    const bool number = cell.kind() == CellKind::Money || cell.kind() == CellKind::Number || cell.kind() == CellKind::Percent;
    if (!texty && !(number && options.decimal_comma)) return;
    if (!needs_quotes(std::string_view(out_).substr(start))) return;
    // A copy is needed: the text is cut from out_ and then written back quoted over the same
    // place, which would overwrite a view while it is being read.
    const std::string text = out_.substr(start);
    out_.resize(start);
    quote(text);
  }

  // Ends the line and readies the writer for the next one. An empty single field is written as "",
  // because a bare line end would look like the blank line that separates tables.
  void end_record() {
    // A record of one empty field stays a record.
    if (fields_ == 1 && last_empty_) out_ += "\"\"";
    out_ += kLineEnd;
    first_ = true;
    fields_ = 0;
  }

  void record(std::string_view only) {
    field(only);
    end_record();
  }

 private:
  // The delimiter goes before each field except the first of a record, so no line ends with a
  // stray delimiter.
  void separate() {
    if (!first_) out_ += delimiter_;
    first_ = false;
    ++fields_;
  }
  [[nodiscard]] bool needs_quotes(std::string_view text) const {
    for (char c : text) {
      if (special_[static_cast<unsigned char>(c)]) return true;
    }
    return false;
  }
  // A quote inside the text is doubled: a"b is written as "a""b".
  void quote(std::string_view text) {
    out_ += '"';
    for (char c : text) {
      if (c == '"') out_ += '"';
      out_ += c;
    }
    out_ += '"';
  }
  std::string& out_;
  char delimiter_;
  // Indexed by byte value, so a char must be cast to unsigned char first: where char is signed, a
  // UTF-8 byte would give a negative index.
  std::array<bool, 256> special_{};
  bool first_ = true;
  bool last_empty_ = false;
  std::size_t fields_ = 0;
};

// Writes the last two decimal digits of v with a leading zero and no terminator: 7 gives 07.
// Higher digits are dropped, and v must not be negative.
void put_two(char* at, int v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
}

void two_digits(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void write_row(CsvOut& csv, const ReportRow& row, const core::TimeZone& zone, const core::CsvOptions& options) {
  for (const auto& cell : row) csv.cell(cell, zone, options);
  csv.end_record();
}

void write_grid(CsvOut& csv, const ReportTable& table, const core::TimeZone& zone, const core::CsvOptions& options) {
  for (const auto& column : table.columns) csv.field(csv_text_field(column.header));
  csv.end_record();
  for (const auto& row : table.rows) write_row(csv, row, zone, options);
  if (table.total) write_row(csv, *table.total, zone, options);
}

}  // namespace

// A zone name that is not recognised falls back to UTC, so an export still gets its times.
core::TimeZone report_time_zone(const ReportMeta& meta) {
  auto zone = core::TimeZone::from_name(meta.timezone);
  return zone ? *zone : core::TimeZone::utc();
}

// A spreadsheet reads a field that starts with one of these characters as a formula, so an
// apostrophe goes in front: =A1 becomes '=A1. The list must stay the same as the one in
// append_csv_cell_text, which does this in place for text cells.
std::string csv_text_field(std::string_view text) {
  if (!text.empty()) {
    switch (text.front()) {
      case '\t':
      case '\r':
      case '+':
      case '-':
      case '=':
      case '@':
        return "'" + std::string(text);
      default:
        break;
    }
  }
  return std::string(text);
}

// Appends the cell's text without quotes or delimiter and leaves what is already in out alone.
// CsvOut::cell relies on this when it measures the text by the growth of the string.
void append_csv_cell_text(std::string& out, const ReportCell& cell, const core::TimeZone& zone,
                          const core::CsvOptions& options) {
  switch (cell.kind()) {
    case CellKind::Empty:
      return;
    case CellKind::Text: {
      const std::string& text = cell.text_value();
      if (!text.empty()) {
        // This applies to text cells alone. A negative amount also starts with a minus sign, but
        // it has a numeric kind and stays a plain number.
        switch (text.front()) {
          case '\t':
          case '\r':
          case '+':
          case '-':
          case '=':
          case '@':
            out += '\'';
            break;
          default:
            break;
        }
      }
      out += text;
      return;
    }
    case CellKind::Money:
    case CellKind::Number:
    case CellKind::Percent: {
      const core::Decimal& d = cell.decimal_value();
      const std::size_t start = out.size();
      // Any zero, whatever its decimals, is written as a single 0.
      if (d.is_zero()) {
        out += '0';
      } else {
        d.normalize().append_to(out);
      }
      if (options.decimal_comma) {
        // Starts at the first character of this number, so points in the cells before it are not
        // turned into commas.
        for (std::size_t i = start; i < out.size(); ++i) {
          if (out[i] == '.') out[i] = ',';
        }
      }
      return;
    }
    case CellKind::Integer: {
      // The longest 64-bit value takes 20 characters with its sign, so 24 suffice. std::to_chars
      // writes no terminator, hence the append up to r.ptr.
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof buf, cell.integer_value());
      out.append(buf, r.ptr);
      return;
    }
    case CellKind::DateTime: {
      // Outside the calendar the clock gives the epoch, shown in the zone.
      const core::NaiveDateTime t = core::local_date_time_of_ms(cell.integer_value(), zone);
      // The fixed 19-character form has room for four year digits. The year 12024 would come out
      // as 2024, since put_two(12024 / 100) keeps the last two digits of 120. Years outside 0 to
      // 9999 therefore take the longer path.
      if (t.date.year < 0 || t.date.year > 9999) {
        out += core::format_day_key(t.date);
        char rest[9] = {' ', '0', '0', ':', '0', '0', ':', '0', '0'};
        put_two(rest + 1, t.hour);
        put_two(rest + 4, t.minute);
        put_two(rest + 7, t.second);
        out.append(rest, sizeof rest);
        return;
      }
      // "YYYY-MM-DD hh:mm:ss" in one append.
      char text[19] = {'0', '0', '0', '0', '-', '0', '0', '-', '0', '0', ' ', '0', '0', ':', '0', '0', ':', '0', '0'};
      // The year is written in two halves: 2024 gives 20 from the division and 24 from the
      // remainder.
      put_two(text, t.date.year / 100);
      put_two(text + 2, t.date.year % 100);
      put_two(text + 5, t.date.month);
      put_two(text + 8, t.date.day);
      put_two(text + 11, t.hour);
      put_two(text + 14, t.minute);
      put_two(text + 17, t.second);
      out.append(text, sizeof text);
      return;
    }
    case CellKind::Date:
      out += cell.text_value();
      return;
    case CellKind::Duration: {
      const std::int64_t ms = cell.integer_value();
      // A negative duration is shown as zero, so the divisions below work on non-negative values.
      if (ms < 0) {
        out += "0:00:00";
        return;
      }
      char buf[24];
      // Hours are not wrapped into days: 90,061,000 ms gives 25:01:01. Minutes and seconds are
      // padded to two digits and the hours are not.
      const auto r = std::to_chars(buf, buf + sizeof buf, ms / 3'600'000);
      out.append(buf, r.ptr);
      out += ':';
      two_digits(out, static_cast<int>(ms / 60'000 % 60));
      out += ':';
      two_digits(out, static_cast<int>(ms / 1'000 % 60));
      return;
    }
  }
}

std::string csv_cell_text(const ReportCell& cell, const core::TimeZone& zone, const core::CsvOptions& options) {
  std::string out;
  append_csv_cell_text(out, cell, zone, options);
  return out;
}

// The layout is the title, a blank line, then for each table its title, its rows, its notes and a
// blank line. Rows of different tables may differ in length.
std::expected<std::string, ExportError> write_report_csv(std::string_view title, std::span<const ReportTable> tables,
                                                         const core::TimeZone& zone,
                                                         const core::CsvOptions& options) {
  std::string out;
  out.reserve(kInitialCapacity);
  out += kBom;
  CsvOut csv(out, options);
  csv.record(csv_text_field(title));
  out += kLineEnd;
  for (const auto& table : tables) {
    CsvOut block(out, options);
    block.record(csv_text_field(table.title));
    // Label/value tables go out without a header line, as each row already starts with its label.
    if (table.layout == TableLayout::KeyValue) {
      for (const auto& row : table.rows) write_row(block, row, zone, options);
    } else {
      write_grid(block, table, zone, options);
    }
    for (const auto& note : table.notes) block.record(csv_text_field(note));
    out += kLineEnd;
  }
  return out;
}

std::expected<std::string, ExportError> write_table_csv(const ReportTable& table, const core::TimeZone& zone,
                                                        const core::CsvOptions& options) {
  std::string out;
  // About eight bytes a cell: one allocation for a whole trade list.
  out.reserve(std::max(kInitialCapacity, (table.rows.size() + 1) * table.columns.size() * 8));
  out += kBom;
  CsvOut csv(out, options);
  write_grid(csv, table, zone, options);
  return out;
}

std::expected<std::string, ExportError> report_csv_bytes(const ReportData& report, const core::CsvOptions& options) {
  const auto tables = build_report_tables(report);
  return write_report_csv(report.meta.title, tables, report_time_zone(report.meta), options);
}

// Builds and writes the list in slices of kChunk trades, so just one slice exists as cells at a
// time beside the growing text.
std::expected<std::string, ExportError> trades_csv_bytes(const ReportData& report,
                                                         std::span<const ReportTradeRow> trades,
                                                         const core::CsvOptions& options) {
  // The table is made a few thousand trades at a time: the cells of a
  // whole history would be far larger than the text they become.
  constexpr std::size_t kChunk = 4096;
  const auto zone = report_time_zone(report.meta);
  // With 10,000 trades the slices are 4096, 4096 and 1808. An empty list still gives a first
  // table, so the file has its header line.
  const auto first = trade_list_table(report, trades.first(std::min(kChunk, trades.size())));
  std::string out;
  out.reserve(std::max(kInitialCapacity, (trades.size() + 1) * first.columns.size() * 8));
  out += kBom;
  CsvOut csv(out, options);
  write_grid(csv, first, zone, options);
  // Later slices add rows alone, because the header went out with the first one. With exactly 4096
  // trades the loop does not run.
  for (std::size_t at = kChunk; at < trades.size(); at += kChunk) {
    const auto part = trade_list_table(report, trades.subspan(at, std::min(kChunk, trades.size() - at)));
    for (const auto& row : part.rows) write_row(csv, row, zone, options);
  }
  return out;
}

}  // namespace kavro::reports
