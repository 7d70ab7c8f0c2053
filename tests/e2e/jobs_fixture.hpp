#pragma once
// Jobs left behind as a killed run leaves them, and helpers to read events.
#include <filesystem>
#include <string>
#include <vector>

#include "harness_process.hpp"

namespace vantoro::e2e {

// The task id of the job that was polling when the run ended.
inline constexpr const char* kOpenTask = "task_open_1";

struct Interrupted {
  std::string project_id;
  std::string polling_card;    // its job had a task at the service
  std::string uploading_card;  // its job had none yet
};

// Writes into the store at `dir` a batch of two jobs: one "generating" with
// the task kOpenTask, one "uploading" without a task.
Interrupted leave_interrupted_jobs(const std::filesystem::path& dir);

const json* find_card(const json& bundle, const std::string& id);
bool card_reached(const std::vector<json>& events, const std::string& card_id, const std::string& status);
std::size_t covers_added(const std::vector<json>& events);

}  // namespace vantoro::e2e
