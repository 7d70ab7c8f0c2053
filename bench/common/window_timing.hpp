#pragma once
// Timing one start-up of a window program for the start-up benchmarks: the
// program is started with fresh XDG folders and in its own process group, and
// the time runs from just before the start to the time it prints on its
// "ready <ns>" line (CLOCK_MONOTONIC). Peak memory is the sum of the peak
// resident sizes (VmHWM) of the program and every process below it (the web
// and network processes), read at that moment; on request also the sum of
// their proportional set sizes (Pss, shared pages divided among the processes
// that map them), read a while after that moment. Afterwards the program is
// ended together with its helper processes.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vantoro::bench {

inline long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// `root` and all its descendants.
inline std::vector<pid_t> process_tree(pid_t root) {
  namespace fs = std::filesystem;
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
  std::vector<pid_t> tree;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p == root) tree.push_back(pid);
  }
  return tree;
}

// The sum over `root` and its descendants of the value (KiB) of `key` in the
// file `name` under /proc/<pid>/.
inline long long tree_sum_kib(pid_t root, const std::string& name, const std::string& key) {
  long long total = 0;
  for (pid_t pid : process_tree(root)) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::string word;
    while (file >> word) {
      if (word == key) {
        long long kib;
        file >> kib;
        total += kib;
        break;
      }
      std::getline(file, word);
    }
  }
  return total;
}

// Peak resident size in KiB of `root` and all its descendants.
inline long long tree_peak_kib(pid_t root) { return tree_sum_kib(root, "status", "VmHWM:"); }

// Proportional set size in KiB of `root` and all its descendants.
inline long long tree_pss_kib(pid_t root) { return tree_sum_kib(root, "smaps_rollup", "Pss:"); }

struct Sample {
  double seconds = 0;
  double peak_mib = 0;
  double pss_mib = 0;  // with StartOptions::pss_after_ns
  bool ok = false;
};

struct StartOptions {
  // mkdtemp pattern of the program's fresh home (ends in XXXXXX).
  std::string home_pattern = "/tmp/vantoro-bench-XXXXXX";
  // Folder the program starts in; empty: this program's own.
  std::string work_dir;
  // A program that has not reported ready by then is given up; 0: wait until
  // it reports ready or closes its output.
  long long give_up_ns = 0;
  // Called with the fresh home folder before the program starts (and before
  // its time runs), e.g. to put a workspace in place.
  std::function<void(const std::filesystem::path& home)> prepare = nullptr;
  // When above 0, the tree's proportional set size is read this long after
  // the program reported ready.
  long long pss_after_ns = 0;
};

// Starts `argv` with fresh XDG folders and waits for its "ready <ns>" line;
// then ends it with its helper processes.
inline Sample start_once(const std::vector<std::string>& argv, const StartOptions& options = {}) {
  namespace fs = std::filesystem;
  Sample s;
  std::string tmpl = options.home_pattern;
  const fs::path home = mkdtemp(tmpl.data());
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
  if (options.prepare) options.prepare(home);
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
  if (!options.work_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
  pid_t pid = 0;
  const long long t0 = now_ns();
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc == 0) {
    const long long give_up = options.give_up_ns > 0 ? t0 + options.give_up_ns : 0;
    std::string pending;
    char buf[256];
    while (!s.ok && (give_up == 0 || now_ns() < give_up)) {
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
    if (s.ok && options.pss_after_ns > 0) {
      timespec pause{static_cast<time_t>(options.pss_after_ns / 1000000000LL),
                     static_cast<long>(options.pss_after_ns % 1000000000LL)};
      nanosleep(&pause, nullptr);
      s.pss_mib = static_cast<double>(tree_pss_kib(pid)) / 1024.0;
    }
    kill(-pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    // Let the helper processes of the group end before the next start.
    for (int i = 0; i < 100 && kill(-pid, 0) == 0; ++i) usleep(20000);
  }
  ::close(out[0]);
  std::error_code ec;
  fs::remove_all(home, ec);
  return s;
}

}  // namespace vantoro::bench
