// Start-up of the application window to the answer of the page's first
// `bootstrap_studio`, against a bare WebKitGTK window of the same size
// loading an empty page (bench/startup), measured in the same run. Needs an X
// display and a session bus (run it under tests/shell/e2e/run_under_xvfb.sh,
// inside tests/vault/keyring/with_keyring.sh for a credential store).
//
// Each iteration starts both programs once, one after the other, each with a
// fresh data folder, so the application also creates its database, seeds the
// builtin templates and logos and the first card. The application runs with
// --report-ready (test builds): it prints the time when it has answered the
// first bootstrap_studio. Times run from just before the program is started.
// Peak memory is the sum of the peak resident sizes (VmHWM) of the program and
// every process below it (the web and network processes), read at that moment.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "common/window_timing.hpp"

namespace {

using vantoro::bench::Sample;

constexpr long long kGiveUpNs = 30'000'000'000LL;

// Starts `argv` in SOURCE_DIR; a program that never reports ready is given up
// after kGiveUpNs.
Sample start_once(const std::vector<std::string>& argv) {
  return vantoro::bench::start_once(
      argv, {.home_pattern = "/tmp/vantoro-bench-app-XXXXXX", .work_dir = SOURCE_DIR, .give_up_ns = kGiveUpNs});
}

void BM_AppStartupToBootstrap(benchmark::State& state) {
  double app_total = 0, bare_total = 0, app_peak = 0, bare_peak = 0;
  int n = 0;
  for (auto _ : state) {
    const Sample bare = start_once({BARE_WINDOW_BINARY});
    const Sample app = start_once({APP_BINARY, "--report-ready"});
    if (!bare.ok || !app.ok) {
      state.SkipWithError(app.ok ? "the bare window did not report ready"
                                 : "the application did not answer a bootstrap_studio (does its page call it?)");
      return;
    }
    state.SetIterationTime(app.seconds);
    app_total += app.seconds;
    bare_total += bare.seconds;
    app_peak = std::max(app_peak, app.peak_mib);
    bare_peak = std::max(bare_peak, bare.peak_mib);
    ++n;
  }
  state.counters["app_ms"] = app_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  state.counters["ratio"] = app_total / bare_total;
  state.counters["app_peak_MiB"] = app_peak;
  state.counters["bare_peak_MiB"] = bare_peak;
}
BENCHMARK(BM_AppStartupToBootstrap)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
