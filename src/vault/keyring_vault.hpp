#pragma once
// The credential vault over the operating system's credential store (the
// Secret Service through libsecret on Linux).
//
// Secrets were once kept as plain files in a ".vault" folder of the
// application data folder. The vault deletes that folder, unread, when it is
// created and, should it reappear, before every operation; while it cannot be
// deleted, the vault is not created and every operation fails.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vault/secret_vault.hpp"

namespace vantoro {

// The platform store, addressed by account under the application identifier.
// Errors are the platform's own texts.
class KeyringBackend {
 public:
  virtual ~KeyringBackend() = default;
  // None when there is no entry or its password is empty.
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual std::expected<void, std::string> set(std::string_view account, std::string_view value) = 0;
  // Deleting an entry that does not exist succeeds.
  virtual std::expected<void, std::string> delete_entry(std::string_view account) = 0;
};

// libsecret, items with the attributes service = "com.vantoro.studio" and
// account = the account name in the default collection; found by those two
// attributes alone, whoever wrote the item (e.g.
// `secret-tool lookup service com.vantoro.studio account kie_api_key_v1`).
class OsKeyringBackend final : public KeyringBackend {
 public:
  std::expected<std::optional<std::string>, std::string> get(std::string_view account) override;
  std::expected<void, std::string> set(std::string_view account, std::string_view value) override;
  std::expected<void, std::string> delete_entry(std::string_view account) override;
};

using LegacyRemover = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// The default remover: deletes the directory tree at `path` without reading
// any file and without following a symbolic link anywhere (a link, at the top
// or inside, is removed itself; its target is left alone). A path whose
// metadata cannot be read is nothing to remove. A top-level entry that is
// neither a folder nor a link is refused ("Not a directory").
std::expected<void, std::string> remove_legacy_vault_dir(const std::filesystem::path& path);

class KeyringVault final : public SecretVault {
 public:
  // A vault over OsKeyringBackend with remove_legacy_vault_dir.
  static Result<std::shared_ptr<KeyringVault>> create(const std::filesystem::path& app_data_dir);
  // Builds the vault, then purges the legacy folder once; when that fails the
  // vault is not created and the purge's error is returned.
  static Result<std::shared_ptr<KeyringVault>> from_parts(const std::filesystem::path& app_data_dir,
                                                          std::shared_ptr<KeyringBackend> backend,
                                                          LegacyRemover legacy_remover);

  Result<std::optional<std::string>> get_secret(std::string_view account) override;
  Status set_secret(std::string_view account, std::string_view value) override;
  Status delete_secret(std::string_view account) override;

  // When `legacy_dir` exists (following links), removes it; a remover error
  // becomes the Storage error naming the folder.
  Status purge_legacy_dir() const;

  const std::filesystem::path& legacy_dir() const noexcept { return legacy_dir_; }

 private:
  KeyringVault(std::filesystem::path legacy_dir, std::shared_ptr<KeyringBackend> backend, LegacyRemover remover)
      : legacy_dir_(std::move(legacy_dir)), backend_(std::move(backend)), legacy_remover_(std::move(remover)) {}

  std::filesystem::path legacy_dir_;
  std::shared_ptr<KeyringBackend> backend_;
  LegacyRemover legacy_remover_;
};

}  // namespace vantoro
