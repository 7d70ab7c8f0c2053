#include "workspace/core/store.hpp"

#include <system_error>

namespace vantoro {

// ---- ConnGuard --------------------------------------------------------------

ConnGuard::~ConnGuard() {
  if (store_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    store_->poisoned_.store(true);
  }
  (void)release();  // a caller that needs the sync's failure calls release itself
}

Status ConnGuard::release() {
  if (store_ == nullptr || !lock_.owns_lock()) return {};
  const bool committed = store_->conn_.take_committed();
  lock_.unlock();
  // The commit's flush to the disk, outside the lock: the next operation may
  // already run while this one waits for the disk.
  if (committed) return store_->conn_.sync_commits();
  return {};
}

sqlite::Connection& ConnGuard::conn() const { return store_->conn_; }

void ConnGuard::poison() const {
  if (store_ != nullptr) store_->poisoned_.store(true);
}

// ---- WorkspaceStore ---------------------------------------------------------

WorkspaceStore::WorkspaceStore(PrivateTag, std::filesystem::path data_root, std::filesystem::path builtin_dir,
                               sqlite::Connection conn)
    : data_root_(std::move(data_root)), builtin_dir_(std::move(builtin_dir)), conn_(std::move(conn)) {}

Result<ConnGuard> WorkspaceStore::lock_conn() const {
  std::unique_lock<std::mutex> lock(mutex_);
  if (poisoned_.load()) {
    lock.unlock();
    return fail(AppError::storage(std::string(kPoisonedLockMessage)));
  }
  return ConnGuard(*this, std::move(lock));
}

std::int64_t read_user_version(sqlite::Connection& conn) {
  auto stmt = conn.prepare("PRAGMA user_version");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  auto v = stmt->int64(0);
  return v ? *v : 0;
}

namespace {

Status create_folder(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(app_error_from_io_error(ec));
  // create_directories answers no error when the path exists as a file on
  // some platforms; a managed folder must be a folder.
  if (!std::filesystem::is_directory(dir, ec)) {
    if (ec) return fail(app_error_from_io_error(ec));
    return fail(app_error_from_io_error(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<WorkspaceStore>> WorkspaceStore::open(const std::filesystem::path& data_root,
                                                             const std::filesystem::path& builtin_dir) {
  // 1–2. The data folder, then the five managed folders.
  if (auto st = create_folder(data_root); !st) return fail(std::move(st.error()));
  for (std::string_view name : kManagedFolderNames) {
    if (auto st = create_folder(data_root / name); !st) return fail(std::move(st.error()));
  }

  // 3. The database file.
  auto conn = sqlite::Connection::open(data_root / kDatabaseFileName, sqlite::kStoreOpenFlags);
  if (!conn) return fail(std::move(conn.error()));

  // 4. WAL and foreign keys.
  if (auto st = conn->exec_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"); !st) {
    return fail(std::move(st.error()));
  }

  // 5. The old version decides the refresh flags below.
  const std::int64_t old_version = read_user_version(*conn);

  // 6. The schema script.
  if (auto st = conn->exec_batch(std::string(workspace_schema_script())); !st) return fail(std::move(st.error()));

  // 7. The upgrade, whatever the old version.
  if (auto st = migrate_schema(*conn); !st) return fail(std::move(st.error()));

  // Commits from here on wait for the disk outside the store's lock (see
  // ConnGuard::release); everything so far is flushed first.
  if (auto deferred = conn->defer_commit_sync(data_root / kDatabaseFileName); !deferred) {
    return fail(std::move(deferred.error()));
  }
  if (auto st = conn->sync_commits(); !st) return fail(std::move(st.error()));

  // 8. The store object.
  auto store = std::make_shared<WorkspaceStore>(PrivateTag{}, data_root, builtin_dir, std::move(*conn));

  // 9–11. Seeding, each through the lock.
  if (auto st = ensure_default_project(*store); !st) return fail(std::move(st.error()));
  if (auto st = seed_builtin_templates(*store, old_version < 9); !st) return fail(std::move(st.error()));
  if (auto st = seed_builtin_logos(*store, old_version < 7); !st) return fail(std::move(st.error()));

  return store;
}

}  // namespace vantoro
