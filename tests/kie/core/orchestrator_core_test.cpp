/*
 * Exercises GenerationOrchestrator: its builtin catalogs, its reading of the stored API key, its
 * locks and in-flight claims, and the members that need files on disk. Two fixtures build a
 * temporary folder, open a WorkspaceStore in it and create the orchestrator on that store, in this
 * order. The first uses the source tree's own assets and keeps hold of the vault, so that a test
 * can change the key behind the orchestrator. The second copies in a few assets only, which makes
 * absent files part of the setup. Catalog parsing and key masking are free functions and need no
 * fixture.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kie/orchestrator.hpp"

namespace vantoro {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as they are on disk, which a byte comparison needs. A file that
// cannot be opened gives an empty string, not an error, so it shows up as a failed comparison.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A vault whose every call fails as the credential store can.
struct BrokenVault final : SecretVault {
  // This text has to stay equal to the one in VaultFailuresPassThroughUnchanged, which compares
  // the whole error.
  Result<std::optional<std::string>> get_secret(std::string_view) override {
    return fail(AppError::storage("无法读取系统安全钥匙串（请允许钥匙串访问权限）：locked"));
  }
  Status set_secret(std::string_view, std::string_view) override { return fail(AppError::storage("x")); }
  Status delete_secret(std::string_view) override { return fail(AppError::storage("x")); }
};

class OrchestratorCoreTest : public ::testing::Test {
 protected:
  // A failed ASSERT in SetUp makes googletest skip the test body, so no test goes on without a
  // store.
  void SetUp() override {
    // Process id and test name together keep test processes running at the same time out of each
    // other's folders. The removal that follows clears what an aborted run left under the same
    // name.
    root = fs::path(::testing::TempDir()) / ("vantoro_orch_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    auto store = WorkspaceStore::open(root / "data", fs::path(VANTORO_SOURCE_DIR) / "public");
    ASSERT_TRUE(store.has_value()) << store.error().message;
    vault = std::make_shared<MemoryVault>();
    // The store is passed here because make() otherwise takes it from `orchestrator`, which is
    // still null at this point.
    orchestrator = make(vault, *store);
  }
  void TearDown() override { fs::remove_all(root); }

  // A test that leaves out the store gets a second orchestrator on the fixture's store, with a
  // vault of its own choice.
  std::shared_ptr<GenerationOrchestrator> make(std::shared_ptr<SecretVault> v,
                                               std::shared_ptr<WorkspaceStore> store = nullptr) {
    if (!store) store = orchestrator->store();
    auto created = GenerationOrchestrator::create(store, std::move(v), nullptr, std::make_shared<RecordingNotifier>(),
                                                  fs::path(VANTORO_SOURCE_DIR) / "public",
                                                  std::chrono::milliseconds(2500), std::make_shared<Runtime>(1));
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and do not compile
    // in a function that has to return one.
    EXPECT_TRUE(created.has_value()) << created.error().message;
    return *created;
  }

  fs::path root;
  // The vault the fixture's orchestrator was created with, so a set_secret or delete_secret in a
  // test changes what that orchestrator reads next.
  std::shared_ptr<MemoryVault> vault;
  std::shared_ptr<GenerationOrchestrator> orchestrator;
};

TEST_F(OrchestratorCoreTest, CatalogsAreTheBuiltinFilesByteForByte) {
  const fs::path builtin = fs::path(VANTORO_SOURCE_DIR) / "public" / "builtin";
  // Changing a builtin JSON file without its constant, or the constant without the file, fails
  // here.
  EXPECT_EQ(kBuiltinWorkflowsJson, read_file(builtin / "workflows.json"));
  EXPECT_EQ(kBuiltinModelsJson, read_file(builtin / "models.json"));
  // The fixed sizes also catch an edit made to file and constant alike, so such an edit has to
  // update these numbers.
  EXPECT_EQ(kBuiltinWorkflowsJson.size(), 1432u);
  EXPECT_EQ(kBuiltinModelsJson.size(), 5575u);

  EXPECT_EQ(orchestrator->workflows().size(), 2u);
  EXPECT_TRUE(orchestrator->workflows().at("viral_cover_recreate_v1").requires_persona);
  EXPECT_FALSE(orchestrator->workflows().at("cover_retitle_rebg_v1").requires_persona);
  EXPECT_EQ(orchestrator->models().size(), 10u);
  EXPECT_EQ(orchestrator->models().at("flux-2/pro-image-to-image").max_ref_images, 8u);
  EXPECT_EQ(orchestrator->max_polls(), 180u);
}

TEST(ParseBuiltinCatalogs, FailuresAndRepeatedIds) {
  const std::string models(kBuiltinModelsJson);
  const std::string workflows(kBuiltinWorkflowsJson);
  // This is well-formed JSON, but its element is a number and no object. The failure therefore
  // comes from the conversion, and the message has to name the type that was expected.
  auto bad_workflows = parse_builtin_catalogs("[1]", models);
  ASSERT_FALSE(bad_workflows.has_value());
  EXPECT_EQ(bad_workflows.error().kind, AppErrorKind::Storage);
  EXPECT_THAT(bad_workflows.error().message, ::testing::StartsWith("解析内置 workflows.json 失败："));
  EXPECT_THAT(bad_workflows.error().message, ::testing::HasSubstr("struct WorkflowDefinition"));

  // The workflows are valid this time, so the error has to come from the models, whose one entry
  // has nothing but an id.
  auto bad_models = parse_builtin_catalogs(workflows, "[{\"model_id\": \"m\"}]");
  ASSERT_FALSE(bad_models.has_value());
  EXPECT_THAT(bad_models.error().message, ::testing::StartsWith("解析内置 models.json 失败："));

  // Both entries have the id "w". The later one replaces the earlier, so a single workflow with
  // default quality "2K" is left, and the unknown field "extra" does not make parsing fail.
  const std::string twice = R"([
    {"workflow_id": "w", "requires_persona": false, "quality_models": {}, "default_quality": "1K"},
    {"workflow_id": "w", "requires_persona": true, "quality_models": {}, "default_quality": "2K", "extra": 1}])";
  auto parsed = parse_builtin_catalogs(twice, models);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  ASSERT_EQ(parsed->workflows.size(), 1u);
  EXPECT_EQ(parsed->workflows.at("w").default_quality, "2K");
}

TEST(MaskApiKey, Table) {
  struct Case {
    std::string key, masked;
  };
  // Lengths and cuts count bytes of UTF-8, not characters. "密钥密钥密钥" has 18 bytes: the cut after
  // byte 4 falls inside the second character and moves back to 3, and the one before the last
  // four, at 14, falls inside the fifth and moves on to 15. One character is left at each end. In
  // "ab密钥cd", with 10 bytes, the cuts move from 4 to 2 and from 6 to 8.
  const Case cases[] = {
      {"abcdefgh", "••••••••"},       // 8 bytes: all hidden
      {"abcdefghi", "abcd••••fghi"},  // 9 bytes: only the fifth hidden
      {"sk-1234567890abcdef", "sk-1••••cdef"},
      {"密钥密钥密钥", "密••••钥"},  // cuts inside characters move outwards
      {"ab密钥cd", "ab••••cd"},
      {"密a", "••••••••"},  // 4 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(mask_api_key(c.key), c.masked) << c.key;
}

TEST_F(OrchestratorCoreTest, KeyStatusAndRequiredKeyTrimTheStoredKey) {
  struct Case {
    const char* stored;  // null: no entry
    const char* masked;  // null: not configured
    const char* key;     // null: ApiKeyMissing
  };
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks, and it comes before
  // masking: the last key has 8 bytes once trimmed and is hidden whole. A key of blanks alone
  // counts as no key.
  const Case cases[] = {
      {nullptr, nullptr, nullptr},
      {"", nullptr, nullptr},
      {" \t\u3000 ", nullptr, nullptr},
      {"  sk-1234567890  ", "sk-1••••7890", "sk-1234567890"},
      {"\u3000abcdefgh\n", "••••••••", "abcdefgh"},
  };
  for (const Case& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(vault->set_secret(kKieApiKeyAccount, c.stored).has_value());
    } else {
      // Deleting has to succeed without an entry too, since the first case runs on an empty vault.
      ASSERT_TRUE(vault->delete_secret(kKieApiKeyAccount).has_value());
    }
    const std::string label = c.stored ? c.stored : "<none>";
    const KieKeyStatus status =
        c.masked ? KieKeyStatus{true, std::string(c.masked)} : KieKeyStatus{false, std::nullopt};
    // An absent key is an ordinary answer for key_status() but an error for require_api_key().
    // Both have to follow the vault from case to case, so a key remembered from an earlier call
    // would fail here.
    EXPECT_EQ(orchestrator->key_status().value(), status) << label;
    auto key = orchestrator->require_api_key();
    if (c.key) {
      EXPECT_EQ(key.value(), c.key) << label;
    } else {
      ASSERT_FALSE(key.has_value()) << label;
      EXPECT_EQ(key.error(), AppError::api_key_missing(std::string(kApiKeyMissingMessage))) << label;
    }
  }
}

TEST_F(OrchestratorCoreTest, VaultFailuresPassThroughUnchanged) {
  // Neither call may turn a vault that cannot be read into "not configured" or a missing key; kind
  // and text have to arrive as the vault gave them.
  auto broken = make(std::make_shared<BrokenVault>());
  const AppError expected = AppError::storage("无法读取系统安全钥匙串（请允许钥匙串访问权限）：locked");
  EXPECT_EQ(broken->key_status().error(), expected);
  EXPECT_EQ(broken->require_api_key().error(), expected);
}

TEST_F(OrchestratorCoreTest, OneMutexPerKeyForTheLifeOfTheOrchestrator) {
  // Equality here means the same mutex object, not an equal one: two callers exclude each other
  // only if both get the same one.
  auto card = orchestrator->card_lock("gen_1");
  EXPECT_EQ(orchestrator->card_lock("gen_1"), card);
  EXPECT_NE(orchestrator->card_lock("gen_2"), card);
  EXPECT_NE(orchestrator->upload_lock("gen_1"), card) << "the two maps are separate";

  // A held card lock keeps a second dispatch of that card out, not one of
  // another card.
  auto held = card->try_lock();
  // The guard lives in `held` until the test ends, so the attempts that follow meet a locked card.
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(orchestrator->card_lock("gen_1")->try_lock().has_value());
  EXPECT_TRUE(orchestrator->card_lock("gen_2")->try_lock().has_value());
  // Asking for a lock creates its entry, and the entry stays after the guard is gone: "gen_1" and
  // "gen_2" for cards, "gen_1" alone for uploads.
  EXPECT_EQ(orchestrator->card_locks().size(), 2u);
  EXPECT_EQ(orchestrator->upload_locks().size(), 1u);
}

TEST_F(OrchestratorCoreTest, InFlightPairsPerJobAndAttempt) {
  auto& jobs = orchestrator->in_flight_jobs();
  {
    // A claim lasts as long as the object returned, so it needs a named variable. Left unnamed, it
    // would end with its own statement and the second claim would succeed.
    auto first = jobs.claim("job_1", 1);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(jobs.claim("job_1", 1).has_value()) << "a second poller of the same attempt";
    auto next_attempt = jobs.claim("job_1", 2);
    EXPECT_TRUE(next_attempt.has_value()) << "an older attempt never holds back a newer one";
    EXPECT_TRUE(jobs.contains("job_1", 1));
    EXPECT_EQ(jobs.size(), 2u);
  }
  // Leaving the block released both claims, and a released pair can be claimed again.
  EXPECT_EQ(jobs.size(), 0u);
  EXPECT_TRUE(jobs.claim("job_1", 1).has_value());
}

}  // namespace
}  // namespace vantoro

namespace vantoro {
namespace {

// The members against a real store: an asset folder holding only two of the
// builtin logo images and one template, so that the other seeded logos do not
// resolve.
class OrchestratorStoreTest : public ::testing::Test {
 protected:
  // The folder name has no test name in it, so the tests of one process use the same folder in
  // turn, and each has to start by removing it.
  void SetUp() override {
    root = fs::path(::testing::TempDir()) / ("vantoro_orch_store_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path source = fs::path(VANTORO_SOURCE_DIR) / "public" / "builtin";
    asset_root = root / "assets";
    fs::create_directories(asset_root / "builtin" / "logos");
    fs::create_directories(asset_root / "builtin" / "templates");
    for (const char* name : {"logo_doubao.png", "logo_trae.png"})
      fs::copy_file(source / "logos" / name, asset_root / "builtin" / "logos" / name);
    // Any one template will do. Directory order is unspecified, so the path of the file picked is
    // kept for the tests, written in the "/builtin/..." form that requests use.
    for (const auto& entry : fs::directory_iterator(source / "templates")) {
      template_path = "/builtin/templates/" + entry.path().filename().string();
      fs::copy_file(entry.path(), asset_root / "builtin" / "templates" / entry.path().filename());
      break;
    }
    auto store = WorkspaceStore::open(root / "data", asset_root);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    auto created = GenerationOrchestrator::create(*store, std::make_shared<MemoryVault>(), nullptr,
                                                  std::make_shared<RecordingNotifier>(), asset_root,
                                                  std::chrono::milliseconds(2500), std::make_shared<Runtime>(1));
    ASSERT_TRUE(created.has_value()) << created.error().message;
    orchestrator = *created;
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root, asset_root;
  std::string template_path;
  std::shared_ptr<GenerationOrchestrator> orchestrator;
};

TEST_F(OrchestratorStoreTest, ValidationPassesResolutionErrorsOn) {
  GeneratorCardParams params;
  params.main_title = "标题";
  struct Case {
    std::string ref;
    std::optional<AppError> error;
  };
  // The chosen workflow needs no persona, which leaves the reference image as the only path to
  // resolve. Blanks around a path are dropped first. The two refusals are worded differently, and
  // each has to reach the caller unchanged.
  const Case cases[] = {
      {template_path, std::nullopt},
      {"  " + template_path + " ", std::nullopt},
      {"/builtin/../secret.png", AppError::validation("非法的内置模板路径")},
      {"/etc/hostname", AppError::validation("安全边界拦截：仅允许访问应用受管图库目录内的图片资产")},
  };
  for (const Case& c : cases) {
    params.ref_image_source = c.ref;
    auto result = orchestrator->validate_request("cover_retitle_rebg_v1", params);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.ref;
      EXPECT_EQ(result.error(), *c.error) << c.ref;
    } else {
      EXPECT_TRUE(result.has_value()) << c.ref << ": " << result.error().message;
    }
  }
}

TEST_F(OrchestratorStoreTest, LogoSelectionSkipsLogosWhoseFileIsGone) {
  GeneratorCardParams params;
  // ChatGPT comes first in the title, but no file for it was copied, so the result starts with the
  // next name. "trae" finds the logo labelled "TRAE", so letter case does not matter.
  params.main_title = "ChatGPT 对比 豆包 和 trae";
  const auto logos = orchestrator->select_reference_logos(params, "flux-2/pro-image-to-image", 2);
  const std::vector<ReferenceLogo> expected = {{"/builtin/logos/logo_doubao.png", "豆包"},
                                               {"/builtin/logos/logo_trae.png", "TRAE"}};
  EXPECT_EQ(logos, expected);
  // A model unknown to the catalog takes 8 images: 7 after the reference image.
  EXPECT_EQ(orchestrator->select_reference_logos(params, "no-such-model", 8).size(), 0u);
  // With 7 of 8 places taken, one is left. It goes to a logo that resolves and is not used up by
  // one that does not.
  EXPECT_EQ(orchestrator->select_reference_logos(params, "no-such-model", 7).size(), 1u);
}

}  // namespace
}  // namespace vantoro
