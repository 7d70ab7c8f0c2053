#pragma once
// A URL parsed once by libcurl's URL parser. The same parsed object that the
// outbound allow-list checks is handed to the transfer, so what is fetched is
// exactly what was checked.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct Curl_URL CURLU;

namespace vantoro {

class ParsedUrl {
 public:
  // Parses an absolute URL. Spaces and non-ASCII bytes of the path and query
  // are percent-encoded; any scheme parses (the allow-list judges it). The
  // error is the parser's own text.
  static std::expected<ParsedUrl, std::string> parse(std::string_view text);

  // Resolves `reference` (absolute or relative, e.g. a Location header)
  // against this URL.
  std::expected<ParsedUrl, std::string> join(std::string_view reference) const;

  ParsedUrl(const ParsedUrl& other);
  ParsedUrl& operator=(const ParsedUrl& other);
  ParsedUrl(ParsedUrl&&) noexcept = default;
  ParsedUrl& operator=(ParsedUrl&&) noexcept = default;
  ~ParsedUrl();

  std::string scheme() const;                   // lower case
  std::optional<std::string> user() const;      // none when the URL has no user part
  std::optional<std::string> password() const;  // none when the URL has no password
  std::optional<std::string> port() const;      // only an explicitly written port
  std::optional<std::string> host() const;      // as written; IPv6 in brackets
  std::string path() const;                     // "/" at least
  std::optional<std::string> query() const;     // none when the URL has no query
  std::optional<std::string> fragment() const;  // none when the URL has no fragment
  std::string text() const;                     // the whole URL

  // (scheme, lower-cased host, effective port): two URLs with the same
  // origin reach the same server.
  std::string origin() const;

  CURLU* handle() const { return handle_.get(); }

 private:
  struct Deleter {
    void operator()(CURLU* h) const;
  };
  explicit ParsedUrl(CURLU* h) : handle_(h) {}
  std::unique_ptr<CURLU, Deleter> handle_;
};

// Percent-encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~),
// for a query value or a path segment.
std::string percent_encode_component(std::string_view text);

}  // namespace vantoro
