/*
 * Turns report tables into the bytes of an .xlsx workbook with libxlsxwriter. report_xlsx_bytes
 * builds the tables and hands them to write_report_xlsx, which opens a workbook on a private
 * temporary file, has write_sheet fill one sheet per table and write_cell each value, then closes
 * the workbook and reads the file back. Two format sets, for ordinary and total rows, are made
 * once and shared by the sheets. The first error ends the export and comes back as an ExportError.
 * The numeric locale is checked once at the start, so it must stay "C" until the call returns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <charconv>
#include <clocale>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "kavro/reports/export_writers.hpp"
#include "kavro/reports/report_tables.hpp"

namespace kavro::reports {
namespace {

namespace fs = std::filesystem;

// The sheet format's column limit. Checking it first also keeps the later casts to the library's
// 16-bit column type lossless.
constexpr std::size_t kMaxColumns = 16384;
constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kEpochSerialDays = 25569;  // 1970-01-01 counted from 1899-12-30

ExportError xlsx_error(std::string message) { return {ExportError::Kind::Xlsx, std::move(message)}; }
ExportError xlsx_error(lxw_error e) { return xlsx_error(std::string(lxw_strerror(e))); }

// Formats by their number in the table of formats.
enum Fmt : std::size_t {
  // The enumerators index a FormatSet directly, so kFormatCount must stay last: it gives the array
  // its size.
  kKvTitle, kHeader, kText, kNotesText, kKvLabel, kNote, kMoney, kNumber, kPercent, kInteger,
  kDateTime, kDate, kDuration, kDecimalText, kFormatCount
};
using FormatSet = std::array<lxw_format*, kFormatCount>;

// The workbook owns the formats, so the returned pointers are valid only until it is closed or
// freed. An entry may be null, which the library takes as the default format.
FormatSet make_formats(lxw_workbook* wb, bool total) {
  FormatSet f{};
  for (auto& p : f) p = workbook_add_format(wb);
  format_set_bold(f[kKvTitle]);
  format_set_font_size(f[kKvTitle], 14);
  format_set_bold(f[kHeader]);
  format_set_pattern(f[kHeader], LXW_PATTERN_SOLID);
  format_set_bg_color(f[kHeader], 0xEEF1F5);
  format_set_text_wrap(f[kHeader]);
  format_set_align(f[kHeader], LXW_ALIGN_VERTICAL_TOP);
  format_set_bottom(f[kHeader], LXW_BORDER_THIN);
  format_set_text_wrap(f[kNotesText]);
  format_set_align(f[kNotesText], LXW_ALIGN_VERTICAL_TOP);
  format_set_font_color(f[kKvLabel], 0x4B5565);
  format_set_align(f[kKvLabel], LXW_ALIGN_VERTICAL_TOP);
  format_set_italic(f[kNote]);
  format_set_font_color(f[kNote], 0x4B5565);
  format_set_num_format(f[kMoney], "#,##0.00");
  format_set_num_format(f[kNumber], "General");
  format_set_num_format(f[kPercent], "0.00%");
  format_set_num_format(f[kInteger], "0");
  format_set_num_format(f[kDateTime], "yyyy-mm-dd hh:mm:ss");
  format_set_align(f[kDateTime], LXW_ALIGN_LEFT);
  format_set_num_format(f[kDate], "yyyy-mm-dd");
  format_set_align(f[kDate], LXW_ALIGN_LEFT);
  format_set_num_format(f[kDuration], "[h]:mm:ss");
  format_set_align(f[kDecimalText], LXW_ALIGN_RIGHT);
  // The total row needs a bold face and a line above it in every value format. Here text and
  // General numbers keep real formats, since they now differ from the default.
  if (total) {
    for (std::size_t i : {std::size_t{kText}, std::size_t{kMoney}, std::size_t{kNumber}, std::size_t{kPercent},
                          std::size_t{kInteger}, std::size_t{kDateTime}, std::size_t{kDate}, std::size_t{kDuration},
                          std::size_t{kDecimalText}}) {
      format_set_bold(f[i]);
      format_set_top(f[i], LXW_BORDER_THIN);
    }
  } else {
    // Plain texts and General numbers are the workbook's default format.
    // The library keeps no index for a format equal to another one and
    // looks it up again for every cell; without a format, nothing is looked up.
    f[kText] = nullptr;
    f[kNumber] = nullptr;
  }
  return f;
}

// A decimal as a number cell: the nearest double, which is all a spreadsheet
// holds. The exact digits are the CSV file's; a text cell here would drop
// out of every sum.
lxw_error write_decimal(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const core::Decimal& d, lxw_format* number) {
  return worksheet_write_number(ws, r, c, xlsx_number(d), number);
}

// The cell's kind picks the library call and the format. text_format serves text cells and dates
// that cannot be read as dates; the caller chooses it by layout and column.
lxw_error write_cell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const ReportCell& cell, const core::TimeZone& zone,
                     const FormatSet& f, lxw_format* text_format) {
  switch (cell.kind()) {
    case CellKind::Empty:
      // Nothing is written, so the cell carries no format either; the total row writes its own
      // blanks to keep its border.
      return LXW_NO_ERROR;
    case CellKind::Text:
      return worksheet_write_string(ws, r, c, cell.text_value().c_str(), text_format);
    case CellKind::Money:
      return write_decimal(ws, r, c, cell.decimal_value(), f[kMoney]);
    case CellKind::Number:
      return write_decimal(ws, r, c, cell.decimal_value(), f[kNumber]);
    case CellKind::Percent:
      // The cell holds percentage points, while the percent format multiplies by 100 on display:
      // 12.5 is stored as 0.125 and shown as 12.50%.
      return write_decimal(ws, r, c, hundredth(cell.decimal_value()), f[kPercent]);
    case CellKind::Integer: {
      const auto v = cell.integer_value();
      // An integer that a double cannot hold is written as right-aligned text to keep its digits:
      // 9007199254740993 would become 9007199254740992.
      if (auto x = exact_xlsx_number(core::Decimal::from_i64(v))) return worksheet_write_number(ws, r, c, *x, f[kInteger]);
      return worksheet_write_string(ws, r, c, std::to_string(v).c_str(), f[kDecimalText]);
    }
    case CellKind::DateTime: {
      // Outside the calendar the clock gives the epoch, in the zone.
      const core::NaiveDateTime t = core::local_date_time_of_ms(cell.integer_value(), zone);
      // Spreadsheet times carry no zone, so the local wall-clock time is what gets stored.
      const std::int64_t days = core::days_from_civil(t.date) + kEpochSerialDays;
      // The sum stays in whole milliseconds so that only the final division rounds; anything below
      // a millisecond is cut off. Noon on 1970-01-02 gives day 25570 plus 43,200,000 ms, stored as
      // 25570.5.
      const std::int64_t ms = days * kMsPerDay + ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 +
                              t.nanosecond / 1'000'000;
      return worksheet_write_number(ws, r, c, static_cast<double>(ms) / static_cast<double>(kMsPerDay), f[kDateTime]);
    }
    case CellKind::Date: {
      const std::string& s = cell.text_value();
      int y = 0, m = 0, d = 0;
      // Only the exact form yyyy-mm-dd becomes a date serial; "2024-01-01" gives 19723 + 25569 =
      // 45292. Other text is written unchanged further down instead of failing the export.
      bool shaped = s.size() == 10 && s[4] == '-' && s[7] == '-';
      if (shaped) {
        auto num = [&](std::size_t at, std::size_t n, int& out) {
          auto res = std::from_chars(s.data() + at, s.data() + at + n, out);
          // The end pointer must be reached as well, because from_chars stops quietly at the first
          // non-digit: "1x" would otherwise pass as month 1.
          return res.ec == std::errc{} && res.ptr == s.data() + at + n;
        };
        shaped = num(0, 4, y) && num(5, 2, m) && num(8, 2, d) && s[5] != '+' && s[8] != '+';
      }
      if (shaped) {
        // Well-shaped text can still name no real day; when make_date gives nothing, the text
        // itself is written.
        if (auto day = core::make_date(y, m, d)) {
          return worksheet_write_number(ws, r, c, static_cast<double>(core::days_from_civil(*day) + kEpochSerialDays),
                                        f[kDate]);
        }
      }
      return worksheet_write_string(ws, r, c, s.c_str(), text_format);
    }
    case CellKind::Duration:
      // Milliseconds become a fraction of a day. The bracketed hour format does not wrap at 24, so
      // 90,000,000 ms shows as 25:00:00.
      return worksheet_write_number(ws, r, c,
                                    static_cast<double>(cell.integer_value()) / static_cast<double>(kMsPerDay),
                                    f[kDuration]);
  }
  return LXW_NO_ERROR;
}

// Writes one table as one sheet. Key/value tables have a title in row 0 and pairs from row 2; the
// other layouts have a header in row 0, data from row 1, then an optional total. Notes follow
// after an empty row. On an error the sheet is left half written, and the caller frees the
// workbook.
std::expected<void, ExportError> write_sheet(lxw_workbook* wb, const ReportTable& table, const core::TimeZone& zone,
                                             const FormatSet& normal, const FormatSet& total) {
  if (table.columns.size() > kMaxColumns) return std::unexpected(xlsx_error(lxw_strerror(LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE)));
  // Adding a sheet reports failure only as a null pointer, so the name is validated first to get
  // the actual reason, such as a name that is too long or already used.
  if (auto e = workbook_validate_sheet_name(wb, table.sheet_name.c_str()); e != LXW_NO_ERROR) {
    return std::unexpected(xlsx_error(e));
  }
  lxw_worksheet* ws = workbook_add_worksheet(wb, table.sheet_name.c_str());
  if (ws == nullptr) return std::unexpected(xlsx_error("foglio non creato: " + table.sheet_name));
  auto check = [](lxw_error e) -> std::expected<void, ExportError> {
    if (e != LXW_NO_ERROR) return std::unexpected(xlsx_error(e));
    return {};
  };
// Returns from write_sheet at the first library call that fails. The do/while form makes it a
// single statement, so it can stand inside an if/else.
#define KAVRO_XLSX(call)                  \
  do {                                    \
    if (auto ok = check(call); !ok) return ok; \
  } while (false)

  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const auto col = static_cast<lxw_col_t>(i);
    // Width 0 marks a hidden column: its cells are still written below, only the display leaves
    // them out.
    if (table.columns[i].width != 0) {
      KAVRO_XLSX(worksheet_set_column(ws, col, col, table.columns[i].width, nullptr));
    } else {
      lxw_row_col_options hidden{};
      hidden.hidden = 1;
      KAVRO_XLSX(worksheet_set_column_opt(ws, col, col, LXW_DEF_COL_WIDTH, nullptr, &hidden));
    }
  }
  // The next free row, carried through data, total and notes so that each block starts where the
  // last one ended.
  lxw_row_t next = 0;
  if (table.layout == TableLayout::KeyValue) {
    KAVRO_XLSX(worksheet_write_string(ws, 0, 0, table.title.c_str(), normal[kKvTitle]));
    next = 2;
    for (const auto& row : table.rows) {
      for (std::size_t j = 0; j < row.size(); ++j) {
        // The first column holds the labels. Its format reaches only cells written as text;
        // numbers and dates use the format of their kind.
        KAVRO_XLSX(write_cell(ws, next, static_cast<lxw_col_t>(j), row[j], zone, normal,
                              normal[j == 0 ? kKvLabel : kText]));
      }
      ++next;
    }
  } else {
    for (std::size_t j = 0; j < table.columns.size(); ++j) {
      KAVRO_XLSX(worksheet_write_string(ws, 0, static_cast<lxw_col_t>(j), table.columns[j].header.c_str(),
                                        normal[kHeader]));
    }
    // Twice the usual height of 15 points, which leaves room for a header that wraps to a second
    // line.
    KAVRO_XLSX(worksheet_set_row(ws, 0, 30, nullptr));
    worksheet_freeze_panes(ws, 1, 0);
    lxw_format* text = normal[table.layout == TableLayout::Notes ? kNotesText : kText];
    next = 1;
    for (const auto& row : table.rows) {
      for (std::size_t j = 0; j < row.size(); ++j) {
        KAVRO_XLSX(write_cell(ws, next, static_cast<lxw_col_t>(j), row[j], zone, normal, text));
      }
      ++next;
    }
    // Must run before the total is written: next is still one past the last data row, so the total
    // stays out of filtering and sorting. With three rows next is 4 and the range is rows 0 to 3.
    // The empty checks also keep size() - 1 from wrapping around.
    if (table.layout == TableLayout::Grid && !table.rows.empty() && !table.columns.empty()) {
      KAVRO_XLSX(worksheet_autofilter(ws, 0, 0, next - 1, static_cast<lxw_col_t>(table.columns.size() - 1)));
    }
    if (table.total) {
      for (std::size_t j = 0; j < table.total->size(); ++j) {
        const auto& cell = (*table.total)[j];
        const auto col = static_cast<lxw_col_t>(j);
        if (cell.kind() == CellKind::Empty) {
          // An empty total cell still needs a formatted blank, or the line above the total row
          // would have gaps.
          KAVRO_XLSX(worksheet_write_blank(ws, next, col, total[kText]));
        } else {
          KAVRO_XLSX(write_cell(ws, next, col, cell, zone, total, total[kText]));
        }
      }
      ++next;
    }
    // Prints the header row again at the top of every page.
    KAVRO_XLSX(worksheet_repeat_rows(ws, 0, 0));
  }
  if (!table.notes.empty()) {
    ++next;
    for (const auto& note : table.notes) {
      KAVRO_XLSX(worksheet_write_string(ws, next, 0, note.c_str(), normal[kNote]));
      ++next;
    }
  }
  worksheet_set_paper(ws, 9);
  if (table.columns.size() > 8) worksheet_set_landscape(ws);
#undef KAVRO_XLSX
  return {};
}

// The private file the library writes to; removed when it goes.
struct TempWorkbook {
  // Empty until the file exists, so the destructor has nothing to remove if creation fails.
  fs::path path;
  ~TempWorkbook() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

std::expected<std::string, ExportError> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(xlsx_error("lettura del file temporaneo non riuscita"));
  std::ostringstream s;
  s << in.rdbuf();
  if (!in.good() && !in.eof()) return std::unexpected(xlsx_error("lettura del file temporaneo non riuscita"));
  return std::move(s).str();
}

}  // namespace

// Gives 16 significant digits whatever the locale, with an upper-case exponent: 1e-07 becomes
// 1E-07. The longest such text is far below 64 characters, so the conversion's error code is not
// looked at.
std::string xlsx_number_text(double value) {
  std::array<char, 64> buf{};
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::general, 16);
  std::string out(buf.data(), res.ptr);
  for (char& c : out) {
    if (c == 'e') c = 'E';
  }
  return out;
}

double xlsx_number(const core::Decimal& d) { return d.to_double(); }

core::Decimal hundredth(const core::Decimal& p) {
  // Division by 100 never overflows; past 28 places it rounds once.
  if (auto h = p.checked_div(core::Decimal::from_i64(100))) return *h;
  std::abort();
}

std::optional<double> exact_xlsx_number(const core::Decimal& d) {
  const double x = d.to_double();
  if (!std::isfinite(x)) return std::nullopt;
  auto back = core::Decimal::parse(xlsx_number_text(x));
  if (!back || core::Decimal::compare(*back, d) != 0) return std::nullopt;
  return x;
}

std::string workbook_comment(const ReportMeta& meta) {
  return meta.app_name + " " + meta.app_version + " \u2014 " + meta.period_label + " \u2014 " + meta.currency;
}

std::expected<std::string, ExportError> write_report_xlsx(std::string_view title, std::string_view comment,
                                                          std::span<const ReportTable> tables,
                                                          const core::TimeZone& zone, const fs::path& tmp_dir) {
  // The library prints numbers with the C library: a decimal comma would
  // corrupt every number of the file.
  if (const char* numeric = std::setlocale(LC_NUMERIC, nullptr); numeric == nullptr || std::strcmp(numeric, "C") != 0) {
    return std::unexpected(xlsx_error("impostazione numerica del processo non \"C\""));
  }
  std::error_code ec;
  fs::create_directories(tmp_dir, ec);
  if (ec) return std::unexpected(xlsx_error("cartella temporanea non creata: " + ec.message()));
  ::chmod(tmp_dir.c_str(), 0700);

  TempWorkbook temp;
  {
    std::string pattern = (tmp_dir / "workbook-XXXXXX.xlsx").string();
    // The 5 is the length of ".xlsx", which mkstemps keeps behind the random part. The call
    // rewrites pattern in place, so afterwards it holds the real file name.
    const int fd = ::mkstemps(pattern.data(), 5);  // 0600, O_EXCL
    if (fd < 0) return std::unexpected(xlsx_error(std::string("file temporaneo non creato: ") + std::strerror(errno)));
    ::close(fd);
    // From here on every return removes the file, including the last one, whose result is built
    // before temp is destroyed.
    temp.path = pattern;
  }

  // The library's structures take plain char pointers, so this text and the two below are named
  // strings that outlive the calls reading them.
  const std::string tmp_text = tmp_dir.string();
  lxw_workbook_options options{};
  options.tmpdir = const_cast<char*>(tmp_text.c_str());
  lxw_workbook* wb = workbook_new_opt(temp.path.c_str(), &options);
  if (wb == nullptr) return std::unexpected(xlsx_error("cartella di lavoro non creata"));

  const std::string title_text(title);
  const std::string comment_text(comment);
  lxw_doc_properties props{};
  props.title = const_cast<char*>(title_text.c_str());
  props.author = const_cast<char*>("Kavro");
  props.comments = const_cast<char*>(comment_text.c_str());
  props.created = std::time(nullptr);
  if (auto e = workbook_set_properties(wb, &props); e != LXW_NO_ERROR) {
    lxw_workbook_free(wb);
    return std::unexpected(xlsx_error(e));
  }
  const FormatSet normal = make_formats(wb, false);
  const FormatSet total = make_formats(wb, true);
  for (const auto& table : tables) {
    // Until workbook_close is called, an error path has to free the workbook itself.
    if (auto ok = write_sheet(wb, table, zone, normal, total); !ok) {
      lxw_workbook_free(wb);
      return std::unexpected(ok.error());
    }
  }
  // The library writes the package here, so the file can be read only afterwards. Closing frees
  // the workbook even when it fails, so it must not be freed again.
  if (auto e = workbook_close(wb); e != LXW_NO_ERROR) return std::unexpected(xlsx_error(e));
  return read_all(temp.path);
}

std::expected<std::string, ExportError> report_xlsx_bytes(const ReportData& report, const fs::path& tmp_dir) {
  const auto tables = build_report_tables(report);
  return write_report_xlsx(report.meta.title, workbook_comment(report.meta), tables, report_time_zone(report.meta),
                           tmp_dir);
}

}  // namespace kavro::reports
