// The dispatch over the value kinds and the conversions of the plain scalar
// kinds: booleans, years, floats, texts, UUIDs, dates, enums, protected
// markers and the KingbaseES native scalars.
#include "types/value.h"

#include <string>
#include <string_view>

#include "base/unicode.h"
#include "domain/records.h"
#include "types/opengauss_types.h"
#include "types/type_text.h"
#include "types/value_internal.h"

namespace velk::types {
namespace valuecodec {

bool cleanText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == 0) return false;
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t n = utf8SequenceAt(text, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

constexpr std::string_view kProtectedEmpty = "空密态值";

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

convertedValue yearValue(std::string_view text) {
  std::string_view digits = text;
  const bool negative = typetext::takeSign(digits);
  if (digits.empty()) return refused();
  long value = 0;
  for (char c : digits) {
    if (!asciiDigit(c)) return refused();
    if (value < 100000) value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value != 0 && (value < 1901 || value > 2155)) return refused();
  convertedValue result;
  result.key.append("y:").append(std::to_string(value));
  result.argument = std::int64_t{value};
  result.ok = true;
  return result;
}

convertedValue floatValue(std::string_view text, const fieldType& field) {
  const int width = field.size == 32 ? 32 : 64;
  double value = 0;
  if (!readFloat(text, width, value)) return refused();
  if (value != value || value - value != 0) return refused();  // NaN, infinities
  if (field.isUnsigned && value < 0) return refused();
  if (value == 0) value = 0;  // negative zero
  convertedValue result;
  result.key.append("f:");
  appendFloatText(result.key, value, width);
  result.argument = value;
  result.ok = true;
  return result;
}

convertedValue booleanValue(const json::Value& value, const std::optional<std::string_view>& text) {
  bool truth;
  if (value.isBool()) {
    truth = value.asBool();
  } else if (!text) {
    return refused();
  } else if (equalFoldASCII(*text, "1") || equalFoldASCII(*text, "t") || equalFoldASCII(*text, "true")) {
    truth = true;
  } else if (equalFoldASCII(*text, "0") || equalFoldASCII(*text, "f") || equalFoldASCII(*text, "false")) {
    truth = false;
  } else {
    return refused();
  }
  return accepted(truth ? "b:true" : "b:false", truth);
}

convertedValue kingbaseNativeValue(std::string_view text, const fieldType& field) {
  if (!cleanText(text)) return refused();
  const std::string& name = field.parts.name;
  // SYS.BIT and REGNAMESPACE have conversions of their own that the codec
  // does not carry yet.
  if (name == "SYS.BIT" || name == "REGNAMESPACE") return refused();
  if (name == "NAME" || name == "HASH16" || name == "INT2VECTOR") {
    nativeTextValue native = pgNativeTextValue(text, name);
    if (!native.ok) return refused();
    return accepted(std::move(native.key), std::move(native.argument));
  }
  return accepted(prefixed("kingbase:", text), std::string(text));
}

convertedValue protectedEmptyValue(const std::optional<std::string_view>& text) {
  if (!text || *text != kProtectedEmpty) return refused();
  return accepted(std::string(kProtectedEmpty), std::string("\\x"));
}

convertedValue textValue(const std::string& text, const fieldType& field) {
  if (field.size >= 0) {
    std::size_t length = text.size();
    if (field.parts.lengthUnit != "BYTE") {
      length = 0;
      for (char c : text) length += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    if (static_cast<std::uint64_t>(length) > static_cast<std::uint64_t>(field.size)) return refused();
  }
  std::string_view keyed = text;
  if (field.fixed) {
    while (!keyed.empty() && keyed.back() == ' ') keyed.remove_suffix(1);
  }
  return accepted(prefixed("s:", keyed), text);
}

convertedValue uuidValue(const std::string& text) {
  if (text.size() != 36) return refused();
  convertedValue result;
  result.key.reserve(38);
  result.key.append("u:");
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return refused();
    } else if (hexDigitValue(c) < 0) {
      return refused();
    }
    result.key.push_back(lowerASCII(c));
  }
  result.argument = text;
  result.ok = true;
  return result;
}

convertedValue dateValue(const std::string& text) {
  CivilDate d;
  if (text.size() != 10 || !readDate(text, d) || d.year < 1) return refused();
  return accepted(prefixed("d:", text), text);
}

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

std::optional<std::string_view> scalarText(const json::Value& value) {
  if (value.isString()) return std::string_view(value.asString());
  if (value.isNumber()) return std::string_view(value.asNumberText());
  return std::nullopt;
}

convertedValue pgEnumValue(std::string_view text, const fieldType& field) {
  if (!field.pgType) return refused();
  for (const std::string& label : field.pgType->labels) {
    if (label == text) return accepted(prefixed("enum:", text), std::string(text));
  }
  return refused();
}

convertedValue valueFor(const json::Value& value, const fieldType& field) {
  if (value.isNull()) return accepted("null", std::monostate{});
  const ValueKind kind = field.kind;
  if (kind == ValueKind::integer || kind == ValueKind::decimal) return numericPrefixed(value, field, "n:");

  const std::optional<std::string_view> scalar = scalarText(value);
  switch (kind) {
    case ValueKind::year:
      return scalar ? yearValue(*scalar) : refused();
    case ValueKind::floatingPoint:
      return scalar ? floatValue(*scalar, field) : refused();
    case ValueKind::boolean:
      return booleanValue(value, scalar);
    case ValueKind::kingbaseNative:
      return scalar ? kingbaseNativeValue(*scalar, field) : refused();
    case ValueKind::pgProtectedEmpty:
      return protectedEmptyValue(scalar);
    case ValueKind::pgChar:
    case ValueKind::pgCharArray:
      return refused();  // the one-byte char conversions join here
    default:
      break;
  }

  if (!value.isString()) return refused();
  const std::string& text = value.asString();
  if (!cleanText(text)) return refused();
  switch (kind) {
    case ValueKind::bit:
      return bitValue(text, field);
    case ValueKind::date:
      return dateValue(text);
    case ValueKind::json:
      return jsonValue(text, field);
    case ValueKind::text:
      return textValue(text, field);
    case ValueKind::uuid:
      return uuidValue(text);
    case ValueKind::binary:
      return binaryValue(text, field);
    case ValueKind::pgEnum:
      return pgEnumValue(text, field);
    case ValueKind::nativeText:
      return nativeTextFieldValue(text, field);
    case ValueKind::spatial:
      return oceanSpatialValue(text, field.parts.name);
    case ValueKind::time:
    case ValueKind::timeZone:
    case ValueKind::timestamp:
    case ValueKind::timestampZone:
      return timeValue(text, field);
    case ValueKind::pgCatalogReference:
      return pgCatalogReferenceValue(text, field);
    case ValueKind::array:
    case ValueKind::oceanBitmap:
    case ValueKind::oceanChoice:
    case ValueKind::oceanCollection:
    case ValueKind::pgSparseVector:
      return refused();  // their conversions join the dispatch here
    default:
      return refused();
  }
}

}  // namespace velk::types
