// The updater: the release manifest, the download and the atomic install.
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "network/desktop_proxy.hpp"
#ifdef VANTORO_TEST_HOOKS
#include "network/test_hooks.hpp"
#endif

namespace vantoro::shell {

namespace fs = std::filesystem;

namespace {

// 1 MiB; check() stops a manifest transfer that would grow beyond it.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr long kConnectTimeoutSeconds = 12;
// Limits the whole manifest transfer. The package download has no such limit and relies on the
// stall rule below, so a slow but moving download can finish.
constexpr long kManifestTimeoutSeconds = 30;
// A download that moves less than one byte per second for this long is given up.
constexpr long kStallSeconds = 60;
// Progress is reported in steps of at least this many bytes (and at the end).
constexpr std::uint64_t kProgressStep = 64 * 1024;
constexpr const char* kUserAgent = "Vantoro-Desktop/0.1.2";

std::string errno_text(int err) { return std::strerror(err); }

bool is_https_url(std::string_view url) {
  if (url.size() < 9) return false;
  std::string head(url.substr(0, 8));
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "https://";
}

// libcurl reads these variables itself, but an explicit CURLOPT_PROXY would override them.
// https_get therefore asks for the desktop proxy only when this returns false. An empty variable
// counts as unset.
bool proxy_named_by_environment() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// State shared by https_get and its libcurl callbacks for one request. Use a fresh one for each
// request, since started, status and stop_reason are not reset. on_chunk must be set because it is
// called unchecked; on_start may be empty.
struct Transfer {
  CURL* curl = nullptr;
  bool started = false;
  long status = 0;
  std::function<bool(std::optional<std::uint64_t>)> on_start;  // false: stop
  std::function<bool(std::string_view)> on_chunk;              // false: stop
  std::string stop_reason;
};

// Runs once, at the first body data or, for an empty body, after the transfer succeeded. By then
// the headers are in, so status and length can be read. libcurl reports an unknown length as -1,
// which is passed on as nullopt.
void start_if_needed(Transfer& t) {
  if (t.started) return;
  t.started = true;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
  std::optional<std::uint64_t> length;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0) {
    length = static_cast<std::uint64_t>(announced);
  }
  // The generic text is used only if the callback gave no reason of its own.
  if (t.status == 200 && t.on_start && !t.on_start(length) && t.stop_reason.empty()) t.stop_reason = "stopped";
}

// libcurl takes a return value other than the number of bytes offered as a write error and ends
// the transfer, so returning 0 is how a stop is requested.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  start_if_needed(t);
  if (t.status != 200) return 0;  // the status is reported by the caller
  if (!t.stop_reason.empty()) return 0;
  if (!t.on_chunk(std::string_view(data, size * count))) {
    if (t.stop_reason.empty()) t.stop_reason = "stopped";
    return 0;
  }
  return size * count;
}

// GET of one https address; the body goes to `on_chunk`. Answers the final
// status, or the transfer's failure text.
std::expected<long, std::string> https_get(const std::string& url, long total_timeout_seconds, Transfer& t) {
  // The global setup must happen once, before the first handle; call_once keeps that true when
  // several threads start requests together.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!is_https_url(url)) return std::unexpected("更新地址必须使用 HTTPS：" + url);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::unexpected(std::string("初始化网络客户端失败"));
  std::unique_ptr<CURL, void (*)(CURL*)> guard(curl, curl_easy_cleanup);
  // The callback needs the handle for its queries; it is valid only until this function returns.
  t.curl = curl;

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are held to https as well, so a server cannot send the transfer on to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 3L);
  // Keeps libcurl from using signals for its timeouts, which is needed in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Zero means no overall limit.
  if (total_timeout_seconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, total_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  std::optional<std::string> desktop_proxy;
  if (!proxy_named_by_environment()) desktop_proxy = desktop_proxy_for(url);
  if (desktop_proxy) curl_easy_setopt(curl, CURLOPT_PROXY, desktop_proxy->c_str());

  curl_slist* connect_to = nullptr;
  // libcurl keeps a pointer to this list instead of copying it, so it must live until the transfer
  // is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> connect_guard(nullptr, curl_slist_free_all);
  std::string ca_file;
#ifdef VANTORO_TEST_HOOKS
  if (auto hooks = vantoro::test_hooks::transport_hooks()) {
    for (const auto& entry : hooks->connect_to) connect_to = curl_slist_append(connect_to, entry.c_str());
    connect_guard.reset(connect_to);
    ca_file = hooks->ca_file;
  }
#endif
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());

  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK)
    start_if_needed(t);
  else if (!t.started)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
  // The order of these checks matters. A 404 with a body makes on_body return 0, so rc is a write
  // error, yet the caller should learn the 404; hence the status goes first. Next comes our own
  // stop reason, which says more than libcurl's write error text, and libcurl's message is last.
  if (t.status != 0 && t.status != 200) return t.status;
  if (!t.stop_reason.empty()) return std::unexpected(t.stop_reason);
  if (rc != CURLE_OK) return std::unexpected(std::string(errbuf[0] ? errbuf : curl_easy_strerror(rc)));
  return t.status;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// An error means the manifest cannot be used; an empty optional means there is nothing newer.
// Versions are compared before the platform entry is looked up, so a manifest lacking this
// platform is an error only when its version is newer.
std::expected<std::optional<AvailableUpdate>, std::string> read_manifest(const std::string& body,
                                                                         const UpdaterOptions& options) {
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected(std::string("更新清单格式无效"));
  auto version_text = string_member(manifest, "version");
  if (!version_text) return std::unexpected(std::string("更新清单缺少版本号"));
  auto version = parse_semver(*version_text);
  if (!version) return std::unexpected("更新清单中的版本号无效：" + *version_text);
  auto current = parse_semver(options.current_version);
  if (!current) return std::unexpected("当前版本号无效：" + options.current_version);
  // Equal and older versions both end here: with 0.1.2 installed, neither 0.1.2 nor 0.1.1 is
  // offered.
  if (compare_semver(*version, *current) <= 0) return std::optional<AvailableUpdate>{};

  AvailableUpdate update;
  update.current_version = options.current_version;
  update.version = *version_text;
  // Notes and date may be missing, unlike the address and signature further down.
  update.notes = string_member(manifest, "notes").value_or("");
  update.date = string_member(manifest, "pub_date");
  update.raw_manifest = body;
  auto platforms = manifest.find("platforms");
  const nlohmann::json* entry = nullptr;
  if (platforms != manifest.end() && platforms->is_object()) {
    auto it = platforms->find(options.platform);
    if (it != platforms->end() && it->is_object()) entry = &*it;
  }
  if (entry == nullptr) return std::unexpected("更新清单中没有适用于 " + options.platform + " 的安装包");
  auto url = string_member(*entry, "url");
  auto signature = string_member(*entry, "signature");
  if (!url || !signature) return std::unexpected("更新清单中 " + options.platform + " 的安装包缺少地址或签名");
  if (!is_https_url(*url)) return std::unexpected("更新地址必须使用 HTTPS：" + *url);
  update.url = *url;
  update.signature = *signature;
  return std::optional<AvailableUpdate>(std::move(update));
}

// Removes the temporary file unless it was moved into place.
struct TempFile {
  // Empty while no file exists, so the destructor has nothing to unlink.
  std::string path;
  // Set back to -1 after an explicit close, so the destructor does not close the number again.
  int fd = -1;
  bool moved = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!moved && !path.empty()) ::unlink(path.c_str());
  }
};

// write may accept only part of the data, so the loop goes on with the rest and retries after an
// interrupting signal. On false, errno still holds the cause, and the caller must read it before
// making other calls.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Names the architecture the program was built for, not that of the machine: a 32-bit x86 build on
// a 64-bit system answers linux-i686. The view points to a literal and stays valid.
std::string_view updater_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

// Endpoints are tried in order until one delivers a manifest with status 200 within the size
// limit. That manifest decides the result, even if read_manifest rejects it; later endpoints are
// tried only after a failed fetch. When all fail, the caller sees the last endpoint's error.
std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  if (options_.endpoints.empty()) return std::unexpected(std::string("未配置更新地址"));
  std::string last_error;
  for (const auto& endpoint : options_.endpoints) {
    std::string body;
    Transfer t;
    bool too_large = false;
    t.on_chunk = [&](std::string_view chunk) {
      // Tested before appending, so body never exceeds the limit. The flag is needed because
      // https_get would report only "stopped".
      if (body.size() + chunk.size() > kMaxManifestBytes) {
        too_large = true;
        return false;
      }
      body.append(chunk);
      return true;
    };
    auto status = https_get(endpoint, kManifestTimeoutSeconds, t);
    if (too_large) {
      last_error = "更新清单过大：" + endpoint;
      continue;
    }
    if (!status) {
      last_error = "获取更新清单失败（" + endpoint + "）：" + status.error();
      continue;
    }
    if (*status != 200) {
      last_error = "获取更新清单失败（" + endpoint + "）：HTTP " + std::to_string(*status);
      continue;
    }
    return read_manifest(body, options_);
  }
  return std::unexpected(last_error);
}

// The download goes to a temporary file beside the target and replaces it by rename only after the
// signature check. An earlier return leaves the installed file untouched, and TempFile removes the
// partial one.
std::expected<void, std::string> Updater::download_and_install(const AvailableUpdate& update,
                                                               const DownloadListener& listener) const {
  // The key and the signature first: without them nothing is downloaded.
  auto key = parse_configured_public_key(options_.pubkey);
  if (!key) return std::unexpected(key.error());
  auto signature = parse_manifest_signature(update.signature);
  if (!signature) return std::unexpected(signature.error());
  if (!is_https_url(update.url)) return std::unexpected("更新地址必须使用 HTTPS：" + update.url);
  if (options_.install_path.empty() || !options_.install_path.has_filename()) {
    return std::unexpected(std::string("无法确定安装位置"));
  }

  // The installed file itself, not a link to it.
  std::error_code ec;
  fs::path target = options_.install_path;
  // Renaming onto a symbolic link would replace the link and leave the file it points to as it
  // was.
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return std::unexpected("无法确定安装位置：" + ec.message());
  }
  // A bare file name has an empty parent path, which stands for the current directory.
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();

  TempFile temp;
  // The file sits in the target's directory because rename cannot cross file systems: /opt/x/app
  // gives /opt/x/.app.update-XXXXXX.
  temp.path = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  // mkostemp replaces the X characters in place, so temp.path then holds the real name.
  temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (temp.fd < 0) {
    // Saved at once, since later calls may change errno.
    int err = errno;
    temp.path.clear();
    return std::unexpected("无法写入安装目录（" + dir.string() + "）：" + errno_text(err));
  }

  // Download, with progress in steps.
  std::uint64_t unreported = 0;
  std::string write_error;
  Transfer t;
  t.on_start = [&](std::optional<std::uint64_t> length) {
    if (listener) listener(DownloadEvent{DownloadEvent::Kind::Started, length, 0});
    return true;
  };
  t.on_chunk = [&](std::string_view chunk) {
    if (!write_all(temp.fd, chunk)) {
      write_error = "写入更新包失败：" + errno_text(errno);
      // Set before returning false, so on_body keeps this text instead of "stopped".
      t.stop_reason = write_error;
      return false;
    }
    // Counts the bytes since the last event, not the total: two chunks of 40000 bytes cause one
    // Progress event of 80000, then counting restarts at 0.
    unreported += chunk.size();
    if (unreported >= kProgressStep) {
      if (listener) listener(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, unreported});
      unreported = 0;
    }
    return true;
  };
  auto status = https_get(update.url, 0, t);
  if (!status) return std::unexpected(write_error.empty() ? "下载更新包失败：" + status.error() : write_error);
  if (*status != 200) return std::unexpected("下载更新包失败：HTTP " + std::to_string(*status));
  if (listener) {
    // Reports the remainder below one step, so the Progress amounts add up to the bytes received.
    // Finished marks the end of the download only; verification and installation still follow and
    // can fail.
    if (unreported > 0) listener(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, unreported});
    listener(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  }

  // Verify exactly the bytes that will be installed.
  if (::fsync(temp.fd) != 0) return std::unexpected("写入更新包失败：" + errno_text(errno));
  // A failed check returns before the rename.
  auto verified = verify_minisign_file(*key, *signature, temp.path);
  if (!verified) return std::unexpected(verified.error());

  // Install: the installed file's mode (or rwxr-xr-x), then one rename.
  mode_t mode = 0755;
  struct stat st {};
  // Keeps all mode bits of the installed file and adds execution for the owner: 0644 becomes 0744.
  // If there is no file yet, 0755 stays. The mode must be set because mkostemp creates files as
  // 0600.
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | S_IXUSR;
  if (::fchmod(temp.fd, mode) != 0) return std::unexpected("安装更新失败：" + errno_text(errno));
  ::close(temp.fd);
  temp.fd = -1;
  // rename swaps the file in one step: other processes see either the old or the new program, and
  // a running one keeps its old file open.
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected("安装更新失败：" + errno_text(errno));
  // The temporary name no longer exists, so the destructor must not unlink it.
  temp.moved = true;
  // Syncing the directory makes the rename itself survive a power loss. Failure here is ignored
  // because the new file is already in place.
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace vantoro::shell
