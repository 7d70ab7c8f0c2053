// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "kie/gateway.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "kie/kie_config.hpp"
#include "kie/task_payload.hpp"
#include "model/settings.hpp"
#include "network/http_client.hpp"
#include "network/text_fill.hpp"
#include "support/text.hpp"
#include "workspace/files/image_check.hpp"

namespace vantoro {
namespace {

// Each of the five calls builds its own client with one of these limits.
constexpr std::uint32_t kCreditsTimeout = 15;
constexpr std::uint32_t kUploadTimeout = 60;
constexpr std::uint32_t kCreateTaskTimeout = 30;
constexpr std::uint32_t kPollTimeout = 20;
constexpr std::uint32_t kDownloadTimeout = 90;

// `service_url` puts these behind a host: the upload path goes to the upload host, the other three
// to the API host.
constexpr std::string_view kCreditPath = "/api/v1/chat/credit";
constexpr std::string_view kUploadPath = "/api/file-stream-upload";
constexpr std::string_view kCreateTaskPath = "/api/v1/jobs/createTask";
constexpr std::string_view kRecordInfoPath = "/api/v1/jobs/recordInfo";
constexpr std::string_view kUploadFolder = "images/vantoro-inputs";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and UTF-8
    // text would count as control characters. Tab (0x09) is refused, space (0x20) is not.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

// The key as it is sent: trimmed, and refused when it holds a control
// character (it could never be a valid key, and must not reach a header).
std::optional<std::string> bearer_key(std::string_view api_key) {
  std::string key = trim(api_key);
  if (has_control_byte(key)) return std::nullopt;
  return key;
}

// The path and query are inserted as they are, so variable parts must be percent-encoded by the
// caller, as the poll does with its task id.
Result<ParsedUrl> service_url(std::string_view host, std::string_view path_and_query) {
  auto url = ParsedUrl::parse(fill("https://{}{}", host, path_and_query));
  if (!url) return fail(AppError::network(fill("URL 解析失败：{}", url.error())));
  return std::move(*url);
}

// The JSON library's parse error without its internal prefix.
std::string parse_error_text(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    const auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

std::expected<nlohmann::json, std::string> parse_json(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(parse_error_text(e));
  }
}

// An answer of the API or upload host, with its body parsed.
struct Envelope {
  std::uint16_t status = 0;
  nlohmann::json body;

  // The member `code` when it is an integer that fits 64 signed bits, else
  // the HTTP status.
  std::int64_t code() const {
    // The unsigned test comes first because `is_number_integer` is true for unsigned values too,
    // and one above the signed maximum must not be converted. So HTTP 200 with `{"code":402}`
    // gives 402, while `{"code":"402"}` gives 200.
    if (body.is_object()) {
      const auto it = body.find("code");
      if (it != body.end()) {
        if (it->is_number_unsigned()) {
          const auto value = it->get<std::uint64_t>();
          if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(value);
          }
        } else if (it->is_number_integer()) {
          return it->get<std::int64_t>();
        }
      }
    }
    return status;
  }
  // The member `msg` when it is a text, else the call's fallback.
  std::string message(std::string_view fallback) const {
    if (const auto* msg = member("msg"); msg != nullptr && msg->is_string()) return msg->get<std::string>();
    return std::string(fallback);
  }
  // The pointer refers into `body` and is valid as long as the envelope lives unchanged. A body
  // that is an array, a text or null has no members and gives null instead of throwing.
  const nlohmann::json* member(std::string_view name) const {
    if (!body.is_object()) return nullptr;
    const auto it = body.find(name);
    return it == body.end() ? nullptr : &*it;
  }
  // The service may refuse in the HTTP status or in the body, so both are compared: HTTP 200 with
  // code 401 matches 401, and so does HTTP 401 with code 500.
  bool status_or_code(std::int64_t n) const { return status == n || code() == n; }
  // A body without a usable `code` passes on HTTP 200 alone, since `code()` then repeats the
  // status. HTTP 200 with code 500 does not pass.
  bool ok() const { return status == 200 && code() == 200; }
};

// Reads the body of an answer; the error is the client's or the parser's text.
std::expected<Envelope, std::string> read_envelope(const HttpResponse& response) {
  // A broken transfer is reported before parsing, or a cut-off body would show up as a syntax
  // error. The status is not judged here, so an HTML error page fails in the parser and callers
  // must check the status first if they need it.
  if (response.body_failure) return std::unexpected(response.body_failure->text);
  auto parsed = parse_json(response.body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Envelope{response.head.status, std::move(*parsed)};
}

// Lives as long as the program, so `data_of` can return a reference even when the answer has no
// `data`; the readers then find null and return nothing.
const nlohmann::json null_json = nullptr;

const nlohmann::json& data_of(const Envelope& envelope) {
  const auto* data = envelope.member("data");
  return data != nullptr ? *data : null_json;
}

std::string ascii_lower_copy(std::string_view text) { return ascii_lower(text); }

// These answers count as momentary trouble: the poll and the download turn them into retryable
// errors.
bool is_busy_status(std::uint16_t status) { return status == 429 || status >= 500; }

// The encoder's check of one form part: a content type of the form
// type/subtype[; parameters], and names without control characters.
std::expected<void, std::string> check_form_part(std::string_view file_name, std::string_view mime_type) {
  const auto is_token = [](std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char ch) {
      const auto c = static_cast<unsigned char>(ch);
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
             std::string_view("!#$&-^_.+").find(ch) != std::string_view::npos;
    });
  };
  // Parameters after the semicolon are cut off before the check: "image/png; q=1" is judged as
  // "image/png". "image" fails for lack of a slash, and "image/a/b" fails because the rest after
  // the first slash is not a token.
  const std::string_view essence = mime_type.substr(0, mime_type.find(';'));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos || !is_token(trim_view(essence.substr(0, slash))) ||
      !is_token(trim_view(essence.substr(slash + 1))) || has_control_byte(mime_type) ||
      mime_type.find('"') != std::string_view::npos) {
    return std::unexpected(fill("无效的 MIME 类型：{}", mime_type));
  }
  // A quote or line break could end the quoted file name in the part's header and start new header
  // text. Non-ASCII names pass.
  if (has_control_byte(file_name) || file_name.find('"') != std::string_view::npos) {
    return std::unexpected(std::string("上传文件名含有非法字符"));
  }
  return {};
}

// Collects a result image in memory under a size cap. Refusing the head leaves the buffer empty,
// and refusing a chunk sets `over_cap`, by which the caller tells an oversized image from a broken
// connection.
class DownloadSink final : public BodySink {
 public:
  bool on_head(const HttpResponseHead& head) override {
    if (head.status < 200 || head.status > 299) return false;
    if (const auto n = head.content_length()) {
      // The announced length is only a hint for the reservation and is limited to the cap, so a
      // huge value cannot claim memory; the real limit is enforced per chunk.
      buffer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, kMaxResultImageBytes)));
    }
    return true;
  }
  bool on_chunk(std::string_view chunk) override {
    // Tested before the insert, so the buffer never grows past the cap; exactly the cap is still
    // accepted.
    if (buffer.size() + chunk.size() > kMaxResultImageBytes) {
      over_cap = true;
      return false;
    }
    buffer.insert(buffer.end(), chunk.begin(), chunk.end());
    return true;
  }
  std::vector<std::uint8_t> buffer;
  bool over_cap = false;
};

// Ends the transfer at the status line when the service reports itself busy.
class PollSink final : public BodySink {
 public:
  // Other error statuses, such as 404, are read on, because their body may carry the `code` and
  // `msg` that the poll classifies.
  bool on_head(const HttpResponseHead& head) override { return !is_busy_status(head.status); }
  bool on_chunk(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::string body;
};

}  // namespace

// ---- pure readers ----

std::optional<double> extract_credit_balance(const nlohmann::json& data) {
  // Accepts the balance as a bare number, as a number in `credits` or else `credit`, or as numeric
  // text. A `credits` member that is not a number does not stop the search.
  if (data.is_number()) return data.get<double>();
  if (data.is_object()) {
    for (const char* name : {"credits", "credit"}) {
      const auto it = data.find(name);
      if (it != data.end() && it->is_number()) return it->get<double>();
    }
  }
  if (data.is_string()) {
    // Standard float syntax: an optional sign, decimal digits with an
    // optional fraction and exponent, or inf, infinity and nan in any case.
    std::string_view text = data.get_ref<const std::string&>();
    // `std::from_chars` knows no plus sign, so one is removed: "+12.5" reads as 12.5, while "++5"
    // is refused.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+') || (text.starts_with('-') && text.size() > 1 && text[1] == '+')) {
      return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12 credits" stops after the 12 and gives nothing.
    if (ptr != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc()) return value;
    // Too large or too small for a double: strtod rounds to infinity or zero.
    if (ec == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  }
  return std::nullopt;
}

std::optional<std::string> extract_download_url(const nlohmann::json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto download = data.find("downloadUrl");
  // A present `downloadUrl` decides alone: if it is null or a number the result is empty, and
  // `fileUrl` is not tried. `fileUrl` counts only when `downloadUrl` is absent.
  if (download != data.end()) {
    if (download->is_string()) return download->get<std::string>();
    return std::nullopt;
  }
  const auto file = data.find("fileUrl");
  if (file != data.end() && file->is_string()) return file->get<std::string>();
  return std::nullopt;
}

// Takes `taskId` from an object, or `data` itself when it is a bare text. A blank id is returned
// as found; `create_kie_task` rejects it.
std::optional<std::string> extract_task_id(const nlohmann::json& data) {
  if (data.is_object()) {
    const auto it = data.find("taskId");
    if (it != data.end() && it->is_string()) return it->get<std::string>();
  }
  if (data.is_string()) return data.get<std::string>();
  return std::nullopt;
}

namespace {
std::optional<std::string> first_result_url(const nlohmann::json& holder) {
  if (!holder.is_object()) return std::nullopt;
  const auto urls = holder.find("resultUrls");
  // Checking for an empty array matters, because `front()` on one is undefined. Further links
  // after the first are ignored.
  if (urls == holder.end() || !urls->is_array() || urls->empty()) return std::nullopt;
  const auto& first = urls->front();
  if (!first.is_string()) return std::nullopt;
  return first.get<std::string>();
}
}  // namespace

// `resultJson` may be JSON packed in a text or a nested object; both are searched before
// `resultUrls` of `data` itself. The text `{"resultUrls":["a","b"]}` gives "a". A text that does
// not parse, or holds no link, is no error but leads to the fallback.
std::optional<std::string> extract_result_url(const nlohmann::json& data) {
  if (data.is_object()) {
    const auto result_json = data.find("resultJson");
    if (result_json != data.end()) {
      if (result_json->is_string()) {
        auto parsed = parse_json(result_json->get_ref<const std::string&>());
        if (parsed) {
          if (auto url = first_result_url(*parsed)) return url;
        }
      } else if (auto url = first_result_url(*result_json)) {
        return url;
      }
    }
  }
  return first_result_url(data);
}

// Keeps a failure code whether it is sent as text or as an integer: 501 becomes "501". Fractions,
// booleans, null and integers above the signed 64-bit maximum give nothing, and the caller's
// default code takes over.
std::optional<std::string> json_value_to_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(n);
  }
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return std::nullopt;
}

std::string fail_code_or_default(std::optional<std::string> code) {
  return code ? std::move(*code) : std::string("TASK_FAILED");
}

// A plain substring search, ignoring ASCII case, so "Image not found" matches through "image".
// Words this broad are tolerable only because the caller asks after a 422; a match there makes the
// error retryable.
bool is_expired_upload_message(std::string_view message) {
  const std::string lower = ascii_lower(message);
  for (const std::string_view word : {"url", "expire", "tempfile", "download", "image", "file", "404"}) {
    if (contains(lower, word)) return true;
  }
  return false;
}

// Turns the `data` of a successful poll into failed, succeeded or pending. Missing or null data is
// a retryable error, not a failed task, so a paid task is not given up over an incomplete answer.
GatewayResult<TaskPollOutcome> read_task_data(const nlohmann::json* data, const nlohmann::json* envelope_msg) {
  if (data == nullptr || data->is_null()) return gateway_fail(GatewayError::retryable("任务状态同步中（data 为空）"));

  const auto member = [data](std::string_view name) -> const nlohmann::json* {
    if (!data->is_object()) return nullptr;
    const auto it = data->find(name);
    return it == data->end() ? nullptr : &*it;
  };

  // `status` is consulted only when `state` is absent. A `state` that is not a text counts as
  // "waiting", even beside a usable `status`.
  const nlohmann::json* word_member = member("state");
  if (word_member == nullptr) word_member = member("status");
  const std::string word = (word_member != nullptr && word_member->is_string())
                               ? ascii_lower_copy(word_member->get<std::string>())
                               : "waiting";

  if (word == "fail" || word == "error" || word == "failed" || word == "canceled") {
    const nlohmann::json* code_member = member("failCode");
    std::string code = fail_code_or_default(code_member != nullptr ? json_value_to_text(*code_member) : std::nullopt);

    // The fallbacks apply to absent members: a `failMsg` that is present but null skips
    // `errorMessage` and the envelope's text and ends at the fixed wording.
    const nlohmann::json* text_member = member("failMsg");
    if (text_member == nullptr) text_member = member("errorMessage");
    if (text_member == nullptr) text_member = envelope_msg;
    const std::string text =
        (text_member != nullptr && text_member->is_string()) ? text_member->get<std::string>() : "模型生成失败";

    const std::string lower = ascii_lower(text);
    // The text outweighs `failCode`: code 500 with "Blocked by safety system" is reported as
    // CONTENT_FILTERED, and the code is dropped.
    for (const std::string_view filtered : {"safety", "nsfw", "policy", "moderation"}) {
      if (contains(lower, filtered)) {
        return TaskPollOutcome::failed("CONTENT_FILTERED", "图片或标题触发模型安全风控拦截，请微调措辞或更换照片重试");
      }
    }
    return TaskPollOutcome::failed(std::move(code), fill("生图失败：{}", text));
  }
  if (word == "success" || word == "succeeded" || word == "completed") {
    if (auto url = extract_result_url(*data)) return TaskPollOutcome::succeeded(std::move(*url));
    // Success without a link is final; reporting it as pending would keep the job polling a task
    // that is already finished.
    return TaskPollOutcome::failed("EMPTY_RESULT", "任务已完成但未返回结果图片链接");
  }
  // An unknown word counts as still running, so a new intermediate state at the service does not
  // fail the job.
  return TaskPollOutcome::pending();
}

// ---- the five calls ----

Task<Result<double>> HttpKieGateway::query_kie_credits(std::string api_key, NetworkSettings network) {
  // Client, key and URL are prepared before the first await, so a bad setting or key fails without
  // network traffic.
  auto client = build_http_client(network, kCreditsTimeout, kie_config::outbound_allow_list());
  if (!client) co_return fail(std::move(client.error()));
  const auto key = bearer_key(api_key);
  if (!key) co_return fail(AppError::api_key_missing("Kie API Key 无效或已失效，请核对后重新粘贴"));
  auto url = service_url(kie_config::kApiHost, kCreditPath);
  if (!url) co_return fail(std::move(url.error()));

  const HttpRequest request(HttpMethod::Get, std::move(*url), *key);
  auto fetch = client->async_fetch(request);
  auto response = co_await std::move(fetch);
  if (!response) co_return fail(app_error_from_http_error(std::move(response.error())));
  auto envelope = read_envelope(*response);
  if (!envelope) co_return fail(AppError::network(fill("解析 Kie 积分响应失败：{}", envelope.error())));

  if (envelope->status_or_code(401) || envelope->status_or_code(403)) {
    co_return fail(AppError::api_key_missing("Kie API Key 无效或已失效，请核对后重新粘贴"));
  }
  if (envelope->ok()) {
    if (auto balance = extract_credit_balance(data_of(*envelope))) co_return *balance;
    // A missing balance is an error, so it cannot be mistaken for a balance of zero.
    co_return fail(AppError::network("Kie 积分响应缺少有效余额字段"));
  }
  co_return fail(
      AppError::network(fill("Kie 积分接口异常（{}）：{}", envelope->code(), envelope->message("查询积分失败"))));
}

Task<Result<std::string>> HttpKieGateway::upload_reference_image(std::string api_key, std::string file_name,
                                                                 std::string mime_type, std::vector<std::uint8_t> bytes,
                                                                 NetworkSettings network) {
  auto client = build_http_client(network, kUploadTimeout, kie_config::outbound_allow_list());
  if (!client) co_return fail(std::move(client.error()));
  // Checked before the request exists, so an unusable name or type is a validation error and
  // nothing is sent.
  if (auto part = check_form_part(file_name, mime_type); !part) co_return fail(AppError::validation(part.error()));
  const auto key = bearer_key(api_key);
  if (!key) co_return fail(AppError::api_key_missing("Kie API Key 鉴权失败，请检查 Key 是否正确"));
  auto url = service_url(kie_config::kUploadHost, kUploadPath);
  if (!url) co_return fail(std::move(url.error()));

  HttpRequest request(HttpMethod::Post, std::move(*url), *key);
  request.form.push_back({"uploadPath", std::string(kUploadFolder), std::nullopt, std::nullopt});
  request.form.push_back({"fileName", std::string(file_name), std::nullopt, std::nullopt});
  // Only this part carries a file name and a content type; the name is also sent as the plain
  // `fileName` field above.
  request.form.push_back(
      {"file", std::string(bytes.begin(), bytes.end()), std::string(file_name), std::string(mime_type)});
  bytes = {};

  auto fetch = client->async_fetch(request);
  auto response = co_await std::move(fetch);
  if (!response) co_return fail(app_error_from_http_error(std::move(response.error())));
  auto envelope = read_envelope(*response);
  if (!envelope) co_return fail(AppError::network(fill("解析临时传图响应失败：{}", envelope.error())));

  if (envelope->status_or_code(401) || envelope->status_or_code(403)) {
    co_return fail(AppError::api_key_missing("Kie API Key 鉴权失败，请检查 Key 是否正确"));
  }
  if (envelope->ok()) {
    auto link = extract_download_url(data_of(*envelope));
    if (!link) co_return fail(AppError::network("Kie 临时传图响应缺少 downloadUrl"));
    auto parsed = ParsedUrl::parse(*link);
    if (!parsed) co_return fail(AppError::network(fill("返回的临时图片 URL 无效：{}", parsed.error())));
    // The link comes from the answer, so it must parse and its host must be on the outbound list
    // before it is handed on; otherwise the upload fails although the service accepted the file.
    if (auto checked = kie_config::outbound_allow_list().check(*parsed); !checked) {
      co_return fail(std::move(checked.error()));
    }
    co_return std::move(*link);
  }
  co_return fail(
      AppError::network(fill("上传参考图失败（{}）：{}", envelope->code(), envelope->message("临时传图失败"))));
}

Task<GatewayResult<std::string>> HttpKieGateway::create_kie_task(std::string api_key, nlohmann::json payload,
                                                                 NetworkSettings network) {
  auto client = build_http_client(network, kCreateTaskTimeout, kie_config::outbound_allow_list());
  if (!client) co_return gateway_fail(GatewayError::app_error(std::move(client.error())));
  const auto key = bearer_key(api_key);
  if (!key)
    co_return gateway_fail(GatewayError::app_error(AppError::api_key_missing("Kie API Key 无效，请在顶部重新配置")));
  auto url = service_url(kie_config::kApiHost, kCreateTaskPath);
  if (!url) co_return gateway_fail(GatewayError::app_error(std::move(url.error())));

  HttpRequest request(HttpMethod::Post, std::move(*url), *key);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = serialize_task_payload(payload);
  auto fetch = client->async_fetch(request);
  auto response = co_await std::move(fetch);
  if (!response)
    co_return gateway_fail(GatewayError::app_error(app_error_from_http_error(std::move(response.error()))));
  auto envelope = read_envelope(*response);
  if (!envelope) {
    co_return gateway_fail(GatewayError::app_error(AppError::network(fill("解析建单响应失败：{}", envelope.error()))));
  }

  const std::string message = envelope->message("创建生图任务失败");
  if (envelope->status_or_code(401) || envelope->status_or_code(403)) {
    co_return gateway_fail(GatewayError::app_error(AppError::api_key_missing("Kie API Key 无效，请在顶部重新配置")));
  }
  const std::string lower = ascii_lower(message);
  // The wording counts as well as the code: "Insufficient credits" under code 500 is reported as
  // missing credits. This must stand before the general failure at the end, which would call it a
  // network error.
  if (envelope->status_or_code(402) || (contains(lower, "credit") && contains(lower, "insufficient"))) {
    co_return gateway_fail(
        GatewayError::app_error(AppError::insufficient_credits("Kie 账户剩余积分不足，请充值后点击重试")));
  }
  // Of the 422 answers, those that seem to concern the uploaded picture are retryable; the others
  // fall through to the general failure.
  if (envelope->status_or_code(422) && is_expired_upload_message(message)) {
    co_return gateway_fail(GatewayError::retryable(message));
  }
  if (envelope->ok()) {
    auto task_id = extract_task_id(data_of(*envelope));
    // The blank test uses a trimmed view, but the id is returned exactly as received.
    if (task_id && !trim_view(*task_id).empty()) co_return std::move(*task_id);
    co_return gateway_fail(GatewayError::app_error(AppError::network(fill("Kie 未返回有效 taskId：{}", message))));
  }
  co_return gateway_fail(
      GatewayError::app_error(AppError::network(fill("创建任务失败（{}）：{}", envelope->code(), message))));
}

Task<GatewayResult<TaskPollOutcome>> HttpKieGateway::poll_kie_task(std::string api_key, std::string task_id,
                                                                   NetworkSettings network) {
  // The task is already paid for: a client that cannot be built now (a
  // mistyped proxy, say) must leave the job able to poll again later.
  auto client = build_http_client(network, kPollTimeout, kie_config::outbound_allow_list());
  if (!client) co_return gateway_fail(GatewayError::retryable(display_app_error(client.error())));
  const auto key = bearer_key(api_key);
  // Unlike the client failure above, a malformed key is not retryable, since polling again with
  // the same key cannot succeed.
  if (!key) {
    co_return gateway_fail(
        GatewayError::app_error(AppError::api_key_missing("Kie API Key 鉴权失效，请核对 Key 后重试")));
  }
  // Encoding keeps characters such as `&` or `#` in a task id from changing the query.
  auto url =
      service_url(kie_config::kApiHost, fill("{}?taskId={}", kRecordInfoPath, percent_encode_component(task_id)));
  if (!url) co_return gateway_fail(GatewayError::app_error(std::move(url.error())));

  PollSink sink;
  const HttpRequest request(HttpMethod::Get, std::move(*url), *key);
  auto send = client->async_send(request, sink);
  auto exchange = co_await std::move(send);
  // Losing the connection says nothing about the task, so the poll may be repeated.
  if (!exchange) co_return gateway_fail(GatewayError::retryable(std::move(exchange.error().text)));
  const std::uint16_t status = exchange->head.status;
  // Must come before the body is read: the sink stopped at the head, and parsing the empty body
  // would hide the status behind a syntax error.
  if (is_busy_status(status))
    co_return gateway_fail(GatewayError::retryable(fill("Kie 轮询服务繁忙（HTTP {}）", status)));

  // Put together by hand because the body went into the sink; `read_envelope` then treats it like
  // a fetched answer.
  const HttpResponse response{std::move(exchange->head), std::move(sink.body), std::move(exchange->body_failure)};
  auto envelope = read_envelope(response);
  if (!envelope) co_return gateway_fail(GatewayError::retryable(fill("解析轮询响应异常：{}", envelope.error())));

  if (envelope->status_or_code(401) || envelope->status_or_code(403)) {
    co_return gateway_fail(
        GatewayError::app_error(AppError::api_key_missing("Kie API Key 鉴权失效，请核对 Key 后重试")));
  }
  if (envelope->status_or_code(402)) {
    co_return gateway_fail(GatewayError::app_error(AppError::insufficient_credits("Kie 账户积分不足")));
  }
  const std::int64_t code = envelope->code();
  const std::string message = envelope->message("查询任务状态失败");
  // The same busy rule as above, now for the body's code: HTTP 200 with code 503 is also worth
  // another try.
  if (code == 429 || code >= 500) {
    co_return gateway_fail(GatewayError::retryable(fill("Kie 服务暂时繁忙（{}）：{}", code, message)));
  }
  if (envelope->ok()) co_return read_task_data(envelope->member("data"), envelope->member("msg"));
  // Any other answer is a result of the poll, not a gateway error, and ends the task as failed:
  // code 404 gives "KIE_404".
  co_return TaskPollOutcome::failed(fill("KIE_{}", code), fill("查询任务失败（{}）：{}", code, message));
}

Task<GatewayResult<std::vector<std::uint8_t>>> HttpKieGateway::download_result_image(std::string url,
                                                                                     NetworkSettings network) {
  auto parsed = ParsedUrl::parse(url);
  if (!parsed) {
    co_return gateway_fail(GatewayError::app_error(AppError::network(fill("结果图链接格式无效：{}", parsed.error()))));
  }
  // The link comes from the service's answer, so its host is checked before a client is built or a
  // connection opened.
  if (auto checked = kie_config::outbound_allow_list().check(*parsed); !checked) {
    co_return gateway_fail(GatewayError::app_error(std::move(checked.error())));
  }
  // As for the poll: the image is paid for, so a client that cannot be built
  // now is momentary trouble.
  auto client = build_http_client(network, kDownloadTimeout, kie_config::outbound_allow_list());
  if (!client) co_return gateway_fail(GatewayError::retryable(display_app_error(client.error())));

  DownloadSink sink;
  // Built without a key, unlike the other four requests.
  const HttpRequest request(HttpMethod::Get, std::move(*parsed));
  auto send = client->async_send(request, sink);
  auto exchange = co_await std::move(send);
  if (!exchange) {
    co_return gateway_fail(GatewayError::retryable(fill("下载结果图连接异常：{}", exchange.error().text)));
  }
  const std::uint16_t status = exchange->head.status;
  if (is_busy_status(status)) {
    co_return gateway_fail(GatewayError::retryable(fill("结果图下载节点繁忙（HTTP {}）", status)));
  }
  // The remaining non-2xx answers, such as 404, are final. The sink refused their body, so the
  // buffer is empty and must not reach the image check.
  if (status < 200 || status > 299) {
    co_return gateway_fail(GatewayError::app_error(AppError::network(fill("下载生成结果图失败（HTTP {}）", status))));
  }
  // Asked before `body_failure`, so that a transfer stopped at the cap ends as a validation error
  // even if the client also reports a broken body, which would be retryable.
  if (sink.over_cap) {
    co_return gateway_fail(GatewayError::app_error(AppError::validation("结果图体积超过 25MB 安全上限")));
  }
  if (exchange->body_failure) {
    co_return gateway_fail(GatewayError::retryable(fill("读取结果图数据流中断：{}", exchange->body_failure->text)));
  }
  // A view, not a copy: the buffer must neither change nor move until the check has finished. It
  // lives in the coroutine's frame, so it survives the await below.
  const std::span<const std::uint8_t> body(sink.buffer);
  Status checked;
  // With a runner, the check is handed to `run_blocking` and the coroutine waits for it; without
  // one it runs in place, with the same outcome.
  if (checks_) {
    auto check = [body]() -> Status {
      if (auto image = validate_image_bytes(body); !image) return fail(std::move(image.error()));
      return {};
    };
    auto run = checks_->run_blocking(std::move(check));
    checked = co_await std::move(run);
  } else if (auto image = validate_image_bytes(body); !image) {
    checked = fail(std::move(image.error()));
  }
  if (!checked) co_return gateway_fail(GatewayError::app_error(std::move(checked.error())));
  // The bytes are moved out only after the check has passed, so the caller never receives an image
  // that failed it.
  co_return std::move(sink.buffer);
}

}  // namespace vantoro
