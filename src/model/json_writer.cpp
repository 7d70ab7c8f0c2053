#include "model/json_writer.hpp"

#include <charconv>
#include <cmath>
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

void write_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  // The shortest digits that read back as `value`, laid out as 60.0, 0.9,
  // 0.001234, 1e30 or 1.234e-7.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[24];
  int length = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp10);
  // value = digits × 10^k; 10^(kk-1) <= value < 10^kk
  const int k = exp10 - (length - 1);
  const int kk = length + k;
  char buf[64];
  int w = 0;
  if (0 <= k && kk <= 16) {
    for (int i = 0; i < length; ++i) buf[w++] = digits[i];
    for (int i = length; i < kk; ++i) buf[w++] = '0';
    buf[w++] = '.';
    buf[w++] = '0';
  } else if (0 < kk && kk <= 16) {
    for (int i = 0; i < kk; ++i) buf[w++] = digits[i];
    buf[w++] = '.';
    for (int i = kk; i < length; ++i) buf[w++] = digits[i];
  } else if (-5 < kk && kk <= 0) {
    buf[w++] = '0';
    buf[w++] = '.';
    for (int i = kk; i < 0; ++i) buf[w++] = '0';
    for (int i = 0; i < length; ++i) buf[w++] = digits[i];
  } else {
    buf[w++] = digits[0];
    if (length > 1) {
      buf[w++] = '.';
      for (int i = 1; i < length; ++i) buf[w++] = digits[i];
    }
    buf[w++] = 'e';
    auto r = std::to_chars(buf + w, buf + sizeof buf, kk - 1);
    w = static_cast<int>(r.ptr - buf);
  }
  out.append(buf, static_cast<std::size_t>(w));
}

void write_json(std::string& out, const std::optional<std::string>& text) {
  if (text)
    write_json_string(out, *text);
  else
    out.append("null", 4);
}

void write_json(std::string& out, bool value) {
  if (value)
    out.append("true", 4);
  else
    out.append("false", 5);
}

void write_json(std::string& out, std::int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_json(std::string& out, std::uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void write_json(std::string& out, std::uint32_t value) { write_json(out, static_cast<std::uint64_t>(value)); }

void write_json_null(std::string& out) { out.append("null", 4); }

}  // namespace vantoro
