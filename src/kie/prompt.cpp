/*
 * Builds the English text prompt for a cover image from the card's titles, extra direction, effect
 * choice and reference pictures. User text is cleaned and cut first, then reduced to one topic
 * phrase that most patterns repeat. build_generation_prompt picks one pattern for each numbered
 * section, fills it through fill_placeholders and joins the intro and four sections with spaces.
 * Pictures are mentioned by labels whose form depends on the model, and their numbers have to
 * agree with the order in which the images are sent.
 */
#include "kie/prompt.hpp"

#include "support/text.hpp"

namespace vantoro {

namespace {

// Each title is cut on its own before the two are joined, so a topic made of both can be longer
// than this limit.
constexpr std::size_t kTitleChars = 160;
constexpr std::size_t kExtraChars = 500;

// {0} is the aspect ratio, {1} the topic and {2} the template picture's label. The topic arrives
// with its own «» marks, so the patterns add none around it.
constexpr std::string_view kIntro =
    "Create a high-CTR {0} short-video cover for the new topic {1}, using {2} ONLY as a spatial layout and "
    "typography template (do NOT copy {2}'s old subject matter, old presenter silhouette/outline, old background "
    "scene, old icons, or old UI screens).";

// {0} is the topic, {1} the optional extra sentence and {2} the template label. {1} follows the
// full stop without a space because kExtraLine brings its own; an empty one then leaves no double
// space.
constexpr std::string_view kSection1 =
    "1. Background & Showcase Visuals (AUTO-REDESIGN FROM TOPIC): Proactively invent and redesign BOTH the entire "
    "background environment AND any showcase/prop area to concretely illustrate {0}—even without extra scene "
    "prompts.{1} Completely erase ALL old background scenes, software/editing-console UIs, timelines, device "
    "mockups, unrelated props, and old UI text/menus from {2}. Replace the showcase visual area (e.g., "
    "lower-right/side graphic slot) and background depth with a fresh, vivid, topic-authentic scene directly "
    "depicting {0}, preserving {2}'s overall layout grid, non-subject decorative doodle accents, and clean "
    "high-contrast separation behind the presenter and text (while completely erasing {2}'s old presenter cutout "
    "silhouette and old dashed/sticker contour).";

constexpr std::string_view kExtraLine = " Incorporate this extra user direction: «{0}».";

constexpr std::string_view kPopDualRim =
    "Subject pop: add dramatic dual-tone cinematic rim highlights (warm golden-orange and cool cyan-blue) on the "
    "presenter's hair and shoulders while subtly darkening and blurring the redesigned background for high "
    "thumbnail contrast.";
constexpr std::string_view kPopWhiteSticker =
    "Subject pop: add a crisp viral white die-cut sticker outline tightly fitted to the NEW presenter's actual "
    "silhouette (completely replacing any old outline from {0}) with creamy background depth-of-field blur.";
constexpr std::string_view kPopDefault =
    "Lighting: crisp, cohesive commercial thumbnail photographic lighting harmonized with the redesigned background "
    "scene.";

// {0} is the template label, {1} the persona label, {2} the topic and {3} the chosen lighting or
// outline sentence. The numbering differs from kSection2Keep, so the argument lists cannot be
// swapped between them.
constexpr std::string_view kSection2Persona =
    "2. Presenter Identity, Photorealistic Photo Cutout & Fitted Outline: Replace the presenter or blank person "
    "placeholder in {0} with a PHOTOREALISTIC real-life camera photograph cutout of the real human from {1}, "
    "strictly locking {1}'s real facial identity, bone structure, likeness, natural skin texture, real hair "
    "strands, and real eyeglasses/eyes. MIXED-MEDIA REALISM LOCK: NEVER convert, stylize, or redraw the presenter "
    "into an anime, cartoon, comic, 2D illustration, cel-shaded art, or black-ink-outlined character—even when "
    "{0}'s background, doodles, or typography are hand-drawn or illustrated (always keep a genuine live-action "
    "photographic person cutout layered over the graphic poster). Do NOT keep {0}'s old clothing (or any chest "
    "logos/icons) and do NOT copy {1}'s casual photo clothing—proactively choose a fresh outfit, facial "
    "expression, eye emotion, and hand gesture (with realistic photographic clothing fabric) that naturally fit "
    "the mood and energy of {2} while keeping {0}'s presenter placement and scale. CUTOUT OUTLINE REDRAW (NO GHOST "
    "SILHOUETTE): Completely erase {0}'s old presenter body, blank white cutout placeholder, and EVERY pixel of "
    "{0}'s old dashed border, sticker stroke, or silhouette outline—cleanly filling vacated space with background "
    "texture so zero leftover empty outlines, old hair arches, or ghost thumbs/hands from {0} remain. If {0} uses "
    "a dashed line or cutout border around the presenter, redraw it from scratch so it tightly and smoothly hugs "
    "ONLY the NEW presenter's actual head, hair, shoulders, and hands with uniform close spacing. {3}";

// Used without a persona picture: the face to keep is the one in {0}, the template itself. {1} is
// the topic and {2} the lighting or outline sentence.
constexpr std::string_view kSection2Keep =
    "2. Presenter Identity, Outfit & Fitted Outline: Strictly preserve the presenter's exact facial identity and "
    "real photographic medium from {0} (never cartoonize or turn a real human photo into anime/2D illustration), "
    "while proactively updating BOTH their outfit/attire (removing any old clothing logos) and their facial "
    "expression, eye emotion, and gesture to fit {1}. Completely erase {0}'s old presenter silhouette and old "
    "dashed/sticker contour line, and redraw any cutout border tightly around the presenter's NEW head, hair, "
    "shoulders, and hands with zero ghost outlines or empty gaps. {2}";

constexpr std::string_view kSection3Icons =
    "3. Icons & Visual Elements (FULL REPLACEMENT): Completely erase EVERY old app icon, AI model icon, brand logo, "
    "badge, and sticker ANYWHERE in {0} (right side, below subtitle, bottom bar, corners, or floating "
    "cards)—zero old logos or icons from {0} may remain. In those vacated icon slots, proactively generate fresh, "
    "clean thematic icons directly illustrating {1} (and if specific software, AI tools, or brands are named in "
    "{1}, render their crisp official logos in those slots).";

// Here {1} is the finished logo list and {2} the topic, whereas in kSection3Icons {1} is the
// topic.
constexpr std::string_view kSection3Logos =
    "3. Icons & Product Logos (IN-PLACE REPLACEMENT): Completely erase EVERY old app icon, AI model icon, brand "
    "logo, badge, and sticker ANYWHERE in {0} (right side, below subtitle, bottom bar, corners, or floating "
    "cards)—zero old icons from {0} may remain. Directly INTO those exact vacated icon slots from {0}, place ONLY "
    "{1}, faithfully preserving each logo's exact mark, colors, and proportions inside {0}'s clean sticker/badge "
    "card style. Do NOT leave old icons intact, do NOT push the new logos to a random extra corner, and do NOT "
    "invent unrelated third-party logos unless explicitly named in {2}.";

constexpr std::string_view kLogoNamed = "{0} (official «{1}» product logo)";
constexpr std::string_view kLogoCustom = "{0} (user-provided product logo)";

constexpr std::string_view kSection4Clean =
    "4. Headline & Text Removal: Completely erase ALL existing text, headlines, subtitles, UI labels, and "
    "watermarks from {0}, seamlessly reconstructing clean surfaces. Render NO text anywhere in the image.";

// {1} and {2} are the bare cleaned titles, so the «» marks are part of the pattern here, unlike
// those around the topic.
constexpr std::string_view kSection4WithSub =
    "4. Headline Typography (STRICT TEMPLATE STYLE): Keep ONLY {0}'s exact headline & subtitle typography "
    "design—same font styles/weights, same text color palettes (do NOT randomly change or invent headline colors), "
    "same highlight boxes/plaques/ribbons, same strokes/shadows/3D effects, and same spatial text layout positions "
    "and hierarchy. Render the exact Chinese main headline «{1}» in {0}'s primary headline slot and the exact "
    "Chinese subtitle «{2}» in {0}'s secondary subtitle slot without covering the presenter's face. Remove all "
    "other old text, UI tabs, or menu labels from {0}.";

// Tells the model to erase the old subtitle area as well, since a template's second line would
// otherwise have no instruction covering it.
constexpr std::string_view kSection4MainOnly =
    "4. Headline Typography (STRICT TEMPLATE STYLE): Keep ONLY {0}'s exact primary headline typography "
    "design—same font style/weight, same text color palette (do NOT randomly change or invent headline colors), "
    "same highlight box/plaque/ribbon, same strokes/shadows/3D effects, and same primary headline spatial "
    "placement. Render the exact Chinese primary headline «{1}» without covering the presenter's face. Because no "
    "subtitle is provided, completely erase all old secondary subtitles, caption strips, and their backing bars "
    "from {0}, and remove all unrelated old UI text or labels from {0}.";

}  // namespace

// Replaces {0} to {9} in a single pass over the pattern. Inserted text is not scanned again, so a
// title that contains "{1}" stays as typed instead of pulling in another argument. With the
// arguments "a" and "b", "{1}-{0}-{2}" gives "b-a-{2}": an index without an argument is copied
// through unchanged.
std::string fill_placeholders(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size();) {
    // The length test comes before the two look-ahead reads, so a lone "{" at the end of the
    // pattern is copied as plain text.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9' &&
        pattern[i + 2] == '}') {
      const auto index = static_cast<std::size_t>(pattern[i + 1] - '0');
      if (index < args.size()) {
        out.append(*(args.begin() + index));
        i += 3;
        continue;
      }
    }
    out.push_back(pattern[i]);
    ++i;
  }
  return out;
}

// Numbers count from 1. Picture 2 is "@image_2" for the first model below, "<Picture 2>" for the
// second and "Image 2" for others; an unknown model id takes the last form without an error.
std::string prompt_image_label(std::string_view model_id, std::size_t image_number) {
  const std::string n = std::to_string(image_number);
  if (model_id == "kling-4-0/image") return "@image_" + n;
  if (model_id == "minimax-h3/image-edit") return "<Picture " + n + ">";
  return "Image " + n;
}

// Flattens user text to one line so that it cannot break up the prompt or close a quotation early.
// Trimming comes first, so line breaks at the ends vanish instead of turning into spaces, and the
// cut comes last, so the limit applies to the cleaned text. A "\r\n" inside the text becomes two
// spaces.
std::string clean_prompt_text(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = trim_view(text);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  // Going byte by byte is sound for UTF-8, because the ASCII values compared here do not occur
  // inside a multi-byte character.
  for (char c : trimmed) {
    if (c == '\n' || c == '\r' || c == '\t') {
      cleaned.push_back(' ');
    } else if (c == '"') {
      cleaned.append("“");
    } else {
      cleaned.push_back(c);
    }
  }
  return cut_chars(cleaned, max_chars);
}

// Joins the logos with ", ", for example "Image 3 (official «X» product logo), Image 4
// (user-provided product logo)". A logo without a name gets the second form. An empty list gives
// an empty string, which is why build_generation_prompt checks for that before choosing the logo
// pattern.
std::string format_logo_references(const std::vector<LogoLabel>& logo_references, std::string_view model_id) {
  std::string out;
  for (const LogoLabel& logo : logo_references) {
    if (!out.empty()) out.append(", ");
    const std::string label = prompt_image_label(model_id, logo.image_number);
    out.append(logo.name ? fill_placeholders(kLogoNamed, {label, *logo.name})
                         : fill_placeholders(kLogoCustom, {label}));
  }
  return out;
}

// Assumes the template is picture 1 and, in the persona branch, the person is picture 2. Logos
// carry their own image_number, so the caller has to number them to match the images it sends.
std::string build_generation_prompt(std::string_view workflow_id, std::string_view model_id,
                                    const GeneratorCardParams& params, std::string_view aspect_ratio,
                                    bool persona_present, const std::vector<LogoLabel>& logo_references) {
  const std::string main = clean_prompt_text(params.main_title, kTitleChars);
  const std::string sub = clean_prompt_text(params.sub_title, kTitleChars);
  const std::string extra = clean_prompt_text(params.extra_prompt, kExtraChars);
  const bool clean_base = params.title_mode == "clean_base";
  // Both conditions are needed: a persona supplied with another workflow leaves the prompt on
  // kSection2Keep, and the persona label is then not mentioned.
  const bool persona_branch = persona_present && workflow_id == "viral_cover_recreate_v1";
  const std::string template_label = prompt_image_label(model_id, 1);
  const std::string persona_label = prompt_image_label(model_id, 2);

  std::string raw_topic;
  // A clean base renders no text, so its topic comes from the extra direction even when titles are
  // filled in. Otherwise the titles win, joined as "main — sub" when both exist, and the extra
  // direction is the last resort.
  if (clean_base) {
    raw_topic = extra;
  } else if (!main.empty() && !sub.empty()) {
    raw_topic = main + " — " + sub;
  } else if (!main.empty()) {
    raw_topic = main;
  } else if (!sub.empty()) {
    raw_topic = sub;
  } else {
    raw_topic = extra;
  }
  // The fallback phrase stays outside the «» marks, so it reads as part of the sentence and not as
  // a quoted topic.
  const std::string topic = raw_topic.empty() ? std::string("the new cover topic") : "«" + raw_topic + "»";
  // Left out when the extra direction already serves as the topic, which would otherwise state it
  // twice. This is the case for each clean base, and for a card without titles.
  const std::string extra_line =
      extra.empty() || extra == raw_topic ? std::string() : fill_placeholders(kExtraLine, {extra});

  const std::string intro = fill_placeholders(kIntro, {aspect_ratio, topic, template_label});
  const std::string section1 = fill_placeholders(kSection1, {topic, extra_line, template_label});

  std::string pop;
  if (params.subject_pop_fx == "dual_rim_light") {
    pop = std::string(kPopDualRim);
  } else if (params.subject_pop_fx == "white_sticker_outline") {
    // Only this effect mentions the template, so only it goes through fill_placeholders; the other
    // two are copied as they are. An unrecognised effect value gets the default lighting.
    pop = fill_placeholders(kPopWhiteSticker, {template_label});
  } else {
    pop = std::string(kPopDefault);
  }

  const std::string section2 = persona_branch
                                   ? fill_placeholders(kSection2Persona, {template_label, persona_label, topic, pop})
                                   : fill_placeholders(kSection2Keep, {template_label, topic, pop});

  // The temporary list string lives until the whole expression ends, so the views handed to
  // fill_placeholders remain valid while it copies them.
  const std::string section3 =
      logo_references.empty()
          ? fill_placeholders(kSection3Icons, {template_label, topic})
          : fill_placeholders(kSection3Logos,
                              {template_label, format_logo_references(logo_references, model_id), topic});

  std::string section4;
  // Tested before the subtitle, so a clean base with a leftover subtitle still gets the
  // instruction to remove all text.
  if (clean_base) {
    section4 = fill_placeholders(kSection4Clean, {template_label});
  } else if (!sub.empty()) {
    section4 = fill_placeholders(kSection4WithSub, {template_label, main, sub});
  } else {
    section4 = fill_placeholders(kSection4MainOnly, {template_label, main});
  }

  return intro + " " + section1 + " " + section2 + " " + section3 + " " + section4;
}

}  // namespace vantoro
