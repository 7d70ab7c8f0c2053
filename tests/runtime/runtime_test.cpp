#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <latch>
#include <stdexcept>
#include <thread>

#include "runtime/async_mutex.hpp"

// Coroutines here are plain functions that take what they use as parameters:
// a coroutine lambda's captures live in the closure object, which dies at the
// end of the full expression while the coroutine frame lives on.

namespace vantoro {
namespace {

using namespace std::chrono_literals;

// Threads of this process, as the kernel lists them.
std::size_t live_thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

struct Crowd {
  std::atomic<std::size_t> peak_threads{0};
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> done{0};
  std::atomic<int> failures{0};
  int guarded_counter = 0;  // only touched under the async mutex
  std::latch finished{1000};

  void note_threads() {
    std::size_t value = live_thread_count();
    std::size_t seen = peak_threads.load();
    while (value > seen && !peak_threads.compare_exchange_weak(seen, value)) {
    }
  }
};

Task<void> sleep_then_lock(Crowd& crowd, std::shared_ptr<AsyncMutex> mutex, int i) {
  co_await sleep_for(std::chrono::milliseconds(1 + i % 7));
  crowd.note_threads();
  {
    auto guard = co_await mutex->lock();
    if (crowd.inside.fetch_add(1) != 0) crowd.overlaps.fetch_add(1);
    const int before = crowd.guarded_counter;
    co_await sleep_for(std::chrono::microseconds(i % 3 == 0 ? 100 : 0));  // held across an await
    crowd.guarded_counter = before + 1;
    crowd.inside.fetch_sub(1);
  }
  crowd.done.fetch_add(1);
  crowd.finished.count_down();
}

// A thousand tasks sleep, then take one async mutex and keep it across a
// further await. All finish, never two inside at once, and the process never
// runs more than the runtime's few threads for them: a waiting task holds no
// thread.
TEST(Runtime, ThousandSleepingLockingTasksShareFewThreads) {
  const std::size_t baseline = live_thread_count();
  Crowd crowd;
  {
    Runtime runtime(Runtime::kMaxThreads);
    auto mutex = AsyncMutex::create();
    for (int i = 0; i < 1000; ++i) {
      runtime.spawn(sleep_then_lock(crowd, mutex, i), [&crowd](std::string) {
        crowd.failures.fetch_add(1);
        crowd.finished.count_down();
      });
    }
    crowd.finished.wait();
  }
  EXPECT_EQ(crowd.done.load(), 1000);
  EXPECT_EQ(crowd.failures.load(), 0);
  EXPECT_EQ(crowd.overlaps.load(), 0);
  EXPECT_EQ(crowd.guarded_counter, 1000);
  EXPECT_LE(crowd.peak_threads.load() - baseline, Runtime::kMaxThreads);
}

TEST(Runtime, ThreadCountIsClamped) {
  struct Case {
    std::size_t asked, expected;
  };
  for (const Case c : {Case{0, 1}, Case{3, 3}, Case{8, 8}, Case{64, 8}}) {
    Runtime runtime(c.asked);
    EXPECT_EQ(runtime.thread_count(), c.expected) << c.asked;
  }
}

Task<void> throw_after_sleep() {
  co_await sleep_for(1ms);
  throw std::runtime_error("upload exploded");
}

Task<void> throw_int() {
  throw 42;
  co_return;
}

Task<void> set_promise(std::promise<void>& p) {
  p.set_value();
  co_return;
}

// What escapes a spawned task reaches its handler; a task without a handler
// is still accounted for, and the runtime keeps serving.
TEST(Runtime, EscapedExceptionsReachTheHandler) {
  Runtime runtime(1);
  std::promise<std::string> seen;
  runtime.spawn(throw_after_sleep(), [&seen](std::string what) { seen.set_value(std::move(what)); });
  EXPECT_EQ(seen.get_future().get(), "upload exploded");

  runtime.spawn(throw_int(), nullptr);
  std::promise<void> after;
  runtime.spawn(set_promise(after), nullptr);
  after.get_future().get();  // the one thread still serves
  while (runtime.unreported_failures() == 0) std::this_thread::sleep_for(100us);
  EXPECT_EQ(runtime.unreported_failures(), 1u);
  EXPECT_EQ(exception_text(std::make_exception_ptr(7)), "unknown exception");
}

Task<int> blocking_then_check(Runtime& runtime, std::latch& release, std::atomic<bool>& ran_on_runtime) {
  int v = co_await runtime.run_blocking([&runtime, &release, &ran_on_runtime] {
    ran_on_runtime = runtime.running_in_this_thread();
    release.wait();
    return 41;
  });
  if (!runtime.running_in_this_thread()) co_return -1;  // must resume on the runtime
  co_return v + 1;
}

Task<void> release_later(std::latch& release) {
  co_await sleep_for(2ms);
  release.count_down();
}

Task<void> blocking_throws(Runtime& runtime) {
  co_await runtime.run_blocking([] { throw std::runtime_error("curl failed"); });
}

Task<std::unique_ptr<int>> blocking_move_only(Runtime& runtime) {
  co_return co_await runtime.run_blocking([] { return std::make_unique<int>(5); });
}

// A blocking call runs off the runtime threads; with a single runtime thread
// another task still runs meanwhile (here it is the one that releases the
// blocking call). Values and exceptions come back to the coroutine.
TEST(Runtime, BlockingBridgeFreesTheRuntimeThread) {
  Runtime runtime(1);
  std::latch release(1);
  std::atomic<bool> ran_on_runtime{true};
  auto blocked = runtime.spawn_future(blocking_then_check(runtime, release, ran_on_runtime));
  runtime.spawn(release_later(release), nullptr);
  // Only a guard against hanging forever if the bridge held the thread.
  ASSERT_EQ(blocked.wait_for(60s), std::future_status::ready) << "the runtime thread was held by the blocking call";
  EXPECT_EQ(blocked.get(), 42);
  EXPECT_FALSE(ran_on_runtime.load());

  EXPECT_THROW(runtime.block_on(blocking_throws(runtime)), std::runtime_error);
  EXPECT_EQ(*runtime.block_on(blocking_move_only(runtime)), 5);
}

Task<void> drop_last_reference(std::shared_ptr<Runtime> runtime, std::promise<void>& done) {
  co_await sleep_for(1ms);
  runtime.reset();  // ~Runtime on one of its own threads
  done.set_value();
}

Task<void> drop_last_reference_in_blocking_call(std::shared_ptr<Runtime> runtime, std::promise<void>& done) {
  Runtime* raw = runtime.get();
  auto call = [runtime = std::move(runtime), &done]() mutable {
    runtime.reset();  // ~Runtime on a thread of its blocking pool
    done.set_value();
  };
  co_await raw->run_blocking(std::move(call));
}

// Tasks hold the objects that own the runtime, so its last reference can go
// away on one of its own threads; that must neither deadlock nor abort.
TEST(Runtime, LastReferenceMayDropOnItsOwnThread) {
  for (auto* body : {&drop_last_reference, &drop_last_reference_in_blocking_call}) {
    auto runtime = std::make_shared<Runtime>(2);
    Runtime* raw = runtime.get();
    std::promise<void> done;
    auto finished = done.get_future();
    raw->spawn(body(std::move(runtime), done), nullptr);
    ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  }
}

Task<void> lock_and_record(std::shared_ptr<AsyncMutex> mutex, std::mutex& order_mutex, std::vector<int>& order,
                           std::latch& done, int i) {
  auto guard = co_await mutex->lock();
  {
    std::lock_guard l(order_mutex);
    order.push_back(i);
  }
  done.count_down();
}

Task<int> one() { co_return 1; }

Task<int> nested_block_on(Runtime& runtime) { co_return runtime.block_on(one()); }

TEST(AsyncMutex, HandsOverInArrivalOrder) {
  Runtime runtime(4);
  auto mutex = AsyncMutex::create();
  auto first = mutex->try_lock();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(mutex->try_lock().has_value());

  std::mutex order_mutex;
  std::vector<int> order;
  std::latch done(3);
  for (int i = 0; i < 3; ++i) {
    runtime.spawn(lock_and_record(mutex, order_mutex, order, done, i), nullptr);
    // Start the next waiter only once this one is queued.
    while (mutex->waiter_count() != static_cast<std::size_t>(i + 1)) std::this_thread::sleep_for(100us);
  }
  first->unlock();
  done.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  while (mutex->is_locked()) std::this_thread::sleep_for(100us);  // the last guard is released
  EXPECT_TRUE(mutex->try_lock().has_value());
}

TEST(Runtime, BlockOnARuntimeThreadIsRefused) {
  Runtime runtime(2);
  EXPECT_THROW(runtime.block_on(nested_block_on(runtime)), std::logic_error);
}

}  // namespace
}  // namespace vantoro
