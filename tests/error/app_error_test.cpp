/*
 * Checks the texts an AppError turns into: the display message, the code and message sent to
 * callers, the JSON form, and a debug form naming the kind. It also checks how file system and
 * SQLite errors become storage errors. The same message passes through several of these forms, so
 * a change to the display text shows in the payload and JSON tests too.
 */
#include "error/app_error.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

TEST(AppError, DisplayCodeAndPayload) {
  struct Case {
    AppError error;
    std::string code;
    std::string display;
  };
  // Only storage and network put a prefix before the message; the other kinds show it unchanged.
  // An empty message therefore leaves the bare prefix for network and nothing for not_found.
  const Case cases[] = {
      {AppError::storage("SQLite mutex poisoned"), "STORAGE_ERROR", "本地存储读写异常：SQLite mutex poisoned"},
      {AppError::network(""), "NETWORK_ERROR", "网络请求失败："},
      {AppError::validation("标题不能为空"), "VALIDATION_ERROR", "标题不能为空"},
      {AppError::not_found(""), "NOT_FOUND", ""},
      {AppError::api_key_missing("缺少密钥"), "API_KEY_MISSING", "缺少密钥"},
      {AppError::insufficient_credits("积分不足"), "INSUFFICIENT_CREDITS", "积分不足"},
      {AppError::content_filtered("内容违规"), "CONTENT_FILTERED", "内容违规"},
      // A prefix already present is added again.
      {AppError::network("网络请求失败：x"), "NETWORK_ERROR", "网络请求失败：网络请求失败：x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(display_app_error(c.error), c.display);
    auto p = error_payload_from_app_error(c.error);
    EXPECT_EQ(p.code, c.code);
    // The payload carries the display text with its prefix, not the raw message.
    EXPECT_EQ(p.message, c.display);
  }
}

TEST(AppError, SerializedPayloadKeepsKeyOrderAndEscapes) {
  EXPECT_EQ(serialize_error_payload(AppError::storage("SQLite mutex poisoned")),
            "{\"code\":\"STORAGE_ERROR\",\"message\":\"本地存储读写异常：SQLite mutex poisoned\"}");
  EXPECT_EQ(serialize_error_payload(AppError::validation("a\"b\\c\nd\x01")),
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"a\\\"b\\\\c\\nd\\u0001\"}");
  // A failure text holding invalid UTF-8 (a file name) still gives well-formed JSON.
  EXPECT_EQ(serialize_error_payload(AppError::storage("/tmp/\xff.png")),
            "{\"code\":\"STORAGE_ERROR\",\"message\":\"本地存储读写异常：/tmp/\xef\xbf\xbd.png\"}");
}

TEST(AppError, DebugForm) {
  EXPECT_EQ(debug_format_app_error(AppError::not_found("结果卡不存在")), "NotFound(\"结果卡不存在\")");
  // Unlike the display text, the debug form has no prefix and escapes the quote and the newline.
  EXPECT_EQ(debug_format_app_error(AppError::storage("a\"b\n")), "Storage(\"a\\\"b\\n\")");
}

TEST(AppError, Conversions) {
  auto e = app_error_from_io_error(std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(e.kind, AppErrorKind::Storage);
  EXPECT_EQ(error_payload_from_app_error(e).code, "STORAGE_ERROR");
  EXPECT_EQ(display_app_error(e), "本地存储读写异常：No such file or directory");
  auto s = app_error_from_sqlite_error(5);
  // The numeric result code is replaced by SQLite's own text for it.
  EXPECT_EQ(s.kind, AppErrorKind::Storage);
  EXPECT_EQ(s.message, "database is locked");
}

}  // namespace
}  // namespace vantoro
