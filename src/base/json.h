// The JSON value, writer and reader.
//
// One encoding for every JSON text the system writes (answers, files,
// digest inputs), byte for byte:
//   - compact; object members in their order; numbers kept as exact text;
//   - strings: `"` and `\` escaped, \b \f \n \r \t, other controls as
//     \u00xx (lower-case hex), < > & as \u003c \u003e \u0026, U+2028 and
//     U+2029 escaped, DEL and valid non-ASCII as raw UTF-8, and every byte
//     that does not start a valid UTF-8 sequence as \ufffd (one per byte);
//   - doubles in the shortest round-trip form, plain for 0 and
//     1e-6 <= |x| < 1e21, else exponent form (1e+21, 1e-7); -0 is "-0".
//     NaN and infinities are not JSON: appendDouble writes null for them
//     and returns false, so callers that must fail (digests) can tell.
//
// The reader takes exactly one value (trailing white space allowed), keeps
// every number as its exact text, keeps object members in order with
// duplicates, and replaces invalid UTF-8 in strings by U+FFFD (one per
// invalid byte) as the writer does, and a lone surrogate escape (\ud800)
// by U+FFFD too. The tokenizer refuses an exponent beyond the range of int
// (1e99999999999).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace velk::json {

// Every reading failure carries this tag; a text over the size limit also
// carries errJSONTooLarge.
inline constexpr ErrorTag errInvalidJSON{"invalid json"};
inline constexpr ErrorTag errJSONTooLarge{"json too large"};
// Something other than white space follows the one value.
inline constexpr ErrorTag errJSONTrailing{"json trailing data"};

class Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

  // The constructors are defined below Member: clang instantiates the
  // variant's destructor wherever one is defined.
  Value() noexcept;
  Value(std::nullptr_t) noexcept;
  Value(bool b) noexcept;
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i);
  // A non-finite double has no JSON form and becomes null.
  Value(double d);
  Value(std::string s) noexcept;
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a) noexcept;
  Value(Object o) noexcept;

  // A number from its text. The caller vouches that it is a JSON number
  // (isNumberText); the text is written back unchanged.
  static Value number(std::string text);

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool isNull() const noexcept { return kind() == Kind::null; }
  bool isBool() const noexcept { return kind() == Kind::boolean; }
  bool isNumber() const noexcept { return kind() == Kind::number; }
  bool isString() const noexcept { return kind() == Kind::string; }
  bool isArray() const noexcept { return kind() == Kind::array; }
  bool isObject() const noexcept { return kind() == Kind::object; }

  // Accessors require the matching kind (programming fault otherwise).
  bool asBool() const { return std::get<bool>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::string& asString() { return std::get<std::string>(v_); }
  const std::string& asNumberText() const { return std::get<Number>(v_).text; }
  const Array& items() const { return std::get<Array>(v_); }
  Array& items() { return std::get<Array>(v_); }
  const Object& members() const { return std::get<Object>(v_); }
  Object& members() { return std::get<Object>(v_); }

  // A number read as an integer or double; nullopt when the value is not a
  // number or does not fit (integers: no fraction, no exponent, in range).
  std::optional<std::int64_t> toInt64() const;
  std::optional<std::uint64_t> toUint64() const;
  std::optional<double> toDouble() const;

  // The member an object reader would take for `name`: the last one whose
  // name matches without regard to case (simple Unicode case folding).
  // Null when not an object or no member matches.
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);

  // Appends to an array or object (the value must already be one).
  void push(Value v);
  void add(std::string name, Value v);

  // Structural equality; numbers compare by their text.
  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Number {
    std::string text;
    bool operator==(const Number&) const = default;
  };
  template <class I>
  static std::string integerText(I i) {
    if constexpr (std::is_signed_v<I>) return signedText(static_cast<std::int64_t>(i));
    else return unsignedText(static_cast<std::uint64_t>(i));
  }
  static std::string signedText(std::int64_t i);
  static std::string unsignedText(std::uint64_t i);

  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

struct Member {
  std::string name;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() noexcept = default;
inline Value::Value(std::nullptr_t) noexcept {}
inline Value::Value(bool b) noexcept : v_(b) {}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
Value::Value(I i) : v_(Number{integerText(i)}) {}
inline Value::Value(std::string s) noexcept : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) noexcept : v_(std::move(a)) {}
inline Value::Value(Object o) noexcept : v_(std::move(o)) {}
inline Value Value::number(std::string text) {
  Value v;
  v.v_ = Number{std::move(text)};
  return v;
}

inline bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

// True when the text is one JSON number by the JSON grammar.
bool isNumberText(std::string_view text);

// Writer.
void write(std::string& out, const Value& v);
std::string encode(const Value& v);

// Low-level pieces for code that writes JSON directly.
void appendString(std::string& out, std::string_view s);
void appendInt(std::string& out, std::int64_t i);
void appendUint(std::string& out, std::uint64_t u);
// Writes null and returns false for NaN and infinities.
bool appendDouble(std::string& out, double d);
// A number text written as it is (see Value::number).
inline void appendRawNumber(std::string& out, std::string_view text) { out.append(text); }
inline void appendBool(std::string& out, bool b) { out.append(b ? "true" : "false"); }
inline void appendNull(std::string& out) { out.append("null"); }

// Reader.
struct ReadOptions {
  std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
  // Deeper nesting is refused (arrays and objects count one level each).
  std::size_t maxDepth = 10000;
};

Result<Value> parse(std::string_view text, const ReadOptions& options = {});

// Builds one value from a reader's tokens, as parse does, on an explicit
// stack: arrays and objects begin and end, a key comes before its member's
// value. done() once the outermost value is complete.
class TreeBuilder {
 public:
  void beginArray();
  void beginObject();
  void end();
  void key(std::string name);
  void value(Value v);
  bool done() const { return done_; }
  Value take() {
    done_ = false;
    return std::move(root_);
  }

 private:
  struct frame {
    Value container;
    std::string key;  // the pending member name of an object
  };
  std::vector<frame> stack_;
  Value root_;
  bool done_ = false;
};

// Appends what write(parse(text)) would write, token by token, without the
// tree: for large texts that only pass through. Fails where parse fails
// (then `out` holds a part of the text).
Status rewrite(std::string_view text, std::string& out);

}  // namespace velk::json
