// The server's text of access-control items: grantee=privileges/grantor.
#include <gtest/gtest.h>

#include <string>

#include "domain/pg_acl_items.h"

namespace velk::domain {
namespace {

// Quotes around a role are removed and a doubled quote inside becomes one, so the separators = and
// / within quotes belong to the name. Grantee and privileges may be empty, as in =r/bob and
// alice=/bob.
TEST(PGACLText, ItemsThatRead) {
  struct Case {
    const char* item;
    const char* grantee;
    const char* privileges;
    const char* grantor;
  };
  const Case cases[] = {
      {"alice=arwdDxt/bob", "alice", "arwdDxt", "bob"},
      {"=r/bob", "", "r", "bob"},
      {"alice=/bob", "alice", "", "bob"},
      {"alice=r*w/bob", "alice", "r*w", "bob"},
      {"\"a \"\"b\"\"=/c\"=r/\"x/y\"", "a \"b\"=/c", "r", "x/y"},
      {"r2d2=r/\"123\"", "r2d2", "r", "123"},  // a quoted number is a name
  };
  for (const Case& c : cases) {
    auto got = ReadPGACLText(c.item);
    ASSERT_TRUE(got) << c.item;
    EXPECT_EQ(got->grantee, c.grantee) << c.item;
    EXPECT_EQ(got->privileges, c.privileges) << c.item;
    EXPECT_EQ(got->grantor, c.grantor) << c.item;
  }
}

// An unquoted name made of digits is refused, although the same digits in quotes are a name. An
// empty grantee is accepted only without quotes.
TEST(PGACLText, ItemsThatDoNotRead) {
  // One letter over the limit of 64.
  const std::string sixtyFive(65, 'r');
  const std::string refused[] = {
      "123=r/bob",  // a dropped role's number
      "alice=r/456",
      "alice=r/",       // no grantor
      "alice=r",        // no separator
      "alice",          //
      "alice=r**/bob",  // pattern
      "alice=r w/bob",
      "alice=" + sixtyFive + "/bob",
      "\"\"=r/bob",        // empty quoted name
      "\"alice=r/bob",     // unclosed quote
      "\"alice\"x=r/bob",  // quote not followed by the separator
      "alice=r/\"bob\"x",  // grantor quote not last
      "al\"ice=r/bob",
      std::string("alice=r/b\0b", 11),
      "alice=r/" + std::string(64, 'b'),
  };
  for (const std::string& item : refused) EXPECT_FALSE(ReadPGACLText(item)) << item;
  // The largest accepted sizes: 64 privilege letters and a role name of 63 bytes. One more of
  // either is refused above.
  EXPECT_TRUE(ReadPGACLText("alice=" + std::string(64, 'r') + "/bob"));
  EXPECT_TRUE(ReadPGACLText("alice=r/" + std::string(63, 'b')));
}

// The reader takes one role off the front and hands back what follows the separator, which is
// itself consumed. A separator inside quotes does not end the name.
TEST(PGACLText, RoleNamesAtTheFront) {
  auto plain = readPGACLRole("=r/x", '=');
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->name, "");
  EXPECT_EQ(plain->rest, "r/x");
  auto quoted = readPGACLRole("\"a=b\"=r/x", '=');
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->name, "a=b");
  EXPECT_EQ(quoted->rest, "r/x");
  // With 0 given as separator an empty text is refused, whereas before = it is an empty name.
  EXPECT_FALSE(readPGACLRole("", 0));
  EXPECT_FALSE(readPGACLRole("\"\"", 0));
  EXPECT_TRUE(validUnquotedACLRole("a1"));
  // Digits are fine within a name, but not as the whole of it.
  EXPECT_FALSE(validUnquotedACLRole("12"));
  EXPECT_FALSE(validUnquotedACLRole("a/b"));
}

}  // namespace
}  // namespace velk::domain
