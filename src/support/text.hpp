#pragma once
// UTF-8 text helpers shared by every subsystem. "Trim" strips the Unicode
// White_Space set at both ends (U+3000 and U+00A0 included; U+200B and U+FEFF
// are not white space). Lengths count Unicode scalar values, never bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantoro {

// True for the code points of the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Strips Unicode white space at both ends. Invalid UTF-8 bytes are never white
// space and are kept as they are.
std::string_view trim_view(std::string_view text);
std::string trim(std::string_view text);

// Number of scalar values (an invalid byte counts as one).
std::size_t char_count(std::string_view text);

// The first `max_chars` scalar values, never splitting a sequence.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// Full Unicode lower-casing in the ICU root locale ("ß" stays, "İ" becomes
// "i̇"). Invalid UTF-8 is replaced by U+FFFD first.
std::string to_lower_full(std::string_view text);

// Lower-cases only A-Z.
std::string ascii_lower(std::string_view text);

// Decodes one scalar value at `pos`; advances `pos`. Returns U+FFFD and
// advances by one byte on an invalid sequence.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void append_utf8(std::string& out, char32_t cp);

// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string repair_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace vantoro
