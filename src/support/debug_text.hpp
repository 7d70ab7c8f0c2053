#pragma once
// Texts quoted for failure and debug messages: in double quotes, with the
// double quote, the backslash, \n \r \t and NUL escaped in short form and the
// other controls (and DEL) as \u{hex} (lower case, no leading zeros). Bytes
// are otherwise written as they are; the caller repairs UTF-8 if it must.
#include <string>
#include <string_view>

namespace vantoro {

// Appends `text` quoted as above.
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace vantoro
