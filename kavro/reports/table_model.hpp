// The report as tables: what the CSV and XLSX writers receive. A report is an
// ordered list of ReportTable (one worksheet each, one block each in a CSV
// file), built in one language. Cells are tagged values; an Empty cell means
// "not available" and never stands for zero. Decimals stay exact inside the
// model: no cell ever holds a binary float.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kavro/core/codec/codes.hpp"
#include "kavro/core/decimal.hpp"

namespace kavro::reports {

using core::ReportLang;

enum class TableLayout : std::uint8_t {
  Grid,      // a header row of the column headers, then the rows
  KeyValue,  // label and value; the writers write no header row
  Notes,     // the notes-and-formulas table: a grid of long texts
};

// Declaration order is the writers' order of kinds.
enum class CellKind : std::uint8_t { Empty, Text, Money, Number, Percent, Integer, DateTime, Date, Duration };

// One cell. Money: an amount in the currency its column header, row label or
// unit cell names. Number: a decimal that is not an amount in the report
// currency (a ratio, a price, an amount in an account's own currency).
// Percent: percent units (12.5 is 12.5 %). Integer: a count, an id or an
// ordinal. DateTime: UTC milliseconds, shown in the report's zone. Date: a
// "YYYY-MM-DD" text. Duration: milliseconds.
class ReportCell {
 public:
  ReportCell() = default;
  [[nodiscard]] static ReportCell empty() { return {}; }
  [[nodiscard]] static ReportCell text(std::string t) { return {CellKind::Text, std::move(t)}; }
  [[nodiscard]] static ReportCell money(const core::Decimal& d) { return {CellKind::Money, d}; }
  [[nodiscard]] static ReportCell number(const core::Decimal& d) { return {CellKind::Number, d}; }
  [[nodiscard]] static ReportCell percent(const core::Decimal& d) { return {CellKind::Percent, d}; }
  [[nodiscard]] static ReportCell integer(std::int64_t v) { return {CellKind::Integer, v}; }
  [[nodiscard]] static ReportCell date_time(std::int64_t ms) { return {CellKind::DateTime, ms}; }
  [[nodiscard]] static ReportCell date(std::string ymd) { return {CellKind::Date, std::move(ymd)}; }
  [[nodiscard]] static ReportCell duration(std::int64_t ms) { return {CellKind::Duration, ms}; }

  // The same kinds for an optional value: Empty when absent.
  [[nodiscard]] static ReportCell money(const std::optional<core::Decimal>& d) { return d ? money(*d) : empty(); }
  [[nodiscard]] static ReportCell number(const std::optional<core::Decimal>& d) { return d ? number(*d) : empty(); }
  [[nodiscard]] static ReportCell percent(const std::optional<core::Decimal>& d) {
    return d ? percent(*d) : empty();
  }
  [[nodiscard]] static ReportCell integer(const std::optional<std::int64_t>& v) { return v ? integer(*v) : empty(); }
  [[nodiscard]] static ReportCell date_time(const std::optional<std::int64_t>& v) {
    return v ? date_time(*v) : empty();
  }
  [[nodiscard]] static ReportCell duration(const std::optional<std::int64_t>& v) {
    return v ? duration(*v) : empty();
  }
  // Text of a present, non-empty text; else Empty.
  [[nodiscard]] static ReportCell text_or_empty(const std::optional<std::string>& t) {
    return t && !t->empty() ? text(*t) : empty();
  }

  [[nodiscard]] CellKind kind() const { return kind_; }
  // Text and Date.
  [[nodiscard]] const std::string& text_value() const { return std::get<std::string>(value_); }
  // Money, Number and Percent.
  [[nodiscard]] const core::Decimal& decimal_value() const { return std::get<core::Decimal>(value_); }
  // Integer, DateTime and Duration.
  [[nodiscard]] std::int64_t integer_value() const { return std::get<std::int64_t>(value_); }

  friend bool operator==(const ReportCell& a, const ReportCell& b) {
    if (a.kind_ != b.kind_ || a.value_.index() != b.value_.index()) return false;
    if (const auto* d = std::get_if<core::Decimal>(&a.value_)) return d->identical(std::get<core::Decimal>(b.value_));
    return a.value_ == b.value_;
  }

 private:
  template <class V>
  ReportCell(CellKind kind, V&& v) : kind_(kind), value_(std::forward<V>(v)) {}
  CellKind kind_ = CellKind::Empty;
  std::variant<std::monostate, std::string, core::Decimal, std::int64_t> value_;
};

using ReportRow = std::vector<ReportCell>;

struct ReportColumn {
  std::string header;  // in the report language
  double width = 0;    // in characters; the XLSX writer applies it
};

struct ReportTable {
  std::string sheet_name;  // made valid and unique by unique_sheet_names
  std::string title;
  std::vector<ReportColumn> columns;
  std::vector<ReportRow> rows;  // one cell per column
  std::vector<std::string> notes;
  std::optional<ReportRow> total;  // after the rows, before the notes
  TableLayout layout = TableLayout::Grid;
};

// The labels of one metric of the catalogue.
struct MetricLabels {
  std::string it;
  std::string en;
};

// Handed to every table builder.
struct TableContext {
  std::string currency;  // the report currency (meta.currency)
  std::map<std::string, MetricLabels, std::less<>> metric_labels;  // by metric key, the whole catalogue
  ReportLang lang = ReportLang::It;
};

// The context of a report in `lang` with `currency`: the labels of every
// metric of the catalogue under its key.
[[nodiscard]] TableContext new_table_context(std::string currency, ReportLang lang);

// A KeyValue table: columns "Voce"/"Valore" ("Field"/"Value" in English),
// widths 34 and 90; no rows, notes or total.
[[nodiscard]] ReportTable new_key_value_table(ReportLang lang, std::string sheet_name, std::string title);
// Appends the row (Text label, value).
void push_key_value_row(ReportTable& table, std::string label, ReportCell value);

// Drops "[", "]", ":", "*", "?", "/" and "\", trims Unicode white space and
// keeps the first 31 code points; an empty result is "Foglio".
[[nodiscard]] std::string sanitize_sheet_name(std::string_view name);
// Rewrites every table's sheet name, in order: sanitised, then made unique
// (ASCII letter case ignored) by " (2)", " (3)"... cutting the name so the
// whole stays within 31 code points.
void unique_sheet_names(std::span<ReportTable> tables);

// ---- text helpers shared by the builders

// The first n code points of a UTF-8 text (never a split character).
[[nodiscard]] std::string first_code_points(std::string_view text, std::size_t n);
// The number of code points of a UTF-8 text.
[[nodiscard]] std::size_t code_point_count(std::string_view text);
// Full Unicode lower-casing.
[[nodiscard]] std::string lower_text(std::string_view text);
// "label (CUR)": an amount's label with its currency.
[[nodiscard]] std::string with_currency(std::string_view label, std::string_view currency);
// A quotient (a rate, a ratio, an average) at the two places the report's
// number formats show: division leaves up to 28 places, which an accountant
// reads as noise. Sums, amounts and prices stay exact.
inline constexpr std::uint32_t kShownPlaces = 2;
[[nodiscard]] core::Decimal shown(const core::Decimal& quotient);
[[nodiscard]] std::optional<core::Decimal> shown(const std::optional<core::Decimal>& quotient);
// The decimal with trailing fractional zeros removed, plain digits, "." as
// separator, a leading minus for a negative value, never "-0".
[[nodiscard]] std::string plain_decimal(const core::Decimal& d);

}  // namespace kavro::reports
