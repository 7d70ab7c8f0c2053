#pragma once
// The one door to the Kie image service: five calls, each of which builds its
// own HTTP client from the caller's proxy settings, sends exactly one request
// and turns the answer into a typed result. The gateway keeps no state,
// retries nothing and logs nothing; waiting and retrying belong to the caller.
//
// The calls are coroutines: the request runs on the awaiting coroutine's event
// loop (see network/http_client.hpp) and holds no thread while it waits for
// the service. A call owns copies of its arguments, so it may be awaited
// later than it is made. One gateway object may serve many calls at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/settings.hpp"
#include "runtime/runtime.hpp"

namespace vantoro {

// The answer of one task query.
struct TaskPollOutcome {
  enum class Kind : std::uint8_t {
    Pending,    // not finished; ask again later
    Succeeded,  // finished; `result_url` is the first result image
    Failed,     // failed at the service or unusable; final
  };
  Kind kind = Kind::Pending;
  std::string result_url;    // Succeeded
  std::string fail_code;     // Failed
  std::string fail_message;  // Failed

  static TaskPollOutcome pending() { return {}; }
  static TaskPollOutcome succeeded(std::string url) { return {Kind::Succeeded, std::move(url), {}, {}}; }
  static TaskPollOutcome failed(std::string code, std::string message) {
    return {Kind::Failed, {}, std::move(code), std::move(message)};
  }
  bool operator==(const TaskPollOutcome&) const = default;
};

// The error of create_kie_task, poll_kie_task and download_result_image.
//  App: final for this attempt; the AppError's kind tells why.
//  Retryable: momentary trouble of a query or download (no answer, busy,
//    unreadable answer, broken body), or, from create_kie_task, an uploaded
//    image link that the service refused as expired (the text is then the
//    service's message, and the caller may upload again and retry).
struct GatewayError {
  enum class Kind : std::uint8_t { App, Retryable };
  Kind kind = Kind::App;
  AppError app;      // App
  std::string text;  // Retryable

  static GatewayError app_error(AppError e) { return {Kind::App, std::move(e), {}}; }
  static GatewayError retryable(std::string t) { return {Kind::Retryable, {}, std::move(t)}; }
  bool is_retryable() const { return kind == Kind::Retryable; }
  bool operator==(const GatewayError&) const = default;
};

template <typename T>
using GatewayResult = std::expected<T, GatewayError>;

inline std::unexpected<GatewayError> gateway_fail(GatewayError e) {
  return std::unexpected<GatewayError>(std::move(e));
}

class KieGateway {
 public:
  virtual ~KieGateway() = default;

  // GET /api/v1/chat/credit on the API host (15 s). The balance.
  virtual Task<Result<double>> query_kie_credits(std::string api_key, NetworkSettings network) = 0;

  // Multipart POST /api/file-stream-upload on the upload host (60 s). The
  // uploaded image's temporary link, exactly as the service returned it.
  virtual Task<Result<std::string>> upload_reference_image(std::string api_key, std::string file_name,
                                                           std::string mime_type, std::vector<std::uint8_t> bytes,
                                                           NetworkSettings network) = 0;

  // POST /api/v1/jobs/createTask on the API host (30 s) with `payload` as the
  // JSON body. The new task id.
  virtual Task<GatewayResult<std::string>> create_kie_task(std::string api_key, nlohmann::json payload,
                                                           NetworkSettings network) = 0;

  // GET /api/v1/jobs/recordInfo?taskId=… on the API host (20 s).
  virtual Task<GatewayResult<TaskPollOutcome>> poll_kie_task(std::string api_key, std::string task_id,
                                                             NetworkSettings network) = 0;

  // GET of a result image link (90 s), without the API key; at most 25 MiB,
  // and the bytes must pass the image check.
  virtual Task<GatewayResult<std::vector<std::uint8_t>>> download_result_image(std::string url,
                                                                               NetworkSettings network) = 0;
};

// The production gateway. It holds no state of its calls.
class HttpKieGateway final : public KieGateway {
 public:
  // `checks`: the runtime whose blocking pool runs the image check of a
  // downloaded result (a whole decode), so that the event loop is not held by
  // it; without one the check runs where the download is awaited.
  explicit HttpKieGateway(std::shared_ptr<Runtime> checks = nullptr) : checks_(std::move(checks)) {}

  Task<Result<double>> query_kie_credits(std::string api_key, NetworkSettings network) override;
  Task<Result<std::string>> upload_reference_image(std::string api_key, std::string file_name, std::string mime_type,
                                                   std::vector<std::uint8_t> bytes, NetworkSettings network) override;
  Task<GatewayResult<std::string>> create_kie_task(std::string api_key, nlohmann::json payload,
                                                   NetworkSettings network) override;
  Task<GatewayResult<TaskPollOutcome>> poll_kie_task(std::string api_key, std::string task_id,
                                                     NetworkSettings network) override;
  Task<GatewayResult<std::vector<std::uint8_t>>> download_result_image(std::string url,
                                                                       NetworkSettings network) override;

 private:
  std::shared_ptr<Runtime> checks_;
};

// ---- Reading the service's answers (pure functions on parsed JSON) ----

// Largest body the download accepts: 25 MiB.
inline constexpr std::size_t kMaxResultImageBytes = 26'214'400;

// The balance in `data`: a number; else the number `credits`; else the number
// `credit`; else a text read as a decimal float.
std::optional<double> extract_credit_balance(const nlohmann::json& data);
// `downloadUrl` when it is a text; `fileUrl` only when `downloadUrl` is absent.
std::optional<std::string> extract_download_url(const nlohmann::json& data);
// `taskId` when it is a text; else `data` itself when it is a text.
std::optional<std::string> extract_task_id(const nlohmann::json& data);
// The first result image link, from `resultJson` (text or object) first, then
// from `resultUrls`.
std::optional<std::string> extract_result_url(const nlohmann::json& data);
// A text unchanged; an integer within the signed 64-bit range in digits.
std::optional<std::string> json_value_to_text(const nlohmann::json& value);
// The code, or "TASK_FAILED" when there is none.
std::string fail_code_or_default(std::optional<std::string> code);
// Whether a 422 refusal of task creation speaks of an expired uploaded link.
bool is_expired_upload_message(std::string_view message);

// The outcome of a task query answered with HTTP 200 and code 200, from its
// `data` (nullptr when absent) and the envelope's `msg` (nullptr when absent).
GatewayResult<TaskPollOutcome> read_task_data(const nlohmann::json* data, const nlohmann::json* envelope_msg);

}  // namespace vantoro
