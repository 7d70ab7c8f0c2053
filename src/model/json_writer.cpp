#include "model/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vantoro {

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
