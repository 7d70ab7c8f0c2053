#pragma once
// The shared asynchronous runtime: one asio io_context run by a few threads
// (at most 8), on which every job and every long command runs as a C++20
// coroutine. A coroutine that waits (a timer, an async mutex, an HTTP
// transfer on the event loop, a blocking call on the bridge) holds no thread.
// Blocking work (file work, image checks, dialogs) goes through
// `Runtime::run_blocking`, which runs it on a small separate pool and resumes
// the coroutine on the runtime afterwards.
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantoro {

// A coroutine of the runtime. Coroutine functions should take their arguments
// by value: a spawned task outlives the caller's stack. Prefer named
// functions to coroutine lambdas: a lambda's captures live in the closure
// object, which dies at the end of the full expression.
//
// Compiler fault to avoid (GCC 12): inside a coroutine, a lambda or an
// aggregate temporary created within a co_await expression is destroyed
// twice when it owns anything (a captured shared_ptr or string, a member
// with a destructor). Name it first:
//     auto call = [vault, key] { return vault->set_secret(account, key); };
//     auto stored = co_await runtime.run_blocking(std::move(call));
// never `co_await runtime.run_blocking([vault, key] { … })`. Temporaries
// made by a constructor (std::string(…), a shared_ptr copy) are not affected.
template <typename T = void>
using Task = asio::awaitable<T>;

// Receives the text of an exception that escaped a spawned task, so that the
// spawner can record the failure (a job marks itself failed, a command answers
// an error). It runs on a runtime thread.
using TaskFailureHandler = std::function<void(std::string what)>;

// The text of a caught exception: `what()` for std::exception, a fixed text
// for anything else.
std::string exception_text(std::exception_ptr error);

class Runtime {
 public:
  static constexpr std::size_t kMaxThreads = 8;
  // HTTP transfers wait on the event loop, not here: the pool carries file
  // work, image checks and dialogs, each short but for a dialog left open.
  static constexpr std::size_t kDefaultBlockingThreads = 4;

  // `threads` is clamped to 1..kMaxThreads; the blocking pool (at least one
  // thread) is started on the first blocking call.
  explicit Runtime(std::size_t threads = default_thread_count(),
                   std::size_t blocking_threads = kDefaultBlockingThreads);
  // Stops the runtime and waits for its threads and for the blocking calls
  // under way. It may run on one of the runtime's own threads (when a task
  // drops the last reference): that thread is then left to finish by itself.
  // Coroutines still suspended are destroyed with the io_context.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use and never destroyed: the
  // process may end while tasks still run.
  static std::shared_ptr<Runtime> shared();
  // Between 2 and 4 threads, by the number of cores.
  static std::size_t default_thread_count();

  asio::any_io_executor executor() const noexcept { return state_->context.get_executor(); }
  std::size_t thread_count() const noexcept { return threads_.size(); }
  // True on one of the io_context's threads.
  bool running_in_this_thread() const noexcept { return state_->context.get_executor().running_in_this_thread(); }

  // Starts a detached task. Nothing awaits it; an exception that escapes its
  // body goes to `on_failure`. A failure handler that is empty or that throws
  // itself is counted in `unreported_failures`.
  void spawn(Task<void> task, TaskFailureHandler on_failure);

  // Starts a task and hands its outcome (value or exception) to a future.
  template <typename T>
  std::future<T> spawn_future(Task<T> task) {
    return asio::co_spawn(state_->context, std::move(task), asio::use_future);
  }

  // Runs a task to its end and answers its value (rethrowing its exception).
  // For tests and for synchronous callers outside the runtime: on a runtime
  // thread it could deadlock the runtime, so that is refused with
  // std::logic_error.
  template <typename T>
  T block_on(Task<T> task) {
    if (running_in_this_thread()) throw std::logic_error("block_on called on a runtime thread");
    return spawn_future(std::move(task)).get();
  }

  // Runs `fn` on the blocking pool and resumes the awaiting coroutine on its
  // own executor with the result; an exception thrown by `fn` is rethrown in
  // the coroutine. While `fn` runs, the coroutine holds no runtime thread.
  template <typename F>
  auto run_blocking(F fn) -> Task<std::invoke_result_t<F&>>;

  // Failures that could not be handed to a handler (see `spawn`) and
  // exceptions that escaped a handler of the io_context itself.
  std::uint64_t unreported_failures() const noexcept { return state_->unreported_failures.load(); }

 private:
  // Everything the threads use; shared with them so that a thread left to
  // finish by itself keeps it alive.
  struct State {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
    asio::io_context blocking;
    asio::executor_work_guard<asio::io_context::executor_type> blocking_work{blocking.get_executor()};
    std::atomic<std::uint64_t> unreported_failures{0};

    void report_failure(const TaskFailureHandler& handler, std::exception_ptr error) noexcept;
  };

  static void serve(const std::shared_ptr<State>& state, asio::io_context& context) noexcept;
  asio::io_context::executor_type blocking_executor();

  std::shared_ptr<State> state_;
  std::vector<std::thread> threads_;
  std::size_t blocking_thread_count_;
  std::once_flag blocking_once_;
  std::vector<std::thread> blocking_threads_;
};

// Suspends the calling coroutine for `duration` on a timer of its executor.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

namespace detail {

template <typename R>
struct BlockingOutcome {
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  std::exception_ptr error;
  std::optional<Value> value;
};

}  // namespace detail

template <typename F>
auto Runtime::run_blocking(F fn) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Outcome = detail::BlockingOutcome<R>;
  auto pool = blocking_executor();
  auto initiate = [pool, fn = std::move(fn)](auto handler) mutable {
    // Keep the handler's executor busy until the result is handed back.
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler), work = std::move(work)]() mutable {
      Outcome outcome;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          outcome.value.emplace();
        } else {
          outcome.value.emplace(fn());
        }
      } catch (...) {
        outcome.error = std::current_exception();
      }
      auto executor = work.get_executor();
      asio::post(executor, [handler = std::move(handler), outcome = std::move(outcome)]() mutable {
        std::move(handler)(std::move(outcome));
      });
      work.reset();
    });
  };
  Outcome outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(std::move(initiate),
                                                                                                 asio::use_awaitable);
  if (outcome.error) std::rethrow_exception(outcome.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}

}  // namespace vantoro
