// The vault against a real Secret Service (gnome-keyring), run by
// with_keyring.sh inside its own D-Bus session.
#include "vault/keyring_vault.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantoro {
namespace {

namespace fs = std::filesystem;

// status is the raw value from pclose, a wait status and not an exit code, so the tests compare it
// with 0 alone. It stays -1 when popen cannot start the command.
struct Shell {
  int status;
  std::string out;
};

Shell run(const std::string& command) {
  Shell result{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 256> buffer{};
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) result.out.append(buffer.data(), n);
  // Reached after the output has been read to its end, so the child cannot block on a full pipe
  // while pclose waits for it.
  result.status = pclose(pipe);
  return result;
}

// Reads the entry without going through the vault, so the attributes it was stored under are
// checked as well as its value. stderr is dropped and out can be compared with the key exactly.
Shell lookup() { return run("secret-tool lookup service com.vantoro.studio account kie_api_key_v1 2>/dev/null"); }

// Items of our entry, as the Secret Service lists them.
int item_count() {
  const auto listed = run("secret-tool search --all service com.vantoro.studio account kie_api_key_v1 2>/dev/null");
  int n = 0;
  // Counts labels that follow a line break; ++at moves past the last match so that find does not
  // return it again. A label at the very start has no break before it and is added below: "label =
  // a\nlabel = b" gives 1 here and 1 there.
  for (std::size_t at = 0; (at = listed.out.find("\nlabel = ", at)) != std::string::npos; ++at) ++n;
  if (listed.out.rfind("label = ", 0) == 0) ++n;
  return n;
}

// Compares raw bytes, so it finds a key stored verbatim but not an encoded copy of it.
bool any_file_contains(const fs::path& root, const std::string& needle) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (content.find(needle) != std::string::npos) return true;
  }
  return false;
}

class KeyringVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps the folders of parallel runs apart.
    app_data = fs::path(::testing::TempDir()) / ("vantoro_keyring_" + std::to_string(::getpid()));
    fs::remove_all(app_data);
    fs::create_directories(app_data);
    auto created = KeyringVault::create(app_data);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    vault = *created;
    // The keyring outlives a test while app_data does not, so an entry left by an earlier test is
    // deleted first.
    ASSERT_TRUE(vault->delete_secret(kKieApiKeyAccount).has_value());
  }
  void TearDown() override { fs::remove_all(app_data); }

  fs::path app_data;
  std::shared_ptr<KeyringVault> vault;
};

TEST_F(KeyringVaultTest, StoresReplacesAndDeletesTheKey) {
  // The outer result says whether the call worked, the inner optional whether there is a key.
  auto none = vault->get_secret(kKieApiKeyAccount);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_FALSE(none->has_value());

  const std::string first = "sk-first-4f8a2c91d0";
  const std::string second = "sk-second-77e1b3a5c6";
  ASSERT_TRUE(vault->set_secret(kKieApiKeyAccount, first).has_value());
  EXPECT_EQ(vault->get_secret(kKieApiKeyAccount).value(), first);
  EXPECT_EQ(lookup().out, first);

  ASSERT_TRUE(vault->set_secret(kKieApiKeyAccount, second).has_value());
  EXPECT_EQ(vault->get_secret(kKieApiKeyAccount).value(), second);
  EXPECT_EQ(lookup().out, second);
  EXPECT_EQ(item_count(), 1) << "replacing must not add a second entry";

  // Checked while the second key is still stored, before the deletion below.
  EXPECT_FALSE(any_file_contains(app_data, first));
  EXPECT_FALSE(any_file_contains(app_data, second));

  ASSERT_TRUE(vault->delete_secret(kKieApiKeyAccount).has_value());
  EXPECT_FALSE(vault->get_secret(kKieApiKeyAccount).value().has_value());
  EXPECT_NE(lookup().status, 0);
  EXPECT_EQ(lookup().out, "");
  EXPECT_TRUE(vault->delete_secret(kKieApiKeyAccount).has_value()) << "deleting nothing succeeds";
}

TEST_F(KeyringVaultTest, EmptyPasswordReadsAsNone) {
  ASSERT_TRUE(vault->set_secret(kKieApiKeyAccount, "").has_value());
  EXPECT_FALSE(vault->get_secret(kKieApiKeyAccount).value().has_value());
}

// A key written outside the program under the same attributes is seen at the
// next read: nothing is cached.
TEST_F(KeyringVaultTest, ReadsAnEntryWrittenByAnotherTool) {
  // printf adds no line break, which would otherwise become part of the stored key. The status is
  // that of secret-tool, the last command in the pipe.
  ASSERT_EQ(run("printf 'sk-outside-1234' | secret-tool store --label=outside service com.vantoro.studio account "
                "kie_api_key_v1")
                .status,
            0);
  EXPECT_EQ(vault->get_secret(kKieApiKeyAccount).value(), "sk-outside-1234");
  EXPECT_FALSE(vault->get_secret("another_account").value().has_value());
}

}  // namespace
}  // namespace vantoro
