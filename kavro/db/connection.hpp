// The thin RAII layer over SQLite that every database operation uses.
//
//   Connection  one open SQLite connection; closes it on destruction. Opened
//               and keyed by connection_open (kavro/db/pool.hpp), never
//               directly. Used by one thread at a time (the pool's locks
//               guard it; connections are opened without SQLite's mutex).
//   Statement   one prepared statement; finalized on destruction.
//   CachedStatement
//               a statement lent by the connection's cache of up to 16
//               prepared statements keyed by SQL text (least recently used is
//               evicted). On destruction it is reset, its bindings cleared,
//               and it goes back to the cache. It must not outlive its
//               connection.
//   Transaction BEGIN DEFERRED … COMMIT; rolled back on destruction unless
//               committed.
//   Savepoint   SAVEPOINT … RELEASE; nests inside a transaction or another
//               savepoint; rolled back to and released on destruction unless
//               released.
//
// Parameters are numbered ?1 … ?N (1-based) and every value is bound, never
// spliced into SQL text. Columns are numbered from 0. Every fallible call
// returns DbResult; SQLite failures are DbError::Sqlite with SQLite's
// extended result code and message, the binding's own failures (no row,
// wrong column type, bad column index) are DbError::Sqlite with code 0.
//
// Example:
//   KAVRO_TRY(auto st, conn.prepare_cached("SELECT value FROM settings WHERE key = ?1"));
//   KAVRO_TRY_VOID(st->bind(1, key));
//   KAVRO_TRY(bool row, st->step());
//   if (row) { KAVRO_TRY(std::string v, st->col_text(0)); … }
//
//   KAVRO_TRY(auto n, conn.execute("DELETE FROM settings WHERE key = ?1", key));
//   KAVRO_TRY(auto v, conn.query_row("SELECT count(*) FROM trades WHERE account_id = ?1",
//                                    [](const Statement& s) { return s.col_i64(0); }, account_id));
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kavro/core/result.hpp"
#include "kavro/db/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kavro::db {

class Connection;

// A table or column name as an SQL identifier ("name", inner quotes doubled),
// for the few statements that must name a table read from the schema.
[[nodiscard]] std::string quoted_identifier(std::string_view name);

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)), next_column_(std::exchange(other.next_column_, 0)) {}
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  [[nodiscard]] bool valid() const { return stmt_ != nullptr; }
  [[nodiscard]] sqlite3_stmt* handle() const { return stmt_; }
  // Number of ?N parameters (the highest N).
  [[nodiscard]] int parameter_count() const;

  // Binding, 1-based. A value of another C++ type is converted by the caller.
  [[nodiscard]] DbResult<void> bind_i64(int index, std::int64_t value);
  [[nodiscard]] DbResult<void> bind_f64(int index, double value);
  [[nodiscard]] DbResult<void> bind_text(int index, std::string_view text);
  [[nodiscard]] DbResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  [[nodiscard]] DbResult<void> bind_null(int index);

  // Overloads picking the SQL type from the C++ type: integers (bool as 0/1)
  // are INTEGER, floating point REAL, text TEXT, byte spans BLOB, nullptr and
  // an empty optional NULL.
  template <typename T>
    requires std::integral<T>
  [[nodiscard]] DbResult<void> bind(int index, T value) {
    if constexpr (std::is_same_v<T, bool>) {
      return bind_i64(index, value ? 1 : 0);
    } else {
      return bind_i64(index, static_cast<std::int64_t>(value));
    }
  }
  [[nodiscard]] DbResult<void> bind(int index, double value) { return bind_f64(index, value); }
  [[nodiscard]] DbResult<void> bind(int index, std::string_view text) { return bind_text(index, text); }
  [[nodiscard]] DbResult<void> bind(int index, const std::string& text) { return bind_text(index, text); }
  [[nodiscard]] DbResult<void> bind(int index, const char* text) { return bind_text(index, text); }
  [[nodiscard]] DbResult<void> bind(int index, std::span<const std::uint8_t> bytes) { return bind_blob(index, bytes); }
  [[nodiscard]] DbResult<void> bind(int index, const std::vector<std::uint8_t>& bytes) {
    return bind_blob(index, bytes);
  }
  [[nodiscard]] DbResult<void> bind(int index, std::nullptr_t) { return bind_null(index); }
  [[nodiscard]] DbResult<void> bind(int index, std::nullopt_t) { return bind_null(index); }
  template <typename T>
  [[nodiscard]] DbResult<void> bind(int index, const std::optional<T>& value) {
    if (!value.has_value()) return bind_null(index);
    return bind(index, *value);
  }

  // Binds the arguments to ?1, ?2, … in order. Fails when their number
  // differs from parameter_count().
  template <typename... Args>
  [[nodiscard]] DbResult<void> bind_all(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != parameter_count()) return std::unexpected(parameter_count_error(sizeof...(Args)));
    int index = 0;
    DbResult<void> result;
    ((result.has_value() ? (void)(result = bind(++index, args)) : (void)0), ...);
    return result;
  }

  [[nodiscard]] DbResult<void> clear_bindings();

  // Steps once: true when a row is available, false when the statement is done.
  [[nodiscard]] DbResult<bool> step();
  // Steps to the end, discarding any rows.
  [[nodiscard]] DbResult<void> run();
  [[nodiscard]] DbResult<void> reset();

  // The current row (valid after step() returned true), columns 0-based.
  [[nodiscard]] int column_count() const;
  [[nodiscard]] std::string_view column_name(int index) const;
  // Index of the first column with that name, if any.
  [[nodiscard]] std::optional<int> column_index(std::string_view name) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  [[nodiscard]] int column_type(int index) const;
  [[nodiscard]] bool is_null(int index) const;

  // Checked readers: a NULL or a value of another storage class fails with
  // the binding's "invalid column type" error (REAL readers accept INTEGER,
  // BLOB readers accept TEXT); a bad index fails too.
  [[nodiscard]] DbResult<std::int64_t> col_i64(int index) const;
  [[nodiscard]] DbResult<double> col_f64(int index) const;
  [[nodiscard]] DbResult<std::string> col_text(int index) const;
  [[nodiscard]] DbResult<std::vector<std::uint8_t>> col_blob(int index) const;
  // The same, with NULL read as an empty optional.
  [[nodiscard]] DbResult<std::optional<std::int64_t>> col_opt_i64(int index) const;
  [[nodiscard]] DbResult<std::optional<double>> col_opt_f64(int index) const;
  [[nodiscard]] DbResult<std::optional<std::string>> col_opt_text(int index) const;
  [[nodiscard]] DbResult<std::optional<std::vector<std::uint8_t>>> col_opt_blob(int index) const;
  // The same, by column name ("no such column" binding error when absent).
  [[nodiscard]] DbResult<int> index_of(std::string_view name) const;

  // Views into the current row, valid until the next step/reset. NULL reads
  // as an empty view. Unchecked: any storage class is converted by SQLite.
  [[nodiscard]] std::string_view text_view(int index) const;
  [[nodiscard]] std::span<const std::uint8_t> blob_view(int index) const;
  // Checked as col_text / col_opt_text, without the copy; valid until the
  // next step/reset. A NULL reads as an empty optional.
  [[nodiscard]] DbResult<std::string_view> col_text_view(int index) const;
  [[nodiscard]] DbResult<std::optional<std::string_view>> col_opt_text_view(int index) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  [[nodiscard]] DbError error(int rc) const;
  [[nodiscard]] DbError parameter_count_error(std::size_t given) const;
  [[nodiscard]] DbResult<void> check_column(int index, bool allow_null, int expected, int also) const;

  sqlite3_stmt* stmt_ = nullptr;
  mutable int next_column_ = 0;  // where column_index starts looking
};

namespace detail {
struct StatementCache;
}

class CachedStatement {
 public:
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() { return stmt_; }
  Statement* operator->() { return &stmt_; }
  const Statement& operator*() const { return stmt_; }
  const Statement* operator->() const { return &stmt_; }

 private:
  friend class Connection;
  CachedStatement(detail::StatementCache* cache, std::string sql, Statement stmt)
      : cache_(cache), sql_(std::move(sql)), stmt_(std::move(stmt)) {}

  detail::StatementCache* cache_;
  std::string sql_;
  Statement stmt_;
};

class Connection {
 public:
  static constexpr std::size_t kStatementCacheCapacity = 16;

  // Takes ownership of an open handle (connection_open does this).
  explicit Connection(sqlite3* db);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  [[nodiscard]] sqlite3* handle() const { return db_; }
  // Finalizes the cached statements and closes the handle now.
  void close();

  // Runs a batch of statements without parameters, in order (scripts, pragmas).
  [[nodiscard]] DbResult<void> execute_batch(std::string_view sql);
  // Prepares one statement, not cached. Text after the first statement is refused.
  [[nodiscard]] DbResult<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache, prepared on first use.
  [[nodiscard]] DbResult<CachedStatement> prepare_cached(std::string_view sql);

  // Runs one cached statement with the arguments bound to ?1…?N; returns the
  // number of rows it changed.
  template <typename... Args>
  [[nodiscard]] DbResult<std::int64_t> execute(std::string_view sql, const Args&... args) {
    KAVRO_TRY(auto st, prepare_cached(sql));
    KAVRO_TRY_VOID(st->bind_all(args...));
    KAVRO_TRY_VOID(st->run());
    return changes();
  }

  // One row mapped by f(const Statement&) -> DbResult<T>; no row fails with
  // DbError::no_row().
  template <typename F, typename... Args>
  [[nodiscard]] auto query_row(std::string_view sql, F&& f, const Args&... args)
      -> std::invoke_result_t<F, const Statement&> {
    KAVRO_TRY(auto st, prepare_cached(sql));
    KAVRO_TRY_VOID(st->bind_all(args...));
    KAVRO_TRY(bool row, st->step());
    if (!row) return std::unexpected(DbError::no_row());
    return f(static_cast<const Statement&>(*st));
  }

  // At most one row: an empty optional when there is none.
  template <typename F, typename... Args>
  [[nodiscard]] auto query_optional(std::string_view sql, F&& f, const Args&... args)
      -> DbResult<std::optional<typename std::invoke_result_t<F, const Statement&>::value_type>> {
    KAVRO_TRY(auto st, prepare_cached(sql));
    KAVRO_TRY_VOID(st->bind_all(args...));
    KAVRO_TRY(bool row, st->step());
    if (!row) return std::nullopt;
    KAVRO_TRY(auto value, f(static_cast<const Statement&>(*st)));
    return std::optional(std::move(value));
  }

  // Every row, mapped by f.
  template <typename F, typename... Args>
  [[nodiscard]] auto query_map(std::string_view sql, F&& f, const Args&... args)
      -> DbResult<std::vector<typename std::invoke_result_t<F, const Statement&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Statement&>::value_type;
    KAVRO_TRY(auto st, prepare_cached(sql));
    KAVRO_TRY_VOID(st->bind_all(args...));
    std::vector<T> out;
    for (;;) {
      KAVRO_TRY(bool row, st->step());
      if (!row) break;
      KAVRO_TRY(auto value, f(static_cast<const Statement&>(*st)));
      out.push_back(std::move(value));
    }
    return out;
  }

  // Rows changed by the last INSERT, UPDATE or DELETE.
  [[nodiscard]] std::int64_t changes() const;
  [[nodiscard]] std::int64_t total_changes() const;
  [[nodiscard]] std::int64_t last_insert_rowid() const;
  // True while a transaction is open (SQLite's autocommit is off).
  [[nodiscard]] bool in_transaction() const;
  // The connection's current error as a DbError::Sqlite.
  [[nodiscard]] DbError last_error() const;
  // Number of statements now held by the cache (for tests).
  [[nodiscard]] std::size_t cached_statement_count() const;

 private:
  sqlite3* db_ = nullptr;
  std::unique_ptr<detail::StatementCache> cache_;
};

class Transaction {
 public:
  // BEGIN DEFERRED.
  [[nodiscard]] static DbResult<Transaction> begin(Connection& conn);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  // COMMIT. When COMMIT fails and the connection is still inside the
  // transaction, it is rolled back before the error is returned.
  [[nodiscard]] DbResult<void> commit();
  [[nodiscard]] DbResult<void> rollback();

 private:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  Connection* conn_;
};

class Savepoint {
 public:
  [[nodiscard]] static DbResult<Savepoint> begin(Connection& conn);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  Savepoint(Savepoint&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), outermost_(other.outermost_) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();

  // RELEASE: keeps the work (it becomes part of the enclosing transaction;
  // outside one, it commits). When it fails and the connection is still
  // inside what the savepoint began, that work is rolled back before the
  // error is returned: a failed commit (a full disk) never leaves the
  // connection inside a transaction no later write can begin over.
  [[nodiscard]] DbResult<void> release();
  // ROLLBACK TO and RELEASE: undoes the work since begin().
  [[nodiscard]] DbResult<void> rollback();

 private:
  Savepoint(Connection* conn, bool outermost) : conn_(conn), outermost_(outermost) {}
  Connection* conn_;
  bool outermost_;  // began the transaction (none was open)
};

}  // namespace kavro::db
