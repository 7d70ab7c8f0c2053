#pragma once
// The one record engine behind every reader. A record is described once by a
// table of field descriptors (key, kind, required, where the value lives);
// the engine reads it from either source (a parsed nlohmann::json, or JSON
// text through the strict pull parser, without building a tree) with the same
// rules and the same failure texts.
#include <cstddef>
#include <expected>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantoro::record_engine {

using ReadStatus = std::expected<void, std::string>;

enum class FieldKind : unsigned char {
  Text,        // std::string; a JSON string only
  OptText,     // std::optional<std::string>; a string, or null as absent
  Bool,        // bool
  F64,         // double; any JSON number
  U64,         // std::uint64_t; a non-negative JSON integer
  TextList,    // std::vector<std::string>
  ByteList,    // std::vector<std::uint8_t>; integers 0 to 255
  ProxyMode,   // vantoro::ProxyMode by name
  Record,      // a nested record (sub)
  RecordList,  // std::vector<sub record>
  RecordMap,   // std::map<std::string, sub record>; a repeated key keeps the later value
};

struct RecordDesc;

struct FieldDesc {
  std::string_view key;
  FieldKind kind;
  bool required;
  void* (*member)(void* record);
  const RecordDesc* sub = nullptr;
};

struct RecordDesc {
  std::string_view name;  // "AppSettings"; failure texts say "struct AppSettings"
  std::span<const FieldDesc> fields;
  void* (*list_append)(void* list);                      // appends a fresh record, returns it
  void* (*map_slot)(void* map, const std::string& key);  // resets map[key] to a fresh record, returns it
};

// Whether a record may be given as an object, an array, or either.
enum class Shape : unsigned char { Any, ObjectOnly, ArrayOnly };

// Reads `value` as `kind` into `out` (for Record kinds: `sub` is the record).
ReadStatus read_value(const nlohmann::json& value, FieldKind kind, const RecordDesc* sub, void* out,
                      Shape shape = Shape::Any);
// Reads the one top-level value of `text` as `kind`, strictly: known values go
// straight into `out`, unknown ones are checked and passed over. Text that is
// not JSON fails with nlohmann's words for the fault, even when a value before
// the fault could not be read.
ReadStatus read_text(std::string_view text, FieldKind kind, const RecordDesc* sub, void* out);

// Index of the field named `key` (byte for byte), or -1.
int find_field(const RecordDesc& desc, std::string_view key);

// `found` descriptions shared with the bytes fast path.
std::string describe(const nlohmann::json& value);

template <typename R>
constexpr RecordDesc make_record_desc(std::string_view name, std::span<const FieldDesc> fields) {
  return RecordDesc{
      name,
      fields,
      [](void* list) -> void* { return &static_cast<std::vector<R>*>(list)->emplace_back(); },
      [](void* map, const std::string& key) -> void* {
        auto& slot = (*static_cast<std::map<std::string, R>*>(map))[key];
        slot = R{};
        return &slot;
      },
  };
}

template <typename R>
std::expected<R, std::string> read_record_value(const nlohmann::json& value, const RecordDesc& desc,
                                                Shape shape = Shape::Any) {
  R record{};
  auto status = read_value(value, FieldKind::Record, &desc, &record, shape);
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

template <typename R>
std::expected<R, std::string> read_record_text(std::string_view text, const RecordDesc& desc) {
  R record{};
  auto status = read_text(text, FieldKind::Record, &desc, &record);
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

template <typename R>
std::expected<std::vector<R>, std::string> read_record_list_text(std::string_view text, const RecordDesc& desc) {
  std::vector<R> list;
  auto status = read_text(text, FieldKind::RecordList, &desc, &list);
  if (!status) return std::unexpected(std::move(status.error()));
  return list;
}

template <typename R>
std::expected<std::vector<R>, std::string> read_record_list_value(const nlohmann::json& value, const RecordDesc& desc) {
  std::vector<R> list;
  auto status = read_value(value, FieldKind::RecordList, &desc, &list);
  if (!status) return std::unexpected(std::move(status.error()));
  return list;
}

}  // namespace vantoro::record_engine

// One field descriptor: VANTORO_FIELD(Record, member, "jsonKey", Kind, required[, &sub_desc]).
#define VANTORO_FIELD(R, member_, key_, kind_, required_, ...)                                   \
  ::vantoro::record_engine::FieldDesc {                                                          \
    key_, ::vantoro::record_engine::FieldKind::kind_, required_,                                 \
        [](void* r) -> void* { return &static_cast<R*>(r)->member_; } __VA_OPT__(, ) __VA_ARGS__ \
  }
