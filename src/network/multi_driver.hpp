#pragma once
// Runs libcurl transfers on an asio event loop: libcurl multi handles driven
// by the loop's threads through libcurl's socket and timer callbacks. A
// transfer that waits for the network holds no thread; its awaiting coroutine
// is resumed on its own executor when the transfer ends.
//
// A loop has a few multi handles (shards, as many as the runtime has threads
// by default, at most 4), each with a strand of its own: every call into a
// multi handle and every callback of its transfers (headers, body chunks)
// runs on that shard's strand, never on two threads at once, while the TLS
// work of different shards runs in parallel. A transfer goes to the shard with
// the fewest transfers running (the first of them on a tie, so that calls one
// after the other stay on one shard). The transfers of a shard share its
// connection cache: libcurl reuses an idle connection only for the same host,
// port, connect-to target, proxy and TLS settings, and never for a transfer
// that asks for a fresh connection.
//
// The driver is an asio service: made on first use in an execution context
// (the runtime's io_context, or a blocking caller's own) and ended with it.
// Transfers still running when the context is destroyed are taken off their
// multi handle and their coroutines destroyed with the context.
#include <curl/curl.h>

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <memory>
#include <mutex>
#include <vector>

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

  // Adds `easy` (fully set up) to a multi handle and completes with its
  // result code once the transfer has ended and the handle is off the multi
  // again. `easy` must stay alive and untouched until then.
  template <typename Token>
  auto async_perform(CURL* easy, Token&& token) {
    return asio::async_initiate<Token, void(CURLcode)>(
        [this, easy](auto handler) {
          submit(easy, std::make_unique<CompletionFor<decltype(handler)>>(std::move(handler)));
        },
        token);
  }

  // Closes the idle connections of every driver in the process: at once on a
  // shard with no transfer running, else when its last running one ends. It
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
  class Shard;

  void shutdown() override;
  // Made on first use, from the executor of the first transfer's coroutine.
  void bind(const asio::any_io_executor& executor);
  void submit(CURL* easy, std::unique_ptr<Completion> done);

  std::once_flag bound_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace vantoro
