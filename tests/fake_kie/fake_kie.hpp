#pragma once
// A fake Kie image service for tests: an HTTPS server on loopback with a
// certificate authority made at start (never stored in the source tree).
// It answers the four API paths and serves uploaded files and result images
// on every host name; test code scripts its answers per path or per task and
// reads back the log of every request it received.
//
// The production client reaches it through the test-only transport hooks: a
// connect-to entry sends every host to the fake's port, and the fake's CA is
// trusted. Host names, the allow-list and TLS verification stay as they are.
//
// See README.md in this folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantoro::fake_kie {

inline constexpr std::string_view kCreditPath = "/api/v1/chat/credit";
inline constexpr std::string_view kUploadPath = "/api/file-stream-upload";
inline constexpr std::string_view kCreateTaskPath = "/api/v1/jobs/createTask";
inline constexpr std::string_view kRecordInfoPath = "/api/v1/jobs/recordInfo";

// Hosts named in the server certificate (each also as a wildcard parent).
inline constexpr std::string_view kUploadLinkHost = "tempfile.redpandaai.co";
inline constexpr std::string_view kResultImageHost = "tempfile.aiquickdraw.com";

// The kinds of request the fake tells apart, for the latency setting.
enum class RequestKind : std::uint8_t {
  Credit,      // GET kCreditPath
  Upload,      // POST kUploadPath
  CreateTask,  // POST kCreateTaskPath
  RecordInfo,  // GET kRecordInfoPath
  File,        // any other path: uploaded files, result images, redirect hops
};
inline constexpr std::size_t kRequestKinds = 5;

// The kind of a request to `path` (control paths are none of them).
RequestKind request_kind_of(std::string_view path);

// One scripted answer.
struct FakeResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Wait before anything is sent.
  std::chrono::milliseconds delay{0};
  // Send the status line and headers, then wait this long before the body.
  std::chrono::milliseconds stall_before_body{0};
  // The body is `body` followed by zero bytes up to this many bytes in all,
  // streamed in chunks (for oversize answers).
  std::optional<std::size_t> padded_size;
  // Announce the full length but close the connection after this many body
  // bytes.
  std::optional<std::size_t> cut_after;

  // A raw JSON (or any) text body.
  static FakeResponse json(std::string body, int status = 200);
  // The service's envelope {"code":…,"msg":…,"data":…}.
  static FakeResponse envelope(std::int64_t code, std::string msg, nlohmann::json data, int status = 200);
  // A redirect to `location`.
  static FakeResponse redirect(std::string location, int status = 302);
  // Bytes with a content type (an image, an HTML error page, …).
  static FakeResponse bytes(std::string data, std::string content_type, int status = 200);

  // Task-query answers (HTTP 200, code 200).
  static FakeResponse task_pending(std::string state = "generating");
  static FakeResponse task_success(std::string result_url);
  static FakeResponse task_failed(std::string fail_code, std::string fail_msg);
};

struct RecordedPart {
  std::string name;
  std::string content;
  std::string file_name;
  std::string content_type;
};

struct RecordedRequest {
  std::string method;
  std::string host;                               // the Host header without the port
  std::string path;                               // decoded path
  std::string target;                             // the request target as sent (path and raw query)
  std::multimap<std::string, std::string> query;  // decoded query parameters
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<RecordedPart> parts;  // multipart fields in the order sent

  // The first header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeKieOptions {
  std::uint16_t port = 0;  // 0: any free port
  // Where the CA certificate is written; a fresh temporary folder when empty.
  std::filesystem::path work_dir;
  // When set, the API paths answer 401 unless "Authorization: Bearer <key>".
  std::optional<std::string> api_key;
  // Threads that serve connections. A connection holds one while it is open,
  // idle ones that clients keep for later calls included.
  std::size_t threads = 128;
};

class FakeKieServer {
 public:
  // Makes the CA and the server certificate and starts serving on 127.0.0.1.
  // Throws std::runtime_error when that fails (test set-up only).
  static std::unique_ptr<FakeKieServer> start(FakeKieOptions options = {});
  ~FakeKieServer();
  FakeKieServer(const FakeKieServer&) = delete;
  FakeKieServer& operator=(const FakeKieServer&) = delete;

  std::uint16_t port() const;
  // PEM file of the test CA that signed the server certificate.
  std::filesystem::path ca_file() const;
  // libcurl connect-to entries that send every host to this server.
  std::vector<std::string> connect_to() const;

  // ---- scripting ----
  // Queues an answer for the next request to `path`; queued answers are used
  // in order, before the default behaviour.
  void script(std::string_view path, FakeResponse response);
  // Queues an answer for the next task query of `task_id` (before the path's
  // queue).
  void script_task(std::string_view task_id, FakeResponse response);
  // Every later request to `path` gets this answer (after the queue).
  void set_fixed(std::string_view path, FakeResponse response);
  // Forgets the scripts, fixed answers, tasks and the log.
  void reset();

  // Default behaviour knobs.
  void set_credits(double credits);
  // Task queries of a task answer "generating" this many times before success.
  void set_pending_polls(int polls);
  // The image every successful task returns (default: a 64 x 64 PNG).
  void set_result_image(std::string bytes, std::string content_type = "image/png");
  // Serves `bytes` at `path` (on every host).
  void put_file(std::string path, std::string bytes, std::string content_type);
  // Every later request of that kind waits this long before its answer
  // (scripted or not) is sent, as if the service were that far away; a
  // scripted `delay` comes on top. Kept by reset().
  void set_latency(RequestKind kind, std::chrono::milliseconds latency);
  // The same latency for every kind.
  void set_latency(std::chrono::milliseconds latency);

  // ---- log ----
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  // TCP connections accepted so far.
  std::size_t connection_count() const;
  // The createTask bodies received, parsed, in order.
  std::vector<nlohmann::json> created_task_payloads() const;
  // The most requests that were being answered at the same moment (from
  // their arrival to the end of their wait), since the start or reset().
  std::size_t peak_concurrent_requests() const;

  struct Impl;

 private:
  explicit FakeKieServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A PNG of the given size (a colour gradient). With `exact_size` the file is
// padded, by a private ancillary chunk before IEND, to exactly that many
// bytes (it stays a valid PNG).
std::string make_png(std::uint32_t width, std::uint32_t height, std::size_t exact_size = 0);

}  // namespace vantoro::fake_kie
