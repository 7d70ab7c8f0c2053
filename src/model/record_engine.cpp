#include "model/record_engine.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <utility>

#include "model/json_writer.hpp"
#include "model/settings.hpp"
#include "support/text.hpp"

namespace vantoro::record_engine {

namespace {

// ---------------------------------------------------------------------------
// Positions in a text: 1-based line, column = bytes of the line read so far.

struct Pos {
  std::size_t line = 1;
  std::size_t col = 0;
  bool known = false;
};

std::string suffix(Pos p) {
  if (!p.known) return {};
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.col);
}

std::unexpected<std::string> fail(std::string text, Pos p) { return std::unexpected(text + suffix(p)); }

enum class JType : unsigned char { Null, Bool, Int, UInt, Float, String, Array, Object };

// ---------------------------------------------------------------------------
// The strict text tree: built from nlohmann's SAX events. Unlike a parsed
// nlohmann::json it keeps repeated keys (in text order) and positions.

struct TextNode {
  JType type = JType::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0.0;
  std::string s;                  // string value
  std::vector<TextNode> items;    // array elements or object values
  std::vector<std::string> keys;  // object keys, parallel to items
  std::vector<Pos> key_pos;
  Pos pos;
  Pos end_pos;
};

// ---------------------------------------------------------------------------
// Node views: the engine reads both sources through the same small surface.

struct ValueView {
  const nlohmann::json* v;

  JType type() const {
    using T = nlohmann::json::value_t;
    switch (v->type()) {
      case T::null:
      case T::discarded:
      case T::binary: return JType::Null;  // never produced by parsing JSON text
      case T::boolean: return JType::Bool;
      case T::number_integer: return v->get<std::int64_t>() < 0 ? JType::Int : JType::UInt;
      case T::number_unsigned: return JType::UInt;
      case T::number_float: return JType::Float;
      case T::string: return JType::String;
      case T::array: return JType::Array;
      case T::object: return JType::Object;
    }
    return JType::Null;
  }
  bool boolean() const { return v->get<bool>(); }
  std::int64_t integer() const { return v->get<std::int64_t>(); }
  std::uint64_t unsigned_integer() const { return v->get<std::uint64_t>(); }
  double floating() const { return v->get<double>(); }
  const std::string& string() const { return v->get_ref<const std::string&>(); }
  std::size_t size() const { return v->is_array() || v->is_object() ? v->size() : 0; }
  ValueView element(std::size_t k) const { return ValueView{&(*v)[k]}; }
  template <typename F>
  ReadStatus for_each_member(F&& f) const {
    for (auto it = v->begin(); it != v->end(); ++it) {
      auto st = f(it.key(), ValueView{&it.value()}, Pos{});
      if (!st) return st;
    }
    return {};
  }
  std::optional<std::pair<std::string, ValueView>> single_member() const {
    if (v->size() != 1) return std::nullopt;
    auto it = v->begin();
    return std::pair<std::string, ValueView>{it.key(), ValueView{&it.value()}};
  }
  Pos pos() const { return {}; }
  Pos end_pos() const { return {}; }
  // Elements beyond the last field of a record in array form.
  std::unexpected<std::string> too_long(std::size_t count, std::size_t /*first_extra*/) const {
    return std::unexpected("invalid length " + std::to_string(count) + ", expected fewer elements in array");
  }
};

struct TextView {
  const TextNode* n;

  JType type() const { return n->type; }
  bool boolean() const { return n->b; }
  std::int64_t integer() const { return n->i; }
  std::uint64_t unsigned_integer() const { return n->u; }
  double floating() const { return n->d; }
  const std::string& string() const { return n->s; }
  std::size_t size() const { return n->items.size(); }
  TextView element(std::size_t k) const { return TextView{&n->items[k]}; }
  template <typename F>
  ReadStatus for_each_member(F&& f) const {
    for (std::size_t k = 0; k < n->items.size(); ++k) {
      auto st = f(n->keys[k], TextView{&n->items[k]}, n->key_pos[k]);
      if (!st) return st;
    }
    return {};
  }
  std::optional<std::pair<std::string, TextView>> single_member() const {
    if (n->items.size() != 1) return std::nullopt;
    return std::pair<std::string, TextView>{n->keys[0], TextView{&n->items[0]}};
  }
  Pos pos() const { return n->pos; }
  Pos end_pos() const { return n->end_pos; }
  std::unexpected<std::string> too_long(std::size_t /*count*/, std::size_t first_extra) const {
    return fail("trailing characters", n->items[first_extra].pos);
  }
};

// ---------------------------------------------------------------------------
// Naming what was found.

void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

template <typename N>
std::string describe_node(const N& n) {
  std::string out;
  switch (n.type()) {
    case JType::Null: return "null";
    case JType::Bool: return n.boolean() ? "boolean `true`" : "boolean `false`";
    case JType::Int: return "integer `" + std::to_string(n.integer()) + "`";
    case JType::UInt: return "integer `" + std::to_string(n.unsigned_integer()) + "`";
    case JType::Float:
      out = "floating point `";
      write_json_double(out, n.floating());
      out += "`";
      return out;
    case JType::String:
      out = "string ";
      append_debug_string(out, repair_utf8(n.string()));
      return out;
    case JType::Array: return "sequence";
    case JType::Object: return "map";
  }
  return "null";
}

template <typename N>
std::unexpected<std::string> invalid_type(const N& n, std::string_view expected) {
  return fail("invalid type: " + describe_node(n) + ", expected " + std::string(expected), n.pos());
}

template <typename N>
std::unexpected<std::string> invalid_value(const N& n, std::string_view expected) {
  return fail("invalid value: " + describe_node(n) + ", expected " + std::string(expected), n.pos());
}

// ---------------------------------------------------------------------------
// The engine.

template <typename N>
ReadStatus read_node(const N& n, FieldKind kind, const RecordDesc* sub, void* out, Shape shape);

template <typename N>
ReadStatus read_text_value(const N& n, std::string& out) {
  if (n.type() != JType::String) return invalid_type(n, "a string");
  out = n.string();
  return {};
}

template <typename N>
ReadStatus read_record(const N& n, const RecordDesc& desc, void* out, Shape shape) {
  const auto& fields = desc.fields;
  const JType t = n.type();
  if (t == JType::Object && shape != Shape::ArrayOnly) {
    std::vector<bool> seen(fields.size(), false);
    auto st = n.for_each_member([&](const std::string& key, const N& child, Pos key_pos) -> ReadStatus {
      const int idx = find_field(desc, key);
      if (idx < 0) return {};  // unknown key: skipped with its whole value
      if (seen[idx]) return fail("duplicate field `" + key + "`", key_pos);
      const FieldDesc& f = fields[idx];
      auto r = read_node(child, f.kind, f.sub, f.member(out), Shape::Any);
      if (!r) return r;
      seen[idx] = true;
      return {};
    });
    if (!st) return st;
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (!seen[k] && fields[k].required) {
        return fail("missing field `" + std::string(fields[k].key) + "`", n.end_pos());
      }
    }
    return {};
  }
  if (t == JType::Array && shape != Shape::ObjectOnly) {
    const std::size_t count = n.size();
    const std::size_t nf = fields.size();
    for (std::size_t k = 0; k < count && k < nf; ++k) {
      const FieldDesc& f = fields[k];
      auto r = read_node(n.element(k), f.kind, f.sub, f.member(out), Shape::Any);
      if (!r) return r;
    }
    for (std::size_t k = count; k < nf; ++k) {
      if (fields[k].required) {
        return fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(desc.name) +
                        " with " + std::to_string(nf) + " elements",
                    n.end_pos());
      }
    }
    if (count > nf) return n.too_long(count, nf);
    return {};
  }
  return invalid_type(n, "struct " + std::string(desc.name));
}

template <typename N>
ReadStatus read_proxy_mode(const N& n, ProxyMode& out) {
  if (n.type() == JType::String) {
    auto m = proxy_mode_from_name(n.string());
    if (!m) return fail(m.error(), n.pos());
    out = *m;
    return {};
  }
  if (n.type() == JType::Object) {
    auto member = n.single_member();
    if (!member) return fail("invalid value: map, expected map with a single key", n.pos());
    auto m = proxy_mode_from_name(member->first);
    if (!m) return fail(m.error(), n.pos());
    if (member->second.type() != JType::Null) return invalid_type(member->second, "unit");
    out = *m;
    return {};
  }
  return invalid_type(n, "string or map");
}

template <typename N>
ReadStatus read_node(const N& n, FieldKind kind, const RecordDesc* sub, void* out, Shape shape) {
  const JType t = n.type();
  switch (kind) {
    case FieldKind::Text: return read_text_value(n, *static_cast<std::string*>(out));
    case FieldKind::OptText: {
      auto& o = *static_cast<std::optional<std::string>*>(out);
      if (t == JType::Null) {
        o.reset();
        return {};
      }
      if (t != JType::String) return invalid_type(n, "a string");
      o = n.string();
      return {};
    }
    case FieldKind::Bool:
      if (t != JType::Bool) return invalid_type(n, "a boolean");
      *static_cast<bool*>(out) = n.boolean();
      return {};
    case FieldKind::F64: {
      double& d = *static_cast<double*>(out);
      if (t == JType::Float) d = n.floating();
      else if (t == JType::Int) d = static_cast<double>(n.integer());
      else if (t == JType::UInt) d = static_cast<double>(n.unsigned_integer());
      else return invalid_type(n, "f64");
      return {};
    }
    case FieldKind::U64:
      if (t == JType::UInt) {
        *static_cast<std::uint64_t*>(out) = n.unsigned_integer();
        return {};
      }
      if (t == JType::Int) return invalid_value(n, "u64");
      return invalid_type(n, "u64");
    case FieldKind::TextList: {
      if (t != JType::Array) return invalid_type(n, "a sequence");
      std::vector<std::string> list;
      list.reserve(n.size());
      for (std::size_t k = 0; k < n.size(); ++k) {
        auto r = read_text_value(n.element(k), list.emplace_back());
        if (!r) return r;
      }
      *static_cast<std::vector<std::string>*>(out) = std::move(list);
      return {};
    }
    case FieldKind::ByteList: {
      if (t != JType::Array) return invalid_type(n, "a sequence");
      std::vector<std::uint8_t> list;
      list.reserve(n.size());
      for (std::size_t k = 0; k < n.size(); ++k) {
        const N e = n.element(k);
        const JType et = e.type();
        if (et == JType::UInt && e.unsigned_integer() <= 255) {
          list.push_back(static_cast<std::uint8_t>(e.unsigned_integer()));
        } else if (et == JType::UInt || et == JType::Int) {
          return invalid_value(e, "u8");
        } else {
          return invalid_type(e, "u8");
        }
      }
      *static_cast<std::vector<std::uint8_t>*>(out) = std::move(list);
      return {};
    }
    case FieldKind::ProxyMode: return read_proxy_mode(n, *static_cast<ProxyMode*>(out));
    case FieldKind::Record: return read_record(n, *sub, out, shape);
    case FieldKind::RecordList: {
      if (t != JType::Array) return invalid_type(n, "a sequence");
      for (std::size_t k = 0; k < n.size(); ++k) {
        auto r = read_record(n.element(k), *sub, sub->list_append(out), Shape::Any);
        if (!r) return r;
      }
      return {};
    }
    case FieldKind::RecordMap: {
      if (t != JType::Object) return invalid_type(n, "a map");
      return n.for_each_member([&](const std::string& key, const N& child, Pos) -> ReadStatus {
        return read_record(child, *sub, sub->map_slot(out, key), Shape::Any);
      });
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Strict text parsing on nlohmann's SAX interface.

constexpr std::size_t kMaxDepth = 128;

struct Counter {
  Pos pos{1, 0, true};
  Pos before_last{1, 0, true};  // position before the last byte read (the lexer's look-ahead after a number)
  std::size_t offset = 0;
};

// An input iterator that counts lines and columns as the lexer reads.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  Counter* counter = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    counter->before_last = counter->pos;
    if (*p == '\n') {
      ++counter->pos.line;
      counter->pos.col = 0;
    } else {
      ++counter->pos.col;
    }
    ++counter->offset;
    ++p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit TreeBuilder(Counter& counter) : counter_(counter) {}

  bool null() { return scalar(JType::Null, counter_.pos) != nullptr; }
  bool boolean(bool v) {
    auto* n = scalar(JType::Bool, counter_.pos);
    n->b = v;
    return true;
  }
  bool number_integer(number_integer_t v) {
    auto* n = scalar(v < 0 ? JType::Int : JType::UInt, counter_.before_last);
    n->i = v;
    n->u = static_cast<std::uint64_t>(v);
    return true;
  }
  bool number_unsigned(number_unsigned_t v) {
    auto* n = scalar(JType::UInt, counter_.before_last);
    n->u = v;
    return true;
  }
  bool number_float(number_float_t v, const string_t&) {
    auto* n = scalar(JType::Float, counter_.before_last);
    n->d = v;
    return true;
  }
  bool string(string_t& v) {
    auto* n = scalar(JType::String, counter_.pos);
    n->s = std::move(v);
    return true;
  }
  bool binary(binary_t&) { return scalar(JType::Array, counter_.pos) != nullptr; }
  bool start_object(std::size_t) { return open(JType::Object); }
  bool key(string_t& k) {
    TextNode* top = stack_.back();
    top->keys.push_back(std::move(k));
    top->key_pos.push_back(counter_.pos);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JType::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    std::string_view what = ex.what();
    std::string_view detail = what;
    if (auto at = what.find(": "); at != std::string_view::npos) detail = what.substr(at + 2);
    error_ = repair_utf8(detail) + suffix(counter_.pos);
    return false;
  }

  TextNode& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  TextNode* place(JType type, Pos pos) {
    TextNode* n;
    if (!started_) {
      started_ = true;
      n = &root_;
    } else {
      n = &stack_.back()->items.emplace_back();
    }
    n->type = type;
    n->pos = pos;
    return n;
  }
  TextNode* scalar(JType type, Pos pos) { return place(type, pos); }
  bool open(JType type) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded" + suffix(counter_.pos);
      return false;
    }
    stack_.push_back(place(type, counter_.pos));
    return true;
  }
  bool close() {
    stack_.back()->end_pos = counter_.pos;
    stack_.pop_back();
    return true;
  }

  Counter& counter_;
  TextNode root_;
  bool started_ = false;
  std::vector<TextNode*> stack_;
  std::string error_;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

int find_field(const RecordDesc& desc, std::string_view key) {
  for (std::size_t k = 0; k < desc.fields.size(); ++k) {
    if (desc.fields[k].key == key) return static_cast<int>(k);
  }
  return -1;
}

std::string describe(const nlohmann::json& value) { return describe_node(ValueView{&value}); }

ReadStatus read_value(const nlohmann::json& value, FieldKind kind, const RecordDesc* sub, void* out, Shape shape) {
  return read_node(ValueView{&value}, kind, sub, out, shape);
}

ReadStatus read_text(std::string_view text, FieldKind kind, const RecordDesc* sub, void* out) {
  // A byte-order mark is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  Counter counter;
  TreeBuilder builder(counter);
  CountingIterator first{text.data(), &counter};
  CountingIterator last{text.data() + text.size(), &counter};
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/false);
  if (!ok) {
    if (!builder.error().empty()) return std::unexpected(builder.error());
    return std::unexpected("invalid JSON" + suffix(counter.pos));
  }
  const TextNode& root = builder.root();
  auto st = read_node(TextView{&root}, kind, sub, out, Shape::Any);
  if (!st) return st;
  // Only JSON whitespace may follow the value. (A number at the top level was
  // refused above, so the parser has read nothing beyond the value.)
  Pos p = counter.pos;
  for (std::size_t k = counter.offset; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '\n') {
      ++p.line;
      p.col = 0;
      continue;
    }
    ++p.col;
    if (!is_json_space(c)) return fail("trailing characters", p);
  }
  return {};
}

}  // namespace vantoro::record_engine
