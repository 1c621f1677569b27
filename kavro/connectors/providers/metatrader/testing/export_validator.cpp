/*
 * Checks an export folder byte by byte against the layout expected of its writer and returns the
 * deviations as texts. validate_export starts with account.json, which settles the writer and the
 * money decimals, then reads symbols.csv, whose rows fill the map of price digits per symbol. That
 * map must be filled before the other tables are checked, since their price cells are judged by
 * it. Each table goes through check_csv, which uses read_lines to cut the file and split_line to
 * cut the row. All of them append to one shared issues list, so a single run reports many
 * deviations.
 */
#include "kavro/connectors/providers/metatrader/testing/export_validator.hpp"

#include <fstream>
#include <map>
#include <system_error>

#include "kavro/core/json/parse.hpp"

namespace kavro::connectors::metatrader::testing {
namespace {

// How a column is written.
enum class Cell { Int, Text, Enum, Vol8, Price, Money, Dec8, PointOwn, Any };

struct Column {
  std::string_view name;
  Cell cell;
};

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // An unreadable file gives nullopt while an empty one gives an empty string, so callers can tell
  // "missing" from "no content".
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A lone "-", an empty text and a leading "+" are refused; leading zeros are accepted.
bool is_int(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// -?digits.digits with exactly `digits` decimals (none: no point).
bool is_fixed(std::string_view s, int digits) {
  // With two digits "-1.25" passes, while "1.5", "1.250" and ".25" fail: the count is exact and a
  // digit must stand before the point.
  if (s.starts_with('-')) s.remove_prefix(1);
  const std::size_t dot = s.find('.');
  if (digits == 0) return dot == std::string_view::npos && is_int(s);
  if (dot == std::string_view::npos || dot == 0) return false;
  if (!is_int(s.substr(0, dot))) return false;
  const std::string_view frac = s.substr(dot + 1);
  if (static_cast<int>(frac.size()) != digits) return false;
  return is_int(frac);
}

// The fallback for prices whose symbol has no known digits: it takes 0 to 8 decimals, so it still
// refuses exponents, stray text and longer fractions.
bool is_any_fixed(std::string_view s) {
  for (int d = 0; d <= 8; ++d) {
    if (is_fixed(s, d)) return true;
  }
  return false;
}

// A line's cells as written, with the quoting checked: a quoted cell must
// need its quotes, an unquoted one may hold no quote.
std::vector<std::string> split_line(std::string_view line, std::vector<std::string>& issues, const std::string& where) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    std::string cell;
    if (i < line.size() && line[i] == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) {
          issues.push_back(where + ": quote left open");
          return out;
        }
        if (line[i] == '"') {
          // A doubled quote stands for one quote inside the cell and doesn't close it: the written
          // cell "a""b" between its outer quotes reads as a"b.
          if (i + 1 < line.size() && line[i + 1] == '"') {
            cell += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        cell += line[i++];
      }
      // Only a comma, a quote, CR or LF justifies quoting. The test runs on the unescaped content,
      // so a doubled quote counts as one.
      if (cell.find_first_of(",\"\r\n") == std::string::npos) issues.push_back(where + ": quoted without need: " + cell);
      if (i < line.size() && line[i] != ',') issues.push_back(where + ": text after a closing quote");
    } else {
      const std::size_t end = line.find(',', i);
      cell = std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      if (cell.find('"') != std::string::npos) issues.push_back(where + ": unquoted cell with a quote: " + cell);
      i = end == std::string_view::npos ? line.size() : end;
    }
    out.push_back(std::move(cell));
    // Tested before stepping over the comma, so a trailing comma yields one more, empty cell: "a,"
    // gives two cells and an empty line gives one.
    if (i >= line.size()) return out;
    ++i;  // the comma
  }
}

// The file's lines (CR LF each, the last too), or the issues that stop reading it.
std::optional<std::vector<std::string>> read_lines(const fs::path& p, std::vector<std::string>& issues) {
  auto text = read_file(p);
  if (!text) {
    issues.push_back(p.filename().string() + ": missing");
    return std::nullopt;
  }
  std::string_view t = *text;
  // A UTF-8 byte order mark is accepted and dropped, otherwise it would become part of the first
  // header name.
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  std::vector<std::string> lines;
  // Quoted line breaks stay inside their line.
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // A doubled quote flips the flag twice and leaves it as it was, so no look-ahead is needed
    // here. split_line checks the quoting itself later.
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '\n') {
      if (current.empty() || current.back() != '\r') issues.push_back(p.filename().string() + ": a line ends without CR LF");
      // The CR was kept in current until now so the line ending could be checked; it goes before
      // the blank-line test, which would otherwise not see a bare CR LF as blank.
      if (!current.empty() && current.back() == '\r') current.pop_back();
      if (current.empty()) issues.push_back(p.filename().string() + ": blank line");
      lines.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  // Text after the last line break is reported but not returned as a line, so its cells are not
  // checked.
  if (!current.empty()) issues.push_back(p.filename().string() + ": the last line has no CR LF");
  return lines;
}

// names and cells are matched by position and must have the same length and order. forced_digits
// has two levels: an empty outer optional means none was given and the default of 8 applies, while
// an empty inner one means the digits are unknown and is_any_fixed decides.
void check_csv(const fs::path& p, std::span<const std::string_view> names, const std::vector<Cell>& cells,
               int money, const std::map<std::string, int, std::less<>>& digits, std::vector<std::string>& issues,
               std::vector<std::vector<std::string>>* rows_out = nullptr, std::string_view enum_prefix = {},
               std::optional<std::optional<int>> forced_digits = std::nullopt) {
  auto lines = read_lines(p, issues);
  if (!lines) return;
  const std::string file = p.parent_path().filename() == "rates" ? "rates/" + p.filename().string()
                                                                   : p.filename().string();
  if (lines->empty()) {
    issues.push_back(file + ": no header line");
    return;
  }
  std::string header;
  for (std::size_t i = 0; i < names.size(); ++i) header += (i ? "," : "") + std::string(names[i]);
  // A wrong header is reported but doesn't stop the check; the rows are still judged by the
  // expected column order.
  if ((*lines)[0] != header) issues.push_back(file + ": header is '" + (*lines)[0] + "', want '" + header + "'");
  for (std::size_t r = 1; r < lines->size(); ++r) {
    const std::string where = file + " line " + std::to_string(r + 1);
    auto row = split_line((*lines)[r], issues, where);
    if (row.size() != names.size()) {
      issues.push_back(where + ": " + std::to_string(row.size()) + " cells, want " + std::to_string(names.size()));
      // Cells are indexed by column below, so a row of the wrong width is dropped. It doesn't
      // reach rows_out either, which lets callers index those rows without a size check.
      continue;
    }
    // The price digits of the row's symbol (8 without one; any when unknown).
    std::optional<int> price_digits = forced_digits ? *forced_digits : std::optional<int>(8);
    // A pass of its own, so the digits are settled before a price cell is judged, wherever the
    // symbol column stands.
    for (std::size_t c = 0; c < names.size(); ++c) {
      if (names[c] == "symbol" && !row[c].empty()) {
        auto it = digits.find(row[c]);
        price_digits = it == digits.end() ? std::nullopt : std::optional<int>(it->second);
      }
    }
    // A symbols.csv row gives its own digits in the fourth cell, which overrides the lookup: with
    // 5 there, its price cells need five decimals, as in "0.00001".
    if (names[0] == "symbol" && cells[3] == Cell::Int && is_int(row[3])) price_digits = std::stoi(row[3]);
    for (std::size_t c = 0; c < names.size(); ++c) {
      const std::string& v = row[c];
      bool ok = true;
      switch (cells[c]) {
        case Cell::Int: ok = is_int(v); break;
        case Cell::Text: case Cell::Any: ok = true; break;
        case Cell::Enum: ok = !v.empty() && (enum_prefix.empty() || v.starts_with(enum_prefix) || v.starts_with("DEAL_")); break;
        case Cell::Vol8: case Cell::Dec8: ok = is_fixed(v, 8); break;
        case Cell::Money: ok = is_fixed(v, money); break;
        case Cell::Price: case Cell::PointOwn: ok = price_digits ? is_fixed(v, *price_digits) : is_any_fixed(v); break;
      }
      if (!ok) issues.push_back(where + ": " + std::string(names[c]) + " '" + v + "' not as written");
    }
    // Rows with badly written cells are handed over too, so callers must test a cell before
    // converting it.
    if (rows_out) rows_out->push_back(std::move(row));
  }
}

}  // namespace

std::vector<std::string> validate_export(const fs::path& folder, std::optional<Writer> writer) {
  std::vector<std::string> issues;
  auto text = read_file(folder / "account.json");
  if (!text) return {"account.json: missing"};
  std::string_view t = *text;
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  auto doc = core::json::parse(t);
  if (!doc || !doc->is_object()) return {"account.json: not a JSON object"};
  auto str = [&](std::string_view key) -> std::string {
    const auto* v = doc->find(key);
    return v && v->as_string() ? *v->as_string() : std::string();
  };
  // Without a writer, the platform picks the pair (anything but "MT5" counts as MT4) and the mere
  // presence of "exporter" picks E over S, whatever its value.
  if (!writer) {
    const bool mt5 = str("platform") == "MT5";
    const bool ea = doc->find("exporter") != nullptr;
    writer = mt5 ? (ea ? Writer::E5 : Writer::S5) : (ea ? Writer::E4 : Writer::S4);
  }
  // Layout: "{", one "  \"key\": value" member per line, "}", CR LF each.
  const auto keys = account_json_keys(*writer);
  if (!t.starts_with("{\r\n")) issues.emplace_back("account.json: does not open with { and CR LF");
  if (!t.ends_with("\r\n}\r\n")) issues.emplace_back("account.json: does not close with CR LF } CR LF");
  std::vector<std::string> written;
  std::size_t pos = t.find("\r\n") + 2;
  while (pos < t.size() && t.substr(pos, 1) != "}") {
    const std::size_t end = t.find("\r\n", pos);
    const std::string_view line = t.substr(pos, end - pos);
    if (!line.starts_with("  \"")) {
      issues.push_back("account.json: member line '" + std::string(line) + "'");
    } else {
      // Two spaces and a quote precede the key, so it starts at index 3: for "balance" the closing
      // quote is at 10, and 10 - 3 gives its 7 characters.
      written.emplace_back(line.substr(3, line.find('"', 3) - 3));
    }
    if (end == std::string_view::npos) break;
    pos = end + 2;
  }
  // Comparing whole vectors catches a missing, extra or misplaced key at once.
  if (written != std::vector<std::string>(keys.begin(), keys.end())) {
    std::string got;
    for (const auto& k : written) got += (got.empty() ? "" : ",") + k;
    issues.push_back("account.json: keys " + got + " are not the writer's " + std::to_string(keys.size()));
  }
  if (doc->find("complete") == nullptr || doc->find("complete")->as_bool() == nullptr ||
      !*doc->find("complete")->as_bool()) {
    issues.emplace_back("account.json: complete is not true");
  }
  for (auto key : {"balance", "credit", "equity", "margin", "margin_free", "profit"}) {
    const auto* v = doc->find(key);
    // Amounts must be JSON strings, not numbers. An absent one is skipped here, as the key
    // comparison covers it.
    if (v && !v->as_string()) issues.push_back(std::string("account.json: ") + key + " is not a string");
  }
  const bool mt5 = is_mt5(*writer);
  int money = 8;
  if (mt5) {
    const auto* d = doc->find("currency_digits");
    // At least two decimals even when the currency has fewer: 0 gives 2, 3 gives 3, and a missing
    // value gives 2.
    money = d && d->as_number() ? std::max(2, std::stoi(std::string(d->as_number()->lexeme()))) : 2;
  }

  // Symbols first: they give the price digits.
  using C = Cell;
  std::vector<std::vector<std::string>> symbol_rows;
  std::map<std::string, int, std::less<>> digits;
  // The digits map is still empty during this call, so each row relies on its own digits cell.
  check_csv(folder / "symbols.csv", symbols_columns(),
            {C::Text, C::Text, C::Text, C::Int, C::PointOwn, C::Dec8, C::PointOwn, C::Dec8, C::Dec8, C::Dec8, C::Dec8,
             C::Text, C::Text, C::Text, mt5 ? C::Enum : C::Int},
            money, digits, issues, &symbol_rows, mt5 ? "SYMBOL_CALC_MODE_" : "");
  for (const auto& r : symbol_rows) {
    // The integer test is repeated because check_csv passes on rows with faulty cells, and stoi
    // would throw on text without a number.
    if (is_int(r[3])) digits[r[0]] = std::stoi(r[3]);
  }
  if (mt5) {
    check_csv(folder / "deals.csv", deals_columns(),
              {C::Int, C::Int, C::Int, C::Int, C::Int, C::Enum, C::Enum, C::Enum, C::Text, C::Vol8, C::Price, C::Money,
               C::Money, C::Money, C::Money, C::Price, C::Price, C::Int, C::Text, C::Text},
              money, digits, issues);
    check_csv(folder / "orders.csv", orders_columns(),
              {C::Int, C::Int, C::Int, C::Int, C::Int, C::Enum, C::Enum, C::Enum, C::Text, C::Vol8, C::Vol8, C::Price,
               C::Price, C::Price, C::Price, C::Price, C::Int, C::Int, C::Int, C::Text},
              money, digits, issues);
    check_csv(folder / "positions.csv", positions_columns(),
              {C::Int, C::Int, C::Int, C::Int, C::Int, C::Enum, C::Text, C::Vol8, C::Price, C::Price, C::Price,
               C::Price, C::Money, C::Money, C::Int, C::Text},
              money, digits, issues);
  } else {
    // Both MT4 tables share one column list, so a change here affects history.csv and trades.csv
    // alike.
    const std::vector<Cell> mt4 = {C::Int,   C::Int,   C::Text,  C::Text, C::Vol8, C::Int,  C::Price, C::Int, C::Price,
                                   C::Price, C::Price, C::Dec8,  C::Dec8, C::Dec8, C::Int,  C::Text,  C::Int};
    check_csv(folder / "history.csv", mt4_orders_columns(), mt4, money, digits, issues);
    check_csv(folder / "trades.csv", mt4_orders_columns(), mt4, money, digits, issues);
  }
  std::error_code ec;
  // The index is optional: without it there is no issue and no bar file is opened.
  if (fs::exists(folder / "rates_index.csv", ec)) {
    std::vector<std::vector<std::string>> index;
    check_csv(folder / "rates_index.csv", rates_index_columns(), {C::Text, C::Text, C::Text, C::Int, C::Int, C::Int},
              money, digits, issues, &index);
    for (const auto& e : index) {
      if (!e[2].starts_with("rates\\")) {
        issues.push_back("rates_index.csv: file '" + e[2] + "' is not in rates\\");
        continue;
      }
      // Skips the 6 characters of the prefix and joins the rest as a path, so the backslash in the
      // index also works where it isn't a separator.
      const fs::path rates = folder / "rates" / e[2].substr(6);
      std::vector<std::vector<std::string>> bars;
      // Rates rows carry no symbol column: their digits are the symbol's.
      auto known = digits.find(e[0]);
      // An unknown symbol leaves this empty, and passing it wrapped in the outer optional makes
      // check_csv accept 0 to 8 decimals instead of applying its default of 8.
      const std::optional<int> sym_digits =
          known == digits.end() ? std::nullopt : std::optional<int>(known->second);
      check_csv(rates, rates_columns(), {C::Int, C::Price, C::Price, C::Price, C::Price, C::Int, C::Int, C::Int}, money,
                digits, issues, &bars, {}, std::optional<std::optional<int>>(sym_digits));
      // Compared as text with the index cell, so "0500" doesn't match 500 bars.
      if (!bars.empty() && std::to_string(bars.size()) != e[3]) {
        issues.push_back("rates_index.csv: " + e[2] + " has " + std::to_string(bars.size()) + " bars, index says " + e[3]);
      }
      // front and back need at least one row, hence the guard; the first and last cells are
      // compared with the index exactly as written.
      if (!bars.empty() && (bars.front()[0] != e[4] || bars.back()[0] != e[5])) {
        issues.push_back("rates_index.csv: " + e[2] + " first or last time differs from its file");
      }
    }
  }
  for (const auto& dir : {folder, folder / "rates"}) {
    fs::directory_iterator it(dir, ec);
    // A folder that can't be opened, such as an absent rates folder, is skipped without an issue.
    if (ec) continue;
    for (const auto& entry : it) {
      if (entry.path().extension() == ".tmp") issues.push_back("temporary file left: " + entry.path().filename().string());
    }
  }
  return issues;
}

}  // namespace kavro::connectors::metatrader::testing
