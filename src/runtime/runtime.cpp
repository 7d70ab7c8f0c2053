#include "runtime/runtime.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <stdexcept>

namespace vantoro {

std::string exception_text(std::exception_ptr error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::size_t Runtime::default_thread_count() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 2, 4);
}

Runtime::Runtime(std::size_t threads, std::size_t blocking_threads)
    : work_(asio::make_work_guard(context_)), blocking_threads_(std::max<std::size_t>(1, blocking_threads)) {
  threads = std::clamp<std::size_t>(threads, 1, kMaxThreads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run_thread(); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) t.join();
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
}

std::shared_ptr<Runtime> Runtime::shared() {
  // Deliberately never destroyed: detached tasks may still run at exit.
  static auto* runtime = new std::shared_ptr<Runtime>(std::make_shared<Runtime>());
  return *runtime;
}

void Runtime::run_thread() noexcept {
  for (;;) {
    try {
      context_.run();
      return;
    } catch (...) {
      // A handler of the context threw; keep the thread serving.
      unreported_failures_.fetch_add(1);
    }
  }
}

asio::thread_pool& Runtime::blocking_pool() {
  std::call_once(blocking_once_, [this] { blocking_ = std::make_unique<asio::thread_pool>(blocking_threads_); });
  return *blocking_;
}

void Runtime::report_failure(const TaskFailureHandler& handler, std::exception_ptr error) noexcept {
  if (!handler) {
    unreported_failures_.fetch_add(1);
    return;
  }
  try {
    handler(exception_text(error));
  } catch (...) {
    unreported_failures_.fetch_add(1);
  }
}

void Runtime::spawn(Task<void> task, TaskFailureHandler on_failure) {
  asio::co_spawn(context_, std::move(task), [this, on_failure = std::move(on_failure)](std::exception_ptr error) {
    if (error) report_failure(on_failure, error);
  });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vantoro
