// The five gateway calls through the real client against the fake service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_fixture.hpp"
#include "kie/kie_config.hpp"
#include "kie/task_payload.hpp"
#include "network/http_client.hpp"
#include "workspace/files/image_check.hpp"

namespace vantoro {
namespace {

using fake_kie::FakeResponse;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace paths = fake_kie;

// Converts each char to a byte unchanged, so binary content such as a PNG with zero bytes keeps
// its full length.
std::vector<std::uint8_t> to_bytes(const std::string& s) { return {s.begin(), s.end()}; }

// What a call is expected to give: a value, an AppError (kind and message or
// message prefix), or a Retryable text (or its prefix).
struct Expect {
  // Selects which of the fields below count: a value uses only the text, and only an app error
  // uses app_kind.
  enum class Kind { Value, App, Retryable } kind = Kind::Value;
  // The credits test turns this text back into a number before comparing; the upload and create
  // tests compare it as it stands.
  std::string text;  // the value as text, or the error message
  // Network is merely the filler for the kinds that have no app error.
  AppErrorKind app_kind = AppErrorKind::Network;
  // Set where the message ends in text from a parser or the client, which the tests do not pin
  // down.
  bool prefix = false;

  static Expect value(std::string v) { return {Kind::Value, std::move(v)}; }
  static Expect app(AppErrorKind k, std::string m, bool prefix = false) { return {Kind::App, std::move(m), k, prefix}; }
  // The braces fill the members by position, so app_kind has to be given here just to reach
  // prefix.
  static Expect retry(std::string m, bool prefix = false) {
    return {Kind::Retryable, std::move(m), AppErrorKind::Network, prefix};
  }
};

// The last step of both error helpers: a full comparison unless the row asks for the start of the
// text only.
void expect_text(const std::string& actual, const Expect& e) {
  if (e.prefix) {
    EXPECT_THAT(actual, StartsWith(e.text));
  } else {
    EXPECT_EQ(actual, e.text);
  }
}

// The assertion on the kind ends this helper, not the test that called it, so a table loop goes on
// with its next row.
void expect_app_error(const AppError& error, const Expect& e) {
  ASSERT_EQ(e.kind, Expect::Kind::App) << "got AppError " << error.message;
  EXPECT_EQ(error.kind, e.app_kind) << error.message;
  expect_text(error.message, e);
}

// Branches on the error that actually came and then checks that the row expected that sort. A
// final error where a retryable one was due therefore fails with the received message shown.
void expect_gateway_error(const GatewayError& error, const Expect& e) {
  if (error.kind == GatewayError::Kind::App) {
    expect_app_error(error.app, e);
  } else {
    ASSERT_EQ(e.kind, Expect::Kind::Retryable) << "got Retryable " << error.text;
    expect_text(error.text, e);
  }
}

// One table row: what the fake will answer and what the gateway must make of it.
struct Scripted {
  FakeResponse answer;
  Expect expect;
};

// ---- credits ----

class Credits : public FakeServiceTest {};

// Covers how the credit query weighs the HTTP status, the code in the body and the data, and which
// text each outcome gets.
TEST_F(Credits, CheckOrderAndTexts) {
  const AppErrorKind key = AppErrorKind::ApiKeyMissing;
  const std::string refused = "Kie API Key 无效或已失效，请核对后重新粘贴";
  // Both places can refuse the key: code 401 in the body does, and so does HTTP 403 around a body
  // with code 200. An HTTP 502 with code 200 is an error too, yet its text shows the body's code,
  // 200. A missing msg brings the default text, while an empty msg is kept, so code -5 ends right
  // after the colon. An HTML body cannot be parsed and gives the parsing error whatever its
  // status.
  const std::vector<Scripted> cases = {
      {FakeResponse::envelope(200, "ok", 12), Expect::value("12")},
      {FakeResponse::envelope(200, "ok", "12.5"), Expect::value("12.5")},
      {FakeResponse::envelope(200, "ok", {{"credits", "12"}}),
       Expect::app(AppErrorKind::Network, "Kie 积分响应缺少有效余额字段")},
      {FakeResponse::envelope(401, "bad key", nullptr), Expect::app(key, refused)},
      {FakeResponse::envelope(200, "ok", 5, 403), Expect::app(key, refused)},
      // A code that is text, a fraction or beyond 64 bits: the HTTP status stands in.
      {FakeResponse::json(R"({"code":"200","msg":"m","data":5})"), Expect::value("5")},
      {FakeResponse::json(R"({"code":200.0,"msg":"m","data":6})"), Expect::value("6")},
      {FakeResponse::json(R"({"code":18446744073709551615,"msg":"m","data":7})"), Expect::value("7")},
      {FakeResponse::json(R"({"code":"200","msg":"m","data":5})", 401), Expect::app(key, refused)},
      {FakeResponse::envelope(500, "busy", nullptr),
       Expect::app(AppErrorKind::Network, "Kie 积分接口异常（500）：busy")},
      {FakeResponse::json(R"({"code":200,"data":1})", 502),
       Expect::app(AppErrorKind::Network, "Kie 积分接口异常（200）：查询积分失败")},
      {FakeResponse::json(R"({"code":-5,"msg":""})"), Expect::app(AppErrorKind::Network, "Kie 积分接口异常（-5）：")},
      {FakeResponse::bytes("<html>busy</html>", "text/html", 502),
       Expect::app(AppErrorKind::Network, "解析 Kie 积分响应失败：", true)},
  };
  for (const auto& c : cases) {
    // Each row scripts one answer and makes one call, so nothing is left over for the next row.
    server_->script(paths::kCreditPath, c.answer);
    const auto result = gateway_.query_kie_credits("key-1234", direct_);
    // Names the row in any failure below it by printing the body that was served.
    SCOPED_TRACE(c.answer.body);
    if (c.expect.kind == Expect::Kind::Value) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      // Exact comparison works because 5, 6, 7, 12 and 12.5 are all represented exactly as
      // doubles.
      EXPECT_EQ(*result, std::stod(c.expect.text));
    } else {
      ASSERT_FALSE(result.has_value());
      expect_app_error(result.error(), c.expect);
    }
  }
}

TEST_F(Credits, SendsTheTrimmedKeyAndTheUserAgent) {
  // Blanks stand on both sides, among them the ideographic space U+3000, so trimming that knew
  // only ASCII blanks would leave part of it in the header.
  ASSERT_TRUE(gateway_.query_kie_credits(" \tkey-1234\u3000 ", direct_).has_value());
  const auto requests = server_->requests_to(paths::kCreditPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].host, "api.kie.ai");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1234");
  EXPECT_EQ(requests[0].header("User-Agent"), "Vantoro-Desktop/0.1.2");
}

// A line break inside a header value would end that header and start another, so such a key must
// fail before a request is built.
TEST_F(Credits, KeyWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  // The DEL in the last key stands at the end, where a blank would have been trimmed; it must be
  // refused rather than stripped.
  for (const char* key : {"key\r\nX-Injected: 1", "ke\ny", "key\x7f"}) {
    const auto result = gateway_.query_kie_credits(key, direct_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, AppErrorKind::ApiKeyMissing);
  }
  // The poll goes through the same check, but its error type wraps the AppError, hence the extra
  // step to reach the kind. It is not offered for retry as a network failure would be.
  const auto poll = gateway_.poll_kie_task("a\rb", "task_1", direct_);
  ASSERT_FALSE(poll.has_value());
  EXPECT_EQ(poll.error().app.kind, AppErrorKind::ApiKeyMissing);
  // One check at the end covers the three credit queries and the poll together.
  EXPECT_TRUE(server_->requests().empty());
}

// ---- upload ----

class Upload : public FakeServiceTest {
 protected:
  // Holds everything fixed but the content type. The key has a blank on each side, so the header
  // check in the first test also shows that uploads trim it.
  Result<std::string> upload(std::string mime = "image/png") {
    return gateway_.upload_reference_image(" key-1234 ", "ref_abc.png", mime, to_bytes("PNGDATA"), direct_);
  }
};

TEST_F(Upload, SendsTheThreeFieldsInOrder) {
  const auto link = upload();
  ASSERT_TRUE(link.has_value()) << link.error().message;
  // Only the start is checked, since the fake chooses the rest of the link.
  EXPECT_THAT(*link, StartsWith("https://tempfile.redpandaai.co/"));

  const auto requests = server_->requests_to(paths::kUploadPath);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  // Uploads go to a host of their own, not to the API host that the other calls use.
  EXPECT_EQ(r.host, "kieai.redpandaai.co");
  EXPECT_EQ(r.header("Authorization"), "Bearer key-1234");
  // The parts are checked by index, so a change in their order fails even when their contents are
  // right.
  ASSERT_EQ(r.parts.size(), 3u);
  EXPECT_EQ(r.parts[0].name, "uploadPath");
  EXPECT_EQ(r.parts[0].content, "images/vantoro-inputs");
  EXPECT_EQ(r.parts[1].name, "fileName");
  EXPECT_EQ(r.parts[1].content, "ref_abc.png");
  EXPECT_EQ(r.parts[2].name, "file");
  // The file name travels twice, as a field of its own and in the header of the file part, and
  // both must agree.
  EXPECT_EQ(r.parts[2].file_name, "ref_abc.png");
  EXPECT_EQ(r.parts[2].content_type, "image/png");
  EXPECT_EQ(r.parts[2].content, "PNGDATA");
}

// Covers the order in which an upload answer is judged: whether it parses, its code, the presence
// of a link, and last the link itself.
TEST_F(Upload, CheckOrderAndTexts) {
  const AppErrorKind net = AppErrorKind::Network;
  // A downloadUrl that is present but null blocks the fall-back, so the valid fileUrl beside it is
  // not used; with downloadUrl absent, fileUrl is taken. A link that was found must still parse
  // and pass the outbound list, so a success answer naming a foreign host or plain http ends as a
  // network error. The empty body with status 200 fails at parsing.
  const std::vector<Scripted> cases = {
      {FakeResponse::envelope(200, "ok", {{"downloadUrl", nullptr}, {"fileUrl", "https://tempfile.redpandaai.co/a"}}),
       Expect::app(net, "Kie 临时传图响应缺少 downloadUrl")},
      {FakeResponse::envelope(200, "ok", {{"fileUrl", "https://tempfile.redpandaai.co/a"}}),
       Expect::value("https://tempfile.redpandaai.co/a")},
      // The link exactly as returned, not the parser's normalised form.
      {FakeResponse::envelope(200, "ok", {{"downloadUrl", "https://TempFile.redpandaai.co:443/a b"}}),
       Expect::value("https://TempFile.redpandaai.co:443/a b")},
      {FakeResponse::envelope(200, "ok", {{"downloadUrl", "http://tempfile.redpandaai.co/a"}}),
       Expect::app(net, "出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）")},
      {FakeResponse::envelope(200, "ok", {{"downloadUrl", "https://evil.example.com/a"}}),
       Expect::app(net, "出站安全白名单拦截：域名 evil.example.com 不在 Kie.ai 官方白名单内")},
      {FakeResponse::envelope(200, "ok", {{"downloadUrl", "not a url"}}),
       Expect::app(net, "返回的临时图片 URL 无效：", true)},
      {FakeResponse::envelope(403, "denied", nullptr),
       Expect::app(AppErrorKind::ApiKeyMissing, "Kie API Key 鉴权失败，请检查 Key 是否正确")},
      {FakeResponse::envelope(413, "too big", nullptr), Expect::app(net, "上传参考图失败（413）：too big")},
      {FakeResponse::json(R"({"code":500})", 500), Expect::app(net, "上传参考图失败（500）：临时传图失败")},
      {FakeResponse::bytes("", "text/plain", 200), Expect::app(net, "解析临时传图响应失败：", true)},
  };
  for (const auto& c : cases) {
    server_->script(paths::kUploadPath, c.answer);
    const auto result = upload();
    SCOPED_TRACE(c.answer.body);
    if (c.expect.kind == Expect::Kind::Value) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      // The comparison is by exact text, so a changed letter case, a dropped port 443 or an
      // encoded space would fail here.
      EXPECT_EQ(*result, c.expect.text);
    } else {
      ASSERT_FALSE(result.has_value());
      expect_app_error(result.error(), c.expect);
    }
  }
}

// The content type ends up in the header of the file part, so a malformed one has to be caught
// while the form is built.
TEST_F(Upload, ContentTypeTheEncoderRefusesSendsNothing) {
  // These are an empty type, one without a slash, one that would add a header line of its own, and
  // one with nothing after the slash.
  for (const char* mime : {"", "png", "image/png\r\nX: 1", "image/"}) {
    const auto result = upload(mime);
    ASSERT_FALSE(result.has_value()) << mime;
    // Validation tells the caller that the input was wrong; a network error would suggest that the
    // service had been reached.
    EXPECT_EQ(result.error().kind, AppErrorKind::Validation);
  }
  EXPECT_TRUE(server_->requests().empty());
}

// ---- create task ----

class CreateTask : public FakeServiceTest {};

// Checks the request itself, while the table in the next test checks how answers are read.
TEST_F(CreateTask, SendsThePayloadUnchanged) {
  // The prompt mixes Chinese text with quotation marks, so both the UTF-8 bytes and the JSON
  // escapes must survive the trip.
  auto payload = build_create_task_payload("nano-banana-2", "封面 \"A\"", {"https://t.redpandaai.co/u"}, "3:4", "2K");
  ASSERT_TRUE(payload.has_value());
  const auto id = gateway_.create_kie_task("key-1234", *payload, direct_);
  ASSERT_TRUE(id.has_value());
  // The id comes from the fake's default answer, as no answer was scripted here.
  EXPECT_EQ(*id, "task_1");
  const auto requests = server_->requests_to(paths::kCreateTaskPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1234");
  // The body is compared as text and not as parsed JSON, so a different key order or escaping
  // would fail too.
  EXPECT_EQ(requests[0].body, serialize_task_payload(*payload));
}

// Covers the tests a create answer goes through, and which failures the caller may retry.
TEST_F(CreateTask, CheckOrderAndTexts) {
  const AppErrorKind net = AppErrorKind::Network;
  const AppErrorKind credits = AppErrorKind::InsufficientCredits;
  const std::string no_credits = "Kie 账户剩余积分不足，请充值后点击重试";
  // The id " t " is returned with its blanks, yet an id of blanks alone counts as missing. Code
  // 402 means no credits whether it stands in the body or in the HTTP status. For 422 the message
  // splits the outcome: "Image URL has EXPIRED" and "tempfile gone" are retryable, so a caller can
  // react to a lost upload, while "prompt invalid" is final, since sending it again would change
  // nothing.
  const std::vector<Scripted> cases = {
      {FakeResponse::envelope(200, "ok", {{"taskId", " t "}}), Expect::value(" t ")},
      {FakeResponse::envelope(200, "ok", "t-text"), Expect::value("t-text")},
      {FakeResponse::envelope(200, "ok", {{"taskId", "  "}}), Expect::app(net, "Kie 未返回有效 taskId：ok")},
      {FakeResponse::envelope(200, "ok", {{"taskId", 5}}), Expect::app(net, "Kie 未返回有效 taskId：ok")},
      {FakeResponse::envelope(401, "x", nullptr),
       Expect::app(AppErrorKind::ApiKeyMissing, "Kie API Key 无效，请在顶部重新配置")},
      {FakeResponse::envelope(402, "pay", nullptr, 200), Expect::app(credits, no_credits)},
      {FakeResponse::envelope(200, "ok", nullptr, 402), Expect::app(credits, no_credits)},
      // The message decides whatever the status, even with a task id present.
      {FakeResponse::envelope(200, "Insufficient CREDIT balance", {{"taskId", "t"}}), Expect::app(credits, no_credits)},
      {FakeResponse::envelope(422, "Image URL has EXPIRED", nullptr), Expect::retry("Image URL has EXPIRED")},
      {FakeResponse::envelope(200, "tempfile gone", nullptr, 422), Expect::retry("tempfile gone")},
      {FakeResponse::envelope(422, "prompt invalid", nullptr), Expect::app(net, "创建任务失败（422）：prompt invalid")},
      {FakeResponse::json(R"({"code":400})"), Expect::app(net, "创建任务失败（400）：创建生图任务失败")},
      {FakeResponse::bytes("oops", "text/plain"), Expect::app(net, "解析建单响应失败：", true)},
  };
  for (const auto& c : cases) {
    server_->script(paths::kCreateTaskPath, c.answer);
    // An empty payload is enough, because each row's outcome depends only on the scripted answer.
    const auto result = gateway_.create_kie_task("key-1234", json::object(), direct_);
    SCOPED_TRACE(c.answer.body);
    if (c.expect.kind == Expect::Kind::Value) {
      ASSERT_TRUE(result.has_value()) << result.error().app.message;
      EXPECT_EQ(*result, c.expect.text);
    } else {
      ASSERT_FALSE(result.has_value());
      // Unlike credits and uploads, this call can fail in two ways, so the helper that handles
      // both sorts is needed.
      expect_gateway_error(result.error(), c.expect);
    }
  }
}

// ---- poll ----

class Poll : public FakeServiceTest {};

// Covers the poll's three outcomes: a task state, an error worth retrying and a final error.
TEST_F(Poll, CheckOrderAndTexts) {
  // A failed task is a value, not an error: the poll itself worked. Busy states are judged twice,
  // by the HTTP status before the body counts and by the code inside it, and the two texts differ:
  // HTTP 429 around code 200 gives the first, code 429 the second. Other codes end the task, so
  // 404 becomes KIE_404, and even 201 is treated as a failure. A body that cannot be parsed or has
  // null data is retryable, as the task may still be running.
  const std::vector<std::pair<FakeResponse, std::variant<TaskPollOutcome, Expect>>> cases = {
      {FakeResponse::task_success("https://tempfile.aiquickdraw.com/r.png"),
       TaskPollOutcome::succeeded("https://tempfile.aiquickdraw.com/r.png")},
      {FakeResponse::task_pending(), TaskPollOutcome::pending()},
      {FakeResponse::task_failed("E1", "boom"), TaskPollOutcome::failed("E1", "生图失败：boom")},
      {FakeResponse::bytes("<html>", "text/html", 503), Expect::retry("Kie 轮询服务繁忙（HTTP 503）")},
      {FakeResponse::envelope(200, "ok", nullptr, 429), Expect::retry("Kie 轮询服务繁忙（HTTP 429）")},
      {FakeResponse::envelope(503, "busy", nullptr), Expect::retry("Kie 服务暂时繁忙（503）：busy")},
      {FakeResponse::envelope(500, "oops", nullptr), Expect::retry("Kie 服务暂时繁忙（500）：oops")},
      {FakeResponse::envelope(429, "slow", nullptr), Expect::retry("Kie 服务暂时繁忙（429）：slow")},
      {FakeResponse::envelope(404, "nf", nullptr), TaskPollOutcome::failed("KIE_404", "查询任务失败（404）：nf")},
      {FakeResponse::json(R"({"code":201})"),
       TaskPollOutcome::failed("KIE_201", "查询任务失败（201）：查询任务状态失败")},
      {FakeResponse::envelope(401, "x", nullptr),
       Expect::app(AppErrorKind::ApiKeyMissing, "Kie API Key 鉴权失效，请核对 Key 后重试")},
      {FakeResponse::envelope(200, "x", nullptr, 403),
       Expect::app(AppErrorKind::ApiKeyMissing, "Kie API Key 鉴权失效，请核对 Key 后重试")},
      {FakeResponse::envelope(402, "x", nullptr), Expect::app(AppErrorKind::InsufficientCredits, "Kie 账户积分不足")},
      {FakeResponse::bytes("garbage", "text/plain"), Expect::retry("解析轮询响应异常：", true)},
      {FakeResponse::envelope(200, "ok", nullptr), Expect::retry("任务状态同步中（data 为空）")},
  };
  for (const auto& [answer, expected] : cases) {
    server_->script(paths::kRecordInfoPath, answer);
    const auto result = gateway_.poll_kie_task("key-1234", "task_1", direct_);
    SCOPED_TRACE(answer.body);
    // The type held in the row says whether a value or an error is due. With only two
    // alternatives, the plain get in the other branch cannot throw.
    if (const auto* outcome = std::get_if<TaskPollOutcome>(&expected)) {
      ASSERT_TRUE(result.has_value()) << result.error().text << result.error().app.message;
      EXPECT_EQ(*result, *outcome);
    } else {
      ASSERT_FALSE(result.has_value());
      expect_gateway_error(result.error(), std::get<Expect>(expected));
    }
  }
}

TEST_F(Poll, TaskIdIsPercentEncodedInTheQuery) {
  // Each special character would do harm if sent raw: the ampersand would start a new parameter,
  // and the hash sign would cut off the rest as a fragment.
  const std::string id = "a b&c=d/é#?";
  server_->script(paths::kRecordInfoPath, FakeResponse::task_pending());
  ASSERT_TRUE(gateway_.poll_kie_task("key-1234", id, direct_).has_value());
  const auto requests = server_->requests_to(paths::kRecordInfoPath);
  ASSERT_EQ(requests.size(), 1u);
  // The letter é takes two bytes in UTF-8, C3 and A9, so it becomes two escapes. A space becomes
  // %20, not a plus sign.
  EXPECT_EQ(requests[0].target, "/api/v1/jobs/recordInfo?taskId=a%20b%26c%3Dd%2F%C3%A9%23%3F");
  ASSERT_EQ(requests[0].query.count("taskId"), 1u);
  // Decoding on the other side must give back the very id that was passed in.
  EXPECT_EQ(requests[0].query.find("taskId")->second, id);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-1234");
}

TEST_F(Poll, BusyStatusIsJudgedWithoutReadingTheBody) {
  // The body would outlast the time-out; the status line alone decides.
  set_timeout_scale(0.05);
  FakeResponse busy = FakeResponse::bytes("<html>", "text/html", 502);
  // At this scale the poll has 1 s, well below the 5 s stall. Code that read the body first would
  // report a time-out in place of the 502 text.
  busy.stall_before_body = std::chrono::seconds(5);
  server_->script(paths::kRecordInfoPath, busy);
  const auto result = gateway_.poll_kie_task("key-1234", "task_1", direct_);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), GatewayError::retryable("Kie 轮询服务繁忙（HTTP 502）"));
}

// Shows how one and the same settings error is classed by calls that only fetch and by the call
// that starts a task.
TEST_F(Poll, ClientThatCannotBeBuiltIsRetryable) {
  // Manual mode with an address of blanks counts as having no address, so building the client
  // fails before any connection is tried.
  const NetworkSettings typo{ProxyMode::Manual, "  "};
  const auto poll = gateway_.poll_kie_task("key-1234", "task_1", typo);
  ASSERT_FALSE(poll.has_value());
  // The task already exists on the service, so the poll can be repeated once the setting has been
  // corrected.
  EXPECT_EQ(poll.error(), GatewayError::retryable("手动代理地址不能为空（示例：http://127.0.0.1:7890）"));

  const auto download = gateway_.download_result_image("https://tempfile.aiquickdraw.com/r.png", typo);
  ASSERT_FALSE(download.has_value());
  EXPECT_TRUE(download.error().is_retryable());

  // Calls that create new work stay final.
  const auto create = gateway_.create_kie_task("key-1234", json::object(), typo);
  ASSERT_FALSE(create.has_value());
  // Here the settings error keeps its Validation kind and is not offered for retry.
  EXPECT_EQ(create.error(),
            GatewayError::app_error(AppError::validation("手动代理地址不能为空（示例：http://127.0.0.1:7890）")));
  // None of the three calls may have fallen back to a direct connection when the proxy setting was
  // unusable.
  EXPECT_TRUE(server_->requests().empty());
}

// ---- download ----

class Download : public FakeServiceTest {
 protected:
  // Shortens the calls below. It takes no key, because the gateway's download has no parameter for
  // one.
  GatewayResult<std::vector<std::uint8_t>> download(const std::string& url) {
    return gateway_.download_result_image(url, direct_);
  }
  // The host has to be on the outbound list, and the path is the one under which the tests script
  // the fake.
  const std::string url_ = "https://tempfile.aiquickdraw.com/img/r.png";
};

TEST_F(Download, ImageBytesWithoutTheKey) {
  const std::string png = fake_kie::make_png(32, 32);
  // Registers a file for this path, where most tests below script an answer instead.
  server_->put_file("/img/r.png", png, "image/png");
  const auto bytes = download(url_);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text << bytes.error().app.message;
  EXPECT_EQ(*bytes, to_bytes(png));
  const auto requests = server_->requests_to("/img/r.png");
  ASSERT_EQ(requests.size(), 1u);
  // The image host differs from the API host, so a key sent here would reach a server that has no
  // need of it.
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
}

// Tests both sides of the limit, which counts a picture of exactly the limit as allowed.
TEST_F(Download, CapIsTwentyFiveMebibytes) {
  const std::string at_cap = fake_kie::make_png(32, 32, kMaxResultImageBytes);
  // 25 times 1024 times 1024 is 26,214,400. Writing the number out guards against a changed
  // constant that would otherwise move the test along with it.
  ASSERT_EQ(at_cap.size(), 26'214'400u);
  server_->script("/img/r.png", FakeResponse::bytes(at_cap, "image/png"));
  const auto accepted = download(url_);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text << accepted.error().app.message;
  EXPECT_EQ(accepted->size(), 26'214'400u);

  // The first size is one byte too many, 26,214,401, and catches a comparison that is off by one;
  // the second is far beyond the limit.
  for (const std::size_t size : {kMaxResultImageBytes + 1, std::size_t{200} * 1024 * 1024}) {
    FakeResponse over = FakeResponse::bytes(fake_kie::make_png(32, 32), "image/png");
    // The test builds only a small picture and leaves it to the fake to serve the larger size.
    over.padded_size = size;
    server_->script("/img/r.png", over);
    const auto refused = download(url_);
    ASSERT_FALSE(refused.has_value());
    // This is a final error, as fetching the same picture again would give the same size.
    EXPECT_EQ(refused.error(), GatewayError::app_error(AppError::validation("结果图体积超过 25MB 安全上限")));
  }
}

// Covers the order of the checks on a download: first the status, then the transfer, then whether
// the bytes are a picture.
TEST_F(Download, CheckOrderAndTexts) {
  const std::string png = fake_kie::make_png(32, 32);
  FakeResponse cut = FakeResponse::bytes(png, "image/png");
  // The fake declares 100,000 bytes but stops after 1,000, so the status is fine and the failure
  // shows up only while the body is read.
  cut.padded_size = 100000;
  cut.cut_after = 1000;
  const std::string not_image(64, 'x');
  // The expected error is taken from the checker itself, so the test demands that the gateway
  // passes it on unchanged and does not depend on its wording.
  const auto not_image_error = validate_image_bytes(std::string_view(not_image)).error();
  // 503 and 429 are retryable and so is a broken transfer, but 404 is final. Status 304 is in the
  // 3xx range yet is handled like 404, not followed as a redirect. The last row is labelled
  // image/png and still refused, because the bytes decide and not the declared type.
  const std::vector<Scripted> cases = {
      {FakeResponse::bytes("", "text/plain", 503), Expect::retry("结果图下载节点繁忙（HTTP 503）")},
      {FakeResponse::bytes("", "text/plain", 429), Expect::retry("结果图下载节点繁忙（HTTP 429）")},
      {FakeResponse::bytes("gone", "text/plain", 404),
       Expect::app(AppErrorKind::Network, "下载生成结果图失败（HTTP 404）")},
      {FakeResponse::bytes("", "text/plain", 304),
       Expect::app(AppErrorKind::Network, "下载生成结果图失败（HTTP 304）")},
      {cut, Expect::retry("读取结果图数据流中断：", true)},
      {FakeResponse::bytes(not_image, "image/png"), Expect::app(not_image_error.kind, not_image_error.message)},
  };
  for (const auto& c : cases) {
    server_->script("/img/r.png", c.answer);
    const auto result = download(url_);
    // The trace shows the status, since some bodies are empty and others are binary.
    SCOPED_TRACE(c.answer.status);
    // Each row in this table is a failure; successful downloads have their own tests above.
    ASSERT_FALSE(result.has_value());
    expect_gateway_error(result.error(), c.expect);
  }
}

TEST_F(Download, LinksOutsideTheListAreRefusedBeforeAnyConnection) {
  // Each link breaks one rule: the scheme, a host given as an IP address, and a port other than
  // the usual one. The last uses a host that is allowed, so the port alone must be the reason.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://tempfile.aiquickdraw.com/r.png", "出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）"},
      {"https://127.0.0.1/r.png", "出站安全白名单拦截：禁止访问 IP 或本地地址 127.0.0.1"},
      {"https://tempfile.aiquickdraw.com:8443/r.png", "出站安全白名单拦截：不允许非标准端口 8443"},
  };
  for (const auto& [url, message] : cases) {
    const auto result = download(url);
    ASSERT_FALSE(result.has_value());
    // A refused link is final, because the same link would be refused each time.
    EXPECT_EQ(result.error(), GatewayError::app_error(AppError::network(message)));
  }
  // Text that does not parse as a link never gets as far as the list and has its own message.
  const auto bad = download("::not a url");
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().app.message, StartsWith("结果图链接格式无效："));
  // Counting connections is stricter than counting requests: one opened and then dropped would
  // show up here as well.
  EXPECT_EQ(server_->connection_count(), 0u);
}

// ---- redirects ----

class Redirects : public FakeServiceTest {};

// Follows a chain of one absolute redirect, one relative one and one to another host, and looks at
// which hops carry the key.
TEST_F(Redirects, ThreeAreFollowedAndTheKeyStaysWithItsOrigin) {
  server_->script(paths::kCreditPath, FakeResponse::redirect("https://api.kie.ai/r1", 302));
  server_->script("/r1", FakeResponse::redirect("/r2", 307));  // relative
  server_->script("/r2", FakeResponse::redirect("https://cdn.kie.ai/r3", 301));
  server_->script("/r3", FakeResponse::envelope(200, "ok", 9));
  const auto credits = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_TRUE(credits.has_value()) << credits.error().message;
  EXPECT_EQ(*credits, 9.0);

  const auto log = server_->requests();
  // The first request plus three hops make four entries, in the order in which they were sent.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].path, "/r1");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer key-1234");
  // The relative target /r2 is resolved against the host that sent it, so it stays within the same
  // origin and keeps the key.
  EXPECT_EQ(log[2].header("Authorization"), "Bearer key-1234");
  EXPECT_EQ(log[3].host, "cdn.kie.ai");
  // The new host is on the outbound list and may be visited, but being allowed is not enough to be
  // given the key.
  EXPECT_FALSE(log[3].header("Authorization").has_value());
}

// The steps to /r1, /r2 and /r3 use up the three allowed redirects, so the one from /r3 to /r4 is
// the fourth.
TEST_F(Redirects, FourthIsRefused) {
  server_->script(paths::kCreditPath, FakeResponse::redirect("/r1"));
  server_->script("/r1", FakeResponse::redirect("/r2"));
  server_->script("/r2", FakeResponse::redirect("/r3"));
  server_->script("/r3", FakeResponse::redirect("/r4"));
  // A good answer waits behind the limit, so a client that followed one redirect too many would
  // succeed and fail this test.
  server_->script("/r4", FakeResponse::envelope(200, "ok", 9));
  const auto credits = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_FALSE(credits.has_value());
  EXPECT_EQ(credits.error(), AppError::network("重定向次数过多"));
  EXPECT_TRUE(server_->requests_to("/r4").empty());

  // The poll reports the client's text as it is.
  server_->script(paths::kRecordInfoPath, FakeResponse::redirect("/p1"));
  server_->script("/p1", FakeResponse::redirect("/p2"));
  server_->script("/p2", FakeResponse::redirect("/p3"));
  server_->script("/p3", FakeResponse::redirect("/p4"));
  const auto poll = gateway_.poll_kie_task("key-1234", "t", direct_);
  ASSERT_FALSE(poll.has_value());
  // The text equals the one from the credit query, but the poll marks it as retryable.
  EXPECT_EQ(poll.error(), GatewayError::retryable("重定向次数过多"));
}

// The list must be applied to each redirect target and not just to the address the call started
// with.
TEST_F(Redirects, TargetOutsideTheListIsRefusedWithNoConnectionMade) {
  server_->script(paths::kCreditPath, FakeResponse::redirect("https://evil.example.com/steal"));
  const auto credits = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_FALSE(credits.has_value());
  // The refusal happens inside the client, so the list's message arrives with the general network
  // prefix in front.
  EXPECT_EQ(credits.error(),
            AppError::network("网络请求失败：出站安全白名单拦截：域名 evil.example.com 不在 Kie.ai 官方白名单内"));
  // One connection: the first request's. The fake would have taken any host.
  EXPECT_EQ(server_->connection_count(), 1u);
  EXPECT_EQ(server_->requests().size(), 1u);

  // The host stays the same and only the scheme drops to plain http, which is enough for a
  // refusal.
  server_->script("/img/r.png", FakeResponse::redirect("http://tempfile.aiquickdraw.com/r.png"));
  const auto download = gateway_.download_result_image("https://tempfile.aiquickdraw.com/img/r.png", direct_);
  ASSERT_FALSE(download.has_value());
  // The same http link given directly to the download is a final error, as tested above. Met as a
  // redirect it surfaces as a failure of the fetch, and the download reports those as retryable.
  EXPECT_EQ(
      download.error(),
      GatewayError::retryable("下载结果图连接异常：网络请求失败：出站安全白名单拦截：仅允许 HTTPS 协议（收到 http）"));
}

// Covers which redirects repeat a POST and which turn it into a GET.
TEST_F(Redirects, MethodRules) {
  // Holds the status served and what the second request must look like: its method, and whether
  // the body came along.
  struct Case {
    int status;
    const char* method;
    bool body;
  };
  const Case cases[] = {
      {303, "GET", false}, {302, "GET", false}, {301, "GET", false}, {307, "POST", true}, {308, "POST", true}};
  for (const auto& c : cases) {
    // The same paths are used in each round, so without this the count of one hop below would fail
    // from the second round on.
    server_->clear_requests();
    server_->script(paths::kCreateTaskPath, FakeResponse::redirect("/created", c.status));
    server_->script("/created", FakeResponse::envelope(200, "ok", {{"taskId", "t9"}}));
    const auto id = gateway_.create_kie_task("key-1234", json{{"model", "m"}}, direct_);
    ASSERT_TRUE(id.has_value()) << c.status;
    const auto hop = server_->requests_to("/created");
    ASSERT_EQ(hop.size(), 1u);
    EXPECT_EQ(hop[0].method, c.method) << c.status;
    // With 307 and 308 the payload is sent again as it was; with 301, 302 and 303 the GET must
    // have no body.
    EXPECT_EQ(hop[0].body, c.body ? R"({"model":"m"})" : "") << c.status;
    // A header describing a body has to go when the body goes, or the GET would announce JSON that
    // it does not carry.
    EXPECT_EQ(hop[0].header("Content-Type").has_value(), c.body) << c.status;
  }
}

// ---- time-outs ----

class TimeOuts : public FakeServiceTest {
 protected:
  // The shorter time-outs are set after the base set-up and before each test body, so every test
  // in this group runs with them.
  void SetUp() override {
    FakeServiceTest::SetUp();
    set_timeout_scale(0.05);  // credits 0.75 s, poll 1 s, create 1.5 s, connect 0.6 s
  }
};

// A service that answers too late is met by three calls, each of which classes the failure in its
// own way.
TEST_F(TimeOuts, EachCallReportsItsOwnText) {
  FakeResponse slow = FakeResponse::envelope(200, "ok", 1);
  // 20 s is far above the longest of the three limits, 1.5 s, so a slow machine cannot turn a
  // time-out into a success.
  slow.delay = std::chrono::seconds(20);
  server_->script(paths::kCreditPath, slow);
  const auto credits = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_FALSE(credits.has_value());
  // The client's own wording is replaced here by advice for the user, unlike in the poll below.
  EXPECT_EQ(credits.error(), AppError::network("连接超时，请检查网络或代理设置"));

  server_->script(paths::kRecordInfoPath, slow);
  const auto poll = gateway_.poll_kie_task("key-1234", "t", direct_);
  ASSERT_FALSE(poll.has_value());
  ASSERT_TRUE(poll.error().is_retryable());
  EXPECT_THAT(poll.error().text, HasSubstr("timed out"));  // the client's own text, no prefix

  server_->script(paths::kCreateTaskPath, slow);
  const auto create = gateway_.create_kie_task("key-1234", json::object(), direct_);
  ASSERT_FALSE(create.has_value());
  // Same text as for credits, and final: after a time-out the caller cannot know whether the task
  // was started, and a repeat could start a second one.
  EXPECT_EQ(create.error(), GatewayError::app_error(AppError::network("连接超时，请检查网络或代理设置")));
}

// The status line and headers arrive in time, so the request counts as answered and the time-out
// strikes during the reading of the body.
TEST_F(TimeOuts, BodyThatStallsAfterTheHeadIsABodyFailure) {
  FakeResponse stalled = FakeResponse::envelope(200, "ok", 1);
  stalled.stall_before_body = std::chrono::seconds(20);
  server_->script(paths::kCreditPath, stalled);
  const auto credits = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_FALSE(credits.has_value());
  // The failure takes the prefix for an unreadable answer, not the advice used when no head
  // arrives. The client's reason still follows it.
  EXPECT_THAT(credits.error().message, StartsWith("解析 Kie 积分响应失败："));
  EXPECT_THAT(credits.error().message, HasSubstr("timed out"));

  server_->script(paths::kRecordInfoPath, stalled);
  const auto poll = gateway_.poll_kie_task("key-1234", "t", direct_);
  ASSERT_FALSE(poll.has_value());
  // The poll has its own prefix for the same situation, the one it also uses for a body that is
  // not JSON.
  EXPECT_THAT(poll.error().text, StartsWith("解析轮询响应异常："));
}

TEST_F(TimeOuts, OneDeadlineCoversTheWholeRedirectChain) {
  // Each hop alone fits the 0.75 s time-out; the two together do not.
  FakeResponse hop1 = FakeResponse::redirect("/r1");
  // Two delays of 500 ms add up to 1 s. If the limit began anew with each hop, both would fit and
  // the query would return 1.
  hop1.delay = std::chrono::milliseconds(500);
  FakeResponse hop2 = FakeResponse::envelope(200, "ok", 1);
  hop2.delay = std::chrono::milliseconds(500);
  server_->script(paths::kCreditPath, hop1);
  server_->script("/r1", hop2);
  const auto credits = gateway_.query_kie_credits("key-1234", direct_);
  ASSERT_FALSE(credits.has_value());
  // The text is the one for a plain time-out, so the caller cannot tell that a redirect was
  // involved.
  EXPECT_EQ(credits.error(), AppError::network("连接超时，请检查网络或代理设置"));
}

}  // namespace
}  // namespace vantoro
