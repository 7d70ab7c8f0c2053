/*
 * Starts the desktop shell and connects it to the command handlers. run takes the test flags,
 * fills a builder with setup, dispatcher and window hook, and hands it over to the shell. A
 * request then passes through dispatch_shell_command to invoke_command, and its answer comes back
 * through the captured responder; the notifier sends events to the page as JSON text. The AppState
 * registered during setup is looked up by type for each known command.
 */
#include "lib/shell_app.hpp"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <iostream>

#include "lib/app_state.hpp"
#include "lib/desktop_actions.hpp"
#include "lib/dispatcher.hpp"
#include "lib/events.hpp"
#include "lib/setup.hpp"
#include "lib/startup_flags.hpp"
#include "model/json_writer.hpp"
#include "model/payloads.hpp"

namespace vantoro {

// The result of emit is dropped, so a failed delivery is not reported to the code that changed the
// card.
void ShellEventNotifier::card_updated(const ResultCard& card) {
  (void)app_.emit(kCardUpdatedEvent, to_json_text(card));
}

void ShellEventNotifier::history_cover_added(const HistoryCoverAddedPayload& payload) {
  (void)app_.emit(kHistoryCoverAddedEvent, to_json_text(payload));
}

namespace {

// Test builds: "ready <ns>" on standard output when the first bootstrap_studio
// has been answered, for the start-up benchmark.
std::atomic<bool> g_report_ready{false};

void report_ready_once() {
  static std::atomic<bool> reported{false};
  // exchange returns the old value, so exactly one caller gets past this line, even when replies
  // arrive on several threads.
  if (reported.exchange(true)) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication: 2 s and 5 ns print as 2000000005. The flush
  // matters when output goes to a pipe, where the line would otherwise stay in the buffer.
  std::printf("ready %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

// False means that the name is unknown; the request is then still untouched, because its argument
// text is moved out only after this check.
bool dispatch_shell_command(shell::CommandRequest& request) {
  if (find_command(request.name) == nullptr) return false;
  const bool report = g_report_ready.load() && request.name == "bootstrap_studio";
  CommandCall call;
  call.name = request.name;
  call.args = CommandArgs::from_text(std::move(request.args_text));
  call.state = request.app.state<AppState>();
  call.origin = std::make_shared<ShellCommandOrigin>(request.app, request.window);
  call.reply = CommandReply([responder = request.responder, report](bool ok, std::string json) mutable {
    if (ok) {
      responder.resolve(std::move(json));
    } else {
      responder.reject(std::move(json));
    }
    // Comes after the answer has been handed over, and for a rejection as well as a success.
    if (report) report_ready_once();
  });
  return invoke_command(std::move(call));
}

void run(int argc, char** argv) {
  TestHookFlags hooks;
  for (int i = 1; i < argc; ++i) {
    auto taken = take_test_hook_flag(argc, argv, i, hooks);
    if (!taken) {
      std::cerr << "vantoro-studio: " << taken.error() << "\n";
      exit_process_now(2);
    }
  }
  apply_test_hook_flags(hooks);
  // Must be set before the shell runs, since the dispatcher reads it for each known command.
  g_report_ready.store(hooks.report_ready);

  shell::ShellBuilder builder;
  builder.setup = [hooks](shell::App& app) -> std::expected<void, std::string> {
    SetupEnvironment env;
    env.app_data_dir = [app]() { return app.app_data_dir(); };
    env.resource_dir = [app]() { return app.resource_dir(); };
    env.notifier = std::make_shared<ShellEventNotifier>(app);
    // The desktop actions of the window: dropped-file imports, file dialogs,
    // export, clipboard, drag-out and fullscreen.
    env.desktop = make_shell_desktop_actions(app);
    // Without the flag, the interval that SetupEnvironment starts with stays in force.
    if (hooks.poll_interval) env.poll_interval = *hooks.poll_interval;
    env.register_state = [app](const std::shared_ptr<AppState>& state) { return app.manage<AppState>(state); };
    auto state = setup_app(std::move(env));
    if (!state) return std::unexpected(state.error());
    return {};
  };
  builder.dispatcher = dispatch_shell_command;
  // Native file drops: the dropped-path allow-list and the
  // "vantoro://native-file-drop" event.
  builder.window_events = handle_window_event;
  exit_process_now(shell::run_app(argc, argv, std::move(builder)));
}

}  // namespace vantoro
