#include "model/bytes_argument.hpp"

#include <algorithm>
#include <cstring>

#include "model/record_engine.hpp"
#include "support/text.hpp"

namespace vantoro {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A hand-written scanner over the top-level argument object. Values other
// than `bytes` are cut out by their extent and parsed by nlohmann; the
// `bytes` array is read number by number into the vector.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text), p_(0) {}

  std::expected<ArgsWithBytes, ArgsWithBytesError> run() {
    ArgsWithBytes result;
    std::optional<std::string> bytes_error;  // for the last `bytes` key only
    skip_space();
    if (!eat('{')) return syntax("expected `{` at the start of the arguments");
    skip_space();
    if (!eat('}')) {
      while (true) {
        skip_space();
        std::string key;
        if (!read_key(key)) return syntax("expected a key string");
        skip_space();
        if (!eat(':')) return syntax("expected `:`");
        skip_space();
        if (key == "bytes") {
          bytes_error.reset();
          result.bytes.reset();
          auto st = read_bytes_value(result, bytes_error);
          if (!st) return std::unexpected(st.error());
        } else {
          const std::size_t start = p_;
          if (!skip_value()) return syntax("malformed value");
          nlohmann::json value = nlohmann::json::parse(s_.substr(start, p_ - start), nullptr, false);
          if (value.is_discarded()) return syntax("malformed value");
          result.args[key] = std::move(value);
        }
        skip_space();
        if (eat(',')) continue;
        if (eat('}')) break;
        return syntax("expected `,` or `}`");
      }
    }
    skip_space();
    if (p_ != s_.size()) return syntax("trailing characters");
    if (bytes_error) return std::unexpected(ArgsWithBytesError{true, std::move(*bytes_error)});
    return result;
  }

 private:
  std::unexpected<ArgsWithBytesError> syntax(std::string_view what) const {
    return std::unexpected(ArgsWithBytesError{false, std::string(what) + " at byte " + std::to_string(p_)});
  }

  // The `bytes` value itself is not well-formed JSON: the refusal names the
  // key.
  std::unexpected<ArgsWithBytesError> bytes_syntax(std::string_view what) const {
    return std::unexpected(ArgsWithBytesError{true, std::string(what) + " at byte " + std::to_string(p_)});
  }

  char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  bool eat(char c) {
    if (peek() == c && p_ < s_.size()) {
      ++p_;
      return true;
    }
    return false;
  }
  void skip_space() {
    while (p_ < s_.size() && is_space(s_[p_])) ++p_;
  }

  // Skips one string token starting at `"`; false when it is unterminated.
  bool skip_string() {
    ++p_;  // opening quote
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      p_ += (c == '\\') ? 2 : 1;
    }
    return false;
  }

  bool read_key(std::string& key) {
    if (peek() != '"') return false;
    const std::size_t start = p_;
    if (!skip_string()) return false;
    std::string_view token = s_.substr(start, p_ - start);
    if (token.find('\\') == std::string_view::npos) {
      key.assign(token.substr(1, token.size() - 2));
      // nlohmann refuses ill-formed UTF-8 in strings; so do we.
      return is_valid_utf8(key);
    }
    nlohmann::json v = nlohmann::json::parse(token, nullptr, false);
    if (!v.is_string()) return false;
    key = v.get<std::string>();
    return true;
  }

  // Skips one JSON value of any kind (its well-formedness is checked by the
  // parser that reads it afterwards).
  bool skip_value() {
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      std::size_t depth = 0;
      while (p_ < s_.size()) {
        const char d = s_[p_];
        if (d == '"') {
          if (!skip_string()) return false;
          continue;
        }
        ++p_;
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) return true;
        }
      }
      return false;
    }
    const std::size_t start = p_;
    while (p_ < s_.size()) {
      const char d = s_[p_];
      if (d == ',' || d == '}' || d == ']' || is_space(d)) break;
      ++p_;
    }
    return p_ > start;
  }

  // Parses the value at [start, p_) after skip_value; nullopt if malformed.
  std::optional<nlohmann::json> parse_span(std::size_t start) const {
    nlohmann::json v = nlohmann::json::parse(s_.substr(start, p_ - start), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

  std::expected<void, ArgsWithBytesError> read_bytes_value(ArgsWithBytes& result,
                                                           std::optional<std::string>& bytes_error) {
    if (peek() != '[') {
      const std::size_t start = p_;
      if (!skip_value()) return bytes_syntax("malformed value");
      auto v = parse_span(start);
      if (!v) return bytes_syntax("malformed value");
      bytes_error = "invalid type: " + record_engine::describe(*v) + ", expected a sequence";
      return {};
    }
    ++p_;  // '['
    std::vector<std::uint8_t> bytes;
    // Every element but the last takes at least two bytes of text ("0,"), so
    // this bounds the count; the vector is allocated once, and only the part
    // that is written is ever touched.
    bytes.reserve((s_.size() - p_) / 2 + 1);
    skip_space();
    if (eat(']')) {
      result.bytes = std::move(bytes);
      return {};
    }
    while (true) {
      if (!read_plain_elements(bytes)) {
        // One element the fast loop did not take (it may stop after a comma,
        // before the blanks that JSON allows there): read it exactly.
        skip_space();
        const std::size_t start = p_;
        if (!skip_value()) return bytes_syntax("malformed value");
        auto v = parse_span(start);
        if (!v) return bytes_syntax("malformed value");
        const bool integer = v->is_number_integer() || v->is_number_unsigned();
        if (integer && v->get<std::int64_t>() >= 0 && v->get<std::uint64_t>() <= 255) {
          bytes.push_back(static_cast<std::uint8_t>(v->get<std::uint64_t>()));  // e.g. -0
        } else {
          bytes_error = std::string(integer ? "invalid value: " : "invalid type: ") + record_engine::describe(*v) +
                        ", expected u8";
          // Skip the rest of the array; its form is still checked.
          p_ = start;
          return skip_rest_of_array();
        }
      }
      skip_space();
      if (eat(']')) break;
      if (!eat(',')) return bytes_syntax("expected `,` or `]`");
      skip_space();
    }
    result.bytes = std::move(bytes);
    return {};
  }

  // The fast loop: elements written as 1 to 3 digits (no leading zero, at
  // most 255) followed by `,`. Returns true just after an element that is
  // followed by something else (`]`, whitespace, …), false at the start of
  // an element that it did not take.
  // Bytes are looked at together: XOR with '0' turns digits into 0..9, and
  // the lowest byte that is not below 10 ends the number.
  // The number in the low bytes of `x` (text XOR '0'; `non_digit` has the
  // top bit of every byte that is no digit): its length 1 to 3, or -1 when
  // it is not a plain element (no digit, four digits, a leading zero, > 255).
  static int plain_number(std::uint64_t x, std::uint64_t non_digit, unsigned& value) {
    if ((non_digit & 0x80808080u) == 0) return -1;  // four digits or more
    const unsigned len = static_cast<unsigned>(__builtin_ctzll(non_digit)) >> 3;
    if (len == 0) return -1;
    const std::uint32_t d = static_cast<std::uint32_t>(x);
    if (len > 1 && (d & 0xFFu) == 0) return -1;    // leading zero
    const std::uint32_t y = d << (8 * (3 - len));  // digits right-aligned in bytes 0..2
    value = (y & 0xFFu) * 100 + ((y >> 8) & 0xFFu) * 10 + ((y >> 16) & 0xFFu);
    if (value > 255) return -1;
    return static_cast<int>(len);
  }

  bool read_plain_elements(std::vector<std::uint8_t>& bytes) {
    const char* p = s_.data() + p_;
    const char* const end = s_.data() + s_.size();
    std::uint8_t chunk[4096];
    std::size_t n = 0;
    while (end - p >= 8) {
      // Eight bytes hold two elements of at most three digits each with
      // their commas, so one load usually serves two elements.
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      const std::uint64_t x = w ^ 0x3030303030303030ull;
      const std::uint64_t non_digit = ((x + 0x7676767676767676ull) | x) & 0x8080808080808080ull;
      unsigned value = 0;
      const int len = plain_number(x, non_digit, value);
      if (len < 0) break;
      const char next = p[len];
      if (next != ',') {
        if (next != ']' && !is_space(next)) break;
        chunk[n++] = static_cast<std::uint8_t>(value);
        bytes.insert(bytes.end(), chunk, chunk + n);
        p_ = static_cast<std::size_t>(p + len - s_.data());
        return true;
      }
      chunk[n++] = static_cast<std::uint8_t>(value);
      p += len + 1;
      // The second element starts within the same eight bytes; a comma is
      // no digit and carries nothing into the bytes after it.
      const unsigned shift = 8 * static_cast<unsigned>(len + 1);
      const int len2 = plain_number(x >> shift, non_digit >> shift, value);
      if (len2 > 0 && p[len2] == ',') {
        chunk[n++] = static_cast<std::uint8_t>(value);
        p += len2 + 1;
      }
      if (n >= sizeof chunk - 1) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        n = 0;
      }
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
    p_ = static_cast<std::size_t>(p - s_.data());
    return false;
  }

  // After a bad element: skip to the end of the `bytes` array.
  std::expected<void, ArgsWithBytesError> skip_rest_of_array() {
    while (true) {
      if (!skip_value()) return bytes_syntax("malformed value");
      skip_space();
      if (eat(']')) return {};
      if (!eat(',')) return bytes_syntax("expected `,` or `]`");
      skip_space();
    }
  }

  std::string_view s_;
  std::size_t p_;
};

}  // namespace

std::expected<ArgsWithBytes, ArgsWithBytesError> read_args_with_bytes(std::string_view args_text) {
  return Scanner(args_text).run();
}

}  // namespace vantoro
