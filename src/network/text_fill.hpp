#pragma once
// fill("…{}…{}…", a, b): each "{}" of the pattern replaced by the next
// argument in turn (texts as they are, integers in decimal). A small stand-in
// for std::format, which this compiler's library lacks.
#include <concepts>
#include <string>
#include <string_view>

namespace vantoro {
namespace fill_detail {

inline void append(std::string& out, std::string_view text) { out.append(text); }
inline void append(std::string& out, const std::string& text) { out.append(text); }
inline void append(std::string& out, const char* text) { out.append(text); }
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void append(std::string& out, T value) {
  out.append(std::to_string(value));
}

inline void fill_into(std::string& out, std::string_view pattern) { out.append(pattern); }

template <typename First, typename... Rest>
void fill_into(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  const auto slot = pattern.find("{}");
  if (slot == std::string_view::npos) {
    out.append(pattern);
    return;
  }
  out.append(pattern.substr(0, slot));
  append(out, first);
  fill_into(out, pattern.substr(slot + 2), rest...);
}

}  // namespace fill_detail

template <typename... Args>
std::string fill(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 32);
  fill_detail::fill_into(out, pattern, args...);
  return out;
}

}  // namespace vantoro
