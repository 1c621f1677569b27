// Encrypted backups of the journal and the restore staged for the next
// start: the bodies of backup_create, backup_inspect, backup_status,
// backup_restore and backup_restore_discard, and the start-up step that
// installs a staged database.
//
// Nothing here may cost the database in use or the last good backup:
//   - a backup is assembled under a unique temporary name beside the
//     destination, flushed, read back and compared, and only then renamed
//     over the destination; a failure leaves an existing file untouched;
//   - live files (the database and its companions, the key store, the
//     staged restore) are refused as destinations by name in the data
//     folder and by identity in any folder;
//   - a staging replaces the previous one only once it is complete and
//     verified;
//   - at start the live database is checkpointed first, so it moves as one
//     file, and any failure puts every file back where it was.
// Passphrases stay in SecretStrings; derived keys are zeroed after use.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kavro/app/backup/backup_fs.hpp"
#include "kavro/app/error.hpp"
#include "kavro/app/records/backup_records.hpp"
#include "kavro/db/backup.hpp"
#include "kavro/db/error.hpp"
#include "kavro/security/secret.hpp"

namespace kavro::app {
class AppContext;
}

namespace kavro::app::backup {

inline constexpr std::size_t kMinPassphraseChars = 10;
inline constexpr std::string_view kPendingDb = "kavro.restore-pending.db";
inline constexpr std::string_view kPendingJson = "kavro.restore-pending.json";
inline constexpr std::string_view kPendingTmp = "kavro.restore-pending.tmp";

// How a start retries a rename that fails (another process holding a file).
struct RetryPolicy {
  int attempts = 40;
  std::int64_t pause_ms = 250;
};

[[nodiscard]] std::expected<BackupCreated, AppError> create_backup(AppContext& ctx, std::string_view path,
                                                                   const security::SecretString& passphrase,
                                                                   BackupFs& fs = posix_backup_fs());
[[nodiscard]] std::expected<BackupContents, AppError> inspect_backup(AppContext& ctx, std::string_view path,
                                                                     const security::SecretString& passphrase);
[[nodiscard]] BackupStatus read_backup_status(const AppContext& ctx);
[[nodiscard]] std::expected<PendingRestore, AppError> stage_restore(AppContext& ctx, std::string_view path,
                                                                    const security::SecretString& passphrase,
                                                                    BackupFs& fs = posix_backup_fs());
[[nodiscard]] std::expected<bool, AppError> discard_staged_restore(AppContext& ctx, BackupFs& fs = posix_backup_fs());

// Before the pool opens: installs a staged database, or sets it aside. No
// outcome when nothing is staged.
[[nodiscard]] std::optional<AppliedRestore> apply_staged_restore(const std::filesystem::path& data_dir,
                                                                 std::span<const std::uint8_t, 32> key,
                                                                 BackupFs& fs = posix_backup_fs(),
                                                                 RetryPolicy retry = {});
// The start could not open (or migrate) the database a restore installed:
// the installed file goes to its ".failed-" name (with any companions the
// failed opening left), the database kept aside returns under its own
// name, and the remembered outcome carries `reason`. False, touching
// nothing, when this process installed no restore for the folder or the
// kept database is gone; on a failed rename everything moved goes back.
[[nodiscard]] bool undo_staged_restore(const std::filesystem::path& data_dir, std::string_view reason,
                                       BackupFs& fs = posix_backup_fs(), RetryPolicy retry = {});
// Once the database a restore installed has opened: only the databases the
// two newest restores moved aside stay (by their stamp, the one this start's
// restore moved aside always among them); older ones go with their "-wal"
// and "-shm" files, as do such files left without their database, and are
// named in the log. Nothing else in the folder is touched.
void remove_older_restore_copies(const std::filesystem::path& data_dir);
// The outcome the last apply_staged_restore of this process produced for
// the data folder (what backup_status reports as appliedAtStartup).
[[nodiscard]] std::optional<AppliedRestore> startup_restore_outcome(const std::filesystem::path& data_dir);

// ---- helpers shared by the bodies

[[nodiscard]] std::optional<AppError> check_passphrase(const security::SecretString& passphrase);
// The trimmed path of an existing regular file, else "file di backup non trovato".
[[nodiscard]] std::expected<std::filesystem::path, AppError> require_backup_file(std::string_view path);
// Trim, absolute, extension, parent folder, live files.
[[nodiscard]] std::expected<std::filesystem::path, AppError> backup_destination(const std::filesystem::path& data_dir,
                                                                                std::string_view path);
[[nodiscard]] std::filesystem::path backup_work_dir(const std::filesystem::path& data_dir, std::string_view prefix);

// Files an interrupted backup or restore leaves, one name pattern per kind
// (<uuid> is a random UUID in its 36-character text form):
//   beside a destination D:  D.<uuid>.staging.db and the copy's
//                            D.<uuid>.staging.db.part (each with its
//                            -journal, -wal, -shm), D.<uuid>.partial
//   in the data folder:      kavro.restore-pending.<uuid>.db and .db.part
//                            (with their companions), kavro.restore-pending.tmp
//   in <data>/tmp:           verify-<uuid>, inspect-<uuid>, restore-<uuid>
// Only regular files and folders owned by this user are removed, never
// through a link. Each returns how many entries it removed.
std::size_t remove_backup_leftovers(const std::filesystem::path& destination);
// `restore_only`: the restore kinds alone (a discarded half-staged restore).
std::size_t remove_data_dir_leftovers(const std::filesystem::path& data_dir, bool restore_only = false);
[[nodiscard]] std::optional<PendingRestore> read_pending_restore(const std::filesystem::path& data_dir);
[[nodiscard]] std::string suggested_backup_file_name();
[[nodiscard]] AppError map_backup_error(const db::DbError& error);
[[nodiscard]] std::expected<void, std::error_code> rename_with_retry(BackupFs& fs, const std::filesystem::path& from,
                                                                     const std::filesystem::path& to,
                                                                     RetryPolicy retry = {});
// Pretty JSON, two-space indentation, keys sourceFile, stagedAt, contents.
[[nodiscard]] std::string pending_restore_json(const PendingRestore& pending);
[[nodiscard]] std::optional<PendingRestore> parse_pending_restore(std::string_view text);

}  // namespace kavro::app::backup

namespace kavro::app {
// The command bodies under the names the command layer calls them by.
using backup::create_backup;
using backup::discard_staged_restore;
using backup::inspect_backup;
using backup::read_backup_status;
using backup::stage_restore;
}  // namespace kavro::app
