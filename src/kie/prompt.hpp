#pragma once
// The English prompt of a generation task: fixed sentences around the user's
// cleaned titles. Pure functions; they cannot fail.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/generator_card_params.hpp"

namespace vantoro {

// A product-logo image of the request: its display name (none for a custom
// logo file) and its image number in upload order (the reference image is 1,
// the persona photo 2 when sent, then the logos).
struct LogoLabel {
  std::optional<std::string> name;
  std::size_t image_number = 0;

  bool operator==(const LogoLabel&) const = default;
};

// How a prompt names input image n for a model: "@image_n" for
// "kling-4-0/image", "<Picture n>" for "minimax-h3/image-edit", else "Image n".
std::string prompt_image_label(std::string_view model_id, std::size_t image_number);

// Trim, each line feed / carriage return / tab to one space, each ASCII
// double quote to “, then the first `max_chars` characters.
std::string clean_prompt_text(std::string_view text, std::size_t max_chars);

// One phrase per logo, joined by ", ".
std::string format_logo_references(const std::vector<LogoLabel>& logo_references, std::string_view model_id);

// The five parts of the prompt joined by single spaces. `persona_present`:
// the persona photo is sent as image 2.
std::string build_generation_prompt(std::string_view workflow_id, std::string_view model_id,
                                    const GeneratorCardParams& params, std::string_view aspect_ratio,
                                    bool persona_present, const std::vector<LogoLabel>& logo_references);

// Fills "{0}" … "{9}" in `pattern` with `args` in one pass: inserted texts are
// never searched again, so a title that itself holds "{1}" stays as typed.
// A brace that starts no placeholder of an existing argument is kept.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace vantoro
