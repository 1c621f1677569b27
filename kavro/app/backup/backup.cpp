/*
 * Writes encrypted backups of the live database, checks them by reading them back, and swaps a
 * restored database in at program start. A backup is built under temporary names beside its
 * destination and renamed into place once its read-back matches. A restore has two phases: staging
 * re-encrypts the backup under the live key and leaves it in the data folder with a JSON
 * descriptor; applying it, before the database is opened, moves the old files aside and the new
 * one in. The outcome is kept per data folder in a map guarded by a mutex, where the status, the
 * undo and the clean-up of older copies find it.
 */
#include "kavro/app/backup/backup.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <initializer_list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "kavro/app/context.hpp"
#include "kavro/app/data_dir.hpp"
#include "kavro/app/events.hpp"
#include "kavro/core/json/parse.hpp"
#include "kavro/core/time.hpp"
#include "kavro/core/white_space.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/kept_copies.hpp"
#include "kavro/db/pool.hpp"
#include "kavro/security/backup_key.hpp"

namespace kavro::app::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = "kavrobak";
constexpr std::string_view kLiveFileRefused = "scegli un altro nome: il file è usato dal database di Kavro";
// A file of the user's own in the data folder is no file of the database.
constexpr std::string_view kNameTaken = "scegli un altro nome: esiste già un file con questo nome";
// The check of the file just written failed: it is removed, and the user's
// data is not what is in doubt. The check's own report goes to the log.
constexpr std::string_view kNotVerified =
    "Non è stato possibile verificare il backup scritto, quindi non è stato conservato: riprova o scegli un'altra "
    "cartella.";

// Gives none when the system delivers fewer than 16 random bytes, so that callers can stop instead
// of using a name that could repeat.
std::optional<std::string> random_uuid() {
  std::array<std::uint8_t, 16> b{};
  if (getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return std::nullopt;
  // Sets the version and variant bits of a random (version 4) UUID: 0xAB becomes 0x4B here, and
  // 0xFF becomes 0xBF in byte 8.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return core::Uuid(b).to_string();
}

// The current time in the local zone, through localtime_r because localtime shares one buffer
// between threads. A result that does not fit the 64 bytes makes strftime return 0, which gives an
// empty string.
std::string local_stamp(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  std::array<char, 64> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), format, &tm);
  return std::string(buf.data(), n);
}

// A path that ends in a slash has no file name; the fixed word keeps messages and audit entries
// from showing a blank.
std::string file_name_text(const fs::path& p) {
  auto name = p.filename().string();
  return name.empty() ? std::string("backup") : name;
}

// A database a restore moved aside, by its name alone: the live file's
// name, ".before-restore-", a "%Y%m%d-%H%M%S" stamp, "-" and a number when
// that name was taken, and ".bak". Its order is the stamp, then the number.
std::optional<std::string> restore_copy_order(std::string_view file, std::string_view db_name) {
  const std::string head = std::string(db_name) + ".before-restore-";
  if (!file.starts_with(head) || !file.ends_with(".bak")) return std::nullopt;
  // The 4 is the length of ".bak". The head ends in "-", which ".bak" does not contain, so the two
  // cannot overlap and the length cannot drop below zero.
  file = file.substr(head.size(), file.size() - head.size() - 4);
  // A stamp has 15 characters: eight digits of date, a dash and six of time.
  if (file.size() < 15 || !db::is_copy_stamp(file.substr(0, 15))) return std::nullopt;
  std::string_view number = file.substr(15);
  if (!number.empty()) {
    // Written as "-1", "-2", …: no sign, no leading zero.
    if (number.size() < 2 || number.size() > 10 || number[0] != '-' || number[1] == '0') return std::nullopt;
    number.remove_prefix(1);
    if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  }
  // The number is padded to nine digits so that comparing text compares numbers: "-2" gives
  // 000000002 and "-10" gives 000000010. A name without a number gets nine zeros and sorts first
  // within its second. The limit of ten characters above, dash included, keeps the padding length
  // from going negative.
  return std::string(file.substr(0, 15)) + std::string(9 - number.size(), '0') + std::string(number);
}

bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Looks at the name itself: a link whose target is gone still occupies its name, though a plain
// exists() would report nothing there.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The name for the database a restore moves aside under `base` (the live
// name, ".before-restore-" and the stamp): "<base>.bak", or when a restore
// of the same second took that, "<base>-<n>.bak" with n above every number
// in use, so that a later restore always sorts as the newer.
std::string kept_copy_name(const fs::path& folder, const std::string& base) {
  // A companion alone makes the name taken. SQLite finds a write-ahead log by its name, so a
  // database moved next to a foreign "-wal" could be opened together with it.
  const auto taken = [&](const std::string& name) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (exists_no_follow(folder / (name + suffix))) return true;
    }
    return false;
  };
  // Zero stands for the plain name without a number; the scan below can raise it even when the
  // plain name is free.
  std::uint64_t next = taken(base + ".bak") ? 1 : 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string file = it->path().filename().native();
    std::string_view name = file;
    if (!name.starts_with(base + "-")) continue;
    name.remove_prefix(base.size() + 1);
    // Reads just the leading digits, so "-3.bak" and its companion "-3.bak-wal" both count as 3.
    // When the digits run to the end, find_first_not_of returns npos and min() takes the full
    // length.
    const auto end = name.find_first_not_of("0123456789");
    std::uint64_t n = 0;
    const auto [p, err] = std::from_chars(name.data(), name.data() + std::min(end, name.size()), n);
    // Moves past the highest number seen, whatever order the folder is listed in: with 1 and 4 in
    // use the result is 5, not the free 2, which would sort as older than 4. The upper bound keeps
    // the result within the nine digits that restore_copy_order accepts.
    if (err == std::errc() && p != name.data() && n < 999999999 && n >= next) next = n + 1;
  }
  // Tests the chosen name itself too, which still finds a free one when the folder could not be
  // listed.
  for (;; ++next) {
    std::string name = next == 0 ? base + ".bak" : fmt::format("{}-{}.bak", base, next);
    if (!taken(name)) return name;
  }
}

// Changes ASCII letters alone, whatever the locale; the bytes of accented letters stay as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Filled by position: the order here must follow the order of the fields in BackupContents, as it
// must in parse_pending_restore.
BackupContents from_db(const db::BackupContents& c) {
  return {c.schema_version, c.accounts, c.executions, c.trades, c.journal_entries, c.bytes};
}

// The byte size is left out on purpose of the comparison: copies that agree in schema and row
// counts match even when their sizes differ.
bool same_counts(const BackupContents& a, const BackupContents& b) {
  return a.schema_version == b.schema_version && a.accounts == b.accounts && a.executions == b.executions &&
         a.trades == b.trades && a.journal_entries == b.journal_entries;
}

// Counts the bytes that do not continue a UTF-8 sequence: "è" is C3 A8, the second byte has the
// form 10xxxxxx and is skipped, so the letter counts once.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

// What the program itself keeps in the data folder, by lower-case name: a
// backup renamed over one of them breaks the next start (the credential
// marker, the key store) or lets a second instance run (the instance lock).
constexpr std::array<std::string_view, 12> kKeptNames{
    "keystore.bin",    "keystore.tmp",     "keystore-kek.lock", "credentials.backend", "credentials.backend.tmp",
    "credentials.kvs", "credentials.tmp",  "credentials.lock",  ".instance.lock",      ".instance.sock",
    ".shell.json",     "device-id"};
// Name prefixes: the database with its companions and earlier copies, a staged restore.
constexpr std::array<std::string_view, 2> kKeptPrefixes{"kavro.db", "kavro.restore-pending."};

// Expects a name already in lower case, as both tables are. The prefixes catch whole families:
// "kavro.db" also covers "kavro.db-wal" and the copies a restore moved aside.
bool kept_name(std::string_view lower) {
  for (auto n : kKeptNames) {
    if (lower == n) return true;
  }
  for (auto p : kKeptPrefixes) {
    if (lower.starts_with(p)) return true;
  }
  return false;
}

// True when `p` is a regular file that opens with the backup magic: only such a
// file in the data folder may be replaced by a new backup.
bool is_backup_file(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link counts as no backup even when it points to one.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return false;
  std::array<char, 8> magic{};
  const std::size_t n = std::fread(magic.data(), 1, magic.size(), f);
  std::fclose(f);
  // A file shorter than the eight bytes of the magic fails on the count, before its content is
  // compared.
  return n == magic.size() && std::string_view(magic.data(), magic.size()) == db::kBackupMagic;
}

// The files a backup must never be written over, wherever it is linked from.
std::vector<fs::path> live_files(const fs::path& data_dir) {
  const auto db = database_file_path(data_dir);
  // The staged restore belongs to the list as well: a backup written over it would take the place
  // of the database waiting for the next start.
  std::vector<fs::path> out{db, fs::path(db.native() + "-wal"), fs::path(db.native() + "-shm"), data_dir / kPendingDb,
                            data_dir / kPendingJson};
  for (auto n : kKeptNames) out.push_back(data_dir / n);
  return out;
}

// A static inside a function is built at first use and under the language's own lock, so it is
// ready whichever thread or start-up step asks first.
std::mutex& outcome_mutex() {
  static std::mutex m;
  return m;
}
// Returns the map without locking: callers hold outcome_mutex for as long as they use the
// reference or an iterator into it.
std::map<std::string, AppliedRestore>& outcomes() {
  static std::map<std::string, AppliedRestore> m;
  return m;
}
// Different spellings of one folder, such as "/a/./b" and "/a/b", must lead to the same entry.
// When the path cannot be resolved, the text as given is the key.
std::string outcome_key(const fs::path& data_dir) {
  std::error_code ec;
  auto c = fs::weakly_canonical(data_dir, ec);
  return (ec ? data_dir : c).string();
}

void remember_outcome(const fs::path& data_dir, const AppliedRestore& outcome) {
  std::lock_guard lock(outcome_mutex());
  outcomes()[outcome_key(data_dir)] = outcome;
}

// The opening brace has no indent because it follows a key on the same line; the indent goes
// before the members and the closing brace. Doubled braces are fmt's way to write one.
std::string contents_json(const BackupContents& c, std::string_view indent) {
  return fmt::format(
      "{{\n{0}  \"schemaVersion\": {1},\n{0}  \"accounts\": {2},\n{0}  \"executions\": {3},\n{0}  \"trades\": {4},\n"
      "{0}  \"journalEntries\": {5},\n{0}  \"bytes\": {6}\n{0}}}",
      indent, c.schema_version, c.accounts, c.executions, c.trades, c.journal_entries, c.bytes);
}

std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Gives none for a missing key, a value that is no integer, and a number from_chars cannot read
// whole into T. A value too large for T, or a minus sign when T is unsigned, is therefore refused
// and not wrapped round.
template <class T>
std::optional<T> integer_member(const core::json::Value& obj, std::string_view key) {
  const auto* v = obj.find(key);
  if (!v || !v->as_number() || !v->as_number()->is_integer()) return std::nullopt;
  const auto text = v->as_number()->lexeme();
  T out{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

// A failed check of the backup just written (its copy, or the file read
// back): the file is already removed; what the check found goes to the log.
AppError not_verified(std::string_view step, const db::DbError& error) {
  spdlog::warn("[kavro_app::backup] backup not kept: its {} failed the check: {}", step, error.display());
  return AppError("backup_invalid", kNotVerified);
}

// Removes a work folder; a failure only costs disk space.
void drop_work_dir(BackupFs& fsys, const fs::path& work) {
  if (auto ec = fsys.remove_all(work)) spdlog::warn("[kavro_app::backup] work folder not removed: {}", ec.message());
}

}  // namespace

// ---- helpers

std::optional<AppError> check_passphrase(const security::SecretString& passphrase) {
  // The length is counted in code points, not bytes, so an accented letter does not count double
  // towards the minimum.
  if (code_points(passphrase.view()) < kMinPassphraseChars) {
    return AppError::invalid_input(fmt::format("la passphrase deve avere almeno {} caratteri", kMinPassphraseChars));
  }
  return std::nullopt;
}

std::expected<fs::path, AppError> require_backup_file(std::string_view path) {
  // The trimmed path is what gets checked and returned, so callers open the result and not the
  // text they were given. A link to a regular file is accepted, since the check follows links.
  const fs::path p(std::string(core::trim_white_space(path)));
  // A NUL would cut the path short: the system would open another file.
  if (p.empty() || p.native().find('\0') != std::string::npos || !regular_file_at(p)) {
    return std::unexpected(AppError::invalid_input("file di backup non trovato"));
  }
  return p;
}

// Turns the user's text into the final path, or refuses it. The extension is added before the name
// checks, so they see the name that will be written. Nothing is created or changed here.
std::expected<fs::path, AppError> backup_destination(const fs::path& data_dir, std::string_view path) {
  const std::string trimmed(core::trim_white_space(path));
  fs::path dest(trimmed);
  if (trimmed.empty() || !dest.is_absolute() || trimmed.find('\0') != std::string::npos) {
    return std::unexpected(AppError::invalid_input("percorso del backup non valido"));
  }
  const std::string name = dest.filename().string();
  // The search starts at the second character because a leading dot marks a hidden file, not an
  // extension: ".copy" becomes ".copy.kavrobak", while "copy.zip" keeps its name.
  const bool has_extension = name != ".." && name.size() > 1 && name.find('.', 1) != std::string::npos;
  if (!has_extension) dest += fmt::format(".{}", kExtension);
  const fs::path parent = dest.parent_path();
  std::error_code ec;
  if (parent.empty() || dest.filename().empty() || !fs::is_directory(parent, ec)) {
    return std::unexpected(AppError::invalid_input("la cartella di destinazione non esiste"));
  }
  // By name, in the data folder however it is spelled or linked.
  const auto parent_c = fs::canonical(parent, ec);
  std::error_code ec2;
  const auto data_c = fs::canonical(data_dir, ec2);
  const bool in_data_dir = !ec && !ec2 && parent_c == data_c;
  // Compared in lower case because some file systems ignore case: there "KAVRO.DB" would open the
  // live database.
  if (in_data_dir && kept_name(ascii_lower(dest.filename().string()))) {
    return std::unexpected(AppError::invalid_input(kLiveFileRefused));
  }
  // By identity, in any folder (hard links, bind mounts).
  if (exists_no_follow(dest)) {
    for (const auto& live : live_files(data_dir)) {
      std::error_code eq;
      if (fs::exists(live, eq) && fs::equivalent(dest, live, eq)) {
        return std::unexpected(AppError::invalid_input(kLiveFileRefused));
      }
    }
  }
  // Any other file there is the user's: only a backup may be replaced.
  if (in_data_dir && exists_no_follow(dest) && !is_backup_file(dest)) {
    return std::unexpected(AppError::invalid_input(kNameTaken));
  }
  return dest;
}

namespace {

// Checks the shape alone: 36 characters, dashes at 8, 13, 18 and 23, hexadecimal digits of either
// case elsewhere. The version and variant bits are not looked at.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// `rest` is "<uuid>" followed by exactly one of the suffixes.
bool uuid_then(std::string_view rest, std::initializer_list<std::string_view> suffixes) {
  if (rest.size() < 36 || !is_uuid_text(rest.substr(0, 36))) return false;
  const std::string_view tail = rest.substr(36);
  for (auto s : suffixes) {
    if (tail == s) return true;
  }
  return false;
}

// Removes a regular file or a folder of ours, never following a link.
bool remove_ours(const fs::path& p) {
  struct stat st {};
  // lstat describes the entry itself, so a link matches neither kind below and stays. An entry of
  // another user stays as well, even if the folder's permissions would allow its removal.
  if (::lstat(p.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  std::error_code ec;
  if (S_ISREG(st.st_mode)) return fs::remove(p, ec);
  if (S_ISDIR(st.st_mode)) return fs::remove_all(p, ec) > 0;
  return false;
}

}  // namespace

// Matches the full pattern "<destination>.<uuid><suffix>", so "a.kavrobak.old" beside "a.kavrobak"
// is left alone. The suffixes must keep up with the temporary names that create_backup makes, with
// the companions SQLite puts next to a database.
std::size_t remove_backup_leftovers(const fs::path& destination) {
  const std::string prefix = destination.filename().string() + ".";
  std::size_t removed = 0;
  std::error_code ec;
  // The error_code forms do not throw on a folder that cannot be read: the loop ends and the count
  // so far is returned.
  for (fs::directory_iterator it(destination.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    if (uuid_then(rest, {".staging.db", ".staging.db-journal", ".staging.db-wal", ".staging.db-shm", ".staging.db.part",
                         ".staging.db.part-journal", ".staging.db.part-wal", ".staging.db.part-shm", ".partial"}) &&
        remove_ours(it->path())) {
      ++removed;
    }
  }
  return removed;
}

// With restore_only the "verify-" and "inspect-" folders stay: they belong to create_backup and
// inspect_backup, not to the restore that discard_staged_restore cancels.
std::size_t remove_data_dir_leftovers(const fs::path& data_dir, bool restore_only) {
  std::size_t removed = 0;
  std::error_code ec;
  constexpr std::string_view kPendingPrefix = "kavro.restore-pending.";
  for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool ours = name == kPendingTmp || (name.starts_with(kPendingPrefix) &&
                                              uuid_then(std::string_view(name).substr(kPendingPrefix.size()),
                                                                        {".db", ".db-journal", ".db-wal", ".db-shm", ".db.part",
                                                                         ".db.part-journal", ".db.part-wal",
                                                                         ".db.part-shm"}));
    if (ours && remove_ours(it->path())) ++removed;
  }
  for (fs::directory_iterator it(tmp_dir(data_dir), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The empty suffix means that nothing may follow the UUID: "restore-<uuid>" matches,
    // "restore-<uuid>.old" does not.
    bool ours = name.starts_with("restore-") && uuid_then(std::string_view(name).substr(8), {""});
    if (!restore_only) {
      ours = ours || (name.starts_with("verify-") && uuid_then(std::string_view(name).substr(7), {""})) ||
             (name.starts_with("inspect-") && uuid_then(std::string_view(name).substr(8), {""}));
    }
    if (ours && remove_ours(it->path())) ++removed;
  }
  return removed;
}

// Builds a name and creates nothing. Without random bytes the fixed UUID is used; it has the right
// shape, so remove_data_dir_leftovers still recognises the folder.
fs::path backup_work_dir(const fs::path& data_dir, std::string_view prefix) {
  return tmp_dir(data_dir) / fmt::format("{}-{}", prefix, random_uuid().value_or("00000000-0000-4000-8000-000000000000"));
}

std::string suggested_backup_file_name() { return local_stamp("Kavro-backup-%Y%m%d-%H%M") + ".kavrobak"; }

// Puts database errors into the words of a backup. A wrong passphrase and a damaged file share one
// kind, hence the message that names both. A schema that is too new keeps a code of its own and a
// hint to update; kinds not listed get the general database mapping.
AppError map_backup_error(const db::DbError& error) {
  using K = db::DbError::Kind;
  switch (error.kind) {
    case K::WrongKey:
      return AppError("backup_invalid", "Passphrase errata o backup danneggiato.");
    case K::SchemaTooNew:
      return AppError(code::kDbTooNew,
                      fmt::format("Il backup è stato creato da una versione più recente di Kavro (schema {}, "
                                  "supportato {}).",
                                  error.found, error.supported))
          .with_remediation("Aggiorna Kavro e riprova.");
    case K::Integrity:
      return AppError("backup_invalid", fmt::format("Backup non valido: {}.", error.text));
    case K::Security:
      return AppError("backup_invalid", error.security.display());
    default:
      return AppError::from_db(error);
  }
}

// Returns at the first success, else the error of the last attempt. The pause follows each
// failure, the last included: three attempts with 100 ms hold the caller for about 300 ms when the
// rename keeps failing.
std::expected<void, std::error_code> rename_with_retry(BackupFs& fsys, const fs::path& from, const fs::path& to,
                                                       RetryPolicy retry) {
  std::error_code last;
  for (int i = 0; i < retry.attempts; ++i) {
    last = fsys.rename(from, to);
    if (!last) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(retry.pause_ms));
  }
  return std::unexpected(last);
}

// The counterpart of parse_pending_restore: the keys must be the same in both, or a staged restore
// loses its description.
std::string pending_restore_json(const PendingRestore& p) {
  return fmt::format("{{\n  \"sourceFile\": {},\n  \"stagedAt\": {},\n  \"contents\": {}\n}}", json_string(p.source_file),
                     p.staged_at, contents_json(p.contents, "  "));
}

// All or nothing: one missing or malformed member rejects the whole text, so no caller sees counts
// that are partly zero for lack of data.
std::optional<PendingRestore> parse_pending_restore(std::string_view text) {
  auto v = core::json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto* source = v->find("sourceFile");
  const auto* contents = v->find("contents");
  auto staged = integer_member<std::int64_t>(*v, "stagedAt");
  if (!source || !source->as_string() || !contents || !contents->is_object() || !staged) return std::nullopt;
  PendingRestore p;
  p.source_file = *source->as_string();
  p.staged_at = *staged;
  auto sv = integer_member<std::int64_t>(*contents, "schemaVersion");
  auto a = integer_member<std::int64_t>(*contents, "accounts");
  auto e = integer_member<std::int64_t>(*contents, "executions");
  auto t = integer_member<std::int64_t>(*contents, "trades");
  auto j = integer_member<std::int64_t>(*contents, "journalEntries");
  auto b = integer_member<std::uint64_t>(*contents, "bytes");
  if (!sv || !a || !e || !t || !j || !b) return std::nullopt;
  p.contents = {*sv, *a, *e, *t, *j, *b};
  return p;
}

namespace {
std::optional<PendingRestore> read_descriptor(const fs::path& data_dir) {
  std::FILE* f = std::fopen((data_dir / kPendingJson).c_str(), "rb");
  if (!f) return std::nullopt;
  std::string text;
  std::array<char, 4096> buf{};
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) text.append(buf.data(), n);
  // fread returns 0 both at the end and on an error; ferror tells them apart, so a text cut short
  // by an error is not parsed.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return std::nullopt;
  return parse_pending_restore(text);
}
}  // namespace

std::optional<PendingRestore> read_pending_restore(const fs::path& data_dir) {
  const auto staged = data_dir / kPendingDb;
  // The staged database decides whether a restore is pending; a descriptor without it counts for
  // nothing.
  if (!regular_file_at(staged)) return std::nullopt;
  if (auto d = read_descriptor(data_dir)) return d;
  // With no usable descriptor the restore is still reported, without a source name and dated by
  // the file's modification time.
  PendingRestore p;
  struct stat st{};
  if (::stat(staged.c_str(), &st) == 0 && st.st_mtim.tv_sec >= 0) {
    // Seconds and nanoseconds are joined into milliseconds: 5 s and 250,000,000 ns give 5250.
    p.staged_at = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  }
  return p;
}

// ---- bodies

std::expected<BackupCreated, AppError> create_backup(AppContext& ctx, std::string_view path,
                                                     const security::SecretString& passphrase, BackupFs& fsys) {
  if (auto bad = check_passphrase(passphrase)) return std::unexpected(*bad);
  auto dest_r = backup_destination(ctx.data_dir(), path);
  if (!dest_r) return std::unexpected(dest_r.error());
  const fs::path dest = *dest_r;
  const auto uuid = random_uuid();
  if (!uuid) return std::unexpected(AppError::internal("sorgente casuale del sistema non disponibile"));
  // What an interrupted backup to this destination left goes first.
  if (const auto n = remove_backup_leftovers(dest); n != 0) {
    spdlog::info("[kavro_app::backup] {} file(s) of an interrupted backup removed", n);
  }
  // Both temporary files lie beside the destination, so the final rename stays within one file
  // system and replaces the target in one step. Their names begin with the destination's, which is
  // how remove_backup_leftovers finds them after an interruption.
  const fs::path staging(dest.native() + "." + *uuid + ".staging.db");
  const fs::path partial(dest.native() + "." + *uuid + ".partial");
  if (exists_no_follow(staging) || exists_no_follow(partial)) {
    return std::unexpected(AppError::internal("nome temporaneo del backup già in uso"));
  }
  // The salt and the key come first, so the writer lock covers the copy only.
  std::array<std::uint8_t, 24> header{};
  // The header is 24 bytes: 8 of magic, then 16 of random salt.
  std::copy(db::kBackupMagic.begin(), db::kBackupMagic.end(), header.begin());
  if (getrandom(header.data() + 8, 16, 0) != 16) return std::unexpected(AppError::from_errno(errno));
  // The key comes from the passphrase and this salt. The salt travels in the header, so the
  // passphrase is all a reader has to supply.
  auto key = security::derive_backup_key(passphrase.view(), std::span<const std::uint8_t>(header.data() + 8, 16));
  if (!key) return std::unexpected(map_backup_error(db::DbError::from_security(key.error())));

  // From the copy onwards every failure exit runs this, so neither temporary file outlives a
  // failed backup. Removing a file that is not there yet does no harm, as the results are ignored.
  auto cleanup = [&] {
    fsys.remove(staging);
    fsys.remove(partial);
  };
  auto copied = ctx.pool().with_writer(
      [&](db::Connection& c) { return db::backup_copy_into(c, staging, key->bytes()); });
  if (!copied) {
    cleanup();
    return std::unexpected(map_backup_error(copied.error()));
  }
  // Checks the copy before the header goes on; the counts it returns are the ones the read-back is
  // compared with.
  auto written = db::backup_verify(staging, key->bytes());
  // The derived key has done its work: the read-back starts again from the passphrase, as a later
  // restore will.
  security::wipe(key->data(), security::SecretKey::kSize);
  if (!written) {
    cleanup();
    return std::unexpected(not_verified("copy", written.error()));
  }
  // Writes the header followed by the encrypted copy, which together form the backup file.
  if (auto ec = fsys.write_with_header(partial, header, staging)) {
    cleanup();
    return std::unexpected(AppError::from_io(ec));
  }
  fsys.remove(staging);

  // Read-back of the file exactly as it will stand at the destination.
  const auto work = backup_work_dir(ctx.data_dir(), "verify");
  auto candidate = db::backup_open_candidate(partial, passphrase.view(), work);
  std::optional<BackupContents> read_back;
  std::optional<db::DbError> read_error;
  if (candidate) {
    // The counts are taken out first, because the candidate is dropped before the work folder it
    // uses is removed.
    read_back = from_db(candidate->contents);
    security::wipe(candidate->key.data(), security::SecretKey::kSize);
  } else {
    read_error = candidate.error();
  }
  candidate = std::unexpected(db::DbError::no_row());  // drops the candidate (and its key) now
  drop_work_dir(fsys, work);
  if (read_error) {
    cleanup();
    return std::unexpected(not_verified("read-back", *read_error));
  }
  const BackupContents contents = from_db(*written);
  // Schema version and row counts must agree between the copy and the file read back.
  const bool verified = same_counts(contents, *read_back);
  const std::string file_name = file_name_text(dest);
  if (verified) {
    // Up to this rename an older backup under the same name is untouched, so a failed attempt does
    // not cost the user the previous one.
    if (auto ec = fsys.rename(partial, dest)) {
      cleanup();
      return std::unexpected(AppError::from_io(ec));
    }
    // The rename is in place, but the folder's entry may not have reached the disk yet. A failed
    // flush is logged and does not turn the finished backup into an error.
    if (auto ec = fsys.sync_dir(dest.parent_path())) {
      spdlog::warn("[kavro_app::backup] backup folder not flushed: {}", ec.message());
    }
  } else {
    cleanup();
  }
  // Written whether the counts agreed or not, hence before the error below; failures further up
  // return without an audit entry.
  write_audit_entry(ctx, "backup",
                    fmt::format("backup cifrato creato: {}{}", file_name,
                                verified ? " (verificato)" : " (verifica NON superata)"),
                    std::nullopt);
  if (!verified) {
    return std::unexpected(AppError(
        "backup_invalid", "Il backup scritto non corrisponde al database: riprova o scegli un'altra cartella."));
  }
  BackupCreated out;
  out.path = dest.string();
  out.file_name = file_name;
  out.contents = contents;
  out.verified = true;
  out.created_at = core::now_ms();
  return out;
}

std::expected<BackupContents, AppError> inspect_backup(AppContext& ctx, std::string_view path,
                                                       const security::SecretString& passphrase) {
  if (auto bad = check_passphrase(passphrase)) return std::unexpected(*bad);
  auto file = require_backup_file(path);
  if (!file) return std::unexpected(file.error());
  const auto work = backup_work_dir(ctx.data_dir(), "inspect");
  // A stand-by value: both branches below replace it.
  std::expected<BackupContents, AppError> out = std::unexpected(AppError::internal(""));
  {
    // The block ends the candidate's life before drop_work_dir runs, so nothing of it is still in
    // use when its folder goes.
    auto candidate = db::backup_open_candidate(*file, passphrase.view(), work);
    if (candidate) {
      out = from_db(candidate->contents);
    } else {
      out = std::unexpected(map_backup_error(candidate.error()));
    }
  }
  drop_work_dir(posix_backup_fs(), work);
  return out;
}

BackupStatus read_backup_status(const AppContext& ctx) {
  BackupStatus s;
  // What is pending is read from the disk at each call; what was applied comes from this process's
  // memory and is gone after the next start.
  s.pending = read_pending_restore(ctx.data_dir());
  s.applied_at_startup = startup_restore_outcome(ctx.data_dir());
  s.backups_dir = backups_dir(ctx.data_dir()).string();
  s.suggested_file_name = suggested_backup_file_name();
  return s;
}

std::expected<PendingRestore, AppError> stage_restore(AppContext& ctx, std::string_view path,
                                                      const security::SecretString& passphrase, BackupFs& fsys) {
  if (auto bad = check_passphrase(passphrase)) return std::unexpected(*bad);
  auto file = require_backup_file(path);
  if (!file) return std::unexpected(file.error());
  const fs::path dir = ctx.data_dir();
  const auto uuid = random_uuid();
  if (!uuid) return std::unexpected(AppError::internal("sorgente casuale del sistema non disponibile"));
  // Created in the data folder itself, so the rename to its final name stays within one file
  // system. The UUID keeps it apart from a restore staged earlier, which remains valid meanwhile.
  const fs::path fresh = dir / fmt::format("kavro.restore-pending.{}.db", *uuid);
  const fs::path tmp = dir / kPendingTmp;
  const auto work = backup_work_dir(dir, "restore");
  // Errors are collected here instead of returned at once, so the key is wiped and the work folder
  // removed on all paths.
  std::optional<db::DbError> failure;
  db::BackupContents staged{};
  {
    auto candidate = db::backup_open_candidate(*file, passphrase.view(), work);
    if (!candidate) {
      failure = candidate.error();
    } else {
      auto conn = db::connection_open(candidate->path, candidate->key.bytes(), db::kVerifyFlags);
      if (!conn) {
        failure = conn.error();
      } else {
        // Copies from the backup's key to the live database's key. After this the passphrase is no
        // longer needed: apply_staged_restore opens the result with the ordinary key at the next
        // start.
        auto copied = db::backup_copy_into(*conn, fresh, ctx.db_key());
        // Closed before the work folder that holds the opened file is removed.
        conn->close();
        if (!copied) {
          failure = copied.error();
        } else if (auto verified = db::backup_verify(fresh, ctx.db_key()); !verified) {
          failure = verified.error();
        } else {
          // Counts of the new copy, not of the backup file: apply_staged_restore compares the
          // descriptor with the staged database it finds.
          staged = *verified;
        }
      }
      security::wipe(candidate->key.data(), security::SecretKey::kSize);
    }
  }
  drop_work_dir(fsys, work);
  if (failure) {
    fsys.remove(fresh);
    return std::unexpected(map_backup_error(*failure));
  }
  PendingRestore pending;
  pending.source_file = file_name_text(*file);
  pending.staged_at = core::now_ms();
  pending.contents = from_db(staged);
  // The previous staging stays whole until the new one is complete.
  if (auto ec = fsys.write_text(tmp, pending_restore_json(pending))) {
    fsys.remove(fresh);
    fsys.remove(tmp);
    return std::unexpected(AppError::from_io(ec));
  }
  // The older descriptor goes first: a stop between the two renames must
  // not leave the new database under the old one's name and counts.
  if (auto ec = fsys.remove(dir / kPendingJson)) {
    fsys.remove(fresh);
    fsys.remove(tmp);
    return std::unexpected(AppError::from_io(ec));
  }
  // From here a restore is pending, and an older staged database is replaced. A stop right after
  // this step leaves it without a descriptor, which read_pending_restore and apply_staged_restore
  // both accept.
  if (auto ec = fsys.rename(fresh, dir / kPendingDb)) {
    fsys.remove(fresh);
    fsys.remove(tmp);
    return std::unexpected(AppError::from_io(ec));
  }
  if (auto ec = fsys.rename(tmp, dir / kPendingJson)) {
    fsys.remove(tmp);
    return std::unexpected(AppError::from_io(ec));
  }
  if (auto ec = fsys.sync_dir(dir)) spdlog::warn("[kavro_app::backup] data folder not flushed: {}", ec.message());
  write_audit_entry(ctx, "backup",
                    fmt::format("ripristino preparato da {}: verrà applicato al prossimo avvio", pending.source_file),
                    std::nullopt);
  return pending;
}

std::expected<bool, AppError> discard_staged_restore(AppContext& ctx, BackupFs& fsys) {
  const fs::path dir = ctx.data_dir();
  // A restore staged only in part (stopped before its renames) goes too.
  (void)remove_data_dir_leftovers(dir, true);
  // Looks at the name without following it, so a link in that place is removed as well.
  const bool existed = exists_no_follow(dir / kPendingDb);
  if (existed) {
    // The database goes first: if it cannot be removed, the restore is still pending and keeps its
    // descriptor.
    if (auto ec = fsys.remove(dir / kPendingDb)) return std::unexpected(AppError::from_io(ec));
  }
  (void)fsys.remove(dir / kPendingJson);
  // The return value tells whether there was anything to cancel; without a staged database no
  // audit entry is written.
  if (existed) write_audit_entry(ctx, "backup", "ripristino preparato annullato", std::nullopt);
  return existed;
}

std::optional<AppliedRestore> startup_restore_outcome(const fs::path& data_dir) {
  std::lock_guard lock(outcome_mutex());
  auto it = outcomes().find(outcome_key(data_dir));
  if (it == outcomes().end()) return std::nullopt;
  // Returns a copy made under the lock, so the caller can use it after another thread has changed
  // the map.
  return it->second;
}

std::optional<AppliedRestore> apply_staged_restore(const fs::path& data_dir, std::span<const std::uint8_t, 32> key,
                                                   BackupFs& fsys, RetryPolicy retry) {
  {
    std::lock_guard lock(outcome_mutex());
    // An outcome from an earlier call for this folder must not be taken for this one's, above all
    // when the function returns early because nothing is staged.
    outcomes().erase(outcome_key(data_dir));
  }
  const fs::path staged = data_dir / kPendingDb;
  if (!regular_file_at(staged)) return std::nullopt;
  auto descriptor = read_descriptor(data_dir);
  AppliedRestore outcome;
  outcome.applied_at = core::now_ms();

  std::optional<AppError> error;
  std::optional<std::string> previous;
  // Verified before the live database is touched: a staged file that fails leaves the current
  // database where it is.
  auto verified = db::backup_verify(staged, key);
  if (!verified) {
    error = map_backup_error(verified.error());
  } else if (descriptor && !same_counts(descriptor->contents, from_db(*verified))) {
    // A crash between the two renames of a staging: the descriptor belongs
    // to an older staged database.
    spdlog::warn("[kavro_app::backup] restore descriptor does not match the staged database; ignored");
    // The restore itself goes on: the database passed its check, and just its source name and
    // counts are left out of the outcome.
    descriptor.reset();
  }
  if (descriptor) {
    outcome.source_file = descriptor->source_file;
    outcome.contents = descriptor->contents;
  }
  const fs::path live = database_file_path(data_dir);
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto roll_back = [&] {
    // Undone in reverse order, each pair renamed from its new name to its old one. A failure here
    // is ignored, as the first error is the one reported.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)rename_with_retry(fsys, it->second, it->first, retry);
  };
  // Without a live database there is nothing to move aside: the staged one is installed and the
  // outcome names no previous database.
  if (!error && exists_no_follow(live)) {
    // Fold the write-ahead log into the database so it moves as one file.
    if (auto conn = db::connection_open(live, key, db::kReaderFlags)) {
      // TRUNCATE writes the log's pages into the database and empties the log. If opening or the
      // checkpoint fails, the restore continues, and the log moves along with its database in the
      // loop below.
      auto ck = conn->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
      if (!ck) spdlog::warn("[kavro_app::backup] checkpoint before restore failed: {}", ck.error().display());
      conn->close();
    }
    const std::string stamp = local_stamp("%Y%m%d-%H%M%S");
    const std::string base = file_name_text(live) + ".before-restore-" + stamp;
    const fs::path kept = live.parent_path() / kept_copy_name(live.parent_path(), base);
    // The companions move under the kept name plus their suffix, so the old database still finds
    // its log. One left behind would sit beside the restored database under the name SQLite looks
    // for. The database moves after them, so a failure here leaves it in its place.
    for (const char* suffix : {"-wal", "-shm"}) {
      const fs::path companion(live.native() + suffix);
      if (!exists_no_follow(companion)) continue;
      const fs::path target(kept.native() + suffix);
      if (auto r = rename_with_retry(fsys, companion, target, retry); !r) {
        roll_back();
        error = AppError(code::kIo, fmt::format("impossibile spostare {}: {}", file_name_text(companion),
                                                r.error().message()));
        break;
      }
      moved.emplace_back(companion, target);
    }
    if (!error) {
      if (auto r = rename_with_retry(fsys, live, kept, retry); !r) {
        roll_back();
        error = AppError(code::kIo, fmt::format("impossibile spostare il database attuale: {}", r.error().message()));
      } else {
        // Recorded so that a failed installation below puts the old database back too.
        moved.emplace_back(live, kept);
        previous = kept.string();
      }
    }
  }
  if (!error) {
    // The live name is free by now, so this rename installs the staged database without
    // overwriting anything.
    if (auto r = rename_with_retry(fsys, staged, live, retry); !r) {
      roll_back();
      error = AppError(code::kIo, fmt::format("impossibile installare il database ripristinato: {}", r.error().message()));
    }
  }
  (void)fsys.remove(data_dir / kPendingJson);
  if (auto ec = fsys.sync_dir(data_dir)) spdlog::warn("[kavro_app::backup] data folder not flushed: {}", ec.message());
  if (!error) {
    spdlog::info("[kavro_app::backup] staged backup restore applied");
    outcome.previous_database = previous;
  } else {
    spdlog::error("[kavro_app::backup] staged backup restore NOT applied: {}", error->message());
    // Renamed rather than deleted: the next start no longer finds a staged restore and does not
    // repeat the failure, while the file stays available.
    const fs::path failed(staged.native() + ".failed-" + local_stamp("%Y%m%d-%H%M%S"));
    (void)fsys.rename(staged, failed);
    outcome.error = error->message();
  }
  // Kept for the rest of the process, failures included, because the status and
  // undo_staged_restore ask for it later.
  remember_outcome(data_dir, outcome);
  return outcome;
}

void remove_older_restore_copies(const fs::path& data_dir) {
  const std::string name = file_name_text(database_file_path(data_dir));
  static constexpr std::array<std::string_view, 2> kCompanions{"-wal", "-shm"};
  // The database this start's restore moved aside stays, whatever its stamp.
  std::string made;
  if (const auto outcome = startup_restore_outcome(data_dir); outcome && outcome->previous_database) {
    // The outcome stores a full path, while the copies are compared by file name.
    made = fs::path(*outcome->previous_database).filename().native();
  }
  // Names for which restore_copy_order gives none are no restore copies; the others are ordered by
  // the text it returns, which sorts by stamp and then by number.
  const auto removed = db::remove_older_copies(
      data_dir, [&](std::string_view file) { return restore_copy_order(file, name); }, kCompanions, db::kKeptCopies,
      made);
  if (removed.empty()) return;
  spdlog::info("[kavro_app::backup] older pre-restore copies removed removed={} kept={}", fmt::join(removed, ", "),
               db::kKeptCopies);
}

bool undo_staged_restore(const fs::path& data_dir, std::string_view reason, BackupFs& fsys, RetryPolicy retry) {
  std::optional<AppliedRestore> outcome = startup_restore_outcome(data_dir);
  // Acts when this process applied a restore that succeeded and moved a database aside. After a
  // failed restore there is nothing to undo, and without a previous database there is nothing to
  // go back to.
  if (!outcome || outcome->error || !outcome->previous_database) return false;
  const fs::path live = database_file_path(data_dir);
  const fs::path kept = *outcome->previous_database;
  // Checked before any rename: with one of the two missing the exchange could not be completed.
  if (!exists_no_follow(kept) || !exists_no_follow(live)) return false;
  const fs::path failed((data_dir / kPendingDb).native() + ".failed-" + local_stamp("%Y%m%d-%H%M%S"));
  // Installed database first (its companions with it), then the kept one
  // and its companions back; any failure reverses what moved.
  std::vector<std::pair<fs::path, fs::path>> plan = {{live, failed}};
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion(live.native() + suffix);
    if (exists_no_follow(companion)) plan.emplace_back(companion, fs::path(failed.native() + suffix));
  }
  // Comes after the installed database and its companions have left, because rename replaces an
  // existing target and would destroy the restored file.
  plan.emplace_back(kept, live);
  for (const char* suffix : {"-wal", "-shm"}) {
    const fs::path companion(kept.native() + suffix);
    if (exists_no_follow(companion)) plan.emplace_back(companion, fs::path(live.native() + suffix));
  }
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (const auto& [from, to] : plan) {
    if (auto r = rename_with_retry(fsys, from, to, retry); !r) {
      // If the third rename fails, the second is reversed first and then the first, so the
      // restored database ends up live again and the outcome stays unchanged.
      for (auto it = moved.rbegin(); it != moved.rend(); ++it) (void)rename_with_retry(fsys, it->second, it->first, retry);
      spdlog::error("[kavro_app::backup] restored database could not be set aside: {}", r.error().message());
      return false;
    }
    moved.emplace_back(from, to);
  }
  if (auto ec = fsys.sync_dir(data_dir)) spdlog::warn("[kavro_app::backup] data folder not flushed: {}", ec.message());
  spdlog::error("[kavro_app::backup] staged backup restore undone: {}", reason);
  // The kept copy is the live database again, so its old path leads nowhere. With the path cleared
  // and the error set, the status shows the restore as failed, and a second call returns false at
  // the first check.
  outcome->previous_database.reset();
  outcome->error = std::string(reason);
  remember_outcome(data_dir, *outcome);
  return true;
}

}  // namespace kavro::app::backup
