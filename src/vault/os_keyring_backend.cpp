// libsecret form of the platform store. Items carry the attributes "service"
// (the application identifier) and "account"; the schema does not insist on
// its own name, so an item written by another tool with the same two
// attributes is found too.
#include <libsecret/secret.h>

#include <string>

#include "vault/keyring_vault.hpp"

namespace vantoro {

namespace {

const SecretSchema* vantoro_schema() {
  static const SecretSchema schema = {
      "com.vantoro.studio",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &schema;
}

// Takes ownership of a GError and answers its text.
std::string take_error_text(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown credential store error";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> OsKeyringBackend::get(std::string_view account) {
  const std::string service(kAppIdentifier);
  const std::string name(account);
  GError* error = nullptr;
  gchar* password = secret_password_lookup_sync(vantoro_schema(), nullptr, &error, "service", service.c_str(),
                                                "account", name.c_str(), nullptr);
  if (error != nullptr) {
    if (password != nullptr) secret_password_free(password);
    return std::unexpected(take_error_text(error));
  }
  if (password == nullptr) return std::optional<std::string>();
  std::optional<std::string> value;
  if (password[0] != '\0') value.emplace(password);
  secret_password_free(password);  // wipes the library's copy
  return value;
}

std::expected<void, std::string> OsKeyringBackend::set(std::string_view account, std::string_view value) {
  const std::string service(kAppIdentifier);
  const std::string name(account);
  const std::string label = service + " " + name;
  std::string password(value);
  GError* error = nullptr;
  const gboolean stored =
      secret_password_store_sync(vantoro_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                                 &error, "service", service.c_str(), "account", name.c_str(), nullptr);
  password.assign(password.size(), '\0');
  if (error != nullptr) return std::unexpected(take_error_text(error));
  if (!stored) return std::unexpected(std::string("the credential store refused the entry"));
  return {};
}

std::expected<void, std::string> OsKeyringBackend::delete_entry(std::string_view account) {
  const std::string service(kAppIdentifier);
  const std::string name(account);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(vantoro_schema(), nullptr, &error, "service", service.c_str(), "account", name.c_str(),
                             nullptr);
  if (error != nullptr) return std::unexpected(take_error_text(error));
  return {};
}

}  // namespace vantoro
