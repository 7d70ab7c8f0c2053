#pragma once
// A thin RAII layer over the SQLite C API.
//
// - `Connection` owns one `sqlite3*`; `Statement` owns one prepared statement.
// - Every value goes in as a numbered parameter (?1, ?2, …): `bind(index, v)`
//   or `bind_all(v1, v2, …)`. SQL text is never assembled from values.
// - Getters read a column by position and refuse a value of another storage
//   class with a `Storage` error (NULL included); the `opt_` forms accept NULL.
//   `real` also takes an INTEGER (widened); nothing else converts.
// - `Transaction` begins with "BEGIN IMMEDIATE" or "BEGIN DEFERRED" and issues
//   "ROLLBACK" on every exit that did not commit, ignoring that rollback's own
//   failure. A failed COMMIT is reported with the commit's text, taken before
//   the rollback runs.
// - `Connection::prepare` keeps the statements it has compiled: a finished
//   `Statement` is reset, its parameters cleared, and it goes back to its
//   connection to be handed out again for the same SQL text, so the store's
//   frequent short operations do not compile the same SQL over and over. Like
//   the connection itself, statements are used by one thread at a time (the
//   store's mutex).
// - `RowReader` reads the columns of one row and keeps the first failure, so a
//   row mapper reads each column in one line and answers `finish(value)`.
// Every failure comes back as `AppError::storage` with the library's text.
// The SQLite C header stays out of this one: callers see only the two handle
// types, declared below.
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vantoro::sqlite {

// SQLite's open flags used by the store: read-write, create, URI names, no
// library mutex (the store's own mutex serialises all access).
extern const int kStoreOpenFlags;

class Statement;
class StatementCache;

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)),
        cache_(std::move(other.cache_)),
        committed_(std::move(other.committed_)),
        wal_file_(std::move(other.wal_file_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  static Result<Connection> open(const std::filesystem::path& file, int flags = kStoreOpenFlags);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  // Runs a batch of statements (no parameters), e.g. a schema script or pragmas.
  Status exec_batch(const std::string& sql);

  // One statement, from the connection's kept statements when that SQL text
  // was compiled before and is not in use.
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds ?1..?n to `args`, steps to the end; answers the number of
  // rows changed.
  template <typename... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args);

  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  // Durable commits outside the caller's lock. `defer_commit_sync` switches a
  // connection in WAL mode to commits that write the log without waiting for
  // the disk (synchronous = NORMAL); from then on the caller must call
  // `sync_commits` after every operation that committed (`take_committed`),
  // and before it reports the operation as done. Several threads may be in
  // `sync_commits` at once, so the disk flushes of operations that follow each
  // other close overlap instead of queueing behind one lock. Answers whether
  // the connection uses deferred syncs (false when it is not in WAL mode; its
  // commits then sync as before).
  Result<bool> defer_commit_sync(const std::filesystem::path& database_file);
  // True when a transaction committed since the last call.
  bool take_committed();
  // Flushes the write-ahead log to the disk (a no-op without deferred syncs).
  // Safe to call from any thread without holding the connection.
  Status sync_commits() const;

  // The connection's latest error text.
  std::string error_text() const;
  AppError last_error(int rc) const;

 private:
  void close() noexcept;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  // Set by the commit hook; read and cleared by `take_committed`.
  std::unique_ptr<bool> committed_ = std::make_unique<bool>(false);
  std::filesystem::path wal_file_;  // empty: commits sync themselves
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept
      : stmt_(std::exchange(other.stmt_, nullptr)),
        db_(std::exchange(other.db_, nullptr)),
        cache_(std::move(other.cache_)),
        slot_(std::exchange(other.slot_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  // A statement that goes back to `cache` (under `slot`, its SQL text) when it ends.
  Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<StatementCache> cache, void* slot)
      : stmt_(stmt), db_(db), cache_(std::move(cache)), slot_(slot) {}

  // Binding by 1-based parameter number.
  Status bind(int index, std::nullptr_t);
  Status bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::span<const std::uint8_t> value);
  Status bind(int index, const std::vector<std::uint8_t>& value) {
    return bind(index, std::span<const std::uint8_t>(value));
  }
  template <typename T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Binds ?1..?n in order.
  template <typename... Args>
  Status bind_all(const Args&... args) {
    int index = 0;
    Status status;
    ((status ? (status = bind(++index, args), 0) : 0), ...);
    return status;
  }

  // One step: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done (a row is an error for nothing: rows are skipped).
  Status run();
  Status reset();

  int column_count() const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL
  bool is_null(int col) const;

  // Typed getters of the current row.
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::int64_t> int64(int col) const;
  Result<std::optional<std::int64_t>> opt_int64(int col) const;
  Result<double> real(int col) const;
  Result<std::optional<double>> opt_real(int col) const;
  Result<std::vector<std::uint8_t>> blob(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  AppError type_error(int col, const char* wanted) const;
  void release() noexcept;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;
  void* slot_ = nullptr;
};

// The columns of the current row of a statement, read by position with the
// getters' rules. The first failing read is kept; every read after it answers
// an empty value without touching the row, and `finish` answers that failure
// instead of the mapped value.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  std::string text(int col) { return take(row_.text(col)); }
  std::optional<std::string> opt_text(int col) { return take(row_.opt_text(col)); }
  std::int64_t int64(int col) { return take(row_.int64(col)); }
  std::optional<std::int64_t> opt_int64(int col) { return take(row_.opt_int64(col)); }
  double real(int col) { return take(row_.real(col)); }
  std::optional<double> opt_real(int col) { return take(row_.opt_real(col)); }
  std::vector<std::uint8_t> blob(int col) { return take(row_.blob(col)); }
  // An INTEGER column of 0 or not 0.
  bool flag(int col) { return int64(col) != 0; }

  bool failed() const { return error_.has_value(); }
  // `value`, or the first failure of the row's reads.
  template <typename T>
  Result<std::remove_cvref_t<T>> finish(T&& value) {
    if (error_) return fail(std::move(*error_));
    return std::forward<T>(value);
  }

 private:
  template <typename T>
  T take(Result<T> read) {
    if (error_) return T{};
    if (!read) {
      error_ = std::move(read.error());
      return T{};
    }
    return std::move(*read);
  }

  const Statement& row_;
  std::optional<AppError> error_;
};

enum class TxKind { Deferred, Immediate };

class Transaction {
 public:
  // Issues "BEGIN DEFERRED" or "BEGIN IMMEDIATE".
  static Result<Transaction> begin(Connection& conn, TxKind kind = TxKind::Deferred);

  Transaction(Transaction&& other) noexcept
      : conn_(std::exchange(other.conn_, nullptr)), open_(std::exchange(other.open_, false)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // "COMMIT"; when it fails its text is kept, "ROLLBACK" runs, and the commit's
  // failure is answered.
  Status commit();
  // "ROLLBACK" if still open; its own failure is ignored.
  void rollback() noexcept;
  bool is_open() const { return open_; }

 private:
  explicit Transaction(Connection& conn) : conn_(&conn), open_(true) {}
  Connection* conn_ = nullptr;
  bool open_ = false;
};

template <typename... Args>
Result<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto st = stmt->bind_all(args...); !st) return fail(std::move(st.error()));
  if (auto st = stmt->run(); !st) return fail(std::move(st.error()));
  return changes();
}

}  // namespace vantoro::sqlite
