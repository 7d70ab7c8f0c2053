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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Peak resident size in KiB of `root` and all its descendants.
long long tree_peak_kib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  long long total = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "VmHWM:") {
        long long kib;
        status >> kib;
        total += kib;
        break;
      }
      std::getline(status, key);
    }
  }
  return total;
}

struct Sample {
  double seconds = 0;
  double peak_mib = 0;
  bool ok = false;
};

Sample start_once(const std::vector<std::string>& argv) {
  Sample s;
  char tmpl[] = "/tmp/vantoro-bench-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CACHE_HOME=") || v.starts_with("XDG_CONFIG_HOME="))
      continue;
    env_text.push_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  std::vector<char*> envp, args;
  for (auto& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return s;
  for (const char* sub : {"data", "cache", "config"}) fs::create_directories(home / sub);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, with its helper processes
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  long long t0 = now_ns();
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc == 0) {
    FILE* f = fdopen(out[0], "r");
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      long long t1 = 0;
      if (std::sscanf(line, "ready %lld", &t1) == 1) {
        s.seconds = static_cast<double>(t1 - t0) / 1e9;
        s.peak_mib = static_cast<double>(tree_peak_kib(pid)) / 1024.0;
        s.ok = true;
        break;
      }
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Let the helper processes of the group end before the next start.
    for (int i = 0; i < 100 && kill(-pid, 0) == 0; ++i) usleep(20000);
    std::fclose(f);
  } else {
    ::close(out[0]);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return s;
}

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
