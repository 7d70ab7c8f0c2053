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
      if (!skip_value()) return syntax("malformed value");
      auto v = parse_span(start);
      if (!v) return syntax("malformed value");
      bytes_error = "invalid type: " + record_engine::describe(*v) + ", expected a sequence";
      return {};
    }
    ++p_;  // '['
    std::vector<std::uint8_t> bytes;
    {
      // Every element takes at least two bytes of text ("0,"), so the commas
      // up to the first `]` bound the count and the vector grows only once.
      const char* begin = s_.data() + p_;
      const char* close = static_cast<const char*>(std::memchr(begin, ']', s_.size() - p_));
      const char* stop = close ? close : s_.data() + s_.size();
      bytes.reserve(static_cast<std::size_t>(std::count(begin, stop, ',')) + 1);
    }
    skip_space();
    if (eat(']')) {
      result.bytes = std::move(bytes);
      return {};
    }
    const char* data = s_.data();
    const std::size_t n = s_.size();
    while (true) {
      // Fast path: up to three digits followed by `,` or `]`.
      std::size_t q = p_;
      unsigned value = 0;
      std::size_t digits = 0;
      while (q < n && digits < 4) {
        const unsigned d = static_cast<unsigned char>(data[q]) - '0';
        if (d > 9) break;
        value = value * 10 + d;
        ++digits;
        ++q;
      }
      const char next = q < n ? data[q] : '\0';
      const bool plain = digits >= 1 && digits <= 3 && value <= 255 && !(digits > 1 && data[p_] == '0') &&
                         (next == ',' || next == ']' || is_space(next));
      if (plain) {
        bytes.push_back(static_cast<std::uint8_t>(value));
        p_ = q;
      } else {
        // Anything else: read this one element exactly and name it.
        const std::size_t start = p_;
        if (!skip_value()) return syntax("malformed value in `bytes`");
        auto v = parse_span(start);
        if (!v) return syntax("malformed value in `bytes`");
        const bool integer = v->is_number_integer() || v->is_number_unsigned();
        if (integer && v->get<std::int64_t>() >= 0 && v->get<std::uint64_t>() <= 255) {
          bytes.push_back(static_cast<std::uint8_t>(v->get<std::uint64_t>()));  // e.g. -0
        } else {
          bytes_error = std::string(integer ? "invalid value: " : "invalid type: ") +
                        record_engine::describe(*v) + ", expected u8";
          // Skip the rest of the array; its form is still checked.
          p_ = start;
          return skip_rest_of_array();
        }
      }
      if (p_ < n && data[p_] == ',') {
        ++p_;
        if (p_ < n && is_space(data[p_])) skip_space();
        continue;
      }
      skip_space();
      if (eat(']')) break;
      if (eat(',')) {
        skip_space();
        continue;
      }
      return syntax("expected `,` or `]` in `bytes`");
    }
    result.bytes = std::move(bytes);
    return {};
  }

  // After a bad element: skip to the end of the `bytes` array.
  std::expected<void, ArgsWithBytesError> skip_rest_of_array() {
    while (true) {
      if (!skip_value()) return syntax("malformed value in `bytes`");
      skip_space();
      if (eat(']')) return {};
      if (!eat(',')) return syntax("expected `,` or `]` in `bytes`");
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
