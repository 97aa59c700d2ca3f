// The main road through the HTTP interface, on the real test servers
// (MariaDB standing for OceanBase, PostgreSQL for KingbaseES): a data
// compare of two scopes gives the plan, the apply writes it in each write
// mode, the receipt heads the workspace's history and the target reads back
// equal to the source.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connections_support.h"
#include "database/adapter.h"
#include "support/live_target.h"
#include "sync/tasks.h"

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::call;

// A new context is built at each use, so the 60 s limit applies to one database call and not to
// the test as a whole.
Context testContext() { return Context().withTimeout(60s); }

class SyncHTTP : public testing::LocalServerTest {
 protected:
  // Submits one task and blocks until it is final, with 120 s as the limit. The status check has
  // to be an EXPECT, since gtest's ASSERT macros only work in functions that return void.
  Answer run(const std::string& body) {
    Answer accepted = call(*server_, "POST", "tasks", body);
    EXPECT_EQ(accepted.status, 202) << accepted.body;
    return testing::finishedTask(*server_, accepted.text("id"), 120s);
  }
};

TEST_F(SyncHTTP, CompareApplyAndReadBackInEachMode) {
  // The counter lives outside the server loop because the servers share one workbench and one
  // workspace. The first pass sends request-c1 and request-a2, the second request-c3 and
  // request-a4, so no submission repeats an earlier id.
  int request = 0;
  for (const velk::testing::LiveServer& t : velk::testing::liveServers()) {
    SCOPED_TRACE(t.name);
    domain::Connection c = t.connection;
    c.id = std::string("c-") + t.name;
    c.name = t.name;
    // The tasks below name the connection only by its id, so it must be stored before the first
    // one is submitted.
    ASSERT_TRUE(server_->workspaceStore().saveConnection("local", c, t.password));
    // A second connection, apart from the one the tasks open, so that set-up and read-back do not
    // pass through the code being tested.
    auto admin = database::Adapter::Open(testContext(), t.password, "", c);
    ASSERT_TRUE(admin) << admin.error().message();
    auto exec = [&](const std::string& sql) {
      auto done = (*admin)->ExecContext(testContext(), sql);
      // A fatal failure returns from this lambda only; the test body carries on with its next
      // statement.
      ASSERT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
    };
    const std::string src = "velk_http_src", dst = "velk_http_dst";
    // With t.ocean a schema is a database of its own, so both names are the same. Otherwise the
    // two schemas sit side by side in the first configured database, which must therefore exist.
    const std::string srcDB = t.ocean ? src : c.databases[0], dstDB = t.ocean ? dst : c.databases[0];
    // Quotes both parts for the server's dialect: `velk_http_src`.`t_upsert` in backticks with
    // t.ocean, the same names in double quotes without.
    auto q = [&](const std::string& schema, const std::string& table) {
      return t.ocean ? "`" + schema + "`.`" + table + "`" : "\"" + schema + "\".\"" + table + "\"";
    };
    // Dropping first lets the test start clean even when an earlier run stopped before its own
    // clean-up at the end.
    for (const std::string& s : {src, dst}) {
      if (t.ocean) {
        exec("DROP DATABASE IF EXISTS `" + s + "`");
        exec("CREATE DATABASE `" + s + "`");
      } else {
        exec("DROP SCHEMA IF EXISTS \"" + s + "\" CASCADE");
        exec("CREATE SCHEMA \"" + s + "\"");
      }
    }
    const std::vector<std::string> modes = {"upsert", "insert", "truncate-insert"};
    for (const std::string& mode : modes) {
      // Cuts the mode at its dash: "truncate-insert" gives t_truncate. "upsert" has no dash, find
      // returns npos and substr keeps the whole word, giving t_upsert.
      const std::string table = "t_" + mode.substr(0, mode.find('-'));
      exec("CREATE TABLE " + q(src, table) + " (id INTEGER PRIMARY KEY, name VARCHAR(40))");
      exec("CREATE TABLE " + q(dst, table) + " (id INTEGER PRIMARY KEY, name VARCHAR(40))");
      exec("INSERT INTO " + q(src, table) + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
      // The other two targets also hold a stale row 2, so those modes must replace a value as well
      // as add row 3. The insert target holds only row 1, which leaves nothing to update.
      if (mode == "insert") exec("INSERT INTO " + q(dst, table) + " VALUES (1, 'one')");
      else exec("INSERT INTO " + q(dst, table) + " VALUES (1, 'one'), (2, 'old')");
    }
    // insert only adds the rows the target lacks
    exec("DELETE FROM " + q(src, "t_insert") + " WHERE id = 1");

    // Each of these fragments begins with a comma because it is appended after the "kind" or
    // "planId" member of a request.
    const std::string scopes = ",\"source\":{\"connectionId\":\"" + c.id + "\",\"database\":\"" + srcDB +
                               "\",\"schema\":\"" + src + "\"},\"target\":{\"connectionId\":\"" + c.id +
                               "\",\"database\":\"" + dstDB + "\",\"schema\":\"" + dst + "\"}";
    const std::string tables = ",\"tables\":[\"t_upsert\",\"t_insert\",\"t_truncate\"]";
    // t_upsert has no entry here, so its result rests on the mode used when none is given.
    const std::string writeModes = ",\"writeModes\":{\"t_insert\":\"insert\",\"t_truncate\":\"truncate-insert\"}";
    Answer compared = run("{\"requestId\":\"request-c" + std::to_string(++request) + "\",\"kind\":\"compare_data\"" +
                          scopes + tables + writeModes + "}");
    ASSERT_EQ(compared.text("status"), "succeeded") << compared.body;
    const json::Value* result = compared.json.find("result");
    ASSERT_TRUE(result && result->find("planId")) << compared.body;
    const std::string planId = result->find("planId")->asString();

    Answer applied = run("{\"requestId\":\"request-a" + std::to_string(++request) +
                         "\",\"kind\":\"apply_plan\",\"planId\":\"" + planId + "\"" + tables + "}");
    ASSERT_EQ(applied.text("status"), "succeeded") << applied.body;
    const json::Value* receipt = applied.json.find("result");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->find("status")->asString(), "success");
    // Only t_truncate is emptied, and its target held two rows, (1, 'one') and (2, 'old').
    EXPECT_EQ(receipt->find("rowsCleared")->toInt64(), 2);

    // t_insert is left out because its source lost row 1, so source and target are not meant to be
    // equal there. Comparing one joined string checks the number of rows, their keys and their
    // values together; ORDER BY keeps it stable.
    for (const char* name : {"t_upsert", "t_truncate"}) {
      auto rows = (*admin)->QueryContext(testContext(), "SELECT id, name FROM " + q(dst, name) + " ORDER BY id");
      ASSERT_TRUE(rows);
      std::string got;
      for (std::size_t r = 0; r < rows->rowCount(); ++r)
        got += std::string(rows->text(r, 0)) + "=" + std::string(rows->text(r, 1)) + ";";
      EXPECT_EQ(got, "1=one;2=two;3=three;") << name;
    }

    Answer ws = call(*server_, "GET", "workspace");
    ASSERT_EQ(ws.status, 200) << ws.body;
    const json::Value* history = ws.json.find("history");
    ASSERT_TRUE(history && !history->items().empty()) << ws.body;
    // The compare ran before the apply, so finding the apply's id at index 0 also shows that the
    // newest entry comes first.
    EXPECT_EQ(history->items()[0].find("id")->asString(), applied.text("id"));

    for (const std::string& s : {src, dst})
      exec(t.ocean ? "DROP DATABASE `" + s + "`" : "DROP SCHEMA \"" + s + "\" CASCADE");
    EXPECT_TRUE((*admin)->Close());
  }
}

}  // namespace
}  // namespace velk::workbench
