// XLS: the binary BIFF workbook in a compound file, read with FreeXL. FreeXL
// opens files by path only, so the bytes are handed over through an anonymous
// memory file that never touches the disk. FreeXL is a C parser with a record
// of memory faults on malformed files, so it runs in a child process: a fault
// there ends the child, never the caller, and the child only sends back the
// finished grid.
#include <freexl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "kavro/connectors/importers/workbook/workbook.hpp"

namespace kavro::connectors::importers::workbook {

namespace {

// None of the eight bytes is zero, so the string_view built from the literal has size 8 and
// open_xls compares exactly these bytes.
constexpr std::string_view kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// FreeXL writes dates as 'YYYY-MM-DD', 'YYYY-MM-DD HH:MM:SS' or 'HH:MM:SS';
// they become the text a date-time serial gets.
std::string date_text(std::string_view s, int type) {
  // A time has no day of its own, so it gets a fixed one: '10:30:00' becomes '1899.12.31
  // 10:30:00'.
  if (type == FREEXL_CELL_TIME) return "1899.12.31 " + std::string(s);
  std::string out(s.substr(0, 10));
  for (char& c : out) {
    if (c == '-') c = '.';
  }
  // '2024-03-05' becomes '2024.03.05 00:00:00' and '2024-03-05 14:30:00' becomes '2024.03.05
  // 14:30:00'. The std::min keeps substr from throwing on a text shorter than 11 characters; the
  // time part is then empty.
  out += type == FREEXL_CELL_DATE ? std::string(" 00:00:00") : " " + std::string(s.substr(std::min<std::size_t>(11, s.size())));
  return out;
}

// Owns an open FreeXL handle and closes it on destruction. Copying is deleted because two owners
// would close the same handle twice. The limits are held by reference and must outlive the object.
class FreeXlBook {
 public:
  FreeXlBook(const void* handle, const Limits& limits) : handle_(handle), limits_(limits) {}
  ~FreeXlBook() { freexl_close(handle_); }
  FreeXlBook(const FreeXlBook&) = delete;
  FreeXlBook& operator=(const FreeXlBook&) = delete;

  // Walks the sheets in file order and returns the first one with content after passing over
  // `skip` such sheets. Sheets that are empty or can't be opened don't count: with sheets A
  // (empty), B and C filled, skip 1 gives C.
  SheetSearch sheet_with_rows(std::size_t skip) {
    unsigned int count = 0;
    if (freexl_get_info(handle_, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) {
      return std::unexpected(std::string("elenco dei fogli non leggibile"));
    }
    // FreeXL takes a 16-bit sheet index. Without the 0xFFFF bound the cast below would wrap and
    // read the first sheets again.
    for (unsigned int i = 0; i < count && i <= 0xFFFF; ++i) {
      const auto index = static_cast<unsigned short>(i);
      const char* name = nullptr;
      if (freexl_get_worksheet_name(handle_, index, &name) != FREEXL_OK) continue;
      // Dimensions and cell reads refer to the active sheet, so the selection has to come before
      // them.
      if (freexl_select_active_worksheet(handle_, index) != FREEXL_OK) continue;
      unsigned int rows = 0;
      unsigned short columns = 0;
      if (freexl_worksheet_dimensions(handle_, &rows, &columns) != FREEXL_OK) continue;
      // Bounds the two loops below by the declared size before they start. The product is taken in
      // 64 bits so it can't wrap. With max_cells at 1000000, a sheet of 65536 by 256 declares
      // 16777216 positions, over the 4000000 allowed, and is refused.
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
              // Inside the switch, continue goes on with the next column, so a text cell without a
              // pointer is left out of the grid.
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
          // A cell refused by the collector ends the whole search with an error; no shortened grid
          // is returned.
          if (!cells.add(r, c, v)) return std::unexpected(cells.limit_error());
        }
      }
      auto grid = cells.build();
      if (!grid) return std::unexpected(grid.error());
      if (grid->empty()) continue;
      if (skip == 0) return NamedGrid{name != nullptr ? name : "", std::move(*grid), cells.take_number_cells()};
      --skip;
    }
    // Running out of sheets is not an error: the result holds an empty optional, which encode
    // sends as status 1.
    return std::optional<NamedGrid>();
  }

 private:
  const void* handle_;
  const Limits& limits_;
};


// Runs in the child. It copies the workbook into a memory file, opens it with FreeXL and searches
// the sheets. Locals are destroyed in reverse order, so `book` closes the FreeXL handle before
// `closer` closes the descriptor.
SheetSearch read_in_process(std::string_view bytes, const Limits& limits, std::size_t skip) {
  const int fd = memfd_create("kavro-xls", MFD_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("memoria temporanea non disponibile: ") + std::strerror(errno));
  struct FdCloser {
    int fd;
    ~FdCloser() { close(fd); }
  } closer{fd};
  std::size_t written = 0;
  // write may take fewer bytes than offered, so the loop continues from what was accepted.
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("memoria temporanea non scrivibile: ") + std::strerror(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  // Opening this path gives a new file description that starts at offset 0, so the position left
  // by the writes above doesn't matter. The descriptor must stay open until FreeXL has opened the
  // path.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const void* handle = nullptr;
  const int rc = freexl_open(path.c_str(), &handle);
  if (rc != FREEXL_OK) {
    if (handle != nullptr) freexl_close(handle);
    return std::unexpected("file XLS non valido (errore FreeXL " + std::to_string(rc) + ")");
  }
  unsigned int password = 0;
  // `book` doesn't own the handle yet, so this early return has to close it.
  if (freexl_get_info(handle, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED) {
    freexl_close(handle);
    return std::unexpected(std::string("file XLS protetto da password"));
  }
  FreeXlBook book(handle, limits);
  return book.sheet_with_rows(skip);
}


// The child's answer on the pipe: a status byte (0 found, 1 no sheet with
// rows, 2 error), then length-prefixed texts: the sheet name and, row by row,
// the cell count and cells; or the error text.
void put_u32(std::string& out, std::uint64_t v) {
  // Low byte first, whatever the host order: 258 is sent as 02 01 00 00. Decoder::u32 reverses
  // this.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view s) {
  put_u32(out, s.size());
  out.append(s);
}

// The field order must match decode step by step. A sheet named 'A' with the single number cell
// '1' takes 31 bytes: status 1, name 5, row count 4, cell count 4, cell text 5, number count 4,
// and its row and column 8.
std::string encode(const SheetSearch& result) {
  std::string out;
  if (!result) {
    out.push_back(2);
    put_text(out, result.error());
  } else if (!*result) {
    out.push_back(1);
  } else {
    out.push_back(0);
    put_text(out, (*result)->sheet);
    put_u32(out, (*result)->rows.size());
    for (const auto& row : (*result)->rows) {
      put_u32(out, row.size());
      for (const auto& cell : row) put_text(out, cell);
    }
    put_u32(out, (*result)->number_cells.size());
    for (const NumberCell& n : (*result)->number_cells) {
      put_u32(out, n.row);
      put_u32(out, n.column);
    }
  }
  return out;
}

// Reads the child's answer front to back. pos_ moves only after a length check and so never passes
// the end, which keeps the subtractions from data_.size() from wrapping.
class Decoder {
 public:
  explicit Decoder(std::string_view data) : data_(data) {}
  bool u32(std::uint32_t& v) {
    if (data_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data_[pos_ + static_cast<std::size_t>(i)]);
    pos_ += 4;
    return true;
  }
  // The view points into the answer buffer and is valid only as long as that buffer; the
  // std::string overload copies.
  bool text(std::string_view& s) {
    std::uint32_t n = 0;
    if (!u32(n) || data_.size() - pos_ < n) return false;
    s = data_.substr(pos_, n);
    pos_ += n;
    return true;
  }
  bool text(std::string& s) {
    std::string_view view;
    if (!text(view)) return false;
    s.assign(view);
    return true;
  }
  bool byte(std::uint8_t& b) {
    if (pos_ >= data_.size()) return false;
    b = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  [[nodiscard]] bool done() const { return pos_ == data_.size(); }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Rebuilds the grid in the parent. The child may have been damaged by the file it parsed, so its
// counts and positions are checked before use, and a mismatch rejects the whole answer.
SheetSearch decode(std::string_view data, const Limits& limits) {
  const std::string broken = "risposta del lettore XLS non valida";
  Decoder in(data);
  std::uint8_t status = 0;
  if (!in.byte(status)) return std::unexpected(broken);
  if (status == 1) return std::optional<NamedGrid>();
  if (status == 2) {
    std::string error;
    if (!in.text(error)) return std::unexpected(broken);
    return std::unexpected(error);
  }
  NamedGrid grid;
  std::uint32_t rows = 0;
  // The row count is bounded before reserve, so a corrupt count can't request a huge allocation.
  if (status != 0 || !in.text(grid.sheet) || !in.u32(rows) || rows > limits.max_cells) return std::unexpected(broken);
  std::uint64_t cells = 0;
  grid.rows.reserve(rows);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint32_t n = 0;
    if (!in.u32(n) || (cells += n) > limits.max_cells) return std::unexpected(broken);
    for (std::uint32_t c = 0; c < n; ++c) {
      std::string_view cell;
      if (!in.text(cell)) return std::unexpected(broken);
      grid.rows.append_cell(cell);
    }
    grid.rows.end_row();
  }
  std::uint32_t numbers = 0;
  // A number position refers to a cell, so there can't be more of them than cells received.
  if (!in.u32(numbers) || numbers > cells) return std::unexpected(broken);
  grid.number_cells.reserve(numbers);
  for (std::uint32_t k = 0; k < numbers; ++k) {
    NumberCell n{};
    // The row is tested before it is used as an index for the column test; the order of the
    // conditions matters.
    if (!in.u32(n.row) || !in.u32(n.column) || n.row >= grid.rows.size() || n.column >= grid.rows[n.row].size()) {
      return std::unexpected(broken);
    }
    grid.number_cells.push_back(n);
  }
  if (!in.done()) return std::unexpected(broken);
  return grid;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Keeps no parser state between calls: each sheet_with_rows call forks a new child that reads the
// workbook from the start. bytes_ and limits_ are borrowed and must outlive the object.
class XlsWorkbook final : public Workbook {
 public:
  XlsWorkbook(std::string_view bytes, const Limits& limits) : bytes_(bytes), limits_(limits) {}

  SheetSearch sheet_with_rows(std::size_t skip) override {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("canale verso il lettore XLS non disponibile: " + std::string(std::strerror(errno)));
    // The child inherits a copy of the address space, so bytes_ and limits_ are usable there
    // without being sent.
    const pid_t child = fork();
    if (child < 0) {
      close(fds[0]);
      close(fds[1]);
      return std::unexpected("lettore XLS non avviabile: " + std::string(std::strerror(errno)));
    }
    if (child == 0) {
      close(fds[0]);
      // Bound the child's time; its memory too where no sanitizer maps shadow memory.
      rlimit cpu{60, 60};
      setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
      rlimit as{4ULL << 30, 4ULL << 30};
      setrlimit(RLIMIT_AS, &as);
#endif
      // Errors that the reader reports travel as status 2 with exit code 0. A nonzero exit means
      // the answer couldn't be written.
      const std::string answer = encode(read_in_process(bytes_, limits_, skip));
      // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
      // otherwise run or be flushed twice.
      _exit(write_all(fds[1], answer) ? 0 : 1);
    }
    // The parent must drop its own write end, or read would never report end of file and the loop
    // below would hang.
    close(fds[1]);
    std::string answer;
    char buffer[65536];
    bool too_big = false;
    // The pipe is drained before waitpid. Waiting first would deadlock on an answer larger than
    // the pipe's buffer, with the child blocked in write.
    for (;;) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (answer.size() + static_cast<std::size_t>(n) > limits_.max_entry_bytes) {
        too_big = true;
        break;
      }
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (too_big) kill(child, SIGKILL);
    int status = 0;
    // Also reached after the kill, so the child is reaped and leaves no zombie.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (too_big) return std::unexpected(std::string("il foglio XLS è troppo grande"));
    // Covers a child ended by a signal, such as a memory fault or the CPU limit, as well as a
    // failed write. The answer may be incomplete then and is not decoded.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::unexpected(std::string("file XLS non valido (lettura interrotta)"));
    }
    return decode(answer, limits_);
  }

 private:
  std::string_view bytes_;
  const Limits& limits_;
};

}  // namespace

Opened open_xls(std::string_view bytes, const Limits& limits) {
  // substr shortens to the available bytes, so input under eight bytes, even empty, simply
  // compares unequal.
  if (bytes.substr(0, kCompoundSignature.size()) != kCompoundSignature) {
    return std::unexpected(std::string("non è un file XLS (firma del file composto assente)"));
  }
  return std::make_unique<XlsWorkbook>(bytes, limits);
}

}  // namespace kavro::connectors::importers::workbook
