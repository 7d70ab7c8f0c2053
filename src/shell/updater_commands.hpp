#pragma once
// The updater's shell commands, called by the page through the bridge:
//
//   "updater.check" {}                    → null (no newer release) or
//       {"rid": n, "currentVersion": "0.1.2", "version": "…", "date": "…"|null,
//        "body": "…", "rawJson": {…}}; the rid is the handle of the release
//   "updater.download_and_install" {"rid": n}
//       → null once the release is installed; the page then restarts the
//       process ("process.restart"). Progress reaches the page's listeners of
//       "updater://download-progress" as {"rid": n, "event": "Started",
//       "data": {"contentLength": n|null}}, {"rid": n, "event": "Progress",
//       "data": {"chunkLength": n}} and {"rid": n, "event": "Finished",
//       "data": null}.
//   "resources.close" {"rid": n}          → null; forgets the release handle
//
// Both updater calls run on a thread of their own and answer when done; a
// failure rejects the call with its text. Installs never overlap.
#include <nlohmann/json.hpp>
#include <string>

#include "shell/shell.hpp"

namespace vantoro::shell {

struct ShellCore;

inline constexpr const char* kUpdaterProgressEvent = "updater://download-progress";

// True when `name` is one of the commands above.
bool is_updater_command(const std::string& name);
void run_updater_command(ShellCore& core, const std::string& name, const nlohmann::json& args, Responder responder);

}  // namespace vantoro::shell
