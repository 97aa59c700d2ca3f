// The JSON key is written while the text is read; here it is checked
// against the plain way of making it (read the tree, sort every object's
// members, keep the last of equal names, write) over many generated
// documents, with members in and out of order, repeated names, escapes and
// nesting.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "domain/row_page.h"
#include "types/value.h"
#include "types/value_json.h"

namespace velk::types {
namespace {

// Recurses through the parsed tree and leaves scalars to json::write. It writes no blanks, so
// layout in the source document cannot show in the result.
void writeReference(std::string& out, const json::Value& v) {
  if (v.isArray()) {
    out.push_back('[');
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      if (i > 0) out.push_back(',');
      writeReference(out, v.items()[i]);
    }
    out.push_back(']');
  } else if (v.isObject()) {
    std::vector<const json::Member*> order;
    for (const json::Member& m : v.members()) order.push_back(&m);
    // The sort must be stable: equal names then keep their document order, and the last of a run
    // is the one that came last in the text.
    std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->name < b->name; });
    out.push_back('{');
    bool first = true;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // Skips all but the last of equal names. With members a:1, b:2, a:3 the order is a:1, a:3,
      // b:2, and {"a":3,"b":2} is written.
      if (i + 1 < order.size() && order[i + 1]->name == order[i]->name) continue;
      // Testing i > 0 would not do: when the first member is skipped as a duplicate, the next one
      // would get a leading comma.
      if (!first) out.push_back(',');
      first = false;
      json::appendString(out, order[i]->name);
      out.push_back(':');
      writeReference(out, order[i]->value);
    }
    out.push_back('}');
  } else {
    json::write(out, v);
  }
}

// Builds random but well-formed documents. The seed fixes the engine's output, though the standard
// leaves the distribution's algorithm open, so another standard library may yield other documents.
class documentMaker {
 public:
  explicit documentMaker(unsigned seed) : random_(seed) {}

  std::string make() {
    std::string out;
    value(out, 0);
    return out;
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  void blank(std::string& out) {
    static const char* blanks[] = {"", "", " ", "\n", " \t"};
    out += blanks[pick(5)];
  }
  void text(std::string& out) {
    // The few short pieces make repeated names likely, and é appears both raw and escaped so that
    // two spellings can give one name. The 13 in the loop below must match the length of this
    // array.
    static const char* pieces[] = {"a", "b", "ab", "B", "<", "\\u0001", "\\n", "\\\"", "é", "中", "\\u00e9", "", "&"};
    out.push_back('"');
    // Runs n + 1 times, so a text has one to three pieces; it can still be empty, as one piece is.
    for (int n = pick(3); n >= 0; --n) out += pieces[pick(13)];
    out.push_back('"');
  }
  void value(std::string& out, int depth) {
    blank(out);
    // From depth 5 on only the scalar cases 0 to 3 can be drawn, which ends the recursion. Above
    // that, 5 and 6 both fall to default, making objects twice as likely as arrays.
    const int what = depth >= 5 ? pick(4) : pick(7);
    switch (what) {
      case 0: out += "null"; break;
      case 1: out += pick(2) ? "true" : "false"; break;
      case 2: {
        static const char* numbers[] = {"0", "-0", "1.50", "1E+2", "12345678901234567890", "-3.25e-7"};
        out += numbers[pick(6)];
        break;
      }
      case 3: text(out); break;
      case 4: {
        out.push_back('[');
        for (int n = pick(4), i = 0; i < n; ++i) {
          if (i > 0) out.push_back(',');
          value(out, depth + 1);
        }
        blank(out);
        out.push_back(']');
        break;
      }
      default: {
        out.push_back('{');
        for (int n = pick(5), i = 0; i < n; ++i) {
          if (i > 0) out.push_back(',');
          blank(out);
          text(out);
          blank(out);
          out.push_back(':');
          value(out, depth + 1);
        }
        blank(out);
        out.push_back('}');
        break;
      }
    }
    blank(out);
  }

  std::mt19937 random_;
};

TEST(ValueJSON, StreamedKeysEqualTheSortedTree) {
  fieldType jsonb;
  jsonb.engine = domain::Engine::openGauss;
  jsonb.kind = ValueKind::json;
  jsonb.parts.name = "JSONB";
  documentMaker maker(20240102);
  // Carries the previous document's result into the next call, so anything left over from it would
  // show up as a wrong key.
  convertedValue reused;
  for (int i = 0; i < 3000; ++i) {
    const std::string document = maker.make();
    auto tree = json::parse(document);
    ASSERT_TRUE(tree.has_value()) << document;
    std::string expected = "j:";
    writeReference(expected, *tree);
    const convertedValue got = valueFor(json::Value(document), jsonb);
    ASSERT_TRUE(got.ok) << document;
    EXPECT_EQ(got.key, expected) << document;
    valueFor(json::Value(document), jsonb, reused);
    EXPECT_EQ(reused.key, expected) << document;
  }
}

// Invalid UTF-8 cannot reach a key through valueFor (texts must be clean),
// but jsonValue takes any text and reads it as the JSON reader does.
TEST(ValueJSON, InvalidUTF8ReadsAsTheReaderHasIt) {
  fieldType jsonb;
  jsonb.engine = domain::Engine::openGauss;
  jsonb.kind = ValueKind::json;
  jsonb.parts.name = "JSONB";
  // The bytes 0xff and 0xfe never occur in UTF-8. The names stand out of order, so the key must
  // still be sorted.
  const std::string document = "{\"b\xff\":\"x\xfe\",\"a\":1}";
  auto tree = json::parse(document);
  ASSERT_TRUE(tree.has_value());
  std::string expected = "j:";
  writeReference(expected, *tree);
  // jsonValue writes the "j:" prefix itself, so its key is compared whole.
  const convertedValue got = jsonValue(document, jsonb);
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.key, expected);
  EXPECT_FALSE(valueFor(json::Value(document), jsonb).ok);
}

}  // namespace
}  // namespace velk::types
