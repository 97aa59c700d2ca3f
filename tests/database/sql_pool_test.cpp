#include "database/sql.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace velk::database {
namespace {

using namespace std::chrono_literals;

// What the fake connections saw, shared by all of them.
struct Ledger {
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> statements{0};
  std::atomic<int> failOpens{0};  // this many opens fail before any succeeds
  std::mutex mu;
  std::vector<std::string> log;  // "<conn id>:<statement>"
  void note(int id, std::string_view what) {
    std::lock_guard lock(mu);
    log.push_back(std::to_string(id) + ":" + std::string(what));
  }
};

// Statements: "sleep" waits 20 ms, "break" fails and leaves the connection
// broken, "rows N" returns N rows of one column, anything else no rows.
class FakeConn : public Conn {
 public:
  FakeConn(Ledger& ledger, int id) : ledger_(ledger), id_(id) {}
  ~FakeConn() override { close(); }
  Result<QueryResult> query(const Context& ctx, std::string_view sql, std::span<const SqlArg>) override {
    ++ledger_.statements;
    ledger_.note(id_, sql);
    if (sql == "sleep") std::this_thread::sleep_for(20ms);
    if (sql == "break") {
      broken_ = true;
      return fail(errNetwork, "连接中断。");
    }
    QueryResult r;
    r.addColumn({"n", "INT"});
    if (sql.starts_with("rows ")) {
      int n = std::stoi(std::string(sql.substr(5)));
      for (int i = 0; i < n; ++i) r.appendCell(std::to_string(i + 1));
    }
    return r;
  }
  Result<std::int64_t> exec(const Context& ctx, std::string_view sql, std::span<const SqlArg> args) override {
    auto r = query(ctx, sql, args);
    if (!r) return std::unexpected(r.error());
    return 1;
  }
  Status begin(const Context&, const TxOptions&) override {
    ledger_.note(id_, "BEGIN");
    return {};
  }
  Status commit(const Context&) override {
    ledger_.note(id_, "COMMIT");
    return {};
  }
  Status rollback(const Context&) override {
    ledger_.note(id_, "ROLLBACK");
    return {};
  }
  bool broken() const override { return broken_; }
  bool stale() override { return stale_; }
  void close() override {
    if (!closed_) ++ledger_.closed;
    closed_ = true;
  }
  void makeStale() { stale_ = true; }

 private:
  Ledger& ledger_;
  int id_;
  bool broken_ = false;
  bool stale_ = false;
  bool closed_ = false;
};

struct FakeServer {
  Ledger ledger;
  std::mutex mu;
  std::vector<FakeConn*> conns;  // every connection made, for tests that reach in
  Connector connector() {
    return [this](const Context&) -> Result<std::unique_ptr<Conn>> {
      if (ledger.failOpens.load() > 0) {
        --ledger.failOpens;
        return fail(errNetwork, "无法连接。");
      }
      int id = ++ledger.opened;
      auto c = std::make_unique<FakeConn>(ledger, id);
      std::lock_guard lock(mu);
      conns.push_back(c.get());
      return std::unique_ptr<Conn>(std::move(c));
    };
  }
};

TEST(SqlPool, TwentyConcurrentCallersShareAtMostFourConnections) {
  FakeServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 4, .maxIdle = 2});
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        if (!pool->query(Context().withTimeout(10s), "sleep")) ++failures;
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.ledger.statements.load(), 60);
  EXPECT_EQ(pool->maxOpenSeen(), 4);  // used the room it had, and no more
  EXPECT_LE(server.ledger.opened.load(), 20);
  // Afterwards only the idle limit stays open; the rest were closed.
  EXPECT_EQ(pool->openCount(), 2);
  EXPECT_EQ(server.ledger.opened.load() - server.ledger.closed.load(), 2);
}

TEST(SqlPool, IdleConnectionsAreReusedAndClosedAfterIdleTime) {
  FakeServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 4, .maxIdle = 1, .idleTime = 150ms});
  ASSERT_TRUE(pool->query(Context(), "a"));
  ASSERT_TRUE(pool->query(Context(), "b"));
  EXPECT_EQ(server.ledger.opened.load(), 1);  // the idle connection served the second call
  EXPECT_EQ(pool->openCount(), 1);
  // Closed by time alone, without another use of the pool.
  for (int i = 0; i < 100 && pool->openCount() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->openCount(), 0);
  EXPECT_EQ(server.ledger.closed.load(), 1);
  ASSERT_TRUE(pool->query(Context(), "c"));
  EXPECT_EQ(server.ledger.opened.load(), 2);
}

TEST(SqlPool, WaitingCallerGivesUpWithItsContext) {
  struct Case {
    const char* name;
    bool cancel;
    const ErrorTag* tag;
  };
  for (const Case& c : {Case{"deadline", false, &errDeadlineExceeded}, Case{"cancel", true, &errCancelled}}) {
    SCOPED_TRACE(c.name);
    FakeServer server;
    auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 1});
    auto tx = pool->begin(Context(), {});  // holds the only connection
    ASSERT_TRUE(tx);
    Context ctx = c.cancel ? Context().withCancel() : Context().withTimeout(150ms);
    std::thread canceller;
    if (c.cancel) canceller = std::thread([&] {
      std::this_thread::sleep_for(150ms);
      ctx.cancel();
    });
    auto start = SteadyClock::now();
    auto r = pool->query(ctx, "waits");
    auto waited = SteadyClock::now() - start;
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(r);
    EXPECT_TRUE(isError(r.error(), *c.tag)) << r.error().message();
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 1s);
    EXPECT_EQ(server.ledger.statements.load(), 0);
    EXPECT_EQ(server.ledger.opened.load(), 1);
  }
}

TEST(SqlPool, WaitingCallerGetsTheReleasedConnection) {
  FakeServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 0});
  auto tx = pool->begin(Context(), {});
  ASSERT_TRUE(tx);
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE((*tx)->commit(Context()));
  });
  auto r = pool->query(Context().withTimeout(5s), "after");
  releaser.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(server.ledger.opened.load(), 1);  // handed over, not closed and reopened
}

TEST(SqlPool, BrokenOrStaleConnectionIsNeverHandedOutAgain) {
  FakeServer server;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 1});
  auto r = pool->query(Context(), "break");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), errNetwork));
  EXPECT_EQ(pool->openCount(), 0);  // its slot was freed
  ASSERT_TRUE(pool->query(Context().withTimeout(1s), "next"));
  EXPECT_EQ(server.ledger.opened.load(), 2);
  EXPECT_EQ(server.ledger.closed.load(), 1);

  // A connection that went stale while idle is closed instead of used.
  {
    std::lock_guard lock(server.mu);
    server.conns.back()->makeStale();
  }
  ASSERT_TRUE(pool->query(Context().withTimeout(1s), "again"));
  EXPECT_EQ(server.ledger.opened.load(), 3);
  EXPECT_EQ(server.ledger.closed.load(), 2);
  std::lock_guard lock(server.ledger.mu);
  EXPECT_EQ(server.ledger.log, (std::vector<std::string>{"1:break", "2:next", "3:again"}));
}

TEST(SqlPool, FailedOpeningFreesItsSlot) {
  FakeServer server;
  server.ledger.failOpens = 1;
  auto pool = Pool::create(server.connector(), PoolLimits{.maxOpen = 1, .maxIdle = 1});
  auto first = pool->ping(Context().withTimeout(1s));
  ASSERT_FALSE(first);
  EXPECT_TRUE(isError(first.error(), errNetwork));
  EXPECT_EQ(pool->openCount(), 0);
  ASSERT_TRUE(pool->ping(Context().withTimeout(1s)));
  EXPECT_EQ(pool->openCount(), 1);  // ping keeps its connection idle
}

TEST(SqlPool, TransactionHoldsOneConnectionAndRollsBackWhenAbandoned) {
  FakeServer server;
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
    auto late = (*tx)->query(Context(), "late");
    EXPECT_FALSE(late);
    EXPECT_FALSE((*tx)->commit(Context()));
  }
  std::lock_guard lock(server.ledger.mu);
  EXPECT_EQ(server.ledger.log, (std::vector<std::string>{"1:BEGIN", "1:one", "1:two", "2:outside", "1:ROLLBACK",
                                                         "1:BEGIN", "1:COMMIT"}));
  EXPECT_EQ(server.ledger.opened.load(), 2);
}

TEST(SqlPool, ClosedPoolRefusesWorkAndClosesIdleConnections) {
  FakeServer server;
  auto pool = Pool::create(server.connector());
  ASSERT_TRUE(pool->ping(Context()));
  pool->close();
  EXPECT_EQ(server.ledger.closed.load(), 1);
  EXPECT_EQ(pool->openCount(), 0);
  EXPECT_FALSE(pool->query(Context(), "x"));
  EXPECT_FALSE(pool->begin(Context(), {}));
}

TEST(SqlQueryRow, EmptyResultIsTheNoRowsCondition) {
  FakeServer server;
  auto pool = Pool::create(server.connector());
  auto none = pool->queryRow(Context(), "rows 0");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isError(none.error(), errNoRows));
  EXPECT_EQ(none.error().message(), "查询没有返回行。");
  // Wrapped by a caller, the condition is still found.
  EXPECT_TRUE(isError(none.error().wrap("读取表"), errNoRows));

  auto many = pool->queryRow(Context(), "rows 3");
  ASSERT_TRUE(many);
  ASSERT_EQ(many->rowCount(), 1u);
  EXPECT_EQ(many->text(0, 0), "1");
  EXPECT_EQ(many->columns()[0].name, "n");

  auto failed = pool->queryRow(Context(), "break");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(isError(failed.error(), errNoRows));
}

TEST(SqlQueryText, TextWithNulIsRefusedBeforeItIsSent) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(checkQueryText("SELECT 'a'"));
  auto bad = checkQueryText("SELECT 1\0; DROP TABLE t"sv);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "查询文本包含空字符。");

  FakeServer server;
  auto pool = Pool::create(server.connector());
  EXPECT_FALSE(pool->query(Context(), "rows 1\0"sv));
  EXPECT_FALSE(pool->exec(Context(), "\0"sv));
  auto tx = pool->begin(Context(), {});
  ASSERT_TRUE(tx);
  EXPECT_FALSE((*tx)->query(Context(), "x\0y"sv));
  std::lock_guard lock(server.ledger.mu);
  EXPECT_EQ(server.ledger.log, (std::vector<std::string>{"1:BEGIN"}));
}

}  // namespace
}  // namespace velk::database
