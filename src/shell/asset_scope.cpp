/*
 * Decides which addresses the shell serves, treats as its own page or counts as external web
 * links, using string and path checks and, for local files, the file system. An asset request
 * passes through percent_decode, is made canonical and is then tested by path_within against the
 * scope roots. The checks on whole addresses share parse_uri, which keeps the path encoded so that
 * escapes are decoded exactly once. Nothing here holds state between calls.
 */
#include "shell/asset_scope.hpp"

#include <glib.h>

#include <system_error>

#include "context/app_context.hpp"
#include "support/text.hpp"

namespace vantoro::shell {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct ParsedUri {
  std::string scheme;
  std::string host;
  std::string path;  // still percent-encoded
};

// The scheme and host come back in lower case, so callers can compare them with plain equality. A
// part the address lacks becomes an empty string, as the host does for "mailto:a@b".
std::optional<ParsedUri> parse_uri(std::string_view uri) {
  GError* error = nullptr;
  std::string text(uri);
  GUri* parsed =
      g_uri_parse(text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUri out;
  out.scheme = ascii_lower(g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "");
  out.host = ascii_lower(g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
  out.path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  g_uri_unref(parsed);
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: "%4" ends too early and fails, while "%2F" gives 2 *
      // 16 + 15 = 47, a slash.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tests raw and decoded bytes alike, since a NUL would cut the text short in any C function
    // that takes it.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned because it indexes kHex: 0xE4 gives entries 14 and 4, hence "%E4",
  // where a signed char could yield a negative index.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string asset_url_for_path(std::string_view path) {
  return std::string(context::kAssetScheme) + "://" + std::string(context::kAssetHost) + "/" + percent_encode(path);
}

bool path_within(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    // A trailing separator of the root shows up as an empty last component.
    if (r->empty() && std::next(r) == root.end()) return true;
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

Result<fs::path> resolve_asset_request(std::string_view raw_path, const std::vector<fs::path>& scope_roots) {
  std::string_view encoded = raw_path;
  // Only the separator after the host goes; the file's own leading slash is still encoded, so
  // "/%2Fhome%2Fa.png" becomes "/home/a.png".
  if (encoded.starts_with("/")) encoded.remove_prefix(1);
  auto decoded = percent_decode(encoded);
  if (!decoded) return fail(AppError::validation("malformed asset address"));
  fs::path requested(*decoded);
  if (!requested.is_absolute()) return fail(AppError::validation("asset path is not absolute"));
  std::error_code ec;
  // Must come before the scope test: path_within compares names only, so an unresolved ".." or
  // link could pass as inside a root while leading elsewhere.
  fs::path canonical = fs::canonical(requested, ec);
  if (ec) return fail(AppError::not_found("asset file not found"));
  for (const auto& root : scope_roots) {
    // An empty root has no components, so path_within would accept every path for it.
    if (!root.empty() && path_within(canonical, root)) return canonical;
  }
  return fail(AppError::validation("asset path outside the allowed scope"));
}

std::optional<std::string> app_asset_key(std::string_view uri) {
  auto parsed = parse_uri(uri);
  if (!parsed || parsed->scheme != context::kAppScheme || parsed->host != context::kAppHost) return std::nullopt;
  auto decoded = percent_decode(parsed->path);
  if (!decoded) return std::nullopt;
  if (decoded->empty() || *decoded == "/") return std::string("/index.html");
  return *decoded;
}

bool is_app_origin_uri(std::string_view uri) {
  auto parsed = parse_uri(uri);
  return parsed && parsed->scheme == context::kAppScheme && parsed->host == context::kAppHost;
}

bool is_external_web_url(std::string_view uri) {
  auto parsed = parse_uri(uri);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty();
}

}  // namespace vantoro::shell
