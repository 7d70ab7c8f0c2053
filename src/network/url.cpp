/*
 * Holds a URL in a libcurl handle: parsing fills a handle, joining resolves a reference on a
 * duplicate, and the accessors read parts from it on demand. Part texts from libcurl are copied
 * into strings and freed at once. A null handle, left by a move or a failed duplicate, reads as a
 * URL without parts.
 */
#include "network/url.hpp"

#include <curl/curl.h>

#include "support/text.hpp"

namespace vantoro {
namespace {

constexpr unsigned int kParseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

// libcurl reports a part the URL lacks as an error code, so absent and failed both come out as no
// value.
std::optional<std::string> get_part(CURLU* h, CURLUPart part, unsigned int flags = 0) {
  if (h == nullptr) return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

std::string url_error_text(CURLUcode code) {
  const char* text = curl_url_strerror(code);
  return text != nullptr ? std::string(text) : std::string("URL 解析失败");
}

}  // namespace

void ParsedUrl::Deleter::operator()(CURLU* h) const { curl_url_cleanup(h); }

std::expected<ParsedUrl, std::string> ParsedUrl::parse(std::string_view text) {
  CURLU* h = curl_url();
  if (h == nullptr) return std::unexpected(std::string("out of memory"));
  // Owns the handle from here on, so each early return below frees it.
  ParsedUrl url(h);
  const std::string copy(text);
  // c_str() would end at an embedded zero byte, and libcurl would see just the text before it.
  if (copy.find('\0') != std::string::npos) return std::unexpected(url_error_text(CURLUE_MALFORMED_INPUT));
  const CURLUcode rc = curl_url_set(h, CURLUPART_URL, copy.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return std::unexpected(url_error_text(rc));
  return url;
}

std::expected<ParsedUrl, std::string> ParsedUrl::join(std::string_view reference) const {
  ParsedUrl next(*this);
  // The copy is null when the duplicate failed or this URL holds no handle.
  if (next.handle_ == nullptr) return std::unexpected(std::string("out of memory"));
  const std::string copy(reference);
  if (copy.find('\0') != std::string::npos) return std::unexpected(url_error_text(CURLUE_MALFORMED_INPUT));
  // Setting a URL on a handle that holds one resolves a relative reference.
  const CURLUcode rc = curl_url_set(next.handle_.get(), CURLUPART_URL, copy.c_str(), kParseFlags);
  if (rc != CURLUE_OK) return std::unexpected(url_error_text(rc));
  return next;
}

ParsedUrl::ParsedUrl(const ParsedUrl& other) : handle_(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr) {}

ParsedUrl& ParsedUrl::operator=(const ParsedUrl& other) {
  if (this != &other) handle_.reset(other.handle_ ? curl_url_dup(other.handle_.get()) : nullptr);
  return *this;
}

ParsedUrl::~ParsedUrl() = default;

std::string ParsedUrl::scheme() const { return ascii_lower(get_part(handle_.get(), CURLUPART_SCHEME).value_or("")); }
std::optional<std::string> ParsedUrl::user() const { return get_part(handle_.get(), CURLUPART_USER); }
std::optional<std::string> ParsedUrl::password() const { return get_part(handle_.get(), CURLUPART_PASSWORD); }
// Without the default-port flag, an https URL with no written port gives no value here, while
// origin() gives 443.
std::optional<std::string> ParsedUrl::port() const { return get_part(handle_.get(), CURLUPART_PORT); }
std::optional<std::string> ParsedUrl::host() const { return get_part(handle_.get(), CURLUPART_HOST); }
std::string ParsedUrl::path() const { return get_part(handle_.get(), CURLUPART_PATH).value_or("/"); }
std::optional<std::string> ParsedUrl::query() const { return get_part(handle_.get(), CURLUPART_QUERY); }
std::optional<std::string> ParsedUrl::fragment() const { return get_part(handle_.get(), CURLUPART_FRAGMENT); }
std::string ParsedUrl::text() const { return get_part(handle_.get(), CURLUPART_URL).value_or(""); }

std::string ParsedUrl::origin() const {
  // The flag fills in the scheme's own port, so an https URL with and without :443 has the same
  // origin.
  const std::string port = get_part(handle_.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return scheme() + "://" + ascii_lower(host().value_or("")) + ":" + port;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // A plain char may be negative, and its shift below would then index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high half comes first: a space, 0x20, becomes %20, and byte 0xE9 becomes %E9.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace vantoro
