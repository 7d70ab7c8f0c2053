// Task-creation bodies per model, as the exact text that is sent.
#include "kie/task_payload.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

// Two links rather than one, so that the golden texts also fix the order of the list and the comma
// between its entries.
const std::vector<std::string> kUrls = {"https://t.redpandaai.co/u1", "https://t.redpandaai.co/u2"};
// The same two links as kUrls, already written as a JSON array. It has to be a macro: the compiler
// joins it with the raw strings on either side of it into one literal, which a variable could not
// do. A change to kUrls must be made here too, or each golden row below fails.
#define URLS "[\"https://t.redpandaai.co/u1\",\"https://t.redpandaai.co/u2\"]"

struct PayloadCase {
  // The id that is asked for, which need not be the one that is sent: the row for
  // "seedream/4-5-edit" expects "seedream/4.5-edit" as the model in the body.
  const char* model_id;
  // The tier as the caller gives it. Models carry it differently: as "resolution", as "size", as
  // "quality" (2K gives "basic", 4K gives "high"), in lower case for kling-4-0/image (4K gives
  // "4k"), or not at all for seedream/5-pro and seedream/5-lite.
  const char* resolution;
  // Compared character by character, so key order and spacing count. The keys stand in
  // alphabetical order at both levels, with no blanks between them.
  const char* golden;
};

class PayloadGolden : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadGolden, WritesTheModelsBody) {
  const auto& c = GetParam();
  // Prompt, links and ratio are the same for every row, so two bodies differ only by what the
  // model and the tier change.
  auto payload = build_create_task_payload(c.model_id, "P", kUrls, "3:4", c.resolution);
  // This must stop the test, since the next line dereferences the payload. The streamed part is
  // evaluated only on failure, when there is an error to read.
  ASSERT_TRUE(payload.has_value()) << payload.error().message;
  EXPECT_EQ(serialize_task_payload(*payload), c.golden);
}

// One row for each accepted id. The image list goes under one of three names: "image_input" for
// the nano-banana models, "input_urls" for the gpt-image ones and flux-2, "image_urls" for the
// rest. A new model needs a row of its own here, as no row stands for a whole family.
INSTANTIATE_TEST_SUITE_P(
    EveryAcceptedModel, PayloadGolden,
    ::testing::Values(
        PayloadCase{"nano-banana-2", "2K",
                    R"({"input":{"aspect_ratio":"3:4","image_input":)" URLS
                    R"(,"output_format":"png","prompt":"P","resolution":"2K"},"model":"nano-banana-2"})"},
        PayloadCase{"nano-banana-pro", "4K",
                    R"({"input":{"aspect_ratio":"3:4","image_input":)" URLS
                    R"(,"output_format":"png","prompt":"P","resolution":"4K"},"model":"nano-banana-pro"})"},
        PayloadCase{"nano-banana-2-1", "1K",
                    R"({"input":{"aspect_ratio":"3:4","image_input":)" URLS
                    R"(,"output_format":"png","prompt":"P","resolution":"1K"},"model":"nano-banana-2-1"})"},
        PayloadCase{
            "gpt-image-2-6/sunburst-image-to-image", "2K",
            R"({"input":{"aspect_ratio":"3:4","background":"auto","input_urls":)" URLS
            R"(,"output_format":"png","prompt":"P","resolution":"2K"},"model":"gpt-image-2-6/sunburst-image-to-image"})"},
        PayloadCase{
            "gpt-image-2-6/flare-image-to-image", "2K",
            R"({"input":{"aspect_ratio":"3:4","background":"auto","input_urls":)" URLS
            R"(,"output_format":"png","prompt":"P","resolution":"2K"},"model":"gpt-image-2-6/flare-image-to-image"})"},
        PayloadCase{"gpt-image-2-image-to-image", "2K",
                    R"({"input":{"aspect_ratio":"3:4","background":"auto","input_urls":)" URLS
                    R"(,"output_format":"png","prompt":"P","resolution":"2K"},"model":"gpt-image-2-image-to-image"})"},
        PayloadCase{
            "gpt-image/1.5-image-to-image", "2K",
            R"({"input":{"aspect_ratio":"3:4","background":"auto","input_urls":)" URLS
            R"(,"output_format":"png","prompt":"P","resolution":"2K"},"model":"gpt-image/1.5-image-to-image"})"},
        PayloadCase{"seedream/5-5-image-to-image", "2K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"output_format":"png","prompt":"P","size":"2K"},"model":"seedream/5-5-image-to-image"})"},
        PayloadCase{"seedream/5-flash-image-to-image", "4K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"output_format":"png","prompt":"P","size":"4K"},"model":"seedream/5-flash-image-to-image"})"},
        PayloadCase{"seedream/5-pro-image-to-image", "2K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"output_format":"png","prompt":"P"},"model":"seedream/5-pro-image-to-image"})"},
        PayloadCase{"seedream/5-lite-image-to-image", "2K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"output_format":"png","prompt":"P"},"model":"seedream/5-lite-image-to-image"})"},
        PayloadCase{"seedream/4.5-edit", "2K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"prompt":"P","quality":"basic"},"model":"seedream/4.5-edit"})"},
        PayloadCase{"seedream/4-5-edit", "4K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"prompt":"P","quality":"high"},"model":"seedream/4.5-edit"})"},
        PayloadCase{"kling-4-0/image", "4K",
                    R"({"input":{"aspect_ratio":"3:4","count":1,"image_urls":)" URLS
                    R"(,"mode":"default","prompt":"P","resolution":"4k"},"model":"kling-4-0/image"})"},
        PayloadCase{"minimax-h3/image-edit", "2K",
                    R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
                    R"(,"output_format":"png","prompt":"P","resolution":"2K"},"model":"minimax-h3/image-edit"})"},
        PayloadCase{"flux-2/pro-image-to-image", "2K",
                    R"({"input":{"aspect_ratio":"3:4","input_urls":)" URLS
                    R"(,"nsfw_checker":false,"prompt":"P","resolution":"2K"},"model":"flux-2/pro-image-to-image"})"},
        PayloadCase{
            "flux-3/klein-edit-image", "2K",
            R"({"input":{"aspect_ratio":"3:4","image_urls":)" URLS
            R"(,"num_images":1,"output_format":"png","prompt":"P","resolution":"2K"},"model":"flux-3/klein-edit-image"})"}));

TEST(Payload, TextsPassUnchangedAndAreEscaped) {
  auto payload = build_create_task_payload("seedream/5-pro-image-to-image", "标题 \"A\"\n\\", {}, "16:9", "2K");
  ASSERT_TRUE(payload.has_value());
  // In a raw string \n is a backslash and an n, so the expected text holds the JSON escape, while
  // the prompt above holds a real line break. In the same way its single backslash is expected as
  // two.
  EXPECT_EQ(serialize_task_payload(*payload),
            R"({"input":{"aspect_ratio":"16:9","image_urls":[],"output_format":"png","prompt":"标题 \"A\"\n\\"},)"
            R"("model":"seedream/5-pro-image-to-image"})");
}

struct RefusalCase {
  const char* model_id;
  const char* resolution;
  // The entire message, with the model id quoted exactly as it was given, even with a blank at its
  // end.
  const char* message;
};

class PayloadRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PayloadRefusal, InOrder) {
  const auto& c = GetParam();
  auto payload = build_create_task_payload(c.model_id, "P", kUrls, "3:4", c.resolution);
  ASSERT_FALSE(payload.has_value());
  // The error is compared as a value, so a refusal of another kind with the same text would not
  // pass.
  EXPECT_EQ(payload.error(), AppError::validation(c.message));
}

// The economy refusal comes before the lookup of the model: "xx-economy" is no known id, yet it
// gets the economy message and not the one for unknown models. Ids are matched with case and
// blanks as they stand, so "Nano-Banana-2" and "nano-banana-2 " are both unknown. The tier is
// matched exactly too ("2k" is refused where "2K" is accepted), and its message names the spelling
// that was asked for, "seedream/4-5-edit", not the one a body would carry.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadRefusal,
    ::testing::Values(
        RefusalCase{"gpt-image-2-6/economy-image-to-image", "2K",
                    "gpt-image-2-6/economy 不支持小红书 3:4 比例，请使用 sunburst 或 flare 模型"},
        RefusalCase{"xx-economy", "1K", "gpt-image-2-6/economy 不支持小红书 3:4 比例，请使用 sunburst 或 flare 模型"},
        RefusalCase{"Nano-Banana-2", "2K", "不支持或尚未适配的 Kie 模型标识：Nano-Banana-2"},
        RefusalCase{"nano-banana", "2K", "不支持或尚未适配的 Kie 模型标识：nano-banana"},
        RefusalCase{"nano-banana-2 ", "2K", "不支持或尚未适配的 Kie 模型标识：nano-banana-2 "},
        RefusalCase{"", "2K", "不支持或尚未适配的 Kie 模型标识："},
        RefusalCase{"seedream/4-5-edit", "1K", "模型 seedream/4-5-edit 仅支持 2K (basic) 或 4K (high) 档位，不支持 1K"},
        RefusalCase{"seedream/4.5-edit", "2k",
                    "模型 seedream/4.5-edit 仅支持 2K (basic) 或 4K (high) 档位，不支持 2k"}));

}  // namespace
}  // namespace vantoro
