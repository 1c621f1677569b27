// XLSX (and XLSM): SpreadsheetML parts in a ZIP archive.
#include <charconv>
#include <map>

#include "kavro/connectors/importers/workbook/workbook.hpp"
#include "kavro/connectors/importers/workbook/xml_stream.hpp"
#include "kavro/connectors/importers/workbook/zip_archive.hpp"

namespace kavro::connectors::importers::workbook {

namespace {

constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

struct Relationship {
  std::string type;
  std::string target;
};

// Parses a .rels part into id → relationship.
class RelsHandler final : public XmlHandler {
 public:
  std::map<std::string, Relationship> rels;
  void start(XmlName name, const char** attrs) override {
    if (name.local != "Relationship") return;
    const char* id = xml_attr(attrs, "Id");
    const char* target = xml_attr(attrs, "Target");
    const char* type = xml_attr(attrs, "Type");
    if (id == nullptr || target == nullptr) return;
    rels[id] = {type != nullptr ? type : "", target};
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
};

// Runs `handler` over entry `name`. Nothing when the entry is absent.
std::optional<std::expected<void, std::string>> parse_entry(ZipArchive& zip, std::string_view name,
                                                            XmlHandler& handler, XmlStream* external = nullptr) {
  XmlStream own(handler);
  XmlStream& xml = external != nullptr ? *external : own;
  std::string xml_error;
  auto streamed = zip.stream(name, [&](std::string_view chunk) { return xml.feed(chunk); });
  if (!streamed) return std::nullopt;
  if (!*streamed) return std::unexpected(streamed->error());
  auto done = xml.finish();
  if (!done) return std::unexpected(std::string(name) + ": " + done.error());
  return std::expected<void, std::string>();
}

bool truthy(const char* v) { return v != nullptr && (std::string_view(v) == "1" || std::string_view(v) == "true"); }

struct SheetRef {
  std::string name;
  std::string rel_id;
};

class WorkbookHandler final : public XmlHandler {
 public:
  std::vector<SheetRef> sheets;
  bool date1904 = false;
  void start(XmlName name, const char** attrs) override {
    if (name.local == "workbookPr") {
      date1904 = truthy(xml_attr(attrs, "date1904"));
    } else if (name.local == "sheet") {
      const char* sheet_name = xml_attr(attrs, "name");
      const char* id = nullptr;
      for (const char** a = attrs; a[0] != nullptr; a += 2) {
        const std::string_view full(a[0]);
        if (full.size() > kRelNs.size() && full.substr(0, kRelNs.size()) == kRelNs && full.ends_with("|id")) {
          id = a[1];
        }
      }
      if (id == nullptr) id = xml_attr(attrs, "id");
      if (sheet_name != nullptr && id != nullptr) sheets.push_back({sheet_name, id});
    }
  }
  void end(XmlName) override {}
  void text(std::string_view) override {}
};

class SharedStringsHandler final : public XmlHandler {
 public:
  explicit SharedStringsHandler(std::uint64_t max_items) : max_items_(max_items) {}
  std::vector<std::string> items;
  bool too_many = false;
  void start(XmlName name, const char**) override {
    if (name.local == "si") {
      current_.clear();
      in_si_ = true;
    } else if (name.local == "rPh") {
      ++phonetic_;
    } else if (name.local == "t" && in_si_ && phonetic_ == 0) {
      in_t_ = true;
    }
  }
  void end(XmlName name) override {
    if (name.local == "si") {
      in_si_ = false;
      if (items.size() >= max_items_) {
        too_many = true;
        return;
      }
      items.push_back(std::move(current_));
      current_.clear();
    } else if (name.local == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (name.local == "t") {
      in_t_ = false;
    }
  }
  void text(std::string_view data) override {
    if (in_t_) current_.append(data);
  }

 private:
  std::uint64_t max_items_;
  std::string current_;
  bool in_si_ = false;
  bool in_t_ = false;
  int phonetic_ = 0;
};

// Number-format kinds per cell format index: 0 plain, 1 date, 2 elapsed time.
class StylesHandler final : public XmlHandler {
 public:
  std::vector<std::uint8_t> xf_kinds;
  void start(XmlName name, const char** attrs) override {
    if (name.local == "numFmt") {
      const char* id = xml_attr(attrs, "numFmtId");
      const char* code = xml_attr(attrs, "formatCode");
      if (id != nullptr && code != nullptr) {
        bool elapsed = false;
        const bool date = is_date_format(code, elapsed);
        custom_[parse_u32(id)] = date ? (elapsed ? 2 : 1) : 0;
      }
    } else if (name.local == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (name.local == "xf" && in_cell_xfs_) {
      const char* id = xml_attr(attrs, "numFmtId");
      const std::uint32_t fmt = id != nullptr ? parse_u32(id) : 0;
      std::uint8_t kind = 0;
      if (const auto it = custom_.find(fmt); it != custom_.end()) {
        kind = it->second;
      } else {
        bool elapsed = false;
        if (is_builtin_date_format(fmt, elapsed)) kind = elapsed ? 2 : 1;
      }
      xf_kinds.push_back(kind);
    }
  }
  void end(XmlName name) override {
    if (name.local == "cellXfs") in_cell_xfs_ = false;
  }
  void text(std::string_view) override {}

 private:
  static std::uint32_t parse_u32(std::string_view s) {
    std::uint32_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
  }
  std::map<std::uint32_t, std::uint8_t> custom_;
  bool in_cell_xfs_ = false;
};

// Parses "AB12" into 0-based column and row; false when it is not a reference.
bool parse_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row) {
  std::size_t i = 0;
  std::uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    const char ch = static_cast<char>(ref[i] & ~0x20);
    c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
    if (c > 0xFFFFFF) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  std::uint64_t r = 0;
  for (; i < ref.size(); ++i) {
    if (ref[i] < '0' || ref[i] > '9') return false;
    r = r * 10 + static_cast<std::uint64_t>(ref[i] - '0');
    if (r > 0xFFFFFFFF) return false;
  }
  if (r == 0) return false;
  col = static_cast<std::uint32_t>(c - 1);
  row = static_cast<std::uint32_t>(r - 1);
  return true;
}

class SheetHandler final : public XmlHandler {
 public:
  SheetHandler(SheetCollector& cells, const std::vector<std::string>& strings,
               const std::vector<std::uint8_t>& xf_kinds, bool date1904, XmlStream*& stream)
      : cells_(cells), strings_(strings), xf_kinds_(xf_kinds), date1904_(date1904), stream_(stream) {}

  void start(XmlName name, const char** attrs) override {
    const std::string_view n = name.local;
    if (n == "row") {
      const char* r = xml_attr(attrs, "r");
      std::uint32_t parsed = 0;
      if (r != nullptr && std::from_chars(r, r + std::char_traits<char>::length(r), parsed).ec == std::errc() &&
          parsed > 0) {
        row_ = parsed - 1;
      } else {
        row_ = started_row_ ? row_ + 1 : 0;
      }
      started_row_ = true;
      next_col_ = 0;
    } else if (n == "c") {
      in_cell_ = true;
      value_.clear();
      type_.clear();
      style_ = 0;
      has_value_ = false;
      const char* r = xml_attr(attrs, "r");
      std::uint32_t col = next_col_;
      std::uint32_t row = row_;
      if (r == nullptr || !parse_ref(r, col, row)) {
        col = next_col_;
        row = row_;
      }
      col_ = col;
      cell_row_ = row;
      if (const char* t = xml_attr(attrs, "t")) type_ = t;
      if (const char* s = xml_attr(attrs, "s")) {
        std::from_chars(s, s + std::char_traits<char>::length(s), style_);
      }
    } else if (in_cell_ && (n == "v" || (n == "t" && in_inline_ && phonetic_ == 0))) {
      collecting_ = true;
      has_value_ = true;
    } else if (n == "is") {
      in_inline_ = true;
    } else if (n == "rPh") {
      ++phonetic_;
    }
  }

  void end(XmlName name) override {
    const std::string_view n = name.local;
    if (n == "v" || n == "t") {
      collecting_ = false;
    } else if (n == "is") {
      in_inline_ = false;
    } else if (n == "rPh") {
      if (phonetic_ > 0) --phonetic_;
    } else if (n == "c") {
      in_cell_ = false;
      next_col_ = col_ + 1;
      if (has_value_ && !cells_.add(cell_row_, col_, value())) {
        if (stream_ != nullptr) stream_->stop();
        failed_ = true;
      }
    }
  }

  void text(std::string_view data) override {
    if (collecting_) value_.append(data);
  }

  [[nodiscard]] bool failed() const { return failed_; }

 private:
  CellValue value() {
    CellValue v;
    if (type_ == "s") {
      std::size_t index = 0;
      const auto [p, ec] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
      if (ec == std::errc() && index < strings_.size()) {
        v.kind = CellValue::Kind::Text;
        v.text = strings_[index];
      }
    } else if (type_ == "str" || type_ == "inlineStr") {
      v.kind = CellValue::Kind::Text;
      v.text = std::move(value_);
    } else if (type_ == "b") {
      v.kind = CellValue::Kind::Bool;
      v.boolean = value_ == "1" || value_ == "true";
    } else if (type_ == "e") {
      v.kind = CellValue::Kind::Error;
    } else if (type_ == "d") {
      v.kind = CellValue::Kind::IsoDateTime;
      v.text = std::move(value_);
    } else {
      double number = 0;
      const std::string_view s = value_;
      const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
      if (ec != std::errc() || p != s.data() + s.size()) {
        if (!s.empty()) {
          v.kind = CellValue::Kind::Text;
          v.text = std::move(value_);
        }
        return v;
      }
      const std::uint8_t kind = style_ < xf_kinds_.size() ? xf_kinds_[style_] : 0;
      if (kind == 1) {
        v.kind = CellValue::Kind::DateTime;
        v.number = date1904_ ? number + 1462 : number;
      } else if (kind == 2) {
        v.kind = CellValue::Kind::Duration;
        v.number = number;
      } else {
        v.kind = CellValue::Kind::Float;
        v.number = number;
      }
    }
    return v;
  }

  SheetCollector& cells_;
  const std::vector<std::string>& strings_;
  const std::vector<std::uint8_t>& xf_kinds_;
  bool date1904_;
  XmlStream*& stream_;
  std::uint32_t row_ = 0;
  bool started_row_ = false;
  std::uint32_t next_col_ = 0;
  std::uint32_t col_ = 0;
  std::uint32_t cell_row_ = 0;
  std::size_t style_ = 0;
  std::string type_;
  std::string value_;
  bool in_cell_ = false;
  bool in_inline_ = false;
  bool collecting_ = false;
  bool has_value_ = false;
  int phonetic_ = 0;
  bool failed_ = false;
};

class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(ZipArchive zip, const Limits& limits, std::string workbook_path)
      : zip_(std::move(zip)), limits_(limits), workbook_path_(std::move(workbook_path)) {}

  std::expected<void, std::string> load() {
    WorkbookHandler wb;
    auto parsed = parse_entry(zip_, workbook_path_, wb);
    if (!parsed) return std::unexpected("manca " + workbook_path_);
    if (!*parsed) return std::unexpected(parsed->error());
    sheets_ = std::move(wb.sheets);
    date1904_ = wb.date1904;
    const std::size_t slash = workbook_path_.rfind('/');
    const std::string rels_path = (slash == std::string::npos ? std::string() : workbook_path_.substr(0, slash + 1)) +
                                  "_rels/" + workbook_path_.substr(slash == std::string::npos ? 0 : slash + 1) +
                                  ".rels";
    RelsHandler rels;
    if (auto r = parse_entry(zip_, rels_path, rels); r && !*r) return std::unexpected(r->error());
    rels_ = std::move(rels.rels);
    return {};
  }

  SheetSearch sheet_with_rows(std::size_t skip) override {
    std::vector<std::string> strings;
    std::vector<std::uint8_t> xf_kinds;
    for (const auto& [id, rel] : rels_) {
      const std::string path = resolve_part(workbook_path_, rel.target);
      if (rel.type.ends_with("/sharedStrings")) {
        SharedStringsHandler sst(limits_.max_cells);
        auto r = parse_entry(zip_, path, sst);
        if (r && !*r) return std::unexpected(r->error());
        if (sst.too_many) return std::unexpected(std::string("troppe stringhe condivise"));
        strings = std::move(sst.items);
      } else if (rel.type.ends_with("/styles")) {
        StylesHandler styles;
        auto r = parse_entry(zip_, path, styles);
        if (r && !*r) return std::unexpected(r->error());
        xf_kinds = std::move(styles.xf_kinds);
      }
    }
    for (const auto& sheet : sheets_) {
      const auto rel = rels_.find(sheet.rel_id);
      if (rel == rels_.end()) continue;
      const std::string path = resolve_part(workbook_path_, rel->second.target);
      SheetCollector cells(limits_);
      XmlStream* stream = nullptr;
      SheetHandler handler(cells, strings, xf_kinds, date1904_, stream);
      XmlStream xml(handler);
      stream = &xml;
      auto r = parse_entry(zip_, path, handler, &xml);
      if (handler.failed()) return std::unexpected(cells.limit_error());
      if (!r) continue;
      if (!*r) {
        // A broken archive entry is fatal; a sheet whose XML is unreadable is skipped.
        if (!xml.error().empty()) continue;
        return std::unexpected(r->error());
      }
      auto grid = cells.build();
      if (!grid) return std::unexpected(grid.error());
      if (grid->empty()) continue;
      if (skip == 0) return NamedGrid{sheet.name, std::move(*grid), cells.take_number_cells()};
      --skip;
    }
    return std::optional<NamedGrid>();
  }

 private:
  ZipArchive zip_;
  const Limits& limits_;
  std::string workbook_path_;
  std::vector<SheetRef> sheets_;
  std::map<std::string, Relationship> rels_;
  bool date1904_ = false;
};

}  // namespace

Opened open_xlsx(std::string_view bytes, const Limits& limits) {
  auto zip = ZipArchive::open(bytes, limits);
  if (!zip) return std::unexpected(zip.error());
  std::string workbook_path;
  RelsHandler root;
  if (auto r = parse_entry(*zip, "_rels/.rels", root); r && *r) {
    for (const auto& [id, rel] : root.rels) {
      if (rel.type.ends_with("/officeDocument")) workbook_path = resolve_part("", rel.target);
    }
  }
  if (workbook_path.empty()) workbook_path = "xl/workbook.xml";
  if (!workbook_path.ends_with(".xml") || !zip->has(workbook_path)) {
    return std::unexpected(std::string("non è un file XLSX (manca xl/workbook.xml)"));
  }
  auto book = std::make_unique<XlsxWorkbook>(std::move(*zip), limits, workbook_path);
  if (auto loaded = book->load(); !loaded) return std::unexpected(loaded.error());
  return book;
}

}  // namespace kavro::connectors::importers::workbook
