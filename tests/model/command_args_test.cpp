// The argument reader gives the same values and the same refusals whether the
// arguments arrive as raw text (bytes through the fast path) or as a parsed
// value (the window's bridge).
#include "model/command_args.hpp"

#include <gtest/gtest.h>

namespace vantoro {
namespace {

// Everything one run of reads produced, in a form that can be compared as a whole. The rows below
// fill it by position, so the field order must not change without them.
struct Outcome {
  bool refused = false;
  std::string refusal;
  std::string project_id;
  std::optional<double> pos_x;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Outcome&) const = default;
};

// Reads the arguments of create_canvas_image_card_from_bytes in table order.
Outcome read(const CommandArgs& args) {
  ArgReader a("create_canvas_image_card_from_bytes", args, true);
  Outcome o;
  // The first refusal decides the text, and reads after it give default values. With projectId
  // missing and `"bytes":[1]` present, the outcome still has empty bytes.
  o.project_id = a.read<std::string>("projectId");
  (void)a.read<std::string>("title");
  // An optional argument may be absent or null and gives nullopt either way; an integer such as 3
  // reads as 3.0.
  o.pos_x = a.read<std::optional<double>>("posX");
  (void)a.read<std::optional<double>>("posY");
  o.bytes = a.read<std::vector<std::uint8_t>>("bytes");
  o.refused = a.refused();
  // The text is asked for only after a refusal, so a successful outcome keeps an empty one.
  if (o.refused) o.refusal = a.refusal_text();
  return o;
}

constexpr std::string_view kCmd = "create_canvas_image_card_from_bytes";

// Builds the full refusal, which names the key, then the command, then the reason. The command is
// the same one that read() uses, and the two names must stay equal.
std::string refusal(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(kCmd) + "`: " + std::string(reason);
}

struct Case {
  const char* name;
  const char* args;
  Outcome expected;
};

TEST(CommandArgs, TextAndValueReadTheSame) {
  // Each row has one expected outcome for both routes, so a difference between them fails at least
  // one comparison. An absent required key and a null one are told apart by their reasons.
  const Case cases[] = {
      {"all present",
       R"({"projectId":"p","title":"t","posX":3,"posY":null,"bytes":[1,2,255]})",
       {false, "", "p", 3.0, {1, 2, 255}}},
      {"optional absent", R"({"projectId":"p","title":"t","bytes":[]})", {false, "", "p", std::nullopt, {}}},
      {"repeated key keeps the last",
       R"({"projectId":"a","projectId":"b","title":"t","bytes":[7],"bytes":[8]})",
       {false, "", "b", std::nullopt, {8}}},
      {"missing required key",
       R"({"title":"t","bytes":[1]})",
       {true,
        refusal("projectId", "command create_canvas_image_card_from_bytes missing required key projectId"),
        "",
        std::nullopt,
        {}}},
      {"null for a required text",
       R"({"projectId":null,"title":"t","bytes":[1]})",
       {true, refusal("projectId", "invalid type: null, expected a string"), "", std::nullopt, {}}},
      {"a string for a number",
       R"({"projectId":"p","title":"t","posX":"12","bytes":[1]})",
       {true, refusal("posX", "invalid type: string \"12\", expected f64"), "p", std::nullopt, {}}},
      {"a byte above 255",
       R"({"projectId":"p","title":"t","bytes":[1,256]})",
       {true, refusal("bytes", "invalid value: integer `256`, expected u8"), "p", std::nullopt, {}}},
      {"bytes as a string",
       R"({"projectId":"p","title":"t","bytes":"abc"})",
       {true, refusal("bytes", "invalid type: string \"abc\", expected a sequence"), "p", std::nullopt, {}}},
      {"bytes missing",
       R"({"projectId":"p","title":"t"})",
       {true,
        refusal("bytes", "command create_canvas_image_card_from_bytes missing required key bytes"),
        "p",
        std::nullopt,
        {}}},
      {"blanks after the commas of bytes",
       R"({"projectId":"p","title":"t","bytes":[137, 80, 78, 71]})",
       {false, "", "p", std::nullopt, {137, 80, 78, 71}}},
      {"an earlier argument is refused before bad bytes",
       R"({"title":"t","bytes":[999]})",
       {true,
        refusal("projectId", "command create_canvas_image_card_from_bytes missing required key projectId"),
        "",
        std::nullopt,
        {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome from_text = read(CommandArgs::from_text(c.args));
    const Outcome from_value = read(CommandArgs::from_value(nlohmann::json::parse(c.args)));
    // The refusal is compared on its own first because a mismatch then prints as readable text,
    // while Outcome has no printer of its own.
    EXPECT_EQ(from_text.refusal, c.expected.refusal);
    EXPECT_EQ(from_text, c.expected);
    EXPECT_EQ(from_value, c.expected);
  }
}

// Bytes that are not even well-formed JSON cannot be handed over as a parsed
// value; from the raw text the refusal still names the key.
TEST(CommandArgs, MalformedBytesAreRefusedNamingTheKey) {
  // Offsets count from zero over the whole argument text. The opening bracket is at 37 and the 1
  // at 38, so in `[1 2]` the unexpected 2 is at byte 40, and in `[1,2}` the brace is at 41.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"projectId":"p","title":"t","bytes":[1 2]})", "expected `,` or `]` at byte 40"},
      {R"({"projectId":"p","title":"t","bytes":[1,,2]})", "malformed value at byte 40"},
      {R"({"projectId":"p","title":"t","bytes":[1,2})", "expected `,` or `]` at byte 41"},
  };
  for (const auto& [args, reason] : cases) {
    SCOPED_TRACE(args);
    // projectId and title are valid in these rows; otherwise their refusal would come first and
    // hide the one for `bytes`.
    const Outcome o = read(CommandArgs::from_text(args));
    EXPECT_TRUE(o.refused);
    EXPECT_EQ(o.refusal, refusal("bytes", reason));
  }
}

TEST(CommandArgs, ArgumentsThatAreNoObjectAreRefused) {
  // Two of the texts are valid JSON of the wrong kind and one is not JSON at all.
  for (const char* text : {"[1,2]", "not json", "\"x\""}) {
    SCOPED_TRACE(text);
    ArgReader a("load_project", CommandArgs::from_text(text));
    // The refusal is there before a single argument has been read, and as no key is at fault its
    // text names only the command.
    EXPECT_TRUE(a.refused());
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(a.refusal_text().rfind("invalid args for command `load_project`: ", 0), 0u) << a.refusal_text();
  }
}

}  // namespace
}  // namespace vantoro
