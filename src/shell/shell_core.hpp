#pragma once
// Internal state of the shell shared by its translation units.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "context/app_context.hpp"
#include "model/command_args.hpp"
#include "shell/shell.hpp"

namespace vantoro::shell {

struct DragTracking {
  GdkDragContext* context = nullptr;  // the native file drag being tracked
  bool entered = false;               // "enter" was reported
  bool pending_enter = false;         // waiting for the paths of "enter"
  bool dropping = false;
  double x = 0;
  double y = 0;
  guint leave_source = 0;
};

struct ShellCore : std::enable_shared_from_this<ShellCore> {
  context::AppContext context;
  ShellBuilder builder;
  bool automation = false;

  std::thread::id ui_thread;
  std::atomic<bool> alive{false};
  std::atomic<int> scale_factor{1};  // kept current by the UI thread

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;

  // A random token known only to the bridge script of the top frame; every
  // message must carry it.
  std::string token;

  // Event listeners of the current page load: event name → listener ids.
  std::mutex listeners_mutex;
  std::map<std::string, std::set<std::int64_t>> listeners;

  std::mutex states_mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states;

  // For restart: the executable and the arguments the process started with.
  std::string exe_path;
  std::vector<std::string> argv;

  DragTracking drag;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread; }
  Status post(std::function<void()> task);
  std::vector<std::filesystem::path> asset_scope_roots() const;
  Result<std::filesystem::path> app_data_dir() const;
  Result<std::filesystem::path> resource_dir() const;
  // Delivers an event to the page when it has a listener for it (UI thread).
  void deliver_event(const std::string& event, const std::string& payload_json);
};

struct ReplyState {
  std::shared_ptr<ShellCore> core;
  WebKitScriptMessageReply* reply = nullptr;  // owned; released on the UI thread
  JSCContext* js = nullptr;                   // owned; released on the UI thread
  std::string command;
  std::atomic<bool> answered{false};
  ~ReplyState();
  // Sends "1"+json or "0"+json to the page once.
  void send(bool ok, std::string json);
};

// Reads a required argument of a shell operation with the commands' argument
// reader; answers its refusal text (missing key, wrong type) and gives nothing
// when the argument is missing or of another type.
template <typename T>
std::optional<T> required_operation_arg(const nlohmann::json& args, const std::string& key,
                                        const std::string& operation, Responder& responder) {
  ArgReader reader(operation, CommandArgs::from_value(args));
  T value = reader.read<T>(key);
  if (reader.refused()) {
    responder.reject_text(reader.refusal_text());
    return std::nullopt;
  }
  return value;
}

// The shell's own commands ("group.name"): grant check, then the command.
void run_shell_command(ShellCore& core, const std::string& name, const nlohmann::json& args, Responder responder);

// JSON text of a string value.
std::string json_string(std::string_view text);

}  // namespace vantoro::shell
