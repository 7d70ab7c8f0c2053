/*
 * Turns the arguments of a command, given as a JSON value or as JSON text, into typed values and
 * keeps the first refusal. The ArgReader constructor brings either source into one object; each
 * typed method then finds its key there and converts it through `required` or `optional`. After a
 * refusal the methods return empty values without reading on, so results count only while no
 * refusal is held. A large "bytes" argument can take a separate route past the JSON object.
 */
#include "lib/command_args.hpp"

#include "model/bytes_argument.hpp"

namespace vantoro {

CommandArgs CommandArgs::from_value(nlohmann::json value) {
  CommandArgs args;
  args.source_ = std::move(value);
  return args;
}

// The text is stored unparsed; malformed JSON shows up only when an ArgReader is built from it.
CommandArgs CommandArgs::from_text(std::string text) {
  CommandArgs args;
  args.source_ = std::move(text);
  return args;
}

// Key "title", command "save" and reason "too long" give: invalid args `title` for command `save`:
// too long.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

// Gives only the reason part, to be passed to invalid_args_text. The two functions take command
// and key in opposite order, and the compiler cannot notice a swap because both are string views.
std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out.append(command).append(" missing required key ").append(key);
  return out;
}

namespace {

// For failures that concern the arguments as a whole, where there is no key to name.
std::string not_an_object_text(std::string_view command, std::string_view reason) {
  std::string out = "invalid args for command `";
  out.append(command).append("`: ").append(reason);
  return out;
}

}  // namespace

// Does not report failure itself: a source that cannot be read leaves a refusal, which the reading
// methods then respect.
ArgReader::ArgReader(std::string_view command, const CommandArgs& args, bool with_bytes) : command_(command) {
  auto adopt = [this](nlohmann::json value) {
    // Null is accepted as an empty set of arguments: optional keys then read as absent, and a
    // required key is refused by its own name.
    if (value.is_null()) return;  // no arguments at all
    if (!value.is_object()) {
      refusal_ =
          not_an_object_text(command_, "expected a JSON object of arguments, found " + describe_json_value(value));
      return;
    }
    object_ = std::move(value);
  };
  if (const nlohmann::json* value = args.value()) {
    // `args` is const, so the value is copied and the caller's arguments stay intact.
    adopt(*value);
    return;
  }
  const std::string& text = *args.text();
  if (with_bytes) {
    auto fast = read_args_with_bytes(text);
    if (fast) {
      object_ = std::move(fast->args);
      // Set even when no bytes were found, so that bytes() reports the missing key itself instead
      // of searching the object.
      bytes_from_fast_path_ = true;
      fast_bytes_ = std::move(fast->bytes);
      return;
    }
    if (fast.error().in_bytes) {
      // The other arguments are still read in their order; only this rare,
      // malformed call pays for a full parse.
      bytes_from_fast_path_ = true;
      // Kept aside, not refused yet: if the command reads a faulty "title" before "bytes", the
      // refusal names "title".
      fast_bytes_error_ = std::move(fast.error().message);
      // The last argument turns exceptions off; a syntax error gives a discarded value, tested
      // next.
      nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
      if (value.is_discarded()) {
        // The `bytes` value is not even well-formed JSON, so nothing else can
        // be read: the refusal names the key at once.
        refusal_ = invalid_args_text("bytes", command_, *fast_bytes_error_);
        return;
      }
      // The object test is needed because nlohmann's erase by key throws on other types. A value
      // that is no object goes on to adopt, which refuses it.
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

// A null pointer means the key is absent; a key holding JSON null gives a valid pointer, and the
// callers treat the two differently. The pointer is good only while object_ is unchanged.
const nlohmann::json* ArgReader::find(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

void ArgReader::refuse(std::string_view key, std::string_view reason) {
  // The first refusal stays, so the message names the argument that failed first in reading order.
  if (!refusal_) refusal_ = invalid_args_text(key, command_, reason);
}

// JSON null is handed to `read` like any other value, so the converter decides about it. T needs a
// default constructor for the value returned on refusal.
template <typename T, typename F>
T ArgReader::required(std::string_view key, F&& read) {
  if (refusal_) return T{};
  const nlohmann::json* value = find(key);
  if (value == nullptr) {
    refuse(key, missing_key_reason(command_, key));
    return T{};
  }
  ReadResult<T> out = read(*value);
  if (!out) {
    refuse(key, out.error());
    return T{};
  }
  return std::move(*out);
}

// Absent and null both give nullopt without a refusal, but a value that `read` rejects still
// refuses the command instead of counting as absent.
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

std::string ArgReader::string(std::string_view key) { return required<std::string>(key, string_from_json_value); }

std::optional<std::string> ArgReader::opt_string(std::string_view key) {
  return optional<std::string>(key, string_from_json_value);
}

std::optional<double> ArgReader::opt_number(std::string_view key) { return optional<double>(key, f64_from_json_value); }

// A missing key returns false too, so only the refusal tells it from a false that was sent.
bool ArgReader::boolean(std::string_view key) { return required<bool>(key, bool_from_json_value); }

std::vector<std::string> ArgReader::string_list(std::string_view key) {
  return required<std::vector<std::string>>(key, string_list_from_json_value);
}

std::optional<std::vector<std::string>> ArgReader::opt_string_list(std::string_view key) {
  return optional<std::vector<std::string>>(key, string_list_from_json_value);
}

// Call this once per reader: the fast route moves the bytes out to avoid copying them, and a later
// call would find an empty list.
std::vector<std::uint8_t> ArgReader::bytes(std::string_view key) {
  if (refusal_) return {};
  // Other keys, and arguments that did not come through the fast route, are read from the object
  // as an ordinary JSON list.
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
  return std::move(*fast_bytes_);
}

AppSettings ArgReader::settings(std::string_view key) {
  return required<AppSettings>(key, app_settings_from_json_value);
}

NetworkSettings ArgReader::network(std::string_view key) {
  return required<NetworkSettings>(key, network_settings_from_json_value);
}

GeneratorCardParams ArgReader::params(std::string_view key) {
  return required<GeneratorCardParams>(key, generator_card_params_from_json_value);
}

// nullopt can also mean that the viewport was refused, so check for a refusal before treating it
// as not sent.
std::optional<CanvasViewport> ArgReader::opt_viewport(std::string_view key) {
  return optional<CanvasViewport>(key, canvas_viewport_from_json_value);
}

std::vector<NodePositionPatch> ArgReader::positions(std::string_view key) {
  return required<std::vector<NodePositionPatch>>(key, node_position_patch_list_from_json);
}

}  // namespace vantoro
