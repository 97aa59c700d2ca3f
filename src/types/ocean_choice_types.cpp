// OceanBase ENUM and SET definitions.
#include "types/ocean_choice_types.h"

#include <string>
#include <string_view>
#include <unordered_set>

#include "base/unicode.h"
#include "domain/records.h"

namespace velk::types {
namespace {

// A lower-case letter followed by at most 63 lower-case letters, digits or "_".
bool validCollation(std::string_view c) {
  if (c.empty() || c.size() > 64 || c[0] < 'a' || c[0] > 'z') return false;
  for (char ch : c)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_')) return false;
  return true;
}

}  // namespace

std::string_view oceanChoiceKind(std::string_view typeText) {
  std::string_view head = typeText.substr(0, typeText.find('('));
  // Upper-casing maps at most two bytes to one, so a longer head cannot match.
  if (head.size() > 8) return {};
  std::string upper = toUpperSimple(head);
  if (upper == "ENUM") return "ENUM";
  if (upper == "SET") return "SET";
  return {};
}

bool validOceanChoice(std::string_view kind, const domain::OceanChoiceType* choices) {
  if (kind.empty() || choices == nullptr) return false;
  const auto& members = choices->members;
  if (members.empty() || members.size() > 65535) return false;
  if (!validCollation(choices->collation)) return false;
  const std::string& cs = choices->charset;
  if (cs != "utf8" && cs != "ascii" && cs != "utf8mb3" && cs != "utf8mb4") return false;
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  size_t total = 0;
  for (const std::string& member : members) {
    total += member.size() + 2;
    if (total > 65536) return false;
    if (!validUTF8(member) || member.find('\0') != std::string::npos) return false;
    if (!seen.insert(member).second) return false;
    if (kind == "SET" && member.find(',') != std::string::npos) return false;
  }
  return true;
}

std::optional<std::string> oceanChoiceSQL(std::string_view kind, const domain::OceanChoiceType* choices) {
  if (!validOceanChoice(kind, choices)) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string sql(kind);
  sql.push_back('(');
  bool first = true;
  for (const std::string& member : choices->members) {
    if (!first) sql.append(", ");
    first = false;
    sql.append("X'");
    for (unsigned char b : member) {
      sql.push_back(hex[b >> 4]);
      sql.push_back(hex[b & 15]);
    }
    sql.push_back('\'');
  }
  sql.append(") CHARACTER SET ").append(choices->charset).append(" COLLATE ").append(choices->collation);
  return sql;
}

}  // namespace velk::types
