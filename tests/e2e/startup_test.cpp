// Start-up through the harness: the first card is seeded once, a leftover
// ".vault" folder is purged, and the fatal start-up failures stop the program
// with their texts.
#include <gtest/gtest.h>

#include <fstream>

#include "harness_process.hpp"

namespace vantoro::e2e {
namespace {

// Runs the program once for one command, so what carries over between calls is what lies in the
// data folder. A failed run is reported but does not stop the caller.
json invoke_ok(const std::filesystem::path& dir, const std::string& command, const std::string& args = "{}") {
  RunOutcome run = run_harness({"--data-dir", dir.string(), "invoke", command, args});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Output that is not JSON gives a discarded value instead of an exception, so the caller's own
  // checks can report it.
  return json::parse(run.out, nullptr, false);
}

TEST(Startup, BootstrapSeedsTheFirstCardOnce) {
  TempDir dir;
  const json first = invoke_ok(dir.path(), "bootstrap_studio");
  const json second = invoke_ok(dir.path(), "bootstrap_studio");
  // Both runs must give the same counts: a second seeding would show as two projects or two cards.
  for (const json* payload : {&first, &second}) {
    ASSERT_TRUE(payload->is_object()) << payload->dump();
    // The sizes are asserted before the elements are indexed, so a wrong count ends the test
    // instead of reading past the end.
    ASSERT_EQ((*payload)["projects"].size(), 1u);
    EXPECT_EQ((*payload)["projects"][0]["generatorCount"], 1);
    ASSERT_EQ((*payload)["activeProject"]["generatorCards"].size(), 1u);
    EXPECT_EQ((*payload)["apiKey"], json::parse(R"({"configured":false,"maskedKey":null})"));
  }
  const json& card = first["activeProject"]["generatorCards"][0];
  // The same id in both runs shows that the card was kept, not replaced by an equal one.
  EXPECT_EQ(card["id"], second["activeProject"]["generatorCards"][0]["id"]);
  EXPECT_EQ(card["workflowId"], "viral_cover_recreate_v1");
  EXPECT_EQ(card["posX"], 80.0);
  EXPECT_EQ(card["posY"], 80.0);
  EXPECT_EQ(card["params"]["refImageSource"], "/builtin/templates/tpl_cutout_001.webp");
  EXPECT_EQ(card["params"]["refTemplateTitle"], "手绘数据故事四宫格");
  EXPECT_EQ(card["params"]["mainTitle"], "如何用数据讲好你的故事");
  EXPECT_EQ(card["params"]["subTitle"], "分享20个常用数据动态图");
  EXPECT_EQ(card["params"]["aspectRatios"], json::parse(R"(["3:4"])"));
}

// Seeding must not depend on the card count alone, or a card the user deleted would return at the
// next start.
TEST(Startup, ASeededProjectWhoseCardsWereDeletedStaysEmpty) {
  TempDir dir;
  const json first = invoke_ok(dir.path(), "bootstrap_studio");
  const std::string card_id = first["activeProject"]["generatorCards"][0]["id"];
  // The answer is not needed, but the helper still checks the exit code.
  invoke_ok(dir.path(), "delete_generator_card", json{{"cardId", card_id}}.dump());
  const json again = invoke_ok(dir.path(), "bootstrap_studio");
  EXPECT_TRUE(again["activeProject"]["generatorCards"].empty());
  EXPECT_EQ(again["projects"][0]["generatorCount"], 0);
}

TEST(Startup, LeftoverVaultFolderIsPurgedUnread) {
  TempDir dir;
  // The nested folder makes the purge recursive: removing an empty ".vault" would not be enough.
  std::filesystem::create_directories(dir.path() / ".vault" / "nested");
  // The stream is a temporary, so the file is written and closed before the program starts.
  std::ofstream(dir.path() / ".vault" / "nested" / "kie_api_key_v1") << "secret-in-the-clear";
  // Listing projects has nothing to do with keys, so the purge must belong to start-up itself.
  invoke_ok(dir.path(), "list_projects");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".vault"));
}

TEST(Startup, FatalFailuresStopWithTheirMessage) {
  struct Case {
    const char* name;
    // Puts the obstacle in place under a fresh root before the program runs.
    void (*prepare)(const std::filesystem::path& root);
    const char* data_dir;  // below the root
    const char* prefix;
    const char* detail;
  };
  const Case cases[] = {
      {"a .vault file that is no folder",
       [](const std::filesystem::path& root) { std::ofstream(root / ".vault") << "x"; }, ".",
       "failed to initialize secure OS KeyringVault: Storage(", "发现旧版遗留明文凭证目录但无法安全清理"},
      {"a data folder that is a file", [](const std::filesystem::path& root) { std::ofstream(root / "data") << "x"; },
       "data", "failed to open workspace db: Storage(", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    c.prepare(root.path());
    // "." makes the root itself the data folder, while "data" names the file that prepare put
    // there.
    const std::filesystem::path data = root.path() / c.data_dir;
    RunOutcome run = run_harness({"--data-dir", data.string(), "invoke", "list_projects"});
    EXPECT_EQ(run.exit_code, 3);
    // A fatal start-up writes only to the error stream, so a reader of standard output finds no
    // half answer.
    EXPECT_TRUE(run.out.empty()) << run.out;
    // The message must open the error stream, with no log line before it.
    EXPECT_EQ(run.err.rfind(c.prefix, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.detail), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace vantoro::e2e
