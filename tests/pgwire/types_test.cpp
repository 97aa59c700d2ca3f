/*
 * Checks the type names that typeName gives for an openGauss flag and a type OID, from one table
 * of cases. Array types are named with a leading underscore, and an OID without a known name gives
 * an empty string, not an error.
 */
#include <gtest/gtest.h>

#include "pgwire/types.h"

namespace velk::pgwire {
namespace {

TEST(TypeName, BuiltinsArraysAndOpenGaussSpecifics) {
  struct Case {
    // The flag can change the answer for one OID: 86 is RAW with it and has no name without it,
    // while 1700 is NUMERIC both ways.
    bool openGauss;
    std::uint32_t oid;
    std::string_view name;
  };
  const Case cases[] = {
      {false, 16, "BOOL"},
      {false, 17, "BYTEA"},
      {false, 18, "CHAR"},
      {false, 20, "INT8"},
      {false, 1042, "BPCHAR"},
      {false, 1043, "VARCHAR"},
      {false, 1083, "TIME"},
      {false, 1266, "TIMETZ"},
      {false, 1114, "TIMESTAMP"},
      {false, 1184, "TIMESTAMPTZ"},
      {false, 1560, "BIT"},
      {false, 1562, "VARBIT"},
      {false, 1700, "NUMERIC"},
      {false, 2950, "UUID"},
      {false, 3802, "JSONB"},
      {false, 790, "MONEY"},
      {false, 1007, "_INT4"},
      {false, 1009, "_TEXT"},
      {true, 86, "RAW"},
      {true, 88, "BLOB"},
      {true, 1700, "NUMERIC"},
      // Not built in, or openGauss's on another server: unknown, read as text.
      {false, 86, ""},
      {false, 88, ""},
      {false, 0, ""},
      {false, 16385, ""},
      {true, 4294967295u, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(typeName(c.openGauss, c.oid), c.name) << c.oid;
}

}  // namespace
}  // namespace velk::pgwire
