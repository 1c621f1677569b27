#include <cstdio>
#include <string>

#include "kavro/reports/export_writers.hpp"
#include "kavro/reports/report_tables.hpp"

namespace kavro::reports {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kInitialCapacity = 65536;

class CsvOut {
 public:
  CsvOut(std::string& out, const core::CsvOptions& options)
      : out_(out), delimiter_(options.delimiter == core::CsvDelimiter::Semicolon ? ';' : ',') {}

  void field(std::string_view text) {
    if (!first_) out_ += delimiter_;
    first_ = false;
    ++fields_;
    last_empty_ = text.empty();
    if (text.find_first_of(quote_set()) == std::string_view::npos) {
      out_ += text;
      return;
    }
    out_ += '"';
    for (char c : text) {
      if (c == '"') out_ += '"';
      out_ += c;
    }
    out_ += '"';
  }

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
  [[nodiscard]] std::string_view quote_set() const { return delimiter_ == ';' ? std::string_view(";\"\r\n") : std::string_view(",\"\r\n"); }
  std::string& out_;
  char delimiter_;
  bool first_ = true;
  bool last_empty_ = false;
  std::size_t fields_ = 0;
};

void two_digits(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void write_row(CsvOut& csv, const ReportRow& row, const core::TimeZone& zone, const core::CsvOptions& options) {
  for (const auto& cell : row) csv.field(csv_cell_text(cell, zone, options));
  csv.end_record();
}

void write_grid(CsvOut& csv, const ReportTable& table, const core::TimeZone& zone, const core::CsvOptions& options) {
  for (const auto& column : table.columns) csv.field(csv_text_field(column.header));
  csv.end_record();
  for (const auto& row : table.rows) write_row(csv, row, zone, options);
  if (table.total) write_row(csv, *table.total, zone, options);
}

}  // namespace

core::TimeZone report_time_zone(const ReportMeta& meta) {
  auto zone = core::TimeZone::from_name(meta.timezone);
  return zone ? *zone : core::TimeZone::utc();
}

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

std::string csv_cell_text(const ReportCell& cell, const core::TimeZone& zone, const core::CsvOptions& options) {
  switch (cell.kind()) {
    case CellKind::Empty:
      return {};
    case CellKind::Text:
      return csv_text_field(cell.text_value());
    case CellKind::Money:
    case CellKind::Number:
    case CellKind::Percent: {
      std::string text = plain_decimal(cell.decimal_value());
      if (options.decimal_comma) {
        for (char& c : text) {
          if (c == '.') c = ',';
        }
      }
      return text;
    }
    case CellKind::Integer:
      return std::to_string(cell.integer_value());
    case CellKind::DateTime: {
      // Outside the calendar the clock gives the epoch, shown in the zone.
      const core::NaiveDateTime t = core::local_date_time_of_ms(cell.integer_value(), zone);
      std::string out;
      if (t.date.year >= 0 && t.date.year <= 9999) {
        two_digits(out, t.date.year / 100);
        two_digits(out, t.date.year % 100);
        out += '-';
        two_digits(out, t.date.month);
        out += '-';
        two_digits(out, t.date.day);
      } else {
        out = core::format_day_key(t.date);
      }
      out += ' ';
      two_digits(out, t.hour);
      out += ':';
      two_digits(out, t.minute);
      out += ':';
      two_digits(out, t.second);
      return out;
    }
    case CellKind::Date:
      return cell.text_value();
    case CellKind::Duration: {
      const std::int64_t ms = cell.integer_value();
      if (ms < 0) return "0:00:00";
      std::string out = std::to_string(ms / 3'600'000);
      out += ':';
      two_digits(out, static_cast<int>(ms / 60'000 % 60));
      out += ':';
      two_digits(out, static_cast<int>(ms / 1'000 % 60));
      return out;
    }
  }
  return {};
}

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
  out.reserve(kInitialCapacity);
  out += kBom;
  CsvOut csv(out, options);
  write_grid(csv, table, zone, options);
  return out;
}

std::expected<std::string, ExportError> report_csv_bytes(const ReportData& report, const core::CsvOptions& options) {
  const auto tables = build_report_tables(report);
  return write_report_csv(report.meta.title, tables, report_time_zone(report.meta), options);
}

std::expected<std::string, ExportError> trades_csv_bytes(const ReportData& report,
                                                         std::span<const ReportTradeRow> trades,
                                                         const core::CsvOptions& options) {
  const auto table = trade_list_table(report, trades);
  return write_table_csv(table, report_time_zone(report.meta), options);
}

}  // namespace kavro::reports
