/*
 * Converts between platform paths and UTF-8 text, with separate Windows branches, and compares
 * paths component by component without touching the disk.
 */
#include "support/paths.hpp"

#include "support/text.hpp"

namespace vantoro {

namespace fs = std::filesystem;

std::string stored_path_text(const fs::path& path) {
#ifdef _WIN32
  // UTF-16 to UTF-8; a lone surrogate cannot be converted and becomes U+FFFD.
  std::string out;
  const std::wstring& w = path.native();
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t cp = static_cast<char32_t>(w[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(w[i + 1]) - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, cp);
  }
  return out;
#else
  return repair_utf8(path.native());
#endif
}

fs::path path_from_stored_text(std::string_view text) {
#ifdef _WIN32
  // The char8_t string makes the path constructor read UTF-8 instead of the narrow code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
#else
  return fs::path(std::string(text));
#endif
}

bool path_lies_inside(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out) {
    if (out->empty()) continue;  // a trailing separator
    // Whole components are compared, so /a/bc is not inside /a/b.
    if (in == inner.end() || *in != *out) return false;
    ++in;
  }
  for (; in != inner.end(); ++in) {
    // Needs a non-empty component beyond outer, so equal paths, even with a trailing separator,
    // give false.
    if (!in->empty()) return true;
  }
  return false;
}

}  // namespace vantoro
