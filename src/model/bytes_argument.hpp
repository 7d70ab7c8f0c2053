#pragma once
// Fast path for command arguments that carry image bytes: the page sends a
// file as a JSON array of numbers 0 to 255 under the key `bytes`. The raw
// argument text is read without building a JSON value of millions of
// numbers: the other arguments become one nlohmann::json object and the
// array goes straight into a byte vector.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro {

struct ArgsWithBytes {
  nlohmann::json args = nlohmann::json::object();  // every top-level argument but `bytes`
  std::optional<std::vector<std::uint8_t>> bytes;  // none when the key is absent
};

struct ArgsWithBytesError {
  // True: the `bytes` value itself cannot be read: a value of the wrong form
  // (the message is the reader's text, e.g. "invalid value: integer `256`,
  // expected u8") or text inside it that is not well-formed JSON ("expected
  // `,` or `]` at byte 14"). False: the rest of the argument text is not a
  // well-formed JSON object.
  bool in_bytes = false;
  std::string message;
};

// A repeated top-level key keeps its last value, as in a parsed argument
// object. `bytes` given as null fails ("invalid type: null, expected a sequence").
std::expected<ArgsWithBytes, ArgsWithBytesError> read_args_with_bytes(std::string_view args_text);

}  // namespace vantoro
