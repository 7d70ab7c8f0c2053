#pragma once
// Our desktop web-view shell on GTK 3 + WebKitGTK: the one window "main", the
// command bridge between the page and the back end, events to the page, the
// app scheme (the embedded page) and the asset scheme (local files in scope),
// the shell's own commands behind the fixed grant, and native drag events.
//
// How the rest of the program plugs in:
//
//   shell::ShellBuilder builder;
//   builder.dispatcher = [](shell::CommandRequest& request) -> bool { ... };
//   builder.setup = [](shell::App& app) -> std::expected<void, std::string> { ... };
//   builder.window_events = [](const shell::Window& w, const shell::WindowEvent& e) { ... };
//   return shell::run_app(argc, argv, std::move(builder));
//
// The dispatcher gets every command of the page whose name has no "." (the
// application's own commands, which need no grant). It answers through the
// request's responder, at once or later from any thread, and returns false for
// a name it does not know (the shell then refuses the call). Names with a "."
// ("app.version", "event.listen", …) are the shell's own commands: checked
// against the grant, answered by the shell, never passed to the dispatcher.
//
// Page side (set before any page script runs, top frame of the page's own
// origin only), `window.__VANTORO__`:
//   isShell: true                       the "inside the shell" marker
//   invoke(cmd, args) → Promise         resolves with the JSON answer, rejects
//                                       with the error value as sent
//   listen(event, handler) → Promise<unlisten function>; handler({event, id, payload})
//   unlisten(event, id) → Promise
//   convertFileSrc(path) → "vantoro-asset://localhost/<encoded path>"
// Shell commands the page uses: "app.version", "app.name", "app.identifier",
// "opener.open_url" {url}, "process.restart", "updater.check",
// "updater.download_and_install", "resources.close" (the updater's, see
// shell/updater_commands.hpp), "event.listen" /
// "event.unlisten" (used by listen/unlisten), "event.emit" {event, payload}.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "context/app_context.hpp"
#include "error/app_error.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace vantoro::shell {

struct ShellCore;
struct ReplyState;

// Answers one command call of the page, once. Usable from any thread: the
// answer is handed to the UI thread. A responder dropped without an answer
// rejects the call with a plain text, so the page's promise never hangs.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::shared_ptr<ReplyState> state) : state_(std::move(state)) {}

  // `result_json`: the command's result as JSON text ("null" for none).
  void resolve(std::string result_json);
  // `error_json`: the error value as JSON text: an ErrorPayload object
  // ({"code":…,"message":…}) or a JSON string (a refusal text).
  void reject(std::string error_json);
  // Rejects with `text` as a JSON string.
  void reject_text(std::string_view text);
  bool answered() const;

 private:
  std::shared_ptr<ReplyState> state_;
};

// The window "main". Copies are cheap; every method may be called from any
// thread except gtk_window()/web_view(), which belong to the UI thread.
class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  std::string label() const;  // "main"
  // The window's scale factor (physical pixels per logical pixel), or a
  // failure when the window is gone.
  Result<double> scale_factor() const;
  // Asks the window to enter or leave fullscreen: applied at once on the UI
  // thread, else posted; does not wait. Fails only when the window is gone.
  Status set_fullscreen(bool fullscreen) const;
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const;
  // The application the window belongs to.
  class App app() const;

 private:
  std::shared_ptr<ShellCore> core_;
};

// The application handle: events, the UI thread, folders, the one registered
// state. Copies are cheap and usable from any thread.
class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  // Emits `event` to the page's listeners with `payload_json` (JSON text). The
  // payload travels as an argument of the page's delivery function, never as
  // script source. Fails only when the window is gone.
  Status emit(std::string_view event, std::string payload_json) const;

  // Runs `task` on the UI thread: at once when already there, else posted to
  // the GTK main loop. Fails only when the shell has ended.
  Status run_on_ui_thread(std::function<void()> task) const;
  bool on_ui_thread() const;

  // $XDG_DATA_HOME/<identifier> (not created here).
  Result<std::filesystem::path> app_data_dir() const;
  // The folder of the running executable.
  Result<std::filesystem::path> resource_dir() const;

  Window main_window() const;
  const context::AppContext& context() const;

  // The one registered state of type T: registering a second value of the
  // same type keeps the first and answers false.
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_erased(std::type_index(typeid(T))));
  }

 private:
  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> state_erased(std::type_index type) const;
  std::shared_ptr<ShellCore> core_;
};

// One command call of the page.
struct CommandRequest {
  std::string name;          // matched exactly
  std::string args_text;     // the argument object's JSON text as the page sent it ("{}" for none)
  std::string window_label;  // "main"
  App app;
  Window window;
  Responder responder;

  // `args_text` parsed (once, on first use); a discarded value
  // (is_discarded()) when it is not JSON. Commands that carry large `bytes`
  // read `args_text` themselves instead.
  const nlohmann::json& args() const;

 private:
  mutable std::optional<nlohmann::json> parsed_;
};

// Answers the application's own commands. Returns false for an unknown name
// (leaving the responder alone); true when it answered or will answer.
using Dispatcher = std::function<bool(CommandRequest& request)>;

// Runs once on the UI thread after the window exists and before any command
// or window event is delivered. A failure text ends start-up: it is written to
// standard error and `run_app` answers 1.
using SetupHook = std::function<std::expected<void, std::string>(App& app)>;

enum class DragPhase { Enter, Over, Drop, Leave };

// A native drag of files from the system over the window. The position is in
// physical pixels of the window's client area (logical × scale factor);
// "leave" carries no position. `paths` for Enter and Drop only.
struct WindowEvent {
  DragPhase phase = DragPhase::Leave;
  double physical_x = -1;
  double physical_y = -1;
  std::vector<std::filesystem::path> paths;
};
using WindowEventHandler = std::function<void(const Window& window, const WindowEvent& event)>;

struct ShellBuilder {
  Dispatcher dispatcher;
  SetupHook setup;
  WindowEventHandler window_events;
  // Test builds: replaces the configuration builder (to check the failure path).
  context::ContextBuilder context_builder = context::build_app_context;
};

// Exit code when the application configuration cannot be built.
inline constexpr int kConfigFailureExit = context::kContextFailureExitCode;

// The program's entry: builds the configuration on its 8 MiB thread (exit
// code 101 with a message on failure), creates the window, runs the setup
// hook, loads the page and runs the GTK main loop until the window closes.
// `--automation` lets WebKitWebDriver drive the window (off by default).
// Answers the process exit code.
int run_app(int argc, char** argv, ShellBuilder builder,
            const context::EmbeddedAssets& assets = context::embedded_assets());

}  // namespace vantoro::shell
