#include "network/multi_driver.hpp"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

namespace vantoro {

namespace {

std::once_flag g_global_once;
CURLcode g_global_result = CURLE_OK;

// Shards of a driver: as many as the runtime's threads by default (two to
// four by the number of cores, see runtime.hpp), and at least one.
std::size_t shard_count() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4); }

// Idle connections a shard keeps for later transfers (the least recently used
// closes first): enough for the polls of a large dispatch, all of whose jobs
// ask again at about the same time.
constexpr long kIdleConnectionsPerShard = 64;

// The drivers alive in the process, for close_all_idle_connections. A driver
// enters the set when it is first used and leaves it in its shutdown, before
// its context goes.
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

// One multi handle with its strand, its timer and the sockets it watches.
// Everything but `running` is touched only on the strand (or in shutdown,
// when no thread runs the context).
class MultiDriver::Shard {
 public:
  explicit Shard(const asio::any_io_executor& io) : io_(io), strand_(asio::make_strand(io)), timer_(io) {
    if (curl_global_setup() == CURLE_OK) multi_ = make_multi();
  }
  ~Shard() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Transfers handed to this shard and not yet ended.
  std::atomic<std::size_t> running{0};

  void submit(CURL* easy, std::unique_ptr<Completion> done) {
    running.fetch_add(1, std::memory_order_relaxed);
    asio::post(strand_, [this, easy, done = std::move(done)]() mutable { start(easy, std::move(done)); });
  }

  void close_idle_connections() {
    asio::post(strand_, [this] {
      if (shutting_down_) return;
      if (transfers_.empty()) {
        renew_multi();
      } else {
        close_when_idle_ = true;
      }
    });
  }

  void shutdown() {
    // The transfers still on the multi are taken off it; their coroutines go
    // with the context.
    shutting_down_ = true;
    auto transfers = std::move(transfers_);
    transfers_.clear();
    if (multi_ != nullptr) {
      for (auto& [easy, done] : transfers) curl_multi_remove_handle(multi_, easy);
    }
    for (auto& [socket, watch] : watches_) retire(watch);
    watches_.clear();
    timer_.cancel();
    if (multi_ != nullptr) {
      curl_multi_cleanup(multi_);
      multi_ = nullptr;
    }
    transfers.clear();
  }

 private:
  // One socket that libcurl asked us to watch.
  struct Watch {
    Watch(const asio::any_io_executor& io, curl_socket_t s) : descriptor(io), socket(s) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t socket;
    int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
    bool reading = false;
    bool writing = false;
    bool live = true;  // false once libcurl gave the socket up
  };

  CURLM* make_multi() {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return nullptr;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Shard::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Shard::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdleConnectionsPerShard);
    return multi;
  }

  // Drops the multi handle (closing its idle connections) and makes a new one.
  void renew_multi() {
    close_when_idle_ = false;
    for (auto& [socket, watch] : watches_) retire(watch);
    watches_.clear();
    timer_.cancel();
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    multi_ = make_multi();
  }

  void start(CURL* easy, std::unique_ptr<Completion> done) {
    if (shutting_down_) return;
    if (multi_ == nullptr) {
      finish(std::move(done), CURLE_FAILED_INIT);
      return;
    }
    const CURLMcode added = curl_multi_add_handle(multi_, easy);
    if (added != CURLM_OK) {
      finish(std::move(done), added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
      return;
    }
    transfers_.emplace(easy, std::move(done));
    // libcurl has asked for a timer (at once) through on_timer; the transfer
    // starts when it fires.
  }

  void finish(std::unique_ptr<Completion> done, CURLcode code) {
    running.fetch_sub(1, std::memory_order_relaxed);
    done->complete(code);
  }

  void socket_action(curl_socket_t socket, int events) {
    if (multi_ == nullptr) return;
    int still_running = 0;
    curl_multi_socket_action(multi_, socket, events, &still_running);
    finish_done_transfers();
  }

  void finish_done_transfers() {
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
      finish(std::move(done), result);
    }
    if (close_when_idle_ && transfers_.empty()) renew_multi();
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void* socketp) {
    static_cast<Shard*>(user)->watch_socket(socket, what, socketp);
    return 0;
  }

  void watch_socket(curl_socket_t socket, int what, void* socketp) {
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

  void arm(const std::shared_ptr<Watch>& watch) {
    if (!watch->live) return;
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   asio::bind_executor(strand_, [this, watch](const asio::error_code& ec) {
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
                                   asio::bind_executor(strand_, [this, watch](const asio::error_code& ec) {
                                     watch->writing = false;
                                     if (!watch->live || ec == asio::error::operation_aborted || shutting_down_) return;
                                     if ((watch->wanted & CURL_POLL_OUT) == 0) return;
                                     socket_action(watch->socket, ec ? CURL_CSELECT_ERR : CURL_CSELECT_OUT);
                                     arm(watch);
                                   }));
    }
  }

  // Stops watching; the socket itself stays open for libcurl to close.
  static void retire(const std::shared_ptr<Watch>& watch) {
    if (!watch->live) return;
    watch->live = false;
    watch->wanted = 0;
    if (watch->descriptor.is_open()) (void)watch->descriptor.release();  // cancels the waits
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    static_cast<Shard*>(user)->set_timer(timeout_ms);
    return 0;
  }

  void set_timer(long timeout_ms) {
    if (shutting_down_) return;
    timer_.cancel();
    if (timeout_ms < 0) return;
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait(asio::bind_executor(strand_, [this](const asio::error_code& ec) {
      if (ec || shutting_down_) return;
      socket_action(CURL_SOCKET_TIMEOUT, 0);
    }));
  }

  asio::any_io_executor io_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  bool shutting_down_ = false;
  bool close_when_idle_ = false;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::unique_ptr<Completion>> transfers_;
};

asio::execution_context::id MultiDriver::id;

MultiDriver::MultiDriver(asio::execution_context& context) : asio::execution_context::service(context) {}

MultiDriver::~MultiDriver() = default;

MultiDriver& MultiDriver::of(const asio::any_io_executor& executor) {
  auto& driver = asio::use_service<MultiDriver>(asio::query(executor, asio::execution::context));
  driver.bind(executor);
  return driver;
}

void MultiDriver::bind(const asio::any_io_executor& executor) {
  std::call_once(bound_, [this, &executor] {
    // The driver's own objects must not keep the context from ending.
    const asio::any_io_executor io = asio::prefer(executor, asio::execution::outstanding_work.untracked);
    const std::size_t count = shard_count();
    shards_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) shards_.push_back(std::make_unique<Shard>(io));
    std::lock_guard guard(registry().mutex);
    registry().drivers.insert(this);
  });
}

void MultiDriver::submit(CURL* easy, std::unique_ptr<Completion> done) {
  Shard* least = shards_.front().get();
  std::size_t fewest = least->running.load(std::memory_order_relaxed);
  for (const auto& shard : shards_) {
    const std::size_t n = shard->running.load(std::memory_order_relaxed);
    if (n < fewest) {
      least = shard.get();
      fewest = n;
    }
  }
  least->submit(easy, std::move(done));
}

void MultiDriver::shutdown() {
  {
    std::lock_guard guard(registry().mutex);
    registry().drivers.erase(this);
  }
  // No thread runs the context any more. The shards' strands, timers and
  // sockets belong to services made after this one, which asio destroys
  // before it: they must go now, while those services are still there.
  for (auto& shard : shards_) shard->shutdown();
  shards_.clear();
}

void MultiDriver::close_all_idle_connections() {
  Registry& drivers = registry();
  std::lock_guard guard(drivers.mutex);
  for (MultiDriver* driver : drivers.drivers) {
    for (auto& shard : driver->shards_) shard->close_idle_connections();
  }
}

}  // namespace vantoro
