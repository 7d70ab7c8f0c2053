// GCC 12 warns falsely that asio's coroutine frames are freed by a delete that
// does not match their aligned allocation; asio allocates and frees them both.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "network/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <array>
#include <asio/this_coro.hpp>
#include <charconv>
#include <asio/use_awaitable.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "network/desktop_proxy.hpp"
#include "network/multi_driver.hpp"
#include "network/outbound_policy.hpp"
#include "network/test_hooks.hpp"
#include "network/text_fill.hpp"
#include "support/text.hpp"

namespace vantoro {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::array<std::string_view, 6> kProxySchemes = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(std::string_view(&x, 1)) == ascii_lower(std::string_view(&y, 1));
         });
}

// A byte that may not appear in a header: a control character other than tab.
bool has_forbidden_header_byte(std::string_view text, bool allow_tab) {
  return std::any_of(text.begin(), text.end(), [allow_tab](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t') return !allow_tab;
    return c < 0x20 || c == 0x7F;
  });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  (void)list.release();
  list.reset(next);
  return true;
}

struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// Streams one field's bytes into the form without copying them.
struct FieldReader {
  std::string_view data;
  std::size_t pos = 0;
};

size_t read_field(char* buffer, size_t size, size_t nitems, void* arg) {
  auto* reader = static_cast<FieldReader*>(arg);
  const std::size_t n = std::min(size * nitems, reader->data.size() - reader->pos);
  std::memcpy(buffer, reader->data.data() + reader->pos, n);
  reader->pos += n;
  return n;
}

int seek_field(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<FieldReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > reader->data.size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->pos = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool is_redirect_status(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop of a request chain saw.
struct Hop {
  BodySink* sink = nullptr;
  HttpResponseHead head;
  bool in_head = false;
  bool head_done = false;
  bool redirect = false;
  bool stopped = false;
};

size_t on_header(char* buffer, size_t size, size_t nitems, void* arg) {
  auto* hop = static_cast<Hop*>(arg);
  const std::size_t total = size * nitems;
  std::string_view line(buffer, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (hop->head_done) return total;  // trailers
  if (line.starts_with("HTTP/")) {
    hop->head.headers.clear();
    hop->head.status = 0;
    hop->in_head = true;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      unsigned value = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') {
          value = 0;
          break;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      hop->head.status = static_cast<std::uint16_t>(value);
    }
    return total;
  }
  if (line.empty()) {
    if (!hop->in_head) return total;
    hop->in_head = false;
    if (hop->head.status < 200) return total;  // an interim answer such as 100 Continue
    hop->head_done = true;
    if (is_redirect_status(hop->head.status) && hop->head.header("location")) {
      hop->redirect = true;
      hop->stopped = true;
      return 0;  // the redirect's own body is of no interest
    }
    if (!hop->sink->on_head(hop->head)) {
      hop->stopped = true;
      return 0;
    }
    return total;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && hop->in_head) {
    hop->head.headers.push_back(
        {std::string(trim_view(line.substr(0, colon))), std::string(trim_view(line.substr(colon + 1)))});
  }
  return total;
}

size_t on_body(char* buffer, size_t size, size_t nitems, void* arg) {
  auto* hop = static_cast<Hop*>(arg);
  const std::size_t total = size * nitems;
  if (!hop->head_done || total == 0) return total;
  if (!hop->sink->on_chunk(std::string_view(buffer, total))) {
    hop->stopped = true;
    return 0;
  }
  return total;
}

class CollectSink final : public BodySink {
 public:
  bool on_chunk(std::string_view chunk) override {
    body.append(chunk);
    return true;
  }
  std::string body;
};

// Ends the transfer at the final answer's head.
class HeadOnlySink final : public BodySink {
 public:
  bool on_head(const HttpResponseHead&) override { return false; }
  bool on_chunk(std::string_view) override { return false; }
};

HttpFailure failure_from(CURLcode rc, const char* errbuf) {
  std::string text =
      (errbuf != nullptr && errbuf[0] != '\0') ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return {std::move(text), rc == CURLE_OPERATION_TIMEDOUT};
}

bool environment_names_proxy() {
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

std::expected<std::string, std::string> normalize_proxy_address(std::string_view trimmed) {
  std::string text(trimmed);
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = ParsedUrl::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string scheme = parsed->scheme();
  if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end()) {
    return std::unexpected(fill("不支持的代理协议 {}", scheme));
  }
  const auto host = parsed->host();
  if (!host || host->empty()) return std::unexpected(std::string("缺少主机名"));
  if (parsed->path() != "/" || parsed->query() || parsed->fragment()) {
    return std::unexpected(std::string("代理地址只能包含协议、主机和端口"));
  }
  return parsed->text();
}

}  // namespace

namespace {

// What every call's own client may share with the others, once per set of
// trusted authorities: the verifier's certificate store (parsed once instead of
// on every connection, and read-only once built), libcurl's TLS session cache
// (a resumed session is only offered to the same host and port with the same
// TLS settings, and carries no HTTP header, so no key) and its DNS cache. The
// idle connections of finished calls belong to the event loop's multi handle
// (multi_driver.hpp). Each call still sets every option of its own client
// afresh.
// Nothing crosses from one set of authorities to another, since each set has
// its own caches and handles. These live until the process ends, so no handle
// can outlive them.
class TrustSet {
 public:
  // Null when the bundle can't be read or parsed; the call then leaves the
  // file to libcurl, which reports the error itself.
  static TrustSet* for_bundle(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return nullptr;
    const auto stamp = std::filesystem::last_write_time(path, ec);
    if (ec) return nullptr;
    Registry& sets = registry();
    std::lock_guard guard(sets.mutex);
    TrustSet*& entry = sets.by_path[path];
    if (entry != nullptr && entry->size_ == size && entry->stamp_ == stamp) return entry;
    // A changed bundle gets a fresh set; the old one stays for calls still using it.
    auto* fresh = new TrustSet(size, stamp);
    if (!fresh->load(path)) {
      delete fresh;
      return nullptr;
    }
    entry = fresh;
    sets.all.push_back(fresh);
    return entry;
  }

  // Null when libcurl could not set the share up; calls then share no sessions.
  CURLSH* share() const { return share_; }
  X509_STORE* store() const { return store_; }

 private:
  struct Registry {
    std::mutex mutex;
    std::map<std::string, TrustSet*> by_path;  // the current set of each bundle
    std::vector<TrustSet*> all;
  };
  static Registry& registry() {
    static auto* sets = new Registry();  // never freed, see above
    return *sets;
  }

  TrustSet(std::uintmax_t size, std::filesystem::file_time_type stamp) : size_(size), stamp_(stamp) {}
  ~TrustSet() {
    if (share_ != nullptr) curl_share_cleanup(share_);
    X509_STORE_free(store_);
  }

  bool load(const std::string& path) {
    store_ = X509_STORE_new();
    if (store_ == nullptr || X509_STORE_load_file(store_, path.c_str()) != 1) return false;
    // As libcurl sets up its own store: the default authorities folder as a
    // fallback lookup, trusted certificates first, and a trusted intermediate
    // may end a chain.
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (info != nullptr && info->capath != nullptr && info->capath[0] != '\0') {
      (void)X509_STORE_load_path(store_, info->capath);
    }
    X509_STORE_set_flags(store_, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();

    share_ = curl_share_init();
    if (share_ == nullptr) return true;
    const bool ok = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &TrustSet::lock) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &TrustSet::unlock) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
    if (!ok) {
      curl_share_cleanup(share_);
      share_ = nullptr;
    }
    return true;
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<TrustSet*>(user)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<TrustSet*>(user)->mutex_for(data).unlock(); }
  std::mutex& mutex_for(curl_lock_data data) {
    const auto index = static_cast<std::size_t>(data);
    return locks_[index < locks_.size() ? index : 0];
  }

  std::uintmax_t size_;
  std::filesystem::file_time_type stamp_;
  X509_STORE* store_ = nullptr;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// Hands each connection's verifier the trust set's store (it takes its own reference).
CURLcode use_trust_store(CURL*, void* ssl_ctx, void* user) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
  return CURLE_OK;
}

// libcurl's own default bundle (where the system's certificate authorities are).
const std::string& system_ca_file() {
  static const std::string path = [] {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return (info != nullptr && info->cainfo != nullptr) ? std::string(info->cainfo) : std::string();
  }();
  return path;
}

// Where a call's peers are checked against: the test hooks' CA file when set,
// else the system bundle.
struct CallTrust {
  std::vector<std::string> connect_to;
  std::string ca_file;  // the test CA file, empty for the system bundle
  TrustSet* trust = nullptr;
};

CallTrust call_trust() {
  CallTrust out;
#ifdef VANTORO_TEST_HOOKS
  if (const auto hooks = test_hooks::transport_hooks()) {
    out.connect_to = hooks->connect_to;
    out.ca_file = hooks->ca_file;
  }
#endif
  const std::string& ca_path = out.ca_file.empty() ? system_ca_file() : out.ca_file;
  out.trust = ca_path.empty() ? nullptr : TrustSet::for_bundle(ca_path);
  return out;
}

}  // namespace

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const {
  const auto length = header("content-length");
  if (!length) return std::nullopt;
  std::uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
  if (ec != std::errc() || ptr != length->data() + length->size()) return std::nullopt;
  return n;
}

void HttpClient::Deleter::operator()(CURL* h) const { curl_easy_cleanup(h); }

HttpClient::HttpClient(HttpClientBuilder config, CURL* handle) : config_(std::move(config)), handle_(handle) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

asio::awaitable<std::expected<HttpExchange, HttpFailure>> HttpClient::async_send(const HttpRequest& request,
                                                                                 BodySink& sink) {
  const std::optional<Clock::time_point> deadline =
      config_.timeout ? std::optional(Clock::now() + *config_.timeout) : std::nullopt;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  MultiDriver& driver = MultiDriver::of(executor);
  const CallTrust call = call_trust();
  const std::vector<std::string>& connect_to = call.connect_to;
  const std::string& ca_file = call.ca_file;
  TrustSet* const trust = call.trust;
  if (handle_ == nullptr) {
    handle_.reset(curl_easy_init());
    if (handle_ == nullptr) co_return std::unexpected(HttpFailure{"curl_easy_init failed", false});
  }
  CURL* h = handle_.get();

  for (const auto& header : request.headers) {
    if (header.name.empty() || has_forbidden_header_byte(header.name, false) ||
        header.name.find(':') != std::string::npos || has_forbidden_header_byte(header.value, true)) {
      co_return std::unexpected(HttpFailure{fill("请求头 {} 含有非法字符", header.name), false});
    }
  }
  if (request.bearer_token && has_forbidden_header_byte(*request.bearer_token, false)) {
    co_return std::unexpected(HttpFailure{"Authorization 请求头含有非法字符", false});
  }

  const std::string first_origin = request.url.origin();
  ParsedUrl current = request.url;
  HttpMethod method = request.method;
  bool with_body = method == HttpMethod::Post;
  std::size_t requested = 0;
  // A request without a body whose kept connection turned out closed by the
  // server before any answer goes once more on a fresh one.
  bool fresh_retry = false;

  for (;;) {
    ++requested;
    // The desktop is asked about this hop's origin before it is sent, off the
    // event loop.
    std::optional<std::string> desktop_proxy;
    if (config_.proxy == HttpClientBuilder::Proxy::System && !environment_names_proxy()) {
      auto& lookups = asio::use_service<DesktopProxyLookups>(asio::query(executor, asio::execution::context));
      auto lookup = lookups.async_lookup(current.origin() + "/", asio::use_awaitable);
      desktop_proxy = co_await std::move(lookup);
    }
    std::optional<milliseconds> remaining;
    if (deadline) {
      remaining = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
      if (remaining->count() <= 0) {
        co_return std::unexpected(
            HttpFailure{fill("Operation timed out after {} milliseconds", config_.timeout->count()), true});
      }
    }

    curl_easy_reset(h);
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Hop hop;
    hop.sink = &sink;

    Slist headers;
    Slist connect_list;
    Mime mime;
    std::vector<FieldReader> readers;
    bool ok = true;

    for (const auto& header : request.headers) {
      if (!with_body && iequals(header.name, "content-type")) continue;
      ok = ok && slist_append(headers, header.name + ": " + header.value);
    }
    if (request.bearer_token && current.origin() == first_origin) {
      ok = ok && slist_append(headers, "Authorization: Bearer " + *request.bearer_token);
    }
    if (with_body) ok = ok && slist_append(headers, "Expect:");
    for (const auto& entry : connect_to) ok = ok && slist_append(connect_list, entry);
    if (!ok) co_return std::unexpected(HttpFailure{"out of memory", false});

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(h, CURLOPT_CURLU, current.handle());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (with_body) {
      // A request with a body opens its own connection and speaks HTTP/1.1
      // on it: libcurl re-sends a request once when a reused connection turns
      // out closed before any answer, and again when an HTTP/2 server refuses
      // a stream, and a task creation must never reach the service twice.
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    } else if (fresh_retry) {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (remaining) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining->count()));
    const milliseconds connect_timeout =
        remaining ? std::min(config_.connect_timeout, *remaining) : config_.connect_timeout;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, connect_timeout.count())));
    if (config_.stall_limit.count() > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(config_.stall_limit.count()));
    }
    curl_easy_setopt(h, CURLOPT_USERAGENT, config_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (connect_list) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_list.get());
    if (trust != nullptr) {
      // The same authorities, already parsed: libcurl reads no file, and
      // verification of the peer and its host name stays on as always.
      if (trust->share() != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, trust->share());
      curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, trust->store());
    } else if (!ca_file.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    }

    switch (config_.proxy) {
      case HttpClientBuilder::Proxy::None:
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        break;
      case HttpClientBuilder::Proxy::Only:
        curl_easy_setopt(h, CURLOPT_PROXY, config_.proxy_url.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "");
        break;
      case HttpClientBuilder::Proxy::System:
        if (desktop_proxy) curl_easy_setopt(h, CURLOPT_PROXY, desktop_proxy->c_str());
        break;
    }

    if (!with_body) {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (!request.form.empty()) {
      mime.reset(curl_mime_init(h));
      if (!mime) co_return std::unexpected(HttpFailure{"out of memory", false});
      readers.reserve(request.form.size());
      for (const auto& field : request.form) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr) co_return std::unexpected(HttpFailure{"out of memory", false});
        curl_mime_name(part, field.name.c_str());
        readers.push_back(FieldReader{field.data, 0});
        curl_mime_data_cb(part, static_cast<curl_off_t>(field.data.size()), &read_field, &seek_field, nullptr,
                          &readers.back());
        if (field.file_name) curl_mime_filename(part, field.file_name->c_str());
        if (field.content_type) curl_mime_type(part, field.content_type->c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    auto perform = driver.async_perform(h, asio::use_awaitable);
    const CURLcode rc = co_await std::move(perform);
    const HttpFailure failure = failure_from(rc, errbuf.data());
    long new_connections = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &new_connections);
    // The handle must keep no pointer into this hop's locals.
    curl_easy_reset(h);

    // A kept connection that the server closed while it lay idle (its idle
    // time-out can fall just when the next request is sent) fails the send or
    // gives nothing back. Nothing of the request was answered, and it has no
    // body: it goes once more, on a fresh connection, within the same deadline.
    if (!hop.head_done && hop.head.status == 0 && !with_body && !fresh_retry && new_connections == 0 &&
        (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING)) {
      fresh_retry = true;
      --requested;
      continue;
    }
    fresh_retry = false;

    if (!hop.head_done) {
      if (rc == CURLE_OK) co_return std::unexpected(HttpFailure{"服务器未返回 HTTP 响应", false});
      co_return std::unexpected(failure);
    }
    hop.head.url = current.text();

    if (hop.redirect) {
      const std::string location(*hop.head.header("location"));
      auto next = current.join(location);
      if (!next) {
        co_return std::unexpected(HttpFailure{fill("重定向地址无效：{}", next.error()), false, hop.head.status});
      }
      if (auto verdict = config_.outbound.redirect_verdict(*next, requested); !verdict) {
        co_return std::unexpected(HttpFailure{verdict.error(), false, hop.head.status});
      }
      const std::uint16_t status = hop.head.status;
      if (status == 303 || ((status == 301 || status == 302) && method == HttpMethod::Post)) {
        method = HttpMethod::Get;
        with_body = false;
      }
      current = std::move(*next);
      continue;
    }

    HttpExchange exchange;
    exchange.head = std::move(hop.head);
    exchange.stopped = hop.stopped;
    if (rc != CURLE_OK && !hop.stopped) exchange.body_failure = failure;
    co_return exchange;
  }
}

asio::awaitable<std::expected<HttpResponse, HttpFailure>> HttpClient::async_fetch(const HttpRequest& request) {
  CollectSink sink;
  auto send = async_send(request, sink);
  auto exchange = co_await std::move(send);
  if (!exchange) co_return std::unexpected(std::move(exchange.error()));
  co_return HttpResponse{std::move(exchange->head), std::move(sink.body), std::move(exchange->body_failure)};
}

asio::awaitable<std::expected<HttpResponseHead, HttpFailure>> HttpClient::async_send_head(const HttpRequest& request) {
  HeadOnlySink sink;
  auto send = async_send(request, sink);
  auto exchange = co_await std::move(send);
  if (!exchange) co_return std::unexpected(std::move(exchange.error()));
  co_return std::move(exchange->head);
}

std::expected<HttpExchange, HttpFailure> HttpClient::send(const HttpRequest& request, BodySink& sink) {
  return run_on_own_loop(async_send(request, sink));
}

std::expected<HttpResponse, HttpFailure> HttpClient::fetch(const HttpRequest& request) {
  return run_on_own_loop(async_fetch(request));
}

std::expected<HttpResponseHead, HttpFailure> HttpClient::send_head(const HttpRequest& request) {
  return run_on_own_loop(async_send_head(request));
}

Result<HttpClientBuilder> apply_proxy_settings(HttpClientBuilder builder, const NetworkSettings& network) {
  switch (network.proxy_mode) {
    case ProxyMode::System:
      return builder;
    case ProxyMode::Direct:
      builder.proxy = HttpClientBuilder::Proxy::None;
      builder.proxy_url.clear();
      return builder;
    case ProxyMode::Manual: {
      const std::string trimmed = trim(network.manual_proxy_url);
      if (trimmed.empty()) return fail(AppError::validation("手动代理地址不能为空（示例：http://127.0.0.1:7890）"));
      auto address = normalize_proxy_address(trimmed);
      if (!address) {
        return fail(
            AppError::validation(fill("代理地址格式无效（{}）：{}", mask_proxy_credentials(trimmed), address.error())));
      }
      builder.proxy = HttpClientBuilder::Proxy::Only;
      builder.proxy_url = std::move(*address);
      return builder;
    }
  }
  return builder;
}

Result<HttpClient> build_http_client_from(HttpClientBuilder builder) {
  if (const CURLcode init = curl_global_setup(); init != CURLE_OK) {
    return fail(AppError::network(fill("初始化网络客户端失败：{}", curl_easy_strerror(init))));
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return fail(AppError::network("初始化网络客户端失败：curl_easy_init failed"));
  return HttpClient(std::move(builder), handle);
}

Result<HttpClient> build_http_client(const NetworkSettings& network, std::uint32_t timeout_seconds,
                                     OutboundPolicy outbound) {
  HttpClientBuilder builder;
  builder.outbound = std::move(outbound);
  double scale = 1.0;
#ifdef VANTORO_TEST_HOOKS
  if (const auto hooks = test_hooks::transport_hooks()) scale = hooks->timeout_scale;
#endif
  builder.timeout = milliseconds(static_cast<long long>(timeout_seconds * 1000.0 * scale));
  builder.connect_timeout = milliseconds(static_cast<long long>(kConnectTimeoutSeconds * 1000.0 * scale));
  builder.user_agent = std::string(kUserAgent);
  auto configured = apply_proxy_settings(std::move(builder), network);
  if (!configured) return fail(std::move(configured.error()));
  return build_http_client_from(std::move(*configured));
}

void close_idle_connections() { MultiDriver::close_all_idle_connections(); }

AppError app_error_from_http_error(HttpFailure failure) {
  if (failure.timed_out) return AppError::network("连接超时，请检查网络或代理设置");
  return AppError::network(std::move(failure.text));
}

std::string mask_proxy_credentials(std::string_view address) {
  const auto sep = address.find("://");
  const std::size_t start = sep == std::string_view::npos ? 0 : sep + 3;
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  const auto at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  const bool has_password = address.substr(start, at).find(':') != std::string_view::npos;
  return std::string(address.substr(0, start)) + (has_password ? "***:***@" : "***@") +
         std::string(address.substr(start + at + 1));
}

}  // namespace vantoro
