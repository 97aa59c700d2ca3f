// The OceanBase collection type grammar.
#include "types/ocean_collection_types.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "types/type_text.h"

namespace velk::types {
namespace {

using Collection = std::shared_ptr<const oceanCollectionType>;

constexpr int kMaxDepth = 6;

// A plain decimal without sign or leading zeros, within [1, max].
bool plainNumber(std::string_view s, std::int64_t max, std::int64_t& out) {
  if (!typetext::allDigits(s) || s.front() == '0' || s.size() > 9) return false;
  std::int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  if (v < 1 || v > max) return false;
  out = v;
  return true;
}

bool isOneOf(const Collection& c, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (c->name == n) return true;
  return false;
}

Collection parsePart(std::string_view part, int depth) {
  if (depth > kMaxDepth) return nullptr;
  part = typetext::trim(part);
  size_t open = part.find('(');
  std::string_view name = typetext::trim(part.substr(0, open));
  bool hasArgs = open != std::string_view::npos;
  std::string_view args;
  if (hasArgs) {
    if (!part.ends_with(')')) return nullptr;
    args = typetext::trim(part.substr(open + 1, part.size() - open - 2));
  }
  auto type = std::make_shared<oceanCollectionType>();
  if (name == "MAP") {
    if (depth != 0 || !hasArgs) return nullptr;
    size_t comma = args.find(',');
    if (comma == std::string_view::npos) return nullptr;
    Collection key = parsePart(args.substr(0, comma), 1);
    if (!key || isOneOf(key, {"VECTOR", "SPARSEVECTOR", "MAP", "ARRAY"})) return nullptr;
    Collection value = parsePart(args.substr(comma + 1), 1);
    if (!value || isOneOf(value, {"VECTOR", "SPARSEVECTOR", "MAP"})) return nullptr;
    type->name = "MAP";
    type->key = std::move(key);
    type->element = std::move(value);
    return type;
  }
  if (name == "ARRAY") {
    if (depth > 5 || !hasArgs) return nullptr;
    Collection element = parsePart(args, depth + 1);
    if (!element || isOneOf(element, {"VECTOR", "SPARSEVECTOR", "MAP"})) return nullptr;
    type->name = "ARRAY";
    type->element = std::move(element);
    return type;
  }
  if (name == "VECTOR" || name == "VARCHAR") {
    const bool vector = name == "VECTOR";
    if (!hasArgs || (vector ? depth != 0 : depth == 0)) return nullptr;
    if (!plainNumber(args, vector ? 16000 : 65535, type->size)) return nullptr;
    type->name.assign(name);
    return type;
  }
  if (hasArgs) return nullptr;
  if (name == "SPARSEVECTOR") {
    if (depth != 0) return nullptr;
    type->name = "SPARSEVECTOR";
    return type;
  }
  if (depth == 0) return nullptr;
  // One word, or two with the second exactly UNSIGNED.
  auto words = typetext::splitFields(name);
  if (words.empty() || words.size() > 2) return nullptr;
  std::string_view first = words[0], second = words.size() == 2 ? words[1] : std::string_view();
  if (!second.empty() && second != "UNSIGNED") return nullptr;
  std::string word(first);
  if (word == "INTEGER") word = "INT";
  if (word != "INT" && word != "FLOAT" && word != "BIGINT" && word != "DOUBLE" && word != "TINYINT" &&
      word != "SMALLINT")
    return nullptr;
  type->name = std::move(word);
  type->isUnsigned = !second.empty();
  return type;
}

}  // namespace

std::string oceanCollectionType::declaration() const {
  if (name == "MAP")
    return "MAP(" + (key ? key->declaration() : std::string()) + "," +
           (element ? element->declaration() : std::string()) + ")";
  if (name == "ARRAY") return "ARRAY(" + (element ? element->declaration() : std::string()) + ")";
  if (name == "VECTOR" || name == "VARCHAR") return name + "(" + std::to_string(size) + ")";
  return isUnsigned ? name + " UNSIGNED" : name;
}

bool oceanCollectionType::needsExactFloat() const {
  if (name == "FLOAT" || name == "VECTOR" || name == "SPARSEVECTOR") return true;
  return (key && key->needsExactFloat()) || (element && element->needsExactFloat());
}

std::shared_ptr<const oceanCollectionType> parseOceanCollection(std::string_view typeText) {
  std::string text = typetext::upper(typetext::trim(typeText));
  std::string_view name = typetext::trim(std::string_view(text).substr(0, text.find('(')));
  if (name != "MAP" && name != "ARRAY" && name != "VECTOR" && name != "SPARSEVECTOR") return nullptr;
  return parsePart(text, 0);
}

}  // namespace velk::types
