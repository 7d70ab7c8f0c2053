/*
 * Looks up compiled-in files by path, unpacks them and names content types.
 * EmbeddedAssetTable::read goes through find and then brotli_decompress, unpacking afresh on each
 * call and returning a string of its own. content_type_for_path works from the path text alone and
 * does not consult the table.
 */
#include "context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "support/text.hpp"

namespace vantoro::context {

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  // This is a binary search, so the entries must be sorted by path in byte order. Among "/a" and
  // "/c", a search for "/b" stops at "/c", which the equality check then rejects.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> EmbeddedAssetTable::read(std::string_view path) const {
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) return fail(AppError::not_found("embedded asset not found: " + std::string(path)));
  return brotli_decompress(asset->compressed, asset->size);
}

Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
  // One spare byte so that a stream longer than recorded is noticed.
  std::string out(size + 1, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()),
                                    &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  // With a recorded size of 100 the buffer holds 101 bytes: a 101-byte result fails the size
  // comparison, and a longer one makes the decoder stop without success.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != size) {
    return fail(AppError::storage("embedded asset does not decompress to its recorded size"));
  }
  out.resize(size);
  return out;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
  }};
  // Only the last path segment counts, so the dot in "/v1.2/readme" starts no extension, while
  // "/assets/app.min.JS" gives "js".
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext == "wasm") return "application/wasm";
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vantoro::context
