/*
 * Checks how a database engine is named, stored in JSON and used to quote identifiers. Names match
 * exactly, and a text that is not one of them becomes Engine::other, whose own name is empty, so
 * the unknown spelling is lost on writing. The two holder records let the engine member be
 * compared with an ordinary text member in the same place.
 */
#include "domain/engine.h"

#include <gtest/gtest.h>

#include <boost/describe/class.hpp>

namespace velk::domain {
namespace {

// The default is a real engine on purpose: a null that leaves the member alone can then be told
// apart from one that resets it to other.
struct engineHolder {
  Engine engine = Engine::kingbaseES;
};
// Registers the member with Boost.Describe, through which the JSON code can find it by name.
BOOST_DESCRIBE_STRUCT(engineHolder, (), (engine))

struct textHolderRecord {
  std::string engine;
};
// The member has the same name as in engineHolder, so error messages that mention it can be equal.
BOOST_DESCRIBE_STRUCT(textHolderRecord, (), (engine))

TEST(Engine, NamesReadBackExactly) {
  for (Engine e : {Engine::oceanBase, Engine::openGauss, Engine::kingbaseES}) {
    EXPECT_EQ(engineFromName(engineName(e)), e);
    EXPECT_TRUE(knownEngine(e));
  }
  // Letter case and surrounding blanks count: these are other engines.
  for (std::string_view text :
       {"", "oceanbase", "OPENGAUSS", "OpenGauss", "Kingbase", "KingbaseES ", " OceanBase", "MySQL", "达梦"})
    EXPECT_EQ(engineFromName(text), Engine::other) << text;
  EXPECT_EQ(engineName(Engine::other), "");
  EXPECT_FALSE(pgFamily(Engine::oceanBase));
  // Decides which engines count as PostgreSQL relatives; OceanBase does not.
  EXPECT_TRUE(pgFamily(Engine::openGauss));
  EXPECT_TRUE(pgFamily(Engine::kingbaseES));
}

TEST(Engine, JSONFormIsTheNameAndReadsUnknownTextAsOther) {
  struct Case {
    std::string_view json;
    Engine engine;
    std::string_view written;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"("OceanBase")", Engine::oceanBase, R"("OceanBase")"},
           {R"("openGauss")", Engine::openGauss, R"("openGauss")"},
           {R"("KingbaseES")", Engine::kingbaseES, R"("KingbaseES")"},
           {R"("oceanbase")", Engine::other, R"("")"},
           {R"("OPENGAUSS")", Engine::other, R"("")"},
           {R"("Kingbase")", Engine::other, R"("")"},
           {R"("MySQL")", Engine::other, R"("")"},
           {R"("")", Engine::other, R"("")"},
       }) {
    auto read = json::decodeRecord<Engine>(c.json);
    ASSERT_TRUE(read) << c.json;
    EXPECT_EQ(*read, c.engine) << c.json;
    // A known name returns unchanged, while "MySQL" is read as other and written back as an empty
    // text.
    EXPECT_EQ(json::encodeRecord(*read), c.written) << c.json;
  }
  // Not a text: refused as a text member refuses it; null leaves the member.
  for (std::string_view body : {R"({"engine":3})", R"({"engine":["OceanBase"]})", R"({"engine":true})"}) {
    auto refused = json::decodeRecord<engineHolder>(body);
    ASSERT_FALSE(refused) << body;
    // Comparing with the message of a real text member avoids fixing its wording here.
    EXPECT_EQ(refused.error().message(), json::decodeRecord<textHolderRecord>(body).error().message()) << body;
  }
  auto kept = json::decodeRecord<engineHolder>(R"({"engine":null})");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->engine, Engine::kingbaseES);
  EXPECT_EQ(json::encodeRecord(engineHolder{Engine::other}), R"({"engine":""})");
}

TEST(Engine, QuotingDoublesTheQuoteCharacter) {
  struct Case {
    Engine engine;
    std::string_view name, quoted;
  };
  // OceanBase quotes with backticks, the others, Engine::other included, with double quotes. Only
  // the engine's own quote character is doubled: a`b"c becomes `a``b"c` for OceanBase and "a`b""c"
  // for KingbaseES. An empty name still gets its pair of quotes.
  for (const Case& c : std::initializer_list<Case>{
           {Engine::oceanBase, "order", "`order`"},
           {Engine::oceanBase, "a`b\"c", "`a``b\"c`"},
           {Engine::openGauss, "a\"b`c", "\"a\"\"b`c\""},
           {Engine::openGauss, "", "\"\""},
           {Engine::kingbaseES, "a`b\"c", "\"a`b\"\"c\""},
           {Engine::kingbaseES, "", "\"\""},
           {Engine::other, "x\"", "\"x\"\"\""},
       })
    EXPECT_EQ(quoteIdentifier(c.engine, c.name), c.quoted) << c.name;
}

}  // namespace
}  // namespace velk::domain
