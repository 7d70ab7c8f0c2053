/*
 * Wraps SQLite handles so that compiled statements are reused, failures become AppError values and
 * commits can be flushed outside the connection's lock. Connection::prepare takes an idle
 * statement from the cache or compiles one; the caller binds, steps and reads columns, and the end
 * of the Statement hands it back. Connection and its statements share ownership of the cache, so a
 * statement may end after its connection has closed. When syncs are deferred, a commit hook raises
 * a flag under the lock, and the log file is flushed later through its path alone.
 */
#include "workspace/core/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace vantoro::sqlite {

// Defined here because the SQLITE_ macros come from sqlite3.h, which the header leaves out. The
// header's extern declaration gives this const external linkage; without it, other sources
// couldn't link to it.
const int kStoreOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

bool Statement::is_null(int col) const { return column_type(col) == SQLITE_NULL; }

namespace {

const char* storage_class_name(int type) {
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

// SQLite's message describes the latest call on the connection, so it is used only when that
// call's code equals rc; otherwise the error is built from rc alone. A null db, as when opening
// fails for lack of memory, takes the second way too.
AppError error_of(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return app_error_from_sqlite_error(rc, sqlite3_errmsg(db));
  return app_error_from_sqlite_error(rc);
}

}  // namespace

// ---- Kept statements --------------------------------------------------------

// The idle compiled statements of one connection, by SQL text. A statement
// handed back is reset (ending any read it had under way) and its parameters
// cleared before it waits for its next use. Bounded: past the limits a
// statement is simply finalized. Once the connection closes, every idle one is
// finalized and any that comes back later is finalized at once.
class StatementCache {
 public:
  struct Slot {
    std::vector<sqlite3_stmt*> idle;
  };

  // The slot of `sql` (made when missing; null when the cache is full).
  Slot* slot_for(std::string_view sql) {
    if (closed_) return nullptr;
    if (auto it = slots_.find(sql); it != slots_.end()) return &it->second;
    if (slots_.size() >= kMaxTexts) return nullptr;
    // Statements in use keep this pointer. It stays valid because unordered_map doesn't move its
    // elements when it grows, and no slot is ever erased.
    return &slots_.try_emplace(std::string(sql)).first->second;
  }

  static sqlite3_stmt* take(Slot* slot) {
    if (slot == nullptr || slot->idle.empty()) return nullptr;
    sqlite3_stmt* stmt = slot->idle.back();
    slot->idle.pop_back();
    return stmt;
  }

  // Clearing the parameters keeps a value from one use out of the next: a parameter left unbound
  // then reads as NULL and not as the previous caller's value. The result of sqlite3_reset is
  // ignored because it only repeats the error of the last step.
  void give_back(Slot* slot, sqlite3_stmt* stmt) noexcept {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (closed_ || slot->idle.size() >= kMaxPerText) {
      sqlite3_finalize(stmt);
      return;
    }
    slot->idle.push_back(stmt);
  }

  void close() noexcept {
    closed_ = true;
    // Only the idle lists are emptied. The slots stay, since a statement still in use will come
    // back through its slot pointer and find closed_ set.
    for (auto& [sql, slot] : slots_) {
      for (sqlite3_stmt* stmt : slot.idle) sqlite3_finalize(stmt);
      slot.idle.clear();
    }
  }

 private:
  static constexpr std::size_t kMaxTexts = 512;
  // At most 512 * 4 = 2048 statements wait idle. If five statements of one text are in use at
  // once, the first four to come back are kept and the fifth is finalized.
  static constexpr std::size_t kMaxPerText = 4;
  // Looked up by the caller's text without copying it.
  struct TextHash {
    using is_transparent = void;
    // One hash serves both the stored std::string keys and the string_view looked up; the standard
    // library gives equal text the same hash in either form, which this lookup depends on.
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, Slot, TextHash, std::equal_to<>> slots_;
  bool closed_ = false;
};

// ---- Connection -------------------------------------------------------------

void Connection::close() noexcept {
  // Idle statements are finalized before the handle is closed, as sqlite3_close_v2 keeps the
  // database open until its last statement is gone.
  if (cache_) cache_->close();
  cache_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);  // waits for statements still in use
  db_ = nullptr;
}

Connection::~Connection() { close(); }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    // The commit hook holds the raw address of this bool. Moving the unique_ptr leaves the bool
    // where it is on the heap, so the hook stays valid; a plain bool member would leave it
    // pointing into the old object.
    committed_ = std::move(other.committed_);
    wal_file_ = std::move(other.wal_file_);
  }
  return *this;
}

namespace {

// SQLite calls this while the commit is still under way, so the flag can also be set for a commit
// that then fails; that costs one needless flush.
int note_commit(void* flag) {
  *static_cast<bool*>(flag) = true;
  return 0;  // let the commit go on
}

}  // namespace

// database_file must be the file this connection has open, since the log's path is derived from
// it. Only after journal_mode proves to be "wal" is anything changed, so an answer of false leaves
// the connection as it was.
Result<bool> Connection::defer_commit_sync(const std::filesystem::path& database_file) {
  auto mode = prepare("PRAGMA journal_mode");
  if (!mode) return fail(std::move(mode.error()));
  auto row = mode->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return false;
  auto name = mode->text(0);
  if (!name) return fail(std::move(name.error()));
  mode = Statement();
  if (*name != "wal") return false;
  if (auto st = exec_batch("PRAGMA synchronous = NORMAL"); !st) return fail(std::move(st.error()));
  if (!committed_) committed_ = std::make_unique<bool>(false);
  sqlite3_commit_hook(db_, &note_commit, committed_.get());
  wal_file_ = database_file;
  // += appends to the file name without a separator: "store.db" becomes "store.db-wal", the name
  // SQLite gives its log. A non-empty path is also what turns sync_commits on.
  wal_file_ += "-wal";
  return true;
}

// The flag is a plain bool that the hook writes during a commit, so this must be called while the
// connection is still held, before the flush outside the lock.
bool Connection::take_committed() {
  if (!committed_) return false;
  return std::exchange(*committed_, false);
}

// Uses only wal_file_ and never the SQLite handle, which lets threads overlap here as long as the
// connection isn't moved or assigned meanwhile.
Status Connection::sync_commits() const {
  if (wal_file_.empty()) return {};
  // Any descriptor of the file flushes all of its written data.
  const int fd = ::open(wal_file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};  // no log: every commit is already in the database file
    return fail(app_error_from_errno(errno));
  }
  const int rc = ::fdatasync(fd);
  // Saved at once because the close that follows may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (rc != 0) return fail(app_error_from_errno(saved));
  return {};
}

Result<Connection> Connection::open(const std::filesystem::path& file, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails. The error is read from it first, then
    // the handle is closed, or it would leak.
    AppError err = error_of(db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return fail(std::move(err));
  }
  Connection conn;
  conn.db_ = db;
  conn.cache_ = std::make_shared<StatementCache>();
  return conn;
}

// Stops at the first failing statement. Those before it keep their effect unless the caller has a
// transaction open around the batch.
Status Connection::exec_batch(const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    AppError err = msg != nullptr ? AppError::storage(msg) : error_of(db_, rc);
    sqlite3_free(msg);
    return fail(std::move(err));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  // The slot is null for a full or absent cache; the statement is then compiled as usual and
  // finalized when it ends.
  StatementCache::Slot* const slot = cache_ ? cache_->slot_for(sql) : nullptr;
  if (sqlite3_stmt* kept = StatementCache::take(slot)) return Statement(kept, db_, cache_, slot);
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so sql needn't end in a null character. PERSISTENT tells SQLite the
  // statement will be kept for long, so it avoids its small pool of short-lived memory.
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    slot != nullptr ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    AppError err = error_of(db_, rc);
    sqlite3_finalize(stmt);
    return fail(std::move(err));
  }
  // Text with only spaces or comments compiles without an error but yields no statement.
  if (stmt == nullptr) return fail(AppError::storage("empty SQL statement"));
  if (slot == nullptr) return Statement(stmt, db_);
  return Statement(stmt, db_, cache_, slot);
}

// Rows removed by a foreign key cascade aren't counted: deleting one project with ten cards gives
// 1.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::string Connection::error_text() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "database not open"; }

AppError Connection::last_error(int rc) const { return error_of(db_, rc); }

// ---- Statement --------------------------------------------------------------

void Statement::release() noexcept {
  if (stmt_ == nullptr) return;
  if (cache_) {
    // The slot is kept as void* because the header can't name the nested Slot type. give_back must
    // run before cache_.reset(), as this may be the last owner of a cache whose connection has
    // closed.
    cache_->give_back(static_cast<StatementCache::Slot*>(slot_), stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cache_.reset();
  slot_ = nullptr;
}

Statement::~Statement() { release(); }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    slot_ = std::exchange(other.slot_, nullptr);
  }
  return *this;
}

#define VANTORO_BIND_CHECK(expr)                           \
  do {                                                     \
    const int rc_ = (expr);                                \
    if (rc_ != SQLITE_OK) return fail(error_of(db_, rc_)); \
    return {};                                             \
  } while (0)

Status Statement::bind(int index, std::nullptr_t) { VANTORO_BIND_CHECK(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind(int index, std::int64_t value) { VANTORO_BIND_CHECK(sqlite3_bind_int64(stmt_, index, value)); }

Status Statement::bind(int index, double value) { VANTORO_BIND_CHECK(sqlite3_bind_double(stmt_, index, value)); }

Status Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's text may go away
  // before the statement is stepped.
  VANTORO_BIND_CHECK(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, std::span<const std::uint8_t> value) {
  VANTORO_BIND_CHECK(sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

#undef VANTORO_BIND_CHECK

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error_of(db_, rc));
}

Status Statement::run() {
  while (true) {
    auto r = step();
    if (!r) return fail(std::move(r.error()));
    if (!*r) return {};
  }
}

// SQLite answers the last step's error again here, so a reset after a failed step fails too though
// the statement is reset. Bound values stay, unlike when a statement goes back to the cache.
Status Statement::reset() {
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return fail(error_of(db_, rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

int Statement::column_type(int col) const { return sqlite3_column_type(stmt_, col); }

// Names the class found and not the one wanted: a NULL read by int64(3) in load_app_settings gives
// "Invalid column type Null at index: 3, name: auto_export_enabled".
AppError Statement::type_error(int col, const char* /*wanted*/) const {
  const char* name = sqlite3_column_name(stmt_, col);
  std::string text = "Invalid column type ";
  text += storage_class_name(column_type(col));
  text += " at index: ";
  text += std::to_string(col);
  text += ", name: ";
  text += name != nullptr ? name : "";
  return AppError::storage(std::move(text));
}

Result<std::string> Statement::text(int col) const {
  if (col < 0 || col >= column_count()) return fail(AppError::storage("Invalid column index: " + std::to_string(col)));
  if (column_type(col) != SQLITE_TEXT) return fail(type_error(col, "Text"));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // The byte count is asked for after the text, the order SQLite advises, and keeps any null
  // characters inside the value.
  const int n = sqlite3_column_bytes(stmt_, col);
  return std::string(p != nullptr ? p : "", static_cast<std::size_t>(n));
}

Result<std::optional<std::string>> Statement::opt_text(int col) const {
  // The range is checked first so that a bad index isn't taken for NULL; it goes on to text(),
  // which reports it. The other opt_ getters work the same way.
  if (col >= 0 && col < column_count() && column_type(col) == SQLITE_NULL) return std::optional<std::string>{};
  auto v = text(col);
  if (!v) return fail(std::move(v.error()));
  return std::optional<std::string>(std::move(*v));
}

Result<std::int64_t> Statement::int64(int col) const {
  if (col < 0 || col >= column_count()) return fail(AppError::storage("Invalid column index: " + std::to_string(col)));
  if (column_type(col) != SQLITE_INTEGER) return fail(type_error(col, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Statement::opt_int64(int col) const {
  if (col >= 0 && col < column_count() && column_type(col) == SQLITE_NULL) return std::optional<std::int64_t>{};
  auto v = int64(col);
  if (!v) return fail(std::move(v.error()));
  return std::optional<std::int64_t>(*v);
}

Result<double> Statement::real(int col) const {
  if (col < 0 || col >= column_count()) return fail(AppError::storage("Invalid column index: " + std::to_string(col)));
  const int type = column_type(col);
  if (type == SQLITE_FLOAT) return sqlite3_column_double(stmt_, col);
  // An integer 7 reads as 7.0; beyond 2^53 in size the result may be rounded.
  if (type == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, col));
  return fail(type_error(col, "Real"));
}

Result<std::optional<double>> Statement::opt_real(int col) const {
  if (col >= 0 && col < column_count() && column_type(col) == SQLITE_NULL) return std::optional<double>{};
  auto v = real(col);
  if (!v) return fail(std::move(v.error()));
  return std::optional<double>(*v);
}

Result<std::vector<std::uint8_t>> Statement::blob(int col) const {
  if (col < 0 || col >= column_count()) return fail(AppError::storage("Invalid column index: " + std::to_string(col)));
  if (column_type(col) != SQLITE_BLOB) return fail(type_error(col, "Blob"));
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  const int n = sqlite3_column_bytes(stmt_, col);
  // SQLite gives a null pointer for a blob of zero length, which is a valid empty value here.
  if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
  return std::vector<std::uint8_t>(p, p + n);
}

// ---- Transaction ------------------------------------------------------------

namespace {

Status run_one(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  return stmt->run();
}

}  // namespace

// Immediate takes the write lock now, so a busy database shows up here; Deferred waits for the
// first read or write. A failed BEGIN creates no Transaction, so nothing is rolled back, and a
// BEGIN inside an open transaction fails because SQLite doesn't nest them.
Result<Transaction> Transaction::begin(Connection& conn, TxKind kind) {
  auto st = run_one(conn, kind == TxKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!st) return fail(std::move(st.error()));
  return Transaction(conn);
}

Status Transaction::commit() {
  if (!open_ || conn_ == nullptr) return fail(AppError::storage("transaction is not open"));
  auto st = run_one(*conn_, "COMMIT");
  if (!st) {
    AppError err = std::move(st.error());  // taken before the rollback replaces the text
    // Also clears open_, so the destructor won't roll back a second time.
    rollback();
    return fail(std::move(err));
  }
  open_ = false;
  return {};
}

void Transaction::rollback() noexcept {
  if (!open_ || conn_ == nullptr) return;
  open_ = false;
  char* msg = nullptr;
  // SQLite may already have ended the transaction itself after a severe error, and this ROLLBACK
  // then fails harmlessly. conn_ is a plain pointer, so the Connection must stay in place until
  // the Transaction is gone.
  sqlite3_exec(conn_->raw(), "ROLLBACK", nullptr, nullptr, &msg);
  sqlite3_free(msg);
}

}  // namespace vantoro::sqlite
