/*
 * Checks which percent-encoded request paths resolve to a file under the allowed roots, and how
 * shell addresses are sorted and encoded. For each fixture test a real directory tree with
 * symlinks is built on disk, because the answers depend on which files exist and where links lead.
 * A path is turned into a page address, cut back to its raw path and resolved against a list of
 * roots. The other tests are tables of strings that need no files.
 */
#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantoro::shell {
namespace {

namespace fs = std::filesystem;

class AssetScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/vantoro-scope-XXXXXX";
    // The expected paths are built from base_ and compared with resolved ones. If the temp folder
    // itself lay behind a symlink, an uncanonical base_ would make them differ.
    base_ = fs::canonical(mkdtemp(tmpl));
    data_ = base_ / "data";
    // The folders must exist before the writes below, because an ofstream creates a file but not
    // its parent folder.
    fs::create_directories(data_ / "covers");
    fs::create_directories(base_ / "data-evil");
    write(data_ / "covers" / "a b#?.png");
    write(data_ / "covers" / "封面.png");
    write(base_ / "outside.png");
    write(base_ / "data-evil" / "x.png");
    fs::create_symlink(base_ / "outside.png", data_ / "covers" / "link-out.png");
    fs::create_symlink(data_ / "covers" / "封面.png", base_ / "link-in.png");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void write(const fs::path& p) { std::ofstream(p) << "x"; }

  // The raw path of the address the page builds for `path`.
  static std::string raw(const std::string& path) {
    std::string url = asset_url_for_path(path);
    return url.substr(url.find("://localhost") + 12);
  }

  fs::path base_, data_;
};

// Rows built with raw() go through the page's encoder. Rows that start with "/" + d skip it, so
// that hand-written escapes such as %2e%2e, %00 or the cut-off %4 reach the resolver exactly as
// spelled.
TEST_F(AssetScope, AdmitsOnlyFilesInsideTheScope) {
  std::vector<fs::path> roots{data_};
  std::string d = data_.string(), b = base_.string();
  struct Case {
    std::string raw_path;
    std::optional<fs::path> admitted;  // none: refused
    // Read only when `admitted` is empty.
    AppErrorKind refusal = AppErrorKind::Validation;
  } cases[] = {
      {raw(d + "/covers/a b#?.png"), data_ / "covers" / "a b#?.png"},
      {raw(d + "/covers/封面.png"), data_ / "covers" / "封面.png"},
      {"/" + d + "/covers/%E5%B0%81%E9%9D%A2.png", data_ / "covers" / "封面.png"},  // slashes left as they are
      {raw(d + "/covers/../covers/封面.png"), data_ / "covers" / "封面.png"},
      {raw(b + "/link-in.png"), data_ / "covers" / "封面.png"},  // a link into the scope: its target counts
      {raw(b + "/outside.png"), std::nullopt},
      {raw(d + "/../outside.png"), std::nullopt},
      {"/" + d + "/%2e%2e/outside.png", std::nullopt},
      {"/" + d + "/%2E%2E%2Foutside.png", std::nullopt},
      {raw(d + "/covers/link-out.png"), std::nullopt},  // a link out of the scope
      {raw(b + "/data-evil/x.png"), std::nullopt},      // shares the root's text prefix only
      {raw(d + "/covers/missing.png"), std::nullopt, AppErrorKind::NotFound},
      {raw("covers/a.png"), std::nullopt},  // not absolute
      {"/" + d + "/covers/a%00.png", std::nullopt},
      {"/" + d + "/covers/a%G1.png", std::nullopt},
      {"/" + d + "/covers/a%4", std::nullopt},
  };
  for (const auto& k : cases) {
    auto r = resolve_asset_request(k.raw_path, roots);
    if (k.admitted) {
      // This must stop the test on failure, since the next line dereferences r. The streamed error
      // is evaluated only when the assertion fails.
      ASSERT_TRUE(r.has_value()) << k.raw_path << ": " << r.error().message;
      EXPECT_EQ(*r, *k.admitted) << k.raw_path;
    } else {
      ASSERT_FALSE(r.has_value()) << k.raw_path << " admitted as " << r->string();
      EXPECT_EQ(r.error().kind, k.refusal) << k.raw_path;
    }
  }
}

TEST_F(AssetScope, AnyOfSeveralRootsAdmits) {
  // The sibling folder that the test above refuses is a root here, so the same x.png is now
  // admitted.
  fs::path resource = base_ / "data-evil";
  auto r = resolve_asset_request(raw((resource / "x.png").string()), {data_, resource});
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(resolve_asset_request(raw((base_ / "outside.png").string()), {data_, resource}).has_value());
  // With no roots at all, even a file in data_ is refused.
  EXPECT_FALSE(resolve_asset_request(raw((data_ / "covers" / "封面.png").string()), {}).has_value());
}

// A path counts as within itself, and a trailing slash on the root changes nothing.
TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    const char* child;
    const char* root;
    bool within;
  } cases[] = {
      {"/a/b/c", "/a/b", true}, {"/a/b", "/a/b", true},    {"/a/bc", "/a/b", false},
      {"/a", "/a/b", false},    {"/a/b/c", "/a/b/", true}, {"/x/b/c", "/a/b", false},
  };
  for (const auto& k : cases) EXPECT_EQ(path_within(k.child, k.root), k.within) << k.child << " in " << k.root;
}

// A missing path or a bare "/" gives the key "/index.html". Query and fragment are dropped and the
// rest is decoded, so "a%20b.png?x=1#f" ends as "a b.png".
TEST(ShellAddresses, AppOriginAndWebAddresses) {
  struct Case {
    const char* uri;
    bool app;
    bool web;
    std::optional<std::string> key;
  } cases[] = {
      {"vantoro://app/index.html", true, false, "/index.html"},
      {"vantoro://app/", true, false, "/index.html"},
      {"vantoro://app", true, false, "/index.html"},
      {"VANTORO://APP/builtin/workflows.json", true, false, "/builtin/workflows.json"},
      {"vantoro://app/builtin/logos/a%20b.png?x=1#f", true, false, "/builtin/logos/a b.png"},
      {"vantoro://other/index.html", false, false, std::nullopt},
      {"vantoro-asset://localhost/%2Ftmp%2Fa.png", false, false, std::nullopt},
      {"https://kie.ai/api-key", false, true, std::nullopt},
      {"http://example.com", false, true, std::nullopt},
      {"HTTPS://EXAMPLE.COM/x", false, true, std::nullopt},
      {"file:///etc/passwd", false, false, std::nullopt},
      {"javascript:alert(1)", false, false, std::nullopt},
      {"https:///nohost", false, false, std::nullopt},
      {"mailto:a@b.c", false, false, std::nullopt},
      {"", false, false, std::nullopt},
      {"not a url", false, false, std::nullopt},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_app_origin_uri(k.uri), k.app) << k.uri;
    EXPECT_EQ(is_external_web_url(k.uri), k.web) << k.uri;
    EXPECT_EQ(app_asset_key(k.uri), k.key) << k.uri;
  }
}

TEST(ShellAddresses, AssetUrlMatchesThePageEncoding) {
  // The page's convertFileSrc uses encodeURIComponent; both must agree.
  EXPECT_EQ(asset_url_for_path("/home/u/a b/封面.png"),
            "vantoro-asset://localhost/%2Fhome%2Fu%2Fa%20b%2F%E5%B0%81%E9%9D%A2.png");
  // The input already holds the text "%2e%2e". One decode must give back those characters and not
  // "..".
  EXPECT_EQ(percent_decode(percent_encode("/a/%2e%2e/ü?#")), std::optional<std::string>("/a/%2e%2e/ü?#"));
}

}  // namespace
}  // namespace vantoro::shell
