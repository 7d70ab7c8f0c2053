// Arguments that cannot be read are refused with the plain text before the
// command runs; a command that runs answers {code, message}.
#include <gtest/gtest.h>

#include "harness_process.hpp"

namespace vantoro::e2e {
namespace {

// For example, key "posX" gives "invalid args `posX` for command `create_generator_card`: "
// followed by the reason.
std::string refused(const char* key, const char* command, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: " + reason;
}

// The command and the key each appear twice in the result, once in the frame and once in the
// reason.
std::string missing(const char* key, const char* command) {
  return refused(key, command, std::string("command ") + command + " missing required key " + key);
}

// The kind of answer tells how far a command got: plain text means its arguments or its name were
// refused, an object with a code means the handler ran.
TEST(Refusals, UnreadableArgumentsAreRefusedWithThePlainText) {
  struct Case {
    const char* command;
    const char* args;
    // A string here expects the plain refusal and an object expects the handler's error, so one
    // comparison covers both.
    json error;  // the answer's error value
  };
  // Some rows hold more than the fault they name. The image card with bytes [999] also lacks
  // projectId, and the missing key is what gets reported. An empty bytes array is readable, so it
  // reaches the handler and fails there instead. Command names are matched with their case, as the
  // "Load_Project" row shows.
  const Case cases[] = {
      {"load_project", "{}", missing("projectId", "load_project")},
      {"rename_project", R"({"projectId":null,"name":"x"})",
       refused("projectId", "rename_project", "invalid type: null, expected a string")},
      {"create_generator_card", R"({"projectId":"p","workflowId":"w","posX":"100","initialParams":{}})",
       refused("posX", "create_generator_card", "invalid type: string \"100\", expected f64")},
      {"create_generator_card", R"({"projectId":"p","workflowId":"w","posX":1,"posY":2})",
       missing("initialParams", "create_generator_card")},
      {"import_ad_hoc_image_bytes", R"({"bytes":[0,256]})",
       refused("bytes", "import_ad_hoc_image_bytes", "invalid value: integer `256`, expected u8")},
      {"import_ad_hoc_image_bytes", R"({"bytes":"iVBORw0"})",
       refused("bytes", "import_ad_hoc_image_bytes", "invalid type: string \"iVBORw0\", expected a sequence")},
      {"create_canvas_image_card_from_bytes", R"({"title":"t","bytes":[999]})",
       missing("projectId", "create_canvas_image_card_from_bytes")},
      {"save_app_settings", R"({"settings":{"theme":"dark"}})",
       refused("settings", "save_app_settings", "missing field `proxyMode`")},
      {"test_network_connectivity", R"({"network":{"proxyMode":"socks"}})",
       refused("network", "test_network_connectivity",
               "unknown variant `socks`, expected one of `system`, `direct`, `manual`")},
      {"delete_template_group", R"({"groupId":"g","deleteTemplates":"yes"})",
       refused("deleteTemplates", "delete_template_group", "invalid type: string \"yes\", expected a boolean")},
      {"update_product_logo", R"({"logoId":"l","name":"n","keywords":[1]})",
       refused("keywords", "update_product_logo", "invalid type: integer `1`, expected a string")},
      {"dispatch_generation_batch", R"({"generatorCardId":"g","workflowId":"w"})",
       missing("params", "dispatch_generation_batch")},
      {"set_window_fullscreen", "{}", missing("fullscreen", "set_window_fullscreen")},
      // Read successfully: the handler decides.
      {"import_ad_hoc_image_bytes", R"({"bytes":[]})",
       json{{"code", "VALIDATION_ERROR"}, {"message", "图片文件为空或已损坏"}}},
      {"load_project", R"({"projectId":"proj_missing"})", json{{"code", "NOT_FOUND"}, {"message", "画布工程不存在"}}},
      {"Load_Project", R"({"projectId":"x"})", "unknown command `Load_Project`"},
  };
  TempDir dir;
  Session session({"--data-dir", dir.path().string()});
  // The cases run in one session, so a refusal must leave the program able to answer the next
  // command.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    // The arguments are well-formed JSON in each row; only their shape or values are wrong.
    const json answer = session.answer(session.send(c.command, json::parse(c.args)));
    EXPECT_EQ(error_value(answer), c.error);
  }
  EXPECT_EQ(session.finish(), 0);
}

// A position needs both coordinates: if either is absent or null, the store chooses the place.
TEST(Refusals, AbsentAndNullOptionalPositionsBehaveAlike) {
  TempDir dir;
  Session session({"--data-dir", dir.path().string()});
  const std::string project_id = ok_value(session.call("create_project", {{"name", "p"}}))["project"]["id"];
  const json absent = ok_value(session.call(
      "create_generator_card", {{"projectId", project_id}, {"workflowId", "w"}, {"initialParams", json::object()}}));
  // A half position: posX is given but posY is null, which must act like the card above that gave
  // neither.
  const json half = ok_value(session.call("create_generator_card", {{"projectId", project_id},
                                                                    {"workflowId", "w"},
                                                                    {"posX", 500},
                                                                    {"posY", nullptr},
                                                                    {"initialParams", json::object()}}));
  // Both placed by the store: x 80, the second below the first.
  EXPECT_EQ(absent["posX"], 80.0);
  // The 500 that was sent is dropped along with the null posY, not kept for one axis.
  EXPECT_EQ(half["posX"], 80.0);
  // Only the order is checked, so the spacing between cards can change without breaking this test.
  EXPECT_GT(half["posY"].get<double>(), absent["posY"].get<double>());
  EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace vantoro::e2e
