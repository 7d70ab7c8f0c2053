/*
 * Compares the asset table compiled into the program with the files on disk it was made from, and
 * checks lookup, decompression and content types. The expected set comes from walking the page and
 * builtin folders at run time, so added or renamed files need no change here, but a build older
 * than the folders fails. Other tests look into the embedded page itself, since its scripts and
 * style sheets must be found in the same table.
 */
#include "context/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "workspace/library/seed.hpp"

namespace vantoro::context {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string and
// no error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the build must have embedded: every file of the page folder and of the
// builtin folder, by its key.
std::map<std::string, fs::path> expected_files() {
  std::map<std::string, fs::path> out;
  auto add = [&](const fs::path& root, const std::string& prefix) {
    // A missing folder adds nothing; the test that uses the map asserts that it is not empty.
    if (!fs::is_directory(root)) return;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      // Only the file's own name is tested for a leading dot, so a plain file inside a dot folder
      // still counts.
      if (!e.is_regular_file() || e.path().filename().string().starts_with(".")) continue;
      // The key is the prefix and the path below the root with forward slashes: assets/a.js in the
      // page folder becomes "/assets/a.js". emplace keeps the first entry of a key, so on a clash
      // the page folder wins.
      out.emplace(prefix + fs::relative(e.path(), root).generic_string(), e.path());
    }
  };
  add(VANTORO_TEST_PAGE_DIR, "/");
  add(VANTORO_TEST_BUILTIN_DIR, "/builtin/");
  return out;
}

TEST(EmbeddedAssets, TableHoldsEveryFileWithItsExactBytes) {
  const auto& table = embedded_assets().table;
  auto expected = expected_files();
  // With no files at all the loop below would pass without checking anything.
  ASSERT_FALSE(expected.empty());
  // Equal counts, together with each expected key being found, show that the table holds nothing
  // extra.
  EXPECT_EQ(table.entries().size(), expected.size());
  for (const auto& [key, path] : expected) {
    auto bytes = table.read(key);
    ASSERT_TRUE(bytes.has_value()) << key;
    // Comparing inside EXPECT_TRUE prints the key on failure and not the full bytes of both files.
    EXPECT_TRUE(*bytes == read_file(path)) << key;
  }
  EXPECT_TRUE(table.find("/index.html") != nullptr);
  // Sorted, so that lookup by key finds every entry.
  for (std::size_t i = 1; i < table.entries().size(); ++i) {
    // Strictly less, so a key stored twice fails too.
    EXPECT_LT(table.entries()[i - 1].path, table.entries()[i].path);
  }
}

TEST(EmbeddedAssets, BuiltinCatalogsAreEmbedded) {
  // The page fetches the workflow catalog from its own origin; the back end's
  // compiled-in copy must be the same file.
  for (const char* name : {"workflows.json", "models.json"}) {
    fs::path file = fs::path(VANTORO_TEST_BUILTIN_DIR) / name;
    // Needed before the comparison, because read_file turns a missing file into an empty string.
    ASSERT_TRUE(fs::exists(file)) << file;
    auto bytes = embedded_assets().table.read(std::string("/builtin/") + name);
    ASSERT_TRUE(bytes.has_value()) << name;
    EXPECT_TRUE(*bytes == read_file(file)) << name;
  }
}

TEST(EmbeddedAssets, BackEndCatalogCopiesAreTheEmbeddedFiles) {
  // The store seeds from its own compiled-in copies; the page reads the
  // table's. Both must be the same bytes.
  struct Case {
    const char* key;
    std::string_view copy;
  } cases[] = {
      {"/builtin/templates.json", kBuiltinTemplatesJson},
      {"/builtin/logos.json", kBuiltinLogosJson},
  };
  for (const auto& k : cases) {
    auto bytes = embedded_assets().table.read(k.key);
    ASSERT_TRUE(bytes.has_value()) << k.key;
    EXPECT_TRUE(*bytes == k.copy) << k.key;
  }
}

// Every match of `pattern` in `text`, as the whole match.
std::vector<std::string> all_matches(const std::string& text, const std::regex& pattern) {
  // The iterator refers to both the text and the pattern, so both must live through the loop. The
  // matches are copied out and stay valid afterwards.
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) out.push_back(it->str());
  return out;
}

TEST(EmbeddedAssets, PageLoadsOneModuleScriptAndOneStyleSheetOfItsOwn) {
  // The window's policy admits scripts of the page's origin only and no inline script: the
  // page names one module script and one style sheet under /assets/, both in the table.
  const auto& table = embedded_assets().table;
  auto page = table.read("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string& html = *page;

  auto scripts = all_matches(html, std::regex("<script[^>]*>"));
  ASSERT_EQ(scripts.size(), 1u) << html;
  std::smatch m;
  // The captured path has the form of a table key and is looked up unchanged. The match refers
  // into scripts[0], so that string has to stay alive while m is read.
  ASSERT_TRUE(std::regex_search(scripts[0], m, std::regex("src=\"(/assets/[^\"]+\\.js)\""))) << scripts[0];
  EXPECT_NE(scripts[0].find("type=\"module\""), std::string::npos) << scripts[0];
  EXPECT_TRUE(table.find(m[1].str()) != nullptr) << m[1].str();
  // Finds a script tag followed by anything but "<". An empty element passes, while even a blank
  // or line break between the tags counts as inline.
  EXPECT_FALSE(std::regex_search(html, std::regex("<script[^>]*>[^<]"))) << "inline script";
  EXPECT_EQ(html.find("<style"), std::string::npos) << "inline style sheet";

  auto sheets = all_matches(html, std::regex("<link[^>]*rel=\"stylesheet\"[^>]*>"));
  ASSERT_EQ(sheets.size(), 1u) << html;
  ASSERT_TRUE(std::regex_search(sheets[0], m, std::regex("href=\"(/assets/[^\"]+\\.css)\""))) << sheets[0];
  EXPECT_TRUE(table.find(m[1].str()) != nullptr) << m[1].str();

  for (const char* part : {"lang=\"zh-CN\"", "data-theme=\"light\"", "<title>Vantoro</title>",
                           "href=\"/builtin/app-icon.png\"", "id=\"root\""}) {
    EXPECT_NE(html.find(part), std::string::npos) << part;
  }
  // Counts over the whole table, so a script or style sheet that the page does not name, such as
  // one left from an earlier page build, fails as well.
  std::size_t scripts_in_assets = 0, sheets_in_assets = 0;
  for (const auto& e : table.entries()) {
    std::string_view p = e.path;
    if (!p.starts_with("/assets/")) continue;
    if (p.ends_with(".js")) ++scripts_in_assets;
    if (p.ends_with(".css")) ++sheets_in_assets;
  }
  EXPECT_EQ(scripts_in_assets, 1u);
  EXPECT_EQ(sheets_in_assets, 1u);
}

// Lookup is by exact key: no default page for "" or "/", no added leading slash, no folding of
// case, no trimmed trailing slash, and a folder is not an entry.
TEST(EmbeddedAssets, LookupFailures) {
  const auto& table = embedded_assets().table;
  for (const char* key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/builtin", "/nope.js"}) {
    auto r = table.read(key);
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_EQ(r.error().kind, AppErrorKind::NotFound) << key;
  }
}

// The recorded size must match exactly: one byte more or less is refused even though the stream
// itself is intact.
TEST(EmbeddedAssets, DamagedStreamsAreRefused) {
  const EmbeddedAsset* page = embedded_assets().table.find("/index.html");
  ASSERT_NE(page, nullptr);
  std::string stream(page->compressed);
  struct Case {
    const char* what;
    std::string data;
    std::size_t size;
  } cases[] = {
      {"truncated", stream.substr(0, stream.size() / 2), page->size},
      {"recorded size too large", stream, page->size + 1},
      {"recorded size too small", stream, page->size - 1},
      {"not brotli", std::string(64, '\xff'), page->size},
  };
  for (const auto& k : cases) {
    auto r = brotli_decompress(k.data, k.size);
    ASSERT_FALSE(r.has_value()) << k.what;
    EXPECT_EQ(r.error().kind, AppErrorKind::Storage) << k.what;
  }
  // The undamaged stream with its true size succeeds, so the refusals above come from the damage.
  EXPECT_TRUE(brotli_decompress(stream, page->size).has_value());
}

// The extension is matched without regard to case and taken from the last path part, so the dot in
// "/dir.v2/noext" does not count. A name that is nothing but a dot and letters, as in "/.png", has
// no extension and gets the general binary type.
TEST(EmbeddedAssets, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-BgMHF6-P.js", "text/javascript"},
      {"/assets/index-DabHJLO_.css", "text/css"},
      {"/builtin/workflows.json", "application/json"},
      {"/builtin/app-icon.png", "image/png"},
      {"/builtin/logos/LOGO.PNG", "image/png"},
      {"/builtin/templates/tpl_cutout_001.webp", "image/webp"},
      {"/covers/a.jpeg", "image/jpeg"},
      {"/x.svg", "image/svg+xml"},
      {"/x.woff2", "font/woff2"},
      {"/dir.v2/noext", "application/octet-stream"},
      {"/.png", "application/octet-stream"},
      {"/x.exe", "application/octet-stream"},
  };
  for (const auto& k : cases) EXPECT_EQ(content_type_for_path(k.path), k.type) << k.path;
}

}  // namespace
}  // namespace vantoro::context
