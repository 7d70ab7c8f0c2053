// The shell's own commands, called by the page as "group.name". Each call is
// first checked against the fixed grant of the window; a command outside it is
// refused without running.
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "shell/asset_scope.hpp"
#include "shell/shell_core.hpp"
#include "shell/updater_commands.hpp"

namespace vantoro::shell {

namespace {

using json = nlohmann::json;

// On a missing key or a wrong type the refusal has already gone out through the responder, so a
// caller that gets nullopt must return without answering again.
std::optional<std::string> string_arg(const json& args, const std::string& key, const std::string& command,
                                      Responder& responder) {
  return required_operation_arg<std::string>(args, key, command, responder);
}

// Same contract as string_arg; ids are read as 64-bit values because core.listeners stores them
// that way.
std::optional<std::int64_t> integer_arg(const json& args, const std::string& key, const std::string& command,
                                        Responder& responder) {
  return required_operation_arg<std::int64_t>(args, key, command, responder);
}

// An absent payload becomes JSON null, so listeners still get valid JSON.
std::string payload_text(const json& args) {
  if (!args.is_object() || !args.contains("payload")) return "null";
  // Without the replace handler, dump throws on a string that is not valid UTF-8; with it, bad
  // bytes turn into the replacement character.
  return args["payload"].dump(-1, ' ', false, json::error_handler_t::replace);
}

// A widget has no GdkWindow until it is realized; in that case, or with no window at all, each
// state reads as false.
bool window_state(ShellCore& core, GdkWindowState flag) {
  GdkWindow* gdk = core.window ? gtk_widget_get_window(core.window) : nullptr;
  return gdk && (gdk_window_get_state(gdk) & flag) != 0;
}

// GTK sizes are logical pixels and the page gets physical ones: 1280 x 800 at scale 2 gives
// {"height":1600,"width":2560}.
std::string size_json(int width, int height, int scale) {
  return json{{"width", width * scale}, {"height", height * scale}}.dump();
}

void restart_process(ShellCore& core) {
  // Started after the answer went out, from the main loop: replace this
  // process by a fresh start of the same program with the same arguments.
  std::vector<char*> args;
  // The pointers refer into core.argv's own strings, so that vector must stay unchanged until
  // execv has run; execv also needs the closing null entry.
  for (auto& a : core.argv) args.push_back(a.data());
  args.push_back(nullptr);
  // The fallback needs core.argv to hold at least one entry.
  std::string exe = core.exe_path.empty() ? core.argv.front() : core.exe_path;
  ::execv(exe.c_str(), args.data());
  // Reached only when execv failed, since a successful call does not return; the running program
  // then simply carries on.
  std::cerr << "restart failed: " << std::strerror(errno) << "\n";
}

}  // namespace

// Must run on the UI thread, because it calls GTK directly and delivers events. Each branch that
// matches answers and returns, so a new command has to do the same or it falls through to the
// refusal at the end.
void run_shell_command(ShellCore& core, const std::string& name, const json& args, Responder responder) {
  const auto& window = core.context.window.label;
  if (!core.context.permissions.allows(window, name)) {
    responder.reject_text("command `" + name + "` is not allowed for window `" + window + "`");
    return;
  }
  const auto& id = core.context.identity;

  if (name == "app.version") return responder.resolve(json_string(id.version));
  if (name == "app.name") return responder.resolve(json_string(id.product_name));
  if (name == "app.identifier") return responder.resolve(json_string(id.identifier));

  // The id comes from the page and is sent back as the result: handler 7 answers "7", and the page
  // later passes 7 as eventId to unlisten. Registering the same id twice has no further effect
  // because the ids form a set.
  if (name == "event.listen") {
    auto event = string_arg(args, "event", name, responder);
    if (!event) return;
    auto handler = integer_arg(args, "handler", name, responder);
    if (!handler) return;
    std::lock_guard lock(core.listeners_mutex);
    core.listeners[*event].insert(*handler);
    return responder.resolve(std::to_string(*handler));
  }
  if (name == "event.unlisten") {
    auto event = string_arg(args, "event", name, responder);
    if (!event) return;
    auto listener = integer_arg(args, "eventId", name, responder);
    if (!listener) return;
    std::lock_guard lock(core.listeners_mutex);
    auto it = core.listeners.find(*event);
    // Removing an unknown event or id is not an error and still answers null. Dropping the empty
    // set keeps only events with a listener in the map.
    if (it != core.listeners.end()) {
      it->second.erase(*listener);
      if (it->second.empty()) core.listeners.erase(it);
    }
    return responder.resolve("null");
  }
  if (name == "event.emit" || name == "event.emit_to") {
    if (name == "event.emit_to") {
      auto target = string_arg(args, "target", name, responder);
      if (!target) return;
      // There is just one window, so an event meant for another label is dropped and the call
      // still succeeds.
      if (*target != window) return responder.resolve("null");
    }
    auto event = string_arg(args, "event", name, responder);
    if (!event) return;
    core.deliver_event(*event, payload_text(args));
    return responder.resolve("null");
  }

  if (name == "opener.open_url") {
    auto url = string_arg(args, "url", name, responder);
    if (!url) return;
    // Checked before the launch because GIO picks a handler for whatever scheme the address
    // carries, file: included.
    if (!is_external_web_url(*url)) return responder.reject_text("only http and https addresses can be opened");
    // The address goes to the system's handler as one argument; no shell
    // is involved.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
      // The message is copied first, since g_clear_error frees it.
      std::string text = error ? error->message : "unknown failure";
      g_clear_error(&error);
      return responder.reject_text("cannot open the address: " + text);
    }
    return responder.resolve("null");
  }

  // The answer is sent before the restart is queued, because execv wipes out the process and with
  // it a reply not yet delivered. The low-priority idle source lets pending main loop work go
  // first. The heap-held shared_ptr keeps the core alive until then, and the destroy callback
  // frees it when the source is removed.
  if (name == "process.restart") {
    responder.resolve("null");
    auto self = core.shared_from_this();
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) -> gboolean {
          restart_process(**static_cast<std::shared_ptr<ShellCore>*>(data));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<ShellCore>(self),
        [](gpointer data) { delete static_cast<std::shared_ptr<ShellCore>*>(data); });
    return;
  }

  // The responder is moved away here, so nothing after this call may use it.
  if (is_updater_command(name)) return run_updater_command(core, name, args, std::move(responder));

  // With no window, these names skip the block and end in the refusal below.
  if (name.starts_with("window.") && core.window) {
    GtkWindow* win = GTK_WINDOW(core.window);
    int scale = core.scale_factor.load();
    if (name == "window.title") return responder.resolve(json_string(gtk_window_get_title(win)));
    if (name == "window.scale_factor") return responder.resolve(std::to_string(scale));
    if (name == "window.inner_size") {
      int w = 0, h = 0;
      gtk_window_get_size(win, &w, &h);
      return responder.resolve(size_json(w, h, scale));
    }
    if (name == "window.outer_size") {
      GdkWindow* gdk = gtk_widget_get_window(core.window);
      GdkRectangle frame{};
      // Without a GdkWindow the frame stays zeroed and the answer is a size of 0 x 0.
      if (gdk) gdk_window_get_frame_extents(gdk, &frame);
      return responder.resolve(size_json(frame.width, frame.height, scale));
    }
    auto flag = [&](bool value) { responder.resolve(value ? "true" : "false"); };
    if (name == "window.is_fullscreen") return flag(window_state(core, GDK_WINDOW_STATE_FULLSCREEN));
    if (name == "window.is_maximized") return flag(window_state(core, GDK_WINDOW_STATE_MAXIMIZED));
    if (name == "window.is_minimized") return flag(window_state(core, GDK_WINDOW_STATE_ICONIFIED));
    if (name == "window.is_focused") return flag(gtk_window_is_active(win));
    if (name == "window.is_decorated") return flag(gtk_window_get_decorated(win));
    if (name == "window.is_resizable") return flag(gtk_window_get_resizable(win));
    if (name == "window.is_visible") return flag(gtk_widget_get_visible(core.window));
    // GTK only passes a request to the window manager, so null means the request was made, not
    // that the state has already changed.
    if (name == "window.toggle_maximize") {
      if (window_state(core, GDK_WINDOW_STATE_MAXIMIZED))
        gtk_window_unmaximize(win);
      else
        gtk_window_maximize(win);
      return responder.resolve("null");
    }
  }

  // Reached by names that the grant allows but no branch above handles.
  responder.reject_text("command `" + name + "` is not available in this shell");
}

}  // namespace vantoro::shell
