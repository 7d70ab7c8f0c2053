// Reading the service's answers: the pure readers of the gateway.
#include <gtest/gtest.h>

#include <cmath>

#include "kie/gateway.hpp"

namespace vantoro {
namespace {

using nlohmann::json;

// One input for the balance reader: the data member as JSON text, and the number it must give, or
// nothing when no balance can be read.
struct BalanceCase {
  const char* data;
  std::optional<double> expected;
};

// Covers the accepted shapes of a balance: a bare number, a number given as text, or an object
// with one of two member names.
TEST(ResponseReading, CreditBalance) {
  // In an object, credits wins over credit, so 1 beats 4; but if credits is text it is passed over
  // and credit is tried. Bare text must be a number from its first character to its last: "1e3"
  // gives 1000 and "+5" gives 5, while " 12" and "12abc" give nothing. Hexadecimal is not read
  // either.
  const BalanceCase cases[] = {
      {"12", 12.0},
      {"12.5", 12.5},
      {R"({"credits":7})", 7.0},
      {R"({"credits":"12"})", std::nullopt},  // a text member is not read
      {R"({"credit":3})", 3.0},
      {R"({"credits":"x","credit":4})", 4.0},
      {R"({"credits":1,"credit":4})", 1.0},
      {R"("12.5")", 12.5},
      {R"("1e3")", 1000.0},
      {R"("+5")", 5.0},
      {R"("-2.5")", -2.5},
      {R"(" 12")", std::nullopt},
      {R"("12abc")", std::nullopt},
      {R"("")", std::nullopt},
      {R"("0x10")", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_credit_balance(json::parse(c.data)), c.expected) << c.data;
  }
  // The word is accepted as a number, so a caller can receive a balance that is not finite.
  const auto inf = extract_credit_balance(json::parse(R"("Infinity")"));
  ASSERT_TRUE(inf.has_value());
  EXPECT_TRUE(std::isinf(*inf));
}

// Covers the small readers, most of which tell a missing member from one that is present but
// unusable.
TEST(ResponseReading, DownloadUrlTaskIdAndTexts) {
  EXPECT_EQ(extract_download_url(json::parse(R"({"downloadUrl":"a","fileUrl":"b"})")), "a");
  EXPECT_EQ(extract_download_url(json::parse(R"({"fileUrl":"b"})")), "b");
  // Being present is what counts: null or a number under downloadUrl stops the search and fileUrl
  // is not tried.
  EXPECT_EQ(extract_download_url(json::parse(R"({"downloadUrl":null,"fileUrl":"b"})")), std::nullopt);
  EXPECT_EQ(extract_download_url(json::parse(R"({"downloadUrl":5,"fileUrl":"b"})")), std::nullopt);
  EXPECT_EQ(extract_download_url(json::parse(R"("a")")), std::nullopt);

  EXPECT_EQ(extract_task_id(json::parse(R"({"taskId":"t1"})")), "t1");
  // A task id may be the bare data itself, whereas a link, as checked just above, may not.
  EXPECT_EQ(extract_task_id(json::parse(R"("t2")")), "t2");
  EXPECT_EQ(extract_task_id(json::parse(R"({"taskId":5})")), std::nullopt);
  EXPECT_EQ(extract_task_id(json::parse("null")), std::nullopt);

  EXPECT_EQ(json_value_to_text(json::parse(R"("x")")), "x");
  EXPECT_EQ(json_value_to_text(json::parse("501")), "501");
  EXPECT_EQ(json_value_to_text(json::parse("-3")), "-3");
  EXPECT_EQ(json_value_to_text(json::parse("9223372036854775807")), "9223372036854775807");
  // This is one more than the largest signed 64-bit number, so it gives nothing instead of
  // wrapping round to a negative one.
  EXPECT_EQ(json_value_to_text(json::parse("9223372036854775808")), std::nullopt);
  EXPECT_EQ(json_value_to_text(json::parse("1.5")), std::nullopt);
  EXPECT_EQ(json_value_to_text(json::parse("true")), std::nullopt);

  EXPECT_EQ(fail_code_or_default(std::nullopt), "TASK_FAILED");
  // An empty code is still a code; only an absent one is replaced by the default.
  EXPECT_EQ(fail_code_or_default(std::string()), "");

  // The match ignores letter case and looks for fragments, so a bare "404" or a message that
  // merely mentions a file is enough.
  for (const char* expired : {"Image URL Expired", "EXPIRE", "tempFile gone", "404", "download failed", "bad file"}) {
    EXPECT_TRUE(is_expired_upload_message(expired)) << expired;
  }
  EXPECT_FALSE(is_expired_upload_message("prompt too long"));
}

// Covers the search for the first result link, which looks in resultJson and then in the outer
// resultUrls.
TEST(ResponseReading, ResultUrl) {
  // resultJson may be an object or text holding JSON. If it cannot be parsed, is null, has an
  // empty list or starts with something other than text, the outer list is used. Only the first
  // entry of a list counts: [7,"u"] does not yield "u", and the outer [5,"u"] yields nothing at
  // all. An empty first entry is returned as an empty link, not as a missing one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"resultJson":"{\"resultUrls\":[\"u1\",\"u2\"]}"})", "u1"},
      {R"({"resultJson":{"resultUrls":["u1"]}})", "u1"},
      {R"({"resultJson":"not json","resultUrls":["u3"]})", "u3"},
      {R"({"resultJson":"{\"resultUrls\":[]}","resultUrls":["u3"]})", "u3"},
      {R"({"resultJson":"{\"resultUrls\":[7,\"u\"]}","resultUrls":["u3"]})", "u3"},
      {R"({"resultJson":null,"resultUrls":["u4"]})", "u4"},
      {R"({"resultUrls":[5,"u"]})", std::nullopt},
      {R"({"resultUrls":[""]})", ""},
      {R"({"resultUrls":"u"})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [data, expected] : cases) EXPECT_EQ(extract_result_url(json::parse(data)), expected) << data;
}

// One row for the task reader. When retryable is set, the test does not look at expected, so those
// rows leave it empty.
struct TaskDataCase {
  const char* data;  // nullptr: no `data` member
  const char* msg;   // nullptr: no `msg` member; else a JSON value
  TaskPollOutcome expected;
  const char* retryable;  // set when the outcome is Retryable
};

// Turns each row into a test of its own, so one failing row does not hide the others.
class TaskData : public ::testing::TestWithParam<TaskDataCase> {};

TEST_P(TaskData, Reading) {
  const auto& c = GetParam();
  std::optional<json> data;
  std::optional<json> msg;
  if (c.data != nullptr) data = json::parse(c.data);
  if (c.msg != nullptr) msg = json::parse(c.msg);
  // A null pointer means that the member is absent, while a pointer to a JSON null means that it
  // is there and null. The reader must be able to tell them apart, which is why the optionals are
  // passed on this way.
  const auto outcome = read_task_data(data ? &*data : nullptr, msg ? &*msg : nullptr);
  if (c.retryable != nullptr) {
    ASSERT_FALSE(outcome.has_value());
    // A retryable outcome is compared as a whole, kind and text together.
    EXPECT_EQ(outcome.error(), GatewayError::retryable(c.retryable));
  } else {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(*outcome, c.expected) << c.data;
  }
}

// Shared by the content-filter rows, which must all give this one text in place of the service's
// own.
const char* kFiltered = "图片或标题触发模型安全风控拦截，请微调措辞或更换照片重试";

// A state of null still hides status, so the task counts as pending even though status says
// success. Unknown words are pending too, among them "cancelled" with two l's, whereas "canceled"
// is a failure. A code of 1.5 is not usable and becomes TASK_FAILED. The filter words are looked
// for only in the text that was chosen: failMsg "ok" stays an ordinary failure although msg
// mentions safety. When a word is found, CONTENT_FILTERED replaces even a code the service gave,
// such as X.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskData,
    ::testing::Values(
        TaskDataCase{nullptr, nullptr, {}, "任务状态同步中（data 为空）"},
        TaskDataCase{"null", nullptr, {}, "任务状态同步中（data 为空）"},
        // The state word: `state` over `status`, letter case ignored, nothing trimmed.
        TaskDataCase{R"({"state":"SUCCESS","resultJson":"{\"resultUrls\":[\"u1\",\"u2\"]}"})", nullptr,
                     TaskPollOutcome::succeeded("u1"), nullptr},
        TaskDataCase{R"({"state":null,"status":"success","resultUrls":["u"]})", nullptr, TaskPollOutcome::pending(),
                     nullptr},
        TaskDataCase{R"({"status":"Succeeded","resultUrls":["u"]})", nullptr, TaskPollOutcome::succeeded("u"), nullptr},
        TaskDataCase{R"({"state":"completed","resultUrls":["u"]})", nullptr, TaskPollOutcome::succeeded("u"), nullptr},
        TaskDataCase{R"({"state":"success"})", nullptr,
                     TaskPollOutcome::failed("EMPTY_RESULT", "任务已完成但未返回结果图片链接"), nullptr},
        TaskDataCase{R"({"state":"cancelled"})", nullptr, TaskPollOutcome::pending(), nullptr},
        TaskDataCase{R"({"state":" fail"})", nullptr, TaskPollOutcome::pending(), nullptr},
        TaskDataCase{R"({"state":"queuing"})", nullptr, TaskPollOutcome::pending(), nullptr},
        TaskDataCase{R"({})", nullptr, TaskPollOutcome::pending(), nullptr},
        TaskDataCase{R"(5)", nullptr, TaskPollOutcome::pending(), nullptr},
        // The four fail words; the fail code's forms.
        TaskDataCase{R"({"state":"fail","failCode":501,"failMsg":"boom"})", nullptr,
                     TaskPollOutcome::failed("501", "生图失败：boom"), nullptr},
        TaskDataCase{R"({"state":"error","failCode":"E_X","failMsg":"boom"})", nullptr,
                     TaskPollOutcome::failed("E_X", "生图失败：boom"), nullptr},
        TaskDataCase{R"({"state":"FAILED","failCode":"","failMsg":"x"})", nullptr,
                     TaskPollOutcome::failed("", "生图失败：x"), nullptr},
        TaskDataCase{R"({"state":"canceled","failCode":1.5})", nullptr,
                     TaskPollOutcome::failed("TASK_FAILED", "生图失败：模型生成失败"), nullptr},
        TaskDataCase{R"({"status":"fail","failCode":-7})", nullptr,
                     TaskPollOutcome::failed("-7", "生图失败：模型生成失败"), nullptr},
        // The fail text: failMsg, errorMessage, the envelope's msg; presence decides.
        TaskDataCase{R"({"state":"fail","failMsg":null,"errorMessage":"e"})", R"("m")",
                     TaskPollOutcome::failed("TASK_FAILED", "生图失败：模型生成失败"), nullptr},
        TaskDataCase{R"({"state":"fail","errorMessage":"e"})", R"("m")",
                     TaskPollOutcome::failed("TASK_FAILED", "生图失败：e"), nullptr},
        TaskDataCase{R"({"state":"fail"})", R"("m")", TaskPollOutcome::failed("TASK_FAILED", "生图失败：m"), nullptr},
        TaskDataCase{R"({"state":"fail"})", "7", TaskPollOutcome::failed("TASK_FAILED", "生图失败：模型生成失败"),
                     nullptr},
        TaskDataCase{R"({"state":"fail","failMsg":"ok"})", R"("Safety system")",
                     TaskPollOutcome::failed("TASK_FAILED", "生图失败：ok"), nullptr},
        // Content-filter words in the fail text.
        TaskDataCase{R"({"state":"fail","failCode":"X","failMsg":"Blocked by NSFW filter"})", nullptr,
                     TaskPollOutcome::failed("CONTENT_FILTERED", kFiltered), nullptr},
        TaskDataCase{R"({"state":"fail","errorMessage":"content Policy"})", nullptr,
                     TaskPollOutcome::failed("CONTENT_FILTERED", kFiltered), nullptr},
        TaskDataCase{R"({"state":"fail"})", R"("MODERATION")", TaskPollOutcome::failed("CONTENT_FILTERED", kFiltered),
                     nullptr},
        TaskDataCase{R"({"state":"fail","failMsg":"safety"})", nullptr,
                     TaskPollOutcome::failed("CONTENT_FILTERED", kFiltered), nullptr}));

}  // namespace
}  // namespace vantoro
