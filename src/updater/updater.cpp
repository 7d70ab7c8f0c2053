// The updater: the release manifest, the download and the atomic install.
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "network/http_client.hpp"
#include "support/text.hpp"

namespace vantoro {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::chrono::seconds kManifestTimeout{30};
// A download that moves less than one byte per second for this long is given up.
constexpr std::chrono::seconds kStall{60};
// Progress is reported in steps of at least this many bytes (and at the end).
constexpr std::uint64_t kProgressStep = 64 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

bool is_https_url(std::string_view url) { return url.size() > 8 && ascii_lower(url.substr(0, 8)) == "https://"; }

struct Transfer {
  std::function<bool(std::optional<std::uint64_t>)> on_start;  // false: stop
  std::function<bool(std::string_view)> on_chunk;              // false: stop
  std::string stop_reason;
};

// Hands the body of a 200 answer to the transfer; the start (with the
// announced length) is reported with the first bytes, or at the end of an
// empty body.
class TransferSink final : public BodySink {
 public:
  explicit TransferSink(Transfer& t) : t_(t) {}

  bool on_head(const HttpResponseHead& head) override {
    length_ = head.content_length();
    return head.status == 200;  // any other status is reported by the caller
  }
  bool on_chunk(std::string_view chunk) override {
    start();
    if (!t_.stop_reason.empty()) return false;
    if (!t_.on_chunk(chunk)) {
      if (t_.stop_reason.empty()) t_.stop_reason = "stopped";
      return false;
    }
    return true;
  }
  void start() {
    if (started_) return;
    started_ = true;
    if (t_.on_start && !t_.on_start(length_) && t_.stop_reason.empty()) t_.stop_reason = "stopped";
  }

 private:
  Transfer& t_;
  std::optional<std::uint64_t> length_;
  bool started_ = false;
};

// GET of one https address through the application's client: redirects
// https only (at most three), the 12 s connect time-out, the stall limit and
// the environment's proxy, else the desktop's. The body of a 200 answer goes
// to `on_chunk`. Answers the final status (a redirect's when it was not
// followed), or the transfer's failure text.
std::expected<long, std::string> https_get(const std::string& url, std::optional<std::chrono::seconds> timeout,
                                           Transfer& t) {
  if (!is_https_url(url)) return std::unexpected("更新地址必须使用 HTTPS：" + url);
  auto parsed = ParsedUrl::parse(url);
  if (!parsed) return std::unexpected(parsed.error());
  HttpClientBuilder builder;
  builder.timeout = timeout;
  builder.stall_limit = kStall;
  builder.outbound = OutboundPolicy::https_only();
  auto client = build_http_client_from(std::move(builder));
  if (!client) return std::unexpected(client.error().message);

  TransferSink sink(t);
  auto exchange = client->send(HttpRequest(HttpMethod::Get, std::move(*parsed)), sink);
  if (!exchange) {
    // A redirect that is not followed (away from https, or one too many) is
    // that redirect's status.
    if (exchange.error().refused_redirect_status != 0) return exchange.error().refused_redirect_status;
    return std::unexpected(exchange.error().text);
  }
  if (exchange->head.status != 200) return exchange->head.status;
  if (!t.stop_reason.empty()) return std::unexpected(t.stop_reason);
  if (exchange->body_failure) return std::unexpected(exchange->body_failure->text);
  sink.start();
  return exchange->head.status;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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
  if (compare_semver(*version, *current) <= 0) return std::optional<AvailableUpdate>{};

  AvailableUpdate update;
  update.current_version = options.current_version;
  update.version = *version_text;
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
  std::string path;
  int fd = -1;
  bool moved = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!moved && !path.empty()) ::unlink(path.c_str());
  }
};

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

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() const {
  if (options_.endpoints.empty()) return std::unexpected(std::string("未配置更新地址"));
  std::string last_error;
  for (const auto& endpoint : options_.endpoints) {
    std::string body;
    Transfer t;
    bool too_large = false;
    t.on_chunk = [&](std::string_view chunk) {
      if (body.size() + chunk.size() > kMaxManifestBytes) {
        too_large = true;
        return false;
      }
      body.append(chunk);
      return true;
    };
    auto status = https_get(endpoint, kManifestTimeout, t);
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
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return std::unexpected("无法确定安装位置：" + ec.message());
  }
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();

  TempFile temp;
  temp.path = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  temp.fd = ::mkostemp(temp.path.data(), O_CLOEXEC);
  if (temp.fd < 0) {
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
      t.stop_reason = write_error;
      return false;
    }
    unreported += chunk.size();
    if (unreported >= kProgressStep) {
      if (listener) listener(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, unreported});
      unreported = 0;
    }
    return true;
  };
  auto status = https_get(update.url, std::nullopt, t);
  if (!status) return std::unexpected(write_error.empty() ? "下载更新包失败：" + status.error() : write_error);
  if (*status != 200) return std::unexpected("下载更新包失败：HTTP " + std::to_string(*status));
  if (listener) {
    if (unreported > 0) listener(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, unreported});
    listener(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  }

  // Verify exactly the bytes that will be installed.
  if (::fsync(temp.fd) != 0) return std::unexpected("写入更新包失败：" + errno_text(errno));
  auto verified = verify_minisign_file(*key, *signature, temp.path);
  if (!verified) return std::unexpected(verified.error());

  // Install: the installed file's mode (or rwxr-xr-x), then one rename.
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = (st.st_mode & 07777) | S_IXUSR;
  if (::fchmod(temp.fd, mode) != 0) return std::unexpected("安装更新失败：" + errno_text(errno));
  ::close(temp.fd);
  temp.fd = -1;
  if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected("安装更新失败：" + errno_text(errno));
  temp.moved = true;
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace vantoro
