#pragma once
// The one failure value of the back end. Every fallible operation returns
// `Result<T>`; nothing is thrown across a subsystem border.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace vantoro {

enum class AppErrorKind : std::uint8_t {
  ApiKeyMissing,
  InsufficientCredits,
  ContentFiltered,
  Validation,
  NotFound,
  Network,
  Storage,
};

struct AppError {
  AppErrorKind kind = AppErrorKind::Storage;
  std::string message;

  static AppError api_key_missing(std::string m) { return {AppErrorKind::ApiKeyMissing, std::move(m)}; }
  static AppError insufficient_credits(std::string m) { return {AppErrorKind::InsufficientCredits, std::move(m)}; }
  static AppError content_filtered(std::string m) { return {AppErrorKind::ContentFiltered, std::move(m)}; }
  static AppError validation(std::string m) { return {AppErrorKind::Validation, std::move(m)}; }
  static AppError not_found(std::string m) { return {AppErrorKind::NotFound, std::move(m)}; }
  static AppError network(std::string m) { return {AppErrorKind::Network, std::move(m)}; }
  static AppError storage(std::string m) { return {AppErrorKind::Storage, std::move(m)}; }

  bool operator==(const AppError&) const = default;
};

template <typename T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected<AppError>(std::move(e)); }

// "API_KEY_MISSING", …, "STORAGE_ERROR"; fixed by the kind alone.
std::string_view app_error_code(AppErrorKind kind);
// The kind's name as declared ("Storage").
std::string_view app_error_kind_name(AppErrorKind kind);

// What the user reads: Network and Storage get their prefix, the rest the message.
std::string display_app_error(const AppError& error);

struct ErrorPayload {
  std::string code;
  std::string message;
  bool operator==(const ErrorPayload&) const = default;
};

ErrorPayload error_payload_from_app_error(const AppError& error);

// The payload as compact JSON text: {"code":…,"message":…}.
std::string serialize_error_payload(const AppError& error);

// Kind name then the message quoted and escaped like a string literal:
// NotFound("结果卡不存在"). Used only by fatal start-up messages.
std::string debug_format_app_error(const AppError& error);

// Database failure (an SQLite result code and, when known, the connection's
// own text) to Storage.
AppError app_error_from_sqlite_error(int sqlite_code, std::string_view detail = {});
// File-system failure to Storage with the failure's text.
AppError app_error_from_io_error(const std::error_code& ec);
AppError app_error_from_io_error(std::string_view text);
// A failed system call's errno to Storage with the system's text.
AppError app_error_from_errno(int err);

}  // namespace vantoro
