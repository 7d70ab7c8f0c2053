#pragma once
// The one way the back end makes web requests. A client is built for one call
// from the proxy choice, the call's whole-request time-out and the caller's
// outbound allow-list; it sends one request, follows at most three redirects
// by hand (each target passing the allow-list, the whole chain inside the one
// time-out) and hands the answer to the caller, whose sink decides how much of
// the body to read.
//
// Sending holds no thread while it waits: the async_ calls run the transfer on
// the awaiting coroutine's event loop (an asio io_context, see
// multi_driver.hpp) and resume the coroutine there when the answer is in. The
// plain calls block the calling thread: they run the same transfer on an
// event loop of their own, so they share no connection with other calls.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"
#include "model/settings.hpp"
#include "network/outbound_policy.hpp"
#include "network/url.hpp"

typedef void CURL;

namespace vantoro {

inline constexpr std::string_view kUserAgent = "Vantoro-Desktop/0.1.2";
inline constexpr std::uint32_t kConnectTimeoutSeconds = 12;

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

enum class HttpMethod : std::uint8_t { Get, Post };

// One field of a multipart form: a text field, or a file field when
// `file_name` is set.
struct MultipartField {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct HttpRequest {
  HttpRequest(HttpMethod m, ParsedUrl u, std::optional<std::string> bearer = std::nullopt)
      : method(m), url(std::move(u)), bearer_token(std::move(bearer)) {}

  HttpMethod method = HttpMethod::Get;
  ParsedUrl url;
  // Sent as "Authorization: Bearer <token>" to the origin of `url` only; a
  // redirect to any other origin goes without it.
  std::optional<std::string> bearer_token;
  std::vector<HttpHeader> headers;
  std::string body;                  // a POST body (with its Content-Type in `headers`)
  std::vector<MultipartField> form;  // when not empty, the POST body is this multipart form
};

// A request that produced no HTTP answer: connection, TLS, time-out, or a
// redirect that was refused. `text` is the client's own error text.
struct HttpFailure {
  std::string text;
  bool timed_out = false;
  // The status of the redirect that was not followed; 0 for any other failure.
  std::uint16_t refused_redirect_status = 0;
  bool operator==(const HttpFailure&) const = default;
};

struct HttpResponseHead {
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;
  std::string url;  // the URL that gave this answer (after redirects)

  // The first header of that name, letter case ignored.
  std::optional<std::string_view> header(std::string_view name) const;
  // The Content-Length header as a number; none when it is missing or no
  // plain decimal number.
  std::optional<std::uint64_t> content_length() const;
};

// Receives the final answer. Returning false from either call ends the
// transfer at once; that is no failure.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The final answer's status line and headers. False: the body is not read.
  virtual bool on_head(const HttpResponseHead& head) {
    (void)head;
    return true;
  }
  virtual bool on_chunk(std::string_view chunk) = 0;
};

// An answer that arrived. `body_failure` is set when the body broke off after
// the head (a time-out included); `stopped` when the sink ended the transfer.
struct HttpExchange {
  HttpResponseHead head;
  std::optional<HttpFailure> body_failure;
  bool stopped = false;
};

// An answer with its whole body.
struct HttpResponse {
  HttpResponseHead head;
  std::string body;
  std::optional<HttpFailure> body_failure;
};

// The set-up of one client.
struct HttpClientBuilder {
  enum class Proxy : std::uint8_t {
    System,  // the environment's proxy variables, else the desktop's settings
    None,    // no proxy at all
    Only,    // `proxy_url` for every scheme, NO_PROXY ignored
  };
  // The whole-request time-out; none: the request may take as long as it
  // keeps moving (see `stall_limit`).
  std::optional<std::chrono::milliseconds> timeout{std::chrono::seconds(30)};
  // A transfer that moves less than one byte a second for this long fails as
  // timed out; zero: no such limit.
  std::chrono::seconds stall_limit{0};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(kConnectTimeoutSeconds)};
  std::string user_agent{kUserAgent};
  Proxy proxy = Proxy::System;
  std::string proxy_url;
  // What redirect targets must pass (the allow-list of no domain refuses every one).
  OutboundPolicy outbound;
};

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the request and hands the final answer to `sink`. A failure is a
  // request that produced no answer. The client, the request and the sink
  // must live until the call completes. A client serves one call at a time.
  asio::awaitable<std::expected<HttpExchange, HttpFailure>> async_send(const HttpRequest& request, BodySink& sink);
  // Sends the request and reads the whole body.
  asio::awaitable<std::expected<HttpResponse, HttpFailure>> async_fetch(const HttpRequest& request);
  // Sends the request and ends it at the final answer's status line and
  // headers; the body is not read (the connectivity probe).
  asio::awaitable<std::expected<HttpResponseHead, HttpFailure>> async_send_head(const HttpRequest& request);

  // The same three, blocking the calling thread.
  std::expected<HttpExchange, HttpFailure> send(const HttpRequest& request, BodySink& sink);
  std::expected<HttpResponse, HttpFailure> fetch(const HttpRequest& request);
  std::expected<HttpResponseHead, HttpFailure> send_head(const HttpRequest& request);

  const HttpClientBuilder& settings() const { return config_; }

 private:
  friend Result<HttpClient> build_http_client_from(HttpClientBuilder builder);
  HttpClient(HttpClientBuilder config, CURL* handle);
  struct Deleter {
    void operator()(CURL* h) const;
  };
  HttpClientBuilder config_;
  std::unique_ptr<CURL, Deleter> handle_;
};

// Runs `call` to its end on an event loop of its own, on the calling thread,
// and answers its value (rethrowing its exception). For blocking callers.
template <typename T>
T run_on_own_loop(asio::awaitable<T> call) {
  asio::io_context loop(1);
  std::optional<T> value;
  std::exception_ptr error;
  asio::co_spawn(loop, std::move(call), [&value, &error](std::exception_ptr e, T result) {
    if (e) {
      error = e;
    } else {
      value.emplace(std::move(result));
    }
  });
  loop.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Applies the proxy choice. "system" leaves the builder as it is; "direct"
// switches every proxy off; "manual" checks the trimmed address (Validation
// errors) and makes it the only proxy.
Result<HttpClientBuilder> apply_proxy_settings(HttpClientBuilder builder, const NetworkSettings& network);

// A client with the whole-request time-out, the 12 s connect time-out, the
// user agent, the proxy choice and the caller's allow-list.
Result<HttpClient> build_http_client(const NetworkSettings& network, std::uint32_t timeout_seconds,
                                     OutboundPolicy outbound);
// Builds a client from a finished set-up (the last step of build_http_client).
Result<HttpClient> build_http_client_from(HttpClientBuilder builder);

// Closes the connections that finished calls left open for later ones, on
// every event loop of the process, without waiting for it (each loop's own
// threads close them; a loop with calls under way closes them after its last
// call). The test hooks do this when they are cleared, so that a test's
// service sees its connections end.
void close_idle_connections();

// A failed request as an AppError of kind Network: the time-out text for a
// time-out, else the client's own text.
AppError app_error_from_http_error(HttpFailure failure);

// A proxy address with its user name and password replaced by "***", for
// texts that show the address.
std::string mask_proxy_credentials(std::string_view address);

}  // namespace vantoro
