/*
 * Checks KeyringVault over an in-memory platform store, so no real keyring is needed. The fixture
 * gives each test its own root with two sides: app_data, where a leftover .vault may lie, and
 * outside, whose files must survive a purge. make_vault joins app_data, the shared backend and a
 * remover, and tests read the backend's call count to see whether an operation got past the purge.
 * A failing remover stops the work before the store is reached, while a failing store gives an
 * error with a text for each operation. MemoryVault is tested apart, without the fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "vault/keyring_vault.hpp"
#include "vault/secret_vault.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

// A platform store in memory that can be told to fail and counts its calls.
struct FakeBackend final : KeyringBackend {
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> entries;
  // While set, get, set and delete_entry return this text and leave entries as they are. The call
  // is still counted, because calls goes up before the check.
  std::optional<std::string> failure;
  int calls = 0;

  std::expected<std::optional<std::string>, std::string> get(std::string_view account) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    auto it = entries.find(account);
    // An empty value reads as no value, the same as a missing account, although set does keep it
    // in entries.
    if (it == entries.end() || it->second.empty()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> set(std::string_view account, std::string_view value) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    entries.insert_or_assign(std::string(account), std::string(value));
    return {};
  }
  std::expected<void, std::string> delete_entry(std::string_view account) override {
    ++calls;
    if (failure) return std::unexpected(*failure);
    // A missing account is skipped and the deletion still succeeds.
    if (auto it = entries.find(account); it != entries.end()) entries.erase(it);
    return {};
  }
};

void write_file(const fs::path& p, const std::string& content) {
  // ofstream creates no folders, so the parents have to exist before it opens the file.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

class VaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep both parallel runs and the tests of one run apart.
    root = fs::path(::testing::TempDir()) / ("vantoro_vault_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    app_data = root / "app";
    outside = root / "outside";
    fs::create_directories(app_data);
    // These two files are the targets of the links in the purge cases; a purge that followed a
    // link would remove them.
    write_file(outside / "keep.txt", "outside");
    write_file(outside / "dir" / "inner.txt", "outside dir");
    backend = std::make_shared<FakeBackend>();
  }
  void TearDown() override { fs::remove_all(root); }

  Result<std::shared_ptr<KeyringVault>> make_vault(LegacyRemover remover = remove_legacy_vault_dir) {
    // The fixture keeps its own pointer to the same backend, so a test can set failure or read
    // calls after the vault exists.
    return KeyringVault::from_parts(app_data, backend, std::move(remover));
  }
  // The whole purge message: fixed text, the path of .vault, then the remover's own error text as
  // tail. Tests compare it exactly, so a change in the wording has to be made here too.
  std::string purge_text(const std::string& tail) const {
    return "发现旧版遗留明文凭证目录但无法安全清理（" + (app_data / ".vault").string() + "）：" + tail;
  }
  bool outside_intact() const { return fs::exists(outside / "keep.txt") && fs::exists(outside / "dir" / "inner.txt"); }

  fs::path root, app_data, outside;
  std::shared_ptr<FakeBackend> backend;
};

// What the default purge does with each kind of leftover at creation.
TEST_F(VaultTest, LegacyFolderIsPurgedAtCreation) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& legacy, const fs::path& outside)> setup;
    bool created;         // the vault is created
    const char* failure;  // the purge error's tail when not
  };
  // Removable leftovers, links included, must vanish and let creation succeed. A plain file under
  // the folder's name is the one case that refuses creation.
  const Case cases[] = {
      {"absent", [](const fs::path&, const fs::path&) {}, true, ""},
      {"folder with files and subfolders",
       [](const fs::path& legacy, const fs::path&) {
         write_file(legacy / "kie_api_key_v1", "sk-plain-text");
         write_file(legacy / "nested" / "deeper" / "x.bin", "x");
       },
       true, ""},
      {"links inside point outside",
       [](const fs::path& legacy, const fs::path& out) {
         fs::create_directories(legacy);
         fs::create_symlink(out / "keep.txt", legacy / "file_link");
         fs::create_directory_symlink(out / "dir", legacy / "dir_link");
       },
       true, ""},
      {"the folder itself is a link",
       [](const fs::path& legacy, const fs::path& out) { fs::create_directory_symlink(out / "dir", legacy); }, true,
       ""},
      {"a plain file", [](const fs::path& legacy, const fs::path&) { write_file(legacy, "not a folder"); }, false,
       "Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so app_data is rebuilt to drop what the previous case left. The
    // outside folder is not rebuilt: damage done by one case would show in the following ones too.
    fs::remove_all(app_data);
    fs::create_directories(app_data);
    // A neighbour of .vault that the purge must leave alone, also when it fails.
    write_file(app_data / "vantoro_studio.sqlite3", "db");
    const fs::path legacy = app_data / ".vault";
    c.setup(legacy, outside);

    auto vault = make_vault();
    ASSERT_EQ(vault.has_value(), c.created);
    if (c.created) {
      // symlink_status does not follow links. A plain exists would call a dangling link absent and
      // miss that it was left behind.
      EXPECT_FALSE(fs::exists(fs::symlink_status(legacy)));
    } else {
      EXPECT_EQ(vault.error(), AppError::storage(purge_text(c.failure)));
    }
    EXPECT_TRUE(fs::exists(app_data / "vantoro_studio.sqlite3"));
    EXPECT_TRUE(outside_intact());
    // Creation purges but does not touch the platform store.
    EXPECT_EQ(backend->calls, 0);
  }
}

// A folder that reappears is removed before the next call, which then goes on.
TEST_F(VaultTest, ReappearingFolderIsPurgedBeforeEveryCall) {
  auto vault = make_vault().value();
  const fs::path legacy = app_data / ".vault";
  const std::function<bool()> calls[] = {
      [&] { return vault->set_secret(kKieApiKeyAccount, "sk-123456789").has_value(); },
      [&] { return vault->get_secret(kKieApiKeyAccount).has_value(); },
      [&] { return vault->delete_secret(kKieApiKeyAccount).has_value(); },
  };
  int expected_calls = 0;
  for (const auto& call : calls) {
    // Written anew for each call, since the call before has just removed the folder.
    write_file(legacy / "old_secret", "sk-plain");
    EXPECT_TRUE(call());
    EXPECT_FALSE(fs::exists(legacy));
    // One operation makes exactly one backend call, so the count runs 1, 2, 3; the purge itself
    // adds none.
    EXPECT_EQ(backend->calls, ++expected_calls);
  }
}

// While the folder cannot be removed, nothing reaches the platform store.
TEST_F(VaultTest, FailingRemoverBlocksCreationAndEveryCall) {
  int removals = 0;
  // Counts its calls and leaves the folder in place, so each attempt meets the same obstacle
  // again.
  auto locked = [&removals](const fs::path&) -> std::expected<void, std::string> {
    ++removals;
    return std::unexpected(std::string("Device or resource busy"));
  };
  const fs::path legacy = app_data / ".vault";
  fs::create_directories(legacy);
  auto refused = make_vault(locked);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), AppError::storage(purge_text("Device or resource busy")));

  // The folder is empty, so fs::remove is enough. With it gone, a vault can be created with the
  // same failing remover.
  fs::remove(legacy);
  auto vault = make_vault(locked).value();  // nothing to purge: the remover is not called
  // The 1 comes from the refused creation above.
  EXPECT_EQ(removals, 1);
  fs::create_directories(legacy);
  const AppError expected = AppError::storage(purge_text("Device or resource busy"));
  // Reading, writing and deleting all return the purge error itself, not the texts they use for
  // platform errors.
  EXPECT_EQ(vault->get_secret(kKieApiKeyAccount).error(), expected);
  EXPECT_EQ(vault->set_secret(kKieApiKeyAccount, "sk-123456789").error(), expected);
  EXPECT_EQ(vault->delete_secret(kKieApiKeyAccount).error(), expected);
  EXPECT_EQ(backend->calls, 0);
  EXPECT_TRUE(fs::exists(legacy));
}

TEST_F(VaultTest, PlatformErrorsAreWrapped) {
  auto vault = make_vault().value();
  // Set after creation; the vault sees it because it shares this backend with the fixture.
  backend->failure = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  struct Case {
    std::function<AppError()> call;
    std::string text;
  };
  // Each operation has its own leading text, and the backend's message follows unchanged after the
  // colon. Reading, writing and deleting can thus be told apart in the error.
  const Case cases[] = {
      {[&] { return vault->get_secret(kKieApiKeyAccount).error(); },
       "无法读取系统安全钥匙串（请允许钥匙串访问权限）：Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {[&] { return vault->set_secret(kKieApiKeyAccount, "sk-123456789").error(); },
       "无法写入系统安全钥匙串（为保护密钥安全已拒绝明文落盘）：Cannot autolaunch D-Bus without X11 $DISPLAY"},
      {[&] { return vault->delete_secret(kKieApiKeyAccount).error(); },
       "无法从系统安全钥匙串删除凭据：Cannot autolaunch D-Bus without X11 $DISPLAY"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), AppError::storage(c.text));
  // No fallback wrote the key anywhere.
  EXPECT_TRUE(backend->entries.empty());
  // The failed write left no file in app_data either, not even an empty one.
  EXPECT_TRUE(fs::is_empty(app_data));
}

// The in-memory vault must agree with the keyring one on the edges: a second set replaces the
// first, an empty value reads as none, other accounts are not seen, and deleting twice succeeds.
TEST(MemoryVault, BehavesLikeTheCredentialStore) {
  MemoryVault vault;
  EXPECT_FALSE(vault.get_secret(kKieApiKeyAccount).value().has_value());
  ASSERT_TRUE(vault.set_secret(kKieApiKeyAccount, "sk-one").has_value());
  ASSERT_TRUE(vault.set_secret(kKieApiKeyAccount, "sk-two").has_value());
  EXPECT_EQ(vault.get_secret(kKieApiKeyAccount).value(), "sk-two");
  EXPECT_FALSE(vault.get_secret("other").value().has_value());
  ASSERT_TRUE(vault.set_secret(kKieApiKeyAccount, "").has_value());
  EXPECT_FALSE(vault.get_secret(kKieApiKeyAccount).value().has_value());
  EXPECT_TRUE(vault.delete_secret(kKieApiKeyAccount).has_value());
  EXPECT_TRUE(vault.delete_secret(kKieApiKeyAccount).has_value());
}

}  // namespace
}  // namespace vantoro
