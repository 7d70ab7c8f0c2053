/*
 * Grants the mutex through one flag and a queue, both guarded by a short std::mutex that is never
 * held across a suspension. lock() takes a free mutex directly or queues its coroutine; unlock()
 * passes ownership to the oldest waiter.
 */
#include "runtime/async_mutex.hpp"

namespace vantoro {

Task<AsyncMutexGuard> AsyncMutex::lock() {
  auto self = shared_from_this();
  {
    std::lock_guard lock(state_mutex_);
    if (!locked_) {
      locked_ = true;
      co_return AsyncMutexGuard(std::move(self));
    }
  }
  // Queue ourselves; `unlock` hands the mutex over by resuming us, so when we
  // wake up we already own it.
  auto enqueue = [this](auto handler) {
    std::unique_lock lock(state_mutex_);
    // The holder may have unlocked since the first test; queuing without this second one could
    // wait for an unlock that never comes.
    if (!locked_) {
      locked_ = true;
      lock.unlock();
      auto executor = asio::get_associated_executor(handler);
      asio::post(executor, std::move(handler));
      return;
    }
    waiters_.push_back(std::make_unique<WaiterFor<decltype(handler)>>(std::move(handler)));
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(enqueue), asio::use_awaitable);
  co_return AsyncMutexGuard(std::move(self));
}

std::optional<AsyncMutexGuard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return AsyncMutexGuard(shared_from_this());
}

bool AsyncMutex::is_locked() const {
  std::lock_guard lock(state_mutex_);
  return locked_;
}

std::size_t AsyncMutex::waiter_count() const {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() noexcept {
  std::unique_ptr<Waiter> next;
  {
    std::lock_guard lock(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // locked_ stays true through the handover, so neither lock() nor try_lock() can slip in ahead
    // of the waiter.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->resume();
}

}  // namespace vantoro
