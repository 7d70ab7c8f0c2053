#pragma once
// The fixed application configuration the desktop shell starts with: who the
// application is, its one window, the page's security policy, the local files
// the page may load through the asset protocol, the shell commands the page
// may call, and the updater's settings. Compiled in; nothing is read at run
// time, and the same program always builds the same context.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "context/embedded_assets.hpp"

namespace vantoro::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string text;  // "0.1.2"
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers without leading zeros; nothing else.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

struct Identity {
  std::string product_name;  // "Vantoro"
  std::string version;       // "0.1.2"
  std::string identifier;    // "com.vantoro.studio": names the data folder and the credential service
  std::string package_name;  // "vantoro"
  std::string authors;
  std::string description;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string page;   // "index.html"
  std::string title;  // "Vantoro"
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> max_width;  // none
  std::optional<int> max_height;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool javascript_enabled = true;
};

// One pattern of the asset scope: every file at any depth below a folder that
// the shell resolves at run time.
enum class ScopeBase : std::uint8_t { AppData, Resource };

struct SecurityConfig {
  std::string content_security_policy;
  bool asset_protocol_enabled = true;
  std::vector<ScopeBase> asset_scope;  // AppData then Resource
};

struct BuildConfig {
  std::string dev_url;        // "http://localhost:1420/"
  std::string frontend_dist;  // "../dist"
  std::vector<std::string> icons;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one https address ending "/latest.json"
  std::string pubkey;                  // base64 of a two-line minisign public-key file
  std::string windows_install_mode;    // "passive"
  // The same settings as the JSON object keyed "updater" in the plug-in settings.
  std::string to_json() const;
};

struct PackageInfo {
  std::string name;  // "Vantoro"
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string crate_name;  // "vantoro"
};

// One group of the shell's own commands and the set of it that is granted by default.
struct PermissionSet {
  std::string identifier;  // e.g. "window:default"
  std::string description;
  std::vector<std::string> commands;  // full names, "window.inner_size"
};

// Which shell commands the page may call. One grant, for the window "main" and
// the local page; no deny list, no scopes.
class PermissionAuthority {
 public:
  PermissionAuthority() = default;
  PermissionAuthority(std::vector<PermissionSet> sets, std::vector<std::string> granted, std::string window);

  // True when `command` (a full name) is granted to the window `window_label`.
  bool allows(std::string_view window_label, std::string_view command) const;
  const std::vector<PermissionSet>& sets() const { return sets_; }
  const std::vector<std::string>& granted() const { return granted_; }
  const std::string& window() const { return window_; }

 private:
  std::vector<PermissionSet> sets_;
  std::vector<std::string> granted_;
  std::unordered_set<std::string> lookup_;
  std::string window_;
};

struct AppContext {
  Identity identity;
  WindowConfig window;
  SecurityConfig security;
  BuildConfig build;
  UpdaterSettings updater;
  PackageInfo package;
  PermissionAuthority permissions;
  const EmbeddedAssets* assets = nullptr;
};

// The app scheme serving the embedded table, the page's origin, and the asset
// scheme serving local files inside the asset scope.
inline constexpr std::string_view kAppScheme = "vantoro";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "vantoro://app";
inline constexpr std::string_view kAssetScheme = "vantoro-asset";
inline constexpr std::string_view kAssetHost = "localhost";

// Builds the configuration. Reads nothing from the disk, the environment or the
// network. Every value is fixed, so it has no error path: it throws only when
// memory runs out or a fixed value does not parse, which the thread below turns
// into its failure.
AppContext build_app_context(const EmbeddedAssets& assets);

using ContextBuilder = std::function<AppContext(const EmbeddedAssets&)>;

// Runs `builder` (normally `build_app_context`) on a thread of its own with an
// 8 MiB stack and returns its result; on failure a text saying what went wrong
// (the thread could not be created, or building ended abnormally).
std::expected<AppContext, std::string> build_app_context_on_thread(const EmbeddedAssets& assets,
                                                                   const ContextBuilder& builder = build_app_context);

inline constexpr std::size_t kContextThreadStack = 8u * 1024u * 1024u;
inline constexpr int kContextFailureExitCode = 101;

}  // namespace vantoro::context
