/*
 * Runs the page's updater commands against a process-wide table of found releases. A check stores
 * the release it finds under a new handle, a later install looks that handle up, and closing the
 * handle or a successful install erases it. Checks and installs each run on a detached thread with
 * their own Updater and answer through a copied responder. One mutex guards the table and counter,
 * while a second is held for the whole of an install.
 */
#include "shell/updater_commands.hpp"

#include <map>
#include <mutex>
#include <thread>

#include "shell/shell_core.hpp"
#include "updater/updater.hpp"

namespace vantoro::shell {

namespace {

using json = nlohmann::json;

// The releases found by checks, by handle. One shell per process.
struct UpdaterService {
  std::mutex mutex;
  // Guarded by mutex and only ever counted up, so a closed handle is not given out again: two
  // successful checks get 1 and 2, even if both find the same version.
  std::int64_t next_rid = 1;
  std::map<std::int64_t, AvailableUpdate> releases;
  // Kept apart from mutex so that checks and closes need not wait for a running install.
  std::mutex install_mutex;  // one install at a time
};

UpdaterService& service() {
  static UpdaterService s;
  return s;
}

UpdaterOptions options_for(const ShellCore& core) {
  UpdaterOptions o;
  o.endpoints = core.context.updater.endpoints;
  o.pubkey = core.context.updater.pubkey;
  o.current_version = core.context.identity.version;
  o.install_path = core.exe_path;
  return o;
}

std::optional<std::int64_t> rid_arg(const json& args, const std::string& command, Responder& responder) {
  return required_operation_arg<std::int64_t>(args, "rid", command, responder);
}

}  // namespace

bool is_updater_command(const std::string& name) {
  return name == "updater.check" || name == "updater.download_and_install" || name == "resources.close";
}

void run_updater_command(ShellCore& core, const std::string& name, const json& args, Responder responder) {
  if (name == "resources.close") {
    auto rid = rid_arg(args, name, responder);
    if (!rid) return;
    std::lock_guard lock(service().mutex);
    // Erasing an unknown or already closed rid does nothing, and the call still resolves with
    // null.
    service().releases.erase(*rid);
    return responder.resolve("null");
  }

  if (name == "updater.check") {
    // The options are built before the thread starts, so the check does not use core after this
    // function returns.
    std::thread([options = options_for(core), responder]() mutable {
      Updater updater(std::move(options));
      auto found = updater.check();
      if (!found) return responder.reject_text(found.error());
      if (!*found) return responder.resolve("null");
      const AvailableUpdate& u = **found;
      std::int64_t rid;
      {
        std::lock_guard lock(service().mutex);
        rid = service().next_rid++;
        service().releases[rid] = u;
      }
      // With exceptions off, a manifest that does not parse gives a discarded value, which is sent
      // as a null rawJson.
      json raw = json::parse(u.raw_manifest, nullptr, false);
      json out = {{"rid", rid},           {"currentVersion", u.current_version},
                  {"version", u.version}, {"date", u.date ? json(*u.date) : json(nullptr)},
                  {"body", u.notes},      {"rawJson", raw.is_discarded() ? json(nullptr) : raw}};
      // Invalid UTF-8 is replaced, since dump would otherwise throw, and an exception leaving a
      // thread ends the process.
      responder.resolve(out.dump(-1, ' ', false, json::error_handler_t::replace));
    }).detach();
    return;
  }

  if (name == "updater.download_and_install") {
    auto rid = rid_arg(args, name, responder);
    if (!rid) return;
    std::optional<AvailableUpdate> release;
    {
      std::lock_guard lock(service().mutex);
      auto it = service().releases.find(*rid);
      // The release is copied under the lock, so closing the handle during the install cannot pull
      // it away.
      if (it != service().releases.end()) release = it->second;
    }
    if (!release) return responder.reject_text("当前没有可安装的新版本");
    App app(core.shared_from_this());
    std::thread([options = options_for(core), release = std::move(*release), rid = *rid, app, responder]() mutable {
      // Taken on the worker thread, so a second install waits here without blocking the caller.
      std::lock_guard install(service().install_mutex);
      Updater updater(std::move(options));
      auto installed = updater.download_and_install(release, [&](const DownloadEvent& e) {
        json payload = {{"rid", rid}};
        switch (e.kind) {
          case DownloadEvent::Kind::Started:
            payload["event"] = "Started";
            payload["data"] = {{"contentLength", e.content_length ? json(*e.content_length) : json(nullptr)}};
            break;
          case DownloadEvent::Kind::Progress:
            payload["event"] = "Progress";
            payload["data"] = {{"chunkLength", e.chunk_length}};
            break;
          case DownloadEvent::Kind::Finished:
            payload["event"] = "Finished";
            payload["data"] = nullptr;
            break;
        }
        (void)app.emit(kUpdaterProgressEvent, payload.dump());
      });
      // A failed install returns before the erase, so the page can retry with the same rid.
      if (!installed) return responder.reject_text(installed.error());
      {
        std::lock_guard lock(service().mutex);
        service().releases.erase(rid);
      }
      responder.resolve("null");
    }).detach();
    return;
  }

  responder.reject_text("command `" + name + "` is not available in this shell");
}

}  // namespace vantoro::shell
