// XLS: the binary BIFF workbook in a compound file, read with FreeXL. FreeXL
// opens files by path only, so the bytes are handed over through an anonymous
// memory file that never touches the disk.
#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kavro/connectors/importers/workbook/workbook.hpp"

namespace kavro::connectors::importers::workbook {

namespace {

constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// FreeXL writes dates as 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM:SS' or 'HH:MM:SS';
// they become the text a date-time serial gets.
std::string date_text(std::string_view s, int type) {
  if (type == FREEXL_CELL_TIME) return "1899.12.31 " + std::string(s);
  std::string out(s.substr(0, 10));
  for (char& c : out) {
    if (c == '-') c = '.';
  }
  out += type == FREEXL_CELL_DATE ? std::string(" 00:00:00") : " " + std::string(s.substr(std::min<std::size_t>(11, s.size())));
  return out;
}

class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(const void* handle, const Limits& limits) : handle_(handle), limits_(limits) {}
  ~XlsWorkbook() override { freexl_close(handle_); }
  XlsWorkbook(const XlsWorkbook&) = delete;
  XlsWorkbook& operator=(const XlsWorkbook&) = delete;

  SheetSearch first_sheet_with_rows() override {
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
      return std::unexpected(std::string("elenco dei fogli non leggibile"));
    }
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
      const auto index = static_cast<unsigned short>(i);
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, index, &name) != FREEXL_OK) continue;
      if (freexl_select_active_worksheet(handle_, index) != FREEXL_OK) continue;
      unsigned int rows = 0;
      unsigned short columns = 0;
      if (freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) continue;
      if (static_cast<std::uint64_t>(rows) * columns > 4 * limits_.max_cells) {
        return std::unexpected(std::string("il foglio supera il limite di celle"));
      }
      SheetCollector cells(limits_);
      for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < columns; ++c) {
          FreeXL_CellValue cell;
          if (freexl_get_cell_value(handle_, r, c, &cell) != FREEXL_OK) continue;
          CellValue v;
          switch (cell.type) {
            case FREEXL_CELL_INT:
              v.kind = CellValue::Kind::Int;
              v.integer = cell.value.int_value;
              break;
            case FREEXL_CELL_DOUBLE:
              v.kind = CellValue::Kind::Float;
              v.number = cell.value.double_value;
              break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
              if (cell.value.text_value == nullptr) continue;
              v.kind = CellValue::Kind::Text;
              v.text = cell.value.text_value;
              break;
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
              if (cell.value.text_value == nullptr) continue;
              v.kind = CellValue::Kind::IsoDateTime;
              v.text = date_text(cell.value.text_value, cell.type);
              break;
            default:
              continue;
          }
          if (!cells.add(r, c, v)) return std::unexpected(cells.limit_error());
        }
      }
      auto grid = cells.build();
      if (!grid) return std::unexpected(grid.error());
      if (!grid->empty()) return NamedGrid{name != nullptr ? name : "", std::move(*grid)};
    }
    return std::optional<NamedGrid>();
  }

 private:
  const void* handle_;
  const Limits& limits_;
};

}  // namespace

Opened open_xls(std::string_view bytes, const Limits& limits) {
  if (bytes.substr(0, kCompoundSignature.size()) != kCompoundSignature) {
    return std::unexpected(std::string("non è un file XLS (firma del file composto assente)"));
  }
  const int fd = memfd_create("kavro-xls", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("memoria temporanea non disponibile: ") + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("memoria temporanea non scrivibile: ") + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const void* handle = nullptr;
  const int rc = freexl_open(path.c_str(), &handle);
  if (rc != FREEXL_OK) {
    if (handle != nullptr) freexl_close(handle);
    return std::unexpected("file XLS non valido (errore FreeXL " + std::to_string(rc) + ")");
  }
  unsigned int password = 0;
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
    freexl_close(handle);
    return std::unexpected(std::string("file XLS protetto da password"));
  }
  return std::make_unique<XlsWorkbook>(handle, limits);
}

}  // namespace kavro::connectors::importers::workbook
