/*
 * Builds the desktop shell's fixed configuration and can run that build on a separate thread with
 * a larger stack. build_app_context fills an AppContext section by section; the package version is
 * parsed from the identity's version text, and the permission authority is made from the command
 * groups and the granted part of them. build_app_context_on_thread hands a ThreadJob to the new
 * thread, which leaves a result or a failure text in it. The context keeps only a pointer to the
 * embedded assets, so these must outlive it.
 */
#include "context/app_context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>

namespace vantoro::context {

// Cuts at the first two dots and takes all the rest as the third part. For "0.1.2" the parts start
// at positions 0, 2 and 4. A lone "0" passes, while "01" and the empty part in "1..2" are refused.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  v.text = std::string(text);
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.', pos) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view part = text.substr(pos, end - pos);
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (ec != std::errc{} || ptr != part.data() + part.size()) return std::nullopt;
    pos = end + 1;
  }
  return v;
}

std::string UpdaterSettings::to_json() const {
  // Every value is a fixed ASCII text without quotes or backslashes.
  std::string out = "{\"endpoints\":[";
  // The comma goes before every entry but the first, so endpoints a and b give ["a","b"] and an
  // empty list gives [].
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (i) out += ",";
    out += "\"" + endpoints[i] + "\"";
  }
  out += "],\"pubkey\":\"" + pubkey + "\",\"windows\":{\"installMode\":\"" + windows_install_mode + "\"}}";
  return out;
}

PermissionAuthority::PermissionAuthority(std::vector<PermissionSet> sets, std::vector<std::string> granted,
                                         std::string window)
    : sets_(std::move(sets)), granted_(std::move(granted)), window_(std::move(window)) {
  // Reads the member, because the parameter has been moved from by now. The set drops duplicates,
  // while granted_ keeps the list as given.
  lookup_.insert(granted_.begin(), granted_.end());
}

// Both names must match exactly; there are no wildcards. A default-constructed authority has an
// empty lookup and so refuses everything.
bool PermissionAuthority::allows(std::string_view window_label, std::string_view command) const {
  if (window_label != window_) return false;
  return lookup_.contains(std::string(command));
}

namespace {

// Group "path" with the name "join" gives the identifier "path:default" and the command
// "path.join". Sets are later chosen by the first form, and allows() compares the second.
PermissionSet make_set(std::string group, std::string description, std::initializer_list<const char*> names) {
  PermissionSet set;
  set.identifier = group + ":default";
  set.description = std::move(description);
  for (const char* n : names) set.commands.push_back(group + "." + n);
  return set;
}

// Listing a command here does not grant it; build_app_context picks the granted sets by
// identifier. A new group stays refused until its prefix joins kCore or its identifier joins that
// choice.
std::vector<PermissionSet> command_groups() {
  std::vector<PermissionSet> g;
  g.push_back(make_set("app",
                       "Read the application's name, identifier, version and bundle kind, the shell's version "
                       "and whether several windows are supported; register and remove listeners.",
                       {"version", "name", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
                        "register_listener", "remove_listener"}));
  g.push_back(make_set("dialog", "Show a message box, an open dialog and a save dialog.", {"message", "open", "save"}));
  g.push_back(make_set("event", "Listen, stop listening, emit, emit to one target.",
                       {"listen", "unlisten", "emit", "emit_to"}));
  g.push_back(make_set("image", "Make images from bytes or a path and read their pixels and size.",
                       {"new", "from_bytes", "from_path", "rgba", "size"}));
  g.push_back(make_set("menu", "Create, read and change menus and menu items, pop them up, set the menus.",
                       {"new",
                        "append",
                        "prepend",
                        "insert",
                        "remove",
                        "remove_at",
                        "items",
                        "get",
                        "popup",
                        "create_default",
                        "set_as_app_menu",
                        "set_as_window_menu",
                        "set_as_windows_menu",
                        "set_as_help_menu",
                        "text",
                        "set_text",
                        "is_enabled",
                        "set_enabled",
                        "set_accelerator",
                        "is_checked",
                        "set_checked",
                        "set_icon"}));
  g.push_back(
      make_set("path", "Path-text operations and the shell's known folders.",
               {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}));
  g.push_back(make_set("process", "Restart the process.", {"restart"}));
  g.push_back(make_set("resources", "Close a resource handle.", {"close"}));
  g.push_back(make_set("opener", "Open a web address with the system.", {"open_url"}));
  g.push_back(make_set(
      "tray", "Create, change and remove tray icons and their menus.",
      {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
       "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click", "set_icon_with_as_template"}));
  g.push_back(make_set("updater", "Check for an update, download, install, download and install.",
                       {"check", "download", "install", "download_and_install"}));
  g.push_back(make_set("webview", "List the web views, read their position and size, toggle developer tools.",
                       {"get_all_webviews", "webview_position", "webview_size", "toggle_devtools"}));
  g.push_back(make_set("window", "Queries of the window's and the monitors' state, and the maximize toggle.",
                       {"get_all_windows",
                        "scale_factor",
                        "inner_position",
                        "outer_position",
                        "inner_size",
                        "outer_size",
                        "is_fullscreen",
                        "is_minimized",
                        "is_maximized",
                        "is_focused",
                        "is_decorated",
                        "is_resizable",
                        "is_maximizable",
                        "is_minimizable",
                        "is_closable",
                        "is_visible",
                        "is_enabled",
                        "is_always_on_top",
                        "is_on_all_workspaces",
                        "is_content_protected",
                        "title",
                        "theme",
                        "current_monitor",
                        "primary_monitor",
                        "monitor_from_point",
                        "available_monitors",
                        "cursor_position",
                        "toggle_maximize"}));
  // The umbrella set of the nine core groups.
  PermissionSet core;
  core.identifier = "core:default";
  core.description = "The default sets of the core groups.";
  for (const auto& set : g) {
    // The trailing colon makes each prefix cover the whole group name, so a group called "windows"
    // would not be taken in by "window:".
    static const char* kCore[] = {
        "app:", "event:", "image:", "menu:", "path:", "resources:", "tray:", "webview:", "window:"};
    for (const char* prefix : kCore) {
      if (set.identifier.starts_with(prefix))
        core.commands.insert(core.commands.end(), set.commands.begin(), set.commands.end());
    }
  }
  // Appended only after the loop, since growing g during the iteration would invalidate the loop's
  // iterators.
  g.push_back(std::move(core));
  return g;
}

}  // namespace

AppContext build_app_context(const EmbeddedAssets& assets) {
  AppContext c;
  // 1. Identity.
  c.identity.product_name = "Vantoro";
  c.identity.version = "0.1.2";
  c.identity.identifier = "com.vantoro.studio";
  c.identity.package_name = "vantoro";
  c.identity.authors = "Vantoro Studio";
  c.identity.description = "Vantoro - Short-video viral cover AI infinite-canvas desktop studio";

  // 2. The one window.
  c.window.label = "main";
  c.window.page = "index.html";
  c.window.title = "Vantoro";
  c.window.width = 1440;
  c.window.height = 900;
  c.window.min_width = 1120;
  c.window.min_height = 720;

  // 3. Security: the page's policy and the asset scope. Commands travel through
  // the web view's script message channel, not through a fetchable protocol, so
  // connect-src needs no source besides the page's own origin; the asset scheme
  // is served under its own scheme only.
  c.security.content_security_policy = "default-src 'self'; img-src 'self' " + std::string(kAssetScheme) +
                                       ": blob: data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
                                       "connect-src 'self'";
  c.security.asset_protocol_enabled = true;
  c.security.asset_scope = {ScopeBase::AppData, ScopeBase::Resource};

  // 4. Build-time settings.
  c.build.dev_url = "http://localhost:1420/";
  c.build.frontend_dist = "../dist";
  c.build.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};

  // 5. Updater. The endpoint's host lies under ".invalid", which never
  // resolves: an unreleased build finds no update. The public key belongs to a
  // key pair whose secret half was discarded; a release replaces both.
  c.updater.endpoints = {"https://updates.vantoro.invalid/latest.json"};
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODk0NDNDN0E2RDQ0QjgyNApSV1FrdUVSdGVqeEVpVDBpcytMVHdrV2d2"
      "a3lVaWtBRlNvYnord1NMbEFyVTJ2dGlvc2xJTWxJaAo=";
  c.updater.windows_install_mode = "passive";

  // 6. Package information.
  c.package.name = "Vantoro";
  // Parsing the identity's text keeps both version fields in step. A value such as "0.2" would
  // throw below, since three parts are required.
  auto version = parse_semantic_version(c.identity.version);
  if (!version) throw std::runtime_error("the fixed version does not parse");
  c.package.version = *version;
  c.package.authors = c.identity.authors;
  c.package.description = c.identity.description;
  c.package.crate_name = c.identity.package_name;

  // 7-8. Permission descriptions and the resolved grant: the core umbrella set,
  // the dialog and updater default sets, opening with the system and restart.
  std::vector<PermissionSet> sets = command_groups();
  std::vector<std::string> granted;
  // The core set brings in nine groups and the other four identifiers add one each, so all
  // thirteen groups are granted with no command twice. Adding "menu:default" here would only
  // repeat what core already holds.
  for (const auto& set : sets) {
    if (set.identifier == "core:default" || set.identifier == "dialog:default" || set.identifier == "updater:default" ||
        set.identifier == "opener:default" || set.identifier == "process:default") {
      granted.insert(granted.end(), set.commands.begin(), set.commands.end());
    }
  }
  // The granted list holds copies of the strings, so moving the sets leaves it intact. Taking the
  // label from the window section keeps the grant tied to that window if it is renamed.
  c.permissions = PermissionAuthority(std::move(sets), std::move(granted), c.window.label);

  // 9. Assemble.
  c.assets = &assets;
  return c;
}

namespace {

// Shared by two threads without a lock: the starter fills the pointers before pthread_create and
// reads the result and the failure only after pthread_join. That wait also keeps the job and
// everything it points to alive while the thread runs.
struct ThreadJob {
  const EmbeddedAssets* assets;
  const ContextBuilder* builder;
  std::optional<AppContext> result;
  std::string failure;
};

// Catches whatever the builder throws and stores it as text, because an exception leaving a
// thread's start function would end the whole process.
void* context_thread_body(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result = (*job->builder)(*job->assets);
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

// The caller blocks until the builder has finished, so the thread provides stack space, not
// concurrency. An empty builder throws when called and so comes back as a failure text too.
std::expected<AppContext, std::string> build_app_context_on_thread(const EmbeddedAssets& assets,
                                                                   const ContextBuilder& builder) {
  ThreadJob job{&assets, &builder, std::nullopt, {}};
  pthread_attr_t attr;
  // The pthread calls return their error number instead of setting errno, so rc is what strerror
  // needs.
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  }
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread_body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)));
  // Linux allows 15 characters for a thread name, and this has 11. The call must precede the join,
  // which ends the handle's validity.
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    return std::unexpected("the generated application context failed during its creation: " + job.failure);
  }
  return std::move(*job.result);
}

}  // namespace vantoro::context
