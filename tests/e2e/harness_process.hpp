#pragma once
// Running vantoro-harness as a child process: one-shot runs and interactive
// sessions whose answer and event lines are read as JSON.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantoro::e2e {

using nlohmann::json;

// Guard against a hang: a wait that passes it fails the test.
inline constexpr std::chrono::seconds kHangGuard{90};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct RunOutcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The harness binary and the folder it runs in (the source tree, so that
// public/builtin is found).
std::string harness_path();
std::filesystem::path harness_working_dir();

// Runs the harness with `args` to its end.
RunOutcome run_harness(const std::vector<std::string>& args);

// A harness in session mode.
class Session {
 public:
  explicit Session(const std::vector<std::string>& args);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends one command line; answers its seq.
  std::size_t send(const std::string& command, const json& args = json::object());
  // Waits for the answer line of `seq`.
  json answer(std::size_t seq);
  // send + answer.
  json call(const std::string& command, const json& args = json::object());
  // Every event line so far.
  std::vector<json> events() const;
  // Waits until `done(events)` holds; false when the guard passes.
  bool wait_events(const std::function<bool(const std::vector<json>&)>& done);
  // Ends the input and waits for the process; answers its exit code, or -1
  // (and fails the test) when it has not ended within the hang guard.
  int finish();
  // SIGKILL, as if the machine lost power.
  void kill_now();
  // Sets the soft limit on the size of the files the harness writes
  // (RLIMIT_FSIZE): 0 makes every write to a file fail as on a full disk,
  // RLIM_INFINITY lifts it. The harness ignores SIGXFSZ (see the .cpp).
  void limit_file_size(std::uint64_t bytes);

 private:
  void read_loop();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> answers_;
  std::vector<json> events_;
  bool ended_ = false;
  std::size_t next_seq_ = 0;
};

// The answer's value, or fails the test with the whole line.
const json& ok_value(const json& answer);
// The error value of a failed answer.
const json& error_value(const json& answer);

}  // namespace vantoro::e2e
