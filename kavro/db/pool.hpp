// Opening the encrypted database: connection_open (every connection of the
// system is opened and keyed here), the online copy backup_copy_into, and
// the Pool of one writer and n query-only readers that owns the long-lived
// connections to kavro.db.
//
// Pool::with_writer / with_reader run a function with one connection under
// that connection's lock and return its result. Transactions are taken on
// the writer inside one with_writer call. The pool does not keep the key.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <vector>

#include "kavro/core/fifo_mutex.hpp"
#include "kavro/db/connection.hpp"
#include "kavro/db/error.hpp"

namespace kavro::db {

using DbKey = std::span<const std::uint8_t, 32>;

// SQLite open flags of each user of connection_open (SQLite's values).
inline constexpr int kOpenReadOnly = 0x00000001;   // SQLITE_OPEN_READONLY
inline constexpr int kOpenReadWrite = 0x00000002;  // SQLITE_OPEN_READWRITE
inline constexpr int kOpenCreate = 0x00000004;     // SQLITE_OPEN_CREATE
inline constexpr int kOpenUri = 0x00000040;        // SQLITE_OPEN_URI
inline constexpr int kOpenNoMutex = 0x00008000;    // SQLITE_OPEN_NOMUTEX
inline constexpr int kWriterFlags = kOpenReadWrite | kOpenCreate | kOpenUri | kOpenNoMutex;
inline constexpr int kReaderFlags = kOpenReadWrite | kOpenUri | kOpenNoMutex;
inline constexpr int kCopyTargetFlags = kOpenReadWrite | kOpenCreate;
inline constexpr int kVerifyFlags = kOpenReadOnly;

// Opens and keys one connection through the encrypting VFS: cipher, legacy
// and key pragmas, SQLITE_FCNTL_RESERVE_BYTES 80, the key check
// "SELECT count(*) FROM sqlite_master", then foreign_keys = ON,
// busy_timeout = 10000, temp_store = MEMORY, cache_size = -32768.
//   - The path must be valid UTF-8 without NUL and must not start with
//     "file:" (it is never read as a URI): otherwise Sqlite, nothing touched.
//   - A key check failing on the key or the file format (wrong key, not a
//     database encrypted this way, damaged schema page) is WrongKey and the
//     file stays as it was; any other failure of the check (busy, I/O) is
//     Sqlite. busy_timeout is set before the check.
//   - A file shorter than one page (but not empty) is Integrity before
//     anything is opened: it is damaged, not under another key, and never
//     taken for a new empty database.
//   - A failure of the key statement is Sqlite with a fixed text that never
//     carries the key; the statement is not cached and its text is wiped.
[[nodiscard]] DbResult<Connection> connection_open(const std::filesystem::path& path, DbKey key, int flags);

// Copies the source database's committed state (WAL pages included) into a
// new file encrypted under `key`, in journal mode DELETE. The copy is built
// as "<dest>.part" (leftovers of an interrupted copy of that name and its
// companions are deleted first), closed, flushed and only then renamed over
// the destination, whose -wal, -shm, -journal are deleted just before; the
// folder is flushed last. A crash leaves the destination as it was or the
// complete copy. Busy or locked steps are retried with a short pause for at
// most the busy timeout, then fail as Sqlite; file errors are Io.
[[nodiscard]] DbResult<void> backup_copy_into(Connection& source, const std::filesystem::path& dest, DbKey key);

class Pool {
 public:
  Pool(Pool&&) noexcept = default;
  Pool& operator=(Pool&&) noexcept = default;
  ~Pool() = default;

  // Waits for the writer's lock, in turn with the other writers, and runs
  // f(Connection&) with it.
  template <typename F>
  auto with_writer(F&& f) -> std::invoke_result_t<F, Connection&> {
    std::lock_guard lock(*writer_turns_);
    return f(writer_->conn);
  }

  // Runs f(Connection&) on a reader: start = next_reader++ mod n, the first
  // reader from start on whose lock is free, else waits for reader start.
  template <typename F>
  auto with_reader(F&& f) -> std::invoke_result_t<F, Connection&> {
    const std::size_t n = readers_.size();
    const std::size_t start = next_reader_->fetch_add(1) % n;
    for (std::size_t i = 0; i < n; ++i) {
      Slot& slot = *readers_[(start + i) % n];
      std::unique_lock lock(slot.mutex, std::try_to_lock);
      if (lock.owns_lock()) return f(slot.conn);
    }
    Slot& slot = *readers_[start];
    std::lock_guard lock(slot.mutex);
    return f(slot.conn);
  }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // True when the file did not exist before pool_open.
  [[nodiscard]] bool created() const { return created_; }
  [[nodiscard]] std::size_t reader_count() const { return readers_.size(); }
  // The handle of reader i, so tests can tell which reader ran.
  [[nodiscard]] sqlite3* reader_handle(std::size_t i) const { return readers_[i]->conn.handle(); }
  [[nodiscard]] std::size_t next_reader() const { return next_reader_->load(); }
  [[nodiscard]] std::uint64_t writer_turns_queued() const { return writer_turns_->queued(); }
  void set_next_reader(std::size_t value) { next_reader_->store(value); }

 private:
  friend DbResult<Pool> pool_open(const std::filesystem::path& path, DbKey key, std::size_t reader_count);

  struct Slot {
    explicit Slot(Connection c) : conn(std::move(c)) {}
    std::mutex mutex;
    Connection conn;
  };

  Pool() = default;

  std::filesystem::path path_;
  std::unique_ptr<Slot> writer_;
  std::unique_ptr<core::FifoMutex> writer_turns_ = std::make_unique<core::FifoMutex>();
  std::vector<std::unique_ptr<Slot>> readers_;
  std::unique_ptr<std::atomic<std::size_t>> next_reader_ = std::make_unique<std::atomic<std::size_t>>(0);
  bool created_ = false;
};

// Creates the parent folders, opens the writer, refuses a newer schema
// before anything is written, sets journal_mode = WAL, synchronous = NORMAL
// and cache_size = -131072 on the writer, migrates, then opens the readers
// (reader_count 0 counts as 1) with query_only = ON.
[[nodiscard]] DbResult<Pool> pool_open(const std::filesystem::path& path, DbKey key, std::size_t reader_count);

}  // namespace kavro::db
