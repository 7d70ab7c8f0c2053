#include "network/desktop_proxy.hpp"

#include <algorithm>
#include <chrono>

#ifdef VANTORO_HAVE_GIO
#include <gio/gio.h>
#endif

namespace vantoro {

#ifdef VANTORO_HAVE_GIO
std::optional<std::string> desktop_proxy_for(std::string_view url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return std::nullopt;
  const std::string text(url);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, text.c_str(), nullptr, &error);
  if (proxies == nullptr) {
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  std::optional<std::string> chosen;
  if (proxies[0] != nullptr) {
    std::string first(proxies[0]);
    if (first.starts_with("http://") || first.starts_with("https://") || first.starts_with("socks4://") ||
        first.starts_with("socks4a://") || first.starts_with("socks5://")) {
      chosen = std::move(first);
    } else if (first.starts_with("socks://")) {
      chosen = "socks5://" + first.substr(8);
    }
  }
  g_strfreev(proxies);
  return chosen;
}
#else
std::optional<std::string> desktop_proxy_for(std::string_view) { return std::nullopt; }
#endif

namespace {
// How long the lookup thread waits for the next lookup before it ends.
constexpr auto kLookupThreadIdle = std::chrono::seconds(1);
}  // namespace

asio::execution_context::id DesktopProxyLookups::id;

DesktopProxyLookups::~DesktopProxyLookups() {
  if (worker_.joinable()) worker_.join();
}

void DesktopProxyLookups::enqueue(std::string url, std::unique_ptr<Completion> done) {
  std::lock_guard guard(mutex_);
  if (stopping_) {
    abandoned_.emplace_back().waiting.push_back(std::move(done));  // dropped with the context
    return;
  }
  // A lookup of this origin that has not begun yet answers this request too.
  const auto queued = std::find_if(queue_.begin(), queue_.end(), [&url](const Lookup& l) { return l.url == url; });
  if (queued != queue_.end()) {
    queued->waiting.push_back(std::move(done));
    return;
  }
  queue_.emplace_back().url = std::move(url);
  queue_.back().waiting.push_back(std::move(done));
  if (serving_) {
    wake_.notify_one();
    return;
  }
  // The previous thread has ended (or is about to return): it takes the
  // mutex no more, so joining it here cannot wait on us.
  if (worker_.joinable()) worker_.join();
  serving_ = true;
  worker_ = std::thread([this] { serve(); });
}

void DesktopProxyLookups::serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!wake_.wait_for(lock, kLookupThreadIdle, [this] { return stopping_ || !queue_.empty(); }) || stopping_) {
      serving_ = false;
      return;
    }
    Lookup lookup = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::optional<std::string> proxy = desktop_proxy_for(lookup.url);
    lock.lock();
    if (stopping_) {
      // The context is ending: its coroutines are destroyed there, not here.
      abandoned_.push_back(std::move(lookup));
    } else {
      for (auto& done : lookup.waiting) done->complete(proxy);
    }
  }
}

void DesktopProxyLookups::shutdown() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::deque<Lookup> queued;
  std::vector<Lookup> abandoned;
  {
    std::lock_guard guard(mutex_);
    queued.swap(queue_);
    abandoned.swap(abandoned_);
  }
}

}  // namespace vantoro
