// The real executable killed with SIGKILL while a table's write waits on a
// row lock held by another session, then started again on the same data
// folder: the apply waits for verification, the verify settles it, and
// workspace.json parses at every step. MariaDB stands for OceanBase,
// PostgreSQL for KingbaseES.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/record.h"
#include "connections_support.h"
#include "database/adapter.h"
#include "http/raw_client.h"
#include "support/live_target.h"
#include "support/temp_dir.h"

// Handed to posix_spawn so that the executable runs with the test's own environment.
extern char** environ;

namespace velk::workbench {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every use makes a new context, so each database call has its own 60 seconds and a long test does
// not use up a shared deadline.
Context testContext() { return Context().withTimeout(60s); }

// A file that is missing or cannot be opened reads as empty text, which lets callers poll for
// output that has not been written yet.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Polls `done` every 20 ms until it holds or the time is up.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the time is up, in case the condition came true during the final sleep. It
  // also means `done` runs at least once, even with a limit of zero.
  return done();
}

// One run of the executable on a data folder, its output in files beside it.
class Program {
 public:
  // Returns once the server has announced its address, or after 20 seconds without one. A failed
  // start leaves the address empty, which the test checks before it makes any call.
  Program(const fs::path& dataDir, const fs::path& logs, int run) {
    const std::string out = (logs / ("stdout-" + std::to_string(run))).string();
    const std::string err = (logs / ("stderr-" + std::to_string(run))).string();
    const std::string binary = VELK_EXECUTABLE, data = dataDir.string();
    // Port 0 lets the system pick a free port, so the address has to be read from the output. The
    // pointers refer to `binary` and `data`, which must live until the spawn returns, and the list
    // must end with a null pointer.
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>("-listen"),
                               const_cast<char*>("127.0.0.1:0"),  const_cast<char*>("-data-dir"),
                               const_cast<char*>(data.c_str()),   nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // Files instead of pipes: what was written stays readable after the kill, and the child cannot
    // block on a full pipe. The run number keeps the second run from overwriting the first one's
    // output.
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn reports failure by its return value. A pid of -1 then marks that there is no
    // child to kill or collect.
    if (posix_spawn(&pid_, binary.c_str(), &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    // The start line: "Velk <version> http://<address>".
    within(20s, [&] {
      const std::string text = readFile(out);
      const std::size_t at = text.find(" http://");
      const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
      // With no full line yet, polling goes on, except after a failed spawn, where true ends the
      // wait at once.
      if (end == std::string::npos) return pid_ < 0;
      address_ = text.substr(at + 8, end - at - 8);
      while (!address_.empty() && (address_.back() == '/' || address_.back() == '\r')) address_.pop_back();
      return true;
    });
    stderr_ = err;
  }
  // Ends a server that is still running when a test leaves early. Collecting the exit makes sure
  // the process is gone before the temporary folder, declared earlier in the test, is removed.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }
  std::string errors() const { return readFile(stderr_); }
  // SIGKILL, and the exit collected.
  bool kill() {
    // The check of the pid matters: kill with -1 would signal every process the user may signal.
    if (pid_ <= 0 || ::kill(pid_, SIGKILL) != 0) return false;
    int status = 0;
    // Waiting here means that the process can write nothing more once `kill` has returned, so the
    // test may read the data folder right away.
    const bool reaped = ::waitpid(pid_, &status, 0) == pid_;
    // Keeps the destructor from signalling a number that the system may have given to another
    // process by then.
    pid_ = -1;
    // A server that had already exited by itself does not count; the test needs one that was
    // stopped in the middle of its work.
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  using Answer = testing::Answer;
  // Opens a new connection for each call. If connecting, sending or reading fails, the status
  // stays 0, so the caller's check of the status reports it.
  Answer call(const std::string& method, const std::string& target, const std::string& body = {}) const {
    http::testing::RawClient client(address_);
    Answer a;
    if (!client.connected()) return a;
    std::string request =
        method + " /api/v1/" + target + " HTTP/1.1\r\nHost: " + address_ +
        "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    if (!client.send(request)) return a;
    auto response = client.read(30s);
    if (!response) return a;
    a.status = response->status;
    a.body = response->body;
    // A body that is not JSON leaves the value empty, and `text` then gives "" for any member.
    if (auto v = json::parse(a.body)) a.json = std::move(*v);
    return a;
  }
  // A task waiting for verification counts as ended, since it does not move on by itself. After
  // 120 seconds the last answer is returned as it stands, and the caller's check of the status
  // decides.
  Answer finished(const std::string& id) const {
    Answer a;
    within(120s, [&] {
      a = call("GET", "tasks/" + id);
      const std::string s = a.text("status");
      return s == "succeeded" || s == "failed" || s == "cancelled" || s == "verification_required";
    });
    return a;
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
  std::string stderr_;
};

std::string jsonText(std::string_view s) {
  std::string out;
  json::appendString(out, s);
  return out;
}

// Demands a whole JSON object, so a missing, empty or cut-off file fails as well.
bool parses(const fs::path& file) {
  auto v = json::parse(readFile(file));
  return v.has_value() && v->isObject();
}

TEST(CrashRestart, KilledWhileAWriteIsBlockedWaitsForVerification) {
  // Counts on across the servers and across both runs, so no request identifier is used twice and
  // no task can be taken for a repeat of an earlier one.
  int request = 0;
  for (const velk::testing::LiveServer& t : velk::testing::liveServers()) {
    SCOPED_TRACE(t.name);
    velk::testing::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    const fs::path workspaceFile = data / "workspace.json";

    domain::Connection c = t.connection;
    c.name = std::string("crash-") + t.name;
    // A session of the test's own, independent of the server under test: it prepares the tables,
    // watches for the blocked statement and reads the rows after the kill.
    auto admin = database::Adapter::Open(testContext(), t.password, "", c);
    ASSERT_TRUE(admin) << admin.error().message();
    // A failed statement marks the test failed but returns from this lambda only; the test itself
    // goes on.
    auto exec = [&](const std::string& sql) {
      auto done = (*admin)->ExecContext(testContext(), sql);
      ASSERT_TRUE(done) << sql << ": " << (done ? "" : done.error().message());
    };
    const std::string src = "velk_crash_src", dst = "velk_crash_dst";
    // In the MySQL family a schema is a database, so each side names its own. In PostgreSQL both
    // schemas lie in the connection's one database. The quoting of the table names differs in the
    // same way.
    const std::string srcDB = t.ocean ? src : c.databases[0], dstDB = t.ocean ? dst : c.databases[0];
    const std::string srcTable = t.ocean ? "`" + src + "`.`orders`" : "\"" + src + "\".\"orders\"";
    const std::string dstTable = t.ocean ? "`" + dst + "`.`orders`" : "\"" + dst + "\".\"orders\"";
    auto dropAll = [&] {
      for (const std::string& s : {src, dst})
        exec(t.ocean ? "DROP DATABASE IF EXISTS `" + s + "`" : "DROP SCHEMA IF EXISTS \"" + s + "\" CASCADE");
    };
    // Clears what an earlier run may have left behind when it stopped before its own clean-up.
    dropAll();
    for (const std::string& s : {src, dst})
      exec(t.ocean ? "CREATE DATABASE `" + s + "`" : "CREATE SCHEMA \"" + s + "\"");
    for (const std::string& table : {srcTable, dstTable})
      exec("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(40))");
    exec("INSERT INTO " + srcTable + " VALUES (1, 'one'), (2, 'two'), (3, 'three')");
    // Row 1 is equal, row 2 differs and row 3 is missing, so the plan has one update and one
    // insert to make.
    exec("INSERT INTO " + dstTable + " VALUES (1, 'one'), (2, 'old')");
    // Gives the target as one text, such as "1=one;2=old;", for whole comparisons. A failed query
    // gives an empty text, which equals none of the expected states.
    auto rows = [&] {
      auto got = (*admin)->QueryContext(testContext(), "SELECT id, name FROM " + dstTable + " ORDER BY id");
      std::string out;
      if (got)
        for (std::size_t r = 0; r < got->rowCount(); ++r)
          out += std::string(got->text(r, 0)) + "=" + std::string(got->text(r, 1)) + ";";
      return out;
    };

    // Declared outside the block because the second run needs the task and the connection of the
    // first.
    std::string original, id;
    {
      Program first(data, dir.path(), 1);
      ASSERT_FALSE(first.address().empty()) << first.errors();
      Program::Answer saved =
          first.call("POST", "connections",
                     "{\"connection\":" + json::encodeRecord(c) + ",\"password\":" + jsonText(t.password) +
                         ",\"database\":" + jsonText(c.databases[0]) + "}");
      ASSERT_EQ(saved.status, 200) << saved.body;
      id = saved.text("id");
      // Takes the identifier from the top of the answer or, failing that, from a nested
      // connection.
      if (id.empty() && saved.json.find("connection")) id = saved.json.find("connection")->find("id")->asString();
      ASSERT_FALSE(id.empty()) << saved.body;

      const std::string scopes = ",\"source\":{\"connectionId\":\"" + id + "\",\"database\":\"" + srcDB +
                                 "\",\"schema\":\"" + src + "\"},\"target\":{\"connectionId\":\"" + id +
                                 "\",\"database\":\"" + dstDB + "\",\"schema\":\"" + dst + "\"}";
      Program::Answer accepted = first.call("POST", "tasks",
                                            "{\"requestId\":\"crash-c" + std::to_string(++request) +
                                                "\",\"kind\":\"compare_data\"" + scopes + ",\"tables\":[\"orders\"]}");
      ASSERT_EQ(accepted.status, 202) << accepted.body;
      Program::Answer compared = first.finished(accepted.text("id"));
      ASSERT_EQ(compared.text("status"), "succeeded") << compared.body;
      // The apply names this plan instead of the tables' contents, so the comparison has to
      // succeed first.
      const std::string planId = compared.json.find("result")->find("planId")->asString();

      // Another session holds the row the apply must update.
      auto holder = database::Adapter::Open(testContext(), t.password, dstDB, c);
      ASSERT_TRUE(holder) << holder.error().message();
      // The transaction stays open until after the kill; its row lock is what holds the write at a
      // known point.
      auto tx = (*holder)->BeginTx(testContext(), {});
      ASSERT_TRUE(tx) << tx.error().message();
      // Row 2 is the one whose name differs, so the apply cannot get round it. The two endings are
      // the two dialects' wording for a shared row lock.
      ASSERT_TRUE((*tx)->exec(testContext(), "SELECT id FROM " + dstTable + " WHERE id = 2" +
                                                 (t.ocean ? " LOCK IN SHARE MODE" : " FOR SHARE")));

      accepted = first.call("POST", "tasks",
                            "{\"requestId\":\"crash-a" + std::to_string(++request) +
                                "\",\"kind\":\"apply_plan\",\"planId\":\"" + planId + "\",\"tables\":[\"orders\"]}");
      ASSERT_EQ(accepted.status, 202) << accepted.body;
      original = accepted.text("id");
      // The statement waiting on the lock; the apply's reads take shared locks
      // at most, so only its write waits on the shared lock held here.
      const std::string waiting =
          t.ocean ? "SELECT INFO FROM information_schema.PROCESSLIST WHERE ID <> CONNECTION_ID() AND INFO LIKE '%" +
                        dst + "%' AND INFO NOT LIKE 'SELECT%'"
                  : "SELECT query FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND pid <> pg_backend_pid()";
      // Gives the text of the first waiting statement, or "" when there is none or the query
      // fails. It serves twice: to see the write arrive and, after the kill, to see it gone.
      auto waitingStatement = [&] {
        auto got = (*admin)->QueryContext(testContext(), waiting);
        return got && got->rowCount() > 0 ? std::string(got->text(0, 0)) : std::string();
      };
      std::string statement;
      const bool blocked = within(30s, [&] {
        statement = waitingStatement();
        return !statement.empty();
      });
      // The lock is released before the test gives up, so that neither the server nor a later
      // clean-up is left waiting on it.
      if (!blocked) {
        (void)(*tx)->rollback(testContext());
        FAIL() << "the apply never waited on the lock: " << first.call("GET", "tasks/" + original).body;
      }
      EXPECT_FALSE(statement.starts_with("SELECT")) << statement;
      // Checked before and after the kill: the file must be whole while the apply is running and
      // also after a stop that gave the server no chance to finish writing.
      EXPECT_TRUE(parses(workspaceFile));
      ASSERT_TRUE(first.kill());
      EXPECT_TRUE(parses(workspaceFile)) << readFile(workspaceFile);

      // The dead server's session ends once the lock is free.
      ASSERT_TRUE((*tx)->rollback(testContext()));
      // The transaction object goes before the session it belongs to is closed.
      tx->reset();
      EXPECT_TRUE((*holder)->Close());
      // Until the orphaned statement has ended, the rows could still change under the checks that
      // follow.
      EXPECT_TRUE(within(30s, [&] { return waitingStatement().empty(); }));
    }
    // The dead server's transaction never committed.
    const std::string before = "1=one;2=old;", planned = "1=one;2=two;3=three;";
    // Accepts the state before the apply or the full plan, but no mixture: "1=one;2=two;" would
    // mean that the table was written in part.
    EXPECT_TRUE(within(30s, [&] { return rows() == before || rows() == planned; })) << rows();

    // Same data folder, new process: what it knows of the task can come from the files alone.
    Program second(data, dir.path(), 2);
    ASSERT_FALSE(second.address().empty()) << second.errors();
    EXPECT_TRUE(parses(workspaceFile)) << readFile(workspaceFile);
    Program::Answer after = second.call("GET", "tasks/" + original);
    ASSERT_EQ(after.status, 200) << after.body;
    // The restarted server cannot know whether the write took effect, so it must report neither
    // success nor failure yet.
    EXPECT_EQ(after.text("status"), "verification_required") << after.body;
    EXPECT_EQ(after.text("message"), "服务重启，最后一次数据库变更结果待核验。") << after.body;

    // Passwords live in memory only: the administrator enters it again.
    c.id = id;
    Program::Answer resaved =
        second.call("POST", "connections",
                    "{\"connection\":" + json::encodeRecord(c) + ",\"password\":" + jsonText(t.password) +
                        ",\"database\":" + jsonText(c.databases[0]) + "}");
    ASSERT_EQ(resaved.status, 200) << resaved.body;

    // A verify names the interrupted task, not the plan.
    Program::Answer accepted = second.call("POST", "tasks",
                                           "{\"requestId\":\"crash-v" + std::to_string(++request) +
                                               "\",\"kind\":\"verify_plan\",\"originalTaskId\":\"" + original + "\"}");
    ASSERT_EQ(accepted.status, 202) << accepted.body;
    Program::Answer verified = second.finished(accepted.text("id"));
    const json::Value* receipt = verified.json.find("result");
    ASSERT_TRUE(receipt && receipt->find("results")) << verified.body;
    // One table was applied, so there is exactly one result to judge.
    ASSERT_EQ(receipt->find("results")->items().size(), 1u) << verified.body;
    const json::Value& result = receipt->find("results")->items()[0];
    // Read after the verify has ended, so its verdict is compared with what the database really
    // holds.
    const std::string now = rows();
    // Either outcome is accepted as long as it is true: "applied" needs all three planned rows,
    // and anything else must say that the target was read back unchanged and find the old rows.
    if (result.find("status")->asString() == "applied") {
      EXPECT_EQ(now, planned);
      EXPECT_EQ(verified.text("status"), "succeeded") << verified.body;
    } else {
      EXPECT_EQ(result.find("message")->asString(), "已读回并确认目标保持写入前状态。") << verified.body;
      EXPECT_EQ(now, before);
    }
    Program::Answer settled = second.call("GET", "tasks/" + original);
    // The verify must also settle the interrupted task itself, which may no longer wait and has to
    // end as succeeded or failed.
    EXPECT_NE(settled.text("status"), "verification_required") << settled.body;
    EXPECT_TRUE(settled.text("status") == "succeeded" || settled.text("status") == "failed") << settled.body;
    EXPECT_TRUE(parses(workspaceFile)) << readFile(workspaceFile);
    std::cout << t.name << ": verify settled the table as " << result.find("status")->asString() << "\n";

    // A failed ASSERT leaves the test before this point; the drop at the start of the next run
    // makes up for that.
    dropAll();
    EXPECT_TRUE((*admin)->Close());
  }
}

}  // namespace
}  // namespace velk::workbench
