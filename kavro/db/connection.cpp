/*
 * Turns SQLite's C calls into owning objects and DbResult values. SQL is compiled by prepare or
 * execute_batch; prepare_cached first looks in the connection's cache, and the lease it returns
 * puts the statement back when destroyed. Column readers check index and storage class before
 * touching the value, since SQLite would otherwise convert it silently. SQLite failures pass
 * through db_error, which must run before another call on the same connection replaces the error
 * state. Transaction and Savepoint drop their connection pointer when finished, so each ends once,
 * and their destructors undo unfinished work.
 */
#include "kavro/db/connection.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <list>

namespace kavro::db {

// Doubling inner quotes keeps the name one identifier: a"b becomes "a""b".
std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) out += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return out + "\"";
}

namespace detail {

// Least recently used first; a lent statement is out of the list until it
// comes back, so two leases of the same SQL never share one statement.
struct StatementCache {
  // Holds idle statements only, searched linearly by exact SQL text; a difference in spacing makes
  // a separate entry.
  std::list<std::pair<std::string, Statement>> entries;

  // Appends as most recently used, then drops from the front. Two leases of the same SQL that both
  // return leave two entries, each taking a slot. A dropped entry is finalized by its Statement
  // destructor.
  void put(std::string sql, Statement stmt) {
    entries.emplace_back(std::move(sql), std::move(stmt));
    while (entries.size() > Connection::kStatementCacheCapacity) entries.pop_front();
  }

  std::optional<Statement> take(std::string_view sql) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == sql; });
    if (it == entries.end()) return std::nullopt;
    // Moved out before erase destroys the node; the emptied entry then has nothing to finalize.
    Statement st = std::move(it->second);
    entries.erase(it);
    return st;
  }
};

}  // namespace detail

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

// Builds an error from the result code and, when there is a handle, the connection's extended code
// and message. Without a handle only SQLite's generic text for rc is available.
DbError db_error(sqlite3* db, int rc) {
  if (db == nullptr) return DbError::sqlite(rc, sqlite3_errstr(rc));
  int code = sqlite3_extended_errcode(db);
  // The low byte of an extended code is its primary code: a unique violation is 2067, and 2067 &
  // 0xff is 19, SQLITE_CONSTRAINT. If the bytes differ, the connection's code belongs to something
  // else and rc is used.
  if ((code & 0xff) != (rc & 0xff)) code = rc;
  const char* msg = sqlite3_errmsg(db);
  return DbError::sqlite(code, msg != nullptr ? msg : sqlite3_errstr(rc));
}

}  // namespace

// --- Statement ---------------------------------------------------------------

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check a self-move would finalize the statement it is meant to keep.
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    next_column_ = std::exchange(other.next_column_, 0);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

DbError Statement::error(int rc) const { return db_error(stmt_ != nullptr ? sqlite3_db_handle(stmt_) : nullptr, rc); }

DbError Statement::parameter_count_error(std::size_t given) const {
  return DbError::binding("wrong number of parameters: " + std::to_string(given) + " given, statement has " +
                          std::to_string(parameter_count()));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

DbResult<void> Statement::bind_i64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_f64(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away after the
  // call. A null pointer would bind NULL, so a default string_view is given "" and stored as empty
  // text.
  int rc = sqlite3_bind_text64(stmt_, index, text.data() != nullptr ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // Supplies a non-null address for an empty span, which then binds a zero-length blob; a null
  // pointer would bind NULL.
  static const std::uint8_t kEmpty = 0;
  int rc = sqlite3_bind_blob64(stmt_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

DbResult<void> Statement::clear_bindings() {
  sqlite3_clear_bindings(stmt_);
  return {};
}

DbResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  DbError e = error(rc);
  // Leave the statement ready for another run; the error is already taken.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

// A successful run ends without a reset, while a failed one has already been reset by step().
DbResult<void> Statement::run() {
  for (;;) {
    KAVRO_TRY(bool row, step());
    if (!row) return {};
  }
}

DbResult<void> Statement::reset() {
  // sqlite3_reset repeats the error of the preceding sqlite3_step, so a failure here can describe
  // the last run. After a failed step() that error has already been consumed.
  int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The view points into memory owned by SQLite and must not outlive the statement.
std::string_view Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

std::optional<int> Statement::column_index(std::string_view name) const {
  // Row readers ask for columns mostly in select order: start after the
  // last one found, so a row costs about one comparison per column.
  const int n = column_count();
  for (int k = 0; k < n; ++k) {
    // Visits every column once, wrapping around: with n = 4 and next_column_ = 3 the order is 3,
    // 0, 1, 2. One subtraction is enough because i stays below 2n.
    int i = next_column_ + k;
    if (i >= n) i -= n;
    if (column_name(i) == name) {
      // Finding the last column wraps the start to 0, ready for the next row. A failed search
      // leaves the start where it was.
      next_column_ = i + 1 < n ? i + 1 : 0;
      return i;
    }
  }
  return std::nullopt;
}

DbResult<int> Statement::index_of(std::string_view name) const {
  auto i = column_index(name);
  if (!i) return std::unexpected(DbError::binding("invalid column name: " + std::string(name)));
  return *i;
}

int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

bool Statement::is_null(int index) const { return column_type(index) == SQLITE_NULL; }

// Accepts the expected storage class, a second one if given, and NULL if allowed. Passing 0 for
// also means no second class, as SQLite's type codes start at 1. It must run before the value is
// read, because a conversion can make the reported type meaningless.
DbResult<void> Statement::check_column(int index, bool allow_null, int expected, int also) const {
  // Checked first because SQLite does not define the result of reading a column out of range.
  if (index < 0 || index >= column_count()) {
    return std::unexpected(DbError::binding("invalid column index: " + std::to_string(index)));
  }
  int t = column_type(index);
  if (t == expected || (also != 0 && t == also) || (allow_null && t == SQLITE_NULL)) return {};
  return std::unexpected(DbError::binding("invalid column type " + std::string(type_name(t)) + " at index " +
                                          std::to_string(index) + ", name " + std::string(column_name(index))));
}

DbResult<std::int64_t> Statement::col_i64(int index) const {
  KAVRO_TRY_VOID(check_column(index, false, SQLITE_INTEGER, 0));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<double> Statement::col_f64(int index) const {
  // A REAL reader also takes INTEGER, so a stored 5 reads as 5.0; integers beyond 2^53 may be
  // rounded.
  KAVRO_TRY_VOID(check_column(index, false, SQLITE_FLOAT, SQLITE_INTEGER));
  return sqlite3_column_double(stmt_, index);
}

DbResult<std::string> Statement::col_text(int index) const {
  KAVRO_TRY_VOID(check_column(index, false, SQLITE_TEXT, 0));
  return std::string(text_view(index));
}

DbResult<std::vector<std::uint8_t>> Statement::col_blob(int index) const {
  KAVRO_TRY_VOID(check_column(index, false, SQLITE_BLOB, SQLITE_TEXT));
  auto v = blob_view(index);
  return std::vector<std::uint8_t>(v.begin(), v.end());
}

DbResult<std::optional<std::int64_t>> Statement::col_opt_i64(int index) const {
  KAVRO_TRY_VOID(check_column(index, true, SQLITE_INTEGER, 0));
  // SQLite reads NULL as 0, so NULL has to be told apart before the value is fetched.
  if (is_null(index)) return std::nullopt;
  return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

DbResult<std::optional<double>> Statement::col_opt_f64(int index) const {
  KAVRO_TRY_VOID(check_column(index, true, SQLITE_FLOAT, SQLITE_INTEGER));
  if (is_null(index)) return std::nullopt;
  return std::optional<double>(sqlite3_column_double(stmt_, index));
}

DbResult<std::optional<std::string>> Statement::col_opt_text(int index) const {
  KAVRO_TRY_VOID(check_column(index, true, SQLITE_TEXT, 0));
  if (is_null(index)) return std::nullopt;
  return std::optional<std::string>(std::string(text_view(index)));
}

DbResult<std::optional<std::vector<std::uint8_t>>> Statement::col_opt_blob(int index) const {
  KAVRO_TRY_VOID(check_column(index, true, SQLITE_BLOB, SQLITE_TEXT));
  if (is_null(index)) return std::nullopt;
  auto v = blob_view(index);
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(v.begin(), v.end()));
}

DbResult<std::string_view> Statement::col_text_view(int index) const {
  KAVRO_TRY_VOID(check_column(index, false, SQLITE_TEXT, 0));
  return text_view(index);
}

DbResult<std::optional<std::string_view>> Statement::col_opt_text_view(int index) const {
  KAVRO_TRY_VOID(check_column(index, true, SQLITE_TEXT, 0));
  if (is_null(index)) return std::nullopt;
  return std::optional<std::string_view>(text_view(index));
}

std::string_view Statement::text_view(int index) const {
  // The text call comes before sqlite3_column_bytes because it may convert the value, and the
  // length must be that of the converted form. Using the byte count also keeps text with embedded
  // NUL characters whole.
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::span<const std::uint8_t> Statement::blob_view(int index) const {
  const void* p = sqlite3_column_blob(stmt_, index);
  // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both give an
  // empty span here.
  if (p == nullptr) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

// --- CachedStatement ---------------------------------------------------------

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)), sql_(std::move(other.sql_)), stmt_(std::move(other.stmt_)) {}

// Returns the statement to the cache. A moved-from lease has a null cache_ and does nothing, so a
// statement goes back once.
CachedStatement::~CachedStatement() {
  if (cache_ == nullptr || !stmt_.valid()) return;
  // Resetting ends the run, which could otherwise hold a read open on the database while the
  // statement sits idle. Clearing the bindings keeps old values from reaching the next borrower.
  sqlite3_reset(stmt_.handle());
  sqlite3_clear_bindings(stmt_.handle());
  cache_->put(std::move(sql_), std::move(stmt_));
}

// --- Connection --------------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<detail::StatementCache>()) {}

// The cache lives on the heap, so its address survives the move and leases already handed out
// still point at it. The moved-from connection has neither handle nor cache.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

// Can be called repeatedly. Cached statements are finalized first so that they do not hold the
// handle open.
void Connection::close() {
  if (cache_) cache_->entries.clear();
  if (db_ != nullptr) {
    // v2: a statement still lent out keeps the handle alive until it is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

DbResult<void> Connection::execute_batch(std::string_view sql) {
  // Copied to get a terminating NUL, which the -1 length below and the loop condition rely on.
  std::string text(sql);
  const char* tail = text.c_str();
  // Each pass compiles one statement and moves tail past it. A failure stops the batch, and
  // earlier statements keep their effect unless the script itself opened a transaction.
  while (*tail != '\0') {
    sqlite3_stmt* raw = nullptr;
    const char* next = nullptr;
    int rc = sqlite3_prepare_v2(db_, tail, -1, &raw, &next);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
    tail = next;
    if (raw == nullptr) continue;  // blank text or a comment
    // Owns the raw handle from here, so an early return on error still finalizes it.
    Statement st(raw);
    KAVRO_TRY_VOID(st.run());
  }
  return {};
}

DbResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(db_error(db_, rc));
  if (raw == nullptr) return std::unexpected(DbError::binding("empty statement"));
  Statement st(raw);
  // The rest begins after the first statement's semicolon. "SELECT 1; " leaves a space and passes;
  // "SELECT 1; SELECT 2" leaves " SELECT 2" and is refused, as is a comment there. On refusal st
  // finalizes the compiled statement.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return std::unexpected(DbError::binding("multiple statements provided"));
  }
  return st;
}

// A hit leaves the cache while it is lent. A miss is compiled and enters the cache only when the
// lease ends; SQL that fails to compile is never stored.
DbResult<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  if (auto st = cache_->take(sql)) return CachedStatement(cache_.get(), std::string(sql), std::move(*st));
  KAVRO_TRY(auto st, prepare(sql));
  return CachedStatement(cache_.get(), std::string(sql), std::move(st));
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
DbError Connection::last_error() const { return db_error(db_, sqlite3_errcode(db_)); }
std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->entries.size() : 0; }

// --- Transaction, Savepoint --------------------------------------------------

DbResult<Transaction> Transaction::begin(Connection& conn) {
  // DEFERRED takes no lock yet, so a busy database shows up at a later read or write and not here.
  KAVRO_TRY_VOID(conn.execute_batch("BEGIN DEFERRED"));
  return Transaction(&conn);
}

DbResult<void> Transaction::commit() {
  // Cleared before anything can fail, so a second call reports an error and the destructor does
  // nothing, whatever COMMIT returns.
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return std::unexpected(DbError::binding("transaction already finished"));
  auto r = conn->execute_batch("COMMIT");
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open; other errors make SQLite roll back by itself, hence the check. The caller gets the
  // COMMIT error, and the rollback's own result is dropped.
  if (!r && conn->in_transaction()) (void)conn->execute_batch("ROLLBACK");
  return r;
}

DbResult<void> Transaction::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return std::unexpected(DbError::binding("transaction already finished"));
  if (!conn->in_transaction()) return {};  // SQLite already rolled it back
  return conn->execute_batch("ROLLBACK");
}

Transaction::~Transaction() {
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

DbResult<Savepoint> Savepoint::begin(Connection& conn) {
  // Must be read before SAVEPOINT runs, because a savepoint outside a transaction opens one and
  // the answer would then be false.
  const bool outermost = !conn.in_transaction();
  // Nested savepoints share this name and SQLite resolves it to the newest, so they must finish in
  // reverse order of creation.
  KAVRO_TRY_VOID(conn.execute_batch("SAVEPOINT kavro_sp"));
  return Savepoint(&conn, outermost);
}

DbResult<void> Savepoint::release() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return std::unexpected(DbError::binding("savepoint already finished"));
  auto r = conn->execute_batch("RELEASE kavro_sp");
  // Releasing the outermost savepoint is a commit, and repeating RELEASE after it failed could
  // fail again, so the whole transaction is rolled back. A nested one undoes only its own work and
  // leaves the enclosing transaction open.
  if (!r && conn->in_transaction()) {
    (void)conn->execute_batch(outermost_ ? "ROLLBACK" : "ROLLBACK TO kavro_sp; RELEASE kavro_sp");
  }
  return r;
}

DbResult<void> Savepoint::rollback() {
  Connection* conn = std::exchange(conn_, nullptr);
  if (conn == nullptr) return std::unexpected(DbError::binding("savepoint already finished"));
  if (!conn->in_transaction()) return {};
  // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; RELEASE then removes it
  // and, for the outermost one, ends the transaction.
  return conn->execute_batch("ROLLBACK TO kavro_sp; RELEASE kavro_sp");
}

// Undoes the work if neither release() nor rollback() was called. Errors are dropped, since a
// destructor cannot return them.
Savepoint::~Savepoint() {
  if (conn_ != nullptr && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK TO kavro_sp; RELEASE kavro_sp");
}

}  // namespace kavro::db
