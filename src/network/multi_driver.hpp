#pragma once
// Runs libcurl transfers on an asio event loop: one libcurl multi handle per
// io_context, driven by that context's threads through libcurl's socket and
// timer callbacks. A transfer that waits for the network holds no thread; its
// awaiting coroutine is resumed on its own executor when the transfer ends.
//
// Every call into the multi handle runs on one strand of the context, so the
// handle and every callback of its transfers (headers, body chunks) are never
// entered by two threads at once. Transfers on one loop share its connection
// cache: libcurl reuses an idle connection only for the same host, port,
// connect-to target, proxy and TLS settings, and never for a transfer that
// asks for a fresh connection.
//
// The driver is an asio service: made on first use in an execution context
// (the runtime's io_context, or a blocking caller's own) and ended with it. Transfers still running when the context is
// destroyed are taken off the multi handle and their coroutines destroyed with the context.
#include <curl/curl.h>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace vantoro {

// libcurl's global set-up, done once per process; its result.
CURLcode curl_global_setup();

class MultiDriver final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit MultiDriver(asio::execution_context& context);
  ~MultiDriver() override;

  // The driver of the context that `executor` belongs to.
  static MultiDriver& of(const asio::any_io_executor& executor);

  // Adds `easy` (fully set up) to the multi handle and completes with its
  // result code once the transfer has ended and the handle is off the multi
  // again. `easy` must stay alive and untouched until then.
  template <typename Token>
  auto async_perform(CURL* easy, Token&& token) {
    return asio::async_initiate<Token, void(CURLcode)>(
        [this, easy](auto handler) {
          auto done = std::make_unique<CompletionFor<decltype(handler)>>(std::move(handler));
          asio::post(*strand_, [this, easy, done = std::move(done)]() mutable { start(easy, std::move(done)); });
        },
        token);
  }

  // Closes the idle connections of every driver in the process: at once on a
  // driver with no transfer running, else when its last running one ends. It
  // does not wait; the drivers' own threads do the closing.
  static void close_all_idle_connections();

 private:
  // The awaiting side of one transfer, its type erased.
  struct Completion {
    virtual ~Completion() = default;
    virtual void complete(CURLcode code) = 0;
  };
  template <typename Handler>
  struct CompletionFor final : Completion {
    explicit CompletionFor(Handler h) : handler(std::move(h)), work(asio::make_work_guard(handler)) {}
    void complete(CURLcode code) override {
      auto executor = work.get_executor();
      asio::post(executor, [h = std::move(handler), code]() mutable { std::move(h)(code); });
      work.reset();
    }
    Handler handler;
    // Keeps the awaiting side's context running until the transfer ends.
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  };
  // One socket that libcurl asked us to watch.
  struct Watch;

  void shutdown() override;

  void start(CURL* easy, std::unique_ptr<Completion> done);
  void socket_action(curl_socket_t socket, int events);
  void finish_done_transfers();
  void watch_socket(curl_socket_t socket, int what, void* socketp);
  void arm(const std::shared_ptr<Watch>& watch);
  void retire(const std::shared_ptr<Watch>& watch);
  void set_timer(long timeout_ms);
  // Drops the multi handle (closing its idle connections) and makes a new one.
  void renew_multi();
  CURLM* make_multi();

  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* user, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* user);

  // Made on first use, from the executor of the first transfer's coroutine.
  void bind(const asio::any_io_executor& executor);

  std::once_flag bound_;
  asio::any_io_executor io_;
  std::optional<asio::strand<asio::any_io_executor>> strand_;
  std::optional<asio::steady_timer> timer_;
  CURLM* multi_ = nullptr;
  bool shutting_down_ = false;
  bool close_when_idle_ = false;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::unique_ptr<Completion>> transfers_;
};

}  // namespace vantoro
