// Semantic versions (semver 2.0): parsing and precedence.
#include <charconv>

#include "updater/updater.hpp"

namespace vantoro {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits, no leading zero (but "0" itself), fits 64 bits.
std::optional<std::uint64_t> numeric(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports a value above 2^64-1 as out of range, so 18446744073709551616 gives none
  // instead of wrapping round.
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

// Yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2". Callers rely on
// that to refuse stray dots.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  for (auto part : split_dots(s)) {
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (numeric_no_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text;
  std::string_view pre;
  // Build metadata is cut off before the search for "-", since it may contain one: "1.0.0+a-b" has
  // no pre-release. It is checked and then dropped, so versions that differ only in build metadata
  // compare equal.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    // A bare "1.0.0-" fails here on its empty identifier, so an empty `pre` further down can only
    // mean that there was no "-".
    if (!valid_identifiers(pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  auto major = numeric(parts[0]);
  auto minor = numeric(parts[1]);
  auto patch = numeric(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemVer v{*major, *minor, *patch, {}};
  if (!pre.empty()) {
    for (auto part : split_dots(pre)) v.pre_release.emplace_back(part);
  }
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  // A release outranks every pre-release of the same version.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // 1.0.0-rc.1 against 1.0.0 gives -1, and two versions without a pre-release give 0.
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : (a.pre_release.empty() ? 1 : -1);
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_digits(x);
    const bool yn = is_digits(y);
    if (xn && yn) {
      // Compared numerically; without leading zeros the longer is larger.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Digit strings of equal length sort as their numbers do, so nothing is converted and
      // identifiers beyond 64 bits still compare: "9" against "10" is settled by length above,
      // "10" against "11" here.
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else if (int c = x.compare(y)) {
      // Byte order, so upper case ranks below lower case: "RC" comes before "alpha".
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers were equal, so the longer list wins: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  return cmp(a.pre_release.size(), b.pre_release.size());
}

}  // namespace vantoro
