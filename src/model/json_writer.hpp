#pragma once
// Our own JSON writer. Records are written compact (no whitespace), with a
// fixed key order and every key present. Texts escape only the double quote,
// the backslash and the controls below U+0020 (\b \t \n \f \r in short form,
// the rest as \u00xx in lower-case hex); invalid UTF-8 is written as U+FFFD.
// A finite float is the shortest text that reads back as the same value, with
// ".0" when it is integral (0.0, 60.0); a float that is not finite is null.
// Writing never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json_text.hpp"  // write_json_string

namespace vantoro {

// Appends the shortest round-trip decimal form of a finite `value`, or null.
void write_json_double(std::string& out, double value);

inline void write_json(std::string& out, std::string_view text) { write_json_string(out, text); }
inline void write_json(std::string& out, const std::string& text) { write_json_string(out, text); }
inline void write_json(std::string& out, const char* text) { write_json_string(out, text); }
void write_json(std::string& out, const std::optional<std::string>& text);  // null when absent
void write_json(std::string& out, bool value);
void write_json(std::string& out, std::int64_t value);
void write_json(std::string& out, std::uint64_t value);
void write_json(std::string& out, std::uint32_t value);
inline void write_json(std::string& out, double value) { write_json_double(out, value); }
void write_json_null(std::string& out);

// A list as an array of its elements in order; an empty list is [].
template <typename T>
void write_json(std::string& out, const std::vector<T>& list) {
  out.push_back('[');
  for (std::size_t k = 0; k < list.size(); ++k) {
    if (k) out.push_back(',');
    const std::size_t before = out.size();
    write_json(out, list[k]);
    // A long list grows the buffer once, by the first element's size.
    if (k == 0 && list.size() > 16) out.reserve(out.size() + (out.size() - before + 1) * (list.size() - 1) * 9 / 8 + 1);
  }
  out.push_back(']');
}

// Writes one object: ObjectWriter(out).field("id", id).field("name", name).end();
// keys are plain ASCII and written as they stand.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  template <typename T>
  ObjectWriter& field(std::string_view key, const T& value) {
    // `,"key":` in one append (keys are short).
    char buf[64];
    std::size_t m = 0;
    if (!first_) buf[m++] = ',';
    first_ = false;
    if (key.size() > sizeof buf - 4) {
      out_.append(buf, m);
      write_json_string(out_, key);
      out_.push_back(':');
    } else {
      buf[m++] = '"';
      key.copy(buf + m, key.size());
      m += key.size();
      buf[m++] = '"';
      buf[m++] = ':';
      out_.append(buf, m);
    }
    write_json(out_, value);
    return *this;
  }
  void end() { out_.push_back('}'); }

 private:
  std::string& out_;
  bool first_ = true;
};

// A record (or any writable value) written into a fresh buffer.
template <typename T>
std::string to_json_text(const T& value) {
  std::string out;
  write_json(out, value);
  return out;
}

}  // namespace vantoro
