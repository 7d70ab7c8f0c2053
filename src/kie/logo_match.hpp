#pragma once
// Which product logos a generator card's title text triggers, and in which
// order. The page shows the automatic matches with the same rule.
#include <vector>

#include "model/generator_card_params.hpp"
#include "model/library.hpp"

namespace vantoro {

// The searched text is `extraPrompt` in the "clean_base" title mode, else
// main title, subtitle and extra prompt joined by single spaces; it and every
// keyword are lower-cased (full Unicode mapping). Longest keyword first (ties:
// earliest start, then library and keyword order); a keyword made only of
// ASCII matches only where no ASCII letter or digit touches it; a span once
// claimed (also by a logo in `excludedAutoLogoIds`, which is then dropped)
// cannot be claimed again; each logo at most once. Answers copies of the
// logos in the order of their winning occurrences in the text.
std::vector<ProductLogo> match_product_logos(const GeneratorCardParams& params,
                                             const std::vector<ProductLogo>& library);

}  // namespace vantoro
