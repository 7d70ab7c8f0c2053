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
    : state_(std::make_shared<State>()), blocking_thread_count_(std::max<std::size_t>(1, blocking_threads)) {
  threads = std::clamp<std::size_t>(threads, 1, kMaxThreads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([state = state_] { serve(state, state->context); });
  }
}

namespace {

// Joins every thread but the calling one, which is left to end by itself.
void join_or_leave(std::vector<std::thread>& threads) {
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    if (t.get_id() == self) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

}  // namespace

Runtime::~Runtime() {
  state_->work.reset();
  state_->context.stop();
  join_or_leave(threads_);
  // Blocking calls under way are finished; queued ones are dropped.
  state_->blocking_work.reset();
  state_->blocking.stop();
  join_or_leave(blocking_threads_);
}

std::shared_ptr<Runtime> Runtime::shared() {
  // Deliberately never destroyed: detached tasks may still run at exit.
  static auto* runtime = new std::shared_ptr<Runtime>(std::make_shared<Runtime>());
  return *runtime;
}

void Runtime::serve(const std::shared_ptr<State>& state, asio::io_context& context) noexcept {
  for (;;) {
    try {
      context.run();
      return;
    } catch (...) {
      // A handler of the context threw; keep the thread serving.
      state->unreported_failures.fetch_add(1);
    }
  }
}

asio::io_context::executor_type Runtime::blocking_executor() {
  std::call_once(blocking_once_, [this] {
    blocking_threads_.reserve(blocking_thread_count_);
    for (std::size_t i = 0; i < blocking_thread_count_; ++i) {
      blocking_threads_.emplace_back([state = state_] { serve(state, state->blocking); });
    }
  });
  return state_->blocking.get_executor();
}

void Runtime::State::report_failure(const TaskFailureHandler& handler, std::exception_ptr error) noexcept {
  if (!handler) {
    unreported_failures.fetch_add(1);
    return;
  }
  try {
    handler(exception_text(error));
  } catch (...) {
    unreported_failures.fetch_add(1);
  }
}

void Runtime::spawn(Task<void> task, TaskFailureHandler on_failure) {
  // The handler runs on a runtime thread, whose serve() keeps the state alive;
  // a raw pointer avoids a cycle through the context's own queue.
  asio::co_spawn(state_->context, std::move(task),
                 [state = state_.get(), on_failure = std::move(on_failure)](std::exception_ptr error) {
                   if (error) state->report_failure(on_failure, error);
                 });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vantoro
