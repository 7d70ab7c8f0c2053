/*
 * Handles UTF-8 text: decoding, encoding, repair, trimming, counting, cutting and lower-casing.
 * One validating helper decides what counts as a sequence, and the decoding, repair and trimming
 * code builds on it, so they agree on where characters begin and end. A byte that starts no valid
 * sequence is treated as a single unit, which keeps every scan moving forward. Full lower-casing
 * goes through ICU and falls back to the ASCII version when ICU reports a failure.
 */
#include "support/text.hpp"

#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/stringoptions.h>
#include <unicode/ucasemap.h>

#include <memory>

namespace vantoro {

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2000:
    case 0x2001:
    case 0x2002:
    case 0x2003:
    case 0x2004:
    case 0x2005:
    case 0x2006:
    case 0x2007:
    case 0x2008:
    case 0x2009:
    case 0x200A:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {
constexpr char32_t kReplacement = 0xFFFD;

// Returns the length of a valid sequence starting at text[pos], or 0.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos, char32_t& cp) {
  // The caller must pass pos below text.size(), as the first byte is read unchecked. cp is set
  // only when the result is not 0.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t n = text.size();
  unsigned char c0 = b(pos);
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  // Starting at C2 leaves out C0 and C1, which could only begin overlong forms. C3 A9 gives (3 <<
  // 6) | 0x29 = 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (pos + 1 < n && (b(pos + 1) & 0xC0) == 0x80) {
      cp = ((c0 & 0x1F) << 6) | (b(pos + 1) & 0x3F);
      return 2;
    }
    return 0;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (pos + 2 >= n) return 0;
    unsigned char c1 = b(pos + 1), c2 = b(pos + 2);
    if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80) return 0;
    // Overlong: E0 9F BF would be 0x7FF, which fits in two bytes.
    if (c0 == 0xE0 && c1 < 0xA0) return 0;
    if (c0 == 0xED && c1 >= 0xA0) return 0;  // surrogates
    cp = ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F);
    return 3;
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (pos + 3 >= n) return 0;
    unsigned char c1 = b(pos + 1), c2 = b(pos + 2), c3 = b(pos + 3);
    if ((c1 & 0xC0) != 0x80 || (c2 & 0xC0) != 0x80 || (c3 & 0xC0) != 0x80) return 0;
    // Overlong again: F0 8F BF BF would be 0xFFFF, which fits in three bytes.
    if (c0 == 0xF0 && c1 < 0x90) return 0;
    // F4 90 80 80 would be 0x110000, just past the last code point.
    if (c0 == 0xF4 && c1 >= 0x90) return 0;
    cp = ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
    return 4;
  }
  return 0;
}
}  // namespace

// Needs pos below text.size() and always moves it on by at least one byte, so loops over it end. A
// result of U+FFFD may also stand for a real U+FFFD in the text.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  char32_t cp = 0;
  std::size_t len = valid_sequence_length(text, pos, cp);
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// Does not check cp, so callers replace surrogates beforehand. 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = valid_sequence_length(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Each bad byte grows from one byte to three, so the spare eight cover four of them before the
  // string may have to grow.
  out.reserve(text.size() + 8);
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = valid_sequence_length(text, pos, cp);
    if (len == 0) {
      append_utf8(out, kReplacement);
      ++pos;
    } else {
      out.append(text.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::string_view trim_view(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t pos = start;
    char32_t cp = 0;
    std::size_t len = valid_sequence_length(text, pos, cp);
    // An invalid byte ends the trimming just as a visible character does, so it stays in the
    // result.
    if (len == 0 || !is_unicode_white_space(cp)) break;
    start += len;
  }
  std::size_t end = text.size();
  // Steps back over at most three continuation bytes: for U+3000, stored as E3 80 80, back lands
  // on E3.
  while (end > start) {
    // Step back to the start of the last sequence.
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80 && end - back < 4) --back;
    char32_t cp = 0;
    std::size_t len = valid_sequence_length(text, back, cp);
    // The sequence must reach exactly to end. With a space followed by a stray 0x80, the space is
    // found but ends one byte short, so both stay.
    if (len == 0 || back + len != end || !is_unicode_white_space(cp)) break;
    end = back;
  }
  // The result points into the caller's text and is valid only as long as that text is.
  return text.substr(start, end - start);
}

std::string trim(std::string_view text) { return std::string(trim_view(text)); }

// Counts code points, not bytes; each invalid byte counts as one.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    decode_utf8(text, pos);
    ++count;
  }
  return count;
}

std::string cut_chars(std::string_view text, std::size_t max_chars) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < max_chars) {
    decode_utf8(text, pos);
    ++count;
  }
  // Cuts only between sequences: two characters of "aéb" are three bytes. Invalid bytes are copied
  // unrepaired.
  return std::string(text.substr(0, pos));
}

std::string to_lower_full(std::string_view text) {
  std::string input = repair_utf8(text);
  if (input.empty()) return input;
  UErrorCode status = U_ZERO_ERROR;
  // The empty locale is ICU's root locale, so the result does not depend on the machine's language
  // settings.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return ascii_lower(input);
  // Lower-casing can lengthen text: U+0130 takes two bytes, its lower-case form three.
  std::string out(input.size() * 3 + 4, '\0');
  status = U_ZERO_ERROR;
  int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                                     static_cast<int32_t>(input.size()), &status);
  // On overflow ICU returns the length it needs, so one retry is enough. The status is reset first
  // because ICU calls do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len) + 1, '\0');
    status = U_ZERO_ERROR;
    len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                               static_cast<int32_t>(input.size()), &status);
  }
  if (U_FAILURE(status)) return ascii_lower(input);
  // Drops the unused zero bytes behind the converted text.
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences lie outside A to Z, so they stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace vantoro
