#include "domain/engine.h"

#include <gtest/gtest.h>

namespace velk::domain {
namespace {

TEST(Engine, NamesReadBackExactly) {
  for (Engine e : {Engine::oceanBase, Engine::openGauss, Engine::kingbaseES}) {
    EXPECT_EQ(engineFromName(engineName(e)), e);
    EXPECT_TRUE(knownEngine(e));
  }
  // Letter case and surrounding blanks count: these are other engines.
  for (std::string_view text : {"", "oceanbase", "OPENGAUSS", "OpenGauss", "Kingbase", "KingbaseES ", " OceanBase", "MySQL", "达梦"})
    EXPECT_EQ(engineFromName(text), Engine::other) << text;
  EXPECT_EQ(engineName(Engine::other), "");
  EXPECT_FALSE(pgFamily(Engine::oceanBase));
  EXPECT_TRUE(pgFamily(Engine::openGauss));
  EXPECT_TRUE(pgFamily(Engine::kingbaseES));
}

TEST(Engine, QuotingDoublesTheQuoteCharacter) {
  struct Case {
    Engine engine;
    std::string_view name, quoted;
  };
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
