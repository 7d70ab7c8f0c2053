// One written text per record kind: every key present, in its fixed order.
#include <gtest/gtest.h>

#include <limits>

#include "model/payloads.hpp"

namespace vantoro {
namespace {

// The expected text of an untouched parameter record, embedded whole wherever a card carries
// default parameters. Optional fields without a value are written as null and empty lists as [],
// so a reader finds each key. Changing a default or the key order means changing this text too.
const char kDefaultParams[] =
    R"({"refImageSource":"","refTemplateTitle":null,"personaImagePath":null,"faceMode":"keep_pose_swap_face",)"
    R"("titleMode":"ai_headline","mainTitle":"","subTitle":"","extraPrompt":"","customLogoPaths":[],)"
    R"("excludedAutoLogoIds":[],"selectedLogoIds":[],"titleStyle":"follow_template","subjectPopFx":"keep_original",)"
    R"("replaceBgEnabled":false,"replaceBgMode":"image","bgImagePath":null,"bgPromptText":"",)"
    R"("modelId":"gpt-image-2-6/sunburst-image-to-image","qualityTier":"2K","aspectRatios":["3:4"]})";

// The counts 2 and 3 are plain stored numbers, unrelated to any list of cards; tests that want an
// empty project must set them to zero.
ProjectSummary summary() { return {"proj_1", "默认项目", 2, 3, 1700000000, 1700000100}; }

// Leaves the source result card and the parameters unset, so the expected text shows null for the
// first and kDefaultParams for the second.
GeneratorCard generator_card() {
  GeneratorCard c;
  c.id = "gen_1";
  c.project_id = "proj_1";
  c.workflow_id = "viral_cover_recreate_v1";
  c.pos_x = 80;
  c.pos_y = -12.5;
  c.created_at = 1;
  c.updated_at = 2;
  return c;
}

// Only main_title departs from the default parameters, which lets the expected snapshot be derived
// from kDefaultParams by one replacement.
GenerationBatch batch() {
  GenerationBatch b;
  b.id = "batch_1";
  b.project_id = "proj_1";
  b.generator_card_id = "gen_1";
  b.workflow_id = "cover_retitle_rebg_v1";
  b.requires_persona = false;
  b.batch_index = 1;
  b.quality_tier = "2K";
  b.bound_model = "gpt-image-2-6/sunburst-image-to-image";
  b.resolution = "2K";
  // The line break must appear in the output as the two characters \n, because a raw control
  // character is not allowed inside a JSON string.
  b.prompt_snapshot = "line1\nline2";
  b.params_snapshot.main_title = "标题";
  b.created_at = 5;
  return b;
}

// A card that has not run yet: its six optional fields, from the task id to the error message,
// stay unset and must each be written as null and not left out.
ResultCard queued_card() {
  ResultCard c;
  c.id = "res_1";
  c.job_id = "job_1";
  c.project_id = "proj_1";
  c.batch_id = "batch_1";
  c.batch_index = 1;
  c.generator_card_id = "gen_1";
  c.aspect_ratio = "3:4";
  c.title_snapshot = "标题";
  c.pos_x = 560;
  c.pos_y = std::numeric_limits<double>::quiet_NaN();  // not finite: null
  c.attempt_seq = 1;
  c.revision = 1;
  c.status = "queued";
  c.created_at = 5;
  c.updated_at = 5;
  return c;
}

// The text for queued_card(), used alone and again inside a dispatch result. The whole position
// 560 is written 560.0 because the field is a double, while integers such as batchIndex have no
// fraction.
const char kQueuedCard[] =
    R"({"id":"res_1","jobId":"job_1","projectId":"proj_1","batchId":"batch_1","batchIndex":1,)"
    R"("generatorCardId":"gen_1","aspectRatio":"3:4","titleSnapshot":"标题","posX":560.0,"posY":null,)"
    R"("attemptSeq":1,"revision":1,"status":"queued","taskId":null,"historyCoverId":null,"localFilePath":null,)"
    R"("exportWarning":null,"errorCode":null,"errorMessage":null,"createdAt":5,"updatedAt":5})";

// Values follow the member order of the record. The nullopt before the final 9 is the export
// warning, written as null.
HistoryCover cover() {
  return {"hist_1",     "proj_1", "默认项目", "viral_cover_recreate_v1", "16:9", "4K", "标题", "/data/covers/a.png",
          std::nullopt, 9};
}

const char kCover[] =
    R"({"id":"hist_1","projectIdSnapshot":"proj_1","projectNameSnapshot":"默认项目","workflowId":"viral_cover_recreate_v1",)"
    R"("aspectRatio":"16:9","qualityTier":"4K","titleSnapshot":"标题","localFilePath":"/data/covers/a.png",)"
    R"("exportWarning":null,"createdAt":9})";

TEST(RecordWriters, CanvasRecords) {
  // Seven values in member order; the last true is the customized-ratios flag, which is written
  // even though the reader treats its key as optional.
  AppSettings s{"dark", ProxyMode::Direct, "http://127.0.0.1:7890", true, "D:\\导出", {"3:4", "9:16"}, true};
  EXPECT_EQ(to_json_text(s),
            R"({"theme":"dark","proxyMode":"direct","manualProxyUrl":"http://127.0.0.1:7890","autoExportEnabled":true,)"
            R"("autoExportDir":"D:\\导出","preferredRatios":["3:4","9:16"],"hasCustomizedRatios":true})");
  // Ties the default viewport to its text, including the ".0" that whole doubles keep.
  EXPECT_EQ(to_json_text(CanvasViewport{}), R"({"x":60.0,"y":60.0,"zoom":0.9})");
  EXPECT_EQ(
      to_json_text(summary()),
      R"({"id":"proj_1","name":"默认项目","generatorCount":2,"resultCount":3,"createdAt":1700000000,"updatedAt":1700000100})");
  EXPECT_EQ(to_json_text(generator_card()),
            std::string(R"({"id":"gen_1","projectId":"proj_1","workflowId":"viral_cover_recreate_v1",)") +
                R"("sourceResultCardId":null,"posX":80.0,"posY":-12.5,"params":)" + kDefaultParams +
                R"(,"createdAt":1,"updatedAt":2})");
  std::string snapshot = kDefaultParams;
  // The 14 is the length of "mainTitle":"" with its quotes: 11 for the key, 1 for the colon, 2 for
  // the empty value. If the default text stopped containing it, find would return npos and replace
  // would throw.
  snapshot.replace(snapshot.find(R"("mainTitle":"")"), 14, R"("mainTitle":"标题")");
  EXPECT_EQ(
      to_json_text(batch()),
      R"({"id":"batch_1","projectId":"proj_1","generatorCardId":"gen_1","workflowId":"cover_retitle_rebg_v1",)"
      R"("requiresPersona":false,"batchIndex":1,"qualityTier":"2K","boundModel":"gpt-image-2-6/sunburst-image-to-image",)"
      R"("resolution":"2K","promptSnapshot":"line1\nline2","paramsSnapshot":)" +
          snapshot + R"(,"createdAt":5})");
  EXPECT_EQ(to_json_text(queued_card()), kQueuedCard);
  // Pixel sizes are integers and print as 1600 and 1200; the positions are doubles, so 0 and 16
  // print as 0.0 and 16.0.
  CanvasImageCard img{"imgcard_1", "proj_1", "拖入图", "4:3", 1600, 1200, "/data/uploads/x.webp", 0, 16, 3, 4};
  EXPECT_EQ(
      to_json_text(img),
      R"({"id":"imgcard_1","projectId":"proj_1","title":"拖入图","aspectRatio":"4:3","naturalWidth":1600,)"
      R"("naturalHeight":1200,"localFilePath":"/data/uploads/x.webp","posX":0.0,"posY":16.0,"createdAt":3,"updatedAt":4})");
  // The four card and batch lists are empty and must appear as [], not be dropped or written as
  // null.
  ProjectBundle empty{summary(), CanvasViewport{10, 20, 1}, {}, {}, {}, {}};
  empty.project.generator_count = 0;
  empty.project.result_count = 0;
  EXPECT_EQ(to_json_text(empty),
            R"({"project":{"id":"proj_1","name":"默认项目","generatorCount":0,"resultCount":0,"createdAt":1700000000,)"
            R"("updatedAt":1700000100},"viewport":{"x":10.0,"y":20.0,"zoom":1.0},"generatorCards":[],"batches":[],)"
            R"("resultCards":[],"imageCards":[]})");
}

TEST(RecordWriters, LibraryRecords) {
  EXPECT_EQ(to_json_text(Persona{"per_1", "我", "/data/personas/p.png", true, 7}),
            R"({"id":"per_1","label":"我","localFilePath":"/data/personas/p.png","isDefault":true,"createdAt":7})");
  EXPECT_EQ(to_json_text(cover()), kCover);
  // The group's two zeros are its sort order and its template count, with the default flag between
  // them, so swapping the numeric members alone would not show in this text.
  TemplateLibrary lib{{TemplateGroup{"grp_default", "默认分组", 0, true, 0, 1}}, {}};
  EXPECT_EQ(to_json_text(lib),
            R"({"groups":[{"id":"grp_default","name":"默认分组","sortOrder":0,"isDefault":true,"templateCount":0,)"
            R"("createdAt":1}],"templates":[]})");
  // Both example titles are empty strings and stay in the output as "", in contrast to unset
  // optional fields, which become null.
  TemplateItem t{"tpl_cutout_001",
                 "grp_default",
                 "手绘",
                 "/builtin/templates/tpl_cutout_001.webp",
                 "3:4",
                 "viral_cover_recreate_v1",
                 "",
                 "",
                 "keep_original",
                 true,
                 1,
                 2};
  EXPECT_EQ(
      to_json_text(t),
      R"({"id":"tpl_cutout_001","groupId":"grp_default","title":"手绘","localAssetPath":"/builtin/templates/tpl_cutout_001.webp",)"
      R"("nativeAspectRatio":"3:4","recommendedWorkflowId":"viral_cover_recreate_v1","exampleMainTitle":"",)"
      R"("exampleSubTitle":"","defaultPopFx":"keep_original","isBuiltin":true,"createdAt":1,"updatedAt":2})");
  EXPECT_EQ(
      to_json_text(ProductLogo{"logo_custom_1", "Logo", {}, "/data/logos/l.png", false, 1, 2}),
      R"({"id":"logo_custom_1","name":"Logo","keywords":[],"localAssetPath":"/data/logos/l.png","isBuiltin":false,)"
      R"("createdAt":1,"updatedAt":2})");
}

TEST(RecordWriters, ResultsAndPayloads) {
  EXPECT_EQ(to_json_text(KieKeyStatus{}), R"({"configured":false,"maskedKey":null})");
  EXPECT_EQ(to_json_text(KieKeyStatus{true, "sk-a****wxyz"}), R"({"configured":true,"maskedKey":"sk-a****wxyz"})");
  // Expects the nested batch and card to have the same text as when written alone, so nesting adds
  // no other form.
  BatchDispatchResult dispatched{batch(), {queued_card()}};
  EXPECT_EQ(to_json_text(dispatched),
            R"({"batch":)" + to_json_text(batch()) + R"(,"resultCards":[)" + kQueuedCard + "]}");
  EXPECT_EQ(to_json_text(ImportedAdHocImage{"/data/uploads/u.png", "拖入参考图"}),
            R"({"localFilePath":"/data/uploads/u.png","title":"拖入参考图"})");
  // Two keys named exportWarning occur at different levels: the cover's own is null, while the
  // payload's carries the message. Mixing up the two sources would change this text.
  EXPECT_EQ(to_json_text(HistoryCoverAddedPayload{cover(), "导出失败", false}),
            std::string(R"({"cover":)") + kCover + R"(,"exportWarning":"导出失败","resultCardPresent":false})");
  EXPECT_EQ(to_json_text(NativeFileDropPayload{"leave", -1, -1, {}, {}}),
            R"({"kind":"leave","clientX":-1.0,"clientY":-1.0,"paths":[],"imagePaths":[]})");
  // The two lists are written independently and just as given: the text file appears only in
  // paths, and the upper-case extension is kept.
  EXPECT_EQ(
      to_json_text(NativeFileDropPayload{"enter", 10.5, 20, {"/a/n.txt", "/a/p.PNG"}, {"/a/p.PNG"}}),
      R"({"kind":"enter","clientX":10.5,"clientY":20.0,"paths":["/a/n.txt","/a/p.PNG"],"imagePaths":["/a/p.PNG"]})");

  // Members not assigned below stay empty, so the text must show an unconfigured key with a null
  // mask, and empty persona, template and logo lists.
  BootstrapPayload boot;
  boot.settings = AppSettings{"light", ProxyMode::System, "", false, "", {"3:4"}, false};
  boot.projects = {summary()};
  boot.active_project.project = summary();
  // The nested parts are produced by the writers themselves, so this checks the outer keys, their
  // order and the joining; the inner texts are fixed by the literal expectations in the tests
  // above.
  EXPECT_EQ(to_json_text(boot), R"({"apiKey":{"configured":false,"maskedKey":null},"settings":)" +
                                    to_json_text(boot.settings) + R"(,"projects":[)" + to_json_text(summary()) +
                                    R"(],"activeProject":)" + to_json_text(boot.active_project) +
                                    R"(,"personas":[],"templateLibrary":{"groups":[],"templates":[]},)"
                                    R"("productLogos":[]})");
}

}  // namespace
}  // namespace vantoro
