// 1,000 tasks that each sleep 50 ms: on the runtime (timers, a few threads)
// against the same tasks on one thread each. Both are reported as wall time
// and as a multiple of one sleep ("sleeps").
#include <benchmark/benchmark.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
constexpr int kTasks = 1000;
constexpr auto kSleep = 50ms;

vantoro::Task<void> sleeper(std::latch& done) {
  co_await vantoro::sleep_for(kSleep);
  done.count_down();
}

void set_sleeps(benchmark::State& state, std::chrono::steady_clock::duration total) {
  const double per_iteration = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
  state.counters["sleeps"] = per_iteration / std::chrono::duration<double>(kSleep).count();
}

void BM_RuntimeTasks(benchmark::State& state) {
  vantoro::Runtime runtime;  // the default thread count
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::latch done(kTasks);
    for (int i = 0; i < kTasks; ++i) runtime.spawn(sleeper(done), nullptr);
    done.wait();
    total += std::chrono::steady_clock::now() - start;
  }
  state.counters["threads"] = static_cast<double>(runtime.thread_count());
  set_sleeps(state, total);
}

void BM_ThreadPerTask(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::jthread> threads;
    threads.reserve(kTasks);
    for (int i = 0; i < kTasks; ++i) threads.emplace_back([] { std::this_thread::sleep_for(kSleep); });
    threads.clear();  // joins
    total += std::chrono::steady_clock::now() - start;
  }
  state.counters["threads"] = kTasks;
  set_sleeps(state, total);
}

BENCHMARK(BM_RuntimeTasks)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ThreadPerTask)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
