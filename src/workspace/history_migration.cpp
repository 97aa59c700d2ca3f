/*
 * Strips a trailing version suffix from the rule names in loaded state. normalizeRuleNames walks
 * the top-level workspace, the user workspaces and the stored tasks, and withoutVersionSuffix
 * decides what is left of a name. A flag in the state makes later passes return at once, so it is
 * set last.
 */
#include "workspace/history_migration.h"

#include <algorithm>

namespace velk::workspace {

namespace {

constexpr std::string_view openParen = "\xEF\xBC\x88";   // U+FF08
constexpr std::string_view closeParen = "\xEF\xBC\x89";  // U+FF09

}  // namespace

// Parses backwards: closing parenthesis, digits, v, opening parenthesis; a mismatch returns the
// name whole. For "Orders（v12）", 15 bytes, end is 12, digits stops at 10, byte 9 is v, and cutting
// the 3-byte parenthesis off the 9-byte head leaves "Orders". One suffix goes per call, and the
// result points into the caller's string.
std::string_view withoutVersionSuffix(std::string_view name) {
  if (!name.ends_with(closeParen)) return name;
  std::size_t end = name.size() - closeParen.size();
  std::size_t digits = end;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  if (digits == end || digits == 0 || name[digits - 1] != 'v') return name;
  std::string_view head = name.substr(0, digits - 1);
  if (!head.ends_with(openParen)) return name;
  return head.substr(0, head.size() - openParen.size());
}

void normalizeWorkspaceRuleNames(Workspace& ws) {
  for (domain::SyncRecord& receipt : ws.history) {
    // The result is a prefix of the name, so a size difference is enough to detect a change and
    // resize can cut in place.
    std::string_view plain = withoutVersionSuffix(receipt.ruleName);
    if (plain.size() != receipt.ruleName.size()) receipt.ruleName.resize(plain.size());
  }
  if (ws.events) {
    for (taskEvent& event : *ws.events) normalizeTaskRuleName(event.task);
  }
}

bool normalizeTaskRuleName(Task& task) {
  if (task.kind != TaskKind::applyPlan && task.kind != TaskKind::verifyPlan) return false;
  if (!task.result || !task.result->isObject()) return false;

  // The member as a map of exact keys would hold it: the last one of that name.
  const json::Object& original = task.result->members();
  auto last =
      std::find_if(original.rbegin(), original.rend(), [](const json::Member& m) { return m.name == "ruleName"; });
  if (last == original.rend() || !last->value.isString()) return false;
  std::string_view plain = withoutVersionSuffix(last->value.asString());
  if (plain.size() == last->value.asString().size()) return false;
  std::string renamed(plain);

  // Written again with its members in key order, repeated keys collapsed.
  std::vector<json::Member> members = original;
  // Stability keeps repeated keys in their original order, so the loop below ends with the last
  // one: b=1, a=2, b=3 sorts to a=2, b=1, b=3 and collapses to a=2, b=3.
  std::stable_sort(members.begin(), members.end(),
                   [](const json::Member& a, const json::Member& b) { return a.name < b.name; });
  std::vector<json::Member> unique;
  unique.reserve(members.size());
  for (json::Member& m : members) {
    if (!unique.empty() && unique.back().name == m.name) unique.back() = std::move(m);
    else unique.push_back(std::move(m));
  }
  for (json::Member& m : unique) {
    if (m.name == "ruleName") {
      m.value = json::Value(std::move(renamed));
      break;
    }
  }
  task.result = json::Value(json::Object(std::move(unique)));
  return true;
}

void normalizeRuleNames(diskState& state) {
  if (state.plainRuleNames) return;
  normalizeWorkspaceRuleNames(state);
  for (auto& [owner, ws] : state.users) normalizeWorkspaceRuleNames(ws);
  for (auto& [id, task] : state.tasks) normalizeTaskRuleName(task);
  state.plainRuleNames = true;
}

}  // namespace velk::workspace
