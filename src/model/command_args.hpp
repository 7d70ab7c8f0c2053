#pragma once
// The arguments of one command call and the reader that takes them out in the
// order of the command table. The shell's own operations ("event.listen",
// "opener.open_url", …) read their arguments with the same reader, so that
// both refuse a call with the same texts.
//
// Arguments arrive as one JSON object of camelCase keys, either as the text
// the page sent (the harness, and any transport that keeps the raw text) or
// as an already parsed value. Commands that carry image bytes read the raw
// text through the bytes fast path, so a 25 MiB image never becomes a JSON
// value of 26 million numbers.
//
// A required key that is missing, or any value of the wrong form, refuses the
// call with the plain text
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is "command {command} missing required key {key}" for a
// missing key and the JSON reader's text otherwise. Only the first refusal
// counts; the handler does not run. An optional key that is missing or null
// has no value. Keys a command does not read are ignored.
#include <concepts>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/canvas.hpp"
#include "model/generator_card_params.hpp"
#include "model/json_reader.hpp"
#include "model/settings.hpp"

namespace vantoro {

class CommandArgs {
 public:
  CommandArgs() = default;  // no arguments: {}
  static CommandArgs from_value(nlohmann::json value);
  static CommandArgs from_text(std::string text);

  bool is_text() const { return std::holds_alternative<std::string>(source_); }
  const std::string* text() const { return std::get_if<std::string>(&source_); }
  const nlohmann::json* value() const { return std::get_if<nlohmann::json>(&source_); }

 private:
  std::variant<nlohmann::json, std::string> source_ = nlohmann::json::object();
};

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {command} missing required key {key}"
std::string missing_key_reason(std::string_view command, std::string_view key);

// The types a command argument can have (each also in its optional form,
// where the command's table has one).
template <typename T>
concept ReadableArg = std::same_as<T, std::string> || std::same_as<T, std::optional<std::string>> ||
    std::same_as<T, bool> || std::same_as<T, std::int64_t> || std::same_as<T, std::optional<double>> || std::same_as<T, std::vector<std::string>> ||
    std::same_as<T, std::optional<std::vector<std::string>>> || std::same_as<T, std::vector<std::uint8_t>> ||
    std::same_as<T, AppSettings> || std::same_as<T, NetworkSettings> || std::same_as<T, GeneratorCardParams> ||
    std::same_as<T, std::optional<CanvasViewport>> || std::same_as<T, std::vector<NodePositionPatch>>;

class ArgReader {
 public:
  // `with_bytes`: the command has a `bytes` argument; raw text is then read
  // through the fast path.
  ArgReader(std::string_view command, const CommandArgs& args, bool with_bytes = false);

  // True once a read was refused; later reads answer empty values and keep
  // the first refusal.
  bool refused() const { return refusal_.has_value(); }
  const std::string& refusal_text() const { return *refusal_; }

  // The value of `key` as a T: `read<T>` is the required form, and
  // `read<std::optional<T>>` the optional one. T is one of the argument
  // types below (`ReadableArg`); `std::vector<std::uint8_t>` is the image
  // bytes, read through the fast path when the key is "bytes".
  template <ReadableArg T>
  T read(std::string_view key);

 private:
  std::vector<std::uint8_t> bytes(std::string_view key);
  template <typename T, typename F>
  T required(std::string_view key, F&& read);
  template <typename T, typename F>
  std::optional<T> optional(std::string_view key, F&& read);
  const nlohmann::json* find(std::string_view key) const;
  void refuse(std::string_view key, std::string_view reason);

  std::string command_;
  nlohmann::json object_ = nlohmann::json::object();
  // The fast path's reading of `bytes`: the bytes, or the reader's text.
  bool bytes_from_fast_path_ = false;
  std::optional<std::vector<std::uint8_t>> fast_bytes_;
  std::optional<std::string> fast_bytes_error_;
  std::optional<std::string> refusal_;
};

extern template std::string ArgReader::read<std::string>(std::string_view);
extern template std::optional<std::string> ArgReader::read<std::optional<std::string>>(std::string_view);
extern template bool ArgReader::read<bool>(std::string_view);
extern template std::int64_t ArgReader::read<std::int64_t>(std::string_view);
extern template std::optional<double> ArgReader::read<std::optional<double>>(std::string_view);
extern template std::vector<std::string> ArgReader::read<std::vector<std::string>>(std::string_view);
extern template std::optional<std::vector<std::string>> ArgReader::read<std::optional<std::vector<std::string>>>(
    std::string_view);
extern template std::vector<std::uint8_t> ArgReader::read<std::vector<std::uint8_t>>(std::string_view);
extern template AppSettings ArgReader::read<AppSettings>(std::string_view);
extern template NetworkSettings ArgReader::read<NetworkSettings>(std::string_view);
extern template GeneratorCardParams ArgReader::read<GeneratorCardParams>(std::string_view);
extern template std::optional<CanvasViewport> ArgReader::read<std::optional<CanvasViewport>>(std::string_view);
extern template std::vector<NodePositionPatch> ArgReader::read<std::vector<NodePositionPatch>>(std::string_view);

}  // namespace vantoro
