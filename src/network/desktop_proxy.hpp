#pragma once
// The desktop's own proxy settings (GNOME and the other desktops that GIO's
// proxy resolver knows), for the "system" proxy mode when the environment
// names no proxy.
#include <asio/async_result.hpp>
#include <asio/execution_context.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantoro {

// The proxy the desktop names for `url`, as a libcurl proxy address; none for
// a direct connection or when the desktop has no proxy settings. Blocks while
// the desktop is asked (it may read a proxy auto-configuration script).
std::optional<std::string> desktop_proxy_for(std::string_view url);

// Asks the desktop off the event loop: one lookup thread per execution context,
// started when a lookup is asked for and ended when none has come for a
// second, so it never stays up through a whole run of jobs that only poll now
// and then. Lookups are answered one after the other, which also keeps the
// desktop library's own worker threads to one lookup's worth. The desktop is
// asked about the request's origin (scheme, host, port): requests of one
// origin that are waiting at the same moment share the one answer, which is
// sought after the last of them arrived (the jobs of a dispatch poll at about
// the same time). The awaiting coroutine is resumed on its own executor with
// the answer.
class DesktopProxyLookups final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit DesktopProxyLookups(asio::execution_context& context) : asio::execution_context::service(context) {}
  ~DesktopProxyLookups() override;

  // Completes with desktop_proxy_for(origin_url), `origin_url` naming an
  // origin ("https://host:port/").
  template <typename Token>
  auto async_lookup(std::string origin_url, Token&& token) {
    return asio::async_initiate<Token, void(std::optional<std::string>)>(
        [this, url = std::move(origin_url)](auto handler) mutable {
          enqueue(std::move(url), std::make_unique<CompletionFor<decltype(handler)>>(std::move(handler)));
        },
        token);
  }

 private:
  struct Completion {
    virtual ~Completion() = default;
    virtual void complete(std::optional<std::string> proxy) = 0;
  };
  template <typename Handler>
  struct CompletionFor final : Completion {
    explicit CompletionFor(Handler h) : handler(std::move(h)), work(asio::make_work_guard(handler)) {}
    void complete(std::optional<std::string> proxy) override {
      auto executor = work.get_executor();
      asio::post(executor, [h = std::move(handler), p = std::move(proxy)]() mutable { std::move(h)(std::move(p)); });
      work.reset();
    }
    Handler handler;
    asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
  };
  // One lookup not yet begun and the requests that wait for it.
  struct Lookup {
    std::string url;
    std::vector<std::unique_ptr<Completion>> waiting;
  };

  void shutdown() override;
  void enqueue(std::string url, std::unique_ptr<Completion> done);
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Lookup> queue_;  // at most one per origin
  // Lookups whose answer came after the context began to end; dropped with it.
  std::vector<Lookup> abandoned_;
  bool stopping_ = false;
  bool serving_ = false;
  std::thread worker_;
};

}  // namespace vantoro
