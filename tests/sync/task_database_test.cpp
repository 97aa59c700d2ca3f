// A stop that arrives while a task waits on a real database server ends
// the task "cancelled" with the database layer's sentence for the user.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "database/adapter.h"
#include "database/adapter_test_servers.h"
#include "support/temp_dir.h"
#include "sync/tasks.h"

namespace velk::sync {
namespace {

using namespace std::chrono_literals;
using velk::testing::TempDir;

// Runs one compare_data task per server whose body sleeps in a 30-second query, stops it through
// the service from the test thread, and polls until the status is final. The two threads meet at
// the querying promise, which the body fulfils once its attempt to connect is over, so the stop
// cannot come before the body has begun. The query's error then becomes the task's outcome, and
// the text given to databaseFailure beside it leads the message that is checked at the end.
TEST(TaskOnADatabase, AStopDuringAQueryCancelsTheTask) {
  struct Case {
    const char* name;
    domain::Connection connection;
    std::string password;
    const char* sleep;
  };
  const Case cases[] = {
      {"MariaDB", database::testing::mariaConnection(), database::testing::mariaPassword(), "SELECT SLEEP(30)"},
      {"PostgreSQL", database::testing::pgConnection("KingbaseES"), database::testing::pgPassword(),
       "SELECT pg_sleep(30)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto repo = workspace::openRepository(dir / "data");
    ASSERT_TRUE(repo) << repo.error().message();
    std::promise<void> querying;
    TaskSettings settings{.bodies = {}};
    settings.bodies["compare_data"] = [&](const Context& ctx, const job&, const taskRequest&) {
      auto adapter = database::Adapter::Open(ctx, c.password, "", c.connection);
      if (!adapter) {
        // Fulfilled on a failed connection too; without it the test thread would wait on the
        // promise forever.
        querying.set_value();
        return failedOutcome(databaseFailure(adapter.error()));
      }
      querying.set_value();
      auto slept = (*adapter)->QueryContext(ctx, c.sleep);
      (void)(*adapter)->Close();
      if (!slept) return failedOutcome(databaseFailure(slept.error(), "public.orders"));
      return taskOutcome{};
    };
    TaskService service(**repo, settings);
    taskRequest r;
    r.requestId = "database-stop";
    r.kind = workspace::TaskKind::compareData;
    auto task = service.Submit({"", "admin", "local"}, r);
    ASSERT_TRUE(task) << task.error().message();
    querying.get_future().wait();
    std::this_thread::sleep_for(300ms);  // the query is on its way
    const auto stoppedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.Stop("local", task->id));

    workspace::Task done;
    while (std::chrono::steady_clock::now() - stoppedAt < 10s) {
      done = service.Get("local", task->id).value();
      if (terminal(done.status)) break;
      std::this_thread::sleep_for(10ms);
    }
    // A stop that let the query run out would take 30 seconds and fail here, while the loop above
    // gives up after 10.
    EXPECT_LT(std::chrono::steady_clock::now() - stoppedAt, 5s) << c.name;
    EXPECT_EQ(done.status.text(), "cancelled") << c.name << ": " << done.message;
    EXPECT_EQ(done.message, "public.orders: 数据库请求已停止。") << c.name;
  }
}

}  // namespace
}  // namespace velk::sync
