// vantoro-shell-check: the shell's window with a small command handler of its
// own, for checking the bridge, the schemes and the window without the
// application's dispatcher.
//
// Commands: check_echo {value} → {value, argsText}; check_task {value} →
// {value}, answered from a worker thread; check_fail → an ErrorPayload;
// check_throw → the handler throws; check_emit
// {event, payload} → null, the event emitted from a worker thread;
// check_info → {pid, startId, appDataDir, resourceDir, onUiThread};
// check_ready → null (sent by the page once its first answer arrived; with
// --report-ready the time of it, CLOCK_MONOTONIC in ns, goes to stdout as
// "ready <ns>" for the start-up benchmark).
// VANTORO_CHECK_START_LOG=<file>: a line is appended at every start (restart
// checks). Native drags are passed to the page as "shell-check://drag".
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "shell/shell.hpp"
#include "support/ids.hpp"

namespace vantoro::context {
// The check page with the builtin files, embedded for this program only.
const EmbeddedAssets& check_page_assets();
}  // namespace vantoro::context

using namespace vantoro;
using json = nlohmann::json;

namespace {

const std::string kStartId = uuid_v4_hex();
bool g_report_ready = false;

bool dispatch(shell::CommandRequest& request) {
  const std::string& name = request.name;
  static const json kEmpty = json::object();
  const json& args = request.args().is_object() ? request.args() : kEmpty;
  if (name == "check_echo") {
    json out = {{"value", args.value("value", json())}, {"argsText", request.args_text}};
    request.responder.resolve(out.dump());
    return true;
  }
  if (name == "check_task") {
    std::thread([value = args.value("value", json()), responder = std::move(request.responder)]() mutable {
      responder.resolve(json{{"value", value}}.dump());
    }).detach();
    return true;
  }
  if (name == "check_throw") throw std::runtime_error("thrown on purpose");
  if (name == "check_fail") {
    request.responder.reject(serialize_error_payload(AppError::validation("检查用的失败")));
    return true;
  }
  if (name == "check_emit") {
    std::string event = args.value("event", std::string());
    std::string payload = args.contains("payload") ? args["payload"].dump() : "null";
    std::thread([app = request.app, event, payload]() { (void)app.emit(event, payload); }).detach();
    request.responder.resolve("null");
    return true;
  }
  if (name == "check_ready") {
    if (g_report_ready) {
      timespec ts{};
      clock_gettime(CLOCK_MONOTONIC, &ts);
      std::printf("ready %lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
      std::fflush(stdout);
      g_report_ready = false;
    }
    request.responder.resolve("null");
    return true;
  }
  if (name == "check_info") {
    json out = {{"pid", static_cast<long>(::getpid())},
                {"startId", kStartId},
                {"appDataDir", request.app.app_data_dir() ? request.app.app_data_dir()->string() : ""},
                {"resourceDir", request.app.resource_dir() ? request.app.resource_dir()->string() : ""},
                {"onUiThread", request.app.on_ui_thread()}};
    request.responder.resolve(out.dump());
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("VANTORO_CHECK_START_LOG")) {
    std::ofstream(log, std::ios::app) << kStartId << "\n";
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--report-ready") g_report_ready = true;
  }
  shell::ShellBuilder builder;
  builder.dispatcher = dispatch;
  shell::App app_handle;
  builder.setup = [&app_handle](shell::App& app) -> std::expected<void, std::string> {
    app_handle = app;
    auto dir = app.app_data_dir();
    if (!dir) return std::unexpected("failed to resolve app_data_dir: " + dir.error().message);
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    return {};
  };
  builder.window_events = [&app_handle](const shell::Window& window, const shell::WindowEvent& event) {
    static const char* kPhases[] = {"enter", "over", "drop", "leave"};
    json paths = json::array();
    for (const auto& p : event.paths) paths.push_back(p.string());
    json payload = {{"kind", kPhases[static_cast<int>(event.phase)]},
                    {"physicalX", event.physical_x},
                    {"physicalY", event.physical_y},
                    {"scale", window.scale_factor().value_or(1.0)},
                    {"paths", paths}};
    (void)app_handle.emit("shell-check://drag", payload.dump());
  };
#ifdef VANTORO_TEST_HOOKS
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--check-fail-context") {
      builder.context_builder = [](const context::EmbeddedAssets&) -> context::AppContext {
        throw std::runtime_error("a fixed value does not parse");
      };
    }
  }
#endif
  return shell::run_app(argc, argv, std::move(builder), context::check_page_assets());
}
