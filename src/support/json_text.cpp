#include "support/json_text.hpp"

#include <cstdint>
#include <cstring>

namespace vantoro {

namespace {

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"", 2);
      return;
    case '\\':
      out.append("\\\\", 2);
      return;
    case '\b':
      out.append("\\b", 2);
      return;
    case '\t':
      out.append("\\t", 2);
      return;
    case '\n':
      out.append("\\n", 2);
      return;
    case '\f':
      out.append("\\f", 2);
      return;
    case '\r':
      out.append("\\r", 2);
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

// Index of the first byte at or after `k` that is not written as it stands:
// a control below 0x20, '"', '\\', or any byte from 0x80 (UTF-8 to check).
// Eight bytes at a time; the lowest flagged byte of a word is exact.
std::size_t next_special(const unsigned char* d, std::size_t n, std::size_t k) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (k + 8 <= n) {
    std::uint64_t v;
    std::memcpy(&v, d + k, 8);
    const std::uint64_t quote = v ^ (kOnes * '"');
    const std::uint64_t slash = v ^ (kOnes * '\\');
    const std::uint64_t mask = ((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | v;
    const std::uint64_t flagged = mask & kHigh;
    if (flagged != 0) return k + (static_cast<std::size_t>(__builtin_ctzll(flagged)) >> 3);
    k += 8;
  }
  while (k < n) {
    const unsigned char c = d[k];
    if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return k;
    ++k;
  }
  return n;
}

// Length of the well-formed UTF-8 sequence at d[k] (a byte from 0x80), or 0.
// The same rules as the shared decoder: no overlong forms, no surrogates,
// nothing above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* d, std::size_t n, std::size_t k) {
  const unsigned char c0 = d[k];
  auto cont = [&](std::size_t i) { return k + i < n && (d[k + i] & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const unsigned char c1 = d[k + 1];
    if ((c0 == 0xE0 && c1 < 0xA0) || (c0 == 0xED && c1 >= 0xA0)) return 0;
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const unsigned char c1 = d[k + 1];
    if ((c0 == 0xF0 && c1 < 0x90) || (c0 == 0xF4 && c1 >= 0x90)) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  const auto* d = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t k = next_special(d, n, 0);
  while (k < n) {
    const unsigned char c = d[k];
    if (c >= 0x80) {
      const std::size_t len = utf8_sequence_length(d, n, k);
      if (len != 0) {
        k = next_special(d, n, k + len);
        continue;
      }
      out.append(text.data() + run, k - run);
      out.append("\xEF\xBF\xBD", 3);  // one U+FFFD per byte that starts no valid sequence
    } else {
      out.append(text.data() + run, k - run);
      append_escape(out, c);
    }
    run = ++k;
    k = next_special(d, n, k);
  }
  out.append(text.data() + run, n - run);
  out.push_back('"');
}

}  // namespace vantoro
