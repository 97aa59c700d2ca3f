// The field rules of the connection routes: which connections may be
// tested or saved, where a stored password may be reused, and how the rows
// route reads its page parameters.
#include "workbench/connections.h"

#include <gtest/gtest.h>

namespace velk::workbench {
namespace {

// Checks the connection rules through tables of cases, without a server. sample() gives a
// connection that passes validation, and a case's edit changes one field of a copy, so the
// expected answer rests on that single difference. The same helper feeds the checks on which
// connections count as one endpoint for a stored password. The page parameter test needs no
// connection and feeds one text to both the limit and the offset reader.
domain::Connection sample() {
  domain::Connection c;
  c.id = "0123456789abcdef0123456789abcdef";
  c.name = "生产库";
  c.engine = "openGauss";
  c.host = "db1.example";
  c.port = 5432;
  c.username = "app";
  c.mode = "A";
  return c;
}

TEST(ValidConnection, RefusesWhatCannotBeOpenedOrReached) {
  struct Case {
    const char* what;
    void (*edit)(domain::Connection&);
    bool valid;
  };
  // Ports are tested on both sides of their range: 1 and 65535 pass, 0 and 65536 do not. Blank
  // covers tabs and the ideographic space U+3000 too, so trimming plain spaces alone would fail
  // here. A blank name and an empty identifier pass, because an unsaved or unnamed connection may
  // still be tested.
  const Case cases[] = {
      {"as it is", [](domain::Connection&) {}, true},
      {"OceanBase", [](domain::Connection& c) { c.engine = "OceanBase"; }, true},
      {"KingbaseES", [](domain::Connection& c) { c.engine = "KingbaseES"; }, true},
      {"engine in other letter case", [](domain::Connection& c) { c.engine = "opengauss"; }, false},
      {"no engine", [](domain::Connection& c) { c.engine.clear(); }, false},
      {"port 1", [](domain::Connection& c) { c.port = 1; }, true},
      {"port 65535", [](domain::Connection& c) { c.port = 65535; }, true},
      {"port 0", [](domain::Connection& c) { c.port = 0; }, false},
      {"port 65536", [](domain::Connection& c) { c.port = 65536; }, false},
      {"negative port", [](domain::Connection& c) { c.port = -5432; }, false},
      {"blank host", [](domain::Connection& c) { c.host = " \t"; }, false},
      {"host of ideographic spaces", [](domain::Connection& c) { c.host = "\u3000\u3000"; }, false},
      {"blank user", [](domain::Connection& c) { c.username = "  "; }, false},
      {"host with slash", [](domain::Connection& c) { c.host = "db1/x"; }, false},
      {"host with backslash", [](domain::Connection& c) { c.host = "db1\\x"; }, false},
      {"host with question mark", [](domain::Connection& c) { c.host = "db1?x"; }, false},
      {"host with hash", [](domain::Connection& c) { c.host = "db1#x"; }, false},
      {"host with at sign", [](domain::Connection& c) { c.host = "u@db1"; }, false},
      {"host with parenthesis", [](domain::Connection& c) { c.host = "tcp(db1"; }, false},
      {"host with closing parenthesis", [](domain::Connection& c) { c.host = "db1)"; }, false},
      {"host with CR", [](domain::Connection& c) { c.host = "db1\r"; }, false},
      {"host with LF", [](domain::Connection& c) { c.host = "db1\nx"; }, false},
      {"host with semicolon passes the field check", [](domain::Connection& c) { c.host = "db1;x"; }, true},
      {"bracketed IPv6 host", [](domain::Connection& c) { c.host = "[::1]"; }, true},
      {"blank name", [](domain::Connection& c) { c.name = " "; }, true},
      {"no identifier", [](domain::Connection& c) { c.id.clear(); }, true},
      {"client-made identifier", [](domain::Connection& c) { c.id = "my-connection"; }, true},
      {"identifier with slash", [](domain::Connection& c) { c.id = "a/b"; }, false},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one edit from reaching the next.
    domain::Connection conn = sample();
    c.edit(conn);
    EXPECT_EQ(validConnection(conn), c.valid) << c.what;
  }
}

TEST(SameCredentialsEndpoint, OnlyTheHostIgnoresLetterCase) {
  struct Case {
    const char* what;
    void (*edit)(domain::Connection&);
    bool same;
  };
  // Engine, host, port, username and mode decide the answer. Name, databases, connection string
  // and identifier may change without the stored password being lost.
  const Case cases[] = {
      {"host in other letter case", [](domain::Connection& c) { c.host = "DB1.Example"; }, true},
      {"name", [](domain::Connection& c) { c.name = "other"; }, true},
      {"databases", [](domain::Connection& c) { c.databases = {"x", "y"}; }, true},
      {"connection string", [](domain::Connection& c) { c.connectionString = "sslmode=disable"; }, true},
      {"identifier", [](domain::Connection& c) { c.id = "other"; }, true},
      {"another host", [](domain::Connection& c) { c.host = "db2.example"; }, false},
      {"another port", [](domain::Connection& c) { c.port = 5433; }, false},
      {"user in other letter case", [](domain::Connection& c) { c.username = "APP"; }, false},
      {"another engine", [](domain::Connection& c) { c.engine = "KingbaseES"; }, false},
      {"mode in other letter case", [](domain::Connection& c) { c.mode = "a"; }, false},
  };
  for (const Case& c : cases) {
    domain::Connection other = sample();
    c.edit(other);
    EXPECT_EQ(workspace::sameCredentialsEndpoint(sample(), other), c.same) << c.what;
    // The comparison must give the same answer whichever connection is the stored one.
    EXPECT_EQ(workspace::sameCredentialsEndpoint(other, sample()), c.same) << c.what << " (reversed)";
  }
}

TEST(SameCredentialsEndpoint, HostsMatchUnderCaseFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // U+017F, the long s, stays as it is when lower-cased but folds to "s", as "S" does. Capital and
  // final sigma both fold to the ordinary small sigma. Folding goes no further: a trailing dot
  // makes another host, and so does the Cyrillic U+0440, which looks like a Latin "p".
  const Case cases[] = {
      // Letters whose lower-case forms differ but which fold together.
      {"\u017Fql.example", "SQL.example", true},
      {"\u03A3-db", "\u03C2-db", true},
      {"db1.example", "db1.example.", false},
      {"db1.example", "db1.exam\u0440le", false},
  };
  for (const Case& c : cases) {
    domain::Connection a = sample();
    domain::Connection b = sample();
    a.host = c.a;
    b.host = c.b;
    EXPECT_EQ(workspace::sameCredentialsEndpoint(a, b), c.same) << c.a << " / " << c.b;
  }
}

TEST(RowsPage, LimitAndOffsetFallBackToTheirDefaults) {
  struct Case {
    const char* text;
    std::int64_t limit;
    std::int64_t offset;
  };
  // A limit counts from 1 to 200, and outside that range it becomes 50 instead of being clamped,
  // so "201" gives 50 and not 200. An offset has no upper bound short of the 64-bit one:
  // 9223372036854775807 is kept, and one more overflows and gives 0. The whole text must be a
  // number, so "12abc", " 12" and "1.5" fall back, while a single plus sign is accepted.
  const Case cases[] = {
      {"", 50, 0},
      {"1", 1, 1},
      {"200", 200, 200},
      {"201", 50, 201},
      {"500", 50, 500},
      {"0", 50, 0},
      {"-5", 50, 0},
      {"+7", 7, 7},
      {"abc", 50, 0},
      {"12abc", 50, 0},
      {" 12", 50, 0},
      {"1.5", 50, 0},
      {"+-3", 50, 0},
      {"9223372036854775807", 50, 9223372036854775807},
      {"9223372036854775808", 50, 0},
      {"-9223372036854775808", 50, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rowsPageLimit(c.text), c.limit) << "limit=" << c.text;
    EXPECT_EQ(rowsPageOffset(c.text), c.offset) << "offset=" << c.text;
  }
}

}  // namespace
}  // namespace velk::workbench
