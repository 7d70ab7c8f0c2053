/*
 * Runs the application's GTK window around one WebKit view, serves the page through custom URI
 * schemes, and carries commands from the page to the back end and events the other way. run_app
 * makes one ShellCore, which the App and Window handles share and the GTK callbacks receive as a
 * plain pointer. A command enters at on_script_message, goes to a handler, and its answer returns
 * through Responder and ReplyState; an event goes from App::emit to deliver_event. Both return
 * paths use ShellCore::post, which moves work from other threads to the UI thread.
 */
#include "shell/shell.hpp"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "shell/asset_scope.hpp"
#include "shell/bridge_script.hpp"
#include "shell/rendering.hpp"
#include "shell/shell_core.hpp"

namespace vantoro::shell {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers

std::string json_string(std::string_view text) {
  // Bytes that are not valid UTF-8 become the replacement character instead of making dump throw,
  // so a text from the system can be quoted as it comes. The result carries its own quotes: a"b
  // becomes "a\"b".
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// On the UI thread the task has finished when this returns; from another thread success means that
// it is queued, and the window may still close before it runs. Tasks that use the window or the
// view therefore check the pointer again.
Status ShellCore::post(std::function<void()> task) {
  if (!alive.load()) return fail(AppError::storage("the window is closed"));
  if (on_ui_thread()) {
    task();
    return {};
  }
  // A C callback takes a single pointer, so the task moves to the heap. The destroy notify frees
  // it when the source goes, whether or not it ran.
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return {};
}

// Joins the names without creating the folder; a caller that writes there has to make it first.
Result<fs::path> ShellCore::app_data_dir() const {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return fail(AppError::storage("no user data folder"));
  return fs::path(base) / context.identity.identifier;
}

// exe_path is empty when read_exe_path could not read the link, and a failure is better than a
// path relative to the working folder.
Result<fs::path> ShellCore::resource_dir() const {
  if (exe_path.empty()) return fail(AppError::storage("the executable's folder is unknown"));
  return fs::path(exe_path).parent_path();
}

// Worked out anew for each asset request, so a folder that did not exist at startup counts from
// the first request after it is made. Until then fs::canonical fails and the root is left out.
std::vector<fs::path> ShellCore::asset_scope_roots() const {
  std::vector<fs::path> roots;
  for (auto base : context.security.asset_scope) {
    auto dir = base == context::ScopeBase::AppData ? app_data_dir() : resource_dir();
    if (!dir) continue;
    std::error_code ec;
    fs::path canonical = fs::canonical(*dir, ec);
    if (!ec) roots.push_back(canonical);
  }
  return roots;
}

// Must run on the UI thread, which App::emit arranges through post. An event that nobody in the
// page listens to costs no call into the web process.
void ShellCore::deliver_event(const std::string& event, const std::string& payload_json) {
  if (view == nullptr) return;
  {
    // The lock covers the lookup alone and is released before WebKit is called.
    std::lock_guard lock(listeners_mutex);
    auto it = listeners.find(event);
    if (it == listeners.end() || it->second.empty()) return;
  }
  // Name and payload travel as arguments of the function rather than as part of its source, so
  // quotes or line breaks in them cannot change the script. The payload arrives as a string of
  // JSON text, not as an object.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", event.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  GVariant* args = g_variant_dict_end(&dict);
  static constexpr const char* kBody =
      "const bridge = window.__VANTORO_INTERNALS__; return bridge ? bridge.deliver(name, payload) : false;";
  webkit_web_view_call_async_javascript_function(
      view, kBody, -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        // The outcome is collected just to release it: an event that fails in the page is dropped
        // and the sender does not hear of it.
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        g_clear_error(&error);
      },
      nullptr);
}

// ---------------------------------------------------------------------------
// Replies

ReplyState::~ReplyState() {
  // Reached when the last Responder is gone. Without this answer the page would wait forever for a
  // command whose handler dropped it.
  if (!answered.load()) send(false, json_string("command `" + command + "` ended without an answer"));
}

void ReplyState::send(bool ok, std::string json) {
  // The exchange lets the first answer win, even when two threads answer at once; later ones do
  // nothing.
  if (answered.exchange(true)) return;
  // The task gets its own copies of the pointers because it may run after this object is
  // destroyed, as it does when the destructor sends from another thread.
  WebKitScriptMessageReply* r = reply;
  JSCContext* ctx = js;
  reply = nullptr;
  js = nullptr;
  // One character in front of the JSON tells success from failure: a result of {"a":2} is sent as
  // 1{"a":2}, an error text "no" as 0"no".
  std::string text = (ok ? "1" : "0") + std::move(json);
  auto deliver = [r, ctx, text = std::move(text)]() {
    // JavaScript values belong to the UI thread, so the value is made inside the task, and the
    // references taken in on_script_message are given back there too.
    JSCValue* value = jsc_value_new_string(ctx, text.c_str());
    webkit_script_message_reply_return_value(r, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(r);
    g_object_unref(ctx);
  };
  if (!core || !core->post(deliver)) {
    // The shell has ended: nothing can be answered any more; the reply
    // objects go with the process.
  }
}

void Responder::resolve(std::string result_json) {
  if (state_) state_->send(true, std::move(result_json));
}
void Responder::reject(std::string error_json) {
  if (state_) state_->send(false, std::move(error_json));
}
void Responder::reject_text(std::string_view text) { reject(json_string(text)); }
// A Responder without a state counts as answered, since there is nobody left to reply to.
bool Responder::answered() const { return !state_ || state_->answered.load(); }

const nlohmann::json& CommandRequest::args() const {
  // Parsed at the first use and kept. Malformed text does not throw: it gives nlohmann's discarded
  // value, which a handler has to tell from an object before it reads fields.
  if (!parsed_) parsed_ = nlohmann::json::parse(args_text, nullptr, false);
  return *parsed_;
}

// ---------------------------------------------------------------------------
// Window and App handles

std::string Window::label() const { return core_ ? core_->context.window.label : std::string(); }

// Reads the stored number instead of asking GTK, so it can be called from any thread; build_window
// and the scale-factor signal keep it current.
Result<double> Window::scale_factor() const {
  if (!core_ || !core_->alive.load()) return fail(AppError::storage("the window is closed"));
  return static_cast<double>(core_->scale_factor.load());
}

Status Window::set_fullscreen(bool fullscreen) const {
  if (!core_) return fail(AppError::storage("the window is closed"));
  auto core = core_;
  return core->post([core, fullscreen] {
    // The window can be destroyed between the queueing and the run, after post has made its own
    // check.
    if (!core->window) return;
    if (fullscreen)
      gtk_window_fullscreen(GTK_WINDOW(core->window));
    else
      gtk_window_unfullscreen(GTK_WINDOW(core->window));
  });
}

// Null once the window is destroyed, because the destroy handler clears the pointer. Use the
// result on the UI thread, and do not keep it across a return to the main loop.
GtkWindow* Window::gtk_window() const { return core_ && core_->window ? GTK_WINDOW(core_->window) : nullptr; }
WebKitWebView* Window::web_view() const { return core_ ? core_->view : nullptr; }
App Window::app() const { return App(core_); }

Status App::emit(std::string_view event, std::string payload_json) const {
  if (!core_) return fail(AppError::storage("the window is closed"));
  auto core = core_;
  // The name is copied because the caller's string_view may point to text that is gone by the time
  // the task runs.
  return core->post(
      [core, name = std::string(event), payload = std::move(payload_json)] { core->deliver_event(name, payload); });
}

Status App::run_on_ui_thread(std::function<void()> task) const {
  if (!core_) return fail(AppError::storage("the shell has ended"));
  return core_->post(std::move(task));
}

bool App::on_ui_thread() const { return core_ && core_->on_ui_thread(); }
Result<fs::path> App::app_data_dir() const {
  if (!core_) return fail(AppError::storage("the shell has ended"));
  return core_->app_data_dir();
}
Result<fs::path> App::resource_dir() const {
  if (!core_) return fail(AppError::storage("the shell has ended"));
  return core_->resource_dir();
}
Window App::main_window() const { return Window(core_); }
const context::AppContext& App::context() const { return core_->context; }

// The first value stored for a type stays: a second one is refused with false and does not replace
// it. The handle must hold a core here.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
  std::lock_guard lock(core_->states_mutex);
  return core_->states.emplace(type, std::move(value)).second;
}

// Null when nothing was stored for the type. The shared pointer keeps the value alive after the
// lock is released.
std::shared_ptr<void> App::state_erased(std::type_index type) const {
  std::lock_guard lock(core_->states_mutex);
  auto it = core_->states.find(type);
  return it == core_->states.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Schemes

namespace {

// Hands the string's buffer to GLib without copying it. The string is moved to the heap first and
// its data pointer taken afterwards, because a short string keeps its characters inside the object
// itself.
GBytes* bytes_from_string(std::string data) {
  auto* owned = new std::string(std::move(data));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

// Answers with an empty body. The app scheme passes its policy so that its error responses carry
// it too; the asset scheme passes null and sends no extra headers.
void finish_with_status(WebKitURISchemeRequest* request, int status, const char* reason, const std::string* csp) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  if (csp) {
    // The response takes over the headers, which is why they are not freed here.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(empty);
}

// A request without a usable key gets 403, and a key the embedded table does not hold gets 404.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  const std::string& csp = core->context.security.content_security_policy;
  auto key = app_asset_key(webkit_uri_scheme_request_get_uri(request));
  if (!key) return finish_with_status(request, 403, "Forbidden", &csp);
  auto bytes = core->context.assets->table.read(*key);
  if (!bytes) return finish_with_status(request, 404, "Not Found", &csp);
  std::string type(context::content_type_for_path(*key));
  // Taken before the move below, which empties the buffer.
  gint64 size = static_cast<gint64>(bytes->size());
  GBytes* gbytes = bytes_from_string(std::move(*bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  // The stream holds its own reference, so the bytes live until WebKit has finished reading.
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The ENCODED flag leaves percent escapes as they are, so resolve_asset_request gets the path as
  // the page wrote it: %2F is still three characters here and not yet a slash.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return finish_with_status(request, 400, "Bad Request", nullptr);
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string raw_path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  g_uri_unref(parsed);
  if (host != context::kAssetHost) return finish_with_status(request, 403, "Forbidden", nullptr);
  auto resolved = resolve_asset_request(raw_path, core->asset_scope_roots());
  if (!resolved) {
    // NotFound becomes 404; any other reason for a refusal becomes 403.
    bool missing = resolved.error().kind == AppErrorKind::NotFound;
    return finish_with_status(request, missing ? 404 : 403, missing ? "Not Found" : "Forbidden", nullptr);
  }
  // Open the canonical path without following a link put there since, and
  // serve only a regular file.
  int fd = ::open(resolved->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // fstat asks the open descriptor and not the path, so type and size belong to the very file that
  // is served. O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then
  // turns away.
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return finish_with_status(request, 404, "Not Found", nullptr);
  }
  // TRUE passes the descriptor to the stream, which closes it; it must not be closed here as well.
  GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(st.st_size));
  std::string type(context::content_type_for_path(resolved->string()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---------------------------------------------------------------------------
// The command bridge

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  // Only the page of our own origin in the window's web view talks to the
  // back end; the token proves the message comes from the bridge script of
  // the top frame.
  const char* page_uri = webkit_web_view_get_uri(core->view);
  if (!jsc_value_is_string(message) || page_uri == nullptr || !is_app_origin_uri(page_uri)) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }
  char* raw = jsc_value_to_string(message);
  std::string_view text(raw);
  auto newline = text.find('\n');
  // A message is a header line and then the arguments, for example {"t":"…","c":"save"}, a line
  // break, and {"id":7}. The arguments are kept as text and parsed when a handler first asks for
  // them.
  nlohmann::json header = nlohmann::json::parse(text.substr(0, newline), nullptr, false);
  // Without a line break the whole message is the header and the arguments are an empty object.
  // The copy is needed because `text` points into `raw`, which is freed next.
  std::string args_text = newline == std::string_view::npos ? "{}" : std::string(text.substr(newline + 1));
  g_free(raw);
  const nlohmann::json* token = header.is_object() && header.contains("t") ? &header["t"] : nullptr;
  // The order of the tests matters: get_ref throws on a value that is not a string, and
  // sodium_memcmp reads as many bytes as it is told, so type and length are settled first. Its
  // running time does not depend on where the tokens differ.
  if (token == nullptr || !token->is_string() || token->get_ref<const std::string&>().size() != core->token.size() ||
      sodium_memcmp(token->get_ref<const std::string&>().data(), core->token.data(), core->token.size()) != 0 ||
      !header.contains("c") || !header["c"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }

  auto state = std::make_shared<ReplyState>();
  state->core = core->shared_from_this();
  // WebKit's own references may end with this callback, while an answer can come much later, so
  // the reply and its context are kept until ReplyState::send releases them.
  state->reply = webkit_script_message_reply_ref(reply);
  state->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  state->command = header["c"].get<std::string>();

  CommandRequest request;
  request.name = state->command;
  request.args_text = std::move(args_text);
  request.window_label = core->context.window.label;
  request.app = App(state->core);
  request.window = Window(state->core);
  request.responder = Responder(state);
  // From here on the request's responder and its copies alone keep the state alive. With this
  // reference left in place, a command dropped by its handler would not be noticed before the
  // function ends.
  state.reset();

  // Nothing may be thrown into WebKit's C callback: a failure that escapes a
  // handler becomes the call's refusal text.
  try {
    // A dot in the name marks a command of the shell itself; names without one go to the
    // application's dispatcher.
    if (request.name.find('.') != std::string::npos) {
      run_shell_command(*core, request.name, request.args(), std::move(request.responder));
      return TRUE;
    }
    bool handled = core->builder.dispatcher ? core->builder.dispatcher(request) : false;
    // A handler that returned true may still answer later through a copy of the responder, so
    // silence is an error just for a command that nobody took.
    if (!handled && !request.responder.answered()) {
      request.responder.reject_text("unknown command `" + request.name + "`");
    }
  } catch (const std::exception& e) {
    // If the handler had answered before it threw, this has no effect, since the first answer
    // stands.
    request.responder.reject_text("command `" + request.name + "` failed: " + e.what());
  } catch (...) {
    request.responder.reject_text("command `" + request.name + "` failed");
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Navigation and windows

void open_with_system(const std::string& uri) {
  GError* error = nullptr;
  // When the system has no program for the address, the click simply does nothing.
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) g_clear_error(&error);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are let through before the cast below, which fits the navigation and
  // new-window kinds but not this one.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  // A request for a new window does not pass this test even for our own origin, and ends in the
  // refusal below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving the page's origin is refused; a web link the user followed opens
  // in the system's browser instead.
  if (is_external_web_url(uri) && webkit_navigation_action_is_user_gesture(action)) open_with_system(uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null tells WebKit that no view is made, so a script that opens a window gets none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* core = static_cast<ShellCore*>(data);
  // Listeners belong to the document that registered them. A new load starts with none, and
  // deliver_event drops events until the new page has registered its own.
  std::lock_guard lock(core->listeners_mutex);
  core->listeners.clear();
}

gboolean on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // Brings the page back after its process ended. The reload starts a load, so on_load_changed
  // clears the listeners of the lost page.
  webkit_web_view_reload(view);
  return FALSE;
}

// ---------------------------------------------------------------------------
// Native file drags

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// GTK knows the source widget just for drags that began in this process, so null means that the
// drag comes from another application.
bool is_native_file_drag(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // a drag inside the page
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

void report_drag(ShellCore* core, DragPhase phase, std::vector<fs::path> paths) {
  if (!core->builder.window_events) return;
  WindowEvent event;
  event.phase = phase;
  if (phase != DragPhase::Leave) {
    // GTK gives logical pixels and the event carries physical ones: x = 100 at scale 2 is reported
    // as 200. A Leave has no position, since the tracking is already reset by then.
    double scale = core->scale_factor.load();
    if (scale <= 0) scale = 1;
    event.physical_x = core->drag.x * scale;
    event.physical_y = core->drag.y * scale;
  }
  event.paths = std::move(paths);
  try {
    core->builder.window_events(Window(core->shared_from_this()), event);
  } catch (...) {
    // A failing handler loses this one event, never the window.
  }
}

// Called at the end of a drag, when another one takes its place, and when the window is destroyed.
// The pending idle source must go too, or it would later act on a drag that is no longer tracked.
void reset_drag(ShellCore* core) {
  if (core->drag.leave_source) g_source_remove(core->drag.leave_source);
  if (core->drag.context) g_object_unref(core->drag.context);
  core->drag = DragTracking{};
}

// Tracks one drag through its stages: pending_enter while the file list is on its way, entered
// once it has arrived, dropping after the release. FALSE leaves drags that are not files from
// outside to the web view's own handling.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  if (!is_native_file_drag(context)) return FALSE;
  if (core->drag.context != context) {
    reset_drag(core);
    // The reference keeps the context's address from being reused, so comparing pointers stays a
    // reliable way to recognise the drag.
    core->drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    core->drag.pending_enter = true;
    core->drag.x = x;
    core->drag.y = y;
    // Enter is reported when the list arrives in on_drag_data_received, so that it can name the
    // files. Motions before that update the position and report nothing.
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    // The pointer is back before the idle callback ran, so the leave did not count.
    if (core->drag.leave_source) {
      g_source_remove(core->drag.leave_source);
      core->drag.leave_source = 0;
    }
    core->drag.x = x;
    core->drag.y = y;
    if (core->drag.entered) report_drag(core, DragPhase::Over, {});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  if (core->drag.context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends "leave" right before "drop" too: decide once the loop is idle.
  if (core->drag.leave_source == 0) {
    core->drag.leave_source = g_idle_add(
        [](gpointer d) -> gboolean {
          auto* c = static_cast<ShellCore*>(d);
          // Cleared first because reset_drag would otherwise remove the source that is running now
          // and is about to remove itself through its return value.
          c->drag.leave_source = 0;
          if (!c->drag.dropping) {
            // Read before the reset wipes it. A drag that left before its file list came was never
            // announced, so it gets no Leave either.
            bool entered = c->drag.entered;
            reset_drag(c);
            if (entered) report_drag(c, DragPhase::Leave, {});
          }
          return G_SOURCE_REMOVE;
        },
        core);
  }
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  if (core->drag.context != context) return FALSE;
  // This cancels the leave that GTK sent just before the drop; left pending, it could reset the
  // drag while the data is still on its way.
  if (core->drag.leave_source) {
    g_source_remove(core->drag.leave_source);
    core->drag.leave_source = 0;
  }
  // Set before the data is requested, because on_drag_data_received looks at it to tell a drop
  // from an enter.
  core->drag.dropping = true;
  core->drag.x = x;
  core->drag.y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  if (core->drag.context != context) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<fs::path> paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u) {
      // Entries that are not local files give null and are skipped, so the list can end up empty.
      // Escapes are decoded: a%20b.png becomes "a b.png".
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.emplace_back(file);
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  // The drop is tested first. If the button is released before the Enter list has arrived, that
  // answer is reported as Drop without an Enter, and the answer to the second request is ignored
  // because the context has been reset.
  if (core->drag.dropping) {
    report_drag(core, DragPhase::Drop, std::move(paths));
    // Success is TRUE and delete is FALSE: the source application keeps its files. This comes
    // before reset_drag, which gives up our reference to the context.
    gtk_drag_finish(context, TRUE, FALSE, time);
    reset_drag(core);
  } else if (core->drag.pending_enter) {
    core->drag.pending_enter = false;
    core->drag.entered = true;
    report_drag(core, DragPhase::Enter, std::move(paths));
  }
}

// ---------------------------------------------------------------------------
// Automation

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  // The automation session drives the window's existing view instead of getting a new one.
  return static_cast<ShellCore*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* core = static_cast<ShellCore*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core->context.identity.product_name.c_str());
  const auto& v = core->context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), core);
}

// ---------------------------------------------------------------------------
// Building the window

std::string random_token() {
  // 32 random bytes become 64 hex digits, and the array has one more place for the terminator.
  // libsodium must be initialised before this. Hex digits need no escaping inside the bridge
  // script.
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  char hex[sizeof raw * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return std::string(hex);
}

// An empty string stands for failure, and resource_dir turns it into an error.
std::string read_exe_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// The schemes, the script and the settings are prepared before the view, which takes them when it
// is created. The callbacks hold &core as a plain pointer, so the core must outlive the main loop;
// run_app keeps it until after gtk_main.
void build_window(ShellCore& core) {
  const auto& w = core.context.window;
  core.web_context = webkit_web_context_new();
  // One page that never navigates: no memory cache of pages and resources, so that the decoded
  // pixels of an image no longer shown (the full-size file a small box was scaled from) are let go.
  webkit_web_context_set_cache_model(core.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.web_context);
  for (const char* scheme : {context::kAppScheme.data(), context::kAssetScheme.data()}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(core.web_context, context::kAppScheme.data(), serve_app_scheme, &core,
                                         nullptr);
  // With the protocol switched off the scheme has no handler at all, rather than one that refuses.
  if (core.context.security.asset_protocol_enabled) {
    webkit_web_context_register_uri_scheme(core.web_context, context::kAssetScheme.data(), serve_asset_scheme, &core,
                                           nullptr);
  }
  if (core.automation) {
    webkit_web_context_set_automation_allowed(core.web_context, TRUE);
    g_signal_connect(core.web_context, "automation-started", G_CALLBACK(on_automation_started), &core);
  }

  core.content_manager = webkit_user_content_manager_new();
  std::string script = bridge_script(core.token);
  std::string origin_pattern = std::string(context::kAppOrigin) + "/*";
  const gchar* allow[] = {origin_pattern.c_str(), nullptr};
  // The script carries the token, so it goes into the top frame alone and only for pages of the
  // application's origin. Running at document start puts the bridge in place before the page's own
  // scripts.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(core.content_manager, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(core.content_manager, kMessageChannel,
                                                                         nullptr);
  // The signal's detail has to be the name the handler was registered under, or on_script_message
  // would not be called.
  std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(core.content_manager, signal.c_str(), G_CALLBACK(on_script_message), &core);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, w.javascript_enabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // The context, the content manager and the automation flag can be set at construction only,
  // hence g_object_new with properties instead of setters afterwards.
  core.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context,
                                           "user-content-manager", core.content_manager, "settings", settings,
                                           "is-controlled-by-automation", core.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(core.view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
  g_signal_connect(core.view, "create", G_CALLBACK(on_create), &core);
  g_signal_connect(core.view, "load-changed", G_CALLBACK(on_load_changed), &core);
  g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &core);
  // Without these handlers a file dragged onto the window is left to WebKit's own behaviour.
  if (w.drag_drop_enabled) {
    g_signal_connect(core.view, "drag-motion", G_CALLBACK(on_drag_motion), &core);
    g_signal_connect(core.view, "drag-leave", G_CALLBACK(on_drag_leave), &core);
    g_signal_connect(core.view, "drag-drop", G_CALLBACK(on_drag_drop), &core);
    g_signal_connect(core.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &core);
  }

  core.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(core.window);
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_default_size(win, w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  // The mask names the minimum size alone, so the zeros in the other fields of the hints are
  // ignored.
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_decorated(win, w.decorations);
  gtk_window_set_deletable(win, w.closable);
  gtk_window_set_keep_above(win, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, w.skip_taskbar);
  gtk_window_set_accept_focus(win, w.focusable);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(core.view));
  // The signal below reports changes, not the starting value, so that is stored here.
  core.scale_factor.store(gtk_widget_get_scale_factor(core.window));
  g_signal_connect(core.window, "notify::scale-factor", G_CALLBACK(+[](GObject* obj, GParamSpec*, gpointer data) {
                     static_cast<ShellCore*>(data)->scale_factor.store(gtk_widget_get_scale_factor(GTK_WIDGET(obj)));
                   }),
                   &core);
  g_signal_connect(core.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<ShellCore*>(data);
                     // Cleared first, so that post refuses new work while the window is being
                     // taken down. The null pointers then stop tasks that were queued earlier, and
                     // leaving the main loop lets run_app return.
                     c->alive.store(false);
                     reset_drag(c);
                     c->window = nullptr;
                     c->view = nullptr;
                     gtk_main_quit();
                   }),
                   &core);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entry

int run_app(int argc, char** argv, ShellBuilder builder, const context::EmbeddedAssets& assets) {
  // WebKit's CPU renderer where OpenGL would run in software; before any
  // thread of ours or of GTK runs, since it changes the environment.
  apply_rendering(choose_rendering(read_graphics_machine()));
  auto built = context::build_app_context_on_thread(assets, builder.context_builder);
  // A broken configuration has an exit code of its own; the later failures return 1.
  if (!built) {
    std::cerr << built.error() << "\n";
    return kConfigFailureExit;
  }
  // A negative result is the failure; libsodium returns 1 when it was already initialised. This
  // has to come before random_token.
  if (sodium_init() < 0) {
    std::cerr << "error while setting up the application: the random source is unavailable\n";
    return 1;
  }

  // It has to be owned by a shared pointer, because the callbacks make their handles with
  // shared_from_this.
  auto core = std::make_shared<ShellCore>();
  core->context = std::move(*built);
  core->builder = std::move(builder);
  // Copied, and searched for the automation flag below, before gtk_init_check, which removes the
  // options it recognises from argc and argv.
  core->argv.assign(argv, argv + argc);
  core->exe_path = read_exe_path();
  core->token = random_token();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) core->automation = true;
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::cerr << "error while setting up the application: cannot open the display\n";
    return 1;
  }
  g_set_prgname(core->context.identity.identifier.c_str());
  g_set_application_name(core->context.identity.product_name.c_str());
  // The thread id and the alive flag are set before setup runs, so tasks it posts from this thread
  // are carried out at once instead of being refused.
  core->ui_thread = std::this_thread::get_id();
  core->alive.store(true);

  build_window(*core);
  gtk_widget_show_all(core->window);
  gtk_widget_grab_focus(GTK_WIDGET(core->view));

  // Runs before the page is loaded, so values that setup stores through the App are there when the
  // first command arrives. On failure the program ends without entering the main loop.
  if (core->builder.setup) {
    App app(core);
    auto setup = core->builder.setup(app);
    if (!setup) {
      std::cerr << setup.error() << "\n";
      return 1;
    }
  }

  std::string start = std::string(context::kAppOrigin) + "/" + core->context.window.page;
  webkit_web_view_load_uri(core->view, start.c_str());
  gtk_main();
  // Covers a main loop that ended without the window being destroyed: threads that still hold a
  // handle get an error from post instead of queueing work that would never run.
  core->alive.store(false);
  return 0;
}

}  // namespace vantoro::shell
