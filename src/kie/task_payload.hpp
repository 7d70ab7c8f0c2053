#pragma once
// The body of a task-creation request. Every image model of the service
// expects its own members under "input"; objects are ordered by member name
// (byte order), so the written text is fixed for given arguments.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace vantoro {

// {"input":{…},"model":…} for an accepted model id, or a Validation error:
// an id holding "economy", an id that is not accepted (compared exactly), or
// a seedream 4.5 edit whose resolution is neither "2K" nor "4K".
Result<nlohmann::json> build_create_task_payload(std::string_view model_id, std::string_view prompt,
                                                 const std::vector<std::string>& image_urls,
                                                 std::string_view aspect_ratio, std::string_view resolution);

// Compact JSON text of a payload: members in byte order of their names, texts
// escaped by the shared JSON writer (invalid UTF-8 written as U+FFFD).
std::string serialize_task_payload(const nlohmann::json& payload);

}  // namespace vantoro
