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
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr long long kGiveUpNs = 30'000'000'000LL;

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
    const auto close = line.rfind(')');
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

// Starts `argv` in SOURCE_DIR with fresh XDG folders and waits for its
// "ready <ns>" line; then ends it with its helper processes.
Sample start_once(const std::vector<std::string>& argv) {
  Sample s;
  char tmpl[] = "/tmp/vantoro-bench-app-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CACHE_HOME=") || v.starts_with("XDG_CONFIG_HOME=")) {
      continue;
    }
    env_text.push_back(v);
  }
  for (const char* sub : {"data", "cache", "config"}) fs::create_directories(home / sub);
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
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);  // its own group, with its helper processes
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addchdir_np(&actions, SOURCE_DIR);
  pid_t pid = 0;
  const long long t0 = now_ns();
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc == 0) {
    // A program that never reports ready is given up after kGiveUp.
    const long long give_up = t0 + kGiveUpNs;
    std::string pending;
    char buf[256];
    while (!s.ok && now_ns() < give_up) {
      pollfd fd{out[0], POLLIN, 0};
      if (::poll(&fd, 1, 200) <= 0) continue;
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while (!s.ok && (nl = pending.find('\n')) != std::string::npos) {
        long long t1 = 0;
        if (std::sscanf(pending.substr(0, nl).c_str(), "ready %lld", &t1) == 1) {
          s.seconds = static_cast<double>(t1 - t0) / 1e9;
          s.peak_mib = static_cast<double>(tree_peak_kib(pid)) / 1024.0;
          s.ok = true;
        }
        pending.erase(0, nl + 1);
      }
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < 100 && kill(-pid, 0) == 0; ++i) usleep(20000);
  }
  ::close(out[0]);
  std::error_code ec;
  fs::remove_all(home, ec);
  return s;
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
