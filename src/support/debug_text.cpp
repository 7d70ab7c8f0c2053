/*
 * Builds quoted debug text byte by byte, appending to the caller's string and leaving what it
 * already holds.
 */
#include "support/debug_text.hpp"

namespace vantoro {

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Read as unsigned, so bytes from 0x80 do not look like controls and pass through.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace vantoro
