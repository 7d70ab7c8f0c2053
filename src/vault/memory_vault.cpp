/*
 * Answers the SecretVault calls from a map, holding one mutex for the whole of each call, so
 * threads can share a vault. Reads hand out copies; an empty value stays stored but reads as none.
 */
#include "vault/secret_vault.hpp"

namespace vantoro {

Result<std::optional<std::string>> MemoryVault::get_secret(std::string_view account) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(account);
  if (it == entries_.end() || it->second.empty()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Status MemoryVault::set_secret(std::string_view account, std::string_view value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(account), std::string(value));
  return {};
}

Status MemoryVault::delete_secret(std::string_view account) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
  return {};
}

}  // namespace vantoro
