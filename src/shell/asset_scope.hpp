#pragma once
// Pure rules of the shell's two schemes and its address checks, kept apart
// from GTK so that they can be tested on their own.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.hpp"

namespace vantoro::shell {

// Decodes %XX escapes. Fails on a malformed escape and on a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// Encodes every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~), as the
// page's encodeURIComponent does for ASCII.
std::string percent_encode(std::string_view text);

// The asset-protocol address of a local file: "vantoro-asset://localhost/"
// followed by the whole path percent-encoded (slashes included).
std::string asset_url_for_path(std::string_view path);

// What a request of the asset scheme may read. `raw_path` is the address's
// path as it arrived, still percent-encoded ("/%2Fhome%2F…"). The decoded path
// must be absolute; it is made canonical (links and "." / ".." resolved, so the
// file must exist) and admitted only when it lies inside one of the canonical
// `scope_roots`, compared component by component. Answers the canonical file
// path, or NotFound (no such file) / Validation (malformed or outside).
Result<std::filesystem::path> resolve_asset_request(std::string_view raw_path,
                                                    const std::vector<std::filesystem::path>& scope_roots);

// True when `child` equals `root` or lies below it, component by component.
bool path_within(const std::filesystem::path& child, const std::filesystem::path& root);

// The path of an app-scheme address ("vantoro://app/x" → "/x"); "/" and the
// empty path stand for "/index.html". None when the address is not on the
// page's own origin.
std::optional<std::string> app_asset_key(std::string_view uri);

// True for an address on the page's own origin (scheme "vantoro", host "app").
bool is_app_origin_uri(std::string_view uri);

// True for an http or https address with a host, the only kind the shell
// opens with the system.
bool is_external_web_url(std::string_view uri);

}  // namespace vantoro::shell
