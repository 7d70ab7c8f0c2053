/*
 * Reads, writes and deletes secrets through a keyring backend, and first makes sure that a
 * leftover `.vault` folder under the application's data directory is gone. The purge runs when a
 * vault is built and again before every get, set and delete; if it fails, the operation stops
 * before the backend is touched. Purge and backend failures come back as storage errors. The
 * default remover walks the folder through directory descriptors rather than full paths, deleting
 * children before their parent.
 */
#include "vault/keyring_vault.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vantoro {

namespace {

std::unexpected<std::string> errno_failure(int error) {
  return std::unexpected(std::error_code(error, std::generic_category()).message());
}

// Removes the entry `name` of the folder open as `parent_fd` with everything
// below it. Folders are opened relative to their parent with O_NOFOLLOW, so an
// entry swapped for a link while we walk is unlinked, never entered.
std::expected<void, std::string> remove_entry_at(int parent_fd, const char* name) {
  struct stat st {};
  if (fstatat(parent_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // An entry that has already gone counts as removed, here and at the unlink calls below.
    if (errno == ENOENT) return {};
    return errno_failure(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return errno_failure(errno);
    return {};
  }
  const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // The entry was a folder at fstatat but is now a file or a link. It is unlinked itself, so
    // whatever a link points to stays untouched.
    if (errno == ENOTDIR || errno == ELOOP) {
      if (unlinkat(parent_fd, name, 0) != 0 && errno != ENOENT) return errno_failure(errno);
      return {};
    }
    return errno_failure(errno);
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    // fdopendir takes over `fd` only on success, after which closedir closes it. `errno` is saved
    // first because close may change it.
    const int error = errno;
    close(fd);
    return errno_failure(error);
  }
  // Entries are removed while the folder is read; repeat until a pass finds
  // nothing, so that no entry is missed.
  for (bool removed_any = true; removed_any;) {
    removed_any = false;
    rewinddir(dir);
    for (;;) {
      // readdir returns null both at the end and on failure; only an `errno` cleared beforehand
      // tells them apart.
      errno = 0;
      const dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) {
          const int error = errno;
          closedir(dir);
          return errno_failure(error);
        }
        break;
      }
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // Each nesting level keeps one descriptor open. The first failure ends the walk, and entries
      // already deleted stay deleted.
      if (auto r = remove_entry_at(dirfd(dir), entry->d_name); !r) {
        closedir(dir);
        return r;
      }
      removed_any = true;
    }
  }
  closedir(dir);
  if (unlinkat(parent_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return errno_failure(errno);
  return {};
}

}  // namespace

std::expected<void, std::string> remove_legacy_vault_dir(const std::filesystem::path& path) {
  const std::filesystem::path normal = path.lexically_normal();
  std::filesystem::path name = normal.filename();
  std::filesystem::path parent = normal.parent_path();
  if (name.empty()) {  // "…/.vault/" written with a trailing separator
    // For "data/.vault/" filename() is empty and parent_path() is "data/.vault", so one step up
    // gives the name ".vault" and the parent "data".
    name = parent.filename();
    parent = parent.parent_path();
  }
  struct stat st {};
  if (lstat(normal.c_str(), &st) != 0) return {};  // nothing to remove
  if (S_ISLNK(st.st_mode)) {
    if (unlink(normal.c_str()) != 0 && errno != ENOENT) return errno_failure(errno);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return errno_failure(ENOTDIR);
  // A bare ".vault" has an empty parent path, which open would refuse, so "." stands in for it.
  const std::string parent_text = parent.empty() ? std::string(".") : parent.string();
  const int parent_fd = open(parent_text.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return errno_failure(errno);
  auto result = remove_entry_at(parent_fd, name.c_str());
  close(parent_fd);
  return result;
}

Result<std::shared_ptr<KeyringVault>> KeyringVault::create(const std::filesystem::path& app_data_dir) {
  return from_parts(app_data_dir, std::make_shared<OsKeyringBackend>(), remove_legacy_vault_dir);
}

Result<std::shared_ptr<KeyringVault>> KeyringVault::from_parts(const std::filesystem::path& app_data_dir,
                                                               std::shared_ptr<KeyringBackend> backend,
                                                               LegacyRemover legacy_remover) {
  std::shared_ptr<KeyringVault> vault(
      new KeyringVault(app_data_dir / ".vault", std::move(backend), std::move(legacy_remover)));
  // A vault whose old folder cannot be removed is not handed out; the caller gets the purge error
  // instead.
  if (auto purged = vault->purge_legacy_dir(); !purged) return fail(purged.error());
  return vault;
}

Status KeyringVault::purge_legacy_dir() const {
  // Metadata following links; any failure (usually: no such folder) means
  // there is nothing to purge.
  struct stat st {};
  if (stat(legacy_dir_.c_str(), &st) != 0) return {};
  // Nothing is remembered between calls, so a folder that reappears later is purged too. An empty
  // remover falls back to the default one.
  const auto removed = legacy_remover_ ? legacy_remover_(legacy_dir_) : remove_legacy_vault_dir(legacy_dir_);
  if (removed) return {};
  return fail(
      AppError::storage("发现旧版遗留明文凭证目录但无法安全清理（" + legacy_dir_.string() + "）：" + removed.error()));
}

Result<std::optional<std::string>> KeyringVault::get_secret(std::string_view account) {
  if (auto purged = purge_legacy_dir(); !purged) return fail(purged.error());
  auto value = backend_->get(account);
  if (!value) return fail(AppError::storage("无法读取系统安全钥匙串（请允许钥匙串访问权限）：" + value.error()));
  return std::move(*value);
}

Status KeyringVault::set_secret(std::string_view account, std::string_view value) {
  if (auto purged = purge_legacy_dir(); !purged) return purged;
  auto stored = backend_->set(account, value);
  // A failure is only returned to the caller; there is no fallback that stores the value
  // elsewhere.
  if (!stored)
    return fail(AppError::storage("无法写入系统安全钥匙串（为保护密钥安全已拒绝明文落盘）：" + stored.error()));
  return {};
}

Status KeyringVault::delete_secret(std::string_view account) {
  if (auto purged = purge_legacy_dir(); !purged) return purged;
  auto deleted = backend_->delete_entry(account);
  if (!deleted) return fail(AppError::storage("无法从系统安全钥匙串删除凭据：" + deleted.error()));
  return {};
}

}  // namespace vantoro
