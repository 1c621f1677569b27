/*
 * Turns a path typed by the user and a report into a file on disk plus the record that describes
 * it. Both exports run in one order: the path is checked before report data is built, the report
 * is built without a trade limit, a writer turns it into bytes, and only then are the bytes saved
 * and recorded. Steps hand back std::expected, so the first failure ends the export with its own
 * error. The save goes through a temporary file in the target's folder, which is why a failed
 * write or rename leaves an earlier file as it was.
 */
#include "kavro/app/reports/export_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "kavro/app/events.hpp"
#include "kavro/app/reports/report_data.hpp"
#include "kavro/core/time.hpp"

namespace kavro::app {
namespace {

namespace fs = std::filesystem;

// Compares plain char values, so the bytes above 0x7F of a UTF-8 name are not taken for white
// space and the locale plays no part.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Folds only A to Z: "CSV" equals "csv" under every locale, and other bytes must match exactly.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Takes the number as an argument because the callers save errno before clean-up calls that may
// overwrite it.
std::string errno_text(int e) { return std::system_category().message(e); }

// 16 random hex digits for a temporary name no other export can pick.
std::string random_suffix() {
  // 8 bytes give the 16 digits, two per byte.
  std::array<unsigned char, 8> raw{};
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or hand back fewer bytes than asked, so the loop goes
  // on from what it already has.
  while (got < raw.size()) {
    const auto n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (got < raw.size()) {
    // No random source: the clock and the process still part two exports.
    const auto t = static_cast<std::uint64_t>(core::now_ms()) ^ (static_cast<std::uint64_t>(::getpid()) << 40);
    // The copy covers the whole array, so bytes from a partial random read are replaced as well; t
    // is 64 bits wide, the size of raw.
    std::memcpy(raw.data(), &t, raw.size());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // High half first: the byte 0xA7 becomes "a7".
  for (unsigned char c : raw) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// A rename changes the folder, not the file, so it survives a power cut only once the folder
// itself is synced. Failures are ignored here: the new file is already under its name by then.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string_view export_extension(core::ExportFormat format) {
  switch (format) {
    case core::ExportFormat::Pdf:
      return "pdf";
    case core::ExportFormat::Csv:
      return "csv";
    case core::ExportFormat::Xlsx:
      return "xlsx";
  }
  // Reached only by a value outside the three enumerators.
  return "csv";
}

// Works on the text first and asks the file system last. With Csv, " /out/Q1.txt " is trimmed,
// split into "/out" and "Q1.txt", and comes back as "/out/Q1.txt.csv", because txt is not the
// wanted extension.
std::expected<fs::path, AppError> validate_export_destination(std::string_view path_text, core::ExportFormat format) {
  while (!path_text.empty() && is_space(path_text.front())) path_text.remove_prefix(1);
  while (!path_text.empty() && is_space(path_text.back())) path_text.remove_suffix(1);
  // A NUL ends the path for the system: what was written would not be the
  // file the caller named.
  if (path_text.empty() || path_text.front() != '/' || path_text.find('\0') != std::string_view::npos) {
    return std::unexpected(AppError::invalid_input("percorso di destinazione non valido"));
  }
  // Trailing separators name the last folder; std::filesystem would give an
  // empty file name here, so the last component is taken by hand.
  std::string_view trimmed = path_text;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  // The text starts with '/', so a slash is always found. For "/r.csv" it sits at 0 and the parent
  // is empty, which the lines below read as the root folder.
  const auto slash = trimmed.rfind('/');
  const std::string_view parent = trimmed.substr(0, slash);
  std::string name(trimmed.substr(slash + 1));
  const bool no_name = name.empty() || name == "." || name == "..";
  const std::string_view want = export_extension(format);
  // A dot in first place marks a hidden file, not an extension: ".csv" becomes ".csv.csv".
  const auto dot = name.rfind('.');
  const bool has_ext = !no_name && dot != std::string::npos && dot != 0 &&
                       iequals_ascii(std::string_view(name).substr(dot + 1), want);
  if (!has_ext) {
    if (no_name) return std::unexpected(AppError::invalid_input("nome del file mancante"));
    name += '.';
    name += want;
  }
  fs::path path = std::string(parent.empty() ? std::string_view("") : parent) + "/" + name;
  // With an error code is_directory does not throw; a failed query answers false, which here means
  // "not a folder" and for the parent below means "does not exist".
  std::error_code ec;
  // Tested on the completed name: an existing folder "sub" does not block "/out/sub", which has
  // become "/out/sub.csv" by now.
  if (fs::is_directory(path, ec)) return std::unexpected(AppError::invalid_input("la destinazione è una cartella"));
  const fs::path folder = parent.empty() ? fs::path("/") : fs::path(std::string(parent));
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(AppError::invalid_input("la cartella di destinazione non esiste"));
  }
  return path;
}

// The order carries the guarantee: all bytes, fsync, close, rename, then the folder. Renaming
// before the fsync could leave the target's name on content that never reached the disk after a
// crash. Empty bytes skip the loop and give an empty file.
std::expected<void, AppError> save_export_bytes(const fs::path& path, std::string_view bytes, const SaveFaults* faults) {
  // Same folder as the target, because rename works only within one file system.
  const fs::path temp = path.string() + "." + random_suffix() + ".kavro-tmp";
  // Expects the descriptor to be closed already, and the errno value to be taken before the unlink
  // below.
  auto write_failed = [&](int e) {
    ::unlink(temp.c_str());
    return std::unexpected(AppError::from_coded(code::kIo, "impossibile scrivere il file: " + errno_text(e)));
  };
  // O_EXCL refuses a name that exists, even as a link. The 0600 mode ends up on the target too,
  // since the rename puts this very file there.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Not ours: nothing to remove.
    return std::unexpected(AppError::from_coded(code::kIo, "impossibile scrivere il file: " + errno_text(errno)));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may accept only part of the data; done moves by what was taken and the next call
    // starts from there.
    const auto n = faults && faults->write ? faults->write(fd, bytes.data() + done, bytes.size() - done)
                                           : ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      const int e = errno;
      ::close(fd);
      return write_failed(e);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return write_failed(e);
  }
  // Some file systems report a delayed write error only here. The descriptor is not closed a
  // second time: Linux releases it even when close fails, and its number may already belong to
  // another thread.
  if (::close(fd) != 0) return write_failed(errno);
  const int renamed =
      faults && faults->rename ? faults->rename(temp.c_str(), path.c_str()) : ::rename(temp.c_str(), path.c_str());
  if (renamed != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(AppError::from_coded(
        code::kIo, "impossibile salvare il file (è aperto in un altro programma?): " + errno_text(e)));
  }
  sync_folder(path.parent_path());
  return {};
}

// Runs after the save, so an error here is returned with the new file already in place. The audit
// line is written only once the size has been read.
std::expected<reports::ExportResult, AppError> record_export(AppContext& ctx, const fs::path& path,
                                                             core::ExportFormat format, std::string_view title) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(AppError::from_io(ec));
  reports::ExportResult result;
  result.path = path.string();
  result.format = format;
  result.bytes = size;
  result.title = std::string(title);
  result.created_at = core::now_ms();
  std::string upper(export_extension(format));
  // Holds because the extensions consist of lower-case letters only: 'x' is 120, 120 - 97 + 65 =
  // 88, which is 'X'.
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  write_audit_entry(ctx, "report", "report esportato (" + upper + "): " + std::string(title), std::nullopt);
  return result;
}

AppError map_report_error(const reports::ExportError& error) {
  const char* what = error.kind == reports::ExportError::Kind::Csv ? "scrittura CSV non riuscita: "
                                                                    : "scrittura XLSX non riuscita: ";
  return AppError::internal(what + error.message);
}

fs::path export_tmp_dir(const AppContext& ctx) { return export_tmp_dir(ctx.data_dir()); }
fs::path export_tmp_dir(const fs::path& data_dir) { return data_dir / "tmp"; }

namespace {

// Takes the writer's outcome whole, so both exports share one path for its errors. When bytes
// holds an error the target has not been touched.
std::expected<reports::ExportResult, AppError> save_and_record(AppContext& ctx, const fs::path& path,
                                                               core::ExportFormat format,
                                                               std::expected<std::string, reports::ExportError> bytes,
                                                               std::string_view title) {
  if (!bytes) return std::unexpected(map_report_error(bytes.error()));
  if (auto saved = save_export_bytes(path, *bytes); !saved) return std::unexpected(saved.error());
  return record_export(ctx, path, format, title);
}

}  // namespace

std::expected<reports::ExportResult, AppError> export_trades_file(AppContext& ctx, const core::ViewContext& view,
                                                                  core::ExportFormat format,
                                                                  const core::CsvOptions& csv,
                                                                  std::string_view path_text) {
  auto path = validate_export_destination(path_text, format);
  if (!path) return std::unexpected(path.error());
  core::ReportSpec spec;
  spec.kind = core::ReportKind::TradeHistory;
  spec.view = view;
  // Asks for the trades alone, so the report is built without the work of the other sections.
  spec.options.sections = std::vector{core::ReportSection::Trades};
  auto report = build_report_data(ctx, spec, std::nullopt);
  if (!report) return std::unexpected(report.error());
  // Starts as an empty string; each format below either assigns it or returns.
  std::expected<std::string, reports::ExportError> bytes;
  switch (format) {
    case core::ExportFormat::Csv: {
      static const std::vector<reports::ReportTradeRow> kNone;
      bytes = reports::trades_csv_bytes(*report, report->trades ? report->trades->rows : kNone, csv);
      break;
    }
    case core::ExportFormat::Xlsx:
      bytes = reports::report_xlsx_bytes(*report, export_tmp_dir(ctx));
      break;
    case core::ExportFormat::Pdf:
      return std::unexpected(AppError::invalid_input("formato non supportato per l'export delle operazioni"));
  }
  return save_and_record(ctx, *path, format, std::move(bytes), report->meta.title);
}

// Unlike the trade export it passes the caller's spec on as it is. The recorded title comes from
// the built report, so it is the default one when the spec gives none.
std::expected<reports::ExportResult, AppError> export_report_file(AppContext& ctx, const core::ReportSpec& spec,
                                                                  core::ExportFormat format,
                                                                  const core::CsvOptions& csv,
                                                                  std::string_view path_text) {
  auto path = validate_export_destination(path_text, format);
  if (!path) return std::unexpected(path.error());
  auto report = build_report_data(ctx, spec, std::nullopt);
  if (!report) return std::unexpected(report.error());
  std::expected<std::string, reports::ExportError> bytes;
  switch (format) {
    case core::ExportFormat::Csv:
      bytes = reports::report_csv_bytes(*report, csv);
      break;
    case core::ExportFormat::Xlsx:
      bytes = reports::report_xlsx_bytes(*report, export_tmp_dir(ctx));
      break;
    case core::ExportFormat::Pdf:
      return std::unexpected(AppError::invalid_input("il PDF è generato dalla finestra di stampa"));
  }
  return save_and_record(ctx, *path, format, std::move(bytes), report->meta.title);
}

}  // namespace kavro::app
