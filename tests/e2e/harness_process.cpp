/*
 * Runs the harness program as a child process, either once with its output collected or as a
 * session that exchanges lines with the test. In a session, send writes commands to the child's
 * input, while a reader thread parses each output line, files it as an event or an answer under
 * mutex_ and wakes those waiting on changed_. The reader stops when the output ends, so teardown
 * ends the child before it joins the thread. pid_ and in_fd_ become -1 once released, which keeps
 * later teardown from using them again.
 */
#include "harness_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace vantoro::e2e {

namespace {
// A write to a harness that has ended must fail, not kill the test. SIGXFSZ
// is ignored as well, and the harnesses started from here inherit that: a
// write past a file-size limit then fails with EFBIG, as a write to a full
// disk fails, instead of ending the process.
[[maybe_unused]] const bool kIgnoreSignals = [] {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  return true;
}();
}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() / ("vantoro_e2e_" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  // Takes the error code overload so that a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string harness_path() { return VANTORO_HARNESS; }
std::filesystem::path harness_working_dir() { return VANTORO_SOURCE_DIR; }

namespace {

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
};

// Starts the harness in its working directory with its standard streams on pipes, and returns the
// parent's ends. Without pipe_err the child keeps the test's own stderr. O_CLOEXEC keeps the pipe
// descriptors themselves out of the child; the copies made by dup2 on 0, 1 and 2 stay open.
Child spawn_harness(const std::vector<std::string>& args, bool pipe_err) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (pipe_err) posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, harness_working_dir().c_str());
  std::vector<std::string> argv_store;
  argv_store.push_back(harness_path());
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only after argv_store is complete, because a later push_back could move
  // the strings.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The fake service is reached directly: no proxy of the environment.
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    const std::string_view name = v.substr(0, v.find('='));
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names are compared in lower case, since both spellings are in use: HTTPS_PROXY=x is dropped
    // just like https_proxy=x.
    if (lower == "http_proxy" || lower == "https_proxy" || lower == "all_proxy") continue;
    envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up the child's ends. While it held out[1], reading the output would never
  // reach its end, even after the child exited.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
  return {pid, in[1], out[0], err[0]};
}

std::string read_all(int fd) {
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return data;
}

// Reaps the child and folds both kinds of ending into one number, as a shell does: exit code 3
// gives 3, death by SIGKILL (9) gives 137.
int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

}  // namespace

RunOutcome run_harness(const std::vector<std::string>& args) {
  Child child = spawn_harness(args, true);
  // The harness sees the end of its input at once, so a command that reads it cannot block.
  close(child.in);
  RunOutcome outcome;
  // Both streams are drained at the same time. Read one after the other, a child that filled the
  // second pipe would block and never close the first.
  std::thread err_reader([&] { outcome.err = read_all(child.err); });
  outcome.out = read_all(child.out);
  err_reader.join();
  close(child.out);
  close(child.err);
  outcome.exit_code = wait_child(child.pid);
  return outcome;
}

Session::Session(const std::vector<std::string>& args) {
  std::vector<std::string> full = args;
  full.push_back("session");
  Child child = spawn_harness(full, false);
  // Nothing was connected to this pipe, as a session's stderr goes to the test's own.
  close(child.err);
  pid_ = child.pid;
  in_fd_ = child.in;
  out_fd_ = child.out;
  reader_ = std::thread([this] { read_loop(); });
}

// Kills a harness that is still running. The reader is joined before out_fd_ is closed, because it
// may still be reading from it.
Session::~Session() {
  if (in_fd_ >= 0) close(in_fd_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_child(pid_);
  }
  if (reader_.joinable()) reader_.join();
  if (out_fd_ >= 0) close(out_fd_);
}

void Session::read_loop() {
  std::string pending;
  char buf[65536];
  while (true) {
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      // With exceptions off, a line that is not JSON becomes a discarded value. It lands in
      // answers_, where answer() passes over it because it is not an object.
      json line = json::parse(pending.substr(0, nl), nullptr, false);
      pending.erase(0, nl + 1);
      std::lock_guard lock(mutex_);
      if (line.is_object() && line.contains("event")) {
        events_.push_back(std::move(line));
      } else {
        answers_.push_back(std::move(line));
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Lets waiters give up at once when the harness has ended, instead of sitting out the hang
  // guard.
  ended_ = true;
  changed_.notify_all();
}

// Sends one line, the command followed by its arguments as JSON, and returns the line's number for
// answer(). dump() without an indent escapes line breaks within strings, so the text stays on one
// line. A pipe may take only part of it, hence the loop.
std::size_t Session::send(const std::string& command, const json& args) {
  std::string line = command + " " + args.dump() + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = write(in_fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the harness closed its input");
    done += static_cast<std::size_t>(n);
  }
  return ++next_seq_;
}

// Finds the answer by its "seq", so answers can be fetched in an order other than that of the
// calls. They are not removed, and asking again for the same number works. On failure the test is
// marked as failed and an empty object comes back.
json Session::answer(std::size_t seq) {
  std::unique_lock lock(mutex_);
  json found;
  const bool got = changed_.wait_for(lock, kHangGuard, [&] {
    for (const auto& a : answers_) {
      if (a.is_object() && a.value("seq", std::size_t{0}) == seq) {
        found = a;
        return true;
      }
    }
    return ended_;
  });
  if (!got || found.is_null()) {
    ADD_FAILURE() << "no answer for line " << seq;
    return json::object();
  }
  return found;
}

json Session::call(const std::string& command, const json& args) { return answer(send(command, args)); }

std::vector<json> Session::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// done runs with mutex_ held and should look only at the events it is given. It is asked again
// after the wait because the end of the harness also stops the waiting, and that alone is no
// success.
bool Session::wait_events(const std::function<bool(const std::vector<json>&)>& done) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kHangGuard, [&] { return done(events_) || ended_; }) && done(events_);
}

// Closing the input is the signal to end. Returns the exit code, 128 plus the signal number, or -1
// when the harness had to be killed.
int Session::finish() {
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  // A harness that does not end by itself is a failure, not a hung test.
  const auto limit = std::chrono::steady_clock::now() + kHangGuard;
  int status = 0;
  pid_t ended = 0;
  // WNOHANG makes waitpid return 0 while the child runs, which allows a time limit that a blocking
  // wait would not.
  while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  int code = -1;
  if (ended == pid_) {
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    ADD_FAILURE() << "the harness did not end after its input ended";
    ::kill(pid_, SIGKILL);
    wait_child(pid_);
  }
  pid_ = -1;
  if (reader_.joinable()) reader_.join();
  return code;
}

// Kills before closing the input, so the harness gets no chance to end in an orderly way. Events
// read up to then remain available.
void Session::kill_now() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait_child(pid_);
    pid_ = -1;
  }
  if (in_fd_ >= 0) {
    close(in_fd_);
    in_fd_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

void Session::limit_file_size(std::uint64_t bytes) {
  // Lowers only the soft limit, which is the one that writes are checked against. It takes effect
  // in the running harness; with a limit of 4096, a write starting at offset 4096 fails.
  const rlimit limit{static_cast<rlim_t>(bytes), RLIM_INFINITY};
  if (pid_ <= 0 || ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) != 0) {
    ADD_FAILURE() << "cannot set the file-size limit of the harness: " << std::strerror(errno);
  }
}

// Returns a reference into the answer passed in, so that answer must outlive its use. A missing
// "ok" counts as failure here, and as success in error_value, so neither accepts it.
const json& ok_value(const json& answer) {
  // Static, so the reference returned after a failed check stays valid.
  static const json kNull;
  if (!answer.is_object() || answer.value("ok", false) != true || !answer.contains("value")) {
    ADD_FAILURE() << "expected a successful answer, got " << answer.dump();
    return kNull;
  }
  return answer["value"];
}

const json& error_value(const json& answer) {
  static const json kNull;
  if (!answer.is_object() || answer.value("ok", true) != false || !answer.contains("error")) {
    ADD_FAILURE() << "expected a failed answer, got " << answer.dump();
    return kNull;
  }
  return answer["error"];
}

}  // namespace vantoro::e2e
