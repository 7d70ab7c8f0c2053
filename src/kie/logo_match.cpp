/*
 * Finds logo keywords in a card's text in two passes. The first collects the occurrences that pass
 * the boundary test as candidates; the second walks them by priority and lets each claim its span
 * unless an earlier claim overlaps it. The winners are then put back into text order and copied
 * out. Offsets are bytes of the lower-cased text, not of the original fields.
 */
#include "kie/logo_match.hpp"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "support/text.hpp"

namespace vantoro {

namespace {

struct Candidate {
  // Points into the caller's library, which must outlive the candidates; the result holds copies.
  const ProductLogo* logo;
  std::size_t start;
  std::size_t end;
  std::size_t length;  // characters of the keyword
};

bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  // A stray continuation or invalid byte counts as one, so a search step is never zero.
  return 1;
}

std::string searched_text(const GeneratorCardParams& params) {
  if (params.title_mode == "clean_base") return params.extra_prompt;
  return params.main_title + " " + params.sub_title + " " + params.extra_prompt;
}

}  // namespace

std::vector<ProductLogo> match_product_logos(const GeneratorCardParams& params,
                                             const std::vector<ProductLogo>& library) {
  const std::string text = to_lower_full(searched_text(params));
  // Three empty fields still join to two spaces, hence the trim before the test.
  if (trim_view(text).empty()) return {};

  std::vector<Candidate> candidates;
  for (const ProductLogo& logo : library) {
    for (const std::string& raw_keyword : logo.keywords) {
      const std::string keyword = to_lower_full(trim_view(raw_keyword));
      if (keyword.empty() || keyword.size() > text.size()) continue;
      const std::size_t length = char_count(keyword);
      const bool ascii = is_ascii(keyword);
      const std::size_t step = sequence_length(static_cast<unsigned char>(keyword.front()));
      // Steps by one character, not by the whole keyword, so overlapping occurrences are found
      // too: "哈哈" in "哈哈哈" matches at bytes 0 and 3.
      for (std::size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + step)) {
        const std::size_t end = at + keyword.size();
        if (ascii) {
          const bool touches_before = at > 0 && is_ascii_alnum(static_cast<unsigned char>(text[at - 1]));
          // For "x1" in "x10", end is 2 and the '0' there rejects the match; bytes of non-ASCII
          // characters are 0x80 or above and do not block it.
          const bool touches_after = end < text.size() && is_ascii_alnum(static_cast<unsigned char>(text[end]));
          if (touches_before || touches_after) continue;
        }
        candidates.push_back({&logo, at, end, length});
      }
    }
  }

  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.length != b.length) return a.length > b.length;
    return a.start < b.start;
  });

  const std::set<std::string, std::less<>> excluded(params.excluded_auto_logo_ids.begin(),
                                                    params.excluded_auto_logo_ids.end());
  struct Span {
    std::size_t start, end;
  };
  std::vector<Span> claimed;
  std::set<std::string, std::less<>> matched_ids;
  struct Match {
    std::size_t start;
    const ProductLogo* logo;
  };
  std::vector<Match> matches;
  for (const Candidate& c : candidates) {
    // Spans are half-open: [0, 3) and [3, 5) touch without overlapping.
    const bool overlaps =
        std::any_of(claimed.begin(), claimed.end(), [&](const Span& s) { return c.start < s.end && s.start < c.end; });
    if (overlaps) continue;
    claimed.push_back({c.start, c.end});  // claimed even when the logo is dropped below
    if (excluded.contains(c.logo->id)) continue;
    // A further occurrence of a matched logo adds no result, yet its span stays claimed against
    // later candidates.
    if (!matched_ids.insert(c.logo->id).second) continue;
    matches.push_back({c.start, c.logo});
  }

  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.start < b.start; });
  std::vector<ProductLogo> result;
  result.reserve(matches.size());
  for (const Match& m : matches) result.push_back(*m.logo);
  return result;
}

}  // namespace vantoro
