#include <gtest/gtest.h>

#include "pgwire/types.h"

namespace velk::pgwire {
namespace {

TEST(TypeName, BuiltinsArraysAndEngineSpecifics) {
  struct Case {
    Engine engine;
    std::uint32_t oid;
    std::string_view name;
  };
  const Case cases[] = {
      {Engine::postgres, 16, "BOOL"},          {Engine::postgres, 17, "BYTEA"},
      {Engine::postgres, 18, "CHAR"},          {Engine::postgres, 20, "INT8"},
      {Engine::postgres, 1042, "BPCHAR"},      {Engine::postgres, 1043, "VARCHAR"},
      {Engine::postgres, 1083, "TIME"},        {Engine::postgres, 1266, "TIMETZ"},
      {Engine::postgres, 1114, "TIMESTAMP"},   {Engine::postgres, 1184, "TIMESTAMPTZ"},
      {Engine::postgres, 1560, "BIT"},         {Engine::postgres, 1562, "VARBIT"},
      {Engine::postgres, 1700, "NUMERIC"},     {Engine::postgres, 2950, "UUID"},
      {Engine::postgres, 3802, "JSONB"},       {Engine::postgres, 790, "MONEY"},
      {Engine::postgres, 1007, "_INT4"},       {Engine::kingbase, 1009, "_TEXT"},
      {Engine::openGauss, 86, "RAW"},          {Engine::openGauss, 88, "BLOB"},
      {Engine::openGauss, 1700, "NUMERIC"},
      // Not built in, or another engine's: unknown, read as text.
      {Engine::postgres, 86, ""},              {Engine::kingbase, 88, ""},
      {Engine::postgres, 0, ""},               {Engine::postgres, 16385, ""},
      {Engine::openGauss, 4294967295u, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(typeName(c.engine, c.oid), c.name) << c.oid;
}

}  // namespace
}  // namespace velk::pgwire
