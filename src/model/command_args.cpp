/*
 * Holds the arguments of a command call and hands them out one typed value at a time. The
 * ArgReader constructor settles the source, parsed value or raw text, into one JSON object, with
 * image bytes kept aside when the fast path ran. Each read then looks up its key, runs the JSON
 * reader for the requested type and records a refusal on failure. That refusal is shared state:
 * once set, later reads return empty values, so a caller makes its reads in table order and checks
 * refused() before using the results.
 */
#include "model/command_args.hpp"

#include "model/bytes_argument.hpp"

namespace vantoro {

// Takes any JSON value, even null or a non-object; the shape is judged only when an ArgReader is
// built.
CommandArgs CommandArgs::from_value(nlohmann::json value) {
  CommandArgs args;
  args.source_ = std::move(value);
  return args;
}

// Keeps the text unparsed, since how it is parsed depends on the reader's `with_bytes` flag.
CommandArgs CommandArgs::from_text(std::string text) {
  CommandArgs args;
  args.source_ = std::move(text);
  return args;
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

// Gives only the reason part; refuse() wraps it. A missing `id` for command `c` ends as "invalid
// args `id` for command `c`: command c missing required key id".
std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" missing required key ").append(key);
  return out;
}

namespace {

// For failures of the argument object as a whole, where no single key can be named.
std::string not_an_object_text(std::string_view command, std::string_view reason) {
  std::string out = "invalid args for command `";
  out.append(command).append("`: ").append(reason);
  return out;
}

}  // namespace

// Copies the command name and whatever it needs from `args`, so neither has to outlive the reader.
// The `with_bytes` flag matters only for raw text; an already parsed value skips the fast path.
ArgReader::ArgReader(std::string_view command, const CommandArgs& args, bool with_bytes) : command_(command) {
  // Null leaves `object_` as the empty object, so optional reads still work and a required one
  // reports its own missing key.
  auto adopt = [this](nlohmann::json value) {
    if (value.is_null()) return;  // no arguments at all
    if (!value.is_object()) {
      refusal_ =
          not_an_object_text(command_, "expected a JSON object of arguments, found " + describe_json_value(value));
      return;
    }
    object_ = std::move(value);
  };
  if (const nlohmann::json* value = args.value()) {
    adopt(*value);
    return;
  }
  // The variant holds a value or a text, so with no value the text pointer is not null.
  const std::string& text = *args.text();
  if (with_bytes) {
    auto fast = read_args_with_bytes(text);
    if (fast) {
      object_ = std::move(fast->args);
      // Set even if the call had no `bytes` key; bytes() then finds `fast_bytes_` empty and
      // reports the key as missing.
      bytes_from_fast_path_ = true;
      fast_bytes_ = std::move(fast->bytes);
      return;
    }
    if (fast.error().in_bytes) {
      // The other arguments are still read in their order; only this rare,
      // malformed call pays for a full parse.
      bytes_from_fast_path_ = true;
      fast_bytes_error_ = std::move(fast.error().message);
      // The last argument turns exceptions off, so malformed text comes back as a discarded value.
      nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
      if (value.is_discarded()) {
        // The `bytes` value is not even well-formed JSON, so nothing else can
        // be read: the refusal names the key at once.
        refusal_ = invalid_args_text("bytes", command_, *fast_bytes_error_);
        return;
      }
      // The failure is already kept in `fast_bytes_error_`, so the bad value is dropped. The
      // object check comes first because erasing by key throws on other JSON types.
      if (value.is_object()) value.erase("bytes");
      adopt(std::move(value));
      return;
    }
    refusal_ = not_an_object_text(command_, fast.error().message);
    return;
  }
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    refusal_ = not_an_object_text(command_, "the arguments are not well-formed JSON");
    return;
  }
  adopt(std::move(value));
}

// The pointer leads into `object_`, which only the constructor assigns, so it holds for the length
// of a read.
const nlohmann::json* ArgReader::find(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

// Keeps the first refusal, so the text reported follows the order of the reads.
void ArgReader::refuse(std::string_view key, std::string_view reason) {
  if (!refusal_) refusal_ = invalid_args_text(key, command_, reason);
}

template <typename T, typename F>
T ArgReader::required(std::string_view key, F&& read) {
  // An earlier refusal stops the lookup, and the T{} returned here carries no meaning.
  if (refusal_) return T{};
  const nlohmann::json* value = find(key);
  if (value == nullptr) {
    refuse(key, missing_key_reason(command_, key));
    return T{};
  }
  // A null value goes to the type's reader like any other; only optional() treats null as absent.
  ReadResult<T> out = read(*value);
  if (!out) {
    refuse(key, out.error());
    return T{};
  }
  return std::move(*out);
}

// An empty result can mean absent, null or refused; refused() tells the last case apart.
template <typename T, typename F>
std::optional<T> ArgReader::optional(std::string_view key, F&& read) {
  if (refusal_) return std::nullopt;
  const nlohmann::json* value = find(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  ReadResult<T> out = read(*value);
  if (!out) {
    refuse(key, out.error());
    return std::nullopt;
  }
  return std::move(*out);
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) {
  if (refusal_) return {};
  // A parsed value, or a key other than "bytes", has no fast-path result and is read from
  // `object_` as a JSON list.
  if (!bytes_from_fast_path_ || key != "bytes") {
    return required<std::vector<std::uint8_t>>(key, byte_list_from_json_value);
  }
  if (fast_bytes_error_) {
    refuse(key, *fast_bytes_error_);
    return {};
  }
  if (!fast_bytes_) {
    refuse(key, missing_key_reason(command_, key));
    return {};
  }
  // Moves the buffer out to avoid copying a large image, so `bytes` is to be read once per reader.
  return std::move(*fast_bytes_);
}

namespace {

// The JSON reader of each required argument type.
template <typename T>
constexpr auto value_reader() {
  // Only the matching branch is compiled, so `auto` becomes that reader's function pointer type.
  // Byte vectors have no branch because read() sends them to bytes().
  if constexpr (std::is_same_v<T, std::string>)
    return string_from_json_value;
  else if constexpr (std::is_same_v<T, bool>)
    return bool_from_json_value;
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return i64_from_json_value;
  else if constexpr (std::is_same_v<T, double>)
    return f64_from_json_value;
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return string_list_from_json_value;
  else if constexpr (std::is_same_v<T, AppSettings>)
    return app_settings_from_json_value;
  else if constexpr (std::is_same_v<T, NetworkSettings>)
    return network_settings_from_json_value;
  else if constexpr (std::is_same_v<T, GeneratorCardParams>)
    return generator_card_params_from_json_value;
  else if constexpr (std::is_same_v<T, CanvasViewport>)
    return canvas_viewport_from_json_value;
  else if constexpr (std::is_same_v<T, std::vector<NodePositionPatch>>)
    return node_position_patch_list_from_json;
}

template <typename T>
struct OptionalOf {
  static constexpr bool value = false;
};
// Matches std::optional and exposes the inner type, which read() uses to pick the value reader.
template <typename T>
struct OptionalOf<std::optional<T>> {
  static constexpr bool value = true;
  using type = T;
};

}  // namespace

// Chooses the path at compile time: byte vectors to bytes(), optionals to optional() with the
// inner type's reader, the rest to required().
template <ReadableArg T>
T ArgReader::read(std::string_view key) {
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return bytes(key);
  } else if constexpr (OptionalOf<T>::value) {
    using Value = typename OptionalOf<T>::type;
    return optional<Value>(key, value_reader<Value>());
  } else {
    return required<T>(key, value_reader<T>());
  }
}

// The template bodies live in this file, so each readable type is instantiated here. A new type
// also needs its place in ReadableArg, an `extern template` line in the header and, unless it is
// bytes, a value_reader branch.
template std::string ArgReader::read<std::string>(std::string_view);
template std::optional<std::string> ArgReader::read<std::optional<std::string>>(std::string_view);
template bool ArgReader::read<bool>(std::string_view);
template std::int64_t ArgReader::read<std::int64_t>(std::string_view);
template std::optional<double> ArgReader::read<std::optional<double>>(std::string_view);
template std::vector<std::string> ArgReader::read<std::vector<std::string>>(std::string_view);
template std::optional<std::vector<std::string>> ArgReader::read<std::optional<std::vector<std::string>>>(
    std::string_view);
template std::vector<std::uint8_t> ArgReader::read<std::vector<std::uint8_t>>(std::string_view);
template AppSettings ArgReader::read<AppSettings>(std::string_view);
template NetworkSettings ArgReader::read<NetworkSettings>(std::string_view);
template GeneratorCardParams ArgReader::read<GeneratorCardParams>(std::string_view);
template std::optional<CanvasViewport> ArgReader::read<std::optional<CanvasViewport>>(std::string_view);
template std::vector<NodePositionPatch> ArgReader::read<std::vector<NodePositionPatch>>(std::string_view);

}  // namespace vantoro
