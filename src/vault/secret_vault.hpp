#pragma once
// Secrets of the program (only the image service's API key) live in the
// operating system's credential store, never in a file of ours.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace vantoro {

// The application identifier: the service name of every credential entry.
inline constexpr std::string_view kAppIdentifier = "com.vantoro.studio";
// The entry that holds the Kie API key.
inline constexpr std::string_view kKieApiKeyAccount = "kie_api_key_v1";

// A store of named secrets, shared by reference count. Every failure is a
// Storage error. A missing entry is not a failure: reading gives none,
// deleting succeeds.
class SecretVault {
 public:
  virtual ~SecretVault() = default;
  virtual Result<std::optional<std::string>> get_secret(std::string_view account) = 0;
  virtual Status set_secret(std::string_view account, std::string_view value) = 0;
  virtual Status delete_secret(std::string_view account) = 0;
};

// Keeps secrets in process memory only: for tests and for the headless
// harness. Like the credential store, an empty stored value reads as none.
class MemoryVault final : public SecretVault {
 public:
  Result<std::optional<std::string>> get_secret(std::string_view account) override;
  Status set_secret(std::string_view account, std::string_view value) override;
  Status delete_secret(std::string_view account) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace vantoro
