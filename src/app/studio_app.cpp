#include "app/studio_app.hpp"

#include <time.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "app/startup_flags.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/events.hpp"
#include "desktop/shell_desktop_actions.hpp"
#include "model/json_writer.hpp"
#include "model/payloads.hpp"

namespace vantoro {

void ShellEventNotifier::card_updated(const ResultCard& card) {
  (void)app_.emit(kCardUpdatedEvent, to_json_text(card));
}

void ShellEventNotifier::history_cover_added(const HistoryCoverAddedPayload& payload) {
  (void)app_.emit(kHistoryCoverAddedEvent, to_json_text(payload));
}

namespace {

// Test builds: "ready <ns>" on standard output when the first bootstrap_studio
// has been answered (--report-ready), or once the studio is drawn after it
// (--report-shown), for the start-up benchmarks.
std::atomic<bool> g_report_ready{false};
std::atomic<bool> g_report_shown{false};

void report_ready_once() {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::printf("ready %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

// Resolves once the page shows the studio: its top bar and, on the canvas,
// card nodes that all have their size (the canvas library keeps a node hidden
// until it is measured), then two animation frames so that it is painted.
// Polled by timer, not by animation frame: until the studio is there the
// frames are not what is being waited for.
constexpr const char* kStudioDrawnScript = R"js(
const drawn = () => {
  if (!document.querySelector('[data-testid="top-bar"]')) return false;
  const nodes = document.querySelectorAll('.react-flow__node');
  if (nodes.length === 0) return false;
  for (const n of nodes) if (n.style.visibility === 'hidden') return false;
  return true;
};
while (!drawn()) await new Promise((r) => setTimeout(r, 5));
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return true;
)js";

void report_when_studio_drawn(const shell::App& app) {
  (void)app.run_on_ui_thread([app]() {
    WebKitWebView* view = app.main_window().web_view();
    if (view == nullptr) return;
    webkit_web_view_call_async_javascript_function(
        view, kStudioDrawnScript, -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value != nullptr) {
            g_object_unref(value);
            report_ready_once();
          } else {
            std::fprintf(stderr, "vantoro-studio: the studio-drawn check failed: %s\n",
                         error != nullptr ? error->message : "no answer");
            if (error != nullptr) g_error_free(error);
          }
        },
        nullptr);
  });
}

// The back end's start-up (store, credential vault, orchestrator, job
// recovery) runs on a thread of its own while the window loads the page, so
// that neither waits for the other. The page's commands that arrive before
// it has finished wait here, in order, and are dispatched on the UI thread
// once it has.
struct StartupGate {
  std::mutex mutex;
  bool open = false;
  std::vector<shell::CommandRequest> waiting;
};

StartupGate& startup_gate() {
  static StartupGate gate;
  return gate;
}

void dispatch_now(shell::CommandRequest& request);

// On the UI thread, once the state is registered: the waiting commands, then
// every later one at once.
void open_startup_gate() {
  std::vector<shell::CommandRequest> waiting;
  {
    std::lock_guard lock(startup_gate().mutex);
    startup_gate().open = true;
    waiting.swap(startup_gate().waiting);
  }
  for (auto& request : waiting) dispatch_now(request);
}

}  // namespace

bool dispatch_shell_command(shell::CommandRequest& request) {
  if (find_command(request.name) == nullptr) return false;
  {
    std::lock_guard lock(startup_gate().mutex);
    if (!startup_gate().open) {
      startup_gate().waiting.push_back(std::move(request));
      return true;
    }
  }
  dispatch_now(request);
  return true;
}

namespace {

void dispatch_now(shell::CommandRequest& request) {
  const bool bootstrap = request.name == "bootstrap_studio";
  const bool report = g_report_ready.load() && bootstrap;
  const bool watch_shown = g_report_shown.load() && bootstrap;
  CommandCall call;
  call.name = request.name;
  call.args = CommandArgs::from_text(std::move(request.args_text));
  call.state = request.app.state<AppState>();
  call.origin = std::make_shared<ShellCommandOrigin>(request.app, request.window);
  call.reply = CommandReply(
      [responder = request.responder, report, watch_shown, app = request.app](bool ok, std::string json) mutable {
        if (ok) {
          responder.resolve(std::move(json));
        } else {
          responder.reject(std::move(json));
        }
        if (report) report_ready_once();
        if (watch_shown && ok) report_when_studio_drawn(app);
      });
  (void)invoke_command(std::move(call));
}

}  // namespace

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
  g_report_ready.store(hooks.report_ready);
  g_report_shown.store(hooks.report_shown);

  shell::ShellBuilder builder;
  builder.setup = [hooks](shell::App& app) -> std::expected<void, std::string> {
    SetupEnvironment env;
    env.app_data_dir = [app]() { return app.app_data_dir(); };
    env.resource_dir = [app]() { return app.resource_dir(); };
    env.notifier = std::make_shared<ShellEventNotifier>(app);
    // The desktop actions of the window: dropped-file imports, file dialogs,
    // export, clipboard, drag-out and fullscreen (made here, on the UI thread).
    env.desktop = make_shell_desktop_actions(app);
    if (hooks.poll_interval) env.poll_interval = *hooks.poll_interval;
    env.register_state = [app](const std::shared_ptr<AppState>& state) { return app.manage<AppState>(state); };
    // The rest runs beside the page's loading (see StartupGate). A fatal
    // failure ends the process with its text, as a failing setup hook does.
    std::thread([env = std::move(env), app, delay = hooks.startup_delay]() mutable {
      if (delay) std::this_thread::sleep_for(*delay);
      auto state = setup_app(std::move(env));
      if (!state) {
        std::cerr << state.error() << "\n";
        exit_process_now(1);
      }
      if (!app.run_on_ui_thread(open_startup_gate)) exit_process_now(0);
    }).detach();
    return {};
  };
  builder.dispatcher = dispatch_shell_command;
  // Native file drops: the dropped-path allow-list and the
  // "vantoro://native-file-drop" event.
  builder.window_events = handle_window_event;
  exit_process_now(shell::run_app(argc, argv, std::move(builder)));
}

}  // namespace vantoro
