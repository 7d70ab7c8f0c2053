/*
 * Turns single command-argument values, and one kind of stored text, into plain C++ types,
 * returning each failure as text in std::unexpected. Apart from the signed 64-bit integer, which
 * is tested and worded here, a conversion hands the record engine a kind tag and the address of a
 * local result. The tag and the result type must agree, because the engine casts a void pointer to
 * the type that the tag implies.
 */
#include "model/json_reader.hpp"

#include <nlohmann/json.hpp>

#include "model/record_engine.hpp"

namespace vantoro {

namespace {
using record_engine::FieldKind;

template <typename T>
ReadResult<T> read_plain(const nlohmann::json& value, FieldKind kind) {
  T out{};
  auto st = record_engine::read_value(value, kind, nullptr, &out);
  if (!st) return std::unexpected(std::move(st.error()));
  return out;
}
}  // namespace

std::string describe_json_value(const nlohmann::json& value) { return record_engine::describe(value); }

ReadResult<std::string> string_from_json_value(const nlohmann::json& value) {
  return read_plain<std::string>(value, FieldKind::Text);
}
ReadResult<bool> bool_from_json_value(const nlohmann::json& value) { return read_plain<bool>(value, FieldKind::Bool); }
ReadResult<double> f64_from_json_value(const nlohmann::json& value) {
  return read_plain<double>(value, FieldKind::F64);
}
ReadResult<std::int64_t> i64_from_json_value(const nlohmann::json& value) {
  // Must come before the is_number_integer test, which is true for unsigned values as well.
  // 9223372036854775807 passes, 9223372036854775808 is an invalid value, and 5.0 is an invalid
  // type because nlohmann holds it as a float.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return std::unexpected("invalid value: " + describe_json_value(value) + ", expected i64");
    }
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::unexpected("invalid type: " + describe_json_value(value) + ", expected i64");
}
ReadResult<std::vector<std::string>> string_list_from_json_value(const nlohmann::json& value) {
  return read_plain<std::vector<std::string>>(value, FieldKind::TextList);
}
ReadResult<std::vector<std::uint8_t>> byte_list_from_json_value(const nlohmann::json& value) {
  return read_plain<std::vector<std::uint8_t>>(value, FieldKind::ByteList);
}

ReadResult<std::vector<std::string>> string_list_from_json_text(std::string_view text) {
  std::vector<std::string> out;
  auto st = record_engine::read_text(text, FieldKind::TextList, nullptr, &out);
  if (!st) return std::unexpected(std::move(st.error()));
  return out;
}

}  // namespace vantoro
