#pragma once
// JSON string literals, shared by the model's writer and the failure payloads
// of the error library. Texts escape only the double quote, the backslash and
// the controls below U+0020 (\b \t \n \f \r in short form, the rest as \u00xx
// in lower-case hex); each byte that starts no valid UTF-8 sequence is
// written as U+FFFD. Plain runs are copied eight bytes at a time.
#include <string>
#include <string_view>

namespace vantoro {

// Appends `text` as a JSON string literal.
void write_json_string(std::string& out, std::string_view text);

}  // namespace vantoro
