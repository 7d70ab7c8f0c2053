#pragma once
// An asynchronous mutex: a coroutine that waits for it is suspended (holding
// no thread) and resumed on its own executor when the mutex is handed to it.
// Waiters are served first come, first served. It can be held across awaits
// and released on another thread than the one that took it.
//
// Always owned by a shared pointer (`AsyncMutex::create`); a guard keeps its
// mutex alive, so a guard in a coroutine frame that is destroyed late still
// unlocks a live object.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/runtime.hpp"

namespace vantoro {

class AsyncMutex;

// Holds an AsyncMutex until destroyed or `unlock`ed.
class [[nodiscard]] AsyncMutexGuard {
 public:
  AsyncMutexGuard() = default;
  explicit AsyncMutexGuard(std::shared_ptr<AsyncMutex> mutex) noexcept : mutex_(std::move(mutex)) {}
  AsyncMutexGuard(AsyncMutexGuard&& other) noexcept = default;
  AsyncMutexGuard& operator=(AsyncMutexGuard&& other) noexcept {
    if (this != &other) {
      unlock();
      mutex_ = std::move(other.mutex_);
    }
    return *this;
  }
  ~AsyncMutexGuard() { unlock(); }

  bool owns_lock() const noexcept { return mutex_ != nullptr; }
  void unlock() noexcept;

 private:
  std::shared_ptr<AsyncMutex> mutex_;
};

class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
 public:
  static std::shared_ptr<AsyncMutex> create() { return std::shared_ptr<AsyncMutex>(new AsyncMutex()); }
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits until the mutex is free and answers a guard that holds it.
  Task<AsyncMutexGuard> lock();
  // Takes the mutex when it is free at once.
  std::optional<AsyncMutexGuard> try_lock();
  bool is_locked() const;
  // Coroutines queued for the mutex.
  std::size_t waiter_count() const;

 private:
  friend class AsyncMutexGuard;

  struct Waiter {
    virtual ~Waiter() = default;
    virtual void resume() = 0;
  };
  template <typename Handler>
  struct WaiterFor final : Waiter {
    explicit WaiterFor(Handler h) : handler(std::move(h)) {}
    void resume() override {
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
    }
    Handler handler;
  };

  AsyncMutex() = default;
  // Hands the mutex to the first waiter, or frees it when nobody waits.
  void unlock() noexcept;

  mutable std::mutex state_mutex_;
  bool locked_ = false;
  std::deque<std::unique_ptr<Waiter>> waiters_;
};

inline void AsyncMutexGuard::unlock() noexcept {
  if (mutex_) {
    mutex_->unlock();
    mutex_.reset();
  }
}

}  // namespace vantoro
