// Start-up of the shell's window to the first answer of a command, against a
// bare WebKitGTK window loading an empty page, measured in the same run.
// Needs an X display (run it under tests/shell/e2e/run_under_xvfb.sh).
//
// Each iteration starts both programs once, one after the other, with a fresh
// data folder each: the shell check window (its page sends a command, and
// once the answer arrives tells the shell, which notes the time) and the bare
// window (notes the time when its empty page has loaded). Times run from just
// before the program is started. Peak memory is the sum of the peak resident
// sizes (VmHWM) of the program and every process below it (the web and
// network processes), read at that moment.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "common/window_timing.hpp"

namespace {

using vantoro::bench::Sample;
using vantoro::bench::start_once;

void BM_StartupToFirstAnswer(benchmark::State& state) {
  double shell_total = 0, bare_total = 0, shell_peak = 0, bare_peak = 0;
  int n = 0;
  for (auto _ : state) {
    Sample bare = start_once({BARE_WINDOW_BINARY});
    Sample shell = start_once({SHELL_CHECK_BINARY, "--report-ready"});
    if (!bare.ok || !shell.ok) {
      state.SkipWithError("a program did not report ready");
      return;
    }
    state.SetIterationTime(shell.seconds);
    shell_total += shell.seconds;
    bare_total += bare.seconds;
    shell_peak = std::max(shell_peak, shell.peak_mib);
    bare_peak = std::max(bare_peak, bare.peak_mib);
    ++n;
  }
  state.counters["shell_ms"] = shell_total / n * 1e3;
  state.counters["bare_ms"] = bare_total / n * 1e3;
  state.counters["ratio"] = shell_total / bare_total;
  state.counters["shell_peak_MiB"] = shell_peak;
  state.counters["bare_peak_MiB"] = bare_peak;
}
BENCHMARK(BM_StartupToFirstAnswer)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
