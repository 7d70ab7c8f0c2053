/*
 * Starts the application from the command line and feeds it commands, either a single one or one
 * per line of standard input. run_harness turns the arguments into Options, fills a
 * SetupEnvironment with the folders, vault and notifier to use, and passes the resulting state to
 * run_invoke or run_session. In a session, command answers and notifier events go through one
 * shared LineOutput, whose mutex keeps lines from mixing. Pending tracks unanswered commands, and
 * the session ends by waiting first for those answers and then for the job tasks they started.
 */
#include "app/harness.hpp"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/setup.hpp"
#include "app/startup_flags.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/events.hpp"
#include "kie/notifier.hpp"
#include "kie/orchestrator.hpp"
#include "model/json_writer.hpp"
#include "model/payloads.hpp"
#include "vault/keyring_vault.hpp"

namespace vantoro {

namespace {

constexpr std::string_view kUsage =
    "usage: vantoro-harness --data-dir DIR [--vault memory|keyring] invoke COMMAND ['JSON']\n"
    "       vantoro-harness --data-dir DIR [--vault memory|keyring] session\n"
#ifdef VANTORO_TEST_HOOKS
    "test hooks: --connect-to HOST:443:127.0.0.1:PORT (repeatable), --ca-file FILE, --poll-ms N\n"
#endif
    ;

// A platform store kept in this process only.
class MemoryKeyringBackend final : public KeyringBackend {
 public:
  // A missing entry and one holding an empty string both read as no value, so storing "" has the
  // same effect on readers as deleting.
  std::expected<std::optional<std::string>, std::string> get(std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(account);
    if (it == entries_.end() || it->second.empty()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> set(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(account), std::string(value));
    return {};
  }
  std::expected<void, std::string> delete_entry(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(account); it != entries_.end()) entries_.erase(it);
    return {};
  }

 private:
  std::mutex mutex_;
  // std::less<> lets find() take a string_view directly, without building a std::string for each
  // lookup.
  std::map<std::string, std::string, std::less<>> entries_;
};

// Whole lines on standard output, one writer at a time.
class LineOutput {
 public:
  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line because standard output is usually block-buffered when it is a pipe, and a
    // program driving the session must see each answer without waiting for the buffer to fill.
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class HarnessNotifier final : public GenerationNotifier {
 public:
  explicit HarnessNotifier(LineOutput* output) : output_(output) {}

  void card_updated(const ResultCard& card) override { emit(kCardUpdatedEvent, to_json_text(card)); }
  void history_cover_added(const HistoryCoverAddedPayload& payload) override {
    emit(kHistoryCoverAddedEvent, to_json_text(payload));
  }

 private:
  void emit(std::string_view event, const std::string& payload) {
    // Invoke mode passes a null output, which drops events so that standard output carries only
    // the command's answer.
    if (!output_) return;
    std::string line = "{\"event\":";
    write_json_string(line, event);
    // The payload is already JSON text and goes in as it is; only the event name is escaped.
    line.append(",\"payload\":").append(payload).push_back('}');
    output_->write(line);
  }
  LineOutput* output_;
};

// Counts the commands whose answer has not arrived.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --count_;
    // Notifying under the lock keeps the waiter from returning while notify_all is still running.
    // That matters because the object lives on run_session's stack and is destroyed soon after
    // wait_zero returns.
    changed_.notify_all();
  }
  void wait_zero() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

struct Options {
  std::filesystem::path data_dir;
  std::string vault = "memory";
  TestHookFlags hooks;
  std::string mode;
  std::string command;
  std::string args = "{}";
};

// Flags have to come before the mode, since the loop stops at invoke or session. For "--data-dir d
// invoke foo {}" it stops with i = 4, so argv[4] is the command, argv[5] the JSON, and i ends
// equal to argc. Anything left over is refused.
std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto hook = take_test_hook_flag(argc, argv, i, o.hooks);
    if (!hook) return std::unexpected(hook.error());
    if (*hook) continue;
    // A flag given last, without its value, fails the i + 1 < argc test and is reported as an
    // unknown argument.
    if (arg == "--data-dir" && i + 1 < argc) {
      o.data_dir = argv[++i];
    } else if (arg == "--vault" && i + 1 < argc) {
      o.vault = argv[++i];
      if (o.vault != "memory" && o.vault != "keyring") return std::unexpected("--vault takes memory or keyring");
    } else if (arg == "invoke" || arg == "session") {
      o.mode = std::string(arg);
      ++i;
      break;
    } else {
      return std::unexpected("unknown argument: " + std::string(arg));
    }
  }
  if (o.data_dir.empty()) return std::unexpected("--data-dir is required");
  if (o.mode.empty()) return std::unexpected("name a mode: invoke or session");
  if (o.mode == "invoke") {
    if (i >= argc) return std::unexpected("invoke needs a command name");
    o.command = argv[i++];
    if (i < argc) o.args = argv[i++];
  }
  if (i < argc) return std::unexpected("unexpected argument: " + std::string(argv[i]));
  return o;
}

Result<std::filesystem::path> executable_dir() {
  std::error_code ec;
  // The link leads to the running program's own file, so the result depends neither on the working
  // folder nor on how argv[0] was written. It exists only where /proc does, as on Linux.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(app_error_from_io_error(ec));
  return exe.parent_path();
}

// json must already be valid JSON, as it is inserted unescaped. Sequence 3, command foo, success
// and {} give {"seq":3,"command":"foo","ok":true,"value":{}}.
std::string answer_line(std::size_t seq, std::string_view command, bool ok, const std::string& json) {
  std::string line = "{\"seq\":" + std::to_string(seq) + ",\"command\":";
  write_json_string(line, command);
  line.append(ok ? ",\"ok\":true,\"value\":" : ",\"ok\":false,\"error\":").append(json).push_back('}');
  return line;
}

// Returns a quoted JSON string, so it can be printed alone by run_invoke or placed as the error
// value in an answer line.
std::string unknown_command_text(std::string_view name) {
  std::string out;
  write_json_string(out, "unknown command `" + std::string(name) + "`");
  return out;
}

int run_invoke(const std::shared_ptr<AppState>& state, const Options& o) {
  std::promise<std::pair<bool, std::string>> answered;
  auto future = answered.get_future();
  CommandCall call;
  call.name = o.command;
  call.args = CommandArgs::from_text(o.args);
  call.state = state;
  call.reply = CommandReply([&answered](bool ok, std::string json) { answered.set_value({ok, std::move(json)}); });
  // A false return is taken to mean that no reply will come, so the function leaves here instead
  // of blocking on the future. After a real answer it returns at once and, unlike run_session,
  // does not wait for job tasks.
  if (!invoke_command(std::move(call))) {
    std::cout << unknown_command_text(o.command) << "\n";
    return 1;
  }
  auto [ok, json] = future.get();
  std::cout << json << "\n";
  return ok ? 0 : 1;
}

int run_session(const std::shared_ptr<AppState>& state, LineOutput& output) {
  Pending pending;
  std::size_t seq = 0;
  std::string line;
  // The next line is read without waiting for the previous answer, so answers may come out in a
  // different order; seq ties each to its input line.
  while (std::getline(std::cin, line)) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (rest.empty()) continue;
    // With foo {"a":1} the cut is at 3, giving the name foo and the rest as arguments. Without a
    // blank, cut is npos, the whole line is the name and the arguments stay {}.
    const std::size_t cut = rest.find_first_of(" \t");
    std::string name(rest.substr(0, cut));
    std::string args = "{}";
    if (cut != std::string_view::npos) {
      std::string_view json = rest.substr(cut);
      while (!json.empty() && (json.front() == ' ' || json.front() == '\t')) json.remove_prefix(1);
      if (!json.empty()) args = std::string(json);
    }
    const std::size_t n = ++seq;
    // Counted before dispatch, because the reply may run before invoke_command returns and the
    // unsigned count must not drop below zero.
    pending.add();
    CommandCall call;
    call.name = name;
    call.args = CommandArgs::from_text(std::move(args));
    call.state = state;
    // n and name are copied, as the loop moves on before the answer may arrive. The line is
    // written before done(), so once wait_zero returns every answer has been printed.
    call.reply = CommandReply([&output, &pending, n, name](bool ok, std::string json) {
      output.write(answer_line(n, name, ok, json));
      pending.done();
    });
    if (!invoke_command(std::move(call))) {
      output.write(answer_line(n, name, false, unknown_command_text(name)));
      // Balances the add() above for a command that gets no reply; without it wait_zero would
      // never return.
      pending.done();
    }
  }
  // Every command has answered, so every job task it started has been
  // started; each prints its events before it ends, so when none is left
  // every event is out. Jobs whose card was deleted count the same.
  pending.wait_zero();
  state->orchestrator->running_job_tasks().wait_until_none();
  return 0;
}

}  // namespace

int run_harness(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "vantoro-harness: " << options.error() << "\n" << kUsage;
    return 2;
  }
  const Options& o = *options;
  apply_test_hook_flags(o.hooks);

  // Outlive every task: never destroyed (the process ends without running
  // destructors).
  auto* output = new LineOutput();
  const bool session = o.mode == "session";

  SetupEnvironment env;
  env.app_data_dir = [dir = o.data_dir]() -> Result<std::filesystem::path> {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(dir, ec);
    if (ec) return fail(app_error_from_io_error(ec));
    return absolute;
  };
  env.resource_dir = executable_dir;
  // With keyring, open_vault keeps the value SetupEnvironment gives it. The memory choice still
  // builds a KeyringVault and replaces only the backend beneath it.
  if (o.vault == "memory") {
    env.open_vault = [](const std::filesystem::path& dir) -> Result<std::shared_ptr<SecretVault>> {
      auto vault = KeyringVault::from_parts(dir, std::make_shared<MemoryKeyringBackend>(), remove_legacy_vault_dir);
      if (!vault) return fail(std::move(vault.error()));
      return std::shared_ptr<SecretVault>(std::move(*vault));
    };
  }
  env.notifier = std::make_shared<HarnessNotifier>(session ? output : nullptr);
  if (o.hooks.poll_interval) env.poll_interval = *o.hooks.poll_interval;

  auto state = setup_app(std::move(env));
  if (!state) {
    std::cerr << state.error() << "\n";
    return 3;
  }
  return session ? run_session(*state, *output) : run_invoke(*state, o);
}

}  // namespace vantoro
