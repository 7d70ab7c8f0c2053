/*
 * Builds the request body for one image task and writes it as text. build_create_task_payload
 * looks the model id up in a fixed table, and the family found there decides which members go
 * under "input" and what they are called. serialize_task_payload then walks the finished tree with
 * write_value, which sends each scalar through the shared JSON writer. The functions keep no state
 * between calls, and a refused model or resolution comes back as an error before a payload exists.
 */
#include "kie/task_payload.hpp"

#include <array>

#include "model/json_writer.hpp"
#include "network/text_fill.hpp"
#include "support/text.hpp"

namespace vantoro {
namespace {

// A family stands for one set of input members. SeedreamSized and SeedreamPlain, for example,
// differ only in whether "size" is sent, so a model that needs a different member set needs its
// own value and its own case in the switch below.
enum class Family { NanoBanana, GptImage, SeedreamSized, SeedreamPlain, Seedream45, Kling, Minimax, Flux2, Flux3 };

struct ModelRow {
  std::string_view id;
  Family family;
};

// The array size must equal the number of rows. A larger size would add rows with an empty id and
// the first family, and an empty model id would then be accepted as NanoBanana.
constexpr std::array<ModelRow, 17> kModels = {{
    {"nano-banana-2", Family::NanoBanana},
    {"nano-banana-pro", Family::NanoBanana},
    {"nano-banana-2-1", Family::NanoBanana},
    {"gpt-image-2-6/sunburst-image-to-image", Family::GptImage},
    {"gpt-image-2-6/flare-image-to-image", Family::GptImage},
    {"gpt-image-2-image-to-image", Family::GptImage},
    {"gpt-image/1.5-image-to-image", Family::GptImage},
    {"seedream/5-5-image-to-image", Family::SeedreamSized},
    {"seedream/5-flash-image-to-image", Family::SeedreamSized},
    {"seedream/5-pro-image-to-image", Family::SeedreamPlain},
    {"seedream/5-lite-image-to-image", Family::SeedreamPlain},
    {"seedream/4.5-edit", Family::Seedream45},
    {"seedream/4-5-edit", Family::Seedream45},
    {"kling-4-0/image", Family::Kling},
    {"minimax-h3/image-edit", Family::Minimax},
    {"flux-2/pro-image-to-image", Family::Flux2},
    {"flux-3/klein-edit-image", Family::Flux3},
}};

// Appends to `out` and calls itself for array items and object members, so {"a":[1,true]} is
// written in one pass without temporary strings.
void write_value(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    // A discarded value, which nlohmann uses for failed parses, also becomes null, so the text
    // stays valid JSON.
    case nlohmann::json::value_t::discarded:
      write_json_null(out);
      break;
    case nlohmann::json::value_t::boolean:
      write_json(out, value.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      write_json(out, value.get<std::int64_t>());
      break;
    // Unsigned numbers have their own branch because a value above the signed 64-bit maximum would
    // turn negative if read as std::int64_t.
    case nlohmann::json::value_t::number_unsigned:
      write_json(out, value.get<std::uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      write_json_double(out, value.get<double>());
      break;
    case nlohmann::json::value_t::string:
      write_json_string(out, value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      // nlohmann's object is a std::map: its members come in byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, key);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      break;
    }
    // JSON has no binary type, so null takes the value's place and its bytes do not reach the
    // text.
    case nlohmann::json::value_t::binary:
      write_json_null(out);
      break;
  }
}

}  // namespace

Result<nlohmann::json> build_create_task_payload(std::string_view model_id, std::string_view prompt,
                                                 const std::vector<std::string>& image_urls,
                                                 std::string_view aspect_ratio, std::string_view resolution) {
  // Tested before the table so that an id with "economy" anywhere in it gets this specific message
  // instead of the general one for unknown models.
  if (model_id.find("economy") != std::string_view::npos) {
    return fail(AppError::validation("gpt-image-2-6/economy 不支持小红书 3:4 比例，请使用 sunburst 或 flare 模型"));
  }
  // Points into the constant table, so it stays valid for the whole call. The loop runs to the
  // end; with two equal ids the later row would win.
  const ModelRow* row = nullptr;
  for (const auto& candidate : kModels) {
    if (candidate.id == model_id) row = &candidate;
  }
  if (row == nullptr) return fail(AppError::validation(fill("不支持或尚未适配的 Kie 模型标识：{}", model_id)));

  // Written with "=" because brace initialisation of a nlohmann value can wrap the list in a
  // second array. One link still gives an array of one, and no links give [].
  const nlohmann::json urls = image_urls;
  nlohmann::json input = nlohmann::json::object();
  input["prompt"] = std::string(prompt);
  input["aspect_ratio"] = std::string(aspect_ratio);
  // A separate copy, because the Seedream45 case sends a different id from the one it was given.
  std::string model(model_id);

  switch (row->family) {
    case Family::NanoBanana:
      input["image_input"] = urls;
      input["output_format"] = "png";
      input["resolution"] = std::string(resolution);
      break;
    case Family::GptImage:
      input["background"] = "auto";
      input["input_urls"] = urls;
      input["output_format"] = "png";
      input["resolution"] = std::string(resolution);
      break;
    case Family::SeedreamSized:
      input["image_urls"] = urls;
      input["output_format"] = "png";
      // This family takes the resolution under "size"; the text itself is unchanged, so "2K" stays
      // "2K".
      input["size"] = std::string(resolution);
      break;
    // The resolution argument is not sent for this family, so changing it leaves the payload the
    // same.
    case Family::SeedreamPlain:
      input["image_urls"] = urls;
      input["output_format"] = "png";
      break;
    case Family::Seedream45:
      // Must come before the quality mapping below, which turns whatever is not "2K" into "high":
      // without this test "1K" would be ordered as "high".
      if (resolution != "2K" && resolution != "4K") {
        return fail(
            AppError::validation(fill("模型 {} 仅支持 2K (basic) 或 4K (high) 档位，不支持 {}", model_id, resolution)));
      }
      // Both accepted spellings, with "4.5" and with "4-5", are sent under this one id.
      model = "seedream/4.5-edit";
      input["image_urls"] = urls;
      input["quality"] = resolution == "2K" ? "basic" : "high";
      break;
    case Family::Kling:
      input["count"] = 1;
      input["image_urls"] = urls;
      input["mode"] = "default";
      // The only family whose resolution is lowered: "2K" is sent as "2k".
      input["resolution"] = ascii_lower(resolution);
      break;
    case Family::Minimax:
      input["image_urls"] = urls;
      input["output_format"] = "png";
      input["resolution"] = std::string(resolution);
      break;
    case Family::Flux2:
      input["input_urls"] = urls;
      input["nsfw_checker"] = false;
      input["resolution"] = std::string(resolution);
      break;
    case Family::Flux3:
      input["image_urls"] = urls;
      input["num_images"] = 1;
      input["output_format"] = "png";
      input["resolution"] = std::string(resolution);
      break;
  }

  nlohmann::json payload = nlohmann::json::object();
  payload["input"] = std::move(input);
  payload["model"] = std::move(model);
  return payload;
}

// Uses write_value instead of nlohmann's dump(), which by default throws on invalid UTF-8.
std::string serialize_task_payload(const nlohmann::json& payload) {
  std::string out;
  write_value(out, payload);
  return out;
}

}  // namespace vantoro
