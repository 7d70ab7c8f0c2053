/*
 * Gives an `AppError` its outward forms and turns SQLite, file-system and errno failures into
 * Storage errors. Code and name come from one table indexed by the kind; the display text feeds
 * the payload, which in turn feeds the JSON.
 */
#include "error/app_error.hpp"

#include <sqlite3.h>

#include <array>
#include <system_error>

#include "support/debug_text.hpp"
#include "support/json_text.hpp"

namespace vantoro {

namespace {
struct KindInfo {
  std::string_view code;
  std::string_view name;
};
// Entries must stand in the order of `AppErrorKind`, because the lookups index by its value
// without a bounds check: `NotFound` is 4 and finds "NOT_FOUND". A new kind needs its row at the
// same position.
constexpr std::array<KindInfo, 7> kKinds{{
    {"API_KEY_MISSING", "ApiKeyMissing"},
    {"INSUFFICIENT_CREDITS", "InsufficientCredits"},
    {"CONTENT_FILTERED", "ContentFiltered"},
    {"VALIDATION_ERROR", "Validation"},
    {"NOT_FOUND", "NotFound"},
    {"NETWORK_ERROR", "Network"},
    {"STORAGE_ERROR", "Storage"},
}};

}  // namespace

std::string_view app_error_code(AppErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)].code; }
std::string_view app_error_kind_name(AppErrorKind kind) { return kKinds[static_cast<std::size_t>(kind)].name; }

std::string display_app_error(const AppError& error) {
  switch (error.kind) {
    case AppErrorKind::Network:
      return "网络请求失败：" + error.message;
    case AppErrorKind::Storage:
      return "本地存储读写异常：" + error.message;
    default:
      return error.message;
  }
}

ErrorPayload error_payload_from_app_error(const AppError& error) {
  return {std::string(app_error_code(error.kind)), display_app_error(error)};
}

std::string serialize_error_payload(const AppError& error) {
  ErrorPayload p = error_payload_from_app_error(error);
  std::string out = "{\"code\":";
  // Escaping keeps quotes or line breaks in a message from breaking the hand-built object.
  write_json_string(out, p.code);
  out += ",\"message\":";
  write_json_string(out, p.message);
  out += "}";
  return out;
}

std::string debug_format_app_error(const AppError& error) {
  std::string out(app_error_kind_name(error.kind));
  out += "(";
  append_debug_quoted(out, error.message);
  out += ")";
  return out;
}

AppError app_error_from_sqlite_error(int sqlite_code, std::string_view detail) {
  // The connection's own text is preferred as more specific; without it SQLite's general text for
  // the code is used.
  if (!detail.empty()) return AppError::storage(std::string(detail));
  return AppError::storage(sqlite3_errstr(sqlite_code));
}

AppError app_error_from_io_error(const std::error_code& ec) { return AppError::storage(ec.message()); }
AppError app_error_from_io_error(std::string_view text) { return AppError::storage(std::string(text)); }
AppError app_error_from_errno(int err) {
  // errno numbers belong to the generic category, which supplies their text.
  return app_error_from_io_error(std::error_code(err, std::generic_category()));
}

}  // namespace vantoro
