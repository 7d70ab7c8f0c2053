#pragma once
// The page and the builtin files compiled into the program. The build step
// (tools/embed_assets) compresses every file of the page's build output and
// of public/builtin as one Brotli stream each and writes the sorted table
// that `embedded_assets()` answers.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/app_error.hpp"

namespace vantoro::context {

struct EmbeddedAsset {
  std::string_view path;        // "/index.html", "/assets/…", "/builtin/…"
  std::string_view compressed;  // one Brotli stream
  std::size_t size = 0;         // bytes after decompression
};

// Lookup table from asset path to compressed bytes, sorted by path.
class EmbeddedAssetTable {
 public:
  constexpr EmbeddedAssetTable() = default;
  constexpr explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // The entry whose path equals `path` exactly, or null.
  const EmbeddedAsset* find(std::string_view path) const;
  // The decompressed bytes of `path`: NotFound when the table has no such
  // entry, Storage when the stream does not decode to its recorded size.
  Result<std::string> read(std::string_view path) const;

  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// What start-up hands to the configuration builder: the table, the script
// hashes the shell adds to the page's policy, and per page its own hashes.
struct EmbeddedAssets {
  EmbeddedAssetTable table;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;
};

// The assets compiled into this program.
const EmbeddedAssets& embedded_assets();

// Decodes one Brotli stream that is known to hold exactly `size` bytes.
Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size);

// Content type by file extension (letter case ignored): html, js, mjs, css,
// json, png, jpg/jpeg, webp, gif, svg, ico, woff, woff2, txt, wasm;
// "application/octet-stream" for anything else.
std::string_view content_type_for_path(std::string_view path);

}  // namespace vantoro::context
