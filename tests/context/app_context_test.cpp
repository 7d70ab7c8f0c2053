/*
 * Checks the application context built from the embedded assets: its fixed values, the updater
 * settings, the commands granted to the window and the way it is built on a thread of its own.
 * Most tests build a fresh context and compare it with literal values, so a deliberate change of a
 * setting has to be made here as well. The last two pass their own builder function to the
 * threaded variant, one to observe the thread it runs on and one to fail inside it.
 */
#include "context/app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <set>
#include <string>

namespace vantoro::context {
namespace {

// Collects six bits per character and writes a byte as soon as eight are there; bits is the number
// held beyond the next full byte, starting at -8. For "TWE=": T and W give 1238 with bits 4, and
// 1238 >> 4 is 77, "M"; E gives 79236 with bits 2, whose low byte after the shift is 97, "a"; "="
// ends it. A character outside the alphabet, a line break included, yields "<invalid>".
std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    if (c == '=') break;
    auto pos = chars.find(c);
    if (pos == std::string::npos) return "<invalid>";
    val = (val << 6) + static_cast<int>(pos);
    bits += 6;
    if (bits >= 0) {
      // The mask drops the bits of bytes already written, which stay in val above the current one.
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

TEST(AppContext, FixedValues) {
  AppContext c = build_app_context(embedded_assets());
  EXPECT_EQ(c.identity.product_name, "Vantoro");
  EXPECT_EQ(c.identity.identifier, "com.vantoro.studio");
  EXPECT_EQ(c.package.version, (SemanticVersion{0, 1, 2, "0.1.2"}));
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Vantoro");
  EXPECT_EQ(c.window.page, "index.html");
  EXPECT_EQ(std::pair(c.window.width, c.window.height), std::pair(1440, 900));
  EXPECT_EQ(std::pair(c.window.min_width, c.window.min_height), std::pair(1120, 720));
  EXPECT_FALSE(c.window.max_width.has_value());
  EXPECT_TRUE(c.window.resizable && c.window.decorations && c.window.drag_drop_enabled);
  EXPECT_FALSE(c.window.fullscreen || c.window.maximized || c.window.zoom_hotkeys_enabled);
  EXPECT_EQ(c.security.content_security_policy,
            "default-src 'self'; img-src 'self' vantoro-asset: blob: data:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; connect-src 'self'");
  // Compared as a vector, so the order of the two folders counts too.
  EXPECT_EQ(c.security.asset_scope, (std::vector<ScopeBase>{ScopeBase::AppData, ScopeBase::Resource}));
  // Compared by address: the context refers to the caller's assets and holds no copy, so they must
  // outlive it.
  EXPECT_EQ(c.assets, &embedded_assets());
}

TEST(AppContext, UpdaterSettings) {
  AppContext c = build_app_context(embedded_assets());
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& endpoint = c.updater.endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  // An unreleased build's endpoint must never resolve.
  std::string host = endpoint.substr(8, endpoint.find('/', 8) - 8);
  EXPECT_TRUE(host.ends_with(".invalid")) << host;
  EXPECT_EQ(c.updater.windows_install_mode, "passive");

  // A base64 text of 152 characters holding a two-line minisign public-key
  // file whose key line is "Ed" + 8-byte key id + 32-byte key.
  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  // Base64 is applied twice: the setting decodes to the key file, and the key line inside that
  // file is base64 again.
  std::string file = base64_decode(c.updater.pubkey);
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: "));
  ASSERT_TRUE(file.ends_with("\n"));
  // Takes the second line without its final line break, which base64_decode would refuse. With 10
  // characters and the first break at 4, it starts at 5 and takes 4, leaving out the break at 9.
  std::string key = base64_decode(file.substr(nl + 1, file.size() - nl - 2));
  EXPECT_EQ(key.size(), 42u);
  EXPECT_TRUE(key.starts_with("Ed"));
  // The whole text is compared, so key order and the absence of blanks are fixed as well.
  EXPECT_EQ(c.updater.to_json(), "{\"endpoints\":[\"" + endpoint + "\"],\"pubkey\":\"" + c.updater.pubkey +
                                     "\",\"windows\":{\"installMode\":\"passive\"}}");
}

TEST(AppContext, GrantHoldsExactlyTheDefaultSets) {
  AppContext c = build_app_context(embedded_assets());
  const auto& granted = c.permissions.granted();
  EXPECT_EQ(granted.size(), 101u);
  // A set drops duplicates, so an equal count shows that the 101 names differ.
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), 101u) << "no command twice";
  // The 13 groups with their sizes.
  std::map<std::string, int> per_group;
  // The group is the part before the first dot: "window.inner_size" counts for "window". The sizes
  // below add up to 101.
  for (const auto& name : granted) per_group[name.substr(0, name.find('.'))]++;
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8},
                                                   {"dialog", 3},
                                                   {"event", 4},
                                                   {"image", 5},
                                                   {"menu", 22},
                                                   {"path", 8},
                                                   {"process", 1},
                                                   {"resources", 1},
                                                   {"opener", 1},
                                                   {"tray", 12},
                                                   {"updater", 4},
                                                   {"webview", 4},
                                                   {"window", 28}}));
}

// A grant is for one window label and one exact command name. The refused cases include commands
// whose group has other granted members, such as process.exit beside process.restart, and names
// that differ by case or a trailing blank.
TEST(AppContext, PermissionChecks) {
  AppContext c = build_app_context(embedded_assets());
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      {"main", "app.version", true},
      {"main", "event.listen", true},
      {"main", "process.restart", true},
      {"main", "updater.check", true},
      {"main", "updater.download_and_install", true},
      {"main", "opener.open_url", true},
      {"main", "window.toggle_maximize", true},
      {"main", "window.inner_size", true},
      {"main", "process.exit", false},
      {"main", "window.set_size", false},
      {"main", "window.set_fullscreen", false},
      {"main", "window.close", false},
      {"main", "window.hide", false},
      {"main", "shell.execute", false},
      {"main", "App.version", false},
      {"main", "app.version ", false},
      {"other", "app.version", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.permissions.allows(k.window, k.command), k.allowed) << k.window << " " << k.command;
  }
}

// Accepts exactly three numbers separated by dots. A leading zero, a missing or empty part, a
// fourth part and a letter are refused.
TEST(AppContext, SemanticVersionParsing) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"0.1.2", true},   {"10.20.30", true}, {"1.2", false}, {"1.2.3.4", false},
               {"01.2.3", false}, {"1.2.x", false},   {"", false},    {"1..3", false}};
  for (const auto& k : cases) EXPECT_EQ(parse_semantic_version(k.text).has_value(), k.ok) << k.text;
  EXPECT_EQ(parse_semantic_version("10.20.30")->minor, 20u);
}

// The builder runs on the new thread and stores what it sees in locals of the test; they are
// checked after the call has returned its result.
TEST(AppContext, BuiltOnItsOwnThreadWithAnEightMebibyteStack) {
  std::size_t seen_stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  auto result = build_app_context_on_thread(embedded_assets(), [&](const EmbeddedAssets& a) {
    pthread_attr_t attr;
    // A glibc extension that reads the attributes of a running thread, here the stack size it
    // really got. The attribute object must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen_stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(caller, pthread_self());
    return build_app_context(a);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->window.label, "main");
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(seen_stack, 8u * 1024u * 1024u);
}

TEST(AppContext, AbnormalEndOfBuildingIsAFailure) {
  // The return type is spelled out because a body that only throws would be deduced as void. An
  // exception leaving a thread's entry function ends the process, so it has to be caught on that
  // thread and turned into the error checked below.
  auto result = build_app_context_on_thread(embedded_assets(), [](const EmbeddedAssets&) -> AppContext {
    throw std::runtime_error("a fixed value does not parse");
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("failed during its creation"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace vantoro::context
