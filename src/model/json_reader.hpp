#pragma once
// Reading JSON into records. Two channels share one record engine, so their
// failure texts are the same:
// - text readers (stored columns, builtin catalogs): strict; a known key that
//   occurs twice in one object is refused ("duplicate field `x`"), nesting
//   deeper than 128 levels is refused, nothing but JSON whitespace may follow
//   the value, a leading byte-order mark is refused, and every failure text
//   ends with " at line L column C";
// - value readers (command arguments): read an already parsed nlohmann::json,
//   in which a repeated key has kept its last value; no positions.
//
// Failure texts ({found} is e.g. `string "abc"`, `integer `5``,
// `floating point `1.5``, `boolean `true``, `null`, `sequence`, `map`):
//   missing field `x`
//   invalid type: {found}, expected {what}
//   invalid value: {found}, expected {what}
//   invalid length N, expected struct X with M elements
//   invalid length N, expected fewer elements in array   (value channel)
//   trailing characters                                   (text channel)
//   unknown variant `v`, expected one of `a`, `b`
//   invalid value: map, expected map with a single key
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro {

// A record, or the reader's failure text.
template <typename T>
using ReadResult = std::expected<T, std::string>;

// How a found JSON value is named in failure texts, e.g. `string "abc"`.
std::string describe_json_value(const nlohmann::json& value);

// Plain argument values with the engine's failure texts (value channel).
ReadResult<std::string> string_from_json_value(const nlohmann::json& value);  // "a string"
ReadResult<bool> bool_from_json_value(const nlohmann::json& value);           // "a boolean"
ReadResult<double> f64_from_json_value(const nlohmann::json& value);          // "f64"; integers converted
ReadResult<std::int64_t> i64_from_json_value(const nlohmann::json& value);    // "i64"; integers only
ReadResult<std::vector<std::string>> string_list_from_json_value(const nlohmann::json& value);  // "a sequence"
// An array of integers 0 to 255 ("u8"). For large arguments see bytes_argument.hpp.
ReadResult<std::vector<std::uint8_t>> byte_list_from_json_value(const nlohmann::json& value);

// A whole text holding one JSON array of strings (the stored columns
// `preferred_ratios_json` and `keywords_json`); strict text rules.
ReadResult<std::vector<std::string>> string_list_from_json_text(std::string_view text);

}  // namespace vantoro
