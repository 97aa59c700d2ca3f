/*
 * Drives the connection pool against a scripted server that counts openings and closings and
 * records each statement with the number of its connection. The tests set small limits, often a
 * single connection, so that a slot that is not freed shows up as a timeout and a needless
 * reopening as a higher count. They follow a connection from opening through use to being idle,
 * handed over, discarded or closed, including failures on the way. The last tests cover single-row
 * queries and the refusal of query text that contains a NUL.
 */
#include "database/sql.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_engine.h"

namespace velk::database {
namespace {

using namespace std::chrono_literals;

using velk::testing::FakeCall;
using velk::testing::FakeEngine;
using velk::testing::fakeFailure;
using velk::testing::FakeReply;
using velk::testing::fakeResult;
using velk::testing::FakeStatement;

// A server whose statements are: "sleep" takes 20 ms, "break" fails and
// leaves the connection broken, "rows 0" and "rows 3" return that many rows
// of one column, and any other word no rows (one row affected).
class PoolServer : public FakeEngine {
 public:
  // "sleep" and "break" also match the catch-all pattern, so the tests rely on their exact replies
  // being chosen over it. The "rows" statements contain a space and a digit, which the pattern
  // does not cover.
  PoolServer() : FakeEngine("openGauss") {
    FakeReply none = fakeResult({{"n", "INT"}});
    none.affected = 1;
    // Copied after the affected count is set, so "sleep" differs from other words only in its
    // delay.
    FakeReply sleep = none;
    sleep.delay = 20ms;
    onExact("sleep", sleep);
    FakeReply broken = fakeFailure(Error(errNetwork, "连接中断。"));
    broken.breaks = true;
    onExact("break", broken);
    onExact("rows 0", fakeResult({{"n", "INT"}}));
    onExact("rows 3", fakeResult({{"n", "INT"}}, {{"1"}, {"2"}, {"3"}}));
    on(FakeStatement::pattern("[a-z]+"), none);
  }

  // "<connection>:<statement>", with BEGIN, COMMIT and ROLLBACK.
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    for (const FakeCall& c : calls()) {
      const char* control = c.kind == FakeCall::Kind::begin      ? "BEGIN"
                            : c.kind == FakeCall::Kind::commit   ? "COMMIT"
                            : c.kind == FakeCall::Kind::rollback ? "ROLLBACK"
                                                                 : nullptr;
      // The pointer is tested before a string is built from it, since a std::string must not be
      // constructed from null.
      out.push_back(std::to_string(c.connection) + ":" + (control ? std::string(control) : c.sql));
    }
    return out;
  }
};

TEST(SqlPool, TwentyConcurrentCallersShareAtMostFourConnections) {
  PoolServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 4, .maxIdle = 2});
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        // Sixty statements of 20 ms over four connections need about 300 ms, far below the 10 s
        // each call may take. Threads only count failures; the checks follow after the join.
        if (!pool->query(Context().withTimeout(10s), "sleep")) ++failures;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(static_cast<int>(server.statements().size()), 60);
  EXPECT_EQ(pool->maxOpenSeen(), 4);  // used the room it had, and no more
  // The total may exceed four, because connections above the idle limit are closed and later
  // callers may open new ones.
  EXPECT_LE(server.opened(), 20);
  // Afterwards only the idle limit stays open; the rest were closed.
  EXPECT_EQ(pool->openCount(), 2);
  EXPECT_EQ(server.opened() - server.closed(), 2);
}

TEST(SqlPool, IdleConnectionsAreReusedAndClosedAfterIdleTime) {
  PoolServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 4, .maxIdle = 1, .idleTime = 150ms});
  ASSERT_TRUE(pool->query(Context(), "a"));
  ASSERT_TRUE(pool->query(Context(), "b"));
  EXPECT_EQ(server.opened(), 1);  // the idle connection served the second call
  EXPECT_EQ(pool->openCount(), 1);
  // Closed by time alone, without another use of the pool.
  for (int i = 0; i < 100 && pool->openCount() != 0; ++i) std::this_thread::sleep_for(10ms);
  // The loop polls for about a second at most, well beyond the idle time of 150 ms.
  EXPECT_EQ(pool->openCount(), 0);
  EXPECT_EQ(server.closed(), 1);
  ASSERT_TRUE(pool->query(Context(), "c"));
  EXPECT_EQ(server.opened(), 2);
}

TEST(SqlPool, WaitingCallerGivesUpWithItsContext) {
  struct Case {
    const char* name;
    bool cancel;
    const ErrorTag* tag;
  };
  for (const Case& c : {Case{"deadline", false, &errDeadlineExceeded}, Case{"cancel", true, &errCancelled}}) {
    SCOPED_TRACE(c.name);
    PoolServer server;
    auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 1});
    // The transaction is kept until the end of the round, so the query below can only wait and
    // never gets a connection.
    auto tx = pool->begin(Context(), {});  // holds the only connection
    ASSERT_TRUE(tx);
    Context ctx = c.cancel ? Context().withCancel() : Context().withTimeout(150ms);
    std::thread canceller;
    if (c.cancel)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(150ms);
        ctx.cancel();
      });
    auto start = SteadyClock::now();
    auto r = pool->query(ctx, "waits");
    auto waited = SteadyClock::now() - start;
    // Joined before the first assertion that can return: destroying a joinable thread would end
    // the program, and the thread uses ctx by reference.
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), *c.tag)) << r.error().message();
    // The clock starts slightly after the context or the canceller, so a little less than 150 ms
    // is accepted.
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 1s);
    // BEGIN is not counted among the statements, so zero means that the waiting query was never
    // sent.
    EXPECT_EQ(static_cast<int>(server.statements().size()), 0);
    EXPECT_EQ(server.opened(), 1);
  }
}

TEST(SqlPool, WaitingCallerGetsTheReleasedConnection) {
  PoolServer server;
  // With no idle connections allowed, a released one stays open only if it goes straight to the
  // waiting caller.
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 0});
  auto tx = pool->begin(Context(), {});
  ASSERT_TRUE(tx);
  std::thread releaser([&] {
    // The delay gives the main thread time to start waiting before the commit releases the
    // connection.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE((*tx)->commit(Context()));
  });
  auto r = pool->query(Context().withTimeout(5s), "after");
  releaser.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(server.opened(), 1);  // handed over, not closed and reopened
}

TEST(SqlPool, BrokenOrStaleConnectionIsNeverHandedOutAgain) {
  PoolServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 1});
  auto r = pool->query(Context(), "break");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errNetwork));
  EXPECT_EQ(pool->openCount(), 0);  // its slot was freed
  // With one slot in all, a broken connection that still held it would make this call run into its
  // deadline.
  ASSERT_TRUE(pool->query(Context().withTimeout(1s), "next"));
  EXPECT_EQ(server.opened(), 2);
  EXPECT_EQ(server.closed(), 1);

  // A connection that went stale while idle is closed instead of used.
  server.makeStale(server.opened());
  ASSERT_TRUE(pool->query(Context().withTimeout(1s), "again"));
  EXPECT_EQ(server.opened(), 3);
  EXPECT_EQ(server.closed(), 2);
  // Each connection ran exactly one statement: the first broke and the second went stale after
  // "next".
  EXPECT_EQ(server.trace(), (std::vector<std::string>{"1:break", "2:next", "3:again"}));
}

TEST(SqlPool, FailedOpeningFreesItsSlot) {
  PoolServer server;
  server.failOpens(1, Error(errNetwork, "无法连接。"));
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 1});
  auto first = pool->ping(Context().withTimeout(1s));
  ASSERT_FALSE(first);
  EXPECT_TRUE(isError(first.error(), errNetwork));
  EXPECT_EQ(pool->openCount(), 0);
  // If the failed opening had kept the only slot, this ping would wait and time out.
  ASSERT_TRUE(pool->ping(Context().withTimeout(1s)));
  EXPECT_EQ(pool->openCount(), 1);  // ping keeps its connection idle
}

TEST(SqlPool, TransactionHoldsOneConnectionAndRollsBackWhenAbandoned) {
  PoolServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 2, .maxIdle = 2});
  {
    auto tx = pool->begin(Context(), {.isolation = Isolation::repeatableRead, .readOnly = true});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->query(Context(), "one"));
    ASSERT_TRUE((*tx)->exec(Context(), "two"));
    ASSERT_TRUE(pool->query(Context(), "outside"));  // needs a second connection
  }  // destroyed unfinished
  {
    auto tx = pool->begin(Context(), {});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->commit(Context()));
    // A finished transaction refuses further work by itself: neither "late" nor the second commit
    // appears in the trace below.
    auto late = (*tx)->query(Context(), "late");
    EXPECT_FALSE(late);
    EXPECT_FALSE((*tx)->commit(Context()));
  }
  // ROLLBACK comes after "outside" because the first transaction ends only when its scope does.
  // The second transaction then reuses connection 1, so two openings are enough.
  EXPECT_EQ(server.trace(),
            (std::vector<std::string>{"1:BEGIN", "1:one", "1:two", "2:outside", "1:ROLLBACK", "1:BEGIN", "1:COMMIT"}));
  EXPECT_EQ(server.opened(), 2);
}

TEST(SqlPool, ClosedPoolRefusesWorkAndClosesIdleConnections) {
  PoolServer server;
  auto pool = Pool::create(server.connector());
  // The ping leaves one idle connection behind, which close must then shut.
  ASSERT_TRUE(pool->ping(Context()));
  pool->close();
  EXPECT_EQ(server.closed(), 1);
  EXPECT_EQ(pool->openCount(), 0);
  EXPECT_FALSE(pool->query(Context(), "x"));
  EXPECT_FALSE(pool->begin(Context(), {}));
}

TEST(SqlQueryRow, EmptyResultIsTheNoRowsCondition) {
  PoolServer server;
  auto pool = Pool::create(server.connector());
  auto none = pool->queryRow(Context(), "rows 0");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isError(none.error(), errNoRows));
  EXPECT_EQ(none.error().message(), "查询没有返回行。");
  // Wrapped by a caller, the condition is still found.
  EXPECT_TRUE(isError(none.error().wrap("读取表"), errNoRows));

  auto many = pool->queryRow(Context(), "rows 3");
  ASSERT_TRUE(many);
  // The server sends three rows, and only the first is kept.
  ASSERT_EQ(many->rowCount(), 1u);
  EXPECT_EQ(many->text(0, 0), "1");
  EXPECT_EQ(many->columns()[0].name, "n");

  // A server failure must stay distinct from an empty result, or callers would take a lost
  // connection for a missing row.
  auto failed = pool->queryRow(Context(), "break");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(isError(failed.error(), errNoRows));
}

TEST(SqlQueryText, TextWithNulIsRefusedBeforeItIsSent) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(checkQueryText("SELECT 'a'"));
  // The sv suffix keeps the text after the NUL; as a plain C string it would end at "SELECT 1" and
  // pass the check.
  auto bad = checkQueryText("SELECT 1\0; DROP TABLE t"sv);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "查询文本包含空字符。");

  PoolServer server;
  auto pool = Pool::create(server.connector());
  EXPECT_FALSE(pool->query(Context(), "rows 1\0"sv));
  EXPECT_FALSE(pool->exec(Context(), "\0"sv));
  auto tx = pool->begin(Context(), {});
  ASSERT_TRUE(tx);
  EXPECT_FALSE((*tx)->query(Context(), "x\0y"sv));
  // Only BEGIN reached the server. The transaction is still open here, so no ROLLBACK has been
  // recorded yet.
  EXPECT_EQ(server.trace(), (std::vector<std::string>{"1:BEGIN"}));
}

}  // namespace
}  // namespace velk::database
