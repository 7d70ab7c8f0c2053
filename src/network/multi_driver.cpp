#include "network/multi_driver.hpp"

#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <mutex>
#include <set>
#include <vector>

namespace vantoro {

namespace {

std::once_flag g_global_once;
CURLcode g_global_result = CURLE_OK;

// The drivers alive in the process, for close_all_idle_connections. A driver
// leaves the set in its shutdown, before its context goes.
struct Registry {
  std::mutex mutex;
  std::set<MultiDriver*> drivers;
};
Registry& registry() {
  static auto* drivers = new Registry();  // never freed: drivers may end during exit
  return *drivers;
}

}  // namespace

CURLcode curl_global_setup() {
  std::call_once(g_global_once, [] { g_global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return g_global_result;
}

asio::execution_context::id MultiDriver::id;

struct MultiDriver::Watch {
  Watch(const asio::any_io_executor& io, curl_socket_t s) : descriptor(io), socket(s) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
  bool reading = false;
  bool writing = false;
  bool live = true;  // false once libcurl gave the socket up
};

MultiDriver::MultiDriver(asio::execution_context& context) : asio::execution_context::service(context) {}

MultiDriver& MultiDriver::of(const asio::any_io_executor& executor) {
  auto& driver = asio::use_service<MultiDriver>(asio::query(executor, asio::execution::context));
  driver.bind(executor);
  return driver;
}

void MultiDriver::bind(const asio::any_io_executor& executor) {
  std::call_once(bound_, [this, &executor] {
    // The driver's own objects must not keep the context from ending.
    io_ = asio::prefer(executor, asio::execution::outstanding_work.untracked);
    strand_.emplace(io_);
    timer_.emplace(io_);
    if (curl_global_setup() == CURLE_OK) multi_ = make_multi();
    std::lock_guard guard(registry().mutex);
    registry().drivers.insert(this);
  });
}

MultiDriver::~MultiDriver() {
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

CURLM* MultiDriver::make_multi() {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return nullptr;
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &MultiDriver::on_socket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &MultiDriver::on_timer);
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  return multi;
}

void MultiDriver::shutdown() {
  {
    std::lock_guard guard(registry().mutex);
    registry().drivers.erase(this);
  }
  // No thread runs the context any more. The transfers still on the multi
  // are taken off it; their coroutines go with the context.
  shutting_down_ = true;
  auto transfers = std::move(transfers_);
  transfers_.clear();
  if (multi_ != nullptr) {
    for (auto& [easy, done] : transfers) curl_multi_remove_handle(multi_, easy);
  }
  for (auto& [socket, watch] : watches_) retire(watch);
  watches_.clear();
  if (timer_) timer_->cancel();
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  transfers.clear();
}

void MultiDriver::close_all_idle_connections() {
  Registry& drivers = registry();
  std::lock_guard guard(drivers.mutex);
  for (MultiDriver* driver : drivers.drivers) {
    asio::post(*driver->strand_, [driver] {
      if (driver->shutting_down_) return;
      if (driver->transfers_.empty()) {
        driver->renew_multi();
      } else {
        driver->close_when_idle_ = true;
      }
    });
  }
}

void MultiDriver::renew_multi() {
  close_when_idle_ = false;
  for (auto& [socket, watch] : watches_) retire(watch);
  watches_.clear();
  timer_->cancel();
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  multi_ = make_multi();
}

void MultiDriver::start(CURL* easy, std::unique_ptr<Completion> done) {
  if (shutting_down_) return;
  if (multi_ == nullptr) {
    done->complete(CURLE_FAILED_INIT);
    return;
  }
  const CURLMcode added = curl_multi_add_handle(multi_, easy);
  if (added != CURLM_OK) {
    done->complete(added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
    return;
  }
  transfers_.emplace(easy, std::move(done));
  // libcurl has asked for a timer (at once) through on_timer; the transfer
  // starts when it fires.
}

void MultiDriver::socket_action(curl_socket_t socket, int events) {
  if (multi_ == nullptr) return;
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  finish_done_transfers();
}

void MultiDriver::finish_done_transfers() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    curl_multi_remove_handle(multi_, easy);
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) continue;
    std::unique_ptr<Completion> done = std::move(it->second);
    transfers_.erase(it);
    done->complete(result);
  }
  if (close_when_idle_ && transfers_.empty()) renew_multi();
}

int MultiDriver::on_socket(CURL*, curl_socket_t socket, int what, void* user, void* socketp) {
  static_cast<MultiDriver*>(user)->watch_socket(socket, what, socketp);
  return 0;
}

void MultiDriver::watch_socket(curl_socket_t socket, int what, void* socketp) {
  if (shutting_down_) return;
  // `socketp` is only compared, never followed: the watch it named may be gone.
  auto found = watches_.find(socket);
  const bool ours = found != watches_.end() && found->second.get() == socketp;
  if (what == CURL_POLL_REMOVE) {
    // libcurl is about to close the socket (or stops caring about it).
    if (found != watches_.end()) {
      retire(found->second);
      watches_.erase(found);
    }
    return;
  }
  std::shared_ptr<Watch> watch;
  if (ours) {
    watch = found->second;
  } else {
    // A socket libcurl has not told us about, or a new one under a number
    // whose earlier socket we still hold: let go of that one first.
    if (found != watches_.end()) {
      retire(found->second);
      watches_.erase(found);
    }
    watch = std::make_shared<Watch>(io_, socket);
    asio::error_code ec;
    watch->descriptor.assign(socket, ec);
    if (ec) {
      // It cannot be watched; the transfer then ends at its time-out.
      watch->live = false;
      return;
    }
    watches_.emplace(socket, watch);
    curl_multi_assign(multi_, socket, watch.get());
  }
  watch->wanted = what;
  arm(watch);
}

void MultiDriver::arm(const std::shared_ptr<Watch>& watch) {
  if (!watch->live) return;
  if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                 asio::bind_executor(*strand_, [this, watch](const asio::error_code& ec) {
                                   watch->reading = false;
                                   if (!watch->live || ec == asio::error::operation_aborted || shutting_down_) return;
                                   if ((watch->wanted & CURL_POLL_IN) == 0) return;
                                   socket_action(watch->socket, ec ? CURL_CSELECT_ERR : CURL_CSELECT_IN);
                                   arm(watch);
                                 }));
  }
  if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                 asio::bind_executor(*strand_, [this, watch](const asio::error_code& ec) {
                                   watch->writing = false;
                                   if (!watch->live || ec == asio::error::operation_aborted || shutting_down_) return;
                                   if ((watch->wanted & CURL_POLL_OUT) == 0) return;
                                   socket_action(watch->socket, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
                                   arm(watch);
                                 }));
  }
}

void MultiDriver::retire(const std::shared_ptr<Watch>& watch) {
  if (!watch->live) return;
  watch->live = false;
  watch->wanted = 0;
  // Cancels the waits; the socket itself stays open for libcurl to close.
  if (watch->descriptor.is_open()) (void)watch->descriptor.release();
}

int MultiDriver::on_timer(CURLM*, long timeout_ms, void* user) {
  static_cast<MultiDriver*>(user)->set_timer(timeout_ms);
  return 0;
}

void MultiDriver::set_timer(long timeout_ms) {
  if (shutting_down_) return;
  timer_->cancel();
  if (timeout_ms < 0) return;
  timer_->expires_after(std::chrono::milliseconds(timeout_ms));
  timer_->async_wait(asio::bind_executor(*strand_, [this](const asio::error_code& ec) {
    if (ec || shutting_down_) return;
    socket_action(CURL_SOCKET_TIMEOUT, 0);
  }));
}

}  // namespace vantoro
