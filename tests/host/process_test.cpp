// The real executable: start line, health, the lock against a second
// process, signals and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "process_support.h"

namespace velk::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::Client;

class Executable : public testing::ExecutableTest {
 protected:
  std::string dataDir() const { return dir_ / "data"; }
};

// "2026/12/21 20:34:19 <message>\n"
bool datedLine(const std::string& text, const std::string& message) {
  // Starting two from the end skips the final line feed: in "a\nb\n" the search begins at 2, finds
  // the one at 1 and leaves "b\n". Earlier lines, such as a usage text, are thus ignored.
  auto start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  std::string last = start == std::string::npos ? text : text.substr(start + 1);
  const std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (last.size() < shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    // A 'd' in the shape stands for any digit; the other characters must match as they are.
    bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(last[i])) != 0 : last[i] == shape[i];
    if (!ok) return false;
  }
  return last.substr(shape.size()) == message + "\n";
}

TEST_F(Executable, ServesAndEndsWithStatusZeroOnInterruptOrTerminate) {
  for (int sig : {SIGINT, SIGTERM}) {
    // Port 0 lets the system pick a free port, which is then read from the start line. Both rounds
    // use the same folder, so the second also needs the first process to have given up its lock.
    Child velk({"-listen", "127.0.0.1:0", "-data-dir", dataDir()});
    auto line = velk.readLine(10s);
    ASSERT_TRUE(line) << velk.stderrText();
    ASSERT_TRUE(line->starts_with("Velk 1.0.5 http://127.0.0.1:")) << *line;
    int port = testing::portOf(*line);
    ASSERT_GT(port, 0);

    Client client(port);
    // "Connection: close" has the server end the connection after the answer, so readAll returns
    // without using up its time.
    client.send("GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    std::string answer = client.readAll(5s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    // The blank line before the JSON is part of the comparison, so nothing may precede it in the
    // body.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n{\"status\":\"ready\",\"version\":\"1.0.5\"}\n")) << answer;

    auto began = std::chrono::steady_clock::now();
    velk.signal(sig);
    auto status = velk.wait(5s);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_EQ(*status, 0) << velk.stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_EQ(velk.stderrText(), "");
  }
}

TEST_F(Executable, ASecondProcessOnTheSameFolderFailsWhileTheFirstServes) {
  Child first({"-listen", "127.0.0.1:0", "-data-dir", dataDir()});
  auto line = first.readLine(10s);
  ASSERT_TRUE(line) << first.stderrText();

  Child second({"-listen", "127.0.0.1:0", "-data-dir", dataDir()});
  // Waiting first also makes the error text complete for the check below.
  auto status = second.wait(5s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 1);
  EXPECT_TRUE(datedLine(second.stderrText(), "Velk 工作区正在由另一个进程使用。")) << second.stderrText();
  // The process has ended, so its pipe is at end of file and this returns without the full 100 ms.
  EXPECT_FALSE(second.readLine(100ms)) << "no start line";

  Client client(testing::portOf(*line));
  client.send("GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(client.readAll(5s).starts_with("HTTP/1.1 200"));
  first.signal(SIGINT);
  // An empty optional is unequal to 0, so a time-out fails here as well as a wrong status.
  EXPECT_EQ(first.wait(5s), 0);
}

TEST_F(Executable, ExitStatusesOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usage;            // the usage text on standard error
    std::string lastLine;  // the dated error line, when the run fails
  };
  const Case cases[] = {
      {{"-h"}, 0, true, ""},
      {{"--bogus"}, 1, true, "未定义的选项：-bogus"},
      {{"-listen", "0.0.0.0:0", "-data-dir", dataDir()}, 1, false, "在非回环地址启动时必须设置账号配置或访问口令。"},
  };
  for (const Case& c : cases) {
    Child velk(c.args);
    auto status = velk.wait(5s);
    ASSERT_TRUE(status) << c.args[0];
    EXPECT_EQ(*status, c.status) << c.args[0];
    std::string err = velk.stderrText();
    // Compared with the expected flag, so the usage text must be absent where it is not wanted, as
    // for the refused address.
    EXPECT_EQ(err.find("-data-dir 文本") != std::string::npos, c.usage) << err;
    if (c.status == 0) {
      EXPECT_TRUE(err.starts_with("Velk 的选项：")) << "the usage text alone: " << err;
    }
    if (!c.lastLine.empty()) {
      EXPECT_TRUE(datedLine(err, c.lastLine)) << err;
    }
    EXPECT_FALSE(velk.readLine(50ms)) << "nothing on standard output";
  }
  // Only the last case names this folder; its refusal has to come before the folder is created.
  EXPECT_FALSE(fs::exists(dataDir()));
}

}  // namespace
}  // namespace velk::host
