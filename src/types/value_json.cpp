// JSON documents. The key is the document written again without white
// space, members sorted by name with the last of equal names kept, numbers
// exactly as entered: two documents a jsonb column stores alike key alike.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "types/value.h"
#include "types/value_internal.h"

namespace velk::types {

using domain::Engine;

namespace valuecodec {
namespace {

// The members of one object in key order, duplicates reduced to the last.
std::vector<const json::Member*> orderedMembers(const json::Object& members) {
  std::vector<const json::Member*> order;
  order.reserve(members.size());
  for (const json::Member& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const json::Member* a, const json::Member* b) { return a->name < b->name; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->name == order[i]->name) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  return order;
}

// Without recursion: the reader's depth limit, not the stack, bounds nesting.
void writeNormalised(std::string& out, const json::Value& root) {
  struct frame {
    const json::Value* value;
    std::vector<const json::Member*> members;
    std::size_t next = 0;
  };
  std::vector<frame> stack;
  auto open = [&](const json::Value& v) {
    switch (v.kind()) {
      case json::Value::Kind::null: json::appendNull(out); break;
      case json::Value::Kind::boolean: json::appendBool(out, v.asBool()); break;
      case json::Value::Kind::number: json::appendRawNumber(out, v.asNumberText()); break;
      case json::Value::Kind::string: json::appendString(out, v.asString()); break;
      case json::Value::Kind::array:
        out.push_back('[');
        stack.push_back(frame{&v, {}, 0});
        break;
      case json::Value::Kind::object:
        out.push_back('{');
        stack.push_back(frame{&v, orderedMembers(v.members()), 0});
        break;
    }
  };
  open(root);
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.value->isArray()) {
      const json::Array& items = top.value->items();
      if (top.next == items.size()) {
        out.push_back(']');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      open(items[top.next++]);  // may grow the stack: `top` is not used after
    } else {
      if (top.next == top.members.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      if (top.next > 0) out.push_back(',');
      const json::Member* m = top.members[top.next++];
      json::appendString(out, m->name);
      out.push_back(':');
      open(m->value);
    }
  }
}

}  // namespace
}  // namespace valuecodec

using namespace valuecodec;

convertedValue jsonValue(std::string_view text, const fieldType& field) {
  Result<json::Value> document = json::parse(text);
  if (!document) return refused();
  // These types keep the text as entered, so the text is the value.
  const bool exactText = (field.engine == Engine::openGauss && field.parts.name == "JSON") ||
                         (field.engine == Engine::kingbaseES && field.parts.name == "PG_CATALOG.JSON");
  convertedValue result;
  if (exactText) {
    result.key = prefixed("jtext:", text);
  } else {
    result.key.reserve(text.size() + 2);
    result.key.append("j:");
    writeNormalised(result.key, *document);
  }
  result.argument = std::string(text);
  result.ok = true;
  return result;
}

}  // namespace velk::types
