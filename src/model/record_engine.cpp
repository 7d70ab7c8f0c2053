/*
 * Fills C++ records from JSON, driven by tables of field descriptions instead of code for each
 * record type. A parsed nlohmann value is walked recursively through ValueView, while a text is
 * pulled token by token from TextParser by TextReader, straight into the record. Both ways share
 * read_leaf, read_byte and the helpers that word failures. A text's syntax is checked to the end
 * of its value before a wrong type is reported, and nlohmann's parser runs only to word a syntax
 * fault. A failed read can leave the target partly filled.
 */
#include "model/record_engine.hpp"

#include <locale.h>

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "model/json_writer.hpp"
#include "model/settings.hpp"
#include "support/text.hpp"

namespace vantoro::record_engine {

namespace {

// ---------------------------------------------------------------------------
// Positions in a text: 1-based line, column = bytes of the line read so far
// (the position just after the byte that a failure text names).

struct Pos {
  std::size_t line = 1;
  std::size_t col = 0;
  // False for parsed values, which have no place in a text; suffix() then adds nothing to the
  // failure.
  bool known = false;
};

std::string suffix(Pos p) {
  if (!p.known) return {};
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.col);
}

std::unexpected<std::string> fail(std::string text, Pos p) { return std::unexpected(text + suffix(p)); }

// Int stands for negative integers only, and zero or above is UInt. This lets a U64 field tell a
// negative number (invalid value) from something that is no integer (invalid type).
enum class JType : unsigned char { Null, Bool, Int, UInt, Float, String, Array, Object };

// ---------------------------------------------------------------------------
// The parsed-value view: the engine reads a command argument through this
// small surface; scalars of a text are read through the same surface.

struct ValueView {
  // Borrowed: the json tree must outlive this view and the views taken from it.
  const nlohmann::json* v;

  JType type() const {
    using T = nlohmann::json::value_t;
    switch (v->type()) {
      case T::null:
      case T::discarded:
      case T::binary:
        return JType::Null;  // never produced by parsing JSON text
      case T::boolean:
        return JType::Bool;
      case T::number_integer:
        // nlohmann can hold a positive number as a signed integer when it was set from C++ code. A
        // 5 stored that way is reported as UInt, the same as a 5 that was parsed.
        return v->get<std::int64_t>() < 0 ? JType::Int : JType::UInt;
      case T::number_unsigned:
        return JType::UInt;
      case T::number_float:
        return JType::Float;
      case T::string:
        return JType::String;
      case T::array:
        return JType::Array;
      case T::object:
        return JType::Object;
    }
    return JType::Null;
  }
  bool boolean() const { return v->get<bool>(); }
  std::int64_t integer() const { return v->get<std::int64_t>(); }
  std::uint64_t unsigned_integer() const { return v->get<std::uint64_t>(); }
  double floating() const { return v->get<double>(); }
  const std::string& string() const { return v->get_ref<const std::string&>(); }
  // nlohmann gives a size of 1 for a scalar such as a number, so the container test is needed to
  // get 0 here.
  std::size_t size() const { return v->is_array() || v->is_object() ? v->size() : 0; }
  // The const operator[] does not check the index, so callers keep k below size().
  ValueView element(std::size_t k) const { return ValueView{&(*v)[k]}; }
  template <typename F>
  ReadStatus for_each_member(F&& f) const {
    // nlohmann::json keeps its members sorted by key, so they are visited in that order and not in
    // the order of the text. With two bad members "b" and "a", the failure of "a" is returned,
    // because the walk stops at the first one.
    for (auto it = v->begin(); it != v->end(); ++it) {
      auto st = f(it.key(), ValueView{&it.value()}, Pos{});
      if (!st) return st;
    }
    return {};
  }
  // Expects an object. The key is copied into the pair, but the view beside it still points into
  // the tree.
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

// ---------------------------------------------------------------------------
// Naming what was found.

void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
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

// Works for both ValueView and TokenView. Only the accessor that fits type() is called, since the
// others would read a value that is not there. Containers are named by a single word, so a failure
// text does not grow with the size of an array or object.
template <typename N>
std::string describe_node(const N& n) {
  std::string out;
  switch (n.type()) {
    case JType::Null:
      return "null";
    case JType::Bool:
      return n.boolean() ? "boolean `true`" : "boolean `false`";
    case JType::Int:
      return "integer `" + std::to_string(n.integer()) + "`";
    case JType::UInt:
      return "integer `" + std::to_string(n.unsigned_integer()) + "`";
    case JType::Float:
      out = "floating point `";
      // The JSON writer keeps ".0" on an integral float, so a found 60.0 is shown as `60.0` and is
      // not mistaken for the integer 60.
      write_json_double(out, n.floating());
      out += "`";
      return out;
    case JType::String:
      out = "string ";
      // append_debug_string passes bytes from 0x80 through unchanged, so the text is repaired
      // before it gets there.
      append_debug_string(out, repair_utf8(n.string()));
      return out;
    case JType::Array:
      return "sequence";
    case JType::Object:
      return "map";
  }
  return "null";
}

template <typename N>
std::unexpected<std::string> invalid_type(const N& n, std::string_view expected) {
  return fail("invalid type: " + describe_node(n) + ", expected " + std::string(expected), n.pos());
}

// For a value of the right JSON type that lies outside the allowed range, such as -1 for a u64 or
// 300 for a byte. A wrong JSON type goes to invalid_type.
template <typename N>
std::unexpected<std::string> invalid_value(const N& n, std::string_view expected) {
  return fail("invalid value: " + describe_node(n) + ", expected " + std::string(expected), n.pos());
}

// Which known keys an object has given so far.
class SeenFields {
 public:
  // Up to 64 fields are kept as bits of one integer, without a heap allocation; a record with 65
  // uses the vector. An empty many_ marks the small form, so the count is fixed here and k must
  // stay below it: shifting a 64-bit value by 64 or more is undefined.
  explicit SeenFields(std::size_t count) {
    if (count > 64) many_.resize(count, false);
  }
  bool test(std::size_t k) const { return many_.empty() ? ((few_ >> k) & 1U) != 0 : static_cast<bool>(many_[k]); }
  void set(std::size_t k) {
    if (many_.empty())
      few_ |= std::uint64_t{1} << k;
    else
      many_[k] = true;
  }

 private:
  std::uint64_t few_ = 0;
  std::vector<bool> many_;
};

// ---------------------------------------------------------------------------
// Single values, the same for both sources.

template <typename N>
ReadStatus read_leaf(const N& n, FieldKind kind, void* out) {
  // The caller must pass an address of the exact type the kind implies: std::string,
  // std::optional<std::string>, bool, double or std::uint64_t. Nothing checks this. The target is
  // written only after the JSON type has matched, so a default survives a refused value.
  const JType t = n.type();
  switch (kind) {
    case FieldKind::Text:
      if (t != JType::String) return invalid_type(n, "a string");
      *static_cast<std::string*>(out) = n.string();
      return {};
    case FieldKind::OptText: {
      auto& o = *static_cast<std::optional<std::string>*>(out);
      // An explicit null clears the value. A key that is absent never reaches this point, and the
      // field then keeps what the record already held.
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
    // Integers are accepted too. Beyond 2^53 they are rounded to the nearest double, so
    // 9007199254740993 is stored as 9007199254740992.
    case FieldKind::F64: {
      double& d = *static_cast<double*>(out);
      if (t == JType::Float)
        d = n.floating();
      else if (t == JType::Int)
        d = static_cast<double>(n.integer());
      else if (t == JType::UInt)
        d = static_cast<double>(n.unsigned_integer());
      else
        return invalid_type(n, "f64");
      return {};
    }
    case FieldKind::U64:
      if (t == JType::UInt) {
        *static_cast<std::uint64_t*>(out) = n.unsigned_integer();
        return {};
      }
      // The number is an integer and only its sign is wrong, hence an invalid value. A 1.0 is a
      // float and goes on to the invalid type below.
      if (t == JType::Int) return invalid_value(n, "u64");
      return invalid_type(n, "u64");
    // List, record and proxy kinds are not read here: they would report success with nothing
    // written, so callers pass the five scalar kinds only.
    default:
      break;
  }
  return {};
}

// One element of a byte list.
template <typename N>
ReadStatus read_byte(const N& e, std::vector<std::uint8_t>& list) {
  const JType et = e.type();
  // The range is tested on the full 64-bit value before narrowing, because 256 would wrap to 0. So
  // 255 is stored, 256 and -1 are invalid values, and 1.5 or "7" is an invalid type.
  if (et == JType::UInt && e.unsigned_integer() <= 255) {
    list.push_back(static_cast<std::uint8_t>(e.unsigned_integer()));
    return {};
  }
  if (et == JType::UInt || et == JType::Int) return invalid_value(e, "u8");
  return invalid_type(e, "u8");
}

// The number of elements expected counts all fields of the table, including those that are not
// required.
std::unexpected<std::string> invalid_length(std::size_t count, const RecordDesc& desc, Pos p) {
  return fail("invalid length " + std::to_string(count) + ", expected struct " + std::string(desc.name) + " with " +
                  std::to_string(desc.fields.size()) + " elements",
              p);
}

std::unexpected<std::string> missing_field(const FieldDesc& f, Pos p) {
  return fail("missing field `" + std::string(f.key) + "`", p);
}

constexpr std::string_view kSingleKeyMap = "invalid value: map, expected map with a single key";

// ---------------------------------------------------------------------------
// The engine over a parsed value (command arguments).

ReadStatus read_node(const ValueView& n, FieldKind kind, const RecordDesc* sub, void* out, Shape shape);

// Reads an object by key, or an array by position in the order of the field table. shape can rule
// out one of the two forms, which then ends in the invalid type at the bottom. It applies to this
// level only, since nested values are read with Shape::Any.
ReadStatus read_record(const ValueView& n, const RecordDesc& desc, void* out, Shape shape) {
  const auto& fields = desc.fields;
  const JType t = n.type();
  if (t == JType::Object && shape != Shape::ArrayOnly) {
    SeenFields seen(fields.size());
    auto st = n.for_each_member([&](const std::string& key, const ValueView& child, Pos) -> ReadStatus {
      const int idx = find_field(desc, key);
      if (idx < 0) return {};  // unknown key: skipped with its whole value
      const FieldDesc& f = fields[idx];
      // f.member(out) supplies the address that the nested read writes through, so the C++ type
      // found there must be the one that f.kind implies.
      auto r = read_node(child, f.kind, f.sub, f.member(out), Shape::Any);
      if (!r) return r;
      seen.set(static_cast<std::size_t>(idx));
      return {};
    });
    if (!st) return st;
    // Runs after the members have been read, so a wrong type in a key that is present is reported
    // before a key that is missing. If several are missing, the first in table order is named. A
    // field that is not required keeps the value the record came with.
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (!seen.test(k) && fields[k].required) return missing_field(fields[k], n.end_pos());
    }
    return {};
  }
  if (t == JType::Array && shape != Shape::ObjectOnly) {
    const std::size_t count = n.size();
    const std::size_t nf = fields.size();
    // Stops at the shorter of the two lengths. With 5 fields, 3 elements fill the first three and
    // the next loop checks fields 3 and 4 for being required; 7 elements fill all five and then
    // fail as too long.
    for (std::size_t k = 0; k < count && k < nf; ++k) {
      const FieldDesc& f = fields[k];
      auto r = read_node(n.element(k), f.kind, f.sub, f.member(out), Shape::Any);
      if (!r) return r;
    }
    for (std::size_t k = count; k < nf; ++k) {
      if (fields[k].required) return invalid_length(count, desc, n.end_pos());
    }
    if (count > nf) return n.too_long(count, nf);
    return {};
  }
  return invalid_type(n, "struct " + std::string(desc.name));
}

// A mode is given either as a name or as a map whose one key is the name and whose value is null.
// The checks run in a fixed order (number of keys, name, value), and TextReader::proxy_mode
// reports in the same order, so both channels pick the same failure.
ReadStatus read_proxy_mode(const ValueView& n, ProxyMode& out) {
  if (n.type() == JType::String) {
    auto m = proxy_mode_from_name(n.string());
    if (!m) return fail(m.error(), n.pos());
    out = *m;
    return {};
  }
  if (n.type() == JType::Object) {
    auto member = n.single_member();
    // An empty map fails here just as a map with two or more keys does.
    if (!member) return fail(std::string(kSingleKeyMap), n.pos());
    auto m = proxy_mode_from_name(member->first);
    if (!m) return fail(m.error(), n.pos());
    if (member->second.type() != JType::Null) return invalid_type(member->second, "unit");
    out = *m;
    return {};
  }
  return invalid_type(n, "string or map");
}

// Chooses the reader for a kind. sub is dereferenced for the three record kinds and may be null
// for the rest; shape matters for Record alone, because list elements and map values may take
// either form.
ReadStatus read_node(const ValueView& n, FieldKind kind, const RecordDesc* sub, void* out, Shape shape) {
  const JType t = n.type();
  switch (kind) {
    case FieldKind::Text:
    case FieldKind::OptText:
    case FieldKind::Bool:
    case FieldKind::F64:
    case FieldKind::U64:
      return read_leaf(n, kind, out);
    case FieldKind::TextList: {
      if (t != JType::Array) return invalid_type(n, "a sequence");
      // Collected in a local list and moved out at the end, so a bad element leaves the caller's
      // list as it was. TextReader differs here: it clears the target and fills it in place.
      std::vector<std::string> list;
      list.reserve(n.size());
      for (std::size_t k = 0; k < n.size(); ++k) {
        auto r = read_leaf(n.element(k), FieldKind::Text, &list.emplace_back());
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
        auto r = read_byte(n.element(k), list);
        if (!r) return r;
      }
      *static_cast<std::vector<std::uint8_t>*>(out) = std::move(list);
      return {};
    }
    case FieldKind::ProxyMode:
      return read_proxy_mode(n, *static_cast<ProxyMode*>(out));
    case FieldKind::Record:
      return read_record(n, *sub, out, shape);
    case FieldKind::RecordList: {
      if (t != JType::Array) return invalid_type(n, "a sequence");
      for (std::size_t k = 0; k < n.size(); ++k) {
        // Each element is read directly into the address that list_append returns, with no local
        // copy to throw away. A failure at the third element therefore leaves the target as the
        // first two have changed it.
        auto r = read_record(n.element(k), *sub, sub->list_append(out), Shape::Any);
        if (!r) return r;
      }
      return {};
    }
    case FieldKind::RecordMap: {
      if (t != JType::Object) return invalid_type(n, "a map");
      // The keys of this map are data and not field names, so each key is accepted, even an empty
      // one, and its value is read into the address that map_slot returns for it.
      return n.for_each_member([&](const std::string& key, const ValueView& child, Pos) -> ReadStatus {
        return read_record(child, *sub, sub->map_slot(out, key), Shape::Any);
      });
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Strict text: a pull parser. It walks the text once and hands out one token
// at a time, so that known values go straight into the record and unknown
// values are checked and passed over without being kept or copied. Tokens
// carry byte offsets; a line and column are worked out only for a failure.
//
// It accepts exactly the JSON that nlohmann's parser accepts (RFC 8259: no
// comments, no leading zeros, UTF-8 checked byte by byte, surrogate escapes in
// pairs, no number beyond the range of a double). Text that is not JSON is
// then given to nlohmann once more, only to name the fault in its words.

constexpr std::size_t kMaxDepth = 128;

// Exactly the four characters JSON allows between tokens. std::isspace would also accept a
// vertical tab and a form feed.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Key is kept apart from String because the parser has already taken the colon behind it, so a key
// is followed by a value token or by Error.
enum class Tok : unsigned char {
  Null,
  Bool,
  Int,
  UInt,
  Float,
  String,
  Key,
  ArrayStart,
  ObjectStart,
  ArrayEnd,
  ObjectEnd,
  Error,
};

struct Token {
  // Error is the default, so an untouched Token stands for a failure; error() relies on this.
  Tok kind = Tok::Error;
  bool flag = false;      // Bool: the value. String, Key: the contents hold an escape.
  std::size_t begin = 0;  // String, Key: the contents, between the quotes
  std::size_t end = 0;
  std::size_t at = 0;   // the offset named in failure texts: just after the token
  std::int64_t i = 0;   // Int (and UInt, as the same bits)
  std::uint64_t u = 0;  // UInt
  double d = 0.0;       // Float
};

// Printable ASCII that a string holds as it stands: all but the quote and the backslash.
constexpr std::array<bool, 256> kPlainStringByte = [] {
  std::array<bool, 256> t{};
  // 0x7F counts as plain, since JSON forbids raw control characters only below 0x20. Bytes from
  // 0x80 stay false, which sends them to the UTF-8 check.
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number that from_chars leaves out of range: read as the C library reads
// it in the "C" locale (an underflow becomes 0 or a subnormal, an overflow infinite).
double strtod_c(const char* first, const char* last) {
  // Made once and kept for the life of the program. Plain strtod follows the process locale, and
  // where that uses a decimal comma, reading "1.5" would stop after the 1.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a terminating zero, which a slice of the text does not have.
  const std::string copy(first, last);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

class TextParser {
 public:
  // Keeps a pointer to the text and copies nothing, so the text must outlive the parser and the
  // views it hands out.
  explicit TextParser(std::string_view text)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()) {}

  // The next token of the one top-level value. After a failure every call
  // answers Error.
  Token next() {
    // The state says what may come next. {"a":[1]} gives ObjectStart, Key, ArrayStart, UInt,
    // ArrayEnd and ObjectEnd, passing through FirstInObject, Value, FirstInArray, AfterValue twice
    // and Done.
    switch (state_) {
      case State::Value:
        return value();
      case State::FirstInArray:
        skip_space();
        // An immediate close is allowed only in the two First states. After a comma value() or
        // key() is called directly, which is why [1,] and {"a":1,} fail.
        if (p_ < n_ && s_[p_] == ']') return close(Tok::ArrayEnd);
        return value();
      case State::FirstInObject:
        skip_space();
        if (p_ < n_ && s_[p_] == '}') return close(Tok::ObjectEnd);
        return key();
      case State::AfterValue: {
        skip_space();
        if (p_ >= n_) return error();
        // The index cannot wrap: AfterValue is entered only while a container is open, and at
        // depth 0 the state becomes Done instead.
        const bool object = in_object_[depth_ - 1];
        const unsigned char c = s_[p_];
        if (c == ',') {
          ++p_;
          return object ? key() : value();
        }
        if (c == (object ? '}' : ']')) return close(object ? Tok::ObjectEnd : Tok::ArrayEnd);
        return error();
      }
      // A call after Done turns the state into Failed, and finish() would then take good text for
      // bad. The readers therefore stop at the token that closes their own value.
      case State::Done:
      case State::Failed:
        break;
    }
    return error();
  }

  // Passes over the rest of the value that `first` begins (checking it).
  bool skip(const Token& first) {
    if (first.kind == Tok::Error) return false;
    if (first.kind != Tok::ArrayStart && first.kind != Tok::ObjectStart) return true;
    // depth_ already counts the container that first opened, so level is the depth outside it, and
    // the loop ends once its own closing bracket is taken. This holds only if first is the latest
    // token handed out.
    const std::size_t level = depth_ - 1;
    while (depth_ > level) {
      if (next().kind == Tok::Error) return false;
    }
    return true;
  }

  // Reads to the end of the top-level value; false when the text is not JSON.
  bool finish() {
    while (state_ != State::Done && state_ != State::Failed) next();
    // Can be called from the middle of a value, because state_, depth_ and p_ hold all that is
    // needed to go on. After a wrong type deep inside, the rest of the value is still checked.
    return state_ == State::Done;
  }

  std::size_t offset() const { return p_; }
  std::size_t size() const { return n_; }
  unsigned char byte(std::size_t k) const { return s_[k]; }

  // The contents of a String or Key token, unescaped; valid until the next call.
  std::string_view contents(const Token& t) {
    const char* base = reinterpret_cast<const char*>(s_);
    // Without an escape the result is a view of the text itself. Otherwise it is a view of
    // scratch_, which next() leaves alone and another contents() call with an escape overwrites.
    if (!t.flag) return std::string_view(base + t.begin, t.end - t.begin);
    scratch_.clear();
    std::size_t k = t.begin;
    while (k < t.end) {
      std::size_t run = k;
      while (run < t.end && s_[run] != '\\') ++run;
      scratch_.append(base + k, run - k);
      if (run >= t.end) break;
      // scan_string has already accepted this string, so a backslash is followed by a valid escape
      // and the hex4 calls below cannot fail. That is why nothing is checked again.
      const unsigned char e = s_[run + 1];
      k = run + 2;
      switch (e) {
        case 'b':
          scratch_.push_back('\b');
          break;
        case 'f':
          scratch_.push_back('\f');
          break;
        case 'n':
          scratch_.push_back('\n');
          break;
        case 'r':
          scratch_.push_back('\r');
          break;
        case 't':
          scratch_.push_back('\t');
          break;
        case 'u': {
          char32_t cp = hex4(run + 2);
          k = run + 6;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(k + 2) - 0xDC00);
            k += 6;
          }
          append_utf8(scratch_, cp);
          break;
        }
        default:
          scratch_.push_back(static_cast<char>(e));
          break;  // " \ /
      }
    }
    return scratch_;
  }

  Pos pos_at(std::size_t offset) const {
    Pos p{1, 0, true};
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < offset && k < n_; ++k) {
      if (s_[k] == '\n') {
        ++p.line;
        line_start = k + 1;
      }
    }
    p.col = offset - line_start;
    return p;
  }

 private:
  enum class State : unsigned char { Value, FirstInArray, FirstInObject, AfterValue, Done, Failed };

  void skip_space() {
    while (p_ < n_ && is_json_space(static_cast<char>(s_[p_]))) ++p_;
  }

  Token error() {
    state_ = State::Failed;
    return Token{};
  }

  Token close(Tok kind) {
    ++p_;
    --depth_;
    state_ = depth_ == 0 ? State::Done : State::AfterValue;
    Token t;
    t.kind = kind;
    t.at = p_;
    return t;
  }

  Token key() {
    skip_space();
    if (p_ >= n_ || s_[p_] != '"') return error();
    Token t;
    t.kind = Tok::Key;
    if (!scan_string(t)) return error();
    // Saved before the colon is looked for, so a failure about a key points at its closing quote.
    // In {"a":1,"a":2} the repeated key is reported at column 10.
    t.at = p_;
    skip_space();
    if (p_ >= n_ || s_[p_] != ':') return error();
    ++p_;
    state_ = State::Value;
    return t;
  }

  Token value() {
    skip_space();
    if (p_ >= n_) return error();
    Token t;
    switch (s_[p_]) {
      case '{':
      case '[': {
        // At most 128 containers may be open, which is also the number of bits in in_object_. The
        // 129th opening bracket fails here, and FaultNamer counts to the same limit to put that
        // failure into words.
        if (depth_ == kMaxDepth) return error();
        const bool object = s_[p_] == '{';
        in_object_[depth_++] = object;
        ++p_;
        t.kind = object ? Tok::ObjectStart : Tok::ArrayStart;
        t.at = p_;
        state_ = object ? State::FirstInObject : State::FirstInArray;
        return t;
      }
      case '"':
        t.kind = Tok::String;
        if (!scan_string(t)) return error();
        break;
      case 't':
        if (!literal("true")) return error();
        t.kind = Tok::Bool;
        t.flag = true;
        break;
      case 'f':
        if (!literal("false")) return error();
        t.kind = Tok::Bool;
        break;
      case 'n':
        if (!literal("null")) return error();
        t.kind = Tok::Null;
        break;
      default:
        if (!scan_number(t)) return error();
        break;
    }
    t.at = p_;
    // A scalar outside any container is the whole value, so the parse is done at once. What
    // follows it is left for read_text to judge.
    state_ = depth_ == 0 ? State::Done : State::AfterValue;
    return t;
  }

  bool literal(std::string_view word) {
    if (n_ - p_ < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
      if (s_[p_ + k] != static_cast<unsigned char>(word[k])) return false;
    }
    // What comes after the word is not looked at. For [trueX] this yields the value true, and the
    // X is refused by the AfterValue state; at top level read_text reports it as trailing
    // characters.
    p_ += word.size();
    return true;
  }

  // Four hexadecimal digits at `k`, or -1.
  int hex4(std::size_t k) const {
    // The order matters: n_ - k would wrap around for a k beyond the end, and a short text leaves
    // fewer than four characters to read.
    if (k > n_ || n_ - k < 4) return -1;
    int v = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int h = hex_value(s_[k + j]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  bool in_range(std::size_t k, unsigned char lo, unsigned char hi) const {
    return k < n_ && s_[k] >= lo && s_[k] <= hi;
  }

  // Length of the well-formed UTF-8 sequence at `k` (lead byte 0x80 or above), or 0.
  std::size_t utf8_length(std::size_t k) const {
    const unsigned char c = s_[k];
    // C0 and C1 are not accepted as lead bytes, because they could only spell code points below
    // U+0080, which take one byte.
    if (c >= 0xC2 && c <= 0xDF) return in_range(k + 1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      // After E0, a second byte below A0 would spell a code point that fits in two bytes: E0 9F BF
      // (U+07FF) is refused, while E0 A0 80 (U+0800) is accepted.
      const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
      return in_range(k + 1, lo, hi) && in_range(k + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      // The same rule for four bytes: F0 8F BF BF would be U+FFFF, which fits in three.
      const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
      return in_range(k + 1, lo, hi) && in_range(k + 2, 0x80, 0xBF) && in_range(k + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  // A string from the quote at p_; leaves p_ after the closing quote.
  bool scan_string(Token& t) {
    // Checks the string to its closing quote but unescapes nothing. It only notes whether an
    // escape occurred, so that contents() can return a string without one uncopied.
    std::size_t q = p_ + 1;
    t.begin = q;
    bool escaped = false;
    for (;;) {
      while (q < n_ && kPlainStringByte[s_[q]]) ++q;
      if (q >= n_) return false;
      const unsigned char c = s_[q];
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        if (q + 1 >= n_) return false;
        switch (s_[q + 1]) {
          case '"':
          case '\\':
          case '/':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            q += 2;
            break;
          case 'u': {
            const int cp = hex4(q + 2);
            if (cp < 0) return false;
            q += 6;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              // A high surrogate must be followed by an escaped low one.
              if (q + 1 >= n_ || s_[q] != '\\' || s_[q + 1] != 'u') return false;
              const int low = hex4(q + 2);
              // hex4 answers -1 for bad digits, which is below 0xDC00, so this one test refuses
              // both bad digits and a code unit that is not a low surrogate.
              if (low < 0xDC00 || low > 0xDFFF) return false;
              q += 6;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
              // A low surrogate is valid only as the second half of a pair, and the branch above
              // has consumed those.
              return false;
            }
            break;
          }
          default:
            return false;
        }
        continue;
      }
      if (c < 0x80) return false;  // a control character
      const std::size_t len = utf8_length(q);
      if (len == 0) return false;
      q += len;
    }
    t.end = q;
    t.flag = escaped;
    p_ = q + 1;
    return true;
  }

  // A number from p_. Integers are kept as integers while they fit 64 bits
  // (negative ones as signed), otherwise read as a double.
  bool scan_number(Token& t) {
    const std::size_t start = p_;
    std::size_t q = p_;
    // value() sends each byte that starts no other kind of value here, so a stray letter or an
    // early ']' is refused below for want of a digit.
    const bool negative = s_[q] == '-';
    if (negative) ++q;
    if (q >= n_) return false;
    if (s_[q] == '0') {
      // A leading zero is the whole integer part. For 012 the token is 0, and the 1 behind it is
      // refused by whoever looks next.
      ++q;
    } else if (s_[q] >= '1' && s_[q] <= '9') {
      while (q < n_ && is_digit(s_[q])) ++q;
    } else {
      return false;
    }
    bool integer = true;
    if (q < n_ && s_[q] == '.') {
      ++q;
      if (q >= n_ || !is_digit(s_[q])) return false;
      while (q < n_ && is_digit(s_[q])) ++q;
      integer = false;
    }
    if (q < n_ && (s_[q] == 'e' || s_[q] == 'E')) {
      ++q;
      if (q < n_ && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q >= n_ || !is_digit(s_[q])) return false;
      while (q < n_ && is_digit(s_[q])) ++q;
      integer = false;
    }
    p_ = q;
    const char* first = reinterpret_cast<const char*>(s_) + start;
    const char* last = reinterpret_cast<const char*>(s_) + q;
    if (integer) {
      if (negative) {
        std::int64_t v = 0;
        const auto r = std::from_chars(first, last, v);
        // An integer that does not fit is no failure here. -9223372036854775808 is still an Int,
        // but -9223372036854775809 drops through to the double below and becomes a Float.
        if (r.ec == std::errc() && r.ptr == last) {
          t.kind = v < 0 ? Tok::Int : Tok::UInt;  // -0 is the integer 0
          t.i = v;
          t.u = static_cast<std::uint64_t>(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        const auto r = std::from_chars(first, last, v);
        // In the same way 18446744073709551615 is the largest UInt. One more makes a Float, which
        // a U64 field then refuses as an invalid type.
        if (r.ec == std::errc() && r.ptr == last) {
          t.kind = Tok::UInt;
          t.u = v;
          t.i = static_cast<std::int64_t>(v);
          return true;
        }
      }
    }
    double d = 0.0;
    const auto r = std::from_chars(first, last, d);
    // from_chars reports numbers that are too large and too small alike, without giving a value.
    // The second reading tells them apart: 1e-400 becomes 0 and is accepted, while 1e400 becomes
    // infinite and is refused on the next line.
    if (r.ec != std::errc() || r.ptr != last) d = strtod_c(first, last);
    if (!std::isfinite(d)) return false;  // beyond the range of a double
    t.kind = Tok::Float;
    t.d = d;
    return true;
  }

  const unsigned char* s_;
  std::size_t n_;
  std::size_t p_ = 0;
  State state_ = State::Value;
  // Number of containers open at p_; 0 before the top-level value and again after it.
  std::size_t depth_ = 0;
  // Bit k tells whether the container opened at depth k + 1 is an object, which decides the
  // closing bracket and whether a key follows a comma. Bits from depth_ upward are stale until the
  // next opening sets them.
  std::bitset<kMaxDepth> in_object_;
  std::string scratch_;
};

// A value token seen through the engine's view surface (scalars; a container
// only as far as its type and position).
struct TokenView {
  // Both pointers are borrowed, and the token is usually a local of the reader's loop, so a view
  // is used at once and not stored.
  TextParser* ps;
  const Token* t;

  JType type() const {
    switch (t->kind) {
      case Tok::Bool:
        return JType::Bool;
      case Tok::Int:
        return JType::Int;
      case Tok::UInt:
        return JType::UInt;
      case Tok::Float:
        return JType::Float;
      case Tok::String:
        return JType::String;
      case Tok::ArrayStart:
        return JType::Array;
      case Tok::ObjectStart:
        return JType::Object;
      // Serves Tok::Null, but an end token or Error would look like null as well. The reader tests
      // for those before it takes a view.
      default:
        return JType::Null;
    }
  }
  bool boolean() const { return t->flag; }
  std::int64_t integer() const { return t->i; }
  std::uint64_t unsigned_integer() const { return t->u; }
  double floating() const { return t->d; }
  std::string_view string() const { return ps->contents(*t); }
  Pos pos() const { return ps->pos_at(t->at); }
};

// The engine over the token stream. A failure that comes from text that is
// not JSON answers an empty text; read_text names it.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : ps_(text) {}

  TextParser& parser() { return ps_; }

  // t is the token that begins the value and has already been taken. On success the parser stands
  // just behind the value, which the loops below depend on to fetch the next element. On failure
  // it may stand in the middle, and read_text then runs it to the end.
  ReadStatus read(const Token& t, FieldKind kind, const RecordDesc* sub, void* out) {
    switch (kind) {
      case FieldKind::Text:
      case FieldKind::OptText:
      case FieldKind::Bool:
      case FieldKind::F64:
      case FieldKind::U64:
        return read_leaf(view(t), kind, out);
      case FieldKind::TextList: {
        if (t.kind != Tok::ArrayStart) return invalid_type(view(t), "a sequence");
        auto& list = *static_cast<std::vector<std::string>*>(out);
        // Removes default elements the record may have come with. If an element fails, those read
        // before it stay in the list.
        list.clear();
        for (;;) {
          const Token e = ps_.next();
          if (e.kind == Tok::ArrayEnd) return {};
          if (e.kind == Tok::Error) return not_json();
          if (e.kind != Tok::String) return invalid_type(view(e), "a string");
          list.emplace_back(ps_.contents(e));
        }
      }
      case FieldKind::ByteList: {
        if (t.kind != Tok::ArrayStart) return invalid_type(view(t), "a sequence");
        auto& list = *static_cast<std::vector<std::uint8_t>*>(out);
        list.clear();
        for (;;) {
          const Token e = ps_.next();
          if (e.kind == Tok::ArrayEnd) return {};
          if (e.kind == Tok::Error) return not_json();
          auto r = read_byte(view(e), list);
          if (!r) return r;
        }
      }
      case FieldKind::ProxyMode:
        return proxy_mode(t, *static_cast<ProxyMode*>(out));
      case FieldKind::Record:
        return record(t, *sub, out);
      case FieldKind::RecordList: {
        if (t.kind != Tok::ArrayStart) return invalid_type(view(t), "a sequence");
        for (;;) {
          const Token e = ps_.next();
          if (e.kind == Tok::ArrayEnd) return {};
          if (e.kind == Tok::Error) return not_json();
          // record() goes on from e and takes tokens up to the bracket that closes it, so the next
          // call to next() yields the following element or the end of this list.
          auto r = record(e, *sub, sub->list_append(out));
          if (!r) return r;
        }
      }
      case FieldKind::RecordMap: {
        if (t.kind != Tok::ObjectStart) return invalid_type(view(t), "a map");
        for (;;) {
          const Token k = ps_.next();
          if (k.kind == Tok::ObjectEnd) return {};
          if (k.kind == Tok::Error) return not_json();
          const std::string key(ps_.contents(k));
          const Token v = ps_.next();
          if (v.kind == Tok::Error) return not_json();
          // A repeated key: the later value replaces the earlier one.
          auto r = record(v, *sub, sub->map_slot(out, key));
          if (!r) return r;
        }
      }
    }
    return {};
  }

 private:
  // The empty text is only a mark and does not reach the caller: the parser is in the Failed state
  // by then, so finish() is false and read_text answers with name_fault.
  static std::unexpected<std::string> not_json() { return std::unexpected(std::string()); }
  TokenView view(const Token& t) { return TokenView{&ps_, &t}; }
  Pos pos(const Token& t) const { return ps_.pos_at(t.at); }

  // Pulls the tokens of one record, accepting the object form and the array form at each level;
  // unlike read_record it has no shape to narrow this.
  ReadStatus record(const Token& t, const RecordDesc& desc, void* out) {
    const auto& fields = desc.fields;
    if (t.kind == Tok::ObjectStart) {
      SeenFields seen(fields.size());
      std::size_t hint = 0;  // keys usually come in the record's order
      for (;;) {
        const Token k = ps_.next();
        if (k.kind == Tok::ObjectEnd) {
          for (std::size_t f = 0; f < fields.size(); ++f) {
            // The position is that of the closing brace, where it becomes certain that the key is
            // absent. A text of just {} reports column 2.
            if (!seen.test(f) && fields[f].required) return missing_field(fields[f], pos(k));
          }
          return {};
        }
        if (k.kind == Tok::Error) return not_json();
        const std::string_view key = ps_.contents(k);
        int idx = -1;
        // While the keys follow the table, one comparison finds the field. For fields a, b, c and
        // a text with b and c, b is searched for and sets hint to 2, and c then matches at once.
        // An unknown key leaves hint where it was.
        if (hint < fields.size() && fields[hint].key == key)
          idx = static_cast<int>(hint);
        else
          idx = find_field(desc, key);
        // Tested before the value is fetched, so a repeated key is reported even when its second
        // value has the wrong type. Only known keys are tracked, so an unknown key may occur more
        // than once.
        if (idx >= 0 && seen.test(static_cast<std::size_t>(idx))) {
          return fail("duplicate field `" + std::string(key) + "`", pos(k));
        }
        const Token v = ps_.next();
        if (v.kind == Tok::Error) return not_json();
        if (idx < 0) {  // unknown key: passed over with its whole value
          // A value that is not wanted must still be well-formed JSON, and its nesting counts
          // toward the depth limit.
          if (!ps_.skip(v)) return not_json();
          continue;
        }
        const FieldDesc& f = fields[static_cast<std::size_t>(idx)];
        auto r = read(v, f.kind, f.sub, f.member(out));
        if (!r) return r;
        seen.set(static_cast<std::size_t>(idx));
        hint = static_cast<std::size_t>(idx) + 1;
      }
    }
    if (t.kind == Tok::ArrayStart) {
      std::size_t count = 0;
      for (;;) {
        const Token e = ps_.next();
        if (e.kind == Tok::ArrayEnd) {
          for (std::size_t f = count; f < fields.size(); ++f) {
            if (fields[f].required) return invalid_length(count, desc, pos(e));
          }
          return {};
        }
        if (e.kind == Tok::Error) return not_json();
        // The total length is not known while the tokens are being read, so the first extra
        // element ends the read, at its own position. With two fields, [1,2,3] fails at column 6.
        if (count == fields.size()) return fail("trailing characters", pos(e));
        const FieldDesc& f = fields[count++];
        auto r = read(e, f.kind, f.sub, f.member(out));
        if (!r) return r;
      }
    }
    return invalid_type(view(t), "struct " + std::string(desc.name));
  }

  ReadStatus proxy_mode(const Token& t, ProxyMode& out) {
    if (t.kind == Tok::String) {
      auto m = proxy_mode_from_name(ps_.contents(t));
      if (!m) return fail(m.error(), pos(t));
      out = *m;
      return {};
    }
    if (t.kind == Tok::ObjectStart) {
      // The whole map is seen before its one key is judged.
      const Token k = ps_.next();
      if (k.kind == Tok::Error) return not_json();
      if (k.kind == Tok::ObjectEnd) return fail(std::string(kSingleKeyMap), pos(t));
      // Copied, because describing a wrong value below can call contents() and overwrite the
      // buffer that a view of an escaped key would point into.
      const std::string name(ps_.contents(k));
      const Token v = ps_.next();
      if (v.kind == Tok::Error) return not_json();
      std::optional<std::string> not_unit;
      // The text is built here but held back: a second key or an unknown name is reported first.
      if (v.kind != Tok::Null) not_unit = invalid_type(view(v), "unit").error();
      // The value may open a container, as in {"x":[1,2]}, and has to be passed over entirely to
      // see whether the map ends after it.
      if (!ps_.skip(v)) return not_json();
      const Token e = ps_.next();
      if (e.kind == Tok::Error) return not_json();
      if (e.kind != Tok::ObjectEnd) return fail(std::string(kSingleKeyMap), pos(t));
      auto m = proxy_mode_from_name(name);
      if (!m) return fail(m.error(), pos(t));
      if (not_unit) return std::unexpected(std::move(*not_unit));
      out = *m;
      return {};
    }
    return invalid_type(view(t), "string or map");
  }

  TextParser ps_;
};

// ---------------------------------------------------------------------------
// Naming the fault of text that is not JSON: nlohmann's SAX parser reads it
// once more, with a counting iterator for the position.

struct Counter {
  // Kept outside the iterator because iterators are copied, here by the postfix ++ for one. The
  // copies share this one count.
  Pos pos{1, 0, true};
};

// Hands nlohmann the characters and counts lines and columns as they are consumed. Since the count
// is shared, each character must be stepped over by one copy only, or it would be counted twice.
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
    // A line feed starts the next line at column 0, which matches what pos_at gives for an offset
    // just behind a line feed.
    if (*p == '\n') {
      ++counter->pos.line;
      counter->pos.col = 0;
    } else {
      ++counter->pos.col;
    }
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

// A SAX handler that keeps no values. Its value events return true to let the parse go on, and
// returning false ends it, which happens at a syntax fault or when the nesting grows too deep.
class FaultNamer {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  explicit FaultNamer(Counter& counter) : counter_(counter) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(number_integer_t) { return true; }
  bool number_unsigned(number_unsigned_t) { return true; }
  bool number_float(number_float_t, const string_t&) { return true; }
  bool string(string_t&) { return true; }
  bool binary(binary_t&) { return true; }
  bool key(string_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..."
    std::string_view what = ex.what();
    std::string_view detail = what;
    // Cuts behind the first colon and space, which drops the exception's name and nlohmann's own
    // position; the position counted here is appended in its place. A message without that
    // separator is kept whole.
    if (auto at = what.find(": "); at != std::string_view::npos) detail = what.substr(at + 2);
    error_ = repair_utf8(detail) + suffix(counter_.pos);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool open() {
    // Applies TextParser's limit, so that a text refused there for its depth also gets a failure
    // text here: 128 open containers pass and the next one ends the parse.
    if (depth_ >= kMaxDepth) {
      error_ = "recursion limit exceeded" + suffix(counter_.pos);
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  Counter& counter_;
  std::size_t depth_ = 0;
  std::string error_;
};

std::string name_fault(std::string_view text, const TextParser& ps) {
  Counter counter;
  FaultNamer namer(counter);
  CountingIterator first{text.data(), &counter};
  CountingIterator last{text.data() + text.size(), &counter};
  // The returned flag is not needed, because error() tells whether a fault was found. With strict
  // off, nlohmann stops after the first value, so text behind it is not taken for the fault.
  nlohmann::json::sax_parse(first, last, &namer, nlohmann::json::input_format_t::json, /*strict=*/false);
  if (!namer.error().empty()) return namer.error();
  // Reached when nlohmann reports no fault. The text stays refused, with a general wording and the
  // offset at which TextParser stopped.
  return "invalid JSON" + suffix(ps.pos_at(ps.offset()));
}

}  // namespace

// Compares keys byte for byte in table order, so letter case counts and the cost grows with the
// number of fields. The result is an index into desc.fields, or -1 for an unknown key.
int find_field(const RecordDesc& desc, std::string_view key) {
  for (std::size_t k = 0; k < desc.fields.size(); ++k) {
    if (desc.fields[k].key == key) return static_cast<int>(k);
  }
  return -1;
}

std::string describe(const nlohmann::json& value) { return describe_node(ValueView{&value}); }

// shape governs the outermost record only. Fields that the value does not mention keep what *out
// held before, so the caller sets the defaults first.
ReadStatus read_value(const nlohmann::json& value, FieldKind kind, const RecordDesc* sub, void* out, Shape shape) {
  return read_node(ValueView{&value}, kind, sub, out, shape);
}

ReadStatus read_text(std::string_view text, FieldKind kind, const RecordDesc* sub, void* out) {
  // A byte-order mark is not JSON whitespace.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value at line 1 column 1"));
  TextReader reader(text);
  TextParser& ps = reader.parser();
  const Token first = ps.next();
  // The outcome is kept for now. In [1,] read as a TextList the 1 has the wrong type, yet finish()
  // still meets the missing element behind the comma, and that fault is the one answered.
  ReadStatus st =
      first.kind == Tok::Error ? ReadStatus(std::unexpected(std::string())) : reader.read(first, kind, sub, out);
  // The whole value must be JSON before anything in it is judged: text that
  // is not JSON fails as such, even past a value that could not be read.
  if (!ps.finish()) return std::unexpected(name_fault(text, ps));
  // A failure inside the value outranks text behind it: for 5 x read as Text, the wrong type is
  // reported and the x is not looked at.
  if (!st) return st;
  // Only JSON whitespace may follow the value.
  for (std::size_t k = ps.offset(); k < ps.size(); ++k) {
    // k + 1 is the offset just after the offending byte, which makes the column 1-based: in "[] x"
    // the x has index 3 and is reported at column 4.
    if (!is_json_space(static_cast<char>(ps.byte(k)))) return fail("trailing characters", ps.pos_at(k + 1));
  }
  return {};
}

}  // namespace vantoro::record_engine
