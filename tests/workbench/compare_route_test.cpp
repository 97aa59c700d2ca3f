// A data comparison through the front door, on the PostgreSQL test server:
// the task's result names the plan, and the plan file holds it.
#include <chrono>

#include <gtest/gtest.h>

#include "connections_support.h"
#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "sync/plan_file.h"
#include "sync/tasks.h"

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::call;
using velk::testing::TempDir;

// The source table holds two rows and the target table none, so the plan must carry exactly two
// row changes. The fixture is written over a direct connection, which is closed before the server
// starts.
TEST(CompareRoute, ADataComparisonGivesItsPlan) {
  domain::Connection c = database::testing::pgConnection("KingbaseES");
  auto admin = database::Adapter::Open(Context().withTimeout(30s), database::testing::pgPassword(), "", c);
  ASSERT_TRUE(admin) << admin.error().message();
  // The order matters: schemas left by an earlier run are dropped first, or the CREATE statements
  // would fail. Nothing is dropped at the end.
  for (const char* sql :
       {"DROP SCHEMA IF EXISTS velk_cmp_route_src CASCADE", "DROP SCHEMA IF EXISTS velk_cmp_route_dst CASCADE",
        "CREATE SCHEMA velk_cmp_route_src", "CREATE SCHEMA velk_cmp_route_dst",
        "CREATE TABLE velk_cmp_route_src.t (id INTEGER PRIMARY KEY, v TEXT)",
        "CREATE TABLE velk_cmp_route_dst.t (id INTEGER PRIMARY KEY, v TEXT)",
        "INSERT INTO velk_cmp_route_src.t VALUES (1, 'a'), (2, 'b')"}) {
    ASSERT_TRUE((*admin)->ExecContext(Context().withTimeout(30s), sql)) << sql;
  }
  (void)(*admin)->Close();

  TempDir dir;
  std::unique_ptr<Server> server = testing::startServer(dir / "data");
  ASSERT_TRUE(server);
  // The request below refers to the connection by this id, for source and target alike; only the
  // schema differs between them.
  c.id = "pg";
  c.name = "pg";
  ASSERT_TRUE(server->workspaceStore().saveConnection("local", c, database::testing::pgPassword()));

  const std::string db = c.databases[0];
  Answer accepted = call(*server, "POST", "tasks",
                         "{\"requestId\":\"compare-0001\",\"kind\":\"compare_data\",\"tables\":[\"t\"],"
                         "\"source\":{\"connectionId\":\"pg\",\"database\":\"" +
                             db +
                             "\",\"schema\":\"velk_cmp_route_src\"},"
                             "\"target\":{\"connectionId\":\"pg\",\"database\":\"" +
                             db + "\",\"schema\":\"velk_cmp_route_dst\"}}");
  // 202 means the task was accepted, not that it is done, so the test then waits up to 60 seconds
  // for its end.
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  Answer done = testing::finishedTask(*server, accepted.text("id"), 60s);
  ASSERT_EQ(done.text("status"), "succeeded") << done.body;
  const json::Value* result = done.json.find("result");
  ASSERT_TRUE(result != nullptr && result->find("planId") != nullptr) << done.body;
  const std::string planId = result->find("planId")->asString();
  // Reads the plan from the store's folder, under the same "local" that the connection was saved
  // for, to show that the id in the result leads to a stored plan.
  auto plan = sync::getPlan(server->workspaceStore().dir(), "local", planId);
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->tables.size(), 1u);
  // Rows 1 and 2 are both missing from the target.
  EXPECT_EQ(plan->tables[0].Data.size(), 2u);
  EXPECT_EQ(result->find("tables")->items().size(), 1u);
}

}  // namespace
}  // namespace velk::workbench
